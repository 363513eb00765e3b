/*
 * Drives the sequencer tick by tick through a Rig and checks how the song position, each track's
 * pattern, row and sequence entry, and the channels' notes move. row_length measures a row by
 * ticking until music.position changes. Songs are built from empty patterns plus the one step or
 * command under test, mostly at speed 1 so each tick is one row.
 */
#include <gtest/gtest.h>

#include "tests/music/rig.h"

namespace qev {
namespace {

using test::add_entry;
using test::add_pattern;
using test::empty_pattern;
using test::note_step;
using test::Rig;

// Ticks until the position changes; returns how many ticks the row lasted.
int row_length(Rig& r) {
  // Gives up after 1000 ticks so a position that never changes cannot hang the test.
  const uint16_t at = r.music.position;
  int n = 0;
  while (r.music.position == at && n < 1000) {
    r.tick();
    ++n;
  }
  return n;
}

// Even positions last speed1 and odd ones speed2, so three rows take 6, 3 and 6 ticks and leave
// the position at 3.
TEST(Sequencer, RowsAlternateBetweenTheTwoSpeeds) {
  Rig r;
  test::init_song(r.song, 1);
  r.song.speed1 = 6;
  r.song.speed2 = 3;
  r.start();
  EXPECT_EQ(row_length(r), 6);
  EXPECT_EQ(row_length(r), 3);
  EXPECT_EQ(row_length(r), 6);
  EXPECT_EQ(r.music.position, 3);

  r.start(5);  // an odd start position begins with the short row
  EXPECT_EQ(row_length(r), 3);
  EXPECT_EQ(row_length(r), 6);

  r.song.speed1 = r.song.speed2 = 0;  // a speed of 0 lasts one tick
  r.start();
  EXPECT_EQ(row_length(r), 1);
}

// Start at 300 with entries at 0, 256 and 512: row 44 of the entry at 256. sequence_index 2 is one
// past that entry. Channel 1's entry there has only 44 steps, rows 0..43, so it has no pattern.
TEST(Sequencer, StartInsideAPatternFindsTheEntryAndRow) {
  Rig r;
  test::init_song(r.song, 2, 1000);
  const uint16_t long_pat = add_pattern(r.song, empty_pattern(64));
  const uint16_t short_pat = add_pattern(r.song, empty_pattern(44));
  add_entry(r.song, 0, 0, long_pat);
  add_entry(r.song, 0, 256, long_pat);
  add_entry(r.song, 0, 512, long_pat);
  add_entry(r.song, 1, 0, long_pat);
  add_entry(r.song, 1, 256, short_pat);
  add_entry(r.song, 1, 512, long_pat);
  r.start(300);
  r.tick();
  EXPECT_EQ(r.track(0).pattern, &r.song.patterns[long_pat]);
  EXPECT_EQ(r.track(0).row, 44);
  EXPECT_EQ(r.track(0).sequence_index, 2);
  EXPECT_EQ(r.track(1).pattern, nullptr);  // row 44 lies beyond its 44 steps
  EXPECT_EQ(r.track(1).sequence_index, 2);
}

// After the last of three rows the track has no pattern and row 0, while the position runs on to
// 3.
TEST(Sequencer, TracksAdvanceAndRunOutOfTheirPattern) {
  Rig r;
  test::init_song(r.song, 1);
  r.song.speed1 = r.song.speed2 = 1;
  add_entry(r.song, 0, 0, add_pattern(r.song, empty_pattern(3)));
  r.start();
  r.tick();
  EXPECT_EQ(r.track(0).row, 1);
  r.tick();
  EXPECT_EQ(r.track(0).row, 2);
  r.tick();
  EXPECT_EQ(r.track(0).pattern, nullptr);
  EXPECT_EQ(r.track(0).row, 0);
  EXPECT_EQ(r.music.position, 3);
}

// The goto on row 15 sends track 0 back to row 0 while the position goes on to 16. After 40 ticks
// the position reaches 40, and the next tick plays row 0 of the entry there.
TEST(Sequencer, GotoRowLoopsOneTrackWhileThePositionRunsOn) {
  Rig r;
  test::init_song(r.song, 1, 200);
  r.song.speed1 = r.song.speed2 = 1;
  Pattern p = empty_pattern(16);
  p.steps[15].command = CMD_GOTO_ROW | 0;
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
  add_entry(r.song, 0, 40, add_pattern(r.song, empty_pattern(8)));
  r.start();
  r.ticks(16);
  EXPECT_EQ(r.music.position, 16);
  EXPECT_EQ(r.track(0).row, 0);
  EXPECT_EQ(r.track(0).pattern, &r.song.patterns[0]);
  r.ticks(24);  // position 40: the next entry takes over
  r.tick();
  EXPECT_EQ(r.track(0).pattern, &r.song.patterns[1]);
  EXPECT_EQ(r.track(0).row, 1);
}

// Rows 0..5 play, then the skip moves the position to the 64-row pattern's end; the next tick
// reads the entry there.
TEST(Sequencer, SkipPatternJumpsThePositionPastThePattern) {
  Rig r;
  test::init_song(r.song, 3, 300);
  r.song.speed1 = r.song.speed2 = 1;
  Pattern skip = empty_pattern(64);
  skip.steps[5].command = CMD_SKIP_PATTERN | 0x33;  // the parameter is not used
  const uint16_t a = add_pattern(r.song, std::move(skip));
  add_entry(r.song, 0, 0, a);
  add_entry(r.song, 0, 64, add_pattern(r.song, empty_pattern(64)));
  r.start();
  r.ticks(6);
  EXPECT_EQ(r.music.position, 64);
  EXPECT_EQ(r.track(0).pattern, nullptr);
  r.tick();
  EXPECT_EQ(r.track(0).pattern, &r.song.patterns[1]);

  // Two channels skipping on the same row add both amounts.
  Rig two;
  test::init_song(two.song, 2, 300);
  two.song.speed1 = two.song.speed2 = 1;
  Pattern s1 = empty_pattern(64);
  s1.steps[5].command = CMD_SKIP_PATTERN;
  Pattern s2 = empty_pattern(20);
  s2.steps[5].command = CMD_SKIP_PATTERN;
  add_entry(two.song, 0, 0, add_pattern(two.song, std::move(s1)));
  add_entry(two.song, 1, 0, add_pattern(two.song, std::move(s2)));
  two.start();
  two.ticks(6);
  // Each skip adds its pattern's rows after row 5 to the normal step: 5 + (64 - 6) + (20 - 6) + 1
  // = 78.
  EXPECT_EQ(two.music.position, 5 + 58 + 14 + 1);
}

// tick() returns 1 while playing. At length 4 the position wraps to loop point 2 and the track
// forgets its entry, so the next tick rescans and plays row 2, leaving row 3.
TEST(Sequencer, SongEndLoopsOrStops) {
  Rig r;
  test::init_song(r.song, 1, 4);
  r.song.speed1 = r.song.speed2 = 1;
  r.song.loop_point = 2;
  add_entry(r.song, 0, 0, add_pattern(r.song, empty_pattern(64)));
  r.start();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.tick(), 1);
  EXPECT_EQ(r.music.position, 2);
  EXPECT_EQ(r.track(0).pattern, nullptr);
  EXPECT_EQ(r.track(0).sequence_index, 0);
  r.tick();  // the sequence is scanned again from its first entry
  EXPECT_EQ(r.track(0).pattern, &r.song.patterns[0]);
  EXPECT_EQ(r.track(0).row, 3);

