#include "app/device_player.h"

#include "output/output.h"

namespace qev {
namespace {

void close_engine_output(SynthEngine& engine) { output_close(engine); }
void pause_engine_output(SynthEngine& engine, uint8_t paused) { output_pause(engine, paused); }

// The device hears what player_render gives, not the engine's bare fill: a
// queued song takes over inside the render, on the frame after the last of
// the song before, and the buffer goes on with it. Rendered in the
// player's own runs through a small buffer on the stack, stored as the
// device's little-endian bytes.
void fill_from_player(void* user, uint8_t* data, uint32_t bytes) {
  auto* p = static_cast<Player*>(user);
  int16_t run[PLAYER_RENDER_RUN * 2];
  const uint32_t frames = bytes / 4;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = frames - done < PLAYER_RENDER_RUN ? frames - done : PLAYER_RENDER_RUN;
    player_render(p, run, n);
    uint8_t* to = data + static_cast<size_t>(done) * 4;
    for (uint32_t i = 0; i < n * 2; ++i) {
      const auto v = static_cast<uint16_t>(run[i]);
      to[2 * i] = static_cast<uint8_t>(v & 0xFF);
      to[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    done += n;
  }
}

}  // namespace

Player* player_create_with_output(uint32_t sample_rate) { return player_create_with_device(sample_rate, {}); }

Player* player_create_with_device(uint32_t sample_rate, const OutputDeviceFactory& factory) {
  Player* p = player_create(sample_rate);
  if (p == nullptr) return nullptr;
  p->has_output = 1;
  p->close_output = close_engine_output;
  p->pause_output = pause_engine_output;
  output_open(p->engine, factory, {fill_from_player, p});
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
