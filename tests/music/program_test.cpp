#include <gtest/gtest.h>

#include <vector>

#include "tests/music/rig.h"

namespace qev {
namespace {

using test::plain_instrument;
using test::Rig;

// A note of an instrument with the given program, started on channel 0 of a
// rig without song; each tick then runs the program once.
struct ProgramRig : Rig {
  Instrument inst = plain_instrument();
  ProgramRig(std::initializer_list<uint16_t> steps, uint8_t period) {
    int i = 0;
    for (uint16_t s : steps) inst.program[i++] = s;
    inst.program_period = period;
    music_trigger_note(music, 0, &inst, 48 * 256, -1);
  }
  bool running() { return (ch(0).flags & MCH_PROGRAM) != 0; }
  // Ticks until the program stops; returns how many ran (at most `limit`).
  int run_out(int limit) {
    int n = 0;
    while (running() && n < limit) {
      tick();
      ++n;
    }
    return n;
  }
};

TEST(Program, StepsLastTheirPeriodAndTheEndStopsIt) {
  ProgramRig r({0x0C40, 0x0C20, PROG_END}, 2);
  std::vector<int> volumes, running;
  for (int t = 0; t < 6; ++t) {
    r.tick();
    volumes.push_back(r.track(0).note_volume);
    running.push_back(r.running());
  }
  EXPECT_EQ(volumes, (std::vector<int>{0x40, 0x40, 0x20, 0x20, 0x20, 0x20}));
  EXPECT_EQ(running, (std::vector<int>{1, 1, 1, 1, 0, 0}));
}

TEST(Program, ArpeggioWithAJumpThatCostsNoTick) {
  ProgramRig r({0x0000, 0x0004, 0x0007, PROG_JUMP | 0}, 1);
  std::vector<int> offsets;
  for (int t = 0; t < 7; ++t) {
    r.tick();
    offsets.push_back(r.ch(0).arp_offset);
  }
  EXPECT_EQ(offsets, (std::vector<int>{0, 4, 7, 0, 4, 7, 0}));
  // The offset reaches the oscillators as whole semitones.
  EXPECT_EQ(r.synth(0).osc[0].increment, test::osc_increment_for(note_frequency(0x3000)));
  r.tick();
  EXPECT_EQ(r.synth(0).osc[0].increment, test::osc_increment_for(note_frequency(0x3400)));
}

// Which ticks set the volume: the test clears it after every tick.
std::vector<int> volume_ticks(ProgramRig& r, int ticks, int* ended_at) {
  std::vector<int> set;
  *ended_at = -1;
  for (int t = 0; t < ticks; ++t) {
    r.track(0).note_volume = 0;
    r.tick();
    if (r.track(0).note_volume != 0) set.push_back(t);
    if (*ended_at < 0 && !r.running()) *ended_at = t;
  }
  return set;
}

TEST(Program, LoopRunsItsBodyTheCountedTimes) {
  int ended = 0;
  ProgramRig two({PROG_LOOP_BEGIN, 0x0C40, 0x0C20, PROG_LOOP | 3, PROG_END}, 1);
  EXPECT_EQ(volume_ticks(two, 8, &ended), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ended, 6);

  // A body of one plain command spends a tick on every jump back.
  ProgramRig one({PROG_LOOP_BEGIN, 0x0C40, PROG_LOOP | 3, PROG_END}, 1);
  EXPECT_EQ(volume_ticks(one, 8, &ended), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(ended, 5);
}

TEST(Program, LoopCountsOneAndZero) {
  struct Case {
    uint8_t count;
    int passes;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{0, 256}}) {
    // Each pass slides the pitch up twice by 4.
    ProgramRig r({PROG_LOOP_BEGIN, 0x0101, 0x0101, static_cast<uint16_t>(PROG_LOOP | c.count), PROG_END}, 1);
    r.run_out(2000);
    EXPECT_EQ(r.ch(0).pitch, 0x3000 + 8 * c.passes) << int{c.count};
  }
  // Without a begin mark the loop goes back to step 0.
  ProgramRig r({0x0101, 0x0101, PROG_LOOP | 3, PROG_END}, 1);
  r.run_out(100);
  EXPECT_EQ(r.ch(0).pitch, 0x3000 + 8 * 3);
}

TEST(Program, UnitedStepsRunInTheSameTick) {
  ProgramRig r({PROG_UNITE | 0x0C10, 0x0B01, 0x0C50}, 1);
  r.tick();
  EXPECT_EQ(r.track(0).note_volume, 0x10);
  EXPECT_EQ(r.synth(0).flags & CHN_WAVEFORM_MASK, CHN_NOISE);
  r.tick();
  EXPECT_EQ(r.track(0).note_volume, 0x50);
}

TEST(Program, ARepeatedJumpEndsTheTickWithoutMoving) {
  ProgramRig r({PROG_UNITE | CMD_VOLUME_SLIDE | 0x01, PROG_JUMP | 0}, 1);
  r.tick();
  EXPECT_EQ(r.track(0).note_volume, 126);  // twice per tick
  r.tick();
  EXPECT_EQ(r.track(0).note_volume, 124);
  EXPECT_EQ(r.ch(0).program_pos, 0);
  EXPECT_TRUE(r.running());
}

TEST(Program, SpeedCommandSetsTheStepLengthFromTheNextTick) {
  ProgramRig r({0x0F04, 0x0C10, 0x0C20, PROG_END}, 1);
  std::vector<int> volumes;
  for (int t = 0; t < 7; ++t) {
    r.tick();
    volumes.push_back(r.track(0).note_volume);
  }
  EXPECT_EQ(volumes, (std::vector<int>{128, 0x10, 0x10, 0x10, 0x10, 0x20, 0x20}));
}

TEST(Program, PlainZeroStepIsAnArpeggio) {
  ProgramRig r({0x0005, 0x0000}, 1);
  r.tick();
  EXPECT_EQ(r.ch(0).arp_offset, 5);
  r.tick();
  EXPECT_EQ(r.ch(0).arp_offset, 0);
}

TEST(Program, AWalkExaminesAtMost1024StepsPerTick) {
  ProgramRig r({}, 1);
  r.inst.program.fill(PROG_UNITE | CMD_SLIDE_UP | 0x01);  // never ends by itself
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 0x3000 + 4 * 1024);
  EXPECT_EQ(r.ch(0).program_pos, 0);  // 1024 steps on: back where it began
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 0x3000 + 8 * 1024);
  EXPECT_TRUE(r.running());

