// The song clock through the C interface: exact seeks by frame against a
// straight render, the clock and pass count, and repeat changes that let
// the pass finish.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "format/song.h"
#include "qev/qev.h"
#include "tools/songgen/generator.h"

namespace {

struct SongHandle {
  qev_song* song = nullptr;
  ~SongHandle() { qev_song_free(song); }
};

struct PlayerHandle {
  qev_player* player = nullptr;
  ~PlayerHandle() { qev_player_free(player); }
};

bool uses_command(const qev::Song& song, uint8_t high) {
  for (const qev::Pattern& p : song.patterns) {
    for (const qev::PatternStep& s : p.steps) {
      if ((s.command >> 8) == high) return true;
    }
  }
  return false;
}

// Generated songs that loop and change their pace on the way: speed, tick
// rate and go-to-row commands, the ones that make a row's start depend on
// what played before.
std::vector<std::vector<uint8_t>> paced_songs(size_t count) {
  std::vector<std::vector<uint8_t>> images;
  for (uint64_t seed = 1; images.size() < count && seed < 500; ++seed) {
    qev::Song song;
    qev::SongGenOptions options;
    options.max_channels = 6;
    options.max_rows = 48;
    qev::songgen_make(song, seed, options);
    if ((song.flags & qev::SONG_NO_LOOP) != 0 || song.loop_point == 0) continue;
    if (!uses_command(song, 0x0F) || !uses_command(song, 0x1F) || !uses_command(song, 0x0D)) continue;
    // And echoes that carry over a seek: the delay lines come back too.
    uint32_t effects = 0;
    for (const qev::FxSettings& fx : song.fx_settings) effects |= fx.flags;
    if ((effects & 0x5) != 0x5) continue;  // reverb and chorus
    images.push_back(qev::song_write(song));
  }
  return images;
}

std::vector<int16_t> straight_render(qev_song* song, int32_t repeats) {
  PlayerHandle p;
  EXPECT_EQ(qev_player_create(44100, &p.player), QEV_OK);
  qev_player_set_repeat(p.player, repeats);
  qev_player_play(p.player, song, 0);
  std::vector<int16_t> all;
  std::vector<int16_t> chunk(2 * 4096);
  for (;;) {
    uint32_t got = 0;
    const qev_status s = qev_render_s16(p.player, chunk.data(), 4096, &got);
    all.insert(all.end(), chunk.begin(), chunk.begin() + 2 * got);
    if (s != QEV_OK) break;
  }
  return all;
}

TEST(SongClock, FiftySeeksLandOnTheStraightRender) {
  const auto images = paced_songs(2);
  ASSERT_EQ(images.size(), 2u);
  std::mt19937_64 random(27);
  for (const auto& image : images) {
    SongHandle s;
    ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &s.song), QEV_OK);
    const int32_t repeats = 2;
    const std::vector<int16_t> straight = straight_render(s.song, repeats);
    const uint64_t total = straight.size() / 2;
    uint64_t length = 0, pass_ends[3] = {};
    ASSERT_EQ(qev_song_length_frames(s.song, 44100, repeats, &length), QEV_OK);
    ASSERT_EQ(length, total);
    for (int32_t k = 0; k < 3; ++k) qev_song_length_frames(s.song, 44100, k, &pass_ends[k]);

    PlayerHandle p;
    ASSERT_EQ(qev_player_create(44100, &p.player), QEV_OK);
    qev_player_set_repeat(p.player, repeats);
    ASSERT_EQ(qev_player_play(p.player, s.song, 0), QEV_OK);
    std::vector<int16_t> got(2 * 10000);
    for (int i = 0; i < 50; ++i) {
      const uint64_t target = random() % total;
      ASSERT_EQ(qev_player_seek_frame(p.player, target), QEV_OK) << i;
      uint64_t clock = 0;
      qev_player_frame(p.player, &clock);
      EXPECT_EQ(clock, target);
      int32_t passes = -1, expected_passes = 0;
      qev_player_passes(p.player, &passes);
      for (uint64_t end : pass_ends) expected_passes += target > end ? 1 : 0;
      EXPECT_EQ(passes, expected_passes) << "at frame " << target;
      uint32_t rendered = 0;
      qev_render_s16(p.player, got.data(), 10000, &rendered);
      const uint64_t want = std::min<uint64_t>(10000, total - target);
      ASSERT_EQ(rendered, want) << "at frame " << target;
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + 2 * rendered, straight.begin() + 2 * target))
          << "seek " << i << " to frame " << target << " of " << total;
      qev_player_frame(p.player, &clock);
      EXPECT_EQ(clock, target + rendered);
    }
    // At and past the end the song is over.
    EXPECT_EQ(qev_player_seek_frame(p.player, total + 5), QEV_END_OF_SONG);
    uint64_t clock = 0;
    qev_player_frame(p.player, &clock);
    EXPECT_EQ(clock, total);
    uint32_t rendered = 7;
    EXPECT_EQ(qev_render_s16(p.player, got.data(), 100, &rendered), QEV_END_OF_SONG);
    EXPECT_EQ(rendered, 0u);
  }
}

