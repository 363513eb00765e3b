// Voices a host keeps beside the song's channels for sounds of its own
// (sound effects in a game): engine channels above the song's that the song
// never touches, each playing an instrument of any song with its program
// and envelope. The song's own channels render exactly as without them.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "player/player.h"

namespace qev {

// Keeps `count` voices above the song's channels (the song's channels plus
// the voices at most 32). Takes effect at once on a playing song, else at
// the next play. Returns the voices kept.
int32_t player_set_voices(Player* player, int32_t count);
// The first voice's channel: the song's channel count, or the engine's
// without voices when no song plays.
int32_t player_voice_base(const Player& player);
// Puts the engine at `base` channels (the song's) plus the voices, under
// the engine lock: the channels added are reset, those already there keep
// their state. Without voices, kept or asked for, nothing changes.
void player_apply_voices(Player& player, int32_t base);

// Plays instrument `inst`, whose wave indexes refer to `waves` (128
// entries), at note 0..119, volume 0..128 and pan 0..128 on a free voice,
// or on the voice that started longest ago when all sound. Returns the
// channel used, or -1 without voices.
int32_t player_voice_play(Player* player, const Instrument* inst, const WaveEntry* waves, int32_t note,
                          int32_t volume, int32_t pan);
// Bends the pitch of the note on voice channel by `bend` 1/256 semitones
// from the note as played (-0x6000..0x6000). False for a channel that is no
// voice.
bool player_voice_pitch(Player* player, int32_t channel, int32_t bend);
// Vibrato on the voice at depth 0 to 255 (0 none; the vibrato command's
// depths run 4 to 60), at its instrument's vibrato speed, or 24 when it has
// none; the next note on the voice starts without. False for a channel that
// is no voice or a depth out of range.
bool player_voice_vibrato(Player* player, int32_t channel, int32_t depth);

// The host's volume (0..128, 128 leaves the song's) and pan offset
// (-128..128, 0 leaves the song's) of channel 0..31, on top of what the song
// sets; they hold across plays. False for a value out of range.
bool player_set_channel_volume(Player* player, int32_t channel, int32_t volume);
bool player_set_channel_pan(Player* player, int32_t channel, int32_t pan);

}  // namespace qev
