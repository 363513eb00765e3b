// Channels a host works on: its own notes from the song's instruments, and
// mute and solo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/song.h"
#include "music/music.h"
#include "player/channels.h"
#include "player/player.h"
#include "tools/songgen/generator.h"

namespace qev {
namespace {

// Every row starts as this step, so only rows set on purpose carry a note or an instrument.
PatternStep empty_step() { return PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE}; }

// Three channels; channel 0 plays a held note, the others nothing.
Song* three_channel_song() {
  // The song is allocated with new, and the caller deletes it; Playing does this in its
  // destructor.
  auto* s = new Song{};
  s->channel_count = 3;
  // Six ticks per row at 50 ticks per second.
  s->speed1 = s->speed2 = 6;
  s->rate = 50;
  s->song_length = 64;
  s->channel_volume.fill(128);
  Instrument inst;
  inst.synth_flags = CHN_SAW;
  inst.attack = 1;
  inst.decay = 4;
  inst.sustain = 31;
  inst.release = 2;
  inst.volume = 128;
  inst.base_note = 48;
  // Every program word is PROG_EMPTY, the same value separate_channels_song writes over commands
  // that reach the whole song.
  inst.program.fill(PROG_EMPTY);
  // Two instruments that differ only in the synth flag, so instrument 1 is a real index with a
  // pointer of its own for LiveNotes to check.
  s->instruments.assign(2, inst);
  s->instruments[1].synth_flags = CHN_PULSE;
  s->instrument_count = 2;
  Pattern p;
  p.steps.assign(64, empty_step());
  p.step_count = 64;
  p.steps[0] = PatternStep{48, 0, 0, 0, VOLUME_NONE};
  s->patterns.push_back(p);
  s->pattern_count = 1;
  // Only channel 0 has a sequence entry, which puts pattern 0 at position 0. Channels 1 and 2 get
  // nothing to play, so they stay free for live notes.
  s->sequences[0].push_back(SequenceEntry{0, 0, 0});
  s->sequence_length[0] = 1;
  return s;
}

// Members are set up in declaration order, so the player exists before the song is built and
// played. The destructor frees the player before it deletes the song the player was given.
struct Playing {
  Player* player = player_create(22050);
  Song* song = three_channel_song();
  Playing() { player_play(player, song, 0); }
  ~Playing() {
    player_free(player);
    delete song;
  }
  // player_fill takes a byte count: two int16 samples make four bytes per frame, so 100 frames are
  // 200 samples and 400 bytes.
  std::vector<int16_t> render(uint32_t frames) {
    std::vector<int16_t> out(2 * frames);
    player_fill(player, out.data(), 4 * frames);
    return out;
  }
};

TEST(LiveNotes, PlayOnAFreeChannelAtTheGivenVolumeAndRelease) {
  Playing p;
  // The first tick comes before frame 0, so 100 frames are enough for channel 0's note to start.
  p.render(100);  // the song's first tick: channel 0 sounds
  EXPECT_EQ(player_channel_free(p.player, 0), 0);
  EXPECT_EQ(player_channel_free(p.player, 2), 1);

  // The highest silent channel is chosen.
  EXPECT_EQ(player_note_on(p.player, -1, 1, 60, 96), 2);
  EXPECT_EQ(player_channel_free(p.player, 2), 0);
  // The live note is recorded twice: as a pointer into the song's instruments plus a volume on the
  // music channel, and as the engine envelope's volume.
  EXPECT_EQ(p.player->music.channels[2].instrument, &p.song->instruments[1]);
  EXPECT_EQ(p.player->music.channels[2].volume, 96);
  EXPECT_EQ(p.player->engine.channels[2].envelope.volume, 96);
  // Channel 2 is now busy, so -1 picks the next silent channel down, which is 1.
  EXPECT_EQ(player_note_on(p.player, -1, 0, 62, 128), 1);

  // The note is heard: the render differs from one without it.
  Playing quiet;
  quiet.render(100);
  EXPECT_NE(p.render(2000), quiet.render(2000));

  // The release then runs for a full second of frames, after which channel 2 is free again.
  // Channel 1 got no note-off, so it still sounds.
  EXPECT_TRUE(player_note_off(p.player, 2));
  p.render(22050);
  EXPECT_EQ(player_channel_free(p.player, 2), 1);
  EXPECT_EQ(player_channel_free(p.player, 1), 0);
}

TEST(LiveNotes, RefusedArguments) {
  Playing p;
  struct Case {
    const char* what;
    int32_t channel, instrument, note, volume;
  };
  // The song has three channels and two instruments. Each case steps just past one of the limits
  // the code accepts: channel -1 to 2, instrument 0 to 1, note 0 to 119, volume 0 to 128.
  const Case cases[] = {
      {"channel beyond the engine's", 3, 0, 60, 100}, {"channel below -1", -2, 0, 60, 100},
      {"no such instrument", 0, 2, 60, 100},          {"negative instrument", 0, -1, 60, 100},
      {"note too high", 0, 0, 120, 100},              {"negative note", 0, 0, -1, 100},
      {"volume too high", 0, 0, 60, 129},             {"negative volume", 0, 0, 60, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player_note_on(p.player, c.channel, c.instrument, c.note, c.volume), -1) << c.what;
  }
  EXPECT_FALSE(player_note_off(p.player, 3));
  EXPECT_EQ(player_channel_free(p.player, -1), -1);
  EXPECT_EQ(player_note_on(nullptr, 0, 0, 60, 100), -1);
  EXPECT_FALSE(player_note_off(nullptr, 0));
  EXPECT_EQ(player_channel_free(nullptr, 0), -1);

  // Without a song there is no instrument to play.
  player_stop(p.player);
  // Without a song the call gives PLAYER_NOTE_NO_SONG, which tells this case apart from the -1 of
  // bad arguments.
  EXPECT_EQ(player_note_on(p.player, 0, 0, 60, 100), PLAYER_NOTE_NO_SONG);
}


// A generated song whose channels do not reach each other or the whole
// song: no sync or ring source but the channel itself, no effect bus, no
// command that changes the pace, the position, the global volume or a bus,
// no multiplexing. Each channel's sound is then its own.
Song* separate_channels_song(uint64_t seed) {
  auto* s = new Song{};
  SongGenOptions options;
  options.max_channels = 6;
  songgen_make(*s, seed, options);
  // Multiplexing and effect bus settings are turned off for the whole song before the instruments
  // and patterns are cleaned.
  s->flags &= ~SONG_MULTIPLEX;
  s->fx_settings = {};
  // The 0x7F00 mask keeps the command kind and drops its argument, so for example CMD_SET_SPEED
  // with any speed matches.
  const auto whole_song = [](uint16_t command) {
    switch (command & 0x7F00) {
      case CMD_SET_SPEED: case CMD_SET_RATE: case CMD_SKIP_PATTERN: case CMD_GLOBAL_VOLUME_SLIDE:
      case CMD_SET_GLOBAL_VOLUME: case CMD_SET_DOWNSAMPLE: case CMD_SET_FX_BUS: case CMD_SET_SYNC_SOURCE:
      case CMD_SET_RING_SOURCE:
        return true;
      default:
        return false;
    }
  };
  // The change is made to every instrument, not only the ones the patterns use.
  for (Instrument& inst : s->instruments) {
    inst.sync_source = 0xFF;
    inst.ring_mod_source = 0xFF;
    inst.synth_flags &= ~CHN_FX_BUS;
    for (uint16_t& w : inst.program) {
      // Only words below PROG_LOOP_BEGIN are treated as commands; any word at or above it stays as
      // it is.
      if (w < PROG_LOOP_BEGIN && whole_song(w)) w = PROG_EMPTY;
    }
  }
  for (Pattern& p : s->patterns) {
    for (PatternStep& step : p.steps) {
      // A command of 0 leaves the step's note, instrument and volume in place.
      if (whole_song(step.command)) step.command = 0;
    }
  }
  return s;
}

// Renders blocks of 700 frames (runs of every length between ticks), with
// `before` called before each block.
template <typename Before>
std::vector<int16_t> render_song(Song* song, int blocks, Before before) {
  // Each call builds a new player, so any two renders of equal songs start from the same state and
  // can be compared sample by sample.
  Player* player = player_create(22050);
  player_play(player, song, 0);
  std::vector<int16_t> out(static_cast<size_t>(blocks) * 1400);
  for (int b = 0; b < blocks; ++b) {
    before(player, b);
    // A block is 700 frames: 1400 samples, or 2800 bytes.
    player_fill(player, out.data() + static_cast<size_t>(b) * 1400, 2800);
  }
  player_free(player);
  return out;
}

// The overload with no hook renders the song untouched.
std::vector<int16_t> render_song(Song* song, int blocks) {
  return render_song(song, blocks, [](Player*, int) {});
}

bool silent(const std::vector<int16_t>& v) {
  for (int16_t x : v) {
    if (x != 0) return false;
  }
  return true;
}

TEST(MuteSolo, MutedChannelSoundsAsIfItsNotesWereGone) {
  for (uint64_t seed : {3u, 5u, 9u, 14u, 27u}) {
    Song* song = separate_channels_song(seed);
    const int channels = song->channel_count;
    // A silent song would make every comparison below pass with nothing heard.
    ASSERT_FALSE(silent(render_song(song, 60))) << "seed " << seed;
    for (int k = 0; k < channels; ++k) {
      const std::vector<int16_t> muted =
          render_song(song, 60, [k](Player* p, int b) { if (b == 0) player_set_mute(p, k, true); });
      Song* without = separate_channels_song(seed);
      without->sequences[k].clear();
      without->sequence_length[k] = 0;
      EXPECT_EQ(muted, render_song(without, 60)) << "seed " << seed << ", channel " << k;
      delete without;
    }
    // Solo is the mute of all the others.
    const int k = static_cast<int>(seed % static_cast<uint64_t>(channels));
    const std::vector<int16_t> solo =
        render_song(song, 60, [k](Player* p, int b) { if (b == 0) player_set_solo(p, k, true); });
    const std::vector<int16_t> others_muted = render_song(song, 60, [k, channels](Player* p, int b) {
      // Every channel is set once, with k unmuted on purpose, so the state matches what solo alone
      // would give.
      for (int c = 0; b == 0 && c < channels; ++c) player_set_mute(p, c, c != k);
    });
    EXPECT_EQ(solo, others_muted) << "seed " << seed;
    delete song;
  }
}

TEST(MuteSolo, AllMutedIsSilentAndAMutedChannelRunsOn) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    Song song;
    songgen_make(song, seed);
    // These songs are not cleaned like separate_channels_song, yet muting all MAX_CHANNELS
    // channels must still give silence.
    const std::vector<int16_t> all_muted = render_song(&song, 40, [](Player* p, int b) {
      for (int c = 0; b == 0 && c < MAX_CHANNELS; ++c) player_set_mute(p, c, true);
    });
    EXPECT_TRUE(silent(all_muted)) << "seed " << seed;
  }
  // Unmuted again, the channel carries on exactly where it would have been.
  Song* song = separate_channels_song(14);
  const std::vector<int16_t> plain = render_song(song, 60);
  const std::vector<int16_t> muted_a_while = render_song(song, 60, [](Player* p, int b) {
    // Channel 0 is muted before block 10 and unmuted before block 30.
    if (b == 10 || b == 30) player_set_mute(p, 0, b == 10);
  });
  EXPECT_NE(plain, muted_a_while);
  // From sample 30 * 1400 on, which is frame 21000 and the start of block 30, the output equals
  // the plain render, so the muted channel kept running.
  EXPECT_TRUE(std::equal(plain.begin() + 30 * 1400, plain.end(), muted_a_while.begin() + 30 * 1400));
  delete song;
}

