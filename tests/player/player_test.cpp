/*
 * Tests for the player's host interface: which sample rates it accepts, how playing sets up the
 * engine, how rendered frames move the song on, stopping, volume, channel levels, song info,
 * loading written images, the oversample limit and arguments that must be ignored. make_song
 * builds a one-pattern song whose channel 0 holds note 48 from row 0. PlayerPtr frees each player
 * when its test ends, and fill_frames renders into a buffer that is then thrown away. At 44100 Hz
 * and a rate of 50, ticks fall 882 frames apart, and the frame counts in these tests are built
 * from that number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/song.h"
#include "music/music.h"
#include "player/player.h"

namespace qev {
namespace {

// Every row starts as this step: no note, the instrument kept, no command, no volume.
PatternStep empty_step() { return PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE}; }

// A song whose channel 0 holds a note on its first row.
Song make_song(int channels, uint16_t length = 64) {
  // The song is returned by value and owns its own vectors, so each test gets a separate copy.
  Song s;
  s.channel_count = static_cast<uint8_t>(channels);
  s.speed1 = s.speed2 = 6;
  s.rate = 50;
  s.song_length = length;
  s.channel_volume.fill(128);
  Instrument inst;
  // Note 48 equals base_note, and TheSongAdvancesWithTheRenderedFrames expects a pitch of 48 * 256
  // on channel 0.
  inst.synth_flags = CHN_TRIANGLE;
  inst.sustain = 31;
  inst.volume = 128;
  inst.base_note = 48;
  inst.program.fill(PROG_EMPTY);
  // The instrument name and the title are copied into fixed arrays; VolumeLevelsAndSongInfo reads
  // both back through the song info.
  std::strcpy(inst.name.data(), "lead");
  s.instruments.assign(1, inst);
  s.instrument_count = 1;
  Pattern p;
  p.steps.assign(64, empty_step());
  p.step_count = 64;
  // Row 0 of channel 0 plays note 48 with instrument 0, and every other row is empty.
  p.steps[0] = PatternStep{48, 0, 0, 0, VOLUME_NONE};
  s.patterns.push_back(p);
  s.pattern_count = 1;
  s.sequences[0].push_back(SequenceEntry{0, 0, 0});
  s.sequence_length[0] = 1;
  std::strcpy(s.title.data(), "test song");
  return s;
}

// With this deleter, unique_ptr calls player_free rather than delete.
struct PlayerDeleter {
  void operator()(Player* p) const { player_free(p); }
};
using PlayerPtr = std::unique_ptr<Player, PlayerDeleter>;

// A frame is two int16 samples, so player_fill takes frames * 4 bytes. It returns the number of
// frames it rendered, which can be fewer than asked for when a song ends.
int32_t fill_frames(Player* p, uint32_t frames) {
  std::vector<int16_t> buffer(frames * 2);
  return player_fill(p, buffer.data(), frames * 4);
}

// 8000 is accepted and 7999 is not. 65536 and 96000 are both refused.
TEST(Player, CreationAcceptsOnlyUsableSampleRates) {
  EXPECT_EQ(player_create(7999), nullptr);
  EXPECT_EQ(player_create(65536), nullptr);
  EXPECT_EQ(player_create(96000), nullptr);
  PlayerPtr p(player_create(8000));
  ASSERT_NE(p, nullptr);
  // A new player has one channel, no waves and no output.
  EXPECT_EQ(p->engine.channel_count, 1);
  EXPECT_EQ(p->engine.waves, nullptr);
  EXPECT_EQ(p->has_output, 0);
}

// Channel count only grows: after the 7-channel song, playing the 4-channel one keeps 7, and
// playing starts at row 3 as asked.
TEST(Player, PlayGrowsTheChannelsAndStartsAtTheGivenRow) {
  PlayerPtr p(player_create(44100));
  Song seven = make_song(7);
  Song four = make_song(4);
  player_play(p.get(), &seven, 0);
  EXPECT_EQ(p->engine.channel_count, 7);
  EXPECT_EQ(p->engine.waves, seven.waves.data());
  EXPECT_EQ(player_get_position(p.get()), 0);
  player_stop(p.get());
  player_play(p.get(), &four, 3);
  EXPECT_EQ(p->engine.channel_count, 7);
  EXPECT_EQ(player_get_position(p.get()), 3);
}

TEST(Player, TheSongAdvancesWithTheRenderedFrames) {
  PlayerPtr p(player_create(44100));
  Song song = make_song(1);
  player_play(p.get(), &song, 0);
  // Ticks fall before frames 0, 882, 1764, ...; the sixth ends row 0.
  EXPECT_EQ(fill_frames(p.get(), 5 * 882), 5 * 882);
  EXPECT_EQ(player_get_position(p.get()), 0);
  EXPECT_EQ(p->music.channels[0].pitch, 48 * 256);
  fill_frames(p.get(), 1);
  EXPECT_EQ(player_get_position(p.get()), 1);
}

TEST(Player, ASongWithoutLoopEndsTheFillEarly) {
  PlayerPtr p(player_create(44100));
  // With one row, speed 2 and no loop, the ticks at 0 and 882 finish the song, so the fill stops
  // after 882 of the 4000 frames.
  Song song = make_song(1, 1);
  song.flags = SONG_NO_LOOP;
  song.speed1 = song.speed2 = 2;
  player_play(p.get(), &song, 0);
  EXPECT_EQ(fill_frames(p.get(), 4000), 882);
}

TEST(Player, StopSilencesAndStopsTheTick) {
  PlayerPtr p(player_create(44100));
  Song song = make_song(1);
  player_play(p.get(), &song, 0);
  fill_frames(p.get(), 10000);
  player_stop(p.get());
  EXPECT_EQ(p->engine.waves, nullptr);
  EXPECT_EQ(p->music.song, nullptr);
  // The buffer is filled with 123 first, so the check proves that player_fill wrote zeros to all
  // 1000 frames (4000 bytes).
  std::vector<int16_t> buffer(2000, 123);
  EXPECT_EQ(player_fill(p.get(), buffer.data(), 4000), 1000);
  for (int16_t v : buffer) ASSERT_EQ(v, 0);
  EXPECT_EQ(player_get_position(p.get()), 0);
}

TEST(Player, VolumeLevelsAndSongInfo) {
  PlayerPtr p(player_create(44100));
  // 300 is stored as 44 (300 less 256); it is not clamped.
  player_set_volume(p.get(), 300);
  EXPECT_EQ(p->music.master_volume, 44);

  Song song = make_song(3);
  player_play(p.get(), &song, 0);
  player_set_volume(p.get(), 128);
  fill_frames(p.get(), 100);
  int32_t levels[40];
  std::fill(std::begin(levels), std::end(levels), -1);
  // Asked for 40 levels, it writes 32 and returns 32, so levels[32] keeps its -1. A negative count
  // returns 0.
  EXPECT_EQ(player_get_channel_levels(p.get(), levels, 40), 32);
  EXPECT_GT(levels[0], 0);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(levels[i], 0) << i;  // silent, or beyond the engine's channels
  EXPECT_EQ(levels[32], -1);
  EXPECT_EQ(player_get_channel_levels(p.get(), levels, -3), 0);

  // With a null record, the info goes into the library's default record. A later call overwrites
  // that record, while a record passed in by the caller leaves it alone.
  player_get_song_info(&song, nullptr);
  const SongInfo& info = player_default_song_info();
  EXPECT_STREQ(info.title, "test song");
  EXPECT_STREQ(info.instrument_names[0], "lead");
  EXPECT_EQ(info.instrument_names[1], nullptr);
  EXPECT_EQ(info.instrument_count, 1);
  EXPECT_EQ(info.channel_count, 3);
  Song other = make_song(5);
  player_get_song_info(&other, nullptr);
  EXPECT_EQ(info.channel_count, 5);  // the library's record is overwritten
  SongInfo mine;
  player_get_song_info(&song, &mine);
  EXPECT_EQ(mine.channel_count, 3);
  EXPECT_EQ(info.channel_count, 5);
}

TEST(Player, LoadsWhatTheWriterWrote) {
  PlayerPtr p(player_create(44100));
  Song song = make_song(2, 10);
  const std::vector<uint8_t> image = song_write(song);
  Song* loaded = player_load_song_memory(p.get(), image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(player_song_length(loaded), 10);
  player_play(p.get(), loaded, 0);
  // 6 * 882 + 1 frames reach the tick that ends row 0, so the loaded song is at row 1, as it would
  // be when built directly.
  fill_frames(p.get(), 6 * 882 + 1);
  EXPECT_EQ(player_get_position(p.get()), 1);
  player_stop(p.get());
  player_free_song(loaded);

  // Bytes that are not a song image, null data and a path that does not exist each give nullptr.
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'};
  EXPECT_EQ(player_load_song_memory(p.get(), junk, sizeof junk), nullptr);
  EXPECT_EQ(player_load_song_memory(p.get(), nullptr, 100), nullptr);
  EXPECT_EQ(player_load_song_file(p.get(), "/nonexistent/dir/song.qev"), nullptr);
}

TEST(Player, OversampleShiftIsBounded) {
  PlayerPtr p(player_create(44100));
  player_set_oversample(p.get(), 3);
  EXPECT_EQ(p->engine.oversample_shift, 3u);
  // A shift this large would make every sample cost a million passes.
  player_set_oversample(p.get(), 20);
  // 20 is clamped to PLAYER_MAX_OVERSAMPLE_SHIFT. The fill of 128 bytes still renders its 32
  // frames.
  EXPECT_EQ(p->engine.oversample_shift, PLAYER_MAX_OVERSAMPLE_SHIFT);
  int16_t buffer[64] = {};
  EXPECT_EQ(player_fill(p.get(), buffer, sizeof buffer), 32);
}

TEST(Player, OddArgumentsDoNothing) {
  PlayerPtr p(player_create(44100));
  player_play(p.get(), nullptr, 0);
  player_play(nullptr, nullptr, 0);
  player_stop(nullptr);
  player_pause(nullptr, 1);
  // This player has no output, so the pause has nothing to act on.
  player_pause(p.get(), 1);  // no output: nothing to pause
  player_set_volume(nullptr, 1);
  player_set_oversample(nullptr, 1);
  player_free(nullptr);
  player_free_song(nullptr);
  player_get_song_info(nullptr, nullptr);
  int16_t buffer[8] = {};
  EXPECT_EQ(player_fill(nullptr, buffer, sizeof buffer), 0);
  // A null buffer renders nothing, even with a valid player and a byte count.
  EXPECT_EQ(player_fill(p.get(), nullptr, 16), 0);
  EXPECT_EQ(player_get_position(nullptr), 0);
  EXPECT_EQ(player_get_channel_levels(nullptr, nullptr, 4), 0);
  EXPECT_EQ(player_get_channel_levels(p.get(), nullptr, 4), 0);
  EXPECT_EQ(player_song_length(nullptr), 0);
  EXPECT_EQ(song_play_time_ms(nullptr, 100), 0);
}

}  // namespace
}  // namespace qev
