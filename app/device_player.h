// The player paired with a sound device. The player itself carries no device
// code, so that the embeddable library has none: the programs that play
// through a device create their players here, and the device layer knows
// nothing of the player that feeds it.
#pragma once

#include <cstdint>

#include "output/device.h"
#include "player/player.h"

namespace qev {

// As player_create, then opens the sound device. The player is returned even
// when the device fails to open; player_output_running tells.
Player* player_create_with_output(uint32_t sample_rate);
// As player_create_with_output, through the device the factory opens.
Player* player_create_with_device(uint32_t sample_rate, const OutputDeviceFactory& factory);
bool player_output_running(const Player* player);
// The underruns and suspends the player's sound device has recovered from
// so far (playback went on after each); zero without a device.
OutputUnderruns player_output_underruns(const Player* player);
// The device buffers so far in which the sound reached full scale and so
// clipped; zero without a device.
uint64_t player_output_clipped(const Player* player);

}  // namespace qev
