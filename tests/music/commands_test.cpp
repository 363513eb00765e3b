/*
 * Checks what single music commands do to one sounding channel by calling music_do_command
 * directly with a chosen command word, tick within the row and program flag. Each table row gets a
 * fresh CommandRig, optionally adjusts it through its before hook, runs its one command and hands
 * the rig to its check, so no row sees another row's state. The last four tests instead play short
 * patterns tick by tick, for effects that span ticks or rows: chord notes, retriggering and the
 * volume column.
 */
#include <gtest/gtest.h>

#include <functional>

#include "format/wave.h"
#include "tests/music/rig.h"

namespace qev {
namespace {

using test::add_entry;
using test::add_pattern;
using test::empty_pattern;
using test::note_step;
using test::Rig;

// Channel 0 of a one-channel song holds a sounding note of instrument 0.
struct CommandRig : Rig {
  // Every case starts from the same state: a one-channel song with its plain instrument, playback
  // started, and note 48 triggered on channel 0, so the pitch most checks compare against is 48 *
  // 256 = 0x3000 and the envelope level starts at 128.
  CommandRig() {
    test::init_song(song, 1);
    start();
    music_trigger_note(music, 0, &song.instruments[0], 48 * 256, -1);
    int16_t samples[100] = {};
    // Gives wave 1 a hundred zeroed 16-bit samples so the wave offset case has data to seek into;
    // it expects parameter 0x800 to land on sample 50.
    wave_set_data(engine.waves[1], samples, 100, WAVE_FMT_S16, 1, 1, 1);
  }
  // k is the tick within the row; from_program runs the command as if it came from an instrument
  // program rather than a pattern.
  void run(uint16_t command, int32_t k = 0, bool from_program = false) {
    music_do_command(music, 0, k, command, from_program);
  }
};

// before may be null and is then skipped; check is called unconditionally, so every row must
// supply one.
struct Case {
  const char* name;
  uint16_t command;
  int32_t k;
  bool from_program;
  std::function<void(CommandRig&)> before;
  std::function<void(CommandRig&)> check;
};

void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig r;
    if (c.before) c.before(r);
    r.run(c.command, c.k, c.from_program);
    c.check(r);
  }
}

// Requires both pitch and target_pitch to hold p, so a command that moved only one of them fails.
auto pitch_is(uint16_t p) {
  return [p](CommandRig& r) {
    EXPECT_EQ(r.ch(0).pitch, p);
    EXPECT_EQ(r.ch(0).target_pitch, p);
  };
}
// Moves only pitch, leaving target_pitch at 0x3000; since the checks then expect both at the new
// value, commands must work from pitch.
auto set_pitch(uint16_t p) {
  return [p](CommandRig& r) { r.ch(0).pitch = p; };
}

// Slides move 4 pitch units per parameter step on any tick, so 3 at tick 4 adds 12. Results are
// held at the 16-bit ends: 0xFF00 + 0xFF * 4 would be 0x102FC, so it stays 0xFFFF, and 0x20 - 0x10
// * 4 stops at 0.
TEST(Commands, PitchSlidesAndTransposeSaturate) {
  // Transposes and fine slides act only on tick 0. Transposes move whole semitones in the high
  // byte, and 0x5800 up 16 would be note 104, so it is capped at 0x5F00. Frequency slides scale
  // with the octave: 16 at 0x3000 moves 16, an octave lower 4186 * 16 / 2092 truncates to 32, and
  // near the top 1 still moves 1.
  run_cases({
      {"slide up saturates", CMD_SLIDE_UP | 0xFF, 0, false, set_pitch(0xFF00), pitch_is(0xFFFF)},
      {"slide up on later ticks", CMD_SLIDE_UP | 0x03, 4, false, nullptr, pitch_is(0x3000 + 12)},
      {"slide down stops at 0", CMD_SLIDE_DOWN | 0x10, 0, false, set_pitch(0x20), pitch_is(0)},
      {"transpose up caps at the top B", CMD_TRANSPOSE_UP | 0x10, 0, false, set_pitch(0x5800), pitch_is(0x5F00)},
      {"transpose up", CMD_TRANSPOSE_UP | 0x02, 0, false, nullptr, pitch_is(0x3200)},
      {"transpose down stops at 0", CMD_TRANSPOSE_DOWN | 0x03, 0, false, set_pitch(0x0200), pitch_is(0)},
      {"transpose only on tick 0", CMD_TRANSPOSE_DOWN | 0x03, 1, false, nullptr, pitch_is(0x3000)},
      {"fine slide up", CMD_FINE_SLIDE_UP | 2, 0, false, nullptr, pitch_is(0x3002)},
      {"united fine slide in a program raises", PROG_UNITE | CMD_FINE_SLIDE_UP | 2, 0, true, nullptr,
       pitch_is(0x3002)},
      {"fine slide only on tick 0", CMD_FINE_SLIDE_UP | 2, 1, false, nullptr, pitch_is(0x3000)},
      {"fine slide down", CMD_FINE_SLIDE_DOWN | 5, 0, false, set_pitch(3), pitch_is(0)},
      {"frequency slide at middle C moves xx", CMD_FREQ_SLIDE_UP | 16, 0, false, nullptr, pitch_is(0x3010)},
      {"frequency slide an octave down moves twice", CMD_FREQ_SLIDE_UP | 16, 0, false, set_pitch(0x2400),
       pitch_is(0x2400 + 4186 * 16 / 2092)},
      {"frequency slide high up moves at least 1", CMD_FREQ_SLIDE_UP | 1, 0, false, set_pitch(0x5000),
       pitch_is(0x5001)},
      {"frequency slide down", CMD_FREQ_SLIDE_DOWN | 16, 0, false, nullptr, pitch_is(0x3000 - 16)},
  });
}

