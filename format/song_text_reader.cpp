// Reads a song from text. The text is taken line by line; a wrong line is
// reported and skipped, so that one read shows every mistake (up to a limit).
// Nothing read is clamped: a value the model cannot hold is an error. Memory
// grows only with what the text holds, and declared sizes (a pattern's rows)
// are counted against the same budget as a container load.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format/instrument.h"
#include "format/song_text.h"
#include "format/song_text_names.h"
#include "format/stream_fields.h"
#include "format/wave.h"

namespace qev {
namespace {

struct Token {
  std::string text;
  uint32_t column = 0;
  bool quoted = false;
};

enum class Block { Top, Bus, Instrument, Program, Sequence, Pattern, Wave, Samples };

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
struct WaveRef {
  int instrument;
  bool fm;
  std::string name;
  uint32_t line;
  uint32_t column;
};

struct ChannelUse {
  int channel;
  uint32_t line;
  uint32_t column;
};

struct Reader {
  const SongTextSource& source;
  std::vector<std::string>& errors;
  Song& song;
  LoadBudget budget;
  bool stopped = false;
  size_t error_count = 0;
  uint32_t line = 0;

  Block block = Block::Top;
  uint32_t block_line = 0;
  int index = 0;  // of the open block's record
  std::vector<std::string> seen;
  std::vector<std::string> outer_seen;  // the instrument's keys while its program is open
  int last_row = -1;
  WaveDraft wave;
  bool header_seen = false;

  std::vector<std::string> top_seen;
  bool bus_defined[MAX_FX_BUSES] = {};
  bool inst_defined[256] = {};
  bool wave_defined[MAX_WAVES] = {};
  bool seq_defined[MAX_CHANNELS] = {};
  std::vector<uint8_t> pattern_defined;
  std::vector<ChannelUse> channel_uses;
  std::vector<WaveRef> wave_refs;
  int wave_count = 0;
  std::vector<WaveName> names;

