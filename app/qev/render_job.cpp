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
// Samples of either width: the player's 16-bit ones, or the mix before
// their saturation for float output.
template <typename Sample>
void process_block(const Sample* in, uint32_t frames, const RenderSettings& s, int32_t* out) {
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
    case RenderEnd::SongOver: return "the song was over";
    case RenderEnd::BlockLimit: return "block limit";
    case RenderEnd::EndTime: return "end time";
    case RenderEnd::ExactEnd: return "the song's exact end";
    case RenderEnd::TailSilence: return "the tail fell silent";
    case RenderEnd::TailTime: return "the tail's time";
    case RenderEnd::NotStarted: return "not started";
  }
  return "";
}

namespace {

// Where the frames of a render go: gain, channel folding and the fade, or
// the player's samples as they are.
struct Output {
  const RenderSettings& s;
  AudioSink& sink;
  FadeHold hold;
  std::vector<int32_t> processed;  // sized at the first block that needs it

  // `wide`, for float output: the same frames before the 16-bit saturation.
  bool write(const int16_t* frames, const int32_t* wide, uint32_t n) {
    if (n == 0) return true;
    if (wide == nullptr && hold.frames == 0 && s.gain == GAIN_UNITY && !s.mono && sink_takes_s16(sink)) {
      return sink_write_s16(sink, frames, n);
    }
    processed.resize(kBlockFrames * 2);
    if (wide != nullptr) {
      process_block(wide, n, s, processed.data());
    } else {
      process_block(frames, n, s, processed.data());
    }
    return fade_push(hold, sink, processed.data(), n);
  }
};

// How many of the n frames to keep so that the render ends once `silent`
// frames in a row (counted on from `run`) have been digital silence.
uint32_t frames_before_silence(const int16_t* frames, uint32_t n, uint64_t& run, uint64_t silent, bool& ended) {
  for (uint32_t f = 0; f < n; ++f) {
    run = frames[2 * f] == 0 && frames[2 * f + 1] == 0 ? run + 1 : 0;
    if (run >= silent) {
      ended = true;
      return f + 1;
    }
  }
  return n;
}

}  // namespace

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
  job.error = start_row_problem(s.start_row, job.song_length);
  if (!job.error.empty()) {
    job.error_path = job.song_path;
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
  // position never goes back), has no loop to go round in the block rule.
  const int32_t limit = static_cast<int32_t>(job.song_length) - 1;
  uint32_t wraps_wanted = s.repeat;
  if ((song->flags & SONG_NO_LOOP) != 0 || static_cast<int32_t>(song->loop_point) >= limit) wraps_wanted = 0;

  // The exact length, from the first row; a song that never comes to its
  // end renders only with an end time to bound it.
  SongFrames timing;
  const bool ends = song_timing(*song, s.rate, static_cast<int32_t>(s.repeat), timing);
  if (!ends && !s.end_time) {
    job.error_path = job.song_path;
    job.error = "never comes to its end (a jump keeps it going round); give --end-time to bound the render";
    return finish();
  }
  if (s.start_time && ends && s.start_frame >= timing.frames) {
    job.error_path = job.song_path;
    job.error = "cannot start at " + std::to_string(s.start_frame) + " frames: the song is over after " +
                std::to_string(timing.frames);
    return finish();
  }

  // In the exact rule the player itself ends the song, after the repeats
  // asked for; the block rule watches the position and the passes, with
  // whole blocks rendered up to the stop.
  if (!s.blocks) player_set_repeat(player.get(), static_cast<int32_t>(s.repeat));
  player_play(player.get(), song.get(), static_cast<uint16_t>(s.start_time ? 0 : s.start_row));
  if (s.start_time) player_seek_frame(player.get(), s.start_frame);
  if (job.on_writing) job.on_writing();

  // What the render will hold, where that is known before it starts: a
  // stream's WAV header carries it.
  const uint64_t start = s.start_time ? s.start_frame : 0;
  AudioFormat format;
  format.type = job.type;
  format.rate = s.rate;
  format.channels = s.mono ? 1 : 2;
  format.as_float = s.as_float;
  format.title.assign(song->title.data(), strnlen(song->title.data(), song->title.size()));
  if (!s.blocks && !s.tail && s.start_row == 0 && ends) {
    format.length_known = true;
    format.frames = timing.frames - start;
    if (s.end_time && s.end_frames < format.frames) format.frames = s.end_frames;
  } else if (!s.blocks && !ends && s.end_time) {
    format.length_known = true;  // bounded by the end time alone
    format.frames = s.end_frames;
  }
  const uint64_t expected = format.length_known ? format.frames : 0;

  const bool to_stdout = job.out_path == "-";
  TargetFile target;
  AudioSink sink;
  if (!to_stdout && !target_begin(target, job.out_path, error)) {
    job.error_path = job.out_path;
    job.error = error;
    return finish();
  }
  bool ok = to_stdout ? sink_open_stdout(sink, format) : sink_open(sink, format, target.write_path);

  Output out{s, sink, {}, {}};
  out.hold.frames = s.fade_frames;
  out.hold.channels = format.channels;
  std::vector<int16_t> block_store(kBlockFrames * 2);
  int16_t* block = block_store.data();
  // Float output takes the mix before the 16-bit saturation: what clips
  // at 16 bits goes beyond full scale there, and --gain can bring it back.
  std::vector<int32_t> wide_store(s.as_float ? kBlockFrames * 2 : 0);
  int32_t* wide = s.as_float ? wide_store.data() : nullptr;
  int32_t previous = player_get_position(player.get());
  uint32_t wraps = 0;
  uint64_t blocks = 0, frames = 0;
  const uint64_t rows_in_all =
      (uint64_t{wraps_wanted} + 1) * (job.song_length > s.start_row ? job.song_length - s.start_row : 1);
  auto progress = [&](int32_t position) {
    if (s.end_time) {
      job.progress = thousandths(frames, s.end_frames);
    } else if (ends && (!s.blocks || s.start_row == 0)) {
      job.progress = thousandths(frames + start, timing.frames);
    } else {
      const uint64_t rows_done =
          uint64_t{wraps} * (job.song_length - s.start_row) +
          static_cast<uint64_t>(std::max<int32_t>(0, position - static_cast<int32_t>(s.start_row)));
      job.progress = thousandths(rows_done, rows_in_all);
    }
  };
  RenderEnd end = RenderEnd::ExactEnd;
  while (ok) {
    const int32_t position = player_get_position(player.get());
    job.end_position = position;
    if (s.blocks) {
      // The file-mode rule: stop at the last row, when the position goes
      // back to the loop point, or once the song is over; with repeats,
      // only on the last time round.
      if (position < previous) {
        if (wraps == wraps_wanted) {
          end = RenderEnd::Wrapped;
          break;
        }
        ++wraps;
      } else if (position >= limit && wraps == wraps_wanted && (blocks > 0 || s.start_row == 0)) {
        // A render asked to start at the last row plays that row's block;
        // from the first row the rule stays the file mode's, block for block.
        end = RenderEnd::LastRow;
        break;
      }
      if (player_passes(player.get()) > static_cast<int32_t>(s.repeat) || player_song_over(player.get())) {
        end = RenderEnd::SongOver;
        break;
      }
      if (s.block_limit && blocks >= s.max_blocks) {
        end = RenderEnd::BlockLimit;
        break;
      }
    }
    if ((s.end_time && frames >= s.end_frames) || frames >= kMostFrames) {
      end = RenderEnd::EndTime;
      break;
    }
    uint32_t n = kBlockFrames;
    if (s.end_time && s.end_frames - frames < n) n = static_cast<uint32_t>(s.end_frames - frames);
    uint32_t got = 0;
    if (s.blocks) {
      player_fill(player.get(), block, RENDER_BLOCK_BYTES, wide);
      got = n;
    } else {
      got = player_render(player.get(), block, n, wide);
    }
    ok = out.write(block, wide, got);
    frames += got;
    ++blocks;
    previous = position;
    progress(position);
    if (!s.blocks && got < n) break;  // the song is over: its exact end
  }
  if (ok && s.tail && end == RenderEnd::ExactEnd) {
    // The channels let go as a note-off would, and releases and echoes ring
    // on until 100 ms of digital silence or the tail's time.
    player_release_all(player.get());
    const uint64_t silent = std::max<uint64_t>(1, s.rate / 10);
    uint64_t run = 0, done = 0;
    end = RenderEnd::TailTime;
    while (ok && done < s.tail_frames && !(s.end_time && frames >= s.end_frames)) {
      uint64_t n = std::min<uint64_t>(kBlockFrames, s.tail_frames - done);
      if (s.end_time) n = std::min<uint64_t>(n, s.end_frames - frames);
      const uint32_t got = player_render(player.get(), block, static_cast<uint32_t>(n), wide);
      bool quiet = false;
      const uint32_t keep = frames_before_silence(block, got, run, silent, quiet);
      ok = out.write(block, wide, keep);
      frames += keep;
      done += keep;
      if (quiet) {
        end = RenderEnd::TailSilence;
        break;
      }
    }
  }
  ok = ok && fade_finish(out.hold, sink);
  ok = ok && sink_finish(sink);
  if (ok && format.length_known && sink.frames != expected) {
    ok = false;
    sink.error = "rendered " + std::to_string(sink.frames) + " frames where " + std::to_string(expected) +
                 " were expected";
  }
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
