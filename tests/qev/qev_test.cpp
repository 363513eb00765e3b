// Runs the qev tool as a process and checks what it writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/embedded_song.h"
#include "qev/run_tool.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/load_report.h"
#include "format/song.h"
#include "format/wave.h"
#include "fx/records.h"
#include "player/player.h"
#include "player/song_timing.h"
#include "synth/engine.h"
#include "tools/songgen/generator.h"

namespace {

// Evaluates Python expressions over the JSON document d, each result
// re-encoded as canonical JSON (ASCII, sorted keys); "PARSE ERROR" when the
// document is not JSON.
std::vector<std::string> json_eval(const std::string& json, const std::vector<std::string>& exprs,
                                   bool first_entry = false) {
  TempDir dir;
  spit(dir / "doc.json", Bytes(json.begin(), json.end()));
  std::string script =
      "import json,sys\n"
      "try:\n"
      "  d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "except Exception:\n"
      "  print('PARSE ERROR'); sys.exit(0)\n";
  if (first_entry) script += "d=d[0]\n";
  for (const std::string& e : exprs) script += "print(json.dumps(" + e + ",ensure_ascii=True,sort_keys=True))\n";
  Proc r = run_program("/usr/bin/env", {"python3", "-c", script, dir / "doc.json"});
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    if (nl == std::string::npos) nl = r.out.size();
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  lines.resize(exprs.size(), lines.empty() ? "NO OUTPUT: " + r.err : "");
  return lines;
}

struct JsonCheck {
  std::string expr;
  std::string expected;
};

// d is the whole document, or with first_entry its first entry (info
// --json gives a list even for one file).
void expect_json(const std::string& json, const std::vector<JsonCheck>& checks, bool first_entry = false) {
  std::vector<std::string> exprs;
  for (const JsonCheck& c : checks) exprs.push_back(c.expr);
  const std::vector<std::string> got = json_eval(json, exprs, first_entry);
  for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(got[i], checks[i].expected) << checks[i].expr;
}

// A song of the oldest layout: three channels, no patterns, the given length
// in rows at speed 6 and rate 50.
Bytes version0_song(uint16_t length) {
  Bytes b = {'q', 'e', 'v', '!', 's', 'o', 'n', 'g', 0};
  b.insert(b.end(), {0, 0});           // spare pair
  b.push_back(0);                      // instruments
  b.insert(b.end(), {0, 0});           // patterns
  b.insert(b.end(), {0, 0, 0, 0, 0, 0});  // three empty sequences
  b.push_back(static_cast<uint8_t>(length));
  b.push_back(static_cast<uint8_t>(length >> 8));
  b.insert(b.end(), {0, 0});  // loop point
  b.insert(b.end(), {6, 6, 50});
  return b;
}

void set_name(std::array<char, qev::NAME_SIZE>& dest, const std::string& bytes) {
  dest.fill(0);
  std::memcpy(dest.data(), bytes.data(), std::min(bytes.size(), dest.size() - 1));
}

// Name bytes that need every kind of escaping: a quote, a backslash, a
// control character, valid UTF-8 and a byte that is not UTF-8.
const std::string kOddName = "a\"b\\c\nd\xC3\xA9\xFF";
// kOddName as JSON decodes it (the stray byte read as Latin-1).
const std::string kOddNameJson = "\"a\\\"b\\\\c\\nd\\u00e9\\u00ff\"";

qev::Instrument instrument(const std::string& name) {
  qev::Instrument inst;
  qev::inst_defaults(inst);
  set_name(inst.name, name);
  return inst;
}

qev::FxSettings reverb_bus() {
  qev::FxSettings fx{};
  set_name(fx.name, "hall");
  fx.flags = qev::FX_REVERB | qev::FX_CRUSH;
  fx.crush_bits = 4;
  fx.downsample = 2;
  fx.crush_gain = 128;
  fx.taps[0] = {120, -45, 64, qev::FXTAP_ENABLED};
  fx.taps[3] = {-1, -90, 0, qev::FXTAP_ENABLED};  // delay read as 65535
  fx.taps[5] = {500, 0, 128, 0};                 // disabled: not listed
  return fx;
}

// A current-version song with two instruments, one pattern, one wave entry
// and one effect bus, its names full of awkward bytes.
Bytes sample_song() {
  qev::Song s;
  std::memcpy(s.title.data(), kOddName.data(), kOddName.size());
  s.channel_count = 2;
  s.speed1 = 6;
  s.speed2 = 3;
  s.rate = 50;
  s.song_length = 16;
  s.loop_point = 4;
  s.flags = qev::SONG_MULTIPLEX | 0x100;
  s.multiplex_period = 2;
  s.channel_volume.fill(128);
  s.channel_volume[1] = 100;
  s.channel_pan[1] = -20;

  qev::Instrument lead = instrument(kOddName);
  lead.synth_flags = qev::CHN_PULSE | qev::CHN_SAW | qev::CHN_FILTER | qev::CHN_FX_BUS | qev::CHN_FM;
  lead.flags = qev::INST_BUZZ | qev::INST_LOCK_NOTE;
  lead.buzz_shape = 3;
  lead.filter_mode = 2;
  lead.cutoff = 900;
  lead.fx_bus = 9;  // the trigger keeps 9 AND 7
  lead.fm_flags = qev::FM_WAVE;
  lead.fm_wave = 0;
  lead.fm_modulation = 40;
  lead.program[0] = 0x0C40;
  lead.program[1] = 0x0C20;
  lead.program[2] = qev::PROG_END;
  qev::Instrument kick = instrument("kick");
  kick.synth_flags = qev::CHN_WAVE;
  kick.wave = 0;
  s.instruments = {lead, kick};
  s.instrument_count = 2;

  qev::Pattern p;
  p.steps.resize(16, qev::PatternStep{qev::NOTE_NONE, qev::INSTRUMENT_KEEP, 0, 0, qev::VOLUME_NONE});
  p.steps[0] = {48, 1, 0, 0, qev::VOLUME_NONE};
  p.step_count = 16;
  s.patterns = {p};
  s.pattern_count = 1;
  s.sequences[0] = {{0, 0, 0}};
  s.sequence_length[0] = 1;

  std::vector<int16_t> samples = {0, 1000, -1000, 0, 500, -500, 0, 0};
  qev::WaveEntry& w = s.waves[0];
  qev::wave_set_data(w, samples.data(), static_cast<uint32_t>(samples.size()), qev::WAVE_FMT_S16, 1, 1, 1);
  w.sample_rate = 22050;
  w.base_note = 18176;
  w.flags = qev::WAVE_LOOP | qev::WAVE_PINGPONG;
  w.loop_begin = 2;
  w.loop_end = 6;
  s.wave_names.resize(1);
  set_name(s.wave_names[0], "thump");
  s.wave_name_count = 1;

  s.fx_settings[0] = reverb_bus();
  return qev::song_write(s);
}

// What the player interface estimates for a song image.
int32_t estimate_of(const Bytes& image, int32_t rows) {
  qev::Song* song = qev::player_load_song_memory(nullptr, image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_NE(song, nullptr);
  if (song == nullptr) return -1;
  int32_t ms = qev::song_play_time_ms(song, rows);
  qev::player_free_song(song);
  return ms;
}

// The exact length the library works out for a song image, at 44,100 Hz.
qev::SongFrames exact_of(const Bytes& image) {
  qev::Song* song = qev::player_load_song_memory(nullptr, image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_NE(song, nullptr);
  qev::SongFrames t;
  if (song != nullptr) {
    EXPECT_TRUE(qev::song_timing(*song, 44100, 0, t));
    qev::player_free_song(song);
  }
  return t;
}

void expect_wav_header(const Bytes& b, uint32_t rate, bool whole_blocks = true) {
  ASSERT_GE(b.size(), 44u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(u32(b, 4), b.size() - 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 24), rate);
  EXPECT_EQ(u32(b, 28), rate * 4);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), b.size() - 44);
  if (whole_blocks) {
    EXPECT_EQ((b.size() - 44) % 32768, 0u);
  }
}

}  // namespace

TEST(QevRender, MatchesTheFrontEndForTheBuiltinSong) {
  TempDir dir;
  const std::string song = dir / "builtin.qev";
  ASSERT_EQ(run_qev({"export-builtin", song}).code, 0);
  EXPECT_EQ(slurp(song), Bytes(qev::embedded_song, qev::embedded_song + qev::embedded_song_size));

  const std::string ours = dir / "ours.wav", theirs = dir / "theirs.wav";
  Proc r = run_qev({"render", "--blocks", song, ours});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Writing " + ours + "...\n");
  ASSERT_EQ(run_program(kQevplay, {theirs}).code, 0);
  const Bytes full = slurp(ours);
  EXPECT_TRUE(full == slurp(theirs)) << "render differs from qevplay";
  expect_wav_header(full, 44100);

  // By default the render ends at the song's exact end, inside that block.
  const std::string exact = dir / "exact.wav";
  ASSERT_EQ(run_qev({"render", song, exact}).code, 0);
  const Bytes ended = slurp(exact);
  const qev::SongFrames t = exact_of(Bytes(qev::embedded_song, qev::embedded_song + qev::embedded_song_size));
  ASSERT_EQ(ended.size(), 44 + 4 * t.frames);
  EXPECT_EQ(u32(ended, 40), 4 * t.frames);
  // The block rule stops in the block that reaches the last row, before
  // that row has played through.
  ASSERT_LT(full.size(), ended.size());
  EXPECT_TRUE(std::equal(full.begin() + 44, full.end(), ended.begin() + 44));

  // A block limit gives the first blocks of the same render.
  const std::string part = dir / "part.wav";
  ASSERT_EQ(run_qev({"render", "--max-blocks", "1", song, part}).code, 0);
  const Bytes head = slurp(part);
  expect_wav_header(head, 44100);
  ASSERT_EQ(head.size(), 44u + std::min<size_t>(32768, full.size() - 44));
  EXPECT_TRUE(std::equal(head.begin() + 44, head.end(), full.begin() + 44));
}

