// Editing through the C interface: a new empty song, cells set, and a player
// that goes on with the song it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qev/qev.h"

namespace {

// Plays the song from row 0 on a new 44100 Hz player and returns exactly `frames` interleaved
// stereo samples, two int16 values per frame. The frame count the render reports is not used, so
// any part it does not fill stays zero.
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
  // Three channels of 16 rows. The checks below show what a new song holds: one instrument, and
  // one pattern per channel whose index matches its channel.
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
    // Every output starts at a value the call has to overwrite, such as transpose 1 or position
    // -1, so each EXPECT proves the call wrote it.
    int32_t entries = 0, position = -1, pattern = -1, transpose = 1, rows = 0;
    ASSERT_EQ(qev_song_sequence_length(song, c, &entries), QEV_OK);
    ASSERT_EQ(entries, 1);
    ASSERT_EQ(qev_song_sequence_entry(song, c, 0, &position, &pattern, &transpose), QEV_OK);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(pattern, c);
    EXPECT_EQ(transpose, 0);
    ASSERT_EQ(qev_song_pattern_rows(song, c, &rows), QEV_OK);
    ASSERT_EQ(rows, 16);
    // Each cell of an empty pattern reads 255 in note, instrument and volume and 0 in command.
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

  // These are the edges that must be refused: 0 and 33 channels, and 0 and 1025 rows. `song` still
  // holds the address freed just above, so the first pass also shows that a refused create writes
  // null to its output.
  for (const auto& [channels, rows] : {std::pair{0, 16}, {33, 16}, {4, 0}, {4, 1025}}) {
    EXPECT_EQ(qev_song_create(channels, rows, &song), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(song, nullptr);
  }
  // 1024 rows is the largest size this test accepts.
  EXPECT_EQ(qev_song_create(1, 1024, &song), QEV_OK);
  qev_song_free(song);
}

TEST(SongEdit, CellsChangeTheSongNotWhatAPlayerPlays) {
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_create(2, 8, &song), QEV_OK);
  // The render of the untouched two-channel song, kept to compare against later.
  const std::vector<int16_t> before = render(song, 4410);
  // A player started before the edit goes on with the silent song.
  qev_player* player = nullptr;
  ASSERT_EQ(qev_player_create(44100, &player), QEV_OK);
  // The player starts on the song before the cell is set, which is what the later comparison
  // depends on.
  ASSERT_EQ(qev_player_play(player, song, 0), QEV_OK);

  // Note 48, instrument 0, volume 64 and command 0x0C20 are each read back below. The other two
  // fields are left at zero.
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
  // The player that started earlier renders exactly as the unedited song did, so an edit made
  // after a play does not reach it.
  ASSERT_GE(qev_render_s16(player, old.data(), 4410, &frames), 0);
  EXPECT_EQ(old, before);
  qev_player_free(player);
  // A new play of the same handle does hear the edit.
  EXPECT_NE(render(song, 4410), before);

  // The bytes written carry the edit.
  void* image = nullptr;
  size_t size = 0;
  // The song is written to bytes and loaded back with QEV_LOAD_STRICT. Reading channel 1, row 0 of
  // the loaded copy shows that the edit went into the image.
  ASSERT_EQ(qev_song_write(song, &image, &size), QEV_OK);
  qev_song* again = nullptr;
  ASSERT_EQ(qev_song_load_memory(image, size, QEV_LOAD_STRICT, &again), QEV_OK);
  qev_free(image);
  ASSERT_EQ(qev_song_pattern_cell(again, 1, 0, &got), QEV_OK);
  EXPECT_EQ(got.note, 48);
  qev_song_free(again);

  // Each of these cells has one field just outside the range the call accepts: note 256, command
  // 0x10000 and volume -1.
  const qev_cell bad_note{256, 0, 0, 0, 0, 0}, bad_command{0, 0, 0, 0, 0x10000, 0}, bad_volume{0, 0, -1, 0, 0, 0};
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, &bad_note), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, &bad_command), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, &bad_volume), QEV_ERROR_INVALID_ARGUMENT);
  // The song has channels 0–1 and rows 0–7, so channel 2 and row 8 are each one past the end. A
  // null cell and a null song are refused the same way.
  EXPECT_EQ(qev_song_set_cell(song, 2, 0, &note), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 8, &note), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(song, 1, 0, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_cell(nullptr, 1, 0, &note), QEV_ERROR_INVALID_ARGUMENT);
  qev_song_free(song);
}

// Returns the whole serialized image of a song. The tests treat two equal images as the same song.
std::vector<uint8_t> bytes_of(const qev_song* song) {
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(qev_song_write(song, &data, &size), QEV_OK);
  std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  qev_free(data);
  return out;
}

