#include "player/player.h"

#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include "format/song.h"
#include "format/stream.h"
#include "format/wave.h"
#include "fx/bus.h"
#include "player/voices.h"
#include "synth/trigger.h"

namespace qev {
namespace {

// Each thread has its own record: hosts that render on several threads do
// not overwrite each other's answers.
thread_local SongInfo t_song_info;

Song* new_empty_song() {
  auto* song = new (std::nothrow) Song{};
  if (song == nullptr) return nullptr;
  for (WaveEntry& w : song->waves) wave_set_data(w, nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  return song;
}

}  // namespace

Player* player_create(uint32_t sample_rate) {
  if (sample_rate < PLAYER_MIN_RATE || sample_rate > PLAYER_MAX_RATE) return nullptr;
  auto* p = new (std::nothrow) Player{};
  if (p == nullptr) return nullptr;
  p->has_output = 0;
  synth_init(p->engine, sample_rate, 1);
  music_init(p->music, p->engine);
  // Until a song plays, the engine has no wave entries.
  if (p->engine.waves != nullptr && p->engine.owns_waves) {
    for (int i = 0; i < MAX_WAVES; ++i) wave_free_data(p->engine.waves[i]);
    delete[] p->engine.waves;
  }
  p->engine.waves = nullptr;
  p->engine.owns_waves = false;
  return p;
}

void player_free(Player* p) {
  if (p == nullptr) return;
  player_stop(p);
  PlayerQueueLeftovers queued;
  player_queue_take(p, queued);
  player_queue_free(queued);
  if (p->has_output != 0 && p->close_output != nullptr) p->close_output(p->engine);
  synth_free(p->engine);
  delete p;
}

Song* player_load_song_memory(Player*, const void* data, uint32_t size) {
  if (data == nullptr && size != 0) return nullptr;
  ByteStream* stream = stream_open_memory(data, size);
  if (stream == nullptr) return nullptr;
  Song* song = new_empty_song();
  int ok = song != nullptr ? song_read(stream, *song, song->waves.data()) : 0;
  stream_close(stream);
  if (ok == 0) {
    delete song;
    return nullptr;
  }
  return song;
}

Song* player_load_song_file(Player*, const char* path) {
  Song* song = new_empty_song();
  if (song == nullptr) return nullptr;
  if (song_load_path(path, *song, song->waves.data()) == 0) {
    delete song;
    return nullptr;
  }
  return song;
}

void player_free_song(Song* song) {
  if (song == nullptr) return;
  for (WaveEntry& w : song->waves) wave_set_data(w, nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  song_free_contents(*song);
  delete song;
}

uint16_t player_song_length(const Song* song) { return song != nullptr ? song->song_length : 0; }

void player_get_song_info(const Song* song, SongInfo* info) {
  if (info == nullptr) info = &t_song_info;
  if (song == nullptr) return;
  info->title = song->title.data();
  for (int i = 0; i < song->instrument_count && i < 128 && i < static_cast<int>(song->instruments.size()); ++i) {
    info->instrument_names[i] = song->instruments[i].name.data();
  }
  info->instrument_count = song->instrument_count;
  info->channel_count = song->channel_count;
}

const SongInfo& player_default_song_info() { return t_song_info; }

// The music tick, and the end of the song for player_render: the tick in
// which the sequencer runs off the last row once more than the repeats allow
// ends the fill before its frame.
int32_t player_tick(void* user) {
  auto* p = static_cast<Player*>(user);
  // A song queued for the next row takes over before this row's tick.
  if (player_queue_before_tick(*p)) return 0;
  const PlayerTickBefore before = player_events_before_tick(*p);
  const uint32_t ends = p->music.song_ends;
  int32_t result = 1;
  if (music_tick(&p->music) == 0) {
    p->over = 1;
    result = 0;
  } else if (p->music.song_ends != ends) {
    // A pass has just ended. The repeat count is looked at only here, so
    // that lowering it lets the pass being played finish.
    player_clock_pass_ended(p);
    if (p->repeats >= 0 && p->music.song_ends - p->ends_at_play > static_cast<uint32_t>(p->repeats)) {
      p->over = 1;
      result = 0;
    }
  }
  player_events_after_tick(*p, before);
  if (player_queue_after_tick(*p, p->music.song_ends != ends)) result = 0;
  return result;
}

void player_play(Player* p, Song* song, uint16_t start_position) {
  if (song == nullptr) return;
  player_play_waves(p, song, song->waves.data(), start_position);
}

// What a play does once the effect buses are set for the song, but the
// song clock: the song attached from start_position, with its pace.
void player_start_song(Player& p, Song* song, WaveEntry* waves, uint16_t start_position) {
  SynthEngine& e = p.engine;
  e.waves = waves;
  e.owns_waves = false;
  synth_set_tick_callback(e, player_tick, &p, song->rate);
  if (song->channel_count > e.channel_count) synth_reserve_channels(e, song->channel_count);
  player_apply_voices(p, song->channel_count);
  music_start(p.music, song, start_position);
  p.over = 0;
  p.ends_at_play = p.music.song_ends;
}

// What player_restart does but the effect buses'.
void player_restart_music(Player& p) {
  SynthEngine& e = p.engine;
  music_start(p.music, nullptr, 0);
  synth_set_tick_callback(e, nullptr, nullptr, 1);
  e.tick_countdown = 0;
  e.sample_counter = 0;
  synth_reserve_channels(e, 1);
  MusicState& m = p.music;
  for (MusicChannel& c : m.channels) {
    c = MusicChannel{};
    c.volume = 128;
  }
  for (TrackState& t : m.tracks) t = TrackState{};
  m.tick = 0;
  m.position = 0;
  m.global_volume = 128;
  m.multiplex_counter = 0;
  m.frequency_mask = 0xFFFFFFFF;
  p.over = 0;
}

void player_play_waves(Player* p, Song* song, WaveEntry* waves, uint16_t start_position) {
  if (p == nullptr || song == nullptr || waves == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  music_load_fx_settings(p->music, *song);
  player_start_song(*p, song, waves, start_position);
  player_clock_start(p, start_position);
  p->clock.pass_start = 0;
  if (start_position != 0) player_clock_set(p, player_clock_row_frame(p, start_position));
  player_events_clear(p->events);
}

void player_restart(Player* p) {
  if (p == nullptr) return;
  SynthEngine& e = p->engine;
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  for (FxBus& bus : e.buses) fx_bus_init(bus, e.sample_rate);
  player_restart_music(*p);
}

bool player_seek(Player* p, uint16_t row) {
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  Song* song = p->music.song;
  if (song == nullptr || row >= song->song_length) return false;
  // The new row starts with the next frame, as a play would.
  synth_set_tick_callback(p->engine, player_tick, p, song->rate);
  music_start(p->music, song, row);
  p->over = 0;
  player_clock_leave_path(p);
  player_clock_set(p, player_clock_row_frame(p, row));
  player_events_clear(p->events);
  return true;
}

void player_set_repeat(Player* p, int32_t repeats) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  p->repeats = repeats < 0 ? PLAYER_REPEAT_FOREVER : repeats;
}

void player_stop(Player* p) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  music_start(p->music, nullptr, 0);
  synth_set_tick_callback(p->engine, nullptr, nullptr, 1);
  p->engine.waves = nullptr;
  p->over = 0;
  player_clock_leave_path(p);
  p->clock.checkpoints.clear();
  p->clock.bytes = 0;
}

int32_t player_fill(Player* p, void* buffer, uint32_t byte_count, int32_t* wide) {
  if (p == nullptr || buffer == nullptr) return 0;
  byte_count &= ~3u;
  std::memset(buffer, 0, byte_count);
  if (wide != nullptr) std::memset(wide, 0, static_cast<size_t>(byte_count / 2) * sizeof(int32_t));
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  p->engine.wide_out = wide;
  synth_fill_stereo(p->engine, buffer, byte_count);
  p->engine.wide_out = nullptr;
  return p->engine.frames_rendered;
}

void player_pause(Player* p, int32_t paused) {
  if (p == nullptr) return;
  const auto low = static_cast<uint8_t>(paused & 0xFF);
  {
    std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
    p->paused = low != 0 ? 1 : 0;
  }
  // The device takes its own lock; no thread holds both.
  if (p->has_output != 0 && p->pause_output != nullptr) p->pause_output(p->engine, low);
}

uint32_t player_render(Player* p, int16_t* out, uint32_t frames, int32_t* wide) {
  if (p == nullptr || out == nullptr) return 0;
  if (wide != nullptr) std::memset(wide, 0, static_cast<size_t>(frames) * 2 * sizeof(int32_t));
  uint32_t done = 0;
  while (done < frames) {
    std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
    // Each piece ends where the engine's own run would end: at the next tick
    // or PLAYER_RENDER_RUN frames on. A piece cut anywhere else splits a run
    // in two, and each run has its fixed costs (planning the channels,
    // opening and closing the buses), which the cheapest songs feel.
    uint32_t n = frames - done < PLAYER_RENDER_RUN ? frames - done : PLAYER_RENDER_RUN;
    const uint32_t to_tick = p->engine.tick_countdown;
    if (p->engine.tick_callback != nullptr && to_tick != 0 && to_tick < n) n = to_tick;
    int16_t* run = out + static_cast<size_t>(done) * 2;
    std::memset(run, 0, static_cast<size_t>(n) * 4);
    if (p->over != 0) {
      // A song queued behind one that is over (a seek went past its end,
      // or it was queued late) starts with this frame.
      if (!p->queue.pending) break;
      player_queue_switch(*p);
    }
    if (p->paused != 0) {
      done += n;
      continue;
    }
    p->engine.wide_out = wide != nullptr ? wide + static_cast<size_t>(done) * 2 : nullptr;
    synth_fill_stereo(p->engine, run, n * 4);
    p->engine.wide_out = nullptr;
    const auto got = static_cast<uint32_t>(p->engine.frames_rendered);
    if constexpr (std::endian::native == std::endian::big) {
      // The fill stores little-endian bytes; the caller reads native values.
      for (uint32_t i = 0; i < got * 2; ++i) {
        const auto v = static_cast<uint16_t>(run[i]);
        run[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
      }
    }
    player_fade_apply(*p, run, wide != nullptr ? wide + static_cast<size_t>(done) * 2 : nullptr, got);
    done += got;
    if (got < n) {
      // The fill stopped where a queued song takes over: it goes on from
      // the next frame, in this very call.
      if (!p->queue.due) break;
      player_queue_switch(*p);
    }
  }
  if (done < frames) std::memset(out + static_cast<size_t>(done) * 2, 0, static_cast<size_t>(frames - done) * 4);
  return done;
}

bool player_song_over(Player* p) {
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  return p->over != 0;
}

void player_release_all(Player* p) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  synth_set_tick_callback(p->engine, nullptr, nullptr, 1);
  for (int32_t ch = 0; ch < p->engine.channel_count; ++ch) synth_trigger(p->engine, ch, 0);
  p->over = 0;
  player_clock_leave_path(p);
}

void player_get_row_tick(Player* p, int32_t* row, int32_t* tick) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  if (row != nullptr) *row = p->music.position;
  if (tick != nullptr) *tick = p->music.tick;
}

int32_t player_channel_count(Player* p) {
  if (p == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  return p->engine.channel_count;
}

int32_t player_get_position(Player* p) {
  if (p == nullptr) return 0;
  int32_t position = 0;
  MusicStatus out;
  out.position = &position;
  music_get_status(p->music, out);
  return position;
}

int32_t player_get_channel_levels(Player* p, int32_t* dest, int32_t count) {
  if (p == nullptr || dest == nullptr) return 0;
  if (count > ENGINE_CHANNELS) count = ENGINE_CHANNELS;
  if (count < 0) count = 0;
  // The status fills the engine's channels only; the rest read as silent.
  int32_t levels[ENGINE_CHANNELS] = {};
  MusicStatus out;
  out.levels = levels;
  music_get_status(p->music, out);
  for (int32_t i = 0; i < count; ++i) dest[i] = levels[i];
  return count;
}

void player_set_volume(Player* p, int32_t volume) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  // Notes already sounding keep the volume they started with: the live
  // state is no longer that of a render at the new volume.
  if (p->music.master_volume != static_cast<uint8_t>(volume & 0xFF)) player_clock_leave_path(p);
  p->music.master_volume = static_cast<uint8_t>(volume & 0xFF);
}

void player_fit_echoes(Player* p) {
  if (p == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  for (FxBus& bus : p->engine.buses) bus.fit_echoes = true;
}

void player_set_oversample(Player* p, uint32_t shift) {
  if (p == nullptr) return;
  // Each step doubles the oscillator passes per sample; beyond 256 passes a
  // player no longer renders in real time on any machine, and a careless
  // shift of 20 or more would stall the host.
  if (shift > PLAYER_MAX_OVERSAMPLE_SHIFT) shift = PLAYER_MAX_OVERSAMPLE_SHIFT;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  if (p->engine.oversample_shift != shift) player_clock_leave_path(p);
  synth_set_oversample(p->engine, shift);
}

}  // namespace qev