// --tail 5 on songs without loop: the song's own render, then at most five
// seconds of its releases and echoes, ending on 100 ms of digital silence
// where the tail decays.
TEST(QevRender, TailRingsOutIntoSilence) {
  TempDir dir;
  constexpr uint32_t kRate = 8000;
  int fell_silent = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    qev::Song song;
    qev::songgen_make(song, seed);
    song.flags |= qev::SONG_NO_LOOP;
    const std::string path = dir / "song.qev", plain = dir / "plain.raw", tail = dir / "tail.raw";
    spit(path, qev::song_write(song));
    qev::SongFrames t;
    ASSERT_TRUE(qev::song_timing(song, kRate, 0, t));
    const std::string rate = std::to_string(kRate);
    ASSERT_EQ(run_qev({"render", path, plain, "--sample-rate", rate}).code, 0);
    Proc r = run_qev({"render", path, tail, "--sample-rate", rate, "--tail", "5", "--verbose"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Bytes a = slurp(plain), b = slurp(tail);
    ASSERT_EQ(a.size(), 4 * t.frames) << seed;
    ASSERT_GE(b.size(), a.size()) << seed;
    EXPECT_LE(b.size(), 4 * (t.frames + 5 * kRate)) << seed;
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << seed;
    if (r.err.find("(the tail fell silent)") != std::string::npos) {
      ++fell_silent;
      ASSERT_GE(b.size() - a.size(), 4u * kRate / 10) << seed;
      EXPECT_TRUE(std::all_of(b.end() - 4 * kRate / 10, b.end(), [](uint8_t v) { return v == 0; })) << seed;
    } else {
      EXPECT_EQ(b.size(), 4 * (t.frames + 5 * kRate)) << seed << ": " << r.err;
    }
  }
  EXPECT_GT(fell_silent, 0);
}

TEST(QevRender, BlockLimitAndSampleRate) {
  TempDir dir;
  const std::string song = dir / "long.qev";
  spit(song, version0_song(4000));  // far longer than any limit below
  struct Case {
    std::vector<std::string> options;
    uint32_t rate;
    size_t blocks;
  };
  const Case cases[] = {
      {{"--max-blocks", "3"}, 44100, 3},
      {{"--max-blocks=0"}, 44100, 0},
      {{"--sample-rate", "22050", "--max-blocks", "2"}, 22050, 2},
      {{"--sample-rate=8000", "--max-blocks", "1"}, 8000, 1},
      {{"--sample-rate", "65535", "--max-blocks", "1"}, 65535, 1},
  };
  for (const Case& c : cases) {
    const std::string out = dir / "out.wav";
    std::vector<std::string> args = {"render", song, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Proc r = run_qev(args);
    ASSERT_EQ(r.code, 0) << c.options[0] << ": " << r.err;
    const Bytes b = slurp(out);
    expect_wav_header(b, c.rate);
    EXPECT_EQ(b.size(), 44 + 32768 * c.blocks) << c.options[0];
  }
}

TEST(QevRender, OldVersionSongRendersToItsLastRow) {
  TempDir dir;
  const std::string song = dir / "v0.qev", out = dir / "v0.wav";
  spit(song, version0_song(8));  // 8 rows of 120 ms: about a second
  Proc r = run_qev({"render", song, out});
  ASSERT_EQ(r.code, 0) << r.err;
  const Bytes b = slurp(out);
  expect_wav_header(b, 44100, false);
  // Seven rows of 5,292 frames and the last row's ticks up to the one in
  // which it runs off the end: to the frame.
  EXPECT_EQ(b.size(), 44u + 4 * (7 * 5292 + 5 * 882));
  EXPECT_EQ(b.size(), 44u + 4 * exact_of(version0_song(8)).frames);
}

TEST(QevInfo, SongAsTextAndJson) {
  TempDir dir;
  const std::string path = dir / "song.qev";
  const Bytes image = sample_song();
  ASSERT_FALSE(image.empty());
  spit(path, image);

  Proc j = run_qev({"info", "--json", path});
  ASSERT_EQ(j.code, 0) << j.err;
  expect_json(j.out, {
      {"d['kind']", "\"song\""},
      {"d['version']", "27"},
      {"d['file']", "\"" + path + "\""},
      {"d['title']", kOddNameJson},
      {"[d['channels'], d['channel_volume'], d['channel_pan']]", "[2, [128, 100], [0, -20]]"},
      {"[d['song_length'], d['loop_point'], d['speed1'], d['speed2'], d['rate']]", "[16, 4, 6, 3, 50]"},
      {"[d['flags'], d['multiplex_period']]", "[[\"multiplex\", \"0x100\"], 2]"},
      {"d['play_time_ms']", std::to_string(estimate_of(image, 16))},
      {"[d['exact_frames'], d['exact_time_ms'], d['loop_start_ms']]",
       "[" + std::to_string(exact_of(image).pass_frames) + ", " +
           std::to_string(exact_of(image).pass_frames * 1000 / 44100) + ", " +
           std::to_string(exact_of(image).loop_start_frame * 1000 / 44100) + "]"},
      {"[d['pattern_count'], d['pattern_rows'], d['instrument_count']]", "[1, 16, 2]"},
      {"[i['name'] for i in d['instruments']]", "[" + kOddNameJson + ", \"kick\"]"},
      {"d['instruments'][0]['waveforms']", "[\"pulse\", \"saw\"]"},
      {"d['instruments'][0]['flags']", "[\"lock-note\", \"buzz\"]"},
      {"[d['instruments'][0][k] for k in ('envelope', 'buzz', 'wave', 'effect_bus')]",
       "[null, {\"fine\": 0, \"shape\": 3}, null, 1]"},
      {"d['instruments'][0]['filter']", "{\"cutoff\": 900, \"mode\": \"bandpass\", \"resonance\": 0}"},
      {"[d['instruments'][0]['fm']['modulation'], d['instruments'][0]['fm']['wave']['name']]", "[40, \"thump\"]"},
      {"d['instruments'][0]['program']", "{\"period\": 2, \"steps\": 3}"},
      {"[d['instruments'][1][k] for k in ('wave', 'fm', 'filter', 'effect_bus')]",
       "[{\"index\": 0, \"name\": \"thump\", \"samples\": 8}, null, null, null]"},
      {"d['waves']",
       "[{\"base_note\": 18176, \"has_data\": true, \"index\": 0, \"interpolated\": true, \"length\": 8, "
       "\"loop\": {\"begin\": 2, \"end\": 6, \"pingpong\": true}, \"name\": \"thump\", \"sample_rate\": 22050}]"},
      {"[(b['index'], b['name'], b['effects'], b['chorus']) for b in d['effect_buses']]",
       "[[0, \"hall\", [\"reverb\", \"crusher\"], null]]"},
      {"d['effect_buses'][0]['reverb']['taps']",
       "[{\"delay_ms\": 120, \"gain\": -45, \"pan\": 64, \"tap\": 0}, "
       "{\"delay_ms\": 65535, \"gain\": -90, \"pan\": 0, \"tap\": 3}]"},
      {"d['effect_buses'][0]['crusher']", "{\"bits\": 4, \"downsample\": 2, \"error_feedback\": false, \"gain\": 128}"},
  }, true);

  Proc t = run_qev({"info", path});
  ASSERT_EQ(t.code, 0) << t.err;
  for (const char* line : {"kind: song\n", "version: 27\n", "title: a\"b\\c\\nd\xC3\xA9\\xff\n", "channels: 2\n",
                           "song length: 16\n", "flags: multiplex, 0x100\n", "    name: thump\n",
                           "waveforms: pulse, saw\n"}) {
    EXPECT_NE(t.out.find(line), std::string::npos) << "missing: " << line << "\nin:\n" << t.out;
  }
  EXPECT_NE(t.out.find("play time: " + std::to_string(estimate_of(image, 16) / 60000) + ":"), std::string::npos);
  EXPECT_NE(t.out.find("exact time: 0:0"), std::string::npos) << t.out;
}

TEST(QevInfo, OldSongHasTheVersionDefaults) {
  TempDir dir;
  const std::string path = dir / "v0.qev";
  spit(path, version0_song(8));
  Proc j = run_qev({"info", "--json", path});
  ASSERT_EQ(j.code, 0) << j.err;
  expect_json(j.out, {{"[d['version'], d['channels'], d['title'], d['multiplex_period'], d['waves']]",
                       "[0, 3, \"\", 3, []]"},
                      {"d['play_time_ms']", "960"}}, true);
}

TEST(QevInfo, InstrumentAndEffectRecords) {
  TempDir dir;
  qev::Instrument inst = instrument("pad");
  inst.synth_flags = qev::CHN_TRIANGLE | qev::CHN_WAVE;
  qev::WaveEntry wave;
  std::vector<int16_t> samples(100, 7);
  qev::wave_set_data(wave, samples.data(), 100, qev::WAVE_FMT_S16, 1, 1, 1);
  wave.sample_rate = 11025;
  const std::string inst_path = dir / "pad.qevi";
  spit(inst_path, qev::inst_write_record(inst, &wave));
  const std::string fx_path = dir / "hall.qevx";
  spit(fx_path, qev::fx_settings_write_record(reverb_bus()));

  Proc i = run_qev({"info", "--json", inst_path});
  ASSERT_EQ(i.code, 0) << i.err;
  expect_json(i.out, {{"[d['kind'], d['version'], d['instrument']['name'], d['instrument']['waveforms']]",
                       "[\"instrument\", 27, \"pad\", [\"triangle\"]]"},
                      // The embedded wave lands in the record's own table.
                      {"[d['instrument']['wave']['samples'], [(w['index'], w['length'], w['sample_rate']) "
                       "for w in d['waves']]]",
                       "[100, [[0, 100, 11025]]]"}}, true);
  Proc it = run_qev({"info", inst_path});
  ASSERT_EQ(it.code, 0);
  EXPECT_NE(it.out.find("kind: instrument\n"), std::string::npos) << it.out;
  EXPECT_NE(it.out.find("  name: pad\n"), std::string::npos) << it.out;

  Proc f = run_qev({"info", "--json", fx_path});
  ASSERT_EQ(f.code, 0) << f.err;
  expect_json(f.out, {{"[d['kind'], d['name'], d['effects'], len(d['reverb']['taps']), d['crusher']['bits']]",
                       "[\"effect-settings\", \"hall\", [\"reverb\", \"crusher\"], 2, 4]"}}, true);
  Proc ft = run_qev({"info", fx_path});
  ASSERT_EQ(ft.code, 0);
  EXPECT_NE(ft.out.find("effects: reverb, crusher\n"), std::string::npos) << ft.out;
  EXPECT_NE(ft.out.find("- tap 0, delay ms 120, gain -45, pan 64\n"), std::string::npos) << ft.out;
}

TEST(QevErrors, FilesThatCannotBeUsed) {
  TempDir dir;
  spit(dir / "junk.bin", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  spit(dir / "empty.qev", {});
  Bytes v28 = version0_song(8);
  v28[8] = 28;
  spit(dir / "v28.qev", v28);
  spit(dir / "magic-only.qev", {'q', 'e', 'v', '!', 's', 'o', 'n', 'g'});
  Bytes inst28 = qev::inst_write_record(instrument("x"));
  inst28[8] = 28;
  spit(dir / "inst28.qevi", inst28);
  spit(dir / "inst.qevi", qev::inst_write_record(instrument("x")));
  mkdir((dir / "folder").c_str(), 0700);

  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string reason;
  };
  const Case cases[] = {
      {{"info", dir / "missing.qev"}, dir / "missing.qev", "cannot open: No such file or directory"},
      {{"render", dir / "missing.qev", dir / "o.wav"}, dir / "missing.qev", "cannot open"},
      {{"play", dir / "missing.qev"}, dir / "missing.qev", "cannot open"},
      {{"info", dir / "folder"}, dir / "folder", "cannot read: Is a directory"},
      {{"info", dir / "junk.bin"}, dir / "junk.bin", "not a song, instrument or effect-settings file"},
      {{"info", dir / "empty.qev"}, dir / "empty.qev", "not a song, instrument or effect-settings file"},
      {{"info", dir / "magic-only.qev"}, dir / "magic-only.qev", "truncated song file"},
      {{"info", dir / "v28.qev"}, dir / "v28.qev", "unsupported song version 28"},
      {{"render", dir / "v28.qev", dir / "o.wav"}, dir / "v28.qev", "unsupported song version 28"},
      {{"info", dir / "inst28.qevi"}, dir / "inst28.qevi", "unsupported instrument version 28"},
      {{"render", dir / "inst.qevi", dir / "o.wav"}, dir / "inst.qevi", "not a song"},
      {{"play", dir / "inst.qevi"}, dir / "inst.qevi", "not a song"},
      {{"render", dir / "v28.qev", dir / "no-such-dir/o.wav"}, dir / "v28.qev", "unsupported"},
  };
  const size_t files_before = dir.entries().size();
  for (const Case& c : cases) {
    Proc r = run_qev(c.args);
    EXPECT_EQ(r.code, 1) << c.args[1];
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("qev: " + c.file + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir.entries().size(), files_before) << "a failed command left a file behind";
}

TEST(QevErrors, FailedRenderLeavesNoFileAndKeepsTheOldOne) {
  TempDir dir;
  const std::string song = dir / "long.qev";
  spit(song, version0_song(4000));

  // Output that cannot be created.
  Proc r = run_qev({"render", song, dir / "no-such-dir/out.wav"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("qev: " + dir / "no-such-dir/out.wav" + ": cannot create", 0), 0u) << r.err;
  r = run_qev({"render", song, dir.path});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;

  // A write that fails part-way (the file size limit stands in for a full
  // disk): the previous file stays as it was, and no temporary remains.
  const std::string out = dir / "out.wav";
  spit(out, {'o', 'l', 'd'});
  RunOptions limited;
  limited.file_size_limit = 100000;
  r = run_qev({"render", song, out}, limited);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("qev: " + out + ": cannot write", 0), 0u) << r.err;
  EXPECT_EQ(slurp(out), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(dir.entries().size(), 2u);

  // A device is written in place; a full one fails.
  if (access("/dev/full", W_OK) == 0) {
    r = run_qev({"render", song, "/dev/full", "--max-blocks", "2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("qev: /dev/full: ", 0), 0u) << r.err;
  }
  r = run_qev({"export-builtin", dir / "no-such-dir/x.qev"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;
}

TEST(QevExport, WritesThroughALinkAndLeavesTheLink) {
  TempDir dir;
  const std::string real = dir / "real.qev", link = dir / "link.qev";
  spit(real, {'o', 'l', 'd'});
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(run_qev({"export-builtin", link}).code, 0);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(real), Bytes(qev::embedded_song, qev::embedded_song + qev::embedded_song_size));
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST(QevErrors, WrongUsageSaysWhatIsWrongInOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"dance"},
      {"render", "a.qev", "b.wav", "--bogus"},
      {"render", "-x", "a.qev", "b.wav"},
      {"play", "--repeat", "x", "a.qev"},
      {"play", "--shout", "a.qev"},
      {"export-builtin", "a.qev", "b.qev"},
      {"render"},
      {"render", "a.qev", "b.qev", "-o", "one.wav"},
      {"render", "a.qev", "--jobs", "x"},
      {"render", "a.qev", "--gain", "60"},
      {"render", "a.qev", "--end-time", "-1"},
      {"render", "a.qev", "--type", "aiff"},
      {"render", "a.qev", "-o", "a.flac", "--float"},
      {"render", "a.qev", "b.wav", "--max-blocks", "x"},
      {"render", "a.qev", "b.wav", "--max-blocks", "-1"},
      {"render", "a.qev", "b.wav", "--max-blocks"},
      {"render", "a.qev", "b.wav", "--sample-rate", "7999"},
      {"render", "a.qev", "b.wav", "--sample-rate=65536"},
      {"render", "a.qev", "b.wav", "--loud"},
      {"play", "--list-devices", "a.qev"},
      {"info"},
      {"info", "a.qev", "--patterns", "--json"},
      {"info", "a.qev", "--json=yes"},
      {"export-builtin"},
  };
  for (const auto& args : cases) {
    Proc r = run_qev(args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(r.code, 2) << line;
    EXPECT_EQ(count_lines(r.err), 2u) << line << r.err;
    const std::string hint = args.empty() || args[0] == "dance" ? "Try 'qev --help'.\n"
                                                                   : "Try 'qev " + args[0] + " --help'.\n";
    EXPECT_EQ(r.err.size() > hint.size() ? r.err.substr(r.err.size() - hint.size()) : "", hint) << line << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The one line names the argument.
  EXPECT_EQ(run_qev({"render", "a.qev", "b.wav", "--bogus"}).err.rfind("qev: unknown option '--bogus'\n", 0), 0u);
  EXPECT_EQ(run_qev({"export-builtin", "a.qev", "b.qev"}).err.rfind("qev: unexpected argument 'b.qev'\n", 0), 0u);
  // After "--" a name that begins with '-' is a file.
  TempDir dir;
  spit(dir / "-x.qev", version0_song(8));
  Proc r = run_qev({"info", "--", dir / "-x.qev"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = run_qev({"info", "--", "-missing.qev"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("qev: -missing.qev: cannot open", 0), 0u) << r.err;
}

TEST(QevRender, StandardOutputSameFileAndWhereItStopped) {
  TempDir dir;
  const std::string song = dir / "builtin.qev", file = dir / "file.wav";
  ASSERT_EQ(run_qev({"export-builtin", song}).code, 0);
  Proc to_file = run_qev({"render", "--max-blocks", "3", song, file});
  ASSERT_EQ(to_file.code, 0) << to_file.err;
  // Nothing but the audio on standard output, and nothing on standard
  // error that is no terminal.
  EXPECT_EQ(to_file.err, "");
  // A stream of a length not known beforehand has the largest sizes.
  Proc to_stdout = run_qev({"render", "--max-blocks", "3", song, "-"});
  ASSERT_EQ(to_stdout.code, 0) << to_stdout.err;
  Bytes streamed(to_stdout.out.begin(), to_stdout.out.end());
  const Bytes filed = slurp(file);
  ASSERT_EQ(streamed.size(), filed.size());
  EXPECT_EQ(u32(streamed, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u32(streamed, 40), 0xFFFFFFFFu);
  EXPECT_TRUE(std::equal(streamed.begin() + 44, streamed.end(), filed.begin() + 44));
  EXPECT_EQ(to_stdout.err, "");
  // To the exact end, the stream is the file, sizes included.
  const std::string short_song = dir / "short.qev", short_file = dir / "short.wav";
  spit(short_song, version0_song(8));
  ASSERT_EQ(run_qev({"render", short_song, short_file}).code, 0);
  Proc exact = run_qev({"render", short_song, "-"});
  ASSERT_EQ(exact.code, 0) << exact.err;
  EXPECT_TRUE(Bytes(exact.out.begin(), exact.out.end()) == slurp(short_file));

  // The song as its own output is refused, and stays as it was.
  Proc same = run_qev({"render", song, "-o", dir.path + "/./builtin.qev"});
  EXPECT_EQ(same.code, 1);
  EXPECT_EQ(count_lines(same.err), 1u) << same.err;
  EXPECT_NE(same.err.find("is the song being rendered"), std::string::npos) << same.err;
  EXPECT_EQ(slurp(song), Bytes(qev::embedded_song, qev::embedded_song + qev::embedded_song_size));

  // --verbose says where the render stopped and how long the audio is.
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::string shown = dir / "v.wav";
  const Case cases[] = {
      {{"render", "--verbose", "--max-blocks", "2", song, shown},
       shown + ": stopped at row 3 of 960 (block limit); 0:00.371 of audio, 16384 frames at 44100 Hz\n"},
      {{"render", "--verbose", "--blocks", song, shown},
       shown + ": stopped at row 959 of 960 (the last row); 1:55.170 of audio, 5079040 frames at 44100 Hz\n"},
  };
  for (const Case& c : cases) {
    Proc r = run_qev(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.said);
  }
}

TEST(QevRender, ExistingFileTheUserMayNotWriteIsKept) {
  TempDir dir;
  // The user's own directory, but a file of someone else's that only they
  // may write (as root, the test runs the tool as another user).
  chmod(dir.path.c_str(), 0777);
  const std::string song = dir / "short.qev", target = dir / "kept.wav";
  spit(song, version0_song(8));
  chmod(song.c_str(), 0644);
  spit(target, {'o', 'l', 'd'});
  chmod(target.c_str(), 0444);
  RunOptions options;
  options.as_nobody = true;
  Proc r = run_qev({"render", song, target}, options);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qev: " + target + ": cannot write: Permission denied\n");
  EXPECT_EQ(slurp(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.entries().size(), 2u) << "a temporary file was left behind";
}

TEST(Songgen, HelpUsageAndOutput) {
  TempDir dir;
  Proc help = run_program(kSonggen, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: songgen", 0), 0u);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"7"}, {"x", "a.qev"}, {"7", "a.qev", "b"}, {"--bogus", "7", "a.qev"}}) {
    Proc r = run_program(kSonggen, args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(count_lines(r.err), 2u) << r.err;
  }
  Proc r = run_program(kSonggen, {"7", dir / "a.qev"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run_qev({"info", dir / "a.qev"}).code, 0);
}

TEST(QevErrors, HelpAndVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"render", "--help"}, {"play", "-h"}, {"info", "--help"}, {"export-builtin", "--help"}}) {
    Proc r = run_qev(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Usage: qev", 0), 0u) << r.out;
  }
  EXPECT_NE(run_qev({"render", "--help"}).out.find("--max-blocks"), std::string::npos);
  Proc v = run_qev({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out.rfind("qev ", 0), 0u);
}

// The audio from the first frame that is not silent.
Bytes after_silence(const Bytes& b, size_t from) {
  size_t i = from;
  while (i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 0) i += 4;
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 4 * 4));
}

TEST(QevPlay, PlaysTheSongAsRenderedUntilItsEndOrAKey) {
  TempDir dir;
  const std::string song = dir / "builtin.qev", ref = dir / "ref.wav", capture = dir / "capture.raw";
  ASSERT_EQ(run_qev({"export-builtin", song}).code, 0);
  ASSERT_EQ(run_qev({"render", song, ref}).code, 0);
  // A device that writes what it plays into a file, at once.
  const std::string pcm = "type file\nslave.pcm { type null }\nfile \"" + capture + "\"\nformat \"raw\"";

  // No key will come (input at its end): the song plays to its last row.
  Proc r = run_qev({"play", song}, with_alsa_device(dir, pcm, "/dev/null"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Playing " + song, 0), 0u) << r.out;
  // The keys are told only to someone at a terminal.
  EXPECT_EQ(r.out.find("Space pauses"), std::string::npos) << r.out;
  const Bytes played = after_silence(slurp(capture), 0);
  const Bytes rendered = after_silence(slurp(ref), 44);
  ASSERT_FALSE(rendered.empty());
  // Playback stops when rendering reaches the last row, and the buffers
  // rendered after the stop no longer hold the song; the WAV ends with the
  // block that reached that row. Up to a second before the end, both agree.
  const size_t second = 44100 * 4;
  ASSERT_GE(played.size() + 2 * second, rendered.size());
  const size_t n = std::min(played.size(), rendered.size()) - second;
  EXPECT_TRUE(std::equal(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(n), rendered.begin()))
      << "the device did not play what the render holds";

  // A key stops it at once.
  std::remove(capture.c_str());
  spit(dir / "key", {'x'});
  r = run_qev({"play", song}, with_alsa_device(dir, pcm, dir / "key"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_LT(slurp(capture).size(), rendered.size() / 2);
}

// qev play's remembered settings, read from $XDG_CONFIG_HOME/qev/config: a
// volume there applies to the whole play, and a file that is not one of
// settings is reported once, played past and left as it was.
TEST(QevPlay, RemembersSettingsAndPassesOverABadFile) {
  TempDir dir;
  const std::string song = dir / "a.qev", ref = dir / "ref.wav", capture = dir / "capture.raw";
  ASSERT_EQ(run_program(kSonggen, {"1", song}).code, 0);
  ASSERT_EQ(run_qev({"render", song, ref}).code, 0);
  const std::string pcm = "type file\nslave.pcm { type null }\nfile \"" + capture + "\"\nformat \"raw\"";
  ASSERT_EQ(mkdir((dir / "config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "config/qev").c_str(), 0700), 0);
  const std::string file = dir / "config/qev/config";
  auto play = [&](const std::string& settings) {
    spit(file, Bytes(settings.begin(), settings.end()));
    std::remove(capture.c_str());
    RunOptions options = with_alsa_device(dir, pcm, "/dev/null");
    options.env.emplace_back("XDG_CONFIG_HOME", dir / "config");
    return run_qev({"play", song}, options);
  };
  auto peak = [](const Bytes& b, size_t from) {
    int32_t most = 0;
    for (size_t i = from; i + 1 < b.size(); i += 2) {
      most = std::max<int32_t>(most, std::abs(static_cast<int16_t>(b[i] | b[i + 1] << 8)));
    }
    return most;
  };
  const int32_t full = peak(slurp(ref), 44);
  ASSERT_GT(full, 1000);

  Proc r = play("# quieter\nvolume = 50\n  repeat=off\nview = compact\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const int32_t half = peak(slurp(capture), 0);
  EXPECT_GT(half, full * 4 / 10);
  EXPECT_LT(half, full * 6 / 10);

  struct Bad {
    std::string text;
    std::string why;
  };
  const Bad bad[] = {
      {"volume = 250\n", "line 1: volume must be 0 to 200"},
      {"volume = 80\nloud\n", "line 2: 'loud' is not 'name = value'"},
      {"repeat = yes\n", "line 1: repeat must be on or off"},
      {"view = wide\n", "line 1: view must be full or compact"},
      {"colour = on\n", "line 1: no setting is called 'colour'"},
      {std::string("volume = 5\0\n", 12), "is not text"},
  };
  for (const Bad& b : bad) {
    r = play(b.text);
    EXPECT_EQ(r.code, 0) << b.text << r.err;
    EXPECT_EQ(r.err.rfind("qev: warning: " + file + ": " + b.why, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; its settings are ignored, and the file is left as it is\n"), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_EQ(slurp_text(file), b.text);
    // Played at the full volume.
    EXPECT_EQ(peak(slurp(capture), 0), full) << b.text;
  }
}

TEST(QevPlay, ReportsADeviceThatCannotOpen) {
  TempDir dir;
  const std::string song = dir / "short.qev";
  spit(song, version0_song(8));
  Proc r = run_qev({"play", song}, with_alsa_device(dir, "type hw\ncard 63", "/dev/null"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("qev: cannot open the audio device", 0), 0u) << r.err;
}

TEST(QevPlay, PutsTheTerminalBackOnAKeyAndOnASignal) {
  TempDir dir;
  const std::string song = dir / "long.qev";
  spit(song, version0_song(4000));
  struct Way {
    const char* name;
    int signal;  // 0: a key press
    int code;
  };
  const Way ways[] = {{"key", 0, 0}, {"SIGINT", SIGINT, 128 + SIGINT}, {"SIGTERM", SIGTERM, 128 + SIGTERM}};
  for (const Way& way : ways) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string tty = ptsname(master);
    const int slave = open(tty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    // A device that takes the audio at once, so the song plays on quickly.
    Started s = start_program(kQev, {"play", song}, with_alsa_device(dir, "type null", tty));
    termios during{};
    bool switched = false;
    for (int i = 0; i < 1000 && !switched; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      switched = tcgetattr(slave, &during) == 0 && (during.c_lflag & (ICANON | ECHO)) == 0;
    }
    EXPECT_TRUE(switched) << way.name << ": the terminal was not switched to key input";
    if (way.signal == 0) {
      ASSERT_EQ(write(master, "x", 1), 1);
    } else {
      kill(s.pid, way.signal);
    }
    Proc r = finish_program(s);
    EXPECT_EQ(r.code, way.code) << way.name << ": " << r.err;
    if (way.signal == 0) {
      EXPECT_NE(r.out.find("Space pauses"), std::string::npos) << r.out;
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << way.name;
    close(slave);
    close(master);
  }
}

// The first cut of the built-in song that the reader finds ending inside
// the given part, with the text it reports for it.
std::pair<size_t, std::string> first_cut_inside(qev::LoadPlace place) {
  for (size_t cut = 9; cut < qev::embedded_song_size; ++cut) {
    auto song = std::make_unique<qev::Song>();
    qev::LoadReport report;
    qev::ByteStream* s = qev::stream_open_memory(qev::embedded_song, static_cast<uint32_t>(cut));
    const int ok = qev::song_read(s, *song, song->waves.data(), &report);
    qev::stream_close(s);
    for (qev::WaveEntry& w : song->waves) qev::wave_set_data(w, nullptr, 0, qev::WAVE_FMT_S16, 1, 1, 1);
    if (ok != 0 && !report.warnings.empty() && report.warnings[0].place == place) {
      return {cut, qev::load_warning_text(report.warnings[0])};
    }
  }
  return {0, ""};
}

TEST(QevDamagedFiles, InfoAndRenderWarnOnceAndStillLoad) {
  TempDir dir;
  const Bytes whole(qev::embedded_song, qev::embedded_song + qev::embedded_song_size);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  std::vector<Case> cases;
  for (auto [name, place] : {std::pair{"header", qev::LoadPlace::Header},
                             std::pair{"instrument", qev::LoadPlace::Instrument},
                             std::pair{"pattern", qev::LoadPlace::Pattern}, std::pair{"wave", qev::LoadPlace::Wave}}) {
    auto [cut, text] = first_cut_inside(place);
    ASSERT_GT(cut, 0u) << name;
    cases.push_back({name, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), text});
  }
  Bytes longer = whole;
  longer.insert(longer.end(), {1, 2, 3});
  cases.push_back({"trailing", longer, "holds 3 bytes after its end; they are ignored"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".qev");
    spit(path, c.bytes);
    const std::string warning = "qev: warning: " + path + ": " + c.text + "\n";
    Proc text = run_qev({"info", path});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.err, warning);
    EXPECT_NE(text.out.find("kind: song\n"), std::string::npos);
    Proc json = run_qev({"info", "--json", path});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.err, warning);
    expect_json(json.out, {{"[w['text'] for w in d['warnings']]", "[\"" + c.text + "\"]"}}, true);
  }
  // A render warns the same way and writes its file.
  const std::string cut_path = dir / "pattern.qev";
  Proc r = run_qev({"render", "--max-blocks", "1", cut_path, dir / "out.wav"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err.rfind("qev: warning: " + cut_path + ": ends inside pattern ", 0), 0u) << r.err;
  EXPECT_EQ(slurp(dir / "out.wav").size(), 44u + 32768u);
  // A whole file gives no warning, and an empty list in JSON.
  spit(dir / "whole.qev", whole);
  Proc clean = run_qev({"info", "--json", dir / "whole.qev"});
  EXPECT_EQ(clean.err, "");
  expect_json(clean.out, {{"d['warnings']", "[]"}}, true);
}

// Interleaved 16-bit samples of a WAV or raw file's data.
std::vector<int32_t> samples16(const Bytes& b, size_t from) {
  std::vector<int32_t> s;
  for (size_t i = from; i + 1 < b.size(); i += 2) s.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
  return s;
}

TEST(QevRenderBatch, SeveralSongsInParallelGiveTheFilesOfOneByOne) {
  TempDir dir;
  const std::string a = dir / "a.qev", b = dir / "b.qev", c = dir / "c.qev", broken = dir / "broken.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", a}).code, 0);
  ASSERT_EQ(run_program(kSonggen, {"2", b}).code, 0);
  ASSERT_EQ(run_program(kSonggen, {"3", c}).code, 0);
  spit(broken, {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'});
  mkdir((dir / "one").c_str(), 0755);
  mkdir((dir / "two").c_str(), 0755);
  Proc one = run_qev({"render", a, broken, b, c, "-o", dir / "one", "--jobs", "1"});
  Proc two = run_qev({"render", a, broken, b, c, "-o", dir / "two/", "--jobs", "2"});
  for (const Proc* p : {&one, &two}) {
    // The broken song is reported on a line of its own; the others are made.
    EXPECT_EQ(p->code, 1);
    EXPECT_EQ(p->err, "qev: " + broken + ": not a song, instrument or effect-settings file\n");
  }
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    const Bytes first = slurp(dir / (std::string("one/") + name));
    EXPECT_GT(first.size(), 44u) << name;
    EXPECT_TRUE(first == slurp(dir / (std::string("two/") + name))) << name << " differs between --jobs 1 and --jobs 2";
  }
  EXPECT_TRUE(slurp(dir / "one/broken.wav").empty());
  // Each song of a batch renders as it does alone; without -o the file is
  // written beside the song.
  ASSERT_EQ(run_qev({"render", c}).code, 0);
  EXPECT_TRUE(slurp(dir / "c.wav") == slurp(dir / "one/c.wav"));
}

TEST(QevRenderBatch, OptionsFollowTheirDefinitions) {
  TempDir dir;
  const std::string song = dir / "builtin.qev";
  ASSERT_EQ(run_qev({"export-builtin", song}).code, 0);
  auto render = [&](std::vector<std::string> extra, const std::string& name) {
    std::vector<std::string> args = {"render", song, "-o", dir / name, "--max-blocks", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    Proc r = run_qev(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return slurp(dir / name);
  };
  const Bytes wav = render({}, "plain.wav");
  const std::vector<int32_t> ref = samples16(wav, 44);
  ASSERT_EQ(ref.size(), 2u * 16384);
  const size_t frames = ref.size() / 2;

  // raw: the WAV's data without its header.
  EXPECT_TRUE(render({}, "plain.raw") == Bytes(wav.begin() + 44, wav.end()));
  // gain: each sample times the 16.16 factor of 10^(dB/20), rounded.
  {
    const int64_t g = std::llround(std::pow(10.0, -6.0 / 20.0) * 65536.0);
    const std::vector<int32_t> got = samples16(render({"--gain", "-6"}, "gain.raw"), 0);
    ASSERT_EQ(got.size(), ref.size());
    size_t wrong = 0;
    for (size_t i = 0; i < ref.size(); ++i) wrong += got[i] != static_cast<int32_t>((ref[i] * g + 32768) >> 16);
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(render({"--gain", "0"}, "nogain.raw") == Bytes(wav.begin() + 44, wav.end()));
  }
  // mono: the mean of left and right, rounded down.
  {
    const std::vector<int32_t> got = samples16(render({"--mono"}, "mono.raw"), 0);
    ASSERT_EQ(got.size(), frames);
    size_t wrong = 0;
    for (size_t f = 0; f < frames; ++f) wrong += got[f] != ((ref[2 * f] + ref[2 * f + 1]) >> 1);
    EXPECT_EQ(wrong, 0u);
  }
  // float: a WAV of IEEE floats, each sample / 32768.
  {
    const Bytes f = render({"--float"}, "float.wav");
    ASSERT_GE(f.size(), 58u);
    EXPECT_EQ(f[20] | (f[21] << 8), 3);
    EXPECT_EQ(f[34] | (f[35] << 8), 32);
    EXPECT_EQ(std::string(f.begin() + 50, f.begin() + 54), "data");
    EXPECT_EQ(u32(f, 54), 4 * ref.size());
    EXPECT_EQ(u32(f, 4), f.size() - 8);
    size_t wrong = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const uint32_t bits = u32(f, 58 + 4 * i);
      float v;
      std::memcpy(&v, &bits, 4);
      wrong += v != static_cast<float>(ref[i]) / 32768.0f;
    }
    EXPECT_EQ(wrong, 0u);
  }
  // end time: exactly that many frames of the same audio.
  {
    const std::vector<int32_t> got = samples16(render({"--end-time", "0.25"}, "end.raw"), 0);
    ASSERT_EQ(got.size(), 2u * 11025);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ref.begin()));
  }
  // fade: frame k of the last n scaled by (n - k) / n.
  {
    const std::vector<int32_t> got = samples16(render({"--fade-out", "0.1"}, "fade.raw"), 0);
    ASSERT_EQ(got.size(), ref.size());
    const int64_t n = 4410;
    size_t wrong = 0;
    for (size_t f = 0; f < frames; ++f) {
      const int64_t k = static_cast<int64_t>(f) - static_cast<int64_t>(frames - n);
      for (int c = 0; c < 2; ++c) {
        const int64_t want = k < 0 ? ref[2 * f + c] : ref[2 * f + c] * (n - k) / n;
        wrong += got[2 * f + c] != want;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
  // start row: the player started at that row.
  {
    const std::vector<int32_t> got = samples16(render({"--start-row", "100"}, "start.raw"), 0);
    qev::Player* p = qev::player_create(44100);
    qev::Song* s = qev::player_load_song_memory(p, qev::embedded_song, qev::embedded_song_size);
    qev::player_play(p, s, 100);
    std::vector<int16_t> block(2 * 8192 * 2);
    qev::player_fill(p, block.data(), 32768);
    qev::player_fill(p, block.data() + 16384, 32768);
    qev::player_free(p);
    qev::player_free_song(s);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), block.begin(), block.end()));
  }
}

// A fade without an end time ends at the song's exact end for the repeats,
// to the frame, and leaves what comes before the fade as the plain render.
TEST(QevRenderBatch, AFadeWithoutEndTimeEndsAtTheExactEnd) {
  TempDir dir;
  const std::string song = dir / "loop.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", song}).code, 0);  // a song that loops
  const Bytes image = slurp(song);
  qev::Song* s = qev::player_load_song_memory(nullptr, image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(s, nullptr);
  const std::vector<int32_t> plain = samples16(
      (run_qev({"render", song, "-o", dir / "plain.raw", "--repeat", "1"}), slurp(dir / "plain.raw")), 0);
  for (int32_t repeats : {0, 1}) {
    qev::SongFrames t;
    ASSERT_TRUE(qev::song_timing(*s, 44100, repeats, t));
    const std::string out = dir / ("fade" + std::to_string(repeats) + ".raw");
    ASSERT_EQ(run_qev({"render", song, "-o", out, "--repeat", std::to_string(repeats), "--fade-out", "0.5"}).code, 0);
    const std::vector<int32_t> got = samples16(slurp(out), 0);
    EXPECT_EQ(got.size(), 2 * t.frames) << repeats;
    const size_t head = 2 * (t.frames - 22050);
    ASSERT_GE(plain.size(), head);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(head), plain.begin())) << repeats;
    // The last frame is scaled by 1/n: all but silent.
    EXPECT_LE(std::abs(got[got.size() - 1]), 1) << repeats;
  }
  qev::player_free_song(s);
}

TEST(QevRenderBatch, RepeatGoesRoundTheLoopAndFlacIsLossless) {
  TempDir dir;
  const std::string song = dir / "loops.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", song}).code, 0);  // wraps to its loop point
  Proc once = run_qev({"render", "--verbose", "--blocks", song, dir / "once.raw"});
  Proc twice = run_qev({"render", "--verbose", "--blocks", "--repeat", "1", song, dir / "twice.raw"});
  ASSERT_EQ(once.code, 0);
  ASSERT_EQ(twice.code, 0);
  EXPECT_NE(once.err.find("(wrapped to the loop point)"), std::string::npos) << once.err;
  EXPECT_NE(twice.err.find("(wrapped to the loop point)"), std::string::npos) << twice.err;
  const Bytes a = slurp(dir / "once.raw"), b = slurp(dir / "twice.raw");
  EXPECT_GT(b.size(), a.size() + 32768);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << "the first time round differs";

  if (run_program("/usr/bin/env", {"flac", "--version"}).code != 0) GTEST_SKIP() << "no flac tool";
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--mono"}}) {
    const std::string wav = dir / "ref.wav", flac = dir / "out.flac", back = dir / "back.wav";
    std::vector<std::string> to_wav = {"render", song, "-o", wav}, to_flac = {"render", song, "-o", flac};
    to_wav.insert(to_wav.end(), extra.begin(), extra.end());
    to_flac.insert(to_flac.end(), extra.begin(), extra.end());
    ASSERT_EQ(run_qev(to_wav).code, 0);
    ASSERT_EQ(run_qev(to_flac).code, 0);
    const Bytes f = slurp(flac);
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "fLaC");
    Proc d = run_program("/usr/bin/env", {"flac", "-s", "-d", "-f", "-o", back, flac});
    ASSERT_EQ(d.code, 0) << d.err;
    const Bytes w = slurp(wav), x = slurp(back);
    ASSERT_GE(x.size(), 44u);
    EXPECT_TRUE(std::equal(w.begin() + 44, w.end(), x.end() - static_cast<long>(w.size() - 44), x.end()) &&
                x.size() - 44 >= w.size() - 44)
        << "FLAC does not decode to the WAV's samples";
  }
}

TEST(QevInfo, SeveralFilesAndPatterns) {
  TempDir dir;
  const std::string a = dir / "a.qev", b = dir / "b.qev", missing = dir / "missing.qev";
  spit(a, version0_song(8));
  spit(b, sample_song());
  Proc j = run_qev({"info", "--json", a, missing, b});
  EXPECT_EQ(j.code, 1);
  EXPECT_EQ(j.err, "qev: " + missing + ": cannot open: No such file or directory\n");
  // A file that fails is an entry of the list, with its error.
  expect_json(j.out, {{"[x['file'] for x in d]", "[\"" + a + "\", \"" + missing + "\", \"" + b + "\"]"},
                      {"[x.get('warnings') for x in d]", "[[], null, []]"},
                      {"d[1]['error']", "\"cannot open: No such file or directory\""}});
  Proc t = run_qev({"info", a, b});
  EXPECT_EQ(t.code, 0);
  EXPECT_NE(t.out.find("\n\nfile: " + b + "\n"), std::string::npos) << t.out;

  // The sample song's one pattern, 16 rows, in tracker columns.
  Proc p = run_qev({"info", "--patterns", b});
  ASSERT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.out.rfind("pattern 0: 16 rows\n   0  C-4 01 .. ....\n   1  --- .. .. ....\n", 0), 0u) << p.out;
  EXPECT_EQ(count_lines(p.out), 18u) << p.out;
  for (size_t at = p.out.find('\n') + 1; at < p.out.size() && p.out[at] != '\n'; at = p.out.find('\n', at) + 1) {
    const std::string row = p.out.substr(at, p.out.find('\n', at) - at);
    EXPECT_EQ(row.size(), 6 + 14u) << row;
  }
  EXPECT_EQ(run_qev({"info", "--patterns", "--json", b}).code, 2);
}

TEST(QevDocs, CompletionAndManualKnowEveryOption) {
  const std::string completion = std::string(QEV_SOURCE_DIR) + "/completion/qev.bash";
  auto complete = [&](const std::string& function, const std::string& words) {
    const std::string script = "source '" + completion + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); " + function +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return run_program("/bin/bash", {"-c", script}).out;
  };
  EXPECT_EQ(complete("_qev", "qev ren"), "render\n");
  EXPECT_EQ(complete("_qev", "qev compile --w"), "--werror\n");
  EXPECT_EQ(complete("_qev", "qev render --ty"), "--type\n");
  EXPECT_EQ(complete("_qev", "qev render --type f"), "flac\n");
  EXPECT_EQ(complete("_qev", "qev info --p"), "--patterns\n");
  EXPECT_EQ(complete("_qevplay", "qevplay --v"), "--version\n");

  // Where a song goes, only songs, playlists and folders are offered; the
  // other words take the files they name.
  TempDir dir;
  for (const char* name : {"a.qev", "b.qevt", "c.m3u", "d.m3u8", "e.wav", "f.txt", "G.QEV", "h.mid"})
    spit(dir / name, {});
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  auto offered = [&](const std::string& function, const std::string& words) {
    const std::string script = "cd '" + dir.path + "' && source '" + completion + "'; COMP_WORDS=(" + words +
                               " ''); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); " + function +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | tr '\\n' ' '";
    return run_program("/bin/bash", {"-c", script}).out;
  };
  struct Completed {
    const char* function;
    const char* words;
    const char* files;
  };
  const Completed completed[] = {
      {"_qev", "qev play", "G.QEV a.qev b.qevt c.m3u d.m3u8 sub "},
      {"_qev", "qev play --repeat 2 a.qev", "G.QEV a.qev b.qevt c.m3u d.m3u8 sub "},
      {"_qev", "qev info --json", "G.QEV a.qev b.qevt c.m3u d.m3u8 sub "},
      {"_qev", "qev render", "G.QEV a.qev b.qevt c.m3u d.m3u8 sub "},
      {"_qev", "qev render a.qev", "G.QEV a.qev b.qevt c.m3u d.m3u8 e.wav sub "},
      {"_qev", "qev render -o", "G.QEV a.qev b.qevt c.m3u d.m3u8 e.wav f.txt h.mid sub "},
      {"_qev", "qev compile", "b.qevt sub "},
      {"_qev", "qev compile b.qevt", "G.QEV a.qev sub "},
      {"_qev", "qev import", "h.mid sub "},
      {"_qev", "qev import h.mid --instruments", "G.QEV a.qev b.qevt sub "},
      {"_qevplay", "qevplay", "e.wav sub "},
  };
  for (const Completed& c : completed) EXPECT_EQ(offered(c.function, c.words), c.files) << c.words;

  // Every option a command's help names is in its completion and its page.
  const std::string page = slurp_text(std::string(QEV_SOURCE_DIR) + "/docs/man/qev.1");
  const std::string words = slurp_text(completion);
  for (const char* command : {"render", "info", "play"}) {
    const std::string help = run_qev({command, "--help"}).out;
    for (size_t at = help.find("\n  -"); at != std::string::npos; at = help.find("\n  -", at + 1)) {
      const size_t end = help.find_first_of(" ,\n", at + 3);
      const std::string option = help.substr(at + 3, end - at - 3);
      if (option == "-h") continue;
      std::string roff;
      for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(page.find(roff), std::string::npos) << command << " " << option << " is not in qev.1";
      EXPECT_NE(words.find(option), std::string::npos) << command << " " << option << " is not completed";
    }
  }
}

// qev play in a terminal of tmux's, over a device that takes the audio at
// once: the view, its keys, a resize, and the terminal as it was after
// every way out.
struct TmuxPlay {
  TempDir dir;
  std::string socket = "qev-test-" + std::to_string(getpid());
  // Where qev play keeps its settings: a folder of the test's own.
  std::string config = dir / "config";
  Proc tmux(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"tmux", "-L", socket};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", all);
  }
  void start(const std::vector<std::string>& songs, const std::string& options) {
    const std::string conf = dir / "alsa.conf";
    const std::string text = "pcm.!default {\ntype file\nslave.pcm { type null }\nfile \"" + (dir / "capture.raw") +
                             "\"\nformat \"raw\"\n}\n";
    spit(conf, Bytes(text.begin(), text.end()));
    // The shell outlives a Ctrl-C to write down how the program ended (a
    // handler, unlike an ignored signal, is not passed on to the program).
    std::string command = "trap true INT; stty -g >" + (dir / "before") + "; ALSA_CONFIG_PATH=" + conf +
                          " XDG_CONFIG_HOME=" + config + " " + kQev + " play " + options;
    for (const std::string& s : songs) command += " " + s;
    command += "; echo $? >" + (dir / "rc") + "; stty -g >" + (dir / "after") + "; sleep 60";
    ASSERT_EQ(tmux({"new-session", "-d", "-x", "100", "-y", "24", command}).code, 0);
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "0"}).out; }
  // Waits until the screen shows text (or the time runs out).
  bool wait_for(const std::string& text, bool present = true) {
    for (int i = 0; i < 300; ++i) {
      if ((screen().find(text) != std::string::npos) == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    args.insert(args.end(), k.begin(), k.end());
    tmux(args);
  }
  // The exit code once the program has ended, or -1.
  int finished() {
    for (int i = 0; i < 500; ++i) {
      const std::string rc = slurp_text(dir / "after").empty() ? "" : slurp_text(dir / "rc");
      if (!rc.empty()) return std::stoi(rc);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool terminal_as_before() { return !slurp_text(dir / "before").empty() && slurp(dir / "before") == slurp(dir / "after"); }
  ~TmuxPlay() { tmux({"kill-server"}); }
};

TEST(QevPlayView, RowsScrollKeysWorkAndTheTerminalComesBack) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string a = t.dir / "a.qev", b = t.dir / "b.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", a}).code, 0);  // a song that loops
  ASSERT_EQ(run_program(kSonggen, {"2", b}).code, 0);
  t.start({a, b}, "--repeat 100000");
  ASSERT_TRUE(t.wait_for("song 1/2")) << t.screen();
  const std::string first = t.screen();
  for (const char* part : {"channel 0", "channel 2", "| 00 ", "space pause", "q quit"}) {
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
  }
  // The rows scroll while it plays.
  std::string later = first;
  for (int i = 0; i < 100 && later == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later = t.screen();
  }
  EXPECT_NE(later, first);

  t.keys({"Space"});
  EXPECT_TRUE(t.wait_for("paused")) << t.screen();
  t.keys({"Down"});
  EXPECT_TRUE(t.wait_for("volume 95%")) << t.screen();
  t.keys({"+"});
  EXPECT_TRUE(t.wait_for("volume 100%")) << t.screen();
  t.keys({"r"});
  EXPECT_TRUE(t.wait_for("  repeat")) << t.screen();
  t.keys({"Space"});
  EXPECT_TRUE(t.wait_for("paused", false)) << t.screen();
  // A narrower terminal shows fewer channels.
  t.tmux({"resize-window", "-t", "0", "-x", "40", "-y", "20"});
  EXPECT_TRUE(t.wait_for("channel 2", false)) << t.screen();
  EXPECT_TRUE(t.wait_for("channel 1")) << t.screen();
  t.keys({"n"});
  EXPECT_TRUE(t.wait_for("song 2/2")) << t.screen();
  t.keys({"q"});
  EXPECT_EQ(t.finished(), 0);
  EXPECT_TRUE(t.terminal_as_before());
}

// Mute and solo keys show in the meters; the keyboard plays on the spare
// channel, here the last one, whose notes are taken out of the song.
TEST(QevPlayView, MuteSoloAndTheKeyboard) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string a = t.dir / "a.qev", spare = t.dir / "spare.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", a}).code, 0);
  const Bytes image = slurp(a);
  qev::Song* s = qev::player_load_song_memory(nullptr, image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(s, nullptr);
  const int last = s->channel_count - 1;
  ASSERT_GE(last, 1);
  ASSERT_GT(s->instrument_count, 0);
  s->sequences[static_cast<size_t>(last)].clear();
  s->sequence_length[static_cast<size_t>(last)] = 0;
  spit(spare, qev::song_write(*s));
  qev::player_free_song(s);

  t.start({spare}, "--repeat 100000");
  ASSERT_TRUE(t.wait_for("song 1/1")) << t.screen();
  // The meter line, and the part of it that is one channel's.
  auto meter = [&](int c) {
    std::istringstream lines(t.screen());
    std::string line;
    for (int i = 0; i < 4; ++i) std::getline(lines, line);
    const size_t column = 15;  // a step's text and a space
    const size_t from = 6 + static_cast<size_t>(c) * column;
    return line.size() > from ? line.substr(from, column) : std::string();
  };
  t.keys({"0"});
  EXPECT_TRUE(t.wait_for("channel 0 M")) << t.screen();
  EXPECT_EQ(meter(0).find("(muted)"), 0u) << t.screen();
  t.keys({"0"});
  EXPECT_TRUE(t.wait_for("(muted)", false)) << t.screen();
  t.keys({"!"});
  EXPECT_TRUE(t.wait_for("channel 1 S")) << t.screen();
  EXPECT_EQ(meter(0).find("(unheard)"), 0u) << t.screen();
  t.keys({"!"});
  EXPECT_TRUE(t.wait_for("(unheard)", false)) << t.screen();

  // The spare channel is silent until the keyboard plays on it.
  EXPECT_EQ(meter(last).find('#'), std::string::npos) << t.screen();
  t.keys({"k"});
  ASSERT_TRUE(t.wait_for("keyboard  [ instrument 00")) << t.screen();
  EXPECT_NE(t.screen().find("channel " + std::to_string(last)), std::string::npos) << t.screen();
  bool moved = false;
  for (int i = 0; i < 20 && !moved; ++i) {
    t.keys({"z"});
    for (int j = 0; j < 10 && !moved; ++j) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      moved = meter(last).find('#') != std::string::npos;
    }
  }
  EXPECT_TRUE(moved) << t.screen();
  EXPECT_NE(t.screen().find("note C-4"), std::string::npos) << t.screen();
  // While the keyboard is open, q plays a note; k closes it, and q quits.
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for("note C-5")) << t.screen();
  t.keys({"k"});
  EXPECT_TRUE(t.wait_for("keyboard  [", false)) << t.screen();
  t.keys({"q"});
  EXPECT_EQ(t.finished(), 0);
  EXPECT_TRUE(t.terminal_as_before());
}

