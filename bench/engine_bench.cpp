// Benchmarks of the engine's per-frame pieces: the oscillators of one channel
// in the combinations that cost differently, the wave players, the filter,
// each effect, and whole mixes of 1, 8 and 32 sounding channels.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/frames.h"
#include "format/model.h"
#include "fx/bus.h"
#include "music/music.h"
#include "synth/engine.h"
#include "synth/filter.h"
#include "synth/fm.h"
#include "synth/oscillator.h"
#include "synth/pan.h"
#include "synth/pitch.h"
#include "synth/trigger.h"
#include "synth/wave_assign.h"

namespace qev {
namespace {

constexpr uint32_t kRate = 44100;

// Voice set-ups that take different paths through the oscillator render.
enum Kind : int {
  kOneSaw,      // one oscillator, saw
  kChordPulse,  // three oscillators, pulse (a multi-oscillator chord)
  kNoise,       // one oscillator, noise
  kGated,       // one oscillator, gated square (poly registers)
  kFm,          // one oscillator, triangle with the FM operator
  kWave,        // wavetable on three players, no oscillator frequency
  kIdle,        // never keyed and never tuned: a channel the song leaves unused
  kKinds
};

const char* const kKindNames[kKinds] = {"one_saw", "chord_pulse", "noise", "gated", "fm", "wave", "idle"};

// A looping two-thousand-sample tone at the engine's rate.
WaveEntry make_tone() {
  WaveEntry w;
  w.flags = WAVE_LOOP;
  w.sample_rate = kRate;
  w.length = 2048;
  w.loop_begin = 256;
  w.loop_end = 2048;
  w.base_note = 0x3000;
  w.data.resize(w.length);
  for (uint32_t i = 0; i < w.length; ++i) {
    w.data[i] = static_cast<int16_t>(20000.0 * std::sin(i * 0.0490873852123405) + 3000.0 * std::sin(i * 0.31));
  }
  return w;
}

const WaveEntry& tone() {
  static const WaveEntry w = make_tone();
  return w;
}

// Sets channel i up as the note trigger would, at a pitch `semitones` above
// middle C, and keys it on into a sustain that lasts.
void setup_voice(SynthEngine& e, int32_t i, Kind kind, int32_t semitones) {
  SynthChannel& c = e.channels[static_cast<size_t>(i)];
  if (kind == kIdle) return;
  const auto note = [&](int32_t s) { return note_frequency(0x3000 + 256 * (semitones + s)); };
  c.envelope.attack = 0;
  c.envelope.decay = 6;
  c.envelope.sustain = 24;
  c.envelope.release = 10;
  c.envelope.volume = 110;
  switch (kind) {
    case kOneSaw:
      synth_set_waveform(c, CHN_SAW);
      synth_set_osc_frequency(e, i, 0, note(0));
      break;
    case kChordPulse:
      synth_set_waveform(c, CHN_PULSE);
      c.pulse_width = 0x600;
      synth_set_osc_frequency(e, i, 0, note(0));
      synth_set_osc_frequency(e, i, 1, note(4));
      synth_set_osc_frequency(e, i, 2, note(7));
      break;
    case kNoise:
      synth_set_waveform(c, CHN_NOISE);
      synth_set_osc_frequency(e, i, 0, note(0));
      break;
    case kGated:
      synth_set_waveform(c, CHN_LFSR);
      c.lfsr_control = 0;
      synth_set_osc_frequency(e, i, 0, note(0));
      break;
    case kFm:
      synth_set_waveform(c, CHN_TRIANGLE);
      c.flags |= CHN_FM;
      c.fm.harmonic = 0x14;  // modulator at four times the carrier
      c.fm.feedback = 3;
      c.fm.start_level = 8;
      c.fm.envelope.attack = 2;
      c.fm.envelope.decay = 8;
      c.fm.envelope.sustain = 16;
      c.fm.envelope.release = 10;
      c.fm.envelope.volume = 64;
      synth_set_osc_frequency(e, i, 0, note(0));
      break;
    case kWave:
      synth_set_waveform(c, CHN_WAVE);
      synth_set_wave(c, &tone());
      synth_set_wave_frequency(e, i, 0, note(0));
      synth_set_wave_frequency(e, i, 1, note(4));
      synth_set_wave_frequency(e, i, 2, note(7));
      break;
    default:
      break;
  }
  synth_trigger(e, i, 1);
}

// A signal for the filter and the effects: a loud chord-like mixture.
const std::vector<int32_t>& test_signal() {
  static const std::vector<int32_t> s = [] {
    std::vector<int32_t> v(4096);
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = static_cast<int32_t>(14000.0 * std::sin(i * 0.0627) + 9000.0 * std::sin(i * 0.1571) +
                                  4000.0 * std::sin(i * 0.7));
    }
    return v;
  }();
  return s;
}

// Effect settings with every tap on, a moving chorus and a crusher that
// holds and reduces: the effects at their full cost.
FxSettings busy_settings(uint32_t flags) {
  FxSettings s;
  s.flags = flags;
  for (int t = 0; t < FX_TAPS; ++t) {
    s.taps[static_cast<size_t>(t)] = FxTap{static_cast<int16_t>(37 + 113 * t), static_cast<int16_t>(-20 - 25 * t),
                                           static_cast<uint8_t>((t * 37) % 129), FXTAP_ENABLED};
  }
  s.chorus_rate = 31;
  s.chorus_min_delay = 10;
  s.chorus_max_delay = 30;
  s.chorus_phase = 64;
  s.crush_bits = 6;
  s.downsample = 2;
  s.crush_gain = 128;
  return s;
}

// One output sample of a channel's oscillators (with the FM operator's
// offset before and its step after, as the mixer and the voice update run
// them).
void BM_Oscillators(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  state.SetLabel(kKindNames[kind]);
  SynthEngine e;
  synth_init(e, kRate, 1);
  setup_voice(e, 0, kind, 0);
  SynthChannel& c = e.channels[0];
  const bool fm = (c.flags & CHN_FM) != 0;
  for (auto _ : state) {
    const uint32_t offset = fm ? synth_fm_phase_offset(e, c.fm, 0) : 0;
    benchmark::DoNotOptimize(synth_osc_render(e, c, offset));
    if (fm) synth_fm_update(e, c.fm);
  }
  report_frames(state, state.iterations());
  synth_free(e);
}
BENCHMARK(BM_Oscillators)->DenseRange(0, kKinds - 1);

// The same oscillators as the fill renders them between two ticks: a run of
// frames at a time, ahead of the mix, FM modulator included (the gated square
// stays frame by frame there, so it is measured through synth_osc_render).
void BM_OscillatorRuns(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  state.SetLabel(kKindNames[kind]);
  SynthEngine e;
  synth_init(e, kRate, 1);
  setup_voice(e, 0, kind, 0);
  SynthChannel& c = e.channels[0];
  std::array<int32_t, ENGINE_BLOCK_FRAMES> out{};
  const bool ahead = synth_osc_render_block(e, c, out.data(), ENGINE_BLOCK_FRAMES);  // refused for the gated square
  for (auto _ : state) {
    if (ahead) {
      synth_osc_render_block(e, c, out.data(), ENGINE_BLOCK_FRAMES);
    } else {
      for (int32_t& x : out) {
        x = synth_osc_render(e, c, (c.flags & CHN_FM) ? synth_fm_phase_offset(e, c.fm, 0) : 0);
        if (c.flags & CHN_FM) synth_fm_update(e, c.fm);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  report_frames(state, state.iterations() * ENGINE_BLOCK_FRAMES);
  synth_free(e);
}
BENCHMARK(BM_OscillatorRuns)->DenseRange(0, kKinds - 1);

// The three wave players of a chord: interpolated fetch and advance through
// a loop, as the mixer and the voice update run them.
void BM_WavePlayers(benchmark::State& state) {
  SynthEngine e;
  synth_init(e, kRate, 1);
  setup_voice(e, 0, kWave, 0);
  SynthChannel& c = e.channels[0];
  for (auto _ : state) {
    int32_t sum = 0;
    for (const SynthOscillator& o : c.osc) sum += synth_wave_fetch(o.player, c.wave, o.player.position);
    benchmark::DoNotOptimize(sum);
    for (SynthOscillator& o : c.osc) synth_wave_advance(o.player, c.wave);
  }
  report_frames(state, state.iterations());
  synth_free(e);
}
BENCHMARK(BM_WavePlayers);

// The same players as the fill runs them between two ticks: each player a
// run of frames at a time.
void BM_WaveRuns(benchmark::State& state) {
  SynthEngine e;
  synth_init(e, kRate, 1);
  setup_voice(e, 0, kWave, 0);
  SynthChannel& c = e.channels[0];
  std::array<int32_t, ENGINE_BLOCK_FRAMES> out{};
  for (auto _ : state) {
    out.fill(0);
    for (SynthOscillator& o : c.osc) synth_wave_run(o.player, c.wave, out.data(), ENGINE_BLOCK_FRAMES);
    benchmark::DoNotOptimize(out.data());
  }
  report_frames(state, state.iterations() * ENGINE_BLOCK_FRAMES);
  synth_free(e);
}
BENCHMARK(BM_WaveRuns);

void BM_Filter(benchmark::State& state) {
  SynthFilter f;
  synth_filter_init(f, 700, 1300);
  const std::vector<int32_t>& in = test_signal();
  size_t i = 0;
  for (auto _ : state) {
    synth_filter_process(f, in[i++ & 4095]);
    benchmark::DoNotOptimize(synth_filter_lowpass(f));
  }
  report_frames(state, state.iterations());
}
BENCHMARK(BM_Filter);

const char* effect_label(uint32_t flags) {
  return flags == FX_REVERB ? "reverb" : flags == FX_CHORUS ? "chorus" : flags == FX_CRUSH ? "crusher" : "all";
}

// One bus with the given effects on, fed a loud signal.
void BM_Effect(benchmark::State& state) {
  const auto flags = static_cast<uint32_t>(state.range(0));
  state.SetLabel(effect_label(flags));
  FxBus bus;
  fx_bus_init(bus, kRate);
  fx_bus_apply(bus, busy_settings(flags));
  const std::vector<int32_t>& in = test_signal();
  size_t i = 0;
  for (auto _ : state) {
    int32_t l = 0;
    int32_t r = 0;
    fx_bus_process(bus, in[i & 4095], in[(i + 1000) & 4095], l, r);
    ++i;
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
  }
  report_frames(state, state.iterations());
  fx_bus_free(bus);
}
// The reverb as the fill runs it between two ticks: the far taps' echoes
// summed a block of frames ahead.
void BM_ReverbRuns(benchmark::State& state) {
  FxBus bus;
  fx_bus_init(bus, kRate);
  fx_bus_apply(bus, busy_settings(FX_REVERB));
  const std::vector<int32_t>& in = test_signal();
  size_t i = 0;
  for (auto _ : state) {
    fx_bus_begin_block(bus, REVERB_BLOCK_FRAMES);
    for (int32_t k = 0; k < REVERB_BLOCK_FRAMES; ++k) {
      int32_t l = 0;
      int32_t r = 0;
      fx_bus_process(bus, in[i & 4095], in[(i + 1000) & 4095], l, r);
      ++i;
      benchmark::DoNotOptimize(l);
      benchmark::DoNotOptimize(r);
    }
    fx_bus_end_block(bus);
  }
  report_frames(state, state.iterations() * REVERB_BLOCK_FRAMES);
  fx_bus_free(bus);
}
BENCHMARK(BM_ReverbRuns);

// One bus as the fill runs it when every channel is mixed ahead: a run of
// frames at a time through the whole chain.
void BM_EffectRuns(benchmark::State& state) {
  const auto flags = static_cast<uint32_t>(state.range(0));
  state.SetLabel(effect_label(flags));
  FxBus bus;
  fx_bus_init(bus, kRate);
  fx_bus_apply(bus, busy_settings(flags));
  const std::vector<int32_t>& signal = test_signal();
  std::array<int32_t, 2 * REVERB_BLOCK_FRAMES> in{};
  std::array<int32_t, 2 * REVERB_BLOCK_FRAMES> out{};
  size_t i = 0;
  for (auto _ : state) {
    for (int32_t k = 0; k < REVERB_BLOCK_FRAMES; ++k, ++i) {
      in[static_cast<size_t>(2 * k)] = signal[i & 4095];
      in[static_cast<size_t>(2 * k + 1)] = signal[(i + 1000) & 4095];
    }
    out.fill(0);
    fx_bus_process_block(bus, in.data(), out.data(), REVERB_BLOCK_FRAMES);
    benchmark::DoNotOptimize(out.data());
  }
  report_frames(state, state.iterations() * REVERB_BLOCK_FRAMES);
  fx_bus_free(bus);
}
BENCHMARK(BM_EffectRuns)
    ->Arg(FX_REVERB)
    ->Arg(FX_CHORUS)
    ->Arg(FX_CRUSH)
    ->Arg(FX_REVERB | FX_CHORUS | FX_CRUSH | FX_CRUSH_DITHER);

BENCHMARK(BM_Effect)
    ->Arg(FX_REVERB)
    ->Arg(FX_CHORUS)
    ->Arg(FX_CRUSH)
    ->Arg(FX_REVERB | FX_CHORUS | FX_CRUSH | FX_CRUSH_DITHER);

// A whole mix through the fill: n sounding channels of every kind, some
// filtered, some sent to a bus with reverb and chorus, the other buses off.
void BM_Mix(benchmark::State& state) {
  const auto n = static_cast<int32_t>(state.range(0));
  SynthEngine e;
  synth_init(e, kRate, n);
  fx_bus_apply(e.buses[0], busy_settings(FX_REVERB | FX_CHORUS));
  for (int32_t i = 0; i < n; ++i) {
    setup_voice(e, i, static_cast<Kind>(i % kIdle), (i * 5) % 24 - 12);
    SynthChannel& c = e.channels[static_cast<size_t>(i)];
    synth_set_pan(e, i, static_cast<uint32_t>((i * 29) % 129));
    if (i % 3 == 1) {
      c.flags |= CHN_FILTER;
      synth_set_filter(e, i, 300 + 50 * static_cast<uint32_t>(i), static_cast<uint32_t>(i) & 3);
    }
    if (i % 4 == 2) c.flags |= CHN_FX_BUS;
  }
  constexpr uint32_t kFrames = 512;
  std::array<int16_t, 2 * kFrames> buffer{};
  for (auto _ : state) {
    buffer.fill(0);
    synth_fill_stereo(e, buffer.data(), sizeof buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  report_frames(state, state.iterations() * kFrames);
  synth_free(e);
}
BENCHMARK(BM_Mix)->Arg(1)->Arg(8)->Arg(32);

}  // namespace
}  // namespace qev
