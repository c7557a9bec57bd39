// Counts that grow with the file: a line longer than 2^32 bytes, streamed
// from a generator rather than from disk, is measured at its true length.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dots/line_source.h"

namespace klyx {
namespace {

// One line of `length` digits and its line feed, made as it is read.
struct GeneratedLine {
  std::uint64_t length;
  std::uint64_t given = 0;
};

ssize_t read_generated(void* cookie, char* buffer, std::size_t size) {
  GeneratedLine& g = *static_cast<GeneratedLine*>(cookie);
  const std::uint64_t total = g.length + 1;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, total - g.given));
  std::memset(buffer, '7', n);
  if (n != 0 && g.given + n == total) buffer[n - 1] = '\n';
  g.given += n;
  return static_cast<ssize_t>(n);
}

int seek_generated(void* cookie, off64_t* offset, int whence) {
  // Only the rewind after measuring.
  if (*offset != 0 || whence != SEEK_SET) return -1;
  static_cast<GeneratedLine*>(cookie)->given = 0;
  return 0;
}

TEST(LongStream, LineLongerThanFourGigabytesIsMeasuredWhole) {
  GeneratedLine line{(std::uint64_t{1} << 32) + 5};
  cookie_io_functions_t io{};
  io.read = read_generated;
  io.seek = seek_generated;
  std::FILE* stream = fopencookie(&line, "r", io);
  ASSERT_NE(stream, nullptr);
  std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);  // unbuffered, glibc reads a cookie byte by byte
  // The longest line plus 2: neither a 32-bit length nor an int would hold it.
  EXPECT_EQ(measure_longest_line(stream), (std::uint64_t{1} << 32) + 7);
  EXPECT_EQ(line.given, 0u) << "the stream was not rewound";
  std::fclose(stream);
}

}  // namespace
}  // namespace klyx
