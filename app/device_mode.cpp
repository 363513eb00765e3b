#include "app/device_mode.h"

#include <cstdio>

namespace qev {

int run_device_mode(Player* player, uint16_t) {
  if (!player_output_running(player)) {
    std::fprintf(stderr, "qevplay: cannot open the audio device\n");
    return 1;
  }
  return 0;
}

}  // namespace qev
