#include "music/music.h"

#include <mutex>

#include "fx/bus.h"

namespace qev {

// Placeholder until the music routine is in.
void music_init(MusicState& s, SynthEngine& engine) {
  s = MusicState{};
  s.engine = &engine;
  s.master_volume = 128;
  s.global_volume = 128;
  s.frequency_mask = 0xFFFFFFFF;
  for (auto& c : s.channels) c.volume = 128;
}

void music_start(MusicState& s, Song* song, uint16_t start) {
  std::lock_guard<std::recursive_mutex> guard(s.engine->lock);
  synth_reset_channels(*s.engine);
  s.song = song;
  s.position = start;
  s.tick = 0;
}

void music_load_fx_settings(MusicState& s, const Song& song) {
  std::lock_guard<std::recursive_mutex> guard(s.engine->lock);
  for (int b = 0; b < ENGINE_BUSES; ++b) fx_bus_apply(s.engine->buses[b], song.fx_settings[b]);
}

int32_t music_get_status(MusicState& s, const MusicStatus& out) {
  std::lock_guard<std::recursive_mutex> guard(s.engine->lock);
  if (out.position != nullptr) *out.position = s.position;
  return s.song != nullptr ? 1 : 0;
}

int32_t music_play_note(MusicState&, int32_t, const Instrument*, uint16_t, int32_t) { return -1; }
void music_release_note(MusicState&, int32_t) {}
void music_set_channel_volume(MusicState&, int32_t, int32_t) {}

int32_t music_tick(void* user) {
  auto& s = *static_cast<MusicState*>(user);
  if (s.song == nullptr) return 1;
  return 1;
}

}  // namespace qev
