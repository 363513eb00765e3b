#include "music/internal.h"
#include "music/music.h"
#include "music/random.h"
#include "synth/filter.h"
#include "synth/fm.h"
#include "synth/oscillator.h"
#include "synth/pan.h"
#include "synth/pitch.h"
#include "synth/trigger.h"
#include "synth/wave_assign.h"

namespace qev {

using namespace music_detail;

namespace {

// Sync and ring sources: 0xFF means the channel itself, and a source beyond
// the engine's channels is taken as the last one.
constexpr uint8_t kSourceSelf = 0xFF;

uint8_t source_channel(uint8_t source, int32_t ch, int32_t count) {
  int32_t v = source == kSourceSelf ? ch : source;
  if (v > count - 1) v = count - 1;
  if (v < 0) v = 0;
  return static_cast<uint8_t>(v);
}

}  // namespace

int32_t music_trigger_note(MusicState& s, int32_t ch, const Instrument* inst, uint16_t note_pitch, int32_t pan) {
  SynthEngine& e = *s.engine;
  const int32_t count = song_engine_channels(s);
  if (inst == nullptr || count <= 0) return -1;
  if (ch == -1) {
    // The highest free channel; when every one sounds, a random one is cut.
    for (int32_t i = 0; i < count; ++i) {
      if ((e.channels[i].flags & CHN_ACTIVE) == 0) ch = i;
    }
    if (ch == -1) ch = music_random_next(s.random) % count;
  }
  if (ch < 0 || ch >= MAX_CHANNELS || ch >= static_cast<int32_t>(e.channels.size())) return -1;
  // A host's voice plays an instrument of any song: its sources would name
  // channels of that song, so it is its own.
  const bool voice = ch >= count;

  const Instrument& I = *inst;
  MusicChannel& c = s.channels[ch];
  TrackState& t = s.tracks[ch];
  SynthChannel& sc = e.channels[ch];

  c.flags = MCH_ACTIVE | (I.program_period != 0 ? MCH_PROGRAM : 0);
  c.program_period = I.program_period;
  c.instrument = inst;
  c.note = note_pitch;
  s.triggered |= 1u << ch;
  if ((I.flags & INST_NO_PROG_RESTART) == 0) {
    c.program_tick = 0;
    c.program_pos = 0;
    c.program_loops = 1;
  }
  sc.flags = I.synth_flags;
  c.arp_offset = 0;
  c.fixed_pitch = MCH_NO_FIXED_PITCH;
  sc.fx_bus = I.fx_bus & ENGINE_BUS_MASK;
  // A noise burst on the note's first tick; the tick restores the waveform.
  if ((I.flags & INST_NOISE_ATTACK) != 0) synth_set_waveform(sc, CHN_NOISE);

  uint32_t p = (I.flags & INST_LOCK_NOTE) != 0 ? uint32_t{I.base_note} * 256u
                                                 : (uint32_t{I.base_note} - 48u) * 256u + note_pitch;
  p = (p + static_cast<uint32_t>(static_cast<int32_t>(I.fine_tune))) & 0xFFFF;
  const auto pitch = static_cast<uint16_t>(p);
  music_set_pitch(s, ch, pitch, true, frequency_divisor(I));
  c.target_pitch = pitch;
  c.base_pitch = pitch;

  c.ticks = 0;
  t.vibrato_phase = 0;
  t.porta_speed = 0;
  t.vibrato_delay = I.vib_delay;
  t.host_vibrato = 0;  // a host's vibrato lasts for the note it was given to
  music_update_volume(s, t.note_volume, c, sc.envelope.volume, (I.flags & INST_RELATIVE_VOLUME) != 0 ? 128 : I.volume);

  sc.sync_source = voice ? static_cast<uint8_t>(ch) : source_channel(I.sync_source, ch, count);
  sc.ring_source = voice ? static_cast<uint8_t>(ch) : source_channel(I.ring_mod_source, ch, count);
  sc.filter_mode = I.filter_mode;
  sc.lfsr_control = I.lfsr_control;
  if ((I.synth_flags & CHN_RESTART) != 0) t.pwm_phase = 0;
  if ((I.flags & INST_SET_CUTOFF) != 0) {
    // The filter is stable for cutoffs up to 2047 only, where the commands
    // keep it too; a stored cutoff beyond that is taken as fully open.
    t.cutoff = I.cutoff > 0x7FF ? 0x7FF : I.cutoff;
    t.resonance = I.resonance;
    synth_set_filter(e, ch, t.cutoff, t.resonance);
  }
  if ((I.flags & INST_SET_PW) != 0) {
    t.pulse_width = I.pulse_width;
    music_update_pwm(s, ch);
  }
  if ((I.flags & INST_BUZZ) != 0) {
    sc.flags |= CHN_BUZZ;
    synth_set_buzz_shape(sc, I.buzz_shape);
    c.buzz_offset = I.buzz_fine;
  } else {
    sc.flags &= ~CHN_BUZZ;
    sc.envelope.attack = I.attack;
    sc.envelope.decay = I.decay;
    sc.envelope.sustain = I.sustain;
    sc.envelope.release = I.release;
  }
  synth_set_wave(sc, (I.synth_flags & CHN_WAVE) != 0 ? engine_wave(e, I.wave) : nullptr);
  synth_fm_set_wave(sc.fm, (I.fm_flags & FM_WAVE) != 0 ? engine_wave(e, I.fm_wave) : nullptr);
  if (pan != -1) synth_set_pan(e, ch, static_cast<uint32_t>(pan) & 0xFF);

  sc.fm.fm_flags = I.fm_flags;
  sc.fm.harmonic = I.fm_harmonic;
  sc.fm.envelope.attack = I.fm_attack;
  sc.fm.envelope.decay = I.fm_decay;
  sc.fm.envelope.sustain = I.fm_sustain;
  sc.fm.envelope.release = I.fm_release;
  sc.fm.envelope.volume = I.fm_modulation;
  // The feedback table has eight entries, as the feedback command knows.
  sc.fm.feedback = I.fm_feedback & FM_FEEDBACK_MASK;
  sc.fm.start_level = I.fm_attack_start;

  synth_trigger(e, ch, 1);
  return ch;
}

void music_set_pitch(MusicState& s, int32_t ch, uint16_t p, bool store, uint32_t divisor) {
  MusicChannel& c = s.channels[ch];
  if (c.instrument == nullptr) return;
  const Instrument& I = *c.instrument;
  const TrackState& t = s.tracks[ch];
  SynthEngine& e = *s.engine;
  if (store) c.pitch = p;
  if (s.frequencies_unheard) return;
  if (divisor == 0) divisor = 1;

  // Oscillator 0 plays the pitch; 1 and 2 play the pattern's two arpeggio
  // notes on a multi-oscillator instrument and are silent otherwise.
  uint32_t q[3] = {p, 0, 0};
  if ((I.flags & INST_MULTIOSC) != 0) {
    if (t.arp_note1 != 0) q[1] = (p + t.arp_note1 * 256u) & 0xFFFF;
    if (t.arp_note2 != 0) q[2] = (p + t.arp_note2 * 256u) & 0xFFFF;
  }
  for (int j = 0; j < 3; ++j) {
    const uint32_t f = q[j] == 0 ? 0 : (note_frequency(static_cast<int32_t>(q[j])) & s.frequency_mask) & 0xFFFF;
    synth_set_osc_frequency(e, ch, j, static_cast<uint16_t>(f / divisor));
  }

  const SynthChannel& sc = e.channels[ch];
  if ((I.synth_flags & CHN_WAVE) != 0 && sc.wave != nullptr) {
    for (int j = 0; j < 3; ++j) {
      uint32_t f = 0;
      if (q[j] != 0) {
        const int32_t wp = (I.flags & INST_WAVE_LOCK_NOTE) != 0 ? sc.wave->base_note : static_cast<int32_t>(q[j]);
        f = note_frequency(wp) & s.frequency_mask;
      }
      synth_set_wave_frequency(e, ch, j, static_cast<uint16_t>(f));
    }
  }
  music_set_buzz_pitch(s, ch, p);
}

void music_set_buzz_pitch(MusicState& s, int32_t ch, uint16_t p) {
  const MusicChannel& c = s.channels[ch];
  if (c.instrument == nullptr || (c.instrument->flags & INST_BUZZ) == 0) return;
  const uint32_t f = note_frequency(int32_t{p} + c.buzz_offset) & s.frequency_mask;
  synth_set_buzz_frequency(*s.engine, ch, static_cast<uint16_t>(f));
}

void music_update_volume(const MusicState& s, uint8_t& note_volume, const MusicChannel& c, uint8_t& level,
                         int32_t v) {
  note_volume = static_cast<uint8_t>(v);
  int32_t l;
  if (c.instrument != nullptr && (c.instrument->flags & INST_RELATIVE_VOLUME) != 0) {
    // The instrument's volume scales every note volume the pattern sets.
    l = c.instrument->volume * v / 128;
    l = l * s.master_volume / 128;
    l = l * s.global_volume / 128;
    l = l * c.volume / 128;
  } else {
    l = ((((v * s.master_volume) >> 7) * s.global_volume) >> 7) * c.volume >> 7;
  }
  level = level_byte(l);
}

void music_update_all_volumes(MusicState& s) {
  SynthEngine& e = *s.engine;
  const int n = engine_channels(e);
  for (int i = 0; i < n; ++i) {
    TrackState& t = s.tracks[i];
    music_update_volume(s, t.note_volume, s.channels[i], e.channels[i].envelope.volume, t.note_volume);
  }
}

void music_update_pwm(MusicState& s, int32_t ch) {
  const MusicChannel& c = s.channels[ch];
  if (c.instrument == nullptr) return;
  const Instrument& I = *c.instrument;
  TrackState& t = s.tracks[ch];
  t.pwm_phase = static_cast<uint16_t>(t.pwm_phase + I.pwm_speed);
  const int32_t swing = (music_lfo_value(s.lfo, static_cast<uint16_t>(t.pwm_phase >> 1), I.pwm_shape) * I.pwm_depth) / 32;
  s.engine->channels[ch].pulse_width = static_cast<uint16_t>(static_cast<uint32_t>(t.pulse_width + swing) & 0xFFFF);
}

}  // namespace qev