// A 32-channel song at 80x24 and 132x43: the channel cursor reaches every
// channel page by page, mute and solo act on it, the compact form shows 32
// channels in 132 columns, and ? lists the keys.
TEST(QevPlayView, EveryChannelInViewByCursorAndInCompactForm) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string song = t.dir / "wide.qev";
  ASSERT_EQ(run_program(kSonggen, {"--kind", "busy", "--channels", "32", "5", song}).code, 0);
  t.start({song}, "--repeat 100000");
  t.tmux({"resize-window", "-t", "0", "-x", "80", "-y", "24"});
  ASSERT_TRUE(t.wait_for("channels 0-3 of 32  cursor 0")) << t.screen();
  // The line that says where the view is: "channels A-B of 32  cursor C".
  auto where = [&](const std::string& expected) {
    for (int i = 0; i < 200; ++i) {
      std::istringstream lines(t.screen());
      std::string line;
      for (int k = 0; k < 3; ++k) std::getline(lines, line);
      if (line == expected || line.rfind(expected + " ", 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  for (int c = 1; c <= 31; ++c) {
    t.keys({"Tab"});
    const int first = std::max(0, c - 3);
    ASSERT_TRUE(where("channels " + std::to_string(first) + "-" + std::to_string(first + 3) + " of 32  cursor " +
                      std::to_string(c)))
        << t.screen();
    EXPECT_NE(t.screen().find(">channel " + std::to_string(c) + " "), std::string::npos) << t.screen();
  }
  // Back to 17 with Shift-Tab and <: mute and solo it by the cursor.
  for (int c = 30; c >= 17; --c) t.keys({c % 2 != 0 ? "BTab" : "<"});
  ASSERT_TRUE(where("channels 17-20 of 32  cursor 17")) << t.screen();
  t.keys({"m"});
  EXPECT_TRUE(t.wait_for(">channel 17 M")) << t.screen();
  t.keys({"s"});
  EXPECT_TRUE(t.wait_for(">channel 17 M S")) << t.screen();
  t.keys({"m"});
  t.keys({"s"});
  EXPECT_TRUE(t.wait_for(">channel 17 p")) << t.screen();
  // The help line fits 80 columns; ? lists every key until a key.
  EXPECT_NE(t.screen().find("c compact"), std::string::npos) << t.screen();
  t.keys({"?"});
  EXPECT_TRUE(t.wait_for("Tab, Shift-Tab")) << t.screen();
  t.keys({"x"});
  EXPECT_TRUE(t.wait_for("Tab, Shift-Tab", false)) << t.screen();

  // Compact: 19 channels at 80 columns, all 32 at 132.
  t.keys({"c"});
  EXPECT_TRUE(where("channels 13-31 of 32  cursor 17")) << t.screen();
  t.tmux({"resize-window", "-t", "0", "-x", "132", "-y", "43"});
  EXPECT_TRUE(where("channels 0-31 of 32  cursor 17")) << t.screen();
  std::istringstream lines(t.screen());
  std::string header;
  for (int k = 0; k < 5; ++k) std::getline(lines, header);
  EXPECT_LE(header.size(), 132u);
  EXPECT_EQ(header.substr(header.size() - 3), " 31") << header;
  t.keys({"q"});
  EXPECT_EQ(t.finished(), 0);
  EXPECT_TRUE(t.terminal_as_before());
}

// Ctrl-Z gives the shell its terminal while the view is stopped, fg brings
// the view back; Ctrl-C blanks a render's progress line.
TEST(QevPlayView, StopAndGoOnAndAnInterruptedProgressLine) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string song = t.dir / "a.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", song}).code, 0);
  const std::string conf = t.dir / "alsa.conf";
  const std::string text = "pcm.!default {\ntype null\n}\n";
  spit(conf, Bytes(text.begin(), text.end()));
  ASSERT_EQ(t.tmux({"new-session", "-d", "-x", "100", "-y", "20", "bash --norc --noprofile -i"}).code, 0);
  t.keys({"PS1='shell> '; trap true INT", "Enter"});
  ASSERT_TRUE(t.wait_for("shell>")) << t.screen();
  t.keys({"ALSA_CONFIG_PATH=" + conf + " XDG_CONFIG_HOME=" + t.config + " " + kQev + " play --repeat 1000 " + song,
          "Enter"});
  ASSERT_TRUE(t.wait_for("song 1/1")) << t.screen();
  t.keys({"C-z"});
  EXPECT_TRUE(t.wait_for("Stopped")) << t.screen();
  EXPECT_TRUE(t.wait_for("song 1/1", false)) << t.screen();
  t.keys({"fg", "Enter"});
  EXPECT_TRUE(t.wait_for("song 1/1")) << t.screen();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for("song 1/1", false)) << t.screen();

  t.keys({"clear; " + kQev + " render --blocks --repeat 100000 " + song + " " + (t.dir / "long.wav"), "Enter"});
  ASSERT_TRUE(t.wait_for("%")) << t.screen();
  t.keys({"C-c"});
  EXPECT_TRUE(t.wait_for("[#", false)) << t.screen();
  EXPECT_TRUE(t.wait_for("[-", false)) << t.screen();
  EXPECT_TRUE(t.wait_for("shell>")) << t.screen();
}

