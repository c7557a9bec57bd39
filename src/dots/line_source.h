// Streams the lines of the dots file in large reads. A line of any length
// comes back whole; memory grows only with the longest line, never with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace klyx {

/// Line-by-line reader over an open C stream, which stays owned by the caller.
class LineSource {
 public:
  explicit LineSource(std::FILE* stream, std::size_t chunk_size = kDefaultChunk);
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  /// Sets `line` to the next line, its line feed included when it has one.
  /// The view lives until the next call. Returns false at the end of the file
  /// or on a read error.
  bool next_line(std::string_view& line) {
#ifdef __SSE2__
    // Most dots lines are short: look for their line feed in the next 32
    // bytes without a call. The chunk has 32 spare bytes past its end for this.
    const std::size_t available = end_ - begin_;
    if (available != 0) {
      const char* const start = chunk_.data() + begin_;
      const __m128i feed = _mm_set1_epi8('\n');
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 16));
      std::uint32_t feeds = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, feed))) |
                            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, feed)))
                                << 16;
      if (available < 32) feeds &= (1u << available) - 1;
      if (feeds != 0) {
        const std::size_t length = static_cast<std::size_t>(__builtin_ctz(feeds)) + 1;
        line = std::string_view(start, length);
        begin_ += length;
        return true;
      }
    }
#endif
    return next_line_slow(line);
  }
  /// Goes back to the start of the file.
  void rewind();
  /// True when the stream reported a read error.
  bool read_error() const { return std::ferror(stream_) != 0; }

  // Small enough that a chunk is still in the cache when its lines are read.
  static constexpr std::size_t kDefaultChunk = 1 << 16;

 private:
  bool refill();
  bool next_line_slow(std::string_view& line);

  static constexpr std::size_t kSpareBytes = 32;

  std::FILE* stream_;
  std::size_t chunk_size_;
  std::vector<char> chunk_;  // chunk_size_ bytes read at a time, then kSpareBytes
  std::size_t begin_ = 0;  // first unread byte in chunk_
  std::size_t end_ = 0;    // end of the bytes read into chunk_
  bool at_end_ = false;
  std::string long_line_;  // a line that does not fit in one chunk
};

/// Reads `stream` to its end and rewinds it. Returns the length of its longest
/// line plus 2 (2 for an empty file), or 0 on a read error.
std::size_t measure_longest_line(std::FILE* stream);

}  // namespace klyx
