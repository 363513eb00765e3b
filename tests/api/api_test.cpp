// The C interface, through the shared library as a host links it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "format/song.h"
#include "music/commands.h"
#include "qev/qev.h"
#include "synth/engine.h"
#include "tools/songgen/generator.h"

namespace {

using qev::Song;

// Tests of the C interface as a host sees it, working only through the qev_ functions on songs
// written to file images. make_song builds a small two-channel song with one held note, SongHandle
// and PlayerHandle own what the interface hands out, and render_all and frames_until_over drive
// qev_render_s16 in chunks. The tests cover argument and load refusals with their per-thread
// messages, song information and byte-exact write-back, renders that do not depend on chunk size,
// pause, stop or replay, and end-of-song against the computed length. Mute, solo and live notes
// are also covered, and so are threads controlling a player while it renders.
qev::PatternStep empty_step() { return qev::PatternStep{qev::NOTE_NONE, qev::INSTRUMENT_KEEP, 0, 0, qev::VOLUME_NONE}; }

// A song of `rows` rows at speed 6 and rate 50 (882 frames a tick at
// 44,100 Hz) with a held note on its first row; `loop` -1 for no loop.
Song make_song(uint16_t rows, int32_t loop) {
  Song s;
  s.channel_count = 2;
  s.speed1 = s.speed2 = 6;
  s.rate = 50;
  s.song_length = rows;
  if (loop < 0) {
    // With SONG_NO_LOOP set, loop_point is not written at all; SongInformationAndWriteBack then
    // reads the loop point back as -1.
    s.flags |= qev::SONG_NO_LOOP;
  } else {
    s.loop_point = static_cast<uint16_t>(loop);
  }
  s.channel_volume.fill(128);
  qev::Instrument inst;
  inst.synth_flags = qev::CHN_SAW;
  // Sustain 31 keeps the note sounding: the pause test still finds channel 0's level above 0 ten
  // ticks in.
  inst.sustain = 31;
  inst.volume = 100;
  inst.base_note = 48;
  inst.program.fill(qev::PROG_EMPTY);
  std::strcpy(inst.name.data(), "saw");
  // Two identical instruments that differ only in name; the information test reads back "second",
  // and the live-note test plays instrument 1.
  s.instruments.assign(2, inst);
  std::strcpy(s.instruments[1].name.data(), "second");
  s.instrument_count = 2;
  qev::Pattern p;
  // Every row is empty except row 0, which plays note 48 (the instrument's base note) with
  // instrument 0.
  p.steps.assign(rows, empty_step());
  p.step_count = rows;
  p.steps[0] = qev::PatternStep{48, 0, 0, 0, qev::VOLUME_NONE};
  s.patterns.push_back(p);
  s.pattern_count = 1;
  // Only sequence 0 gets an entry, playing pattern 0 once; channel 1 is still free when
  // ChannelsMuteSoloAndLiveNotes asks, so it can take a live note.
  s.sequences[0].push_back(qev::SequenceEntry{0, 0, 0});
  s.sequence_length[0] = 1;
  std::strcpy(s.title.data(), "api song");
  return s;
}

// Owns a loaded song: writes the Song to its file image and loads that through the interface with
// flags 0, freeing it when the handle goes out of scope. A failed load is recorded as a test
// failure and leaves song null.
struct SongHandle {
  qev_song* song = nullptr;
  explicit SongHandle(const Song& s) {
    const std::vector<uint8_t> image = qev::song_write(s);
    EXPECT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  }
  // qev_song_free takes null (EveryFunctionRefusesBadArguments calls it so), so a handle whose
  // load failed frees nothing.
  ~SongHandle() { qev_song_free(song); }
};

// Owns a player created at `rate` Hz, 44,100 unless given, freed at scope end.
struct PlayerHandle {
  qev_player* player = nullptr;
  explicit PlayerHandle(uint32_t rate = 44100) { EXPECT_EQ(qev_player_create(rate, &player), QEV_OK); }
  ~PlayerHandle() { qev_player_free(player); }
};

// Renders until the song is over or `limit` frames, in chunks of `chunk`.
std::vector<int16_t> render_all(qev_player* p, uint32_t chunk, uint32_t limit) {
  std::vector<int16_t> out;
  std::vector<int16_t> buf(static_cast<size_t>(chunk) * 2);
  // Frames are two interleaved samples each, so the frame count is half the vector's size.
  while (out.size() / 2 < limit) {
    uint32_t got = 0;
    const qev_status st = qev_render_s16(p, buf.data(), chunk, &got);
    EXPECT_TRUE(st == QEV_OK || st == QEV_END_OF_SONG) << st;
    // Only the `got` frames the call delivered are kept, so a partial last chunk adds just its own
    // frames.
    out.insert(out.end(), buf.begin(), buf.begin() + got * 2);
    // QEV_END_OF_SONG stops the loop after its partial chunk is kept; any other status also stops
    // it, once the EXPECT has flagged it.
    if (st != QEV_OK) break;
  }
  // The last chunk can overshoot the limit: chunk 8192 and limit 30000 take four chunks, 32768
  // frames, cut back to 30000.
  if (out.size() > static_cast<size_t>(limit) * 2) out.resize(static_cast<size_t>(limit) * 2);
  return out;
}

// 44,100 frames a second over 50 ticks a second gives 882; the tests use it only with players at
// 44,100 Hz.
constexpr uint32_t kTick = 882;  // frames per tick at 44,100 Hz and rate 50

TEST(Api, VersionAndStatusTexts) {
  // The version number packs major, minor and patch into bits 16, 8 and 0, and the string gives
  // the same three parts with dots.
  EXPECT_EQ(qev_version(), (QEV_VERSION_MAJOR << 16u) | (QEV_VERSION_MINOR << 8u) | QEV_VERSION_PATCH);
  EXPECT_EQ(std::string(qev_version_string()), std::to_string(QEV_VERSION_MAJOR) + "." +
                                                   std::to_string(QEV_VERSION_MINOR) + "." +
                                                   std::to_string(QEV_VERSION_PATCH));
  std::vector<std::string> seen;
  // The statuses from QEV_ERROR_NO_SONG to QEV_END_OF_SONG are walked as one run of integers; each
  // needs its own text, distinct from every other.
  for (qev_status s = QEV_ERROR_NO_SONG; s <= QEV_END_OF_SONG; ++s) {
    const std::string text = qev_status_string(s);
    EXPECT_NE(text, "unknown status") << s;
    for (const std::string& other : seen) EXPECT_NE(text, other);
    seen.push_back(text);
  }
  // Values outside that run, here 2 and -1000, all get the fallback text.
  EXPECT_STREQ(qev_status_string(2), "unknown status");
  EXPECT_STREQ(qev_status_string(-1000), "unknown status");
}

// Every function with null handles, null outputs and out-of-range values.
TEST(Api, EveryFunctionRefusesBadArguments) {
  const qev_status bad = QEV_ERROR_INVALID_ARGUMENT;
  SongHandle song(make_song(8, 0));
  PlayerHandle player;
  // Non-null junk values, so that the checks after a refused call show whether the call cleared
  // its output to null.
  qev_song* sp = reinterpret_cast<qev_song*>(1);
  qev_player* pp = reinterpret_cast<qev_player*>(1);
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  const char* text = nullptr;
  void* mem = nullptr;
  size_t size = 0;
  int16_t s16[4] = {};
  float f32[4] = {};
  int32_t levels[QEV_MAX_CHANNELS + 1] = {};

  EXPECT_EQ(qev_song_load_memory("x", 1, 0, nullptr), bad);
  EXPECT_EQ(qev_song_load_memory(nullptr, 5, 0, &sp), bad);
  // A refused load writes null to its output even though the input was refused.
  EXPECT_EQ(sp, nullptr);
  // A valid magic does not get past a flags value of 0x80; only the flags are wrong here.
  EXPECT_EQ(qev_song_load_memory("qev!song", 8, 0x80, &sp), bad);
  EXPECT_EQ(qev_song_load_file(nullptr, 0, &sp), bad);
  EXPECT_EQ(qev_song_load_file("x", 0, nullptr), bad);
  EXPECT_EQ(qev_song_load_file("x", 4, &sp), bad);
  qev_song_free(nullptr);
  qev_free(nullptr);

  const qev_song* s = song.song;
  EXPECT_EQ(qev_song_warning_count(nullptr, &u32), bad);
  EXPECT_EQ(qev_song_warning_count(s, nullptr), bad);
  EXPECT_EQ(qev_song_warning(nullptr, 0, &text), bad);
  EXPECT_EQ(qev_song_warning(s, 0, nullptr), bad);
  EXPECT_EQ(qev_song_warning(s, 0, &text), bad);  // it has none
  EXPECT_EQ(qev_song_title(nullptr, &text), bad);
  EXPECT_EQ(qev_song_title(s, nullptr), bad);
  EXPECT_EQ(qev_song_channel_count(nullptr, &i32), bad);
  EXPECT_EQ(qev_song_channel_count(s, nullptr), bad);
  EXPECT_EQ(qev_song_instrument_count(nullptr, &i32), bad);
  EXPECT_EQ(qev_song_instrument_count(s, nullptr), bad);
  EXPECT_EQ(qev_song_instrument_name(nullptr, 0, &text), bad);
  EXPECT_EQ(qev_song_instrument_name(s, 0, nullptr), bad);
  EXPECT_EQ(qev_song_instrument_name(s, -1, &text), bad);
  // Index 2 is one past the song's two instruments.
  EXPECT_EQ(qev_song_instrument_name(s, 2, &text), bad);
  EXPECT_EQ(qev_song_instrument_name(s, INT32_MAX, &text), bad);
  EXPECT_EQ(qev_song_length(nullptr, &i32), bad);
  EXPECT_EQ(qev_song_length(s, nullptr), bad);
  EXPECT_EQ(qev_song_loop_point(nullptr, &i32), bad);
  EXPECT_EQ(qev_song_loop_point(s, nullptr), bad);
  EXPECT_EQ(qev_song_play_time_ms(nullptr, &i64), bad);
  EXPECT_EQ(qev_song_play_time_ms(s, nullptr), bad);
  EXPECT_EQ(qev_song_timing(nullptr, 44100, &u64, &u64), bad);
  EXPECT_EQ(qev_song_timing(s, 0, &u64, &u64), bad);
  EXPECT_EQ(qev_song_length_frames(nullptr, 44100, 0, &u64), bad);
  EXPECT_EQ(qev_song_length_frames(s, 44100, 0, nullptr), bad);
  EXPECT_EQ(qev_song_length_frames(s, 44100, -5, &u64), bad);
  EXPECT_EQ(qev_song_write(nullptr, &mem, &size), bad);
  EXPECT_EQ(qev_song_write(s, nullptr, &size), bad);
  EXPECT_EQ(qev_song_write(s, &mem, nullptr), bad);

  EXPECT_EQ(qev_player_create(44100, nullptr), bad);
  // The sample rate must lie in 8000..65535: 7999 and 65536 probe both edges, and UINT32_MAX the
  // far end.
  EXPECT_EQ(qev_player_create(7999, &pp), bad);
  // The refused create clears its output, as the refused load does.
  EXPECT_EQ(pp, nullptr);
  EXPECT_EQ(qev_player_create(65536, &pp), bad);
  EXPECT_EQ(qev_player_create(UINT32_MAX, &pp), bad);
  qev_player_free(nullptr);

  qev_player* p = player.player;
  EXPECT_EQ(qev_player_play(nullptr, s, 0), bad);
  EXPECT_EQ(qev_player_play(p, nullptr, 0), bad);
  EXPECT_EQ(qev_player_play(p, s, -1), bad);
  // Position 8 is the song's length of 8, one past its last.
  EXPECT_EQ(qev_player_play(p, s, 8), bad);
  EXPECT_EQ(qev_player_seek(nullptr, 0), bad);
  // A player with no song refuses a seek with QEV_ERROR_NO_SONG rather than an argument error.
  EXPECT_EQ(qev_player_seek(p, 0), QEV_ERROR_NO_SONG);
  EXPECT_EQ(qev_player_stop(nullptr), bad);
  EXPECT_EQ(qev_player_pause(nullptr, 1), bad);
  EXPECT_EQ(qev_player_set_volume(nullptr, 128), bad);
  EXPECT_EQ(qev_player_set_volume(p, -1), bad);
  EXPECT_EQ(qev_player_set_volume(p, 256), bad);
  EXPECT_EQ(qev_player_set_oversample(nullptr, 2), bad);
  EXPECT_EQ(qev_player_set_oversample(p, 9), bad);
  EXPECT_EQ(qev_player_set_oversample(p, UINT32_MAX), bad);
  EXPECT_EQ(qev_player_set_repeat(nullptr, 0), bad);
  EXPECT_EQ(qev_player_set_repeat(p, -2), bad);
  EXPECT_EQ(qev_player_position(nullptr, &i32, &i32), bad);
  // Both position outputs may be null; the call then succeeds and writes nothing.
  EXPECT_EQ(qev_player_position(p, nullptr, nullptr), QEV_OK);
  EXPECT_EQ(qev_player_levels(nullptr, levels, 4), bad);
  EXPECT_EQ(qev_player_levels(p, nullptr, 4), bad);
  // At most QEV_MAX_CHANNELS levels can be asked for, so one more is refused.
  EXPECT_EQ(qev_player_levels(p, levels, QEV_MAX_CHANNELS + 1), bad);
  EXPECT_EQ(qev_player_levels(p, levels, UINT32_MAX), bad);
  EXPECT_EQ(qev_player_channel_count(nullptr, &i32), bad);
  EXPECT_EQ(qev_player_channel_count(p, nullptr), bad);

  EXPECT_EQ(qev_render_s16(nullptr, s16, 2, &u32), bad);
  EXPECT_EQ(qev_render_s16(p, nullptr, 2, &u32), bad);
  EXPECT_EQ(qev_render_s16(p, s16, 2, nullptr), bad);
  // At most QEV_MAX_RENDER_FRAMES frames can be rendered in one call.
  EXPECT_EQ(qev_render_s16(p, s16, QEV_MAX_RENDER_FRAMES + 1, &u32), bad);
  EXPECT_EQ(qev_render_s16(p, s16, UINT32_MAX, &u32), bad);
  EXPECT_EQ(qev_render_f32(nullptr, f32, 2, &u32), bad);
  EXPECT_EQ(qev_render_f32(p, nullptr, 2, &u32), bad);
  EXPECT_EQ(qev_render_f32(p, f32, 2, nullptr), bad);
  EXPECT_EQ(qev_render_f32(p, f32, UINT32_MAX, &u32), bad);
  // Preset to 7 so that a zero-frame render shows it writes 0 to `got` and succeeds.
  u32 = 7;
  EXPECT_EQ(qev_render_s16(p, s16, 0, &u32), QEV_OK);
  EXPECT_EQ(u32, 0u);

  EXPECT_EQ(qev_player_set_mute(nullptr, 0, 1), bad);
  EXPECT_EQ(qev_player_set_mute(p, 32, 1), bad);
  EXPECT_EQ(qev_player_set_solo(nullptr, 0, 1), bad);
  EXPECT_EQ(qev_player_set_solo(p, -1, 1), bad);
  EXPECT_EQ(qev_player_audible(nullptr, &u32), bad);
  EXPECT_EQ(qev_player_audible(p, nullptr), bad);
  EXPECT_EQ(qev_player_note_on(nullptr, 0, 0, 48, 64, &i32), bad);
  EXPECT_EQ(qev_player_note_on(p, 0, 0, 120, 64, &i32), bad);
  EXPECT_EQ(qev_player_note_off(nullptr, 0), bad);
  EXPECT_EQ(qev_player_note_off(p, 99), bad);
  EXPECT_EQ(qev_player_channel_free(nullptr, 0, &i32), bad);
  qev_event events[2];
  EXPECT_EQ(qev_player_events(nullptr, events, 2, &u32), bad);
  EXPECT_EQ(qev_player_events(player.player, nullptr, 2, &u32), bad);
  EXPECT_EQ(qev_player_events(player.player, events, 2, nullptr), bad);
  EXPECT_EQ(qev_player_events(player.player, nullptr, 0, &u32), QEV_OK);
  EXPECT_EQ(qev_player_events_dropped(nullptr, &u64), bad);
  EXPECT_EQ(qev_player_events_dropped(player.player, nullptr), bad);
  qev_channel_state state;
  // size tells the call how much of qev_channel_state the caller provides; a size of 4 is too
  // small and refused.
  state.size = sizeof state;
  EXPECT_EQ(qev_player_channel_state(nullptr, 0, &state), bad);
  EXPECT_EQ(qev_player_channel_state(player.player, 0, nullptr), bad);
  for (const int32_t channel : {-1, QEV_MAX_CHANNELS, INT32_MIN}) {
    EXPECT_EQ(qev_player_channel_state(player.player, channel, &state), bad);
  }
  state.size = 4;
  EXPECT_EQ(qev_player_channel_state(player.player, 0, &state), bad);
  EXPECT_EQ(qev_player_channel_free(p, 0, nullptr), bad);
}

// Takes exactly n bytes, embedded zeros included, as the "RIFF\0\0\0\0WAVE" case needs.
std::vector<uint8_t> bytes_of(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }

// A version-12 header without channels or patterns and one wave entry that
// claims four billion samples: far beyond the loader's memory limit.
std::vector<uint8_t> huge_wave_song() {
  return {'q', 'e', 'v', '!', 's', 'o', 'n', 'g', 12,  // magic, version
          0, 0, 0, 0, 0, 0,                            // channels, spare, instruments, patterns
          0, 0, 0, 0, 0, 6, 6, 50,                     // length, loop, spare, speeds, rate
          0, 0, 0, 0, 3, 0, 0,                         // flags, multiplex, title, buses
          1,                                           // one wave entry
          0, 0, 0, 0, 0x44, 0xAC, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

TEST(Api, LoadingSaysWhyASongIsRefused) {
  // The magic followed by version 28: past the header's first byte, so the load reports an
  // unsupported version, not a truncated header.
  std::vector<uint8_t> v28 = bytes_of("qev!song", 8);
  v28.push_back(28);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    qev_status expected;
  } cases[] = {
      {"nothing", {}, QEV_ERROR_NOT_A_SONG},
      {"another format", bytes_of("RIFF\0\0\0\0WAVE", 12), QEV_ERROR_NOT_A_SONG},
      {"part of the magic", bytes_of("qev!", 4), QEV_ERROR_TRUNCATED},
      {"magic without version", bytes_of("qev!song", 8), QEV_ERROR_TRUNCATED},
      {"a later version", v28, QEV_ERROR_UNSUPPORTED_VERSION},
      {"beyond the memory limit", huge_wave_song(), QEV_ERROR_TOO_LARGE},
  };
  for (const auto& c : cases) {
    // Junk preset, so each refusal is shown to clear the output as well.
    qev_song* song = reinterpret_cast<qev_song*>(1);
    EXPECT_EQ(qev_song_load_memory(c.bytes.data(), c.bytes.size(), 0, &song), c.expected) << c.what;
    EXPECT_EQ(song, nullptr) << c.what;
  }

  qev_song* song = nullptr;
  EXPECT_EQ(qev_song_load_file("/nonexistent/dir/song.qev", 0, &song), QEV_ERROR_CANNOT_OPEN);
  // The errno of the failed open is kept for qev_last_system_error.
  EXPECT_EQ(qev_last_system_error(), ENOENT);
#ifndef _WIN32
  // A directory opens for reading on POSIX systems, and its read fails.
  EXPECT_EQ(qev_song_load_file("/", 0, &song), QEV_ERROR_CANNOT_READ);
  EXPECT_EQ(qev_last_system_error(), EISDIR);
#endif
  EXPECT_EQ(song, nullptr);
}

// Songs from the generator reach into every command, including those that
// change speed and rate mid-song.
std::vector<uint8_t> generated_image(uint64_t seed) {
  // The generator's song for `seed`, written to a file image.
  Song gen;
  qev::songgen_make(gen, seed);
  return qev::song_write(gen);
}

// A song that ends early fails unless loaded leniently, which warns; one
// that runs on loads with a warning, or fails when loaded strictly.
TEST(Api, DamagedSongsWarnOrFailStrictly) {
  const std::vector<uint8_t> image = generated_image(4);
  std::vector<uint8_t> longer = image;
  // Three stray bytes after a complete image.
  longer.insert(longer.end(), {1, 2, 3});
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    qev_status plain;
    qev_status strict;
    const char* message;
  } cases[] = {
      {"ends early", std::vector<uint8_t>(image.begin(), image.begin() + image.size() / 2), QEV_ERROR_TRUNCATED,
       QEV_ERROR_TRUNCATED, "ends inside"},
      {"twelve bytes", std::vector<uint8_t>(image.begin(), image.begin() + 12), QEV_ERROR_TRUNCATED,
       QEV_ERROR_TRUNCATED, "ends inside the header"},
      {"trailing bytes", longer, QEV_OK, QEV_ERROR_DAMAGED, "3 bytes"},
  };
  for (const auto& c : cases) {
    qev_song* song = reinterpret_cast<qev_song*>(1);
    EXPECT_EQ(qev_song_load_memory(c.bytes.data(), c.bytes.size(), 0, &song), c.plain) << c.what;
    // A refused plain load leaves the song null and an error text naming the problem, such as
    // "ends inside" for a cut image.
    if (c.plain != QEV_OK) {
      EXPECT_EQ(song, nullptr);
      EXPECT_NE(std::string(qev_last_error_message()).find(c.message), std::string::npos)
          << c.what << ": " << qev_last_error_message();
    }
    qev_song_free(song);
    song = nullptr;
    // Lenient loading accepts all three cases, each with exactly one warning.
    ASSERT_EQ(qev_song_load_memory(c.bytes.data(), c.bytes.size(), QEV_LOAD_LENIENT, &song), QEV_OK) << c.what;
    uint32_t count = 0;
    ASSERT_EQ(qev_song_warning_count(song, &count), QEV_OK);
    EXPECT_EQ(count, 1u) << c.what;
    const char* text = nullptr;
    ASSERT_EQ(qev_song_warning(song, 0, &text), QEV_OK);
    EXPECT_GT(std::strlen(text), 0u);
    // An index equal to the warning count is one past the last and refused.
    EXPECT_EQ(qev_song_warning(song, count, &text), QEV_ERROR_INVALID_ARGUMENT);
    qev_song_free(song);
    song = reinterpret_cast<qev_song*>(1);
    // Strict loading refuses every case: a cut image is truncated as before, and trailing bytes
    // make the image damaged.
    EXPECT_EQ(qev_song_load_memory(c.bytes.data(), c.bytes.size(), QEV_LOAD_STRICT, &song), c.strict) << c.what;
    EXPECT_EQ(song, nullptr);
    EXPECT_NE(std::string(qev_last_error_message()).find(c.message), std::string::npos)
        << c.what << ": " << qev_last_error_message();
  }
  qev_song* song = nullptr;
  // Lenient and strict together are refused as an argument error.
  EXPECT_EQ(qev_song_load_memory(image.data(), image.size(), QEV_LOAD_LENIENT | QEV_LOAD_STRICT, &song),
            QEV_ERROR_INVALID_ARGUMENT);
}

// Failures say which argument was wrong and what it may be, per thread.
TEST(Api, ErrorMessagesNameTheArgumentAndItsRange) {
  qev_player* p = nullptr;
  EXPECT_EQ(qev_player_create(96000, &p), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(qev_last_error_message(), "sample_rate 96000 is outside 8000..65535");
  std::string other;
  // The new thread first reads an empty message, then fails a call of its own; the main thread
  // still sees its own message afterwards, so the last error is kept per thread.
  std::thread([&] {
    other = qev_last_error_message();
    qev_player* q = nullptr;
    EXPECT_EQ(qev_player_create(44100, nullptr), QEV_ERROR_INVALID_ARGUMENT);
    (void)q;
  }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(qev_last_error_message(), "sample_rate 96000 is outside 8000..65535");
  ASSERT_EQ(qev_player_create(44100, &p), QEV_OK);
  EXPECT_EQ(qev_player_set_volume(p, 300), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(qev_last_error_message(), "volume 300 is outside 0..255");
  EXPECT_EQ(qev_player_set_mute(p, 40, 1), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(qev_last_error_message(), "channel 40 is outside the player's channels");
  EXPECT_EQ(qev_player_levels(p, nullptr, 4), QEV_ERROR_INVALID_ARGUMENT);
  // A null output gets a general message that names only the function.
  EXPECT_STREQ(qev_last_error_message(), "qev_player_levels: an argument is NULL or out of range");
  qev_player_free(p);
}

TEST(Api, SongInformationAndWriteBack) {
  Song made = make_song(16, 4);
  SongHandle song(made);
  const char* text = nullptr;
  int32_t n = 0;
  ASSERT_EQ(qev_song_title(song.song, &text), QEV_OK);
  EXPECT_STREQ(text, "api song");
  ASSERT_EQ(qev_song_channel_count(song.song, &n), QEV_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(qev_song_instrument_count(song.song, &n), QEV_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(qev_song_instrument_name(song.song, 1, &text), QEV_OK);
  EXPECT_STREQ(text, "second");
  ASSERT_EQ(qev_song_length(song.song, &n), QEV_OK);
  EXPECT_EQ(n, 16);
  ASSERT_EQ(qev_song_loop_point(song.song, &n), QEV_OK);
  EXPECT_EQ(n, 4);
  int64_t ms = 0;
  ASSERT_EQ(qev_song_play_time_ms(song.song, &ms), QEV_OK);
  // 16 rows × 6 ticks at 50 ticks a second is 96 ticks, 1920 ms.
  EXPECT_EQ(ms, 16 * 6 * 1000 / 50);
  uint32_t warnings = 9;
  ASSERT_EQ(qev_song_warning_count(song.song, &warnings), QEV_OK);
  EXPECT_EQ(warnings, 0u);

  SongHandle no_loop(make_song(16, -1));
  ASSERT_EQ(qev_song_loop_point(no_loop.song, &n), QEV_OK);
  EXPECT_EQ(n, -1);

  // A generated song with waves writes back the image it was loaded from.
  Song gen;
  qev::songgen_make(gen, 7);
  const std::vector<uint8_t> image = qev::song_write(gen);
  qev_song* loaded = nullptr;
  // Loaded strictly, so the image carries no warnings; writing it back must give the same bytes.
  ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), QEV_LOAD_STRICT, &loaded), QEV_OK);
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(qev_song_write(loaded, &data, &size), QEV_OK);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), image);
  // The image from qev_song_write is released with qev_free.
  qev_free(data);
  qev_song_free(loaded);
}

TEST(Api, ChunkSizesGiveTheSameSamples) {
  const std::vector<uint8_t> image = generated_image(3);
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  PlayerHandle player;
  // Repeating for ever keeps the song from ending inside the 30000 frames, so every chunk size
  // must deliver all of them.
  ASSERT_EQ(qev_player_set_repeat(player.player, QEV_REPEAT_FOREVER), QEV_OK);
  const uint32_t frames = 30000;
  std::vector<int16_t> first;
  // Chunks of 1 and 7 split ticks at every point; 30000 renders the whole stretch in one call.
  for (uint32_t chunk : {8192u, 1u, 7u, 1000u, 30000u}) {
    // Play starts again from position 0, so each chunk size renders the same stretch.
    ASSERT_EQ(qev_player_play(player.player, song, 0), QEV_OK);
    const std::vector<int16_t> got = render_all(player.player, chunk, frames);
    ASSERT_EQ(got.size(), size_t{frames} * 2) << chunk;
    if (first.empty()) {
      first = got;
    } else {
      EXPECT_TRUE(got == first) << "chunks of " << chunk << " render differently";
    }
  }
  bool sound = false;
  // A render of all zeros would pass the comparisons, so some sample must be nonzero.
  for (int16_t v : first) sound = sound || v != 0;
  EXPECT_TRUE(sound);

  // Float output is the same render divided by 32768, exactly.
  ASSERT_EQ(qev_player_play(player.player, song, 0), QEV_OK);
  std::vector<float> f(size_t{frames} * 2);
  uint32_t got = 0;
  ASSERT_EQ(qev_render_f32(player.player, f.data(), frames, &got), QEV_OK);
  ASSERT_EQ(got, frames);
  for (size_t i = 0; i < f.size(); ++i) {
    // Exact float equality with the s16 render over 32768: -32768 must come out as exactly -1.0f.
    ASSERT_EQ(f[i], static_cast<float>(first[i]) / 32768.0f) << i;
  }
  qev_song_free(song);
}

TEST(Api, PlayersOfOneSongAreIndependentAndReplaysSoundAsTheFirst) {
  // Playing the song changes its speed and tick rate on rows 2 and 5.
  Song made = make_song(32, -1);
  // The command's low bits carry its value: speed 3 from row 2 and rate 60 from row 5, both faster
  // than the song's 6 and 50.
  made.patterns[0].steps[2].command = qev::CMD_SET_SPEED | 0x03;
  made.patterns[0].steps[5].command = qev::CMD_SET_RATE | 60;
  const std::vector<uint8_t> image = qev::song_write(made);
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  PlayerHandle a;
  PlayerHandle b;
  ASSERT_EQ(qev_player_play(a.player, song, 0), QEV_OK);
  // 200000 frames is more than the whole song even at the starting pace (32 × 6 × 882 = 169344),
  // so render_all stops at the song's end.
  const std::vector<int16_t> first = render_all(a.player, 4096, 200000);
  // b starts after a has played the song's speed and rate commands; a
  // second play of a runs alongside b.
  ASSERT_EQ(qev_player_play(b.player, song, 0), QEV_OK);
  ASSERT_EQ(qev_player_play(a.player, song, 0), QEV_OK);
  qev_song_free(song);  // the players keep what they play
  std::vector<int16_t> again_a, again_b;
  std::vector<int16_t> buf(2 * 1000);
  // a and b render 1000 frames each in turn until either stops or a has as many samples as the
  // first play.
  for (;;) {
    uint32_t ga = 0, gb = 0;
    const qev_status sa = qev_render_s16(a.player, buf.data(), 1000, &ga);
    again_a.insert(again_a.end(), buf.begin(), buf.begin() + ga * 2);
    const qev_status sb = qev_render_s16(b.player, buf.data(), 1000, &gb);
    again_b.insert(again_b.end(), buf.begin(), buf.begin() + gb * 2);
    if (sa != QEV_OK || sb != QEV_OK || again_a.size() >= first.size()) break;
  }
  // 2 × 32 × 6 × 882 = 338688 samples is the song at the unchanged pace; the speed and rate
  // commands must make it shorter.
  EXPECT_LT(first.size(), size_t{2} * 32 * 6 * kTick);  // the faster pace shows
  // A replay on a and a fresh play on b both repeat the first render, so the first play's speed
  // and rate changes neither stay in the player nor alter the shared song.
  EXPECT_TRUE(again_a == first);
  EXPECT_TRUE(again_b == first);
}

// Counts the frames until QEV_END_OF_SONG, including that call's partial chunk; each earlier call
// must deliver a full chunk.
uint32_t frames_until_over(qev_player* p, uint32_t chunk) {
  std::vector<int16_t> buf(static_cast<size_t>(chunk) * 2);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    const qev_status st = qev_render_s16(p, buf.data(), chunk, &got);
    total += got;
    if (st == QEV_END_OF_SONG) return static_cast<uint32_t>(total);
    EXPECT_EQ(st, QEV_OK);
    EXPECT_EQ(got, chunk);
    // After 100 seconds at 44,100 Hz it gives up with UINT32_MAX, so a song that never ends fails
    // the comparison instead of hanging.
    if (total > 100u * 44100u) return UINT32_MAX;
  }
}

// The song is over in the tick in which the sequencer leaves the last row's
// last tick for the (repeats + 1)-th time: 6 ticks a row, 8 rows.
TEST(Api, EndOfSongFollowsLoopAndRepeats) {
  // With 8 rows of 6 ticks, loop 0 with one repeat ends after 47 + 48 = 95 ticks, and loop 5 with
  // two repeats after 47 + 2 × 3 × 6 = 83 (rows 5 to 7 replayed twice).
  const struct {
    int32_t loop;
    int32_t repeats;
    uint32_t ticks;
  } cases[] = {
      {-1, 0, 8 * 6 - 1},
      {-1, 3, 8 * 6 - 1},                   // no loop: repeats change nothing
      {-1, QEV_REPEAT_FOREVER, 8 * 6 - 1},  // and it ends all the same
      {0, 0, 8 * 6 - 1},
      {0, 1, 8 * 6 - 1 + 8 * 6},
      {5, 2, 8 * 6 - 1 + 2 * 3 * 6},
  };
  for (const auto& c : cases) {
    SongHandle song(make_song(8, c.loop));
    PlayerHandle player;
    ASSERT_EQ(qev_player_set_repeat(player.player, c.repeats), QEV_OK);
    // The exact length says the same without rendering.
    if (c.repeats >= 0) {
      uint64_t exact = 0;
      ASSERT_EQ(qev_song_length_frames(song.song, 44100, c.repeats, &exact), QEV_OK);
      EXPECT_EQ(exact, uint64_t{c.ticks} * kTick) << "loop " << c.loop << " repeats " << c.repeats;
    }
    for (uint32_t chunk : {7u, 1000u, 8192u}) {
      ASSERT_EQ(qev_player_play(player.player, song.song, 0), QEV_OK);
      EXPECT_EQ(frames_until_over(player.player, chunk), c.ticks * kTick)
          << "loop " << c.loop << " repeats " << c.repeats << " chunk " << chunk;
      // Over stays over until the next play or seek.
      int16_t buf[8] = {1, 1, 1, 1, 1, 1, 1, 1};
      // Preset to nonzero, to show that after the end the call delivers 0 frames and writes
      // silence into the buffer.
      uint32_t got = 9;
      EXPECT_EQ(qev_render_s16(player.player, buf, 4, &got), QEV_END_OF_SONG);
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(buf[0], 0);
    }
    // A seek brings a finished player back: rendering from position 7 works again.
    ASSERT_EQ(qev_player_seek(player.player, 7), QEV_OK);
    uint32_t got = 0;
    int16_t buf[2];
    EXPECT_EQ(qev_render_s16(player.player, buf, 1, &got), QEV_OK);
    EXPECT_EQ(got, 1u);
  }

  // A looping song played for ever keeps going.
  SongHandle looping(make_song(8, 0));
  PlayerHandle player;
  ASSERT_EQ(qev_player_set_repeat(player.player, QEV_REPEAT_FOREVER), QEV_OK);
  ASSERT_EQ(qev_player_play(player.player, looping.song, 0), QEV_OK);
  // Ten passes of 8 rows × 6 ticks × 882 = 423360 frames, all delivered without an end.
  EXPECT_EQ(render_all(player.player, 8192, 10 * 8 * 6 * kTick).size(), size_t{10 * 8 * 6 * kTick} * 2);
}

// Generated songs (speed and rate commands, skips, programs) at several
// rates and repeats: the exact length is where the render ends.
TEST(Api, ExactLengthIsWhereTheRenderEnds) {
  for (uint64_t seed = 30; seed < 36; ++seed) {
    const std::vector<uint8_t> image = generated_image(seed);
    qev_song* song = nullptr;
    ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
    // Even seeds render at 44,100 Hz and odd ones at 32,000, and repeats cycle through 0, 1 and 2.
    const uint32_t rate = seed % 2 == 0 ? 44100 : 32000;
    const int32_t repeats = static_cast<int32_t>(seed % 3);
    uint64_t frames = 0, pass = 0, loop_start = 0;
    ASSERT_EQ(qev_song_length_frames(song, rate, repeats, &frames), QEV_OK);
    ASSERT_EQ(qev_song_timing(song, rate, &pass, &loop_start), QEV_OK);
    // One pass cannot exceed the total, which adds the repeats to it.
    EXPECT_LE(pass, frames);
    // Both timing outputs may be null.
    EXPECT_EQ(qev_song_timing(song, rate, nullptr, nullptr), QEV_OK);
    PlayerHandle player(rate);
    ASSERT_EQ(qev_player_set_repeat(player.player, repeats), QEV_OK);
    ASSERT_EQ(qev_player_play(player.player, song, 0), QEV_OK);
    // The render must end at exactly the computed frame count.
    EXPECT_EQ(frames_until_over(player.player, 4096), frames) << "seed " << seed;
    qev_song_free(song);
  }
}

// Mute, solo and live notes through the interface.
TEST(Api, ChannelsMuteSoloAndLiveNotes) {
  SongHandle song(make_song(8, 0));
  PlayerHandle player;
  qev_player* p = player.player;
  int32_t used = -1, is_free = -1;
  // Live notes need a playing song: before play the call gives QEV_ERROR_NO_SONG.
  EXPECT_EQ(qev_player_note_on(p, -1, 0, 48, 100, &used), QEV_ERROR_NO_SONG);
  ASSERT_EQ(qev_player_play(p, song.song, 0), QEV_OK);
  uint32_t audible = 0;
  ASSERT_EQ(qev_player_audible(p, &audible), QEV_OK);
  // Bits 0 and 1: both of the song's channels are audible.
  EXPECT_EQ(audible, 0x3u);

  // Every channel muted: silence, while the song runs on.
  ASSERT_EQ(qev_player_set_mute(p, 0, 1), QEV_OK);
  ASSERT_EQ(qev_player_set_mute(p, 1, 1), QEV_OK);
  ASSERT_EQ(qev_player_audible(p, &audible), QEV_OK);
  EXPECT_EQ(audible, 0u);
  for (int16_t v : render_all(p, 1000, 4 * kTick)) ASSERT_EQ(v, 0);
  int32_t row = -1;
  qev_player_position(p, &row, nullptr);
  // Four ticks at 6 ticks a row are still row 0: the song moved on while muted.
  EXPECT_EQ(row, 0);
  ASSERT_EQ(qev_player_channel_free(p, 0, &is_free), QEV_OK);
  EXPECT_EQ(is_free, 0);  // the muted note still sounds underneath
  // Soloing channel 1 and unmuting it leaves only bit 1, 0x2, audible.
  ASSERT_EQ(qev_player_set_solo(p, 1, 1), QEV_OK);
  ASSERT_EQ(qev_player_set_mute(p, 1, 0), QEV_OK);
  ASSERT_EQ(qev_player_audible(p, &audible), QEV_OK);
  EXPECT_EQ(audible, 0x2u);

  // A note of the song's second instrument on the free channel is heard.
  ASSERT_EQ(qev_player_channel_free(p, 1, &is_free), QEV_OK);
  EXPECT_EQ(is_free, 1);
  // Channel -1 lets the player choose; channel 1, the only free one, is used.
  ASSERT_EQ(qev_player_note_on(p, -1, 1, 60, 128, &used), QEV_OK);
  EXPECT_EQ(used, 1);
  ASSERT_EQ(qev_player_channel_free(p, 1, &is_free), QEV_OK);
  EXPECT_EQ(is_free, 0);
  bool heard = false;
  for (int16_t v : render_all(p, 1000, 2 * kTick)) heard = heard || v != 0;
  EXPECT_TRUE(heard);
  EXPECT_EQ(qev_player_note_on(p, 1, 2, 60, 128, nullptr), QEV_ERROR_INVALID_ARGUMENT);  // no instrument 2
  EXPECT_EQ(qev_player_note_on(p, 2, 0, 60, 128, nullptr), QEV_ERROR_INVALID_ARGUMENT);  // no channel 2
  // 129 is one past the largest value accepted here, 128.
  EXPECT_EQ(qev_player_note_on(p, 0, 0, 60, 129, nullptr), QEV_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(qev_player_note_off(p, 1), QEV_OK);
  // A second of rendering after the note off lets the release end, and the channel is free again.
  render_all(p, 1000, 44100);
  ASSERT_EQ(qev_player_channel_free(p, 1, &is_free), QEV_OK);
  EXPECT_EQ(is_free, 1);
}

TEST(Api, PauseHoldsTheSongAndPositionTellsRowAndTick) {
  SongHandle song(make_song(8, 0));
  PlayerHandle player;
  qev_player* p = player.player;
  ASSERT_EQ(qev_player_play(p, song.song, 0), QEV_OK);
  const std::vector<int16_t> straight = render_all(p, 1000, 20 * kTick);

  ASSERT_EQ(qev_player_play(p, song.song, 0), QEV_OK);
  // Ten ticks at 6 ticks a row end on row 1, tick 4.
  std::vector<int16_t> paused_run = render_all(p, kTick, 10 * kTick);
  int32_t row = -1, tick = -1;
  ASSERT_EQ(qev_player_position(p, &row, &tick), QEV_OK);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(tick, 4);
  ASSERT_EQ(qev_player_pause(p, 1), QEV_OK);
  // While paused, renders of any chunk size give silence, and the position stays where it was.
  const std::vector<int16_t> silence = render_all(p, 333, 5000);
  EXPECT_EQ(silence, std::vector<int16_t>(2 * 5000, 0));
  int32_t row2 = -1, tick2 = -1;
  ASSERT_EQ(qev_player_position(p, &row2, &tick2), QEV_OK);
  EXPECT_EQ(row2, row);
  EXPECT_EQ(tick2, tick);
  ASSERT_EQ(qev_player_pause(p, 0), QEV_OK);
  const std::vector<int16_t> rest = render_all(p, kTick, 10 * kTick);
  paused_run.insert(paused_run.end(), rest.begin(), rest.end());
  // Ten ticks, a pause, then ten more must equal twenty ticks rendered straight through, so a
  // pause moves nothing.
  EXPECT_TRUE(paused_run == straight);

  int32_t levels[4] = {-1, -1, -1, -1};
  ASSERT_EQ(qev_player_levels(p, levels, 4), QEV_OK);
  // The held note still sounds on channel 0.
  EXPECT_GT(levels[0], 0);
  EXPECT_EQ(levels[2], 0);  // the player has two channels
  int32_t count = 0;
  ASSERT_EQ(qev_player_channel_count(p, &count), QEV_OK);
  EXPECT_EQ(count, 2);

  // Stopped: silence for as long as asked.
  ASSERT_EQ(qev_player_stop(p), QEV_OK);
  // A stopped player still fills all 3000 frames asked for, unlike a song that has ended.
  EXPECT_EQ(render_all(p, 1000, 3000).size(), 6000u);
  // Stop drops the song, so a seek reports QEV_ERROR_NO_SONG.
  EXPECT_EQ(qev_player_seek(p, 0), QEV_ERROR_NO_SONG);
}

// Rendering on one thread while another changes and reads the player; run
// under ThreadSanitizer, a race fails the test.
TEST(ApiThreads, ControlWhileRendering) {
  const std::vector<uint8_t> image = generated_image(5);
  qev_song* song = nullptr;
  ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
  PlayerHandle player;
  PlayerHandle other;
  qev_player* p = player.player;
  ASSERT_EQ(qev_player_set_repeat(p, QEV_REPEAT_FOREVER), QEV_OK);
  ASSERT_EQ(qev_player_play(p, song, 0), QEV_OK);
  ASSERT_EQ(qev_player_play(other.player, song, 0), QEV_OK);
  std::atomic<bool> done{false};
  // The render thread: 400 calls of 512 float frames, then it raises `done` to end the other
  // loops.
  std::thread audio([&] {
    std::vector<float> buf(2 * 512);
    for (int i = 0; i < 400; ++i) {
      uint32_t got = 0;
      qev_render_f32(p, buf.data(), 512, &got);
    }
    done = true;
  });
  // A second player of the same song renders alongside it, so two players share one song across
  // threads.
  std::thread second([&] {
    std::vector<int16_t> buf(2 * 300);
    while (!done) {
      uint32_t got = 0;
      qev_render_s16(other.player, buf.data(), 300, &got);
    }
  });
  int32_t length = 1;
  qev_song_length(song, &length);
  uint64_t frames = 0;
  // The song's exact length is measured on a third thread while both players use the song.
  std::thread measuring([&] { qev_song_length_frames(song, 44100, 1, &frames); });
  // Each pass calls every control function, varying channels and values by the remainders of i,
  // until rendering finishes.
  for (int i = 0; !done; ++i) {
    int32_t row = 0, tick = 0, levels[QEV_MAX_CHANNELS];
    qev_player_position(p, &row, &tick);
    qev_player_levels(p, levels, QEV_MAX_CHANNELS);
    qev_player_set_volume(p, 64 + i % 64);
    qev_player_pause(p, i % 7 == 0);
    // i % length keeps the seek inside the song's positions.
    if (i % 11 == 0) qev_player_seek(p, i % length);
    if (i % 13 == 0) qev_player_set_oversample(p, static_cast<uint32_t>(i % 3));
    if (i % 17 == 0) qev_player_set_repeat(p, i % 2);
    if (i % 29 == 0) qev_player_play(p, song, 0);
    if (i % 31 == 0) qev_player_stop(p);
    qev_player_set_mute(p, i % 4, i % 3 == 0);
    qev_player_set_solo(p, i % 5, i % 4 == 0);
    uint32_t audible = 0;
    qev_player_audible(p, &audible);
    int32_t used = 0, is_free = 0;
    qev_player_note_on(p, i % 2 == 0 ? -1 : i % 4, 0, 30 + i % 50, 100, &used);
    qev_player_note_off(p, (i + 1) % 4);
    qev_player_channel_free(p, i % 4, &is_free);
    std::this_thread::yield();
  }
  audio.join();
  second.join();
  measuring.join();
  // The measuring thread finished and found a length.
  EXPECT_GT(frames, 0u);
  qev_song_free(song);
}

}  // namespace