// Each check compares the track's note_volume with the envelope level that level(0) reads, since
// volume commands feed one into the other.
TEST(Commands, VolumesUseByteArithmeticAndLimits) {
  auto note_volume = [](uint8_t v) { return [v](CommandRig& r) { r.track(0).note_volume = v; }; };
  auto volume_is = [](uint8_t note, uint8_t level) {
    return [note, level](CommandRig& r) {
      EXPECT_EQ(r.track(0).note_volume, note);
      EXPECT_EQ(r.level(0), level);
    };
  };
  // Volume slides act on any tick and fine or set volume only on tick 0, with up-moves held at
  // 128. Fine up computes 250 + 15 = 265 before limiting it to 128, where byte arithmetic alone
  // would give 9. A stored 176 slid up by 1 is expected to give 1. Note cut changes nothing until
  // its tick, then zeroes volume and level but keeps ENV_ATTACK.
  run_cases({
      {"slide down wraps to 0", CMD_VOLUME_SLIDE | 0x0F, 0, false, note_volume(10), volume_is(0, 0)},
      {"slide up limits at 128", CMD_VOLUME_SLIDE | 0xF0, 3, false, note_volume(120), volume_is(128, 128)},
      {"a loud note reads as a wrap", CMD_VOLUME_SLIDE | 0x10, 0, false, note_volume(176), volume_is(1, 1)},
      {"fine up limits the full sum", CMD_FINE_VOLUME_UP | 15, 0, false, note_volume(250), volume_is(128, 128)},
      {"fine down stops at 0", CMD_FINE_VOLUME_DOWN | 5, 0, false, note_volume(3), volume_is(0, 0)},
      {"fine volume only on tick 0", CMD_FINE_VOLUME_DOWN | 5, 2, false, note_volume(30), volume_is(30, 128)},
      {"set volume limits at 128", CMD_SET_VOLUME | 0xFF, 0, false, nullptr, volume_is(128, 128)},
      {"set volume on tick 0 only", CMD_SET_VOLUME | 0x20, 1, false, nullptr, volume_is(128, 128)},
      {"note cut waits for its tick", CMD_NOTE_CUT | 2, 1, false, nullptr, volume_is(128, 128)},
      {"note cut silences but keeps the key", CMD_NOTE_CUT | 2, 2, false, nullptr,
       [](CommandRig& r) {
         EXPECT_EQ(r.track(0).note_volume, 0);
         EXPECT_EQ(r.level(0), 0);
         EXPECT_EQ(r.synth(0).envelope.state, ENV_ATTACK);
       }},
      {"channel volume", CMD_SET_CHANNEL_VOLUME | 0x40, 0, false, note_volume(100),
       [](CommandRig& r) {
         EXPECT_EQ(r.ch(0).volume, 0x40);
         // The level is note volume scaled by channel volume out of 128: 100 * 0x40 / 128 = 50.
         EXPECT_EQ(r.level(0), 50);
       }},
      {"global volume slide", CMD_GLOBAL_VOLUME_SLIDE | 0x0F, 0, false, nullptr,
       [](CommandRig& r) {
         // 113 is 128 less the low nibble 15; with note volume 128 the level then equals the
         // global volume.
         EXPECT_EQ(r.music.global_volume, 113);
         EXPECT_EQ(r.level(0), 113);
       }},
      {"global volume slide wraps", CMD_GLOBAL_VOLUME_SLIDE | 0x3F, 0, false,
       [](CommandRig& r) { r.music.global_volume = 10; },
       [](CommandRig& r) { EXPECT_EQ(r.music.global_volume, 3); }},
      {"set global volume", CMD_SET_GLOBAL_VOLUME | 0xC0, 0, false,
       [](CommandRig& r) { r.music.global_volume = 10; },
       [](CommandRig& r) {
         // 0xC0 is above the limit and is held at 128.
         EXPECT_EQ(r.music.global_volume, 128);
         EXPECT_EQ(r.level(0), 128);
       }},
  });
}

