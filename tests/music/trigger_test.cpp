/*
 * Checks how a note is triggered and then driven tick by tick: pitch from the note, level from
 * four volumes, channel choice, and the copy of instrument settings into the synth channel. It
 * then checks the row rules for notes without an instrument, slides, legato, portamento and
 * vibrato. Expected oscillator increments come from `increment_for_pitch`, which follows the same
 * frequency path as the engine. `RowRig` loads one pattern on channel 0 and starts the song, so
 * each `tick` plays one row at speed 1.
 */
#include <gtest/gtest.h>

#include "tests/music/rig.h"

namespace qev {
namespace {

using test::add_entry;
using test::add_pattern;
using test::empty_pattern;
using test::note_step;
using test::osc_increment_for;
using test::plain_instrument;
using test::Rig;

// Masks the table frequency with the state's `frequency_mask` before dividing, the same order the
// divide-by-four case expects, then converts the result to an oscillator increment.
uint32_t increment_for_pitch(const Rig& r, int32_t pitch, uint32_t divisor = 1) {
  return osc_increment_for(static_cast<uint16_t>((note_frequency(pitch) & r.music.frequency_mask) / divisor));
}

// The pitch is (note + base_note - 48) × 256 + fine_tune. For example, base 60 and note 36 give 48
// × 256 = 0x3000, and base 40 and note 0 give -2048, which is 0xF800 in 16 bits. With
// `INST_LOCK_NOTE` the note is ignored and base_note × 256 is used.
TEST(Trigger, PitchFromNoteBaseNoteAndFineTune) {
  struct Case {
    uint8_t base_note;
    int8_t fine_tune;
    uint32_t flags;
    uint8_t note;
    uint16_t pitch;
  };
  const Case cases[] = {
      {48, 0, 0, 36, 0x2400},
      {60, 0, 0, 36, 0x3000},
      {60, 0, INST_LOCK_NOTE, 36, 0x3C00},
      {60, 0, INST_LOCK_NOTE, 90, 0x3C00},
      {48, -16, 0, 36, 0x23F0},
      {40, 0, 0, 0, 0xF800},  // below zero wraps in 16 bits
  };
  for (const Case& c : cases) {
    Rig r;
    Instrument inst = plain_instrument();
    inst.base_note = c.base_note;
    inst.fine_tune = c.fine_tune;
    inst.flags = c.flags;
    EXPECT_EQ(music_trigger_note(r.music, 0, &inst, static_cast<uint16_t>(c.note * 256), -1), 0);
    EXPECT_EQ(r.ch(0).pitch, c.pitch) << int{c.base_note} << " " << int{c.note};
    EXPECT_EQ(r.ch(0).base_pitch, c.pitch);
    EXPECT_EQ(r.ch(0).target_pitch, c.pitch);
    // After any trigger, `fixed_pitch` is expected to be 0xFFFF.
    EXPECT_EQ(r.ch(0).fixed_pitch, 0xFFFF);
    EXPECT_NE(r.synth(0).flags & CHN_ACTIVE, 0u);
    EXPECT_EQ(r.ch(0).flags, MCH_ACTIVE);
  }
}

// The level is the note volume scaled by the master, global and channel volumes in turn, each
// scaled as v × x / 128 and truncated. With `INST_RELATIVE_VOLUME` the instrument volume is a
// fourth factor. For all factors at 100, the steps are 78, 60, 46 and 35. An instrument volume of
// 176 can push the level past 128, giving 137 for a note volume of 100.
TEST(Trigger, LevelFromTheFourVolumes) {
  struct Case {
    uint32_t flags;
    uint8_t instrument_volume, master, global, channel;
    int32_t note_volume;
    uint8_t level;
  };
  const Case cases[] = {
      {INST_RELATIVE_VOLUME, 64, 128, 128, 128, 128, 64},  // the instrument scales the note
      {0, 64, 128, 128, 128, 128, 128},                    // the note replaces the instrument
      {0, 128, 64, 128, 128, 100, 50},
      {0, 128, 128, 64, 64, 100, 25},
      {INST_RELATIVE_VOLUME, 176, 128, 128, 128, 100, 137},  // louder than full
      {INST_RELATIVE_VOLUME, 100, 100, 100, 100, 100, 35},   // each division truncates
  };
  for (const Case& c : cases) {
    Rig r;
    Instrument inst = plain_instrument();
    inst.flags = c.flags;
    inst.volume = c.instrument_volume;
    MusicChannel ch;
    ch.instrument = &inst;
    ch.volume = c.channel;
    r.music.master_volume = c.master;
    r.music.global_volume = c.global;
    uint8_t note = 0, level = 0;
    // The note volume passed in comes back unchanged in the first output.
    music_update_volume(r.music, note, ch, level, c.note_volume);
    EXPECT_EQ(note, c.note_volume);
    EXPECT_EQ(level, c.level) << int{c.instrument_volume} << " " << c.note_volume;
  }
}

TEST(Trigger, NoteVolumeAtTheTriggerComesFromTheInstrument) {
  Rig r;
  Instrument inst = plain_instrument();
  inst.volume = 176;
  // Without the relative flag the note volume becomes the instrument's 176. With the flag it is
  // 128, and the level is still 128 × 176 / 128 = 176.
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  EXPECT_EQ(r.track(0).note_volume, 176);
  EXPECT_EQ(r.level(0), 176);
  inst.flags = INST_RELATIVE_VOLUME;
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  EXPECT_EQ(r.track(0).note_volume, 128);
  EXPECT_EQ(r.level(0), 176);
}

TEST(Trigger, ChoosesTheHighestFreeChannelOrARandomOne) {
  Rig r(8);
  Instrument inst = plain_instrument();
  for (int ch = 0; ch < 8; ++ch) {
    if (ch != 2 && ch != 5) music_trigger_note(r.music, ch, &inst, 48 * 256, -1);
  }
  // Channels 5 and then 2 are the free ones, taken highest first. Once all eight are busy, the
  // channel is the next random value from the state's generator modulo 8.
  EXPECT_EQ(music_trigger_note(r.music, -1, &inst, 48 * 256, -1), 5);
  EXPECT_EQ(music_trigger_note(r.music, -1, &inst, 48 * 256, -1), 2);
  r.music.random.state = 77;
  MusicRandom reference{77};
  const int expected = music_random_next(reference) % 8;
  EXPECT_EQ(music_trigger_note(r.music, -1, &inst, 48 * 256, -1), expected);
}

TEST(Trigger, CopiesTheInstrumentIntoTheChannelWithinRange) {
  Rig r(4);
  Instrument inst = plain_instrument();
  inst.synth_flags = CHN_SAW | CHN_WAVE | CHN_ACTIVE | CHN_BUZZ;
  inst.fx_bus = 13;
  inst.fm_feedback = 12;
  inst.fm_flags = FM_WAVE;
  inst.fm_wave = 200;
  inst.wave = 3;
  inst.sync_source = 0xFF;
  inst.ring_mod_source = 20;
  inst.filter_mode = 2;
  inst.lfsr_control = 9;
  inst.fm_harmonic = 0x12;
  inst.fm_modulation = 77;
  inst.fm_attack_start = 5;
  inst.attack = 7;
  inst.release = 9;
  // Several fields are limited on the way in: fx bus 13 becomes 5, FM feedback 12 becomes 4, and a
  // ring source of 20 becomes 3, the last of four engine channels. A sync source of 0xFF means the
  // triggering channel itself. A missing wave number gives a null wave pointer.
  music_trigger_note(r.music, 1, &inst, 48 * 256, 100);
  const SynthChannel& s = r.synth(1);
  // The stored active and buzz bits of `synth_flags` are not copied into the synth channel.
  EXPECT_EQ(s.flags & ~CHN_ACTIVE, CHN_SAW | CHN_WAVE);  // the stored active and buzz bits do nothing
  EXPECT_EQ(s.fx_bus, 5u);
  EXPECT_EQ(s.fm.feedback, 4);
  EXPECT_EQ(s.fm.wave, nullptr);  // no wave 200
  EXPECT_EQ(s.wave, &r.engine.waves[3]);
  EXPECT_EQ(s.sync_source, 1);  // 0xFF is the channel itself
  EXPECT_EQ(s.ring_source, 3);  // limited to the last engine channel
  EXPECT_EQ(s.filter_mode, 2);
  EXPECT_EQ(s.lfsr_control, 9u);
  EXPECT_EQ(s.fm.harmonic, 0x12);
  EXPECT_EQ(s.fm.envelope.volume, 77);
  EXPECT_EQ(s.fm.start_level, 5);
  EXPECT_EQ(s.envelope.attack, 7);
  EXPECT_EQ(s.envelope.release, 9);
  EXPECT_EQ(s.pan, 100);

  inst.wave = 128;
  music_trigger_note(r.music, 1, &inst, 48 * 256, -1);
  EXPECT_EQ(r.synth(1).wave, nullptr);
  EXPECT_EQ(r.synth(1).pan, 100);  // -1 keeps the pan
}

TEST(Trigger, ProgramRestartsUnlessTheInstrumentSaysNot) {
  Rig r;
  Instrument inst = plain_instrument();
  inst.program_period = 3;
  MusicChannel& c = r.ch(0);
  c.program_pos = 7;
  c.program_tick = 2;
  c.program_loops = 4;
  // A trigger restarts the program at position 0 and tick 0 with a loop count of 1.
  // `INST_NO_PROG_RESTART` leaves the position where it was.
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  EXPECT_EQ(c.flags, MCH_ACTIVE | MCH_PROGRAM);
  EXPECT_EQ(c.program_period, 3);
  EXPECT_EQ(c.program_pos, 0);
  EXPECT_EQ(c.program_tick, 0);
  EXPECT_EQ(c.program_loops, 1);
  inst.flags = INST_NO_PROG_RESTART;
  c.program_pos = 7;
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  EXPECT_EQ(c.program_pos, 7);
}

TEST(Trigger, OscillatorsPlayTheChordOnlyForMultiOscillatorInstruments) {
  Rig r;
  Instrument inst = plain_instrument();
  r.track(0).arp_note1 = 4;
  r.track(0).arp_note2 = 7;
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  // Without `INST_MULTIOSC` the arpeggio notes are ignored and oscillators 1 and 2 stay silent.
  EXPECT_EQ(r.synth(0).osc[0].increment, increment_for_pitch(r, 0x3000));
  EXPECT_EQ(r.synth(0).osc[1].increment, 0u);
  EXPECT_EQ(r.synth(0).osc[2].increment, 0u);

  inst.flags = INST_MULTIOSC;
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  // Oscillators 1 and 2 play the arpeggio offsets in semitones: 0x3000 + 4 × 256 = 0x3400 and
  // 0x3000 + 7 × 256 = 0x3700.
  EXPECT_EQ(r.synth(0).osc[1].increment, increment_for_pitch(r, 0x3400));
  EXPECT_EQ(r.synth(0).osc[2].increment, increment_for_pitch(r, 0x3700));

  // An arpeggio note of 0 turns its oscillator off instead of doubling the root.
  r.track(0).arp_note1 = 0;
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  EXPECT_EQ(r.synth(0).osc[1].increment, 0u);

  // A pitch of exactly 0 switches oscillator 0 off.
  music_set_pitch(r.music, 0, 0, true, 1);
  EXPECT_EQ(r.synth(0).osc[0].increment, 0u);
}

TEST(Trigger, DivideByFourLowersOnlyTheOscillators) {
  Rig r;
  r.music.frequency_mask = 0xFFFFFFF0;
  Instrument inst = plain_instrument();
  inst.flags = INST_BUZZ;
  music_trigger_note(r.music, 0, &inst, 57 * 256, -1);
  const uint32_t buzz_delta = r.synth(0).envelope.delta;
  EXPECT_EQ(r.synth(0).osc[0].increment, increment_for_pitch(r, 0x3900));

  inst.flags = INST_BUZZ | INST_FREQ_DIV4;
  music_trigger_note(r.music, 0, &inst, 57 * 256, -1);
  // 7040 has no bits in the low nibble, so the mask leaves it whole, and the division gives 1760.
  // The buzz envelope's delta is unchanged by the divide.
  EXPECT_EQ(r.synth(0).osc[0].increment, osc_increment_for(7040 / 4));  // masked, then divided
  EXPECT_EQ(r.synth(0).envelope.delta, buzz_delta);
}

TEST(Trigger, NoiseAttackSoundsNoiseForTheFirstTickOnly) {
  Rig r;
  test::init_song(r.song, 1);
  r.song.instruments[0].flags = INST_NOISE_ATTACK;
  r.song.instruments[0].synth_flags = CHN_PULSE | CHN_SAW;
  Pattern p = empty_pattern(8);
  p.steps[0] = note_step(48);
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
  r.start();
  // With `INST_NOISE_ATTACK` the first tick sounds noise, and the next tick restores the
  // instrument's own waveform bits.
  r.tick();
  EXPECT_EQ(r.synth(0).flags & CHN_WAVEFORM_MASK, CHN_NOISE);
  r.tick();
  EXPECT_EQ(r.synth(0).flags & CHN_WAVEFORM_MASK, CHN_PULSE | CHN_SAW);
}

TEST(Trigger, PulseWidthSwingsAroundTheTrackBase) {
  Rig r;
  Instrument inst = plain_instrument();
  inst.flags = INST_SET_PW;
  inst.pulse_width = 0x400;
  inst.pwm_speed = 64;  // the first update lands on the sine's peak
  inst.pwm_depth = 64;
  music_trigger_note(r.music, 0, &inst, 48 * 256, -1);
  // The track keeps the instrument's base width of 0x400, and the synth gets that base plus the
  // modulation, 254 at the sine's peak.
  EXPECT_EQ(r.track(0).pulse_width, 0x400);
  EXPECT_EQ(r.synth(0).pulse_width, 0x400 + 254);
}

// Rows of one pattern on channel 0 at speed 1, for the note rules of a row.
struct RowRig : Rig {
  // Pattern steps are copied from row 0 onward into a 16-row pattern. The instrument has volume
  // 100 and slide speed 0x40, so the slide and volume rules below can be traced.
  explicit RowRig(std::initializer_list<PatternStep> steps) {
    test::init_song(song, 1);
    song.speed1 = song.speed2 = 1;
    song.instruments[0].volume = 100;
    song.instruments[0].slide_speed = 0x40;
    Pattern p = empty_pattern(16);
    int i = 0;
    for (const PatternStep& s : steps) p.steps[i++] = s;
    add_entry(song, 0, 0, add_pattern(song, std::move(p)));
    start();
  }
};

TEST(RowNote, ANoteWithoutInstrumentKeepsItsVolume) {
  // `INSTRUMENT_KEEP` keeps the 0x30 from the volume column, while naming instrument 0 resets the
  // volume to the instrument's 100.
  RowRig r({note_step(48, 0, 0, 0x30), note_step(50, INSTRUMENT_KEEP), note_step(52, 0)});
  r.tick();
  EXPECT_EQ(r.track(0).note_volume, 0x30);
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 50 * 256);
  EXPECT_EQ(r.track(0).note_volume, 0x30);
  EXPECT_EQ(r.level(0), 0x30);
  r.tick();  // naming the instrument resets the volume
  EXPECT_EQ(r.track(0).note_volume, 100);
  EXPECT_EQ(r.level(0), 100);
}

TEST(RowNote, ASlideWithoutInstrumentGetsTheTriggerVolume) {
  // A slide step without an instrument still retriggers at full instrument volume. The porta speed
  // 0x41 moves the pitch up once on that tick.
  RowRig r({note_step(48, 0, 0, 0x30), note_step(60, INSTRUMENT_KEEP, 0, VOLUME_NONE, STEP_SLIDE)});
  r.tick();
  r.tick();
  EXPECT_EQ(r.track(0).note_volume, 100);
  EXPECT_EQ(r.ch(0).target_pitch, 60 * 256);
  EXPECT_EQ(r.track(0).porta_speed, 0x41);  // the slide speed with its lowest bit set
  // The retriggered note starts at the old pitch and slides one step.
  EXPECT_EQ(r.ch(0).pitch, 48 * 256 + 0x41);
  EXPECT_EQ(r.ch(0).ticks, 1u);
}

TEST(RowNote, LegatoChangesThePitchWithoutRetrigger) {
  // Legato moves the pitch and target to the new note without touching `base_pitch`, and the tick
  // count goes on rather than restarting.
  RowRig r({note_step(48), note_step(55, INSTRUMENT_KEEP, 0, VOLUME_NONE, STEP_LEGATO)});
  r.tick();
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 55 * 256);
  EXPECT_EQ(r.ch(0).target_pitch, 55 * 256);
  EXPECT_EQ(r.ch(0).base_pitch, 48 * 256);
  EXPECT_EQ(r.ch(0).ticks, 2u);
  EXPECT_EQ(r.synth(0).osc[0].increment, increment_for_pitch(r, 55 * 256));
}

