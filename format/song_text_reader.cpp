// Reads a song from text. The text is taken line by line; a wrong line is
// reported and skipped, so that one read shows every mistake (up to a limit).
// Nothing read is clamped: a value the model cannot hold is an error. Memory
// grows only with what the text holds, and declared sizes (a pattern's rows)
// are counted against the same budget as a container load.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "format/instrument.h"
#include "format/song_text.h"
#include "format/song_text_names.h"
#include "format/song_text_notation.h"
#include "format/stream_fields.h"
#include "format/wave.h"

namespace qev {
namespace {

// finish_song tests an instrument's synth flags against this to tell whether the instrument plays
// its wave.
constexpr uint32_t kChannelWave = 0x1000;  // the channel flag of a wave voice
// finish_song tests the synth flags against this to find a pulse that has no set-pw.
constexpr uint32_t kChannelPulse = 0x2;    // the channel flag of the pulse waveform

// One word of a line. column is a 1-based byte offset into the line, and quoted marks text that
// came from a "..." string, which number and keyword parsers refuse.
struct Token {
  std::string text;
  uint32_t column = 0;
  bool quoted = false;
};

// The kind of block that the next line belongs to. Program is opened inside Instrument and Samples
// inside Wave, and their 'end' returns to the outer block.
enum class Block { Top, Bus, Instrument, Program, Sequence, Pattern, Wave, Samples, Kit, Section };

// What a wave block has given, held until finish_wave applies it. 'file' and 'samples' exclude
// each other. The loop is kept together with its place because it can be checked only after the
// samples are known.
struct WaveDraft {
  std::vector<int16_t> samples;
  bool has_samples = false;
  std::string file;
  uint32_t file_column = 0;
  uint32_t file_line = 0;
  bool rate_given = false;
  bool loop_given = false;
  uint32_t loop_begin = 0;
  uint32_t loop_end = 0;
  uint32_t loop_line = 0;
  uint32_t loop_column = 0;
};

// An instrument's wave given by name, found once every wave is known.

// Where a word of the text stands, for messages about it after its line.
struct Place {
  // The file is stored with each place because an include changes r.file while the file is read.
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
};

// An instrument's wave given by name, found once every wave is known.
struct WaveRef {
  int instrument;
  // True for 'fm-wave', false for 'wave'.
  bool fm;
  std::string name;
  Place at;
};

// A channel number named in the text. It is checked against channel_count only at the end, since
// 'channels' may come after it.
struct ChannelUse {
  int channel;
  Place at;
};

// A pattern named in a sequence line, found once every pattern is known.
struct PatternRef {
  int channel;
  // The entry's index in the channel's sequence. Entries are only appended, so the index stays
  // valid until finish_song.
  size_t entry;
  std::string name;  // empty: the number is already in the entry
  Place at;
  int repeat = 0;  // the entry follows this many placements of the same line
};

// A row's instrument by number, checked against the song's instruments at
// the end.
struct InstrumentUse {
  uint8_t instrument;
  Place at;
};

// One letter of a drum kit.
struct KitHit {
  // The letter a grid line uses for this hit.
  char symbol;
  // The whole step that a grid row takes for this letter.
  PatternStep step;
};

struct Kit {
  std::string name;
  std::vector<KitHit> hits;
};

// One placement in a section line: a pattern (by name), a bar of nothing or
// a repeat of the one before.
struct SectionItem {
  std::string pattern;  // empty: one bar of nothing
  int transpose = 0;
  // -1 when the item is not a chord placement.
  int chord_root = -1;  // a chord's root: the transpose comes from the pattern's key
  Place at;
};

struct SectionLine {
  int channel;
  std::vector<SectionItem> items;
  Place at;
};

struct Section {
  std::string name;
  int rows = -1;  // -1: as long as its longest line
  std::vector<SectionLine> lines;
  Place at;
};

// All the state of one read, passed by reference to every function here. Lines write straight into
// song, which song_text_read clears when any error was reported.
struct Reader {
  const SongTextSource& source;
  std::vector<std::string>& errors;
  Song& song;
  LoadBudget budget;
  // Set once the error count reaches SONG_TEXT_MAX_ERRORS. After that error_at adds nothing and
  // read_text stops taking lines.
  bool stopped = false;
  size_t error_count = 0;
  // The line number within the file being read; an include saves it and sets it back to 0.
  uint32_t line = 0;

  Block block = Block::Top;
  // Where the open block began, named by the "has no 'end'" messages.
  uint32_t block_line = 0;
  // -1 when the block's opening line was wrong. Its lines are then read into scratch records, so
  // their own mistakes are still reported and the block's 'end' is still consumed.
  int index = 0;  // of the open block's record
  // Keys already given in the open block, used by first_time to refuse a key given twice.
  std::vector<std::string> seen;
  std::vector<std::string> outer_seen;  // the instrument's keys while its program is open
  // The last row or program step given in the open block, or -1. Rows and steps must come in
  // rising order.
  int last_row = -1;
  WaveDraft wave;
  bool header_seen = false;

  // Top-level keys given once each. 'bpm' also adds "speed" and "rate", so a later 'speed' or
  // 'rate' line counts as given twice.
  std::vector<std::string> top_seen;
  bool bus_defined[MAX_FX_BUSES] = {};
  bool inst_defined[256] = {};
  bool wave_defined[MAX_WAVES] = {};
  bool seq_defined[MAX_CHANNELS] = {};
  // One byte per pattern index; it grows with song.patterns.
  std::vector<uint8_t> pattern_defined;
  std::vector<ChannelUse> channel_uses;
  std::vector<WaveRef> wave_refs;
  // One more than the highest wave number defined. It bounds wave-name lookups and the names
  // copied to the song.
  int wave_count = 0;
  // Sized to MAX_WAVES in song_text_read before any line is read, so a wave line can index it
  // directly.
  std::vector<WaveName> names;

  // What the compact form adds.
  int version = 1;
  bool keep_missing = false;  // 'keep-missing-references': a decompiled song's dangling numbers stay
  std::string file;  // the file whose lines are being read
  size_t warning_count = 0;
  std::vector<std::string> pattern_names;     // by index; empty when unnamed
  std::vector<std::string> instrument_names;  // by index, as given in the text
  std::vector<int> pattern_keys;              // by index: the pitch class its riff is written in
  std::vector<std::string> channel_names;     // by channel
  std::vector<PatternRef> pattern_refs;
  // A line of 0 marks an instrument that was created only to pad the list up to a higher number.
  // The end-of-song checks skip such instruments.
  std::vector<std::array<Place, 2>> wave_at;  // per instrument: where its wave and FM wave are given
  std::vector<InstrumentUse> instrument_uses;
  std::vector<Kit> kits;
  std::vector<Section> sections;
  // Section names from the 'order' line, with any xN repeat already expanded.
  std::vector<std::pair<std::string, Place>> order;
  std::string loop_section;
  Place loop_at;
  bool length_given = false;
  // Read by 'bars', 'chords', section bars and 'bpm'. A change affects only the lines after it.
  int rows_per_bar = 16;
  int chord_floor = 55;  // G-4
  // Reset to 0 when each pattern opens.
  int cursor = 0;        // the pattern's next row for melodies and grids
  // The note that an octave-less melody note is placed near, reset when each pattern opens.
  int last_melody_note = 48;
  int melody_length = 1;
  // INSTRUMENT_KEEP means that no instrument has been given yet; melody and chords lines refuse to
  // run until one is.
  uint8_t melody_instrument = INSTRUMENT_KEEP;
  // 9 is A in the letter table; 'key' on a pattern line changes it.
  int pattern_key = 9;  // A
  // False for a version 2 pattern given without rows or bars. row_at then grows that pattern
  // instead of refusing rows past its end.
  bool pattern_sized = true;
  // The files being included, innermost last. It is used to refuse a circle of includes and more
  // than eight levels.
  std::vector<std::string> include_stack;
  std::string block_name;  // how the open block was opened, for messages

  Reader(const SongTextSource& s, std::vector<std::string>& e, Song& g) : source(s), errors(e), song(g) {}
};

// Formats "file:line:column: message". When the count reaches the maximum, one final message is
// added and reading stops; every later call adds nothing.
void error_at(Reader& r, uint32_t line, uint32_t column, const std::string& message) {
  if (r.stopped) return;
  ++r.error_count;
  r.errors.push_back(r.file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message);
  if (r.error_count >= SONG_TEXT_MAX_ERRORS) {
    r.errors.push_back(r.file + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       ": too many errors; stopping here");
    r.stopped = true;
  }
}

void error(Reader& r, const Token& t, const std::string& message) { error_at(r, r.line, t.column, message); }

Place here(const Reader& r, const Token& t) { return Place{r.file, r.line, t.column}; }

// Swaps r.file for the place's file while the message is made, so a word read in an included file
// is named by that file even when it is reported later.
void error_place(Reader& r, const Place& at, const std::string& message) {
  const std::string saved = r.file;
  r.file = at.file;
  error_at(r, at.line, at.column, message);
  r.file = saved;
}

// A value the song can hold but the engine reads only in part, or a
// reference that points nowhere. Stored songs hold such things, so they are
// no error; with warnings taken as errors they are.
void warn_place(Reader& r, const Place& at, const std::string& message) {
  // With warnings taken as errors, this counts toward the error limit and fails the read.
  if (r.source.warnings_as_errors) return error_place(r, at, message);
  ++r.warning_count;
  // Every warning is counted, but only the first 100 are kept, and only when the caller gave a
  // list for them.
  if (r.source.warnings != nullptr && r.warning_count <= 100) {
    r.source.warnings->push_back(at.file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                                 ": warning: " + message);
  }
}

void warn(Reader& r, const Token& t, const std::string& message) { warn_place(r, here(r, t), message); }

// A reference that points nowhere: an error in the compact form, which is
// written by hand; a warning in the first form, which stored songs fill.
void missing(Reader& r, const Place& at, const std::string& message) {
  // 'keep-missing-references' lets a version 2 text keep such references, as warnings only.
  if (r.version >= 2 && !r.keep_missing) return error_place(r, at, message);
  warn_place(r, at, message);
}

// A word as it may be shown inside a message: short, and only printable.
std::string shown(const std::string& word) {
  // Keeps the first 40 bytes and turns each byte outside printable ASCII into '?'. Example: a
  // 50-byte word is shown as 40 characters followed by "...".
  std::string out;
  for (char c : word.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u >= 0x7F) ? '?' : c;
  }
  if (word.size() > 40) out += "...";
  return out;
}

std::vector<std::string> words_of(const char* const* list, size_t n) { return std::vector<std::string>(list, list + n); }

// Splits one line into words and quoted strings; '#' at the start of a word
// begins a comment. False (with the error reported) on a bad string.
bool tokenize(Reader& r, std::string_view text, std::vector<Token>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A carriage return separates like a blank, so lines ending in CR LF read the same as lines
    // ending in LF.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // Only a '#' that starts a word begins a comment. Inside a bare word the loop below keeps it,
    // so "c#4" stays one word.
    if (c == '#') break;
    Token t;
    t.column = static_cast<uint32_t>(i + 1);
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\') {
          // A backslash at the very end leaves closed false, so the string is reported as having
          // no closing quote.
          if (i + 1 >= text.size()) break;
          const char e = text[i + 1];
          if (e == '"' || e == '\\') {
            t.text += e;
            i += 2;
            continue;
          }
          auto hex = [](char h) {
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            return -1;
          };
          // i + 3 < size makes sure that both hex digits are present before they are read.
          if (e == 'x' && i + 3 < text.size() + 0 && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            const int v = hex(text[i + 2]) * 16 + hex(text[i + 3]);
            if (v == 0) {
              error_at(r, r.line, static_cast<uint32_t>(i + 1), "a name cannot hold the byte \\x00");
              return false;
            }
            t.text += static_cast<char>(v);
            i += 4;
            continue;
          }
          error_at(r, r.line, static_cast<uint32_t>(i + 1), "unknown escape in string (use \\\" \\\\ or \\xNN)");
          return false;
        }
        if (d == 0) {
          error_at(r, r.line, static_cast<uint32_t>(i + 1), "a name cannot hold the byte \\x00");
          return false;
        }
        t.text += d;
        ++i;
      }
      if (!closed) {
        error_at(r, r.line, t.column, "string has no closing quote");
        return false;
      }
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') t.text += text[i++];
    }
    out.push_back(std::move(t));
  }
  return true;
}

// Reads an optional sign (unquoted words only), an optional 0x prefix, then digits. Example:
// "-0x10" gives -16. A quoted word is never a number, and the result must lie in low..high.
bool parse_int(Reader& r, const Token& t, int64_t low, int64_t high, int64_t& value) {
  const std::string& s = t.text;
  size_t i = 0;
  bool negative = false;
  if (!t.quoted && i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (t.quoted || i >= s.size()) {
    error(r, t, "expected a number, found '" + shown(s) + "'");
    return false;
  }
  int64_t v = 0;
  bool huge = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      error(r, t, "expected a number, found '" + shown(s) + "'");
      return false;
    }
    // Once v passes 2^40, further digits are not added, so the int64 can never overflow and the
    // word is reported as out of range.
    if (v > (int64_t{1} << 40)) huge = true;
    if (!huge) v = v * base + d;
  }
  if (negative) v = -v;
  if (huge || v < low || v > high) {
    error(r, t, shown(s) + " is out of range " + std::to_string(low) + ".." + std::to_string(high));
    return false;
  }
  value = v;
  return true;
}

// Hexadecimal digits without prefix, as the tracker columns write them.
bool parse_hex(Reader& r, const Token& t, size_t max_digits, uint32_t high, uint32_t& value, const char* what) {
  const std::string& s = t.text;
  if (t.quoted || s.empty()) {
    error(r, t, std::string("expected ") + what + ", found '" + shown(s) + "'");
    return false;
  }
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      error(r, t, std::string("expected ") + what + ", found '" + shown(s) + "'");
      return false;
    }
    // Growth stops above 0xFFFFFF, so a long run of digits cannot wrap round and pass the high
    // check.
    if (v <= 0xFFFFFF) v = v * 16 + static_cast<uint32_t>(d);
  }
  if (s.size() > max_digits || v > high) {
    char hi[16];
    std::snprintf(hi, sizeof hi, "%X", high);
    error(r, t, std::string(what) + " " + shown(s) + " is out of range 0..$" + hi);
    return false;
  }
  value = v;
  return true;
}