// Slides keep pulse width and cutoff within 0..0x7FF, stopping at 0 going down, and the twelve-bit
// cutoff 0xFFF is held at 0x7FF. The set commands scale their byte: pulse width by 16 (0x80 to
// 0x800), coarse cutoff by 8 (0x10 to 0x80).
TEST(Commands, PulseWidthFilterAndPan) {
  // The filter-and-mode command splits its byte: the top bit picks mode 1 or 0, and the low seven
  // bits times 16 give the cutoff, so 0x90 and 0x10 both give 0x100. Pan starts at 64: left 5
  // gives 59 on a later tick or united in a program, and anything past the ends stops at 0 or 128.
  run_cases({
      {"pulse width down wraps to 0", CMD_PW_DOWN | 0x10, 0, false, [](CommandRig& r) { r.track(0).pulse_width = 5; },
       [](CommandRig& r) { EXPECT_EQ(r.track(0).pulse_width, 0); }},
      {"pulse width up limits", CMD_PW_UP | 0x20, 0, false, [](CommandRig& r) { r.track(0).pulse_width = 0x7F0; },
       [](CommandRig& r) { EXPECT_EQ(r.track(0).pulse_width, 0x7FF); }},
      {"set pulse width", CMD_SET_PW | 0x80, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.track(0).pulse_width, 0x800); }},
      {"cutoff up limits", CMD_CUTOFF_UP | 0x20, 0, false, [](CommandRig& r) { r.track(0).cutoff = 0x7F0; },
       [](CommandRig& r) { EXPECT_EQ(r.track(0).cutoff, 0x7FF); }},
      {"cutoff down wraps to 0", CMD_CUTOFF_DOWN | 0x20, 0, false, [](CommandRig& r) { r.track(0).cutoff = 0x10; },
       [](CommandRig& r) { EXPECT_EQ(r.track(0).cutoff, 0); }},
      {"twelve-bit cutoff limits", CMD_SET_CUTOFF | 0xFFF, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.track(0).cutoff, 0x7FF); }},
      {"coarse cutoff", CMD_SET_CUTOFF_COARSE | 0x10, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.track(0).cutoff, 0x80); }},
      {"resonance", CMD_SET_RESONANCE | 0x07, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.track(0).resonance, 3); }},
      {"filter type", CMD_SET_FILTER_TYPE | 0x35, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).filter_mode, 2); }},
      {"high-pass cutoff", CMD_SET_LP_HP | 0x90, 0, false, nullptr,
       [](CommandRig& r) {
         EXPECT_EQ(r.track(0).cutoff, 0x100);
         EXPECT_EQ(r.synth(0).filter_mode, 1);
       }},
      {"low-pass cutoff", CMD_SET_LP_HP | 0x10, 0, false, [](CommandRig& r) { r.synth(0).filter_mode = 1; },
       [](CommandRig& r) {
         EXPECT_EQ(r.track(0).cutoff, 0x100);
         EXPECT_EQ(r.synth(0).filter_mode, 0);
       }},
      {"pan left", CMD_PAN_LEFT | 5, 3, false, nullptr, [](CommandRig& r) { EXPECT_EQ(r.synth(0).pan, 59); }},
      {"united pan left in a program", PROG_UNITE | CMD_PAN_LEFT | 5, 0, true, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).pan, 59); }},
      {"pan left stops at 0", CMD_PAN_LEFT | 0x50, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).pan, 0); }},
      {"pan right stops at 128", CMD_PAN_RIGHT | 0x50, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).pan, 128); }},
      {"set pan above 128", CMD_SET_PAN | 200, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).pan, 128); }},
  });
}

