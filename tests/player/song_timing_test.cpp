// The exact length against real renders: each render stops at the tick in
// which the song is over for the (repeats + 1)-th time, as a host that plays
// it that often hears it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "app/embedded_song.h"
#include "format/song.h"
#include "music/music.h"
#include "player/player.h"
#include "player/song_timing.h"
#include "synth/envelope_step.h"
#include "tools/songgen/generator.h"

namespace qev {
namespace {

// Frames a render of the song image gives before it is over, through the
// player's own end of song.
uint64_t rendered_frames(const std::vector<uint8_t>& image, uint32_t rate, int32_t repeats) {
  Player* player = player_create(rate);
  Song* song = player_load_song_memory(player, image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_NE(song, nullptr);
  if (song == nullptr) {
    player_free(player);
    return 0;
  }
  player_set_repeat(player, repeats);
  player_play(player, song, 0);
  constexpr uint32_t kChunk = 8192;
  static int16_t buffer[2 * kChunk];
  uint64_t frames = 0;
  for (;;) {
    const uint32_t got = player_render(player, buffer, kChunk);
    frames += got;
    if (got < kChunk) break;
  }
  player_free(player);
  player_free_song(song);
  return frames;
}

SongFrames timing_of(const std::vector<uint8_t>& image, uint32_t rate, int32_t repeats) {
  Song* song = player_load_song_memory(nullptr, image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_NE(song, nullptr);
  SongFrames t;
  if (song != nullptr) {
    EXPECT_TRUE(song_timing(*song, rate, repeats, t));
    player_free_song(song);
  }
  return t;
}

std::vector<uint8_t> generated(uint64_t seed, int32_t max_channels = 8) {
  Song song;
  SongGenOptions options;
  options.max_channels = max_channels;
  songgen_make(song, seed, options);
  return song_write(song);
}

void expect_agrees(const std::vector<uint8_t>& image, const char* name, uint32_t rate, int32_t repeats) {
  const SongFrames t = timing_of(image, rate, repeats);
  EXPECT_EQ(t.frames, rendered_frames(image, rate, repeats)) << name << " at " << rate << " Hz, repeats " << repeats;
  if (repeats == 0) {
    EXPECT_EQ(t.frames, t.pass_frames) << name;
  }
  EXPECT_LE(t.loop_start_frame, t.frames == t.pass_frames ? t.pass_frames * 2 + 1 : t.frames) << name;
}

// A rate set by the program of an instrument whose own program period is
// 0: a legato note names it while another instrument's program runs, and
// the running program goes on with the new instrument's steps.
TEST(ExactLength, ARateFromTheProgramOfALegatoInstrument) {
  Song song;
  SongGenOptions options;
  options.kind = SongKind::Busy;
  options.max_channels = 16;
  songgen_make(song, 13, options);
  expect_agrees(song_write(song), "busy/16 seed 13", 44100, 0);
}

TEST(ExactLength, BuiltinSongAgreesWithItsRender) {
  const std::vector<uint8_t> image(embedded_song, embedded_song + embedded_song_size);
  expect_agrees(image, "builtin", 44100, 0);
}

// Every generated song of the render corpus, and more of them with more
// channels, at the front end's rate; some at other rates and round the loop
// several times.
TEST(ExactLength, GeneratedSongsAgreeWithTheirRenders) {
  char name[32];
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::snprintf(name, sizeof name, "gen-%03llu", static_cast<unsigned long long>(seed));
    expect_agrees(generated(seed), name, 44100, 0);
  }
  for (uint64_t seed = 41; seed <= 60; ++seed) {
    std::snprintf(name, sizeof name, "gen-%03llu/16", static_cast<unsigned long long>(seed));
    expect_agrees(generated(seed, 16), name, 44100, 0);
  }
  const uint32_t rates[] = {8000, 22050, 48000, 65535};
  for (uint64_t seed = 61; seed <= 68; ++seed) {
    std::snprintf(name, sizeof name, "gen-%03llu", static_cast<unsigned long long>(seed));
    expect_agrees(generated(seed), name, rates[seed % 4], static_cast<int32_t>(seed % 3) + 1);
  }
}

// Where rows first start, against a render one frame at a time. Rows the
// pass jumps over are found by neither.
TEST(ExactLength, RowStartFramesAgreeWithTheRender) {
  constexpr uint32_t kRate = 8000;
  std::vector<std::vector<uint8_t>> images;
  images.emplace_back(embedded_song, embedded_song + embedded_song_size);
  for (uint64_t seed = 1; seed <= 4; ++seed) images.push_back(generated(seed));
  for (const std::vector<uint8_t>& image : images) {
    Player* player = player_create(kRate);
    Song* song = player_load_song_memory(player, image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_NE(song, nullptr);
    // Worked out before the play, which moves the song's pace on.
    // Some rows spread over the song, each a walk of its own.
    const int32_t length = song->song_length;
    std::vector<int32_t> rows;
    for (int32_t k = 0; k < 6; ++k) rows.push_back(length * k / 6);
    rows.push_back(length - 1);
    std::vector<uint64_t> found;
    for (const int32_t row : rows) {
      SongFrames t;
      ASSERT_TRUE(song_timing(*song, kRate, 0, t, nullptr, row));
      found.push_back(t.row_start_frame);
      // The walk that stops at the row finds it alike (or misses it alike).
      SongFrames upto;
      const bool reached = song_row_start(*song, kRate, row, upto);
      ASSERT_EQ(reached, t.row_start_frame != UINT64_MAX) << "row " << row;
      if (reached) {
        EXPECT_EQ(upto.row_start_frame, t.row_start_frame) << "row " << row;
        EXPECT_EQ(upto.loop_start_frame, row >= song->loop_point ? t.loop_start_frame : t.row_start_frame);
      }
    }
    std::vector<uint64_t> starts(song->song_length, UINT64_MAX);
    player_set_repeat(player, 0);
    player_play(player, song, 0);
    // The player shows the position its next tick plays: a row starts at the
    // frame whose tick moves the player on from the row's first tick.
    int16_t frame_out[2];
    int32_t row = 0, tick = 0;
    player_get_row_tick(player, &row, &tick);
    for (uint64_t frame = 0; player_render(player, frame_out, 1) == 1; ++frame) {
      int32_t next_row = 0, next_tick = 0;
      player_get_row_tick(player, &next_row, &next_tick);
      if ((next_row != row || next_tick != tick) && tick == 0 && row >= 0 &&
          row < static_cast<int32_t>(starts.size()) && starts[static_cast<size_t>(row)] == UINT64_MAX) {
        starts[static_cast<size_t>(row)] = frame;
      }
      row = next_row;
      tick = next_tick;
    }
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(found[k], starts[static_cast<size_t>(rows[k])]) << "row " << rows[k] << " of a song of " << length;
    }
    player_free(player);
    player_free_song(song);
  }
}

// Hand-made songs for the cases the generator meets only by chance.
PatternStep empty_step() { return PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE}; }

Song small_song(uint16_t length, uint16_t pattern_rows) {
  Song s;
  s.channel_count = 2;
  s.speed1 = 6;
  s.speed2 = 3;
  s.rate = 50;
  s.song_length = length;
  s.channel_volume.fill(128);
  Instrument inst;
  inst.synth_flags = CHN_TRIANGLE;
  inst.attack = 2;
  inst.decay = 10;
  inst.sustain = 20;
  inst.release = 3;
  inst.volume = 128;
  inst.base_note = 48;
  inst.program.fill(PROG_EMPTY);
  s.instruments.assign(1, inst);
  s.instrument_count = 1;
  Pattern p;
  p.steps.assign(pattern_rows, empty_step());
  p.step_count = pattern_rows;
  s.patterns.push_back(p);
  s.pattern_count = 1;
  for (int c = 0; c < 2; ++c) {
    for (uint16_t pos = 0; pos < length; pos = static_cast<uint16_t>(pos + pattern_rows)) {
      s.sequences[c].push_back(SequenceEntry{pos, 0, 0});
    }
    s.sequence_length[c] = static_cast<uint16_t>(s.sequences[c].size());
  }
  return s;
}

TEST(ExactLength, PaceAndPositionCommandsAgreeWithTheRender) {
  struct Case {
    const char* name;
    void (*edit)(Song&);
  };
  const Case cases[] = {
      {"no loop", [](Song& s) { s.flags |= SONG_NO_LOOP; }},
      {"loop point inside", [](Song& s) { s.loop_point = 40; }},
      {"skip over the loop point",
       [](Song& s) {
         s.loop_point = 20;
         s.patterns[0].steps[5].command = CMD_SKIP_PATTERN;
       }},
      {"go to row", [](Song& s) { s.patterns[0].steps[15].command = CMD_GOTO_ROW | 2; }},
      {"speed and rate changes",
       [](Song& s) {
         s.patterns[0].steps[3].command = CMD_SET_SPEED | 0x25;
         s.patterns[0].steps[9].command = CMD_SET_RATE | 77;
         s.patterns[0].steps[20].command = CMD_SET_RATE | 0;  // taken as 1 tick a second
         s.patterns[0].steps[21].command = CMD_SET_RATE | 200;
       }},
      {"speed 0", [](Song& s) { s.patterns[0].steps[1].command = CMD_SET_SPEED | 0x00; }},
      {"rate faster than the sample rate",
       [](Song& s) {
         s.rate = 255;
         s.loop_point = 7;
       }},
      {"empty song", [](Song& s) { s.song_length = 0; }},
  };
  for (const Case& c : cases) {
    Song s = small_song(64, 32);
    c.edit(s);
    const std::vector<uint8_t> image = song_write(s);
    for (int32_t repeats : {0, 2}) expect_agrees(image, c.name, 8000, repeats);
  }
}

// An instrument program that changes the tick rate runs only while its note
// sounds, so the length hangs on when the release ends.
TEST(ExactLength, RateChangesFromInstrumentProgramsFollowTheEnvelopes) {
  Song s = small_song(64, 32);
  Instrument& inst = s.instruments[0];
  inst.program_period = 1;
  inst.program[0] = CMD_SET_RATE | 90;
  inst.program[1] = CMD_SET_RATE | 35;
  inst.program[2] = PROG_JUMP | 0;
  inst.release = 9;
  s.patterns[0].steps[0] = PatternStep{48, 0, 0, 0, VOLUME_NONE};
  s.patterns[0].steps[4] = PatternStep{NOTE_RELEASE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE};
  s.patterns[0].steps[20] = PatternStep{50, 0, 0, CMD_KEY_OFF | 2, VOLUME_NONE};
  for (int release : {1, 6, 9, 14}) {
    inst.release = static_cast<uint8_t>(release);
    const std::vector<uint8_t> image = song_write(s);
    for (int32_t repeats : {0, 1}) expect_agrees(image, "program rate", 22050, repeats);
  }
}

TEST(ExactLength, LoopStartAndRepeats) {
  Song s = small_song(64, 32);
  s.speed2 = 6;
  s.loop_point = 32;
  SongFrames t;
  ASSERT_TRUE(song_timing(s, 44100, 3, t));
  // 64 rows of 6 ticks of 882 frames; the last tick of the last row is not
  // heard: the song is over as it begins.
  EXPECT_EQ(t.pass_frames, (64u * 6u - 1u) * 882u);
  EXPECT_EQ(t.loop_start_frame, 32u * 6u * 882u);
  EXPECT_EQ(t.frames, t.pass_frames + 3u * 32u * 6u * 882u);
  // The song itself keeps its pace, although playback writes into it.
  s.patterns[0].steps[0].command = CMD_SET_SPEED | 0x44;
  ASSERT_TRUE(song_timing(s, 44100, 0, t));
  EXPECT_EQ(s.speed1, 6);
  EXPECT_EQ(t.pass_frames, (64u * 4u - 1u) * 882u);

  // Many trips round the loop cost no more than two.
  ASSERT_TRUE(song_timing(s, 44100, 1000000, t));
  EXPECT_EQ(t.frames, t.pass_frames + 1000000ull * 32u * 4u * 882u);

  s.flags |= SONG_NO_LOOP;
  ASSERT_TRUE(song_timing(s, 44100, 5, t));
  EXPECT_EQ(t.frames, t.pass_frames);
  EXPECT_EQ(t.loop_start_frame, t.pass_frames);
  EXPECT_TRUE(song_timing(s, 44100, -1, t));
  s.flags &= ~SONG_NO_LOOP;
  EXPECT_FALSE(song_timing(s, 44100, -1, t));
}

// A pattern skip can carry the position round past 65,535, back to an
// earlier row: the pass then walks more rows than the song has. Beyond
// twice 65,536 rows the song is taken as never ending.
TEST(ExactLength, PositionsThatRunRoundPast65535) {
  auto rewinding = [](int channels) {
    Song s = small_song(64, 32);
    s.song_length = 65535;
    s.channel_count = static_cast<uint8_t>(channels);
    s.speed1 = s.speed2 = 1;
    s.rate = 255;
    Pattern p;
    p.steps.assign(35536, empty_step());
    p.step_count = 35536;
    p.steps[0].command = CMD_SKIP_PATTERN;  // 60,000 + 35,535 runs round to 29,999
    s.patterns.assign(1, p);
    for (int c = 0; c < MAX_CHANNELS; ++c) {
      s.sequences[c].clear();
      s.sequence_length[c] = 0;
    }
    for (int c = 0; c < channels; ++c) {
      s.sequences[c].assign(1, SequenceEntry{static_cast<uint16_t>(60000 + c), 0, 0});
      s.sequence_length[c] = 1;
    }
    return s;
  };
  expect_agrees(song_write(rewinding(1)), "one rewind", 8000, 0);
  SongFrames t;
  EXPECT_FALSE(song_timing(rewinding(8), 8000, 0, t));
}

// The stage-at-a-time envelope against the sample-by-sample one.
TEST(ExactLength, EnvelopeAdvanceMatchesStepping) {
  SynthEngine e;
  e.sample_rate = 44100;
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    SynthEnvelope env;
    env.attack = static_cast<uint8_t>(rng() % 6);
    env.decay = static_cast<uint8_t>(rng() % 40);
    env.sustain = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng() % 256);
    env.release = static_cast<uint8_t>(rng() % 30);
    env.state = static_cast<uint8_t>(rng() % 5);
    env.level = rng() % 0x1000000;
    const uint8_t rates[] = {env.attack, env.decay, env.release, 0, 0};
    env.delta = synth_env_rate(e, rates[env.state]);
    uint32_t flags = CHN_ACTIVE | CHN_TRIANGLE;
    if (rng() % 8 == 0) flags |= CHN_WAVE | CHN_WAVE_DIRECT;
    if (rng() % 8 == 0) flags |= CHN_BUZZ;
    const uint64_t frames = rng() % 3 == 0 ? rng() % 50 : rng() % 200000;

    SynthEnvelope stepped = env;
    uint32_t stepped_flags = flags;
    for (uint64_t k = 0; k < frames; ++k) stepped_flags = synth_env_step(e, stepped_flags, 0, stepped);
    SynthEnvelope advanced = env;
    const uint32_t advanced_flags = song_timing_env_advance(e, flags, advanced, frames);

    ASSERT_EQ(advanced_flags, stepped_flags) << "round " << round;
    ASSERT_EQ(advanced.state, stepped.state) << "round " << round;
    if ((flags & CHN_BUZZ) == 0) {
      ASSERT_EQ(advanced.level, stepped.level) << "round " << round;
      ASSERT_EQ(advanced.delta, stepped.delta) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace qev