// Flag words: the full list ("saw filter"), or changes to the value the
// field has ("+vibrato -set-pw"); the two do not mix on one line.
bool parse_flags(Reader& r, const std::vector<Token>& toks, size_t from, const TextFlagSet& set, uint32_t& value) {
  if (from >= toks.size()) {
    // toks[0] is the line's key; from points just past it.
    error(r, toks[0], "'" + toks[0].text + "' needs flag names or 'none'");
    return false;
  }
  auto is_change = [](const Token& t) { return !t.quoted && !t.text.empty() && (t.text[0] == '+' || t.text[0] == '-'); };
  const bool changes = is_change(toks[from]);
  uint32_t v = changes ? value : 0;
  bool ok = true;
  for (size_t i = from; i < toks.size(); ++i) {
    Token t = toks[i];
    int sign = 0;
    if (is_change(t) != changes) {
      error(r, t, changes ? "expected a change such as +vibrato or -set-pw after the first change"
                          : "a flag list and changes (+name, -name) cannot be mixed");
      ok = false;
      continue;
    }
    if (changes) {
      sign = t.text[0] == '+' ? 1 : -1;
      t.text.erase(0, 1);
      ++t.column;
    }
    // "none" adds no bits, and is accepted only in a list.
    if (t.text == "none" && !t.quoted && !changes) continue;
    uint32_t bits = 0;
    bool found = false;
    // Every entry with this name adds its bit, so entries in the table that share a name combine.
    for (int k = 0; k < set.count; ++k) {
      if (!t.quoted && t.text == set.names[k].name) {
        bits |= set.names[k].bit;
        found = true;
      }
    }
    // A word that starts with a digit gives raw bits, in decimal or with 0x.
    if (!found && !t.text.empty() && !t.quoted && t.text[0] >= '0' && t.text[0] <= '9') {
      int64_t n = 0;
      if (!parse_int(r, t, 0, 0xFFFFFFFF, n)) {
        ok = false;
        continue;
      }
      bits = static_cast<uint32_t>(n);
      found = true;
    }
    if (!found) {
      std::string known;
      std::vector<std::string> names;
      for (int k = 0; k < set.count; ++k) {
        known += std::string(k ? ", " : "") + set.names[k].name;
        names.emplace_back(set.names[k].name);
      }
      const std::string guess = text_suggest(t.text, names);
      // Offers a near spelling when there is one, otherwise the full list of names.
      error(r, t, "unknown flag '" + shown(t.text) + "'" + (guess.empty() ? " (known: " + known + ")" : guess));
      ok = false;
      continue;
    }
    if (sign < 0) {
      v &= ~bits;
    } else {
      v |= bits;
    }
  }
  if (ok) value = v;
  return ok;
}

// A note name: letter, '-' or '#', octave; note n is octave n / 12.
bool parse_note(Reader& r, const Token& t, uint32_t high, uint32_t& value) {
  static const int semitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  const std::string& s = t.text;
  bool ok = !t.quoted && s.size() >= 3 && s.size() <= 5;
  int base = 0;
  if (ok) {
    const char letter = static_cast<char>(s[0] >= 'a' && s[0] <= 'g' ? s[0] - 32 : s[0]);
    ok = letter >= 'A' && letter <= 'G' && (s[1] == '-' || s[1] == '#');
    if (ok) base = semitone[letter - 'A'] + (s[1] == '#' ? 1 : 0);
    if (ok && s[1] == '#' && (letter == 'E' || letter == 'B')) ok = false;
    for (size_t i = 2; ok && i < s.size(); ++i) ok = s[i] >= '0' && s[i] <= '9';
  }
  if (!ok) {
    error(r, t, "expected a note such as C-4 or F#3, found '" + shown(s) + "'");
    return false;
  }
  const uint32_t octave = static_cast<uint32_t>(std::stoul(s.substr(2)));
  const uint32_t v = octave * 12 + static_cast<uint32_t>(base);
  if (v > high) {
    error(r, t, "note " + shown(s) + " is out of range C-0.." + text_note_name(high));
    return false;
  }
  value = v;
  return true;
}

// A command as name and hexadecimal parameter, or "$XXXX". Consumes one or
// two tokens from toks[i].
bool parse_command(Reader& r, const std::vector<Token>& toks, size_t& i, uint16_t& value) {
  const Token& t = toks[i];
  if (!t.quoted && !t.text.empty() && t.text[0] == '$') {
    Token digits = t;
    digits.text = t.text.substr(1);
    digits.column = t.column + 1;
    uint32_t v = 0;
    if (!parse_hex(r, digits, 4, 0xFFFF, v, "a command word")) return false;
    value = static_cast<uint16_t>(v);
    ++i;
    return true;
  }
  std::string upper = t.text;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (int k = 0; k < TEXT_COMMAND_COUNT; ++k) {
    const TextCommandName& c = TEXT_COMMANDS[k];
    if (t.quoted || upper != c.name) continue;
    if (i + 1 >= toks.size()) {
      error(r, t, "command " + upper + " needs a parameter");
      return false;
    }
    // The number of digits follows the mask: 0xFFF takes three, 0x0F one, and any other mask two.
    const size_t digits = c.param_mask == 0xFFF ? 3 : (c.param_mask == 0x0F ? 1 : 2);
    uint32_t p = 0;
    if (!parse_hex(r, toks[i + 1], digits, c.param_mask, p, "a parameter")) return false;
    value = static_cast<uint16_t>(c.code | p);
    i += 2;
    return true;
  }
  std::vector<std::string> names;
  for (int k = 0; k < TEXT_COMMAND_COUNT; ++k) names.emplace_back(TEXT_COMMANDS[k].name);
  // The suggestion is made from the word in capitals, since the command names are compared that
  // way.
  error(r, t, "unknown command '" + shown(t.text) + "'" + text_suggest(upper, names));
  return false;
}

// dest must hold max_len + 1 bytes. Callers pass the size minus one, which leaves room for the
// terminating zero.
bool parse_name(Reader& r, const Token& t, size_t max_len, char* dest) {
  if (!t.quoted) {
    error(r, t, "expected a quoted name, found '" + shown(t.text) + "'");
    return false;
  }
  if (t.text.size() > max_len) {
    error(r, t, "name is " + std::to_string(t.text.size()) + " bytes long; at most " + std::to_string(max_len) +
                    " fit");
    return false;
  }
  std::memcpy(dest, t.text.data(), t.text.size());
  dest[t.text.size()] = 0;
  return true;
}

// Reports a key given twice in one block; true when it is new.
bool first_time(Reader& r, std::vector<std::string>& seen, const Token& key) {
  if (std::find(seen.begin(), seen.end(), key.text) != seen.end()) {
    error(r, key, "'" + key.text + "' is given twice");
    return false;
  }
  seen.push_back(key.text);
  return true;
}

// Counts the words after the key. When there are too many, it points at the first word over the
// limit.
bool want_args(Reader& r, const std::vector<Token>& toks, size_t low, size_t high) {
  const size_t n = toks.size() - 1;
  if (n < low) {
    error(r, toks[0], "'" + toks[0].text + "' needs " + std::to_string(low) + (low == 1 ? " value" : " values"));
    return false;
  }
  if (n > high) {
    error(r, toks[high + 1], "unexpected '" + shown(toks[high + 1].text) + "' after '" + toks[0].text + "'");
    return false;
  }
  return true;
}

// Callers pass a range that T can hold, so the cast keeps the value that was checked.
template <typename T>
bool set_int(Reader& r, const std::vector<Token>& toks, int64_t low, int64_t high, T& field) {
  if (!want_args(r, toks, 1, 1)) return false;
  int64_t v = 0;
  if (!parse_int(r, toks[1], low, high, v)) return false;
  field = static_cast<T>(v);
  return true;
}

// Starts from the field's value so that +name and -name changes apply to it. Bits wider than T are
// refused; for a uint8_t field, 0x100 does not fit.
template <typename T>
bool set_flags(Reader& r, const std::vector<Token>& toks, const TextFlagSet& set, T& field) {
  uint32_t v = field;
  if (!parse_flags(r, toks, 1, set, v)) return false;
  if (v > static_cast<uint32_t>(static_cast<T>(~T{0}))) {
    error(r, toks[1], "flags do not fit the field");
    return false;
  }
  field = static_cast<T>(v);
  return true;
}

// ---------------------------------------------------------------------------
// Top level

const char* const INSTRUMENT_FIELDS[] = {
    "volume",     "attack",       "decay",         "sustain",     "release",     "pwm-speed",     "pwm-depth",
    "pwm-shape",  "vib-speed",    "vib-depth",     "vib-shape",   "vib-delay",   "slide-speed",   "resonance",
    "buzz-shape", "fx-bus",       "lfsr-control",  "wave",        "fm-wave",     "fm-modulation", "fm-feedback",
    "fm-harmonic", "fm-attack",   "fm-decay",      "fm-sustain",  "fm-release",  "fm-attack-start",
    "program-period", "flags",    "synth",         "fm-flags",    "pulse-width", "cutoff",        "buzz-fine",
    "fine-tune",  "base-note",    "filter-mode",   "sync-source", "ring-source", "program"};

void instrument_line(Reader& r, const std::vector<Token>& toks);
void open_block(Reader& r, Block b, int index);
bool line_instrument(Reader& r, const Token& t, uint8_t& value);

// An instrument by its name in the text or its number; -1 when there is
// none (reported).
int find_instrument(Reader& r, const Token& t) {
  if (!t.quoted) {
    int64_t n = 0;
    if (!parse_int(r, t, 0, 254, n)) return -1;
    if (static_cast<size_t>(n) >= r.song.instruments.size()) {
      missing(r, here(r, t), "instrument " + std::to_string(n) + " is not defined");
      return r.version >= 2 ? -1 : static_cast<int>(n);
    }
    return static_cast<int>(n);
  }
  int found = -1;
  for (size_t i = 0; i < r.instrument_names.size(); ++i) {
    if (r.instrument_names[i] != t.text || t.text.empty()) continue;
    if (found >= 0) {
      error(r, t, "more than one instrument is named '" + shown(t.text) + "'; give its number");
      return -1;
    }
    found = static_cast<int>(i);
  }
  if (found >= 0) return found;
  std::vector<std::string> known;
  for (const std::string& n : r.instrument_names) {
    if (!n.empty()) known.push_back(n);
  }
  error(r, t, "no instrument is named '" + shown(t.text) + "'" + text_suggest(t.text, known) +
                  (known.empty() ? " (instruments are defined before they are used)" : ""));
  return -1;
}

// instrument [N] ["NAME"] [from INSTRUMENT] [FIELD VALUE]...: a block to
// 'end', or, with fields on its line, the whole instrument in one line.
void open_instrument(Reader& r, const std::vector<Token>& toks) {
  Song& s = r.song;
  size_t i = 1;
  int64_t n = static_cast<int64_t>(s.instruments.size());
  if (!toks[1].quoted) {
    // The block still opens with index -1, so its lines and its 'end' are consumed rather than
    // read as top-level lines.
    if (!parse_int(r, toks[1], 0, 254, n)) return open_block(r, Block::Instrument, -1);
    ++i;
  } else if (r.version < 2) {
    error(r, toks[1], "'instrument' needs its number ('qev-song-text 2' names instruments without one)");
    return open_block(r, Block::Instrument, -1);
  } else if (n > 254) {
    error(r, toks[1], "a song holds at most 255 instruments");
    return open_block(r, Block::Instrument, -1);
  }
  // Reported once, but the definition goes on, and its fields overwrite the earlier ones.
  if (r.inst_defined[n]) error(r, toks[1], "instrument " + std::to_string(n) + " is defined twice");
  r.inst_defined[n] = true;
  while (s.instruments.size() <= static_cast<size_t>(n)) {
    s.instruments.emplace_back();
    inst_defaults(s.instruments.back());
  }
  r.instrument_names.resize(s.instruments.size());
  r.wave_at.resize(s.instruments.size());
  Instrument& inst = s.instruments[static_cast<size_t>(n)];
  // Later warnings about this instrument's waves point at the 'instrument' word until a wave line
  // moves them.
  r.wave_at[static_cast<size_t>(n)] = {here(r, toks[0]), here(r, toks[0])};
  if (i < toks.size() && toks[i].quoted) {
    if (parse_name(r, toks[i], NAME_SIZE - 1, inst.name.data())) r.instrument_names[static_cast<size_t>(n)] = toks[i].text;
    ++i;
  }
  if (r.version < 2) {
    want_args(r, toks, 1, 2);
    return open_block(r, Block::Instrument, static_cast<int>(n));
  }
  if (i < toks.size() && toks[i].text == "from" && !toks[i].quoted) {
    if (i + 1 >= toks.size()) {
      error(r, toks[i], "'from' needs the instrument to start from");
      return open_block(r, Block::Instrument, -1);
    }
    const int base = find_instrument(r, toks[i + 1]);
    // Copies every field of the preset but keeps this instrument's own name. Starting from itself
    // is skipped.
    if (base >= 0 && base != n) {
      const auto name = inst.name;
      inst = s.instruments[static_cast<size_t>(base)];
      inst.name = name;
      // Waves the preset names are found at the end; so are the copy's.
      const size_t refs = r.wave_refs.size();
      for (size_t k = 0; k < refs; ++k) {
        if (r.wave_refs[k].instrument != base) continue;
        WaveRef copy = r.wave_refs[k];
        copy.instrument = static_cast<int>(n);
        r.wave_refs.push_back(copy);
      }
      r.wave_at[static_cast<size_t>(n)] = r.wave_at[static_cast<size_t>(base)];
    }
    i += 2;
  }
  open_block(r, Block::Instrument, static_cast<int>(n));
  if (i == toks.size()) return;
  // One line: each field takes one word, a flag field every word up to the
  // next field name ('synth +wave' for the flag that shares a field's name).
  auto is_field = [](const Token& t) {
    return !t.quoted && std::find_if(std::begin(INSTRUMENT_FIELDS), std::end(INSTRUMENT_FIELDS),
                                     [&](const char* f) { return t.text == f; }) != std::end(INSTRUMENT_FIELDS);
  };
  // The loop stops once reading has stopped, so a long line cannot go on reporting past the error
  // limit.
  while (i < toks.size() && !r.stopped) {
    std::vector<Token> field{toks[i++]};
    const bool is_flags = field[0].text == "flags" || field[0].text == "synth" || field[0].text == "fm-flags";
    if (i < toks.size()) field.push_back(toks[i++]);
    while (is_flags && i < toks.size() && !is_field(toks[i])) field.push_back(toks[i++]);
    instrument_line(r, field);
  }
  // A one-line instrument leaves no block open.
  r.block = Block::Top;
}

// Clears the per-block state. index -1 sends the block's lines to scratch records.
void open_block(Reader& r, Block b, int index) {
  r.block = b;
  r.block_line = r.line;
  r.index = index;
  r.seen.clear();
  r.last_row = -1;
}

void read_text(Reader& r, const char* text, size_t size, bool outermost);

