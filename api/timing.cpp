// Exact song timing in frames: the music routine's ticks run over the song
// without rendering, so the figures agree with a render to the frame.
#include <new>
#include <stdexcept>

#include "api/errors.h"
#include "api/handles.h"
#include "player/song_timing.h"

namespace {

qev_status measure(const qev_song* song, uint32_t sample_rate, int32_t repeats, qev::SongFrames& frames,
                   int32_t row = -1) {
  if (song == nullptr || song->data == nullptr) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "song is NULL");
  if (sample_rate < QEV_MIN_SAMPLE_RATE || sample_rate > QEV_MAX_SAMPLE_RATE) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "sample_rate %u is outside %d..%d", sample_rate,
                          QEV_MIN_SAMPLE_RATE, QEV_MAX_SAMPLE_RATE);
  }
  if (repeats < 0) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "repeats %d is below 0", repeats);
  try {
    const qev_song_data& data = *song->data;
    if (!qev::song_timing(data.song, sample_rate, repeats, frames, data.waves.data(), row)) {
      return qev::api_error(QEV_ERROR_TOO_LARGE, "the song never reaches its end: a jump loops for ever");
    }
  } catch (const std::bad_alloc&) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  } catch (const std::length_error&) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

}  // namespace

extern "C" {

QEV_API qev_status qev_song_timing(const qev_song* song, uint32_t sample_rate, uint64_t* pass_frames,
                                   uint64_t* loop_start_frame) {
  qev::SongFrames frames;
  const qev_status status = measure(song, sample_rate, 0, frames);
  if (status != QEV_OK) return status;
  if (pass_frames != nullptr) *pass_frames = frames.pass_frames;
  if (loop_start_frame != nullptr) *loop_start_frame = frames.loop_start_frame;
  return QEV_OK;
}

QEV_API qev_status qev_song_length_frames(const qev_song* song, uint32_t sample_rate, int32_t repeats,
                                          uint64_t* frames) {
  if (frames == nullptr) return QEV_INVALID();
  qev::SongFrames measured;
  const qev_status status = measure(song, sample_rate, repeats, measured);
  if (status == QEV_OK) *frames = measured.frames;
  return status;
}

QEV_API qev_status qev_song_loop_frames(const qev_song* song, uint32_t sample_rate, uint64_t* frames) {
  if (frames == nullptr) return QEV_ERROR_INVALID_ARGUMENT;
  qev::SongFrames once, twice;
  qev_status status = measure(song, sample_rate, 0, once);
  if (status == QEV_OK) status = measure(song, sample_rate, 1, twice);
  if (status == QEV_OK) *frames = twice.frames - once.frames;
  return status;
}

QEV_API qev_status qev_song_row_frame(const qev_song* song, uint32_t sample_rate, int32_t row, uint64_t* frame) {
  if (frame == nullptr || song == nullptr || song->data == nullptr || row < 0 ||
      row >= static_cast<int32_t>(song->data->song.song_length)) {
    return QEV_INVALID();
  }
  qev::SongFrames measured;
  const qev_status status = measure(song, sample_rate, 0, measured, row);
  if (status != QEV_OK) return status;
  if (measured.row_start_frame == UINT64_MAX) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "row %d is never played: the song jumps over it", row);
  }
  *frame = measured.row_start_frame;
  return QEV_OK;
}

}  // extern "C"
