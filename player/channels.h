// What a host does with single channels of a playing song: mute and solo
// them, and play notes of the song's instruments on them itself. Each takes
// the engine lock for its short work, so another thread may call it while
// one renders.
#pragma once

#include <cstdint>

#include "player/player.h"

namespace qev {

// A muted channel still runs (its commands act, it still serves as a sync
// or ring source) but adds nothing to the mix or the effect buses. While any
// channel is soloed, only soloed channels are heard; a muted channel is
// never heard, soloed or not. Channels 0 to 31; false for any other.
bool player_set_mute(Player* player, int32_t channel, bool muted);
bool player_set_solo(Player* player, int32_t channel, bool soloed);
// Bit c set: channel c, one of the engine's channels, is heard under the
// present mute and solo settings.
uint32_t player_audible(Player* player);

// Plays note (a pattern note, 0 to 119) of instrument index of the song
// being played, at volume 0 to 128, on channel (0 to the engine's channel
// count - 1) or, for -1, on the highest channel that sounds nothing (a
// random one when all sound). The volume becomes the channel's volume, as
// the song's channel-volume command sets it. Returns the channel used, or
// PLAYER_NOTE_REFUSED for an argument out of range, PLAYER_NOTE_NO_SONG
// when no song is attached.
inline constexpr int32_t PLAYER_NOTE_REFUSED = -1;
inline constexpr int32_t PLAYER_NOTE_NO_SONG = -2;
int32_t player_note_on(Player* player, int32_t channel, int32_t instrument, int32_t note, int32_t volume);
// Releases the note on channel; false when the channel is out of range.
bool player_note_off(Player* player, int32_t channel);
// 1 when channel sounds no note (of the song or the host), 0 when it does,
// -1 when it is out of range.
int32_t player_channel_free(Player* player, int32_t channel);

}  // namespace qev