  Reader(const SongTextSource& s, std::vector<std::string>& e, Song& g) : source(s), errors(e), song(g) {}
};

void error_at(Reader& r, uint32_t line, uint32_t column, const std::string& message) {
  if (r.stopped) return;
  ++r.error_count;
  r.errors.push_back(r.source.file_name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message);
  if (r.error_count >= SONG_TEXT_MAX_ERRORS) {
    r.errors.push_back(r.source.file_name + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       ": too many errors; stopping here");
    r.stopped = true;
  }
}

void error(Reader& r, const Token& t, const std::string& message) { error_at(r, r.line, t.column, message); }

// A word as it may be shown inside a message: short, and only printable.
std::string shown(const std::string& word) {
  std::string out;
  for (char c : word.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u >= 0x7F) ? '?' : c;
  }
  if (word.size() > 40) out += "...";
  return out;
}

// Splits one line into words and quoted strings; '#' at the start of a word
// begins a comment. False (with the error reported) on a bad string.
bool tokenize(Reader& r, std::string_view text, std::vector<Token>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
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

bool parse_flags(Reader& r, const std::vector<Token>& toks, size_t from, const TextFlagSet& set, uint32_t& value) {
  if (from >= toks.size()) {
    error(r, toks[0], "'" + toks[0].text + "' needs flag names or 'none'");
    return false;
  }
  uint32_t v = 0;
  bool ok = true;
  for (size_t i = from; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.text == "none" && !t.quoted) continue;
    bool found = false;
    for (int k = 0; k < set.count; ++k) {
      if (!t.quoted && t.text == set.names[k].name) {
        v |= set.names[k].bit;
        found = true;
      }
    }
    if (found) continue;
    if (!t.text.empty() && !t.quoted && t.text[0] >= '0' && t.text[0] <= '9') {
      int64_t n = 0;
      if (parse_int(r, t, 0, 0xFFFFFFFF, n)) {
        v |= static_cast<uint32_t>(n);
      } else {
        ok = false;
      }
      continue;
    }
    std::string known;
    for (int k = 0; k < set.count; ++k) known += std::string(k ? ", " : "") + set.names[k].name;
    error(r, t, "unknown flag '" + shown(t.text) + "' (known: " + known + ")");
    ok = false;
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
    const size_t digits = c.param_mask == 0xFFF ? 3 : (c.param_mask == 0x0F ? 1 : 2);
    uint32_t p = 0;
    if (!parse_hex(r, toks[i + 1], digits, c.param_mask, p, "a parameter")) return false;
    value = static_cast<uint16_t>(c.code | p);
    i += 2;
    return true;
  }
  error(r, t, "unknown command '" + shown(t.text) + "'");
  return false;
}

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

template <typename T>
bool set_int(Reader& r, const std::vector<Token>& toks, int64_t low, int64_t high, T& field) {
  if (!want_args(r, toks, 1, 1)) return false;
  int64_t v = 0;
  if (!parse_int(r, toks[1], low, high, v)) return false;
  field = static_cast<T>(v);
  return true;
}

template <typename T>
bool set_flags(Reader& r, const std::vector<Token>& toks, const TextFlagSet& set, T& field) {
  uint32_t v = 0;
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

void open_block(Reader& r, Block b, int index) {
  r.block = b;
  r.block_line = r.line;
  r.index = index;
  r.seen.clear();
  r.last_row = -1;
}

void top_line(Reader& r, const std::vector<Token>& toks) {
  const Token& key = toks[0];
  const std::string& k = key.text;
  Song& s = r.song;
  if (key.quoted) {
    error(r, key, "expected a keyword, found a string");
    return;
  }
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
      s.fx_settings[n] = FxSettings{};
      if (toks.size() > 2) parse_name(r, toks[2], NAME_SIZE - 1, s.fx_settings[n].name.data());
      return open_block(r, Block::Bus, static_cast<int>(n));
    }
    if (k == "instrument") {
      if (!parse_int(r, toks[1], 0, 254, n) || !want_args(r, toks, 1, 2)) return open_block(r, Block::Instrument, -1);
      if (r.inst_defined[n]) error(r, toks[1], "instrument " + std::to_string(n) + " is defined twice");
      r.inst_defined[n] = true;
      while (s.instruments.size() <= static_cast<size_t>(n)) {
        s.instruments.emplace_back();
        inst_defaults(s.instruments.back());
      }
      if (toks.size() > 2) parse_name(r, toks[2], NAME_SIZE - 1, s.instruments[n].name.data());
      return open_block(r, Block::Instrument, static_cast<int>(n));
    }
    if (k == "sequence") {
      if (!parse_int(r, toks[1], 0, MAX_CHANNELS - 1, n) || !want_args(r, toks, 1, 1)) {
        return open_block(r, Block::Sequence, -1);
      }
      if (r.seq_defined[n]) error(r, toks[1], "sequence " + std::to_string(n) + " is defined twice");
      r.seq_defined[n] = true;
      s.sequences[n].clear();
      r.channel_uses.push_back({static_cast<int>(n), r.line, toks[1].column});
      return open_block(r, Block::Sequence, static_cast<int>(n));
    }
    if (k == "wave") {
      if (!parse_int(r, toks[1], 0, MAX_WAVES - 1, n) || !want_args(r, toks, 1, 2)) return open_block(r, Block::Wave, -1);
      if (r.wave_defined[n]) error(r, toks[1], "wave " + std::to_string(n) + " is defined twice");
      r.wave_defined[n] = true;
      r.wave = WaveDraft{};
      r.wave_count = std::max(r.wave_count, static_cast<int>(n) + 1);
      r.names[n] = WaveName{};
      if (toks.size() > 2) parse_name(r, toks[2], NAME_SIZE - 1, r.names[n].data());
      return open_block(r, Block::Wave, static_cast<int>(n));
    }
    // pattern N rows R [aux A]
    int64_t rows = -1, aux = 0;
    bool ok = parse_int(r, toks[1], 0, 65534, n);
    for (size_t i = 2; ok && i < toks.size(); i += 2) {
      if (i + 1 >= toks.size()) {
        error(r, toks[i], "'" + shown(toks[i].text) + "' needs a value");
        ok = false;
      } else if (toks[i].text == "rows" && !toks[i].quoted) {
        ok = parse_int(r, toks[i + 1], 0, 65535, rows);
      } else if (toks[i].text == "aux" && !toks[i].quoted) {
        ok = parse_int(r, toks[i + 1], 0, 255, aux);
      } else {
        error(r, toks[i], "expected 'rows' or 'aux', found '" + shown(toks[i].text) + "'");
        ok = false;
      }
    }
    if (ok && rows < 0) {
      error(r, key, "'pattern' needs 'rows N'");
      ok = false;
    }
    if (!ok) return open_block(r, Block::Pattern, -1);
    if (static_cast<size_t>(n) >= s.patterns.size()) {
      const size_t more = static_cast<size_t>(n) + 1 - s.patterns.size();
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
    if (!load_budget_take(r.budget, static_cast<uint64_t>(rows), sizeof(PatternStep))) {
      error(r, toks[1], "the song is too large");
      return open_block(r, Block::Pattern, -1);
    }
    r.pattern_defined[n] = 1;
    Pattern& p = s.patterns[n];
    p.step_count = static_cast<uint16_t>(rows);
    p.aux = static_cast<uint8_t>(aux);
    p.steps.assign(p.step_count, PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE});
    return open_block(r, Block::Pattern, static_cast<int>(n));
  }

