// qev play: real-time playback of song files through the sound device, one
// after another; a full-screen tracker view on a terminal, otherwise one
// status line (or nothing).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/device_player.h"
#include "app/qev/cli.h"
#include "app/qev/describe.h"
#include "app/embedded_song.h"
#include "app/qev/load.h"
#include "app/qev/playlist.h"
#include "app/qev/settings.h"
#include "app/qev/pattern_text.h"
#include "app/qev/status_line.h"
#include "app/qev/system.h"
#include "app/qev/timing.h"
#include "app/qev/value.h"
#include "output/device.h"
#include "output/output.h"
#include "player/channel_state.h"
#include "player/channels.h"
#include "format/song_text_names.h"
#include "player/player.h"
#include "player/song_timing.h"
#include "synth/pan.h"

namespace qev {

const char* const USAGE_PLAY =
    "Usage: qev play [SONG|DIR|LIST.m3u]... [OPTIONS]\n"
    "       qev play --list-devices\n"
    "\n"
    "Plays the songs through the sound device one after another, each from\n"
    "its first row (or R) until its last row is through or it wraps to its\n"
    "loop point; with --repeat N only on the (N+1)th time round. The songs\n"
    "follow one another without a gap (none follows a song repeating for\n"
    "ever). A directory gives its .qev files in name order; a playlist\n"
    "(.m3u, .m3u8) the songs on its lines ('#' lines are comments; relative\n"
    "paths are from the playlist's directory). SONG '-' is read from standard\n"
    "input. With no SONG, the built-in song plays.\n"
    "\n"
    "When standard input and output are a terminal, a full-screen view shows\n"
    "the title, the song's place in the list, the time and the exact total\n"
    "(one pass while repeating for ever), the rows of the patterns playing\n"
    "(note, instrument, volume, command), a level meter per channel and the\n"
    "instruments, with the keys:\n"
    "  space         pause and resume\n"
    "  left, right   back or forward 10 seconds, to the exact frame\n"
    "  Shift-left, Shift-right  back or forward 16 rows\n"
    "  g             go to a time: type mm:ss (or seconds), then Enter\n"
    "  up, down, +, - volume, 0% to 200% in steps of 5%: above 100% the song\n"
    "                is boosted, and \"CLIPPING\" shows while the sound clips\n"
    "  n, p          next or previous song\n"
    "  r             repeat the song for ever, or not\n"
    "  Tab, Shift-Tab move the channel cursor (also > <); the view pages to\n"
    "                it and says \"channels 4-7 of 16\"\n"
    "  m, s          mute or solo the channel under the cursor\n"
    "  c             compact view: a note column per channel (32 fit in 132)\n"
    "  i             a panel with the instrument under the channel cursor, its\n"
    "                fields and what it does now, and the row's commands by name\n"
    "  o             a scope panel: each channel's level over the last seconds,\n"
    "                its peak, envelope stage and note\n"
    "  ?             every key; any key closes the list\n"
    "  0-9           mute channel 0-9, or hear it again (channels count\n"
    "                from 0, as in the song text)\n"
    "  ) ! @ ... (   (Shift with 0-9) solo channel 0-9, or end its solo\n"
    "  k             the keyboard: z s x d c v g b h n j m and q 2 w 3 e r 5\n"
    "                t 6 y 7 u play two octaves of an instrument of the song\n"
    "                on a spare channel (the cursor's, once moved), [ and ]\n"
    "                choose the instrument, Esc or k close it (a note sounds\n"
    "                until the next one)\n"
    "  q, Esc        quit\n"
    "Otherwise space pauses and resumes and any other key stops; when standard\n"
    "input is no terminal, any byte read stops and its end lets the songs\n"
    "play on. A status line on standard error (when it is a terminal) shows\n"
    "the row and the song's length in rows, the time reached and the exact\n"
    "total, and one level meter per channel between [ and ]: from quiet to\n"
    "loud ' ' (silent) . : - = + * # % @ (full).\n"
    "\n"
    "  --shuffle          play the songs in a random order\n"
    "  --repeat N         go round each song's loop N more times (default 0)\n"
    "  --start-row R      start each song at position R (default 0); a song\n"
    "                     with no row R is reported and skipped\n"
    "  --device NAME      play through the ALSA PCM NAME (default: default)\n"
    "  --list-devices     list the devices a NAME can be, and stop\n"
    "  --quiet            no view, status line or messages\n"
    "  -h, --help         show this text\n"
    "\n"
    "A song that cannot be loaded is reported and skipped; the exit status is\n"
    "then 1. When the sound device ran out of audio (an underrun: the sound\n"
    "had a gap) playback goes on, and a warning at the end tells how often.\n"
    "\n"
    "The view's volume, repeat and form are remembered in\n"
    "$XDG_CONFIG_HOME/qev/config (~/.config/qev/config): lines 'volume = 0-200',\n"
    "'repeat = on|off', 'view = full|compact'. A malformed file is ignored with\n"
    "a warning and left as it is.\n";

namespace {

constexpr uint32_t kDeviceRate = 44100;
// How the song list names the built-in song, played when none is given.
const char* const kBuiltinSong = "(built-in song)";
// Between two position queries the keyboard is waited on for at most this.
constexpr int kKeyWaitMs = 10;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);
constexpr int kSeekRows = 16;
// A press of left or right moves the song this far on its clock.
constexpr int64_t kSeekMs = 10000;
// The volume in percent of full scale: 100 plays the song as rendered, and
// up to 200 boosts it, as far as the engine's master volume goes (255, for
// 199.2%). A boost makes loud passages clip, which the view shows.
constexpr int kVolumeStepPercent = 5;
constexpr int kMaxVolumePercent = 200;
// How long "clipping" stays on the screen after the sound last clipped.
constexpr auto kClipShown = std::chrono::milliseconds(1000);

// The engine's master volume (128 is full scale) for a volume in percent.
int32_t engine_volume(int percent) { return std::min(255, (percent * 128 + 50) / 100); }

enum class Key {
  None,
  Pause,
  Back,
  Forward,
  BackRows,
  ForwardRows,
  Enter,
  Erase,
  Louder,
  Softer,
  Next,
  Previous,
  Repeat,
  Quit,
  Escape,
  ChannelLeft,
  ChannelRight,
  Other,
  InputEnded
};

struct KeyPress {
  Key key = Key::None;
  int byte = 0;  // the character typed, for the keys read as characters
};

// The meaning a character has when the on-screen keyboard is off.
Key key_of(int k) {
  switch (k) {
    case ' ': return Key::Pause;
    case '+': case '=': return Key::Louder;
    case '-': case '_': return Key::Softer;
    case 'n': case 'N': return Key::Next;
    case 'p': case 'P': return Key::Previous;
    case 'r': case 'R': return Key::Repeat;
    case 'q': case 'Q': return Key::Quit;
    case '\t': case '>': case '.': return Key::ChannelRight;
    case '<': case ',': return Key::ChannelLeft;
    case '\r': case '\n': return Key::Enter;
    case 127: case 8: return Key::Erase;
    default: return Key::Other;
  }
}

// One key, with the escape sequences of the arrow keys read whole.
KeyPress read_key() {
  const int k = sys::keyboard_wait(kKeyWaitMs);
  if (k == sys::KEY_NONE) return {Key::None, 0};
  if (k == sys::KEY_EOF) return {Key::InputEnded, 0};
  if (k == 27) {
    const int b = sys::keyboard_wait(30);
    if (b != '[' && b != 'O') return {Key::Escape, 27};  // Esc alone
    int final = sys::keyboard_wait(30);
    bool shifted = false;
    if (final == '1') {
      // A modified arrow: ESC [ 1 ; m X, where m is 2 for Shift.
      const int semicolon = sys::keyboard_wait(30);
      const int modifier = semicolon == ';' ? sys::keyboard_wait(30) : 0;
      shifted = modifier == '2';
      final = sys::keyboard_wait(30);
      if (shifted && (final == 'C' || final == 'D')) return {final == 'C' ? Key::ForwardRows : Key::BackRows, 0};
    }
    switch (final) {
      case 'Z': return {Key::ChannelLeft, 0};  // Shift-Tab
      case 'A': return {Key::Louder, 0};
      case 'B': return {Key::Softer, 0};
      case 'C': return {Key::Forward, 0};
      case 'D': return {Key::Back, 0};
      default: return {Key::None, 0};
    }
  }
  return {key_of(k), k};
}

// Channels count from 0 here as in the song text, the library and every
// other place the tool names one: digit d is channel d.

// The channel (0 to 9) whose mute a digit toggles, or -1.
int mute_key_channel(int k) { return k >= '0' && k <= '9' ? k - '0' : -1; }

// The channel whose solo a shifted digit toggles (a US keyboard), or -1.
int solo_key_channel(int k) {
  static const char kShifted[] = ")!@#$%^&*(";
  for (int i = 0; i < 10; ++i) {
    if (kShifted[i] == k) return i;
  }
  return -1;
}

// Semitones above the keyboard's lowest C that a letter plays, tracker
// style: the bottom letter row and the row above it the lower octave, the
// top letter row and the digits above it the upper; -1 for other keys.
int keyboard_semitone(int k) {
  static const char kLower[] = "zsxdcvgbhnjm";
  static const char kUpper[] = "q2w3er5t6y7u";
  for (int i = 0; i < 12; ++i) {
    if (kLower[i] == k) return i;
    if (kUpper[i] == k) return 12 + i;
  }
  return -1;
}

// The keyboard's lowest note: C-4.
constexpr int kKeyboardBase = 48;

// Where the keyboard plays: the first channel on which the song has no note,
// else its last channel.
int spare_channel(const Song& song) {
  const int channels = std::min<int>(song.channel_count, MAX_CHANNELS);
  for (int c = 0; c < channels; ++c) {
    bool used = false;
    for (const SequenceEntry& e : song.sequences[static_cast<size_t>(c)]) {
      if (e.pattern >= song.patterns.size()) continue;
      for (const PatternStep& step : song.patterns[e.pattern].steps) {
        if (step.note != NOTE_NONE) {
          used = true;
          break;
        }
      }
      if (used) break;
    }
    if (!used) return c;
  }
  return std::max(channels - 1, 0);
}

// One character per channel for its level, 0 to 128.
char level_glyph(int32_t level) {
  static const char kGlyphs[] = " .:-=+*#%@";
  if (level <= 0) return kGlyphs[0];
  int32_t i = 1 + (level - 1) * 9 / 128;
  if (i > 9) i = 9;
  return kGlyphs[i];
}

// The sequence entry that channel c plays at song position pos, if any,
// with its place in the channel's sequence.
const SequenceEntry* entry_at(const Song& song, int c, int32_t pos, size_t* order = nullptr) {
  const auto& seq = song.sequences[static_cast<size_t>(c)];
  const SequenceEntry* entry = nullptr;
  for (size_t i = 0; i < seq.size(); ++i) {
    const SequenceEntry& e = seq[i];
    if (e.position <= pos && (entry == nullptr || e.position >= entry->position)) {
      entry = &e;
      if (order != nullptr) *order = i;
    }
  }
  return entry;
}

// The step that channel c plays at song position pos, if any.
const PatternStep* step_at(const Song& song, int c, int32_t pos) {
  const SequenceEntry* entry = entry_at(song, c, pos);
  if (entry == nullptr || entry->pattern >= song.patterns.size()) return nullptr;
  const Pattern& pat = song.patterns[entry->pattern];
  const auto row = static_cast<size_t>(pos - entry->position);
  return row < pat.steps.size() ? &pat.steps[row] : nullptr;
}

// Looks at the levels the scope keeps: a few seconds at one look a redraw.
constexpr size_t kTraceLength = 64;
// Lines the panels take below the rows.
constexpr int kInstrumentPanelLines = 5;
constexpr int kScopePanelLines = 5;

struct PlayState {
  size_t index = 0;  // in the play order
  size_t count = 0;
  bool paused = false;
  bool repeat_forever = false;
  int volume = 100;       // percent: 100 as rendered, up to 200
  bool clipping = false;  // the sound clipped within the last second
  uint32_t muted = 0;   // bit c: channel c muted by a key
  uint32_t soloed = 0;  // bit c: channel c soloed by a key
  bool keyboard = false;
  int instrument = 0;           // the keyboard's, an index into the song's
  int last_note = NOTE_NONE;    // the keyboard's last note
  int keyboard_channel = 0;
  int cursor = 0;        // the channel the cursor is on
  bool cursor_moved = false;
  int first_shown = 0;   // the leftmost channel in view
  bool compact = false;  // a narrow column per channel: note and meter
  bool help = false;     // the list of keys over the rows
  bool instrument_panel = false;  // i: the cursor's instrument and the row's commands
  bool scope_panel = false;       // o: a trace of each channel's level and its peak
  // The scope's history: each channel's level at the last kTraceLength
  // looks, oldest first from trace_at.
  std::array<std::array<uint8_t, kTraceLength>, MAX_CHANNELS> trace{};
  size_t trace_at = 0;
  bool going = false;    // g was pressed: a time is being typed
  std::string go_to;     // the time typed so far
};

// A time typed after g: "mm:ss", "h:mm:ss" or plain seconds, each field
// digits; -1 when it is none of these.
int64_t parse_go_to(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  int64_t total = 0, field = -1;
  int fields = 0;
  for (const char c : text) {
    if (c == ':') {
      if (field < 0 || ++fields > 2) return -1;
      total = total * 60 + field;
      field = -1;
    } else if (c >= '0' && c <= '9') {
      field = (field < 0 ? 0 : field) * 10 + (c - '0');
    } else {
      return -1;
    }
  }
  if (field < 0) return -1;
  return (total * 60 + field) * 1000;
}

// Every key of the view, for the ? overlay.
const char* const kViewKeys[] = {
    "space          pause and resume",
    "left, right    back or forward 10 seconds",
    "Shift-arrows   back or forward 16 rows",
    "g              go to a time: mm:ss or seconds, then Enter",
    "up, down, + -  volume 0% to 200% (CLIPPING: the sound is cut)",
    "n, p           next or previous song",
    "r              repeat the song for ever, or not",
    "Tab, Shift-Tab move the channel cursor (also > and <, . and ,)",
    "m, s           mute or solo the channel under the cursor",
    "0-9            mute channel 0-9; ) ! @ ... ( (Shift) solo it",
    "c              compact view: a narrow column per channel",
    "i              the cursor's instrument and the row's commands by name",
    "o              scope: each channel's level over time and its peak",
    "k              keyboard on the cursor's channel: z s x d c v g b h",
    "               n j m and q 2 w 3 e r 5 t 6 y 7 u play, [ ] choose",
    "               the instrument, Esc or k close it",
    "?              this list; any key closes it",
    "q, Esc         quit",
};

// Words packed into at most max_lines lines of at most width columns; a
// word longer than a line is cut.
std::vector<std::string> pack_words(const std::vector<std::string>& words, int width, size_t max_lines) {
  std::vector<std::string> lines;
  std::string line;
  for (std::string word : words) {
    if (static_cast<int>(word.size()) > width) word.resize(static_cast<size_t>(std::max(width, 0)));
    if (!line.empty() && static_cast<int>(line.size() + 2 + word.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > max_lines) lines.resize(max_lines);
  lines.resize(max_lines);
  return lines;
}

// A value of qev info's on one line: lists joined by commas, objects as
// "key value" pairs.
std::string inline_value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "none";
    case Value::Kind::Bool: return v.boolean ? "yes" : "no";
    case Value::Kind::Int: return std::to_string(v.integer);
    case Value::Kind::Text: return v.text;
    case Value::Kind::List: {
      std::string out;
      for (const Value& item : v.items) out += (out.empty() ? "" : ", ") + inline_value(item);
      return out.empty() ? "none" : out;
    }
    case Value::Kind::Object: {
      std::string out;
      for (const auto& [key, member] : v.members) {
        std::string k = key;
        std::replace(k.begin(), k.end(), '_', ' ');
        out += (out.empty() ? "" : ", ") + k + " " + inline_value(member);
      }
      return out.empty() ? "none" : out;
    }
  }
  return "";
}

const char* envelope_stage_name(int32_t stage) {
  switch (stage) {
    case CHANNEL_ENVELOPE_ATTACK: return "attack";
    case CHANNEL_ENVELOPE_DECAY: return "decay";
    case CHANNEL_ENVELOPE_SUSTAIN: return "sustain";
    case CHANNEL_ENVELOPE_RELEASE: return "release";
    case CHANNEL_ENVELOPE_BUZZ: return "buzz";
    default: return "off";
  }
}

// The instrument panel: what the channel under the cursor plays now, the
// fields of its instrument as qev info gives them, and the commands of the
// row by name for every channel that has one.
std::vector<std::string> instrument_panel_lines(const Song& song, Player* player, const PlayState& st, int32_t position,
                                                int channels, int cols) {
  const ChannelState cs = player_channel_state(*player, st.cursor);
  std::vector<std::string> head = {"channel " + std::to_string(st.cursor)};
  std::vector<std::string> fields;
  if (cs.instrument >= 0 && cs.instrument < static_cast<int32_t>(song.instruments.size())) {
    const Instrument& inst = song.instruments[static_cast<size_t>(cs.instrument)];
    char number[16];
    std::snprintf(number, sizeof number, "%02X", static_cast<unsigned>(cs.instrument & 0xFF));
    std::string name;
    text_append_escaped(name, std::string_view(inst.name.data()));
    head.push_back("instrument " + std::string(number) + (name.empty() ? "" : " " + name));
    const WaveTable waves{song.waves.data(), song.wave_names.data(), song.wave_name_count};
    const Value v = describe_instrument(inst, waves);
    for (const auto& [key, value] : v.members) {
      if (key == "index" || key == "name") continue;
      const std::string text = inline_value(value);
      std::string shown_key = key;
      std::replace(shown_key.begin(), shown_key.end(), '_', ' ');
      std::string escaped;
      text_append_escaped(escaped, text);
      fields.push_back(shown_key + ": " + escaped);
    }
  } else {
    head.push_back("no instrument yet");
  }
  if (cs.note >= 0) head.push_back("note " + note_name(static_cast<uint8_t>(cs.note)));
  head.push_back("volume " + std::to_string(cs.volume));
  head.push_back("envelope " + std::string(envelope_stage_name(cs.envelope_stage)) + " " +
                 std::to_string(cs.envelope_level));
  if (cs.sounding != 0) {
    char hz[32];
    std::snprintf(hz, sizeof hz, "%.1f Hz", cs.frequency);
    head.push_back(hz);
  }
  if (cs.cutoff >= 0) head.push_back("cutoff " + std::to_string(cs.cutoff));
  if (cs.fx_bus >= 0) head.push_back("bus " + std::to_string(cs.fx_bus));
  std::vector<std::string> commands = {"row " + std::to_string(position) + " commands:"};
  for (int c = 0; c < channels; ++c) {
    const PatternStep* step = step_at(song, c, position);
    if (step != nullptr && step->command != 0) {
      commands.push_back(std::to_string(c) + " " + text_command_words(step->command));
    }
  }
  if (commands.size() == 1) commands.push_back("none");
  std::vector<std::string> lines = pack_words(head, cols, 1);
  lines[0] = "-- " + lines[0];
  for (std::string& l : pack_words(fields, cols - 3, 2)) lines.push_back("   " + l);
  for (std::string& l : pack_words(commands, cols, 2)) lines.push_back(l);
  return lines;
}

// The scope panel, one column per channel in view as the rows have them: a
// trace three lines high of the channel's level over the last looks, its
// peak over that time, and its envelope stage with its note.
std::vector<std::string> scope_panel_lines(Player* player, const PlayState& st, int first, int shown, int lead,
                                           int column) {
  std::vector<std::string> lines(kScopePanelLines, std::string(static_cast<size_t>(lead), ' '));
  lines[0].replace(0, 3, "-- ");
  const int width = std::max(1, column - 1);
  for (int c = first; c < first + shown; ++c) {
    const auto& trace = st.trace[static_cast<size_t>(c)];
    int32_t peak = 0;
    for (uint8_t v : trace) peak = std::max<int32_t>(peak, v);
    std::string cells[kScopePanelLines];
    // Levels run to 255 at full scale.
    const int32_t percent = peak * 100 / 255;
    cells[0] = st.compact ? std::to_string(std::min(99, percent)) : "peak " + std::to_string(percent) + "%";
    for (int i = 0; i < width; ++i) {
      // The newest look at the right.
      const size_t at = (st.trace_at + kTraceLength - static_cast<size_t>(width) + static_cast<size_t>(i)) %
                        kTraceLength;
      const int h = std::min(9, (trace[at] * 9 + 254) / 255);
      for (int r = 0; r < 3; ++r) {
        const int fill = h - (2 - r) * 3;
        cells[1 + r] += fill <= 0 ? ' ' : fill == 1 ? '.' : fill == 2 ? ':' : '|';
      }
    }
    const ChannelState cs = player_channel_state(*player, c);
    const std::string stage = cs.sounding != 0 ? envelope_stage_name(cs.envelope_stage) : "off";
    cells[4] = st.compact
                   ? stage.substr(0, 3)
                   : stage + (cs.note >= 0 && cs.sounding != 0 ? " " + note_name(static_cast<uint8_t>(cs.note)) : "");
    for (int l = 0; l < kScopePanelLines; ++l) {
      cells[l].resize(static_cast<size_t>(column), ' ');
      lines[static_cast<size_t>(l)] += cells[l];
    }
  }
  return lines;
}

bool heard(const PlayState& st, int c) {
  return (st.muted >> c & 1u) == 0 && (st.soloed == 0 || (st.soloed >> c & 1u) != 0);
}

// The full-screen view, drawn whole each time on the other screen. As many
// channels as fit are shown, from first_shown, which follows the cursor.
void draw_view(const Song& song, const std::string& name, PlayState& st, Player* player, int32_t position,
               int32_t elapsed_ms, int32_t total_ms) {
  int cols = 80, rows = 24;
  sys::output_terminal_size(cols, rows);
  cols = std::max(cols, 20);
  rows = std::max(rows, 7);
  const int channels = std::max(1, std::min<int>(song.channel_count, MAX_CHANNELS));
  std::string screen = "\x1b[H";
  auto line = [&](std::string text, bool highlight = false) {
    if (static_cast<int>(text.size()) > cols) text.resize(static_cast<size_t>(cols));
    if (highlight) screen += "\x1b[7m";
    screen += text;
    if (highlight) screen += "\x1b[0m";
    screen += "\x1b[K\r\n";
  };
  // Columns: the row number, then one per channel (a whole step, or in
  // compact form the note alone); the instruments at the right when room.
  // Row numbers take the digits the song's last row needs: in compact form
  // 32 channels of four columns then fit in 132 beside them.
  const int last_row = std::max(0, static_cast<int>(song.song_length) - 1);
  const int needed = last_row >= 10000 ? 5 : last_row >= 1000 ? 4 : 3;
  const int digits = st.compact ? needed : std::max(needed, 4);
  const int lead = st.compact ? digits + 1 : digits + 2;
  const int column = st.compact ? 4 : static_cast<int>(STEP_TEXT_WIDTH) + 1;
  const int instrument_width = 24;
  const int fit = std::max(1, std::min(channels, (cols - lead) / column));
  st.cursor = std::clamp(st.cursor, 0, channels - 1);
  if (st.cursor < st.first_shown) st.first_shown = st.cursor;
  if (st.cursor >= st.first_shown + fit) st.first_shown = st.cursor - fit + 1;
  st.first_shown = std::clamp(st.first_shown, 0, channels - fit);
  const int first = st.first_shown, shown = fit;
  const bool instruments = !st.compact && cols - lead - shown * column >= instrument_width;

  std::string title;
  text_append_escaped(title, std::string_view(song.title.data()));
  line("qev  " + (title.empty() ? name : title + "  (" + name + ")"));
  line("song " + std::to_string(st.index + 1) + "/" + std::to_string(st.count) + "  " +
       format_duration(elapsed_ms, false) + " / " + format_duration(total_ms, false) + "  row " +
       std::to_string(position) + "/" + std::to_string(song.song_length) + "  volume " + std::to_string(st.volume) +
       "%" + (st.clipping ? " CLIPPING" : "") + (st.repeat_forever ? "  repeat" : "") + (st.paused ? "  paused" : ""));
  // Where the view is among the channels, and what the cursor's plays.
  size_t order = 0;
  const SequenceEntry* at_cursor = entry_at(song, st.cursor, position, &order);
  std::string where = "channels " + std::to_string(first) + "-" + std::to_string(first + shown - 1) + " of " +
                      std::to_string(channels) + "  cursor " + std::to_string(st.cursor);
  if (at_cursor != nullptr) {
    where += "  order " + std::to_string(order) + "/" + std::to_string(song.sequences[st.cursor].size()) +
             "  pattern " + std::to_string(at_cursor->pattern);
  }
  line(where);
  int32_t levels[MAX_CHANNELS] = {};
  player_get_channel_levels(player, levels, MAX_CHANNELS);
  // Every look goes into the scope's history, shown or not, so that the
  // panel opens on the last seconds.
  st.trace_at = (st.trace_at + 1) % kTraceLength;
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    st.trace[static_cast<size_t>(c)][st.trace_at] = static_cast<uint8_t>(std::clamp(levels[c], 0, 255));
  }
  std::string meters(static_cast<size_t>(lead), ' ');
  std::string header = st.compact ? std::string(static_cast<size_t>(lead), ' ') : " row  ";
  header.resize(static_cast<size_t>(lead), ' ');
  for (int c = first; c < first + shown; ++c) {
    const bool muted = (st.muted >> c & 1u) != 0, soloed = (st.soloed >> c & 1u) != 0;
    std::string m;
    if (!heard(st, c)) {
      // Not heard: the meter says so instead of showing a level.
      m = st.compact ? (muted ? "M" : "-") : (muted ? "(muted)" : "(unheard)");
    } else if (st.compact) {
      m = std::string(3, level_glyph(levels[c]));
    } else {
      const int width = std::min<int>(column - 1, (levels[c] * (column - 1) + 127) / 128);
      m = std::string(static_cast<size_t>(width), '#');
    }
    m.resize(static_cast<size_t>(column), ' ');
    meters += m;
    // The cursor's channel is marked with > before its number; the
    // pattern each channel plays follows in the full form.
    std::string h = std::string(c == st.cursor ? ">"
                                : st.compact   ? " "
                                               : "") +
                    (st.compact ? "" : "channel ") + std::to_string(c);
    if (!st.compact) {
      const SequenceEntry* e = entry_at(song, c, position);
      if (muted) h += " M";
      if (soloed) h += " S";
      if (e != nullptr) h += " p" + std::to_string(e->pattern);
    } else if (soloed) {
      h += "S";
    }
    h.resize(static_cast<size_t>(column), ' ');
    header += h;
  }
  line(meters);
  line(header);
  if (st.keyboard) {
    std::string iname;
    if (st.instrument < static_cast<int>(song.instruments.size())) {
      text_append_escaped(iname, std::string_view(song.instruments[static_cast<size_t>(st.instrument)].name.data()));
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02X", st.instrument);
    line("keyboard  [ instrument " + std::string(number) + " " + iname + " ]  note " +
             note_name(static_cast<uint8_t>(st.last_note)) + "  channel " + std::to_string(st.keyboard_channel),
         true);
  }
  // The panels take lines below the rows while there are rows enough left.
  int panel_lines = 0;
  const int free_lines = rows - 6 - (st.keyboard ? 1 : 0);
  const bool instrument_panel = st.instrument_panel && free_lines - kInstrumentPanelLines >= 3;
  if (instrument_panel) panel_lines += kInstrumentPanelLines;
  const bool scope_panel = st.scope_panel && free_lines - panel_lines - kScopePanelLines >= 3;
  if (scope_panel) panel_lines += kScopePanelLines;
  const int body = free_lines - panel_lines;
  const int middle = body / 2;
  for (int i = 0; i < body; ++i) {
    if (st.help) {
      line(i < static_cast<int>(std::size(kViewKeys)) ? std::string("  ") + kViewKeys[i] : "");
      continue;
    }
    const int32_t pos = position - middle + i;
    std::string text;
    if (pos >= 0 && pos < song.song_length) {
      char number[16];
      std::snprintf(number, sizeof number, "%*d  ", digits, static_cast<int>(pos));
      text = number;
      text.resize(static_cast<size_t>(lead), ' ');
      for (int c = first; c < first + shown; ++c) {
        const PatternStep* step = step_at(song, c, pos);
        if (st.compact) {
          text += (step != nullptr ? note_name(step->note) : std::string("   ")) + " ";
        } else {
          text += (step != nullptr ? step_text(*step) : std::string(STEP_TEXT_WIDTH, ' ')) + " ";
        }
      }
    }
    if (instruments) {
      text.resize(static_cast<size_t>(lead + shown * column), ' ');
      if (i < static_cast<int>(song.instruments.size())) {
        char number[16];
        std::snprintf(number, sizeof number, "%02X ", i);
        std::string n;
        text_append_escaped(n, std::string_view(song.instruments[static_cast<size_t>(i)].name.data()));
        text += std::string("| ") + number + n;
      }
    }
    line(text, pos == position);
  }
  if (scope_panel && !st.help) {
    for (const std::string& l : scope_panel_lines(player, st, first, shown, lead, column)) line(l);
  } else if (scope_panel) {
    for (int i = 0; i < kScopePanelLines; ++i) line("");
  }
  if (instrument_panel && !st.help) {
    for (const std::string& l : instrument_panel_lines(song, player, st, position, channels, cols)) line(l);
  } else if (instrument_panel) {
    for (int i = 0; i < kInstrumentPanelLines; ++i) line("");
  }
  // The help line fits 80 columns; ? lists every key.
  std::string help = st.going      ? "go to (mm:ss, Enter; Esc cancels): " + st.go_to + "_"
                     : st.keyboard ? "zsxdcvgbhnjm q2w3er5t6y7u notes  [ ] instrument  Tab channel  k/Esc close"
                                   : "? keys  space pause  q quit  Tab channel  m s mute solo  c compact  i o panels";
  if (static_cast<int>(help.size()) > cols) help.resize(static_cast<size_t>(cols));
  screen += "\x1b[7m" + help + "\x1b[K\x1b[0m";
  std::fputs(screen.c_str(), stdout);
  std::fflush(stdout);
}

void show_status(StatusLine& status, Player* player, int32_t position, uint16_t length, int32_t elapsed_ms,
                 int32_t total_ms, int channels, const PlayState& st) {
  int32_t levels[MAX_CHANNELS] = {};
  player_get_channel_levels(player, levels, MAX_CHANNELS);
  std::string line = "row " + std::to_string(position) + "/" + std::to_string(length) + "  " +
                     format_duration(elapsed_ms, false) + " / " + format_duration(total_ms, false) + "  [";
  for (int c = 0; c < channels; ++c) line += level_glyph(levels[c]);
  line += "]";
  if (st.volume != 100) line += "  volume " + std::to_string(st.volume) + "%";
  if (st.clipping) line += " CLIPPING";
  if (st.paused) line += "  paused";
  status.show(line);
}

// What the render does on the frame a queued song takes over, under the
// engine lock: the song gets its own repeat count, and every channel is
// heard, as a play starts a song (channel numbers mean other parts in
// another song). The record is written under the engine lock.
struct SongSwitch {
  Player* player = nullptr;
  int32_t repeats = PLAYER_REPEAT_FOREVER;  // the queued song's
};

void on_song_switch(void* user) {
  const auto* to = static_cast<const SongSwitch*>(user);
  player_set_repeat(to->player, to->repeats);
  for (int32_t c = 0; c < MAX_CHANNELS; ++c) {
    player_set_mute(to->player, c, false);
    player_set_solo(to->player, c, false);
  }
}

}  // namespace

