// "Lantern Circuit", the built-in song: A minor, 125 beats per minute (six
// ticks of 20 ms per sixteenth-note row), 60 bars of four beats.
//
// Form, in bars:
//   0  intro      pad and bells over a bass whose filter slowly opens;
//                 hats, then kick and arpeggio join
//   8  theme      the melody over Am F C G, four times (loop point)
//  24  variation  a higher melody over Dm G C Am F G E E, busier drums
//  32  break      drums out; buzz bass gliding under a bell tune, crushed
//                 arpeggio, then a build-up back into the theme
//  40  return     the theme again with a saw lead over the FM counter-melody
//  56  outro      F G Am, the last chord held
//
// To change the music, edit the instruments, the note texts and grids below
// and rebuild: the build runs this code and embeds what it writes.
#include "app/song/builtin_song.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/song/notation.h"
#include "app/song/samples.h"
#include "format/instrument.h"
#include "format/song.h"
#include "fx/records.h"
#include "synth/engine.h"

namespace qev {

namespace {

// ---------------------------------------------------------------------------
// Form

constexpr int INTRO = 0;
constexpr int THEME = 8;
constexpr int VARIATION = 24;
constexpr int BREAK = 32;
constexpr int RETURN = 40;
constexpr int OUTRO = 56;
constexpr int END = 60;

// ---------------------------------------------------------------------------
// Wave entries

enum Wave : uint8_t { W_SNARE, W_HAT, WAVE_COUNT };

// ---------------------------------------------------------------------------
// Effect buses

enum Bus : uint8_t { BUS_HALL, BUS_CHORUS, BUS_CRUSH, BUS_ECHO, BUS_COUNT };

void set_name(std::array<char, NAME_SIZE>& field, std::string_view name) {
  field.fill(0);
  std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), NAME_SIZE - 1));
}

void set_tap(FxSettings& fx, int i, int16_t delay_ms, int16_t gain, uint8_t pan) {
  FxTap& t = fx.taps[static_cast<size_t>(i)];
  t.delay_ms = delay_ms;
  t.gain = gain;
  t.pan = pan;
  t.tap_flags = FXTAP_ENABLED;
}

void make_buses(Song& song) {
  for (FxSettings& fx : song.fx_settings) {
    fx = FxSettings{};
    fx.crush_gain = 128;
  }

  // A hall: sixteen early reflections spread over 0.9 s, alternating sides.
  FxSettings& hall = song.fx_settings[BUS_HALL];
  set_name(hall.name, "hall");
  hall.flags = FX_REVERB;
  static constexpr int16_t kHallDelay[16] = {29,  47,  71,  97,  127, 163, 199, 241,
                                             293, 349, 409, 479, 557, 647, 751, 863};
  for (int i = 0; i < 16; ++i) {
    set_tap(hall, i, kHallDelay[i], static_cast<int16_t>(-60 - 15 * i), (i & 1) ? 104 : 24);
  }

  // Chorus for the chord voices, with a little room behind it.
  FxSettings& chorus = song.fx_settings[BUS_CHORUS];
  set_name(chorus.name, "chorus");
  chorus.flags = FX_CHORUS | FX_REVERB;
  chorus.chorus_rate = 14;
  chorus.chorus_min_delay = 35;  // 3.5 ms
  chorus.chorus_max_delay = 95;  // 9.5 ms
  chorus.chorus_phase = 64;      // right sweep half a turn behind the left
  static constexpr int16_t kRoomDelay[6] = {37, 83, 131, 191, 263, 347};
  for (int i = 0; i < 6; ++i) {
    set_tap(chorus, i, kRoomDelay[i], static_cast<int16_t>(-75 - 15 * i), (i & 1) ? 96 : 32);
  }

  // Crusher: half the sample rate and nine bits less, with error feedback so
  // the crushed sound keeps no offset.
  FxSettings& crush = song.fx_settings[BUS_CRUSH];
  set_name(crush.name, "crusher");
  crush.flags = FX_CRUSH | FX_CRUSH_DITHER;
  crush.crush_bits = 9;
  crush.downsample = 2;
  crush.crush_gain = 128;

  // Echo for the lead: dotted eighths (three rows) bouncing left and right,
  // over a small room.
  FxSettings& echo = song.fx_settings[BUS_ECHO];
  set_name(echo.name, "echo");
  echo.flags = FX_REVERB;
  set_tap(echo, 0, 360, -45, 16);
  set_tap(echo, 1, 720, -85, 112);
  set_tap(echo, 2, 1080, -125, 16);
  set_tap(echo, 3, 1440, -165, 112);
  static constexpr int16_t kEchoRoom[6] = {31, 53, 89, 131, 197, 263};
  for (int i = 0; i < 6; ++i) {
    set_tap(echo, 4 + i, kEchoRoom[i], static_cast<int16_t>(-85 - 12 * i), (i & 1) ? 88 : 40);
  }
}

