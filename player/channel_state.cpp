/*
 * Takes a snapshot of one channel under the engine lock. Mute, solo and audibility come from the
 * player's bit masks, and the rest comes from the synth channel, music channel and track state at
 * the same index. A channel outside 0 to MAX_CHANNELS - 1 returns every default, and one with no
 * synth channel or past the engine's channel count keeps only those three flags.
 */
#include "player/channel_state.h"

#include <algorithm>
#include <mutex>

#include "common/note_frequency.h"
#include "music/music.h"
#include "player/channels.h"
#include "player/events.h"

namespace qev {
namespace {

int32_t envelope_stage(const SynthChannel& sc) {
  // The buzz flag outranks whatever state the envelope is in.
  if ((sc.flags & CHN_BUZZ) != 0) return CHANNEL_ENVELOPE_BUZZ;
  // Envelope states up to ENV_DONE pass through as stage numbers, and any higher state reads as
  // off.
  return sc.envelope.state <= ENV_DONE ? sc.envelope.state : CHANNEL_ENVELOPE_OFF;
}

}  // namespace

ChannelState player_channel_state(Player& p, int32_t channel) {
  ChannelState s;
  if (channel < 0 || channel >= MAX_CHANNELS) return s;
  std::lock_guard<std::recursive_mutex> guard(p.engine.lock);
  const uint32_t bit = 1u << channel;
  s.muted = (p.muted & bit) != 0 ? 1 : 0;
  s.soloed = (p.soloed & bit) != 0 ? 1 : 0;
  s.audible = (player_audible(&p) & bit) != 0 ? 1 : 0;
  const SynthChannel* sc = synth_channel_at(p.engine, channel);
  if (sc == nullptr || channel >= p.engine.channel_count) return s;
  const MusicChannel& c = p.music.channels[channel];
  const TrackState& t = p.music.tracks[channel];
  s.sounding = (sc->flags & CHN_ACTIVE) != 0 ? 1 : 0;
  if (c.instrument != nullptr) {
    // The note is 8.8, so its high byte is the pattern note: 0x3C80 gives 60.
    s.note = c.note >> 8;
    s.instrument = player_instrument_index(p, c.instrument);
  }
  s.volume = t.note_volume;
  s.channel_volume = c.volume;
  int32_t levels[MAX_CHANNELS] = {};
  player_get_channel_levels(&p, levels, MAX_CHANNELS);
  s.level = std::clamp(levels[channel], 0, 255);
  s.pan = sc->pan;
  // A fixed pitch overrides the rest. Otherwise the arpeggio offset in semitones is added as 8.8:
  // pitch 0x3000 with offset 4 gives 0x3400.
  const int32_t pitch = c.fixed_pitch != MCH_NO_FIXED_PITCH ? c.fixed_pitch : c.pitch + c.arp_offset * 256;
  s.pitch = std::clamp(pitch, 0, 0xFFFF);
  s.frequency = s.sounding != 0 ? note_frequency(s.pitch) / 16.0 : 0.0;
  s.envelope_stage = envelope_stage(*sc);
  // 0x00A30000 gives 163, and 0x01000000 gives 256, capped to 255.
  s.envelope_level = static_cast<int32_t>(std::min<uint32_t>(sc->envelope.level >> 16, 255));
  // Cutoff and bus stay -1 unless their flags are set.
  if ((sc->flags & CHN_FILTER) != 0) s.cutoff = t.cutoff;
  if ((sc->flags & CHN_FX_BUS) != 0) s.fx_bus = static_cast<int32_t>(sc->fx_bus & ENGINE_BUS_MASK);
  return s;
}

}  // namespace qev
