// The player interface: what a host uses to create a player, load, play and
// free songs, pull rendered audio and ask where the song is.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "music/music.h"
#include "output/device.h"
#include "synth/engine.h"

namespace qev {

struct Player {
  SynthEngine engine;
  MusicState music;
  uint8_t has_output = 0;
};

struct SongInfo {
  const char* title = nullptr;
  const char* instrument_names[128] = {};
  int32_t instrument_count = 0;
  int32_t channel_count = 0;
};

inline constexpr uint32_t PLAYER_MIN_RATE = 8000;
inline constexpr uint32_t PLAYER_MAX_RATE = 65535;

// Creates a player at a sample rate of 8,000 to 65,535 Hz; none otherwise.
Player* player_create(uint32_t sample_rate);
// As player_create, then opens the sound device. The player is returned even
// when the device fails to open; player_output_running tells.
Player* player_create_with_output(uint32_t sample_rate);
// As player_create_with_output, through the device the factory opens.
Player* player_create_with_device(uint32_t sample_rate, const OutputDeviceFactory& factory);
bool player_output_running(const Player* player);
void player_free(Player* player);

Song* player_load_song_memory(Player* player, const void* data, uint32_t size);
Song* player_load_song_file(Player* player, const char* path);
void player_free_song(Song* song);
uint16_t player_song_length(const Song* song);
void player_get_song_info(const Song* song, SongInfo* info);
// The calling thread's own record, filled when player_get_song_info gets none.
const SongInfo& player_default_song_info();

void player_play(Player* player, Song* song, uint16_t start_position);
void player_stop(Player* player);
// Zeroes the buffer and renders byte_count / 4 frames into it; returns the
// frames rendered (fewer when a song without loop has ended).
int32_t player_fill(Player* player, void* buffer, uint32_t byte_count);
void player_pause(Player* player, int32_t paused);

int32_t player_get_position(Player* player);
int32_t player_get_channel_levels(Player* player, int32_t* dest, int32_t count);
void player_set_volume(Player* player, int32_t volume);
// Oscillator passes per sample = 2^shift; shifts above 8 are taken as 8.
inline constexpr uint32_t PLAYER_MAX_OVERSAMPLE_SHIFT = 8;
void player_set_oversample(Player* player, uint32_t shift);

// How long the song positions 0 .. rows - 1 take to play, in milliseconds,
// following only the commands that change the pace (speed, tick rate and
// pattern skip). Renders nothing and leaves the song as it is.
int32_t song_play_time_ms(const Song* song, int32_t rows);

}  // namespace qev