// ---------------------------------------------------------------------------
// Instruments

enum Inst : uint8_t {
  I_KICK,
  I_SNARE,
  I_TOM,
  I_HAT,
  I_OPEN_HAT,
  I_SWEEP_BASS,
  I_BASS,
  I_BUZZ_BASS,
  I_LEAD,
  I_SAW_LEAD,
  I_ARP,
  I_CRUSHED_ARP,
  I_PAD,
  I_BELL,
  I_EPIANO,
  INSTRUMENT_COUNT
};

Instrument instrument(std::string_view name, uint32_t synth_flags, uint8_t volume) {
  Instrument in;
  inst_defaults(in);
  set_name(in.name, name);
  // Every instrument scales the pattern's volumes by its own level, so the
  // instrument volume is the mix level and the patterns give the dynamics.
  in.flags = INST_RELATIVE_VOLUME;
  in.synth_flags = synth_flags;
  in.volume = volume;
  return in;
}

void envelope(Instrument& in, uint8_t attack, uint8_t decay, uint8_t sustain, uint8_t release) {
  in.attack = attack;
  in.decay = decay;
  in.sustain = sustain;
  in.release = release;
}

void program(Instrument& in, uint8_t period, std::initializer_list<uint16_t> steps) {
  if (steps.size() > PROGRAM_STEPS) throw std::invalid_argument("instrument program too long");
  in.program.fill(PROG_EMPTY);
  size_t i = 0;
  for (uint16_t s : steps) in.program[i++] = s;
  in.program_period = period;
}

void filter(Instrument& in, uint16_t cutoff, uint8_t resonance) {
  in.flags |= INST_SET_CUTOFF;
  in.cutoff = cutoff;
  in.resonance = resonance;
}

void bus(Instrument& in, Bus b) {
  in.synth_flags |= CHN_FX_BUS;
  in.fx_bus = b;
}