// Left and right move the song ten seconds along its clock, g goes to a
// typed time, and Shift with an arrow keeps the step of 16 rows; the time
// shown is the clock's, wherever the song was taken.
TEST(QevPlayView, SeeksByTimeAndByRows) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  t.start({}, "--repeat 100000");
  ASSERT_TRUE(t.wait_for("song 1/1")) << t.screen();
  t.keys({"Space"});
  ASSERT_TRUE(t.wait_for("paused")) << t.screen();
  t.keys({"g", "1", ":", "3", "0"});
  EXPECT_TRUE(t.wait_for("go to (mm:ss, Enter; Esc cancels): 1:30_")) << t.screen();
  t.keys({"Enter"});
  EXPECT_TRUE(t.wait_for("song 1/1  1:30 /")) << t.screen();
  t.keys({"Right"});
  EXPECT_TRUE(t.wait_for("song 1/1  1:40 /")) << t.screen();
  t.keys({"Left"});
  t.keys({"Left"});
  EXPECT_TRUE(t.wait_for("song 1/1  1:20 /")) << t.screen();
  // 16 rows on from 1:20 start at 1:21.9 in the built-in song.
  t.keys({"S-Right"});
  EXPECT_TRUE(t.wait_for("song 1/1  1:21 /")) << t.screen();
  // A time that is no time leaves the song where it is.
  t.keys({"g", ":", "Enter"});
  EXPECT_TRUE(t.wait_for("go to", false)) << t.screen();
  EXPECT_TRUE(t.wait_for("song 1/1  1:21 /")) << t.screen();
  t.keys({"q"});
  EXPECT_EQ(t.finished(), 0);
}