TEST(RowNote, PortamentoSlidesWithoutRetriggerAtItsOwnSpeed) {
  // The command's argument 0x80 is the porta speed. The next row's argument 0 sets the speed to 0,
  // so only the target changes.
  RowRig r({note_step(48), note_step(50, INSTRUMENT_KEEP, CMD_PORTAMENTO | 0x80), note_step(60, INSTRUMENT_KEEP, CMD_PORTAMENTO)});
  r.tick();
  r.tick();
  EXPECT_EQ(r.ch(0).target_pitch, 50 * 256);
  EXPECT_EQ(r.ch(0).pitch, 48 * 256 + 0x80);
  EXPECT_EQ(r.ch(0).ticks, 2u);
  r.tick();  // speed 0: the target moves, the pitch stays
  EXPECT_EQ(r.ch(0).target_pitch, 60 * 256);
  EXPECT_EQ(r.ch(0).pitch, 48 * 256 + 0x80);
  EXPECT_EQ(r.track(0).porta_speed, 0);
}

TEST(RowNote, PortamentoStopsAtItsTarget) {
  RowRig r({note_step(48), note_step(47, INSTRUMENT_KEEP, CMD_PORTAMENTO | 0xC0)});
  // After the slide's first tick the pitch is 0xC0 below 48 × 256. Another 0xC0 step would pass 47
  // × 256, so the pitch lands on the target and stays there.
  r.ticks(2);
  EXPECT_EQ(r.ch(0).pitch, 48 * 256 - 0xC0);
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 47 * 256);
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 47 * 256);
}

