/*
 * Checks ByteStream reads. A memory stream copies whatever bytes remain, even part of an element,
 * and returns the byte count. A file stream counts whole elements, and when opened with a zero
 * second argument it leaves the FILE open after stream_close. Opening a path that does not exist
 * gives null.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "format/stream.h"

using namespace qev;

TEST(MemoryStream, EmptyBlockCopiesNothing) {
  // A null pointer with zero length opens as an empty stream rather than failing.
  ByteStream* s = stream_open_memory(nullptr, 0);
  uint8_t b[4] = {7, 7, 7, 7};
  EXPECT_EQ(stream_read(s, b, 1, 4), 0u);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(stream_close(s), 1);
}

TEST(MemoryStream, ShortReadCopiesWhatIsLeftAndLeavesTheRest) {
  const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
  ByteStream* s = stream_open_memory(data, sizeof data);
  uint8_t b[8];
  ASSERT_EQ(stream_read(s, b, 1, 2), 2u);
  std::memset(b, 0xAA, sizeof b);
  // One 8-byte element is asked for with five bytes left; bytes 3 to 7 are copied, and the return
  // is 5, a byte count rather than zero elements.
  EXPECT_EQ(stream_read(s, b, 8, 1), 5u);
  EXPECT_EQ(s->position, s->length);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[4], 7);
  // Bytes past the copied ones keep the 0xAA fill.
  EXPECT_EQ(b[5], 0xAA);
  EXPECT_EQ(stream_read(s, b, 1, 1), 0u);
  stream_close(s);
}

TEST(MemoryStream, SizeAndCountSplitTheSameBytes) {
  const uint8_t data[2] = {0x34, 0x12};
  uint16_t a = 0, b = 0;
  ByteStream* s1 = stream_open_memory(data, 2);
  ByteStream* s2 = stream_open_memory(data, 2);
  EXPECT_EQ(stream_read(s1, &a, 2, 1), 2u);
  EXPECT_EQ(stream_read(s2, &b, 1, 2), 2u);
  EXPECT_EQ(a, b);
  stream_close(s1);
  stream_close(s2);
}

TEST(MemoryStream, HugeRequestDoesNotWrap) {
  const uint8_t data[3] = {1, 2, 3};
  ByteStream* s = stream_open_memory(data, 3);
  uint8_t b[3];
  // 0x10000 x 0x10000 wraps to 0 in 32 bits; the copy must still be bounded.
  EXPECT_EQ(stream_read(s, b, 0x10000, 0x10000), 3u);
  stream_close(s);
}

TEST(FileStream, BorrowedFileStaysOpenAfterClose) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("abcdef", f);
  std::rewind(f);
  ByteStream* s = stream_open_file(f, 0);
  char b[4] = {};
  EXPECT_EQ(stream_read(s, b, 2, 2), 2u);  // whole elements
  EXPECT_EQ(stream_close(s), 1);
  // Two 2-byte elements consumed four bytes, while the return of 2 counts elements.
  EXPECT_EQ(std::ftell(f), 4);
  EXPECT_EQ(std::fgetc(f), 'e');
  std::fclose(f);
}

TEST(FileStream, MissingPathGivesNull) {
  EXPECT_EQ(stream_open_path("/nonexistent/dir/song.qev"), nullptr);
}
