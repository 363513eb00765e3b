/*
 * Applies one command word, from a pattern row or an instrument's program, to one music channel,
 * on each tick of that row or program step. music_do_command splits the word into a kind and a
 * parameter byte xx, with nibbles x and y. On a host's voice channels it first drops the commands
 * that would touch song-wide state. It then runs the effects that act on every tick k, and only
 * when k is 0 does it go on to the one-shot effects. It writes the MusicChannel, TrackState and
 * SynthChannel that share the index ch, then calls the synth helpers to push new volume, filter,
 * pan or buzz pitch.
 */
#include "fx/crusher.h"
#include "music/internal.h"
#include "music/music.h"
#include "synth/filter.h"
#include "synth/oscillator.h"
#include "synth/pan.h"
#include "synth/trigger.h"
#include "synth/wave_assign.h"

namespace qev {

using namespace music_detail;

namespace {

// The pitch commands write the new pitch as the portamento target too, so a
// slide stops any portamento in progress.
inline void set_pitch_and_target(MusicChannel& c, int32_t p) {
  c.pitch = static_cast<uint16_t>(p);
  c.target_pitch = static_cast<uint16_t>(p);
}

// Keeps a pitch in 16 bits: -10 becomes 0 and 0x10010 becomes 0xFFFF.
inline int32_t clamp_pitch(int32_t p) { return p < 0 ? 0 : (p > 0xFFFF ? 0xFFFF : p); }

// Volume slides subtract in a byte: anything above 128 was a wrap below 0.
inline int32_t volume_down(int32_t v, int32_t by) {
  // Volumes stay at or below 128, so any byte result above 128 is an underflow: 3 minus 5 gives
  // 254, which returns 0.
  const auto r = static_cast<uint8_t>(v - by);
  return r > 128 ? 0 : r;
}

// Caps at full volume: 120 plus 15 gives 128.
inline int32_t volume_up(int32_t v, int32_t by) { return v + by > 128 ? 128 : v + by; }

// Waveform bits of the waveform command's parameter, in channel flag bits.
inline uint32_t waveform_bits(uint32_t xx) {
  // The low nibble maps straight onto the four basic waveform flags; bits 4 and 5 add the LFSR and
  // wave-table flags.
  uint32_t f = xx & 0xF;  // noise, pulse, triangle, saw
  if ((xx & 0x10) != 0) f |= CHN_LFSR;
  if ((xx & 0x20) != 0) f |= CHN_WAVE;
  return f;
}

// The step shrinks as the note's frequency rises, so high notes move fewer pitch units per tick.
// When f equals 4186 the step is exactly xx, and any quotient below 1 is raised to 1 so the slide
// always moves.
inline uint32_t frequency_slide_step(uint16_t pitch, uint32_t xx) {
  const uint32_t f = note_frequency(pitch);
  const uint32_t step = (4186u * xx) / f;
  return step < 1 ? 1 : step;
}

// A source channel named by a command. Alone in the engine, a song's
// channel that names one beyond the song's channels hears nothing from it;
// with a host's voices there, it still does not hear them, nor a voice the
// song. Past every channel is how the synthesizer spells nothing.
uint8_t own_source(const MusicState& s, int32_t ch, uint32_t source) {
  // With no host voices present, every source passes through unchanged.
  if (s.voices == 0) return static_cast<uint8_t>(source);
  const auto song = static_cast<uint32_t>(song_engine_channels(s));
  const bool voice = static_cast<uint32_t>(ch) >= song;
  // A voice may name only itself, and a song channel only a song channel; anything else becomes
  // 0xFF. With 8 song channels, voice 9 naming 9 keeps 9, but naming 3 gives 0xFF; channel 2
  // naming 10 also gives 0xFF.
  if (voice ? source != static_cast<uint32_t>(ch) : source >= song) return 0xFF;
  return static_cast<uint8_t>(source);
}

}  // namespace

// k is the tick within the row or program step. from_program marks a command from an instrument's
// program, which changes how SET_SPEED and RESTART_PROGRAM act.
void music_do_command(MusicState& s, int32_t ch, int32_t k, uint16_t command, bool from_program) {
  SynthEngine& e = *s.engine;
  MusicChannel& c = s.channels[ch];
  TrackState& t = s.tracks[ch];
  SynthChannel& sc = e.channels[ch];
  const uint32_t w = command & CMD_WORD_MASK;
  const uint32_t xx = w & CMD_PARAM_MASK;
  // For xx 0x3A, x is 3 and y is 10.
  const uint32_t x = (xx >> 4) & 0xF;
  const uint32_t y = xx & 0xF;

  // A host's voice shares nothing with the song: the commands of its
  // instrument that would change the song's pace, its volume or an effect
  // bus do nothing there.
  if (ch >= music_detail::song_engine_channels(s)) {
    const uint32_t kind = w & CMD_KIND_MASK;
    // SET_SPEED from a program still runs on a voice, because that form sets only the channel's
    // own program period.
    if (kind == CMD_GLOBAL_VOLUME_SLIDE || kind == CMD_SET_GLOBAL_VOLUME || kind == CMD_SET_RATE ||
        kind == CMD_SET_DOWNSAMPLE || (kind == CMD_SET_SPEED && !from_program)) {
      return;
    }
  }

  // Recomputes the channel's output level from the note volume and the envelope level; every
  // volume change below calls it.
  auto level_update = [&] { music_update_volume(s, t.note_volume, c, sc.envelope.volume, t.note_volume); };
  auto filter_update = [&] { synth_set_filter(e, ch, t.cutoff, t.resonance); };
  auto buzz_update = [&] { music_set_buzz_pitch(s, ch, c.pitch); };

  // Commands that act on every tick of the row (or program step).
  switch (w & CMD_KIND_MASK) {
    case CMD_SLIDE_UP:
      // A slide moves 4 pitch units per xx on each tick, and writing the target as well cancels
      // portamento.
      set_pitch_and_target(c, clamp_pitch(c.pitch + 4 * static_cast<int32_t>(xx)));
      break;
    case CMD_SLIDE_DOWN:
      set_pitch_and_target(c, clamp_pitch(c.pitch - 4 * static_cast<int32_t>(xx)));
      break;
    case CMD_FREQ_SLIDE_UP:
      set_pitch_and_target(c, clamp_pitch(c.pitch + static_cast<int32_t>(frequency_slide_step(c.pitch, xx))));
      break;
    case CMD_FREQ_SLIDE_DOWN:
      set_pitch_and_target(c, clamp_pitch(c.pitch - static_cast<int32_t>(frequency_slide_step(c.pitch, xx))));
      break;
    case CMD_PW_DOWN: {
      const auto pw = static_cast<uint16_t>(t.pulse_width - xx);
      // The 16-bit subtraction wraps, so a value above 0xF000 means it went below zero: 5 minus 10
      // gives 0xFFFB, which becomes 0.
      t.pulse_width = pw > 0xF000 ? 0 : pw;
      break;
    }
    case CMD_PW_UP: {
      const uint32_t pw = t.pulse_width + xx;
      t.pulse_width = static_cast<uint16_t>(pw > 0x7FF ? 0x7FF : pw);
      break;
    }
    case CMD_VOLUME_SLIDE:
      // Down by y first, then up by x, so both nibbles apply. With note volume 64 and xx 0x21, the
      // result is 64 - 1 + 2 = 65.
      t.note_volume = static_cast<uint8_t>(volume_up(volume_down(t.note_volume, static_cast<int32_t>(y)),
                                                     static_cast<int32_t>(x)));
      level_update();
      break;
    case CMD_PAN_LEFT: {
      // Pan is held to the range 0 to 128 in both directions.
      const int32_t pan = sc.pan - static_cast<int32_t>(xx);
      synth_set_pan(e, ch, static_cast<uint32_t>(pan < 0 ? 0 : pan));
      break;
    }
    case CMD_PAN_RIGHT: {
      const int32_t pan = sc.pan + static_cast<int32_t>(xx);
      synth_set_pan(e, ch, static_cast<uint32_t>(pan > 128 ? 128 : pan));
      break;
    }
    case CMD_CUTOFF_UP: {
      const uint32_t cut = t.cutoff + xx;
      t.cutoff = static_cast<uint16_t>(cut > 0x7FF ? 0x7FF : cut);
      filter_update();
      break;
    }
    case CMD_CUTOFF_DOWN: {
      const auto cut = static_cast<uint16_t>(t.cutoff - xx);
      t.cutoff = cut > 0xF000 ? 0 : cut;
      filter_update();
      break;
    }
    case CMD_BUZZ_UP:
      // The offset changes only if it stays within int16 range; otherwise it is left as is, but
      // the buzz pitch is still refreshed.
      if (c.buzz_offset + static_cast<int32_t>(xx) <= 0x7FFF) {
        c.buzz_offset = static_cast<int16_t>(c.buzz_offset + static_cast<int32_t>(xx));
      }
      buzz_update();
      break;
    case CMD_BUZZ_DOWN:
      if (c.buzz_offset - static_cast<int32_t>(xx) >= -0x8000) {
        c.buzz_offset = static_cast<int16_t>(c.buzz_offset - static_cast<int32_t>(xx));
      }
      buzz_update();
      break;
    case CMD_KEY_OFF:
      // Releases the note on exactly tick xx.
      if (static_cast<uint32_t>(k) == xx) synth_trigger(e, ch, 0);
      break;
    case CMD_EXTENDED:
      if ((w & CMD_EXTENDED_KIND_MASK) == (CMD_RETRIGGER & CMD_EXTENDED_KIND_MASK)) {
        // Retriggers on tick 0 and on every y-th tick after it. y of 0 turns this off, which also
        // avoids a modulo by zero.
        if (y != 0 && k % static_cast<int32_t>(y) == 0 && c.instrument != nullptr) {
          // The note sounds again at the pitch of its last trigger, keeping
          // its present volume.
          const Instrument* inst = c.instrument;
          const uint8_t note_volume = t.note_volume;
          const uint8_t level = sc.envelope.volume;
          // Removes the instrument's base-note shift (relative to note 48, at 256 units per
          // semitone) and its fine tune from base_pitch. With base_note 50, fine tune 0 and
          // base_pitch 0x3400, n is 0x3200.
          const uint32_t n = c.base_pitch - (uint32_t{inst->base_note} - 48u) * 256u -
                             static_cast<uint32_t>(static_cast<int32_t>(inst->fine_tune));
          music_trigger_note(s, ch, inst, static_cast<uint16_t>(n & 0xFFFF), -1);
          t.note_volume = note_volume;
          sc.envelope.volume = level;
        }
      } else if ((w & CMD_EXTENDED_KIND_MASK) == (CMD_NOTE_CUT & CMD_EXTENDED_KIND_MASK)) {
        // Silent, but still keyed on: the envelope runs on.
        if (static_cast<uint32_t>(k) >= y) {
          sc.envelope.volume = 0;
          t.note_volume = 0;
        }
      }
      break;
    default:
      break;
  }

  // Everything below acts only once, on the first tick.
  if (k != 0) return;

  // Commands that act once, on the first tick.
  if ((w & CMD_KIND_MASK) == CMD_EXTENDED) {
    switch (w & CMD_EXTENDED_KIND_MASK) {
      case CMD_FINE_SLIDE_UP & CMD_EXTENDED_KIND_MASK:
        // A fine slide moves y units once, while a normal slide moves 4 times xx on each tick.
        set_pitch_and_target(c, clamp_pitch(c.pitch + static_cast<int32_t>(y)));
        break;
      case CMD_FINE_SLIDE_DOWN & CMD_EXTENDED_KIND_MASK:
        set_pitch_and_target(c, clamp_pitch(c.pitch - static_cast<int32_t>(y)));
        break;
      case CMD_FINE_VOLUME_DOWN & CMD_EXTENDED_KIND_MASK:
        t.note_volume = static_cast<uint8_t>(volume_down(t.note_volume, static_cast<int32_t>(y)));
        level_update();
        break;
      case CMD_FINE_VOLUME_UP & CMD_EXTENDED_KIND_MASK:
        t.note_volume = static_cast<uint8_t>(volume_up(t.note_volume, static_cast<int32_t>(y)));
        level_update();
        break;
      default:
        break;
    }
    return;
  }
  // Wide commands carry a parameter wider than a byte, which is read through CMD_WIDE_PARAM_MASK.
  if ((w & CMD_WIDE_KIND_MASK) == CMD_WAVE_OFFSET) {
    synth_set_wave_offset(sc, w & CMD_WIDE_PARAM_MASK);
    return;
  }
  if ((w & CMD_WIDE_KIND_MASK) == CMD_SET_CUTOFF) {
    const uint32_t cut = w & CMD_WIDE_PARAM_MASK;
    // Uses the same 0x7FF ceiling as the cutoff slides.
    t.cutoff = static_cast<uint16_t>(cut > 0x7FF ? 0x7FF : cut);
    filter_update();
    return;
  }

  switch (w & CMD_KIND_MASK) {
    case CMD_ARPEGGIO:
      // The program form: an offset in semitones, or one of the pattern's
      // arpeggio notes; it also ends a fixed note.
      if (c.fixed_pitch != MCH_NO_FIXED_PITCH) {
        c.fixed_pitch = MCH_NO_FIXED_PITCH;
        c.pitch = c.base_pitch;
      }
      c.arp_offset = xx == CMD_ARP_NOTE1 ? t.arp_note1 : (xx == CMD_ARP_NOTE2 ? t.arp_note2 : static_cast<uint8_t>(xx));
      break;
    case CMD_SET_PW:
      // For example, xx 0x40 gives a pulse width of 0x400.
      t.pulse_width = static_cast<uint16_t>(xx * 16);
      break;
    case CMD_SET_WAVEFORM:
      synth_set_waveform(sc, waveform_bits(xx));
      break;
    case CMD_SET_VOLUME:
      t.note_volume = static_cast<uint8_t>(xx > 128 ? 128 : xx);
      level_update();
      break;
    case CMD_SET_SPEED:
      if (from_program) {
        // The program form sets this channel's step period. The pattern form sets the song speeds:
        // speed1 is y, and speed2 is x, or y when x is 0. So 0x06 gives 6 and 6, and 0x35 gives 5
        // and 3.
        c.program_period = static_cast<uint8_t>(xx);
      } else if (s.song != nullptr) {
        s.song->speed1 = static_cast<uint8_t>(y);
        s.song->speed2 = static_cast<uint8_t>(x != 0 ? x : y);
      }
      break;
    case CMD_TRANSPOSE_UP: {
      const int32_t p = c.pitch + static_cast<int32_t>(xx) * 256;
      // Each xx is one semitone of 256 units; a result above 0x5FFF is set to 0x5F00.
      set_pitch_and_target(c, p > 0x5FFF ? 0x5F00 : p);
      break;
    }
    case CMD_TRANSPOSE_DOWN:
      set_pitch_and_target(c, clamp_pitch(c.pitch - static_cast<int32_t>(xx) * 256));
      break;
    case CMD_SET_PAN:
      synth_set_pan(e, ch, xx);
      break;
    case CMD_GLOBAL_VOLUME_SLIDE:
      // The same y-down-then-x-up rule as the note volume slide, after which every channel's level
      // is recomputed.
      s.global_volume = static_cast<uint8_t>(
          volume_up(volume_down(s.global_volume, static_cast<int32_t>(y)), static_cast<int32_t>(x)));
      music_update_all_volumes(s);
      break;
    case CMD_SET_FX_BUS:
      sc.fx_bus = xx & ENGINE_BUS_MASK;
      break;
    case CMD_SET_CHANNEL_VOLUME:
      c.volume = static_cast<uint8_t>(xx > 128 ? 128 : xx);
      level_update();
      break;
    case CMD_SET_GLOBAL_VOLUME:
      s.global_volume = static_cast<uint8_t>(xx > 128 ? 128 : xx);
      music_update_all_volumes(s);
      break;
    case CMD_SET_DOWNSAMPLE:
      // Acts on the crusher of the bus this channel currently sends to.
      crusher_set(e.buses[sc.fx_bus & ENGINE_BUS_MASK].crusher, static_cast<int32_t>(xx), -1, -1, -1);
      break;
    case CMD_SET_RATE: {
      // A rate of 0 becomes 1. It is kept in the song and also given to the engine.
      const uint8_t rate = xx == 0 ? 1 : static_cast<uint8_t>(xx);
      if (s.song != nullptr) s.song->rate = rate;
      synth_set_tick_rate(e, rate);
      break;
    }
    case CMD_SET_CUTOFF_COARSE:
      // The coarse form scales by 8, so 0xFF gives 0x7F8.
      t.cutoff = static_cast<uint16_t>(xx * 8);
      filter_update();
      break;
    case CMD_SET_RESONANCE:
      t.resonance = static_cast<uint8_t>(xx & 3);
      filter_update();
      break;
    case CMD_SET_FILTER_TYPE:
      // Only filter modes 0 to 2 can result.
      sc.filter_mode = static_cast<uint8_t>((xx & 0xF) % 3);
      break;
    case CMD_SET_LP_HP:
      // The top bit picks the mode and the low seven bits times 16 give the cutoff: 0x90 gives
      // mode 1 and cutoff 0x100.
      if (xx <= 0x7F) {
        t.cutoff = static_cast<uint16_t>(xx * 16);
        sc.filter_mode = 0;
      } else {
        t.cutoff = static_cast<uint16_t>((xx - 128) * 16);
        sc.filter_mode = 1;
      }
      filter_update();
      break;
    case CMD_SET_FM_MODULATION:
      sc.fm.envelope.volume = static_cast<uint8_t>(xx & 0x7F);
      break;
    case CMD_SET_FM_FEEDBACK:
      sc.fm.feedback = static_cast<uint8_t>(xx & FM_FEEDBACK_MASK);
      break;
    case CMD_SET_FM_HARMONIC:
      sc.fm.harmonic = static_cast<uint8_t>(xx);
      break;
    case CMD_SET_FM_WAVE:
      // The index must be 0x7F or less and a wave table must exist; otherwise the wave is left
      // unchanged.
      if (xx <= 0x7F && e.waves != nullptr) sc.fm.wave = &e.waves[xx];
      break;
    case CMD_SET_BUZZ_FINE:
      // Replaces the low byte of the buzz offset with xx and keeps the high, semitone byte.
      c.buzz_offset = static_cast<int16_t>((static_cast<uint16_t>(c.buzz_offset) & 0xFF00) | xx);
      buzz_update();
      break;
    case CMD_SET_BUZZ_SEMI:
      // 0x80 means no offset, 0x81 means +256 and 0x7F means -256; this also clears the fine byte.
      c.buzz_offset = static_cast<int16_t>((static_cast<int32_t>(xx) - 128) * 256);
      buzz_update();
      break;
    case CMD_SET_WAVE:
      if (xx <= 0x7F && e.waves != nullptr) sc.wave = &e.waves[xx];
      break;
    case CMD_SET_BUZZ_SHAPE:
      synth_set_buzz_shape(sc, static_cast<uint8_t>(xx & 3));
      break;
    case CMD_SET_FIXED_NOTE:
      // A fixed note drops any arpeggio offset and sits at xx semitones of 256 units.
      c.arp_offset = 0;
      c.fixed_pitch = static_cast<uint16_t>(xx * 256);
      break;
    case CMD_SET_SYNC_SOURCE:
      if (xx == CMD_SOURCE_OFF) {
        // Turning the source off clears only the flag; the stored source stays.
        sc.flags &= ~CHN_SYNC;
      } else {
        sc.flags |= CHN_SYNC;
        sc.sync_source = own_source(s, ch, xx & CMD_SOURCE_MASK);
      }
      break;
    case CMD_SET_RING_SOURCE:
      if (xx == CMD_SOURCE_OFF) {
        sc.flags &= ~CHN_RING_MOD;
      } else {
        sc.flags |= CHN_RING_MOD;
        sc.ring_source = own_source(s, ch, xx & CMD_SOURCE_MASK);
      }
      break;
    case CMD_RESTART_PROGRAM:
      // Only a pattern can restart the program, from step 0 with a loop count of 1.
      if (!from_program) {
        c.program_tick = 0;
        c.program_pos = 0;
        c.program_loops = 1;
      }
      break;
    default:
      break;
  }
}

}  // namespace qev