void make_instruments(Song& song) {
  std::vector<Instrument>& list = song.instruments;
  list.assign(INSTRUMENT_COUNT, Instrument{});

  // Kick: a triangle whose pitch falls 21 semitones in eight ticks.
  Instrument& kick = list[I_KICK] = instrument("kick", CHN_TRIANGLE | CHN_RESTART, 180);
  envelope(kick, 0, 12, 0, 0);
  program(kick, 1, {0x1205, 0x1204, 0x1203, 0x1203, 0x1202, 0x1202, 0x1201, 0x1201, PROG_END});

  // Snare: the synthesized sample, at its own rate whatever the note.
  Instrument& snare = list[I_SNARE] = instrument("snare", CHN_WAVE, 200);
  snare.flags |= INST_WAVE_LOCK_NOTE;
  snare.wave = W_SNARE;
  envelope(snare, 0, 20, 0, 0);
  bus(snare, BUS_HALL);

  // Tom: a triangle sliding down for the fills.
  Instrument& tom = list[I_TOM] = instrument("tom", CHN_TRIANGLE | CHN_RESTART, 170);
  envelope(tom, 0, 11, 0, 0);
  program(tom, 1, {0x0240, 0x0240, 0x0240, 0x0240, 0x0240, 0x0240, 0x0230, 0x0230, 0x0220, 0x0220, PROG_END});
  bus(tom, BUS_HALL);

  // Hats: the looping noise sample, cut short or left open by the envelope.
  Instrument& hat = list[I_HAT] = instrument("hat", CHN_WAVE, 200);
  hat.flags |= INST_WAVE_LOCK_NOTE;
  hat.wave = W_HAT;
  envelope(hat, 0, 4, 0, 0);
  bus(hat, BUS_CRUSH);
  Instrument& open_hat = list[I_OPEN_HAT] = hat;
  set_name(open_hat.name, "open hat");
  open_hat.volume = 150;
  envelope(open_hat, 0, 9, 0, 0);

  // Intro bass: a saw under a low-pass whose cutoff the patterns open.
  Instrument& sweep = list[I_SWEEP_BASS] = instrument("sweep bass", CHN_SAW | CHN_FILTER | CHN_RESTART, 190);
  envelope(sweep, 0, 20, 24, 4);

  // Bass: a saw plucked by a falling filter cutoff.
  Instrument& bass = list[I_BASS] = instrument("bass", CHN_SAW | CHN_FILTER | CHN_RESTART, 175);
  envelope(bass, 0, 14, 18, 5);
  filter(bass, 320, 1);
  program(bass, 1, {0x6140, 0x2228, 0x2224, 0x2220, 0x221C, 0x2218, 0x2214, 0x2210, 0x220C, PROG_END});

  // Buzz bass: a square whose level follows the buzz envelope an octave up,
  // under a filter that the break opens.
  Instrument& buzz = list[I_BUZZ_BASS] = instrument("buzz bass", CHN_PULSE | CHN_FILTER, 200);
  buzz.flags |= INST_BUZZ | INST_SET_PW;
  buzz.pulse_width = 0x800;
  buzz.buzz_shape = 0;
  buzz.buzz_fine = 12 * 256;
  buzz.slide_speed = 40;
  filter(buzz, 150, 2);

  // Lead: a pulse with a slowly swinging width and a delayed vibrato.
  Instrument& lead = list[I_LEAD] = instrument("lead", CHN_PULSE | CHN_FILTER, 120);
  lead.flags |= INST_SET_PW;
  lead.pulse_width = 0x800;
  lead.pwm_speed = 2;
  lead.pwm_depth = 48;
  envelope(lead, 1, 12, 22, 9);
  filter(lead, 380, 0);
  lead.vib_speed = 22;
  lead.vib_depth = 28;
  lead.vib_delay = 16;
  lead.slide_speed = 120;
  bus(lead, BUS_ECHO);

  // The lead of the return: a filtered saw.
  Instrument& saw_lead = list[I_SAW_LEAD] = lead;
  set_name(saw_lead.name, "saw lead");
  saw_lead.flags &= ~INST_SET_PW;
  saw_lead.synth_flags = (saw_lead.synth_flags & ~CHN_PULSE) | CHN_SAW;
  saw_lead.volume = 170;
  filter(saw_lead, 320, 1);

  // Arpeggio: the program steps through the chord that the pattern names.
  Instrument& arp = list[I_ARP] = instrument("arpeggio", CHN_PULSE, 82);
  arp.flags |= INST_SET_PW;
  arp.pulse_width = 0x800;
  envelope(arp, 0, 9, 10, 6);
  program(arp, 1, {0x0000, 0x00F0, 0x00F1, 0xFF00});
  bus(arp, BUS_CHORUS);
  Instrument& crushed = list[I_CRUSHED_ARP] = arp;
  set_name(crushed.name, "crushed arpeggio");
  crushed.volume = 100;
  crushed.fx_bus = BUS_CRUSH;

  // Pad: three saws sounding the chord at once, softened and chorused.
  Instrument& pad = list[I_PAD] = instrument("pad", CHN_SAW | CHN_FILTER, 48);
  pad.flags |= INST_MULTIOSC;
  envelope(pad, 10, 22, 26, 14);
  filter(pad, 140, 1);
  bus(pad, BUS_CHORUS);

  // Bell: a triangle carrier under a modulator at 3.5 times its frequency,
  // whose depth fades quickly.
  Instrument& bell = list[I_BELL] = instrument("bell", CHN_TRIANGLE | CHN_FM | CHN_RESTART, 120);
  envelope(bell, 0, 18, 6, 16);
  bell.fm_harmonic = 0x27;  // 14 / 4
  bell.fm_modulation = 14;
  bell.fm_decay = 12;
  bell.fm_sustain = 3;
  bell.fm_release = 10;
  bus(bell, BUS_HALL);

  // Electric piano: the same operator at the carrier's frequency, gentler.
  Instrument& epiano = list[I_EPIANO] = instrument("e-piano", CHN_TRIANGLE | CHN_FM | CHN_RESTART, 100);
  envelope(epiano, 0, 20, 14, 12);
  epiano.fm_harmonic = 0x01;
  epiano.fm_modulation = 8;
  epiano.fm_decay = 16;
  epiano.fm_sustain = 6;
  epiano.fm_release = 12;
  bus(epiano, BUS_HALL);

  song.instrument_count = INSTRUMENT_COUNT;
}

// ---------------------------------------------------------------------------
// Pattern helpers

// A melody of `bars` bars, which must fill them exactly.
Rows melody(int bars, uint8_t inst, std::string_view text) {
  Rows rows = song_rows(bars);
  int end = song_melody(rows, 0, inst, text);
  if (end != static_cast<int>(rows.size())) {
    throw std::invalid_argument("melody of " + std::to_string(end) + " rows for " + std::to_string(rows.size()) +
                                ": " + std::string(text.substr(0, 40)));
  }
  return rows;
}

Rows grid(int bars, std::string_view text, std::initializer_list<GridHit> hits) {
  Rows rows = song_rows(bars);
  int end = song_grid(rows, 0, text, hits);
  if (end != static_cast<int>(rows.size())) throw std::invalid_argument("grid does not fill its bars");
  return rows;
}