// The volume goes to 200%, where the built-in song's loud passages reach
// full scale: the view says so while it lasts, and no more once the volume
// is back at 100%.
TEST(QevPlayView, VolumeAboveFullScaleShowsClipping) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  t.start({}, "--repeat 100000");
  ASSERT_TRUE(t.wait_for("song 1/1")) << t.screen();
  EXPECT_NE(t.screen().find("volume 100%\n"), std::string::npos) << t.screen();
  for (int i = 0; i < 25; ++i) t.keys({"Up"});
  EXPECT_TRUE(t.wait_for("volume 200% CLIPPING")) << t.screen();
  for (int i = 0; i < 20; ++i) t.keys({"Down"});
  EXPECT_TRUE(t.wait_for("volume 100%")) << t.screen();
  EXPECT_TRUE(t.wait_for("CLIPPING", false)) << t.screen();
  t.keys({"q"});
  EXPECT_EQ(t.finished(), 0);
}

// What the view's keys set is there the next time: the volume, repeat and
// the compact form, kept in $XDG_CONFIG_HOME/qev/config.
TEST(QevPlayView, SettingsAreRememberedForTheNextTime) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string a = t.dir / "a.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", a}).code, 0);
  t.start({a}, "--repeat 100000");
  ASSERT_TRUE(t.wait_for("song 1/1")) << t.screen();
  EXPECT_NE(t.screen().find(" channel 2 "), std::string::npos) << t.screen();
  t.keys({"Up", "Up", "r", "c"});
  EXPECT_TRUE(t.wait_for("volume 110%  repeat")) << t.screen();
  t.keys({"q"});
  ASSERT_EQ(t.finished(), 0);
  EXPECT_EQ(slurp_text(t.config + "/qev/config"),
            "# qev play keeps its settings here; it rewrites this file when they change.\n"
            "volume = 110\nrepeat = on\nview = compact\n");
  t.tmux({"kill-server"});

  TmuxPlay again;
  again.config = t.config;
  again.start({a}, "");
  ASSERT_TRUE(again.wait_for("volume 110%  repeat")) << again.screen();
  // The compact form: no full channel headers.
  EXPECT_EQ(again.screen().find(" channel 2 "), std::string::npos) << again.screen();
  again.keys({"q"});
  EXPECT_EQ(again.finished(), 0);
}

