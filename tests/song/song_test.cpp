/*
 * Checks the built-in song in three ways. First, its text source compiles to exactly the embedded
 * byte image. Second, the loaded song uses a wide set of engine features: channel count, loop,
 * wave drums, FM, filter programs, buzz, arpeggios, sweeps, pattern commands and effect buses.
 * Third, playing it yields long audio that is loud enough, barely clipped, nearly free of DC
 * offset and without long silences. LoadedSong ties a player and its song together for the last
 * two tests, and the small helpers classify instrument program words by their command bits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/embedded_song.h"
#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"
#include "fx/records.h"
#include "player/player.h"
#include "synth/engine.h"

using namespace qev;

namespace {

// ---------------------------------------------------------------------------
// The built-in song

// The image the build embeds is what the song's text compiles to, and the
// text holds nothing the engine reads only in part.
TEST(BuiltinSong, EmbeddedImageIsWhatTheTextCompilesTo) {
  Song song;
  std::vector<std::string> errors, warnings;
  // QEV_SOURCE_DIR is pasted onto the literal path; the streamed message reads errors[0] only when
  // errors holds one.
  ASSERT_TRUE(song_text_read_path(QEV_SOURCE_DIR "/app/song/lantern-circuit.qevt", song, errors, &warnings))
      << (errors.empty() ? "" : errors[0]);
  // gtest streams the message only when the expectation fails, so warnings[0] is read only when a
  // warning exists.
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  const std::vector<uint8_t> image = song_write(song);
  // The image is already written, so each wave's data and then the song's contents are freed
  // before the byte comparisons.
  for (WaveEntry& w : song.waves) wave_free_data(w);
  song_free_contents(song);
  // The sizes are checked first with ASSERT, so the memcmp never reads past either buffer.
  ASSERT_EQ(image.size(), embedded_song_size);
  EXPECT_EQ(0, std::memcmp(image.data(), embedded_song, image.size()));
  // The image opens with the eight-byte tag, and byte 8 holds the format version.
  EXPECT_EQ(0, std::memcmp(embedded_song, "qev!song", 8));
  EXPECT_EQ(embedded_song[8], SONG_VERSION);
}

// Owns a 44,100 Hz player and the song it loads from the embedded image; either pointer stays null
// when its step fails, and the destructor frees only what was made.
struct LoadedSong {
  Player* player = nullptr;
  Song* song = nullptr;
  LoadedSong() {
    player = player_create(44100);
    if (player != nullptr) song = player_load_song_memory(player, embedded_song, embedded_song_size);
  }
  ~LoadedSong() {
    if (player != nullptr) player_free(player);
    if (song != nullptr) player_free_song(song);
  }
};

bool is_pitch_sweep(uint16_t w) {
  // Only bits 8 to 14 pick the command; bit 15 and the low byte are ignored, so 0x8105 and 0x01FF
  // both count as 0x0100.
  uint16_t c = w & 0x7F00;
  return c == 0x0100 || c == 0x0200 || c == 0x0500 || c == 0x0600 || c == 0x1100 || c == 0x1200;
}
bool is_cutoff_move(uint16_t w) {
  uint16_t c = w & 0x7F00;
  // Besides four exact codes, any word whose bits 12 to 14 equal 6 counts, e.g. 0x6A12 or 0xE000.
  return c == 0x2100 || c == 0x2200 || c == 0x2900 || c == 0x2C00 || (w & 0x7000) == 0x6000;
}
bool program_has(const Instrument& in, bool (*test)(uint16_t)) {
  // A zero period means the program never runs, so its words are not examined.
  if (in.program_period == 0) return false;
  for (uint16_t w : in.program) {
    if (w == PROG_END) break;
    // PROG_END stops the scan before the range check; any other word from 0xFD00 up is skipped
    // rather than tested.
    if (w < 0xFD00 && test(w)) return true;
  }
  return false;
}

TEST(BuiltinSong, UsesTheEnginesRange) {
  LoadedSong loaded;
  ASSERT_NE(loaded.song, nullptr);
  const Song& s = *loaded.song;

  EXPECT_GE(s.channel_count, 6);
  EXPECT_LE(s.channel_count, 8);
  EXPECT_GT(s.loop_point, 0);
  EXPECT_LT(s.loop_point, s.song_length);
  EXPECT_EQ(s.flags & SONG_NO_LOOP, 0u);

  bool wave_drum = false, fm = false, filter_program = false, buzz = false, arpeggio = false, sweep = false;
  for (int i = 0; i < s.instrument_count; ++i) {
    const Instrument& in = s.instruments[static_cast<size_t>(i)];
    // The wave index is checked against MAX_WAVES before it indexes s.waves.
    if ((in.synth_flags & CHN_WAVE) && in.wave < MAX_WAVES) {
      const WaveEntry& w = s.waves[in.wave];
      // Version 27 stores every wave entry packed; the entry decoded whole.
      if (w.length > 0 && w.data.size() == w.length) wave_drum = true;
    }
    if ((in.synth_flags & CHN_FM) && in.fm_modulation > 0) fm = true;
    if ((in.synth_flags & CHN_FILTER) && program_has(in, is_cutoff_move)) filter_program = true;
    if (in.flags & INST_BUZZ) buzz = true;
    // Counts a command byte of zero with a nonzero argument, e.g. 0x0037; a bare 0x0000 word does
    // not count.
    if (program_has(in, [](uint16_t w) { return (w & 0x7F00) == 0 && (w & 0xFF) != 0; })) arpeggio = true;
    if (program_has(in, is_pitch_sweep)) sweep = true;
  }
  EXPECT_TRUE(wave_drum);
  EXPECT_TRUE(fm);
  EXPECT_TRUE(filter_program);
  EXPECT_TRUE(buzz);
  EXPECT_TRUE(arpeggio);
  EXPECT_TRUE(sweep);

  bool vibrato = false, slide = false, volume_column = false, cutoff_command = false;
  for (const Pattern& p : s.patterns) {
    for (const PatternStep& st : p.steps) {
      uint16_t c = st.command & 0xFF00;
      vibrato |= (st.ctrl & STEP_VIBRATO) != 0 || c == 0x0400;
      slide |= (st.ctrl & STEP_SLIDE) != 0 || c == 0x0100 || c == 0x0200 || c == 0x0300;
      // Volumes up to 0x80 or in 0xA0 to 0xEF count; 0x81 to 0x9F and 0xF0 upward do not.
      volume_column |= st.volume <= 0x80 || (st.volume >= 0xA0 && st.volume <= 0xEF);
      cutoff_command |= st.command != 0 && is_cutoff_move(st.command);
    }
  }
  EXPECT_TRUE(vibrato);
  EXPECT_TRUE(slide);
  EXPECT_TRUE(volume_column);
  EXPECT_TRUE(cutoff_command);

  // A reverb, a chorus and a crusher, each on a bus that an instrument feeds.
  auto fed = [&](int bus) {
    for (const Instrument& in : s.instruments) {
      if ((in.synth_flags & CHN_FX_BUS) && in.fx_bus == bus) return true;
    }
    return false;
  };
  bool reverb = false, chorus = false, crusher = false;
  for (int b = 0; b < MAX_FX_BUSES; ++b) {
    const FxSettings& fx = s.fx_settings[static_cast<size_t>(b)];
    // A bus that no instrument routes to is skipped, so its settings never count.
    if (!fed(b)) continue;
    if (fx.flags & FX_REVERB) {
      // A reverb counts only with at least one enabled tap whose gain is above -762.
      for (const FxTap& t : fx.taps) reverb |= (t.tap_flags & FXTAP_ENABLED) && t.gain > -762;
    }
    chorus |= (fx.flags & FX_CHORUS) && fx.chorus_rate > 0;
    crusher |= (fx.flags & FX_CRUSH) && (fx.crush_bits > 0 || fx.downsample > 0);
  }
  EXPECT_TRUE(reverb);
  EXPECT_TRUE(chorus);
  EXPECT_TRUE(crusher);
}

// Renders the song as the WAV front end does: whole 32,768-byte blocks until
// the position reaches the last row or wraps.
TEST(BuiltinSong, RendersLongLoudAndClean) {
  LoadedSong loaded;
  ASSERT_NE(loaded.song, nullptr);
  // Playback starts at position 0 before any position is read.
  player_play(loaded.player, loaded.song, 0);
  // Stopping one short of the length ends the render on entering the last row; a position below
  // the previous one means the song wrapped to its loop point.
  const int32_t limit = static_cast<int32_t>(player_song_length(loaded.song)) - 1;
  std::vector<int16_t> audio;
  // 8192 stereo frames are 16,384 samples or 32,768 bytes; player_fill takes its size in bytes,
  // hence block.size() * 2.
  std::vector<int16_t> block(8192 * 2);
  int32_t previous = 0;
  for (;;) {
    int32_t position = player_get_position(loaded.player);
    if (position >= limit || position < previous) break;
    player_fill(loaded.player, block.data(), static_cast<uint32_t>(block.size() * 2));
    audio.insert(audio.end(), block.begin(), block.end());
    previous = position;
    // Ten minutes of stereo audio is the cap that keeps a song that neither ends nor wraps from
    // looping forever.
    ASSERT_LT(audio.size(), 44100u * 2 * 600) << "the song does not reach its last row";
  }
  const size_t frames = audio.size() / 2;
  EXPECT_GE(frames, 90u * 44100) << "the song is shorter than 90 seconds";

  double squares = 0, sum_left = 0, sum_right = 0;
  size_t at_limit = 0;
  for (size_t i = 0; i < frames; ++i) {
    int16_t l = audio[2 * i], r = audio[2 * i + 1];
    squares += double(l) * l + double(r) * r;
    sum_left += l;
    sum_right += r;
    at_limit += (l == 32767 || l == -32768) + (r == 32767 || r == -32768);
  }
  // The RMS runs over every sample of both channels, in dB relative to 32768; the -20 to -12 dBFS
  // range allows roughly 0.1 to 0.25 of full scale.
  const double rms_db = 20 * std::log10(std::sqrt(squares / double(audio.size())) / 32768.0);
  EXPECT_GE(rms_db, -20.0);
  EXPECT_LE(rms_db, -12.0);
  // At most one sample in 10,000 may sit at either int16 limit.
  EXPECT_LE(double(at_limit) / double(audio.size()), 0.0001);
  // Each channel's mean must stay under 0.5% of full scale, about 164.
  EXPECT_LT(std::fabs(sum_left / double(frames)), 0.005 * 32768);
  EXPECT_LT(std::fabs(sum_right / double(frames)), 0.005 * 32768);

  // No stretch of silence (50 ms windows below -60 dBFS) longer than two seconds.
  const size_t window = 2205;
  size_t run = 0, longest = 0;
  // Only whole windows are checked; a trailing part shorter than 2205 frames is dropped.
  for (size_t start = 0; start + window <= frames; start += window) {
    double q = 0;
    for (size_t i = 2 * start; i < 2 * (start + window); ++i) q += double(audio[i]) * audio[i];
    // 32.768 is 32768 × 10^-3, the -60 dBFS threshold; consecutive quiet windows add up in run,
    // and any loud window resets it.
    if (std::sqrt(q / double(2 * window)) < 32.768) {
      run += window;
      longest = std::max(longest, run);
    } else {
      run = 0;
    }
  }
  EXPECT_LE(longest, 2u * 44100) << "silence of " << double(longest) / 44100 << " s";
}

}  // namespace
