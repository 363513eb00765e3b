/*
 * Turns text notation into tracker pattern rows and song structure, throwing std::invalid_argument
 * that quotes the offending text on any malformed input. A caller takes blank rows from song_rows
 * and fills them with song_melody, song_grid and song_command. Each of these refuses to write past
 * the end. The caller then stores the rows with song_add_pattern, which reuses an identical
 * pattern, and places the returned index with song_place. Melodies and grids share one word
 * splitter and one note parser, and every command write passes one check against two different
 * commands on a row.
 */
#include "app/song/notation.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace qev {

namespace {

// Marked noreturn so callers can use it where a value would otherwise be needed, as in song_chord;
// the message reads like note expected: "x4".
[[noreturn]] void bad(std::string_view what, std::string_view text) {
  throw std::invalid_argument(std::string(what) + ": \"" + std::string(text) + "\"");
}

// A step that changes nothing: no note, instrument kept, no control bits, no command, no volume.
PatternStep empty_step() {
  PatternStep s;
  s.note = NOTE_NONE;
  s.instrument = INSTRUMENT_KEEP;
  s.ctrl = 0;
  s.command = 0;
  s.volume = VOLUME_NONE;
  return s;
}

// At most four hex digits, so the result fits 16 bits: "0E93" gives 3731. An empty string, a fifth
// digit or any non-hex character throws with the whole context word.
uint32_t parse_hex(std::string_view digits, std::string_view context) {
  if (digits.empty() || digits.size() > 4) bad("hex value expected", context);
  uint32_t v = 0;
  for (char ch : digits) {
    int d;
    if (ch >= '0' && ch <= '9') {
      d = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      d = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      d = ch - 'A' + 10;
    } else {
      bad("hex value expected", context);
    }
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Unsigned decimal of one to four digits, so 0 to 9999; a sign counts as a non-digit and throws.
int parse_int(std::string_view digits, std::string_view context) {
  if (digits.empty() || digits.size() > 4) bad("number expected", context);
  int v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') bad("number expected", context);
    v = v * 10 + (ch - '0');
  }
  return v;
}

// The bar line counts as a blank, so '|' never takes a row or makes a word.
bool is_separator(char ch) { return ch == ' ' || ch == '\n' || ch == '\t' || ch == '|'; }

// Runs of separators collapse, so "a4  | c5" gives two words, and empty text gives none; the views
// point into text, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_separator(text[j])) ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// Zero means no command yet; repeating the same command is allowed, a different one throws.
void set_command(PatternStep& step, uint16_t command, std::string_view context) {
  if (step.command != 0 && step.command != command) bad("two commands on one row", context);
  step.command = command;
}

}  // namespace

// Two bars give 32 empty steps.
Rows song_rows(int bars) { return Rows(static_cast<size_t>(bars * ROWS_PER_BAR), empty_step()); }

uint8_t song_note(std::string_view name) {
  static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (name.size() < 2) bad("note expected", name);
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  if (letter < 'a' || letter > 'g') bad("note expected", name);
  int semitone = kSemitone[letter - 'a'];
  size_t i = 1;
  // '#' raises by a semitone; a second-letter 'b' lowers only when more text follows it, so "bb3"
  // is B flat 3.
  if (name[i] == '#') {
    ++semitone;
    ++i;
  } else if (name[i] == 'b' && i + 1 < name.size()) {
    --semitone;
    ++i;
  }
  int octave = parse_int(name.substr(i), name);
  // "c#5" is 5*12+1 = 61 and "a4" is 48+9 = 57; "cb0" gives -1 and throws.
  int note = octave * 12 + semitone;
  if (note < 0 || note > 0xEF) bad("note out of range", name);
  return static_cast<uint8_t>(note);
}

// Each word is one event. The length starts at 1 and carries over, and the row advances by it even
// when nothing is written. Only the first row gets the note, release and single-row modifiers; 'V'
// and 'C' touch every row of the event.
int song_melody(Rows& rows, int start_row, uint8_t instrument, std::string_view text) {
  int row = start_row;
  int length = 1;
  for (std::string_view word : split_words(text)) {
    // "a4:4,v40,V" splits into head "a4:4" and mods "v40,V"; without a comma the mods are empty.
    std::string_view head = word.substr(0, word.find(','));
    std::string_view mods = head.size() < word.size() ? word.substr(head.size() + 1) : std::string_view{};

    bool glide = false;
    if (!head.empty() && head[0] == '~') {
      glide = true;
      head.remove_prefix(1);
    }
    size_t colon = head.find(':');
    std::string_view what = head.substr(0, colon);
    // Without ":n" the previous length stays; an explicit 0 throws below.
    if (colon != std::string_view::npos) length = parse_int(head.substr(colon + 1), word);
    if (length < 1) bad("length must be at least 1", word);
    // Checked before any write: with 32 rows, row 30 and length 4 need 34 rows and throw.
    if (row + length > static_cast<int>(rows.size())) bad("melody runs past the pattern", word);

    PatternStep& first = rows[static_cast<size_t>(row)];
    if (what == "-") {
      // Nothing new on these rows.
    } else if (what == "^") {
      first.note = NOTE_RELEASE;
    } else {
      first.note = song_note(what);
      first.instrument = instrument;
      // The glide bits are set only on a real note, never on '-' or '^'.
      if (glide) first.ctrl |= STEP_SLIDE | STEP_LEGATO;
    }

    size_t m = 0;
    while (m < mods.size()) {
      size_t end = mods.find(',', m);
      if (end == std::string_view::npos) end = mods.size();
      std::string_view mod = mods.substr(m, end - m);
      m = end + 1;
      if (mod.empty()) bad("empty modifier", word);
      std::string_view arg = mod.substr(1);
      switch (mod[0]) {
        case 'v':
          // Hex volume capped at 0x80, so v90 stores 0x80.
          first.volume = static_cast<uint8_t>(std::min<uint32_t>(parse_hex(arg, word), 0x80));
          break;
        case 'V':
          // ORed in, so control bits already on these rows are kept.
          for (int r = row; r < row + length; ++r) rows[static_cast<size_t>(r)].ctrl |= STEP_VIBRATO;
          break;
        case 'c':
          set_command(first, static_cast<uint16_t>(parse_hex(arg, word)), word);
          break;
        case 'C':
          for (int r = row; r < row + length; ++r) {
            // Rows are checked one by one, so a conflict on a later row throws after earlier rows
            // were set.
            set_command(rows[static_cast<size_t>(r)], static_cast<uint16_t>(parse_hex(arg, word)), word);
          }
          break;
        case 'i':
          // Checked against the row's note, so it must follow a note event, not '-' or '^'.
          if (first.note == NOTE_NONE || first.note == NOTE_RELEASE) bad("instrument without a note", word);
          first.instrument = static_cast<uint8_t>(parse_int(arg, word));
          break;
        default:
          bad("unknown modifier", word);
      }
    }
    row += length;
  }
  // The returned row lets a further call carry on where this one stopped.
  return row;
}

// One non-separator character per row. The search does not stop at a match, so with a repeated
// symbol the last hit wins. A hit overwrites note, instrument and volume, and adds its command
// only when it is nonzero.
int song_grid(Rows& rows, int start_row, std::string_view grid, std::initializer_list<GridHit> hits) {
  int row = start_row;
  for (char ch : grid) {
    if (is_separator(ch)) continue;
    if (row >= static_cast<int>(rows.size())) bad("grid runs past the pattern", grid);
    if (ch != '.') {
      const GridHit* hit = nullptr;
      for (const GridHit& h : hits) {
        if (h.symbol == ch) hit = &h;
      }
      if (hit == nullptr) bad(std::string("unknown grid symbol ") + ch, grid);
      PatternStep& step = rows[static_cast<size_t>(row)];
      step.note = song_note(hit->note);
      step.instrument = hit->instrument;
      step.volume = hit->volume;
      if (hit->command != 0) set_command(step, hit->command, grid);
    }
    ++row;
  }
  return row;
}

// Bounds-checked, then held to the same one-command rule as melodies and grids.
void song_command(Rows& rows, int row, uint16_t command) {
  if (row < 0 || row >= static_cast<int>(rows.size())) bad("row outside the pattern", "command");
  set_command(rows[static_cast<size_t>(row)], command, "command");
}

// Exact, case-sensitive lookup; voicing is a note number as song_note gives it, and 0x37 for Am
// places C5 and E5 3 and 7 semitones above A4 = 57.
Chord song_chord(std::string_view name) {
  // Close voicings around A4, so that the chord voices move by small steps.
  static constexpr Chord kChords[] = {
      {"Am", 0, 57, 0x37},   // A4 C5 E5
      {"F", -4, 57, 0x38},   // A4 C5 F5
      {"C", 3, 55, 0x59},    // G4 C5 E5
      {"G", -2, 55, 0x47},   // G4 B4 D5
      {"Dm", 5, 57, 0x58},   // A4 D5 F5
      {"E", -5, 56, 0x38},   // G#4 B4 E5
      {"Em", -5, 55, 0x49},  // G4 B4 E5
  };
  for (const Chord& c : kChords) {
    if (c.name == name) return c;
  }
  bad("unknown chord", name);
}

std::vector<Chord> song_chords(std::string_view names) {
  std::vector<Chord> chords;
  // Any unknown name throws, so no partial list is returned.
  for (std::string_view word : split_words(names)) chords.push_back(song_chord(word));
  return chords;
}

uint16_t song_add_pattern(Song& song, const Rows& rows) {
  // More than 0xFFFF rows would not fit step_count.
  if (rows.empty() || rows.size() > 0xFFFF) bad("pattern length", "pattern");
  auto same = [&](const Pattern& p) {
    if (p.steps.size() != rows.size()) return false;
    for (size_t i = 0; i < rows.size(); ++i) {
      const PatternStep& a = p.steps[i];
      const PatternStep& b = rows[i];
      if (a.note != b.note || a.instrument != b.instrument || a.ctrl != b.ctrl || a.command != b.command ||
          a.volume != b.volume) {
        return false;
      }
    }
    return true;
  };
  // Full field-by-field comparison, so identical rows return the first match's index and the song
  // grows only with new material.
  for (size_t i = 0; i < song.patterns.size(); ++i) {
    if (same(song.patterns[i])) return static_cast<uint16_t>(i);
  }
  Pattern p;
  p.steps = rows;
  p.step_count = static_cast<uint16_t>(rows.size());
  song.patterns.push_back(std::move(p));
  // Kept equal to the vector size.
  song.pattern_count = static_cast<uint16_t>(song.patterns.size());
  return static_cast<uint16_t>(song.patterns.size() - 1);
}

void song_place(Song& song, int channel, int bar, uint16_t pattern, int8_t transpose) {
  if (channel < 0 || channel >= MAX_CHANNELS) bad("channel out of range", "place");
  auto& seq = song.sequences[static_cast<size_t>(channel)];
  SequenceEntry e;
  // Bar 3 becomes row 48.
  e.position = static_cast<uint16_t>(bar * ROWS_PER_BAR);
  e.pattern = pattern;
  e.note_offset = transpose;
  // Entries of a channel must come in strictly rising bars; repeating a bar throws.
  if (!seq.empty() && seq.back().position >= e.position) bad("sequence entries out of order", "place");
  seq.push_back(e);
  // Mirrors the sequence size after each append.
  song.sequence_length[static_cast<size_t>(channel)] = static_cast<uint16_t>(seq.size());
}

}  // namespace qev
