/*
 * Records what each music tick did and queues it for the host. The tick calls
 * player_events_before_tick first, which notes the row state and the sequencer's end count and
 * clears the trigger bits. player_events_after_tick then queues a row event, a note event per
 * triggered channel, and a pass or end event, all stamped with one song-clock frame. The host
 * drains the queue with player_events_take.
 */
#include "player/events.h"

#include <bit>

#include "player/player.h"

namespace qev {

// Reads from the oldest slot onward, wrapping at capacity; stops at max or when the queue is
// empty, and leaves the dropped count alone.
uint32_t player_events_take(PlayerEventQueue& q, PlayerEvent* out, uint32_t max) {
  uint32_t n = 0;
  while (n < max && q.count > 0) {
    out[n++] = q.ring[q.first];
    q.first = (q.first + 1) % PLAYER_EVENT_CAPACITY;
    q.count -= 1;
  }
  return n;
}

uint64_t player_events_now(const Player& p) { return p.clock.base + (p.engine.sample_counter - p.clock.mark); }

PlayerTickBefore player_events_before_tick(Player& p) {
  PlayerTickBefore b;
  b.row_start = p.music.song != nullptr && p.music.tick == 0;
  b.row = p.music.position;
  b.song_ends = p.music.song_ends;
  // Cleared so that afterwards the bits hold only the channels this tick triggered.
  p.music.triggered = 0;
  return b;
}

void player_events_after_tick(Player& p, const PlayerTickBefore& before) {
  // The tick comes before the frame it is counted at, so the music's
  // changes and the events agree on it.
  const uint64_t frame = player_events_now(p);
  if (before.row_start) {
    PlayerEvent e;
    e.type = PLAYER_EVENT_ROW;
    e.row = before.row;
    e.frame = frame;
    player_events_push(p.events, e);
  }
  // Clearing the lowest set bit each round visits the channels in ascending order: bits 0b1010
  // gives channel 1, then 3.
  for (uint32_t bits = p.music.triggered; bits != 0; bits &= bits - 1) {
    const int32_t ch = std::countr_zero(bits);
    player_events_push(p.events, player_note_event(p, ch, before.row, frame));
  }
  p.music.triggered = 0;
  if (p.music.song_ends != before.song_ends) {
    PlayerEvent e;
    // A changed end count with the player over means the song ended; otherwise it went round its
    // loop.
    e.type = p.over != 0 ? PLAYER_EVENT_END : PLAYER_EVENT_PASS;
    e.row = before.row;
    e.frame = frame;
    player_events_push(p.events, e);
  }
}

PlayerEvent player_note_event(const Player& p, int32_t ch, int32_t row, uint64_t frame) {
  const MusicChannel& c = p.music.channels[ch];
  PlayerEvent e;
  e.type = PLAYER_EVENT_NOTE;
  e.row = row;
  e.channel = ch;
  e.note = c.note >> 8;
  e.instrument = player_instrument_index(p, c.instrument);
  e.volume = p.music.tracks[ch].note_volume;
  e.frame = frame;
  return e;
}

int32_t player_instrument_index(const Player& p, const Instrument* inst) {
  const Song* song = p.music.song;
  if (song == nullptr || inst == nullptr || song->instruments.empty()) return -1;
  const Instrument* first = song->instruments.data();
  // An instrument outside this song's array, such as one from another song, gets -1.
  if (inst < first || inst >= first + song->instruments.size()) return -1;
  return static_cast<int32_t>(inst - first);
}

}  // namespace qev
