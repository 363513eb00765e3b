// Writes the built-in song's container image to the file named by the
// argument. The build runs it and embeds what it writes.
#include <cstdio>
#include <exception>
#include <vector>

#include "app/song/builtin_song.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.qev\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> image;
  try {
    image = qev::song_builtin_image();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: the song does not compose: %s\n", argv[0], e.what());
    return 1;
  }
  if (image.empty()) {
    std::fprintf(stderr, "%s: the song writer produced nothing\n", argv[0]);
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
