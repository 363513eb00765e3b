// Compiles the built-in song's text into its container image, for the build
// to embed: qevsongc IN.qevt OUT.qev. Warnings count as errors here, so the
// song the program plays holds no value the engine reads only in part.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.qevt OUT.qev\n", argv[0]);
    return 2;
  }
  auto song = std::make_unique<qev::Song>();
  std::vector<std::string> errors;
  if (!qev::song_text_read_path(argv[1], *song, errors, nullptr, true)) {
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  const std::vector<uint8_t> image = qev::song_write(*song);
  for (qev::WaveEntry& w : song->waves) qev::wave_free_data(w);
  qev::song_free_contents(*song);
  if (image.empty()) {
    std::fprintf(stderr, "%s: the song's samples cannot be stored\n", argv[1]);
    return 1;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
