// A song's order and patterns as a pattern view reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/song.h"
#include "format/song_text.h"
#include "tools/songgen/generator.h"
#include "music/commands.h"
#include "qev/qev.h"

namespace {

// Builds a two-channel song by hand, writes it and loads it, then reads it back as a pattern view
// would: order entries, pattern lengths, single cells and out-of-range arguments.
TEST(SongData, OrderPatternsAndCellsAsStored) {
  qev::Song s;
  s.channel_count = 2;
  s.speed1 = s.speed2 = 6;
  s.rate = 50;
  s.song_length = 16;
  s.channel_volume.fill(128);
  qev::Pattern a;
  a.steps.assign(8, qev::PatternStep{qev::NOTE_NONE, qev::INSTRUMENT_KEEP, 0, 0, qev::VOLUME_NONE});
  // Row 0 fills every column: note 48, instrument 1, the STEP_SLIDE control, SET_PAN with 0x40,
  // and volume 64.
  a.steps[0] = qev::PatternStep{48, 1, qev::STEP_SLIDE, static_cast<uint16_t>(qev::CMD_SET_PAN + 0x40), 64};
  a.steps[3] = qev::PatternStep{qev::NOTE_RELEASE, qev::INSTRUMENT_KEEP, 0,
                                static_cast<uint16_t>(qev::CMD_NOTE_DELAY + 3), qev::VOLUME_NONE};
  a.step_count = 8;
  s.patterns = {a, a};
  // Pattern 1 is pattern 0 cut to its first four rows.
  s.patterns[1].steps.resize(4);
  s.patterns[1].step_count = 4;
  s.pattern_count = 2;
  // Channel 0 plays pattern 0 from position 0, then pattern 1 from position 8 down twelve; channel
  // 1 has no entries, so its length reads 0.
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
  // For SET_PAN the parameter is the amount added to CMD_SET_PAN, 0x40 here.
  EXPECT_EQ(cell.parameter, 0x40);
  char text[32];
  ASSERT_EQ(qev_command_text(static_cast<uint32_t>(cell.command), text, sizeof text), QEV_OK);
  // rfind from position 0 checks only that the text begins with SET_PAN, whatever follows it.
  EXPECT_EQ(std::string(text).rfind("SET_PAN", 0), 0u) << text;
  ASSERT_EQ(qev_song_pattern_cell(song, 0, 3, &cell), QEV_OK);
  EXPECT_EQ(cell.parameter, 3);  // an extended command's parameter is its low nibble
  ASSERT_EQ(qev_note_text(static_cast<uint32_t>(cell.note), text, sizeof text), QEV_OK);
  // A release step's note reads as off.
  EXPECT_STREQ(text, "off");
  // A buffer of three bytes holds two characters and the terminator.
  ASSERT_EQ(qev_note_text(49, text, 3), QEV_OK);
  EXPECT_EQ(std::strlen(text), 2u);  // cut to the buffer, terminated

  // Each refused call names an index one past the end: entry 2 of two, channel 2 of two, pattern 2
  // of two, row 4 of four.
  EXPECT_EQ(qev_song_sequence_entry(song, 0, 2, nullptr, nullptr, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_sequence_length(song, 2, &n), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_rows(song, 2, &n), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_cell(song, 1, 4, &cell), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_cell(song, 0, 0, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_pattern_cell(nullptr, 0, 0, &cell), QEV_ERROR_INVALID_ARGUMENT);
  // 0x10000 is past the sixteen-bit range that a step's command holds.
  EXPECT_EQ(qev_command_text(0x10000, text, sizeof text), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_command_text(0, nullptr, 4), QEV_ERROR_INVALID_ARGUMENT);
  qev_song_free(song);
}

// Instruments, buses and waves as an editor reads them: every field the
// song text writes for a generated song (which reaches into every field) is
// the field the interface names, with the same words for its value.
TEST(SongData, InstrumentsBusesAndWavesSpeakTheSongText) {
  // Two seeds give two generated songs; each is written both as text and as a binary image, and
  // the loaded song's fields are read against the text.
  for (const uint64_t seed : {3u, 17u}) {
    qev::Song gen;
    qev::songgen_make(gen, seed, qev::SongGenOptions{4, 16, qev::SongKind::Mixed});
    const std::string text = qev::song_text_write(gen);
    const std::vector<uint8_t> image = qev::song_write(gen);
    qev_song* song = nullptr;
    ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
    int32_t fields = 0, bus_fields = 0, instruments = 0;
    ASSERT_EQ(qev_field_count(QEV_RECORD_INSTRUMENT, &fields), QEV_OK);
    ASSERT_EQ(qev_field_count(QEV_RECORD_BUS, &bus_fields), QEV_OK);
    ASSERT_EQ(qev_song_instrument_count(song, &instruments), QEV_OK);
    // Each instrument's block of the text, line by line, against the fields.
    for (int32_t i = 0; i < instruments; ++i) {
      // An instrument's block runs from its header line to the next line that reads end.
      const size_t at = text.find("\ninstrument " + std::to_string(i));
      ASSERT_NE(at, std::string::npos);
      const std::string block = text.substr(at, text.find("\nend\n", at) - at);
      int32_t matched = 0;
      for (int32_t f = 0; f < fields; ++f) {
        const char* name = nullptr;
        int32_t kind = -1, value = 0;
        char words[128];
        ASSERT_EQ(qev_field_info(QEV_RECORD_INSTRUMENT, f, &name, &kind, nullptr, nullptr, nullptr), QEV_OK);
        ASSERT_EQ(qev_song_instrument_field(song, i, f, &value, words, sizeof words), QEV_OK);
        // Field lines are indented two spaces and hold the name, a space and the value in words,
        // so the rest of the line is compared with the words the interface gives.
        const std::string line = std::string("\n  ") + name + " ";
        const size_t in = block.find(line);
        // Fields that the block lacks, and wave fields, are passed over; the rest must match.
        if (in == std::string::npos || kind == QEV_FIELD_WAVE) continue;
        EXPECT_EQ(block.substr(in + line.size(), block.find('\n', in + 1) - in - line.size()), words) << name;
        ++matched;
      }
      // Requiring more than three matches keeps the check from passing on a block that matched
      // nothing.
      EXPECT_GT(matched, 3);
      char step[64];
      int32_t word = 0;
      ASSERT_EQ(qev_song_instrument_program(song, i, 0, &word, step, sizeof step), QEV_OK);
      // Program step 0 comes back as the raw word the generator stored.
      EXPECT_EQ(word, gen.instruments[static_cast<size_t>(i)].program[0]);
    }
    for (int32_t b = 0; b < QEV_FX_BUSES; ++b) {
      int32_t flags = 0, delay = 0, gain = 0;
      char words[64];
      ASSERT_EQ(qev_song_bus_field(song, b, 0, &flags, words, sizeof words), QEV_OK);
      EXPECT_EQ(static_cast<uint32_t>(flags), gen.fx_settings[static_cast<size_t>(b)].flags);
      char same[64];
      // A bus's flags field must read the same words that qev_flags_text gives for its value.
      ASSERT_EQ(qev_flags_text(QEV_FLAGS_BUS, static_cast<uint32_t>(flags), same, sizeof same), QEV_OK);
      EXPECT_STREQ(words, same);
      ASSERT_EQ(qev_song_bus_tap(song, b, 15, &delay, &gain, nullptr, nullptr), QEV_OK);
      EXPECT_EQ(delay, gen.fx_settings[static_cast<size_t>(b)].taps[15].delay_ms);
    }
    for (int32_t w = 0; w < QEV_MAX_WAVES; ++w) {
      qev_wave_info info;
      info.size = sizeof info;
      ASSERT_EQ(qev_song_wave(song, w, &info), QEV_OK);
      const qev::WaveEntry& e = gen.waves[static_cast<size_t>(w)];
      ASSERT_EQ(info.length, e.data.size());
      EXPECT_EQ(info.sample_rate, e.sample_rate);
      EXPECT_LE(info.loop_begin, info.loop_end);
      EXPECT_LE(info.loop_end, info.length);
      // Asking for one sample more than the wave holds shows that the read stops at the wave's
      // length.
      std::vector<int16_t> samples(info.length + 1);
      uint32_t got = 0;
      ASSERT_EQ(qev_song_wave_samples(song, w, 0, samples.data(), info.length + 1, &got), QEV_OK);
      ASSERT_EQ(got, info.length);
      EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), samples.begin()));
    }
    // Arguments out of range say which.
    EXPECT_EQ(qev_song_instrument_field(song, instruments, 0, nullptr, nullptr, 0), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(std::string(qev_last_error_message()).find("instrument"), std::string::npos);
    EXPECT_EQ(qev_song_instrument_field(song, 0, fields, nullptr, nullptr, 0), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qev_song_bus_field(song, 8, 0, nullptr, nullptr, 0), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qev_song_wave(song, 128, nullptr), QEV_ERROR_INVALID_ARGUMENT);
    // An offset of 1 << 30 lies past wave 0's samples.
    EXPECT_EQ(qev_song_wave_samples(song, 0, 1u << 30, nullptr, 0, nullptr), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qev_flags_text(99, 0, nullptr, 0), QEV_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(qev_field_info(7, 0, nullptr, nullptr, nullptr, nullptr, nullptr), QEV_ERROR_INVALID_ARGUMENT);
    qev_song_free(song);
  }
}

}  // namespace
