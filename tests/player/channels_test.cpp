// Channels a host works on: its own notes from the song's instruments, and
// mute and solo.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/song.h"
#include "music/music.h"
#include "player/channels.h"
#include "player/player.h"

namespace qev {
namespace {

PatternStep empty_step() { return PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE}; }

// Three channels; channel 0 plays a held note, the others nothing.
Song* three_channel_song() {
  auto* s = new Song{};
  s->channel_count = 3;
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
  inst.program.fill(PROG_EMPTY);
  s->instruments.assign(2, inst);
  s->instruments[1].synth_flags = CHN_PULSE;
  s->instrument_count = 2;
  Pattern p;
  p.steps.assign(64, empty_step());
  p.step_count = 64;
  p.steps[0] = PatternStep{48, 0, 0, 0, VOLUME_NONE};
  s->patterns.push_back(p);
  s->pattern_count = 1;
  s->sequences[0].push_back(SequenceEntry{0, 0, 0});
  s->sequence_length[0] = 1;
  return s;
}

struct Playing {
  Player* player = player_create(22050);
  Song* song = three_channel_song();
  Playing() { player_play(player, song, 0); }
  ~Playing() {
    player_free(player);
    delete song;
  }
  std::vector<int16_t> render(uint32_t frames) {
    std::vector<int16_t> out(2 * frames);
    player_fill(player, out.data(), 4 * frames);
    return out;
  }
};

TEST(LiveNotes, PlayOnAFreeChannelAtTheGivenVolumeAndRelease) {
  Playing p;
  p.render(100);  // the song's first tick: channel 0 sounds
  EXPECT_EQ(player_channel_free(p.player, 0), 0);
  EXPECT_EQ(player_channel_free(p.player, 2), 1);

  // The highest silent channel is chosen.
  EXPECT_EQ(player_note_on(p.player, -1, 1, 60, 96), 2);
  EXPECT_EQ(player_channel_free(p.player, 2), 0);
  EXPECT_EQ(p.player->music.channels[2].instrument, &p.song->instruments[1]);
  EXPECT_EQ(p.player->music.channels[2].volume, 96);
  EXPECT_EQ(p.player->engine.channels[2].envelope.volume, 96);
  EXPECT_EQ(player_note_on(p.player, -1, 0, 62, 128), 1);

  // The note is heard: the render differs from one without it.
  Playing quiet;
  quiet.render(100);
  EXPECT_NE(p.render(2000), quiet.render(2000));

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
  EXPECT_EQ(player_note_on(p.player, 0, 0, 60, 100), -1);
}

}  // namespace
}  // namespace qev
