// Songs as text: the round trip through the text on the golden corpus and on
// files of every version, what the reader makes of a hand-written text, its
// error reports, sample import from WAV files and the two qev commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/embedded_song.h"
#include "format/song.h"
#include "format/song_text.h"
#include "player/player.h"
#include "tests/format/format_test_util.h"
#include "tests/text/old_versions.h"
#include "tools/songgen/generator.h"

using namespace qev;
using qev::test::expect_song_eq;

namespace {

using Bytes = std::vector<uint8_t>;

// The root of the source tree, taken from the QEV_SOURCE_DIR macro; the example test reads
// docs/song-example.qevt and README.md under it.
const std::string kSource = QEV_SOURCE_DIR;

std::unique_ptr<Song> load(const Bytes& bytes) {
  auto song = qev::test::fresh_song();
  // Each image these tests load must make read_song return 1; the song is returned either way, so
  // a bad load still lets the later comparisons report what differs.
  EXPECT_EQ(qev::test::read_song(bytes, *song), 1);
  return song;
}

// Reads a text; every error line goes into the failure message.
std::unique_ptr<Song> compile_text(const std::string& text, const SongTextSource& source = {}) {
  auto song = std::make_unique<Song>();
  std::vector<std::string> errors;
  const bool ok = song_text_read(text.data(), text.size(), source, *song, errors);
  std::string all;
  for (const std::string& e : errors) all += e + "\n";
  EXPECT_TRUE(ok) << all;
  // Both checks are needed: a read that returns true but still lists error lines counts as a
  // failure too.
  EXPECT_TRUE(errors.empty()) << all;
  return song;
}

// Expects the read to fail and returns its error lines. It also checks that the song was left with
// no instruments and no patterns.
std::vector<std::string> errors_of(const std::string& text) {
  Song song;
  std::vector<std::string> errors;
  EXPECT_FALSE(song_text_read(text.data(), text.size(), SongTextSource{}, song, errors)) << text;
  EXPECT_EQ(song.instrument_count, 0) << "a failed read leaves an empty song";
  EXPECT_EQ(song.pattern_count, 0);
  return errors;
}

// Renders the first blocks of a song on a fresh player, whose random
// generator starts at 1.
Bytes render(const Bytes& image, int blocks) {
  // Each call makes its own player at 44100, so two renders start from the same state and can be
  // compared byte for byte; the output is the blocks of 8192 bytes joined in order.
  Player* player = player_create(44100);
  Song* song = player_load_song_memory(player, image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_NE(song, nullptr);
  Bytes out;
  if (song != nullptr) {
    player_play(player, song, 0);
    Bytes block(8192);
    for (int i = 0; i < blocks; ++i) {
      player_fill(player, block.data(), static_cast<uint32_t>(block.size()));
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  player_free(player);
  if (song != nullptr) player_free_song(song);
  return out;
}

// Binary mode writes the text exactly as given, with no newline translation.
void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// ---------------------------------------------------------------------------
// Round trip

// Every version-27 file the writer makes comes back byte for byte.
TEST(TextRoundTrip, CurrentVersionFilesComeBackByteForByte) {
  // Forty-one files: the built-in song, then one generated song for each seed from 1 to 40.
  std::vector<std::pair<std::string, Bytes>> files;
  files.emplace_back("builtin", Bytes(embedded_song, embedded_song + embedded_song_size));
  for (int seed = 1; seed <= 40; ++seed) {
    Song song;
    songgen_make(song, static_cast<uint64_t>(seed));
    files.emplace_back("gen-" + std::to_string(seed), song_write(song));
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto original = load(bytes);
    const std::string text = song_text_write(*original);
    auto compiled = compile_text(text);
    // The compiled song is written again and must equal the original image exactly, not merely
    // load to an equal song.
    EXPECT_TRUE(song_write(*compiled) == bytes);
    // The text of the compiled song is the same text.
    EXPECT_EQ(song_text_write(*compiled), text);
    // The compact form too: compact -> compile -> decompile -> compile is a
    // fixed point.
    const std::string compact = song_text_write_compact(*original);
    // The compact form starts with the 15 characters of its header line, "qev-song-text 2".
    EXPECT_EQ(compact.substr(0, 15), "qev-song-text 2");
    auto from_compact = compile_text(compact);
    EXPECT_TRUE(song_write(*from_compact) == bytes);
    EXPECT_EQ(song_text_write_compact(*from_compact), compact);
  }
}

// A file of any version compiles to a current file that loads to the same
// song and sounds the same.
TEST(TextRoundTrip, EveryVersionLoadsToTheSameSongAndRendersAlike) {
  // Every version from 0 up to SONG_VERSION is covered, with two seeds each, 3+v and 100+v, so no
  // two versions share a song.
  for (uint32_t v = 0; v <= SONG_VERSION; ++v) {
    for (uint64_t seed : {uint64_t{3} + v, uint64_t{100} + v}) {
      SCOPED_TRACE("version " + std::to_string(v) + ", seed " + std::to_string(seed));
      Song made;
      songgen_make(made, seed, SongGenOptions{8, 96});
      const Bytes old_file = test::write_song_version(made, v);
      auto original = load(old_file);
      auto compiled = compile_text(song_text_write(*original));
      const Bytes current = song_write(*compiled);
      auto reloaded = load(current);
      expect_song_eq(*original, *reloaded);
      // Only the 3+v song of each version is rendered; the 100+v one is compared as a song only.
      if (seed == 3 + v) {
        // Six blocks of 8192 bytes, that is 49152 bytes of audio from the old file and from the
        // current one, must match exactly.
        EXPECT_TRUE(render(old_file, 6) == render(current, 6));
      }
    }
  }
}

TEST(TextRoundTrip, TheDocumentedExampleCompilesAndPlays) {
  Song song;
  std::vector<std::string> errors;
  ASSERT_TRUE(song_text_read_path((kSource + "/docs/song-example.qevt").c_str(), song, errors))
      << (errors.empty() ? "" : errors[0]);
  // Sixteen bars of four beats on four channels, each of which sounds.
  EXPECT_EQ(song.channel_count, 4);
  EXPECT_EQ(song.instrument_count, 5);
  EXPECT_EQ(song.song_length, 256);
  for (int c = 0; c < 4; ++c) EXPECT_GT(song.sequence_length[c], 0) << c;
  const Bytes image = song_write(song);
  const Bytes audio = render(image, 20);
  // Any non-zero byte in the 20 rendered blocks counts as sound.
  bool sound = false;
  for (uint8_t b : audio) sound = sound || b != 0;
  EXPECT_TRUE(sound);
  // The README shows it whole, in under 40 lines.
  std::ifstream readme(kSource + "/README.md");
  const std::string all((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  std::ifstream example(kSource + "/docs/song-example.qevt");
  const std::string text((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
  // The count is of newlines, so a file of 40 lines ending in a newline still passes.
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 40);
  // The fence must close right after the file's final newline, so the README's copy must match the
  // whole file, not just part of it.
  EXPECT_NE(all.find("```text\n" + text + "```\n"), std::string::npos)
      << "the README's example differs from docs/song-example.qevt";
}

// ---------------------------------------------------------------------------
// What the reader makes of a text

TEST(TextReader, ColumnsCommandsAndProgramStepsMeanWhatTheySay) {
  auto song = compile_text(R"(qev-song-text 1
title "A \"quoted\" \x7F name"
channels 2
speed 5 7
flags no-loop 0x100
spare 01 02 03 04 05
channel 1 volume 0 pan -128
instrument 3 "x"
  flags none
  synth saw fm 0x10000
  base-note A#4
  sync-source self
  filter-mode bandpass
  fm-wave "w5"
  program
    0 SET_SPEED 03 +
    2 LOOP_BEGIN
    3 $8123
    4 LOOP 4
    5 JUMP 31
    6 END
  end
end
pattern 2 rows 8 aux 9
  0 C#4 00 40 LSV WAVE_OFFSET ABC
  1 OFF .. 80 .S.
  2 ---
  3 B-20 FE 00 ... $FFFF
  7 --- .. .. ... fine_slide_up 7
end
sequence 1
  4 pattern 2 transpose -3
end
wave 5 "w5"
end
)");
  // The \" escapes stand for quotes, and \x7F for the byte 0x7F.
  EXPECT_STREQ(song->title.data(), "A \"quoted\" \x7F name");
  EXPECT_EQ(song->speed1, 5);
  EXPECT_EQ(song->speed2, 7);
  EXPECT_EQ(song->flags, SONG_NO_LOOP | 0x100u);
  EXPECT_EQ(song->spare_pair_2[1], 4);
  EXPECT_EQ(song->spare_byte, 5);
  EXPECT_EQ(song->channel_volume[1], 0);
  EXPECT_EQ(song->channel_pan[1], -128);
  // Defining instrument 3 makes the count 4.
  ASSERT_EQ(song->instrument_count, 4);  // the first three take the defaults
  Instrument defaults;
  inst_defaults(defaults);
  test::expect_instrument_eq(song->instruments[0], defaults, "gap");
  const Instrument& in = song->instruments[3];
  EXPECT_EQ(in.flags, 0u);
  // "saw" and "fm" together give 0x8008, and the bare number 0x10000 is ORed in as it stands.
  EXPECT_EQ(in.synth_flags, 0x8008u | 0x10000u);
  // A#4 is 4*12+10 = 58, which matches C-0 as 0; the pattern's C#4 is 49 and B-20 is 20*12+11 =
  // 251 by the same rule.
  EXPECT_EQ(in.base_note, 58);
  EXPECT_EQ(in.sync_source, 0xFF);
  EXPECT_EQ(in.filter_mode, 2);
  // fm-wave names a wave, and "w5" is the name of wave 5, so the index 5 is stored; naming wave 5
  // also makes 6 wave-name slots, 0 to 5.
  EXPECT_EQ(in.fm_wave, 5);
  EXPECT_EQ(song->wave_name_count, 6);
  // The listed steps keep their numbers and the unlisted step 1 stays PROG_EMPTY. LOOP 4 and JUMP
  // 31 put their parameter in the low byte (0xFE04, 0xFF1F), and $8123 is stored as the raw word.
  const uint16_t program[] = {0x8F03, PROG_EMPTY, 0xFD00, 0x8123, 0xFE04, 0xFF1F, PROG_END, PROG_EMPTY};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(in.program[k], program[k]) << "step " << k;
  ASSERT_EQ(song->pattern_count, 3);
  // Defining pattern 2 makes patterns 0 and 1 exist too; they have no steps.
  EXPECT_EQ(song->patterns[0].step_count, 0);
  const Pattern& p = song->patterns[2];
  EXPECT_EQ(p.aux, 9);
  // Row 0 shows each column: note 49, instrument 00, the letters L, S and V as ctrl 7, the command
  // 0x5ABC and volume 0x40. In rows 1 and 3 to 7, ".." keeps the instrument, and rows 4 to 6,
  // which the text never writes, come out as empty as row 2's "---".
  const PatternStep expected[] = {{49, 0, 7, 0x5ABC, 0x40},
                                  {NOTE_RELEASE, INSTRUMENT_KEEP, STEP_SLIDE, 0, 0x80},
                                  {NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE},
                                  {251, 0xFE, 0, 0xFFFF, 0},
                                  {NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE},
                                  {NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE},
                                  {NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE},
                                  {NOTE_NONE, INSTRUMENT_KEEP, 0, 0x0E17, VOLUME_NONE}};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(p.steps[j].note, expected[j].note) << "row " << j;
    EXPECT_EQ(p.steps[j].instrument, expected[j].instrument) << "row " << j;
    EXPECT_EQ(p.steps[j].ctrl, expected[j].ctrl) << "row " << j;
    EXPECT_EQ(p.steps[j].command, expected[j].command) << "row " << j;
    EXPECT_EQ(p.steps[j].volume, expected[j].volume) << "row " << j;
  }
  ASSERT_EQ(song->sequence_length[1], 1);
  // In "4 pattern 2 transpose -3", the leading 4 is the position and the transpose becomes the
  // note offset.
  EXPECT_EQ(song->sequences[1][0].position, 4);
  EXPECT_EQ(song->sequences[1][0].note_offset, -3);
  // And the writer gives all of it back.
  auto again = compile_text(song_text_write(*song));
  expect_song_eq(*song, *again);
}

// ---------------------------------------------------------------------------
// Errors

TEST(TextErrors, EachMistakeIsReportedWithItsLineAndColumn) {
  struct Case {
    std::string body;  // after the first line
    const char* error;
  } cases[] = {
      {"rate 0", "song:2:6: 0 is out of range 1..255"},
      {"channels 33", "song:2:10: 33 is out of range 0..32"},
      {"speed 6 256", "song:2:9: 256 is out of range 0..255"},
      {"title \"" + std::string(65, 'x') + "\"", "song:2:7: name is 65 bytes long; at most 64 fit"},
      {"title \"open", "song:2:7: string has no closing quote"},
      {"tempo 5", "song:2:1: unknown keyword 'tempo'"},
      {"length 1\nlength 2", "song:3:1: 'length' is given twice"},
      {"instrument 0\n  volume 256\nend", "song:3:10: 256 is out of range 0..255"},
      {"instrument 0\n  fine-tune -129\nend", "song:3:13: -129 is out of range -128..127"},
      {"instrument 0\n  flags loud\nend", "song:3:9: unknown flag 'loud'"},
      {"instrument 0\n  base-note H-4\nend", "song:3:13: expected a note such as C-4 or F#3, found 'H-4'"},
      {"instrument 255\nend", "song:2:12: 255 is out of range 0..254"},
      {"instrument 0\n  program\n    1 SET_SPEED 100\n  end\nend", "song:4:17: a parameter 100 is out of range 0..$FF"},
      {"instrument 0\n  program\n    1 FLY 10\n  end\nend", "song:4:7: unknown command 'FLY'"},
      {"instrument 0\n  program\n    2 END\n    1 END\n  end\nend", "song:5:5: program steps must be in rising order"},
      {"instrument 0\n  program\n    0 RESTART_PROGRAM 00 +\n  end\nend",
       "song:4:26: this command cannot be united with the next step"},
      {"pattern 0 rows 4\n  4 C-4\nend", "song:3:3: 4 is out of range 0..3"},
      {"pattern 0 rows 4\n  0 C-4 FF\nend", "song:3:9: an instrument FF is out of range 0..$FE"},
      {"pattern 0 rows 4\n  0 C-4 .. .. SV.\nend", "song:3:15: expected the control column"},
      {"pattern 0 rows 4\n  0 C-4 .. .. ... NOTE_CUT 10\nend", "song:3:28: a parameter 10 is out of range 0..$F"},
      {"pattern 0 rows 4\n  0 D#21\nend", "song:3:5: note D#21 is out of range C-0..C#21"},
      {"pattern 0 rows 4\nend\npattern 0 rows 2\nend", "song:4:9: pattern 0 is defined twice"},
      {"pattern 0\nend", "song:2:1: 'pattern' needs 'rows N'"},
      {"sequence 4\n  0 pattern 0\nend", "song:2:10: channel 4 is beyond the song's 4 channels"},
      {"sequence 0\n  0 pattern 0 transpose 200\nend", "song:3:25: 200 is out of range -128..127"},
      {"wave 0\n  samples\n    1 2 40000\n  end\nend", "song:4:9: 40000 is out of range -32768..32767"},
      {"wave 0\n  loop 0 3\n  samples\n    1 2\n  end\nend", "song:3:8: the loop ends at 3, past the 2 samples"},
      {"wave 0\n  file \"a.wav\"\nend", "song:3:8: wave file 'a.wav': cannot be read here"},
      {"wave 128\nend", "song:2:6: 128 is out of range 0..127"},
      {"instrument 0\n  wave \"a\"\nend\nwave 0 \"a\"\nend\nwave 1 \"a\"\nend",
       "song:3:8: more than one wave is named 'a'"},
      {"instrument 0\n  fm-wave \"b\"\nend", "song:3:11: no wave is named 'b'"},
      {"bus 0\n  tap 16 delay 1\nend", "song:3:7: 16 is out of range 0..15"},
      {"bus 0\n  tap 1 delay 40000\nend", "song:3:15: 40000 is out of range -32768..32767"},
      {"instrument 0", "song:2:1: the block opened at line 2 has no 'end'"},
      {"end", "song:2:1: 'end' without an open block"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> errors = errors_of("qev-song-text 1\n" + c.body + "\n");
    ASSERT_FALSE(errors.empty()) << c.body;
    EXPECT_EQ(errors[0].substr(0, std::string(c.error).size()), c.error) << c.body;
  }
  EXPECT_EQ(errors_of("title \"x\"\n")[0],
            "song:1:1: the text must begin with the line 'qev-song-text 1' or 'qev-song-text 2'");
}

TEST(TextErrors, EveryErrorIsListedUpToTheLimit) {
  // The reader goes on after each mistake, so all three are listed: rate 0 at 2:6, length -1 at
  // 3:8 and decay x at 5:9.
  const std::vector<std::string> three = errors_of("qev-song-text 1\nrate 0\nlength -1\ninstrument 0\n  decay x\nend\n");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].substr(0, 9), "song:3:8:");
  EXPECT_EQ(three[2], "song:5:9: expected a number, found 'x'");

  std::string many = "qev-song-text 1\n";
  for (int i = 0; i < 1000; ++i) many += "bogus\n";
  const std::vector<std::string> limited = errors_of(many);
  // The thousand bad lines give SONG_TEXT_MAX_ERRORS errors, then one last line saying there were
  // too many.
  ASSERT_EQ(limited.size(), SONG_TEXT_MAX_ERRORS + 1);
  EXPECT_NE(limited.back().find("too many errors"), std::string::npos);
}

// Sizes a text declares cost only what the load budget allows.
TEST(TextErrors, DeclaredSizesAreBounded) {
  std::string text = "qev-song-text 1\n";
  // Patterns 0, 16, ... up to 65520, that is 4096 patterns of 65535 rows each, must be refused as
  // too large. Failing some other way first does not pass.
  for (int p = 0; p < 65535; p += 16) text += "pattern " + std::to_string(p) + " rows 65535\nend\n";
  const std::vector<std::string> errors = errors_of(text);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("the song is too large"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Samples from WAV files

Bytes wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& data) {
  test::Bytes b;
  // The RIFF size of 36 plus the data counts "WAVE", the 8+16 bytes of the fmt chunk and the
  // 8-byte data header.
  b.text("RIFF").u32(static_cast<uint32_t>(36 + data.size())).text("WAVE");
  // Byte rate is rate*channels*bits/8, and the block align on the next line is channels*bits/8.
  b.text("fmt ").u32(16).u16(tag).u16(channels).u32(rate).u32(rate * channels * bits / 8);
  b.u16(static_cast<uint16_t>(channels * bits / 8)).u16(bits);
  // A chunk of 3 bytes followed by one pad byte, so the reader has to skip an unknown chunk and
  // its padding.
  b.text("LIST").u32(3).text("abc").u8(0);  // an odd chunk, padded
  b.text("data").u32(static_cast<uint32_t>(data.size())).raw(data);
  return b.b;
}

TEST(TextWav, PcmFilesGiveSamplesAndRate) {
  WaveEntry e;
  std::string why;
  ASSERT_TRUE(wave_from_wav(wav(1, 1, 11025, 8, {0x80, 0xFF, 0x00}).data(), 45 + 12 + 3, e, why)) << why;
  EXPECT_EQ(e.sample_rate, 11025u);
  // Unsigned 8-bit samples become (b-128)*256: 0x80 gives 0, 0xFF gives 127*256 and 0x00 gives
  // -128*256.
  EXPECT_TRUE((e.data == std::vector<int16_t>{0, 127 * 256, -128 * 256}));
  // Stereo frames are mixed to their mean, rounded toward zero.
  const Bytes stereo = wav(1, 2, 48000, 16, {0x10, 0x00, 0x21, 0x00, 0xFF, 0xFF, 0xFC, 0xFF});
  ASSERT_TRUE(wave_from_wav(stereo.data(), stereo.size(), e, why)) << why;
  EXPECT_EQ(e.sample_rate, 48000u);
  EXPECT_TRUE((e.data == std::vector<int16_t>{24, -2}));
  EXPECT_EQ(e.length, 2u);

  struct Bad {
    Bytes file;
    const char* reason;
  } bad[] = {
      {wav(3, 1, 44100, 32, Bytes(8, 0)), "unsupported sample format 3"},
      {wav(1, 1, 44100, 24, Bytes(6, 0)), "unsupported sample size of 24 bits"},
      {wav(1, 3, 44100, 16, Bytes(12, 0)), "unsupported channel count 3"},
      {wav(1, 1, 44100, 16, {}), "no samples"},
      {Bytes{'R', 'I', 'F', 'X'}, "not a WAV file"},
  };
  for (const Bad& b : bad) {
    WaveEntry untouched;
    EXPECT_FALSE(wave_from_wav(b.file.data(), b.file.size(), untouched, why));
    EXPECT_EQ(why.substr(0, std::string(b.reason).size()), b.reason);
    // Each refused file must leave the entry's data empty, and why must begin with the listed
    // reason.
    EXPECT_TRUE(untouched.data.empty());
  }
}

// A fresh folder per test, removed afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    namespace fs = std::filesystem;
    // Starts at a random number and counts up until create_directory makes a new folder, so a name
    // that already exists is passed over.
    for (uint32_t n = static_cast<uint32_t>(std::rand());; ++n) {
      const fs::path p = fs::temp_directory_path() / ("qev-text-test-" + std::to_string(n));
      if (fs::create_directory(p)) {
        path = p.generic_string();
        break;
      }
    }
  }
  ~TempDir() {
    // The error_code form of remove_all reports a failure there instead of throwing it out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // Gives a path inside the folder, such as dir / "kick.wav".
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

TEST(TextWav, AWaveTakesItsFileFromBesideTheText) {
  TempDir dir;
  const Bytes file = wav(1, 1, 22050, 16, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00});
  std::ofstream(dir / "kick.wav", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  spit(dir / "a.qevt", "qev-song-text 1\nwave 2 \"kick\"\n  file \"kick.wav\"\n  loop 1 3\nend\n"
                       "wave 3\n  rate 8000\n  file \"kick.wav\"\nend\nwave 4\n  file \"nothing.wav\"\nend\n");
  Song song;
  std::vector<std::string> errors;
  EXPECT_FALSE(song_text_read_path((dir / "a.qevt").c_str(), song, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].substr(0, (dir / "a.qevt:11:8: wave file 'nothing.wav': cannot open the file").size()),
            dir / "a.qevt:11:8: wave file 'nothing.wav': cannot open the file");

  spit(dir / "a.qevt", "qev-song-text 1\nwave 2 \"kick\"\n  file \"kick.wav\"\n  loop 1 3\nend\n"
                       "wave 3\n  rate 8000\n  file \"kick.wav\"\nend\n");
  errors.clear();
  // The same text without wave 4 reads without error.
  ASSERT_TRUE(song_text_read_path((dir / "a.qevt").c_str(), song, errors)) << errors[0];
  // The 16-bit samples 1, 2 and 3 come through unchanged, and the file's rate of 22050 is kept,
  // since the text gives none for wave 2.
  EXPECT_TRUE((song.waves[2].data == std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(song.waves[2].sample_rate, 22050u);
  EXPECT_EQ(song.waves[2].loop_end, 3u);
  EXPECT_EQ(song.waves[3].sample_rate, 8000u);  // the text's rate wins
  // Waves 2 and 3 make four wave-name slots, 0 to 3; only wave 2 was given a name.
  EXPECT_EQ(song.wave_name_count, 4);
  EXPECT_STREQ(song.wave_names[2].data(), "kick");
}

}  // namespace
