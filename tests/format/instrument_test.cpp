/*
 * Checks the instrument readers against hand-built bytes. body() writes every field a given body
 * version stores, in file order. read_body() parses those bytes with inst_read_body, expects
 * success and can report how far the stream advanced. Record tests put the "qev!inst" magic and a
 * version byte before a body and append packed entries from wave_entry(). They then check where
 * inst_read_record places embedded waves, when it consumes them, and that writing then reading
 * returns the same instrument.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "format_test_util.h"

using namespace qev;
using namespace qev::test;

namespace {

// The stored fields of an instrument body of version v, in file order, with
// recognisable values. Envelope times 100 and 200 show the doubling.
Bytes body(uint32_t v, const std::string& name = "lead", uint8_t wave = 3, uint8_t fm_wave = 4) {
  Bytes b;
  // Flags 0x18, a word, the envelope (attack 100, decay 200, sustain 7, release 2), two bytes, a
  // word, then volume 130 at offset 16, so the first 17 bytes end with the volume.
  b.u32(0x8 | 0x10).u32(0x1002).u8(100).u8(200).u8(7).u8(2).u8(1).u8(2).u16(999).u8(130);
  // A program count of 2 and one word per entry; entries past the count read as PROG_EMPTY.
  b.u8(2).u16(0x0102).u16(PROG_END);
  // Seven bytes at offsets 22 to 28, ending with base note 50.
  b.u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(50);
  if (v >= 20) b.u8(0xFB);
  if (v >= 11) {
    // The length byte holds the full size, but at most 33 name bytes follow: a 40-character name
    // stores 40, then 33 bytes, of which the reader keeps 32 and consumes all 33.
    b.u8(static_cast<uint8_t>(name.size())).text(name.substr(0, name.size() <= 32 ? name.size() : 33));
  } else {
    b.text((name + std::string(16, '\0')).substr(0, 16));
  }
  // Cutoff 1500 and two bytes; a version-0 body leaves the cutoff at its default 2047.
  if (v >= 1) b.u16(1500).u8(9).u8(1);
  if (v >= 7) b.u8(11).u16(static_cast<uint16_t>(-7));
  if (v >= 10) b.u8(5);
  if (v >= 11) b.u8(1).u8(2).u8(3);
  if (v >= 18) b.u8(0x44);
  if (v >= 12) b.u8(wave);
  // From version 23: fm_flags FM_WAVE, three bytes, then the FM envelope 100, 200, 9, 2, which
  // doubles like the main one.
  if (v >= 23) b.u32(FM_WAVE).u8(20).u8(3).u8(0x12).u8(100).u8(200).u8(9).u8(2);
  if (v >= 25) b.u8(55);
  // fm_wave is written after fm_attack_start, so from version 25 it is the last byte of the body.
  if (v >= 23) b.u8(fm_wave);
  return b;
}

// Reads b as a version-v body into a fresh Instrument with an optional wave table; consumed
// receives the stream position afterwards, which shows whether bytes after the body, such as an
// embedded wave, were taken.
Instrument read_body(uint32_t v, const Bytes& b, WaveEntry* waves = nullptr, uint32_t* consumed = nullptr) {
  Instrument inst;
  StreamPtr s = open_bytes(b.b);
  EXPECT_EQ(inst_read_body(v, s.get(), inst, waves), 1);
  if (consumed != nullptr) *consumed = s->position;
  return inst;
}

// One packed wave-table entry of n samples counting up from first: flags 0, rate 44100, length n,
// loop 0 to n, base note 18176, then the bit count and the bytes of variant 0; n 4 and first 100
// give 100 to 103.
Bytes wave_entry(uint32_t n, int16_t first) {
  std::vector<int16_t> x(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = static_cast<int16_t>(first + i);
  PackedWave p = wave_encode(x.data(), n, 0);
  Bytes b;
  b.u32(0).u32(44100).u32(n).u32(0).u32(n).u16(18176).u32(static_cast<uint32_t>(p.bit_count)).raw(p.bytes);
  return b;
}

}  // namespace

TEST(InstrumentRead, FieldsAppearWithTheirVersions) {
  struct Case {
    uint32_t v;
    uint16_t cutoff;
    uint8_t buzz_shape, fx_bus, vib_shape, lfsr, wave;
    int8_t fine_tune;
    uint32_t fm_flags;
    uint8_t fm_attack_start;
    const char* name;
  };
  // A field not yet stored at a version keeps its default, such as cutoff 2047 at version 0 or
  // fine_tune 0 before version 20.
  const Case cases[] = {
      {0, 2047, 0, 0, 0, 0, 0, 0, 0, 0, "lead"},
      {1, 1500, 0, 0, 0, 0, 0, 0, 0, 0, "lead"},
      {7, 1500, 11, 0, 0, 0, 0, 0, 0, 0, "lead"},
      {10, 1500, 11, 5, 0, 0, 0, 0, 0, 0, "lead"},
      {11, 1500, 11, 5, 1, 0, 0, 0, 0, 0, "lead"},
      {12, 1500, 11, 5, 1, 0, 3, 0, 0, 0, "lead"},
      {18, 1500, 11, 5, 1, 0x44, 3, 0, 0, 0, "lead"},
      {20, 1500, 11, 5, 1, 0x44, 3, -5, 0, 0, "lead"},
      {23, 1500, 11, 5, 1, 0x44, 3, -5, FM_WAVE, 0, "lead"},
      {25, 1500, 11, 5, 1, 0x44, 3, -5, FM_WAVE, 55, "lead"},
      {27, 1500, 11, 5, 1, 0x44, 3, -5, FM_WAVE, 55, "lead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.v));
    Bytes b = body(c.v);
    uint32_t consumed = 0;
    Instrument in = read_body(c.v, b, nullptr, &consumed);
    EXPECT_EQ(consumed, b.size());
    EXPECT_EQ(in.flags, 0x18u);
    EXPECT_EQ(in.volume, 130);
    EXPECT_EQ(in.program[0], 0x0102);
    EXPECT_EQ(in.program[1], PROG_END);
    EXPECT_EQ(in.program[2], PROG_EMPTY);
    EXPECT_EQ(in.base_note, 50);
    EXPECT_EQ(in.cutoff, c.cutoff);
    EXPECT_EQ(in.buzz_shape, c.buzz_shape);
    EXPECT_EQ(in.fx_bus, c.fx_bus);
    EXPECT_EQ(in.vib_shape, c.vib_shape);
    EXPECT_EQ(in.lfsr_control, c.lfsr);
    EXPECT_EQ(in.wave, c.wave);
    EXPECT_EQ(in.fine_tune, c.fine_tune);
    EXPECT_EQ(in.fm_flags, c.fm_flags);
    EXPECT_EQ(in.fm_attack_start, c.fm_attack_start);
    EXPECT_EQ(name_of(in.name), c.name);
  }
}

TEST(InstrumentRead, EnvelopeTimesDoubleUpToVersionTwentyFive) {
  for (uint32_t v : {0u, 23u, 25u, 26u, 27u}) {
    SCOPED_TRACE("version " + std::to_string(v));
    Instrument in = read_body(v, body(v));
    // Up to version 25 attack, decay and release are doubled and sustain is not: 100 becomes 200,
    // 200 becomes 400 - 256 = 144, 2 becomes 4.
    const bool doubled = v <= 25;
    EXPECT_EQ(in.attack, doubled ? 200 : 100);
    EXPECT_EQ(in.decay, doubled ? 144 : 200);  // doubling wraps within the byte
    EXPECT_EQ(in.sustain, 7);
    EXPECT_EQ(in.release, doubled ? 4 : 2);
    if (v >= 23) {
      EXPECT_EQ(in.fm_attack, doubled ? 200 : 100);
      EXPECT_EQ(in.fm_decay, doubled ? 144 : 200);
      EXPECT_EQ(in.fm_sustain, 9);
      EXPECT_EQ(in.fm_release, doubled ? 4 : 2);
    }
  }
}

TEST(InstrumentRead, NameLengthRules) {
  struct Case {
    std::string stored;
    std::string name;
  };
  const Case cases[] = {
      {"", ""},
      {"kick", "kick"},
      {std::string(32, 'k'), std::string(32, 'k')},
      // Longer names consume 33 bytes and keep 32 characters.
      {std::string(33, 'k'), std::string(32, 'k')},
      {std::string(40, 'k'), std::string(32, 'k')},
  };
  for (const Case& c : cases) {
    Bytes b = body(27, c.stored);
    uint32_t consumed = 0;
    Instrument in = read_body(27, b, nullptr, &consumed);
    EXPECT_EQ(name_of(in.name), c.name);
    EXPECT_EQ(in.cutoff, 1500) << "fields after the name come from their place";
    EXPECT_EQ(consumed, b.size());
  }
}

TEST(InstrumentRead, LongProgramsKeepThirtyTwoSteps) {
  Bytes b;
  // Flags, a word, the envelope, two bytes, a word, volume 128 and a program count of 40, above
  // the 32 entries an instrument keeps.
  b.u32(0).u32(0).fill(4, 0).u8(0).u8(0).u16(0).u8(128).u8(40);
  for (int k = 0; k < 40; ++k) b.u16(0x0100 + k);
  // Seven bytes of 1 that include program_period, a zero fine tune, an empty name and cutoff 1234;
  // finding 1234 shows all 40 entries were consumed although only 32 are kept.
  b.fill(7, 1).u8(0).u8(0).u16(1234);
  Instrument in = read_body(27, b);
  EXPECT_EQ(in.program[31], 0x0100 + 31);
  EXPECT_EQ(in.program_period, 1);
  EXPECT_EQ(in.cutoff, 1234);
}

TEST(InstrumentRecord, EmbeddedWavesGoToTheFirstEmptyEntries) {
  auto song = fresh_song();
  const int16_t x[2] = {9, 9};
  wave_set_data(song->waves[0], x, 2, WAVE_FMT_S16, 1, 1, 1);
  wave_set_data(song->waves[1], x, 2, WAVE_FMT_S16, 1, 1, 1);
  struct Case {
    uint8_t wave, fm_wave;
    int embedded;
    uint8_t want_wave, want_fm;
  };
  // In these cases 0xFF takes an embedded wave and 0xFE the wave's own index: with entries 0 and 1
  // taken, one embedded wave lands in 2 and a second in 3, while a stored wave 5 is kept and
  // fm_wave 0xFE then also becomes 5.
  for (Case c : {Case{0xFF, 0xFE, 1, 2, 2}, Case{0xFF, 0xFF, 2, 2, 3}, Case{5, 0xFF, 1, 5, 2}, Case{5, 0xFE, 0, 5, 5}}) {
    auto table = fresh_song();
    table->waves[0] = song->waves[0];
    table->waves[1] = song->waves[1];
    Bytes b;
    b.text("qev!inst").u8(27).raw(body(27, "lead", c.wave, c.fm_wave).b);
    // Entry e holds 3+e samples starting at 100*e, so the checks can tell the entries apart.
    for (int e = 0; e < c.embedded; ++e) b.raw(wave_entry(3 + e, static_cast<int16_t>(100 * e)).b);
    Instrument in;
    StreamPtr s = open_bytes(b.b);
    ASSERT_EQ(inst_read_record(s.get(), in, table->waves.data()), 1);
    EXPECT_EQ(s->position, b.size());
    EXPECT_EQ(in.wave, c.want_wave);
    EXPECT_EQ(in.fm_wave, c.want_fm);
    for (int e = 0; e < c.embedded; ++e) {
      EXPECT_EQ(table->waves[2 + e].length, 3u + e);
      EXPECT_EQ(table->waves[2 + e].data[0], 100 * e);
    }
    EXPECT_EQ(table->waves[0].data[0], 9);
  }
}

TEST(InstrumentRecord, WithoutATableNothingIsEmbedded) {
  Bytes b = body(27, "lead", 0xFF, 0xFE);
  const size_t body_size = b.size();
  b.raw(wave_entry(3, 0).b);
  uint32_t consumed = 0;
  Instrument in = read_body(27, b, nullptr, &consumed);
  EXPECT_EQ(in.wave, 0xFF);
  EXPECT_EQ(in.fm_wave, 0xFE);
  // With no table the stored 0xFF and 0xFE stay as they are and the following wave entry is left
  // unread.
  EXPECT_EQ(consumed, body_size);
}

TEST(InstrumentRecord, FullTableReadsNoEmbeddedWave) {
  auto table = fresh_song();
  const int16_t x[1] = {1};
  for (WaveEntry& w : table->waves) wave_set_data(w, x, 1, WAVE_FMT_S16, 1, 1, 1);
  Bytes b = body(27, "lead", 0xFF, 7);
  const size_t body_size = b.size();
  b.raw(wave_entry(3, 0).b);
  uint32_t consumed = 0;
  Instrument in = read_body(27, b, table->waves.data(), &consumed);
  // With no empty entry the wave index becomes 0 and the embedded entry is left unread.
  EXPECT_EQ(in.wave, 0);
  EXPECT_EQ(consumed, body_size);
}

TEST(InstrumentRecord, WrongMagicOrNewerVersionLeavesTheInstrumentUntouched) {
  // A song magic, version 28 and a magic without a version byte each return 0, and the volume
  // keeps 77.
  for (const Bytes& b : {Bytes().text("qev!song").u8(27).raw(body(27).b), Bytes().text("qev!inst").u8(28).raw(body(27).b),
                         Bytes().text("qev!inst")}) {
    Instrument in;
    in.volume = 77;
    StreamPtr s = open_bytes(b.b);
    EXPECT_EQ(inst_read_record(s.get(), in, nullptr), 0);
    EXPECT_EQ(in.volume, 77);
  }
}

TEST(InstrumentRecord, EmbeddedWaveBeyondTheLoadLimitFails) {
  auto table = fresh_song();
  Bytes b;
  b.text("qev!inst").u8(27).raw(body(27, "x", 0xFF, 0).b);
  // An entry declaring 0xFFFFFFFF samples with a 32-bit packed stream; the read fails and every
  // table entry stays empty.
  b.u32(0).u32(44100).u32(0xFFFFFFFFu).u32(0).u32(0).u16(0).u32(32).u32(0);
  Instrument in;
  StreamPtr s = open_bytes(b.b);
  EXPECT_EQ(inst_read_record(s.get(), in, table->waves.data()), 0);
  for (const WaveEntry& w : table->waves) {
    EXPECT_EQ(w.length, 0u);
    EXPECT_TRUE(w.data.empty());
  }
}

TEST(InstrumentRecord, WriteReadRoundTrip) {
  Instrument a = default_instrument();
  a.flags = 0xFFF;
  a.attack = 255;
  a.program[3] = PROG_END;
  a.buzz_fine = -1;
  a.fine_tune = -128;
  a.fm_flags = 0xFFFFFFFF;
  a.fm_attack_start = 3;
  std::memcpy(a.name.data(), "pad", 3);
  std::vector<int16_t> x = {1, -2, 3, -4, 5, 30000};
  WaveEntry w, fm;
  wave_set_data(w, x.data(), 6, WAVE_FMT_S16, 1, 1, 1);
  w.flags = WAVE_LOOP;
  w.loop_end = 6;
  w.base_note = 100;
  wave_set_data(fm, x.data(), 3, WAVE_FMT_S16, 1, 1, 1);

  struct Case {
    const WaveEntry* wave;
    const WaveEntry* fm_wave;
    uint8_t want_wave, want_fm;
  };
  // A null wave pointer stores no wave; a wave lands in the fresh table's entry 0, the same entry
  // passed twice makes fm_wave 0 too, and a distinct FM wave goes to entry 1.
  for (Case c : {Case{nullptr, nullptr, 0, 0}, Case{&w, nullptr, 0, 0}, Case{&w, &w, 0, 0}, Case{&w, &fm, 0, 1}}) {
    std::vector<uint8_t> bytes = inst_write_record(a, c.wave, c.fm_wave);
    auto table = fresh_song();
    Instrument back;
    StreamPtr s = open_bytes(bytes);
    ASSERT_EQ(inst_read_record(s.get(), back, table->waves.data()), 1);
    EXPECT_EQ(s->position, bytes.size());
    Instrument want = a;
    want.wave = c.want_wave;
    want.fm_wave = c.want_fm;
    expect_instrument_eq(want, back, "instrument");
    if (c.wave != nullptr) {
      EXPECT_EQ(table->waves[0].data, w.data);
      EXPECT_EQ(table->waves[0].flags & WAVE_LOOP, WAVE_LOOP);
      EXPECT_EQ(table->waves[0].loop_end, 6u);
      EXPECT_EQ(table->waves[0].base_note, 100);
    }
    if (c.fm_wave == &fm) {
      EXPECT_EQ(table->waves[1].data, fm.data);
    }
  }
}

TEST(InstrumentRecord, BodyOfANewerVersionFromAFile) {
  // A newer body keeps the leading fields at their defaults and starts at the
  // name length, whose name bytes are not stored.
  Bytes b;
  b.u8(4).u16(1000).u8(1).u8(2);
  std::FILE* f = file_with(b.b, "format-test-instrument.bin");
  ASSERT_NE(f, nullptr);
  Instrument in;
  EXPECT_EQ(inst_read_body_file(40, f, in, nullptr), 1);
  EXPECT_EQ(in.volume, 128);
  EXPECT_EQ(in.attack, 2);
  EXPECT_EQ(name_of(in.name), "");
  EXPECT_EQ(in.cutoff, 1000);
  EXPECT_EQ(in.resonance, 1);
  EXPECT_EQ(in.filter_mode, 2);
  EXPECT_EQ(std::ftell(f), 5);  // the file stays open where the reading ended
  std::fclose(f);
}

TEST(InstrumentRecord, LoadPathReportsAMissingFile) {
  Instrument in;
  in.volume = 5;
  EXPECT_EQ(inst_load_path("/nonexistent/qev/instrument", in, nullptr), 0);
  EXPECT_EQ(in.volume, 5);
}

TEST(InstrumentRead, TruncatedBodyKeepsDefaultsForWhatIsMissing) {
  const Bytes whole = body(27);
  const Instrument def = default_instrument();
  struct Case {
    size_t cut;
    uint32_t flags;
    uint8_t volume;
    uint16_t cutoff;
  };
  // Cut inside the flags, after the volume, and just before the cutoff.
  const size_t before_cutoff = 35;  // 31 bytes of fields, then "lead" with its length
  // A partial field keeps the default in the bytes not reached, low bytes first: a cut at 2 sets
  // only the lower half of the flags, and a cut one byte into the cutoff replaces only its low
  // byte with 1500 & 0xFF = 0xDC.
  for (Case c : {Case{2, (def.flags & 0xFFFF0000u) | 0x18, def.volume, def.cutoff}, Case{17, 0x18, 130, def.cutoff},
                 Case{before_cutoff, 0x18, 130, def.cutoff}, Case{before_cutoff + 1, 0x18, 130, static_cast<uint16_t>((def.cutoff & 0xFF00) | (1500 & 0xFF))}}) {
    SCOPED_TRACE("cut at " + std::to_string(c.cut));
    Bytes part;
    part.b.assign(whole.b.begin(), whole.b.begin() + static_cast<long>(c.cut));
    Instrument in = read_body(27, part);
    EXPECT_EQ(in.flags, c.flags);
    EXPECT_EQ(in.volume, c.volume);
    EXPECT_EQ(in.cutoff, c.cutoff);
    // vib_speed and slide_speed sit at offsets 23 and 27, so only cuts from 24 and 28 reach them.
    EXPECT_EQ(in.vib_speed, c.cut >= 24 ? 4 : def.vib_speed);
    EXPECT_EQ(in.fm_wave, def.fm_wave);
    EXPECT_EQ(in.slide_speed, c.cut >= 28 ? 8 : def.slide_speed);
  }
}
