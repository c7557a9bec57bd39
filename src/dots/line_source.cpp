#include "dots/line_source.h"

#include <cstring>

namespace klyx {

LineSource::LineSource(std::FILE* stream, std::size_t chunk_size)
    : stream_(stream),
      chunk_size_(chunk_size == 0 ? 1 : chunk_size),
      chunk_(chunk_size_ + kSpareBytes) {}

bool LineSource::refill() {
  if (at_end_) return false;
  const std::size_t n = std::fread(chunk_.data(), 1, chunk_size_, stream_);
  begin_ = 0;
  end_ = n;
  if (n == 0) at_end_ = true;
  return n != 0;
}

bool LineSource::next_line_slow(std::string_view& line) {
  if (begin_ == end_ && !refill()) return false;
  const char* start = chunk_.data() + begin_;
  const std::size_t available = end_ - begin_;
  if (const void* feed = std::memchr(start, '\n', available)) {
    const std::size_t length = static_cast<const char*>(feed) - start + 1;
    line = std::string_view(start, length);
    begin_ += length;
    return true;
  }
  // The line runs past this chunk: gather it piece by piece.
  long_line_.assign(start, available);
  begin_ = end_;
  while (refill()) {
    const char* piece = chunk_.data();
    if (const void* feed = std::memchr(piece, '\n', end_)) {
      const std::size_t length = static_cast<const char*>(feed) - piece + 1;
      long_line_.append(piece, length);
      begin_ = length;
      break;
    }
    long_line_.append(piece, end_);
    begin_ = end_;
  }
  line = long_line_;
  return true;
}

void LineSource::rewind() {
  std::rewind(stream_);
  begin_ = end_ = 0;
  at_end_ = false;
}

std::size_t measure_longest_line(std::FILE* stream) {
  std::vector<char> chunk(LineSource::kDefaultChunk);
  std::size_t longest = 0;
  std::size_t current = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), stream);
    if (n == 0) break;
    const char* p = chunk.data();
    const char* const end = p + n;
    while (p < end) {
      const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (feed == nullptr) {
        current += static_cast<std::size_t>(end - p);
        break;
      }
      current += static_cast<std::size_t>(static_cast<const char*>(feed) - p);
      if (current > longest) longest = current;
      current = 0;
      p = static_cast<const char*>(feed) + 1;
    }
  }
  if (current > longest) longest = current;
  if (std::ferror(stream) != 0) return 0;
  std::rewind(stream);
  return longest + 2;
}

}  // namespace klyx
