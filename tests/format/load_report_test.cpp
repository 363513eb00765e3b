// Damaged files: the readers load what there is, as without a report, and
// the report says where the input ended or how much followed the record.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "app/embedded_song.h"
#include "format/load_report.h"
#include "format_test_util.h"

using namespace qev;
using namespace qev::test;

namespace {

// The first n bytes of the built-in song; n must not exceed embedded_song_size.
std::vector<uint8_t> builtin_prefix(size_t n) {
  return std::vector<uint8_t>(embedded_song, embedded_song + n);
}

// Reads bytes into song and its own wave table while song_read collects warnings in report.
int read_reported(const std::vector<uint8_t>& bytes, Song& song, LoadReport& report) {
  StreamPtr s = open_bytes(bytes);
  return song_read(s.get(), song, song.waves.data(), &report);
}

// The order in which the parts of a song follow each other in the file.
std::pair<int, uint32_t> file_order(const LoadWarning& w) { return {static_cast<int>(w.place), w.index}; }

TEST(LoadReport, EveryCutOfASongNamesOnePartInFileOrderAndLoadsAsWithoutAReport) {
  const size_t full = embedded_song_size;
  std::set<LoadPlace> seen;
  // Starts below every place, so the first warning passes the order check.
  std::pair<int, uint32_t> last{-1, 0};
  size_t first_wave_cut = 0;
  // Every cut from just after the version byte to one byte short.
  for (size_t cut = 9; cut < full; ++cut) {
    const std::vector<uint8_t> bytes = builtin_prefix(cut);
    auto plain = fresh_song();
    auto reported = fresh_song();
    LoadReport report;
    // The plain and the reported read must both succeed on every prefix.
    ASSERT_EQ(read_song(bytes, *plain), 1) << cut;
    ASSERT_EQ(read_reported(bytes, *reported, report), 1) << cut;
    // Every prefix yields exactly one EndsEarly warning, for the part where the input stops.
    ASSERT_EQ(report.warnings.size(), 1u) << cut;
    const LoadWarning& w = report.warnings[0];
    EXPECT_EQ(w.problem, LoadProblem::EndsEarly) << cut;
    // As the cut grows the named part never moves back, comparing place first and index second.
    EXPECT_GE(file_order(w), last) << "cut " << cut << " went back to " << load_warning_text(w);
    last = file_order(w);
    seen.insert(w.place);
    // Keeps the shortest prefix that ends inside wave data, which the check after the loop needs
    // to be nonzero.
    if (w.place == LoadPlace::Wave && first_wave_cut == 0) first_wave_cut = cut;
    // Sampled, as a full comparison of every cut takes long: the report
    // changes nothing that is loaded.
    if (cut % 97 == 0 || cut + 1 == full) expect_song_eq(*plain, *reported);
    // Stops at the first failing cut instead of repeating the failure for every later one.
    if (HasFailure()) return;
  }
  const std::set<LoadPlace> expected = {LoadPlace::Header,   LoadPlace::ChannelSettings, LoadPlace::Instrument,
                                        LoadPlace::Sequence, LoadPlace::Pattern,         LoadPlace::Wave,
                                        LoadPlace::WaveNames};
  // Each of the seven places must be named by at least one cut.
  for (LoadPlace p : expected) EXPECT_TRUE(seen.count(p)) << "no cut ends inside place " << static_cast<int>(p);
  EXPECT_GT(first_wave_cut, 0u);
}

TEST(LoadReport, TextsNameThePartAndSayWhatHappens) {
  struct Case {
    LoadWarning w;
    const char* text;
  };
  // Header and record texts carry no index, and trailing bytes are counted with byte_count, in the
  // singular for 1.
  const Case cases[] = {
      {{LoadProblem::EndsEarly, LoadPlace::Header, 0, 0},
       "ends inside the header; what is missing takes its defaults"},
      {{LoadProblem::EndsEarly, LoadPlace::Instrument, 3, 0},
       "ends inside instrument 3; what is missing takes its defaults"},
      {{LoadProblem::EndsEarly, LoadPlace::Pattern, 12, 0},
       "ends inside pattern 12; what is missing takes its defaults"},
      {{LoadProblem::EndsEarly, LoadPlace::Wave, 0, 0},
       "ends inside wave entry 0; what is missing takes its defaults"},
      {{LoadProblem::TrailingBytes, LoadPlace::Header, 0, 1}, "holds 1 byte after its end; they are ignored"},
      {{LoadProblem::TrailingBytes, LoadPlace::Header, 0, 5000}, "holds 5000 bytes after its end; they are ignored"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_warning_text(c.w), c.text);
}

TEST(LoadReport, WholeSongHasNoWarningAndTrailingBytesAreCounted) {
  // Zero extra bytes give no warning; 1 or 5000 bytes of 0xAB give one TrailingBytes warning
  // counting exactly them.
  for (size_t extra : {0u, 1u, 5000u}) {
    std::vector<uint8_t> bytes = builtin_prefix(embedded_song_size);
    bytes.insert(bytes.end(), extra, 0xAB);
    auto song = fresh_song();
    LoadReport report;
    ASSERT_EQ(read_reported(bytes, *song, report), 1);
    if (extra == 0) {
      EXPECT_TRUE(report.warnings.empty());
      continue;
    }
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0].problem, LoadProblem::TrailingBytes);
    EXPECT_EQ(report.warnings[0].byte_count, extra);
  }
}

