// Fades and the end after the pass that plays.
#include <gtest/gtest.h>

#include <vector>

#include "format/song.h"
#include "qev/qev.h"
#include "tools/songgen/generator.h"

namespace {

struct Loaded {
  qev_song* song = nullptr;
  explicit Loaded(const qev::Song& s) {
    const std::vector<uint8_t> image = qev::song_write(s);
    EXPECT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  }
  ~Loaded() { qev_song_free(song); }
};

struct Made {
  qev_player* player = nullptr;
  Made() { EXPECT_EQ(qev_player_create(44100, &player), QEV_OK); }
  ~Made() { qev_player_free(player); }
};

std::vector<int16_t> render(qev_player* p, uint32_t frames, uint32_t chunk = 1000) {
  std::vector<int16_t> out;
  std::vector<int16_t> buf(static_cast<size_t>(chunk) * 2);
  while (out.size() / 2 < frames) {
    uint32_t got = 0;
    const uint32_t n = std::min<uint32_t>(chunk, frames - static_cast<uint32_t>(out.size() / 2));
    const qev_status st = qev_render_s16(p, buf.data(), n, &got);
    out.insert(out.end(), buf.begin(), buf.begin() + got * 2);
    if (st != QEV_OK) break;
  }
  return out;
}

qev::Song looping_song() {
  qev::Song gen;
  qev::songgen_make(gen, 12, qev::SongGenOptions{4, 24, qev::SongKind::Mixed});
  gen.flags &= ~qev::SONG_NO_LOOP;
  gen.loop_point = 0;
  return gen;
}

// A fade scales each frame by its own step of a straight line: frame k of
// an n-frame fade from full to v has the gain 65536 + (v x 512 - 65536) x
// k / n, and every frame after it the target's.
TEST(Transitions, AFadeIsALinearRampFrameByFrame) {
  Loaded song(looping_song());
  Made plain, faded;
  for (Made* m : {&plain, &faded}) {
    ASSERT_EQ(qev_player_set_repeat(m->player, QEV_REPEAT_FOREVER), QEV_OK);
    ASSERT_EQ(qev_player_play(m->player, song.song, 0), QEV_OK);
  }
  const std::vector<int16_t> head = render(plain.player, 10000);
  EXPECT_EQ(head, render(faded.player, 10000));
  ASSERT_EQ(qev_player_fade(faded.player, 500, 32), QEV_OK);  // 22,050 frames
  const std::vector<int16_t> a = render(plain.player, 30000);
  const std::vector<int16_t> b = render(faded.player, 30000, 777);
  ASSERT_EQ(a.size(), b.size());
  const int64_t n = 22050, to = 32 * 512;
  bool moved = false;
  for (size_t i = 0; i < a.size(); ++i) {
    const int64_t k = std::min<int64_t>(static_cast<int64_t>(i / 2) + 1, n);
    const int64_t gain = 65536 + (to - 65536) * k / n;
    ASSERT_EQ(b[i], static_cast<int16_t>(a[i] * gain / 65536)) << i;
    moved = moved || a[i] != b[i];
  }
  EXPECT_TRUE(moved);
  // Down to silence at once, and back.
  ASSERT_EQ(qev_player_fade(faded.player, 0, 0), QEV_OK);
  const std::vector<int16_t> quiet = render(faded.player, 2000);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(qev_player_fade(faded.player, QEV_MAX_FADE_MS + 1, 0), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_fade(faded.player, 10, 129), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_fade(nullptr, 10, 0), QEV_ERROR_INVALID_ARGUMENT);
}

TEST(Transitions, StopAfterPassEndsWhereThatPassIsComplete) {
  Loaded song(looping_song());
  uint64_t one = 0, two = 0;
  ASSERT_EQ(qev_song_length_frames(song.song, 44100, 0, &one), QEV_OK);
  ASSERT_EQ(qev_song_length_frames(song.song, 44100, 1, &two), QEV_OK);
  Made p, q;
  EXPECT_EQ(qev_player_stop_after_pass(p.player), QEV_ERROR_NO_SONG);
  for (Made* m : {&p, &q}) {
    ASSERT_EQ(qev_player_set_repeat(m->player, QEV_REPEAT_FOREVER), QEV_OK);
    ASSERT_EQ(qev_player_play(m->player, song.song, 0), QEV_OK);
  }
  // In the second pass: the song ends where a render with one repeat does.
  const uint32_t into = static_cast<uint32_t>(one + (two - one) / 2);
  std::vector<int16_t> all = render(p.player, into);
  ASSERT_EQ(qev_player_stop_after_pass(p.player), QEV_OK);
  const std::vector<int16_t> rest = render(p.player, 100000000);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all.size() / 2, two);
  ASSERT_EQ(qev_player_set_repeat(q.player, 1), QEV_OK);
  EXPECT_EQ(all, render(q.player, 100000000));
}

}  // namespace
