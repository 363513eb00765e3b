#include "player/song_notes.h"

#include <memory>

#include "music/internal.h"
#include "music/music.h"
#include "player/song_timing.h"

namespace qev {
namespace {

using namespace music_detail;

// Most ticks one walk takes: about a week of music at 50 ticks a second.
constexpr uint64_t kMostTicks = uint64_t{1} << 25;
// A pass plays at most 65,536 rows before its end; twice that means the song
// goes round for ever without ending (a jump back on every pass).
constexpr uint64_t kRowsWithoutEnd = 2 * 65536;

struct NoteWalk {
  SynthEngine engine;
  MusicState music;
  Song song;
};


// The step a track plays in the coming tick: on a row's first tick the
// sequencer first takes the sequence entries that start by then.
const PatternStep* coming_step(const MusicState& m, int ch, uint8_t& note_offset) {
  const Song& song = *m.song;
  TrackState t = m.tracks[ch];
  if (m.tick == 0) {
    const uint32_t len = sequence_length_of(song, ch);
    while (t.sequence_index < len) {
      const SequenceEntry& entry = song.sequences[ch][t.sequence_index];
      if (entry.position > m.position) break;
      t.pattern = pattern_at(song, entry.pattern);
      t.row = static_cast<uint16_t>(m.position - entry.position);
      if (t.pattern != nullptr && t.row >= step_count_of(*t.pattern)) t.pattern = nullptr;
      t.note_offset = static_cast<uint8_t>(entry.note_offset);
      t.sequence_index += 1;
    }
  }
  if (t.pattern == nullptr) return nullptr;
  note_offset = t.note_offset;
  return &t.pattern->steps[t.row];
}

// What the row's note does on this tick: 0 nothing, 1 a note starts, 2 the
// playing note is released.
int row_note_action(const MusicState& m, int ch, const PatternStep& step, uint8_t note_offset, uint8_t& note) {
  const uint32_t delay = (step.command & 0x7FF0) == CMD_NOTE_DELAY ? step.command & 0xF : 0;
  if (m.tick != delay) return 0;
  uint32_t n = step.note;
  if (n <= 0xEF) n = (n + note_offset) & 0xFF;
  const Song& song = *m.song;
  const Instrument* inst = m.channels[ch].instrument;
  if (step.instrument != INSTRUMENT_KEEP) {
    if (step.instrument >= instrument_count_of(song)) return n == NOTE_RELEASE ? 2 : 0;
    inst = &song.instruments[step.instrument];
  }
  if (n == NOTE_RELEASE) return 2;
  if (inst == nullptr || n == NOTE_NONE || n > 0xEF) return 0;
  note = static_cast<uint8_t>(n);
  return 1;
}

}  // namespace

bool song_notes_walk(const Song& source, uint32_t sample_rate, SongNoteWalk& out, const WaveEntry* waves) {
  out = SongNoteWalk{};
  auto walk = std::make_unique<NoteWalk>();
  SynthEngine& e = walk->engine;
  MusicState& m = walk->music;
  Song& song = walk->song;
  // Playback writes speeds and the tick rate into the song it plays: the
  // walk plays a copy of what the sequencer reads.
  song_copy_playback_fields(source, song);

  // Set up as a fresh player plays a song from row 0 (as song_timing does).
  e.sample_rate = sample_rate & 0xFFFF;
  e.oversample_shift = 2;
  e.waves = const_cast<WaveEntry*>(waves != nullptr ? waves : source.waves.data());
  synth_reserve_channels(e, 1);
  synth_set_tick_callback(e, music_tick, &m, song.rate);
  if (song.channel_count > e.channel_count) synth_reserve_channels(e, song.channel_count);
  music_init(m, e);
  m.frequencies_unheard = true;
  music_start(m, &song, 0);

  out.row_ticks.assign(song.song_length, UINT32_MAX);
  const int channels = song_channels(song);
  // Index into out.notes of each channel's sounding note, or -1.
  int64_t open[MAX_CHANNELS];
  for (int64_t& o : open) o = -1;
  auto close = [&](int ch, uint32_t tick) {
    if (open[ch] >= 0) {
      SongNote& n = out.notes[static_cast<size_t>(open[ch])];
      n.end_tick = tick > n.start_tick ? tick : n.start_tick + 1;
    }
    open[ch] = -1;
  };

  uint64_t frame = 0;
  uint64_t rows = 0;
  for (uint32_t tick = 0;; ++tick) {
    if (tick > kMostTicks) return false;
    if (m.tick == 0 && ++rows > kRowsWithoutEnd) return false;
    if (m.tick == 0 && m.position < out.row_ticks.size() && out.row_ticks[m.position] == UINT32_MAX) {
      out.row_ticks[m.position] = tick;
    }
    // The rows' notes as this tick will play them.
    int action[MAX_CHANNELS] = {};
    uint8_t notes[MAX_CHANNELS] = {};
    for (int ch = 0; ch < channels; ++ch) {
      uint8_t offset = 0;
      const PatternStep* step = coming_step(m, ch, offset);
      if (step != nullptr) action[ch] = row_note_action(m, ch, *step, offset, notes[ch]);
    }

    out.tick_frames.push_back(frame);
    e.tick_countdown = e.samples_per_tick - 1;
    const uint32_t ends_before = m.song_ends;
    const int32_t going_on = music_tick(&m);
    const uint64_t next = frame + e.tick_countdown + 1;
    if (m.song_ends != ends_before || going_on == 0) {
      // The song is over before this tick: the notes it starts are not heard.
      out.tick_frames.back() = frame;
      for (int ch = 0; ch < channels; ++ch) close(ch, tick);
      return true;
    }

    for (int ch = 0; ch < channels; ++ch) {
      if (action[ch] == 0) continue;
      close(ch, tick);
      if (action[ch] != 1) continue;
      // A legato note on a channel that sounds nothing changes only a pitch.
      const Instrument* inst = m.channels[ch].instrument;
      if (inst == nullptr || (m.channels[ch].flags & MCH_ACTIVE) == 0) continue;
      SongNote n;
      n.start_tick = tick;
      n.end_tick = tick;
      n.channel = static_cast<uint8_t>(ch);
      n.note = notes[ch];
      n.instrument = static_cast<uint8_t>(inst - song.instruments.data());
      n.volume = m.tracks[ch].note_volume;
      open[ch] = static_cast<int64_t>(out.notes.size());
      out.notes.push_back(n);
    }
    // A note whose sound has run out ends there.
    for (int ch = 0; ch < channels; ++ch) {
      if (open[ch] >= 0 && (m.channels[ch].flags & MCH_ACTIVE) == 0) close(ch, tick);
    }
    for (int32_t i = 0; i < e.channel_count; ++i) {
      SynthChannel& c = e.channels[static_cast<size_t>(i)];
      c.flags = song_timing_env_advance(e, c.flags, c.envelope, next - frame);
    }
    frame = next;
  }
}

}  // namespace qev