// The C interface ends every kind of generated song, at 8, 16 and 32
// channels and seeds 1 to 12, at the frame its exact length gives (at
// 8,000 Hz, to keep it cheap; the qev tool's forms are in tests/qev).
TEST(SongClock, EverySongEndsAtItsLength) {
  std::vector<int16_t> buf(2 * 8192);
  for (int32_t kind = 0; kind < qev::SONG_KIND_COUNT; ++kind) {
    for (int32_t channels : {8, 16, 32}) {
      for (uint64_t seed = 1; seed <= 12; ++seed) {
        qev::Song generated;
        qev::SongGenOptions options;
        options.kind = static_cast<qev::SongKind>(kind);
        options.max_channels = channels;
        qev::songgen_make(generated, seed, options);
        const std::vector<uint8_t> image = qev::song_write(generated);
        SongHandle s;
        ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &s.song), QEV_OK);
        uint64_t length = 0;
        ASSERT_EQ(qev_song_length_frames(s.song, 8000, 0, &length), QEV_OK);
        PlayerHandle p;
        qev_player_create(8000, &p.player);
        qev_player_play(p.player, s.song, 0);
        uint64_t frames = 0;
        uint32_t got = 0;
        while (frames <= length && qev_render_s16(p.player, buf.data(), 8192, &got) == QEV_OK) frames += got;
        frames += got;
        EXPECT_EQ(frames, length) << qev::songgen_kind_name(options.kind) << " " << channels << " " << seed;
      }
    }
  }
}

// Float output with headroom: the 16-bit render's samples where it does not
// clip, and where it clips the mix beyond full scale instead of a flat top.
TEST(FloatHeadroom, KeepsWhatSixteenBitsClip) {
  qev::Song generated;
  qev::SongGenOptions options;
  options.kind = qev::SongKind::Busy;
  options.max_channels = 32;
  qev::songgen_make(generated, 2, options);  // a song that clips hard
  const std::vector<uint8_t> image = qev::song_write(generated);
  SongHandle s;
  ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &s.song), QEV_OK);
  constexpr uint32_t kFrames = 40000;
  std::vector<int16_t> fixed(2 * kFrames);
  std::vector<float> plain(2 * kFrames), roomy(2 * kFrames);
  uint32_t got = 0;
  for (int pass = 0; pass < 3; ++pass) {
    PlayerHandle p;
    qev_player_create(8000, &p.player);
    if (pass == 2) {
      ASSERT_EQ(qev_player_set_float_headroom(p.player, 1), QEV_OK);
    }
    qev_player_play(p.player, s.song, 0);
    if (pass == 0) qev_render_s16(p.player, fixed.data(), kFrames, &got);
    if (pass == 1) qev_render_f32(p.player, plain.data(), kFrames, &got);
    if (pass == 2) qev_render_f32(p.player, roomy.data(), kFrames, &got);
  }
  size_t clipped = 0;
  for (size_t i = 0; i < fixed.size(); ++i) {
    ASSERT_EQ(plain[i], static_cast<float>(fixed[i]) / 32768.0f) << i;
    if (fixed[i] == 32767 || fixed[i] == -32768) {
      ++clipped;
      EXPECT_GE(std::abs(roomy[i]) * 32768.0f, fixed[i] == 32767 ? 32767.0f : 32768.0f) << i;
      EXPECT_EQ(roomy[i] > 0, fixed[i] > 0) << i;
    } else {
      ASSERT_EQ(roomy[i], plain[i]) << i;
    }
  }
  EXPECT_GT(clipped, 1000u);
  EXPECT_EQ(qev_player_set_float_headroom(nullptr, 1), QEV_ERROR_INVALID_ARGUMENT);
}

