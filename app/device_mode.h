// Real-time playback of a started song through the sound device, until the
// last row or a key press.
#pragma once

#include "player/player.h"

namespace qev {

// Returns the process exit code.
int run_device_mode(Player* player, uint16_t song_length);

}  // namespace qev
