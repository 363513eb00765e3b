// qev reference: the musician's reference of the song language, with the
// tables of times, frequencies and depths measured on the engine itself, so
// that they say what the engine does rather than what a comment hopes.
// docs/reference.md is its output; a test regenerates it and compares.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qev/cli.h"
#include "format/song_text_names.h"
#include "music/lfo.h"
#include "music/random.h"
#include "synth/engine.h"
#include "synth/envelope.h"
#include "synth/envelope_step.h"
#include "synth/filter.h"

namespace qev {

// Printed for -h and passed to every usage error of this command; the topic names it lists are
// exactly the names reference_text accepts.
const char* const USAGE_REFERENCE =
    "Usage: qev reference [TOPIC]\n"
    "\n"
    "Prints the reference of the song text (Markdown): every instrument field,\n"
    "command, control bit and volume-column code with its unit, range and\n"
    "meaning, and tables measured on the engine. TOPIC is one of: fields,\n"
    "envelope, filter, lfo, pulse, commands, control, volume, flags.\n"
    "\n"
    "  -h, --help         show this text\n";

namespace {

// Collects the whole Markdown text: each section appends its lines to s, and reference_text
// returns s, or an empty string for an unknown topic.
struct Out {
  std::string s;
};

// Called with no text it writes an empty line, which Markdown needs between a heading, a paragraph
// and a table so that each is parsed as its own block.
void line(Out& o, const std::string& text = "") { o.s += text + "\n"; }

// The format must take exactly one double, such as "%.1f"; snprintf cuts anything longer than 63
// characters, which no table value here comes near.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// ---------------------------------------------------------------------------
// Measurements

constexpr uint32_t kRate = 44100;
// The song rate the tables are given in: 1000 / 50 is the 20 ms a tick that the envelope text
// states, and milliseconds become ticks as ms * 50 / 1000.
constexpr double kTicksPerSecond = 50.0;

// Samples from the peak until the curved envelope's gain is at or below the
// given fraction of the peak's, for a decay or release of rate r.
double fall_samples(const SynthEngine& e, uint8_t r, double fraction) {
  // A full-volume envelope in the decay state at the top level serves as the probe; only its level
  // changes below, so every gain is compared at the same volume.
  SynthEnvelope env;
  env.volume = 128;
  env.state = ENV_DECAY;
  env.level = 0xFF0000;
  // The gain of a full-scale input at the peak level is the reference that the fraction is taken
  // of.
  const int32_t peak = synth_env_apply(e, 0, env, 32767);
  // The level falls by the same step every sample: find the highest level
  // whose gain is low enough, then how many steps reach it.
  uint32_t target = 0;
  // The scan goes down in steps of 0x4000, 1020 steps over the whole range, so the level found is
  // the highest level on that grid that is quiet enough. If no level above 0 is, target stays 0
  // and the time is that of the whole fall.
  for (uint32_t level = 0xFF0000; level > 0; level -= 0x4000) {
    env.level = level;
    if (synth_env_apply(e, 0, env, 32767) <= peak * fraction) {
      target = level;
      break;
    }
  }
  // The samples needed are the distance from the peak to the target over the per-sample step,
  // rounded up. If the rate gave a step of 0x1000 and the target were 0x7F0000, that is 0x800000 /
  // 0x1000 = 2048 samples, 46.4 ms at 44,100 Hz.
  const uint32_t delta = synth_env_rate(e, r);
  return std::ceil(static_cast<double>(0xFF0000 - target) / delta);
}

// The gain of the channel filter's low-pass output for a sine of f Hz.
double filter_gain(uint32_t cutoff, double f) {
  // Feedback 10 is the value the fields table gives for resonance 0, the resonance the cutoff
  // table is measured at.
  SynthFilter filter{};
  synth_filter_init(filter, cutoff, 10);
  // Phase advance per sample of a sine of f Hz at 44,100 Hz.
  const double step = 2.0 * 3.141592653589793 * f / kRate;
  // The first samples are thrown away so that the filter's response to the start of the sine has
  // died down: at least 2000 samples or three periods, which is 66,150 samples at 2 Hz and 2000 at
  // 20 kHz.
  const int settle = static_cast<int>(std::max(2000.0, 3.0 * kRate / f));
  // At least two whole periods are measured so that the output's peak falls inside the window at
  // every frequency.
  const int measure = static_cast<int>(std::max(2000.0, 2.0 * kRate / f));
  int32_t peak = 0;
  for (int i = 0; i < settle + measure; ++i) {
    // The input's amplitude is 8000, far enough below the 16-bit limit for the filter's output to
    // stay in range at low resonance; the gain is the output's peak over 8000.
    synth_filter_process(filter, static_cast<int32_t>(8000.0 * std::sin(step * i)));
    if (i >= settle) peak = std::max(peak, std::abs(synth_filter_lowpass(filter)));
  }
  return peak / 8000.0;
}

// The frequency where the low-pass output is 3 dB below its gain at low
// frequencies, or 0 when it stays above that up to 20 kHz.
double cutoff_frequency(uint32_t cutoff) {
  // The reference is the gain at 2 Hz, taken as the low-frequency gain, divided by the square root
  // of 2: 3 dB down.
  const double reference = filter_gain(cutoff, 2.0) / std::sqrt(2.0);
  // A filter still above the reference at 20 kHz passes the whole audible range, which the table
  // prints as "open".
  if (filter_gain(cutoff, 20000.0) > reference) return 0;
  // Bisection on a logarithmic scale: each step takes the geometric mean of the bounds and keeps
  // low where the gain is still above the reference and high where it is not. 24 halvings shrink
  // the factor of 10,000 between the bounds to a ratio very close to 1.
  double low = 2.0, high = 20000.0;
  for (int i = 0; i < 24; ++i) {
    const double mid = std::sqrt(low * high);
    (filter_gain(cutoff, mid) > reference ? low : high) = mid;
  }
  return std::sqrt(low * high);
}

// ---------------------------------------------------------------------------
// Sections

void fields(Out& o) {
  // The whole section is fixed text; only the Envelope, Filter cutoff and LFO sections hold
  // numbers measured or computed here.
  line(o, "## Instrument fields");
  line(o);
  line(o, "Values outside \"range used\" are accepted where the song can hold them; `qev compile`");
  line(o, "warns about them and says what they will sound like.");
  line(o);
  line(o, "| Field | Range used | Unit | Meaning |");
  line(o, "|---|---|---|---|");
  static const char* const rows[][4] = {
      {"`flags`", "flag words", "", "instrument flags, see [Flags](#flags)"},
      {"`synth`", "flag words", "", "channel flags: waveforms and voice pieces, see [Flags](#flags)"},
      {"`volume`", "0-255", "128 = full", "the note's volume; with `relative-volume` it scales the pattern's volumes"},
      {"`base-note`", "C-0..", "note", "the note that row note C-4 sounds as"},
      {"`fine-tune`", "-128-127", "1/256 semitone", "pitch offset"},
      {"`attack`", "0-255", "rate", "linear rise to the peak, see [Envelope](#envelope)"},
      {"`decay`", "0-255", "rate", "curved fall from the peak to the sustain level"},
      {"`sustain`", "0-31", "level", "held level while the note is on; 0 ends the note after the decay"},
      {"`release`", "0-255", "rate", "curved fall after the note is released"},
      {"`pulse-width`", "1-4095", "1/4096 of a cycle", "pulse duty with `set-pw`, see [Pulse width](#pulse-width)"},
      {"`pwm-speed`, `pwm-depth`, `pwm-shape`", "0-255", "LFO", "pulse-width modulation, see [LFO](#lfo)"},
      {"`vib-speed`, `vib-depth`, `vib-shape`", "0-255", "LFO", "vibrato, see [LFO](#lfo)"},
      {"`vib-delay`", "0-255", "ticks", "vibrato fade-in: the depth starts this much lower and grows by one a tick"},
      {"`slide-speed`", "0-255", "1/256 semitone per tick", "slide speed of rows with the slide bit and no command"},
      {"`cutoff`", "0-2047", "", "filter cutoff with `set-cutoff`, see [Filter cutoff](#filter-cutoff)"},
      {"`resonance`", "0-3", "", "filter resonance: feedback 10, 512, 1300, 1950 of 2048"},
      {"`filter-mode`", "0-2", "", "`lowpass`, `highpass`, `bandpass`; other values are low-pass"},
      {"`buzz-shape`", "0-3", "bits", "buzz envelope: 1 starts rising, 2 alternates (a triangle, not a saw)"},
      {"`buzz-fine`", "-32768-32767", "1/256 semitone", "pitch of the buzz sweep relative to the note"},
      {"`sync-source`, `ring-source`", "channel or `self`", "", "the channel that hard-syncs or ring-modulates this one"},
      {"`fx-bus`", "0-7", "bus", "the effect bus the channel feeds with the `fx-bus` channel flag"},
      {"`lfsr-control`", "0-255", "", "poly-register control of the `lfsr` waveform"},
      {"`wave`, `fm-wave`", "0-127 or a name", "wave", "the sample the wave voice or the FM modulator plays"},
      {"`fm-modulation`", "0-255", "", "FM depth (the modulator envelope's volume)"},
      {"`fm-feedback`", "0-7", "", "FM feedback amount"},
      {"`fm-harmonic`", "0-255", "", "modulator frequency: low nibble multiplier, high nibble divisor index"},
      {"`fm-attack` .. `fm-release`", "0-255, sustain 0-31", "rate, level", "the modulator's envelope, as the envelope's"},
      {"`fm-attack-start`", "0-255", "", "the modulator envelope's start level at a note"},
      {"`program-period`", "0-255", "ticks", "ticks a program step lasts; 0: no program"},
  };
  // Each row's four cells become one Markdown table row in the column order of the header above.
  for (const auto& r : rows) line(o, std::string("| ") + r[0] + " | " + r[1] + " | " + r[2] + " | " + r[3] + " |");
  line(o);
}

// Takes the engine because the envelope's rates and gains come from it; the other sections do not
// need one.
void envelope(Out& o, const SynthEngine& e) {
  line(o, "## Envelope");
  line(o);
  line(o, "Times measured on the engine's envelope at 44,100 Hz, and in ticks of a song at rate 50");
  line(o, "(20 ms a tick). The attack rises in a straight line; decay and release fall along a curve,");
  line(o, "so the time to -60 dB is not three times the time to -20 dB. 0 is the fastest.");
  line(o);
  line(o, "| Value | Attack to peak (ms) | Decay or release to -20 dB (ms) | to -60 dB (ms) | to -60 dB (ticks) |");
  line(o, "|---:|---:|---:|---:|---:|");
  // A spread of rates from the fastest, 0, to the slowest, 255, closer together where the times
  // change quickly.
  static const uint8_t values[] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 64, 96, 128, 192, 255};
  for (uint8_t r : values) {
    // The attack is timed as whole steps of synth_env_rate from 0 to the peak level 0xFF0000,
    // converted to milliseconds at 44,100 Hz.
    const double attack = std::ceil(0xFF0000 / static_cast<double>(synth_env_rate(e, r))) * 1000.0 / kRate;
    // A gain fraction of 0.1 is -20 dB and 0.001 is -60 dB; the same fall is used for decay and
    // release, as the header's single column says.
    const double d20 = fall_samples(e, r, 0.1) * 1000.0 / kRate;
    const double d60 = fall_samples(e, r, 0.001) * 1000.0 / kRate;
    line(o, "| " + std::to_string(r) + " | " + fmt("%.1f", attack) + " | " + fmt("%.1f", d20) + " | " +
                fmt("%.1f", d60) + " | " + fmt("%.1f", d60 * kTicksPerSecond / 1000.0) + " |");
  }
  line(o);
  line(o, "Sustain levels, relative to the peak. Values above 31 wrap: 32 + n sounds like n.");
  line(o);
  line(o, "| Sustain | Level (dB) | Sustain | Level (dB) | Sustain | Level (dB) | Sustain | Level (dB) |");
  line(o, "|---:|---:|---:|---:|---:|---:|---:|---:|");
  // The peak gain is measured in the sustain state itself, so each sustain level is compared with
  // the same state's full level.
  SynthEnvelope env;
  env.volume = 128;
  env.state = ENV_SUSTAIN;
  env.level = 0xFF0000;
  const double peak = synth_env_apply(e, 0, env, 32767);
  // Eight rows by four columns with s = row + 8 * col, so the columns read downwards: 0-7, 8-15,
  // 16-23 and 24-31.
  for (int row = 0; row < 8; ++row) {
    std::string text = "|";
    for (int col = 0; col < 4; ++col) {
      const int s = row + 8 * col;
      // Each sustain step is 0x80000 of level, so 31 gives 0xF80000, just under the peak 0xFF0000,
      // and 0 gives level 0.
      env.level = static_cast<uint32_t>(s) * 0x80000;
      const int32_t g = synth_env_apply(e, 0, env, 32767);
      // A gain of 0 has no logarithm and is printed as "silent"; any other gain is 20 log10 of its
      // ratio to the peak, so 0 dB or less.
      const std::string level = g <= 0 ? std::string("silent") : fmt("%.1f", 20.0 * std::log10(g / peak));
      text += " ";
      text += std::to_string(s);
      text += " | ";
      text += level;
      text += " |";
    }
    line(o, text);
  }
  line(o);
}

// Each cell runs a full bisection of about 26 sine measurements, so this is the slowest section to
// generate.
void filter(Out& o) {
  line(o, "## Filter cutoff");
  line(o);
  line(o, "The -3 dB frequency of the low-pass output at resonance 0, measured with sines at 44,100 Hz;");
  line(o, "\"open\" passes everything up to 20 kHz. The filter runs with the `filter` channel flag; the");
  line(o, "instrument sets it with the `set-cutoff` flag.");
  line(o);
  line(o, "| Cutoff | -3 dB (Hz) | Cutoff | -3 dB (Hz) |");
  line(o, "|---:|---:|---:|---:|");
  static const uint32_t values[] = {8, 16, 32, 64, 96, 128, 192, 256, 384, 512, 640, 768, 1024, 1280, 1536, 1792, 1920, 2047};
  // Two columns of half the list each, rounding up: the 18 cutoffs give 9 rows, values 0-8 on the
  // left and 9-17 on the right.
  const size_t half = (std::size(values) + 1) / 2;
  for (size_t i = 0; i < half; ++i) {
    std::string text = "|";
    for (size_t j : {i, i + half}) {
      // Only an odd count leaves the last right-hand cell empty; it is then left out of the row.
      if (j >= std::size(values)) continue;
      // A result of 0 is cutoff_frequency's mark for a filter that stays above -3 dB up to 20 kHz.
      const double f = cutoff_frequency(values[j]);
      const std::string where = f == 0 ? std::string("open") : fmt("%.0f", f);
      text += " ";
      text += std::to_string(values[j]);
      text += " | ";
      text += where;
      text += " |";
    }
    line(o, text);
  }
  line(o);
}

void lfo(Out& o) {
  // The tables are built with the same builder as the song player uses, and that builder takes a
  // MusicRandom.
  MusicLfoTables tables;
  MusicRandom random;
  music_build_lfo_tables(tables, random);
  int peak = 0;
  // The sine's largest value over one whole cycle of phase is the depth scale that both the
  // vibrato and the PWM columns multiply.
  for (uint32_t x = 0; x < 2 * LFO_TABLE_SIZE; ++x) peak = std::max<int>(peak, music_lfo_value(tables, static_cast<uint16_t>(x), LFO_SINE));
  const double cycle = 2.0 * LFO_TABLE_SIZE;  // phase units of one cycle: the phase is read halved
  line(o, "## LFO");
  line(o);
  line(o, "Vibrato and pulse-width modulation run on the song's ticks: each tick the phase moves by the");
  line(o, "speed, and one cycle is " + std::to_string(static_cast<int>(cycle)) +
              " units. Shapes: 0 sine, 1 ramp up, 2 ramp down, 4 square, any other value random.");
  line(o, "Vibrato runs on rows with the V control bit or a `VIBRATO` command (on every row: it lasts");
  line(o, "one row), or on every row for an instrument with the `vibrato` flag (and then not on those).");
  line(o);
  line(o, "| Speed | Hz at rate 50 | Depth | Vibrato (cents, peak) | PWM swing (duty %, peak) |");
  line(o, "|---:|---:|---:|---:|---:|");
  static const int values[] = {1, 2, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128};
  for (int v : values) {
    // The phase moves by the speed each tick, so a cycle takes cycle / speed ticks, and at 50
    // ticks a second the frequency is 50 * speed / cycle.
    const double hz = kTicksPerSecond * v / cycle;
    // The depth's swing is computed in integers, peak * depth / 64 in 1/256 semitone, truncating,
    // then given in cents as * 100 / 256. If the peak were 127, depth 4 gives 508 / 64 = 7 units,
    // 2.7 cents.
    const double cents = (peak * v / 64) * 100.0 / 256.0;
    // The pulse-width swing is peak * depth / 32 width units, as a percentage of the 4096 of a
    // whole cycle.
    const double duty = (peak * v / 32) * 100.0 / 4096.0;
    // The same value is both the row's speed and its depth, since one column gives each.
    line(o, "| " + std::to_string(v) + " | " + fmt("%.2f", hz) + " | " + std::to_string(v) + " | " + fmt("%.1f", cents) +
                " | " + fmt("%.1f", duty) + " |");
  }
  line(o);
  line(o, "The `VIBRATO xy` command gives speed x times 4 and depth y times 4 (0: the instrument's).");
  line(o);
}

void pulse(Out& o) {
  line(o, "## Pulse width");
  line(o);
  line(o, "The pulse is low for the first width / 4096 of each cycle and high for the rest, so 2048 is a");
  line(o, "square and a width w sounds like 4096 - w. 0 and 4096 or more never switch (silence).");
  line(o, "`SET_PW xx` sets xx times 16; `PW_UP` and `PW_DOWN` move it a tick.");
  line(o);
  line(o, "| Width | Low part of the cycle (%) |");
  line(o, "|---:|---:|");
  for (int w : {128, 256, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4032}) {
    // The low part is the width over 4096: 1024 gives 25.0 % and 2048 gives 50.0 %.
    line(o, "| " + std::to_string(w) + " | " + fmt("%.1f", w * 100.0 / 4096.0) + " |");
  }
  line(o);
}

// The text of one command's table row, looked up by name; the code shown beside it comes from
// TEXT_COMMANDS, not from here.
struct CommandText {
  const char* name;
  const char* when;
  const char* meaning;
};

// The order here does not matter, since commands() looks each name up. A command of the song text
// with no entry here appears as UNDOCUMENTED, and an entry whose name is not a command of the song
// text is never printed.
const CommandText COMMAND_TEXTS[] = {
    {"WAVE_OFFSET", "row start", "wave voices jump to xxx/4096 of their sample"},
    {"SET_CUTOFF", "row start", "filter cutoff = xxx (at most 2047)"},
    {"FINE_SLIDE_UP", "row start", "pitch up x/256 semitone"},
    {"FINE_SLIDE_DOWN", "row start", "pitch down x/256 semitone"},
    {"RETRIGGER", "every tick", "the note again every x ticks, at its volume"},
    {"FINE_VOLUME_DOWN", "row start", "note volume down x"},
    {"FINE_VOLUME_UP", "row start", "note volume up x"},
    {"NOTE_CUT", "every tick", "silent from tick x of the row (the note stays on)"},
    {"NOTE_DELAY", "note", "the row's note on tick x instead of 0"},
    {"EXTENDED", "", "any other 0E command (does nothing)"},
    {"ARPEGGIO", "every tick", "row: the chord's two upper notes x, y semitones up; program: play xx semitones up (F0, F1: the row's notes)"},
    {"SLIDE_UP", "every tick", "pitch up 4 xx/256 semitone a tick"},
    {"SLIDE_DOWN", "every tick", "pitch down 4 xx/256 semitone a tick"},
    {"PORTAMENTO", "note", "glide to the row's note at xx/256 semitone a tick, no new attack"},
    {"VIBRATO", "every tick", "vibrato on this row: speed 4x, depth 4y (0: the instrument's)"},
    {"FREQ_SLIDE_UP", "every tick", "pitch up by a constant step in frequency (xx/256 semitone at C-4)"},
    {"FREQ_SLIDE_DOWN", "every tick", "the same, down"},
    {"PW_DOWN", "every tick", "pulse width down xx"},
    {"PW_UP", "every tick", "pulse width up xx (at most 2047)"},
    {"SET_PW", "row start", "pulse width = 16 xx"},
    {"VOLUME_SLIDE", "every tick", "note volume up x and down y a tick"},
    {"SET_WAVEFORM", "row start", "waveform bits: 1 noise, 2 pulse, 4 triangle, 8 saw, 10 lfsr, 20 wave"},
    {"SET_VOLUME", "row start", "note volume = xx (at most 80)"},
    {"GOTO_ROW", "row end", "this track goes on at row xx of its pattern"},
    {"SET_SPEED", "row start", "row: ticks per row y, and x on odd rows (swing); program: the step period"},
    {"ARPEGGIO_NOTES", "every tick", "the chord's two upper notes, x and y semitones up"},
    {"TRANSPOSE_UP", "row start", "pitch up xx semitones"},
    {"TRANSPOSE_DOWN", "row start", "pitch down xx semitones"},
    {"PAN_LEFT", "every tick", "pan left xx a tick"},
    {"SET_PAN", "row start", "pan = xx (0 left, 40 centre, 80 right)"},
    {"PAN_RIGHT", "every tick", "pan right xx a tick"},
    {"GLOBAL_VOLUME_SLIDE", "row start", "global volume up x, down y"},
    {"SET_FX_BUS", "row start", "the channel feeds effect bus xx (0-7)"},
    {"SET_CHANNEL_VOLUME", "row start", "channel volume = xx (at most 80)"},
    {"SET_GLOBAL_VOLUME", "row start", "global volume = xx (at most 80)"},
    {"SET_DOWNSAMPLE", "row start", "the bus crusher holds each sample xx samples (at 44,100 Hz)"},
    {"SET_RATE", "row start", "ticks per second = xx"},
    {"CUTOFF_UP", "every tick", "filter cutoff up xx a tick"},
    {"CUTOFF_DOWN", "every tick", "filter cutoff down xx a tick"},
    {"SET_CUTOFF_COARSE", "row start", "filter cutoff = 8 xx"},
    {"SET_RESONANCE", "row start", "filter resonance = xx (0-3)"},
    {"SET_FILTER_TYPE", "row start", "filter mode: 0 low-pass, 1 high-pass, 2 band-pass"},
    {"SET_LP_HP", "row start", "up to 7F: low-pass at cutoff 16 xx; from 80: high-pass at 16 (xx - 80)"},
    {"SKIP_PATTERN", "row end", "the song goes on after this track's pattern"},
    {"BUZZ_UP", "every tick", "buzz pitch up xx/256 semitone a tick"},
    {"BUZZ_DOWN", "every tick", "buzz pitch down xx/256 semitone a tick"},
    {"SET_FM_MODULATION", "row start", "FM depth = xx (0-7F)"},
    {"SET_FM_FEEDBACK", "row start", "FM feedback = xx (0-7)"},
    {"SET_FM_HARMONIC", "row start", "FM frequency ratio = xx"},
    {"SET_FM_WAVE", "row start", "the modulator plays wave xx"},
    {"SET_BUZZ_FINE", "row start", "low byte of the buzz pitch offset"},
    {"SET_BUZZ_SEMI", "row start", "buzz pitch = xx - 80 semitones from the note"},
    {"SET_WAVE", "row start", "the wave voice plays wave xx"},
    {"SET_BUZZ_SHAPE", "row start", "buzz shape = xx (0-3)"},
    {"SET_FIXED_NOTE", "row start", "sound note xx whatever the pitch"},
    {"SET_SYNC_SOURCE", "row start", "hard sync from channel xx (FF: off)"},
    {"SET_RING_SOURCE", "row start", "ring modulation from channel xx (FF: off)"},
    {"KEY_OFF", "every tick", "release the note on tick xx of the row"},
    {"RESTART_PROGRAM", "row start", "the instrument program starts again"},
};

void commands(Out& o) {
  line(o, "## Commands");
  line(o, "");
  line(o, "A row's command, or an instrument program step. Parameters are hexadecimal: xx a byte, x and");
  line(o, "y its two digits, xxx three digits. \"Every tick\" commands act on each tick of their row, so");
  line(o, "they last one row: repeat them (`at ROW COMMAND for N rows`) to make them last.");
  line(o);
  line(o, "| Command | Code | When | Meaning |");
  line(o, "|---|---|---|---|");
  // The table follows the order of TEXT_COMMANDS, so the generated reference changes when that
  // list does.
  for (int i = 0; i < TEXT_COMMAND_COUNT; ++i) {
    const TextCommandName& c = TEXT_COMMANDS[i];
    const CommandText* text = nullptr;
    // The search does not stop at a match: if a name were listed twice, its last entry would be
    // used.
    for (const CommandText& t : COMMAND_TEXTS) {
      if (std::string(t.name) == c.name) text = &t;
    }
    char code[16];
    // The parameter mask gives the number of hexadecimal parameter digits: 0xFFF three, 0x0F one,
    // any other mask two.
    const int digits = c.param_mask == 0xFFF ? 3 : (c.param_mask == 0x0F ? 1 : 2);
    // The code's digits above the parameter are printed, zero-padded to 4 - digits, followed by
    // one placeholder letter for each parameter digit. A code 0x0E90 with mask 0x0F prints 0E9x; a
    // code 0x1A00 with mask 0xFF prints 1Axx.
    std::snprintf(code, sizeof code, "%0*X%s", 4 - digits, c.code >> (4 * digits), digits == 3 ? "xxx" : digits == 1 ? "x" : "xx");
    line(o, std::string("| `") + c.name + "` | " + code + " | " + (text ? text->when : "") + " | " +
                (text ? text->meaning : "UNDOCUMENTED") + " |");
  }
  line(o);
}

// Fixed text, like the Volume column and Flags sections that follow.
void control(Out& o) {
  line(o, "## Control column");
  line(o);
  line(o, "| Letter | Meaning |");
  line(o, "|---|---|");
  line(o, "| `L` | legato: change to the new note without a new attack |");
  line(o, "| `S` | slide from the sounding pitch to the new note at the instrument's `slide-speed` |");
  line(o, "| `V` | vibrato on this row (no vibrato, for an instrument with the `vibrato` flag) |");
  line(o);
}

void volume(Out& o) {
  line(o, "## Volume column");
  line(o);
  line(o, "| Code | Meaning |");
  line(o, "|---|---|");
  // Hexadecimal volume-column codes; 80 is the full volume, as for SET_VOLUME.
  line(o, "| `00`-`80` | note volume (80 = full) |");
  line(o, "| `81`-`9F` | nothing |");
  line(o, "| `A0`-`AF` | pan: `SET_PAN` 8 x (A0 left, A8 centre, AF nearly right) |");
  line(o, "| `B0`-`BF` | pan left x a tick |");
  line(o, "| `C0`-`CF` | pan right x a tick |");
  line(o, "| `D0`-`DF` | volume down x a tick |");
  line(o, "| `E0`-`EF` | volume up x a tick |");
  line(o, "| `F0`-`FE` | nothing |");
  line(o);
}

void flags(Out& o) {
  line(o, "## Flags");
  line(o);
  line(o, "Instrument flags (`flags`); the default is `noise-attack set-pw set-cutoff`.");
  line(o);
  line(o, "| Flag | Meaning |");
  line(o, "|---|---|");
  static const char* const inst[][2] = {
      {"noise-attack", "the note's first tick is noise"},
      {"vibrato", "vibrato on every row but those that ask for it"},
      {"lock-note", "every row sounds `base-note`"},
      {"set-pw", "the note sets the pulse width (and its modulation runs)"},
      {"set-cutoff", "the note sets the filter's cutoff and resonance"},
      {"buzz", "the buzz envelope instead of attack to release"},
      {"relative-volume", "the pattern's volumes are scaled by `volume`"},
      {"freq-div4", "oscillators two octaves down"},
      {"wave-lock-note", "the wave voice plays at the wave's own pitch"},
      {"no-program-restart", "a new note goes on with the running program"},
      {"multiosc", "oscillators 2 and 3 sound the chord's upper notes"},
  };
  // One Markdown row for each instrument flag, in the order listed.
  for (const auto& f : inst) line(o, std::string("| `") + f[0] + "` | " + f[1] + " |");
  line(o);
  line(o, "Channel flags (`synth`); the default is `triangle`. Waveforms combine by AND.");
  line(o);
  line(o, "| Flag | Meaning |");
  line(o, "|---|---|");
  static const char* const synth[][2] = {
      {"noise", "noise waveform"},
      {"pulse", "pulse waveform, see `pulse-width`"},
      {"triangle", "triangle waveform"},
      {"saw", "saw waveform"},
      {"sync", "hard sync from `sync-source`"},
      {"active", "no effect (the note sets it)"},
      {"restart", "oscillators restart at each note"},
      {"short-noise", "the short noise register (metallic)"},
      {"ring-mod", "ring modulation from `ring-source`"},
      {"filter", "the channel runs through the filter"},
      {"fx-bus", "the channel feeds effect bus `fx-bus`"},
      {"buzz", "no effect (the `buzz` instrument flag sets it)"},
      {"wave", "the wave voice plays `wave`"},
      {"wave-direct", "the wave plays past the envelope's end"},
      {"lfsr", "the poly-register waveform"},
      {"fm", "the FM operator modulates the oscillators"},
  };
  // One Markdown row for each channel flag, in the order listed.
  for (const auto& f : synth) line(o, std::string("| `") + f[0] + "` | " + f[1] + " |");
  line(o);
}

}  // namespace

