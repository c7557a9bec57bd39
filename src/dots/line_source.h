// Streams the lines of the dots file in large reads. A line of any length
// comes back whole; memory grows only with the longest line, never with the file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
  bool next_line(std::string_view& line);
  /// Goes back to the start of the file.
  void rewind();
  /// True when the stream reported a read error.
  bool read_error() const { return std::ferror(stream_) != 0; }

  static constexpr std::size_t kDefaultChunk = 1 << 20;

 private:
  bool refill();

  std::FILE* stream_;
  std::vector<char> chunk_;
  std::size_t begin_ = 0;  // first unread byte in chunk_
  std::size_t end_ = 0;    // end of the bytes read into chunk_
  bool at_end_ = false;
  std::string long_line_;  // a line that does not fit in one chunk
};

/// Reads `stream` to its end and rewinds it. Returns the length of its longest
/// line plus 2 (2 for an empty file), or 0 on a read error.
std::size_t measure_longest_line(std::FILE* stream);

}  // namespace klyx
