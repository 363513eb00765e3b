// The music routine: per-channel state of what plays and where each track is
// in the song, the tick that advances it, and the host-facing operations.
#pragma once

#include <cstdint>

#include "common/note_frequency.h"
#include "format/model.h"
#include "music/commands.h"
#include "music/lfo.h"
#include "music/random.h"
#include "synth/engine.h"

namespace qev {

inline constexpr uint32_t MCH_ACTIVE = 0x1;
inline constexpr uint32_t MCH_PROGRAM = 0x2;
// A channel's fixed pitch when no fixed-note command holds it.
inline constexpr uint16_t MCH_NO_FIXED_PITCH = 0xFFFF;
// The vibrato speed of a host's vibrato where the instrument has none: the
// vibrato command's middle speed (6 x 4).
inline constexpr uint32_t MUSIC_HOST_VIBRATO_SPEED = 24;

struct MusicChannel {
  const Instrument* instrument = nullptr;  // instrument of the sounding note, or none
  uint16_t pitch = 0;                      // 8.8 semitones, 0 = the C of 16.35 Hz
  uint8_t volume = 0;                      // channel volume 0..255, 128 = unity
  uint8_t arp_offset = 0;                  // semitones added by the arpeggio, 0..255
  uint16_t target_pitch = 0;               // 8.8 semitones the portamento slides to
  uint16_t base_pitch = 0;                 // 8.8 semitones of the note as triggered
  uint16_t fixed_pitch = 0;                // 8.8 semitones held by a fixed note, or MCH_NO_FIXED_PITCH
  uint32_t flags = 0;                      // MCH_ bits
  uint32_t ticks = 0;                      // ticks since the note started
  uint8_t program_tick = 0;                // tick within the program step, 0..program_period - 1
  uint8_t program_pos = 0;                 // program step 0..31
  uint8_t program_loops = 0;               // passes of the current program loop, from 1
  uint8_t program_period = 0;              // ticks per program step; 0 stops the program
  int16_t buzz_offset = 0;                 // 8.8 semitones added to the buzz sweep's pitch
  uint16_t note = 0;                       // 8.8 note pitch the last trigger was given, before the instrument's
};

struct TrackState {
  const Pattern* pattern = nullptr;  // pattern playing, or none
  uint16_t pulse_width = 0;          // pulse width before the LFO swing, 0..0xFFF
  uint16_t row = 0;                  // row of the pattern
  uint16_t sequence_index = 0;       // entry of the channel's sequence
  uint16_t porta_speed = 0;          // 1/256 semitones per tick; 0 no portamento
  uint16_t vibrato_phase = 0;        // vibrato LFO phase, twice the LFO's x
  uint16_t pwm_phase = 0;            // pulse-width LFO phase, twice the LFO's x
  uint8_t note_offset = 0;           // semitones the sequence entry transposes by
  uint16_t cutoff = 0;               // filter cutoff 0..2047
  uint8_t resonance = 0;             // resonance index 0..3
  uint8_t arp_note1 = 0;             // first arpeggio note, semitones
  uint8_t arp_note2 = 0;             // second arpeggio note, semitones
  uint8_t note_volume = 0;           // note volume 0..255, 128 = unity
  uint8_t vibrato_delay = 0;         // ticks before the vibrato starts
  uint8_t host_vibrato = 0;          // a host's vibrato depth on a voice (a mod wheel); 0 none
};

struct MusicState {
  MusicChannel channels[MAX_CHANNELS]{};
  TrackState tracks[MAX_CHANNELS]{};
  Song* song = nullptr;
  uint8_t tick = 0;
  uint16_t position = 0;
  SynthEngine* engine = nullptr;
  uint8_t master_volume = 0;
  uint8_t global_volume = 0;
  uint8_t multiplex_counter = 0;
  uint32_t frequency_mask = 0;
  MusicRandom random;
  MusicLfoTables lfo;
  // How many times the sequencer has run off the song's last row (to the
  // loop point or, without a loop, to the end) since music_init. Hosts count
  // passes with it; playback never reads it.
  uint32_t song_ends = 0;
  // Set for a walk over the song's ticks that renders nothing (its exact
  // length): pitches are kept, but not turned into the frequencies that only
  // the sound depends on.
  bool frequencies_unheard = false;
  // Set for a walk that only measures time, over a song whose instrument
  // programs cannot change the tick rate: nothing a channel does after its
  // row's first tick (slides, vibrato, pulse width, programs, multiplexing,
  // every-tick commands) can then move a row's start, and the walk leaves
  // it out.
  bool rows_only = false;
  // Set for a walk that measures time over a song whose programs can change
  // the tick rate: of what a sounding channel does between its rows, only
  // its program can then move a row's start (slides, vibrato and pulse
  // width change the sound alone), and the walk leaves the rest out.
  bool programs_only = false;
  // Bit i set: channel i's note was triggered since the host last cleared
  // the mask. Hosts report note starts with it; playback never reads it.
  uint32_t triggered = 0;
  // Engine channels at the top that a host keeps for voices of its own
  // (sound effects): the song's multiplexing, its sync and ring sources and
  // the choice of a free channel count without them, so that the song's
  // channels play exactly as they would alone.
  uint8_t voices = 0;
};

// Outputs of music_get_status; each may be null and is then skipped.
struct MusicStatus {
  int32_t* position = nullptr;
  int32_t* rows = nullptr;                // 32 entries
  const Pattern** patterns = nullptr;     // 32 entries
  MusicChannel* channels = nullptr;       // 32 records
  int32_t* levels = nullptr;              // one per engine channel
  int32_t* pitches = nullptr;             // one per engine channel
  uint64_t* play_time_ms = nullptr;
};

void music_init(MusicState& state, SynthEngine& engine);
void music_start(MusicState& state, Song* song, uint16_t start);
void music_load_fx_settings(MusicState& state, const Song& song);
int32_t music_get_status(MusicState& state, const MusicStatus& out);
int32_t music_play_note(MusicState& state, int32_t channel, const Instrument* instrument, uint16_t pitch,
                        int32_t pan);
void music_release_note(MusicState& state, int32_t channel);
void music_set_channel_volume(MusicState& state, int32_t channel, int32_t volume);

// The engine's tick callback; user data is the MusicState. Returns 0 when a
// song without loop has ended.
int32_t music_tick(void* state);

// Note trigger and the per-tick voice updates. All run under the engine lock
// held by their caller. Pitches are 8.8 semitones; pattern note n is n x 256.
int32_t music_trigger_note(MusicState& state, int32_t channel, const Instrument* instrument, uint16_t pitch,
                           int32_t pan);
void music_set_pitch(MusicState& state, int32_t channel, uint16_t pitch, bool store, uint32_t divisor);
void music_set_buzz_pitch(MusicState& state, int32_t channel, uint16_t pitch);
void music_update_volume(const MusicState& state, uint8_t& note_volume, const MusicChannel& channel,
                         uint8_t& level, int32_t volume);
void music_update_all_volumes(MusicState& state);
void music_update_pwm(MusicState& state, int32_t channel);

// One command of a pattern step or of an instrument program, on one channel,
// for tick k of the row (or of the program step).
void music_do_command(MusicState& state, int32_t channel, int32_t k, uint16_t command, bool from_program);
// One tick of the channel's instrument program.
void music_run_program(MusicState& state, int32_t channel);



}  // namespace qev
