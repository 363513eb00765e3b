// The player interface: what a host uses to create a player, load, play and
// free songs, pull rendered audio and ask where the song is.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "music/music.h"
#include "player/clock.h"
#include "player/events.h"
#include "player/fade.h"
#include "player/queue.h"
#include "synth/engine.h"

namespace qev {

// How many more times a song goes round its loop before it is over; the
// C++ players default to never, as the front ends stop by position.
inline constexpr int32_t PLAYER_REPEAT_FOREVER = -1;

struct Player {
  SynthEngine engine;
  MusicState music;
  uint8_t has_output = 0;
  // A paused player renders silence through player_render and its song does
  // not move; a player with output also pauses its device.
  uint8_t paused = 0;
  // The song is over (see player_render); cleared by play, seek and stop.
  uint8_t over = 0;
  int32_t repeats = PLAYER_REPEAT_FOREVER;
  // music.song_ends when the song last started to play from player_play.
  uint32_t ends_at_play = 0;
  // Set where the player is paired with a sound device
  // (app/device_player.h), so that the player itself needs no device code:
  // closes and pauses the engine's output.
  void (*close_output)(SynthEngine& engine) = nullptr;
  void (*pause_output)(SynthEngine& engine, uint8_t paused) = nullptr;
  // The host's mute and solo settings, bit i for channel i (player/channels.h).
  uint32_t muted = 0;
  uint32_t soloed = 0;
  // The song clock and the checkpoints seeks by frame go from.
  PlayerClock clock;
  // What the ticks reported since the host last collected (player/events.h).
  PlayerEventQueue events;
  // Voices kept above the song's channels (player/voices.h): how many, the
  // order their notes started in, and each one's pitch bend.
  int32_t voices = 0;
  // A fade of the output (player/fade.h).
  PlayerFade fade;
  // A song queued to follow (player/queue.h).
  PlayerQueue queue;
  uint64_t voice_serial = 0;
  uint64_t voice_started[ENGINE_CHANNELS] = {};
  int32_t voice_bend[ENGINE_CHANNELS] = {};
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
void player_free(Player* player);

Song* player_load_song_memory(Player* player, const void* data, uint32_t size);
Song* player_load_song_file(Player* player, const char* path);
void player_free_song(Song* song);
uint16_t player_song_length(const Song* song);
void player_get_song_info(const Song* song, SongInfo* info);
// The calling thread's own record, filled when player_get_song_info gets none.
const SongInfo& player_default_song_info();

void player_play(Player* player, Song* song, uint16_t start_position);
// As player_play, with the wave entries the engine plays from taken from
// `waves` (128 entries that outlive the playing) instead of the song's own.
// The whole change happens under the engine lock, so a render on another
// thread sees the old song or the new one.
void player_play_waves(Player* player, Song* song, WaveEntry* waves, uint16_t start_position);
// Puts the player back as a new one would play its next song: effect buses
// emptied, the tick due at the next frame, the music routine's channel and
// track state at their defaults, the engine down to one channel (a play
// raises it to the song's). Volume, oversampling and repeats stay. Call it
// before player_play / player_play_waves to play a song as the first time.
void player_restart(Player* player);
// Jumps to row `row` of the song being played, as playing it from there
// would, but the pass count and the song's current speeds are kept. False
// without a song or with a row at or past its length. The song clock goes
// to where the row starts in the straight render from row 0, in the
// current pass (player/clock.h); what follows is not that render's sound
// when the pace there differs.
bool player_seek(Player* player, uint16_t row);
// Passes round the loop after the first before the song is over in
// player_render; PLAYER_REPEAT_FOREVER (or any negative count) for never.
// The count is looked at when a pass ends: lowered during a later pass, it
// lets that pass finish.
void player_set_repeat(Player* player, int32_t repeats);
void player_stop(Player* player);
// Zeroes the buffer and renders byte_count / 4 frames into it; returns the
// frames rendered (fewer when a song without loop has ended).
// With `wide` (byte_count / 2 values), the mix before the 16-bit
// saturation also goes there, as in player_render.
int32_t player_fill(Player* player, void* buffer, uint32_t byte_count, int32_t* wide = nullptr);
void player_pause(Player* player, int32_t paused);

// The longest run of frames a render holds the engine lock for.
inline constexpr uint32_t PLAYER_RENDER_RUN = 256;
// Renders up to `frames` frames of native-endian 16-bit stereo into `out`
// (2 x frames values), in runs of at most PLAYER_RENDER_RUN frames each under
// the engine lock, so that other threads get in between. A paused player
// renders silence. Returns the frames rendered: fewer than asked once the
// song is over (the sequencer ran off the last row for the (repeats + 1)-th
// time since the play, or a song without loop ended), and 0 from then on
// until the next play, seek or stop; the frames not rendered are zeroed.
// With `wide` (2 x frames values), each frame's mix before the 16-bit
// saturation also goes there (see SynthEngine::wide_out); zero where `out`
// is zeroed.
uint32_t player_render(Player* player, int16_t* out, uint32_t frames, int32_t* wide = nullptr);
// A song queued with player_queue_set takes over inside the render at the
// moment it was queued for, and the render goes on with it.
// Whether the song is over in the sense of player_render.
bool player_song_over(Player* player);
// For a tail after the song's end: the song's ticks stop, every channel is
// released as a note-off would release it, and player_render renders again,
// so that releases and echoes ring out.
void player_release_all(Player* player);
// The row position and the tick the music routine counts within it, read
// together under the engine lock. Either pointer may be null.
void player_get_row_tick(Player* player, int32_t* row, int32_t* tick);
// The number of channels the engine renders.
int32_t player_channel_count(Player* player);

int32_t player_get_position(Player* player);
int32_t player_get_channel_levels(Player* player, int32_t* dest, int32_t count);
void player_set_volume(Player* player, int32_t volume);
// Oscillator passes per sample = 2^shift; shifts above 8 are taken as 8.
inline constexpr uint32_t PLAYER_MAX_OVERSAMPLE_SHIFT = 8;
void player_set_oversample(Player* player, uint32_t shift);
// The effect buses' reverbs keep only as much history as the taps of the
// songs played reach back instead of two seconds each (about 0.7 MB per
// reverb at 44,100 Hz): for hosts that play one song per player, which sounds
// exactly the same. A later song whose taps reach further hears silence
// where the earlier song's oldest echoes would still be. Call it before
// player_play.
void player_fit_echoes(Player* player);

// How long the song positions 0 .. rows - 1 take to play, in milliseconds,
// following only the commands that change the pace (speed, tick rate and
// pattern skip). Renders nothing and leaves the song as it is.
int32_t song_play_time_ms(const Song* song, int32_t rows);

}  // namespace qev
