/*
 * Host voices live on engine channels from the song's channel count upward: player_voice_base
 * finds the first of them, player_apply_voices sizes the engine to that base plus the voices kept,
 * and the play, pitch and vibrato calls accept only channels in that range. Each public entry
 * point takes the engine's recursive lock before touching channel state. A new note goes to the
 * first silent voice, else to the one with the lowest start serial.
 */
#include "player/voices.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "music/music.h"
#include "player/events.h"
#include "synth/pan.h"

namespace qev {

int32_t player_voice_base(const Player& p) {
  // A song of no channels still has the engine's first.
  if (p.music.song != nullptr) return std::clamp<int32_t>(p.music.song->channel_count, 1, ENGINE_CHANNELS);
  // With no song, the base is the engine's count less the voices in use, at least 1: 8 engine
  // channels with 3 voices give 5.
  return std::max<int32_t>(p.engine.channel_count - p.music.voices, 1);
}

void player_apply_voices(Player& p, int32_t base) {
  // Nothing asked and nothing kept: the engine's channel count stays as it is.
  if (p.voices == 0 && p.music.voices == 0) return;
  SynthEngine& e = p.engine;
  base = std::clamp(base, 1, ENGINE_CHANNELS);
  // The cap can keep fewer voices than asked: base 30 with 5 voices gives want 32 and music.voices
  // 2.
  const int32_t want = std::min<int32_t>(base + p.voices, ENGINE_CHANNELS);
  p.music.voices = static_cast<uint8_t>(want - base);
  if (want == e.channel_count) return;
  if (want > e.channel_count) {
    // Resetting the engine's channels resets them all: the ones in use go
    // back as they were.
    const int32_t old = e.channel_count;
    std::array<SynthChannel, ENGINE_CHANNELS> kept;
    std::copy(e.channels.begin(), e.channels.begin() + old, kept.begin());
    e.channel_count = want;
    synth_reset_channels(e);
    std::copy(kept.begin(), kept.begin() + old, e.channels.begin());
  } else {
    // Voices given up fall silent.
    for (int32_t ch = want; ch < e.channel_count; ++ch) {
      e.channels[static_cast<size_t>(ch)].flags &= ~CHN_ACTIVE;
      p.music.channels[ch].flags = 0;
    }
    e.channel_count = std::max<int32_t>(want, 1);
  }
}

int32_t player_set_voices(Player* p, int32_t count) {
  if (p == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  // Read before p->voices changes, so without a song the base subtracts the voices kept until now.
  const int32_t base = player_voice_base(*p);
  p->voices = std::clamp(count, 0, ENGINE_CHANNELS);
  player_apply_voices(*p, base);
  return p->music.voices;
}

int32_t player_voice_play(Player* p, const Instrument* inst, const WaveEntry* waves, int32_t note, int32_t volume,
                          int32_t pan) {
  if (p == nullptr || inst == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  SynthEngine& e = p->engine;
  const int32_t base = player_voice_base(*p);
  // Also bounded by the engine's own count, so voices not yet applied to the engine give -1.
  const int32_t top = std::min<int32_t>(base + p->music.voices, e.channel_count);
  if (top <= base) return -1;
  int32_t ch = -1;
  for (int32_t v = base; v < top && ch < 0; ++v) {
    if ((e.channels[static_cast<size_t>(v)].flags & CHN_ACTIVE) == 0) ch = v;
  }
  // Every voice sounds: the smallest start serial wins, ties going to the lowest channel.
  if (ch < 0) {
    ch = base;
    for (int32_t v = base + 1; v < top; ++v) {
      if (p->voice_started[v] < p->voice_started[ch]) ch = v;
    }
  }
  // The trigger finds the instrument's waves in the engine's table: for the
  // trigger, that table is the instrument's own song's.
  WaveEntry* song_waves = e.waves;
  e.waves = const_cast<WaveEntry*>(waves);
  // The note becomes a pitch in 1/256 semitones; the channel returned may differ from ch, so later
  // steps use it.
  const int32_t used = music_trigger_note(p->music, ch, inst, static_cast<uint16_t>(note * 256), pan & 0xFF);
  e.waves = song_waves;
  if (used < 0) return -1;
  music_set_channel_volume(p->music, used, volume);
  // The serial rises with every play, which keeps the oldest-first choice in order.
  p->voice_started[used] = ++p->voice_serial;
  p->voice_bend[used] = 0;
  p->music.tracks[used].host_vibrato = 0;
  player_events_push(p->events, player_note_event(*p, used, p->music.position, player_events_now(*p)));
  return used;
}

bool player_voice_pitch(Player* p, int32_t channel, int32_t bend) {
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  const int32_t base = player_voice_base(*p);
  if (channel < base || channel >= base + p->music.voices || channel >= p->engine.channel_count) return false;
  MusicChannel& c = p->music.channels[channel];
  // Relative to the pitch the note started at, so that bends do not add up.
  const int32_t pitch = std::clamp(static_cast<int32_t>(c.base_pitch) + bend, 0, 0x5F00);
  c.pitch = static_cast<uint16_t>(pitch);
  c.target_pitch = c.pitch;
  p->voice_bend[channel] = bend;
  // Only a sounding note is retuned now; otherwise just the stored pitch changes.
  if (c.instrument != nullptr && (c.flags & MCH_ACTIVE) != 0) {
    const uint32_t divisor = (c.instrument->flags & INST_FREQ_DIV4) != 0 ? 4 : 1;
    music_set_pitch(p->music, channel, c.pitch, false, divisor);
  }
  return true;
}

bool player_voice_vibrato(Player* p, int32_t channel, int32_t depth) {
  if (p == nullptr || depth < 0 || depth > 255) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  const int32_t base = player_voice_base(*p);
  if (channel < base || channel >= base + p->music.voices || channel >= p->engine.channel_count) return false;
  p->music.tracks[channel].host_vibrato = static_cast<uint8_t>(depth);
  return true;
}

bool player_set_channel_volume(Player* p, int32_t channel, int32_t volume) {
  if (p == nullptr || channel < 0 || channel >= ENGINE_CHANNELS || volume < 0 || volume > 128) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  p->engine.host_volume[static_cast<size_t>(channel)] = static_cast<uint8_t>(volume);
  // The channel's gains are worked out again so the new host value takes effect at once.
  synth_pan_gains(p->engine, channel);
  return true;
}

bool player_set_channel_pan(Player* p, int32_t channel, int32_t pan) {
  if (p == nullptr || channel < 0 || channel >= ENGINE_CHANNELS || pan < -128 || pan > 128) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  p->engine.host_pan[static_cast<size_t>(channel)] = static_cast<int16_t>(pan);
  synth_pan_gains(p->engine, channel);
  return true;
}

}  // namespace qev