// The top-level lines of the compact form; false for any other line.
bool top_compact_line(Reader& r, const std::vector<Token>& toks) {
  const Token& key = toks[0];
  const std::string& k = key.text;
  Song& s = r.song;
  if (k == "bpm") {
    if (!want_args(r, toks, 1, 1) || !first_time(r, r.top_seen, key)) return true;
    char* end = nullptr;
    const double bpm = std::strtod(toks[1].text.c_str(), &end);
    // The whole word must be a number. The negated test also refuses NaN, which fails both
    // comparisons.
    if (toks[1].quoted || end == toks[1].text.c_str() || *end != 0 || !(bpm >= 1 && bpm <= 10000)) {
      error(r, toks[1], "expected beats per minute, a number from 1 to 10000, found '" + shown(toks[1].text) + "'");
      return true;
    }
    double actual = 0;
    // Four beats to the bar: with 16 rows per bar, a beat is 4 rows, and at least 1.
    const int rows_per_beat = std::max(1, r.rows_per_bar / 4);
    text_bpm_pick(bpm, rows_per_beat, s.speed1, s.rate, actual);
    s.speed2 = s.speed1;
    r.top_seen.push_back("speed");
    r.top_seen.push_back("rate");
    // Warns when the closest pair misses the tempo by more than 0.005 bpm, giving the tempo that
    // will be played and how far it is off.
    if (std::fabs(actual - bpm) > 0.005) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "bpm %s is played as %.2f (speed %d, rate %d), %.2f%% %s", shown(toks[1].text).c_str(),
                    actual, s.speed1, s.rate, std::fabs(actual - bpm) * 100.0 / bpm, actual > bpm ? "faster" : "slower");
      warn(r, toks[1], buf);
    }
    return true;
  }
  if (k == "keep-missing-references") {
    if (want_args(r, toks, 0, 0) && first_time(r, r.top_seen, key)) r.keep_missing = true;
    return true;
  }
  if (k == "rows-per-bar" || k == "chord-base") {
    if (!want_args(r, toks, 1, 1) || !first_time(r, r.top_seen, key)) return true;
    if (k == "chord-base") {
      int note = 0;
      // Uses the melody-note rule; 48 matters only when no octave is given.
      if (!text_melody_note(toks[1].text, 48, note) || toks[1].quoted) {
        error(r, toks[1], "expected a note such as g4, found '" + shown(toks[1].text) + "'");
      } else {
        r.chord_floor = note;
      }
    } else {
      int64_t n = 0;
      if (parse_int(r, toks[1], 4, 256, n)) r.rows_per_bar = static_cast<int>(n);
    }
    return true;
  }
  if (k == "kit" || k == "section") {
    if (toks.size() < 2 || toks[1].quoted) {
      error(r, key, "'" + k + "' needs its name");
      // A kit or section with no name still opens, with index -1, so its lines are skipped up to
      // 'end'.
      open_block(r, k == "kit" ? Block::Kit : Block::Section, -1);
      return true;
    }
    if (k == "kit") {
      for (const Kit& other : r.kits) {
        // A repeated kit name is reported but the kit is still added; find_kit returns the first
        // kit with that name.
        if (other.name == toks[1].text) error(r, toks[1], "a kit is already named '" + shown(other.name) + "'");
      }
      want_args(r, toks, 1, 1);
      r.kits.push_back(Kit{toks[1].text, {}});
      open_block(r, Block::Kit, static_cast<int>(r.kits.size() - 1));
      return true;
    }
    for (const Section& other : r.sections) {
      if (other.name == toks[1].text) error(r, toks[1], "a section is already named '" + shown(other.name) + "'");
    }
    Section sec;
    sec.name = toks[1].text;
    sec.at = here(r, toks[1]);
    if (toks.size() > 2) {
      int64_t n = 0;
      if (toks.size() != 4 || (toks[2].text != "bars" && toks[2].text != "rows")) {
        error(r, toks[2], "expected 'bars N' or 'rows N' after the section's name");
      } else if (parse_int(r, toks[3], 0, 65535, n)) {
        // Bars are converted to rows at the current rows-per-bar and capped at 65535.
        sec.rows = static_cast<int>(toks[2].text == "bars" ? std::min<int64_t>(n * r.rows_per_bar, 65535) : n);
      }
    }
    r.sections.push_back(std::move(sec));
    open_block(r, Block::Section, static_cast<int>(r.sections.size() - 1));
    return true;
  }
  if (k == "order") {
    if (!want_args(r, toks, 1, 65535) || !first_time(r, r.top_seen, key)) return true;
    for (size_t i = 1; i < toks.size(); ++i) {
      const Token& t = toks[i];
      // "xN" after a name repeats it so that it stands N times in all. Example: "order intro verse
      // x3 chorus" gives intro, verse, verse, verse, chorus. Before any name, such a word is read
      // as a section name.
      if (t.text.size() > 1 && t.text[0] == 'x' && t.text[1] >= '0' && t.text[1] <= '9' && !r.order.empty()) {
        Token n = t;
        n.text.erase(0, 1);
        ++n.column;
        int64_t count = 0;
        if (!parse_int(r, n, 1, 4096, count)) continue;
        const auto last = r.order.back();
        for (int64_t c = 1; c < count; ++c) r.order.push_back(last);
        continue;
      }
      r.order.push_back({t.text, here(r, t)});
    }
    return true;
  }
  if (k == "include") {
    if (!want_args(r, toks, 1, 1)) return true;
    if (!toks[1].quoted || toks[1].text.empty()) {
      error(r, toks[1], "expected a quoted file name");
      return true;
    }
    // Refuses more than eight levels, a file already being included, and the outermost file
    // itself.
    if (r.include_stack.size() >= 8 ||
        std::find(r.include_stack.begin(), r.include_stack.end(), toks[1].text) != r.include_stack.end() ||
        toks[1].text == r.source.file_name) {
      error(r, toks[1], "'" + shown(toks[1].text) + "' is already being read (an include goes round in a circle)");
      return true;
    }
    std::vector<uint8_t> bytes;
    std::string why = "cannot be read here";
    // The caller's read_file may be absent; the text in why explains a failure.
    if (r.source.read_file == nullptr || !r.source.read_file(r.source.user, toks[1].text, bytes, why)) {
      error(r, toks[1], "included file '" + shown(toks[1].text) + "': " + why);
      return true;
    }
    // The included bytes count against the same budget as everything else.
    if (!load_budget_take(r.budget, bytes.size(), 1)) {
      error(r, toks[1], "the song is too large");
      return true;
    }
    if (r.source.included != nullptr) r.source.included->push_back(toks[1].text);
    const std::string file = r.file;
    const uint32_t line = r.line;
    r.include_stack.push_back(toks[1].text);
    r.file = toks[1].text;
    r.line = 0;
    read_text(r, reinterpret_cast<const char*>(bytes.data()), bytes.size(), false);
    // A block left open by the included text is closed here, so it cannot take the including
    // file's lines as its own.
    if (r.block != Block::Top && !r.stopped) {
      error_at(r, r.line, 1, "the block opened at line " + std::to_string(r.block_line) + " has no 'end'");
      r.block = Block::Top;
    }
    // The including file's name and line number are restored, so its next line is counted from
    // where it stood.
    r.include_stack.pop_back();
    r.file = file;
    r.line = line;
    return true;
  }
  return false;
}

// SYMBOL INSTRUMENT NOTE [VOLUME] [COMMAND PARAM]: one letter of a kit.
void kit_line(Reader& r, const std::vector<Token>& toks) {
  if (toks[0].text.size() != 1 || toks[0].quoted || toks[0].text == "." || toks[0].text == "|") {
    error(r, toks[0], "a kit line begins with the letter it defines (not '.' or '|'), found '" + shown(toks[0].text) + "'");
    return;
  }
  if (toks.size() < 3) {
    error(r, toks[0], "expected 'LETTER INSTRUMENT NOTE [VOLUME] [COMMAND PARAM]'");
    return;
  }
  // The hit starts from an empty step; only the columns the line gives are filled.
  KitHit hit{toks[0].text[0], PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE}};
  if (!line_instrument(r, toks[1], hit.step.instrument)) return;
  int note = 0;
  uint32_t tracker = 0;
  // A melody note is accepted only with an octave digit at its end, such as "c2" (24). Anything
  // else is read as a tracker note such as "C-4".
  if (text_melody_note(toks[2].text, 48, note) && !toks[2].quoted && toks[2].text.back() >= '0' &&
      toks[2].text.back() <= '9') {
    hit.step.note = static_cast<uint8_t>(note);
  } else if (parse_note(r, toks[2], 253, tracker)) {
    hit.step.note = static_cast<uint8_t>(tracker);
  } else {
    return;
  }
  size_t i = 3;
  // A word of at most two characters is read as the volume and ".." skips the volume. A longer
  // word starts the command.
  if (i < toks.size() && toks[i].text.size() <= 2 && !toks[i].quoted && toks[i].text != "..") {
    uint32_t v = 0;
    if (!parse_hex(r, toks[i], 2, 0x80, v, "a volume")) return;
    hit.step.volume = static_cast<uint8_t>(v);
    ++i;
  } else if (i < toks.size() && toks[i].text == "..") {
    ++i;
  }
  if (i < toks.size()) {
    if (!parse_command(r, toks, i, hit.step.command)) return;
    if (i < toks.size()) {
      error(r, toks[i], "unexpected '" + shown(toks[i].text) + "' after the command");
      return;
    }
  }
  // The kit's opening line failed, so the hit, once checked, is dropped.
  if (r.index < 0) return;
  Kit& kit = r.kits[static_cast<size_t>(r.index)];
  for (const KitHit& h : kit.hits) {
    if (h.symbol == hit.symbol) {
      error(r, toks[0], "the kit already has '" + shown(toks[0].text) + "'");
      return;
    }
  }
  kit.hits.push_back(hit);
}

// CHANNEL ITEM...: a channel by name or number, then patterns one after the
// other: NAME, NAME^T (moved T semitones), NAME@CHORD (moved from the
// pattern's key to the chord's root; NAME@Am,F,C,G places it once a chord),
// '.' for a bar of nothing, and xN after an item to play it (all of it) N
// times in all.
void section_line(Reader& r, const std::vector<Token>& toks) {
  SectionLine line;
  line.at = here(r, toks[0]);
  line.channel = -1;
  for (size_t c = 0; c < r.channel_names.size(); ++c) {
    if (!r.channel_names[c].empty() && r.channel_names[c] == toks[0].text) line.channel = static_cast<int>(c);
  }
  if (line.channel < 0) {
    if (!toks[0].text.empty() && toks[0].text[0] >= '0' && toks[0].text[0] <= '9') {
      int64_t n = 0;
      if (!parse_int(r, toks[0], 0, MAX_CHANNELS - 1, n)) return;
      line.channel = static_cast<int>(n);
    } else {
      std::vector<std::string> known;
      for (const std::string& n : r.channel_names) {
        if (!n.empty()) known.push_back(n);
      }
      error(r, toks[0], "no channel is named '" + shown(toks[0].text) + "'" + text_suggest(toks[0].text, known) +
                            (known.empty() ? " (name channels with 'channel N NAME')" : ""));
      return;
    }
  }
  r.channel_uses.push_back({line.channel, here(r, toks[0])});
  // Items from one NAME@A,B,C word start at group, so that a following xN repeats all of its
  // chords together.
  size_t group = 0;  // where the items of the last word begin
  for (size_t i = 1; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.text == "|") continue;
    if (t.text.size() > 1 && t.text[0] == 'x' && t.text[1] >= '0' && t.text[1] <= '9' && !t.quoted) {
      Token n = t;
      n.text.erase(0, 1);
      ++n.column;
      int64_t count = 0;
      if (!parse_int(r, n, 1, 4096, count)) return;
      if (line.items.empty()) {
        error(r, t, "a repeat follows the item it repeats");
        return;
      }
      // The whole of the item before: every chord of NAME@Am,F,C,G.
      const std::vector<SectionItem> last(line.items.begin() + static_cast<std::ptrdiff_t>(group), line.items.end());
      // Example: x3 adds two more copies, giving three in all. The item count is capped at 65536.
      for (int64_t c = 1; c < count && line.items.size() < 65536; ++c) {
        line.items.insert(line.items.end(), last.begin(), last.end());
      }
      continue;
    }
    group = line.items.size();
    SectionItem item;
    item.at = here(r, t);
    if (t.text == ".") {
      line.items.push_back(item);
      continue;
    }
    // Example: "riff^-2" is riff moved down two semitones. "riff@Am,F" adds two items, one with
    // root 9 and one with root 5.
    const size_t mark = t.text.find_first_of("^@");
    item.pattern = t.text.substr(0, mark);
    if (mark == std::string::npos) {
      line.items.push_back(item);
    } else if (t.text[mark] == '^') {
      Token n = t;
      n.text = t.text.substr(mark + 1);
      n.column += static_cast<uint32_t>(mark + 1);
      int64_t v = 0;
      if (!parse_int(r, n, -128, 127, v)) return;
      item.transpose = static_cast<int>(v);
      line.items.push_back(item);
    } else {
      // The key is the pattern's; it is known once the pattern is, so the
      // chord's root is kept and the offset found then.
      const std::string list = t.text.substr(mark + 1);
      size_t p = 0;
      // The test p <= size makes a trailing comma, or nothing after '@', produce an empty chord,
      // which is then refused.
      while (p <= list.size()) {
        size_t end = list.find(',', p);
        if (end == std::string::npos) end = list.size();
        TextChord chord;
        if (!text_chord_parse(list.substr(p, end - p), chord)) {
          Token bad = t;
          bad.column += static_cast<uint32_t>(mark + 1 + p);
          error(r, bad, "expected a chord such as Am or F, found '" + shown(list.substr(p, end - p)) + "'");
          return;
        }
        SectionItem placed = item;
        placed.chord_root = chord.root;
        line.items.push_back(placed);
        p = end + 1;
      }
    }
  }
  // With a failed section header, the line is checked and then dropped.
  if (r.index >= 0) r.sections[static_cast<size_t>(r.index)].lines.push_back(std::move(line));
}