TEST(LoadReport, FileReadsReportAsMemoryReads) {
  // A cut inside the wave data, and trailing bytes, through an open file.
  std::vector<uint8_t> cut = builtin_prefix(embedded_song_size - 40);
  // Seven zero bytes past the complete song.
  std::vector<uint8_t> longer = builtin_prefix(embedded_song_size);
  longer.insert(longer.end(), 7, 0);
  for (const auto& bytes : {cut, longer}) {
    auto from_memory = fresh_song();
    LoadReport memory_report;
    ASSERT_EQ(read_reported(bytes, *from_memory, memory_report), 1);
    std::FILE* f = file_with(bytes, "load_report_song.qev");
    ASSERT_NE(f, nullptr);
    auto from_file = fresh_song();
    LoadReport file_report;
    // For both inputs the file path must warn with the same text as the memory path.
    EXPECT_EQ(song_load_file(f, *from_file, from_file->waves.data(), &file_report), 1);
    std::fclose(f);
    ASSERT_EQ(file_report.warnings.size(), 1u);
    ASSERT_EQ(memory_report.warnings.size(), 1u);
    EXPECT_EQ(load_warning_text(file_report.warnings[0]), load_warning_text(memory_report.warnings[0]));
  }
}

TEST(LoadReport, InstrumentAndEffectRecords) {
  Instrument inst = default_instrument();
  inst.volume = 99;
  const std::vector<uint8_t> inst_bytes = inst_write_record(inst);
  FxSettings fx{};
  fx.flags = 1;
  const std::vector<uint8_t> fx_bytes = fx_settings_write_record(fx);

  // Runs the same checks on an instrument record and an effect-settings record; the lambda picks
  // the reader by which record is current and reads into a zeroed object.
  for (const auto* record : {&inst_bytes, &fx_bytes}) {
    const bool is_inst = record == &inst_bytes;
    auto read = [&](const std::vector<uint8_t>& bytes, LoadReport& report) {
      StreamPtr s = open_bytes(bytes);
      if (is_inst) {
        Instrument got{};
        return inst_read_record(s.get(), got, nullptr, &report);
      }
      FxSettings got{};
      return fx_settings_read_record(s.get(), got, &report);
    };
    LoadReport whole, cut, trailing;
    EXPECT_EQ(read(*record, whole), 1);
    EXPECT_TRUE(whole.warnings.empty());
    // Without its last 3 bytes the record still loads, with one warning that it ended early.
    std::vector<uint8_t> shorter(record->begin(), record->end() - 3);
    EXPECT_EQ(read(shorter, cut), 1);
    ASSERT_EQ(cut.warnings.size(), 1u);
    EXPECT_EQ(load_warning_text(cut.warnings[0]), "ends inside the record; what is missing takes its defaults");
    std::vector<uint8_t> longer = *record;
    // One byte past the record counts as one trailing byte.
    longer.push_back(0);
    EXPECT_EQ(read(longer, trailing), 1);
    ASSERT_EQ(trailing.warnings.size(), 1u);
    EXPECT_EQ(trailing.warnings[0].byte_count, 1u);
  }
}

}  // namespace