uint16_t chord_command(const Chord& c) { return static_cast<uint16_t>(0x1000 | c.intervals); }

// Chord voices: one bar of rhythm per chord, 'x' a note, 'o' a soft note,
// '^' a release, '.' nothing. Every note names its chord's two upper notes.
Rows chord_rhythm(const std::vector<Chord>& chords, std::string_view rhythm, uint8_t inst, int octave) {
  Rows rows = song_rows(static_cast<int>(chords.size()));
  std::string bar;
  for (char ch : rhythm) {
    if (ch != ' ' && ch != '|') bar += ch;
  }
  if (bar.size() != ROWS_PER_BAR) throw std::invalid_argument("chord rhythm must be one bar");
  for (size_t b = 0; b < chords.size(); ++b) {
    for (int r = 0; r < ROWS_PER_BAR; ++r) {
      PatternStep& s = rows[b * ROWS_PER_BAR + static_cast<size_t>(r)];
      char ch = bar[static_cast<size_t>(r)];
      if (ch == 'x' || ch == 'o') {
        s.note = static_cast<uint8_t>(chords[b].voicing + 12 * octave);
        s.instrument = inst;
        s.command = chord_command(chords[b]);
        if (ch == 'o') s.volume = 0x50;
      } else if (ch == '^') {
        s.note = NOTE_RELEASE;
      } else if (ch != '.') {
        throw std::invalid_argument("unknown chord rhythm symbol");
      }
    }
  }
  return rows;
}

// Held chords, one per bar; a chord that goes on into the next bar is not
// struck again.
Rows held_chords(const std::vector<Chord>& chords, uint8_t inst, int octave) {
  Rows rows = song_rows(static_cast<int>(chords.size()));
  for (size_t b = 0; b < chords.size(); ++b) {
    if (b > 0 && chords[b].name == chords[b - 1].name) continue;
    PatternStep& s = rows[b * ROWS_PER_BAR];
    s.note = static_cast<uint8_t>(chords[b].voicing + 12 * octave);
    s.instrument = inst;
    s.command = chord_command(chords[b]);
  }
  return rows;
}

// Places a one-bar riff written on A under each chord, moved to its root.
void riff_under(Song& song, int bar, std::string_view chord_names, uint16_t riff) {
  for (const Chord& c : song_chords(chord_names)) song_place(song, SONG_CH_BASS, bar++, riff, c.bass_offset);
}

// ---------------------------------------------------------------------------
// Drums