void top_line(Reader& r, const std::vector<Token>& toks) {
  const Token& key = toks[0];
  const std::string& k = key.text;
  Song& s = r.song;
  if (key.quoted) {
    error(r, key, "expected a keyword, found a string");
    return;
  }
  // Each of these keys opens a block, even when its number is wrong, so that the block's lines and
  // its 'end' are consumed.
  if (k == "bus" || k == "instrument" || k == "sequence" || k == "pattern" || k == "wave") {
    if (toks.size() < 2) {
      error(r, key, "'" + k + "' needs its number");
      return;
    }
    int64_t n = 0;
    if (k == "bus") {
      if (!parse_int(r, toks[1], 0, MAX_FX_BUSES - 1, n) || !want_args(r, toks, 1, 2)) return open_block(r, Block::Bus, -1);
      if (r.bus_defined[n]) error(r, toks[1], "bus " + std::to_string(n) + " is defined twice");
      r.bus_defined[n] = true;
      // A redefined bus starts again from the default settings.
      s.fx_settings[n] = FxSettings{};
      if (toks.size() > 2) parse_name(r, toks[2], NAME_SIZE - 1, s.fx_settings[n].name.data());
      return open_block(r, Block::Bus, static_cast<int>(n));
    }
    if (k == "instrument") return open_instrument(r, toks);
    if (k == "sequence") {
      if (!parse_int(r, toks[1], 0, MAX_CHANNELS - 1, n) || !want_args(r, toks, 1, 1)) {
        return open_block(r, Block::Sequence, -1);
      }
      if (r.seq_defined[n]) error(r, toks[1], "sequence " + std::to_string(n) + " is defined twice");
      r.seq_defined[n] = true;
      // A redefined sequence is emptied, so only the last definition's entries remain.
      s.sequences[n].clear();
      r.channel_uses.push_back({static_cast<int>(n), here(r, toks[1])});
      return open_block(r, Block::Sequence, static_cast<int>(n));
    }
    if (k == "wave") {
      if (!parse_int(r, toks[1], 0, MAX_WAVES - 1, n) || !want_args(r, toks, 1, 2)) return open_block(r, Block::Wave, -1);
      if (r.wave_defined[n]) error(r, toks[1], "wave " + std::to_string(n) + " is defined twice");
      r.wave_defined[n] = true;
      // The wave's draft and its name are cleared. The samples are applied by finish_wave when the
      // block ends.
      r.wave = WaveDraft{};
      r.wave_count = std::max(r.wave_count, static_cast<int>(n) + 1);
      r.names[n] = WaveName{};
      if (toks.size() > 2) parse_name(r, toks[2], NAME_SIZE - 1, r.names[n].data());
      return open_block(r, Block::Wave, static_cast<int>(n));
    }
    // pattern N|NAME [rows R | bars B] [aux A] [key NOTE]
    int64_t rows = -1, aux = 0;
    std::string name;
    bool ok = true;
    // Each pattern starts in A unless its line gives 'key'.
    r.pattern_key = 9;
    // In version 2 an unquoted word that does not start with a digit names the pattern, and the
    // pattern takes the next free index.
    if (r.version >= 2 && !toks[1].quoted && !toks[1].text.empty() && !(toks[1].text[0] >= '0' && toks[1].text[0] <= '9')) {
      name = toks[1].text;
      n = static_cast<int64_t>(s.patterns.size());
      for (const std::string& other : r.pattern_names) {
        if (other == name) {
          error(r, toks[1], "a pattern is already named '" + shown(name) + "'");
          ok = false;
        }
      }
      if (n > 65534) {
        error(r, toks[1], "a song holds at most 65535 patterns");
        ok = false;
      }
    } else {
      ok = parse_int(r, toks[1], 0, 65534, n);
    }
    for (size_t i = 2; ok && i < toks.size(); i += 2) {
      const std::string& w = toks[i].text;
      if (i + 1 >= toks.size()) {
        error(r, toks[i], "'" + shown(w) + "' needs a value");
        ok = false;
      } else if (w == "rows" && !toks[i].quoted) {
        ok = parse_int(r, toks[i + 1], 0, 65535, rows);
      } else if (w == "bars" && !toks[i].quoted && r.version >= 2) {
        // The bar count is bounded so that bars times rows-per-bar stays within 65535.
        ok = parse_int(r, toks[i + 1], 0, 65535 / r.rows_per_bar, rows);
        rows *= r.rows_per_bar;
      } else if (w == "aux" && !toks[i].quoted) {
        ok = parse_int(r, toks[i + 1], 0, 255, aux);
      } else if (w == "key" && !toks[i].quoted && r.version >= 2) {
        int note = 0;
        ok = text_melody_note(toks[i + 1].text, 48, note);
        if (!ok) error(r, toks[i + 1], "expected a note name such as a or c#, found '" + shown(toks[i + 1].text) + "'");
        // Only the pitch class of the key is kept, for working out chord offsets.
        r.pattern_key = note % 12;
      } else {
        const std::vector<std::string> words = r.version >= 2 ? std::vector<std::string>{"rows", "bars", "aux", "key"}
                                                              : std::vector<std::string>{"rows", "aux"};
        error(r, toks[i], "expected " + std::string(r.version >= 2 ? "'rows', 'bars', 'aux' or 'key'" : "'rows' or 'aux'") +
                              ", found '" + shown(w) + "'" + text_suggest(w, words));
        ok = false;
      }
    }
    r.pattern_sized = rows >= 0;
    if (ok && rows < 0 && r.version < 2) {
      error(r, key, "'pattern' needs 'rows N'");
      ok = false;
    }
    if (rows < 0) rows = 0;
    // Melody state starts fresh in every pattern.
    r.cursor = 0;
    r.melody_instrument = INSTRUMENT_KEEP;
    r.melody_length = 1;
    r.last_melody_note = 48;
    if (!ok) return open_block(r, Block::Pattern, -1);
    if (static_cast<size_t>(n) >= s.patterns.size()) {
      const size_t more = static_cast<size_t>(n) + 1 - s.patterns.size();
      // The new Pattern records are charged to the budget before the vector grows.
      if (!load_budget_take(r.budget, more, sizeof(Pattern))) {
        error(r, toks[1], "the song is too large");
        return open_block(r, Block::Pattern, -1);
      }
      s.patterns.resize(static_cast<size_t>(n) + 1);
      r.pattern_defined.resize(static_cast<size_t>(n) + 1, 0);
    }
    if (r.pattern_defined[n]) {
      error(r, toks[1], "pattern " + std::to_string(n) + " is defined twice");
      return open_block(r, Block::Pattern, -1);
    }
    // The declared rows are charged when the pattern opens, even before any row is written.
    if (!load_budget_take(r.budget, static_cast<uint64_t>(rows), sizeof(PatternStep))) {
      error(r, toks[1], "the song is too large");
      return open_block(r, Block::Pattern, -1);
    }
    r.pattern_defined[n] = 1;
    r.pattern_names.resize(s.patterns.size());
    r.pattern_names[static_cast<size_t>(n)] = name;
    r.pattern_keys.resize(s.patterns.size(), 9);
    r.pattern_keys[static_cast<size_t>(n)] = r.pattern_key;
    Pattern& p = s.patterns[n];
    p.step_count = static_cast<uint16_t>(rows);
    p.aux = static_cast<uint8_t>(aux);
    p.steps.assign(p.step_count, PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE});
    return open_block(r, Block::Pattern, static_cast<int>(n));
  }

  // Compact keys are tried after the numbered blocks and before 'channel' and the header keys.
  if (r.version >= 2 && top_compact_line(r, toks)) return;

  if (k == "channel") {
    int64_t c = 0;
    if (toks.size() < 2 || !parse_int(r, toks[1], 0, MAX_CHANNELS - 1, c)) {
      if (toks.size() < 2) error(r, key, "'channel' needs its number");
      return;
    }
    r.channel_uses.push_back({static_cast<int>(c), here(r, toks[1])});
    size_t first_field = 2;
    // In version 2 a third word that is not 'volume' or 'pan' names the channel for section lines.
    // Channel names must be distinct.
    if (r.version >= 2 && toks.size() > 2 && toks[2].text != "volume" && toks[2].text != "pan") {
      // A name for the section lines.
      r.channel_names.resize(MAX_CHANNELS);
      for (int other = 0; other < MAX_CHANNELS; ++other) {
        if (other != c && r.channel_names[static_cast<size_t>(other)] == toks[2].text) {
          error(r, toks[2], "channel " + std::to_string(other) + " is already named '" + shown(toks[2].text) + "'");
        }
      }
      r.channel_names[static_cast<size_t>(c)] = toks[2].text;
      first_field = 3;
    } else if (toks.size() == 2) {
      error(r, toks[1], r.version >= 2 ? "'channel' needs a name, 'volume V' or 'pan P'" : "'channel' needs 'volume V' or 'pan P'");
    }
    for (size_t i = first_field; i < toks.size(); i += 2) {
      int64_t v = 0;
      if (i + 1 >= toks.size()) {
        error(r, toks[i], "'" + shown(toks[i].text) + "' needs a value");
      } else if (toks[i].text == "volume" && !toks[i].quoted) {
        if (parse_int(r, toks[i + 1], 0, 255, v)) s.channel_volume[c] = static_cast<uint8_t>(v);
      } else if (toks[i].text == "pan" && !toks[i].quoted) {
        if (parse_int(r, toks[i + 1], -128, 127, v)) {
          s.channel_pan[c] = static_cast<int8_t>(v);
          // The pan value is stored as given; only a value outside -64..64 draws a warning.
          if (v > 64 || v < -64) {
            warn(r, toks[i + 1], "pan " + toks[i + 1].text + " is outside -64..64; the channel is heard " +
                                     (v > 64 ? "fully right, as at 64" : "fully right: the offset wraps"));
          }
        }
      } else {
        error(r, toks[i], "expected 'volume' or 'pan', found '" + shown(toks[i].text) + "'");
      }
    }
    return;
  }

  static const char* const header_keys[] = {"title", "channels", "speed", "rate", "length", "loop",
                                            "flags", "multiplex-period", "freq-mask-shift", "spare"};
  bool is_header = false;
  for (const char* h : header_keys) is_header = is_header || k == h;
  if (!is_header) {
    std::vector<std::string> words = words_of(header_keys, std::size(header_keys));
    for (const char* b : {"bus", "instrument", "sequence", "pattern", "wave", "channel"}) words.emplace_back(b);
    if (r.version >= 2) {
      for (const char* b : {"bpm", "rows-per-bar", "chord-base", "kit", "section", "order", "include",
                            "keep-missing-references"}) {
        words.emplace_back(b);
      }
    }
    error(r, key, k == "end" ? "'end' without an open block" : "unknown keyword '" + shown(k) + "'" + text_suggest(k, words));
    return;
  }
  // Set before the twice-check. Once 'length' appears, place_sections leaves song_length as it is.
  if (k == "length") r.length_given = true;
  // In version 2, 'loop' followed by a word not starting with a digit names a section. The loop
  // point is set once the sections are laid out.
  if (k == "loop" && r.version >= 2 && toks.size() == 2 && !toks[1].text.empty() &&
      !(toks[1].text[0] >= '0' && toks[1].text[0] <= '9')) {
    if (!first_time(r, r.top_seen, key)) return;
    r.loop_section = toks[1].text;
    r.loop_at = here(r, toks[1]);
    return;
  }
  if (!first_time(r, r.top_seen, key)) return;
  if (k == "title") {
    if (want_args(r, toks, 1, 1)) parse_name(r, toks[1], TITLE_SIZE - 1, s.title.data());
  } else if (k == "channels") {
    set_int(r, toks, 0, MAX_CHANNELS, s.channel_count);
  } else if (k == "speed") {
    int64_t a = 0, b = 0;
    // One value sets both speeds; a second value sets speed2.
    if (!want_args(r, toks, 1, 2) || !parse_int(r, toks[1], 0, 255, a)) return;
    b = a;
    if (toks.size() > 2 && !parse_int(r, toks[2], 0, 255, b)) return;
    s.speed1 = static_cast<uint8_t>(a);
    s.speed2 = static_cast<uint8_t>(b);
  } else if (k == "rate") {
    set_int(r, toks, 1, 255, s.rate);
  } else if (k == "length") {
    set_int(r, toks, 0, 65535, s.song_length);
  } else if (k == "loop") {
    set_int(r, toks, 0, 65535, s.loop_point);
  } else if (k == "flags") {
    set_flags(r, toks, TEXT_SONG_FLAGS, s.flags);
  } else if (k == "multiplex-period") {
    set_int(r, toks, 0, 255, s.multiplex_period);
  } else if (k == "freq-mask-shift") {
    set_int(r, toks, 0, 255, s.freq_mask_shift);
  } else if (k == "spare") {
    // Five hexadecimal bytes: two pairs, then one single byte.
    if (!want_args(r, toks, 5, 5)) return;
    uint32_t b[5] = {};
    for (int i = 0; i < 5; ++i) {
      if (!parse_hex(r, toks[i + 1], 2, 0xFF, b[i], "a byte")) return;
    }
    s.spare_pair_1 = {static_cast<uint8_t>(b[0]), static_cast<uint8_t>(b[1])};
    s.spare_pair_2 = {static_cast<uint8_t>(b[2]), static_cast<uint8_t>(b[3])};
    s.spare_byte = static_cast<uint8_t>(b[4]);
  }
}

// ---------------------------------------------------------------------------
// Blocks

void bus_line(Reader& r, const std::vector<Token>& toks) {
  FxSettings scratch;
  FxSettings& fx = r.index >= 0 ? r.song.fx_settings[r.index] : scratch;
  const std::string& k = toks[0].text;
  // A tap starts from zeroed settings rather than the earlier ones. Its words are delay, gain, pan
  // and flags, each with a value, and on or off without one.
  if (k == "tap") {
    int64_t j = 0;
    if (toks.size() < 2) {
      error(r, toks[0], "'tap' needs its number");
      return;
    }
    if (!parse_int(r, toks[1], 0, FX_TAPS - 1, j)) return;
    FxTap t{};
    for (size_t i = 2; i < toks.size(); ++i) {
      const Token& w = toks[i];
      int64_t v = 0;
      if (w.text == "on" || w.text == "off") {
        t.tap_flags = w.text == "on" ? FXTAP_ENABLED : 0;
        continue;
      }
      if (i + 1 >= toks.size()) {
        error(r, w, "'" + shown(w.text) + "' needs a value");
        return;
      }
      if (w.text == "delay") {
        if (!parse_int(r, toks[i + 1], -32768, 32767, v)) return;
        t.delay_ms = static_cast<int16_t>(v);
      } else if (w.text == "gain") {
        if (!parse_int(r, toks[i + 1], -32768, 32767, v)) return;
        t.gain = static_cast<int16_t>(v);
      } else if (w.text == "pan") {
        if (!parse_int(r, toks[i + 1], 0, 255, v)) return;
        t.pan = static_cast<uint8_t>(v);
      } else if (w.text == "flags") {
        if (!parse_int(r, toks[i + 1], 0, 255, v)) return;
        t.tap_flags = static_cast<uint8_t>(v);
      } else {
        error(r, w, "expected delay, gain, pan, on, off or flags, found '" + shown(w.text) + "'");
        return;
      }
      ++i;
    }
    // The key "tap J" lets each tap be given once, separately from the other taps.
    if (!first_time(r, r.seen, Token{"tap " + std::to_string(j), toks[1].column, false})) return;
    fx.taps[j] = t;
    return;
  }
  if (!first_time(r, r.seen, toks[0])) return;
  if (k == "flags") {
    set_flags(r, toks, TEXT_BUS_FLAGS, fx.flags);
  } else if (k == "crush-bits") {
    set_int(r, toks, 0, 255, fx.crush_bits);
  } else if (k == "crush-gain") {
    set_int(r, toks, 0, 255, fx.crush_gain);
  } else if (k == "downsample") {
    set_int(r, toks, 0, 255, fx.downsample);
  } else if (k == "chorus-rate") {
    set_int(r, toks, 0, 255, fx.chorus_rate);
  } else if (k == "chorus-min-delay") {
    set_int(r, toks, 0, 255, fx.chorus_min_delay);
  } else if (k == "chorus-max-delay") {
    set_int(r, toks, 0, 255, fx.chorus_max_delay);
  } else if (k == "chorus-phase") {
    set_int(r, toks, 0, 255, fx.chorus_phase);
  } else {
    static const char* const fields[] = {"flags",       "crush-bits",       "crush-gain",       "downsample", "tap",
                                         "chorus-rate", "chorus-min-delay", "chorus-max-delay", "chorus-phase"};
    error(r, toks[0], "unknown bus field '" + shown(k) + "'" + text_suggest(k, words_of(fields, std::size(fields))));
  }
}

