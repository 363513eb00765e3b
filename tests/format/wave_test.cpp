/*
 * Checks how wave_set_data converts sample formats, channel counts and gain to 16-bit mono and
 * clamps loops. Also checks how wave_read_entry reads headers and samples for each file version,
 * including failed decodes, truncated input and oversized bit counts. Inputs are built with Bytes
 * and read through open_bytes streams, whose position shows how much was consumed.
 */
#include <gtest/gtest.h>

#include "format_test_util.h"

using namespace qev;
using namespace qev::test;

TEST(WaveSetData, ConvertsFormatsChannelsAndGain) {
  struct Case {
    const char* what;
    std::vector<uint8_t> input;
    uint32_t frames;
    int32_t format, channels, num, den;
    std::vector<int16_t> want;
  };
  // Packs each value little-endian, low byte first: -101 gives 0x9B, then 0xFF.
  auto s16 = [](std::initializer_list<int16_t> v) {
    std::vector<uint8_t> b;
    for (int16_t x : v) {
      b.push_back(static_cast<uint8_t>(x));
      b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8));
    }
    return b;
  };
  // Worked values: unsigned 8-bit maps v to (v - 128) * 256, so 255 gives 32512; channels are
  // averaged toward zero, so (-3 + 0) / 2 = -1.5 gives -1; 30000 * 3 / 2 = 45000 wraps to -20536;
  // the three-channel frame 0, 64, 255 gives (-32768 - 16384 + 32512) / 3 = -5546.
  const Case cases[] = {
      {"unsigned 8-bit", {0, 128, 255}, 3, WAVE_FMT_U8, 1, 1, 1, {-32768, 0, 32512}},
      {"signed 8-bit", {0x80, 0x7F}, 2, WAVE_FMT_S8, 1, 1, 1, {-32768, 32512}},
      {"stereo halves toward zero", s16({100, -101, -3, 0}), 2, WAVE_FMT_S16, 2, 1, 1, {0, -1}},
      {"gain 1/2 toward zero", s16({-3}), 1, WAVE_FMT_S16, 1, 1, 2, {-1}},
      {"gain 3/2 wraps", s16({30000}), 1, WAVE_FMT_S16, 1, 3, 2, {-20536}},
      {"unknown format is silence", {1, 2, 3}, 3, 7, 1, 1, 1, {0, 0, 0}},
      {"three channels of 8 bits", {0, 64, 255, 10, 20, 30}, 2, WAVE_FMT_U8, 3, 1, 1, {-5546, -27648}},
  };
  for (const Case& c : cases) {
    WaveEntry e;
    wave_set_data(e, c.input.data(), c.frames, c.format, c.channels, c.num, c.den);
    EXPECT_EQ(e.data, c.want) << c.what;
    EXPECT_EQ(e.length, c.frames) << c.what;
  }
}

TEST(WaveSetData, LoopStaysWithinTheSamples) {
  WaveEntry e;
  e.sample_rate = 8000;
  // Loop points past the four samples are pulled down to the new length, so both end up at 4.
  e.loop_begin = 50;
  e.loop_end = 100;
  e.base_note = 7;
  const int16_t x[4] = {1, 2, 3, 4};
  wave_set_data(e, x, 4, WAVE_FMT_S16, 1, 1, 1);
  EXPECT_EQ(e.loop_end, 4u);
  EXPECT_EQ(e.loop_begin, 4u);
  // Emptying keeps the rest of the header; the loop shrinks with the length.
  wave_set_data(e, nullptr, 10, WAVE_FMT_S16, 1, 1, 1);
  EXPECT_TRUE(e.data.empty());
  EXPECT_EQ(e.length, 0u);
  EXPECT_EQ(e.loop_end, 0u);
  EXPECT_EQ(e.sample_rate, 8000u);
  EXPECT_EQ(e.base_note, 7);
  wave_set_data(e, x, 4, WAVE_FMT_S16, 1, 1, 1);
  // Freeing drops the samples but leaves length at 4, unlike emptying through wave_set_data.
  wave_free_data(e);
  EXPECT_TRUE(e.data.empty());
  EXPECT_EQ(e.length, 4u);
}