// Channels count from 0 wherever the tool names one, as the song text
// always has: a song whose only notes are on channel 2 (of 4), with a pan of
// its own, is channel 2 in its text, in info, in a MIDI file's track names,
// and in the play view's cursor, headers, mute and solo keys and keyboard.
TEST(QevChannels, CountFromZeroInEveryPlace) {
  TmuxPlay t;
  const std::string text = t.dir / "n.qevt", song = t.dir / "n.qev", again = t.dir / "again.qevt",
                    mid = t.dir / "n.mid";
  const std::string source =
      "qev-song-text 1\ntitle \"numbers\"\nchannels 4\nlength 64\nchannel 2 pan 20\n"
      "instrument 0 \"lead\"\n  synth pulse\n  pulse-width 2048\n  sustain 20\nend\n"
      "sequence 2\n  0 pattern 0\nend\npattern 0 rows 64\n  0 C-4 00\n  32 E-4 00\nend\n";
  spit(text, Bytes(source.begin(), source.end()));
  ASSERT_EQ(run_qev({"compile", text, song}).code, 0);
  ASSERT_EQ(run_qev({"decompile", song, again}).code, 0);
  ASSERT_EQ(run_qev({"export-midi", song, mid}).code, 0);
  const bool tmux = run_program("/usr/bin/env", {"tmux", "-V"}).code == 0;
  if (tmux) {
    t.start({song}, "--repeat 100000");
    EXPECT_TRUE(t.wait_for("song 1/1")) << t.screen();
    t.keys({"Space"});
  }
  // The line of the view that starts with the given text after the keys.
  auto view = [&](std::vector<std::string> keys, const std::string& start, const std::string& expected) {
    t.keys(keys);
    std::string found;
    for (int i = 0; i < 200; ++i) {
      std::istringstream lines(t.screen());
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) found = line;
      }
      if (found.find(expected) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return found;
  };
  struct Place {
    const char* name;
    bool in_view;
    std::function<std::string()> shown;
    std::string expected;
  };
  const Place places[] = {
      {"song text: channel settings", false, [&] { return slurp_text(again); }, "\nchannel 2 pan 20\n"},
      {"song text: sequence", false, [&] { return slurp_text(again); }, "\nsequence 2\n"},
      {"info", false,
       [&] {
         return run_qev({"info", song}).out;
       },
       "  - channel 2, entries 1\n"},
      {"info --json", false,
       [&] {
         return json_eval(run_qev({"info", "--json", song}).out,
                          {"[s['channel'] for s in d['sequences'] if s['entries']]"}, true)[0];
       },
       "[2]"},
      {"MIDI track name", false, [&] { return slurp_text(mid); }, "Channel 2"},
      {"view: cursor", true,
       [&] {
         return view({"Tab", "Tab"}, "channels ", "cursor 2");
       },
       "channels 0-3 of 4  cursor 2"},
      {"view: header", true, [&] { return view({}, " row ", ">channel 2 p0"); }, ">channel 2 p0"},
      {"view: mute key", true, [&] { return view({"2"}, " row ", ">channel 2 M"); }, ">channel 2 M p0"},
      {"view: solo key", true, [&] { return view({"@"}, " row ", ">channel 2 M S"); }, ">channel 2 M S"},
      {"view: key 0", true, [&] { return view({"0"}, " row ", "channel 0 M"); }, " channel 0 M "},
      {"view: keyboard", true, [&] { return view({"k"}, "keyboard", "channel"); }, "  channel 2"},
  };
  for (const Place& p : places) {
    if (p.in_view && !tmux) continue;
    const std::string shown = p.shown();
    EXPECT_NE(shown.find(p.expected), std::string::npos) << p.name << ": " << shown;
  }
  if (tmux) {
    t.keys({"k"});
    EXPECT_TRUE(t.wait_for("keyboard  [", false)) << t.screen();
    t.keys({"q"});
    EXPECT_EQ(t.finished(), 0);
  }
}