  if (k == "channel") {
    int64_t c = 0;
    if (toks.size() < 2 || !parse_int(r, toks[1], 0, MAX_CHANNELS - 1, c)) {
      if (toks.size() < 2) error(r, key, "'channel' needs its number");
      return;
    }
    r.channel_uses.push_back({static_cast<int>(c), r.line, toks[1].column});
    if (toks.size() == 2) error(r, toks[1], "'channel' needs 'volume V' or 'pan P'");
    for (size_t i = 2; i < toks.size(); i += 2) {
      int64_t v = 0;
      if (i + 1 >= toks.size()) {
        error(r, toks[i], "'" + shown(toks[i].text) + "' needs a value");
      } else if (toks[i].text == "volume" && !toks[i].quoted) {
        if (parse_int(r, toks[i + 1], 0, 255, v)) s.channel_volume[c] = static_cast<uint8_t>(v);
      } else if (toks[i].text == "pan" && !toks[i].quoted) {
        if (parse_int(r, toks[i + 1], -128, 127, v)) s.channel_pan[c] = static_cast<int8_t>(v);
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
    error(r, key, k == "end" ? "'end' without an open block" : "unknown keyword '" + shown(k) + "'");
    return;
  }
  if (!first_time(r, r.top_seen, key)) return;
  if (k == "title") {
    if (want_args(r, toks, 1, 1)) parse_name(r, toks[1], TITLE_SIZE - 1, s.title.data());
  } else if (k == "channels") {
    set_int(r, toks, 0, MAX_CHANNELS, s.channel_count);
  } else if (k == "speed") {
    int64_t a = 0, b = 0;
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
    error(r, toks[0], "unknown bus field '" + shown(k) + "'");
  }
}

template <typename T>
struct IntField {
  const char* name;
  T Instrument::*field;
  int64_t low, high;
};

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
  if ((k == "wave" || k == "fm-wave") && toks.size() == 2 && toks[1].quoted) {
    if (r.index >= 0) r.wave_refs.push_back({r.index, k == "fm-wave", toks[1].text, r.line, toks[1].column});
    return;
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
      set_int(r, toks, 0, 255, inst.filter_mode);
    }
  } else if (k == "sync-source" || k == "ring-source") {
    uint8_t& field = k == "sync-source" ? inst.sync_source : inst.ring_mod_source;
    if (!want_args(r, toks, 1, 1)) return;
    if (toks[1].text == "self" && !toks[1].quoted) {
      field = 0xFF;
    } else {
      set_int(r, toks, 0, 254, field);
    }
  } else {
    error(r, toks[0], "unknown instrument field '" + shown(k) + "'");
  }
}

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
    step = static_cast<uint16_t>((word == "JUMP" ? 0xFF00 : word == "LOOP" ? 0xFE00 : 0xFD00) | n);
  } else {
    size_t i = 1;
    if (!parse_command(r, toks, i, step)) return;
    next = i;
    if (next < toks.size() && toks[next].text == "+" && !toks[next].quoted) {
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

void sequence_line(Reader& r, const std::vector<Token>& toks) {
  int64_t pos = 0, pat = 0, offset = 0;
  if (!parse_int(r, toks[0], 0, 65535, pos)) return;
  if (toks.size() < 3 || toks[1].text != "pattern") {
    error(r, toks.size() > 1 ? toks[1] : toks[0], "expected 'POSITION pattern N [transpose T]'");
    return;
  }
  if (!parse_int(r, toks[2], 0, 65535, pat)) return;
  if (toks.size() > 3) {
    if (toks[3].text != "transpose" || toks.size() != 5) {
      error(r, toks[3], "expected 'transpose T' after the pattern");
      return;
    }
    if (!parse_int(r, toks[4], -128, 127, offset)) return;
  }
  if (r.index < 0) return;
  auto& seq = r.song.sequences[r.index];
  if (seq.size() >= 65535) {
    error(r, toks[0], "a sequence holds at most 65535 entries");
    return;
  }
  if (!load_budget_take(r.budget, 1, sizeof(SequenceEntry))) {
    error(r, toks[0], "the song is too large");
    return;
  }
  seq.push_back(SequenceEntry{static_cast<uint16_t>(pos), static_cast<uint16_t>(pat), static_cast<int8_t>(offset)});
}

void pattern_line(Reader& r, const std::vector<Token>& toks) {
  int64_t row = 0;
  const int64_t rows = r.index >= 0 ? r.song.patterns[r.index].step_count : 65535;
  if (rows == 0) {
    error(r, toks[0], "the pattern has no rows");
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
    if (!parse_hex(r, toks[2], 2, 0xFE, v, "an instrument")) return;
    st.instrument = static_cast<uint8_t>(v);
  }
  if (toks.size() > 3 && toks[3].text != "..") {
    uint32_t v = 0;
    if (!parse_hex(r, toks[3], 2, 0xFE, v, "a volume")) return;
    st.volume = static_cast<uint8_t>(v);
  }
  if (toks.size() > 4) {
    const Token& c = toks[4];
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
  if (r.index >= 0) r.song.patterns[r.index].steps[row] = st;
}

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
    if (set_int(r, toks, 0, 0xFFFFFFFF, e.sample_rate)) r.wave.rate_given = true;
  } else if (k == "loop") {
    int64_t b = 0, n = 0;
    if (!want_args(r, toks, 2, 2) || !parse_int(r, toks[1], 0, 0xFFFFFFFF, b) ||
        !parse_int(r, toks[2], 0, 0xFFFFFFFF, n)) {
      return;
    }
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
    error(r, toks[0], "unknown wave field '" + shown(k) + "'");
  }
}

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

void read_line(Reader& r, const std::vector<Token>& toks) {
  if (toks[0].text == "end" && !toks[0].quoted && r.block != Block::Top) return close_block(r, toks);
  switch (r.block) {
    case Block::Top: return top_line(r, toks);
    case Block::Bus: return bus_line(r, toks);
    case Block::Instrument: return instrument_line(r, toks);
    case Block::Program: return program_line(r, toks);
    case Block::Sequence: return sequence_line(r, toks);
    case Block::Pattern: return pattern_line(r, toks);
    case Block::Wave: return wave_line(r, toks);
    case Block::Samples: return samples_line(r, toks);
  }
}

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

}  // namespace

