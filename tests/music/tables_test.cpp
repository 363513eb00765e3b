#include <gtest/gtest.h>

#include "music/music.h"
#include "music/lfo.h"
#include "music/random.h"
#include "tests/music/rig.h"

namespace qev {
namespace {

TEST(NoteFrequency, TableInterpolationAndClamps) {
  struct Case {
    int32_t pitch;
    uint16_t frequency;
  };
  const Case cases[] = {
      {0, 261},      {-300, 261},   {1, 261},      {0x80, 269},   // bottom clamp, fractions truncate
      {0x3000, 4186}, {0x3900, 7040}, {0x3080, 4310},              // middle C, A 440, half-way
      {0x2400, 2092}, {0x2700, 2488},                              // table data, not a formula
      {0x5E80, 61442}, {0x5F00, 63217}, {0x5F40, 63217},           // top
      {0x5FFF, 63217}, {0x6000, 63217}, {0xFFFF, 63217}, {0x7FFFFFFF, 63217},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(note_frequency(c.pitch), c.frequency) << "pitch " << std::hex << c.pitch;
  }
}

TEST(Lfo, ShapesAtTheQuarterPoints) {
  test::Rig rig;  // builds the tables
  struct Case {
    uint8_t shape;
    int8_t at0, at32, at64, at96;
  };
  const Case cases[] = {
      {0, 0, 127, 0, -127},       // sine
      {1, -128, -64, 0, 64},      // ramp up
      {2, 127, 63, -1, -65},      // ramp down
      {4, 127, 127, -128, -128},  // square
  };
  for (const Case& c : cases) {
    EXPECT_EQ(music_lfo_value(rig.music.lfo, 0, c.shape), c.at0) << int{c.shape};
    EXPECT_EQ(music_lfo_value(rig.music.lfo, 32, c.shape), c.at32) << int{c.shape};
    EXPECT_EQ(music_lfo_value(rig.music.lfo, 64, c.shape), c.at64) << int{c.shape};
    EXPECT_EQ(music_lfo_value(rig.music.lfo, 96, c.shape), c.at96) << int{c.shape};
  }
  // One cycle is 128 steps of x; the phase wraps.
  EXPECT_EQ(music_lfo_value(rig.music.lfo, 128 + 32, 0), 127);
  EXPECT_EQ(music_sine_entry(rig.music.lfo, 16), 89);
}

TEST(Lfo, RandomTableComesFromTheStateGeneratorSeededOne) {
  MusicRandom reference;
  uint8_t expected[128];
  for (uint8_t& v : expected) v = static_cast<uint8_t>(music_random_next(reference) & 0xFF);
  test::Rig rig;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(static_cast<uint8_t>(music_random_entry(rig.music.lfo, i)), expected[i]) << i;
  // Shapes 3 and 5..255 read it, holding each entry for 8 steps of x.
  for (uint8_t shape : {3, 5, 200}) {
    EXPECT_EQ(music_lfo_value(rig.music.lfo, 8 * 5 + 7, shape), static_cast<int8_t>(expected[5]));
    EXPECT_EQ(music_lfo_value(rig.music.lfo, 1024 + 8 * 5, shape), static_cast<int8_t>(expected[5]));  // repeats after 1024
  }
  // The generator goes on from where the table left it.
  EXPECT_EQ(rig.music.random.state, reference.state);
  // A second music state has tables of its own, drawn from its own generator
  // from the start, and leaves the first one's alone.
  test::Rig second;
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(music_random_entry(second.music.lfo, i), music_random_entry(rig.music.lfo, i)) << i;
  }
  EXPECT_EQ(second.music.random.state, reference.state);
  EXPECT_EQ(rig.music.random.state, reference.state);
}

}  // namespace
}  // namespace qev