// A slide-up argument of 3 adds 12 per tick for all six ticks of the row. The seventh tick starts
// the empty next row, so the pitch holds at +72.
TEST(RowNote, VolumeColumnAndSlideOnTheNoteRow) {
  // At speed 6 the note sounds with the column's volume and its pitch rises
  // by 12 on every tick of the row.
  Rig r;
  test::init_song(r.song, 1);
  Pattern p = empty_pattern(4);
  p.steps[0] = note_step(48, 0, CMD_SLIDE_UP | 0x03, 0x40);
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
  r.start();
  for (int k = 0; k < 6; ++k) {
    r.tick();
    EXPECT_EQ(r.ch(0).pitch, 48 * 256 + 12 * (k + 1)) << k;
    EXPECT_EQ(r.track(0).note_volume, 0x40);
  }
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 48 * 256 + 72);
}

// The case list shows that the step's vibrato flag and the instrument's vibrato flag cancel each
// other, as does a vibrato command with the instrument flag. A command's depth nibble times 4
// replaces the default depth of 32, and a nibble of 0 falls back to the instrument's depth.
TEST(ChannelUpdate, VibratoFollowsTheStepAndTheInstrument) {
  struct Case {
    uint32_t inst_flags;
    uint8_t ctrl;
    uint16_t command;
    int32_t vib;  // pitch offset sent on the note's tick
  };
  // Square shape, first update at phase 32 -> x 16 -> +127.
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, STEP_VIBRATO, 0, 127 * 32 / 64},
      {INST_VIBRATO, 0, 0, 127 * 32 / 64},
      {INST_VIBRATO, STEP_VIBRATO, 0, 0},
      {0, 0, CMD_VIBRATO | 0x00, 127 * 32 / 64},
      {0, 0, CMD_VIBRATO | 0x83, 127 * 12 / 64},  // speed 32 again, depth 12
      {0, 0, CMD_VIBRATO | 0x80, 127 * 32 / 64},  // depth nibble 0: the instrument's
      {INST_VIBRATO, 0, CMD_VIBRATO | 0x83, 0},
  };
  for (const Case& c : cases) {
    RowRig r({note_step(48, 0, c.command, VOLUME_NONE, c.ctrl)});
    // Speed 2 keeps the note's tick from being the last of its row, so vibrato is not suppressed
    // by the next-row check.
    r.song.speed1 = r.song.speed2 = 2;
    r.song.instruments[0].flags = c.inst_flags;
    r.song.instruments[0].vib_shape = 4;
    r.tick();
    EXPECT_EQ(r.synth(0).osc[0].increment, increment_for_pitch(r, 48 * 256 + c.vib))
        << std::hex << c.inst_flags << " " << int{c.ctrl} << " " << c.command;
  }
}

