// One song of qev render: load, render by the file-mode loop with the
// command's stopping rules and post-processing, write. Jobs share nothing,
// so several run in parallel, each with a player of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/qev/audio_sink.h"

namespace qev {

inline constexpr int64_t GAIN_UNITY = 65536;

struct RenderSettings {
  uint32_t rate = 44100;
  // The file mode's block rule (whole blocks up to the one in which the
  // song reaches its last row, wraps or is over) instead of the exact end.
  bool blocks = false;
  bool block_limit = false;
  uint64_t max_blocks = 0;
  uint32_t repeat = 0;      // times round the loop after the first pass
  uint32_t start_row = 0;
  // Start at this frame of the song's time, exactly (instead of a row).
  bool start_time = false;
  uint64_t start_frame = 0;
  // After the exact end, the channels are released and the render goes on
  // until 100 ms of digital silence or tail_frames, whichever comes first.
  bool tail = false;
  uint64_t tail_frames = 0;
  bool end_time = false;
  uint64_t end_frames = 0;  // with end_time: the most frames written
  uint64_t fade_frames = 0;
  int64_t gain = GAIN_UNITY;  // 16.16 factor
  bool mono = false;
  bool as_float = false;
};

// LastRow, Wrapped, SongOver: the block rule's stops. ExactEnd: the frame
// where the song is over. TailSilence, TailTime: how a tail ended.
enum class RenderEnd : uint8_t {
  LastRow,
  Wrapped,
  SongOver,
  BlockLimit,
  EndTime,
  ExactEnd,
  TailSilence,
  TailTime,
  NotStarted
};

struct RenderJob {
  std::string song_path;
  std::string out_path;  // "-": standard output
  AudioType type = AudioType::Wav;

  // Filled by the job.
  bool ok = false;
  std::vector<std::string> warnings;  // texts for "warning: SONG: ..."
  std::string error_path;             // the file an error is about
  std::string error;
  RenderEnd end = RenderEnd::NotStarted;
  int32_t end_position = 0;
  uint16_t song_length = 0;
  uint64_t frames = 0;
  std::atomic<uint32_t> progress{0};  // thousandths done, for a progress bar
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  // Called once the song has loaded, before its output is created.
  std::function<void()> on_writing;
};

// Runs the job; afterwards job.ok says whether the file is complete.
void render_job_run(RenderJob& job, const RenderSettings& settings);

const char* render_end_text(RenderEnd end);

}  // namespace qev
