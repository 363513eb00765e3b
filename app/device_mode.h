// Real-time playback of a started song through the sound device, until the
// last row, a key press or a signal to stop.
#pragma once

#include "player/player.h"

namespace qev {

// Prints the playing message and waits while the writer thread plays.
// Returns the process exit code: 0 at the song's end or a key press, 1 when
// the device did not open (with one line on standard error), 128 + the
// signal number when a signal ended playback.
int run_device_mode(Player* player, uint16_t song_length);

}  // namespace qev
