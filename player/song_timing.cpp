#include "player/song_timing.h"

#include <map>
#include <memory>
#include <vector>

#include "music/music.h"
#include "synth/envelope_step.h"

namespace qev {
namespace {

// Without its positions running round past 65,535, a pass walks at most
// 65,536 rows before the song is over; twice that means it never will be.
constexpr uint64_t kRowsWithoutEnd = 2 * 65536;

// The music routine and the channels it writes into, without the effect
// buses (never set up here) or anything else that only rendering needs.
// The song is a copy without its waves: playback writes the speeds and the
// tick rate into the song it plays, and the song given must stay unchanged.
struct TimingWalk {
  SynthEngine engine;
  MusicState music;
  Song song;
};

// Whether an instrument program can change the tick rate. Programs run only
// while their channel sounds, and a channel stops sounding when its envelope
// has run out, sample by sample: only then does the song's timing depend on
// the envelopes, so that trips round the loop that start from the same pace
// may still last differently. Every instrument's program counts, even one
// whose own period is 0: a legato note that names it keeps the channel's
// running program going, which then reads the new instrument's steps.
bool programs_change_rate(const Song& song) {
  for (const Instrument& inst : song.instruments) {
    for (const uint16_t w : inst.program) {
      if (w >= PROG_LOOP_BEGIN) continue;  // loop marks, jumps, empty steps and the end
      if ((w & 0x7F00) == CMD_SET_RATE) return true;
    }
  }
  return false;
}

// The state that decides how long each later trip round the loop lasts,
// as it stands right after the sequencer has gone back to the loop point:
// the tracks start afresh there, so only the pace carries over (speeds,
// tick length and countdown, each below 65,536), packed in one word.
uint64_t pace_at_loop(const Song& song, const SynthEngine& e) {
  return (uint64_t{song.speed1} << 48) | (uint64_t{song.speed2} << 40) |
         (uint64_t{e.samples_per_tick & 0xFFFFF} << 20) | (e.tick_countdown & 0xFFFFF);
}

// Most ticks one measurement walks: about a week of music at 50 ticks a
// second. A song whose asked-for trips round the loop take longer is taken
// as too long to measure.
constexpr uint64_t kMostTicks = uint64_t{1} << 25;

// Frames counted by a division, then as many steps as that leaves.
inline uint64_t steps_before(uint64_t distance, uint64_t delta) { return (distance + delta - 1) / delta; }

}  // namespace

uint32_t song_timing_env_advance(const SynthEngine& e, uint32_t flags, SynthEnvelope& env, uint64_t frames) {
  using namespace envelope_detail;
  if (flags & CHN_BUZZ) {
    if (env.state == ENV_RELEASE && frames > 0) return end(flags, env);
    return flags;
  }
  while (frames > 0) {
    switch (env.state) {
      case ENV_ATTACK: {
        // Rises by delta until it passes the top; the step that passes it
        // lands on the peak and starts the decay.
        if (env.delta == 0) return flags;
        const uint64_t rising = env.level > kAttackTop ? 0 : (kAttackTop - env.level) / env.delta;
        if (rising >= frames) {
          env.level += static_cast<uint32_t>(frames * env.delta);
          return flags;
        }
        frames -= rising + 1;
        env.state = ENV_DECAY;
        env.level = kPeakLevel;
        env.delta = synth_env_rate(e, env.decay);
        break;
      }
      case ENV_DECAY: {
        const uint32_t s = static_cast<uint32_t>(env.sustain) * 0x80000u;
        uint64_t falling = 0;
        if (env.level > s + env.delta) {
          if (env.delta == 0) return flags;
          falling = steps_before(env.level - s - env.delta, env.delta);
        }
        if (falling >= frames) {
          env.level -= static_cast<uint32_t>(frames * env.delta);
          return flags;
        }
        frames -= falling + 1;
        env.level = s;
        env.state = env.sustain == 0 ? ENV_RELEASE : ENV_SUSTAIN;
        env.delta = synth_env_rate(e, env.release);
        break;
      }
      case ENV_RELEASE: {
        uint64_t falling = 0;
        if (env.level > env.delta) {
          if (env.delta == 0) return flags;
          falling = steps_before(env.level - env.delta, env.delta);
        }
        if (falling >= frames) {
          env.level -= static_cast<uint32_t>(frames * env.delta);
          return flags;
        }
        return end(flags, env);
      }
      default:
        return flags;
    }
  }
  return flags;
}

void song_copy_playback_fields(const Song& from, Song& to) {
  to.instruments = from.instruments;
  to.instrument_count = from.instrument_count;
  to.patterns = from.patterns;
  to.pattern_count = from.pattern_count;
  to.sequences = from.sequences;
  to.sequence_length = from.sequence_length;
  to.song_length = from.song_length;
  to.loop_point = from.loop_point;
  to.speed1 = from.speed1;
  to.speed2 = from.speed2;
  to.rate = from.rate;
  to.flags = from.flags;
  to.channel_count = from.channel_count;
  to.multiplex_period = from.multiplex_period;
  to.freq_mask_shift = from.freq_mask_shift;
  to.channel_volume = from.channel_volume;
  to.channel_pan = from.channel_pan;
}

namespace {

bool walk(const Song& source, uint32_t sample_rate, int32_t repeats, SongFrames& timing, const WaveEntry* waves,
          int32_t row, bool stop_at_row) {
  timing = SongFrames{};
  const bool loops = (source.flags & SONG_NO_LOOP) == 0;
  if (loops && repeats < 0) return false;

  auto walk = std::make_unique<TimingWalk>();
  SynthEngine& e = walk->engine;
  MusicState& m = walk->music;
  Song& song = walk->song;
  song_copy_playback_fields(source, song);

  // Set up as a fresh player plays a song from row 0: one channel, then as
  // many as the song has; the tick registered at the song's rate, its
  // countdown at 0, so the first tick comes before the first frame.
  e.sample_rate = sample_rate & 0xFFFF;
  e.oversample_shift = 2;
  // The music routine only reads the wave entries.
  e.waves = const_cast<WaveEntry*>(waves != nullptr ? waves : source.waves.data());
  synth_reserve_channels(e, 1);
  synth_set_tick_callback(e, music_tick, &m, song.rate);
  if (song.channel_count > e.channel_count) synth_reserve_channels(e, song.channel_count);
  music_init(m, e);
  m.frequencies_unheard = true;
  music_start(m, &song, 0);

  const bool pace_follows_envelopes = programs_change_rate(source);
  m.rows_only = !pace_follows_envelopes;
  m.programs_only = pace_follows_envelopes;
  const uint64_t wanted_ends = loops ? static_cast<uint64_t>(repeats) + 1 : 1;
  uint64_t ends = 0;
  uint64_t rows_since_end = 0;
  uint64_t ticks = 0;
  bool loop_seen = false;
  // Frame of each end after the first, and the end at which each pace at
  // the loop point was first met.
  std::vector<uint64_t> end_frames;
  std::map<uint64_t, uint64_t> first_end_with_pace;

  for (uint64_t frame = 0;; ++ticks) {
    if (ticks > kMostTicks) return false;
    if (!loop_seen && m.position == song.loop_point && m.tick == 0) {
      timing.loop_start_frame = frame;
      loop_seen = true;
    }
    if (ends == 0 && m.tick == 0 && m.position == row && timing.row_start_frame == UINT64_MAX) {
      timing.row_start_frame = frame;
      if (stop_at_row) {
        // A row before the loop point: the loop starts later, not before.
        if (!loop_seen) timing.loop_start_frame = frame;
        return true;
      }
    }
    // The fill's countdown arithmetic: the tick resets it, and a change of
    // rate inside the tick keeps its remainder under the new tick length.
    e.tick_countdown = e.samples_per_tick - 1;
    const uint32_t ends_before = m.song_ends;
    const int32_t going_on = music_tick(&m);
    const uint64_t next = frame + e.tick_countdown + 1;

    if (m.song_ends != ends_before || going_on == 0) {
      ends += 1;
      if (ends == 1) timing.pass_frames = frame;
      if (!loops || going_on == 0) {
        timing.loop_start_frame = timing.pass_frames;
        timing.frames = timing.pass_frames;
        return true;
      }
      // Back at the loop point, on the row's first tick, from the next tick on.
      if (!loop_seen) {
        timing.loop_start_frame = next;
        loop_seen = true;
      }
      if (ends == wanted_ends) {
        timing.frames = frame;
        return true;
      }
      if (!pace_follows_envelopes) {
        // Trips round the loop that start from the same pace last alike:
        // once a pace comes back, the trips since repeat for ever, and the
        // rest of the asked-for ends follow without walking them.
        end_frames.push_back(frame);  // entry ends - 1
        const auto [seen, fresh] = first_end_with_pace.emplace(pace_at_loop(song, e), ends);
        if (!fresh) {
          const uint64_t first = seen->second;
          const uint64_t period = ends - first;
          const uint64_t cycle_frames = frame - end_frames[first - 1];
          const uint64_t left = wanted_ends - ends;
          timing.frames = frame + (left / period) * cycle_frames +
                          (end_frames[first - 1 + left % period] - end_frames[first - 1]);
          return true;
        }
      }
      rows_since_end = 0;
    }

    // Where programs can change the rate, the envelopes move on over the
    // frames up to the next tick, so that channels stop sounding (and their
    // programs running) when they would in a render; that also spares the
    // tick the channels that have ended. Elsewhere only the rows count.
    if (pace_follows_envelopes) {
      for (int32_t i = 0; i < e.channel_count; ++i) {
        SynthChannel& c = e.channels[static_cast<size_t>(i)];
        c.flags = song_timing_env_advance(e, c.flags, c.envelope, next - frame);
      }
    }
    if (m.tick == 0 && ++rows_since_end > kRowsWithoutEnd) return false;
    frame = next;
  }
}

}  // namespace

bool song_timing(const Song& song, uint32_t sample_rate, int32_t repeats, SongFrames& timing, const WaveEntry* waves,
                 int32_t row) {
  return walk(song, sample_rate, repeats, timing, waves, row, false);
}

bool song_row_start(const Song& song, uint32_t sample_rate, int32_t row, SongFrames& timing, const WaveEntry* waves) {
  return walk(song, sample_rate, 0, timing, waves, row, true) && timing.row_start_frame != UINT64_MAX;
}

}  // namespace qev
