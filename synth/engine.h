// The synthesizer frame: up to 32 channels, eight effect buses, the envelope
// tables, the engine lock and the tick that drives the music in step with the
// rendered audio.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "format/model.h"
#include "fx/records.h"
#include "synth/channel_flags.h"
#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/fm.h"
#include "synth/oscillator.h"

namespace qev {

inline constexpr int ENGINE_CHANNELS = 32;
inline constexpr int ENGINE_BUSES = 8;
inline constexpr uint32_t ENGINE_BUS_MASK = ENGINE_BUSES - 1;
// Longest run of frames that the fill renders ahead channel by channel; a
// run's buses go through the reverb as one of its blocks.
inline constexpr int32_t ENGINE_BLOCK_FRAMES = 256;
static_assert(ENGINE_BLOCK_FRAMES <= REVERB_BLOCK_FRAMES, "a run of the fill fits one reverb block");

struct SynthChannel {
  uint32_t flags = 0;                   // CHN_ bits: waveform components and voice pieces switched on
  uint16_t pulse_width = 0;             // 0..0xFFF of a cycle, compared with the phase's top 12 bits
  uint8_t sync_source = 0;              // channel 0..31 whose oscillator 0 wrapping restarts this one
  uint8_t ring_source = 0;              // channel 0..31 whose oscillator output modulates this one
  uint8_t filter_mode = 0;              // FILTER_LOWPASS, FILTER_HIGHPASS or FILTER_BANDPASS
  SynthEnvelope envelope;               // volume envelope, or the buzz sweep with CHN_BUZZ
  uint8_t buzz_shape = 0;               // BUZZ_SHAPE_ bits
  uint8_t pan = 0;                      // 0 (left) .. 64 (centre) .. 128 (right)
  int32_t gain_left = 0;                // 0..2048, 2048 = unity
  int32_t gain_right = 0;               // 0..2048, 2048 = unity
  uint32_t sync_out = 0;                // nonzero when oscillator 0 wrapped during the last sample
  uint32_t lfsr_control = 0;            // gated square: bits 0..1 gate mix, bit 3 short poly17
  const WaveEntry* wave = nullptr;      // wave entry the three wave players read, or none
  std::array<SynthOscillator, 3> osc{};  // the three oscillators, each with its wave player
  SynthFilter filter;                   // four-pole filter, used with CHN_FILTER
  uint32_t fx_bus = 0;                  // effect bus 0..7 the channel sends to with CHN_FX_BUS
  FmOperator fm;                        // modulator, used with CHN_FM
};

// Called before a frame when the tick countdown runs out; a result of 0 (the
// song has ended) stops the current fill.
using TickCallback = int32_t (*)(void* user_data);

// State of the audio device output, owned by the output layer.
struct OutputState;

inline constexpr std::array<uint8_t, 32> filled_host_volumes() {
  std::array<uint8_t, 32> v{};
  for (uint8_t& x : v) x = 128;
  return v;
}

struct SynthEngine {
  std::vector<SynthChannel> channels;  // 32 records once reserved
  int32_t channel_count = 0;
  uint32_t sample_rate = 0;
  TickCallback tick_callback = nullptr;
  void* tick_user_data = nullptr;
  uint32_t samples_per_tick = 0;
  uint32_t tick_countdown = 0;
  std::array<uint16_t, 1024> curve_table{};
  std::array<uint16_t, 16> level_table{};
  std::array<FxBus, ENGINE_BUSES> buses{};
  std::recursive_mutex lock;
  int32_t frames_rendered = 0;
  WaveEntry* waves = nullptr;
  OutputState* output = nullptr;  // device output, when the player has one
  uint64_t sample_counter = 0;
  uint32_t oversample_shift = 0;
  // Bit i set: channel i is not heard. It runs all the same (oscillators,
  // envelope, filter, and as a sync or ring source), but its output goes
  // neither into the mix nor into a bus.
  uint32_t unheard = 0;
  // The host's own volume (0..128, 128 = as the song has it) and pan offset
  // (-128..128, 0 = as the song has it) per channel, on top of the song's:
  // the pan gains carry them. Channel resets leave them.
  std::array<uint8_t, ENGINE_CHANNELS> host_volume = filled_host_volumes();
  std::array<int16_t, ENGINE_CHANNELS> host_pan{};
  bool owns_waves = false;  // the engine's own empty table, not a song's
  // When set, the fill also stores each frame's mix before the 16-bit
  // saturation (the sum divided by 4, truncated toward zero), left then
  // right, at wide_out[2 x frame of the fill]: for float output with
  // headroom. The 16-bit buffer gets what it always gets.
  int32_t* wide_out = nullptr;

