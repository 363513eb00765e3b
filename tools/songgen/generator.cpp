/*
 * Generates a whole Song from a 64-bit seed and a set of options. songgen_make draws every field
 * in a fixed order from one Rng: the header, the waves (random_wave), the effect buses
 * (random_fx), the instruments (random_instrument, which calls random_program), then the patterns
 * (random_command, random_volume_column) and each channel's sequence. Every choice comes from that
 * Rng, so the same seed and options make the same sequence of choices. For any kind but Mixed,
 * make_dense then reshapes the finished mixed song with a second Rng. That leaves the first
 * stream, and so the mixed songs, untouched.
 */
#include "tools/songgen/generator.h"

#include "synth/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qev {
namespace {

// splitmix64: small, fast and identical everywhere.
struct Rng {
  // The whole generator state; callers seed it by aggregate initialisation, as in Rng{...}.
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi inclusive.
  int32_t range(int32_t lo, int32_t hi) {
    // Needs hi >= lo. The width hi - lo + 1 is taken modulo the next output: range(0, 99) is lo +
    // next() % 100, so 0..99.
    return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  // True for percent of the 100 values of range(0, 99): chance(30) holds when the draw is 0..29,
  // and chance(0) never holds.
  bool chance(int percent) { return range(0, 99) < percent; }
  template <typename T, size_t N>
  T pick(const T (&items)[N]) {
    // N comes from the array's type, so braced literals passed straight in need no separate count.
    return items[next() % N];
  }
};

// Every pattern command group, with parameters in the ranges that make music
// rather than only noise; a few are left unbounded on purpose.
uint16_t random_command(Rng& r, bool in_program) {
  // Command codes that can be drawn, each equally likely. Codes not listed here are never
  // produced.
  static const uint8_t kCodes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                   0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x17, 0x18, 0x19, 0x1A, 0x1B,
                                   0x1C, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x31,
                                   0x32, 0x33, 0x34, 0x35, 0x36, 0x39, 0x3A, 0x3B, 0x3F, 0x40, 0x50, 0x60,
                                   0x7A, 0x7B, 0x7C, 0x7D};
  uint8_t code = r.pick(kCodes);
  // Drawn before the switch for every code, even where a case replaces it. This keeps the number
  // of draws per command fixed for the default path.
  uint8_t xx = static_cast<uint8_t>(r.range(0, 255));
  switch (code) {
    case 0x00:
      // Code 0x00 returns the parameter alone as the whole word. Inside a program it comes from a
      // short list, such as 0, 3, 4, 7 or 12; in a pattern it is anything from 0 to 0xC7.
      return static_cast<uint16_t>(in_program ? r.pick((const uint8_t[]){0, 3, 4, 7, 12, 0xF0, 0xF1})
                                              : r.range(0, 0xC7));
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
      xx = static_cast<uint8_t>(r.range(1, 24));
      break;
    case 0x0D:
      xx = static_cast<uint8_t>(r.range(0, 40));
      break;
    case 0x0E:
      // One of the listed high nibbles, ORed with a random low nibble. For example, 0x90 with 5
      // gives 0x95.
      xx = static_cast<uint8_t>(r.pick((const uint8_t[]){0x10, 0x20, 0x90, 0xA0, 0xB0, 0xC0, 0xD0}) |
                                r.range(0, 15));
      break;
    case 0x0F:
      // A program gets a small value from 1 to 4, while a pattern step gets 0x11 to 0x88.
      xx = in_program ? static_cast<uint8_t>(r.range(1, 4)) : static_cast<uint8_t>(r.range(0x11, 0x88));
      break;
    case 0x1F:
      xx = static_cast<uint8_t>(r.range(20, 120));
      break;
    case 0x1A:
    case 0x1D:
      xx = static_cast<uint8_t>(r.range(0x40, 0x80));
      break;
    case 0x36:
    case 0x3B:
      xx = static_cast<uint8_t>(r.range(0, 5));
      break;
    case 0x50:
    case 0x60:
      // These two codes take a 12-bit parameter that runs into the code byte's low nibble. With
      // 0x60 and a draw of 0xABC the word is 0x6ABC.
      return static_cast<uint16_t>((code << 8) | r.range(0, 0xFFF));
    case 0x7C:
      xx = static_cast<uint8_t>(r.range(0, 8));
      break;
    case 0x7A:
    case 0x7B:
      // About three in ten get 0xFF, the rest 0..7.
      xx = r.chance(30) ? 0xFF : static_cast<uint8_t>(r.range(0, 7));
      break;
    default:
      break;
  }
  // Code in the high byte, parameter in the low byte.
  return static_cast<uint16_t>((code << 8) | xx);
}

void random_program(Rng& r, Instrument& inst) {
  // Steps that nothing writes stay PROG_EMPTY.
  inst.program.fill(PROG_EMPTY);
  // Kinds 0 to 2 are fixed shapes. Draws of 3 and 4 both fall to the default, so a free random
  // program comes two times in five.
  int kind = r.range(0, 4);
  int n = 0;
  auto put = [&](uint16_t w) {
    // Words past PROGRAM_STEPS are dropped quietly. That includes the PROG_END that may follow a
    // full default program.
    if (n < PROGRAM_STEPS) inst.program[n++] = w;
  };
  switch (kind) {
    case 0:  // arpeggio with a jump back
      put(0x0000);
      put(static_cast<uint16_t>(r.pick((const uint16_t[]){3, 4, 5})));
      put(7);
      put(0xFF00);
      break;
    case 1:  // drum sweep: a slide down, then the end
      put(static_cast<uint16_t>(0x8B00 | r.range(1, 15)));
      put(static_cast<uint16_t>(0x0200 | r.range(8, 64)));
      put(static_cast<uint16_t>(0x0200 | r.range(8, 64)));
      put(PROG_END);
      break;
    case 2:  // a loop around a volume shape
      put(0xFD00);
      put(static_cast<uint16_t>(0x0C00 | r.range(0x20, 0x80)));
      put(static_cast<uint16_t>(0x0C00 | r.range(0x10, 0x40)));
      put(static_cast<uint16_t>(0xFE00 | r.range(0, 6)));
      put(PROG_END);
      break;
    default: {  // anything from the command table, united or not
      // Up to a full program. With PROG_END added, the program can run one word over and lose it.
      int steps = r.range(1, PROGRAM_STEPS);
      for (int i = 0; i < steps; ++i) {
        int pick = r.range(0, 99);
        // Of 100: 8 are 0xFF00 jumps, 6 are 0xFE00 words, 4 are 0xFD00, 4 are empty steps, and 78
        // are commands.
        if (pick < 8) {
          put(static_cast<uint16_t>(0xFF00 | r.range(0, 31)));
        } else if (pick < 14) {
          put(static_cast<uint16_t>(0xFE00 | r.range(0, 4)));
        } else if (pick < 18) {
          put(0xFD00);
        } else if (pick < 22) {
          put(PROG_EMPTY);
        } else {
          uint16_t w = random_command(r, true);
          // One command in four also gets the top bit set.
          if (r.chance(25)) w |= 0x8000;
          put(w);
        }
      }
      if (r.chance(50)) put(PROG_END);
      break;
    }
  }
}

// A program that switches the waveform on every step, between the plain
// waveforms with and without the wavetable (now and then an arpeggio note
// with the switch), and starts over.
void waveform_program(Rng& r, Instrument& inst) {
  inst.program.fill(PROG_EMPTY);
  static const uint16_t kWaveforms[] = {0x01, 0x02, 0x04, 0x08, 0x0A, 0x20, 0x22, 0x24, 0x28, 0x2A, 0x26, 0x00};
  // Each of the 2..8 steps writes one or two words, and a final jump follows. At most 17 entries
  // are written without put's bound, so the program must hold at least that many.
  const int steps = r.range(2, 8);
  int n = 0;
  for (int i = 0; i < steps; ++i) {
    if (r.chance(30)) inst.program[n++] = static_cast<uint16_t>(0x8000 | r.pick((const uint16_t[]){0, 3, 5, 7, 12}));
    inst.program[n++] = static_cast<uint16_t>(0x0B00 | r.pick(kWaveforms));
  }
  // n is the count of words written, so the jump sits straight after the last waveform switch.
  inst.program[n] = 0xFF00;  // back to the first step
}

void random_instrument(Rng& r, Instrument& inst, int wave_count, int index) {
  static const uint32_t kShapes[] = {0x4, 0x2, 0x8, 0x1, 0x6, 0xA, 0xC, 0xE, 0x5, 0x4000, 0x4002, 0x1000};
  inst.flags = 0;
  static const uint32_t kInstFlags[] = {INST_NOISE_ATTACK, INST_VIBRATO,    INST_LOCK_NOTE,     INST_SET_PW,
                                        INST_SET_CUTOFF,   INST_BUZZ,        INST_RELATIVE_VOLUME, INST_FREQ_DIV4,
                                        INST_WAVE_LOCK_NOTE, INST_NO_PROG_RESTART, INST_MULTIOSC};
  for (uint32_t f : kInstFlags) {
    // Three flags are rare at 8 percent; the others are set one time in four.
    int percent = (f == INST_BUZZ || f == INST_LOCK_NOTE || f == INST_FREQ_DIV4) ? 8 : 25;
    if (r.chance(percent)) inst.flags |= f;
  }
  // The base shape comes from the table, then each extra channel flag is ORed in. CHN_RESTART
  // comes half the time and the rest at 18 percent.
  inst.synth_flags = r.pick(kShapes);
  static const uint32_t kChannelExtras[] = {CHN_SYNC, CHN_RESTART, CHN_SHORT_NOISE, CHN_RING_MOD,
                                            CHN_FILTER, CHN_FX_BUS, CHN_WAVE_DIRECT, CHN_FM};
  for (uint32_t f : kChannelExtras) {
    if (r.chance(f == CHN_RESTART ? 50 : 18)) inst.synth_flags |= f;
  }
  // The wavetable flag is set only when the song has waves, since inst.wave below is then a valid
  // index.
  if (wave_count > 0 && r.chance(35)) inst.synth_flags |= CHN_WAVE;
  inst.attack = static_cast<uint8_t>(r.range(0, 12));
  inst.decay = static_cast<uint8_t>(r.range(0, 40));
  // One instrument in twenty can draw a sustain above 31, up to 40.
  inst.sustain = static_cast<uint8_t>(r.chance(5) ? r.range(0, 40) : r.range(0, 31));
  inst.release = static_cast<uint8_t>(r.range(0, 30));
  // One time in ten the source is 0xFF instead of a channel 0..7; the same holds for
  // ring_mod_source.
  inst.sync_source = static_cast<uint8_t>(r.chance(10) ? 0xFF : r.range(0, 7));
  inst.ring_mod_source = static_cast<uint8_t>(r.chance(10) ? 0xFF : r.range(0, 7));
  inst.pulse_width = static_cast<uint16_t>(r.range(0x100, 0xF00));
  inst.volume = static_cast<uint8_t>(r.range(60, 180));
  // The program is drawn in the middle of the field order. Moving it would change every later
  // field for the same seed.
  random_program(r, inst);
  inst.program_period = static_cast<uint8_t>(r.chance(30) ? 0 : r.range(1, 6));
  inst.vib_speed = static_cast<uint8_t>(r.range(0, 64));
  inst.vib_depth = static_cast<uint8_t>(r.range(0, 64));
  inst.slide_speed = static_cast<uint8_t>(r.range(1, 255));
  inst.pwm_speed = static_cast<uint8_t>(r.range(0, 40));
  inst.pwm_depth = static_cast<uint8_t>(r.range(0, 80));
  inst.base_note = static_cast<uint8_t>(r.range(36, 60));
  inst.cutoff = static_cast<uint16_t>(r.range(0, 2047));
  inst.resonance = static_cast<uint8_t>(r.range(0, 3));
  inst.filter_mode = static_cast<uint8_t>(r.range(0, 3));
  inst.buzz_shape = static_cast<uint8_t>(r.range(0, 3));
  inst.buzz_fine = static_cast<int16_t>(r.range(-3000, 3000));
  inst.fx_bus = static_cast<uint8_t>(r.range(0, 7));
  inst.vib_shape = static_cast<uint8_t>(r.range(0, 5));
  inst.vib_delay = static_cast<uint8_t>(r.range(0, 40));
  inst.pwm_shape = static_cast<uint8_t>(r.range(0, 5));
  // snprintf cuts the name to the array and terminates it.
  std::snprintf(inst.name.data(), inst.name.size(), "gen %d", index);
  // Wave indices fall to 0 when the song has no waves, and so does fm_wave.
  inst.wave = static_cast<uint8_t>(wave_count > 0 ? r.range(0, wave_count - 1) : 0);
  inst.lfsr_control = static_cast<uint8_t>(r.range(0, 15));
  inst.fine_tune = static_cast<int8_t>(r.range(-40, 40));
  // FM on a wave is chosen only when waves exist.
  inst.fm_flags = (wave_count > 0 && r.chance(30)) ? FM_WAVE : 0;
  inst.fm_modulation = static_cast<uint8_t>(r.range(0, 127));
  inst.fm_feedback = static_cast<uint8_t>(r.range(0, 7));
  inst.fm_wave = static_cast<uint8_t>(wave_count > 0 ? r.range(0, wave_count - 1) : 0);
  inst.fm_harmonic = static_cast<uint8_t>(r.range(0, 255));
  inst.fm_attack = static_cast<uint8_t>(r.range(0, 10));
  inst.fm_decay = static_cast<uint8_t>(r.range(0, 30));
  inst.fm_sustain = static_cast<uint8_t>(r.range(0, 31));
  inst.fm_release = static_cast<uint8_t>(r.range(0, 20));
  inst.fm_attack_start = static_cast<uint8_t>(r.range(0, 31));
}

void random_wave(Rng& r, WaveEntry& w) {
  // Every sample is overwritten below, so the zero fill only sizes the data.
  uint32_t length = static_cast<uint32_t>(r.range(16, 3000));
  w.data.assign(length, 0);
  int kind = r.range(0, 3);
  // Samples per cycle for the sine and saw kinds, from 8 to 200.
  double period = r.range(8, 200);
  // Seed of a 32-bit linear congruential generator used only by the noise kind.
  uint32_t noise = static_cast<uint32_t>(r.next());
  for (uint32_t i = 0; i < length; ++i) {
    // Falls from 1 at the first sample to 2 / (length + 1) at the last. With 99 samples the last
    // gets 0.02.
    double decay = 1.0 - static_cast<double>(i) / (length + 1);
    double v = 0;
    switch (kind) {
      case 0:
        v = std::sin(6.283185307179586 * i / period);
        break;
      case 1:
        // A saw rising from -1 toward 1 across each period.
        v = 2.0 * (std::fmod(i, period) / period) - 1.0;
        break;
      case 2:
        noise = noise * 1664525u + 1013904223u;
        // The top 24 of 32 bits divided by 2^23 give 0..2; minus 1 that is -1..1, scaled by the
        // fade.
        v = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * decay;
        break;
      default:
        // The fade is squared, so the sine dies away faster than the noise.
        v = std::sin(6.283185307179586 * i / period) * decay * decay;
        break;
    }
    // A new amplitude from 8000 to 32767 is drawn for each sample. With |v| <= 1 the result stays
    // within int16.
    w.data[i] = static_cast<int16_t>(std::lround(v * r.range(8000, 32767)));
  }
  w.length = length;
  w.sample_rate = static_cast<uint32_t>(r.pick((const int32_t[]){8000, 11025, 22050, 44100}));
  // The note 40..80 goes into the high byte; the low byte is zero. For example, 60 gives 15360.
  w.base_note = static_cast<uint16_t>(r.range(40, 80) * 256);
  w.flags = 0;
  if (r.chance(50)) {
    w.flags |= WAVE_LOOP;
    // loop_end is drawn from loop_begin up to length, so a loop can be empty (end equal to begin)
    // or run to the last sample.
    w.loop_begin = static_cast<uint32_t>(r.range(0, static_cast<int32_t>(length) - 1));
    w.loop_end = static_cast<uint32_t>(r.range(static_cast<int32_t>(w.loop_begin), static_cast<int32_t>(length)));
    if (r.chance(40)) w.flags |= WAVE_PINGPONG;
  }
  if (r.chance(25)) w.flags |= WAVE_NO_INTERP;
}

void random_fx(Rng& r, FxSettings& fx, int index) {
  // Reset first: taps past the drawn count keep their defaults.
  fx = FxSettings{};
  std::snprintf(fx.name.data(), fx.name.size(), "bus %d", index);
  if (r.chance(60)) fx.flags |= 0x1;  // reverb
  if (r.chance(35)) fx.flags |= 0x2;  // crusher
  if (r.chance(40)) fx.flags |= 0x4;  // chorus
  if (r.chance(30)) fx.flags |= 0x8;  // crusher error feedback
  fx.crush_bits = static_cast<uint8_t>(r.range(0, 12));
  fx.chorus_rate = static_cast<uint8_t>(r.chance(20) ? 0 : r.range(1, 60));
  fx.chorus_min_delay = static_cast<uint8_t>(r.range(0, 100));
  fx.chorus_max_delay = static_cast<uint8_t>(r.range(0, 200));
  fx.chorus_phase = static_cast<uint8_t>(r.range(0, 127));
  // From 0 to 16 taps, so fx.taps must hold 16 entries.
  int taps = r.range(0, 16);
  for (int i = 0; i < taps; ++i) {
    FxTap& t = fx.taps[i];
    t.delay_ms = static_cast<int16_t>(r.range(1, 1500));
    // Gains from -600 to -20. The reverb tap code elsewhere in this program is tested from -762 to
    // 600.
    t.gain = static_cast<int16_t>(r.range(-600, -20));
    t.pan = static_cast<uint8_t>(r.range(0, 128));
    t.tap_flags = r.chance(90) ? FXTAP_ENABLED : 0;
  }
  fx.downsample = static_cast<uint8_t>(r.range(0, 8));
  fx.crush_gain = static_cast<uint8_t>(r.range(64, 160));
}

uint8_t random_volume_column(Rng& r) {
  int pick = r.range(0, 99);
  // Seven steps in ten leave the column empty. Of the rest, half get a level from 0 to 128 and
  // half get a value from 0xA0 to 0xEF.
  if (pick < 70) return VOLUME_NONE;
  if (pick < 85) return static_cast<uint8_t>(r.range(0, 128));
  return static_cast<uint8_t>(r.range(0xA0, 0xEF));
}

// Turns a mixed song into a dense one of the options' kind. Its own stream
// of numbers, so the mixed songs stay exactly as they were.
void make_dense(Song& song, uint64_t seed, const SongGenOptions& options) {
  // Seeded from the seed and the kind together, so each kind of one seed draws its own changes.
  Rng r{seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(options.kind) * 0x632BE59BD9B4E019ull + 7};
  // Not a random count like the mixed song's: every allowed channel is used and gets a new
  // sequence below.
  const int channels = std::clamp(options.max_channels, 1, MAX_CHANNELS);
  song.channel_count = static_cast<uint8_t>(channels);
  // No song end or loop before the render ends, always a wave to play.
  song.flags &= ~SONG_NO_LOOP;
  // Makes sure at least one wave exists. The wave_count - 1 bounds below need wave_count >= 1.
  if (song.waves[0].length == 0) {
    random_wave(r, song.waves[0]);
    song.wave_names.assign(1, WaveName{});
    std::snprintf(song.wave_names[0].data(), NAME_SIZE, "wave 0");
    song.wave_name_count = 1;
  }
  // Counts waves up to the first with zero length.
  int wave_count = 0;
  while (wave_count < MAX_WAVES && song.waves[wave_count].length != 0) ++wave_count;

  for (size_t i = 0; i < song.instruments.size(); ++i) {
    Instrument& inst = song.instruments[i];
    // Floors of 12 for release and 16 for sustain; values already higher are kept.
    inst.release = static_cast<uint8_t>(std::max<int>(inst.release, 12));
    inst.sustain = static_cast<uint8_t>(std::max<int>(inst.sustain, 16));
    switch (options.kind) {
      case SongKind::SyncRing:
        inst.synth_flags = r.pick((const uint32_t[]){CHN_PULSE, CHN_SAW, CHN_TRIANGLE, CHN_PULSE | CHN_SAW}) |
                           CHN_SYNC | CHN_RING_MOD | (r.chance(30) ? CHN_FILTER : 0u);
        // Any channel of the dense song can be the source, including the instrument's own.
        inst.sync_source = static_cast<uint8_t>(r.range(0, channels - 1));
        inst.ring_mod_source = static_cast<uint8_t>(r.range(0, channels - 1));
        break;
      case SongKind::GatedSquare:
        // The shape is replaced wholesale: LFSR, sometimes with pulse, sometimes filtered.
        inst.synth_flags = CHN_LFSR | (r.chance(50) ? CHN_PULSE : 0u) | (r.chance(25) ? CHN_FILTER : 0u);
        inst.lfsr_control = static_cast<uint8_t>(r.range(0, 15));
        break;
      case SongKind::FmWave:
        inst.synth_flags = CHN_FM | CHN_WAVE | (r.chance(25) ? CHN_FILTER : 0u);
        inst.fm_flags = FM_WAVE;
        inst.wave = static_cast<uint8_t>(r.range(0, wave_count - 1));
        inst.fm_wave = static_cast<uint8_t>(r.range(0, wave_count - 1));
        inst.fm_modulation = static_cast<uint8_t>(r.range(16, 127));
        break;
      case SongKind::LfoHeavy:
        inst.flags |= INST_VIBRATO;
        inst.vib_speed = static_cast<uint8_t>(r.range(32, 255));
        inst.vib_depth = static_cast<uint8_t>(r.range(16, 128));
        inst.vib_delay = 0;
        inst.pwm_speed = static_cast<uint8_t>(r.range(24, 255));
        inst.pwm_depth = static_cast<uint8_t>(r.range(32, 255));
        // Sync and ring modulation are removed and pulse added, so the pulse modulation has a
        // pulse to move.
        inst.synth_flags = (inst.synth_flags & ~(CHN_SYNC | CHN_RING_MOD)) | CHN_PULSE;
        break;
      case SongKind::ProgramHeavy:
        // A fresh program stepped every tick, with program restart turned back on.
        random_program(r, inst);
        inst.program_period = 1;
        inst.flags &= ~INST_NO_PROG_RESTART;
        break;
      case SongKind::MultiplexWave:
        inst.synth_flags = r.pick((const uint32_t[]){CHN_PULSE, CHN_SAW, CHN_TRIANGLE, CHN_PULSE | CHN_SAW, 0u}) |
                           CHN_WAVE | CHN_FM | CHN_SYNC | CHN_RING_MOD | (r.chance(20) ? CHN_WAVE_DIRECT : 0u) |
                           (r.chance(25) ? CHN_FILTER : 0u);
        inst.fm_flags = FM_WAVE;
        inst.wave = static_cast<uint8_t>(r.range(0, wave_count - 1));
        inst.fm_wave = static_cast<uint8_t>(r.range(0, wave_count - 1));
        inst.fm_modulation = static_cast<uint8_t>(r.range(16, 127));
        inst.sync_source = static_cast<uint8_t>(r.range(0, channels - 1));
        inst.ring_mod_source = static_cast<uint8_t>(r.range(0, channels - 1));
        waveform_program(r, inst);
        inst.program_period = static_cast<uint8_t>(r.range(1, 3));
        inst.flags &= ~INST_NO_PROG_RESTART;
        break;
      // Busy, and Mixed if it ever got here, keep their instruments apart from the floors above.
      // Only the denser steps and sequences below change them.
      default:
        break;
    }
  }

  if (options.kind == SongKind::MultiplexWave) {
    song.flags |= SONG_MULTIPLEX;
    song.multiplex_period = static_cast<uint8_t>(r.range(1, 3));
  }

  // Notes on most steps, every sequence entry a real pattern.
  for (Pattern& p : song.patterns) {
    for (PatternStep& s : p.steps) {
      if (s.note == NOTE_NONE && r.chance(60)) {
        s.note = static_cast<uint8_t>(r.range(30, 80));
        // Empty steps get a note 60 percent of the time. The instrument is always drawn from range
        // here, unlike the mixed song's occasional index up to 255.
        s.instrument = static_cast<uint8_t>(r.range(0, song.instrument_count - 1));
      } else if (s.note != NOTE_NONE && s.note != NOTE_RELEASE) {
        // Existing notes also get a valid instrument; releases keep theirs.
        s.instrument = static_cast<uint8_t>(r.range(0, song.instrument_count - 1));
      }
    }
  }
  const int rows = song.song_length;
  for (int c = 0; c < channels; ++c) {
    std::vector<SequenceEntry>& seq = song.sequences[c];
    // Rebuilt from row 0 with no gaps or overlaps, and every index a real pattern. Each entry
    // starts where the last pattern ended: patterns of 32 and 16 steps give positions 0, 32 and
    // 48.
    seq.clear();
    int position = 0;
    while (position < rows) {
      SequenceEntry e;
      e.position = static_cast<uint16_t>(position);
      e.pattern = static_cast<uint16_t>(r.range(0, song.pattern_count - 1));
      e.note_offset = static_cast<int8_t>(r.chance(70) ? 0 : r.range(-12, 12));
      seq.push_back(e);
      position += song.patterns[e.pattern].step_count;
    }
    song.sequence_length[c] = static_cast<uint16_t>(seq.size());
  }
}

}  // namespace

