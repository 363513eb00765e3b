// Editing through the C interface: a new empty song, cells set, and a player
// that goes on with the song it was given.
#include <gtest/gtest.h>

#include <vector>

#include "qev/qev.h"

namespace {

std::vector<int16_t> render(const qev_song* song, uint32_t frames) {
  qev_player* player = nullptr;
  EXPECT_EQ(qev_player_create(44100, &player), QEV_OK);
  EXPECT_EQ(qev_player_play(player, song, 0), QEV_OK);
  std::vector<int16_t> out(2 * frames);
  uint32_t got = 0;
  EXPECT_GE(qev_render_s16(player, out.data(), frames, &got), 0);
  qev_player_free(player);
  return out;
}

TEST(SongEdit, NewSongIsEmptyPatternsOnePerChannel) {
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_create(3, 16, &song), QEV_OK);
  int32_t n = 0;
  ASSERT_EQ(qev_song_channel_count(song, &n), QEV_OK);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(qev_song_length(song, &n), QEV_OK);
  EXPECT_EQ(n, 16);
  ASSERT_EQ(qev_song_instrument_count(song, &n), QEV_OK);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(qev_song_pattern_count(song, &n), QEV_OK);
  EXPECT_EQ(n, 3);
  for (int32_t c = 0; c < 3; ++c) {
    int32_t entries = 0, position = -1, pattern = -1, transpose = 1, rows = 0;
    ASSERT_EQ(qev_song_sequence_length(song, c, &entries), QEV_OK);
    ASSERT_EQ(entries, 1);
    ASSERT_EQ(qev_song_sequence_entry(song, c, 0, &position, &pattern, &transpose), QEV_OK);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(pattern, c);
    EXPECT_EQ(transpose, 0);
    ASSERT_EQ(qev_song_pattern_rows(song, c, &rows), QEV_OK);
    ASSERT_EQ(rows, 16);
    for (int32_t r = 0; r < rows; ++r) {
      qev_cell cell;
      ASSERT_EQ(qev_song_pattern_cell(song, c, r, &cell), QEV_OK);
      EXPECT_EQ(cell.note, 255);
      EXPECT_EQ(cell.instrument, 255);
      EXPECT_EQ(cell.volume, 255);
      EXPECT_EQ(cell.command, 0);
    }
  }
  // Silence, until a note is written.
  const std::vector<int16_t> quiet = render(song, 4410);
  EXPECT_EQ(quiet, std::vector<int16_t>(quiet.size(), 0));
  qev_song_free(song);

  for (const auto& [channels, rows] : {std::pair{0, 16}, {33, 16}, {4, 0}, {4, 1025}}) {
    EXPECT_EQ(qev_song_create(channels, rows, &song), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(song, nullptr);
  }
  EXPECT_EQ(qev_song_create(1, 1024, &song), QEV_OK);
  qev_song_free(song);
}

TEST(SongEdit, CellsChangeTheSongNotWhatAPlayerPlays) {
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_create(2, 8, &song), QEV_OK);
  const std::vector<int16_t> before = render(song, 4410);
  // A player started before the edit goes on with the silent song.
  qev_player* player = nullptr;
  ASSERT_EQ(qev_player_create(44100, &player), QEV_OK);
  ASSERT_EQ(qev_player_play(player, song, 0), QEV_OK);

  const qev_cell note{48, 0, 64, 0, 0x0C20, 0};
  ASSERT_EQ(qev_song_set_cell(song, 1, 0, &note), QEV_OK);
  qev_cell got;
  ASSERT_EQ(qev_song_pattern_cell(song, 1, 0, &got), QEV_OK);
  EXPECT_EQ(got.note, 48);
  EXPECT_EQ(got.instrument, 0);
  EXPECT_EQ(got.volume, 64);
  EXPECT_EQ(got.command, 0x0C20);

  std::vector<int16_t> old(2 * 4410);
  uint32_t frames = 0;
  ASSERT_GE(qev_render_s16(player, old.data(), 4410, &frames), 0);
  EXPECT_EQ(old, before);
  qev_player_free(player);
  EXPECT_NE(render(song, 4410), before);

  // The bytes written carry the edit.
  void* image = nullptr;
  size_t size = 0;
  ASSERT_EQ(qev_song_write(song, &image, &size), QEV_OK);
  qev_song* again = nullptr;
  ASSERT_EQ(qev_song_load_memory(image, size, QEV_LOAD_STRICT, &again), QEV_OK);
  qev_free(image);
  ASSERT_EQ(qev_song_pattern_cell(again, 1, 0, &got), QEV_OK);
  EXPECT_EQ(got.note, 48);
  qev_song_free(again);

  const qev_cell bad_note{256, 0, 0, 0, 0, 0}, bad_command{0, 0, 0, 0, 0x10000, 0}, bad_volume{0, 0, -1, 0, 0, 0};
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, &bad_note), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, &bad_command), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, &bad_volume), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 2, 0, &note), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 8, &note), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(nullptr, 1, 0, &note), QEV_ERROR_INVALID_ARGUMENT);
  qev_song_free(song);
}

}  // namespace