// The level a sustain value holds, as the envelope's curve table gives it
// (entry i is i (i / 2) / 8).
std::string sustain_level_words(uint32_t sustain) {
  const uint32_t index = (sustain * 32u) & 0x3FFu;
  const uint32_t gain = (index * (index >> 1)) >> 3;
  if (gain == 0) return "silence";
  char buf[48];
  // Relative to the peak, whose curve entry is 65,025.
  std::snprintf(buf, sizeof buf, "%.1f dB", 20.0 * std::log10(gain / 65025.0));
  return buf;
}

// Values the song can hold but the engine reads only in part: the warning
// says which range the engine uses and what the value will sound like.
void check_instrument_value(Reader& r, const std::string& k, const Token& at, const Instrument& inst) {
  const std::string v = at.text;
  if (k == "sustain" && inst.sustain > 31) {
    warn(r, at,
         "sustain " + v + " is above 31, the highest level the envelope holds; the level wraps and sounds like sustain " +
             std::to_string(inst.sustain & 31) + " (" + sustain_level_words(inst.sustain & 31) + ")");
  } else if (k == "fm-sustain" && inst.fm_sustain > 31) {
    warn(r, at, "fm-sustain " + v + " is above 31; the FM envelope wraps and acts as fm-sustain " +
                    std::to_string(inst.fm_sustain & 31));
  } else if (k == "cutoff" && inst.cutoff > 2047) {
    warn(r, at, "cutoff " + v + " is above 2047; the filter uses 0..2047 and takes it as 2047 (fully open)");
  } else if (k == "resonance" && inst.resonance > 3) {
    warn(r, at, "resonance " + v + " is above 3; the filter uses 0..3 and takes it as " +
                    std::to_string(inst.resonance & 3));
  } else if (k == "filter-mode" && inst.filter_mode > 2) {
    warn(r, at, "filter-mode " + v + " is not 0..2; the filter plays it as lowpass");
  } else if (k == "fx-bus" && inst.fx_bus > 7) {
    warn(r, at, "fx-bus " + v + " is above 7; the channel feeds bus " + std::to_string(inst.fx_bus & 7));
  } else if (k == "fm-feedback" && inst.fm_feedback > 7) {
    warn(r, at, "fm-feedback " + v + " is above 7; the operator uses 0..7 and takes it as " +
                    std::to_string(inst.fm_feedback & 7));
  } else if (k == "buzz-shape" && inst.buzz_shape > 3) {
    warn(r, at, "buzz-shape " + v + " is above 3; only bits 1 (start rising) and 2 (alternate) count: it acts as " +
                    std::to_string(inst.buzz_shape & 3));
  } else if (k == "pulse-width" && (inst.pulse_width > 4095 || inst.pulse_width == 0)) {
    warn(r, at, "pulse-width " + v + " is outside 1..4095 (2048 = square); the pulse never switches and is silent " +
                    "unless pulse-width modulation moves it into range");
  }
}

template <typename T>
struct IntField {
  const char* name;
  T Instrument::*field;
  int64_t low, high;
};

void instrument_field(Reader& r, const std::vector<Token>& toks, Instrument& inst);

// Lines of an instrument whose header failed are read into scratch. 'program' opens the nested
// step block, and the instrument's keys are kept so that the twice-check goes on after its 'end'.
void instrument_line(Reader& r, const std::vector<Token>& toks) {
  Instrument scratch;
  Instrument& inst = r.index >= 0 ? r.song.instruments[r.index] : scratch;
  const std::string& k = toks[0].text;
  if (k == "program") {
    // Even when this line is wrong, the block opens: its steps and its end
    // belong to it.
    if (first_time(r, r.seen, toks[0])) want_args(r, toks, 0, 0);
    r.outer_seen = r.seen;
    r.block = Block::Program;
    r.seen.clear();
    r.last_row = -1;
    return;
  }
  if (!first_time(r, r.seen, toks[0])) return;
  const size_t errors_before = r.error_count;
  instrument_field(r, toks, inst);
  // Range warnings are given only when reading the field added no error.
  if (r.error_count == errors_before && toks.size() > 1) check_instrument_value(r, k, toks[1], inst);
  // The wave line's place moves the instrument's later wave warnings here, away from its header.
  if ((k == "wave" || k == "fm-wave") && r.index >= 0 && static_cast<size_t>(r.index) < r.wave_at.size()) {
    r.wave_at[static_cast<size_t>(r.index)][k == "fm-wave" ? 1 : 0] = here(r, toks[0]);
  }
}



// Looks the key up in the uint8_t table first, then in the fields with their own rules.
void instrument_field(Reader& r, const std::vector<Token>& toks, Instrument& inst) {
  const std::string& k = toks[0].text;
  static const IntField<uint8_t> u8_fields[] = {
      {"volume", &Instrument::volume, 0, 255},
      {"attack", &Instrument::attack, 0, 255},
      {"decay", &Instrument::decay, 0, 255},
      {"sustain", &Instrument::sustain, 0, 255},
      {"release", &Instrument::release, 0, 255},
      {"pwm-speed", &Instrument::pwm_speed, 0, 255},
      {"pwm-depth", &Instrument::pwm_depth, 0, 255},
      {"pwm-shape", &Instrument::pwm_shape, 0, 255},
      {"vib-speed", &Instrument::vib_speed, 0, 255},
      {"vib-depth", &Instrument::vib_depth, 0, 255},
      {"vib-shape", &Instrument::vib_shape, 0, 255},
      {"vib-delay", &Instrument::vib_delay, 0, 255},
      {"slide-speed", &Instrument::slide_speed, 0, 255},
      {"resonance", &Instrument::resonance, 0, 255},
      {"buzz-shape", &Instrument::buzz_shape, 0, 255},
      {"fx-bus", &Instrument::fx_bus, 0, 255},
      {"lfsr-control", &Instrument::lfsr_control, 0, 255},
      {"wave", &Instrument::wave, 0, 255},
      {"fm-wave", &Instrument::fm_wave, 0, 255},
      {"fm-modulation", &Instrument::fm_modulation, 0, 255},
      {"fm-feedback", &Instrument::fm_feedback, 0, 255},
      {"fm-harmonic", &Instrument::fm_harmonic, 0, 255},
      {"fm-attack", &Instrument::fm_attack, 0, 255},
      {"fm-decay", &Instrument::fm_decay, 0, 255},
      {"fm-sustain", &Instrument::fm_sustain, 0, 255},
      {"fm-release", &Instrument::fm_release, 0, 255},
      {"fm-attack-start", &Instrument::fm_attack_start, 0, 255},
      {"program-period", &Instrument::program_period, 0, 255},
  };
  if (k == "wave" || k == "fm-wave") {
    // The last word on the instrument's wave counts, over one a preset gave.
    const bool fm = k == "fm-wave";
    // Each wave line drops the pending name for the same instrument and slot, so the last line
    // given wins, whether a number or a name.
    r.wave_refs.erase(std::remove_if(r.wave_refs.begin(), r.wave_refs.end(),
                                     [&](const WaveRef& w) { return w.instrument == r.index && w.fm == fm; }),
                      r.wave_refs.end());
    if (toks.size() == 2 && toks[1].quoted) {
      // A quoted name is resolved in finish_song, once every wave is known; a numeric wave goes on
      // to the table below.
      if (r.index >= 0) r.wave_refs.push_back({r.index, fm, toks[1].text, here(r, toks[1])});
      return;
    }
  }
  for (const auto& f : u8_fields) {
    if (k == f.name) {
      set_int(r, toks, f.low, f.high, inst.*(f.field));
      return;
    }
  }
  if (k == "flags") {
    set_flags(r, toks, TEXT_INST_FLAGS, inst.flags);
  } else if (k == "synth") {
    set_flags(r, toks, TEXT_SYNTH_FLAGS, inst.synth_flags);
  } else if (k == "fm-flags") {
    set_flags(r, toks, TEXT_FM_FLAGS, inst.fm_flags);
  } else if (k == "pulse-width") {
    set_int(r, toks, 0, 65535, inst.pulse_width);
  } else if (k == "cutoff") {
    set_int(r, toks, 0, 65535, inst.cutoff);
  } else if (k == "buzz-fine") {
    set_int(r, toks, -32768, 32767, inst.buzz_fine);
  } else if (k == "fine-tune") {
    set_int(r, toks, -128, 127, inst.fine_tune);
  } else if (k == "base-note") {
    uint32_t n = 0;
    if (want_args(r, toks, 1, 1) && parse_note(r, toks[1], 255, n)) inst.base_note = static_cast<uint8_t>(n);
  } else if (k == "filter-mode") {
    if (!want_args(r, toks, 1, 1)) return;
    const std::string& v = toks[1].text;
    if (v == "lowpass") {
      inst.filter_mode = 0;
    } else if (v == "highpass") {
      inst.filter_mode = 1;
    } else if (v == "bandpass") {
      inst.filter_mode = 2;
    } else {
      // Any other word is read as a number 0..255.
      set_int(r, toks, 0, 255, inst.filter_mode);
    }
  } else if (k == "sync-source" || k == "ring-source") {
    uint8_t& field = k == "sync-source" ? inst.sync_source : inst.ring_mod_source;
    if (!want_args(r, toks, 1, 1)) return;
    if (toks[1].text == "self" && !toks[1].quoted) {
      // 255 stands for "self", as the field kind's comment gives it.
      field = 0xFF;
    } else {
      set_int(r, toks, 0, 254, field);
    }
  } else {
    error(r, toks[0], "unknown instrument field '" + shown(k) + "'" +
                          text_suggest(k, words_of(INSTRUMENT_FIELDS, std::size(INSTRUMENT_FIELDS))));
  }
}

// Steps come as numbers in rising order. A step never given keeps its earlier value, from the
// defaults or from a preset.
void program_line(Reader& r, const std::vector<Token>& toks) {
  Instrument scratch;
  Instrument& inst = r.index >= 0 ? r.song.instruments[r.index] : scratch;
  int64_t k = 0;
  if (!parse_int(r, toks[0], 0, PROGRAM_STEPS - 1, k)) return;
  if (k <= r.last_row) {
    error(r, toks[0], "program steps must be in rising order (step " + std::to_string(k) + " after step " +
                          std::to_string(r.last_row) + ")");
    return;
  }
  r.last_row = static_cast<int>(k);
  if (toks.size() < 2) {
    error(r, toks[0], "program step " + std::to_string(k) + " needs a command");
    return;
  }
  const Token& w = toks[1];
  std::string word = w.text;
  for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  uint16_t step = 0;
  size_t next = 2;
  if (w.quoted) {
    error(r, w, "expected a program step, found a string");
    return;
  } else if (word == "END" || word == "NOP") {
    // END and NOP take no argument.
    step = word == "END" ? PROG_END : PROG_EMPTY;
  } else if (word == "JUMP" || word == "LOOP" || word == "LOOP_BEGIN") {
    int64_t n = 0;
    if (toks.size() > 2) {
      if (!parse_int(r, toks[2], 0, word == "JUMP" ? 253 : 255, n)) return;
      next = 3;
    } else if (word != "LOOP_BEGIN") {
      error(r, w, word + " needs " + (word == "JUMP" ? "a step number" : "a pass count"));
      return;
    }
    // The kind goes in the high byte and the count or target in the low byte. Example: "LOOP 3" is
    // 0xFE03, and LOOP_BEGIN without a count is 0xFD00.
    step = static_cast<uint16_t>((word == "JUMP" ? 0xFF00 : word == "LOOP" ? 0xFE00 : 0xFD00) | n);
    if (word == "JUMP" && n > 31) {
      warn(r, toks[2], "JUMP " + std::to_string(n) + " is past step 31; the program jumps to step " +
                           std::to_string(n & 31));
    }
  } else {
    size_t i = 1;
    if (!parse_command(r, toks, i, step)) return;
    next = i;
    if (next < toks.size() && toks[next].text == "+" && !toks[next].quoted) {
      // '+' sets bit 15. It is refused when bit 15 is already set, or when the result would reach
      // 0xFD00 and so read as a control step. Example: 0x7E00 would become 0xFE00 and is refused.
      if (step >= 0x8000 || (step | 0x8000) >= 0xFD00) {
        error(r, toks[next], "this command cannot be united with the next step");
        return;
      }
      step = static_cast<uint16_t>(step | 0x8000);
      ++next;
    }
  }
  if (next < toks.size()) {
    error(r, toks[next], "unexpected '" + shown(toks[next].text) + "' after the program step");
    return;
  }
  inst.program[k] = step;
}

