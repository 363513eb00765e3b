// Writes a small seed corpus for the readers fuzz target: songs of the
// current version made with the writer (and the same bytes relabelled with
// older version numbers, so the older layouts get explored from the start),
// instrument and effect-settings records, and a few packed wave streams.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/codec.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/song.h"
#include "format/wave.h"

using namespace qev;

namespace {

// Writes the bytes to DIR/seed-NAME; if the file cannot be opened it prints the path with the
// system's reason and ends the whole program with status 1, so no partial corpus passes silently.
void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/seed-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Variant 0 or 1 gives two songs that differ in channel count (2 or 3), the multiplex flag, the
// wave the instrument names (0 or 1) and the length of wave 0 (40 or 70 samples).
std::unique_ptr<Song> small_song(int variant) {
  auto s = std::make_unique<Song>();
  s->channel_count = static_cast<uint8_t>(2 + variant);
  s->song_length = 64;
  s->speed1 = s->speed2 = 6;
  s->rate = 50;
  s->flags = variant ? SONG_MULTIPLEX : 0;
  std::strcpy(s->title.data(), "seed");
  s->channel_volume.fill(128);
  Instrument a;
  inst_defaults(a);
  a.program[0] = 0x0C40;
  a.program[1] = PROG_END;
  std::strcpy(a.name.data(), "lead");
  a.wave = static_cast<uint8_t>(variant);
  s->instruments = {a};
  s->instrument_count = 1;
  s->sequence_length[0] = 1;
  s->sequences[0] = {{0, 0, 0}};
  Pattern p;
  // The count has to match the five steps below, since the readers' check compares step_count with
  // steps.size().
  p.step_count = 5;
  p.steps = {{48, 0, 0, 0, VOLUME_NONE},
             {NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE},
             {50, INSTRUMENT_KEEP, STEP_SLIDE, 0x0310, 64},
             {NOTE_RELEASE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE},
             {NOTE_NONE, INSTRUMENT_KEEP, 0, 0x0F03, VOLUME_NONE}};
  s->patterns = {p};
  s->pattern_count = 1;
  s->fx_settings[0].flags = 0x1;
  s->fx_settings[0].crush_gain = 128;
  // Taps 0 to 3 get delays 100, 200, 300 and 400 ms, each with gain -100, pan 64 and flags 1.
  for (int t = 0; t < 4; ++t) s->fx_settings[0].taps[t] = {static_cast<int16_t>(100 * (t + 1)), -100, 64, 1};
  std::vector<int16_t> wave(40 + 30 * variant);
  // A saw that repeats every 10 samples, from -15000 up to 12000 in steps of 3000.
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>((i % 10) * 3000 - 15000);
  wave_set_data(s->waves[0], wave.data(), static_cast<uint32_t>(wave.size()), WAVE_FMT_S16, 1, 1, 1);
  s->waves[0].flags = WAVE_LOOP;
  s->waves[0].sample_rate = 22050;
  // The loop covers the whole wave, the largest end the readers' check allows (loop_end <=
  // length).
  s->waves[0].loop_end = static_cast<uint32_t>(wave.size());
  s->wave_names.assign(1, WaveName{});
  std::strcpy(s->wave_names[0].data(), "saw");
  s->wave_name_count = 1;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Only the variant 0 bytes are relabelled below, after the variant 0 song has been saved
  // unchanged.
  for (int v = 0; v < 2; ++v) {
    std::vector<uint8_t> song = song_write(*small_song(v));
    save(dir, "song27-" + std::to_string(v), song);
    if (v == 0) {
      for (int old : {0, 2, 8, 9, 12, 14, 15, 22, 24, 26}) {
        // Byte 8 is the first one after the 8-byte magic; only it changes, so the body stays in
        // the current layout and the reader of each older version starts from bytes it must cope
        // with.
        song[8] = static_cast<uint8_t>(old);
        save(dir, "song-as-v" + std::to_string(old), song);
      }
    }
  }
  Instrument inst;
  inst_defaults(inst);
  std::strcpy(inst.name.data(), "pluck");
  const int16_t x[6] = {0, 1000, -1000, 2000, -2000, 0};
  WaveEntry w;
  wave_set_data(w, x, 6, WAVE_FMT_S16, 1, 1, 1);
  // The same record saved twice: once with the six-sample wave passed for both wave arguments,
  // once with no waves.
  save(dir, "inst", inst_write_record(inst, &w, &w));
  save(dir, "inst-plain", inst_write_record(inst));
  FxSettings fx;
  fx.flags = 0x7;
  fx.crush_gain = 128;
  std::strcpy(fx.name.data(), "room");
  save(dir, "efex", fx_settings_write_record(fx));
  PackedWave p = wave_encode_best(x, 6);
  // The count of unused bits at the end of the last packed byte, which the harness subtracts from
  // the stored bits.
  const auto trim = static_cast<uint8_t>(p.bytes.size() * 8 - p.bit_count);
  // Laid out as the harness reads it: byte 0 picks version 15 for the bare bodies, bytes 1 and 2
  // give n = (5 | 0 << 8) % 4096 + 1 = 6, and byte 3 holds the variant in its low two bits and the
  // trim in the three above.
  std::vector<uint8_t> codec = {15, 5, 0, static_cast<uint8_t>(p.variant | (trim << 2))};
  codec.insert(codec.end(), p.bytes.begin(), p.bytes.end());
  save(dir, "codec", codec);
  return 0;
}
