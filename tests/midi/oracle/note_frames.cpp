// note_frames SONG.qev [SAMPLE_RATE]: renders one pass of the song through a
// player and prints, for every note the music routine starts or moves to
// (a trigger, or a new target pitch without one), "FRAME CHANNEL NOTE KIND":
// the frame the render starts it at, the song channel, the pattern note it
// stands for (-1 where the instrument locks its note) and "on" or "legato";
// then "end FRAME". The notes are read from the channels' state after each
// tick, not from the patterns, so that the MIDI export's reading of the
// rows is checked against what the engine does.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music/music.h"
#include "player/player.h"

namespace {

struct Watch {
  qev::Player* player = nullptr;
  bool over = false;
  uint64_t end_frame = 0;
};

int32_t watched_tick(void* user) {
  auto* w = static_cast<Watch*>(user);
  qev::MusicState& m = w->player->music;
  const uint64_t frame = w->player->engine.sample_counter;
  uint16_t targets[qev::MAX_CHANNELS];
  for (int ch = 0; ch < qev::MAX_CHANNELS; ++ch) targets[ch] = m.channels[ch].target_pitch;
  const uint32_t ends = m.song_ends;
  const int32_t going_on = qev::music_tick(&m);
  if (w->over) return going_on;
  if (going_on == 0 || m.song_ends != ends) {
    w->over = true;
    w->end_frame = frame;
    return going_on;
  }
  for (int ch = 0; ch < m.song->channel_count && ch < qev::MAX_CHANNELS; ++ch) {
    const qev::MusicChannel& c = m.channels[ch];
    if ((c.flags & qev::MCH_ACTIVE) == 0 || c.instrument == nullptr) continue;
    const bool triggered = c.ticks == 1;
    if (!triggered && c.target_pitch == targets[ch]) continue;
    const qev::Instrument& inst = *c.instrument;
    int32_t note = -1;
    if ((inst.flags & qev::INST_LOCK_NOTE) == 0) {
      // A trigger's own pitch stays in base_pitch, whatever the instrument's
      // program does to the target in the same tick.
      const uint16_t pitch = triggered ? c.base_pitch : c.target_pitch;
      const int32_t p = (pitch - inst.fine_tune - (inst.base_note - 48) * 256) & 0xFFFF;
      note = p % 256 == 0 ? p / 256 : -1;
    }
    std::printf("%llu %d %d %s\n", static_cast<unsigned long long>(frame), ch, note, triggered ? "on" : "legato");
  }
  return going_on;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: note_frames SONG.qev [SAMPLE_RATE]\n");
    return 2;
  }
  const uint32_t rate = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 44100;
  qev::Player* player = qev::player_create(rate);
  qev::Song* song = player != nullptr ? qev::player_load_song_file(player, argv[1]) : nullptr;
  if (song == nullptr) {
    std::fprintf(stderr, "note_frames: cannot load %s\n", argv[1]);
    return 1;
  }
  qev::player_play(player, song, 0);
  Watch watch;
  watch.player = player;
  qev::synth_set_tick_callback(player->engine, watched_tick, &watch, song->rate);
  std::vector<uint8_t> block(4 * 8192);
  while (!watch.over) {
    if (qev::player_fill(player, block.data(), static_cast<uint32_t>(block.size())) == 0) break;
  }
  std::printf("end %llu\n", static_cast<unsigned long long>(watch.end_frame));
  qev::player_stop(player);
  qev::player_free_song(song);
  qev::player_free(player);
  return 0;
}
