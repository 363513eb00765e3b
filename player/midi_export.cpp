#include "player/midi_export.h"

#include <algorithm>
#include <cstring>

namespace qev {
namespace {

std::string name_of(const std::array<char, NAME_SIZE>& name) {
  return std::string(name.data(), strnlen(name.data(), name.size()));
}

// Order of events that share a tick: a note ends before the next starts,
// and a program change comes before the note it is for.
int event_rank(const MidiEvent& e) {
  if (e.status == 0xFF) return 0;
  const uint8_t kind = e.status & 0xF0;
  if (kind == 0x80) return 1;
  if (kind == 0xC0) return 2;
  return 3;
}

// Beat length in ticks for the song's starting pace: rows_per_beat rows of
// the two alternating speeds.
uint32_t ticks_per_beat_of(const Song& song, int32_t rows_per_beat) {
  const uint32_t s1 = song.speed1 == 0 ? 1 : song.speed1;
  const uint32_t s2 = song.speed2 == 0 ? 1 : song.speed2;
  const uint32_t r = static_cast<uint32_t>(rows_per_beat < 1 ? 1 : rows_per_beat);
  uint32_t t = s1 == s2 ? r * s1 : (r % 2 == 0 ? r / 2 * (s1 + s2) : r * (s1 + s2));
  return std::min<uint32_t>(std::max<uint32_t>(t, 1), 0x7FFF);
}

// The tempo track: tempo events that put MIDI tick i (one music tick each)
// at frame tick_frames[i]. Time is counted exactly in microseconds times
// ticks per beat; a new tempo is worked out at every beat and wherever the
// frames per tick change, aimed at the true time of the next such point, so
// the error never grows past half a microsecond.
void tempo_map(const std::vector<uint64_t>& frames, uint32_t sample_rate, uint32_t& ppq, MidiTrack& track,
               MidiExportReport& report) {
  const size_t last = frames.empty() ? 0 : frames.size() - 1;
  // The longest tick decides how many MIDI ticks a beat may hold: a tempo
  // is at most 0xFFFFFF microseconds per beat.
  uint64_t longest = 1;
  for (size_t i = 0; i < last; ++i) longest = std::max<uint64_t>(longest, frames[i + 1] - frames[i]);
  while (ppq > 1 && longest * 1000000u / sample_rate * ppq >= MIDI_MAX_TEMPO) ppq = (ppq + 1) / 2;
  // The true time of a frame in microseconds x ppq: a whole part and a
  // remainder in 1/sample_rate, worked out by whole seconds so that nothing
  // overflows 64 bits.
  auto target = [&](size_t i, int64_t& remainder) {
    const uint64_t seconds = frames[i] / sample_rate, rest = frames[i] % sample_rate;
    const uint64_t part = rest * 1000000u * ppq;
    remainder = static_cast<int64_t>(part % sample_rate);
    return static_cast<int64_t>(seconds * 1000000u * ppq + part / sample_rate);
  };
  int64_t now = 0;  // the file's time at tick a, in microseconds x ppq
  uint32_t current = 0;
  size_t a = 0;
  while (a < last) {
    size_t b = std::min(last, (a / ppq + 1) * ppq);
    const uint64_t step = frames[a + 1] - frames[a];
    for (size_t i = a + 1; i < b; ++i) {
      if (frames[i + 1] - frames[i] != step) {
        b = i;
        break;
      }
    }
    int64_t remainder = 0;
    const int64_t whole = target(b, remainder);
    const int64_t gap = (whole - now) * static_cast<int64_t>(sample_rate) + remainder;  // x sample_rate
    const int64_t span = static_cast<int64_t>(b - a) * sample_rate;
    const int64_t rounded = gap <= 0 ? 1 : (gap + span / 2) / span;
    const uint32_t tempo = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(rounded, 1), MIDI_MAX_TEMPO));
    if (tempo != current) {
      if (current != 0) report.tempo_changes += 1;
      track.events.push_back(midi_tempo(a, tempo));
      current = tempo;
    }
    now += static_cast<int64_t>(tempo) * static_cast<int64_t>(b - a);
    a = b;
  }
  if (current == 0) track.events.push_back(midi_tempo(0, MIDI_DEFAULT_TEMPO));
}

}  // namespace

MidiFile midi_from_song(const Song& song, const SongNoteWalk& walk, const MidiExportOptions& options,
                        MidiExportReport& report) {
  report = MidiExportReport{};
  MidiFile file;
  file.format = 1;
  uint32_t ppq = ticks_per_beat_of(song, options.rows_per_beat);
  MidiTrack tempo;
  const std::string title(song.title.data(), strnlen(song.title.data(), song.title.size()));
  if (!title.empty()) tempo.events.push_back(midi_meta(0, MIDI_META_TRACK_NAME, title));
  tempo_map(walk.tick_frames, options.sample_rate == 0 ? 44100 : options.sample_rate, ppq, tempo, report);
  file.ticks_per_beat = static_cast<uint16_t>(ppq);
  const uint64_t end = walk.tick_frames.empty() ? 0 : walk.tick_frames.size() - 1;
  report.frames = walk.tick_frames.empty() ? 0 : walk.tick_frames.back();
  report.ticks_per_beat = ppq;
  tempo.end_tick = end;
  file.tracks.push_back(std::move(tempo));

  const int channels = std::min<int>(song.channel_count, MAX_CHANNELS);
  for (int ch = 0; ch < channels; ++ch) {
    MidiTrack track;
    track.end_tick = end;
    const uint8_t midi_channel = static_cast<uint8_t>(ch % 16);
    int32_t program = -1;
    for (const SongNote& n : walk.notes) {
      if (n.channel != ch) continue;
      const int32_t key = n.note + MIDI_KEY_OF_NOTE_0;
      if (key > 127) {
        report.out_of_range += 1;
        continue;
      }
      if (n.instrument != program) {
        program = n.instrument;
        const std::string name = program < static_cast<int32_t>(song.instruments.size())
                                     ? name_of(song.instruments[program].name)
                                     : "";
        if (track.events.empty()) {
          std::string track_name = "Channel " + std::to_string(ch);
          if (!name.empty()) track_name += ": " + name;
          track.events.push_back(midi_meta(0, MIDI_META_TRACK_NAME, track_name));
        }
        if (!name.empty()) track.events.push_back(midi_meta(n.start_tick, MIDI_META_INSTRUMENT_NAME, name));
        track.events.push_back(midi_message(n.start_tick, 0xC0 | midi_channel, static_cast<uint8_t>(program & 0x7F)));
      }
      track.events.push_back(midi_message(n.start_tick, 0x90 | midi_channel, static_cast<uint8_t>(key),
                                          midi_velocity_of_volume(n.volume)));
      track.events.push_back(midi_message(n.end_tick, 0x80 | midi_channel, static_cast<uint8_t>(key), 64));
      report.notes += 1;
    }
    if (track.events.empty()) continue;
    std::stable_sort(track.events.begin(), track.events.end(), [](const MidiEvent& x, const MidiEvent& y) {
      return x.tick != y.tick ? x.tick < y.tick : event_rank(x) < event_rank(y);
    });
    file.tracks.push_back(std::move(track));
  }
  return file;
}

}  // namespace qev
