// What one channel does now, read for meters, scopes and visualisers: the
// player's side of qev_player_channel_state, for the programs built on the
// C++ interface.
#pragma once

#include <cstdint>

#include "player/player.h"

namespace qev {

// Envelope stages of ChannelState (the C interface's QEV_ENVELOPE_ values).
inline constexpr int32_t CHANNEL_ENVELOPE_ATTACK = 0;
inline constexpr int32_t CHANNEL_ENVELOPE_DECAY = 1;
inline constexpr int32_t CHANNEL_ENVELOPE_SUSTAIN = 2;
inline constexpr int32_t CHANNEL_ENVELOPE_RELEASE = 3;
inline constexpr int32_t CHANNEL_ENVELOPE_OFF = 4;
inline constexpr int32_t CHANNEL_ENVELOPE_BUZZ = 5;

struct ChannelState {
  int32_t sounding = 0;     // 1 from a note's start to the end of its release
  int32_t note = -1;        // pattern note 0 to 255 of the last note, -1 before any
  int32_t instrument = -1;  // index in the song played, -1 for none or another's
  int32_t volume = 0;       // note volume 0 to 255, 128 is unity
  int32_t channel_volume = 0;
  int32_t level = 0;  // output level 0 to 255, as player_get_channel_levels
  int32_t pan = 64;
  int32_t pitch = 0;       // 8.8 semitones
  double frequency = 0.0;  // Hz, 0 while silent
  int32_t envelope_stage = CHANNEL_ENVELOPE_OFF;
  int32_t envelope_level = 0;  // 0 to 255
  int32_t cutoff = -1;         // -1 while the filter is off
  int32_t fx_bus = -1;         // -1 for the dry mix
  int32_t muted = 0;
  int32_t soloed = 0;
  int32_t audible = 0;
};

// Channel 0 to 31 (others, and channels the player does not render, read
// as silent). Takes the engine lock; allocates nothing.
ChannelState player_channel_state(Player& player, int32_t channel);

}  // namespace qev
