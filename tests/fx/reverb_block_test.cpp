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

// Renders `frames` frames in runs of `run` frames through
// reverb_process_block, as the engine's buses do.
std::vector<Frame> render_runs(Reverb& r, int32_t frames, int32_t run) {
  std::vector<Frame> out;
  std::vector<int32_t> in;
  std::vector<int32_t> wet;
  for (int32_t n = 0; n < frames; n += run) {
    const int32_t count = std::min(run, frames - n);
    in.assign(2 * static_cast<size_t>(count), 0);
    wet.assign(2 * static_cast<size_t>(count), 0);
    for (int32_t k = 0; k < count; ++k) {
      const Frame f = input(n + k);
      in[2 * k] = f.left;
      in[2 * k + 1] = f.right;
    }
    reverb_process_block(r, in.data(), wet.data(), count);
    for (int32_t k = 0; k < count; ++k) out.push_back({wet[2 * k], wet[2 * k + 1]});
  }
  return out;
}

void expect_same(const std::vector<Frame>& actual, const std::vector<Frame>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(actual[n], expected[n]) << what << ", frame " << n;
}

// A ring fitted to the taps echoes, frame for frame, as the two-second ring
// does: taps up to and across two seconds (which comes round to the frame
// just written), silent taps far back, and taps that only reach a little.
TEST(ReverbBlock, RingFittedToTheTapsEchoesAsTheTwoSecondRing) {
  const int32_t all[16] = {0, 1, 2, 5, 40, 150, 300, 999, 1000, 1500, 1999, 2000, 7, 3, 600, 1234};
  const int32_t near[16] = {29, 47, 71, 97, 127, 163, 199, 241, 293, 349, 409, 479, 557, 647, 751, 1900};
  const int32_t two_seconds[16] = {2000, 0, 13};
  struct Case {
    uint32_t rate;
    const int32_t* delays;
    int32_t silent_from;  // taps from here on are silent
  };
  const Case cases[] = {
      {8000, all, 16},
      {8000, all, 11},        // 1999 and 2000 ms silent: the ring reaches 1500 ms
      {44100, near, 15},      // a silent tap far behind the ring's reach
      {44100, two_seconds, 3},  // 2000 ms reads the frame just written
      {8000, two_seconds, 0}, // nothing audible: the shortest ring
      {100, all, 16},         // a ring shorter than a block
  };
  for (const Case& c : cases) {
    auto set = [&c](Reverb& r) {
      for (int32_t i = 0; i < 16; ++i) {
        reverb_set_tap(r, i, c.delays[i], i >= c.silent_from ? -762 : 600 - 80 * i, (i * 37) % 129);
      }
    };
    Reverb full;
    reverb_setup(full, c.rate);
    set(full);
    ASSERT_TRUE(reverb_allocate(full));
    const int32_t frames = 2 * full.size + 700;
    const std::vector<Frame> expected = render(full, frames, {});
    for (int way = 0; way < 3; ++way) {
      Reverb fitted;
      reverb_setup(fitted, c.rate);
      set(fitted);
      ASSERT_TRUE(reverb_allocate_fitted(fitted));
      EXPECT_LE(fitted.size, 2 * static_cast<int32_t>(c.rate));
      if (c.rate == 44100) {
        EXPECT_LT(fitted.size, 88200) << "the ring is not fitted";
      }
      const std::vector<Frame> actual = way == 0   ? render(fitted, frames, {})
                                        : way == 1 ? render(fitted, frames, {1, 255, 17, 256, 3})
                                                   : render_runs(fitted, frames, 256);
      expect_same(actual, expected, way == 0 ? "frame by frame" : (way == 1 ? "blocks" : "runs"));
      reverb_free(fitted);
    }
    reverb_free(full);
  }
}

// A fitted ring that a later song's taps outgrow keeps what it held, so
// until it has gone round once it still sounds as the two-second ring.
TEST(ReverbBlock, FittedRingGrowsForLongerTapsKeepingItsHistory) {
  Reverb full;
  Reverb fitted;
  for (Reverb* r : {&full, &fitted}) {
    reverb_setup(*r, 8000);
    for (int32_t i = 0; i < 16; ++i) reverb_set_tap(*r, i, i == 0 ? 200 : 0, i == 0 ? 0 : -762, 64);
  }
  ASSERT_TRUE(reverb_allocate(full));
  ASSERT_TRUE(reverb_allocate_fitted(fitted));
  ASSERT_EQ(fitted.size, 1601);
  // Fewer frames than the fitted ring holds, then taps reaching further.
  const int32_t first = 1500;
  std::vector<Frame> expected = render(full, first, {});
  std::vector<Frame> actual = render(fitted, first, {});
  expect_same(actual, expected, "before");
  for (Reverb* r : {&full, &fitted}) {
    reverb_set_tap(*r, 1, 1900, -20, 0);
    reverb_set_tap(*r, 2, 150, -40, 128);
  }
  ASSERT_TRUE(reverb_allocate_fitted(fitted));
  EXPECT_EQ(fitted.size, 15201);
  // The input goes on from where it was.
  auto go_on = [](Reverb& r, int32_t from, int32_t frames) {
    std::vector<Frame> out;
    for (int32_t n = from; n < from + frames; ++n) {
      const Frame in = input(n);
      reverb_write(r, in.left, in.right);
      Frame f{};
      reverb_read(r, f.left, f.right);
      out.push_back(f);
    }
    return out;
  };
  expect_same(go_on(fitted, first, 40000), go_on(full, first, 40000), "after growing");
  reverb_free(full);
  reverb_free(fitted);
}

}  // namespace
}  // namespace qev
