#include "format/writer.h"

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
  flush();
  delete[] buffer_;
}

void Writer::flush() {
  const std::size_t n = static_cast<std::size_t>(pos_ - buffer_);
  pos_ = buffer_;
  if (n == 0) return;
  if (target_ != nullptr) {
    target_->append(buffer_, n);
  } else if (stream_ != nullptr) {
    if (std::fwrite(buffer_, 1, n, stream_) != n) failed_ = true;
  }
}

void Writer::put_slow(std::string_view text) {
  while (!text.empty()) {
    if (pos_ == end_) flush();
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
    if (std::fflush(stream_) != 0) failed_ = true;
    if (std::fclose(stream_) != 0) failed_ = true;
    stream_ = nullptr;
  }
  return !failed_;
}

}  // namespace klyx