TEST(MuteSolo, AudibleChannels) {
  Playing p;  // three channels
  // Bit n stands for channel n; three channels give 0x7.
  EXPECT_EQ(player_audible(p.player), 0x7u);
  EXPECT_TRUE(player_set_mute(p.player, 1, true));
  EXPECT_EQ(player_audible(p.player), 0x5u);
  // Solo on channel 1 leaves only channel 1, and channel 1 is muted, so no bit is left.
  EXPECT_TRUE(player_set_solo(p.player, 1, true));  // a muted channel stays unheard
  EXPECT_EQ(player_audible(p.player), 0x0u);
  EXPECT_TRUE(player_set_solo(p.player, 2, true));
  // Channel 2 is now soloed as well. Channel 1 is still muted, so only bit 2 remains.
  EXPECT_EQ(player_audible(p.player), 0x4u);
  EXPECT_TRUE(player_set_mute(p.player, 1, false));
  EXPECT_EQ(player_audible(p.player), 0x6u);
  EXPECT_TRUE(player_set_solo(p.player, 1, false));
  EXPECT_TRUE(player_set_solo(p.player, 2, false));
  EXPECT_EQ(player_audible(p.player), 0x7u);
  // Channel 32 and channel -1 are refused, and so is a null player.
  EXPECT_FALSE(player_set_mute(p.player, 32, true));
  EXPECT_FALSE(player_set_solo(p.player, -1, true));
  EXPECT_FALSE(player_set_mute(nullptr, 0, true));
  EXPECT_EQ(player_audible(nullptr), 0u);
}

}  // namespace
}  // namespace qev