int cmd_play(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(argc, argv, first,
                                     {{"--shuffle", false},
                                      {"--repeat", true},
                                      {"--start-row", true},
                                      {"--quiet", false},
                                      {"--device", true},
                                      {"--list-devices", false}});
  if (args.help) {
    std::fputs(USAGE_PLAY, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_PLAY);
  if (args.option("--list-devices") != nullptr) {
    if (!args.words.empty()) return usage_error("--list-devices takes no SONG", USAGE_PLAY);
    std::vector<std::pair<std::string, std::string>> names;
    std::string error;
    if (!output_platform_device_names(names, error)) {
      report_error("cannot list the audio devices: " + error);
      return EXIT_FAILED;
    }
    for (const auto& [name, description] : names) {
      std::string line;
      text_append_escaped(line, name);
      if (!description.empty()) {
        line += "  ";
        text_append_escaped(line, description);
      }
      std::printf("%s\n", line.c_str());
    }
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
  }
  const std::string* device = args.option("--device");
  if (device != nullptr && device->empty()) return usage_error("--device needs a name", USAGE_PLAY);
  uint32_t repeat = 0, start_row = 0;
  if (const std::string* v = args.option("--repeat")) {
    auto n = parse_number(*v, 0, 100000);
    if (!n) return usage_error("--repeat must be 0 to 100000", USAGE_PLAY);
    repeat = static_cast<uint32_t>(*n);
  }
  if (const std::string* v = args.option("--start-row")) {
    auto n = parse_number(*v, 0, 65535);
    if (!n) return usage_error("--start-row must be 0 to 65535", USAGE_PLAY);
    start_row = static_cast<uint32_t>(*n);
  }
  const bool quiet = args.option("--quiet") != nullptr;
  int code = EXIT_OK;
  std::vector<PlaylistProblem> problems;
  std::vector<std::string> order = expand_songs(args.words, problems);
  for (const PlaylistProblem& p : problems) {
    report_file_error(p.path, p.reason);
    code = EXIT_FAILED;
  }
  if (order.empty() && args.words.empty()) order.push_back(kBuiltinSong);
  if (args.option("--shuffle") != nullptr) {
    std::random_device seed;
    std::mt19937 generator(seed());
    std::shuffle(order.begin(), order.end(), generator);
  }

  // The songs are read before the device opens, so that a bad file is
  // reported as such, and skipped.
  std::vector<std::string> paths;
  std::vector<Song*> songs;
  for (const std::string& path : order) {
    std::string error;
    LoadReport report;
    Song* song = path == kBuiltinSong ? player_load_song_memory(nullptr, embedded_song, embedded_song_size)
                                      : load_song(path, error, &report);
    if (song != nullptr) error = start_row_problem(start_row, player_song_length(song));
    if (!error.empty()) {
      player_free_song(song);
      report_file_error(path, error);
      code = EXIT_FAILED;
      continue;
    }
    report_load_warnings(path, report);
    paths.push_back(path);
    songs.push_back(song);
  }
  auto free_songs = [&songs] {
    for (Song* s : songs) player_free_song(s);
  };
  if (songs.empty()) return code;
  // Each song's exact length is worked out before the device opens, which
  // would otherwise play silence meanwhile.
  std::vector<SongFrames> lengths(songs.size());
  std::vector<char> exacts(songs.size());
  for (size_t i = 0; i < songs.size(); ++i) {
    const Song& sg = *songs[i];
    const int32_t last = static_cast<int32_t>(player_song_length(&sg)) - 1;
    const bool round = (sg.flags & SONG_NO_LOOP) == 0 && static_cast<int32_t>(sg.loop_point) < last;
    exacts[i] = song_timing(sg, kDeviceRate, round ? static_cast<int32_t>(repeat) : 0, lengths[i]) ? 1 : 0;
  }
  Player* player = device != nullptr
                       ? player_create_with_device(kDeviceRate, {output_platform_named_device_open, device->c_str()})
                       : player_create_with_output(kDeviceRate);
  if (player == nullptr || !player_output_running(player)) {
    const char* why = player != nullptr ? output_error(player->engine) : "";
    report_error(why[0] != '\0' ? why : "cannot open the audio device");
    player_free(player);
    free_songs();
    return EXIT_FAILED;
  }

  const bool view = !quiet && sys::is_terminal(sys::StdStream::In) && sys::is_terminal(sys::StdStream::Out);
  const bool status = !quiet && !view && sys::is_terminal(sys::StdStream::Err);
  // The listener's settings of the last time: the volume for any play, the
  // repeat and the view's form where there is a view to change them back.
  const std::string settings_file = settings_path();
  std::string settings_warning;
  bool settings_usable = true;
  const PlaySettings remembered = settings_load(settings_file, settings_warning, settings_usable);
  if (!settings_warning.empty() && !quiet) report_error("warning: " + settings_warning);
  PlayState st;
  st.volume = remembered.volume;
  if (view) {
    st.repeat_forever = remembered.repeat;
    st.compact = remembered.compact;
  }
  st.count = songs.size();
  bool quit = false;
  // Songs follow one another without a gap: the next one in the list waits
  // in the player's queue while a song that comes to its end plays, and the
  // render goes from the last frame of the one to the first of the other.
  // The song in the queue (an index into songs), or none.
  size_t queued = SIZE_MAX;
  // The song at st.index was started by the render from the queue, not by
  // a play.
  bool carried_on = false;
  SongSwitch song_switch;
  song_switch.player = player;
  synth_lock(player->engine);
  player->queue.on_switch = on_song_switch;
  player->queue.switch_user = &song_switch;
  synth_unlock(player->engine);
  // The passes round its loop after the first that song i plays before it
  // is over. A song that does not come to its end by itself (a jump keeps
  // it going round) plays on for ever as far as the player goes: the loop
  // below stops it where its position goes back. A song with no loop to go
  // round ends after one pass, repeating or not.
  auto repeats_of = [&](size_t i) -> int32_t {
    const Song& sg = *songs[i];
    const int32_t last = static_cast<int32_t>(player_song_length(&sg)) - 1;
    const bool round = (sg.flags & SONG_NO_LOOP) == 0 && static_cast<int32_t>(sg.loop_point) < last;
    if (exacts[i] == 0 || (round && st.repeat_forever)) return PLAYER_REPEAT_FOREVER;
    return round ? static_cast<int32_t>(repeat) : 0;
  };
  // Takes back a song queued that has not started, and frees what the song
  // before a switch left in the queue.
  auto unqueue = [&] {
    PlayerQueueLeftovers old;
    player_queue_take(player, old);
    player_queue_free(old);
    queued = SIZE_MAX;
  };
  // Whether the render has gone on to the song queued. The render takes the
  // song out of the queue on the frame it starts it, and only unqueue does
  // otherwise; the song event it also reports may have given way in a full
  // event queue by the next look, when the render runs far ahead.
  auto switched = [&] {
    synth_lock(player->engine);
    const bool started = queued != SIZE_MAX && !player->queue.pending;
    synth_unlock(player->engine);
    return started;
  };
  // Whether a song is followed by the next in the list without a gap: one
  // that comes to its end by itself, and not while going round for ever.
  auto followed = [&](size_t i) {
    if (i + 1 >= songs.size() || exacts[i] == 0) return false;
    return !(st.repeat_forever && repeats_of(i) == PLAYER_REPEAT_FOREVER);
  };
  // Queues song `next` to follow the one playing at its end (after all its
  // passes). It is queued as soon as the song before starts, not when its
  // last pass comes: the render may run far ahead of the program's looks
  // (a device that takes the sound as fast as it comes), and the switch
  // waits for the end whenever the song was queued.
  auto queue_song = [&](size_t next) {
    Song* sg = songs[next];
    const uint16_t row = start_row < player_song_length(sg) ? static_cast<uint16_t>(start_row) : 0;
    PlayerQueue prepared;
    player_queue_prepare(player, prepared, sg, sg->waves.data(), row, PLAYER_QUEUE_AT_END);
    PlayerQueueLeftovers old;
    synth_lock(player->engine);
    song_switch.repeats = repeats_of(next);
    player_queue_set(player, prepared, old);
    synth_unlock(player->engine);
    player_queue_free(old);
    queued = next;
  };
  sys::keyboard_begin();
  if (view) sys::screen_begin();
  StatusLine line;
  for (st.index = 0; st.index < songs.size() && !quit;) {
    const std::string& path = paths[st.index];
    Song* song = songs[st.index];
    const uint16_t song_length = player_song_length(song);
    const int32_t limit = static_cast<int32_t>(song_length) - 1;
    SongTiming timing;
    timing_capture(timing, *song);
    // The total is the exact length a render of this many trips round the
    // loop has; the elapsed time within a pass stays the pace estimate of the
    // row reached (the device reports rows, not frames).
    const int channels = std::min<int>(song->channel_count, MAX_CHANNELS);
    const bool loops = (song->flags & SONG_NO_LOOP) == 0 && static_cast<int32_t>(song->loop_point) < limit;
    const SongFrames& once = lengths[st.index];
    const bool exact = exacts[st.index] != 0;
    auto frames_ms = [](uint64_t frames) {
      return static_cast<int32_t>(std::min<uint64_t>(frames * 1000 / kDeviceRate, INT32_MAX));
    };
    const int32_t first_row = start_row < song_length ? static_cast<int32_t>(start_row) : 0;

    if (!carried_on) {
      // The writer thread is already rendering: start the song as one change
      // under the engine lock, so that no tick falls between its steps.
      synth_lock(player->engine);
      player_set_repeat(player, repeats_of(st.index));
      player_play(player, song, static_cast<uint16_t>(first_row));
      player_set_volume(player, engine_volume(st.volume));
      // Each song starts with every channel heard: channel numbers mean
      // other parts in another song.
      for (int32_t c = 0; c < MAX_CHANNELS; ++c) {
        player_set_mute(player, c, false);
        player_set_solo(player, c, false);
      }
      // The next song is queued before the render gets on with this one.
      if (followed(st.index)) queue_song(st.index + 1);
      synth_unlock(player->engine);
    }
    // Otherwise the render has started it from the queue, with its repeats
    // and every channel heard, on the frame after the last of the song before.
    carried_on = false;
    st.muted = st.soloed = 0;
    st.keyboard = false;
    st.instrument = 0;
    st.last_note = NOTE_NONE;
    st.keyboard_channel = spare_channel(*song);
    st.cursor = st.first_shown = 0;
    st.cursor_moved = st.help = false;
    const int instrument_count =
        static_cast<int>(std::min<size_t>(song->instruments.size(), song->instrument_count));
    if (!quiet && !view) {
      std::string title, shown_path;
      text_append_escaped(title, std::string_view(song->title.data()));
      text_append_escaped(shown_path, path);
      std::printf("Playing %s%s%s%s.\n", shown_path.c_str(), title.empty() ? "" : " (", title.c_str(),
                  title.empty() ? "" : ")");
      // Keys mean something only to someone at a terminal.
      if (st.index == 0 && sys::is_terminal(sys::StdStream::In)) {
        std::printf("Space pauses and resumes; any other key stops.\n");
      }
      std::fflush(stdout);
    }

    int32_t previous = first_row;
    uint32_t wraps = 0;
    // Moves the song to `ms` on its clock, to the frame: the samples that
    // follow are those of a render from row 0. Not past the end of the
    // last pass wanted; a song played from another row than its first has
    // no straight render to go along, and stays where it is.
    auto seek_ms = [&](int64_t ms) {
      uint64_t frame = ms <= 0 ? 0 : static_cast<uint64_t>(ms) * kDeviceRate / 1000;
      if (exact && !st.repeat_forever && once.frames > 0) frame = std::min<uint64_t>(frame, once.frames - 1);
      synth_lock(player->engine);
      if (player_seek_frame(player, frame)) {
        // The channels come back with the gains of their time; the volume
        // is the listener's.
        for (int32_t ch = 0; ch < ENGINE_CHANNELS; ++ch) synth_pan_gains(player->engine, ch);
        player_set_volume(player, engine_volume(st.volume));
        const int32_t passes = player_passes(player);
        wraps = passes > 0 ? static_cast<uint32_t>(passes) : 0;
        previous = player_get_position(player);
      }
      synth_unlock(player->engine);
      if (st.paused) player_pause(player, 1);
    };
    int step = 1;  // where to go after this song
    auto last_draw = std::chrono::steady_clock::now() - kStatusEvery;
    uint64_t clipped_seen = player_output_clipped(player);
    auto last_clip = last_draw - kClipShown;
    bool redraw = true;
    for (;;) {
      if (queued != SIZE_MAX && switched()) {
        // The render has gone on to the next song: the view follows it now.
        carried_on = true;
        break;
      }
      const int32_t position = player_get_position(player);
      if (exact) {
        // The player ends the song itself, after the passes asked for, on
        // the frame a render of it ends.
        if (player_song_over(player)) break;
        // A song started by the render, or one that no longer repeats for
        // ever, gets the next one queued now.
        if (queued == SIZE_MAX && followed(st.index)) queue_song(st.index + 1);
      } else {
        const uint32_t wanted = st.repeat_forever || !loops ? (loops ? UINT32_MAX : 0) : repeat;
        if (position < previous) {
          if (wraps >= wanted) break;
          ++wraps;
        } else if (position >= limit && wraps >= wanted) {
          break;
        }
      }
      previous = position;
      const auto now = std::chrono::steady_clock::now();
      if (redraw || now - last_draw >= kStatusEvery) {
        // The device counts the buffers that reached full scale: one more
        // since the last look means the sound clipped.
        const uint64_t clipped = player_output_clipped(player);
        if (clipped != clipped_seen) last_clip = now;
        clipped_seen = clipped;
        st.clipping = clipped > 0 && now - last_clip < kClipShown;
        // Repeating for ever, the total shown is one pass.
        const int32_t total_ms = !exact ? timing_ms(timing, song_length)
                                 : st.repeat_forever ? frames_ms(once.pass_frames)
                                                     : frames_ms(once.frames);
        // The elapsed time is the song clock: frames since row 0 of the
        // straight render (one pass's worth while repeating for ever).
        synth_lock(player->engine);
        const uint64_t clock = player_frame(player);
        const uint64_t pass_start = player->clock.pass_start;
        synth_unlock(player->engine);
        const int64_t elapsed_long = frames_ms(st.repeat_forever && clock >= pass_start ? clock - pass_start : clock);
        const int32_t elapsed =
            static_cast<int32_t>(std::min<int64_t>(elapsed_long, st.repeat_forever ? INT32_MAX : total_ms));
        if (view) draw_view(*song, path, st, player, position, elapsed, total_ms);
        if (status) show_status(line, player, position, song_length, elapsed, total_ms, channels, st);
        last_draw = now;
        redraw = false;
      }
      const KeyPress press = read_key();
      const Key key = press.key;
      if (key == Key::None || key == Key::InputEnded) continue;
      redraw = true;
      if (view && st.help) {
        // Any key closes the list of keys.
        st.help = false;
        continue;
      }
      if (view && st.going) {
        // g takes the keys until Enter or Esc: the time to go to.
        if (key == Key::Enter) {
          const int64_t ms = parse_go_to(st.go_to);
          if (ms >= 0) seek_ms(ms);
          st.going = false;
        } else if (key == Key::Escape) {
          st.going = false;
        } else if (key == Key::Erase) {
          if (!st.go_to.empty()) st.go_to.pop_back();
        } else if (((press.byte >= '0' && press.byte <= '9') || press.byte == ':') && st.go_to.size() < 9) {
          st.go_to += static_cast<char>(press.byte);
        }
        continue;
      }
      if (view && (key == Key::ChannelLeft || key == Key::ChannelRight)) {
        st.cursor = std::clamp(st.cursor + (key == Key::ChannelRight ? 1 : -1), 0, std::max(channels - 1, 0));
        st.cursor_moved = true;
        if (st.keyboard && st.cursor != st.keyboard_channel) {
          // The keyboard plays on the cursor's channel.
          player_note_off(player, st.keyboard_channel);
          st.keyboard_channel = st.cursor;
        }
        continue;
      }
      if (view && st.keyboard) {
        // The keyboard takes the letters and digits it plays and its own
        // keys; the rest keep their meaning.
        const int semitone = keyboard_semitone(press.byte);
        if (semitone >= 0) {
          if (instrument_count > 0) {
            const int note = kKeyboardBase + semitone;
            if (player_note_on(player, st.keyboard_channel, st.instrument, note, 128) >= 0) st.last_note = note;
          }
          continue;
        }
        if (press.byte == '[' || press.byte == ']') {
          if (instrument_count > 0) {
            player_note_off(player, st.keyboard_channel);
            st.instrument = (st.instrument + (press.byte == ']' ? 1 : instrument_count - 1)) % instrument_count;
          }
          continue;
        }
        if (key == Key::Escape || press.byte == 'k' || press.byte == 'K') {
          player_note_off(player, st.keyboard_channel);
          st.keyboard = false;
          continue;
        }
      } else if (view) {
        if (press.byte == 'k' || press.byte == 'K') {
          st.keyboard = true;
          // The keyboard opens on the spare channel unless the cursor was
          // moved to another; the cursor goes where it plays.
          if (st.cursor_moved) st.keyboard_channel = st.cursor;
          st.cursor = st.keyboard_channel;
          continue;
        }
        if (press.byte == '?') {
          st.help = true;
          continue;
        }
        if (press.byte == 'g' || press.byte == 'G') {
          st.going = true;
          st.go_to.clear();
          continue;
        }
        if (press.byte == 'c' || press.byte == 'C') {
          st.compact = !st.compact;
          continue;
        }
        if (press.byte == 'i' || press.byte == 'I') {
          st.instrument_panel = !st.instrument_panel;
          continue;
        }
        if (press.byte == 'o' || press.byte == 'O') {
          st.scope_panel = !st.scope_panel;
          continue;
        }
        if (press.byte == 'm' || press.byte == 'M') {
          st.muted ^= 1u << st.cursor;
          player_set_mute(player, st.cursor, (st.muted >> st.cursor & 1u) != 0);
          continue;
        }
        if (press.byte == 's' || press.byte == 'S') {
          st.soloed ^= 1u << st.cursor;
          player_set_solo(player, st.cursor, (st.soloed >> st.cursor & 1u) != 0);
          continue;
        }
        const int mute = mute_key_channel(press.byte);
        if (mute >= 0) {
          st.muted ^= 1u << mute;
          player_set_mute(player, mute, (st.muted >> mute & 1u) != 0);
          continue;
        }
        const int solo = solo_key_channel(press.byte);
        if (solo >= 0) {
          st.soloed ^= 1u << solo;
          player_set_solo(player, solo, (st.soloed >> solo & 1u) != 0);
          continue;
        }
      }
      if (key == Key::Pause) {
        st.paused = !st.paused;
        player_pause(player, st.paused ? 1 : 0);
        continue;
      }
      if (!view) {
        // Without the view, any other key stops.
        quit = true;
        break;
      }
      if (key == Key::Quit || key == Key::Escape) {
        quit = true;
        break;
      }
      if (key == Key::Next) break;
      if (key == Key::Previous) {
        step = st.index > 0 ? -1 : 0;
        break;
      }
      if (key == Key::Repeat) {
        st.repeat_forever = !st.repeat_forever;
        // No longer repeating for ever, the song ends with the pass it plays.
        // The next song is queued first, while the song still goes round: a
        // render far ahead could otherwise reach the end of the pass before
        // the next look queues it, and the next song would start afresh
        // after a gap, with the effect buses as this song left them.
        if (!st.repeat_forever && queued == SIZE_MAX && followed(st.index)) queue_song(st.index + 1);
        // Repeating for ever, nothing follows: a song queued is taken back
        // unless the render has just gone on to it, which then gets the
        // setting (the next look finds the switch).
        PlayerQueueLeftovers old;
        synth_lock(player->engine);
        const bool switched = queued != SIZE_MAX && !player->queue.pending;
        const size_t playing = switched ? queued : st.index;
        if (!switched && queued != SIZE_MAX && st.repeat_forever) {
          player_queue_take(player, old);
          queued = SIZE_MAX;
        }
        player_set_repeat(player, repeats_of(playing));
        if (queued != SIZE_MAX) song_switch.repeats = repeats_of(queued);
        synth_unlock(player->engine);
        player_queue_free(old);
      }
      if (key == Key::Louder || key == Key::Softer) {
        st.volume = std::clamp(st.volume + (key == Key::Louder ? kVolumeStepPercent : -kVolumeStepPercent), 0,
                               kMaxVolumePercent);
        player_set_volume(player, engine_volume(st.volume));
      }
      if (key == Key::Back || key == Key::Forward) {
        synth_lock(player->engine);
        const int64_t now_ms = static_cast<int64_t>(player_frame(player) * 1000 / kDeviceRate);
        synth_unlock(player->engine);
        seek_ms(now_ms + (key == Key::Forward ? kSeekMs : -kSeekMs));
      }
      if (key == Key::BackRows || key == Key::ForwardRows) {
        const int32_t to = std::clamp(position + (key == Key::ForwardRows ? kSeekRows : -kSeekRows), 0,
                                      std::max<int32_t>(0, limit));
        synth_lock(player->engine);
        // Not when the render has just gone on to the queued song: the keys
        // then act on that one, from the next look.
        if (queued == SIZE_MAX || player->queue.pending) {
          // The passes played so far still count towards the repeats.
          const uint32_t passes = player->music.song_ends - player->ends_at_play;
          player_play(player, song, static_cast<uint16_t>(to));
          player->ends_at_play = player->music.song_ends - passes;
          player_set_volume(player, engine_volume(st.volume));
        }
        synth_unlock(player->engine);
        if (st.paused) player_pause(player, 1);
        previous = to;
      }
    }
    line.end();
    // A switch leaves the song before it in the queue, to be freed; a song
    // left by a key takes back the one queued behind it.
    unqueue();
    if (!carried_on) {
      synth_lock(player->engine);
      player_stop(player);
      synth_unlock(player->engine);
    }
    if (step < 0) {
      --st.index;
    } else {
      st.index += static_cast<size_t>(step);
    }
  }
  sys::screen_end();
  sys::keyboard_end();
  // What was changed in the view is kept for the next time; a file its
  // owner has to put right is not written over.
  const PlaySettings now{st.volume, st.repeat_forever, st.compact};
  if (view && settings_usable && !settings_file.empty() && !(now == remembered)) {
    std::string error;
    if (!settings_save(settings_file, now, error)) {
      report_error("warning: cannot keep the settings in " + settings_file + ": " + error);
    }
  }
  // The device kept playing after running dry, but what was heard had gaps:
  // say so once, at the end, rather than under the view.
  const OutputUnderruns dry = player_output_underruns(player);
  player_free(player);
  free_songs();
  if (dry.underruns > 0) {
    report_error("warning: " + std::to_string(dry.underruns) + (dry.underruns == 1 ? " underrun" : " underruns") +
                 " during playback (the sound device ran out of audio; the sound had gaps)");
  }
  if (dry.suspends > 0) {
    report_error("warning: the sound device was suspended " + std::to_string(dry.suspends) +
                 (dry.suspends == 1 ? " time" : " times") + " during playback (the sound had gaps)");
  }
  return code;
}

}  // namespace qev
