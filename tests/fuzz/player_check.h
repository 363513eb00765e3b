// What the player promises about any song bytes, as two checks over a byte
// string: shared by the player fuzz targets and the hardening tests that
// replay the inputs they once found.
//
// player_check_play loads the bytes as a song and plays it from row 0, as the
// front end does, on a player at 8,000 Hz and then on one at 44,100 Hz.
// player_check_restart plays, stops and plays again from another row, with a
// second copy of the song, a host note and other settings taken from the
// input's last eight bytes. Both render a bounded number of frames and check,
// besides memory safety (left to the sanitizers), that every fill renders
// what it was asked for unless a song without loop ended, that frames after
// such an end stay silent, that no fill writes past its byte count, and that
// the position and channel levels read back as they must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "format/model.h"
#include "music/music.h"
#include "music/random.h"
#include "player/player.h"

namespace qev::fuzz {

struct PlayerCloser {
  void operator()(Player* p) const { player_free(p); }
};
using PlayerPtr = std::unique_ptr<Player, PlayerCloser>;

struct SongCloser {
  void operator()(Song* s) const { player_free_song(s); }
};
using SongPtr = std::unique_ptr<Song, SongCloser>;

// Frame budgets: enough ticks at the fastest rates to pass many rows, few
// enough that an execution stays in the milliseconds.
inline constexpr uint32_t kPlayFramesLow = 6000;   // at 8,000 Hz
inline constexpr uint32_t kPlayFramesHigh = 1500;  // at 44,100 Hz
inline constexpr uint32_t kTailFrames = 256;       // after a stop

// Renders `frames` frames in fills of at most `block` frames, each fill given
// `odd` (0..3) bytes beyond its whole frames. `playing` is the attached song,
// or none after a stop. The frames rendered are appended to `rendered` when
// given. Returns what broke, or none.
inline const char* render_checked(Player* p, const Song* playing, uint32_t frames, uint32_t block,
                                  uint32_t odd = 0, std::vector<uint8_t>* rendered = nullptr) {
  constexpr uint8_t kFill = 0xA5;
  constexpr uint32_t kGuard = 8;
  if (block == 0) block = 1;
  odd &= 3;
  std::vector<uint8_t> buffer(static_cast<size_t>(block) * 4 + odd + kGuard);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = frames - done < block ? frames - done : block;
    const uint32_t bytes = n * 4 + odd;
    std::memset(buffer.data(), kFill, buffer.size());
    const int32_t got = player_fill(p, buffer.data(), bytes);
    if (got < 0 || static_cast<uint32_t>(got) > n) return "a fill reported frames it was not given";
    if (static_cast<uint32_t>(got) < n) {
      // Only the end of a song without loop stops a fill early.
      if (playing == nullptr || (playing->flags & SONG_NO_LOOP) == 0) return "a fill ended early";
      if (player_get_position(p) < playing->song_length) return "a song ended before its last row";
      for (size_t i = static_cast<size_t>(got) * 4; i < static_cast<size_t>(n) * 4; ++i) {
        if (buffer[i] != 0) return "frames after the end of the song are not silent";
      }
    }
    for (size_t i = static_cast<size_t>(n) * 4; i < buffer.size(); ++i) {
      if (buffer[i] != kFill) return "a fill wrote past its whole frames";
    }
    if (rendered != nullptr) rendered->insert(rendered->end(), buffer.begin(), buffer.begin() + got * 4);
    done += n;
  }
  return nullptr;
}

// Channel levels: 32 entries, each a byte-sized level, silent beyond the
// engine's channels (and everywhere once stopped).
inline const char* check_levels(Player* p, bool stopped) {
  int32_t levels[ENGINE_CHANNELS + 1];
  for (int32_t& l : levels) l = -7;
  if (player_get_channel_levels(p, levels, ENGINE_CHANNELS + 1) != ENGINE_CHANNELS) {
    return "the channel levels are not 32";
  }
  if (levels[ENGINE_CHANNELS] != -7) return "the channel levels wrote past 32 entries";
  for (int32_t i = 0; i < ENGINE_CHANNELS; ++i) {
    if (levels[i] < 0 || levels[i] > 255) return "a channel level is out of range";
    if ((stopped || i >= p->engine.channel_count) && levels[i] != 0) return "a silent channel has a level";
  }
  return nullptr;
}