// Parses song text into a new handle, with flag value 1. A parse failure shows up as a failed
// EXPECT and a null return.
qev_song* from_text(const std::string& text) {
  qev_song* song = nullptr;
  EXPECT_EQ(qev_song_from_text(text.data(), text.size(), 1, &song), QEV_OK);
  return song;
}

// Finds an instrument field's index by comparing its name against each field that qev_field_info
// reports, in order. Returns -1 when no field has that name.
int32_t field_index(const char* name) {
  int32_t count = 0;
  EXPECT_EQ(qev_field_count(QEV_RECORD_INSTRUMENT, &count), QEV_OK);
  for (int32_t f = 0; f < count; ++f) {
    const char* n = nullptr;
    EXPECT_EQ(qev_field_info(QEV_RECORD_INSTRUMENT, f, &n, nullptr, nullptr, nullptr, nullptr), QEV_OK);
    if (std::strcmp(n, name) == 0) return f;
  }
  return -1;
}

// A song of two channels and 16 rows, as qev_song_create makes it, with
// extra lines in its instrument, and its orders as given.
std::string song_text(const std::string& instrument, const std::string& order1 = "0 pattern 1\n",
                      const std::string& patterns = "") {
  // `instrument` is placed between the instrument header and its `end`. `order1` becomes channel
  // 1's sequence. `patterns` is appended after the two 16-row patterns, so any pattern it declares
  // gets index 2 onward.
  return "qev-song-text 1\nchannels 2\nlength 16\ninstrument 0 \"\"\n" + instrument +
         "end\nsequence 0\n0 pattern 0\nend\nsequence 1\n" + order1 +
         "end\npattern 0 rows 16\nend\npattern 1 rows 16\nend\n" + patterns;
}

TEST(SongEdit, InstrumentFieldsAndOrdersAsTheTextSetsThem) {
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_create(2, 16, &song), QEV_OK);
  const std::vector<uint8_t> fresh = bytes_of(song);
  // Every kind of field: a number, a signed one, a note, a filter mode, a
  // source and flag bits.
  const struct {
    const char* name;
    int32_t value;
    const char* line;
  } sets[] = {{"attack", 12, "attack 12"},
              {"fine-tune", -5, "fine-tune -5"},
              {"base-note", 60, "base-note C-5"},
              {"filter-mode", 1, "filter-mode highpass"},
              {"sync-source", 255, "sync-source self"},
              {"pulse-width", 4000, "pulse-width 4000"}};
  std::string lines;
  for (const auto& set : sets) {
    // field_index runs again for each call. A name it cannot find gives -1, and the set is then
    // expected to be refused.
    ASSERT_EQ(qev_song_set_instrument_field(song, 0, field_index(set.name), set.value), QEV_OK) << set.name;
    int32_t back = 0;
    ASSERT_EQ(qev_song_instrument_field(song, 0, field_index(set.name), &back, nullptr, 0), QEV_OK);
    EXPECT_EQ(back, set.value) << set.name;
    lines += std::string(set.line) + "\n";
  }
  qev_song* want = from_text(song_text(lines));
  // The song edited field by field must serialize to exactly the same bytes as the song parsed
  // from the matching text.
  EXPECT_EQ(bytes_of(song), bytes_of(want));
  qev_song_free(want);

  // Refused: out of range, no such field or instrument; the song unchanged.
  const std::vector<uint8_t> before = bytes_of(song);
  // attack accepts at most 255 and fine-tune at most 127. flags refuses -1. Only instrument 0
  // exists, and there is no field 999.
  EXPECT_EQ(qev_song_set_instrument_field(song, 0, field_index("attack"), 256), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_instrument_field(song, 0, field_index("fine-tune"), 128), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_instrument_field(song, 0, field_index("flags"), -1), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_instrument_field(song, 1, 0, 0), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_instrument_field(song, 0, 999, 0), QEV_ERROR_INVALID_ARGUMENT);
  // None of the refused calls changed a single byte of the song.
  EXPECT_EQ(bytes_of(song), before);

  // An order: a pattern added and placed twice, transposed the second time.
  int32_t added = -1;
  // The new 8-row pattern takes index 2, after the two patterns the new song already had.
  ASSERT_EQ(qev_song_add_pattern(song, 8, &added), QEV_OK);
  EXPECT_EQ(added, 2);
  // Entries are {position, pattern, transpose}, in that order. Pattern 2 is placed at positions 4
  // and 12, and the second placement is transposed by -12.
  const qev_sequence_entry order[] = {{0, 1, 0}, {4, 2, 0}, {12, 2, -12}};
  ASSERT_EQ(qev_song_set_sequence(song, 1, 3, order), QEV_OK);
  want = from_text(
      song_text(lines, "0 pattern 1\n4 pattern 2\n12 pattern 2 transpose -12\n", "pattern 2 rows 8\nend\n"));
  EXPECT_EQ(bytes_of(song), bytes_of(want));
  qev_song_free(want);
  const std::vector<uint8_t> placed = bytes_of(song);
  // The refusals: two entries at the same position 4, pattern 3 (which does not exist), transpose
  // 128, channel 2 of a two-channel song, and null entries. A pattern of 0 rows is refused as
  // well.
  const qev_sequence_entry unordered[] = {{4, 1, 0}, {4, 2, 0}};
  const qev_sequence_entry missing[] = {{0, 3, 0}};
  const qev_sequence_entry far[] = {{0, 1, 128}};
  EXPECT_EQ(qev_song_set_sequence(song, 1, 2, unordered), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_sequence(song, 1, 1, missing), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_sequence(song, 1, 1, far), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_sequence(song, 2, 1, order), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_set_sequence(song, 1, 1, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_add_pattern(song, 0, &added), QEV_ERROR_INVALID_ARGUMENT);
  // After every refusal the song still has the order set above, and that order differs from the
  // new song.
  EXPECT_EQ(bytes_of(song), placed);
  EXPECT_NE(placed, fresh);
  qev_song_free(song);
}