void songgen_make(Song& song, uint64_t seed, const SongGenOptions& options) {
  Rng r{seed * 0x2545F4914F6CDD1Dull + 1};
  // A count from 1 to the clamped maximum. make_dense later replaces it with the maximum itself.
  song.channel_count = static_cast<uint8_t>(r.range(1, std::clamp(options.max_channels, 1, MAX_CHANNELS)));
  song.speed1 = static_cast<uint8_t>(r.range(2, 8));
  // Seven times in ten the second speed equals the first.
  song.speed2 = r.chance(30) ? static_cast<uint8_t>(r.range(2, 8)) : song.speed1;
  // 50 is listed twice, so it comes two times in six.
  song.rate = static_cast<uint8_t>(r.pick((const int32_t[]){50, 50, 60, 25, 100, 33}));
  song.flags = 0;
  if (r.chance(25)) song.flags |= SONG_NO_LOOP;
  if (r.chance(10)) song.flags |= SONG_MULTIPLEX;
  song.multiplex_period = static_cast<uint8_t>(r.chance(50) ? 0 : r.range(1, 4));
  song.freq_mask_shift = static_cast<uint8_t>(r.chance(85) ? 0 : r.range(1, 4));
  std::snprintf(song.title.data(), song.title.size(), "generated song %llu",
                static_cast<unsigned long long>(seed));
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    // Set for every possible channel, not just the ones in use.
    song.channel_volume[c] = static_cast<uint8_t>(r.range(64, 128));
    song.channel_pan[c] = static_cast<int8_t>(r.range(-64, 64));
  }

  // Three songs in ten have no waves. Instruments then keep wave indices of 0 and never get
  // CHN_WAVE or FM_WAVE.
  int wave_count = r.chance(70) ? r.range(1, 5) : 0;
  for (int i = 0; i < wave_count; ++i) random_wave(r, song.waves[i]);
  song.wave_names.assign(wave_count, WaveName{});
  for (int i = 0; i < wave_count; ++i) std::snprintf(song.wave_names[i].data(), NAME_SIZE, "wave %d", i);
  song.wave_name_count = wave_count;

  int fx_count = r.range(0, MAX_FX_BUSES);
  for (int b = 0; b < fx_count; ++b) random_fx(r, song.fx_settings[b], b);

  // Instrument count is drawn before any pattern, so pattern steps can pick valid indices.
  song.instrument_count = static_cast<uint8_t>(r.range(1, 12));
  song.instruments.assign(song.instrument_count, Instrument{});
  for (int i = 0; i < song.instrument_count; ++i) random_instrument(r, song.instruments[i], wave_count, i);

  song.pattern_count = static_cast<uint16_t>(r.range(1, 10));
  song.patterns.assign(song.pattern_count, Pattern{});
  for (Pattern& p : song.patterns) {
    p.step_count = static_cast<uint16_t>(r.pick((const int32_t[]){16, 32, 32, 64, 24, 48}));
    p.steps.assign(p.step_count, PatternStep{});
    for (PatternStep& s : p.steps) {
      s = PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE};
      int pick = r.range(0, 99);
      // Of 100: 35 notes, 7 releases, 58 without a note. Each step can still get a control value,
      // a command and a volume.
      if (pick < 35) {
        s.note = static_cast<uint8_t>(r.range(24, 84));
        // About 15 notes in 100 get an instrument index from 0 to 255, which may be past
        // instrument_count.
        s.instrument = static_cast<uint8_t>(r.chance(85) ? r.range(0, song.instrument_count - 1)
                                                          : r.range(0, 255));
      } else if (pick < 42) {
        s.note = NOTE_RELEASE;
      }
      if (r.chance(12)) s.ctrl = static_cast<uint8_t>(r.range(1, 7));
      if (r.chance(30)) s.command = random_command(r, false);
      s.volume = random_volume_column(r);
    }
  }

  // Between 32 rows and max_rows. A max_rows below 32 gives exactly 32.
  int rows = r.range(32, std::max(32, options.max_rows));
  song.song_length = static_cast<uint16_t>(rows);
  song.loop_point = static_cast<uint16_t>(r.range(0, rows - 1));
  for (int c = 0; c < song.channel_count; ++c) {
    std::vector<SequenceEntry>& seq = song.sequences[c];
    // One channel in five starts up to 16 rows late.
    int position = r.chance(20) ? r.range(0, 16) : 0;
    while (position < rows) {
      SequenceEntry e;
      e.position = static_cast<uint16_t>(position);
      // Now and then a pattern index past the end: such a track plays nothing.
      e.pattern = static_cast<uint16_t>(r.chance(3) ? song.pattern_count + r.range(0, 3)
                                                      : r.range(0, song.pattern_count - 1));
      e.note_offset = static_cast<int8_t>(r.chance(70) ? 0 : r.range(-12, 12));
      seq.push_back(e);
      // An index past the end has no pattern, so it counts as 16 rows.
      uint16_t len = e.pattern < song.pattern_count ? song.patterns[e.pattern].step_count : 16;
      // About 15 percent of entries advance only 1..len rows, so the next entry starts before this
      // pattern ends.
      position += r.chance(15) ? r.range(1, len) : len;
    }
    song.sequence_length[c] = static_cast<uint16_t>(seq.size());
  }
  // Runs last, on the finished mixed song, so the mixed draws above happen the same for every
  // kind.
  if (options.kind != SongKind::Mixed) make_dense(song, seed, options);
}

const char* songgen_kind_name(SongKind kind) {
  switch (kind) {
    case SongKind::Mixed: return "mixed";
    case SongKind::SyncRing: return "sync-ring";
    case SongKind::GatedSquare: return "gated-square";
    case SongKind::FmWave: return "fm-wave";
    case SongKind::LfoHeavy: return "lfo-heavy";
    case SongKind::ProgramHeavy: return "program-heavy";
    case SongKind::Busy: return "busy";
    case SongKind::MultiplexWave: return "multiplex-wave";
  }
  // Reached only by a value outside the listed enumerators.
  return "?";
}

}  // namespace qev