TEST(WaveReadEntry, HeaderAndSamplesByVersion) {
  const int16_t x[3] = {-1, 2, -32768};
  struct Case {
    uint32_t v;
    bool packed;
  };
  for (Case c : {Case{12, false}, Case{14, false}, Case{15, true}, Case{27, true}}) {
    SCOPED_TRACE("version " + std::to_string(c.v));
    Bytes b;
    // After the flags word come sample rate 32000, length 3, loop begin 1, loop end 9 (limited to
    // 3) and a 16-bit base note. Versions 12 and 14 read raw 16-bit samples even with
    // WAVE_PACK_GRAY set; 15 and 27 read a 32-bit bit count, then the packed bytes.
    b.u32(WAVE_LOOP | WAVE_PACK_GRAY).u32(32000).u32(3).u32(1).u32(9).u16(300);
    if (c.packed) {
      PackedWave p = wave_encode(x, 3, WAVE_VARIANT_GRAY);
      b.u32(static_cast<uint32_t>(p.bit_count)).raw(p.bytes);
    } else {
      for (int16_t s : x) b.u16(static_cast<uint16_t>(s));
    }
    WaveEntry e;
    StreamPtr s = open_bytes(b.b);
    wave_read_entry(c.v, e, s.get());
    EXPECT_EQ(s->position, b.size());
    EXPECT_EQ(e.data, std::vector<int16_t>(x, x + 3));
    EXPECT_EQ(e.sample_rate, 32000u);
    EXPECT_EQ(e.loop_begin, 1u);
    EXPECT_EQ(e.loop_end, 3u);  // limited to the length
    EXPECT_EQ(e.base_note, 300);
  }
}

TEST(WaveReadEntry, FailedDecodeKeepsTheHeaderWithoutData) {
  Bytes b;
  // A zero bit count cannot hold four samples, so decoding fails; length stays 4 and the trailing
  // 0xAB is left unread.
  b.u32(0).u32(44100).u32(4).u32(0).u32(2).u16(0).u32(0);  // B = 0
  b.u8(0xAB);
  WaveEntry e;
  StreamPtr s = open_bytes(b.b);
  wave_read_entry(15, e, s.get());
  EXPECT_EQ(e.length, 4u);
  EXPECT_TRUE(e.data.empty());
  EXPECT_EQ(s->position, b.size() - 1);
}

TEST(WaveReadEntry, TruncatedSamplesAreZero) {
  Bytes b;
  // Length 4 but only one full sample and one stray byte: the byte alone becomes 0x34, and the two
  // missing samples read as 0.
  b.u32(0).u32(44100).u32(4).u32(0).u32(0).u16(0).u16(500).u8(0x34);
  WaveEntry e;
  StreamPtr s = open_bytes(b.b);
  wave_read_entry(12, e, s.get());
  EXPECT_EQ(e.data, (std::vector<int16_t>{500, 0x34, 0, 0}));
}

TEST(WaveReadEntry, OlderVersionsReadNoHeader) {
  WaveEntry e;
  // Version 11 reads no header, so the preset length of 2 decides how many 16-bit samples are
  // taken.
  e.length = 2;
  Bytes b;
  b.u16(7).u16(8);
  StreamPtr s = open_bytes(b.b);
  wave_read_entry(11, e, s.get());
  EXPECT_EQ(e.data, (std::vector<int16_t>{7, 8}));
}

TEST(WaveReadEntry, HugeTrailingBitCountIsConsumedNotKept) {
  // B declares far more bits than the samples can use; they are skipped.
  const int16_t x[2] = {5, 6};
  PackedWave p = wave_encode(x, 2, 0);
  Bytes b;
  b.u32(0).u32(1).u32(2).u32(0).u32(0).u16(0).u32(static_cast<uint32_t>(p.bit_count + 8 * 5000)).raw(p.bytes);
  // The declared bits cover the packed samples plus the 5000 filler bytes; the final 0x77 must
  // stay unread.
  b.fill(5000, 0xFF).u8(0x77);
  WaveEntry e;
  StreamPtr s = open_bytes(b.b);
  wave_read_entry(27, e, s.get());
  EXPECT_EQ(e.data, std::vector<int16_t>(x, x + 2));
  EXPECT_EQ(s->position, b.size() - 1);
}