TEST(SongEdit, PlayerHearsAnInstrumentFieldFromTheNextNote) {
  // A note on every row of channel 0, so that the changed instrument is
  // heard once the next note starts.
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_create(1, 16, &song), QEV_OK);
  for (int32_t r = 0; r < 16; ++r) {
    // Volume 255 is the same value an empty cell reads, so the instrument's own volume field
    // decides how loud the note is.
    qev_cell note{48, 0, 255, 0, 0, 0};
    ASSERT_EQ(qev_song_set_cell(song, 0, r, &note), QEV_OK);
  }
  const int32_t volume = field_index("volume");
  qev_player* player = nullptr;
  ASSERT_EQ(qev_player_create(44100, &player), QEV_OK);
  // With no song playing, changing an instrument on the player is refused with QEV_ERROR_NO_SONG.
  EXPECT_EQ(qev_player_set_instrument_field(player, 0, volume, 20), QEV_ERROR_NO_SONG);
  ASSERT_EQ(qev_player_play(player, song, 0), QEV_OK);
  std::vector<int16_t> before(2 * 8192), after(2 * 8192);
  uint32_t got = 0;
  ASSERT_GE(qev_render_s16(player, before.data(), 8192, &got), 0);
  // Sets instrument 0's volume to 0 on the player only, between two renders.
  ASSERT_EQ(qev_player_set_instrument_field(player, 0, volume, 0), QEV_OK);
  // Four blocks of 8192 frames are rendered into the same buffer. Only the last block stays, which
  // is well after the change, once later notes have started.
  for (int i = 0; i < 4; ++i) ASSERT_GE(qev_render_s16(player, after.data(), 8192, &got), 0);
  // Silent from a later note on; the song handle keeps its own volume.
  EXPECT_EQ(std::count(after.begin(), after.end(), 0), static_cast<long>(after.size()));
  EXPECT_NE(std::count(before.begin(), before.end(), 0), static_cast<long>(before.size()));
  int32_t kept = -1;
  // The song handle still has a nonzero volume, so the player's change stayed inside the player.
  ASSERT_EQ(qev_song_instrument_field(song, 0, volume, &kept, nullptr, 0), QEV_OK);
  EXPECT_NE(kept, 0);
  // Refused: instrument 1 (the song has only instrument 0), volume 256, and field index -1.
  EXPECT_EQ(qev_player_set_instrument_field(player, 1, volume, 0), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_instrument_field(player, 0, volume, 256), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_instrument_field(player, 0, -1, 0), QEV_ERROR_INVALID_ARGUMENT);
  qev_player_free(player);
  qev_song_free(song);
}

}  // namespace

