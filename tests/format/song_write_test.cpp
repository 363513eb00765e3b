/*
 * Builds one song that sets values in the header, instruments, sequences, patterns, effect buses
 * and waves, then checks that song_write and the reader agree on it. The read-back song must equal
 * the original and write the same bytes again, and song_read must stop exactly at the end of the
 * written image. Two smaller songs check size and flags: an all-empty 64-step pattern adds only 32
 * bytes over a pattern with no steps, and a slow ramp reads back with WAVE_PACK_DELTA set and its
 * samples unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "format_test_util.h"

using namespace qev;
using namespace qev::test;

namespace {

// Zero-fills the whole array first, then copies at most NAME_SIZE - 1 characters, so the last byte
// always stays 0 and a longer string is cut short instead of running past the array.
void set_name(std::array<char, NAME_SIZE>& n, const char* s) {
  n.fill(0);
  std::memcpy(n.data(), s, std::min<size_t>(std::strlen(s), NAME_SIZE - 1));
}

// A song that uses every part of the container with values away from the
// readers' defaults.
std::unique_ptr<Song> rich_song() {
  auto song = fresh_song();
  Song& s = *song;
  s.channel_count = 5;
  s.spare_pair_1 = {1, 2};
  s.spare_pair_2 = {3, 4};
  s.song_length = 1104;
  s.loop_point = 128;
  s.speed1 = 7;
  s.speed2 = 5;
  s.rate = 60;
  // 0x100 sits beside the named flags, so the round trip also covers a flag bit with no name here;
  // the instrument flags and fm_flags below do the same with 0x1000 and 0x10000.
  s.flags = SONG_MULTIPLEX | SONG_NO_LOOP | 0x100;
  s.multiplex_period = 2;
  s.freq_mask_shift = 3;
  s.spare_byte = 9;
  std::strcpy(s.title.data(), "A title of some length, with punctuation!");
  for (int c = 0; c < 5; ++c) {
    // Channels 0 to 4 get volumes 0, 20, 40, 60, 80 and pans -30, -15, 0, 15, 30.
    s.channel_volume[c] = static_cast<uint8_t>(20 * c);
    s.channel_pan[c] = static_cast<int8_t>(-30 + 15 * c);
  }
  // The reader fills the channels a file does not store with their defaults.
  for (int c = 5; c < MAX_CHANNELS; ++c) s.channel_volume[c] = 128;

  Instrument a = default_instrument();
  a.flags = INST_LOCK_NOTE | 0x1000;
  a.synth_flags = 0x86CC;
  a.attack = 200;
  a.decay = 3;
  a.sustain = 31;
  a.release = 255;
  a.sync_source = 0xFF;
  a.ring_mod_source = 2;
  a.pulse_width = 0x0ABC;
  a.volume = 176;
  a.program[0] = 0x8E12;
  a.program[1] = 0x0000;
  a.program[2] = PROG_END;
  a.program[5] = 0x1234;  // an empty step inside the program is stored too
  a.program_period = 0;
  a.vib_speed = 1;
  a.vib_depth = 2;
  a.slide_speed = 3;
  a.pwm_speed = 4;
  a.pwm_depth = 5;
  a.base_note = 60;
  a.cutoff = 1000;
  a.resonance = 7;
  a.filter_mode = 2;
  a.buzz_shape = 9;
  a.buzz_fine = -300;
  a.fx_bus = 2;
  a.vib_shape = 3;
  a.vib_delay = 4;
  a.pwm_shape = 5;
  set_name(a.name, "a name that is exactly 32 chars!");
  a.wave = 1;
  a.lfsr_control = 6;
  a.fine_tune = -5;
  a.fm_flags = FM_WAVE | 0x10000;
  a.fm_modulation = 11;
  a.fm_feedback = 12;
  a.fm_wave = 0;
  a.fm_harmonic = 0x21;
  a.fm_attack = 13;
  a.fm_decay = 14;
  a.fm_sustain = 15;
  a.fm_release = 16;
  a.fm_attack_start = 17;
  Instrument b = default_instrument();
  set_name(b.name, "kick");
  for (auto& step : b.program) step = 0x0101;  // all 32 steps used
  // instrument_count, and the sequence and pattern counts below, are set by hand to match their
  // vectors; the third instrument is left at its defaults.
  s.instruments = {a, b, default_instrument()};
  s.instrument_count = 3;

  s.sequence_length[0] = 2;
  s.sequences[0] = {{0, 1, -12}, {64, 2, 7}};
  s.sequence_length[3] = 1;
  s.sequences[3] = {{16, 0, 0}};

  auto step = [](uint8_t note, uint8_t inst, uint8_t ctrl, uint16_t cmd, uint8_t vol) {
    return PatternStep{note, inst, ctrl, cmd, vol};
  };
  Pattern p0;  // no steps
  Pattern p1;
  p1.aux = 77;
  // The five steps cover a note with no volume, a fully empty step, a release with volume 0, a
  // slide with instrument, command and volume but no note, and note 0 with two control bits.
  p1.steps = {step(48, 0, 0, 0, VOLUME_NONE),           step(NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE),
              step(NOTE_RELEASE, INSTRUMENT_KEEP, 0, 0, 0), step(NOTE_NONE, 1, STEP_SLIDE, 0x0E12, 64),
              step(0, 0, STEP_LEGATO | STEP_VIBRATO, 0, 128)};
  p1.step_count = 5;
  Pattern p2;
  p2.steps = {step(NOTE_NONE, INSTRUMENT_KEEP, 0, 0x0F07, VOLUME_NONE)};
  p2.step_count = 1;
  Pattern p3;
  p3.steps = {step(1, 2, 0, 0, VOLUME_NONE), step(3, INSTRUMENT_KEEP, 0, 0, 0xA5)};
  p3.step_count = 2;
  s.patterns = {p0, p1, p2, p3};
  s.pattern_count = 4;

  FxSettings& f0 = s.fx_settings[0];
  f0.flags = 0x5;
  f0.crush_bits = 4;
  f0.chorus_rate = 40;
  f0.chorus_max_delay = 20;
  for (int t = 0; t < FX_TAPS; ++t) {
    // Tap t gets 120 * (t + 1), -45 - 27 * t and 8 * t, so tap 0 is 120, -45, 0 and tap 1 is 240,
    // -72, 8, each enabled.
    f0.taps[t] = FxTap{static_cast<int16_t>(120 * (t + 1)), static_cast<int16_t>(-45 - 27 * t),
                       static_cast<uint8_t>(8 * t), FXTAP_ENABLED};
  }
  f0.crush_gain = 128;
  FxSettings& f2 = s.fx_settings[2];  // bus 1 stays zero-filled and must stay so
  set_name(f2.name, "hall");
  f2.flags = 0xB;
  f2.chorus_phase = 64;
  f2.downsample = 3;
  f2.crush_gain = 200;
  f2.taps[15] = FxTap{2000, -762, 128, 0};

  std::vector<int16_t> ramp(1690);
  // The size_t subtraction wraps for remainders below 2000, but the cast to int16_t keeps the low
  // 16 bits, so i = 1 gives 37 - 2000 = -1963 and every value lies in -2000 to 1999.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>((i * 37) % 4000 - 2000);
  wave_set_data(s.waves[0], ramp.data(), static_cast<uint32_t>(ramp.size()), WAVE_FMT_S16, 1, 1, 1);
  s.waves[0].flags = WAVE_LOOP | WAVE_PINGPONG;
  s.waves[0].sample_rate = 44100;
  s.waves[0].base_note = 18176;
  s.waves[0].loop_begin = 10;
  s.waves[0].loop_end = 1000;
  const int16_t edge[4] = {-32768, 32767, 0, -1};
  wave_set_data(s.waves[1], edge, 4, WAVE_FMT_S16, 1, 1, 1);
  s.waves[1].flags = WAVE_NO_INTERP;
  s.waves[1].sample_rate = 8000;
  s.waves[3].sample_rate = 22050;  // a header without samples
  s.wave_names.assign(4, WaveName{});
  set_name(s.wave_names[0], "bass drum");
  set_name(s.wave_names[2], "thirty-two characters long name!");
  s.wave_name_count = 4;
  return song;
}

}  // namespace

TEST(SongWrite, RoundTripKeepsEveryField) {
  auto original = rich_song();
  std::vector<uint8_t> bytes = song_write(*original);
  ASSERT_FALSE(bytes.empty());
  auto back = fresh_song();
  ASSERT_EQ(read_song(bytes, *back), 1);
  expect_song_eq(*original, *back);
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(song_write(*back), bytes);
}

// A position equal to the image size means the reader neither stops early nor reads past the end.
TEST(SongWrite, ReaderConsumesExactlyTheWrittenBytes) {
  auto original = rich_song();
  std::vector<uint8_t> bytes = song_write(*original);
  StreamPtr s = open_bytes(bytes);
  auto back = fresh_song();
  ASSERT_EQ(song_read(s.get(), *back, back->waves.data()), 1);
  EXPECT_EQ(s->position, bytes.size());
}

TEST(SongWrite, EmptyStepsCostOnlyTheirMask) {
  auto song = fresh_song();
  song->channel_count = 1;
  song->rate = 50;
  Pattern p;
  p.step_count = 64;
  p.steps.assign(64, PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE});
  song->patterns = {p};
  song->pattern_count = 1;
  auto with_steps = song_write(*song);
  // Dropping the steps but keeping the pattern leaves its other data in both images, so the size
  // difference is the step data alone.
  song->patterns[0].step_count = 0;
  song->patterns[0].steps.clear();
  auto without = song_write(*song);
  EXPECT_EQ(with_steps.size() - without.size(), 32u);  // the mask block alone
}

TEST(SongWrite, PackingVariantIsRecordedInTheWaveFlags) {
  auto song = fresh_song();
  song->channel_count = 1;
  song->rate = 50;
  // A slow ramp packs best as deltas.
  std::vector<int16_t> ramp(500);
  // Values 0, 3, 6, up to 1497, so each neighbour differs by exactly 3.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 3);
  wave_set_data(song->waves[0], ramp.data(), 500, WAVE_FMT_S16, 1, 1, 1);
  auto back = fresh_song();
  ASSERT_EQ(read_song(song_write(*song), *back), 1);
  EXPECT_NE(back->waves[0].flags & WAVE_PACK_DELTA, 0u);
  EXPECT_EQ(back->waves[0].data, ramp);
}
