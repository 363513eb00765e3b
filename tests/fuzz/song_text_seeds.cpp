// Writes the seed corpus of the song text fuzz target: generated songs of a
// few sizes as text, and texts that touch every kind of line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"
#include "tools/songgen/generator.h"

using namespace qev;

namespace {

void save(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/seed-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: song_text_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (int seed = 1; seed <= 6; ++seed) {
    Song song;
    songgen_make(song, static_cast<uint64_t>(seed), SongGenOptions{2 + seed, 32});
    // Short samples keep the seeds within the fuzzer's input size.
    for (WaveEntry& w : song.waves) {
      // Only waves over 64 samples are cut; shorter ones keep their data and loop.
      if (w.data.size() > 64) {
        w.data.resize(64);
        w.length = 64;
        // The end is clamped first and the start then to the new end, so loop_begin <= loop_end <=
        // length still holds; a loop of 80 to 120 becomes 64 to 64, one of 50 to 100 becomes 50 to
        // 64.
        w.loop_end = w.loop_end > 64 ? 64 : w.loop_end;
        w.loop_begin = w.loop_begin > w.loop_end ? w.loop_end : w.loop_begin;
      }
    }
    std::string text = song_text_write(song);
    // A cut text may end in the middle of a line; the reader may refuse it, which still exercises
    // its error path.
    if (text.size() > 60000) text.resize(60000);
    save(dir, "gen-" + std::to_string(seed), text);
    std::string compact = song_text_write_compact(song);
    if (compact.size() > 60000) compact.resize(60000);
    save(dir, "compact-" + std::to_string(seed), compact);
    // The wave data is released before the song leaves scope, in the same way the fuzz target
    // frees what the reader filled.
    for (WaveEntry& w : song.waves) wave_free_data(w);
  }
  // Values at or past the edges of their ranges (tap 15, delay -1, gain 600, pan 255, instrument
  // 254, sequence 65535, wave 127), escapes in a string, and a file line naming a.wav, the one
  // file the fuzz target supplies.
  save(dir, "edges",
       "qev-song-text 1\ntitle \"a\\x01\\\"b\"\nchannels 2\nspeed 3 4\nflags multiplex 0x40\nspare 01 02 03 04 05\n"
       "channel 1 volume 0 pan -128\nbus 7 \"b\"\n  tap 15 delay -1 gain 600 pan 255 flags 0x3\nend\n"
       "instrument 254\n  synth fm 0x10000\n  sync-source self\n  program\n    0 $FFFD\n    1 LOOP_BEGIN 3\n"
       "    2 ARPEGGIO F0 +\n    3 LOOP 2\n    31 JUMP 0\n  end\nend\n"
       "pattern 3 rows 3 aux 1\n  0 OFF FE FE LSV SET_CUTOFF FFF\n  2 B-20 .. .. ... $8000\nend\n"
       "sequence 1\n  65535 pattern 65535 transpose -128\nend\n"
       "wave 127 \"w\"\n  file \"a.wav\"\n  loop 0 1\n  base-note G-21 +255\nend\n"
       "wave 1\n  flags pack-delta pack-gray\nend\n");
  // The second text version: bpm, sections, kits, melody, grid and chord lines, repeat counts and
  // an include of a.wav.
  save(dir, "notation",
       "qev-song-text 2\nbpm 127.5\nrows-per-bar 8\nchord-base a4\nchannel 0 drums pan 70\nchannel 1 keys\n"
       "instrument \"k\" flags +buzz -set-pw sustain 40\ninstrument \"l\" from \"k\" cutoff 3000\n"
       "kit d\n  x \"k\" c4 40 RETRIGGER 3\n  o 1 G-3\nend\n"
       "pattern a bars 4 key e\n  melody \"l\" a4:2,v40,V ~c:1,C0101 -:1 ^ r | e5,c0E93,i1\n  grid d x.oX|..x.\n"
       "  chords \"k\" Am F#dim rhythm x.o^x...\n  at 28-29,30 VIBRATO 48\n  31 OFF \"k\" 90\nend\n"
       "pattern b\n  melody \"k\" a2:3\nend\n"
       "section s\n  drums a b@Am,C . x2\n  keys b^-3 x3\nend\norder s x2\nloop s\n"
       "sequence 2\n  0 pattern b transpose 1 x4\nend\ninclude \"a.wav\"\n");
  return 0;
}