// The loop's length is what one more pass adds, also on a song whose first
// pass jumps over the loop row (its loop row starts after that pass ends).
TEST(SongClock, LoopFramesAreWhatOneMorePassAdds) {
  qev::Song generated;
  qev::SongGenOptions options;
  options.kind = qev::SongKind::Busy;
  options.max_channels = 32;
  qev::songgen_make(generated, 5, options);
  for (bool loops : {true, false}) {
    if (!loops) generated.flags |= qev::SONG_NO_LOOP;
    const std::vector<uint8_t> image = qev::song_write(generated);
    SongHandle s;
    ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &s.song), QEV_OK);
    uint64_t once = 0, twice = 0, loop = 1, pass = 0, loop_start = 0;
    ASSERT_EQ(qev_song_length_frames(s.song, 44100, 0, &once), QEV_OK);
    ASSERT_EQ(qev_song_length_frames(s.song, 44100, 1, &twice), QEV_OK);
    ASSERT_EQ(qev_song_loop_frames(s.song, 44100, &loop), QEV_OK);
    ASSERT_EQ(qev_song_timing(s.song, 44100, &pass, &loop_start), QEV_OK);
    EXPECT_EQ(loop, twice - once);
    EXPECT_EQ(loop > 0, loops);
    if (loops) {
      EXPECT_GT(loop_start, pass);  // the loop row comes only after the pass
    }
  }
}

TEST(SongClock, LoweringTheRepeatsFinishesThePass) {
  const auto images = paced_songs(1);
  ASSERT_FALSE(images.empty());
  SongHandle s;
  ASSERT_EQ(qev_song_load_memory(images[0].data(), images[0].size(), 0, &s.song), QEV_OK);
  uint64_t two_passes = 0;
  ASSERT_EQ(qev_song_length_frames(s.song, 44100, 1, &two_passes), QEV_OK);
  PlayerHandle p;
  qev_player_create(44100, &p.player);
  qev_player_set_repeat(p.player, 5);
  qev_player_play(p.player, s.song, 0);
  std::vector<int16_t> buf(2 * 64);
  uint64_t frames = 0;
  int32_t passes = 0;
  uint32_t got = 0;
  while (passes == 0) {
    ASSERT_EQ(qev_render_s16(p.player, buf.data(), 64, &got), QEV_OK);
    frames += got;
    qev_player_passes(p.player, &passes);
  }
  // In the second pass, now asked for one pass only: the second one ends.
  qev_player_set_repeat(p.player, 0);
  while (qev_render_s16(p.player, buf.data(), 64, &got) == QEV_OK) frames += got;
  frames += got;
  EXPECT_EQ(frames, two_passes);
  qev_player_passes(p.player, &passes);
  EXPECT_EQ(passes, 2);
}

TEST(SongClock, RowSeeksAndPlaysFromARowReadTheRowsStart) {
  const auto images = paced_songs(1);
  ASSERT_FALSE(images.empty());
  SongHandle s;
  ASSERT_EQ(qev_song_load_memory(images[0].data(), images[0].size(), 0, &s.song), QEV_OK);
  int32_t rows = 0;
  qev_song_length(s.song, &rows);
  PlayerHandle p;
  qev_player_create(44100, &p.player);
  qev_player_play(p.player, s.song, 0);
  int checked = 0;
  for (int32_t row = 1; row < rows && checked < 5; row += 3) {
    uint64_t expected = 0, clock = 0;
    if (qev_song_row_frame(s.song, 44100, row, &expected) != QEV_OK) continue;  // jumped over
    ASSERT_EQ(qev_player_seek(p.player, row), QEV_OK);
    qev_player_frame(p.player, &clock);
    EXPECT_EQ(clock, expected) << "row " << row;
    ASSERT_EQ(qev_player_play(p.player, s.song, row), QEV_OK);
    qev_player_frame(p.player, &clock);
    EXPECT_EQ(clock, expected) << "play from row " << row;
    ++checked;
  }
  EXPECT_GT(checked, 0);
  // Without a song there is nothing to seek in.
  qev_player_stop(p.player);
  EXPECT_EQ(qev_player_seek_frame(p.player, 0), QEV_ERROR_NO_SONG);
  EXPECT_EQ(qev_player_seek_frame(nullptr, 0), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_frame(p.player, nullptr), QEV_ERROR_INVALID_ARGUMENT);
}

}  // namespace