namespace {

// Two channels of 16 rows with a few notes; ahead and behind add the
// edits the player test makes (row 12 of channel 0, row 2 of channel 1).
qev_song* small_song(bool ahead, bool behind) {
  qev_song* song = nullptr;
  EXPECT_EQ(qev_song_create(2, 16, &song), QEV_OK);
  // a and b sit on channel 0 at rows 0 and 8. Channel 1, row 2 gets c, or d when `behind` is set.
  // `ahead` adds c at channel 0, row 12.
  const qev_cell a{48, 0, 255, 0, 0, 0}, b{55, 0, 40, 0, 0, 0}, c{60, 0, 255, 0, 0, 0}, d{36, 0, 255, 0, 0, 0};
  EXPECT_EQ(qev_song_set_cell(song, 0, 0, &a), QEV_OK);
  EXPECT_EQ(qev_song_set_cell(song, 0, 8, &b), QEV_OK);
  EXPECT_EQ(qev_song_set_cell(song, 1, 2, behind ? &d : &c), QEV_OK);
  if (ahead) EXPECT_EQ(qev_song_set_cell(song, 0, 12, &c), QEV_OK);
  return song;
}

TEST(SongEdit, PlayerHearsACellAsAFreshPlayOfTheEditedSong) {
  qev_song* song = small_song(false, false);
  qev_song* edited = small_song(true, false);
  uint64_t frames = 0;
  // Length of one pass of the edited song at 44100 Hz. Both renders and the comparison use this
  // many frames.
  ASSERT_EQ(qev_song_length_frames(edited, 44100, 0, &frames), QEV_OK);
  const std::vector<int16_t> want = render(edited, static_cast<uint32_t>(frames));
  // The edit at row 12 has to be audible, or the final comparison would prove nothing.
  ASSERT_NE(want, render(song, static_cast<uint32_t>(frames)));
  qev_player* player = nullptr;
  ASSERT_EQ(qev_player_create(44100, &player), QEV_OK);
  const qev_cell c{60, 0, 255, 0, 0, 0};
  // Editing through a player that has no song is refused with QEV_ERROR_NO_SONG.
  EXPECT_EQ(qev_player_set_cell(player, 0, 12, &c), QEV_ERROR_NO_SONG);
  ASSERT_EQ(qev_player_play(player, song, 0), QEV_OK);
  // Played up to row 5; then row 12 (not yet played) and row 2 (played, and
  // not again in this pass) change.
  std::vector<int16_t> got(want.size());
  size_t at = 0;
  int32_t row = 0;
  // Renders 64 frames at a time and checks the row after each chunk, stopping once the player
  // reaches row 5. `at` counts int16 values, so it grows by 2 for each frame.
  while (row < 5 && at < got.size()) {
    uint32_t n = 0;
    ASSERT_GE(qev_render_s16(player, got.data() + at, 64, &n), 0);
    at += 2 * static_cast<size_t>(n);
    ASSERT_EQ(qev_player_position(player, &row, nullptr), QEV_OK);
  }
  // The loop has to end because row 5 was reached, not because the buffer filled up.
  ASSERT_EQ(row, 5);
  const qev_cell d{36, 0, 255, 0, 0, 0};
  // The player is given both edits while it sits at row 5: c at channel 0, row 12, and d at
  // channel 1, row 2.
  ASSERT_EQ(qev_player_set_cell(player, 0, 12, &c), QEV_OK);
  ASSERT_EQ(qev_player_set_cell(player, 1, 2, &d), QEV_OK);
  while (at < got.size()) {
    uint32_t n = 0;
    // Frames still left in the buffer, rendered in chunks of at most 4096. A render that returns 0
    // frames means the song has ended.
    const auto left = static_cast<uint32_t>((got.size() - at) / 2);
    ASSERT_GE(qev_render_s16(player, got.data() + at, std::min<uint32_t>(left, 4096), &n), 0);
    if (n == 0) break;
    at += 2 * static_cast<size_t>(n);
  }
  // The result matches a fresh play of the song with only the row-12 edit. The row-2 edit came
  // after that row had played, so it is not heard in this pass.
  EXPECT_EQ(got, want);
  // The handle keeps its cell; a play of it hears the song as it was.
  qev_cell kept;
  // The handle's row 12 still reads 255, so edits made through the player leave the song handle
  // unchanged.
  ASSERT_EQ(qev_song_pattern_cell(song, 0, 12, &kept), QEV_OK);
  EXPECT_EQ(kept.note, 255);
  // The changed row 2 is heard when the song plays it again: a seek back to
  // the start plays the song as both edits make it.
  qev_song* both = small_song(true, true);
  // Seeking back to frame 0 replays row 2, and the render now matches the song with both edits
  // applied.
  ASSERT_EQ(qev_player_seek_frame(player, 0), QEV_OK);
  std::vector<int16_t> again(want.size());
  uint32_t n = 0;
  ASSERT_GE(qev_render_s16(player, again.data(), static_cast<uint32_t>(frames), &n), 0);
  EXPECT_EQ(again, render(both, static_cast<uint32_t>(frames)));
  // Refused: note 256, command 0x10000, channel 2 of 2, rows 16 and -1 of a 16-row pattern, and a
  // null cell.
  const qev_cell bad_note{256, 0, 255, 0, 0, 0}, bad_command{48, 0, 255, 0, 0x10000, 0};
  EXPECT_EQ(qev_player_set_cell(player, 0, 12, &bad_note), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_cell(player, 0, 12, &bad_command), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_cell(player, 2, 0, &c), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_cell(player, 0, 16, &c), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_cell(player, 0, -1, &c), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_player_set_cell(player, 0, 0, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  qev_player_free(player);
  qev_song_free(both);
  qev_song_free(edited);
  qev_song_free(song);
}

}  // namespace
