// A reverb that sums its far echoes a block ahead gives, frame for frame, what
// the frame-by-frame reverb gives, and leaves its taps where those would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fx/reverb.h"

namespace qev {
namespace {

struct Frame {
  int32_t left, right;
  bool operator==(const Frame&) const = default;
};

// A loud, busy input that reaches the 32-bit products' wrap.
Frame input(int32_t n) {
  const uint32_t h = static_cast<uint32_t>(n) * 2654435761u;
  return {static_cast<int32_t>(h) >> (n % 5 == 0 ? 0 : 14), static_cast<int32_t>(h ^ 0x5A5A5A5A) >> 15};
}

// Renders `frames` frames; `blocks` lists the block lengths opened in turn
// (an empty list renders frame by frame). A length longer than what is left
// is cut, as the engine's fill does.
std::vector<Frame> render(Reverb& r, int32_t frames, const std::vector<int32_t>& blocks, int32_t set_tap_at = -1) {
  std::vector<Frame> out;
  size_t next = 0;
  int32_t left_in_block = 0;
  for (int32_t n = 0; n < frames; ++n) {
    if (left_in_block == 0 && !blocks.empty()) {
      left_in_block = std::min(blocks[next++ % blocks.size()], frames - n);
      reverb_begin_block(r, left_in_block);
    }
    // Setting a tap inside a block closes the block; the rest runs frame by
    // frame from the right positions.
    if (n == set_tap_at) reverb_set_tap(r, 5, 3, -20, 100);
    const Frame in = input(n);
    reverb_write(r, in.left, in.right);
    Frame f{};
    reverb_read(r, f.left, f.right);
    out.push_back(f);
    if (left_in_block > 0 && --left_in_block == 0) reverb_end_block(r);
  }
  return out;
}

void set_taps(Reverb& r) {
  // Far taps, near taps (inside a block's reach), a tap on the frame just
  // written and one reading across the buffer's end.
  const int32_t delays[16] = {0, 1, 2, 5, 40, 150, 300, 999, 1000, 1500, 1999, 2000, 7, 3, 600, 1234};
  for (int32_t i = 0; i < 16; ++i) {
    reverb_set_tap(r, i, delays[i], i == 9 ? -762 : 600 - 80 * i, (i * 37) % 129);
  }
}

TEST(ReverbBlock, SameEchoesAndTapPositionsAsFrameByFrame) {
  struct Case {
    uint32_t rate;
    std::vector<int32_t> blocks;
    int32_t set_tap_at;
  };
  const Case cases[] = {
      {8000, {256}, -1},
      {8000, {1, 255, 17, 256, 3}, -1},
      {8000, {100}, 4321},  // a tap changed inside a block
      {100, {256}, -1},     // a buffer shorter than a block
      {1, {256}, -1},       // a buffer of two frames
  };
  for (const Case& c : cases) {
    Reverb plain;
    Reverb blocked;
    reverb_init(plain, c.rate);
    reverb_init(blocked, c.rate);
    set_taps(plain);
    set_taps(blocked);
    // Around the buffer's end twice, so far taps read across it.
    const int32_t frames = 2 * plain.size + 700;
    const std::vector<Frame> expected = render(plain, frames, {}, c.set_tap_at);
    const std::vector<Frame> actual = render(blocked, frames, c.blocks, c.set_tap_at);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) {
      ASSERT_EQ(actual[n], expected[n]) << c.rate << " Hz, frame " << n;
    }
    EXPECT_EQ(blocked.write_pos, plain.write_pos);
    for (int i = 0; i < FX_REVERB_TAPS; ++i) EXPECT_EQ(blocked.taps[i].position, plain.taps[i].position) << i;
    reverb_free(plain);
    reverb_free(blocked);
  }
}

}  // namespace
}  // namespace qev