inline SongPtr load_song(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return nullptr;
  return SongPtr(player_load_song_memory(nullptr, data, static_cast<uint32_t>(size)));
}

// Plays the song from `start` on the player and checks what the player says
// right after.
inline const char* start_song(Player* p, Song* song, uint16_t start) {
  player_play(p, song, start);
  if (player_get_position(p) != start) return "the position is not the start row after play";
  if (p->engine.channel_count < (song->channel_count < MAX_CHANNELS ? song->channel_count : MAX_CHANNELS)) {
    return "the engine has fewer channels than the song";
  }
  return check_levels(p, false);
}

// The song loaded again and played on a fresh player at 8,000 Hz in small
// fills of an odd size, and once more a frame per fill, must give the frames
// `first` holds, frame for frame: the tick keeps its time across fills, the
// engine renders the same whatever stretch of frames it gets at once, and
// nothing depends on state that a fresh player does not have. The song is
// loaded anew each time because its commands may change its speeds and rate.
inline const char* same_again(const uint8_t* data, size_t size, const std::vector<uint8_t>& first) {
  const struct {
    uint32_t frames;
    uint32_t block;
  } runs[] = {{2048, 37}, {400, 1}};
  for (const auto& run : runs) {
    SongPtr song = load_song(data, size);
    if (song == nullptr) return "the same bytes loaded once and failed the second time";
    PlayerPtr p(player_create(8000));
    if (p == nullptr) return "no player";
    player_play(p.get(), song.get(), 0);
    std::vector<uint8_t> again;
    if (const char* broken = render_checked(p.get(), song.get(), run.frames, run.block, 2, &again)) return broken;
    player_stop(p.get());
    const size_t n = first.size() < again.size() ? first.size() : again.size();
    if (std::memcmp(first.data(), again.data(), n) != 0) return "the same song renders differently in other fills";
  }
  return nullptr;
}

inline const char* player_check_play(const uint8_t* data, size_t size) {
  // Every player starts its own generator at 1, so the random LFO table and
  // the trigger's channel choice start alike for every input, and a finding
  // replays the same way on its own.
  SongPtr song = load_song(data, size);
  if (song == nullptr) return nullptr;
  SongInfo info;
  player_get_song_info(song.get(), &info);
  if (info.title != song->title.data()) return "the song info names another title";
  // The play-time estimate walks the song without rendering; it must end,
  // however far it is asked to look, and never count backwards.
  const int32_t whole = song_play_time_ms(song.get(), song->song_length);
  const int32_t far = song_play_time_ms(song.get(), 1 << 20);
  if (whole < 0 || far < whole) return "the play time shrinks with more rows";

  const struct {
    uint32_t rate;
    uint32_t frames;
    uint32_t block;
  } runs[] = {{8000, kPlayFramesLow, 1024}, {44100, kPlayFramesHigh, 1500}};
  std::vector<uint8_t> first;
  for (const auto& run : runs) {
    PlayerPtr p(player_create(run.rate));
    if (p == nullptr) return "no player";
    if (const char* broken = start_song(p.get(), song.get(), 0)) return broken;
    const bool keep = first.empty();
    if (const char* broken = render_checked(p.get(), song.get(), run.frames, run.block, 0, keep ? &first : nullptr)) {
      return broken;
    }
    if (const char* broken = check_levels(p.get(), false)) return broken;
    player_stop(p.get());
    if (const char* broken = check_levels(p.get(), true)) return broken;
    if (keep) {
      if (const char* broken = same_again(data, size, first)) return broken;
    }
  }
  return nullptr;
}

