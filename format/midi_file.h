// Standard MIDI files: the bytes of a file of type 0 or 1 as tracks of
// events at absolute ticks, and back. Only what the song converters need is
// kept (channel messages, tempo, names); system-exclusive data and other
// meta events are read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qev {

// Meta event types kept by the reader and written by the writer.
inline constexpr uint8_t MIDI_META_TRACK_NAME = 0x03;
inline constexpr uint8_t MIDI_META_INSTRUMENT_NAME = 0x04;
inline constexpr uint8_t MIDI_META_TEMPO = 0x51;

// A tempo in microseconds per beat (quarter note), as the file stores it.
inline constexpr uint32_t MIDI_DEFAULT_TEMPO = 500000;
inline constexpr uint32_t MIDI_MAX_TEMPO = 0xFFFFFF;

// MIDI key of pattern note 0: pattern note 48 is the middle C, key 60.
inline constexpr int32_t MIDI_KEY_OF_NOTE_0 = 12;

// Velocity 1..127 of a note volume (0..255; 128 and above are the loudest),
// and the note volume a velocity stands for, whose velocity is again the
// one it came from.
uint8_t midi_velocity_of_volume(uint32_t volume);
uint8_t midi_volume_of_velocity(uint32_t velocity);

struct MidiEvent {
  uint64_t tick = 0;   // absolute, from the track's start
  uint8_t status = 0;  // 0x80..0xEF a channel message, 0xFF a meta event
  uint8_t data1 = 0;   // channel message: first data byte; meta: its type
  uint8_t data2 = 0;   // channel message: second data byte, if it has one
  std::string text;    // meta event: its data (a name, or the 3 tempo bytes)
};

struct MidiTrack {
  std::vector<MidiEvent> events;  // in the order of the file, ticks rising
  uint64_t end_tick = 0;          // the writer ends the track no earlier
};

struct MidiFile {
  uint16_t format = 1;           // 0 or 1
  uint16_t ticks_per_beat = 96;  // 1..0x7FFF
  std::vector<MidiTrack> tracks;
};

// Reads a file of type 0 or 1 with a ticks-per-beat division. False with a
// reason in error for anything else: another type, frame-based time, a
// chunk or event that runs past the end, a data byte without a status, a
// number too long to be one.
bool midi_read(const uint8_t* bytes, size_t size, MidiFile& file, std::string& error);

// The bytes of the file: events in each track in tick order (stable), with
// running status, each track closed by its end event.
std::vector<uint8_t> midi_write(const MidiFile& file);

// A channel message of two data bytes or one (program change, channel
// pressure).
inline MidiEvent midi_message(uint64_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0) {
  MidiEvent e;
  e.tick = tick;
  e.status = status;
  e.data1 = data1;
  e.data2 = data2;
  return e;
}
MidiEvent midi_meta(uint64_t tick, uint8_t type, std::string data);
MidiEvent midi_tempo(uint64_t tick, uint32_t us_per_beat);
// The tempo of a tempo event.
uint32_t midi_tempo_of(const MidiEvent& e);

}  // namespace qev