  // A run of frames of the fill worked out ahead (synth_begin_run). Bit i of
  // block_channels: channel i's oscillator outputs for the run are in
  // osc_block[i]. Bit i of block_full: channel i has also been mixed ahead,
  // its wavetable samples included in osc_block[i], its envelope stepped to
  // the run's end, its panned output added into block_dry or, for the buses
  // in block_buses, into block_send (left and right per frame). block_frame
  // is the frame of the run being mixed. block_effects: the buses with an
  // effect on, as they stand for the whole run (used with block_full set).
  uint32_t block_effects = 0;
  uint32_t block_channels = 0;
  uint32_t block_full = 0;
  uint32_t block_buses = 0;
  uint32_t block_frame = 0;
  // Every channel and every bus of the run has been mixed ahead: block_dry
  // holds the run's finished frames, and the voices stand at its end.
  bool block_mixed = false;
  std::array<std::array<int32_t, ENGINE_BLOCK_FRAMES>, ENGINE_CHANNELS> osc_block{};
  // Hard sync over the run: bit i of block_synced, channel i restarts where
  // its source wraps, and bit i of block_restarts[k] says it does after
  // frame k. Its oscillators restarted in the run's render; its wave players
  // rewind where they run, ahead or in the frame-by-frame mix.
  uint32_t block_synced = 0;
  std::array<uint32_t, ENGINE_BLOCK_FRAMES> block_restarts{};
  // An FM channel with a wavetable whose oscillators ran ahead: its
  // modulator's output on each frame of the run, which displaces the reads.
  std::array<std::array<uint32_t, ENGINE_BLOCK_FRAMES>, ENGINE_CHANNELS> fm_block{};
  // Channels mixed ahead: their values over the run before panning (a
  // filtered channel's go through its filter in place).
  std::array<std::array<int32_t, ENGINE_BLOCK_FRAMES>, ENGINE_CHANNELS> block_held{};
  std::array<int32_t, 2 * ENGINE_BLOCK_FRAMES> block_dry{};
  std::array<std::array<int32_t, 2 * ENGINE_BLOCK_FRAMES>, ENGINE_BUSES> block_send{};
};

// One bit per bus with an effect on.
inline uint32_t synth_buses_with_effects(const SynthEngine& engine) {
  uint32_t effects = 0;
  for (int b = 0; b < ENGINE_BUSES; ++b) {
    if (engine.buses[static_cast<size_t>(b)].flags & (FX_CHORUS | FX_REVERB | FX_CRUSH)) effects |= 1u << b;
  }
  return effects;
}

// The channel record at an index, or none outside the reserved channels.
inline SynthChannel* synth_channel_at(SynthEngine& engine, int32_t channel) {
  if (channel < 0 || static_cast<size_t>(channel) >= engine.channels.size()) return nullptr;
  return &engine.channels[static_cast<size_t>(channel)];
}

void synth_init(SynthEngine& engine, uint32_t sample_rate, int32_t channel_count);
void synth_free(SynthEngine& engine);
void synth_reserve_channels(SynthEngine& engine, int32_t count);
void synth_reset_channels(SynthEngine& engine);
void synth_set_tick_callback(SynthEngine& engine, TickCallback callback, void* user_data, uint32_t rate);
void synth_set_tick_rate(SynthEngine& engine, uint32_t rate);
inline void synth_lock(SynthEngine& engine) { engine.lock.lock(); }
inline void synth_unlock(SynthEngine& engine) { engine.lock.unlock(); }
void synth_fill_stereo(SynthEngine& engine, void* buffer, uint32_t byte_count);
// One output sample: the mixed sum divided by 4 (truncating toward zero),
// added to what the buffer holds, saturated to 16 bits.
inline int16_t synth_store_sample(int32_t mixed, int16_t existing) {
  int32_t v = mixed / 4 + existing;
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline void synth_set_oversample(SynthEngine& engine, uint32_t shift) { engine.oversample_shift = shift; }



}  // namespace qev
