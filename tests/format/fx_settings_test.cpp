/*
 * Tests reading of effect-bus settings: the body reader across file versions, the magic-checked
 * record round trip, and loading from an open file or a path. old_body assembles bodies for
 * versions up to 26 with the Bytes builder. read_body feeds them to fx_settings_read_body and
 * reports how far the stream advanced, so each test can check that exactly the body was consumed.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "format_test_util.h"

using namespace qev;
using namespace qev::test;

namespace {

// A body of version v <= 26: eight short taps (delay, gain) and spread S.
Bytes old_body(uint32_t v, uint8_t spread, std::vector<std::pair<int, int>> taps, uint8_t crush_gain = 90) {
  Bytes b;
  // From version 22 a name length byte leads the body; zero here means no name bytes follow.
  if (v >= 22) b.u8(0);
  // Flags, then five single bytes (the test expects the fifth back as chorus_phase), then the
  // spread byte.
  b.u32(0x1).u8(4).u8(40).u8(1).u8(20).u8(9).u8(spread);
  // An extra byte present only up to version 20, which the reader skips.
  if (v <= 20) b.u8(0xEE);
  // Taps not listed are padded with zero delay and zero gain up to eight.
  taps.resize(8, {0, 0});
  for (auto [d, g] : taps) b.u16(static_cast<uint16_t>(d)).u16(static_cast<uint16_t>(g));
  // Read back as downsample.
  b.u8(3);
  // Absent before version 19, in which case the reader leaves crush_gain at 128, as
  // VersionDependentBytes expects.
  if (v >= 19) b.u8(crush_gain);
  return b;
}

FxSettings read_body(uint32_t v, const Bytes& b, uint32_t* consumed = nullptr) {
  FxSettings fx;
  StreamPtr s = open_bytes(b.b);
  fx_settings_read_body(s.get(), fx, v);
  // The position is the number of bytes the read took from the start.
  if (consumed != nullptr) *consumed = s->position;
  return fx;
}

}  // namespace

TEST(FxSettingsRead, StereoSpreadOfOldVersions) {
  struct Case {
    uint8_t spread;
    int delay;
    uint8_t left_pan;
    bool right_enabled;
    int right_delay;
  };
  // Spread 0 leaves tap 0 centred at pan 64 and the right tap disabled. Any nonzero spread pans
  // tap 0 to 0 and enables tap 8 at pan 128 with tap 0's gain and a later delay capped at 2000.
  const Case cases[] = {
      {0, 120, 64, false, 1000},
      {100, 1000, 0, true, 1050},
      {255, 1800, 0, true, 2000},   // 1800 + 229 is limited to 2000
      {1, 40000, 0, true, 2000},    // delay taken as unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("spread " + std::to_string(c.spread));
    uint32_t consumed = 0;
    Bytes b = old_body(26, c.spread, {{c.delay, -45}});
    FxSettings fx = read_body(26, b, &consumed);
    EXPECT_EQ(consumed, b.size());
    // The delay is stored as int16, so 40000 reads back as its int16 cast.
    EXPECT_EQ(fx.taps[0].delay_ms, static_cast<int16_t>(c.delay));
    EXPECT_EQ(fx.taps[0].gain, -45);
    EXPECT_EQ(fx.taps[0].pan, c.left_pan);
    // The old taps come back enabled, checked on the first and the last of the eight.
    EXPECT_EQ(fx.taps[0].tap_flags, FXTAP_ENABLED);
    EXPECT_EQ(fx.taps[7].tap_flags, FXTAP_ENABLED);
    const FxTap& r = fx.taps[8];
    EXPECT_EQ(r.tap_flags, c.right_enabled ? FXTAP_ENABLED : 0);
    EXPECT_EQ(r.delay_ms, c.right_delay);
    EXPECT_EQ(r.gain, c.right_enabled ? -45 : -762);
    if (c.right_enabled) {
      EXPECT_EQ(r.pan, 128);
    }
    EXPECT_EQ(fx.crush_gain, 90);
    EXPECT_EQ(fx.downsample, 3);
  }
}

TEST(FxSettingsRead, VersionDependentBytes) {
  // The ignored byte up to version 20, the crusher level from version 19.
  struct Case {
    uint32_t v;
    uint8_t crush_gain;
  };
  for (Case c : {Case{18, 128}, Case{19, 90}, Case{20, 90}, Case{21, 90}, Case{22, 90}}) {
    SCOPED_TRACE("version " + std::to_string(c.v));
    Bytes b = old_body(c.v, 0, {{120, -45}});
    // A trailing byte shows the reader stops at the end of the body rather than reading on.
    b.u8(0x5A);  // whatever follows the body
    uint32_t consumed = 0;
    FxSettings fx = read_body(c.v, b, &consumed);
    EXPECT_EQ(consumed, b.size() - 1);
    EXPECT_EQ(fx.taps[0].delay_ms, 120);
    EXPECT_EQ(fx.chorus_phase, 9);
    EXPECT_EQ(fx.crush_gain, c.crush_gain);
  }
}

TEST(FxSettingsRead, NamesFromVersionTwentyTwo) {
  struct Case {
    uint32_t v;
    std::string stored;
    std::string name;
  };
  // A stored length of 40 with 33 bytes present yields a 32-character name and 33 bytes consumed.
  const Case cases[] = {
      {27, "hall", "hall"},
      {27, std::string(40, 'h'), std::string(32, 'h')},  // 33 bytes consumed
      {28, "hall", ""},                                   // length read, no name bytes
  };
  for (const Case& c : cases) {
    Bytes b;
    b.u8(static_cast<uint8_t>(c.stored.size()));
    // Version 28 bodies carry no name bytes after the length, so none are written for it and the
    // name comes back empty.
    if (c.v <= 27) b.text(c.stored.substr(0, 33));
    b.u32(0x4).fill(5, 0);
    // Newer bodies have sixteen taps of delay, gain, pan and flags. Tap t gets delay t so the last
    // one can be checked.
    for (int t = 0; t < 16; ++t) b.u16(t).u16(0).u8(64).u8(1);
    b.u8(0).u8(128);
    FxSettings fx;
    fx.name[0] = 'z';
    StreamPtr s = open_bytes(b.b);
    fx_settings_read_body(s.get(), fx, c.v);
    EXPECT_EQ(name_of(fx.name), c.name);
    EXPECT_EQ(fx.flags, 0x4u);
    EXPECT_EQ(fx.taps[15].delay_ms, 15);
    // Consuming every byte shows the version-dependent name handling kept the stream aligned.
    EXPECT_EQ(s->position, b.size());
  }
  // A zero length leaves the name as it was.
  Bytes b;
  // Only the zero length byte is present.
  b.u8(0);
  FxSettings fx;
  fx.name[0] = 'z';
  StreamPtr s = open_bytes(b.b);
  fx_settings_read_body(s.get(), fx, 27);
  EXPECT_EQ(name_of(fx.name), "z");
}

TEST(FxSettingsRecord, RoundTripAndMagic) {
  FxSettings a;
  std::memcpy(a.name.data(), "room", 4);
  a.flags = 0xF;
  a.crush_bits = 4;
  a.chorus_rate = 40;
  a.chorus_min_delay = 2;
  a.chorus_max_delay = 20;
  a.chorus_phase = 32;
  for (int t = 0; t < FX_TAPS; ++t) {
    a.taps[t] = FxTap{static_cast<int16_t>(120 * (t + 1)), static_cast<int16_t>(-45 - 27 * t), static_cast<uint8_t>(t * 8),
                      static_cast<uint8_t>(t % 2)};
  }
  a.downsample = 2;
  a.crush_gain = 200;
  std::vector<uint8_t> bytes = fx_settings_write_record(a);
  FxSettings back;
  StreamPtr s = open_bytes(bytes);
  // read_record returns 1 on success and consumes exactly the written record.
  ASSERT_EQ(fx_settings_read_record(s.get(), back), 1);
  EXPECT_EQ(s->position, bytes.size());
  expect_fx_eq(a, back, "bus");

  // Through an open file, which stays open.
  std::FILE* f = file_with(bytes, "format-test-efex.bin");
  ASSERT_NE(f, nullptr);
  FxSettings from_file;
  EXPECT_EQ(fx_settings_load_file(f, from_file), 1);
  expect_fx_eq(a, from_file, "bus from file");
  std::fclose(f);

  // Overwrites a byte of the record's leading magic. The read must then fail with 0 and leave the
  // target's fields as they were.
  bytes[3] = 'X';
  FxSettings untouched;
  untouched.flags = 99;
  StreamPtr bad = open_bytes(bytes);
  EXPECT_EQ(fx_settings_read_record(bad.get(), untouched), 0);
  EXPECT_EQ(untouched.flags, 99u);
  // A path that cannot be opened also yields 0.
  EXPECT_EQ(fx_settings_load_path("/nonexistent/qev/bus", untouched), 0);
}