// The downsample period scales its byte from 44100 to the 8000 rig rate: 0xC0 * 8000 / 44100
// truncates to 34, written to the bus the channel already uses. Out-of-range wave numbers give a
// null wave, and 0xFF as a sync or ring source clears the matching flag.
TEST(Commands, VoiceSettings) {
  run_cases({
      {"waveform bits", CMD_SET_WAVEFORM | 0xFF, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).flags & CHN_WAVEFORM_MASK, CHN_WAVEFORM_MASK); }},
      {"waveform triangle", CMD_SET_WAVEFORM | 0xC4, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).flags & CHN_WAVEFORM_MASK, CHN_TRIANGLE); }},
      {"effect bus", CMD_SET_FX_BUS | 0x0D, 0, false, nullptr, [](CommandRig& r) { EXPECT_EQ(r.synth(0).fx_bus, 5u); }},
      {"downsample the channel's bus", CMD_SET_DOWNSAMPLE | 0xC0, 0, false,
       [](CommandRig& r) { r.synth(0).fx_bus = 2; },
       [](CommandRig& r) { EXPECT_EQ(r.engine.buses[2].crusher.period, 0xC0 * int32_t{test::kRigRate} / 44100); }},
      {"fm modulation", CMD_SET_FM_MODULATION | 0xFF, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).fm.envelope.volume, 0x7F); }},
      {"fm feedback", CMD_SET_FM_FEEDBACK | 0x0C, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).fm.feedback, 4); }},
      {"fm harmonic", CMD_SET_FM_HARMONIC | 0x12, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).fm.harmonic, 0x12); }},
      {"fm wave", CMD_SET_FM_WAVE | 5, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).fm.wave, &r.engine.waves[5]); }},
      {"fm wave out of range", CMD_SET_FM_WAVE | 0x80, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).fm.wave, nullptr); }},
      {"wave", CMD_SET_WAVE | 5, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).wave, &r.engine.waves[5]); }},
      {"wave out of range", CMD_SET_WAVE | 0x80, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).wave, nullptr); }},
      {"wave offset", CMD_WAVE_OFFSET | 0x800, 0, false, [](CommandRig& r) { r.synth(0).wave = &r.engine.waves[1]; },
       [](CommandRig& r) {
         // Positions are 16.16 fixed point, so sample 50 reads as 50 << 16.
         for (const SynthOscillator& o : r.synth(0).osc) EXPECT_EQ(o.player.position, int64_t{50} << 16);
       }},
      {"sync source", CMD_SET_SYNC_SOURCE | 0x0B, 0, false, nullptr,
       [](CommandRig& r) {
         EXPECT_NE(r.synth(0).flags & CHN_SYNC, 0u);
         EXPECT_EQ(r.synth(0).sync_source, 3);
       }},
      {"sync off", CMD_SET_SYNC_SOURCE | 0xFF, 0, false, [](CommandRig& r) { r.synth(0).flags |= CHN_SYNC; },
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).flags & CHN_SYNC, 0u); }},
      {"ring source", CMD_SET_RING_SOURCE | 0x0A, 0, false, nullptr,
       [](CommandRig& r) {
         EXPECT_NE(r.synth(0).flags & CHN_RING_MOD, 0u);
         EXPECT_EQ(r.synth(0).ring_source, 2);
       }},
      {"ring off", CMD_SET_RING_SOURCE | 0xFF, 0, false, [](CommandRig& r) { r.synth(0).flags |= CHN_RING_MOD; },
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).flags & CHN_RING_MOD, 0u); }},
      {"key off on its tick", CMD_KEY_OFF | 5, 5, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).envelope.state, ENV_RELEASE); }},
      {"key off waits", CMD_KEY_OFF | 5, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).envelope.state, ENV_ATTACK); }},
      {"unknown commands do nothing", 0x1300, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.ch(0).pitch, 0x3000); }},
  });
}