void write_drums(Song& song) {
  const std::initializer_list<GridHit> kick = {
      {'x', I_KICK, "g3", VOLUME_NONE},
      {'o', I_KICK, "g3", 0x50},
  };
  const std::initializer_list<GridHit> snare = {
      {'x', I_SNARE, "c5", VOLUME_NONE},   {'o', I_SNARE, "c5", 0x30},  {'r', I_SNARE, "c5", 0x60, 0x0E93},
      {'R', I_SNARE, "c5", 0x80, 0x0E93},  {'T', I_TOM, "a3", VOLUME_NONE}, {'t', I_TOM, "e3", VOLUME_NONE},
      {'l', I_TOM, "b2", VOLUME_NONE},
  };
  const std::initializer_list<GridHit> hats = {
      {'x', I_HAT, "c5", 0x50},
      {'X', I_HAT, "c5", 0x80},
      {'o', I_OPEN_HAT, "c5", VOLUME_NONE},
  };

  // Intro: hats from the third bar, kick and a snare pick-up in the second half.
  uint16_t intro_hats1 = song_add_pattern(song, grid(4, "................ ................"
                                                          "..x...x...x...x. ..x...x...x...x.", hats));
  uint16_t intro_hats2 = song_add_pattern(song, grid(4, "x.X.x.X.x.X.x.X. x.X.x.X.x.X.x.X."
                                                          "x.X.x.X.x.X.x.X. x.X.x.X.x.X.o...", hats));
  uint16_t intro_kick = song_add_pattern(song, grid(4, "x...x...x...x... x...x...x...x..."
                                                         "x...x...x...x... x...x...x.x.x...", kick));
  uint16_t intro_snare = song_add_pattern(song, grid(4, "................ ................"
                                                          "................ ........o.o.xxxx", snare));

  // Theme.
  uint16_t kick_a = song_add_pattern(song, grid(4, "x.......x.x..... x.......x.x....."
                                                     "x.......x.x..... x.......x.x...x.", kick));
  uint16_t snare_a = song_add_pattern(song, grid(4, "....x.......x... ....x.......x..."
                                                      "....x.......x... ....x.......x.oo", snare));
  uint16_t snare_toms = song_add_pattern(song, grid(4, "....x.......x... ....x.......x..."
                                                         "....x.......x... ....x...T.T.t.l.", snare));
  uint16_t hats_a = song_add_pattern(song, grid(4, "x.X.x.X.x.X.x.o. x.X.x.X.x.X.x.o."
                                                     "x.X.x.X.x.X.x.o. x.X.x.X.x.X.o...", hats));

  // Variation: a broken kick, ghost notes and sixteenth hats.
  uint16_t kick_v = song_add_pattern(song, grid(4, "x.....x...x..... x.....x...x....."
                                                     "x.....x...x..... x.....x...x.x...", kick));
  uint16_t snare_v = song_add_pattern(song, grid(4, "....x..o....x..o ....x..o....x..o"
                                                      "....x..o....x..o ....x..o....xooo", snare));
  uint16_t hats_v = song_add_pattern(song, grid(4, "XxxxXxxxXxxxXxox XxxxXxxxXxxxXxox"
                                                     "XxxxXxxxXxxxXxox XxxxXxxxXxxxXxo.", hats));

  // Break: crushed offbeat hats only, the crusher holding each sample longer
  // as it goes and less long for the build-up, where kick and a snare roll
  // bring the band back.
  Rows break_hats_rows = grid(8, "..x...x...x...x. ..x...x...x...x. ..x...x...x...x. ..x...x...x...x."
                                 "..x...x...x...x. ..x...x...x...x. ..x.x.x.x.x.x.x. xxxxxxxxxxxxXXXX", hats);
  song_command(break_hats_rows, 0, 0x1E04);
  song_command(break_hats_rows, 4 * ROWS_PER_BAR, 0x1E06);
  song_command(break_hats_rows, 6 * ROWS_PER_BAR, 0x1E03);
  uint16_t break_hats = song_add_pattern(song, break_hats_rows);
  uint16_t break_kick = song_add_pattern(song, grid(2, "x.......x....... x...x...x...x.x.", kick));
  uint16_t break_snare = song_add_pattern(song, grid(2, "........o...o... o.o.o.o.x.x.rrRR", snare));

  // The return starts the crusher at its first setting again.
  Rows return_hats_rows = grid(4, "x.X.x.X.x.X.x.o. x.X.x.X.x.X.x.o."
                                  "x.X.x.X.x.X.x.o. x.X.x.X.x.X.o...", hats);
  song_command(return_hats_rows, 0, 0x1E02);
  uint16_t return_hats = song_add_pattern(song, return_hats_rows);

  // Outro: the groove thins out to a last kick and open hat.
  uint16_t outro_kick = song_add_pattern(song, grid(4, "x.......x.x..... x.......x.x....."
                                                         "x.......x....... x...............", kick));
  uint16_t outro_snare = song_add_pattern(song, grid(4, "....x.......x... ....x.......x..."
                                                          "....x.......x... ................", snare));
  uint16_t outro_hats = song_add_pattern(song, grid(4, "x.X.x.X.x.X.x.o. x.X.x.X.x.X.x.o."
                                                         "x.X.x.X.x.X.x.X. o...............", hats));

  // Placement.
  song_place(song, SONG_CH_HATS, INTRO, intro_hats1);
  song_place(song, SONG_CH_HATS, INTRO + 4, intro_hats2);
  song_place(song, SONG_CH_KICK, INTRO + 4, intro_kick);
  song_place(song, SONG_CH_SNARE, INTRO + 4, intro_snare);

  for (int i = 0; i < 4; ++i) {
    int bar = THEME + 4 * i;
    song_place(song, SONG_CH_KICK, bar, kick_a);
    song_place(song, SONG_CH_SNARE, bar, i == 3 ? snare_toms : snare_a);
    song_place(song, SONG_CH_HATS, bar, hats_a);
  }
  for (int i = 0; i < 2; ++i) {
    int bar = VARIATION + 4 * i;
    song_place(song, SONG_CH_KICK, bar, kick_v);
    song_place(song, SONG_CH_SNARE, bar, snare_v);
    song_place(song, SONG_CH_HATS, bar, hats_v);
  }
  song_place(song, SONG_CH_HATS, BREAK, break_hats);
  song_place(song, SONG_CH_KICK, BREAK + 6, break_kick);
  song_place(song, SONG_CH_SNARE, BREAK + 6, break_snare);
  for (int i = 0; i < 4; ++i) {
    int bar = RETURN + 4 * i;
    song_place(song, SONG_CH_KICK, bar, kick_a);
    song_place(song, SONG_CH_SNARE, bar, i == 3 ? snare_toms : snare_a);
    song_place(song, SONG_CH_HATS, bar, i == 0 ? return_hats : (i < 2 ? hats_a : hats_v));
  }
  song_place(song, SONG_CH_KICK, OUTRO, outro_kick);
  song_place(song, SONG_CH_SNARE, OUTRO, outro_snare);
  song_place(song, SONG_CH_HATS, OUTRO, outro_hats);
}

