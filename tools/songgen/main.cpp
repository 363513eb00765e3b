// songgen SEED OUT.qev: writes the generated song of that seed.
#include <cstdio>
#include <cstdlib>

#include "format/song.h"
#include "tools/songgen/generator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: songgen SEED OUT.qev\n");
    return 2;
  }
  qev::Song song;
  qev::songgen_make(song, std::strtoull(argv[1], nullptr, 10));
  std::vector<uint8_t> bytes = qev::song_write(song);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "songgen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
