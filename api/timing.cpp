// Exact song timing in frames. Not built yet: the functions answer
// QEV_ERROR_INVALID_ARGUMENT so that hosts link against the whole interface.
#include "api/handles.h"

extern "C" {

QEV_API qev_status qev_song_timing(const qev_song* song, uint32_t sample_rate, uint64_t* pass_frames,
                                   uint64_t* loop_start_frame) {
  (void)song;
  (void)sample_rate;
  (void)pass_frames;
  (void)loop_start_frame;
  return QEV_ERROR_INVALID_ARGUMENT;
}

QEV_API qev_status qev_song_length_frames(const qev_song* song, uint32_t sample_rate, int32_t repeats,
                                          uint64_t* frames) {
  (void)song;
  (void)sample_rate;
  (void)repeats;
  (void)frames;
  return QEV_ERROR_INVALID_ARGUMENT;
}

}  // extern "C"
