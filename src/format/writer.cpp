#include "format/writer.h"

#include <cerrno>
#include <cstring>

namespace klyx {

Writer::Writer(std::FILE* stream, std::size_t capacity)
    : stream_(stream),
      buffer_(new char[capacity < kMaxReserve ? kMaxReserve : capacity]),
      pos_(buffer_),
      end_(buffer_ + (capacity < kMaxReserve ? kMaxReserve : capacity)) {
  // This class is the only buffer; a second one in the C stream would only copy.
  if (stream_ != nullptr) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

Writer::Writer(std::string* target, std::size_t capacity)
    : target_(target),
      buffer_(new char[capacity < kMaxReserve ? kMaxReserve : capacity]),
      pos_(buffer_),
      end_(buffer_ + (capacity < kMaxReserve ? kMaxReserve : capacity)) {}

Writer::~Writer() {
#ifndef NDEBUG
  if (reserved_end_ != nullptr) unguard_reservation();
#endif
  flush();
  delete[] buffer_;
}

void Writer::hand_over(std::size_t n) {
  if (n == 0) return;
  if (target_ != nullptr) {
    target_->append(buffer_, n);
  } else if (stream_ != nullptr) {
    if (std::fwrite(buffer_, 1, n, stream_) != n) note_failure();
  }
}

void Writer::note_failure() {
  if (!failed_) error_number_ = errno;
  failed_ = true;
}

void Writer::flush() {
  hand_over(static_cast<std::size_t>(pos_ - buffer_));
  pos_ = buffer_;
}

void Writer::make_room() {
  // Whole blocks only, so that the file grows by aligned pieces; the rest
  // moves to the front and goes with the next.
  const std::size_t n = static_cast<std::size_t>(pos_ - buffer_);
  const std::size_t whole = n / kBlock * kBlock;
  if (whole == 0) {
    flush();
    return;
  }
  hand_over(whole);
  std::memmove(buffer_, buffer_ + whole, n - whole);
  pos_ = buffer_ + (n - whole);
}

void Writer::put_slow(std::string_view text) {
  while (!text.empty()) {
    if (pos_ == end_) make_room();
    const std::size_t room = static_cast<std::size_t>(end_ - pos_);
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(pos_, text.data(), n);
    pos_ += n;
    text.remove_prefix(n);
  }
}

bool Writer::close() {
  flush();
  if (stream_ != nullptr) {
    if (std::fflush(stream_) != 0) note_failure();
    if (std::fclose(stream_) != 0) note_failure();
    stream_ = nullptr;
  }
  return !failed_;
}

}  // namespace klyx