TEST(ChannelUpdate, VibratoOnTheLastTickLooksAtTheNextRow) {
  RowRig r({note_step(48, 0, 0, VOLUME_NONE, STEP_VIBRATO), test::empty_step()});
  r.song.speed1 = r.song.speed2 = 2;
  r.song.instruments[0].vib_shape = 4;
  r.tick();
  EXPECT_EQ(r.track(0).vibrato_phase, 32);
  // On the row's last tick the update looks ahead to the next step. The empty step asks for no
  // vibrato, so the phase stays at 32 and the pitch is sent unmodulated.
  r.tick();  // the row ends before the update: the next step asks for nothing
  EXPECT_EQ(r.track(0).vibrato_phase, 32);
  EXPECT_EQ(r.synth(0).osc[0].increment, increment_for_pitch(r, 48 * 256));
}

// A vibrato delay of 10 reduces the depth from 32 to 22 on the first tick, then drops by one per
// tick.
TEST(ChannelUpdate, VibratoDelayFadesTheDepthIn) {
  RowRig r({note_step(48, 0, 0, VOLUME_NONE, STEP_VIBRATO)});
  r.song.speed1 = r.song.speed2 = 2;
  r.song.instruments[0].vib_shape = 4;
  r.song.instruments[0].vib_delay = 10;
  r.song.instruments[0].vib_speed = 4;
  r.tick();
  EXPECT_EQ(r.synth(0).osc[0].increment, increment_for_pitch(r, 48 * 256 + 127 * 22 / 64));
  EXPECT_EQ(r.track(0).vibrato_delay, 9);
}

