/*
 * Checks how the music state behaves around starting a song, reporting its status and playing
 * notes for the host outside any song. Each case builds a fresh `Rig` from `tests/music/rig.h`,
 * fills its song with `test::init_song`, and reads channel, track and synth state through the
 * rig's accessors after calling the `music_*` functions directly. `music_start` must run before
 * `music_get_status` reports a song, and a tick drives host notes even when no song is loaded.
 */
#include <gtest/gtest.h>

#include "synth/envelope_step.h"
#include "tests/music/rig.h"

namespace qev {
namespace {

using test::plain_instrument;
using test::Rig;

// Shift 0 keeps every frequency bit, 4 clears the low four, 36 gives the same mask as 4, and 31
// keeps only the top bit.
TEST(MusicStart, FrequencyMaskFromTheSongShift) {
  for (const auto& [shift, mask] : {std::pair<uint8_t, uint32_t>{0, 0xFFFFFFFF}, {4, 0xFFFFFFF0}, {36, 0xFFFFFFF0},
                                    {31, 0x80000000}}) {
    Rig r;
    test::init_song(r.song, 1);
    r.song.freq_mask_shift = shift;
    r.start();
    EXPECT_EQ(r.music.frequency_mask, mask) << int{shift};
    // Clearing the mask first shows that `music_load_fx_settings` alone rebuilds it from the song.
    r.music.frequency_mask = 0;
    music_load_fx_settings(r.music, r.song);
    EXPECT_EQ(r.music.frequency_mask, mask) << int{shift};
  }
}

TEST(MusicStart, ChannelPansAndVolumesFromTheSong) {
  Rig r(6);
  test::init_song(r.song, 6);
  // Offsets of -64, 0, 64 and -1 expect pans of 0, 64, 128 and 63, which is 64 plus the offset.
  const int8_t offsets[6] = {-64, 0, 64, 100, -100, -1};
  const uint8_t pans[6] = {0, 64, 128, 128, 128, 63};
  for (int i = 0; i < 6; ++i) {
    r.song.channel_pan[i] = offsets[i];
    r.song.channel_volume[i] = static_cast<uint8_t>(10 * i);
  }
  r.start();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r.synth(i).pan, pans[i]) << i;
    EXPECT_EQ(r.ch(i).volume, 10 * i) << i;
  }
  // Starting with no song puts every channel back to volume 128 and pan 64.
  music_start(r.music, nullptr, 0);
  EXPECT_EQ(r.ch(3).volume, 128);
  EXPECT_EQ(r.synth(0).pan, 64);  // the reset pan
}

TEST(MusicStart, ResetsTracksAndForgetsInstrumentsOfAnotherSong) {
  Rig r;
  test::init_song(r.song, 1);
  r.start();
  music_trigger_note(r.music, 0, &r.song.instruments[0], 48 * 256, -1);
  r.track(0).arp_note1 = 3;
  r.track(0).sequence_index = 4;
  r.track(0).cutoff = 99;
  r.music.global_volume = 7;
  // Restarting the same song at position 12 resets the track state and the global volume to 128,
  // but leaves the filter cutoff alone.
  r.start(12);
  EXPECT_EQ(r.music.position, 12);
  EXPECT_EQ(r.music.global_volume, 128);
  EXPECT_EQ(r.track(0).arp_note1, 0);
  EXPECT_EQ(r.track(0).sequence_index, 0);
  EXPECT_EQ(r.track(0).cutoff, 99);  // not reset
  EXPECT_EQ(r.synth(0).flags & CHN_ACTIVE, 0u);
  EXPECT_EQ(r.ch(0).instrument, &r.song.instruments[0]);  // same song: kept
  // The restart left the synth channel inactive, so one tick clears the music channel's active
  // flag.
  r.tick();
  EXPECT_EQ(r.ch(0).flags & MCH_ACTIVE, 0u);  // the reset channel no longer sounds

  Song other;
  test::init_song(other, 1);
  // A different song drops the channel's instrument pointer, and so does starting with no song.
  music_start(r.music, &other, 0);
  EXPECT_EQ(r.ch(0).instrument, nullptr);
  music_trigger_note(r.music, 0, &other.instruments[0], 48 * 256, -1);
  music_start(r.music, nullptr, 0);
  EXPECT_EQ(r.ch(0).instrument, nullptr);
}