// POSITION pattern N|NAME [transpose T] [xCOUNT]: COUNT placements, one
// after the other.
void sequence_line(Reader& r, const std::vector<Token>& toks) {
  int64_t pos = 0, pat = 0, offset = 0, count = 1;
  if (!parse_int(r, toks[0], 0, 65535, pos)) return;
  if (toks.size() < 3 || toks[1].text != "pattern") {
    error(r, toks.size() > 1 ? toks[1] : toks[0], "expected 'POSITION pattern N [transpose T]'");
    return;
  }
  std::string name;
  const Token& which = toks[2];
  // A version 2 name is kept and resolved at the end; the entry's pattern number stays 0 until
  // then.
  if (r.version >= 2 && !which.quoted && !which.text.empty() && !(which.text[0] >= '0' && which.text[0] <= '9')) {
    name = which.text;
  } else if (!parse_int(r, which, 0, 65535, pat)) {
    return;
  }
  size_t i = 3;
  if (i < toks.size() && toks[i].text == "transpose" && !toks[i].quoted) {
    if (i + 1 >= toks.size()) {
      error(r, toks[i], "expected 'transpose T' after the pattern");
      return;
    }
    if (!parse_int(r, toks[i + 1], -128, 127, offset)) return;
    i += 2;
  }
  if (i < toks.size() && r.version >= 2 && toks[i].text.size() > 1 && toks[i].text[0] == 'x' && !toks[i].quoted) {
    Token n = toks[i];
    n.text.erase(0, 1);
    ++n.column;
    if (!parse_int(r, n, 1, 65535, count)) return;
    ++i;
  }
  if (i < toks.size()) {
    error(r, toks[i], r.version >= 2 ? "expected 'transpose T' or a count such as x4 after the pattern"
                                     : "expected 'transpose T' after the pattern");
    return;
  }
  if (r.index < 0) return;
  auto& seq = r.song.sequences[r.index];
  for (int64_t k = 0; k < count; ++k) {
    // The 65535 cap and the budget are checked for each entry, so a large count stops at the first
    // that does not fit.
    if (seq.size() >= 65535) {
      error(r, toks[0], "a sequence holds at most 65535 entries");
      return;
    }
    if (!load_budget_take(r.budget, 1, sizeof(SequenceEntry))) {
      error(r, toks[0], "the song is too large");
      return;
    }
    // Repeats follow one another; their rows are known once the pattern is.
    r.pattern_refs.push_back({r.index, seq.size(), name, here(r, which)});
    r.pattern_refs.back().repeat = static_cast<int>(k);
    seq.push_back(SequenceEntry{static_cast<uint16_t>(pos), static_cast<uint16_t>(pat), static_cast<int8_t>(offset)});
  }
}

// The step at a row of the open pattern; a pattern given without a size
// grows to hold it. Null (reported) past the end.
PatternStep* row_at(Reader& r, int64_t row, const Token& at) {
  static PatternStep scratch;
  if (r.index < 0) return &scratch;
  Pattern& p = r.song.patterns[static_cast<size_t>(r.index)];
  if (row < p.step_count) return &p.steps[static_cast<size_t>(row)];
  // The cap of 65534 keeps row + 1 within the 16-bit step count.
  if (r.pattern_sized || row > 65534) {
    error(r, at, "row " + std::to_string(row) + " is past the pattern's " + std::to_string(p.step_count) + " rows");
    return nullptr;
  }
  // Only the added rows are charged to the budget, and they are filled with empty steps.
  if (!load_budget_take(r.budget, static_cast<uint64_t>(row + 1 - p.step_count), sizeof(PatternStep))) {
    error(r, at, "the song is too large");
    return nullptr;
  }
  p.steps.resize(static_cast<size_t>(row) + 1, PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE});
  p.step_count = static_cast<uint16_t>(row + 1);
  return &p.steps[static_cast<size_t>(row)];
}

// A row holds one command. Giving the same command again is accepted.
bool put_command(Reader& r, PatternStep& st, uint16_t command, int64_t row, const Token& at) {
  if (st.command != 0 && st.command != command) {
    error(r, at, "row " + std::to_string(row) + " already has the command " + text_command_words(st.command));
    return false;
  }
  st.command = command;
  return true;
}

void check_volume_column(Reader& r, const Token& at, uint32_t v) {
  // The parse lets through values up to FE; those in 81..9F and F0..FE draw a warning.
  if ((v > 0x80 && v < 0xA0) || v > 0xEF) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X", v);
    warn(r, at, std::string("volume-column value ") + hex + " does nothing (00-80 set the volume, A0-EF are effects)");
  }
}

// An instrument for a pattern line: "NAME" or a number.
bool line_instrument(Reader& r, const Token& t, uint8_t& value) {
  const int n = find_instrument(r, t);
  if (n < 0) return false;
  value = static_cast<uint8_t>(n);
  return true;
}

// melody ["INSTRUMENT"] EVENTS...: notes from the pattern's cursor on.
//   a4:4  the note A4 for 4 rows (a length holds until another is given);
//         without an octave (a:4) the A nearest to the note before
//   ~c5   glide into C5 without a new attack
//   -     nothing new: the sounding note goes on (a tie)
//   ^ r   release the sounding note (a rest)
//   ,v40 volume column on the first row   ,V vibrato on every row
//   ,c0E93 command on the first row       ,C2101 command on every row
//   ,i3   instrument 3 for this note      |  a bar line, for the eye
void melody_line(Reader& r, const std::vector<Token>& toks) {
  size_t i = 1;
  if (i < toks.size() && (toks[i].quoted || (!toks[i].text.empty() && toks[i].text[0] >= '0' && toks[i].text[0] <= '9'))) {
    if (!line_instrument(r, toks[i], r.melody_instrument)) return;
    ++i;
  }
  if (r.melody_instrument == INSTRUMENT_KEEP) {
    error(r, toks[0], "'melody' needs its instrument first, as \"NAME\" or a number");
    return;
  }
  for (; i < toks.size(); ++i) {
    const Token& t = toks[i];
    std::string word = t.text;
    while (!word.empty() && word.front() == '|') word.erase(0, 1);
    while (!word.empty() && word.back() == '|') word.pop_back();
    if (word.empty()) continue;
    const size_t comma = word.find(',');
    std::string head = word.substr(0, comma);
    const std::string mods = comma == std::string::npos ? "" : word.substr(comma + 1);
    const bool glide = !head.empty() && head[0] == '~';
    if (glide) head.erase(0, 1);
    const size_t colon = head.find(':');
    const std::string what = head.substr(0, colon);
    if (colon != std::string::npos) {
      Token len = t;
      len.text = head.substr(colon + 1);
      int64_t n = 0;
      // A length set here holds for the following notes until another is given.
      if (!parse_int(r, len, 1, 65535, n)) return;
      r.melody_length = static_cast<int>(n);
    }
    const int64_t row = r.cursor;
    const int64_t rows = r.melody_length;
    PatternStep* first = row_at(r, row, t);
    // The last row is made first, so an unsized pattern grows once. first is then fetched again,
    // because the growth may have moved the steps.
    if (first == nullptr || row_at(r, row + rows - 1, t) == nullptr) return;
    first = row_at(r, row, t);
    if (what == "-") {
    } else if (what == "^" || what == "r") {
      first->note = NOTE_RELEASE;
    } else {
      int note = 0;
      if (!text_melody_note(what, r.last_melody_note, note)) {
        error(r, t, "expected a note such as a4, c#5, bb or a tie '-' or rest '^', found '" + shown(what) + "'");
        return;
      }
      r.last_melody_note = note;
      first->note = static_cast<uint8_t>(note);
      first->instrument = r.melody_instrument;
      // A glide marks the row as both slide and legato, so the note bends without a new attack.
      if (glide) first->ctrl = static_cast<uint8_t>(first->ctrl | STEP_SLIDE | STEP_LEGATO);
    }
    size_t m = 0;
    while (m < mods.size()) {
      size_t end = mods.find(',', m);
      if (end == std::string::npos) end = mods.size();
      Token mod = t;
      mod.text = mods.substr(m, end - m);
      mod.column = t.column + static_cast<uint32_t>(comma + 1 + m);
      m = end + 1;
      Token arg = mod;
      arg.text = mod.text.empty() ? "" : mod.text.substr(1);
      arg.column = mod.column + 1;
      uint32_t v = 0;
      const char kind = mod.text.empty() ? 0 : mod.text[0];
      if (kind == 'v') {
        if (!parse_hex(r, arg, 2, 0x80, v, "a volume")) return;
        first->volume = static_cast<uint8_t>(v);
      } else if (kind == 'V' && arg.text.empty()) {
        // The note's rows were made above, so each lookup finds its row.
        for (int64_t k = row; k < row + rows; ++k) {
          PatternStep* st = row_at(r, k, mod);
          st->ctrl = static_cast<uint8_t>(st->ctrl | STEP_VIBRATO);
        }
      } else if (kind == 'c' || kind == 'C') {
        if (!parse_hex(r, arg, 4, 0xFFFF, v, "a command word")) return;
        // 'c' writes the command on the first row only; 'C' writes it on every row of the note.
        for (int64_t k = row; k < (kind == 'c' ? row + 1 : row + rows); ++k) {
          if (!put_command(r, *row_at(r, k, mod), static_cast<uint16_t>(v), k, mod)) return;
        }
      } else if (kind == 'i') {
        int64_t n = 0;
        // Refused when the first row's note is NOTE_RELEASE or above.
        if (first->note >= NOTE_RELEASE) {
          error(r, mod, "an instrument needs a note");
          return;
        }
        if (!parse_int(r, arg, 0, 254, n)) return;
        first->instrument = static_cast<uint8_t>(n);
        // A number given here is not checked now; it is recorded and checked against the song's
        // instruments at the end.
        r.instrument_uses.push_back({first->instrument, here(r, arg)});
      } else {
        error(r, mod, "unknown note modifier '" + shown(mod.text) + "' (v volume, V vibrato, c/C command, i instrument)");
        return;
      }
    }
    r.cursor = static_cast<int>(row + rows);
  }
}

// Returns the first kit with the name, or null after an error that offers near names.
const Kit* find_kit(Reader& r, const Token& t) {
  std::vector<std::string> known;
  for (const Kit& k : r.kits) {
    if (k.name == t.text) return &k;
    known.push_back(k.name);
  }
  error(r, t, "no kit is named '" + shown(t.text) + "'" + text_suggest(t.text, known));
  return nullptr;
}

// grid KIT STEPS...: one letter a row from the cursor on, '.' for nothing.
// A capital letter that the kit does not name plays its small letter at
// full volume (an accent).
void grid_line(Reader& r, const std::vector<Token>& toks) {
  if (toks.size() < 2) {
    error(r, toks[0], "'grid' needs its kit and the steps");
    return;
  }
  const Kit* kit = find_kit(r, toks[1]);
  if (kit == nullptr) return;
  for (size_t i = 2; i < toks.size(); ++i) {
    const Token& t = toks[i];
    for (size_t c = 0; c < t.text.size(); ++c) {
      const char ch = t.text[c];
      if (ch == '|') continue;
      Token at = t;
      at.column = t.column + static_cast<uint32_t>(c);
      PatternStep* st = row_at(r, r.cursor, at);
      if (st == nullptr) return;
      if (ch != '.') {
        const KitHit* hit = nullptr;
        bool accent = false;
        for (const KitHit& h : kit->hits) {
          if (h.symbol == ch) hit = &h;
        }
        // When the capital is not in the kit, its small letter is used, with the accent.
        if (hit == nullptr && ch >= 'A' && ch <= 'Z') {
          for (const KitHit& h : kit->hits) {
            if (h.symbol == ch + 32) hit = &h;
          }
          accent = true;
        }
        if (hit == nullptr) {
          error(r, at, std::string("kit '") + shown(kit->name) + "' has no '" + shown(std::string(1, ch)) + "'");
          return;
        }
        // The hit replaces the whole row but keeps a command already there, for example one set by
        // 'at'. A different command from the kit is then an error.
        const uint16_t command = st->command;
        *st = hit->step;
        if (accent) st->volume = 0x80;
        if (command != 0 && !put_command(r, *st, command, r.cursor, at)) return;
      }
      ++r.cursor;
    }
  }
}

// chords ["INSTRUMENT"] CHORDS... [rhythm STEPS] [octave N]: a chord a bar.
// Each struck row holds the chord's lowest note and its two upper notes as
// ARPEGGIO_NOTES, which an instrument arpeggiates with its program or sounds
// at once with multiosc. Without a rhythm a chord is struck at its bar's
// start, and not again in a bar that repeats it; a rhythm is one bar of x
// (strike), o (soft strike), ^ (release) and '.'.
void chords_line(Reader& r, const std::vector<Token>& toks) {
  size_t i = 1;
  if (i < toks.size() && (toks[i].quoted || (!toks[i].text.empty() && toks[i].text[0] >= '0' && toks[i].text[0] <= '9'))) {
    if (!line_instrument(r, toks[i], r.melody_instrument)) return;
    ++i;
  }
  if (r.melody_instrument == INSTRUMENT_KEEP) {
    error(r, toks[0], "'chords' needs its instrument first, as \"NAME\" or a number");
    return;
  }
  std::vector<std::pair<TextChord, Token>> chords;
  std::string rhythm;
  Token rhythm_at;
  int64_t octave = 0;
  for (; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.text == "|") continue;
    if ((t.text == "rhythm" || t.text == "octave") && !t.quoted) {
      if (i + 1 >= toks.size()) {
        error(r, t, "'" + t.text + "' needs a value");
        return;
      }
      if (t.text == "octave") {
        if (!parse_int(r, toks[i + 1], -8, 8, octave)) return;
      } else {
        rhythm_at = toks[i + 1];
        for (char c : toks[i + 1].text) {
          if (c != '|') rhythm += c;
        }
        // Bar marks in the rhythm are dropped before its length is compared with rows-per-bar.
        if (static_cast<int>(rhythm.size()) != r.rows_per_bar) {
          error(r, toks[i + 1], "a rhythm is one bar: " + std::to_string(r.rows_per_bar) + " steps");
          return;
        }
      }
      ++i;
      continue;
    }
    TextChord c;
    if (!text_chord_parse(t.text, c)) {
      error(r, t, "expected a chord such as Am, F, C#m, Bb, Gsus4, Bdim or Caug, found '" + shown(t.text) + "'");
      return;
    }
    chords.push_back({c, t});
  }
  for (size_t b = 0; b < chords.size(); ++b) {
    uint8_t note = 0, intervals = 0;
    text_chord_voicing(chords[b].first, r.chord_floor, note, intervals);
    const int pitch = note + 12 * static_cast<int>(octave);
    // An octave shift can move the voicing out of 0..239, which is then refused.
    if (pitch < 0 || pitch > 239) {
      error(r, chords[b].second, "the chord falls outside the notes C-0..B-19");
      return;
    }
    const int64_t start = r.cursor;
    // The bar's last row is made first, so an unsized pattern grows once before the rows are
    // written.
    if (row_at(r, start + r.rows_per_bar - 1, chords[b].second) == nullptr) return;
    // Compared as text, so "Am Am" strikes once, at the first bar.
    const bool same = b > 0 && chords[b].second.text == chords[b - 1].second.text;
    for (int k = 0; k < r.rows_per_bar; ++k) {
      const char c = rhythm.empty() ? (k == 0 && !same ? 'x' : '.') : rhythm[static_cast<size_t>(k)];
      PatternStep* st = row_at(r, start + k, chords[b].second);
      if (c == 'x' || c == 'o') {
        st->note = static_cast<uint8_t>(pitch);
        st->instrument = r.melody_instrument;
        if (!put_command(r, *st, static_cast<uint16_t>(0x1000 | intervals), start + k, chords[b].second)) return;
        // A soft strike is the same note at volume 0x50.
        if (c == 'o') st->volume = 0x50;
      } else if (c == '^') {
        st->note = NOTE_RELEASE;
      } else if (c != '.') {
        error(r, rhythm_at, "a rhythm holds x, o, ^ and '.', not '" + shown(std::string(1, c)) + "'");
        return;
      }
    }
    r.cursor = static_cast<int>(start + r.rows_per_bar);
  }
}