// Fine tune 20 plus the ramp's -48 gives a negative pitch, which reaches the oscillator as
// frequency 0, and so increment 0.
TEST(ChannelUpdate, PitchBelowZeroIsSentAsZero) {
  RowRig r({note_step(0, 0, 0, VOLUME_NONE, STEP_VIBRATO)});
  r.song.speed1 = r.song.speed2 = 2;
  r.song.instruments[0].fine_tune = 20;
  r.song.instruments[0].vib_shape = 1;  // ramp: x 16 gives -96, a pitch offset of -48
  r.tick();
  EXPECT_EQ(r.ch(0).pitch, 20);
  EXPECT_EQ(r.synth(0).osc[0].increment, 0u);
}

// Once the synth channel's active flag is cleared, the next tick marks the music channel inactive
// and stops counting its ticks.
TEST(ChannelUpdate, ChannelsWhoseSoundEndedStopUpdating) {
  RowRig r({note_step(48, 0, CMD_SLIDE_UP | 1)});
  r.tick();
  r.synth(0).flags &= ~CHN_ACTIVE;  // the release has ended
  const uint32_t ticks = r.ch(0).ticks;
  r.tick();
  EXPECT_EQ(r.ch(0).flags & MCH_ACTIVE, 0u);
  EXPECT_EQ(r.ch(0).ticks, ticks);
}

}  // namespace
}  // namespace qev