TEST(MusicStatus, FillsOnlyTheOutputsGiven) {
  Rig r(8);
  MusicStatus none;
  // With no song started the status call returns 0, and a `MusicStatus` with no outputs is
  // accepted.
  EXPECT_EQ(music_get_status(r.music, none), 0);
  test::init_song(r.song, 2);
  r.start(9);
  EXPECT_EQ(music_get_status(r.music, none), 1);

  Instrument inst = plain_instrument();
  music_trigger_note(r.music, 2, &inst, 50 * 256, -1);
  Instrument buzz = plain_instrument();
  buzz.flags = INST_BUZZ;
  buzz.volume = 90;
  music_trigger_note(r.music, 3, &buzz, 48 * 256, -1);
  r.track(5).row = 17;

  int32_t position = -1;
  int32_t rows[32], levels[33], pitches[33];
  const Pattern* patterns[32];
  MusicChannel channels[32];
  uint64_t play_time = 99;
  // The -7 fill shows which entries the call wrote; with eight engine channels, index 8 must stay
  // untouched.
  std::fill(std::begin(levels), std::end(levels), -7);
  std::fill(std::begin(pitches), std::end(pitches), -7);
  r.engine.sample_counter = 12345;
  MusicStatus out{&position, rows, patterns, channels, levels, pitches, &play_time};
  EXPECT_EQ(music_get_status(r.music, out), 1);
  EXPECT_EQ(position, 9);
  EXPECT_EQ(rows[5], 17);
  EXPECT_EQ(patterns[0], nullptr);
  EXPECT_EQ(channels[2].pitch, 50 * 256);
  EXPECT_EQ(pitches[2], 50 * 256);
  // A normal channel's level is its envelope applied to 128, while a buzz channel reports the
  // instrument volume, here 90.
  EXPECT_EQ(levels[2], synth_env_apply(r.engine, r.synth(2).flags, r.synth(2).envelope, 128));
  EXPECT_EQ(levels[3], 90);  // a buzz channel reports its volume
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[8], -7);  // only the engine's eight channels
  EXPECT_EQ(pitches[8], -7);
  // Play time is in milliseconds: 12345 samples times 1000, divided by the rig's sample rate.
  EXPECT_EQ(play_time, 12345u * 1000u / test::kRigRate);
}

TEST(HostNotes, ChannelsOutsideTheEngineAreRefused) {
  Rig r(4);
  Instrument inst = plain_instrument();
  // Channel 4 on a four-channel engine, a negative channel other than -1, and a null instrument
  // all return -1.
  EXPECT_EQ(music_play_note(r.music, 4, &inst, 48 * 256, -1), -1);
  EXPECT_EQ(music_play_note(r.music, -2, &inst, 48 * 256, -1), -1);
  EXPECT_EQ(music_play_note(r.music, 0, nullptr, 48 * 256, -1), -1);
  // Channel -1 picks a free channel, here the highest, 3, and the pan argument 0 reaches the
  // synth.
  EXPECT_EQ(music_play_note(r.music, -1, &inst, 48 * 256, 0), 3);
  EXPECT_EQ(r.synth(3).pan, 0);
  EXPECT_EQ(music_play_note(r.music, 1, &inst, 48 * 256, -1), 1);

  // Releases on channels 40 and -1 are ignored, so only channel 1 enters release while channel 3
  // keeps attacking.
  music_release_note(r.music, 40);
  music_release_note(r.music, -1);
  music_release_note(r.music, 1);
  EXPECT_EQ(r.synth(1).envelope.state, ENV_RELEASE);
  EXPECT_EQ(r.synth(3).envelope.state, ENV_ATTACK);
}

TEST(HostNotes, ChannelVolumeIsLimitedAndTakesEffectAtOnce) {
  Rig r(2);
  Instrument inst = plain_instrument();
  inst.volume = 100;
  music_play_note(r.music, 0, &inst, 48 * 256, -1);
  struct Case {
    int32_t volume;
    uint8_t stored;
    uint8_t level;
  };
  // The volume is clamped to 0..128 and the level follows at once: 64 gives 100 × 64 / 128 = 50.
  for (const Case& c : {Case{64, 64, 50}, Case{200, 128, 100}, Case{-5, 0, 0}}) {
    music_set_channel_volume(r.music, 0, c.volume);
    EXPECT_EQ(r.ch(0).volume, c.stored) << c.volume;
    EXPECT_EQ(r.level(0), c.level) << c.volume;
  }
  // Out-of-range channels are ignored, so no volume is written.
  music_set_channel_volume(r.music, 2, 10);
  music_set_channel_volume(r.music, -1, 10);
  EXPECT_EQ(r.ch(2).volume, 128);
}

TEST(HostNotes, TheTickUpdatesHostNotesWithoutASong) {
  Rig r(2);
  Instrument inst = plain_instrument();
  inst.program[0] = CMD_SLIDE_UP | 0x10;
  inst.program_period = 1;
  music_play_note(r.music, 1, &inst, 48 * 256, -1);
  // With no song, one tick still runs the instrument program, and the slide with argument 0x10
  // raises the pitch by 0x40 while the position stays 0.
  EXPECT_EQ(r.tick(), 1);
  EXPECT_EQ(r.ch(1).pitch, 0x3000 + 0x40);
  EXPECT_EQ(r.music.position, 0);
}

}  // namespace
}  // namespace qev