  // With looping off, the fourth tick returns 0 and leaves position 4 at tick 0; another call
  // still plays a row.
  r.song.flags = SONG_NO_LOOP;
  r.start();
  r.ticks(3);
  EXPECT_EQ(r.tick(), 0);
  EXPECT_EQ(r.music.position, 4);
  EXPECT_EQ(r.music.tick, 0);
  EXPECT_EQ(r.tick(), 0);  // called again it plays row 4 and ends again
  EXPECT_EQ(r.music.position, 5);
}

// Delay 3 holds the note until tick 3, though the column volume already acts on tick 0 and is
// applied again after the note.
TEST(Sequencer, NoteDelayTriggersLateAndRepeatsTheColumnVolume) {
  Rig r;
  test::init_song(r.song, 1);
  Pattern p = empty_pattern(4);
  p.steps[0] = note_step(48, 0, CMD_NOTE_DELAY | 3, 0x40);
  p.steps[1] = note_step(50, 0, CMD_NOTE_DELAY | 6);  // never within a 6-tick row
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
  r.start();
  r.tick();
  EXPECT_EQ(r.ch(0).flags & MCH_ACTIVE, 0u);
  EXPECT_EQ(r.track(0).note_volume, 0x40);  // the column acts on tick 0 without a note
  r.ticks(2);
  EXPECT_EQ(r.ch(0).flags & MCH_ACTIVE, 0u);
  r.tick();  // tick 3: the note, then the column's volume again
  EXPECT_NE(r.ch(0).flags & MCH_ACTIVE, 0u);
  EXPECT_EQ(r.ch(0).pitch, 48 * 256);
  EXPECT_EQ(r.track(0).note_volume, 0x40);
  EXPECT_EQ(r.level(0), 0x40);
  r.ticks(8);
  EXPECT_EQ(r.ch(0).pitch, 48 * 256);
}

// Entry offset 16 moves note 36 to 52.
TEST(Sequencer, TranspositionAndSpecialNotes) {
  Rig r;
  test::init_song(r.song, 1);
  r.song.speed1 = r.song.speed2 = 1;
  Pattern p = empty_pattern(8);
  p.steps[0] = note_step(36);
  p.steps[1] = note_step(0xF0);  // above the note range: not transposed
  p.steps[2] = note_step(0xEF);  // +16 wraps to 0xFF: no note
  p.steps[3] = note_step(0xEE);  // +16 lands on the release code
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)), 16);
  r.start();
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 52 * 256);
  r.tick();
  EXPECT_EQ(r.ch(0).base_pitch, 0xF000);
  r.tick();
  EXPECT_EQ(r.ch(0).base_pitch, 0xF000);
  EXPECT_EQ(r.synth(0).envelope.state, ENV_ATTACK);
  r.tick();
  EXPECT_EQ(r.synth(0).envelope.state, ENV_RELEASE);
}

