#include "app/device_player.h"

#include "output/output.h"

namespace qev {
namespace {

void close_engine_output(SynthEngine& engine) { output_close(engine); }
void pause_engine_output(SynthEngine& engine, uint8_t paused) { output_pause(engine, paused); }

}  // namespace

Player* player_create_with_output(uint32_t sample_rate) { return player_create_with_device(sample_rate, {}); }

Player* player_create_with_device(uint32_t sample_rate, const OutputDeviceFactory& factory) {
  Player* p = player_create(sample_rate);
  if (p == nullptr) return nullptr;
  p->has_output = 1;
  p->close_output = close_engine_output;
  p->pause_output = pause_engine_output;
  output_open(p->engine, factory);
  return p;
}

bool player_output_running(const Player* player) {
  return player != nullptr && player->has_output != 0 && output_is_running(player->engine);
}

OutputUnderruns player_output_underruns(const Player* player) {
  if (player == nullptr || player->has_output == 0) return {};
  return output_underruns(player->engine);
}

uint64_t player_output_clipped(const Player* player) {
  if (player == nullptr || player->has_output == 0) return 0;
  return output_clipped_buffers(player->engine);
}

}  // namespace qev
