#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "fx/bus.h"

namespace qev {
namespace {

struct BusFixture {
  FxBus bus;
  explicit BusFixture(uint32_t rate) { fx_bus_init(bus, rate); }
  ~BusFixture() { fx_bus_free(bus); }
  struct Out {
    int32_t left, right;
    bool operator==(const Out&) const = default;
  };
  Out run(int32_t l, int32_t r) {
    Out o{};
    fx_bus_process(bus, l, r, o.left, o.right);
    return o;
  }
};

// Settings with every tap off and every effect neutral.
FxSettings quiet_settings(uint32_t flags) {
  FxSettings s{};
  s.flags = flags;
  s.crush_gain = 128;
  return s;
}

FxTap tap(int16_t delay_ms, int16_t gain, uint8_t pan) { return FxTap{delay_ms, gain, pan, FXTAP_ENABLED}; }

TEST(FxBus, WithoutEffectsPassesItsInputUnchanged) {
  // Flags 0 and the error-feedback bit alone (the crusher is off) both pass through.
  for (uint32_t flags : {0u, FX_CRUSH_DITHER}) {
    BusFixture f(44100);
    FxSettings s = quiet_settings(flags);
    s.crush_bits = 8;
    s.chorus_rate = 10;
    s.taps[0] = tap(0, 0, 64);
    fx_bus_apply(f.bus, s);
    const int32_t inputs[] = {0, 1, -1, 23000, -23000, 1000000, INT32_MAX, INT32_MIN};
    for (int32_t l : inputs) {
      EXPECT_EQ(f.run(l, l / 3), (BusFixture::Out{l, l / 3})) << "flags " << flags << " in " << l;
    }
    // An effect that is off stands still.
    EXPECT_EQ(f.bus.reverb.write_pos, 0);
    EXPECT_EQ(f.bus.chorus.write_pos, 0);
    EXPECT_EQ(f.bus.crusher.counter, 0);
    // ... and holds no delay line.
    EXPECT_EQ(f.bus.reverb.buffer, nullptr);
    EXPECT_EQ(f.bus.chorus.line, nullptr);
  }
}

// A bus gets its delay lines only when a song switches their effect on, one
// song after another; it then sounds exactly as a reverb and a chorus set up
// with their memory from the start and never run before.
TEST(FxBus, DelayLinesAllocatedLateSoundAsFromTheStart) {
  BusFixture late(8000);
  FxSettings none = quiet_settings(FX_CRUSH);
  none.crush_bits = 6;
  fx_bus_apply(late.bus, none);
  for (int32_t k = 0; k < 3000; ++k) late.run(k * 7, -k * 5);

  BusFixture early(8000);
  fx_bus_apply(early.bus, none);
  for (int32_t k = 0; k < 3000; ++k) early.run(k * 7, -k * 5);
  reverb_init(early.bus.reverb, 8000);
  chorus_init(early.bus.chorus, 8000);

  FxSettings both = quiet_settings(FX_REVERB | FX_CHORUS);
  both.taps[0] = tap(0, 0, 64);
  both.taps[1] = tap(37, -20, 20);
  both.chorus_rate = 40;
  both.chorus_min_delay = 5;
  both.chorus_max_delay = 90;
  both.chorus_phase = 32;
  fx_bus_apply(late.bus, both);
  fx_bus_apply(early.bus, both);
  ASSERT_NE(late.bus.reverb.buffer, nullptr);
  ASSERT_NE(late.bus.chorus.line, nullptr);
  for (int32_t k = 0; k < 20000; ++k) {
    const int32_t l = (k * 7919) % 30000 - 15000;
    ASSERT_EQ(late.run(l, -l / 2), early.run(l, -l / 2)) << "frame " << k;
  }
}

TEST(FxBus, InitStartsNeutral) {
  BusFixture f(44100);
  EXPECT_EQ(f.bus.flags, 0u);
  EXPECT_EQ(f.bus.reverb.taps[0].gain_left, 725);
  EXPECT_EQ(f.bus.chorus.period, 0);
  EXPECT_EQ(f.bus.crusher.gain, 128);
  // Initialising again releases and rebuilds everything.
  f.bus.flags = FX_REVERB;
  fx_bus_init(f.bus, 8000);
  EXPECT_EQ(f.bus.flags, 0u);
  EXPECT_EQ(f.bus.reverb.size, 16000);
  EXPECT_EQ(f.bus.chorus.length, 400);
}

TEST(FxBus, ApplyCopiesTheSettings) {
  BusFixture f(44100);
  FxSettings s = quiet_settings(FX_REVERB | FX_CHORUS | FX_CRUSH | FX_CRUSH_DITHER);
  s.taps[0] = tap(120, -45, 64);
  s.taps[1] = tap(-1, 30000, 200);  // stored 65535 ms: limited to 2 s, gain to 600, pan to 128
  s.taps[2] = FxTap{500, 0, 0, 0};  // disabled: silent whatever it holds
  s.chorus_rate = 31;
  s.chorus_min_delay = 10;
  s.chorus_max_delay = 30;
  s.chorus_phase = 64;
  s.downsample = 2;
  s.crush_bits = 4;
  s.crush_gain = 200;
  fx_bus_apply(f.bus, s);

  EXPECT_EQ(f.bus.flags, FX_REVERB | FX_CHORUS | FX_CRUSH | FX_CRUSH_DITHER);
  const ReverbTap& t0 = f.bus.reverb.taps[0];
  EXPECT_EQ(t0.delay_ms, 120);
  EXPECT_EQ(t0.gain_left, 513);  // level 726 at the centre
  EXPECT_EQ(t0.gain_right, 513);
  const ReverbTap& t1 = f.bus.reverb.taps[1];
  EXPECT_EQ(t1.delay_ms, 2000);
  EXPECT_EQ(t1.gain_left, 0);
  EXPECT_EQ(t1.gain_right, 2048000000);
  const ReverbTap& t2 = f.bus.reverb.taps[2];
  EXPECT_EQ(t2.delay_ms, 0);
  EXPECT_EQ(t2.gain_left, 0);
  EXPECT_EQ(t2.gain_right, 0);
  for (int i = 3; i < FX_REVERB_TAPS; ++i) EXPECT_EQ(f.bus.reverb.taps[i].gain_left, 0) << "tap " << i;

  EXPECT_EQ(f.bus.chorus.period, 44100);
  EXPECT_EQ(f.bus.chorus.lfo_right, 22050);
  EXPECT_EQ(f.bus.chorus.max_delay, 30);
  EXPECT_EQ(f.bus.crusher.period, 2);
  EXPECT_EQ(f.bus.crusher.mask, static_cast<int32_t>(0xFFFFFFF0u));
  EXPECT_NE(f.bus.crusher.dither, 0);
  EXPECT_EQ(f.bus.crusher.gain, 200);

  s.flags = FX_CRUSH;
  fx_bus_apply(f.bus, s);
  EXPECT_EQ(f.bus.crusher.dither, 0);
}

TEST(FxBus, ReverbEchoesEachSideOfTheInput) {
  BusFixture f(8000);
  FxSettings s = quiet_settings(FX_REVERB);
  s.taps[4] = tap(10, 0, 64);  // 80 frames, 1448 each side
  fx_bus_apply(f.bus, s);
  // A channel panned fully right: the echo comes only on the right.
  EXPECT_EQ(f.run(0, 2048), (BusFixture::Out{0, 2048}));
  for (int n = 1; n < 80; ++n) ASSERT_EQ(f.run(0, 0), (BusFixture::Out{0, 0})) << n;
  EXPECT_EQ(f.run(0, 0), (BusFixture::Out{0, 1448}));
  // And the input is added to the echoes.
  f.run(-2048, 0);
  for (int n = 1; n < 80; ++n) f.run(0, 0);
  EXPECT_EQ(f.run(5, 7), (BusFixture::Out{5 - 1448, 7}));
}

TEST(FxBus, ReverbHearsTheInputBeforeTheChorus) {
  BusFixture f(8000);
  FxSettings s = quiet_settings(FX_REVERB | FX_CHORUS);
  s.taps[0] = tap(0, 0, 0);  // the frame just written, at unity on the left
  s.chorus_rate = 100;
  s.chorus_min_delay = 20;
  s.chorus_max_delay = 40;
  fx_bus_apply(f.bus, s);
  // Fed on the left only, the modulated chorus (which listens to the right
  // input) is silent; what comes out is the reverb's echo of the dry left.
  for (int32_t n = 1; n <= 1000; ++n) ASSERT_EQ(f.run(n, 0), (BusFixture::Out{n, 0})) << n;
}

TEST(FxBus, CrusherActsOnTheSumOfChorusAndReverb) {
  BusFixture f(8000);
  FxSettings s = quiet_settings(FX_REVERB | FX_CRUSH | FX_CHORUS);
  s.taps[0] = tap(0, 0, 128);  // unity echo on the right, none on the left
  s.crush_bits = 4;
  fx_bus_apply(f.bus, s);
  // Unmodulated chorus without delay passes both sides; the reverb doubles
  // the right; the crusher then quantises 1001 and 2002.
  EXPECT_EQ(f.run(1001, 1001), (BusFixture::Out{992, 2000}));
}

TEST(FxBus, TailsRingOutAfterTheInputStops) {
  BusFixture f(8000);
  FxSettings s = quiet_settings(FX_REVERB | FX_CHORUS);
  s.taps[0] = tap(50, -30, 64);   // 400 frames, 725 each side
  s.taps[1] = tap(150, -60, 64);  // 1200 frames, 363
  s.chorus_min_delay = 255;       // unmodulated: 8000 x 255 / 10000 = 204, under a sample
  fx_bus_apply(f.bus, s);
  std::vector<BusFixture::Out> out;
  out.push_back(f.run(2048, 2048));
  for (int n = 1; n <= 1300; ++n) out.push_back(f.run(0, 0));
  // The chorus spreads the right impulse over this frame and the next.
  EXPECT_EQ(out[0], (BusFixture::Out{2048, 2048 - 2048 * 204 / 256}));
  EXPECT_EQ(out[1], (BusFixture::Out{0, 2048 * 204 / 256}));
  EXPECT_EQ(out[400], (BusFixture::Out{725, 725}));
  EXPECT_EQ(out[1200], (BusFixture::Out{363, 363}));
  int sounding = 0;
  for (const auto& o : out) sounding += (o.left != 0) + (o.right != 0);
  EXPECT_EQ(sounding, 7);
}

// Every rate the engine might be given, even below its range, and settings at
// their limits: nothing reads or writes outside its buffers (the sanitizer
// build checks this), the reads stay within the line, and the taps within the
// ring buffer.
TEST(FxBus, ExtremeRatesAndSettingsStayInBounds) {
  const uint32_t rates[] = {0, 1, 19, 20, 39, 40, 8000, 44100, 65535, 0x80000000u};
  struct ChorusCase {
    uint8_t rate, min, max, phase;
  };
  const ChorusCase choruses[] = {{1, 0, 255, 255}, {255, 255, 0, 128}, {0, 255, 255, 0}, {7, 255, 255, 1}};
  for (uint32_t rate : rates) {
    for (const ChorusCase& c : choruses) {
      BusFixture f(rate);
      FxSettings s = quiet_settings(FX_REVERB | FX_CRUSH | FX_CHORUS | FX_CRUSH_DITHER);
      for (int i = 0; i < FX_TAPS; ++i) {
        const int16_t delays[] = {0, 2000, -1, 1999};
        s.taps[i] = tap(delays[i % 4], 600, static_cast<uint8_t>(i * 17));
      }
      s.chorus_rate = c.rate;
      s.chorus_min_delay = c.min;
      s.chorus_max_delay = c.max;
      s.chorus_phase = c.phase;
      s.crush_bits = 255;
      s.downsample = 255;
      s.crush_gain = 255;
      fx_bus_apply(f.bus, s);
      const int32_t frames = 2 * f.bus.chorus.length + 64;
      for (int32_t n = 0; n < frames; ++n) f.run(n & 1 ? INT32_MAX : INT32_MIN, n * 7919);
      const int32_t limit = f.bus.chorus.length * 256;
      for (int32_t i = 0; i < f.bus.chorus.period; ++i) {
        const int32_t t = f.bus.chorus.lfo_table[i];
        ASSERT_TRUE(t >= 0 && t < limit) << rate << " Hz, entry " << i << " = " << t;
      }
      for (const ReverbTap& t : f.bus.reverb.taps) {
        const int32_t size = f.bus.reverb.size;
        ASSERT_TRUE(size == 0 ? t.position == 0 : t.position >= 0 && t.position < size) << rate << " Hz";
      }
    }
  }
}

}  // namespace
}  // namespace qev