// The semitone byte is centred on 0x80 and scaled by 256: 0x8C gives +12 * 256 and 0x74 gives -12
// * 256. The fine byte replaces only the low byte. Slides of 0x20 near the int16 ends are expected
// to leave the offset unchanged rather than move it to the limit.
TEST(Commands, BuzzOffset) {
  auto offset = [](int16_t v) { return [v](CommandRig& r) { r.ch(0).buzz_offset = v; }; };
  auto offset_is = [](int16_t v) { return [v](CommandRig& r) { EXPECT_EQ(r.ch(0).buzz_offset, v); }; };
  run_cases({
      {"semitones up", CMD_SET_BUZZ_SEMI | 0x8C, 0, false, nullptr, offset_is(0x0C00)},
      {"semitones down", CMD_SET_BUZZ_SEMI | 0x74, 0, false, nullptr, offset_is(-0x0C00)},
      {"fine keeps the high byte", CMD_SET_BUZZ_FINE | 0x12, 0, false, offset(0x0C34), offset_is(0x0C12)},
      {"up", CMD_BUZZ_UP | 0x20, 2, false, offset(0x100), offset_is(0x120)},
      {"up would pass the top", CMD_BUZZ_UP | 0x20, 0, false, offset(0x7FF0), offset_is(0x7FF0)},
      {"down would pass the bottom", CMD_BUZZ_DOWN | 0x20, 0, false, offset(-0x7FF0), offset_is(-0x7FF0)},
      {"shape", CMD_SET_BUZZ_SHAPE | 0x07, 0, false, nullptr,
       [](CommandRig& r) { EXPECT_EQ(r.synth(0).buzz_shape, 3); }},
  });
}

// SET_SPEED in a pattern takes speed1 from the low nibble and speed2 from the high one, a zero
// high nibble repeating speed1; from a program the byte becomes program_period and the song speeds
// stay at 6. Rate 0 counts as 1, and samples_per_tick is the rig rate over the rate: 8000 / 25 =
// 320.
TEST(Commands, SpeedRateAndProgramForms) {
  run_cases({
      {"swing speeds", CMD_SET_SPEED | 0x36, 0, false, nullptr,
       [](CommandRig& r) {
         EXPECT_EQ(r.song.speed1, 6);
         EXPECT_EQ(r.song.speed2, 3);
       }},
      {"even speed", CMD_SET_SPEED | 0x06, 0, false, nullptr,
       [](CommandRig& r) {
         EXPECT_EQ(r.song.speed1, 6);
         EXPECT_EQ(r.song.speed2, 6);
       }},
      {"program period", CMD_SET_SPEED | 0x36, 0, true, nullptr,
       [](CommandRig& r) {
         EXPECT_EQ(r.ch(0).program_period, 0x36);
         EXPECT_EQ(r.song.speed1, 6);
       }},
      {"rate 0 is 1", CMD_SET_RATE | 0, 0, false, nullptr,
       [](CommandRig& r) {
         EXPECT_EQ(r.song.rate, 1);
         EXPECT_EQ(r.engine.samples_per_tick, test::kRigRate);
       }},
      {"rate", CMD_SET_RATE | 25, 0, false, nullptr,
       [](CommandRig& r) {
         EXPECT_EQ(r.song.rate, 25);
         EXPECT_EQ(r.engine.samples_per_tick, test::kRigRate / 25);
       }},
      {"fixed note", CMD_SET_FIXED_NOTE | 0x24, 0, false, [](CommandRig& r) { r.ch(0).arp_offset = 3; },
       [](CommandRig& r) {
         EXPECT_EQ(r.ch(0).fixed_pitch, 0x2400);
         EXPECT_EQ(r.ch(0).arp_offset, 0);
       }},
      {"program arpeggio ends a fixed note", CMD_ARPEGGIO | 7, 0, true,
       [](CommandRig& r) {
         r.ch(0).fixed_pitch = 0x2400;
         r.ch(0).pitch = 0x1000;
       },
       [](CommandRig& r) {
         EXPECT_EQ(r.ch(0).fixed_pitch, 0xFFFF);
         EXPECT_EQ(r.ch(0).pitch, 0x3000);
         EXPECT_EQ(r.ch(0).arp_offset, 7);
       }},
      {"program arpeggio note 1", CMD_ARPEGGIO | 0xF0, 0, true, [](CommandRig& r) { r.track(0).arp_note1 = 4; },
       [](CommandRig& r) { EXPECT_EQ(r.ch(0).arp_offset, 4); }},
      {"program arpeggio note 2", CMD_ARPEGGIO | 0xF1, 0, true, [](CommandRig& r) { r.track(0).arp_note2 = 9; },
       [](CommandRig& r) { EXPECT_EQ(r.ch(0).arp_offset, 9); }},
      {"restart program", CMD_RESTART_PROGRAM, 0, false,
       [](CommandRig& r) {
         r.ch(0).program_pos = 5;
         r.ch(0).program_tick = 2;
         r.ch(0).program_loops = 3;
       },
       [](CommandRig& r) {
         EXPECT_EQ(r.ch(0).program_pos, 0);
         EXPECT_EQ(r.ch(0).program_tick, 0);
         EXPECT_EQ(r.ch(0).program_loops, 1);
       }},
      {"restart does nothing in a program", CMD_RESTART_PROGRAM, 0, true,
       [](CommandRig& r) { r.ch(0).program_pos = 5; }, [](CommandRig& r) { EXPECT_EQ(r.ch(0).program_pos, 5); }},
  });
}

