#include "music/internal.h"
#include "music/music.h"
#include "synth/oscillator.h"
#include "synth/trigger.h"

namespace qev {

using namespace music_detail;

namespace {

// Volume-column codes: 0..128 a volume, then ranges of 16 codes whose low
// nibble is the parameter.
constexpr uint8_t kColumnMaxVolume = 0x80;
constexpr uint8_t kColumnPan = 0xA0;
constexpr uint8_t kColumnPanLeft = 0xB0;
constexpr uint8_t kColumnPanRight = 0xC0;
constexpr uint8_t kColumnSlideDown = 0xD0;
constexpr uint8_t kColumnSlideUp = 0xE0;

// Volume-column codes become pattern commands; 0 means the column is empty.
inline uint16_t volume_column_command(uint8_t v) {
  if (v <= kColumnMaxVolume) return static_cast<uint16_t>(CMD_SET_VOLUME + v);
  if (v < kColumnPan) return 0;
  const uint16_t n = v & 0xF;
  switch (v & 0xF0) {
    case kColumnPan:
      return static_cast<uint16_t>(CMD_SET_PAN + n * 8);
    case kColumnPanLeft:
      return static_cast<uint16_t>(CMD_PAN_LEFT + n);
    case kColumnPanRight:
      return static_cast<uint16_t>(CMD_PAN_RIGHT + n);
    case kColumnSlideDown:
      return static_cast<uint16_t>(CMD_VOLUME_SLIDE + n);
    case kColumnSlideUp:
      return static_cast<uint16_t>(CMD_VOLUME_SLIDE + n * 16);
    default:
      return 0;
  }
}

// A row that names an instrument gives the note that instrument's volume.
void reset_note_volume(MusicState& s, TrackState& t, const MusicChannel& c, SynthChannel& sc, const Instrument& I) {
  t.note_volume = (I.flags & INST_RELATIVE_VOLUME) != 0 ? 128 : I.volume;
  sc.envelope.volume = level_byte(((((I.volume * s.master_volume) >> 7) * s.global_volume) >> 7) * c.volume >> 7);
}

// The note of a row, on its note tick.
void play_row_note(MusicState& s, int ch, const PatternStep& step) {
  const Song& song = *s.song;
  SynthEngine& e = *s.engine;
  MusicChannel& c = s.channels[ch];
  TrackState& t = s.tracks[ch];
  SynthChannel& sc = e.channels[ch];

  uint32_t n = step.note;
  if (n <= 0xEF) n = (n + t.note_offset) & 0xFF;

  bool named = false;
  if (step.instrument != INSTRUMENT_KEEP) {
    if (step.instrument >= instrument_count_of(song)) {
      // An instrument that does not exist plays nothing, but a release
      // still releases.
      if (n == NOTE_RELEASE) synth_trigger(e, ch, 0);
      return;
    }
    c.instrument = &song.instruments[step.instrument];
    named = true;
  }
  const Instrument* inst = c.instrument;
  if (n == NOTE_RELEASE) {
    synth_trigger(e, ch, 0);
    return;
  }
  if (inst == nullptr || n == NOTE_NONE) return;
  const Instrument& I = *inst;

  t.porta_speed = 0;
  uint32_t f = step.ctrl;
  uint16_t speed;
  if ((step.command & 0xFF00) == CMD_PORTAMENTO) {
    f |= STEP_LEGATO | STEP_SLIDE;
    speed = step.command & 0xFF;
  } else {
    speed = I.slide_speed | 1;
  }
  // The row's pitch for slides and legato; it ignores a locked note.
  const auto P = static_cast<uint16_t>(((uint32_t{I.base_note} + n - 48u) * 256u +
                                        static_cast<uint32_t>(static_cast<int32_t>(I.fine_tune))) &
                                       0xFFFF);
  const auto note_pitch = static_cast<uint16_t>(n * 256);

  if ((f & STEP_SLIDE) != 0) {
    if ((f & STEP_LEGATO) != 0) {
      c.target_pitch = P;
    } else {
      // Retrigger, but start from the old pitch and slide to the new one.
      const uint16_t old = c.pitch;
      music_trigger_note(s, ch, inst, note_pitch, -1);
      c.pitch = old;
    }
    t.porta_speed = speed;
    if (named) reset_note_volume(s, t, c, sc, I);
  } else if ((f & STEP_LEGATO) != 0) {
    music_set_pitch(s, ch, P, true, frequency_divisor(I));
    c.target_pitch = P;
    if (named) reset_note_volume(s, t, c, sc, I);
  } else {
    const uint8_t note_volume = t.note_volume;
    const uint8_t level = sc.envelope.volume;
    music_trigger_note(s, ch, inst, note_pitch, -1);
    c.target_pitch = P;
    if (named) {
      reset_note_volume(s, t, c, sc, I);
    } else {
      // A note without instrument keeps the volume it had.
      t.note_volume = note_volume;
      sc.envelope.volume = level;
    }
  }
}

// Sequences, notes, volume columns and commands of the song's channels.
void run_rows(MusicState& s) {
  const Song& song = *s.song;
  const int channels = song_channels(song);
  for (int ch = 0; ch < channels; ++ch) {
    TrackState& t = s.tracks[ch];

    if (s.tick == 0) {
      const uint32_t len = sequence_length_of(song, ch);
      const auto& seq = song.sequences[ch];
      while (t.sequence_index < len) {
        const SequenceEntry& entry = seq[t.sequence_index];
        if (entry.position > s.position) break;
        t.pattern = pattern_at(song, entry.pattern);
        t.row = static_cast<uint16_t>(s.position - entry.position);
        if (t.pattern != nullptr && t.row >= step_count_of(*t.pattern)) t.pattern = nullptr;
        t.note_offset = static_cast<uint8_t>(entry.note_offset);
        t.sequence_index += 1;
      }
    }
    if (t.pattern == nullptr) continue;

    const PatternStep& step = t.pattern->steps[t.row];
    const uint32_t delay = (step.command & 0x7FF0) == CMD_NOTE_DELAY ? step.command & 0xF : 0;
    if (s.tick == delay) play_row_note(s, ch, step);
    const uint16_t volume_cmd = volume_column_command(step.volume);
    if (volume_cmd != 0) {
      // A delayed note's set-volume acts again, as on a first tick, when the
      // note comes.
      const bool delayed_set = (volume_cmd & 0xFF00) == CMD_SET_VOLUME && s.tick == delay;
      music_do_command(s, ch, delayed_set ? 0 : s.tick, volume_cmd, false);
    }
    const uint16_t cmd = step.command;
    if (cmd != 0) {
      const uint16_t hi = cmd & 0xFF00;
      if (hi == CMD_ARPEGGIO || hi == CMD_ARPEGGIO_NOTES) {
        t.arp_note1 = static_cast<uint8_t>((cmd >> 4) & 0xF);
        t.arp_note2 = static_cast<uint8_t>(cmd & 0xF);
      } else {
        music_do_command(s, ch, s.tick, cmd, false);
      }
    }
  }
}

// Row end: every track moves to its next step, and the song to its next row.
// Returns false when a song without loop has ended.
bool end_row(MusicState& s) {
  const Song& song = *s.song;
  s.tick = static_cast<uint8_t>(s.tick + 1);
  const uint8_t row_length = (s.position & 1) != 0 ? song.speed2 : song.speed1;
  if (s.tick < row_length) return true;

  const int channels = engine_channels(*s.engine);
  for (int ch = 0; ch < channels; ++ch) {
    TrackState& t = s.tracks[ch];
    if (t.pattern == nullptr) continue;
    const uint32_t count = step_count_of(*t.pattern);
    const uint16_t cmd = t.pattern->steps[t.row].command;
    if ((cmd & 0xFF00) == CMD_GOTO_ROW) {
      t.row = cmd & 0xFF;
    } else if ((cmd & 0xFF00) == CMD_SKIP_PATTERN) {
      // The song jumps to the row after this pattern's end (the +1 of the
      // row end below does the last step).
      if (count - t.row > 1) s.position = static_cast<uint16_t>(s.position + (count - 1 - t.row));
      t.pattern = nullptr;
      t.row = 0;
    } else {
      t.row += 1;
    }
    if (t.pattern != nullptr && t.row >= count) {
      t.pattern = nullptr;
      t.row = 0;
    }
  }
  s.tick = 0;
  s.position = static_cast<uint16_t>(s.position + 1);
  if (s.position < song.song_length) return true;

  s.song_ends += 1;
  if ((song.flags & SONG_NO_LOOP) != 0) return false;
  s.position = song.loop_point;
  for (int ch = 0; ch < channels; ++ch) {
    TrackState& t = s.tracks[ch];
    t.pattern = nullptr;
    t.row = 0;
    t.sequence_index = 0;
  }
  return true;
}

// Portamento, program, vibrato, pulse width and pitch of one sounding channel.
void update_channel(MusicState& s, int ch) {
  SynthEngine& e = *s.engine;
  MusicChannel& c = s.channels[ch];
  TrackState& t = s.tracks[ch];
  SynthChannel& sc = e.channels[ch];

  if ((c.flags & MCH_ACTIVE) == 0) return;
  if ((sc.flags & CHN_ACTIVE) == 0 || c.instrument == nullptr) {
    c.flags &= ~MCH_ACTIVE;
    return;
  }
  const Instrument& I = *c.instrument;

  if ((I.flags & INST_NOISE_ATTACK) != 0 && c.ticks == 1) synth_set_waveform(sc, I.synth_flags);

  if (t.porta_speed != 0) {
    if (c.pitch < c.target_pitch) {
      const uint32_t d = c.target_pitch - c.pitch;
      c.pitch = static_cast<uint16_t>(c.pitch + (t.porta_speed < d ? t.porta_speed : d));
    } else if (c.pitch > c.target_pitch) {
      const uint32_t d = c.pitch - c.target_pitch;
      c.pitch = static_cast<uint16_t>(c.pitch - (t.porta_speed < d ? t.porta_speed : d));
    }
  }
  c.ticks += 1;

  if ((c.flags & MCH_PROGRAM) != 0) music_run_program(s, ch);
  if (s.programs_only) return;

  // Vibrato: asked for by the step (its control bit or the vibrato command),
  // inverted by the instrument. The step is the one the track stands on now,
  // so on a row's last tick it is already the next row's.
  int32_t depth = static_cast<int32_t>(I.vib_depth) - t.vibrato_delay;
  if (depth < 0) depth = 0;
  uint32_t speed = I.vib_speed;
  bool want = false;
  if (t.pattern != nullptr) {
    const PatternStep& step = t.pattern->steps[t.row];
    want = (step.ctrl & STEP_VIBRATO) != 0;
    if ((step.command & 0xFF00) == CMD_VIBRATO) {
      want = true;
      if ((step.command & 0xFF) != 0) {
        const uint32_t dn = step.command & 0xF;
        const uint32_t sn = (step.command >> 4) & 0xF;
        depth = dn != 0 ? static_cast<int32_t>(dn * 4) : I.vib_depth;
        speed = sn != 0 ? sn * 4 : I.vib_speed;
      }
    }
  }
  if (t.host_vibrato != 0) {
    // A host's vibrato on one of its voices: at its depth, the instrument's
    // speed (or a middling one where the instrument has none), whatever the
    // instrument's own vibrato flag says. Songs never set it.
    depth = t.host_vibrato;
    if (speed == 0) speed = MUSIC_HOST_VIBRATO_SPEED;
    want = (I.flags & INST_VIBRATO) == 0;
  }
  int32_t vib = 0;
  if (want != ((I.flags & INST_VIBRATO) != 0)) {
    t.vibrato_phase = static_cast<uint16_t>(t.vibrato_phase + speed);
    vib = (music_lfo_value(s.lfo, static_cast<uint16_t>(t.vibrato_phase >> 1), I.vib_shape) * depth) / 64;
    if (t.vibrato_delay > 0) t.vibrato_delay -= 1;
  }

  music_update_pwm(s, ch);

  int32_t p = (c.fixed_pitch != MCH_NO_FIXED_PITCH ? c.fixed_pitch : c.pitch) + c.arp_offset * 256 + vib;
  if (p < 0) p = 0;
  if (p >= 0x6001) p = 0x5F00;
  music_set_pitch(s, ch, static_cast<uint16_t>(p), false, frequency_divisor(I));
}

// Channel multiplexing: one channel at a time sounds, each for `period` ticks.
void multiplex(MusicState& s, uint32_t period) {
  SynthEngine& e = *s.engine;
  const int channels = song_engine_channels(s);
  const uint32_t current = s.multiplex_counter / period;
  for (int ch = 0; ch < channels; ++ch) {
    uint8_t& level = e.channels[ch].envelope.volume;
    if (static_cast<uint32_t>(ch) == current) {
      TrackState& t = s.tracks[ch];
      music_update_volume(s, t.note_volume, s.channels[ch], level, t.note_volume);
    } else {
      level = 0;
    }
  }
  s.multiplex_counter = static_cast<uint8_t>(s.multiplex_counter + 1);
  if (s.multiplex_counter >= static_cast<uint32_t>(channels) * period) s.multiplex_counter = 0;
}

}  // namespace

int32_t music_tick(void* user) {
  auto& s = *static_cast<MusicState*>(user);
  SynthEngine& e = *s.engine;
  // The engine holds 32 channel records once its channels are reserved.
  if (e.channels.size() < static_cast<size_t>(MAX_CHANNELS)) return 1;

  if (s.song != nullptr) {
    // A row's pace is set on its first tick; its later ticks only move the
    // sound along.
    if (!s.rows_only || s.tick == 0) run_rows(s);
    if (!end_row(s)) return 0;
  }

  if (s.rows_only) return 1;
  const int channels = engine_channels(e);
  for (int ch = 0; ch < channels; ++ch) update_channel(s, ch);

  if (s.song != nullptr && !s.programs_only && (s.song->flags & SONG_MULTIPLEX) != 0 && s.song->multiplex_period != 0) {
    multiplex(s, s.song->multiplex_period);
  }
  return 1;
}

}  // namespace qev
