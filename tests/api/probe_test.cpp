// Probing files from their header alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/song.h"
#include "qev/qev.h"
#include "tools/songgen/generator.h"

namespace {

// Takes an explicit length, so the terminating NUL is left out and the bytes are exactly those
// written.
std::vector<uint8_t> bytes_of(const char* text, size_t n) { return std::vector<uint8_t>(text, text + n); }

// Zeroes the record and sets its size, which tells qev_probe how large a record the caller holds.
qev_status probe(const std::vector<uint8_t>& bytes, qev_probe_info& info) {
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  return qev_probe(bytes.data(), bytes.size(), &info);
}

TEST(Probe, KindsVersionsAndBrokenHeaders) {
  qev::Song gen;
  qev::songgen_make(gen, 9);
  std::strcpy(gen.title.data(), "probed");
  const std::vector<uint8_t> image = qev::song_write(gen);
  // The byte after the eight-byte magic is the version; the probe refuses 28 as unsupported.
  std::vector<uint8_t> v28 = bytes_of("qev!song", 8);
  v28.push_back(28);
  std::vector<uint8_t> inst = bytes_of("qev!inst\x1b", 9);
  std::vector<uint8_t> efex = bytes_of("qev!efex\x05", 9);
  // A prefix of a magic, or a magic without enough header after it, counts as truncated; bytes
  // that cannot begin any magic are not a song. 120 bytes of a song are enough for its header, and
  // twelve are not.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    qev_status status;
    int32_t kind;
  } cases[] = {
      {"a song", image, QEV_OK, QEV_KIND_SONG},
      {"a song cut after its header", std::vector<uint8_t>(image.begin(), image.begin() + 120), QEV_OK,
       QEV_KIND_SONG},
      {"an instrument", inst, QEV_OK, QEV_KIND_INSTRUMENT},
      {"effect settings", efex, QEV_OK, QEV_KIND_FX_SETTINGS},
      {"nothing", {}, QEV_ERROR_NOT_A_SONG, 0},
      {"text", bytes_of("hello, world", 12), QEV_ERROR_NOT_A_SONG, 0},
      {"part of a magic", bytes_of("qev!", 4), QEV_ERROR_TRUNCATED, 0},
      {"magic alone", bytes_of("qev!song", 8), QEV_ERROR_TRUNCATED, 0},
      {"twelve bytes", std::vector<uint8_t>(image.begin(), image.begin() + 12), QEV_ERROR_TRUNCATED, 0},
      {"a later version", v28, QEV_ERROR_UNSUPPORTED_VERSION, 0},
  };
  for (const auto& c : cases) {
    qev_probe_info info;
    EXPECT_EQ(probe(c.bytes, info), c.status) << c.what;
    if (c.status != QEV_OK) {
      // Every failure leaves a message for qev_last_error_message.
      EXPECT_STRNE(qev_last_error_message(), "") << c.what;
      continue;
    }
    EXPECT_EQ(info.kind, c.kind) << c.what;
    EXPECT_EQ(info.size, sizeof info);
    if (c.kind == QEV_KIND_SONG) {
      EXPECT_EQ(info.version, qev::SONG_VERSION);
      EXPECT_STREQ(info.title, "probed");
      EXPECT_EQ(info.channels, gen.channel_count);
      EXPECT_EQ(info.rows, gen.song_length);
      EXPECT_EQ(info.instruments, gen.instrument_count);
      EXPECT_EQ(info.patterns, gen.pattern_count);
    } else {
      // Instrument and effect files report the byte after the magic as their version, with no
      // title and loop_point -1.
      EXPECT_EQ(info.version, c.bytes[8]);
      EXPECT_STREQ(info.title, "");
      EXPECT_EQ(info.loop_point, -1);
    }
  }
  qev_probe_info info;
  // A record size of 11 is refused outright rather than filled in part.
  info.size = 11;
  EXPECT_EQ(qev_probe(image.data(), image.size(), &info), QEV_ERROR_INVALID_ARGUMENT);
  info.size = sizeof info;
  EXPECT_EQ(qev_probe(nullptr, 5, &info), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_probe(image.data(), image.size(), nullptr), QEV_ERROR_INVALID_ARGUMENT);
}

// Every stored file that once broke a reader or the player: the probe
// answers, and where it finds a song, loading agrees with it.
TEST(Probe, StoredMalformedFilesAgreeWithLoading) {
  namespace fs = std::filesystem;
  // Counting the probes means empty folders cannot let the test pass having checked nothing.
  int probed = 0;
  for (const char* folder : {"readers", "player"}) {
    const fs::path dir = fs::path(QEV_SOURCE_DIR) / "tests" / "regressions" / folder;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The player's stored inputs carry eight bytes of fuzz script after the song.
      for (const size_t cut : {size_t{0}, size_t{8}}) {
        if (bytes.size() < cut) continue;
        const std::vector<uint8_t> body(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut));
        qev_probe_info info;
        const qev_status st = probe(body, info);
        ++probed;
        // The probe may refuse a file, but its status must not exceed QEV_OK.
        EXPECT_LE(st, QEV_OK) << entry.path().filename();
        if (st != QEV_OK || info.kind != QEV_KIND_SONG) continue;
        qev_song* song = nullptr;
        // The file is loaded leniently; a file the loader still refuses is skipped, so only songs
        // that both sides accept are compared.
        if (qev_song_load_memory(body.data(), body.size(), QEV_LOAD_LENIENT, &song) != QEV_OK) continue;
        int32_t channels = 0, rows = 0;
        const char* title = nullptr;
        qev_song_channel_count(song, &channels);
        qev_song_length(song, &rows);
        qev_song_title(song, &title);
        EXPECT_EQ(info.channels, channels) << entry.path().filename();
        EXPECT_EQ(info.rows, rows) << entry.path().filename();
        EXPECT_STREQ(info.title, title) << entry.path().filename();
        qev_song_free(song);
      }
    }
  }
  EXPECT_GT(probed, 10);
}

}  // namespace
