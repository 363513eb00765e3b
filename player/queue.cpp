#include "player/queue.h"

#include <mutex>
#include <utility>

#include "player/player.h"
#include "player/song_timing.h"

namespace qev {

void player_queue_prepare(Player* p, PlayerQueue& into, Song* song, WaveEntry* waves, uint16_t start_row,
                          uint32_t when) {
  std::array<bool, ENGINE_BUSES> fit{};
  uint32_t rate = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
    for (size_t b = 0; b < ENGINE_BUSES; ++b) fit[b] = p->engine.buses[b].fit_echoes;
    rate = p->engine.sample_rate;
  }
  into.song = song;
  into.waves = waves;
  into.start_row = start_row;
  into.when = when;
  into.pending = true;
  into.due = false;
  into.checkpoints.clear();
  into.checkpoints.resize(1);
  into.checkpoints.front().channels.reserve(ENGINE_CHANNELS);
  // The clock of a song played from a later row starts where that row
  // first starts; the walk runs on the queued song's record, which no one
  // plays yet.
  into.start_frame = 0;
  if (start_row != 0) {
    SongFrames timing;
    if (song_row_start(*song, rate, start_row, timing, waves)) {
      into.start_frame = timing.row_start_frame;
    }
  }
  // The buses as a restart and a play would leave them (their memory comes
  // from calloc, which throws nothing).
  for (size_t b = 0; b < ENGINE_BUSES; ++b) {
    FxBus& bus = into.buses[b];
    fx_bus_free(bus);
    bus = FxBus{};
    bus.fit_echoes = fit[b];
    fx_bus_init(bus, rate);
    fx_bus_apply(bus, song->fx_settings[b]);
  }
}

namespace {

void hand_back(PlayerQueue& q, PlayerQueueLeftovers& old) {
  for (size_t b = 0; b < ENGINE_BUSES; ++b) std::swap(q.buses[b], old.buses[b]);
  std::swap(q.checkpoints, old.checkpoints);
}

}  // namespace

void player_queue_set(Player* p, PlayerQueue& prepared, PlayerQueueLeftovers& old) {
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  PlayerQueue& q = p->queue;
  hand_back(q, old);
  for (size_t b = 0; b < ENGINE_BUSES; ++b) std::swap(q.buses[b], prepared.buses[b]);
  std::swap(q.checkpoints, prepared.checkpoints);
  q.song = prepared.song;
  q.waves = prepared.waves;
  q.start_row = prepared.start_row;
  q.when = prepared.when;
  q.start_frame = prepared.start_frame;
  q.pending = true;
  q.due = false;
  if (p->music.song == nullptr || p->over != 0) player_queue_switch(*p);
}

void player_queue_take(Player* p, PlayerQueueLeftovers& old) {
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  PlayerQueue& q = p->queue;
  hand_back(q, old);
  q.song = nullptr;
  q.waves = nullptr;
  q.pending = false;
  q.due = false;
}

void player_queue_free(PlayerQueueLeftovers& old) {
  for (FxBus& bus : old.buses) fx_bus_free(bus);
  old.checkpoints.clear();
  old.checkpoints.shrink_to_fit();
}

bool player_queue_before_tick(Player& p) {
  PlayerQueue& q = p.queue;
  if (!q.pending || q.when != PLAYER_QUEUE_AT_ROW || p.events.held || p.music.song == nullptr) return false;
  if (p.music.tick != 0) return false;
  q.due = true;
  return true;
}

bool player_queue_after_tick(Player& p, bool pass_ended) {
  PlayerQueue& q = p.queue;
  if (!q.pending || p.events.held) return false;
  // A song that is over takes whatever was queued: no later row or pass
  // comes.
  if (p.over != 0 || (q.when == PLAYER_QUEUE_AT_PASS && pass_ended)) q.due = true;
  return q.due;
}

void player_queue_switch(Player& p) {
  PlayerQueue& q = p.queue;
  SynthEngine& e = p.engine;
  Song* song = q.song;
  if (!q.pending || song == nullptr) return;
  player_restart_music(p);
  // The prepared buses go in; the old ones wait in the queue record to be
  // freed outside the render.
  for (size_t b = 0; b < ENGINE_BUSES; ++b) std::swap(e.buses[b], q.buses[b]);
  player_start_song(p, song, q.waves, q.start_row);
  player_clock_start_with(&p, q.start_row, q.checkpoints, true);
  p.clock.pass_start = 0;
  if (q.start_row != 0) player_clock_set(&p, q.start_frame);
  q.pending = false;
  q.due = false;
  q.song = nullptr;
  q.waves = nullptr;
  PlayerEvent event;
  event.type = PLAYER_EVENT_SONG;
  event.row = q.start_row;
  event.frame = player_events_now(p);
  player_events_push(p.events, event);
  if (q.on_switch != nullptr) q.on_switch(q.switch_user);
}

}  // namespace qev
