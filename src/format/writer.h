// The one buffered sink through which every byte of a scene file (and of the
// console) is written. It targets an open C stream or, for tests, a string.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace klyx {

/// Buffered output to a C stream or to a string.
class Writer {
 public:
  /// Writes to `stream`, which stays owned by the caller; writes to it are
  /// unbuffered on the C side, since this class buffers.
  explicit Writer(std::FILE* stream, std::size_t capacity = kDefaultCapacity);
  /// Writes into `*target` (appending); for tests.
  explicit Writer(std::string* target, std::size_t capacity = kDefaultCapacity);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void put(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(end_ - pos_)) {
      put_slow(text);
      return;
    }
    std::memcpy(pos_, text.data(), text.size());
    pos_ += text.size();
  }
  void put(char c) {
    if (pos_ == end_) make_room();
    *pos_++ = c;
  }
  /// Returns room for at least `n` bytes (n at most kMaxReserve); the caller
  /// writes there and hands the end of what it wrote to `commit`.
  char* reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) make_room();
    return pos_;
  }
  void commit(char* end) { pos_ = end; }

  /// Hands the buffered bytes to the target. Failures are remembered.
  void flush();
  /// True once any write or flush has failed.
  bool failed() const { return failed_; }
  /// The errno of the first failed write, 0 when none failed.
  int error_number() const { return error_number_; }
  /// Flushes, then closes the stream (file targets only). Returns false if
  /// anything written through this writer or the close failed.
  bool close();

  static constexpr std::size_t kDefaultCapacity = 1 << 20;
  static constexpr std::size_t kMaxReserve = 16384;
  static constexpr std::size_t kBlock = 1 << 16;

 private:
  void put_slow(std::string_view text);
  void make_room();
  void hand_over(std::size_t n);
  void note_failure();

  std::FILE* stream_ = nullptr;
  std::string* target_ = nullptr;
  char* buffer_;
  char* pos_;
  char* end_;
  bool failed_ = false;
  int error_number_ = 0;
};

}  // namespace klyx
