#include "player/player.h"

#include <cstring>
#include <mutex>
#include <new>

#include "format/song.h"
#include "format/stream.h"
#include "format/wave.h"
#include "output/output.h"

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

Player* player_create_with_output(uint32_t sample_rate) { return player_create_with_device(sample_rate, {}); }

Player* player_create_with_device(uint32_t sample_rate, const OutputDeviceFactory& factory) {
  Player* p = player_create(sample_rate);
  if (p == nullptr) return nullptr;
  p->has_output = 1;
  output_open(p->engine, factory);
  return p;
}

bool player_output_running(const Player* player) {
  return player != nullptr && player->has_output != 0 && output_is_running(player->engine);
}

void player_free(Player* p) {
  if (p == nullptr) return;
  player_stop(p);
  if (p->has_output != 0) output_close(p->engine);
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

void player_play(Player* p, Song* song, uint16_t start_position) {
  if (p == nullptr || song == nullptr) return;
  p->engine.waves = song->waves.data();
  p->engine.owns_waves = false;
  synth_set_tick_callback(p->engine, music_tick, &p->music, song->rate);
  music_load_fx_settings(p->music, *song);
  if (song->channel_count > p->engine.channel_count) synth_reserve_channels(p->engine, song->channel_count);
  music_start(p->music, song, start_position);
}

void player_stop(Player* p) {
  if (p == nullptr) return;
  music_start(p->music, nullptr, 0);
  synth_set_tick_callback(p->engine, nullptr, nullptr, 1);
  p->engine.waves = nullptr;
}

int32_t player_fill(Player* p, void* buffer, uint32_t byte_count) {
  if (p == nullptr || buffer == nullptr) return 0;
  byte_count &= ~3u;
  std::memset(buffer, 0, byte_count);
  synth_fill_stereo(p->engine, buffer, byte_count);
  return p->engine.frames_rendered;
}

void player_pause(Player* p, int32_t paused) {
  if (p == nullptr || p->has_output == 0) return;
  output_pause(p->engine, static_cast<uint8_t>(paused & 0xFF));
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
  p->music.master_volume = static_cast<uint8_t>(volume & 0xFF);
}

void player_set_oversample(Player* p, uint32_t shift) {
  if (p == nullptr) return;
  // Each step doubles the oscillator passes per sample; beyond 256 passes a
  // player no longer renders in real time on any machine, and a careless
  // shift of 20 or more would stall the host.
  if (shift > PLAYER_MAX_OVERSAMPLE_SHIFT) shift = PLAYER_MAX_OVERSAMPLE_SHIFT;
  synth_set_oversample(p->engine, shift);
}

}  // namespace qev