// at ROWS COMMAND PARAM [for N rows]: ROWS is a row, a range A-B, a range
// with a step A-B/S, or a list of these joined by commas.
void at_line(Reader& r, const std::vector<Token>& toks) {
  if (toks.size() < 3) {
    error(r, toks[0], "'at' needs rows and a command");
    return;
  }
  std::vector<int64_t> rows;
  const std::string& row_list = toks[1].text;
  size_t p = 0;
  while (p <= row_list.size()) {
    size_t end = row_list.find(',', p);
    if (end == std::string::npos) end = row_list.size();
    const std::string part = row_list.substr(p, end - p);
    Token t = toks[1];
    t.column += static_cast<uint32_t>(p);
    const size_t dash = part.find('-');
    const size_t slash = part.find('/');
    int64_t a = 0, b = 0, step = 1;
    // min also covers the case where a dash or slash is missing, because npos is larger than any
    // position.
    t.text = part.substr(0, std::min(dash, slash));
    if (!parse_int(r, t, 0, 65534, a)) return;
    b = a;
    if (dash != std::string::npos) {
      t.text = part.substr(dash + 1, slash == std::string::npos ? std::string::npos : slash - dash - 1);
      // The end of a range may not lie before its start.
      if (!parse_int(r, t, a, 65534, b)) return;
    }
    if (slash != std::string::npos) {
      t.text = part.substr(slash + 1);
      if (!parse_int(r, t, 1, 65535, step)) return;
    }
    for (int64_t k = a; k <= b && rows.size() < 65536; k += step) rows.push_back(k);
    p = end + 1;
  }
  size_t i = 2;
  uint16_t command = 0;
  if (!parse_command(r, toks, i, command)) return;
  if (i < toks.size()) {
    int64_t n = 0;
    if (toks[i].text != "for" || i + 2 >= toks.size() || toks[i + 2].text != "rows" || toks.size() != i + 3) {
      error(r, toks[i], "expected 'for N rows' after the command");
      return;
    }
    if (!parse_int(r, toks[i + 1], 1, 65535, n)) return;
    const std::vector<int64_t> starts = rows;
    rows.clear();
    for (int64_t s0 : starts) {
      for (int64_t k = s0; k < s0 + n && rows.size() < 65536; ++k) rows.push_back(k);
    }
  }
  for (int64_t row : rows) {
    PatternStep* st = row_at(r, row, toks[1]);
    // Stops at the first failing row; the rows before it keep the command.
    if (st == nullptr || !put_command(r, *st, command, row, toks[1])) return;
  }
}

// In version 2, 'melody', 'grid', 'chords' and 'at' are tried first. Otherwise the line is a
// tracker row: ROW NOTE [INSTRUMENT] [VOLUME] [CONTROL] [COMMAND PARAM]. The step is built whole
// and stored only when every column was read, replacing anything the row held before.
void pattern_line(Reader& r, const std::vector<Token>& toks) {
  const std::string& k = toks[0].text;
  if (r.version >= 2 && !toks[0].quoted) {
    if (k == "melody") return melody_line(r, toks);
    if (k == "grid") return grid_line(r, toks);
    if (k == "chords") return chords_line(r, toks);
    if (k == "at") return at_line(r, toks);
  }
  int64_t row = 0;
  // An unsized pattern accepts any row number here, and row_at grows it to fit.
  const int64_t rows = r.index >= 0 && r.pattern_sized ? r.song.patterns[r.index].step_count : 65535;
  if (rows == 0) {
    error(r, toks[0], "the pattern has no rows");
    return;
  }
  if (!toks[0].quoted && !k.empty() && !(k[0] >= '0' && k[0] <= '9') && r.version >= 2) {
    static const char* const words[] = {"melody", "grid", "chords", "at"};
    error(r, toks[0], "expected a row number, melody, grid, chords or at, found '" + shown(k) + "'" +
                          text_suggest(k, words_of(words, std::size(words))));
    return;
  }
  if (!parse_int(r, toks[0], 0, rows - 1, row)) return;
  if (row <= r.last_row) {
    error(r, toks[0], "rows must be in rising order (row " + std::to_string(row) + " after row " +
                          std::to_string(r.last_row) + ")");
    return;
  }
  r.last_row = static_cast<int>(row);
  PatternStep st{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE};
  if (toks.size() < 2) {
    error(r, toks[0], "row " + std::to_string(row) + " needs at least its note column");
    return;
  }
  const Token& note = toks[1];
  // "---" leaves the note empty.
  if (note.text == "---") {
  } else if (note.text == "OFF" || note.text == "off" || note.text == "===") {
    st.note = NOTE_RELEASE;
  } else {
    uint32_t n = 0;
    if (!parse_note(r, note, 253, n)) return;
    st.note = static_cast<uint8_t>(n);
  }
  if (toks.size() > 2 && toks[2].text != "..") {
    uint32_t v = 0;
    if (toks[2].quoted && r.version >= 2) {
      if (!line_instrument(r, toks[2], st.instrument)) return;
    } else {
      // A hexadecimal instrument is only recorded here and checked against the song's instruments
      // at the end.
      if (!parse_hex(r, toks[2], 2, 0xFE, v, "an instrument")) return;
      st.instrument = static_cast<uint8_t>(v);
      r.instrument_uses.push_back({st.instrument, here(r, toks[2])});
    }
  }
  if (toks.size() > 3 && toks[3].text != "..") {
    uint32_t v = 0;
    if (!parse_hex(r, toks[3], 2, 0xFE, v, "a volume")) return;
    st.volume = static_cast<uint8_t>(v);
    check_volume_column(r, toks[3], v);
  }
  if (toks.size() > 4) {
    const Token& c = toks[4];
    // L, S and V in those positions set bits 0, 1 and 2; '.' leaves a bit clear.
    static const char letters[3] = {'L', 'S', 'V'};
    bool ok = c.text.size() == 3 && !c.quoted;
    for (int i = 0; ok && i < 3; ++i) {
      char ch = c.text[i];
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      if (ch == letters[i]) {
        st.ctrl = static_cast<uint8_t>(st.ctrl | (1 << i));
      } else if (ch != '.') {
        ok = false;
      }
    }
    if (!ok) {
      error(r, c, "expected the control column (L, S, V or '.' in that order), found '" + shown(c.text) + "'");
      return;
    }
  }
  // "." stands for an empty command column; after it, nothing more may follow.
  if (toks.size() > 5 && toks[5].text != ".") {
    size_t i = 5;
    if (!parse_command(r, toks, i, st.command)) return;
    if (i < toks.size()) {
      error(r, toks[i], "unexpected '" + shown(toks[i].text) + "' after the command");
      return;
    }
  } else if (toks.size() > 6) {
    error(r, toks[6], "unexpected '" + shown(toks[6].text) + "' after the row");
    return;
  }
  PatternStep* dest = row_at(r, row, toks[0]);
  if (dest != nullptr) *dest = st;
}

// A key given twice is refused. A repeated 'samples' still enters the sample block, so its numbers
// are not read as wave fields.
void wave_line(Reader& r, const std::vector<Token>& toks) {
  WaveEntry scratch;
  WaveEntry& e = r.index >= 0 ? r.song.waves[r.index] : scratch;
  const std::string& k = toks[0].text;
  if (!first_time(r, r.seen, toks[0])) {
    if (k == "samples") r.block = Block::Samples;  // its lines still belong to it
    return;
  }
  if (k == "flags") {
    set_flags(r, toks, TEXT_WAVE_FLAGS, e.flags);
  } else if (k == "rate") {
    // An explicit rate is kept when a wave file is loaded.
    if (set_int(r, toks, 0, 0xFFFFFFFF, e.sample_rate)) r.wave.rate_given = true;
  } else if (k == "loop") {
    int64_t b = 0, n = 0;
    if (!want_args(r, toks, 2, 2) || !parse_int(r, toks[1], 0, 0xFFFFFFFF, b) ||
        !parse_int(r, toks[2], 0, 0xFFFFFFFF, n)) {
      return;
    }
    // Kept in the draft and checked against the length only when the block ends.
    r.wave.loop_given = true;
    r.wave.loop_begin = static_cast<uint32_t>(b);
    r.wave.loop_end = static_cast<uint32_t>(n);
    r.wave.loop_line = r.line;
    r.wave.loop_column = toks[1].column;
  } else if (k == "base-note") {
    uint32_t n = 0;
    int64_t fine = 0;
    if (!want_args(r, toks, 1, 2) || !parse_note(r, toks[1], 255, n)) return;
    if (toks.size() > 2) {
      if (toks[2].text.empty() || toks[2].text[0] != '+') {
        error(r, toks[2], "expected '+FINE' (1/256 semitones) after the note");
        return;
      }
      if (!parse_int(r, toks[2], 0, 255, fine)) return;
    }
    // Stored as note * 256 + fine. Example: "C-4 +128" is 48 * 256 + 128 = 12416; parse_int
    // accepts the leading '+'.
    e.base_note = static_cast<uint16_t>(n * 256 + static_cast<uint32_t>(fine));
  } else if (k == "samples") {
    r.block = Block::Samples;
    if (!want_args(r, toks, 0, 0)) return;
    if (!r.wave.file.empty()) error(r, toks[0], "a wave takes its samples from 'file' or 'samples', not both");
    r.wave.has_samples = true;
  } else if (k == "file") {
    if (!want_args(r, toks, 1, 1)) return;
    if (!toks[1].quoted || toks[1].text.empty()) {
      error(r, toks[1], "expected a quoted file name");
      return;
    }
    if (r.wave.has_samples) {
      error(r, toks[0], "a wave takes its samples from 'file' or 'samples', not both");
      return;
    }
    r.wave.file = toks[1].text;
    r.wave.file_line = r.line;
    r.wave.file_column = toks[1].column;
  } else {
    static const char* const fields[] = {"flags", "rate", "loop", "base-note", "samples", "file"};
    error(r, toks[0], "unknown wave field '" + shown(k) + "'" + text_suggest(k, words_of(fields, std::size(fields))));
  }
}

// A bad number is reported and skipped, so the rest of the line is still read. Each sample is
// charged to the budget.
void samples_line(Reader& r, const std::vector<Token>& toks) {
  for (const Token& t : toks) {
    int64_t v = 0;
    if (!parse_int(r, t, -32768, 32767, v)) continue;
    if (!load_budget_take(r.budget, 1, sizeof(int16_t))) {
      error(r, t, "the song is too large");
      return;
    }
    r.wave.samples.push_back(static_cast<int16_t>(v));
  }
}

// The wave's samples and loop, once its block is complete.
void finish_wave(Reader& r) {
  if (r.index < 0) return;
  WaveEntry& e = r.song.waves[r.index];
  const uint32_t flags = e.flags;
  if (!r.wave.file.empty()) {
    std::vector<uint8_t> bytes;
    std::string why = "cannot be read here";
    WaveEntry loaded;
    if (r.source.read_file == nullptr || !r.source.read_file(r.source.user, r.wave.file, bytes, why)) {
      error_at(r, r.wave.file_line, r.wave.file_column, "wave file '" + shown(r.wave.file) + "': " + why);
    } else if (!load_budget_take(r.budget, bytes.size(), 1)) {
      error_at(r, r.wave.file_line, r.wave.file_column, "the song is too large");
    } else if (!wave_from_wav(bytes.data(), bytes.size(), loaded, why)) {
      error_at(r, r.wave.file_line, r.wave.file_column, "wave file '" + shown(r.wave.file) + "': " + why);
    } else {
      e.data = std::move(loaded.data);
      e.length = loaded.length;
      // A rate the text gave wins over the file's rate.
      if (!r.wave.rate_given) e.sample_rate = loaded.sample_rate;
    }
  } else if (!r.wave.samples.empty()) {
    e.length = static_cast<uint32_t>(r.wave.samples.size());
    e.data = std::move(r.wave.samples);
  }
  e.flags = flags;
  if (r.wave.loop_given) {
    if (r.wave.loop_end > e.length) {
      error_at(r, r.wave.loop_line, r.wave.loop_column,
               "the loop ends at " + std::to_string(r.wave.loop_end) + ", past the " + std::to_string(e.length) +
                   " samples");
    } else if (r.wave.loop_begin > r.wave.loop_end) {
      error_at(r, r.wave.loop_line, r.wave.loop_column, "the loop begins after its end");
    } else {
      e.loop_begin = r.wave.loop_begin;
      e.loop_end = r.wave.loop_end;
    }
  }
}

// 'end' closes one level. A program returns to its instrument with the instrument's keys restored,
// sample data returns to its wave, and a wave is finished before going back to the top level.
void close_block(Reader& r, const std::vector<Token>& toks) {
  if (toks.size() > 1) error(r, toks[1], "unexpected '" + shown(toks[1].text) + "' after 'end'");
  switch (r.block) {
    case Block::Program:
      r.block = Block::Instrument;
      r.seen = r.outer_seen;
      return;
    case Block::Samples:
      r.block = Block::Wave;
      return;
    case Block::Wave:
      finish_wave(r);
      break;
    default:
      break;
  }
  r.block = Block::Top;
}

// Does this line open a new top-level block (or set a header) rather than
// belong to the open block? Then the open block lacks its 'end'.
bool starts_top_level(const Reader& r, const std::vector<Token>& toks) {
  const Token& key = toks[0];
  if (key.quoted) return false;
  const std::string& k = key.text;
  if (k == "instrument" || k == "sequence" || k == "pattern" || k == "bus" || k == "title" || k == "channels" ||
      k == "channel" || k == "speed" || k == "length") {
    return true;
  }
  if (r.version >= 2 && (k == "kit" || k == "section" || k == "order" || k == "include" || k == "bpm")) return true;
  if (k == "wave") {
    // An instrument's 'wave N' or 'wave "NAME"' is its field.
    return !(r.block == Block::Instrument && toks.size() <= 2);
  }
  return false;
}