// The reference, whole or one topic; empty for an unknown topic.
std::string reference_text(const std::string& topic) {
  // The engine is made for the envelope measurements at the same 44,100 Hz the tables state, and
  // freed once all sections are written.
  Out o;
  SynthEngine engine;
  synth_init(engine, kRate, 1);
  // No topic selects every section and adds the document's title and introduction.
  const bool all = topic.empty();
  if (all) {
    line(o, "# Song reference");
    line(o);
    line(o, "What every field, command and column of the song text does, with units and ranges, and");
    line(o, "tables measured on the engine. Generated by `qev reference` (`qev reference TOPIC` for one");
    line(o, "part); a test regenerates it. The language itself is described in [song-text.md](song-text.md).");
    line(o);
  }
  bool any = false;
  // Says whether a section is wanted, and notes whether any was; a topic that matches none leaves
  // any false.
  auto want = [&](const char* name) {
    const bool w = all || topic == name;
    any = any || w;
    return w;
  };
  if (want("fields")) fields(o);
  if (want("envelope")) envelope(o, engine);
  if (want("filter")) filter(o);
  if (want("lfo")) lfo(o);
  if (want("pulse")) pulse(o);
  if (want("commands")) commands(o);
  if (want("control")) control(o);
  if (want("volume")) volume(o);
  if (want("flags")) flags(o);
  synth_free(engine);
  // An unknown topic returns an empty string, which cmd_reference turns into a usage error; the
  // whole reference is never empty because of its title.
  return any ? o.s : std::string();
}

int cmd_reference(int argc, char** argv, int first) {
  // The command takes no options of its own: only help and at most a topic word are handled below.
  const ParsedArgs args = parse_args(argc, argv, first, {});
  if (args.help) {
    std::fputs(USAGE_REFERENCE, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_REFERENCE);
  // The word count is checked by usage_words; any result other than EXIT_OK is returned as it is.
  const int words = usage_words(args, 0, 1, "", USAGE_REFERENCE);
  if (words != EXIT_OK) return words;
  // Without a word the topic is empty, which prints the whole reference.
  const std::string topic = args.words.empty() ? "" : args.words[0];
  const std::string text = reference_text(topic);
  // An empty text can only come from an unknown topic.
  if (text.empty()) return usage_error("unknown topic '" + topic + "'", USAGE_REFERENCE);
  std::fputs(text.c_str(), stdout);
  return EXIT_OK;
}

}  // namespace qev
