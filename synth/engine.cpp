#include "synth/engine.h"

#include <bit>
#include <cstring>

#include "common/wide.h"
#include "format/wave.h"
#include "fx/bus.h"
#include "synth/fm.h"
#include "synth/mix_frame.h"
#include "synth/pan.h"
#include "synth/run_ahead.h"

namespace qev {
namespace {

// Buzz volume steps; the first entry is forced to 0 so that a sweep passes
// through silence.
constexpr uint16_t kLevelSteps[16] = {62,   161,  265,  377,  580,  774,   1155,  1575,
                                      2260, 3088, 4570, 6233, 9330, 13187, 21220, 32767};

// Rates whose low 16 bits are 0 are taken as 1, and a rate above the sample
// rate still ticks before every frame.
void set_rate_locked(SynthEngine& e, uint32_t rate) {
  uint32_t r = rate & 0xFFFF;
  if (r == 0) r = 1;
  uint32_t spt = e.sample_rate / r;
  if (spt == 0) spt = 1;
  e.samples_per_tick = spt;
  e.tick_countdown = e.tick_countdown % spt;
}

inline int16_t load_s16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void store_s16(uint8_t* p, int32_t v) {
  auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// A run of mixed values stored over the little-endian 16-bit samples of
// the buffer as synth_store_sample stores them. On a little-endian host the
// buffer's samples are read and written as words, in a loop that compiles to
// vector code; the byte order of the buffer stays the same everywhere.
QEV_ALWAYS_INLINE void store_words_any(uint8_t* out, const int32_t* mixed, uint32_t count) {
  int16_t samples[2 * ENGINE_BLOCK_FRAMES];
  count = count < 2 * ENGINE_BLOCK_FRAMES ? count : 2 * ENGINE_BLOCK_FRAMES;
  std::memcpy(samples, out, 2 * count);
  for (uint32_t k = 0; k < count; ++k) samples[k] = synth_store_sample(mixed[k], samples[k]);
  std::memcpy(out, samples, 2 * count);
}

QEV_WIDE_COPY(store_words)

void store_run(uint8_t* out, const int32_t* mixed, uint32_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    QEV_WIDE_PICK(store_words, out, mixed, count);
  } else {
    for (uint32_t k = 0; k < count; ++k) store_s16(out + 2 * k, synth_store_sample(mixed[k], load_s16(out + 2 * k)));
  }
}

}  // namespace

void synth_init(SynthEngine& e, uint32_t sample_rate, int32_t channel_count) {
  e.channels.clear();
  e.channel_count = 0;
  e.sample_rate = sample_rate & 0xFFFF;
  e.tick_callback = nullptr;
  e.tick_user_data = nullptr;
  e.samples_per_tick = 0;
  e.tick_countdown = 0;
  e.frames_rendered = 0;
  e.output = nullptr;
  e.sample_counter = 0;
  e.oversample_shift = 2;

  for (uint32_t i = 0; i < 1024; ++i) e.curve_table[i] = static_cast<uint16_t>(synth_env_curve(i));
  for (int i = 0; i < 16; ++i) e.level_table[i] = kLevelSteps[i];
  e.level_table[0] = 0;

  for (FxBus& bus : e.buses) fx_bus_init(bus, e.sample_rate);

  e.waves = new WaveEntry[MAX_WAVES];
  e.owns_waves = true;
  for (int i = 0; i < MAX_WAVES; ++i) wave_set_data(e.waves[i], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);

  synth_reserve_channels(e, channel_count);
}

void synth_free(SynthEngine& e) {
  e.channels.clear();
  e.channels.shrink_to_fit();
  e.channel_count = 0;
  for (FxBus& bus : e.buses) fx_bus_free(bus);
  if (e.waves != nullptr && e.owns_waves) {
    for (int i = 0; i < MAX_WAVES; ++i) wave_free_data(e.waves[i]);
    delete[] e.waves;
  }
  e.waves = nullptr;
  e.owns_waves = false;
}

void synth_reserve_channels(SynthEngine& e, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  if (count < 0) count = 0;
  e.channel_count = count < ENGINE_CHANNELS ? count : ENGINE_CHANNELS;
  e.channels.assign(ENGINE_CHANNELS, SynthChannel{});
  synth_reset_channels(e);
}

void synth_reset_channels(SynthEngine& e) {
  for (int32_t i = 0; i < e.channel_count; ++i) {
    SynthChannel& c = e.channels[i];
    c = SynthChannel{};
    c.pulse_width = 0x400;
    synth_filter_init(c.filter, 2047, 10);
    synth_set_pan(e, i, 64);
    for (SynthOscillator& o : c.osc) {
      o.noise = OSC_NOISE_SEED;
      o.poly4 = o.poly5 = o.poly17 = 1;
    }
    synth_fm_reset(c.fm);
    c.sync_source = static_cast<uint8_t>(i);
  }
}

void synth_set_tick_callback(SynthEngine& e, TickCallback callback, void* user_data, uint32_t rate) {
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  e.sample_counter = 0;
  e.tick_user_data = user_data;
  e.tick_callback = callback;
  set_rate_locked(e, rate);
}

void synth_set_tick_rate(SynthEngine& e, uint32_t rate) {
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  set_rate_locked(e, rate);
}

void synth_fill_stereo(SynthEngine& e, void* buffer, uint32_t byte_count) {
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t frames = byte_count / 4;
  e.frames_rendered = 0;
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  uint32_t block_left = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    // The tick runs before the frame, so the music's changes are heard from
    // this very frame on.
    if (e.tick_callback != nullptr) {
      uint32_t c = e.tick_countdown;
      e.tick_countdown = c - 1;
      if (c == 0) {
        e.tick_countdown = e.samples_per_tick - 1;
        if (e.tick_callback(e.tick_user_data) == 0) return;
      }
    }
    if (block_left == 0) {
      // The frames up to the next tick (this one and tick_countdown more)
      // and the end of the buffer run without anything from outside.
      block_left = frames - f;
      if (e.tick_callback != nullptr && e.tick_countdown < block_left) block_left = e.tick_countdown + 1;
      if (block_left > static_cast<uint32_t>(ENGINE_BLOCK_FRAMES)) block_left = ENGINE_BLOCK_FRAMES;
      synth_begin_run(e, block_left);
    }
    if (e.block_mixed) {
      // The whole run is mixed already: store it, and count its frames as
      // the loop would. No tick falls inside a run, so the countdown only
      // moves on.
      const uint32_t n = block_left;
      store_run(out + f * 4, e.block_dry.data(), 2 * n);
      if (e.wide_out != nullptr) {
        for (uint32_t k = 0; k < 2 * n; ++k) e.wide_out[2 * f + k] = e.block_dry[k] / 4;
      }
      if (e.tick_callback != nullptr) e.tick_countdown -= n - 1;
      e.sample_counter += n;
      e.frames_rendered += static_cast<int32_t>(n);
      f += n - 1;
      block_left = 0;
      synth_end_run(e);
      continue;
    }
    StereoFrame s = synth_mix_sample(e);
    uint8_t* p = out + f * 4;
    store_s16(p, synth_store_sample(s.left, load_s16(p)));
    store_s16(p + 2, synth_store_sample(s.right, load_s16(p + 2)));
    if (e.wide_out != nullptr) {
      e.wide_out[2 * f] = s.left / 4;
      e.wide_out[2 * f + 1] = s.right / 4;
    }
    synth_update_voices(e);
    e.sample_counter += 1;
    e.frames_rendered += 1;
    e.block_frame += 1;
    if (--block_left == 0) synth_end_run(e);
  }
}

}  // namespace qev
