// Standard MIDI files: the reader and writer on their own. The converters
// are tested through qev with files that mido writes and reads
// (tests/midi/py, run by the bridge stage).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/midi_file.h"

namespace qev {
namespace {

// A format-1 file at 480 ticks per beat, with absolute ticks that never decrease within a track.
MidiFile sample_file() {
  MidiFile f;
  f.format = 1;
  f.ticks_per_beat = 480;
  MidiTrack tempo;
  tempo.events.push_back(midi_meta(0, MIDI_META_TRACK_NAME, "title"));
  tempo.events.push_back(midi_tempo(0, 480000));
  tempo.events.push_back(midi_tempo(1920, 123456));
  // Past the last event at 1,920, so the end of track must be written with its own delta.
  tempo.end_tick = 4000;
  MidiTrack notes;
  notes.events.push_back(midi_message(0, 0xC3, 17));
  notes.events.push_back(midi_message(0, 0x93, 60, 100));
  notes.events.push_back(midi_message(0, 0x93, 64, 90));  // running status
  notes.events.push_back(midi_message(480, 0x83, 60, 64));
  notes.events.push_back(midi_message(480, 0xE3, 0x00, 0x50));
  // The delta from 480 exceeds 0x0FFFFFFF, the most a four-byte variable-length number holds, so
  // the writer must split it.
  notes.events.push_back(midi_message(0x20000000, 0x83, 64, 0));  // a gap longer than one number holds
  f.tracks = {tempo, notes};
  return f;
}

// Order matters; data2 is compared only for non-meta events.
bool same_events(const MidiTrack& a, const MidiTrack& b) {
  if (a.events.size() != b.events.size()) return false;
  for (size_t i = 0; i < a.events.size(); ++i) {
    const MidiEvent &x = a.events[i], &y = b.events[i];
    if (x.tick != y.tick || x.status != y.status || x.data1 != y.data1 || x.text != y.text) return false;
    if (x.status != 0xFF && x.data2 != y.data2) return false;
  }
  return true;
}

TEST(MidiFile, WrittenFileReadsBackEventForEvent) {
  const MidiFile f = sample_file();
  const std::vector<uint8_t> bytes = midi_write(f);
  MidiFile back;
  std::string error;
  ASSERT_TRUE(midi_read(bytes.data(), bytes.size(), back, error)) << error;
  EXPECT_EQ(back.format, 1);
  EXPECT_EQ(back.ticks_per_beat, 480);
  ASSERT_EQ(back.tracks.size(), 2u);
  EXPECT_EQ(back.tracks[0].end_tick, 4000u);
  // The second tempo, at tick 1,920.
  EXPECT_EQ(midi_tempo_of(back.tracks[0].events[2]), 123456u);
  // The long gap comes back whole: the empty events that bridge it are
  // not kept.
  EXPECT_TRUE(same_events(back.tracks[0], f.tracks[0]));
  EXPECT_TRUE(same_events(back.tracks[1], f.tracks[1]));
}

TEST(MidiFile, EveryCutOfAFileIsReadOrRefusedWithoutOverrun) {
  // Under the sanitizers: no prefix of a file reads outside its buffer.
  const std::vector<uint8_t> bytes = midi_write(sample_file());
  // Every prefix from the empty one up; a prefix may read, but a refusal must name its reason.
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    MidiFile f;
    std::string error;
    if (!midi_read(cut.data(), cut.size(), f, error)) {
      EXPECT_FALSE(error.empty()) << n;
    }
  }
}

TEST(MidiFile, DamageIsNamed) {
  // MThd, length 6, format 0, one track, 96 ticks per beat.
  const std::vector<uint8_t> head = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  // The track length takes a single byte, so bodies stay under 256 bytes.
  auto with_track = [&](std::vector<uint8_t> body) {
    std::vector<uint8_t> f = head;
    f.insert(f.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(body.size())});
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    const char* says;
  };
  // In order: a five-byte delta, a data byte with no status to run on, a note-on missing its
  // velocity, a status byte as the key, a meta event claiming 16 bytes with one, a
  // system-exclusive event claiming 5 with 2, a real-time byte, and a header with no track.
  const Case cases[] = {
      {with_track({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}), "longer than four bytes"},
      {with_track({0x00, 60, 1}), "without a status"},
      {with_track({0x00, 0x90, 60}), "ends inside a channel message"},
      {with_track({0x00, 0x90, 0x90, 1}), "status byte where a data byte"},
      {with_track({0x00, 0xFF, 0x03, 0x10, 'a'}), "ends inside a meta event"},
      {with_track({0x00, 0xF0, 0x05, 1, 2}), "system-exclusive"},
      {with_track({0x00, 0xF8}), "system message"},
      {head, "ends before track 1"},
  };
  for (const Case& c : cases) {
    MidiFile f;
    std::string error;
    EXPECT_FALSE(midi_read(c.bytes.data(), c.bytes.size(), f, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // System-exclusive data and unknown chunks are read past.
  std::vector<uint8_t> fine = head;
  fine[11] = 1;
  // An unknown chunk of two bytes before the track, which the reader must skip.
  fine.insert(fine.end(), {'X', 'x', 'x', 'x', 0, 0, 0, 2, 1, 2});
  // The system-exclusive event is skipped; the body has no end-of-track event and is still read.
  const std::vector<uint8_t> track = with_track({0x00, 0xF0, 0x02, 1, 0xF7, 0x00, 0x90, 60, 1});
  // Only the track chunk is taken, leaving out the copy of head that with_track puts first.
  fine.insert(fine.end(), track.begin() + static_cast<long>(head.size()), track.end());
  MidiFile f;
  std::string error;
  ASSERT_TRUE(midi_read(fine.data(), fine.size(), f, error)) << error;
  ASSERT_EQ(f.tracks.size(), 1u);
  ASSERT_EQ(f.tracks[0].events.size(), 1u);
  EXPECT_EQ(f.tracks[0].events[0].data1, 60);
}

TEST(MidiFile, VelocityAndVolumeUndoEachOther) {
  // Every velocity survives a trip through volume and back.
  for (uint32_t v = 1; v <= 127; ++v) EXPECT_EQ(midi_velocity_of_volume(midi_volume_of_velocity(v)), v);
  // Volume 0 becomes velocity 1, so no note-on carries velocity 0, which MIDI reads as a note-off;
  // volumes of 128 and above give 127.
  EXPECT_EQ(midi_velocity_of_volume(0), 1);
  EXPECT_EQ(midi_velocity_of_volume(128), 127);
  EXPECT_EQ(midi_velocity_of_volume(176), 127);
}

}  // namespace
}  // namespace qev