bool song_text_read(const char* text, size_t size, const SongTextSource& source, Song& song,
                    std::vector<std::string>& errors) {
  start_song(song);
  Reader r(source, errors, song);
  r.names.assign(MAX_WAVES, WaveName{});
  std::vector<Token> toks;
  size_t at = 0;
  // A byte-order mark, as some editors write one, is not part of the text.
  if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) at = 3;
  while (at < size && !r.stopped) {
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    ++r.line;
    const std::string_view line(text + at, end - at);
    at = end + 1;
    if (!tokenize(r, line, toks) || toks.empty()) continue;
    if (!r.header_seen) {
      r.header_seen = true;
      if (toks[0].text != "qev-song-text" || toks.size() != 2 || toks[1].text != "1") {
        error(r, toks[0], "the text must begin with the line 'qev-song-text 1'");
        if (toks[0].text == "qev-song-text") continue;
      } else {
        continue;
      }
    }
    read_line(r, toks);
  }
  if (!r.header_seen && !r.stopped) error_at(r, 1, 1, "the text must begin with the line 'qev-song-text 1'");
  if (r.block != Block::Top && !r.stopped) {
    error_at(r, r.line, 1, "the block opened at line " + std::to_string(r.block_line) + " has no 'end'");
  }

  // What can be checked only once the whole text is known.
  for (const ChannelUse& u : r.channel_uses) {
    if (u.channel >= song.channel_count) {
      error_at(r, u.line, u.column,
               "channel " + std::to_string(u.channel) + " is beyond the song's " +
                   std::to_string(song.channel_count) + " channels");
    }
  }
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
      error_at(r, ref.line, ref.column,
               (found < 0 ? "no wave is named '" : "more than one wave is named '") + shown(ref.name) + "'");
    } else {
      Instrument& inst = song.instruments[ref.instrument];
      (ref.fm ? inst.fm_wave : inst.wave) = static_cast<uint8_t>(found);
    }
  }
  song.instrument_count = static_cast<uint8_t>(song.instruments.size());
  song.pattern_count = static_cast<uint16_t>(song.patterns.size());
  for (int c = 0; c < MAX_CHANNELS; ++c) song.sequence_length[c] = static_cast<uint16_t>(song.sequences[c].size());
  song.wave_names.assign(r.names.begin(), r.names.begin() + r.wave_count);
  song.wave_name_count = r.wave_count;

  if (r.error_count == 0) return true;
  song = Song{};
  return false;
}

}  // namespace qev
