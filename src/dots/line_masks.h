// Bit masks of a short dots-file line, sixteen bytes at a time: where its
// whitespace, signs and points stand. Both passes find the values of a line
// from these instead of byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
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

#ifdef __SSE2__
/// The masks of `line`, which must be at most kShortLine bytes long.
inline LineMasks compute_line_masks(std::string_view line) {
  alignas(16) char bytes[kShortLine] = {};
  std::memcpy(bytes, line.data(), line.size());
  LineMasks m;
  for (int half = 0; half < 2; ++half) {
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * half));
    const __m128i digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8('0')), c),
                                        _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8('9')), c));
    const __m128i space = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8(9)), c),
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

/// The bits from `first` to `last`, both included.
inline std::uint32_t bit_range(int first, int last) {
  return static_cast<std::uint32_t>((2ULL << last) - (1ULL << first));
}

}  // namespace klyx
