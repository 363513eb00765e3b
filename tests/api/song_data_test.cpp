// A song's order and patterns as a pattern view reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/song.h"
#include "music/commands.h"
#include "qev/qev.h"

namespace {

TEST(SongData, OrderPatternsAndCellsAsStored) {
  qev::Song s;
  s.channel_count = 2;
  s.speed1 = s.speed2 = 6;
  s.rate = 50;
  s.song_length = 16;
  s.channel_volume.fill(128);
  qev::Pattern a;
  a.steps.assign(8, qev::PatternStep{qev::NOTE_NONE, qev::INSTRUMENT_KEEP, 0, 0, qev::VOLUME_NONE});
  a.steps[0] = qev::PatternStep{48, 1, qev::STEP_SLIDE, static_cast<uint16_t>(qev::CMD_SET_PAN + 0x40), 64};
  a.steps[3] = qev::PatternStep{qev::NOTE_RELEASE, qev::INSTRUMENT_KEEP, 0,
                                static_cast<uint16_t>(qev::CMD_NOTE_DELAY + 3), qev::VOLUME_NONE};
  a.step_count = 8;
  s.patterns = {a, a};
  s.patterns[1].steps.resize(4);
  s.patterns[1].step_count = 4;
  s.pattern_count = 2;
  s.sequences[0] = {qev::SequenceEntry{0, 0, 0}, qev::SequenceEntry{8, 1, -12}};
  s.sequence_length[0] = 2;
  const std::vector<uint8_t> image = qev::song_write(s);
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);

  int32_t n = -1, position = -1, pattern = -1, transpose = 0;
  ASSERT_EQ(qev_song_sequence_length(song, 0, &n), QEV_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(qev_song_sequence_length(song, 1, &n), QEV_OK);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(qev_song_sequence_entry(song, 0, 1, &position, &pattern, &transpose), QEV_OK);
  EXPECT_EQ(position, 8);
  EXPECT_EQ(pattern, 1);
  EXPECT_EQ(transpose, -12);
  ASSERT_EQ(qev_song_pattern_count(song, &n), QEV_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(qev_song_pattern_rows(song, 1, &n), QEV_OK);
  EXPECT_EQ(n, 4);

  qev_cell cell;
  ASSERT_EQ(qev_song_pattern_cell(song, 0, 0, &cell), QEV_OK);
  EXPECT_EQ(cell.note, 48);
  EXPECT_EQ(cell.instrument, 1);
  EXPECT_EQ(cell.volume, 64);
  EXPECT_EQ(cell.control, qev::STEP_SLIDE);
  EXPECT_EQ(cell.command, qev::CMD_SET_PAN + 0x40);
  EXPECT_EQ(cell.parameter, 0x40);
  char text[32];
  ASSERT_EQ(qev_command_text(static_cast<uint32_t>(cell.command), text, sizeof text), QEV_OK);
  EXPECT_EQ(std::string(text).rfind("SET_PAN", 0), 0u) << text;
  ASSERT_EQ(qev_song_pattern_cell(song, 0, 3, &cell), QEV_OK);
  EXPECT_EQ(cell.parameter, 3);  // an extended command's parameter is its low nibble
  ASSERT_EQ(qev_note_text(static_cast<uint32_t>(cell.note), text, sizeof text), QEV_OK);
  EXPECT_STREQ(text, "off");
  ASSERT_EQ(qev_note_text(49, text, 3), QEV_OK);
  EXPECT_EQ(std::strlen(text), 2u);  // cut to the buffer, terminated

  EXPECT_EQ(qev_song_sequence_entry(song, 0, 2, nullptr, nullptr, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_sequence_length(song, 2, &n), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_rows(song, 2, &n), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_cell(song, 1, 4, &cell), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_cell(song, 0, 0, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_cell(nullptr, 0, 0, &cell), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_command_text(0x10000, text, sizeof text), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_command_text(0, nullptr, 4), QEV_ERROR_INVALID_ARGUMENT);
  qev_song_free(song);
}

}  // namespace
