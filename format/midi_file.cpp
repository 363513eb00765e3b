/*
 * Converts Standard MIDI file bytes into tracks of events at absolute ticks, and back. TrackReader
 * is a bounds-checked cursor over one track chunk. read_track uses it to decode delta times, meta,
 * system-exclusive and channel events, and applies running status. midi_read checks the header and
 * gives each MTrk chunk to read_track. midi_write sorts each track by tick, writes delta times
 * with running status, and closes every track with an end-of-track event. Small helpers convert
 * between velocity and note volume, and between a tempo and its three stored bytes.
 */
#include "format/midi_file.h"

#include <algorithm>

namespace qev {
namespace {

// Big-endian reads; callers first check that the four or two bytes lie inside the buffer.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Data bytes a channel message carries, by its high nibble.
int data_bytes(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  // 0xC0 (program change) and 0xD0 (channel pressure) carry one data byte; every other channel
  // kind is taken to carry two.
  return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

class TrackReader {
 public:
  TrackReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

  bool at_end() const { return pos_ >= n_; }

  bool byte(uint8_t& b) {
    if (pos_ >= n_) return false;
    b = p_[pos_++];
    return true;
  }

  // A variable-length number: at most four bytes of seven bits.
  bool number(uint32_t& v, std::string& error) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b = 0;
      if (!byte(b)) {
        error = "ends inside a number";
        return false;
      }
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    error = "holds a number longer than four bytes";
    return false;
  }

  bool bytes(uint32_t count, std::string* into) {
    // pos_ never exceeds n_, so comparing against the remaining count cannot overflow the way pos_
    // + count could. A null target skips the bytes without copying them.
    if (count > n_ - pos_) return false;
    if (into != nullptr) into->assign(reinterpret_cast<const char*>(p_ + pos_), count);
    pos_ += count;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

bool read_track(const uint8_t* p, size_t n, MidiTrack& track, std::string& error) {
  TrackReader r(p, n);
  // The tick is absolute and 64-bit, so summing many 28-bit deltas cannot wrap.
  uint64_t tick = 0;
  uint8_t running = 0;
  while (!r.at_end()) {
    uint32_t delta = 0;
    if (!r.number(delta, error)) return false;
    tick += delta;
    uint8_t b = 0;
    if (!r.byte(b)) {
      error = "ends after an event's time";
      return false;
    }
    if (b == 0xFF) {
      uint8_t type = 0;
      uint32_t length = 0;
      // byte() leaves error untouched but number() sets its own message, so the generic text is
      // written only when error is still empty.
      if (!r.byte(type) || !r.number(length, error)) {
        if (error.empty()) error = "ends inside a meta event";
        return false;
      }
      std::string data;
      if (!r.bytes(length, &data)) {
        error = "ends inside a meta event";
        return false;
      }
      if (type == 0x2F) {  // end of track: anything after it is not the track's
        track.end_tick = tick;
        return true;
      }
      // Only names and three-byte tempos are kept; every other meta event is read past and
      // dropped.
      if (type == MIDI_META_TRACK_NAME || type == MIDI_META_INSTRUMENT_NAME ||
          (type == MIDI_META_TEMPO && length == 3)) {
        track.events.push_back(midi_meta(tick, type, std::move(data)));
      }
      running = 0;  // meta and system-exclusive events cancel running status
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {
      uint32_t length = 0;
      if (!r.number(length, error)) return false;
      if (!r.bytes(length, nullptr)) {
        error = "ends inside a system-exclusive message";
        return false;
      }
      running = 0;
      continue;
    }
    // The only status bytes reaching this point are 0xF1..0xFE, which are real-time or common
    // messages.
    if (b >= 0xF0) {
      error = "holds a system message that has no place in a file";
      return false;
    }
    uint8_t first = 0;
    // A status byte sets running status and must be followed by its first data byte. A data byte
    // in this place reuses the stored status as the first data byte.
    if (b & 0x80) {
      running = b;
      if (!r.byte(first)) {
        error = "ends inside a channel message";
        return false;
      }
    } else {
      if (running == 0) {
        error = "holds a data byte without a status";
        return false;
      }
      first = b;
    }
    uint8_t second = 0;
    if (data_bytes(running) == 2 && !r.byte(second)) {
      error = "ends inside a channel message";
      return false;
    }
    // A set high bit in either data byte would be a status byte. second stays 0 for one-byte
    // messages, so only first is checked then.
    if ((first | second) & 0x80) {
      error = "holds a status byte where a data byte belongs";
      return false;
    }
    track.events.push_back(midi_message(tick, running, first, second));
  }
  return true;  // a track without its end event is taken as ending here
}

// Seven-bit groups are collected least significant first and emitted in reverse, with the
// continuation bit on all but the last. For example, 128 gives groups {0, 1} and is written as
// 0x81 0x00.
void put_number(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < 5);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

}  // namespace

uint8_t midi_velocity_of_volume(uint32_t volume) {
  // Scales 0..128 onto 0..127 with rounding. Volume 64 gives (8128 + 64) / 128 = 64. Volume 0
  // would give 0, so it is raised to 1, because velocity 0 would mean note off.
  const uint32_t v = (std::min<uint32_t>(volume, 128) * 127 + 64) / 128;
  return static_cast<uint8_t>(v < 1 ? 1 : v);
}

uint8_t midi_volume_of_velocity(uint32_t velocity) {
  // Rounds up, so that converting back returns the same velocity. Velocity 64 gives 8255 / 127 =
  // 65, and 65 gives (8255 + 64) / 128 = 64.
  return static_cast<uint8_t>((std::min<uint32_t>(velocity, 127) * 128 + 63) / 127);
}

MidiEvent midi_meta(uint64_t tick, uint8_t type, std::string data) {
  MidiEvent e;
  e.tick = tick;
  e.status = 0xFF;
  e.data1 = type;
  e.text = std::move(data);
  return e;
}

MidiEvent midi_tempo(uint64_t tick, uint32_t us_per_beat) {
  // The tempo is clamped to 1..0xFFFFFF so it fits the three big-endian bytes of a tempo event.
  const uint32_t t = std::min(std::max(us_per_beat, 1u), MIDI_MAX_TEMPO);
  std::string data;
  data.push_back(static_cast<char>(t >> 16));
  data.push_back(static_cast<char>(t >> 8));
  data.push_back(static_cast<char>(t));
  return midi_meta(tick, MIDI_META_TEMPO, std::move(data));
}

uint32_t midi_tempo_of(const MidiEvent& e) {
  if (e.text.size() != 3) return MIDI_DEFAULT_TEMPO;
  const auto* d = reinterpret_cast<const uint8_t*>(e.text.data());
  const uint32_t t = (uint32_t{d[0]} << 16) | (uint32_t{d[1]} << 8) | d[2];
  // Data of the wrong length yields the default tempo, and a stored zero is read as 1.
  return t == 0 ? 1 : t;
}

bool midi_read(const uint8_t* bytes, size_t size, MidiFile& file, std::string& error) {
  file = MidiFile{};
  error.clear();
  // Fourteen bytes cover the tag, the length and the three 16-bit header fields that are read
  // below.
  if (size < 14 || std::string(reinterpret_cast<const char*>(bytes), 4) != "MThd") {
    error = "not a MIDI file (no MThd header)";
    return false;
  }
  const uint32_t header_length = be32(bytes + 4);
  // Because size is at least 14, size - 8 cannot underflow. A header longer than 6 bytes is
  // allowed, and its extra bytes are skipped when pos starts at 8 + header_length.
  if (header_length < 6 || header_length > size - 8) {
    error = "the MIDI header is damaged";
    return false;
  }
  const uint16_t format = be16(bytes + 8);
  const uint16_t declared_tracks = be16(bytes + 10);
  const uint16_t division = be16(bytes + 12);
  if (format > 1) {
    error = "MIDI files of type " + std::to_string(format) + " are not supported (only types 0 and 1)";
    return false;
  }
  // A set top bit marks frame-based timing. A division of zero is rejected as well.
  if ((division & 0x8000) != 0 || division == 0) {
    error = "MIDI files timed in frames per second are not supported (only ticks per beat)";
    return false;
  }
  file.format = format;
  file.ticks_per_beat = division;
  size_t pos = 8 + header_length;
  // Only MTrk chunks count toward the declared number of tracks; other chunks are stepped over.
  while (file.tracks.size() < declared_tracks) {
    if (size - pos < 8) {
      error = "the file ends before track " + std::to_string(file.tracks.size() + 1) + " of " +
              std::to_string(declared_tracks);
      return false;
    }
    const uint32_t length = be32(bytes + pos + 4);
    const bool is_track = std::string(reinterpret_cast<const char*>(bytes + pos), 4) == "MTrk";
    // Checked by subtraction because pos + 8 + length could overflow.
    if (length > size - pos - 8) {
      error = "a chunk runs past the end of the file";
      return false;
    }
    if (is_track) {
      MidiTrack track;
      std::string why;
      if (!read_track(bytes + pos + 8, length, track, why)) {
        error = "track " + std::to_string(file.tracks.size() + 1) + " " + why;
        return false;
      }
      file.tracks.push_back(std::move(track));
    }
    pos += 8 + size_t{length};
  }
  return true;
}

std::vector<uint8_t> midi_write(const MidiFile& file) {
  // The header length is fixed at 6, and the format's high byte is written as 0.
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(file.format));
  out.push_back(static_cast<uint8_t>(file.tracks.size() >> 8));
  out.push_back(static_cast<uint8_t>(file.tracks.size()));
  out.push_back(static_cast<uint8_t>(file.ticks_per_beat >> 8));
  out.push_back(static_cast<uint8_t>(file.ticks_per_beat));
  for (const MidiTrack& track : file.tracks) {
    std::vector<const MidiEvent*> order;
    order.reserve(track.events.size());
    for (const MidiEvent& e : track.events) order.push_back(&e);
    // The sort is stable, so events at the same tick keep the order they had in the track.
    std::stable_sort(order.begin(), order.end(),
                     [](const MidiEvent* a, const MidiEvent* b) { return a->tick < b->tick; });
    std::vector<uint8_t> body;
    uint64_t tick = 0;
    uint8_t running = 0;
    for (const MidiEvent* e : order) {
      uint64_t delta = e->tick - tick;
      // A gap longer than one number holds is bridged with empty text events.
      while (delta > 0x0FFFFFFF) {
        put_number(body, 0x0FFFFFFF);
        body.insert(body.end(), {0xFF, 0x01, 0x00});
        delta -= 0x0FFFFFFF;
        running = 0;
      }
      put_number(body, static_cast<uint32_t>(delta));
      tick = e->tick;
      if (e->status == 0xFF) {
        body.push_back(0xFF);
        body.push_back(e->data1);
        put_number(body, static_cast<uint32_t>(e->text.size()));
        body.insert(body.end(), e->text.begin(), e->text.end());
        running = 0;
        continue;
      }
      // The status byte is omitted when it matches the previous channel message's status.
      if (e->status != running) body.push_back(e->status);
      running = e->status;
      body.push_back(e->data1 & 0x7F);
      if (data_bytes(e->status) == 2) body.push_back(e->data2 & 0x7F);
    }
    // An end tick at or before the last event gives a zero delta. A longer gap is clamped to one
    // maximal delta.
    const uint64_t end = track.end_tick > tick ? track.end_tick - tick : 0;
    put_number(body, static_cast<uint32_t>(end > 0x0FFFFFFF ? 0x0FFFFFFF : end));
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

}  // namespace qev