// ---------------------------------------------------------------------------
// Bass

void write_bass(Song& song) {
  // Intro: octave eighths; the cutoff starts nearly closed and every fourth
  // row opens it a little, over all eight bars.
  Rows sweep_first = melody(1, I_SWEEP_BASS, "a1:2 a2:2 a1:2 a2:2 a1:2 a2:2 a1:2 a2:2");
  Rows sweep = sweep_first;
  song_command(sweep_first, 0, 0x6010);  // cutoff 16
  song_command(sweep_first, 1, 0x2A01);  // a little resonance
  for (int r = 4; r < ROWS_PER_BAR; r += 4) song_command(sweep_first, r, 0x2101);
  for (int r = 0; r < ROWS_PER_BAR; r += 4) song_command(sweep, r, 0x2101);
  uint16_t sweep_first_p = song_add_pattern(song, sweep_first);
  uint16_t sweep_p = song_add_pattern(song, sweep);
  song_place(song, SONG_CH_BASS, INTRO, sweep_first_p, song_chord("Am").bass_offset);
  riff_under(song, INTRO + 1, "F C G Am F C G", sweep_p);

  // Theme riff: root, fifth and octave only, so it fits every chord.
  uint16_t riff_a = song_add_pattern(song, melody(1, I_BASS, "a1:3 a1:3 a2:2 ^:2 a1:2 e2:2 a2:2"));
  // Variation riff: driving octaves.
  uint16_t riff_v = song_add_pattern(song, melody(1, I_BASS, "a1:2 a2:2 a1:2 a2:2 e2:2 a2:2 a1:2 e2:2"));

  for (int i = 0; i < 4; ++i) riff_under(song, THEME + 4 * i, "Am F C G", riff_a);
  riff_under(song, VARIATION, "Dm G C Am F G E E", riff_v);

  // Break: long buzz notes gliding from root to root while the filter opens.
  Rows buzz = melody(8, I_BUZZ_BASS, "a1:32 | ~f1:32 | ~d2:32 | ~e1:28 ^:4");
  for (int r = 0; r < 8 * ROWS_PER_BAR; r += 4) {
    if (buzz[static_cast<size_t>(r)].note == NOTE_NONE) song_command(buzz, r, 0x2101);
  }
  song_place(song, SONG_CH_BASS, BREAK, song_add_pattern(song, buzz));

  for (int i = 0; i < 3; ++i) riff_under(song, RETURN + 4 * i, "Am F C G", riff_a);
  riff_under(song, RETURN + 12, "Am F C G", riff_v);

  riff_under(song, OUTRO, "F G", riff_a);
  song_place(song, SONG_CH_BASS, OUTRO + 2, song_add_pattern(song, melody(2, I_BASS, "a1:28 ^:4")));
}

// ---------------------------------------------------------------------------
// Chords: arpeggio and pad

