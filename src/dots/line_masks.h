// Bit masks of a short dots-file line, sixteen bytes at a time: where its
// whitespace, signs and points stand. The tokenizer finds the values of a
// short line from these instead of byte by byte. Also the short copies and
// comparisons that such lines and their values need.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

// KLYX_SSE2 is set when the SIMD form is built: SSE2 is there and the build
// did not ask for the scalar form only (KLYX_NO_SIMD).
#if defined(__SSE2__) && !defined(KLYX_NO_SIMD)
#define KLYX_SSE2 1
#include <emmintrin.h>
#endif

namespace klyx {

/// Bit i describes byte i of the line; bits past its end are clear.
struct LineMasks {
  std::uint32_t whitespace = 0;
  std::uint32_t minus = 0;
  std::uint32_t point = 0;
  std::uint32_t allowed = 0;  // digits, whitespace, "-" and "."
  std::uint32_t valid = 0;    // the line's own bytes
};

/// The longest line the masks describe.
inline constexpr std::size_t kShortLine = 32;

/// Copies n bytes (at most 32) with two overlapping moves of a fixed size
/// instead of a call: dots lines and their values are that short.
inline void copy_short(char* out, const char* in, std::size_t n) {
  if (n >= 16) {
    std::memcpy(out, in, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else if (n != 0) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
}

namespace detail {

// Compares the first and the last sizeof(Word) bytes of two texts of n bytes,
// which together cover them all when n is at most twice sizeof(Word).
template <typename Word>
inline bool equal_ends(const char* a, const char* b, std::size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof a0);
  std::memcpy(&b0, b, sizeof b0);
  std::memcpy(&a1, a + n - sizeof a1, sizeof a1);
  std::memcpy(&b1, b + n - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace detail

/// True when the n bytes at a and b are the same; short texts without a call.
inline bool equal_bytes(const char* a, const char* b, std::size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return detail::equal_ends<std::uint64_t>(a, b, n);
  if (n >= 4) return detail::equal_ends<std::uint32_t>(a, b, n);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

#ifdef KLYX_SSE2
/// The masks of `line`, which must be at most kShortLine bytes long.
inline LineMasks compute_line_masks(std::string_view line) {
  alignas(16) char bytes[kShortLine] = {};
  copy_short(bytes, line.data(), line.size());
  LineMasks m;
  for (int half = 0; half < 2; ++half) {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * half));
    const __m128i digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8('0')), c),
                                        _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8('9')), c));
    const __m128i space =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8(9)), c),
                                   _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(13)), c)),
                     _mm_cmpeq_epi8(c, _mm_set1_epi8(' ')));
    const __m128i minus = _mm_cmpeq_epi8(c, _mm_set1_epi8('-'));
    const __m128i point = _mm_cmpeq_epi8(c, _mm_set1_epi8('.'));
    const __m128i allowed = _mm_or_si128(_mm_or_si128(digit, space), _mm_or_si128(minus, point));
    const int shift = 16 * half;
    m.whitespace |= static_cast<std::uint32_t>(_mm_movemask_epi8(space)) << shift;
    m.minus |= static_cast<std::uint32_t>(_mm_movemask_epi8(minus)) << shift;
    m.point |= static_cast<std::uint32_t>(_mm_movemask_epi8(point)) << shift;
    m.allowed |= static_cast<std::uint32_t>(_mm_movemask_epi8(allowed)) << shift;
  }
  m.valid = line.size() >= 32 ? 0xffffffffu : (1u << line.size()) - 1;
  m.whitespace &= m.valid;
  m.minus &= m.valid;
  m.point &= m.valid;
  m.allowed &= m.valid;
  return m;
}
#endif

/// The bits from `first` to `last` (0 <= first <= last <= 31), both included.
inline std::uint32_t bit_range(int first, int last) {
  return static_cast<std::uint32_t>((2ULL << last) - (1ULL << first));
}

}  // namespace klyx
