/*
 * Checks song_read against hand-built songs of each format version. header() writes the magic, the
 * version and the header fields that version stores, taken from a Header. empty_body() adds the
 * per-channel defaults and wave count that an otherwise empty song needs, and load() parses
 * through read_song and expects success. Tests cover the fields each version stores, packed and
 * six-byte step layouts, wave entries and names, model limits that keep the first items and read
 * past the rest, and load limits that fail and empty the song. They also cover truncation at every
 * byte, with expect_consistent checking the count and array invariants after each read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format_test_util.h"

using namespace qev;
using namespace qev::test;

namespace {

// Header values of a hand-made song; only the fields a version stores are
// written.
struct Header {
  uint8_t channels = 2;
  uint8_t instruments = 0;
  uint16_t patterns = 0;
  std::vector<uint16_t> seq_lengths;  // one per channel, 0 when left out
  uint16_t song_length = 64;
  uint16_t loop_point = 8;
  uint8_t speed1 = 6, speed2 = 5, rate = 50;
  uint32_t flags = 0;
  uint8_t multiplex = 1;
  uint8_t mask_shift = 2;
  std::string title;
  int title_len = -1;  // the stored length byte; -1 for the title's length
  uint8_t buses = 0;
};

Bytes header(uint32_t v, const Header& h) {
  Bytes b;
  b.text("qev!song").u8(v);
  // Up to version 3 three channel slots are stored, and at 4 and 5 four, without a channel byte;
  // from 6 the count is written and used.
  uint8_t channels = v <= 3 ? 3 : v <= 5 ? 4 : h.channels;
  if (v >= 6) b.u8(h.channels);
  // Spare pair 1 at every version; pair 2 (0xB1 0xB2) only from version 17.
  b.u8(0xA1).u8(0xA2);
  if (v >= 17) b.u8(0xB1).u8(0xB2);
  b.u8(h.instruments).u16(h.patterns);
  // One sequence length per channel slot; slots beyond seq_lengths write 0.
  for (int c = 0; c < channels; ++c) b.u16(c < static_cast<int>(h.seq_lengths.size()) ? h.seq_lengths[c] : 0);
  b.u16(h.song_length).u16(h.loop_point);
  // The spare byte, from version 12.
  if (v >= 12) b.u8(0xC1);
  b.u8(h.speed1).u8(h.speed2).u8(h.rate);
  if (v >= 3) b.u32(h.flags);
  if (v >= 9) b.u8(h.multiplex);
  if (v >= 16) b.u8(h.mask_shift);
  // title_len can differ from the title's size, as the long-title case uses.
  if (v >= 11) b.u8(h.title_len >= 0 ? h.title_len : static_cast<int>(h.title.size()));
  if (v >= 11) b.text(h.title);
  if (v >= 5 && v <= 10) b.text((h.title + std::string(17, '\0')).substr(0, 17));  // always 17 bytes
  // Bus count from version 10; any bus records must follow at once.
  if (v >= 10) b.u8(h.buses);
  return b;
}

// Channel defaults (v13+), no instruments, no sequences, no patterns, and
// the wave count (v12+).
Bytes empty_body(uint32_t v, int channels, uint8_t waves = 0) {
  Bytes b;
  // A block of channel volumes, then one of pans, all zero here.
  if (v >= 13) b.fill(channels * 2, 0);
  if (v >= 12) b.u8(waves);
  return b;
}

std::unique_ptr<Song> load(const Bytes& b) {
  auto song = fresh_song();
  EXPECT_EQ(read_song(b.b, *song), 1);
  return song;
}

// After any read, the counts agree with the arrays they describe.
void expect_consistent(const Song& s) {
  EXPECT_EQ(s.instruments.size(), s.instrument_count);
  EXPECT_EQ(s.patterns.size(), s.pattern_count);
  for (const Pattern& p : s.patterns) EXPECT_EQ(p.steps.size(), p.step_count);
  // Sequences are checked across all MAX_CHANNELS slots, not only channel_count.
  for (int c = 0; c < MAX_CHANNELS; ++c) EXPECT_EQ(s.sequences[c].size(), s.sequence_length[c]);
  EXPECT_EQ(s.wave_names.size(), static_cast<size_t>(s.wave_name_count));
  EXPECT_LE(s.channel_count, MAX_CHANNELS);
  EXPECT_GE(s.rate, 1);
  for (const WaveEntry& w : s.waves) {
    // A wave has no data or exactly length samples, and its loop lies inside it.
    EXPECT_TRUE(w.data.empty() || w.data.size() == w.length);
    EXPECT_LE(w.loop_end, w.length);
    EXPECT_LE(w.loop_begin, w.loop_end);
  }
}

}  // namespace

TEST(SongRead, VersionZeroFillsWhatItLacks) {
  Header h;
  h.instruments = 1;
  h.patterns = 1;
  h.seq_lengths = {1, 0, 0};
  Bytes b = header(0, h);
  // Instrument body of version 0: rows up to the base note, 16 name bytes.
  b.u32(0).u32(1).u8(10).u8(20).u8(5).u8(30).u8(0).u8(0).u16(100).u8(64).u8(0);
  // The 16 characters fill the field without a zero byte and still read back whole.
  b.u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(48).text("sixteen-byte-nam");
  b.u16(0).u16(0).u8(3).u8(0xEE);      // sequence entry: 6 bytes, the last ignored
  // Note 60 and control 7 are the first and third bytes of step 0; step 1's stored 0xFE reads as
  // NOTE_RELEASE.
  b.u16(2).u8(60).u8(0).u8(0x7).u8(0xFE).u8(1).u8(0);  // two 3-byte steps
  auto s = load(b);
  EXPECT_EQ(s->channel_count, 3);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_EQ(s->multiplex_period, 3);
  EXPECT_EQ(s->freq_mask_shift, 0);
  EXPECT_EQ(s->title[0], 0);
  EXPECT_EQ(s->spare_pair_2, (std::array<uint8_t, 2>{0, 0}));
  EXPECT_EQ(s->spare_byte, 0);
  for (int f = 0; f < MAX_FX_BUSES; ++f) EXPECT_EQ(s->fx_settings[f].flags, 0u);
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    // Without a channel block every channel gets volume 128 and pan 0.
    EXPECT_EQ(s->channel_volume[c], 128);
    EXPECT_EQ(s->channel_pan[c], 0);
  }
  ASSERT_EQ(s->instruments.size(), 1u);
  const Instrument& in = s->instruments[0];
  EXPECT_EQ(in.attack, 20);  // envelope times doubled
  EXPECT_EQ(in.cutoff, 2047);
  EXPECT_EQ(name_of(in.name), "sixteen-byte-nam");
  ASSERT_EQ(s->sequences[0].size(), 1u);
  EXPECT_EQ(s->sequences[0][0].note_offset, 3);
  ASSERT_EQ(s->patterns[0].steps.size(), 2u);
  const PatternStep& st = s->patterns[0].steps[0];
  EXPECT_EQ(st.note, 60);
  EXPECT_EQ(st.ctrl, 0x7);
  EXPECT_EQ(st.command, 0);
  EXPECT_EQ(st.volume, VOLUME_NONE);
  EXPECT_EQ(s->patterns[0].steps[1].note, NOTE_RELEASE);
  // No wave count byte exists before version 12, so there are no wave names.
  EXPECT_EQ(s->wave_name_count, 0);
  EXPECT_TRUE(s->wave_names.empty());
  expect_consistent(*s);
}

TEST(SongRead, HeaderFieldsAppearWithTheirVersions) {
  struct Case {
    uint32_t v;
    uint8_t channels, multiplex, mask_shift;
    uint32_t flags;
    std::string title;
    bool spare;  // spare pair 2 and spare byte stored
  };
  Header h;
  h.channels = 6;
  h.flags = SONG_NO_LOOP;
  h.title = "Title of length 17";  // 18 characters: one more than old files hold
  // Channels are 3 through version 3, 4 at 4 and 5, then the stored 6; multiplex is 3 before
  // version 9, flags 0 before 3, and versions 5 to 10 keep 17 of the 18 title characters.
  const Case cases[] = {
      {2, 3, 3, 0, 0, "", false},
      {3, 3, 3, 0, SONG_NO_LOOP, "", false},
      {4, 4, 3, 0, SONG_NO_LOOP, "", false},
      {5, 4, 3, 0, SONG_NO_LOOP, "Title of length 1", false},
      {6, 6, 3, 0, SONG_NO_LOOP, "Title of length 1", false},
      {9, 6, 1, 0, SONG_NO_LOOP, "Title of length 1", false},
      {11, 6, 1, 0, SONG_NO_LOOP, "Title of length 17", false},
      {16, 6, 1, 2, SONG_NO_LOOP, "Title of length 17", false},
      {17, 6, 1, 2, SONG_NO_LOOP, "Title of length 17", true},
      {27, 6, 1, 2, SONG_NO_LOOP, "Title of length 17", true},
  };
  for (const Case& c : cases) {
    Bytes b = header(c.v, h);
    // The channel block, from version 13, has one volume and one pan per stored channel.
    b.raw(empty_body(c.v, c.v >= 6 ? 6 : c.channels).b);
    auto s = load(b);
    SCOPED_TRACE("version " + std::to_string(c.v));
    EXPECT_EQ(s->channel_count, c.channels);
    EXPECT_EQ(s->multiplex_period, c.multiplex);
    EXPECT_EQ(s->freq_mask_shift, c.mask_shift);
    EXPECT_EQ(s->flags, c.flags);
    EXPECT_EQ(std::string(s->title.data()), c.title);
    EXPECT_EQ(s->spare_pair_1, (std::array<uint8_t, 2>{0xA1, 0xA2}));
    EXPECT_EQ(s->spare_pair_2[0], c.spare ? 0xB1 : 0);
    EXPECT_EQ(s->song_length, 64);
    EXPECT_EQ(s->loop_point, 8);
    EXPECT_EQ(s->speed1, 6);
    EXPECT_EQ(s->speed2, 5);
    EXPECT_EQ(s->rate, 50);
  }
}

TEST(SongRead, LongTitleConsumesSixtyFiveBytes) {
  Header h;
  h.title = std::string(65, 'x');
  // Length byte 200 is followed by only 65 bytes; the reader takes 65, keeps 64, and then finds
  // the bus count where it belongs.
  h.title_len = 200;
  h.buses = 0;
  Bytes b = header(27, h);  // the bus count follows the 65 title bytes
  b.raw(empty_body(27, 2, 0).b);
  StreamPtr st = open_bytes(b.b);
  auto s = fresh_song();
  ASSERT_EQ(song_read(st.get(), *s, s->waves.data()), 1);
  EXPECT_EQ(std::string(s->title.data()), std::string(64, 'x'));
  EXPECT_EQ(st->position, b.size());
}

TEST(SongRead, LegacyEffectBusOfVersionNine) {
  struct Case {
    uint32_t flags;
    uint32_t bus_flags;
  };
  // The legacy flag alone gives bus flags 1, and with the crush flag 3; without it no tap pairs
  // are stored and bus 0 stays off.
  for (Case c : {Case{SONG_LEGACY_FX, 1}, Case{SONG_LEGACY_FX | SONG_LEGACY_CRUSH, 3}, Case{0, 0}}) {
    Header h;
    h.flags = c.flags;
    Bytes b = header(9, h);
    if (c.flags & SONG_LEGACY_FX) {
      // Gain -45-j, then a delay word whose upper half 0x10000 is discarded, so tap 0 gets 120.
      for (int j = 0; j < 8; ++j) b.u32(static_cast<uint32_t>(-45 - j)).u32(0x10000 + 120 * (j + 1));
    }
    auto s = load(b);
    const FxSettings& fx = s->fx_settings[0];
    EXPECT_EQ(fx.flags, c.bus_flags);
    if (!(c.flags & SONG_LEGACY_FX)) continue;
    EXPECT_EQ(fx.crush_gain, 128);
    EXPECT_EQ(fx.crush_bits, 0);
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(fx.taps[j].gain, -45 - j);
      EXPECT_EQ(fx.taps[j].delay_ms, 120 * (j + 1));  // low 16 bits
      EXPECT_EQ(fx.taps[j].pan, 64);
      EXPECT_EQ(fx.taps[j].tap_flags, FXTAP_ENABLED);
    }
    // Taps past the eight stored ones stay disabled.
    for (int j = 8; j < FX_TAPS; ++j) EXPECT_EQ(fx.taps[j].tap_flags, 0);
    EXPECT_EQ(s->fx_settings[1].flags, 0u);
  }
}

TEST(SongRead, PackedStepLayouts) {
  struct Case {
    uint32_t v;
    uint16_t steps;
    std::vector<uint8_t> body;  // mask block and fields
    std::vector<PatternStep> want;
  };
  // Nothing stored: no note, instrument kept, no volume.
  const PatternStep none{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE};
  auto with = [&](uint8_t note, uint8_t inst, uint8_t ctrl, uint16_t cmd, uint8_t vol) {
    return PatternStep{note, inst, ctrl, cmd, vol};
  };
  // Masks are 4 bits, two per byte with the first step high: bit 1 note, 2 instrument, 4 control
  // byte, 8 command word, in that order. For 0xC4, step 0 (mask 0xC) reads control 0x05 and
  // command 0x1234 from 34 12, and step 1 (mask 4) reads 0xFF, kept as 0x7.
  const Case cases[] = {
      {8, 0, {}, {}},
      {8, 1, {0x01, 60}, {with(60, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE)}},
      // Masks 0x3, 0x0, 0x1: the odd step count puts the last mask low.
      {8, 3, {0x30, 0x01, 60, 2, 61}, {with(60, 2, 0, 0, VOLUME_NONE), none, with(61, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE)}},
      // Before version 14 the control byte's upper bits are dropped.
      {8, 2, {0xC4, 0x05, 0x34, 0x12, 0xFF}, {with(NOTE_NONE, INSTRUMENT_KEEP, 0x5, 0x1234, VOLUME_NONE), with(NOTE_NONE, INSTRUMENT_KEEP, 0x7, 0, VOLUME_NONE)}},
      // Control byte 0x84: from version 14 its bit 7 announces a volume byte.
      {14, 1, {0x04, 0x84, 100}, {with(NOTE_NONE, INSTRUMENT_KEEP, 4, 0, 100)}},
      {13, 2, {0x41, 0x84, 100}, {with(NOTE_NONE, INSTRUMENT_KEEP, 4, 0, VOLUME_NONE), with(100, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE)}},
      // Bit 3 of the control byte announces a command; bits 4 to 6 nothing.
      {14, 1, {0x04, 0x7B, 0x01, 0x0F}, {with(NOTE_NONE, INSTRUMENT_KEEP, 3, 0x0F01, VOLUME_NONE)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.v) + ", " + std::to_string(c.steps) + " steps");
    Header h;
    h.patterns = 1;
    Bytes b = header(c.v, h);
    // Version 13 and later store the channel volume and pan blocks, here for two channels.
    if (c.v >= 13) b.fill(4, 0);
    b.u16(c.steps);
    // Versions from 24 store one more byte between the step count and the masks.
    if (c.v >= 24) b.u8(9);
    b.raw(c.body);
    // Wave count 0.
    if (c.v >= 12) b.u8(0);
    StreamPtr st = open_bytes(b.b);
    auto s = fresh_song();
    ASSERT_EQ(song_read(st.get(), *s, s->waves.data()), 1);
    EXPECT_EQ(st->position, b.size()) << "every stored byte consumed";
    const Pattern& p = s->patterns[0];
    ASSERT_EQ(p.steps.size(), c.want.size());
    for (size_t j = 0; j < c.want.size(); ++j) {
      EXPECT_EQ(p.steps[j].note, c.want[j].note) << j;
      EXPECT_EQ(p.steps[j].instrument, c.want[j].instrument) << j;
      EXPECT_EQ(p.steps[j].ctrl, c.want[j].ctrl) << j;
      EXPECT_EQ(p.steps[j].command, c.want[j].command) << j;
      EXPECT_EQ(p.steps[j].volume, c.want[j].volume) << j;
    }
  }
}

TEST(SongRead, SixByteStepsAndSequenceEntriesBeforeVersionEight) {
  Header h;
  h.channels = 1;
  h.patterns = 1;
  h.seq_lengths = {2};
  Bytes b = header(7, h);
  // Each entry: position, a word, a signed note offset (0xFD is -3) and one skipped byte.
  b.u16(5).u16(0).u8(0xFD).u8(0x55).u16(32).u16(0).u8(2).u8(0x55);  // two 6-byte entries
  // Note 50, instrument 3, control 2, the byte 0x99, then the command word 0x0C20.
  b.u16(1).u8(50).u8(3).u8(0x2).u8(0x99).u16(0x0C20);                   // one 6-byte step
  auto s = load(b);
  ASSERT_EQ(s->sequences[0].size(), 2u);
  EXPECT_EQ(s->sequences[0][0].position, 5);
  EXPECT_EQ(s->sequences[0][0].note_offset, -3);
  EXPECT_EQ(s->sequences[0][1].position, 32);
  const PatternStep& st = s->patterns[0].steps[0];
  EXPECT_EQ(st.note, 50);
  EXPECT_EQ(st.instrument, 3);
  EXPECT_EQ(st.ctrl, 0x2);
  EXPECT_EQ(st.command, 0x0C20);
  EXPECT_EQ(st.volume, VOLUME_NONE);
}

TEST(SongRead, ChannelDefaultsFromVersionThirteen) {
  Header h;
  h.channels = 3;
  Bytes b13 = header(13, h);
  // Three volumes, three signed pans (0xF0 is -16), then wave count 0; channel 3, beyond the
  // count, keeps 128.
  b13.u8(10).u8(20).u8(30).u8(0xF0).u8(0).u8(0x10).u8(0);
  auto s = load(b13);
  EXPECT_EQ(s->channel_volume[0], 10);
  EXPECT_EQ(s->channel_volume[2], 30);
  EXPECT_EQ(s->channel_volume[3], 128);
  EXPECT_EQ(s->channel_pan[0], -16);
  EXPECT_EQ(s->channel_pan[2], 16);
  Bytes b12 = header(12, h);
  // Version 12 has no channel block, only the wave count.
  b12.u8(0);
  s = load(b12);
  EXPECT_EQ(s->channel_volume[0], 128);
  EXPECT_EQ(s->channel_pan[0], 0);
}

TEST(SongRead, WaveEntriesRawAndPackedWithNames) {
  const int16_t samples[3] = {100, -200, 300};
  for (uint32_t v : {12u, 14u, 15u, 25u, 26u}) {
    SCOPED_TRACE("version " + std::to_string(v));
    Bytes b = header(v, Header{});
    if (v >= 13) b.fill(4, 0);
    b.u8(2);
    // From version 15 samples are packed and the flags carry WAVE_PACK_DELTA; earlier they are raw
    // 16-bit words.
    const uint32_t flags = WAVE_LOOP | (v >= 15 ? WAVE_PACK_DELTA : 0);
    // Flags, rate 22050, length 3, loop 1 to 2, base note 18176.
    b.u32(flags).u32(22050).u32(3).u32(1).u32(2).u16(18176);
    if (v <= 14) {
      for (int16_t x : samples) b.u16(static_cast<uint16_t>(x));
    } else {
      PackedWave p = wave_encode(samples, 3, WAVE_VARIANT_DELTA);
      b.u32(static_cast<uint32_t>(p.bit_count)).raw(p.bytes);
    }
    b.u32(0).u32(0).u32(0).u32(0).u32(0).u16(0);  // an empty entry
    // From version 26 names follow the entries; the 40-byte one is consumed whole but kept as 32
    // characters.
    if (v >= 26) b.u8(4).text("kick").u8(40).fill(40, 'n');
    StreamPtr st = open_bytes(b.b);
    auto s = fresh_song();
    ASSERT_EQ(song_read(st.get(), *s, s->waves.data()), 1);
    EXPECT_EQ(st->position, b.size());
    const WaveEntry& w = s->waves[0];
    EXPECT_EQ(w.sample_rate, 22050u);
    EXPECT_EQ(w.length, 3u);
    EXPECT_EQ(w.loop_begin, 1u);
    EXPECT_EQ(w.loop_end, 2u);
    EXPECT_EQ(w.base_note, 18176);
    EXPECT_EQ(w.data, std::vector<int16_t>(samples, samples + 3));
    EXPECT_EQ(s->waves[1].length, 0u);
    // wave_name_count follows the wave count even when no names are stored.
    ASSERT_EQ(s->wave_name_count, 2);
    EXPECT_EQ(name_of(s->wave_names[0]), v >= 26 ? "kick" : "");
    EXPECT_EQ(name_of(s->wave_names[1]), v >= 26 ? std::string(32, 'n') : "");
  }
}

TEST(SongRead, EarlierWaveTableContentsAreEmptied) {
  auto s = fresh_song();
  const int16_t x[2] = {1, 2};
  // Data set before the read must be gone afterwards, though a version-6 song stores no wave
  // count.
  wave_set_data(s->waves[5], x, 2, WAVE_FMT_S16, 1, 1, 1);
  ASSERT_EQ(read_song(header(6, Header{}).b, *s), 1);
  EXPECT_TRUE(s->waves[5].data.empty());
  EXPECT_EQ(s->waves[5].length, 0u);
}

TEST(SongRead, WrongMagicOrNewerVersionLeavesTheSongUntouched) {
  const std::vector<Bytes> bad = {
      header(28, Header{}),
      Bytes().text("qev!sonG").u8(27),
      Bytes().text("qev!inst").u8(27),
      Bytes().text("qev!son"),
      Bytes().text("qev!song"),  // no version byte
      Bytes(),
  };
  // Each bad input returns 0 and changes nothing, the wave table included.
  for (const Bytes& b : bad) {
    auto s = fresh_song();
    s->rate = 77;
    s->title[0] = 'q';
    const int16_t x[1] = {5};
    wave_set_data(s->waves[0], x, 1, WAVE_FMT_S16, 1, 1, 1);
    EXPECT_EQ(read_song(b.b, *s), 0);
    EXPECT_EQ(s->rate, 77);
    EXPECT_EQ(s->title[0], 'q');
    EXPECT_EQ(s->waves[0].length, 1u);
    EXPECT_EQ(s->channel_count, 0);
  }
}

TEST(SongRead, RateZeroIsStoredAsOne) {
  Header h;
  // Rate 0 is read as 1, the lower bound that expect_consistent checks.
  h.rate = 0;
  EXPECT_EQ(load(header(27, h))->rate, 1);
}

TEST(SongRead, ModelLimitsKeepTheFirstAndSkipTheRest) {
  // 40 channels, 10 buses, 130 wave entries with long names: what fits is
  // kept and every later field still comes from its own place.
  Header h;
  h.channels = 40;
  h.patterns = 1;
  h.seq_lengths.assign(40, 0);
  h.seq_lengths[1] = 1;
  h.seq_lengths[39] = 2;
  h.buses = 10;
  Bytes b = header(27, h);
  for (int bus = 0; bus < 10; ++bus) {
    // Each bus: empty name, flags bus+1, five bytes, 16 taps of delay, gain, pan and flags, then
    // two bytes; buses that do not fit are still consumed.
    b.u8(0).u32(bus + 1).fill(5, 0);
    for (int t = 0; t < 16; ++t) b.u16(100 + bus).u16(0).u8(64).u8(1);
    b.u8(0).u8(128);
  }
  // 40 volumes, then 40 pans; channel 31 is the last one kept.
  for (int c = 0; c < 40; ++c) b.u8(c);
  for (int c = 0; c < 40; ++c) b.u8(c);
  b.u16(7).u16(0).u8(1);                      // channel 1
  b.u16(1).u16(0).u8(1).u16(2).u16(0).u8(1);  // channel 39, dropped
  b.u16(1).u8(0).u8(0x01).u8(72);             // pattern of one step
  // 130 entries, two more than the 128 kept.
  b.u8(130);
  for (int i = 0; i < 130; ++i) {
    // Entry i has rate 8000+i and one sample of value i, so entry 127 shows 8127 and sample 127.
    b.u32(0).u32(8000 + i).u32(1).u32(0).u32(0).u16(i);
    PackedWave p = wave_encode(std::vector<int16_t>{static_cast<int16_t>(i)}.data(), 1, 0);
    b.u32(static_cast<uint32_t>(p.bit_count)).raw(p.bytes);
  }
  // 130 names of 40 bytes; the first 128 are kept, each cut to 32 characters.
  for (int i = 0; i < 130; ++i) b.u8(40).fill(40, static_cast<uint8_t>('a' + i % 26));
  StreamPtr st = open_bytes(b.b);
  auto s = fresh_song();
  ASSERT_EQ(song_read(st.get(), *s, s->waves.data()), 1);
  EXPECT_EQ(st->position, b.size());
  EXPECT_EQ(s->channel_count, 32);
  EXPECT_EQ(s->fx_settings[7].flags, 8u);
  EXPECT_EQ(s->fx_settings[7].taps[0].delay_ms, 107);
  EXPECT_EQ(s->channel_volume[31], 31);
  EXPECT_EQ(s->channel_pan[31], 31);
  ASSERT_EQ(s->sequences[1].size(), 1u);
  EXPECT_EQ(s->sequences[1][0].position, 7);
  EXPECT_EQ(s->patterns[0].steps[0].note, 72);
  EXPECT_EQ(s->waves[127].sample_rate, 8127u);
  EXPECT_EQ(s->waves[127].data, std::vector<int16_t>{127});
  EXPECT_EQ(s->wave_name_count, 128);
  EXPECT_EQ(name_of(s->wave_names[127]), std::string(32, 'a' + 127 % 26));
  expect_consistent(*s);
}

TEST(SongRead, CountsBeyondTheLoadLimitFailAndReleaseEverything) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    // Forty full-length patterns (about 20 MiB of steps) and one wave of
    // 125 million samples (about 238 MiB): each fits alone, not together.
    Header h;
    h.patterns = 40;
    Bytes b = header(27, h);
    b.fill(4, 0);
    // 0xFFFF steps need 0x8000 mask bytes at two per byte; all are zero, so each step is empty.
    for (int p = 0; p < 40; ++p) b.u16(0xFFFF).u8(0).fill(0x8000, 0);
    // One wave entry of 125 million samples with a 32-bit packed stream.
    b.u8(1).u32(0).u32(44100).u32(125000000).u32(0).u32(0).u16(0).u32(32).u32(0);
    cases.push_back({"pattern steps and wave samples together", b});
  }
  {
    // A wave entry of 2^31 samples declared in a few bytes.
    Bytes b = header(27, Header{});
    b.fill(4, 0).u8(1).u32(0).u32(44100).u32(0x80000000u).u32(0).u32(0).u16(0).u32(32).u32(0);
    cases.push_back({"wave samples", b});
  }
  {
    // Raw samples in an old version: 200 million samples, 400 MB.
    Bytes b = header(12, Header{});
    b.u8(1).u32(0).u32(44100).u32(200000000).u32(0).u32(0).u16(0);
    cases.push_back({"raw samples", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = fresh_song();
    // The read fails and leaves no patterns, instruments or wave data behind.
    EXPECT_EQ(read_song(c.bytes.b, *s), 0);
    EXPECT_TRUE(s->patterns.empty());
    EXPECT_EQ(s->pattern_count, 0);
    EXPECT_TRUE(s->instruments.empty());
    for (const WaveEntry& w : s->waves) EXPECT_TRUE(w.data.empty());
  }
  // Within the limit the same kind of song loads.
  Header h;
  h.patterns = 2;
  Bytes b = header(27, h);
  // Two full-length patterns and no waves stay within the limit.
  b.fill(4, 0).u16(0xFFFF).u8(0).fill(0x8000, 0).u16(0xFFFF).u8(0).fill(0x8000, 0).u8(0);
  auto s = fresh_song();
  EXPECT_EQ(read_song(b.b, *s), 1);
  EXPECT_EQ(s->patterns[1].steps.size(), 0xFFFFu);
}

TEST(SongRead, EveryTruncationLoadsWithDefaultsAndConsistentCounts) {
  // A version-27 file with some of everything, cut after every byte.
  Header h;
  h.channels = 2;
  h.instruments = 1;
  h.patterns = 2;
  h.seq_lengths = {2, 1};
  h.title = "cut";
  h.buses = 1;
  Bytes b = header(27, h);
  // One bus: name "bus", flags 1, five bytes of 7, 16 taps, then two bytes.
  b.u8(3).text("bus").u32(1).fill(5, 7);
  for (int t = 0; t < 16; ++t) b.u16(100).u16(-50).u8(64).u8(1);
  b.u8(0).u8(100);
  // volume_at is the offset of the channel volume block.
  const size_t volume_at = b.size();
  b.u8(100).u8(90).u8(0).u8(0);
  Bytes inst;
  // Version-27 instrument body: flags, a word, envelope, two bytes, a word, volume 136, one
  // program entry, seven bytes and the fine tune.
  inst.u32(0x8).u32(0x1000).fill(4, 9).u8(0).u8(0).u16(2000).u8(136).u8(1).u16(0x0102).fill(7, 3).u8(0);
  inst.u8(4).text("kick");
  const size_t cutoff_in_inst = inst.size();
  // Cutoff 1000 and the fields after it through fm_wave.
  inst.u16(1000).fill(3, 1).u16(5).fill(5, 2).u8(0).u32(0).fill(8, 1).u8(0);
  const size_t cutoff_at = b.size() + cutoff_in_inst;
  b.raw(inst.b);
  // Channel 0 has entries at positions 0 and 64 and channel 1 one at 0, each five bytes.
  b.u16(0).u16(1).u8(0).u16(64).u16(0).u8(0).u16(0).u16(1).u8(0);
  // Pattern 0: three steps, the version-24 byte, masks 3, 1 and 4: note 60 with instrument 0, note
  // 61, then control 0x84 whose bit 7 brings volume 64.
  b.u16(3).u8(1).u8(0x31).u8(0x04).u8(60).u8(0).u8(61).u8(0x84).u8(64);
  // Pattern 1: one step whose mask 8 brings command 0x0F06.
  b.u16(1).u8(0).u8(0x08).u16(0x0F06);
  const int16_t samples[5] = {1, -1, 2, -2, 3};
  PackedWave p = wave_encode_best(samples, 5);
  const size_t wave_at = b.size();
  // The packing variant goes into the flags from bit 3; loop 4 to 9 runs past length 5.
  b.u8(1).u32(p.variant << 3).u32(44100).u32(5).u32(4).u32(9).u16(18176).u32(static_cast<uint32_t>(p.bit_count));
  // Then the wave name "wave".
  b.raw(p.bytes).u8(4).text("wave");
  auto whole = fresh_song();
  ASSERT_EQ(read_song(b.b, *whole), 1);
  ASSERT_EQ(whole->waves[0].data.size(), 5u);
  EXPECT_EQ(whole->waves[0].loop_end, 5u);  // limited to the length
  EXPECT_EQ(whole->waves[0].loop_begin, 4u);
  EXPECT_EQ(whole->instruments[0].cutoff, 1000);
  // Cuts start at 9, just after magic and version, and run through the whole file.
  for (size_t cut = 9; cut <= b.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    auto s = fresh_song();
    std::vector<uint8_t> part(b.b.begin(), b.b.begin() + static_cast<long>(cut));
    ASSERT_EQ(read_song(part, *s), 1);
    expect_consistent(*s);
    // Fields the input does not reach keep their defaults.
    if (cut <= cutoff_at && s->instrument_count == 1) {
      EXPECT_EQ(s->instruments[0].cutoff, 2047);
    }
    // At or before wave_at the wave count byte is missing, so there are no names.
    if (cut <= wave_at) {
      EXPECT_EQ(s->wave_name_count, 0);
    }
    if (cut <= volume_at) {
      EXPECT_EQ(s->channel_volume[0], 128);
    }
  }
}

TEST(SongRead, IndexesThatPointNowhereAreKeptAsStored) {
  // Playback treats them as absent; the reader neither fails nor fixes them.
  auto song = fresh_song();
  song->channel_count = 1;
  song->rate = 50;
  Instrument in = default_instrument();
  in.wave = 200;
  in.fm_wave = 130;
  song->instruments = {in};
  song->instrument_count = 1;
  song->sequence_length[0] = 1;
  song->sequences[0] = {{0, 999, 0}};
  Pattern p;
  p.step_count = 1;
  p.steps = {PatternStep{48, 77, 0, 0, VOLUME_NONE}};
  song->patterns = {p};
  song->pattern_count = 1;
  auto back = fresh_song();
  // Wave 200, fm_wave 130, pattern 999 and instrument 77 point past what the song holds, yet write
  // and read keep them unchanged.
  ASSERT_EQ(read_song(song_write(*song), *back), 1);
  EXPECT_EQ(back->instruments[0].wave, 200);
  EXPECT_EQ(back->instruments[0].fm_wave, 130);
  EXPECT_EQ(back->sequences[0][0].pattern, 999);
  EXPECT_EQ(back->patterns[0].steps[0].instrument, 77);
}

TEST(SongLoad, FromAPathAndFromAnOpenFile) {
  Header h;
  h.title = "from a file";
  Bytes b = header(27, h);
  b.raw(empty_body(27, 2, 0).b).u8(0x99);  // one byte past the song
  std::FILE* f = file_with(b.b, "format-test-song.bin");
  ASSERT_NE(f, nullptr);
  auto s = fresh_song();
  EXPECT_EQ(song_load_file(f, *s, s->waves.data()), 1);
  EXPECT_EQ(std::string(s->title.data()), "from a file");
  EXPECT_EQ(std::fgetc(f), 0x99);  // still open, right after the song
  std::fclose(f);
  auto missing = fresh_song();
  // A missing path returns 0 and leaves the fresh song's rate at 0.
  EXPECT_EQ(song_load_path("/nonexistent/qev/song", *missing, missing->waves.data()), 0);
  EXPECT_EQ(missing->rate, 0);
}