void write_chords(Song& song) {
  const char* kTheme = "Am F C G";
  const char* kVariation = "Dm G C Am F G E E";
  const char* kBreak = "Am Am F F Dm Dm E E";

  // Arpeggio.
  uint16_t arp_intro =
      song_add_pattern(song, chord_rhythm(song_chords(kTheme), "o.o.o.o.o.o.o.o.", I_ARP, 0));
  uint16_t arp_theme =
      song_add_pattern(song, chord_rhythm(song_chords(kTheme), "x..x..x.x..x..x.", I_ARP, 0));
  uint16_t arp_var =
      song_add_pattern(song, chord_rhythm(song_chords(kVariation), "x...x...x...x...", I_ARP, 0));
  uint16_t arp_break =
      song_add_pattern(song, chord_rhythm(song_chords(kBreak), "x.....x.....x...", I_CRUSHED_ARP, -1));
  // Outro: the rhythm over F and G, then the A minor chord rings for a bar.
  Rows arp_outro_rows = chord_rhythm(song_chords("F G Am Am"), "x..x..x.x..x..x.", I_ARP, 0);
  const PatternStep blank = song_rows(1).front();
  std::fill(arp_outro_rows.begin() + 2 * ROWS_PER_BAR + 1, arp_outro_rows.end(), blank);
  arp_outro_rows[3 * ROWS_PER_BAR].note = NOTE_RELEASE;
  uint16_t arp_outro = song_add_pattern(song, arp_outro_rows);

  song_place(song, SONG_CH_ARP, INTRO + 4, arp_intro);
  for (int i = 0; i < 4; ++i) song_place(song, SONG_CH_ARP, THEME + 4 * i, arp_theme);
  song_place(song, SONG_CH_ARP, VARIATION, arp_var);
  song_place(song, SONG_CH_ARP, BREAK, arp_break);
  for (int i = 0; i < 4; ++i) song_place(song, SONG_CH_ARP, RETURN + 4 * i, arp_theme);
  song_place(song, SONG_CH_ARP, OUTRO, arp_outro);

  // Pad, an octave below the arpeggio.
  uint16_t pad_theme = song_add_pattern(song, held_chords(song_chords(kTheme), I_PAD, -1));
  uint16_t pad_var = song_add_pattern(song, held_chords(song_chords(kVariation), I_PAD, -1));
  uint16_t pad_break = song_add_pattern(song, held_chords(song_chords(kBreak), I_PAD, -1));
  Rows pad_outro_rows = held_chords(song_chords("F G Am Am"), I_PAD, -1);
  pad_outro_rows[4 * ROWS_PER_BAR - 2].note = NOTE_RELEASE;
  uint16_t pad_outro = song_add_pattern(song, pad_outro_rows);

  song_place(song, SONG_CH_PAD, INTRO, pad_theme);
  song_place(song, SONG_CH_PAD, INTRO + 4, pad_theme);
  for (int i = 0; i < 4; ++i) song_place(song, SONG_CH_PAD, THEME + 4 * i, pad_theme);
  song_place(song, SONG_CH_PAD, VARIATION, pad_var);
  song_place(song, SONG_CH_PAD, BREAK, pad_break);
  for (int i = 0; i < 4; ++i) song_place(song, SONG_CH_PAD, RETURN + 4 * i, pad_theme);
  song_place(song, SONG_CH_PAD, OUTRO, pad_outro);
}

// ---------------------------------------------------------------------------
// Melodies: lead and FM

// The theme, eight bars over Am F C G twice; the second half climbs.
constexpr std::string_view kThemeFirst =
    "e5:4 ~a5:4 g5:2 e5:2 d5:2 c5:2 | a4:6 c5:2 f5:4 e5:2 c5:2 |"
    "g4:4 c5:4 e5:4 g5:4 | d5:6 b4:2 g4:4 b4:2 d5:2 |"
    "e5:4 a5:4 b5:2 c6:2 b5:2 a5:2 | a5:6 g5:2 f5:4 e5:2 f5:2 |"
    "e5:6 d5:2 c5:4 d5:2 e5:2 | d5:12,V ^:4";
// Its answer, which ends on the seventh chord's third, leading on.
constexpr std::string_view kThemeSecond =
    "e5:4 ~a5:4 g5:2 e5:2 d5:2 c5:2 | a4:6 c5:2 f5:4 e5:2 c5:2 |"
    "g4:4 c5:4 e5:4 g5:4 | d5:6 b4:2 g4:4 b4:2 d5:2 |"
    "c6:4 b5:2 a5:2 e5:4 a5:4 | c6:6 a5:2 f5:4 a5:4 |"
    "g5:4 e5:4 c5:4 e5:4 | d5:4 g5:4 b5:8,V";

