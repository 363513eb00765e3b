// What the C interface's opaque handles hold, shared by the files of api/.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "format/model.h"
#include "../include/qev/qev.h"
#include "player/player.h"

// A loaded song, read-only once loaded. The wave entries live beside the
// song record, so that a player's copy of the record (which playback writes
// speeds and rate into) costs no sample data: every copy plays the shared
// waves, which stay alive as long as a song handle or a player holds them.
struct qev_song_data {
  qev::Song song;  // its own waves are empty
  std::array<qev::WaveEntry, qev::MAX_WAVES> waves;
  std::vector<std::string> warnings;
};

struct qev_song {
  std::shared_ptr<const qev_song_data> data;
};

struct qev_player {
  qev::Player* player = nullptr;
  // The song being played and the player's own copy of its record; both
  // change only under the engine lock.
  std::shared_ptr<const qev_song_data> data;
  std::unique_ptr<qev::Song> playing;
  // Something has played or rendered since the player was created: the
  // next play must first put the player back as new.
  std::atomic<bool> used{false};
  // qev_render_f32 gives the mix before the 16-bit saturation.
  std::atomic<bool> float_headroom{false};
  // The songs whose instruments the voices play, kept alive while they may
  // sound; changed under the engine lock.
  std::array<std::shared_ptr<const qev_song_data>, qev::ENGINE_CHANNELS> voice_sources;
  // A song queued to follow and the player's copy of its record; once it
  // takes over (inside a render, under the engine lock) these hold the song
  // that played before, until the next queue, play or stop frees it.
  std::shared_ptr<const qev_song_data> queued_data;
  std::unique_ptr<qev::Song> queued_playing;
};

namespace qev {

// The queued song took over: it is the one playing now. Under the engine lock.
void api_queue_switched(void* player);
// Takes back a queued song and what a past switch left (under the engine
// lock, briefly); all of it is freed after the lock.
void api_queue_drop(qev_player* player);

}  // namespace qev

namespace qev {

// A song handle over a freshly read record whose waves are still in it: the
// waves move beside the record, where every player's copy shares them.
qev_song* api_song_handle(std::shared_ptr<qev_song_data> data);

// A cell's values against the widths of a pattern step: QEV_OK, or
// QEV_ERROR_INVALID_ARGUMENT naming the first field outside its range.
qev_status api_check_cell(const qev_cell& cell);
// Stores a checked cell into a step (its parameter is not stored).
void api_store_cell(const qev_cell& cell, PatternStep& step);

// Remembers the system error behind a failed open, read or write of this
// thread and returns status.
qev_status api_system_error(qev_status status, int error);

}  // namespace qev
