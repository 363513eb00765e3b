// The checks of the song text (warnings for values the engine reads only in
// part, references that point nowhere, a missing 'end', suggestions) and
// the compact notation of 'qev-song-text 2' against the rows it expands to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "format/song.h"
#include "format/song_text.h"

using namespace qev;

namespace {

struct Result {
  bool ok = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::unique_ptr<Song> song = std::make_unique<Song>();
};

// Points the source at r.warnings so that warnings land in the result; with werror they become
// errors instead. ok holds the return value of song_text_read.
Result read(const std::string& text, bool werror = false) {
  Result r;
  SongTextSource source;
  source.warnings = &r.warnings;
  source.warnings_as_errors = werror;
  r.ok = song_text_read(text.data(), text.size(), source, *r.song, r.errors);
  return r;
}

// Joins lines, each followed by a newline, so two lists compare as one string and a failing check
// prints both in full.
std::string all(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The rows of a pattern as "ROW NOTE INST VOL CTRL COMMAND" lines, empty
// rows left out.
std::string rows_of(const Pattern& p) {
  std::string out;
  char buf[64];
  for (size_t i = 0; i < p.steps.size(); ++i) {
    const PatternStep& s = p.steps[i];
    // A step with no note, no instrument, no volume, no ctrl and no command counts as empty and is
    // skipped, so only rows with content appear.
    if (s.note == NOTE_NONE && s.instrument == INSTRUMENT_KEEP && s.volume == VOLUME_NONE && s.ctrl == 0 &&
        s.command == 0) {
      continue;
    }
    // Prints the row in decimal, then note, instrument and volume as two hex digits each, ctrl as
    // one digit and command as four, for example '0 39 01 FF 0 0000'.
    std::snprintf(buf, sizeof buf, "%zu %02X %02X %02X %X %04X\n", i, s.note, s.instrument, s.volume, s.ctrl, s.command);
    out += buf;
  }
  return out;
}

const char* const kInstruments =
    "qev-song-text 2\n"
    "instrument \"bass\"\nend\n"
    "instrument \"lead\" volume 100\n";

}  // namespace

// Values a song can hold but the engine reads only in part: a warning with
// the position, the range used and what it will sound like; the song still
// compiles, except with warnings taken as errors.
TEST(TextChecks, PartlyReadValuesWarnWithPositionAndEffect) {
  struct Case {
    std::string body;
    const char* warning;
  } cases[] = {
      {"instrument 0\n  sustain 70\nend",
       "song:3:11: warning: sustain 70 is above 31, the highest level the envelope holds; the level wraps and sounds "
       "like sustain 6 (-29.0 dB)"},
      {"instrument 0\n  sustain 32\nend", "song:3:11: warning: sustain 32 is above 31"},
      {"instrument 0\n  cutoff 3000\nend", "song:3:10: warning: cutoff 3000 is above 2047; the filter uses 0..2047"},
      {"instrument 0\n  resonance 6\nend", "song:3:13: warning: resonance 6 is above 3; the filter uses 0..3 and takes it as 2"},
      {"instrument 0\n  fx-bus 9\nend", "song:3:10: warning: fx-bus 9 is above 7; the channel feeds bus 1"},
      {"instrument 0\n  fm-feedback 12\nend", "song:3:15: warning: fm-feedback 12 is above 7"},
      {"instrument 0\n  filter-mode 5\nend", "song:3:15: warning: filter-mode 5 is not 0..2; the filter plays it as lowpass"},
      {"instrument 0\n  pulse-width 5000\nend", "song:3:15: warning: pulse-width 5000 is outside 1..4095"},
      {"instrument 0\n  program\n    0 JUMP 40\n  end\nend", "song:4:12: warning: JUMP 40 is past step 31; the program jumps to step 8"},
      {"instrument 0\n  synth pulse\n  flags vibrato\nend",
       "song:2:1: warning: instrument 0 plays a pulse without set-pw: its width is the channel's, 0 (silence)"},
      {"channel 1 pan 100", "song:2:15: warning: pan 100 is outside -64..64; the channel is heard fully right"},
      {"pattern 0 rows 4\n  0 C-4 .. 90\nend", "song:3:12: warning: volume-column value 90 does nothing"},
      // References that point nowhere are warnings in the first form.
      {"sequence 0\n  0 pattern 3\nend", "song:3:13: warning: pattern 3 does not exist (the song has 0)"},
      {"pattern 0 rows 4\n  0 C-4 05\nend", "song:3:9: warning: instrument 5 does not exist (the song has 0)"},
      {"instrument 0\n  synth wave\n  wave 2\nend", "song:4:3: warning: wave 2 is not defined; that voice is silent"},
  };
  // Only the first warning is checked, and only by prefix. The same text read with werror must
  // fail, and its first error must not carry the word warning.
  for (const Case& c : cases) {
    const std::string text = "qev-song-text 1\n" + c.body + "\n";
    Result r = read(text);
    EXPECT_TRUE(r.ok) << c.body << "\n" << all(r.errors);
    ASSERT_FALSE(r.warnings.empty()) << c.body;
    EXPECT_EQ(r.warnings[0].substr(0, std::string(c.warning).size()), c.warning) << c.body;
    Result strict = read(text, true);
    EXPECT_FALSE(strict.ok) << c.body;
    ASSERT_FALSE(strict.errors.empty());
    EXPECT_EQ(strict.errors[0].find("warning"), std::string::npos);
  }
  // Values the engine reads whole give no warning.
  Result quiet = read("qev-song-text 1\ninstrument 0\n  sustain 31\n  cutoff 2047\n  resonance 3\nend\n");
  // Values at the top of each range (31, 2047, 3) give no warning, so the limits named in the
  // messages above are inclusive.
  EXPECT_TRUE(quiet.ok);
  EXPECT_TRUE(quiet.warnings.empty()) << all(quiet.warnings);
}

TEST(TextChecks, MistakesAreReportedOnceWithSuggestions) {
  struct Case {
    std::string text;
    // The list must be complete. A block missing its 'end' is reported once, at the next block
    // keyword, and nothing later in the text adds a second error.
    std::vector<std::string> errors;  // every error of the text, in order
  } cases[] = {
      // A block without 'end' is reported once, where the next block starts.
      {"qev-song-text 1\ninstrument 0\n  decay 4\ninstrument 1\n  decay 5\nend\npattern 0 rows 2\nend",
       {"song:4:1: 'instrument' begins a new block, but the block opened at line 2 has no 'end'"}},
      {"qev-song-text 1\npattern 0 rows 2\n  0 C-4\nsequence 0\n  0 pattern 0\nend",
       {"song:4:1: 'sequence' begins a new block, but the block opened at line 2 has no 'end'"}},
      {"qev-song-text 1\ninstrument 0\n  program\n    0 END\ninstrument 1\nend",
       {"song:5:1: 'instrument' begins a new block, but the block opened at line 2 has no 'end'"}},
      // Did you mean: fields, keywords, commands, flags within two edits.
      {"qev-song-text 1\ninstrument 0\n  sustian 4\nend",
       {"song:3:3: unknown instrument field 'sustian' (did you mean 'sustain'?)"}},
      {"qev-song-text 1\ntitel \"x\"", {"song:2:1: unknown keyword 'titel' (did you mean 'title'?)"}},
      {"qev-song-text 1\npattern 0 rows 2\n  0 C-4 .. .. ... VIBRATTO 44\nend",
       {"song:3:19: unknown command 'VIBRATTO' (did you mean 'VIBRATO'?)"}},
      {"qev-song-text 1\ninstrument 0\n  flags vibrto\nend", {"song:3:9: unknown flag 'vibrto' (did you mean 'vibrato'?)"}},
      {"qev-song-text 1\nwave 0\n  rat 5\nend", {"song:3:3: unknown wave field 'rat' (did you mean 'rate'?)"}},
      // In the compact form a reference that points nowhere is an error.
      {"qev-song-text 2\nsequence 0\n  0 pattern 3\nend",
       {"song:3:13: pattern 3 does not exist (the song has 0); the channel plays nothing there"}},
      {"qev-song-text 2\npattern verse rows 4\nend\nsequence 0\n  0 pattern vers\nend",
       {"song:5:13: no pattern is named 'vers' (did you mean 'verse'?)"}},
      {std::string(kInstruments) + "pattern a rows 4\n  melody \"leda\" a4\nend",
       {"song:6:10: no instrument is named 'leda' (did you mean 'lead'?)"}},
      {"qev-song-text 2\nkit drums\nend\npattern a rows 4\n  grid drum x\nend",
       {"song:5:8: no kit is named 'drum' (did you mean 'drums'?)"}},
      {"qev-song-text 2\nsection a\nend\norder b", {"song:4:7: no section is named 'b'"}},
      {"qev-song-text 2\nchannel 0 kick\nsection a\n  kik x\nend",
       {"song:4:3: no channel is named 'kik' (did you mean 'kick'?)"}},
  };
  for (const Case& c : cases) {
    Result r = read(c.text + "\n");
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(all(r.errors), all(c.errors)) << c.text;
  }
}

// Each notation form against the rows it expands to.
TEST(TextCompact, NotationFormsExpandToTheirRows) {
  struct Case {
    const char* name;
    std::string body;  // the pattern's lines
    std::string rows;
  } cases[] = {
      {"lengths carry over", "melody \"lead\" a4:4 c5 e5:2", "0 39 01 FF 0 0000\n4 3C 01 FF 0 0000\n8 40 01 FF 0 0000\n"},
      {"octave shorthand: the nearest note", "melody \"lead\" e5:1 a g c f#", "0 40 01 FF 0 0000\n1 45 01 FF 0 0000\n2 43 01 FF 0 0000\n3 48 01 FF 0 0000\n4 4E 01 FF 0 0000\n"},
      {"tie, rest, slide", "melody \"lead\" a4:2 -:2 ~c5:2 ^:2", "0 39 01 FF 0 0000\n4 3C 01 FF 3 0000\n6 FE FF FF 0 0000\n"},
      {"modifiers", "melody \"lead\" a4:2,v40,V,c0E93 b4:2,C2101",
       "0 39 01 40 4 0E93\n1 FF FF FF 4 0000\n2 3B 01 FF 0 2101\n3 FF FF FF 0 2101\n"},
      {"lines go on from the cursor", "melody \"bass\" a2:2 |\nmelody c3:2", "0 21 00 FF 0 0000\n2 24 00 FF 0 0000\n"},
      {"a drum grid with an accent", "grid drums x.o. X...", "0 37 00 FF 0 0000\n2 37 00 50 0 0000\n4 37 00 80 0 0000\n"},
      {"a grid letter with its command", "grid drums ..r.", "2 3C 01 60 0 0E93\n"},
      {"held chords", "chords \"lead\" Am F F C octave -1",
       "0 2D 01 FF 0 1037\n4 2D 01 FF 0 1038\n12 2B 01 FF 0 1059\n"},
      {"chords with a rhythm", "chords \"lead\" G rhythm x.o^", "0 37 01 FF 0 1047\n2 37 01 50 0 1047\n3 FE FF FF 0 0000\n"},
      {"row-range effects", "at 1 VIBRATO 48 for 3 rows\nat 8-14/3,15 CUTOFF_UP 01",
       "1 FF FF FF 0 0448\n2 FF FF FF 0 0448\n3 FF FF FF 0 0448\n8 FF FF FF 0 2101\n11 FF FF FF 0 2101\n"
       "14 FF FF FF 0 2101\n15 FF FF FF 0 2101\n"},
      {"rows by number, instruments by name", "0 C-4 \"lead\" 20\n3 OFF", "0 30 01 20 0 0000\n3 FE FF FF 0 0000\n"},
  };
  // Worked case 'lengths carry over': a4:4 lands on row 0, c5 takes the carried length 4 and lands
  // on row 4, and e5:2 lands on row 8. In 'at 8-14/3,15', the range stepped by 3 gives rows 8, 11
  // and 14, and then row 15 is added.
  for (const Case& c : cases) {
    const std::string text = std::string(kInstruments) + "rows-per-bar 4\nkit drums\n  x \"bass\" g4\n  o \"bass\" G-4 50\n"
                             "  r 1 c5 60 RETRIGGER 3\nend\npattern p bars 4\n" + c.body + "\nend\n";
    Result r = read(text);
    ASSERT_TRUE(r.ok) << c.name << "\n" << all(r.errors);
    ASSERT_EQ(r.song->pattern_count, 1);
    EXPECT_EQ(r.song->patterns[0].step_count, 16) << c.name;
    // Only filled rows are printed, so every expected string lists just the rows that the notation
    // writes.
    EXPECT_EQ(rows_of(r.song->patterns[0]), c.rows) << c.name;
  }
}

TEST(TextCompact, NotationErrorsHaveLineAndColumn) {
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {"melody a4", "song:6:3: 'melody' needs its instrument first"},
      {"melody \"lead\" a4:20", "song:6:17: row 19 is past the pattern's 16 rows"},
      {"melody \"lead\" h4", "song:6:17: expected a note such as a4, c#5, bb or a tie"},
      {"melody \"lead\" a4,x", "song:6:20: unknown note modifier 'x'"},
      {"melody \"lead\" a4:2,C0101,c0202", "song:6:28: row 0 already has the command SLIDE_UP 01"},
      {"chords \"lead\" Hm", "song:6:17: expected a chord such as Am"},
      {"chords \"lead\" C rhythm x.", "song:6:26: a rhythm is one bar: 16 steps"},
      {"at 3 VIBRATO 48 for", "song:6:19: expected 'for N rows' after the command"},
      {"at 20 VIBRATO 48", "song:6:6: row 20 is past the pattern's 16 rows"},
      {"melodi \"lead\" a4",
       "song:6:3: expected a row number, melody, grid, chords or at, found 'melodi' (did you mean 'melody'?)"},
  };
  for (const Case& c : cases) {
    Result r = read(std::string(kInstruments) + "pattern p bars 1\n  " + c.body + "\nend\n");
    EXPECT_FALSE(r.ok) << c.body;
    ASSERT_FALSE(r.errors.empty()) << c.body;
    EXPECT_EQ(r.errors[0].substr(0, std::string(c.error).size()), c.error) << c.body;
  }
}