void write_melodies(Song& song) {
  // Lead.
  uint16_t theme1 = song_add_pattern(song, melody(8, I_LEAD, kThemeFirst));
  uint16_t theme2 = song_add_pattern(song, melody(8, I_LEAD, kThemeSecond));
  uint16_t variation = song_add_pattern(
      song, melody(8, I_LEAD,
                   "f5:4 a5:4 d6:4 c6:2 a5:2 | b5:6 g5:2 d5:4 g5:4 |"
                   "e5:2 g5:2 c6:4 b5:2 c6:2 e6:4 | c6:6 b5:2 a5:8,V |"
                   "a5:4 c6:4 f5:4 a5:4 | g5:4 b5:4 d6:4 b5:4 |"
                   "g#5:6 b5:2 e6:4 d6:2 b5:2 | g#5:10,V -:4,C0208 ^:2"));
  uint16_t return1 = song_add_pattern(song, melody(8, I_SAW_LEAD, kThemeFirst));
  uint16_t return2 = song_add_pattern(song, melody(8, I_SAW_LEAD, kThemeSecond));
  uint16_t outro = song_add_pattern(
      song, melody(4, I_LEAD, "c6:6 a5:2 f5:8 | d6:6 b5:2 g5:8 | a5:28,C0436 ^:4"));

  song_place(song, SONG_CH_LEAD, THEME, theme1);
  song_place(song, SONG_CH_LEAD, THEME + 8, theme2);
  song_place(song, SONG_CH_LEAD, VARIATION, variation);
  song_place(song, SONG_CH_LEAD, RETURN, return1);
  song_place(song, SONG_CH_LEAD, RETURN + 8, return2);
  song_place(song, SONG_CH_LEAD, OUTRO, outro);

  // FM voice.
  uint16_t intro_bells = song_add_pattern(
      song, melody(8, I_BELL,
                   "e5:8,v30 a5:8,v28 | f5:8,v30 c6:8,v28 | e5:8,v30 g5:8,v28 | d5:8,v30 b5:8,v28 |"
                   "e5:4,v40 a5:4 c6:8 | a5:4 c6:4 f5:8 | g5:4 c6:4 e6:8 | d6:4 b5:4 g5:8"));
  // Counter-melody in half notes, below the theme's second half.
  uint16_t counter = song_add_pattern(
      song, melody(8, I_EPIANO,
                   "c5:8 e5:8 | c5:8 a4:8 | g4:8 c5:8 | b4:8 d5:8 |"
                   "c5:8 a4:8 | a4:8 f4:8 | e4:8 g4:8 | g4:8 b4:8"));
  // Broken chords under the variation.
  uint16_t broken = song_add_pattern(
      song, melody(8, I_EPIANO,
                   "d4:4 f4:4 a4:4 f4:4 | d4:4 g4:4 b4:4 g4:4 | e4:4 g4:4 c5:4 g4:4 | e4:4 a4:4 c5:4 a4:4 |"
                   "f4:4 a4:4 c5:4 a4:4 | g4:4 b4:4 d5:4 b4:4 | e4:4 g#4:4 b4:4 g#4:4 | e4:8 b3:8"));
  // The break's tune.
  uint16_t break_bells = song_add_pattern(
      song, melody(8, I_BELL,
                   "e5:8 c5:8 | a4:16 | a4:8 c5:8 | f5:16 |"
                   "f5:8 e5:8 | d5:16 | b4:8 d5:8 | e5:8 g#5:8"));
  uint16_t outro_bells = song_add_pattern(song, melody(4, I_BELL, "f5:16,v50 | g5:16 | e5:32"));

  song_place(song, SONG_CH_FM, INTRO, intro_bells);
  song_place(song, SONG_CH_FM, THEME + 8, counter);
  song_place(song, SONG_CH_FM, VARIATION, broken);
  song_place(song, SONG_CH_FM, BREAK, break_bells);
  song_place(song, SONG_CH_FM, RETURN, counter);
  song_place(song, SONG_CH_FM, RETURN + 8, counter);
  song_place(song, SONG_CH_FM, OUTRO, outro_bells);
}

void make_waves(Song& song) {
  song_make_snare(song.waves[W_SNARE]);
  song_make_hat(song.waves[W_HAT]);
  song.wave_names.assign(WAVE_COUNT, WaveName{});
  set_name(song.wave_names[W_SNARE], "snare");
  set_name(song.wave_names[W_HAT], "hat");
  song.wave_name_count = WAVE_COUNT;
}

}  // namespace

void song_compose_builtin(Song& song) {
  song.title.fill(0);
  std::memcpy(song.title.data(), "Lantern Circuit", 15);
  song.channel_count = SONG_CHANNELS;
  song.speed1 = 6;
  song.speed2 = 6;
  song.rate = 50;
  song.song_length = END * ROWS_PER_BAR;
  song.loop_point = THEME * ROWS_PER_BAR;
  song.flags = 0;
  song.multiplex_period = 0;
  song.freq_mask_shift = 0;
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    song.channel_volume[static_cast<size_t>(c)] = 128;
    song.channel_pan[static_cast<size_t>(c)] = 0;
  }
  // Pan offsets from the centre: drums and bass in the middle, the voices
  // spread a little to either side.
  song.channel_pan[SONG_CH_SNARE] = 4;
  song.channel_pan[SONG_CH_HATS] = 22;
  song.channel_pan[SONG_CH_LEAD] = -6;
  song.channel_pan[SONG_CH_ARP] = 18;
  song.channel_pan[SONG_CH_FM] = -22;

  make_buses(song);
  make_instruments(song);
  make_waves(song);
  write_drums(song);
  write_bass(song);
  write_chords(song);
  write_melodies(song);
}

std::vector<uint8_t> song_builtin_image() {
  Song song;
  song_compose_builtin(song);
  return song_write(song);
}

}  // namespace qev