// At one tick per row, the arpeggio on row 0 stores its nibbles as the chord notes while the
// offset stays 0 on that first tick; row 1 replaces them without a note.
TEST(Commands, PatternArpeggioSetsTheChordNotes) {
  Rig r;
  test::init_song(r.song, 1);
  Pattern p = empty_pattern(4);
  p.steps[0] = note_step(48, 0, CMD_ARPEGGIO | 0x47);
  p.steps[1].command = CMD_ARPEGGIO_NOTES | 0x35;
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
  r.song.speed1 = r.song.speed2 = 1;
  r.start();
  r.tick();
  EXPECT_EQ(r.track(0).arp_note1, 4);
  EXPECT_EQ(r.track(0).arp_note2, 7);
  EXPECT_EQ(r.ch(0).arp_offset, 0);
  r.tick();
  EXPECT_EQ(r.track(0).arp_note1, 3);
  EXPECT_EQ(r.track(0).arp_note2, 5);
}

// Retrigger 3 restarts the note every third tick of the six-tick row, so the tick counter runs 1,
// 2, 3 and starts over, while the 0x20 column volume and the pitch stay put.
TEST(Commands, RetriggerRepeatsTheNoteKeepingItsVolume) {
  Rig r;
  test::init_song(r.song, 1);
  Pattern p = empty_pattern(4);
  p.steps[0] = note_step(50, 0, CMD_RETRIGGER | 3, 0x20);
  add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
  // The checks expect note 50 to sound as 62 with this base_note, and fine_tune adds 5 to the low
  // byte.
  r.song.instruments[0].base_note = 60;
  r.song.instruments[0].fine_tune = 5;
  r.start();
  std::vector<uint32_t> ticks_since_trigger;
  for (int k = 0; k < 6; ++k) {
    r.tick();
    ticks_since_trigger.push_back(r.ch(0).ticks);
    EXPECT_EQ(r.ch(0).pitch, (62 * 256 + 5)) << k;
    EXPECT_EQ(r.track(0).note_volume, 0x20) << k;
  }
  EXPECT_EQ(ticks_since_trigger, (std::vector<uint32_t>{1, 2, 3, 1, 2, 3}));
}

// Codes 0x00 and 0x80 set the volume directly; 0xA0..0xAF set pan to eight times the low nibble;
// 0xB0 and 0xC0 move pan by their nibble every tick, tick 0 included (64 - 3 * 3 = 55); 0xD0 and
// 0xE0 slide volume likewise (100 - 3 * 4 = 88, 100 + 2 * 4 = 108).
TEST(Commands, VolumeColumnCodes) {
  struct Case {
    uint8_t column;
    int32_t ticks;  // ticks run on the row
    uint8_t note_volume;
    uint8_t pan;
  };
  const Case cases[] = {
      {0x00, 1, 0, 64},   {0x80, 1, 128, 64},  {0x90, 1, 100, 64},  // 0x81..0x9F do nothing
      {0xA5, 1, 100, 40}, {0xAF, 1, 100, 120},                      // pan in steps of 8
      {0xB3, 3, 100, 55}, {0xC3, 3, 100, 73},                       // pan left/right each tick
      {0xD4, 3, 88, 64},  {0xE4, 2, 108, 64},                       // volume slides each tick
      {0xF5, 1, 100, 64},
  };
  for (const Case& c : cases) {
    Rig r;
    test::init_song(r.song, 1);
    // Volume 100 rather than 128 tells a code that does nothing apart from one that sets 128.
    r.song.instruments[0].volume = 100;
    Pattern p = empty_pattern(4);
    p.steps[0] = note_step(48, 0, 0, c.column);
    add_entry(r.song, 0, 0, add_pattern(r.song, std::move(p)));
    r.start();
    r.ticks(c.ticks);
    EXPECT_EQ(r.track(0).note_volume, c.note_volume) << std::hex << int{c.column};
    EXPECT_EQ(r.synth(0).pan, c.pan) << std::hex << int{c.column};
  }
}

}  // namespace
}  // namespace qev
