#include "scene/languages/base64.h"

namespace klyx {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Input blocks of a multiple of three bytes, so that only the last block of a
// stream can end in padding; its text fills exactly one writer reservation.
constexpr std::size_t kBlockBytes = Writer::kMaxReserve / 4 * 3;
static_assert(base64_length(kBlockBytes) == Writer::kMaxReserve);

}  // namespace

char* encode_base64(const unsigned char* bytes, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned group = unsigned{bytes[i]} << 16 | unsigned{bytes[i + 1]} << 8 | bytes[i + 2];
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[group >> 12 & 63];
    *out++ = kAlphabet[group >> 6 & 63];
    *out++ = kAlphabet[group & 63];
  }
  if (i < n) {
    // One or two bytes left: their bits, zero-filled to whole characters,
    // then "=" for each character that holds no input bit.
    const bool two = i + 1 < n;
    const unsigned group = unsigned{bytes[i]} << 16 | (two ? unsigned{bytes[i + 1]} << 8 : 0u);
    *out++ = kAlphabet[group >> 18];
    *out++ = kAlphabet[group >> 12 & 63];
    *out++ = two ? kAlphabet[group >> 6 & 63] : '=';
    *out++ = '=';
  }
  return out;
}

bool copy_base64(std::FILE* in, Writer& out) {
  unsigned char block[kBlockBytes];
  for (;;) {
    // fread returns a short count only at the end of the file or on an error,
    // so every block but the last holds a multiple of three bytes.
    const std::size_t n = std::fread(block, 1, sizeof block, in);
    if (n > 0) out.commit(encode_base64(block, n, out.reserve(base64_length(n))));
    if (n < sizeof block) return !std::ferror(in);
  }
}

}  // namespace klyx