// Names, presets, flag changes, tempo, sections with repeats and song
// order, and the sequence lines with counts.
TEST(TextCompact, SongStructureCompilesToTheModel) {
  // riff is one bar (16 rows) and tune is two bars (32 rows). intro is two bars and plays riff
  // twice. verse has four 16-row slots, which make 64 rows, and plays twice. Together that gives
  // 32+64+64 rows, and 'loop verse' puts the loop point at 32.
  const std::string text =
      "qev-song-text 2\n"
      "bpm 125\n"
      "channel 0 bass pan -10\n"
      "channel 1 lead\n"
      "instrument \"bass\" flags relative-volume synth +saw -triangle\n"
      "instrument \"lead\" from \"bass\" cutoff 900 flags +vibrato\n"
      "pattern riff bars 1 key a\n  melody \"bass\" a2:4\nend\n"
      "pattern tune bars 2\n  melody \"lead\" e5:16\nend\n"
      "section intro bars 2\n  bass riff x2\nend\n"
      "section verse\n  bass riff@Am,F,C,G\n  lead . . tune\nend\n"
      "order intro verse x2\n"
      "loop verse\n";
  Result r = read(text);
  ASSERT_TRUE(r.ok) << all(r.errors);
  EXPECT_TRUE(r.warnings.empty()) << all(r.warnings);
  const Song& s = *r.song;
  EXPECT_EQ(s.speed1, 6);
  EXPECT_EQ(s.rate, 50);
  EXPECT_EQ(s.channel_pan[0], -10);
  ASSERT_EQ(s.instrument_count, 2);
  // lead copies bass through 'from' and then adds vibrato, so it keeps relative-volume and the
  // same synth flags.
  EXPECT_EQ(s.instruments[0].flags, INST_RELATIVE_VOLUME);
  EXPECT_EQ(s.instruments[0].synth_flags, 0x8u);
  EXPECT_EQ(s.instruments[1].synth_flags, 0x8u);
  EXPECT_EQ(s.instruments[1].flags, INST_RELATIVE_VOLUME | INST_VIBRATO);
  EXPECT_EQ(s.instruments[1].cutoff, 900);
  EXPECT_STREQ(s.instruments[1].name.data(), "lead");
  EXPECT_EQ(s.song_length, 32 + 64 + 64);
  EXPECT_EQ(s.loop_point, 32);
  // Bass: riff at 0 and 16 in the intro. Then, in each verse, riff@Am,F,C,G places riff once per
  // chord, 16 rows apart, with note_offsets 0, -4, 3 and -2.
  const std::vector<std::pair<int, int>> bass = {{0, 0}, {16, 0}, {32, 0}, {48, -4}, {64, 3}, {80, -2},
                                                 {96, 0}, {112, -4}, {128, 3}, {144, -2}};
  ASSERT_EQ(s.sequence_length[0], bass.size());
  for (size_t i = 0; i < bass.size(); ++i) {
    EXPECT_EQ(s.sequences[0][i].position, bass[i].first) << i;
    EXPECT_EQ(s.sequences[0][i].note_offset, bass[i].second) << i;
  }
  // The two dots skip two 16-row slots, so tune starts 32 rows into each verse, at 64 and at 128.
  // It is pattern 1 because riff is pattern 0.
  ASSERT_EQ(s.sequence_length[1], 2);
  EXPECT_EQ(s.sequences[1][0].position, 64);
  EXPECT_EQ(s.sequences[1][1].position, 128);
  EXPECT_EQ(s.sequences[1][1].pattern, 1);

  // A tempo that no speed and rate give exactly says how close it comes.
  Result near = read("qev-song-text 2\nbpm 127.3\n");
  ASSERT_TRUE(near.ok);
  ASSERT_EQ(near.warnings.size(), 1u);
  EXPECT_NE(near.warnings[0].find("bpm 127.3 is played as"), std::string::npos) << near.warnings[0];

  // Counted placements follow one another.
  Result counted = read("qev-song-text 2\npattern a rows 8\nend\nsequence 0\n  4 pattern a transpose 2 x3\nend\n");
  ASSERT_TRUE(counted.ok) << all(counted.errors);
  ASSERT_EQ(counted.song->sequence_length[0], 3);
  EXPECT_EQ(counted.song->sequences[0][2].position, 20);
  EXPECT_EQ(counted.song->sequences[0][2].note_offset, 2);
}
