// Songs to and from song text through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/song.h"
#include "qev/qev.h"
#include "tools/songgen/generator.h"

namespace {

// Serializes a song handle into a byte vector, used to compare two songs for equality.
std::vector<uint8_t> image_of(const qev_song* song) {
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(qev_song_write(song, &data, &size), QEV_OK);
  std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  qev_free(data);
  return out;
}

// A song, its text and the song read back are the same song, samples and all.
TEST(SongTextApi, TextReadsBackToTheSameSong) {
  // Two generated songs are tested. Each goes through bytes, a handle, text and back to a handle.
  for (const uint64_t seed : {5u, 23u}) {
    qev::Song gen;
    qev::songgen_make(gen, seed);
    const std::vector<uint8_t> image = qev::song_write(gen);
    qev_song* song = nullptr;
    ASSERT_EQ(qev_song_load_memory(image.data(), image.size(), 0, &song), QEV_OK);
    char* text = nullptr;
    size_t size = 0;
    ASSERT_EQ(qev_song_to_text(song, &text, &size), QEV_OK);
    ASSERT_NE(text, nullptr);
    // The size returned does not include the terminating NUL, which is why it equals strlen.
    EXPECT_EQ(std::strlen(text), size);
    EXPECT_EQ(std::string(text, 16), "qev-song-text 1\n");
    qev_song* back = nullptr;
    ASSERT_EQ(qev_song_from_text(text, size, 0, &back), QEV_OK) << qev_last_error_message();
    // The song parsed from the text serializes to the same bytes as the song the text was made
    // from.
    EXPECT_EQ(image_of(back), image_of(song));
    qev_free(text);
    qev_song_free(back);
    qev_song_free(song);
  }
}

TEST(SongTextApi, ErrorsNameTheirLine) {
  const std::string text =
      "qev-song-text 1\n\ntitle \"t\"\nchannels 1\nspeed 6\nrate 50\nlength 1\nloop 0\n\n"
      "instrument 0\n  attack 300\n  decya 3\nend\n";
  // A non-null value here lets the next check show that a failed parse writes null.
  qev_song* song = reinterpret_cast<qev_song*>(1);
  EXPECT_EQ(qev_song_from_text(text.data(), text.size(), 0, &song), QEV_ERROR_TEXT);
  EXPECT_EQ(song, nullptr);
  const std::string message = qev_last_error_message();
  // The message begins with the line of the first error and reports how many more errors follow.
  EXPECT_EQ(message.rfind("text:11:", 0), 0u) << message;
  EXPECT_NE(message.find("1 more error"), std::string::npos) << message;
  EXPECT_STREQ(qev_status_string(QEV_ERROR_TEXT), "error in the song text");
  // Refused: null text with a nonzero size, and flags 8. Empty text is a text error rather than an
  // argument error.
  EXPECT_EQ(qev_song_from_text(nullptr, 4, 0, &song), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_from_text(text.data(), text.size(), 8, &song), QEV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qev_song_from_text("", 0, 0, &song), QEV_ERROR_TEXT);
  EXPECT_EQ(qev_song_to_text(nullptr, nullptr, nullptr), QEV_ERROR_INVALID_ARGUMENT);
}

}  // namespace
