#include "format/midi_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "format/instrument.h"

namespace qev {
namespace {

constexpr int kSongChannels = MAX_CHANNELS;
constexpr uint32_t kMostRows = 65535;
constexpr uint16_t kSetRate = 0x1F00;
constexpr uint16_t kSlideUp = 0x0100;  // xx x 4 1/256 semitones up on every tick of the row
constexpr uint16_t kSlideDown = 0x0200;

struct HeldNote {
  uint64_t on = 0;
  uint64_t off = 0;
  uint8_t channel = 0;  // MIDI channel
  uint8_t key = 0;
  uint8_t velocity = 0;
  int32_t program = -1;  // the channel's program when the note starts, or -1
};

// A pitch bend: where, on which channel, and to what, in 1/256 semitones
// (the usual two semitones either way).
struct Bend {
  uint64_t tick = 0;
  uint8_t channel = 0;
  int32_t offset = 0;
};

struct Gathered {
  std::vector<HeldNote> notes;
  std::vector<Bend> bends_seen;
  std::vector<std::pair<uint64_t, uint32_t>> tempos;  // tick, microseconds per beat
  std::string title;
  uint64_t last_tick = 0;
  uint64_t bends = 0;
};

// Every note with its end, in the order of the tracks merged by tick. A note
// on at velocity 0 is a note off; overlapping notes of one key end first in,
// first out; a note still held at the end of its track ends there.
Gathered gather(const MidiFile& file) {
  Gathered g;
  struct Timed {
    const MidiEvent* e;
    size_t track;
  };
  std::vector<Timed> all;
  for (size_t t = 0; t < file.tracks.size(); ++t) {
    for (const MidiEvent& e : file.tracks[t].events) all.push_back({&e, t});
    g.last_tick = std::max(g.last_tick, file.tracks[t].end_tick);
  }
  std::stable_sort(all.begin(), all.end(), [](const Timed& a, const Timed& b) { return a.e->tick < b.e->tick; });
  int32_t program[16];
  std::fill(std::begin(program), std::end(program), -1);
  std::map<uint32_t, std::deque<size_t>> held;  // channel << 8 | key -> notes
  for (const Timed& t : all) {
    const MidiEvent& e = *t.e;
    g.last_tick = std::max(g.last_tick, e.tick);
    if (e.status == 0xFF) {
      if (e.data1 == MIDI_META_TEMPO) g.tempos.emplace_back(e.tick, midi_tempo_of(e));
      if (e.data1 == MIDI_META_TRACK_NAME && t.track == 0 && g.title.empty()) g.title = e.text;
      continue;
    }
    const uint8_t kind = e.status & 0xF0;
    const uint8_t ch = e.status & 0x0F;
    const uint32_t slot = (uint32_t{ch} << 8) | e.data1;
    if (kind == 0xC0) {
      program[ch] = e.data1;
    } else if (kind == 0xE0) {
      g.bends += 1;
      const int32_t value = e.data1 | (e.data2 << 7);
      g.bends_seen.push_back({e.tick, ch, (value - 8192) / 16});
    } else if (kind == 0x90 && e.data2 > 0) {
      HeldNote n;
      n.on = e.tick;
      n.off = UINT64_MAX;
      n.channel = ch;
      n.key = e.data1;
      n.velocity = e.data2;
      n.program = program[ch];
      held[slot].push_back(g.notes.size());
      g.notes.push_back(n);
    } else if (kind == 0x80 || kind == 0x90) {
      auto it = held.find(slot);
      if (it != held.end() && !it->second.empty()) {
        g.notes[it->second.front()].off = e.tick;
        it->second.pop_front();
      }
    }
  }
  for (HeldNote& n : g.notes) {
    if (n.off == UINT64_MAX) n.off = std::max(g.last_tick, n.on);
  }
  if (g.tempos.empty() || g.tempos.front().first != 0) g.tempos.insert(g.tempos.begin(), {0, MIDI_DEFAULT_TEMPO});
  return g;
}

uint64_t off_grid(const std::vector<HeldNote>& notes, uint32_t rows_per_beat, uint32_t ppq) {
  uint64_t count = 0;
  for (const HeldNote& n : notes) count += (n.on * rows_per_beat) % ppq != 0;
  return count;
}

uint64_t row_of(uint64_t tick, uint32_t rows_per_beat, uint32_t ppq) { return (tick * rows_per_beat + ppq / 2) / ppq; }

// The tick rate that gives a row of `speed` ticks the length of a row of
// the tempo, and how far it is off.
uint8_t rate_for(uint32_t us_per_beat, uint32_t rows_per_beat, uint32_t speed, double& error) {
  const double ideal = double(rows_per_beat) * speed * 1e6 / us_per_beat;
  long rate = std::lround(ideal);
  rate = std::min(255L, std::max(1L, rate));
  const double row_us = double(speed) * 1e6 / double(rate);
  const double want_us = double(us_per_beat) / rows_per_beat;
  error = std::fabs(row_us - want_us) / want_us * 100.0;
  if (uint64_t{static_cast<uint64_t>(rate)} * us_per_beat == uint64_t{rows_per_beat} * speed * 1000000u) error = 0;
  return static_cast<uint8_t>(rate);
}

PatternStep empty_step() {
  PatternStep s;
  s.note = NOTE_NONE;
  s.instrument = INSTRUMENT_KEEP;
  s.ctrl = 0;
  s.command = 0;
  s.volume = VOLUME_NONE;
  return s;
}

void copy_name(std::array<char, NAME_SIZE>& to, const std::string& from) {
  to.fill(0);
  std::memcpy(to.data(), from.data(), std::min(from.size(), to.size() - 1));
}

// The pitch bends of a lane's MIDI channel as slides on the lane's rows.
// Within each note, each row where the bend stands elsewhere than the pitch
// reached so far gets a slide up or down (4 x xx 1/256 semitones on each of
// the row's `speed` ticks) that goes as near to it as the steps allow; a
// note starts unbent, so a note struck with the wheel held away from the
// middle slides there on its first row. A row whose command is taken (a
// tempo change), or a change larger than a slide of one row, is left out
// and counted.
template <typename PlacedNote>
void bends_to_slides(const std::vector<Bend>& bends, const std::vector<PlacedNote>& placed,
                     std::vector<PatternStep>& rows, uint32_t rpb, uint32_t ppq, uint32_t speed,
                     MidiImportReport& report) {
  if (bends.empty() || placed.empty()) return;
  const uint8_t channel = placed.front().channel;
  const int32_t step = 4 * static_cast<int32_t>(speed);
  // The bend as it stands at the end of each row that has one.
  std::map<uint32_t, int32_t> at_row;
  for (const Bend& b : bends) {
    if (b.channel == channel) at_row[static_cast<uint32_t>(row_of(b.tick, rpb, ppq))] = b.offset;
  }
  if (at_row.empty()) return;
  auto standing = [&](uint32_t row) {
    auto it = at_row.upper_bound(row);
    return it == at_row.begin() ? 0 : std::prev(it)->second;
  };
  for (size_t i = 0; i < placed.size(); ++i) {
    const uint32_t from = placed[i].row;
    const uint32_t to = std::min<uint32_t>(i + 1 < placed.size() ? placed[i + 1].row : placed[i].end,
                                           static_cast<uint32_t>(rows.size()));
    int32_t reached = 0;
    // The note's first row, then every row within it where the bend moves.
    std::vector<uint32_t> moves = {from};
    for (auto it = at_row.upper_bound(from); it != at_row.end() && it->first < to; ++it) moves.push_back(it->first);
    for (const uint32_t r : moves) {
      if (r >= rows.size()) break;
      const int32_t change = standing(r) - reached;
      if (change == 0) continue;
      const int32_t amount = (std::abs(change) + step / 2) / step;
      if (amount == 0) {
        report.bends_inexact += 1;
        continue;
      }
      if (rows[r].command != 0 || amount > 255) {
        report.bends_left_out += 1;
        continue;
      }
      rows[r].command = static_cast<uint16_t>((change > 0 ? kSlideUp : kSlideDown) | amount);
      reached += (change > 0 ? 1 : -1) * amount * step;
      report.slides += 1;
      if (amount * step != std::abs(change)) report.bends_inexact += 1;
    }
  }
}

}  // namespace

bool midi_to_song(const MidiFile& file, const Song* lender, const MidiImportOptions& options, Song& song,
                  MidiImportReport& report, std::string& error) {
  report = MidiImportReport{};
  const uint32_t ppq = file.ticks_per_beat == 0 ? 96 : file.ticks_per_beat;
  Gathered g = gather(file);
  report.bends = g.bends;
  if (g.notes.empty()) {
    error = "the file holds no notes";
    return false;
  }

  // Rows per beat: as given, or the first that puts every note on a row.
  uint32_t rpb = static_cast<uint32_t>(options.rows_per_beat);
  if (rpb == 0) {
    const uint32_t choices[] = {4, 8, 3, 6, 12, 16};
    uint64_t fewest = UINT64_MAX;
    for (const uint32_t r : choices) {
      const uint64_t moved = off_grid(g.notes, r, ppq);
      if (moved < fewest) {
        fewest = moved;
        rpb = r;
      }
      if (moved == 0) break;
    }
  }
  if (rpb < 1 || rpb > 32) {
    error = "rows per beat must be 1 to 32";
    return false;
  }
  report.rows_per_beat = static_cast<int32_t>(rpb);

  // One speed for the whole song (a row holds one command per channel, so
  // tempo changes change the tick rate alone): the speed whose rates come
  // closest to every tempo, exact where one can be.
  std::vector<std::pair<uint32_t, uint32_t>> tempo_rows;  // row, tempo
  for (const auto& [tick, tempo] : g.tempos) {
    const uint32_t row = static_cast<uint32_t>(std::min<uint64_t>(row_of(tick, rpb, ppq), kMostRows));
    if (!tempo_rows.empty() && tempo_rows.back().first == row) {
      tempo_rows.back().second = tempo;
    } else if (tempo_rows.empty() || tempo_rows.back().second != tempo) {
      tempo_rows.emplace_back(row, tempo);
    }
  }
  uint32_t speed = 6;
  double best = 1e300;
  for (uint32_t s = 1; s <= 15; ++s) {
    double worst = 0;
    for (const auto& [row, tempo] : tempo_rows) {
      double e = 0;
      rate_for(tempo, rpb, s, e);
      worst = std::max(worst, e);
    }
    // Ties go to the speed nearest 6, the usual pace of a tracker row.
    const bool closer = std::abs(int(s) - 6) < std::abs(int(speed) - 6);
    if (worst < best - 1e-9 || (worst <= best + 1e-9 && closer)) {
      best = worst;
      speed = s;
    }
  }
  report.speed = static_cast<uint8_t>(speed);
  for (const auto& [row, tempo] : tempo_rows) {
    MidiImportTempo t;
    t.row = row;
    t.us_per_beat = tempo;
    t.rate = rate_for(tempo, rpb, speed, t.error_percent);
    report.tempos.push_back(t);
  }

  // Instruments: the lender's, or a default one for every program used.
  const uint32_t lent = lender != nullptr ? std::min<uint32_t>(lender->instrument_count,
                                                               static_cast<uint32_t>(lender->instruments.size()))
                                          : 0;
  uint32_t highest = 0;
  for (const HeldNote& n : g.notes) highest = std::max<uint32_t>(highest, n.program >= 0 ? n.program : n.channel);
  if (lender != nullptr) {
    song.instruments.assign(lender->instruments.begin(), lender->instruments.begin() + lent);
    song.fx_settings = lender->fx_settings;
    for (int w = 0; w < MAX_WAVES; ++w) song.waves[w] = lender->waves[w];
    song.wave_names = lender->wave_names;
    song.wave_name_count = lender->wave_name_count;
  } else {
    song.instruments.resize(highest + 1);
    for (uint32_t i = 0; i <= highest; ++i) {
      inst_defaults(song.instruments[i]);
      copy_name(song.instruments[i].name, "Program " + std::to_string(i + 1));
    }
  }
  song.instrument_count = static_cast<uint8_t>(std::min<size_t>(song.instruments.size(), 255));
  song.instruments.resize(song.instrument_count);
  if (song.instrument_count == 0) {
    error = "the instrument song has no instruments";
    return false;
  }

  // Notes onto rows and song channels. Each MIDI channel has its own song
  // channels; a note takes the first of them that is free at its row, or a
  // new one.
  struct Placed {
    uint32_t row, end;
    uint8_t note, instrument, volume;
    uint8_t channel;  // MIDI channel
  };
  std::vector<std::vector<Placed>> lanes(kSongChannels);
  std::vector<int> lane_owner(kSongChannels, -1);
  std::vector<uint32_t> lane_free(kSongChannels, 0);
  int lanes_used = 0;
  std::stable_sort(g.notes.begin(), g.notes.end(), [](const HeldNote& a, const HeldNote& b) {
    return a.on != b.on ? a.on < b.on : (a.channel != b.channel ? a.channel < b.channel : a.key < b.key);
  });
  uint32_t last_row = 0;
  for (const HeldNote& n : g.notes) {
    if (n.key < MIDI_KEY_OF_NOTE_0) {
      report.out_of_range += 1;
      continue;
    }
    const uint64_t row = row_of(n.on, rpb, ppq);
    uint64_t end = std::max(row_of(n.off, rpb, ppq), row + 1);
    if (row >= kMostRows) {
      report.out_of_range += 1;
      continue;
    }
    end = std::min<uint64_t>(end, kMostRows - 1);
    report.moved += (n.on * rpb) % ppq != 0;
    int lane = -1;
    for (int l = 0; l < lanes_used && lane < 0; ++l) {
      if (lane_owner[l] == n.channel && lane_free[l] <= row && (lanes[l].empty() || lanes[l].back().row < row))
        lane = l;
    }
    if (lane < 0) {
      if (lanes_used == kSongChannels) {
        report.no_channel += 1;
        continue;
      }
      lane = lanes_used++;
      lane_owner[lane] = n.channel;
    }
    uint32_t inst = n.program >= 0 ? static_cast<uint32_t>(n.program) : n.channel;
    if (inst >= song.instrument_count) {
      report.missing_instrument += 1;
      inst %= song.instrument_count;
    }
    const Instrument& I = song.instruments[inst];
    const uint32_t start_volume = (I.flags & INST_RELATIVE_VOLUME) != 0 ? 128 : I.volume;
    const uint8_t volume = midi_velocity_of_volume(start_volume) == n.velocity ? VOLUME_NONE
                                                                               : midi_volume_of_velocity(n.velocity);
    lanes[lane].push_back({static_cast<uint32_t>(row), static_cast<uint32_t>(end),
                           static_cast<uint8_t>(n.key - MIDI_KEY_OF_NOTE_0), static_cast<uint8_t>(inst), volume,
                           n.channel});
    lane_free[lane] = static_cast<uint32_t>(end);
    last_row = std::max<uint32_t>(last_row, static_cast<uint32_t>(end));
    report.notes += 1;
  }
  if (report.notes == 0) {
    error = "none of the file's notes fits a song";
    return false;
  }
  report.channels = std::max(lanes_used, 1);

  // The song's length: through the last release, rounded up to whole beats.
  uint32_t length = last_row + 1;
  length = std::min<uint32_t>((length + rpb - 1) / rpb * rpb, kMostRows);
  const uint32_t per_pattern = static_cast<uint32_t>(std::clamp(options.rows_per_pattern, 1, 256));

  // Rows into patterns of per_pattern rows; equal patterns are stored once.
  std::map<std::string, uint16_t> known;
  auto pattern_index = [&](const std::vector<PatternStep>& steps) -> int32_t {
    std::string key;
    key.reserve(steps.size() * 6);
    for (const PatternStep& s : steps) {
      for (const int b :
           {int{s.note}, int{s.instrument}, int{s.ctrl}, s.command >> 8, s.command & 0xFF, int{s.volume}}) {
        key.push_back(static_cast<char>(b));
      }
    }
    const auto it = known.find(key);
    if (it != known.end()) return it->second;
    if (song.patterns.size() >= 65535) return -1;
    Pattern p;
    p.steps = steps;
    p.step_count = static_cast<uint16_t>(steps.size());
    song.patterns.push_back(std::move(p));
    const auto index = static_cast<uint16_t>(song.patterns.size() - 1);
    known.emplace(std::move(key), index);
    return index;
  };
  for (int lane = 0; lane < report.channels; ++lane) {
    std::vector<PatternStep> rows(length, empty_step());
    const std::vector<Placed>& placed = lanes[lane];
    for (size_t i = 0; i < placed.size(); ++i) {
      const Placed& p = placed[i];
      if (p.row >= length) continue;
      PatternStep& s = rows[p.row];
      s.note = p.note;
      s.instrument = p.instrument;
      s.volume = p.volume;
      const bool replaced = i + 1 < placed.size() && placed[i + 1].row <= p.end;
      if (!replaced && p.end < length && rows[p.end].note == NOTE_NONE) rows[p.end].note = NOTE_RELEASE;
    }
    if (lane == 0) {
      for (size_t t = 1; t < report.tempos.size(); ++t) {
        if (report.tempos[t].row < length) rows[report.tempos[t].row].command = kSetRate | report.tempos[t].rate;
      }
    }
    bends_to_slides(g.bends_seen, placed, rows, rpb, ppq, speed, report);
    for (uint32_t start = 0; start < length; start += per_pattern) {
      const uint32_t end = std::min(length, start + per_pattern);
      bool any = false;
      for (uint32_t r = start; r < end && !any; ++r) {
        any = rows[r].note != NOTE_NONE || rows[r].command != 0;
      }
      if (!any) continue;
      const int32_t index = pattern_index(std::vector<PatternStep>(rows.begin() + start, rows.begin() + end));
      if (index < 0) {
        error = "the song needs more than 65,535 patterns";
        return false;
      }
      SequenceEntry e;
      e.position = static_cast<uint16_t>(start);
      e.pattern = static_cast<uint16_t>(index);
      song.sequences[lane].push_back(e);
    }
    song.sequence_length[lane] = static_cast<uint16_t>(song.sequences[lane].size());
  }

  song.pattern_count = static_cast<uint16_t>(song.patterns.size());
  song.song_length = static_cast<uint16_t>(length);
  song.loop_point = 0;
  song.speed1 = song.speed2 = static_cast<uint8_t>(speed);
  song.rate = report.tempos.front().rate;
  song.flags = SONG_NO_LOOP;
  song.channel_count = static_cast<uint8_t>(report.channels);
  song.channel_volume.fill(128);
  song.channel_pan.fill(0);
  std::string title = g.title.substr(0, TITLE_SIZE - 1);
  song.title.fill(0);
  std::memcpy(song.title.data(), title.data(), title.size());
  return true;
}

}  // namespace qev
