#include "app/qev/render_job.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/qev/load.h"
#include "app/qev/system.h"
#include "app/qev/target_file.h"
#include "app/render.h"
#include "player/player.h"
#include "player/song_timing.h"

namespace qev {
namespace {

constexpr uint32_t kBlockFrames = RENDER_BLOCK_BYTES / 4;
// A render never runs longer than a day of audio, whatever the repeats.
constexpr uint64_t kMostFrames = uint64_t{24} * 3600 * 65535;

// The tail of the output is held back until the render ends, so that the
// fade can fall over its last frames: frame k of the last n is scaled by
// (n - k) / n, truncated towards zero.
struct FadeHold {
  uint64_t frames = 0;  // how many frames to hold
  uint32_t channels = 2;
  std::vector<int32_t> ring;
  uint64_t start = 0;  // oldest held frame in the ring
  uint64_t count = 0;
};

bool fade_push(FadeHold& hold, AudioSink& sink, const int32_t* samples, uint32_t frame_count) {
  if (hold.frames == 0) return sink_write(sink, samples, frame_count);
  const uint32_t ch = hold.channels;
  if (hold.ring.empty()) hold.ring.assign(hold.frames * ch, 0);
  for (uint32_t f = 0; f < frame_count; ++f) {
    if (hold.count == hold.frames) {
      if (!sink_write(sink, &hold.ring[hold.start * ch], 1)) return false;
      hold.start = (hold.start + 1) % hold.frames;
      --hold.count;
    }
    const uint64_t slot = (hold.start + hold.count) % hold.frames;
    std::copy(samples + f * ch, samples + (f + 1) * ch, hold.ring.begin() + static_cast<std::ptrdiff_t>(slot * ch));
    ++hold.count;
  }
  return true;
}

bool fade_finish(FadeHold& hold, AudioSink& sink) {
  const uint32_t ch = hold.channels;
  const auto n = static_cast<int64_t>(hold.count);
  for (int64_t k = 0; k < n; ++k) {
    int32_t frame[2];
    const uint64_t slot = (hold.start + static_cast<uint64_t>(k)) % hold.frames;
    for (uint32_t c = 0; c < ch; ++c) {
      frame[c] = static_cast<int32_t>(int64_t{hold.ring[slot * ch + c]} * (n - k) / n);
    }
    if (!sink_write(sink, frame, 1)) return false;
  }
  return true;
}

// Gain and channel folding of one block of 16-bit stereo frames.
void process_block(const int16_t* in, uint32_t frames, const RenderSettings& s, int32_t* out) {
  if (s.gain == GAIN_UNITY && !s.mono) {
    // As rendered: a plain widening copy.
    for (uint32_t k = 0; k < 2 * frames; ++k) out[k] = in[k];
    return;
  }
  for (uint32_t f = 0; f < frames; ++f) {
    int64_t l = in[2 * f], r = in[2 * f + 1];
    if (s.gain != GAIN_UNITY) {
      // Rounded to nearest; the shift of a negative value floors.
      l = (l * s.gain + 32768) >> 16;
      r = (r * s.gain + 32768) >> 16;
    }
    if (s.mono) {
      out[f] = static_cast<int32_t>((l + r) >> 1);
    } else {
      out[2 * f] = static_cast<int32_t>(l);
      out[2 * f + 1] = static_cast<int32_t>(r);
    }
  }
}

uint32_t thousandths(uint64_t part, uint64_t whole) {
  if (whole == 0) return 1000;
  return static_cast<uint32_t>(std::min<uint64_t>(1000, part * 1000 / whole));
}

}  // namespace

const char* render_end_text(RenderEnd end) {
  switch (end) {
    case RenderEnd::LastRow: return "the last row";
    case RenderEnd::Wrapped: return "wrapped to the loop point";
    case RenderEnd::BlockLimit: return "block limit";
    case RenderEnd::EndTime: return "end time";
    case RenderEnd::ExactEnd: return "the song's exact end";
    case RenderEnd::NotStarted: return "not started";
  }
  return "";
}

void render_job_run(RenderJob& job, const RenderSettings& s) {
  job.started = true;
  job.ok = false;
  auto finish = [&job] { job.done = true; };

  std::string error;
  LoadReport report;
  std::unique_ptr<Song, void (*)(Song*)> song(load_song(job.song_path, error, &report), player_free_song);
  if (!song) {
    job.error_path = job.song_path;
    job.error = error;
    return finish();
  }
  for (const LoadWarning& w : report.warnings) job.warnings.push_back(load_warning_text(w));
  job.song_length = player_song_length(song.get());
  if (job.song_length > 0 && s.start_row >= job.song_length) {
    job.error_path = job.song_path;
    job.error = "cannot start at row " + std::to_string(s.start_row) + ": the song has " +
                std::to_string(job.song_length) + " rows";
    return finish();
  }
  std::unique_ptr<Player, void (*)(Player*)> player(player_create(s.rate), player_free);
  if (!player) {
    job.error = "cannot create the player";
    return finish();
  }
  // The player renders this one song: the echoes need no history beyond
  // its own taps.
  player_fit_echoes(player.get());
  // A song that stops at its end, or whose loop point is its last row (the
  // position never goes back), has no loop to go round.
  const int32_t limit = static_cast<int32_t>(job.song_length) - 1;
  uint32_t repeat = s.repeat;
  if ((song->flags & SONG_NO_LOOP) != 0 || static_cast<int32_t>(song->loop_point) >= limit) repeat = 0;

  // A fade without an end time falls over the song's last frames: the
  // render stops at the exact frame where the song is over, rather than at
  // the end of the block in which that happens. The exact length counts
  // from the first row, so a later start keeps the block rule.
  bool exact_end = false;
  uint64_t exact_frames = 0;
  if (s.fade_frames > 0 && !s.end_time && s.start_row == 0) {
    SongFrames timing;
    if (song_timing(*song, s.rate, static_cast<int32_t>(repeat), timing)) {
      exact_end = true;
      exact_frames = timing.frames;
    }
  }

  player_play(player.get(), song.get(), static_cast<uint16_t>(s.start_row));
  if (job.on_writing) job.on_writing();

  const bool to_stdout = job.out_path == "-";
  TargetFile target;
  AudioFormat format;
  format.type = job.type;
  format.rate = s.rate;
  format.channels = s.mono ? 1 : 2;
  format.as_float = s.as_float;
  format.title.assign(song->title.data(), strnlen(song->title.data(), song->title.size()));
  AudioSink sink;
  if (!to_stdout && !target_begin(target, job.out_path, error)) {
    job.error_path = job.out_path;
    job.error = error;
    return finish();
  }
  bool ok = to_stdout ? sink_open_stdout(sink, format) : sink_open(sink, format, target.write_path);

  FadeHold hold;
  hold.frames = s.fade_frames;
  hold.channels = format.channels;
  std::vector<int16_t> block_store(kBlockFrames * 2);
  int16_t* block = block_store.data();
  std::vector<int32_t> processed;  // sized at the first block that needs it
  int32_t previous = static_cast<int32_t>(s.start_row);
  uint32_t wraps = 0;
  uint64_t blocks = 0, frames = 0;
  const uint64_t rows_in_all = (uint64_t{repeat} + 1) * (job.song_length > s.start_row ? job.song_length - s.start_row : 1);
  RenderEnd end = RenderEnd::LastRow;
  while (ok) {
    const int32_t position = player_get_position(player.get());
    job.end_position = position;
    if (exact_end && frames >= exact_frames) {
      end = RenderEnd::ExactEnd;
      break;
    }
    // The file-mode rule: stop at the last row, or when the position goes
    // back to the loop point; with repeats, only on the last time round.
    // A render to the exact end goes on past them to its frame.
    if (position < previous) {
      if (wraps == repeat && !exact_end) {
        end = RenderEnd::Wrapped;
        break;
      }
      ++wraps;
    } else if (position >= limit && wraps == repeat && !exact_end) {
      end = RenderEnd::LastRow;
      break;
    }
    if (s.block_limit && blocks >= s.max_blocks) {
      end = RenderEnd::BlockLimit;
      break;
    }
    if ((s.end_time && frames >= s.end_frames) || frames >= kMostFrames) {
      end = RenderEnd::EndTime;
      break;
    }
    player_fill(player.get(), block, RENDER_BLOCK_BYTES);
    uint32_t n = kBlockFrames;
    if (s.end_time && s.end_frames - frames < n) n = static_cast<uint32_t>(s.end_frames - frames);
    if (exact_end && exact_frames - frames < n) n = static_cast<uint32_t>(exact_frames - frames);
    if (hold.frames == 0 && s.gain == GAIN_UNITY && !s.mono && sink_takes_s16(sink)) {
      // As rendered, with no fade: the player's samples go out as they are.
      ok = sink_write_s16(sink, block, n);
    } else {
      processed.resize(kBlockFrames * 2);
      process_block(block, n, s, processed.data());
      ok = fade_push(hold, sink, processed.data(), n);
    }
    frames += n;
    ++blocks;
    previous = position;
    const uint64_t rows_done = uint64_t{wraps} * (job.song_length - s.start_row) +
                               static_cast<uint64_t>(std::max<int32_t>(0, position - static_cast<int32_t>(s.start_row)));
    job.progress = s.end_time ? std::max(thousandths(frames, s.end_frames), thousandths(rows_done, rows_in_all))
                              : thousandths(rows_done, rows_in_all);
  }
  ok = ok && fade_finish(hold, sink);
  ok = ok && sink_finish(sink);
  job.end = end;
  job.frames = frames;
  if (!ok) {
    sink_abort(sink);
    if (!to_stdout) target_abandon(target);
    job.error_path = job.out_path;
    job.error = sink.error;
    return finish();
  }
  if (!to_stdout && !target_commit(target, error)) {
    job.error_path = job.out_path;
    job.error = error;
    return finish();
  }
  job.progress = 1000;
  job.ok = true;
  finish();
}

}  // namespace qev
