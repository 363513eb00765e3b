/*
 * Plays generated songs with part of their patterns, instrument settings and sequence entries
 * overwritten by pseudo-random values, checking only that playback and the queries around it run
 * to completion. All values come from one Scrambler seeded from the song's seed, so each seed
 * reproduces the same song. For each of 24 seeds the song is generated, scrambled, started at a
 * random position, rendered for ten blocks and queried for levels, position and play time.
 */
#include <gtest/gtest.h>

#include <vector>

#include "player/player.h"
#include "tools/songgen/generator.h"

namespace qev {
namespace {

// A small generator for scrambling: the songs below are well-formed songs
// with part of their data replaced by arbitrary values.
struct Scrambler {
  uint64_t state;
  uint32_t next() {
    // One 64-bit linear congruential step; the state must be seeded before the first call.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a state cycle quickly, so only the top 31 bits are returned.
    return static_cast<uint32_t>(state >> 33);
  }
  uint8_t byte() { return static_cast<uint8_t>(next()); }
  uint16_t word() { return static_cast<uint16_t>(next()); }
  // True about once in `in` draws; `in` must not be zero.
  bool chance(uint32_t in) { return next() % in == 0; }
};

void scramble(Song& song, Scrambler& r) {
  for (Pattern& p : song.patterns) {
    for (PatternStep& s : p.steps) {
      if (r.chance(3)) s.command = r.word();
      if (r.chance(4)) s.volume = r.byte();
      if (r.chance(6)) s.note = r.byte();
      if (r.chance(6)) s.instrument = r.byte();
      if (r.chance(6)) s.ctrl = r.byte();
    }
  }
  for (Instrument& inst : song.instruments) {
    for (uint16_t& step : inst.program) {
      if (r.chance(2)) step = r.word();
    }
    // Keeps program periods in 0..3.
    inst.program_period = r.byte() % 4;
    inst.flags = r.next();
    inst.synth_flags = r.next();
    inst.wave = r.byte();
    inst.fm_wave = r.byte();
    inst.fm_flags = r.next();
    inst.fx_bus = r.byte();
    inst.fm_feedback = r.byte();
    inst.sync_source = r.byte();
    inst.ring_mod_source = r.byte();
    inst.base_note = r.byte();
    inst.fine_tune = static_cast<int8_t>(r.byte());
    inst.buzz_fine = static_cast<int16_t>(r.word());
    inst.vib_shape = r.byte();
    inst.pwm_shape = r.byte();
    inst.volume = r.byte();
  }
  for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
    for (SequenceEntry& e : song.sequences[ch]) {
      if (r.chance(5)) e.pattern = r.word();
      if (r.chance(5)) e.note_offset = static_cast<int8_t>(r.byte());
    }
  }
  song.freq_mask_shift = r.byte();
  song.flags = r.next();
  song.multiplex_period = r.byte();
}

// Scrambled songs play without touching memory outside the model: this is
// what the sanitizer builds check.
TEST(Robustness, ScrambledSongsPlay) {
  Player* player = player_create(8000);
  ASSERT_NE(player, nullptr);
  std::vector<int16_t> buffer(2 * 4000);
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    Song song;
    songgen_make(song, seed);
    Scrambler r{seed * 7919};
    scramble(song, r);
    // Starts at a position in 0..299, which may lie past the song's end.
    player_play(player, &song, static_cast<uint16_t>(r.next() % 300));
    for (int block = 0; block < 10; ++block) {
      player_fill(player, buffer.data(), static_cast<uint32_t>(buffer.size() * 2));
      // Results are not checked; the calls only have to run.
      int32_t levels[32];
      player_get_channel_levels(player, levels, 32);
    }
    player_get_position(player);
    song_play_time_ms(&song, 100000);
    player_stop(player);
  }
  player_free(player);
}

}  // namespace
}  // namespace qev