// An 'end' outside any block falls through to top_line, which reports it.
void read_line(Reader& r, const std::vector<Token>& toks) {
  if (toks[0].text == "end" && !toks[0].quoted && r.block != Block::Top) return close_block(r, toks);
  if (r.block != Block::Top && starts_top_level(r, toks)) {
    // Reported once, here; the line is then read as the start it is.
    error_at(r, r.line, toks[0].column,
             "'" + shown(toks[0].text) + "' begins a new block, but the block opened at line " +
                 std::to_string(r.block_line) + " has no 'end'");
    // The levels are unwound in the same order that 'end' would close them, so a wave's samples
    // are still applied.
    if (r.block == Block::Program) r.block = Block::Instrument;
    if (r.block == Block::Samples) r.block = Block::Wave;
    if (r.block == Block::Wave) finish_wave(r);
    r.block = Block::Top;
  }
  switch (r.block) {
    case Block::Top: return top_line(r, toks);
    case Block::Bus: return bus_line(r, toks);
    case Block::Instrument: return instrument_line(r, toks);
    case Block::Program: return program_line(r, toks);
    case Block::Sequence: return sequence_line(r, toks);
    case Block::Pattern: return pattern_line(r, toks);
    case Block::Wave: return wave_line(r, toks);
    case Block::Samples: return samples_line(r, toks);
    case Block::Kit: return kit_line(r, toks);
    case Block::Section: return section_line(r, toks);
  }
}

// The defaults that a text keeps for every key it does not give.
void start_song(Song& s) {
  s = Song{};
  s.channel_count = 4;
  s.speed1 = 6;
  s.speed2 = 6;
  s.rate = 50;
  s.multiplex_period = 3;
  s.channel_volume.fill(128);
  s.channel_pan.fill(0);
}

// Reads the lines of one text: the song's own, or one that it includes.
void read_text(Reader& r, const char* text, size_t size, bool outermost) {
  std::vector<Token> toks;
  size_t at = 0;
  // A byte-order mark, as some editors write one, is not part of the text.
  if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) at = 3;
  bool first = true;
  while (at < size && !r.stopped) {
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    ++r.line;
    const std::string_view line(text + at, end - at);
    at = end + 1;
    if (!tokenize(r, line, toks) || toks.empty()) continue;
    if (first) {
      first = false;
      const bool is_header = toks[0].text == "qev-song-text" && !toks[0].quoted;
      if (outermost) {
        r.header_seen = true;
        // Only "1" and "2" are versions; anything else on a header line is refused and the line is
        // skipped.
        if (is_header && toks.size() == 2 && (toks[1].text == "1" || toks[1].text == "2")) {
          r.version = toks[1].text == "2" ? 2 : 1;
          continue;
        }
        error(r, toks[0], "the text must begin with the line 'qev-song-text 1' or 'qev-song-text 2'");
        // A first line that is not a header is reported and then read as an ordinary line.
        if (is_header) continue;
      } else if (is_header) {
        // An included text is always read under the including text's version; its own header is
        // only checked.
        if (toks.size() != 2 || toks[1].text != "2") error(r, toks[0], "an included text is read as 'qev-song-text 2'");
        continue;
      }
    }
    read_line(r, toks);
  }
}

// A pattern by name or number, or -1 (reported).
int find_pattern(Reader& r, const std::string& name, const Place& at) {
  for (size_t i = 0; i < r.pattern_names.size(); ++i) {
    if (r.pattern_names[i] == name) return static_cast<int>(i);
  }
  std::vector<std::string> known;
  for (const std::string& n : r.pattern_names) {
    if (!n.empty()) known.push_back(n);
  }
  error_place(r, at, "no pattern is named '" + shown(name) + "'" + text_suggest(name, known));
  return -1;
}

// Lays the sections out in song order onto the channels' sequences.
void place_sections(Reader& r) {
  Song& song = r.song;
  std::vector<std::pair<std::string, Place>> order = r.order;
  if (order.empty()) {
    for (const Section& sec : r.sections) order.push_back({sec.name, sec.at});
  }
  std::vector<std::string> known;
  for (const Section& sec : r.sections) known.push_back(sec.name);
  uint32_t position = 0;
  bool loop_found = r.loop_section.empty();
  std::vector<const SectionLine*> reported;  // a section played twice reports its lines once
  std::vector<const Section*> played;
  for (const auto& [name, at] : order) {
    const Section* sec = nullptr;
    for (const Section& candidate : r.sections) {
      if (candidate.name == name) sec = &candidate;
    }
    if (sec == nullptr) {
      error_place(r, at, "no section is named '" + shown(name) + "'" + text_suggest(name, known));
      continue;
    }
    // A section played again repeats no messages; its lines were checked the first time.
    const bool again = std::find(played.begin(), played.end(), sec) != played.end();
    played.push_back(sec);
    // The loop point is set at the first placement of the loop section.
    if (!loop_found && name == r.loop_section) {
      loop_found = true;
      song.loop_point = static_cast<uint16_t>(std::min<uint32_t>(position, 65535));
    }
    int longest = 0;
    for (const SectionLine& line : sec->lines) {
      uint32_t p = position;
      for (const SectionItem& item : line.items) {
        int rows = r.rows_per_bar;
        if (!item.pattern.empty()) {
          int index = -1;
          if (again) {
            // Reported the first time the section played.
            const auto at = std::find(r.pattern_names.begin(), r.pattern_names.end(), item.pattern);
            if (at != r.pattern_names.end()) index = static_cast<int>(at - r.pattern_names.begin());
          } else {
            index = find_pattern(r, item.pattern, item.at);
          }
          // An unknown pattern places nothing and does not advance the line.
          if (index < 0) continue;
          rows = song.patterns[static_cast<size_t>(index)].step_count;
          int transpose = item.transpose;
          if (item.chord_root >= 0) {
            TextChord chord;
            chord.root = item.chord_root;
            // Example: a riff in key A (9) placed at chord F (root 5) is moved by -4.
            transpose = text_chord_offset(chord, r.pattern_keys[static_cast<size_t>(index)]);
          }
          if (p > 65535) {
            if (!again) error_place(r, item.at, "the placement starts past row 65535, the last a song can have");
            break;
          }
          auto& seq = song.sequences[static_cast<size_t>(line.channel)];
          // The entries of a channel must rise in position, including those that 'sequence' blocks
          // or earlier sections put there.
          if (!seq.empty() && seq.back().position >= p) {
            if (!again) {
              error_place(r, item.at, "the channel already has a placement at or after row " + std::to_string(p));
            }
            break;
          }
          if (seq.size() >= 65535 || !load_budget_take(r.budget, 1, sizeof(SequenceEntry))) {
            error_place(r, item.at, "the song is too large");
            break;
          }
          seq.push_back(SequenceEntry{static_cast<uint16_t>(p), static_cast<uint16_t>(index),
                                      static_cast<int8_t>(transpose)});
        }
        p += static_cast<uint32_t>(rows);
      }
      longest = std::max(longest, static_cast<int>(p - position));
      const bool first_time_here = std::find(reported.begin(), reported.end(), &line) == reported.end();
      if (sec->rows >= 0 && static_cast<int>(p - position) > sec->rows && first_time_here) {
        reported.push_back(&line);
        error_place(r, line.at,
                    "the line runs " + std::to_string(static_cast<int>(p - position) - sec->rows) +
                        " rows past the end of section '" + shown(sec->name) + "'");
      }
    }
    // An unsized section advances by its longest line. Example: lines of 32 and 48 rows move the
    // next section 48 rows on.
    position += static_cast<uint32_t>(sec->rows >= 0 ? sec->rows : longest);
  }
  if (!loop_found) error_place(r, r.loop_at, "no section is named '" + shown(r.loop_section) + "'" + text_suggest(r.loop_section, known));
  if (!r.length_given) {
    if (position > 65535) {
      // A position past 65535 means at least one section was played, so order is not empty.
      error_place(r, order.front().second, "the song is " + std::to_string(position) + " rows long; at most 65535 fit");
    } else {
      song.song_length = static_cast<uint16_t>(position);
    }
  }
}

// What can be checked and settled only once the whole text is known.
void finish_song(Reader& r) {
  Song& song = r.song;
  if (!r.sections.empty() && !r.stopped) place_sections(r);
  for (const ChannelUse& u : r.channel_uses) {
    if (u.channel >= song.channel_count) {
      error_place(r, u.at,
                  "channel " + std::to_string(u.channel) + " is beyond the song's " +
                      std::to_string(song.channel_count) + " channels");
    }
  }
  for (const PatternRef& ref : r.pattern_refs) {
    auto& seq = song.sequences[static_cast<size_t>(ref.channel)];
    auto& entry = seq[ref.entry];
    // A repeat follows the entry before it. That entry's pattern was resolved in the previous
    // pass, because the references are kept in the order they were made. Example: "0 pattern 2 x3"
    // with 64-row pattern 2 gives positions 0, 64 and 128.
    if (ref.repeat > 0) {
      const SequenceEntry& before = seq[ref.entry - 1];
      const uint32_t next = before.position + (before.pattern < song.patterns.size()
                                                   ? song.patterns[before.pattern].step_count : 0u);
      if (before.pattern >= song.patterns.size() || next > 65535) {
        // Reported once for a group of repeats, at its first repeat.
        if (ref.repeat == 1) error_place(r, ref.at, "the repeats need a pattern that exists and end before row 65536");
      } else {
        entry.position = static_cast<uint16_t>(next);
      }
    }
    if (!ref.name.empty()) {
      if (ref.repeat == 0) {
        const int index = find_pattern(r, ref.name, ref.at);
        if (index >= 0) entry.pattern = static_cast<uint16_t>(index);
      } else {
        entry.pattern = seq[ref.entry - 1].pattern;
      }
    } else if (ref.repeat == 0 && entry.pattern >= song.patterns.size()) {
      missing(r, ref.at,
              "pattern " + std::to_string(entry.pattern) + " does not exist (the song has " +
                  std::to_string(song.patterns.size()) + "); the channel plays nothing there");
    }
  }
  for (const InstrumentUse& use : r.instrument_uses) {
    if (use.instrument >= song.instruments.size()) {
      missing(r, use.at,
              "instrument " + std::to_string(use.instrument) + " does not exist (the song has " +
                  std::to_string(song.instruments.size()) + "); the row's note is not played");
    }
  }
  // A name must match exactly one defined wave; an empty name is always refused.
  for (const WaveRef& ref : r.wave_refs) {
    int found = -1;
    bool twice = false;
    for (int i = 0; i < r.wave_count; ++i) {
      if (ref.name == r.names[i].data()) {
        twice = twice || found >= 0;
        found = i;
      }
    }
    if (found < 0 || twice || ref.name.empty()) {
      std::vector<std::string> known;
      for (int i = 0; i < r.wave_count; ++i) known.emplace_back(r.names[i].data());
      error_place(r, ref.at,
                  (found < 0 ? "no wave is named '" : "more than one wave is named '") + shown(ref.name) + "'" +
                      (found < 0 ? text_suggest(ref.name, known) : ""));
    } else {
      Instrument& inst = song.instruments[ref.instrument];
      (ref.fm ? inst.fm_wave : inst.wave) = static_cast<uint8_t>(found);
    }
  }
  // Waves that an instrument plays and that hold no samples.
  for (size_t i = 0; i < song.instruments.size() && i < r.wave_at.size(); ++i) {
    const Instrument& inst = song.instruments[i];
    for (int fm = 0; fm < 2; ++fm) {
      const bool plays = fm ? (inst.fm_flags & FM_WAVE) != 0 : (inst.synth_flags & kChannelWave) != 0;
      const int index = fm ? inst.fm_wave : inst.wave;
      const std::string what = fm ? "FM wave " : "wave ";
      if (!plays || r.wave_at[i][fm].line == 0) continue;
      if (index >= MAX_WAVES) {
        warn_place(r, r.wave_at[i][fm], what + std::to_string(index) + " is beyond the 128 waves; the instrument plays none");
      } else if (index >= r.wave_count) {
        missing(r, r.wave_at[i][fm], what + std::to_string(index) + " is not defined; that voice is silent");
      } else if (song.waves[static_cast<size_t>(index)].length == 0) {
        warn_place(r, r.wave_at[i][fm], what + std::to_string(index) + " holds no samples; that voice is silent");
      }
    }
  }
  // A pulse whose width nothing sets: the channel's width is 0 at the start
  // and stays so until a pulse-width command, and a pulse that never
  // switches is silence.
  for (size_t i = 0; i < song.instruments.size() && i < r.wave_at.size(); ++i) {
    const Instrument& inst = song.instruments[i];
    if ((inst.synth_flags & kChannelPulse) != 0 && (inst.flags & INST_SET_PW) == 0 && r.wave_at[i][0].line != 0) {
      warn_place(r, r.wave_at[i][0],
                 "instrument " + std::to_string(i) + " plays a pulse without set-pw: its width is the channel's, 0 " +
                     "(silence) until a SET_PW, PW_UP or PW_DOWN command sets it");
    }
  }
  // At most 255 instruments exist, so the count fits in a byte.
  song.instrument_count = static_cast<uint8_t>(song.instruments.size());
  song.pattern_count = static_cast<uint16_t>(song.patterns.size());
  for (int c = 0; c < MAX_CHANNELS; ++c) song.sequence_length[c] = static_cast<uint16_t>(song.sequences[c].size());
  // Only the names of the waves up to the highest one defined are kept.
  song.wave_names.assign(r.names.begin(), r.names.begin() + r.wave_count);
  song.wave_name_count = r.wave_count;
}

}  // namespace

// Returns true only when no error was reported; warnings fail the read only when
// warnings_as_errors is set. On failure the song is reset to an empty Song, so a half-read song is
// never returned.
bool song_text_read(const char* text, size_t size, const SongTextSource& source, Song& song,
                    std::vector<std::string>& errors) {
  start_song(song);
  Reader r(source, errors, song);
  r.file = source.file_name;
  // Every wave slot has a name before any line refers to it.
  r.names.assign(MAX_WAVES, WaveName{});
  read_text(r, text, size, true);
  // header_seen stays false only for a text that has no words at all.
  if (!r.header_seen && !r.stopped) {
    error_at(r, 1, 1, "the text must begin with the line 'qev-song-text 1' or 'qev-song-text 2'");
  }
  if (r.block != Block::Top && !r.stopped) {
    error_at(r, r.line, 1, "the block opened at line " + std::to_string(r.block_line) + " has no 'end'");
  }
  finish_song(r);
  if (r.error_count == 0) return true;
  song = Song{};
  return false;
}

}  // namespace qev
