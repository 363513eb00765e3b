#include <gtest/gtest.h>

#include <vector>

#include "player/player.h"

namespace qev {
namespace {

Pattern pattern_with(uint16_t rows, std::initializer_list<std::pair<uint16_t, uint16_t>> commands) {
  Pattern p;
  p.steps.assign(rows, PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE});
  p.step_count = rows;
  for (const auto& [row, command] : commands) p.steps[row].command = command;
  return p;
}

Song paced_song(uint8_t speed1, uint8_t speed2, uint8_t rate) {
  Song s;
  s.channel_count = 4;
  s.speed1 = speed1;
  s.speed2 = speed2;
  s.rate = rate;
  return s;
}

void place(Song& s, int ch, uint16_t position, Pattern p) {
  s.patterns.push_back(std::move(p));
  s.pattern_count = static_cast<uint16_t>(s.patterns.size());
  s.sequences[ch].push_back(SequenceEntry{position, static_cast<uint16_t>(s.pattern_count - 1), 0});
  s.sequence_length[ch] = static_cast<uint16_t>(s.sequences[ch].size());
}

TEST(PlayTime, EvenAndSwungPaces) {
  Song even = paced_song(7, 7, 50);
  EXPECT_EQ(song_play_time_ms(&even, 1104), 154560);
  Song swing = paced_song(6, 3, 50);
  EXPECT_EQ(song_play_time_ms(&swing, 4), 360);
  EXPECT_EQ(song_play_time_ms(&swing, 3), 300);
  EXPECT_EQ(song_play_time_ms(&swing, 0), 0);
  EXPECT_EQ(song_play_time_ms(&swing, -5), 0);
  Song odd_rate = paced_song(7, 7, 3);  // each row truncates on its own
  EXPECT_EQ(song_play_time_ms(&odd_rate, 3), 3 * 2333);
  Song no_rate = paced_song(6, 6, 0);  // taken as one tick per second
  EXPECT_EQ(song_play_time_ms(&no_rate, 2), 12000);
}

TEST(PlayTime, SpeedAndRateCommands) {
  Song speed = paced_song(6, 6, 50);
  place(speed, 1, 0, pattern_with(8, {{0, CMD_SET_SPEED | 0x30}}));
  // Even rows now last 0 ticks and odd rows 3, the command's own row included.
  EXPECT_EQ(song_play_time_ms(&speed, 4), 0 + 60 + 0 + 60);

  Song rate = paced_song(6, 6, 50);
  place(rate, 0, 1, pattern_with(8, {{0, CMD_SET_RATE | 0x00}}));
  EXPECT_EQ(song_play_time_ms(&rate, 2), 120 + 6000);
}

TEST(PlayTime, SkipPatternJumpsAtOnce) {
  Song s = paced_song(6, 3, 50);
  place(s, 0, 0, pattern_with(64, {{5, CMD_SKIP_PATTERN}}));
  place(s, 0, 64, pattern_with(64, {{0, CMD_SET_SPEED | 0x02}}));
  // Rows 0..4, then the skip row counted at the odd pace of position 63,
  // then position 64 at the new speed.
  EXPECT_EQ(song_play_time_ms(&s, 65), 3 * 120 + 2 * 60 + 60 + 40);
  EXPECT_EQ(song_play_time_ms(&s, 66), 3 * 120 + 2 * 60 + 60 + 40 + 40);
}

TEST(PlayTime, EntriesJumpedOverAreNeverTaken) {
  Song s = paced_song(6, 6, 50);
  place(s, 0, 0, pattern_with(8, {{2, CMD_SKIP_PATTERN}}));
  place(s, 0, 5, pattern_with(8, {{0, CMD_SET_SPEED | 0x01}}));  // skipped over
  place(s, 0, 20, pattern_with(8, {{0, CMD_SET_SPEED | 0x01}}));  // behind it: never reached
  // Skip at row 2 to position 7; the entry at 5 is gone.
  EXPECT_EQ(song_play_time_ms(&s, 30), (30 - 5) * 120);

  // Later channels of the same row compare with the new position.
  Song t = paced_song(6, 6, 50);
  place(t, 0, 0, pattern_with(8, {{0, CMD_SKIP_PATTERN}}));
  place(t, 1, 7, pattern_with(8, {{0, CMD_SET_SPEED | 0x01}}));
  EXPECT_EQ(song_play_time_ms(&t, 9), 20 + 20);
}

TEST(PlayTime, ChannelsWithoutEntriesLeftAreNoLongerRead) {
  Song s = paced_song(6, 6, 50);
  place(s, 0, 0, pattern_with(8, {{3, CMD_SET_SPEED | 0x02}}));
  EXPECT_EQ(song_play_time_ms(&s, 6), 6 * 120);

  Song t = paced_song(6, 6, 50);
  place(t, 0, 0, pattern_with(8, {}));
  place(t, 0, 2, pattern_with(8, {{0, CMD_SET_SPEED | 0x02}, {3, CMD_SET_SPEED | 0x01}}));
  EXPECT_EQ(song_play_time_ms(&t, 6), 2 * 120 + 4 * 40);
}

TEST(PlayTime, LeavesTheSongAloneAndReadsNoPatternThatIsNotThere) {
  Song s = paced_song(6, 6, 50);
  place(s, 0, 0, pattern_with(8, {{0, CMD_SET_SPEED | 0x02}}));
  s.sequences[1].push_back(SequenceEntry{0, 40, 0});  // no pattern 40
  s.sequence_length[1] = 1;
  s.channel_count = 40;  // more than the model holds
  EXPECT_EQ(song_play_time_ms(&s, 2), 80);
  EXPECT_EQ(s.speed1, 6);
  // A very long estimate finishes and saturates rather than wrapping.
  Song slow = paced_song(255, 255, 1);
  EXPECT_EQ(song_play_time_ms(&slow, 2000000000), INT32_MAX);
}

}  // namespace
}  // namespace qev
