// Counts that grow with the file: a pass over more than 2^32 bytes, streamed
// from a generator rather than from disk, records every byte and line.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dots/line_source.h"

namespace klyx {
namespace {

// `count` lines of `width` digits, each with its line feed, made as they are read.
struct GeneratedLines {
  std::uint64_t width;
  std::uint64_t count;
  std::uint64_t given = 0;
};

ssize_t read_generated(void* cookie, char* buffer, std::size_t size) {
  GeneratedLines& g = *static_cast<GeneratedLines*>(cookie);
  const std::uint64_t total = (g.width + 1) * g.count;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, total - g.given));
  for (std::size_t i = 0; i < n;) {
    const std::uint64_t in_line = (g.given + i) % (g.width + 1);
    const std::size_t digits =
        static_cast<std::size_t>(std::min<std::uint64_t>(n - i, g.width - in_line));
    std::memset(buffer + i, '7', digits);
    i += digits;
    if (i < n) buffer[i++] = '\n';
  }
  g.given += n;
  return static_cast<ssize_t>(n);
}

TEST(LongStream, PassOverMoreThanFourGigabytesCountsEveryByte) {
  // 71583 lines of 60000 digits: 2^32 + 0.9 MB, neither a 32-bit count nor an int holds it.
  GeneratedLines lines{60000, 71583};
  const std::uint64_t total = 60001 * lines.count;
  ASSERT_GT(total, std::uint64_t{1} << 32);
  cookie_io_functions_t io{};
  io.read = read_generated;
  std::FILE* stream = fopencookie(&lines, "r", io);
  ASSERT_NE(stream, nullptr);
  std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);  // unbuffered, glibc reads a cookie byte by byte
  LineSource source(stream);
  std::string_view line;
  std::uint64_t whole = 0;
  while (source.next_line(line)) whole += line.size() == 60001 && line.back() == '\n';
  EXPECT_EQ(whole, lines.count);
  EXPECT_EQ(source.pass().bytes, total);
  EXPECT_EQ(source.pass().lines, lines.count);
  EXPECT_FALSE(source.read_error());
  std::fclose(stream);
}

}  // namespace
}  // namespace klyx