  // Loop marks passed over count as examined steps too.
  ProgramRig marks({}, 1);
  marks.inst.program.fill(PROG_LOOP_BEGIN);
  marks.inst.program[5] = PROG_UNITE | CMD_SLIDE_UP | 0x01;
  marks.tick();
  EXPECT_EQ(marks.ch(0).pitch, 0x3000 + 4 * (1024 / 32));
}

TEST(Program, ANewInstrumentOnTheRowContinuesAtTheSamePosition) {
  Rig r;
  test::init_song(r.song, 1);
  r.song.speed1 = r.song.speed2 = 1;
  Instrument first = plain_instrument();
  first.program_period = 1;
  for (int i = 0; i < 4; ++i) first.program[i] = static_cast<uint16_t>(CMD_SET_VOLUME | (0x10 + i));
  Instrument second = first;
  for (int i = 0; i < 4; ++i) second.program[i] = static_cast<uint16_t>(CMD_SET_VOLUME | (0x20 + i));
  r.song.instruments = {first, second};
  r.song.instrument_count = 2;
  Pattern p = test::empty_pattern(4);
  p.steps[0] = test::note_step(48, 0);
  p.steps[2].instrument = 1;
  test::add_entry(r.song, 0, 0, test::add_pattern(r.song, std::move(p)));
  r.start();
  r.ticks(2);
  EXPECT_EQ(r.track(0).note_volume, 0x11);
  r.tick();
  EXPECT_EQ(r.track(0).note_volume, 0x22);
}

}  // namespace
}  // namespace qev