// The instrument panel (i) tells what the channel under the cursor plays,
// with its instrument's fields and the row's commands by name; the scope
// panel (o) each channel's level trace, peak and envelope stage. At 80x24
// and 132x43, full and compact; paused at a known time, since the device
// plays at once.
TEST(QevPlayView, InstrumentAndScopePanels) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string text = t.dir / "p.qevt", song = t.dir / "p.qev";
  std::string source =
      "qev-song-text 1\ntitle \"panels\"\nchannels 4\nlength 16\n"
      "instrument 0 \"lead\"\n  synth pulse\n  pulse-width 2048\n  sustain 31\nend\n"
      "sequence 1\n  0 pattern 0\nend\npattern 0 rows 16\n";
  for (int r = 0; r < 16; ++r) source += "  " + std::to_string(r) + " C-4 00 40 ... VOLUME_SLIDE 02\n";
  source += "end\n";
  spit(text, Bytes(source.begin(), source.end()));
  ASSERT_EQ(run_qev({"compile", text, song}).code, 0);
  t.start({song}, "--repeat 100000");
  t.tmux({"resize-window", "-t", "0", "-x", "80", "-y", "24"});
  ASSERT_TRUE(t.wait_for("song 1/1")) << t.screen();
  t.keys({"Space", "g", "0", ":", "0", "1", "Enter", "Tab", "i", "o"});
  ASSERT_TRUE(t.wait_for("-- channel 1  instrument 00 lead  note C-4")) << t.screen();
  // The line of the screen that starts with the text given.
  auto line_of = [&](const std::string& start) {
    std::istringstream lines(t.screen());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(start, 0) == 0) return line;
    }
    return std::string();
  };
  struct Size {
    int columns, rows;
    bool compact;
  };
  for (const Size size : {Size{80, 24, false}, Size{132, 43, false}, Size{132, 43, true}}) {
    const std::string name = std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                             (size.compact ? " compact" : "");
    t.tmux({"resize-window", "-t", "0", "-x", std::to_string(size.columns), "-y", std::to_string(size.rows)});
    if (size.compact) t.keys({"c"});
    ASSERT_TRUE(t.wait_for(size.compact ? "\n--  0   " : "\n--    peak 0%")) << name << "\n" << t.screen();
    const std::string screen = t.screen();
    EXPECT_NE(screen.find("volume: 128  flags: "), std::string::npos) << name << "\n" << screen;
    EXPECT_NE(screen.find("waveforms: pulse"), std::string::npos) << name << "\n" << screen;
    EXPECT_NE(line_of("row ").find("commands:  1 VOLUME_SLIDE 02"), std::string::npos) << name << "\n" << screen;
    // One scope column per channel, from the row numbers' width on: only
    // channel 1 sounds.
    const std::string peaks = line_of("-- ");
    const size_t lead = size.compact ? 4 : 6, column = size.compact ? 4 : 15;
    ASSERT_GE(peaks.size(), lead + 2 * column) << name << "\n" << screen;
    EXPECT_EQ(peaks.substr(lead, column).find(size.compact ? "0 " : "peak 0%"), 0u) << name << "\n" << screen;
    const std::string loud = peaks.substr(lead + column, column);
    EXPECT_NE(loud.find_first_of("123456789"), std::string::npos) << name << "\n" << screen;
    std::istringstream lines(screen);
    std::string line, stages;
    while (std::getline(lines, line)) {
      if (line.rfind("-- channel", 0) == 0) break;
      stages = line;
    }
    EXPECT_EQ(stages.substr(lead, column).find("off"), 0u) << name << "\n" << screen;
    // Channel 1 sounds its note in whatever stage its envelope is.
    const std::string sounding = stages.substr(lead + column, column);
    EXPECT_NE(sounding.rfind("off", 0), 0u) << name << "\n" << screen;
    if (!size.compact) EXPECT_NE(sounding.find(" C-4"), std::string::npos) << name << "\n" << screen;
    // The trace of channel 1 has marks, that of channel 0 none.
    bool traced = false;
    std::istringstream again(screen);
    for (std::string l; std::getline(again, l);) {
      if (l.size() > lead && l.find_first_not_of(" .:|") == std::string::npos) {
        traced = traced || l.substr(lead + column, column).find_first_not_of(' ') != std::string::npos;
        EXPECT_EQ(l.substr(lead, column).find_first_not_of(' '), std::string::npos) << name << "\n" << screen;
      }
    }
    EXPECT_TRUE(traced) << name << "\n" << screen;
  }
  // i and o close them again.
  t.keys({"i", "o"});
  EXPECT_TRUE(t.wait_for("-- channel 1", false)) << t.screen();
  EXPECT_TRUE(t.wait_for("\n--  0   ", false)) << t.screen();
  t.keys({"q"});
  EXPECT_EQ(t.finished(), 0);
}