// Absent indexes leave the previous note and instrument in place rather than reading outside the
// song.
TEST(Sequencer, IndexesThatPointNowhereAreAbsent) {
  Rig r;
  test::init_song(r.song, 2);
  r.song.speed1 = r.song.speed2 = 1;
  Pattern p = empty_pattern(8);
  p.steps[0] = note_step(48, 0);
  p.steps[1] = note_step(50, 7);            // no instrument 7: nothing plays
  p.steps[2] = note_step(NOTE_RELEASE, 7);  // but a release still releases
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
  add_entry(r.song, 1, 0, 99);  // no pattern 99
  r.start();
  r.tick();
  const Instrument* inst = r.ch(0).instrument;
  ASSERT_NE(inst, nullptr);
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 48 * 256);
  EXPECT_EQ(r.ch(0).instrument, inst);
  EXPECT_EQ(r.track(1).pattern, nullptr);
  r.tick();
  EXPECT_EQ(r.synth(0).envelope.state, ENV_RELEASE);
}

// With period 3, one channel at a time keeps its level of 100 for three ticks in turn, so tick 7
// sounds channel 2.
TEST(Sequencer, MultiplexingLetsOneChannelSoundAtATime) {
  Rig r(4);
  test::init_song(r.song, 4);
  r.song.flags = SONG_MULTIPLEX;
  r.song.multiplex_period = 3;
  Pattern p = empty_pattern(64);
  p.steps[0] = note_step(48, 0, 0, 100);
  const uint16_t pat = add_pattern(r.song, std::move(p));
  for (int ch = 0; ch < 4; ++ch) add_entry(r.song, ch, 0, pat);
  r.start();
  for (int t = 0; t < 24; ++t) {
    r.tick();
    const int sounding = (t / 3) % 4;
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(r.level(ch), ch == sounding ? 100 : 0) << "tick " << t << " channel " << ch;
    }
  }
  // The last multiplex tick, 23, left channel 3 sounding; period 0 leaves those levels as they
  // were.
  r.song.multiplex_period = 0;  // period 0 turns it off: the levels stay
  r.tick();
  EXPECT_EQ(r.level(0), 0);
  EXPECT_EQ(r.level(3), 100);
}

}  // namespace
}  // namespace qev
