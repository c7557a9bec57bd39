// The one buffered sink through which every byte of a scene file (and of the
// console) is written. It targets an open C stream or, for tests, a string.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// In a debug build under the address sanitizer a few bytes past each
// reservation are marked unusable until it is committed, so that a writer
// going past its room is caught.
#ifndef NDEBUG
#if defined(__SANITIZE_ADDRESS__)
#define KLYX_GUARD_RESERVATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KLYX_GUARD_RESERVATIONS 1
#endif
#endif
#endif
#ifdef KLYX_GUARD_RESERVATIONS
#include <sanitizer/asan_interface.h>
#endif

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
  /// writes there, within the n bytes, and hands the end of what it wrote to
  /// `commit`. A debug build asserts both.
  char* reserve(std::size_t n) {
    assert(n <= kMaxReserve);
#ifndef NDEBUG
    if (reserved_end_ != nullptr) unguard_reservation();  // an earlier one left open
#endif
    if (static_cast<std::size_t>(end_ - pos_) < n) make_room();
    assert(static_cast<std::size_t>(end_ - pos_) >= n);
#ifndef NDEBUG
    reserved_end_ = pos_ + n;
    guard_reservation();
#endif
    return pos_;
  }
  void commit(char* end) {
#ifndef NDEBUG
    assert(reserved_end_ != nullptr && "commit without reserve");
    assert(end >= pos_ && end <= reserved_end_);
    unguard_reservation();
    reserved_end_ = nullptr;
#endif
    pos_ = end;
  }

  /// Hands the buffered bytes to the target. Failures are remembered.
  void flush();
  /// Drops the buffered bytes, for output that is being thrown away.
  void discard() { pos_ = buffer_; }
  /// True once any write or flush has failed.
  bool failed() const { return failed_; }
  /// The errno of the first failed write, 0 when none failed.
  int error_number() const { return error_number_; }
  /// Marks the writer failed with `error_number`, for a fault met on the way
  /// to it (a spool that cannot be read back, a file too large for its format).
  void note_error(int error_number) {
    if (!failed_) error_number_ = error_number;
    failed_ = true;
  }
  /// The C stream written to; nullptr for a string target.
  std::FILE* stream() const { return stream_; }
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

  // The bytes past a reservation that the address sanitizer watches.
  static constexpr std::size_t kGuardBytes = 64;
  void guard_reservation() {
#ifdef KLYX_GUARD_RESERVATIONS
    const std::size_t left = static_cast<std::size_t>(end_ - reserved_end_);
    ASAN_POISON_MEMORY_REGION(reserved_end_, left < kGuardBytes ? left : kGuardBytes);
#endif
  }
  void unguard_reservation() {
#ifdef KLYX_GUARD_RESERVATIONS
    const std::size_t left = static_cast<std::size_t>(end_ - reserved_end_);
    ASAN_UNPOISON_MEMORY_REGION(reserved_end_, left < kGuardBytes ? left : kGuardBytes);
#endif
  }

  std::FILE* stream_ = nullptr;
  std::string* target_ = nullptr;
  char* buffer_;
  char* pos_;
  char* end_;
  bool failed_ = false;
  int error_number_ = 0;
#ifndef NDEBUG
  char* reserved_end_ = nullptr;  // the end of the open reservation
#endif
};

}  // namespace klyx