// The view follows the render onto the next song, which started there on
// the frame after the last of the one before: title, place in the list and
// channels are the second song's, and the device got both songs' renders
// back to back. The first song has no loop, so that it ends although the
// second repeats (nearly) for ever.
TEST(QevPlayView, TheNextSongFollowsWithoutAGap) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string text = t.dir / "a.qevt", a = t.dir / "a.qev", b = t.dir / "b.qev";
  std::string source =
      "qev-song-text 1\ntitle \"first\"\nchannels 2\nlength 16\nflags no-loop\n"
      "instrument 0 \"lead\"\n  synth pulse\n  pulse-width 2048\n  sustain 31\nend\n"
      "sequence 0\n  0 pattern 0\nend\npattern 0 rows 16\n";
  for (int r = 0; r < 16; r += 4) source += "  " + std::to_string(r) + " C-4 00 40 ... VOLUME_SLIDE 02\n";
  source += "end\n";
  spit(text, Bytes(source.begin(), source.end()));
  ASSERT_EQ(run_qev({"compile", text, a}).code, 0);
  ASSERT_EQ(run_program(kSonggen, {"2", b}).code, 0);  // 7 channels
  Bytes expected;
  for (const std::string& song : {a, b}) {
    ASSERT_EQ(run_qev({"render", "--quiet", song, t.dir / "song.raw"}).code, 0);
    const Bytes one = slurp(t.dir / "song.raw");
    expected.insert(expected.end(), one.begin(), one.end());
  }
  expected = after_silence(expected, 0);
  t.start({a, b}, "--repeat 100000");
  ASSERT_TRUE(t.wait_for("song 2/2")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_EQ(screen.rfind("qev  generated song 2  (", 0), 0u) << screen;
  EXPECT_NE(screen.find(" of 7  cursor 0"), std::string::npos) << screen;
  // The device takes the sound as fast as it comes: the second song's first
  // pass is soon all there.
  Bytes played;
  for (int i = 0; i < 500 && played.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    played = after_silence(slurp(t.dir / "capture.raw"), 0);
  }
  ASSERT_GE(played.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin())) << "a gap or a cut between the songs";
  t.keys({"q"});
  EXPECT_EQ(t.finished(), 0);
}

// Repeating for ever (the remembered setting here), a song has nothing
// queued behind it however often it goes round; with the repeat off it ends
// with the pass it plays, and the next follows: the last sound the device
// got is the whole render of the second song.
TEST(QevPlayView, NothingFollowsASongRepeatingForEver) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  TmuxPlay t;
  const std::string a = t.dir / "a.qev", b = t.dir / "b.qev";
  ASSERT_EQ(run_program(kSonggen, {"1", a}).code, 0);  // loops
  ASSERT_EQ(run_program(kSonggen, {"2", b}).code, 0);
  ASSERT_EQ(run_qev({"render", "--quiet", a, t.dir / "a.raw"}).code, 0);
  ASSERT_EQ(run_qev({"render", "--quiet", b, t.dir / "b.raw"}).code, 0);
  const size_t pass_bytes = slurp(t.dir / "a.raw").size();
  ASSERT_EQ(mkdir(t.config.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((t.config + "/qev").c_str(), 0700), 0);
  spit(t.config + "/qev/config", {'r', 'e', 'p', 'e', 'a', 't', '=', 'o', 'n', '\n'});
  t.start({a, b}, "");
  ASSERT_TRUE(t.wait_for("song 1/2")) << t.screen();
  EXPECT_NE(t.screen().find("  repeat"), std::string::npos) << t.screen();
  // The device takes the sound as fast as it comes: wait for three passes.
  auto captured = [&] {
    struct stat info {};
    return stat((t.dir / "capture.raw").c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : size_t{0};
  };
  for (int i = 0; i < 500 && captured() < 3 * pass_bytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(captured(), 3 * pass_bytes);
  EXPECT_NE(t.screen().find("song 1/2"), std::string::npos) << t.screen();
  t.keys({"r"});
  ASSERT_EQ(t.finished(), 0);
  auto before_silence = [](Bytes b) {
    b.resize(b.size() / 4 * 4);
    while (b.size() >= 4 && b[b.size() - 1] == 0 && b[b.size() - 2] == 0 && b[b.size() - 3] == 0 &&
           b[b.size() - 4] == 0) {
      b.resize(b.size() - 4);
    }
    return b;
  };
  const Bytes played = before_silence(slurp(t.dir / "capture.raw"));
  const Bytes second = before_silence(slurp(t.dir / "b.raw"));
  ASSERT_GT(played.size(), second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), played.end() - static_cast<std::ptrdiff_t>(second.size())));
}

TEST(QevPlayView, TheTerminalComesBackOnEveryWayOut) {
  if (run_program("/usr/bin/env", {"tmux", "-V"}).code != 0) GTEST_SKIP() << "no tmux";
  struct Way {
    const char* name;
    std::vector<std::string> keys;  // none: the playlist ends by itself
    const char* options;
    int code;
  };
  const Way ways[] = {
      {"Esc", {"Escape"}, "--repeat 100000", 0},
      {"Ctrl-C", {"C-c"}, "--repeat 100000", 128 + SIGINT},
      {"end of the list", {}, "", 0},
  };
  for (const Way& way : ways) {
    TmuxPlay t;
    const std::string a = t.dir / "a.qev";
    ASSERT_EQ(run_program(kSonggen, {"1", a}).code, 0);
    t.start({a}, way.options);
    if (!way.keys.empty()) {
      ASSERT_TRUE(t.wait_for("song 1/1")) << way.name << "\n" << t.screen();
      t.keys(way.keys);
    }
    EXPECT_EQ(t.finished(), way.code) << way.name;
    EXPECT_TRUE(t.terminal_as_before()) << way.name;
    EXPECT_EQ(t.screen().find("space pause"), std::string::npos) << way.name << ": the view stayed";
  }
}

// Every kind of generated song at 8, 16 and 32 channels, seeds 1 to 12, to
// its end: the default render ends at the frame the exact length gives (for
// --repeat 2 too), and the block rule within the block in which the song is
// over, never later (songs whose skip keeps the position in place, or whose
// loop is shorter than a block, rendered for ever or went round again).
// Rendered at 8,000 Hz to keep it cheap (--repeat 2 on seeds 1 to 4); the
// C interface's render of the same songs is in tests/api. An end time a little past the
// expected end keeps a render that would not end from hanging the test.
TEST(QevRender, EverySongEndsWhereItsLengthSays) {
  TempDir dir;
  constexpr uint32_t kRate = 8000;
  constexpr uint64_t kBlock = 8192;
  int rendered = 0;
  for (int32_t kind = 0; kind < qev::SONG_KIND_COUNT; ++kind) {
    for (int32_t channels : {8, 16, 32}) {
      for (uint64_t seed = 1; seed <= 12; ++seed) {
        qev::Song song;
        qev::SongGenOptions options;
        options.kind = static_cast<qev::SongKind>(kind);
        options.max_channels = channels;
        qev::songgen_make(song, seed, options);
        const std::string name = std::string(qev::songgen_kind_name(options.kind)) + "-" +
                                 std::to_string(channels) + "-" + std::to_string(seed);
        const std::string path = dir / (name + ".qev"), out = dir / "out.raw";
        spit(path, qev::song_write(song));
        qev::SongFrames once, thrice;
        ASSERT_TRUE(qev::song_timing(song, kRate, 0, once)) << name;
        ASSERT_TRUE(qev::song_timing(song, kRate, 2, thrice)) << name;
        auto frames_of = [&](std::vector<std::string> extra, uint64_t bound) {
          std::vector<std::string> args = {"render", path, out, "--sample-rate", std::to_string(kRate),
                                           "--end-time", std::to_string(bound / kRate + 5)};
          args.insert(args.end(), extra.begin(), extra.end());
          Proc r = run_qev(args);
          EXPECT_EQ(r.code, 0) << name << ": " << r.err;
          return slurp(out).size() / 4;
        };
        EXPECT_EQ(frames_of({}, once.frames), once.frames) << name;
        // Three times as long: seeds 1 to 4 only.
        if (seed <= 4) {
          EXPECT_EQ(frames_of({"--repeat", "2"}, thrice.frames), thrice.frames) << name << " --repeat 2";
        }
        const uint64_t blocks = frames_of({"--blocks"}, once.frames);
        EXPECT_EQ(blocks % kBlock, 0u) << name;
        EXPECT_LE(blocks, (once.frames / kBlock + 1) * kBlock) << name << " --blocks";
        ++rendered;
      }
    }
  }
  EXPECT_EQ(rendered, qev::SONG_KIND_COUNT * 3 * 12);
}
