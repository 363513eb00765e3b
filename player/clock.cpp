#include "player/clock.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "player/player.h"
#include "player/song_timing.h"

namespace qev {
namespace {

// Frames a seek walk renders at a time.
constexpr uint32_t kWalkRun = 256;

uint64_t clock_now(const Player& p) { return p.clock.base + (p.engine.sample_counter - p.clock.mark); }

// A delay line's values, or nothing when they are all zero.
void keep_line(std::vector<int32_t>& into, const int32_t* line, size_t count) {
  into.clear();
  if (line == nullptr || count == 0) return;
  if (std::all_of(line, line + count, [](int32_t v) { return v == 0; })) return;
  into.assign(line, line + count);
}

void put_line(int32_t* line, size_t count, const std::vector<int32_t>& from) {
  if (line == nullptr || count == 0) return;
  if (from.size() == count) {
    std::memcpy(line, from.data(), count * sizeof(int32_t));
  } else {
    std::memset(line, 0, count * sizeof(int32_t));
  }
}

// The frames of the ring that the audible taps can still read, up to and
// with the frame last written: the longest tap distance, one frame more, and
// a run's frames, by which an open block's taps lag the writer.
int32_t reverb_reach(const Reverb& r) {
  if (r.buffer == nullptr || r.size <= 0) return 0;
  int64_t longest = 0;
  const int64_t span = 2 * static_cast<int64_t>(r.sample_rate);
  for (int32_t i = 0; i < r.audible_count; ++i) {
    const ReverbTap& tap = r.taps[r.audible[static_cast<size_t>(i)]];
    const int64_t distance = span > 0 ? (int64_t{tap.delay_ms} * r.sample_rate / 1000) % span : 0;
    longest = std::max(longest, distance);
  }
  return static_cast<int32_t>(std::min<int64_t>(r.size, longest + 1 + 2 * REVERB_BLOCK_FRAMES));
}

// The last `reach` frames of the ring, oldest first; nothing when all zero.
// A silent ring takes no memory: the start of a song, which a switch to a
// queued song captures inside the render, allocates nothing.
void keep_reverb(std::vector<int32_t>& into, const Reverb& r, int32_t reach) {
  into.clear();
  if (reach <= 0) return;
  const int32_t first = r.write_pos - reach + 1 < 0 ? r.write_pos - reach + 1 + r.size : r.write_pos - reach + 1;
  bool any = false;
  for (int32_t k = 0, at = first; k < reach && !any; ++k) {
    any = r.buffer[2 * at] != 0 || r.buffer[2 * at + 1] != 0;
    if (++at == r.size) at = 0;
  }
  if (!any) return;
  into.resize(2 * static_cast<size_t>(reach));
  for (int32_t k = 0, at = first; k < reach; ++k) {
    into[2 * k] = r.buffer[2 * at];
    into[2 * k + 1] = r.buffer[2 * at + 1];
    if (++at == r.size) at = 0;
  }
}

void put_reverb(Reverb& r, int32_t reach, const std::vector<int32_t>& from) {
  if (reach <= 0) return;
  int32_t at = r.write_pos - reach + 1;
  if (at < 0) at += r.size;
  const bool kept = from.size() == 2 * static_cast<size_t>(reach);
  for (int32_t k = 0; k < reach; ++k) {
    r.buffer[2 * at] = kept ? from[2 * k] : 0;
    r.buffer[2 * at + 1] = kept ? from[2 * k + 1] : 0;
    if (++at == r.size) at = 0;
  }
}
size_t chorus_values(const Chorus& c) { return c.line != nullptr ? 2 * static_cast<size_t>(c.length) : 0; }

// silent: the delay lines are known to hold nothing but zeros (a song
// queued to follow starts on buses made for it), so they are not read: the
// switch inside a render neither walks nor faults in their fresh pages.
void capture(const Player& p, PlayerCheckpoint& cp, bool silent = false) {
  const SynthEngine& e = p.engine;
  cp.frame = clock_now(p);
  cp.channels = e.channels;
  cp.channel_count = e.channel_count;
  cp.tick_callback = e.tick_callback;
  cp.tick_user_data = e.tick_user_data;
  cp.samples_per_tick = e.samples_per_tick;
  cp.tick_countdown = e.tick_countdown;
  cp.sample_counter = e.sample_counter;
  size_t bytes = sizeof(PlayerCheckpoint) + cp.channels.size() * sizeof(SynthChannel);
  for (size_t b = 0; b < ENGINE_BUSES; ++b) {
    cp.buses[b] = e.buses[b];
    cp.reverb_reach[b] = reverb_reach(e.buses[b].reverb);
    if (silent) {
      cp.reverb_lines[b].clear();
      cp.chorus_lines[b].clear();
    } else {
      keep_reverb(cp.reverb_lines[b], e.buses[b].reverb, cp.reverb_reach[b]);
      keep_line(cp.chorus_lines[b], e.buses[b].chorus.line, chorus_values(e.buses[b].chorus));
    }
    bytes += (cp.reverb_lines[b].size() + cp.chorus_lines[b].size()) * sizeof(int32_t);
  }
  cp.music = p.music;
  if (p.music.song != nullptr) {
    cp.speed1 = p.music.song->speed1;
    cp.speed2 = p.music.song->speed2;
    cp.rate = p.music.song->rate;
  }
  cp.over = p.over;
  cp.ends_at_play = p.ends_at_play;
  cp.bytes = bytes;
}

void restore(Player& p, const PlayerCheckpoint& cp) {
  SynthEngine& e = p.engine;
  e.channels = cp.channels;
  e.channel_count = cp.channel_count;
  e.tick_callback = cp.tick_callback;
  e.tick_user_data = cp.tick_user_data;
  e.samples_per_tick = cp.samples_per_tick;
  e.tick_countdown = cp.tick_countdown;
  e.sample_counter = cp.sample_counter;
  for (size_t b = 0; b < ENGINE_BUSES; ++b) {
    // The delay lines stay where the play allocated them; only what they
    // hold goes back.
    FxBus& bus = e.buses[b];
    int32_t* reverb_buffer = bus.reverb.buffer;
    int32_t* chorus_line = bus.chorus.line;
    int32_t* chorus_table = bus.chorus.lfo_table;
    bus = cp.buses[b];
    bus.reverb.buffer = reverb_buffer;
    bus.chorus.line = chorus_line;
    bus.chorus.lfo_table = chorus_table;
    put_reverb(bus.reverb, cp.reverb_reach[b], cp.reverb_lines[b]);
    put_line(bus.chorus.line, chorus_values(bus.chorus), cp.chorus_lines[b]);
  }
  const uint8_t master_volume = p.music.master_volume;
  p.music = cp.music;
  p.music.master_volume = master_volume;
  if (p.music.song != nullptr) {
    p.music.song->speed1 = cp.speed1;
    p.music.song->speed2 = cp.speed2;
    p.music.song->rate = cp.rate;
  }
  p.over = cp.over;
  p.ends_at_play = cp.ends_at_play;
  p.clock.base = cp.frame;
  p.clock.mark = e.sample_counter;
}

void recount(PlayerClock& c) {
  c.bytes = 0;
  for (const PlayerCheckpoint& cp : c.checkpoints) c.bytes += cp.bytes;
}

// Takes a checkpoint of the live state, unless one stands at its frame.
void add_checkpoint(Player& p) {
  PlayerClock& c = p.clock;
  const uint64_t now = clock_now(p);
  auto at = std::lower_bound(c.checkpoints.begin(), c.checkpoints.end(), now,
                             [](const PlayerCheckpoint& cp, uint64_t f) { return cp.frame < f; });
  if (at != c.checkpoints.end() && at->frame == now) return;
  PlayerCheckpoint cp;
  capture(p, cp);
  c.bytes += cp.bytes;
  c.checkpoints.insert(at, std::move(cp));
  // Over the budget: every other one goes, the first always stays.
  while (c.bytes > PLAYER_CHECKPOINT_BUDGET && c.checkpoints.size() > 2) {
    c.spacing *= 2;
    std::vector<PlayerCheckpoint> kept;
    for (size_t i = 0; i < c.checkpoints.size(); ++i) {
      if (i == 0 || c.checkpoints[i].frame % c.spacing == 0) kept.push_back(std::move(c.checkpoints[i]));
    }
    c.checkpoints = std::move(kept);
    recount(c);
  }
}

}  // namespace

void player_clock_start(Player* p, uint16_t start_position) {
  std::vector<PlayerCheckpoint> spare(1);
  player_clock_start_with(p, start_position, spare, false);
}

void player_clock_start_with(Player* p, uint16_t start_position, std::vector<PlayerCheckpoint>& spare,
                             bool silent_buses) {
  PlayerClock& c = p->clock;
  std::swap(c.checkpoints, spare);
  c.checkpoints.resize(1);
  c.base = 0;
  c.mark = p->engine.sample_counter;
  // About two seconds of music apart: a seek then renders at most that much.
  c.spacing = 2 * static_cast<uint64_t>(p->engine.sample_rate != 0 ? p->engine.sample_rate : 44100);
  PlayerCheckpoint& first = c.checkpoints.front();
  capture(*p, first, silent_buses);
  // A play from row r differs from one from row 0 only in the position the
  // music starts at.
  first.music.position = 0;
  c.bytes = first.bytes;
  c.on_path = start_position == 0;
}

void player_clock_leave_path(Player* p) {
  PlayerClock& c = p->clock;
  c.on_path = false;
  if (c.checkpoints.size() > 1) {
    c.checkpoints.resize(1);
    recount(c);
  }
}

void player_clock_set(Player* p, uint64_t frame) {
  p->clock.base = frame;
  p->clock.mark = p->engine.sample_counter;
}

void player_clock_pass_ended(Player* p) { p->clock.pass_start = clock_now(*p); }

uint64_t player_clock_row_frame(Player* p, uint16_t row) {
  Song* song = p->music.song;
  PlayerClock& c = p->clock;
  if (song == nullptr || c.checkpoints.empty()) return clock_now(*p);
  // The timing walk starts from the pace the song was played with; the
  // song's own fields hold the pace playback has reached, under the lock.
  const PlayerCheckpoint& first = c.checkpoints.front();
  const uint8_t speeds[3] = {song->speed1, song->speed2, song->rate};
  song->speed1 = first.speed1;
  song->speed2 = first.speed2;
  song->rate = first.rate;
  SongFrames timing;
  const bool known = song_row_start(*song, p->engine.sample_rate, row, timing, p->engine.waves);
  song->speed1 = speeds[0];
  song->speed2 = speeds[1];
  song->rate = speeds[2];
  if (!known) return clock_now(*p);
  const int32_t passes = static_cast<int32_t>(p->music.song_ends - p->ends_at_play);
  if (passes == 0) return timing.row_start_frame;
  const uint64_t into = timing.row_start_frame > timing.loop_start_frame
                            ? timing.row_start_frame - timing.loop_start_frame : 0;
  return c.pass_start + into;
}

uint64_t player_frame(Player* p) {
  if (p == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  return clock_now(*p);
}

int32_t player_passes(Player* p) {
  if (p == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  return static_cast<int32_t>(p->music.song_ends - p->ends_at_play);
}

bool player_seek_frame(Player* p, uint64_t frame) {
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  PlayerClock& c = p->clock;
  if (p->music.song == nullptr || c.checkpoints.empty()) return false;
  auto after = std::upper_bound(c.checkpoints.begin(), c.checkpoints.end(), frame,
                                [](uint64_t f, const PlayerCheckpoint& cp) { return f < cp.frame; });
  const PlayerCheckpoint& from = *(after - 1);
  const uint64_t now = clock_now(*p);
  // Going on from where the player stands costs less when that is nearer.
  if (!(c.on_path && now <= frame && now >= from.frame)) restore(*p, from);
  c.on_path = true;
  int16_t scratch[2 * kWalkRun];
  SynthEngine& e = p->engine;
  // The host hears the music from the frame on, and so its events.
  player_events_clear(p->events);
  p->events.held = true;
  while (p->over == 0) {
    const uint64_t at = clock_now(*p);
    if (at % c.spacing == 0) add_checkpoint(*p);
    if (at >= frame) break;
    const uint64_t next = (at / c.spacing + 1) * c.spacing;
    const uint64_t n = std::min<uint64_t>({kWalkRun, frame - at, next - at});
    std::memset(scratch, 0, sizeof scratch);
    synth_fill_stereo(e, scratch, static_cast<uint32_t>(n) * 4);
    if (static_cast<uint64_t>(e.frames_rendered) < n) break;  // the song ended
  }
  p->events.held = false;
  return true;
}

}  // namespace qev