// Settings of a restart run, from the last eight bytes of the input (zeros
// when it is shorter): the song bytes themselves stay whole.
struct RestartKnobs {
  uint32_t sample_rate;
  uint32_t oversample;
  bool stop_between;  // stop before the second play, or switch songs at once
  uint16_t start;
  uint32_t first_frames;
  uint32_t second_frames;
  uint32_t block;
  uint32_t odd;
  uint8_t volume;
  int32_t note_channel;  // -1 chooses; others may lie outside the channels
  uint8_t note_byte;
};

inline RestartKnobs restart_knobs(const uint8_t* data, size_t size) {
  uint8_t k[8] = {};
  const size_t n = size < 8 ? size : 8;
  std::memcpy(k + (8 - n), data + (size - n), n);
  static constexpr uint32_t kRates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 65535};
  RestartKnobs r{};
  r.sample_rate = kRates[k[0] & 7];
  r.oversample = (k[0] >> 3) & 3;
  r.stop_between = (k[0] & 0x20) == 0;
  r.start = static_cast<uint16_t>(k[1] | (k[2] << 8));
  r.first_frames = uint32_t{k[3]} * 8;
  r.second_frames = uint32_t{k[4]} * 8;
  r.block = (uint32_t{k[5]} >> 2) * 32 + 1;
  r.odd = k[5] & 3;
  r.volume = k[6];
  r.note_channel = static_cast<int8_t>(k[7]) >> 2;  // -32 .. 31
  r.note_byte = k[7];
  return r;
}

inline const char* player_check_restart(const uint8_t* data, size_t size) {
  SongPtr first = load_song(data, size);
  if (first == nullptr) return nullptr;
  SongPtr second = load_song(data, size);
  if (second == nullptr) return "the same bytes loaded once and failed the second time";
  const RestartKnobs k = restart_knobs(data, size);

  PlayerPtr p(player_create(k.sample_rate));
  if (p == nullptr) return "no player";
  player_set_oversample(p.get(), k.oversample);
  player_set_volume(p.get(), k.volume);
  if (const char* broken = start_song(p.get(), first.get(), 0)) return broken;
  if (const char* broken = render_checked(p.get(), first.get(), k.first_frames, k.block, k.odd)) return broken;

  // A host note on a channel of the host's choosing, with the song's first
  // instrument, released again and given a new channel volume.
  const Instrument* inst = first->instruments.empty() ? nullptr : &first->instruments[0];
  const int32_t pan = (k.note_byte & 1) != 0 ? -1 : k.volume;
  const int32_t ch = music_play_note(p->music, k.note_channel, inst, static_cast<uint16_t>(k.note_byte * 97), pan);
  if (ch < -1 || ch >= p->engine.channel_count) return "a host note went to a channel that does not exist";
  if (inst == nullptr && ch != -1) return "a host note without instrument found a channel";
  if (const char* broken = render_checked(p.get(), first.get(), 64, 64)) return broken;
  music_release_note(p->music, k.note_channel);
  music_set_channel_volume(p->music, k.note_channel, static_cast<int8_t>(k.volume) * 3);

  int32_t rows[MAX_CHANNELS];
  const Pattern* patterns[MAX_CHANNELS];
  MusicChannel channels[MAX_CHANNELS];
  int32_t pitches[ENGINE_CHANNELS];
  uint64_t ms = 0;
  MusicStatus status;
  status.rows = rows;
  status.patterns = patterns;
  status.channels = channels;
  status.pitches = pitches;
  status.play_time_ms = &ms;
  if (music_get_status(p->music, status) != 1) return "the status has no song while one plays";

  if (k.stop_between) {
    player_stop(p.get());
    if (const char* broken = check_levels(p.get(), true)) return broken;
    // Only the buses' tails can sound now.
    if (const char* broken = render_checked(p.get(), nullptr, kTailFrames, kTailFrames)) return broken;
    first.reset();
  }
  if (const char* broken = start_song(p.get(), second.get(), k.start)) return broken;
  // Without a stop the first song may go once the second one plays.
  first.reset();
  if (const char* broken = render_checked(p.get(), second.get(), k.second_frames, k.block, k.odd)) return broken;
  player_stop(p.get());
  return check_levels(p.get(), true);
}

}  // namespace qev::fuzz
