// A small engine and music state that tests drive tick by tick, and helpers
// that build songs as records.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "format/model.h"
#include "music/music.h"
#include "music/random.h"
#include "synth/engine.h"
#include "synth/pitch.h"

namespace qev::test {

// An instrument that holds its note (full sustain) and changes nothing the
// test does not ask for.
inline Instrument plain_instrument() {
  Instrument i;
  i.synth_flags = CHN_TRIANGLE;
  i.attack = 2;
  i.decay = 24;
  i.sustain = 31;
  i.volume = 128;
  i.program.fill(PROG_NOP);
  i.program_period = 0;
  i.vib_speed = 32;
  i.vib_depth = 32;
  i.slide_speed = 128;
  i.base_note = 48;
  i.cutoff = 2047;
  return i;
}

inline PatternStep empty_step() { return PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE}; }

inline PatternStep note_step(uint8_t note, uint8_t instrument = 0, uint16_t command = 0,
                             uint8_t volume = VOLUME_NONE, uint8_t ctrl = 0) {
  return PatternStep{note, instrument, ctrl, command, volume};
}

inline Pattern empty_pattern(uint16_t rows) {
  Pattern p;
  p.steps.assign(rows, empty_step());
  p.step_count = rows;
  return p;
}

// A song of `channels` channels at speed 6 and rate 50 with one instrument.
inline void init_song(Song& s, int channels, uint16_t length = 64) {
  s.channel_count = static_cast<uint8_t>(channels);
  s.speed1 = 6;
  s.speed2 = 6;
  s.rate = 50;
  s.song_length = length;
  s.loop_point = 0;
  s.channel_volume.fill(128);
  s.channel_pan.fill(0);
  s.instruments.assign(1, plain_instrument());
  s.instrument_count = 1;
}

inline uint16_t add_pattern(Song& s, Pattern p) {
  s.patterns.push_back(std::move(p));
  s.pattern_count = static_cast<uint16_t>(s.patterns.size());
  return static_cast<uint16_t>(s.pattern_count - 1);
}

inline void add_entry(Song& s, int ch, uint16_t position, uint16_t pattern, int8_t note_offset = 0) {
  s.sequences[ch].push_back(SequenceEntry{position, pattern, note_offset});
  s.sequence_length[ch] = static_cast<uint16_t>(s.sequences[ch].size());
}

// The music routine does not depend on the sample rate; a low one keeps the
// effect buses' tables small.
inline constexpr uint32_t kRigRate = 8000;

struct Rig {
  SynthEngine engine;
  MusicState music;
  Song song;

  explicit Rig(int engine_channels = 4) {
    synth_init(engine, kRigRate, engine_channels);
    music_init(music, engine);
  }
  ~Rig() { synth_free(engine); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void start(uint16_t position = 0) { music_start(music, &song, position); }
  int32_t tick() { return music_tick(&music); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tick();
  }

  MusicChannel& ch(int i) { return music.channels[i]; }
  TrackState& track(int i) { return music.tracks[i]; }
  SynthChannel& synth(int i) { return engine.channels[i]; }
  uint8_t level(int i) { return engine.channels[i].envelope.volume; }
};

// The oscillator increment the synthesizer derives from a frequency, taken
// from a scratch engine so that tests compare frequencies, not formulas.
inline uint32_t osc_increment_for(uint16_t frequency) {
  static SynthEngine* scratch = [] {
    auto* e = new SynthEngine;
    synth_init(*e, kRigRate, 1);
    return e;
  }();
  synth_set_osc_frequency(*scratch, 0, 1, frequency);
  return scratch->channels[0].osc[1].increment;
}

}  // namespace qev::test
