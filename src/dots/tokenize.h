// The one tokenizer of dots-file lines, shared by the check pass and the
// writing pass so that the two cannot see a line differently. It takes any
// bytes: what it finds is defined for every line, checked or not.
//
// A line is EMPTY when all its bytes are whitespace, a COMMENT when its first
// other byte is ";". Otherwise a byte that is not a digit, whitespace, "-" or
// "." makes it INVALID_CHARACTERS; fewer than four values (runs of bytes that
// are not whitespace) make it TOO_FEW_VALUES; else it is a DOT with the form
// of each of its first four values.
//
// Short lines are split from bit masks (the SIMD form); every line can also be
// split byte by byte (the scalar form), which gives the same tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dots/line_masks.h"

namespace klyx {

enum LineClass { EMPTY_CLASS, COMMENT_CLASS, DOT_CLASS, INVALID_CHARACTERS, TOO_FEW_VALUES };

/// One value of a dot line and what the form checks need of it. Left without
/// initialisers: the tokenizer sets every field, and a line's tokens are made
/// once per line read.
struct ValueToken {
  std::string_view text;     // a view into the line, never empty
  std::size_t point;         // offset of the first "." in text, text.size() when none
  std::uint8_t points;       // number of "."; 2 stands for any more
  std::uint8_t minus_signs;  // number of "-"; 2 stands for any more
  bool misplaced;            // a "-" after the first byte
  bool long_whole_part;      // more than 150 significant digits before the first "."
};

/// The first four values of a DOT line; left as they were for other classes.
struct LineTokens {
  ValueToken values[4];
};

/// The values after the fourth of a DOT line whose tokens are `tokens`, at most
/// `count` of them, with their forms, into `out`. Returns how many it found.
int tokenize_more_values(std::string_view line, const LineTokens& tokens, int count,
                         ValueToken* out);

/// The scalar form, for a line of any length.
LineClass tokenize_line_scalar(std::string_view line, LineTokens& tokens);

#ifdef KLYX_SSE2
namespace detail {

// The SIMD form. kForms false leaves the form fields of the values unset:
// the writing pass needs only their texts and first points.
template <bool kForms>
inline LineClass tokenize_short_line(std::string_view line, LineTokens& tokens) {
  const LineMasks m = compute_line_masks(line);
  const std::uint32_t value_bytes = m.valid & ~m.whitespace;
  if (value_bytes == 0) return EMPTY_CLASS;
  if (line[static_cast<std::size_t>(__builtin_ctz(value_bytes))] == ';') return COMMENT_CLASS;
  if (m.allowed != m.valid) return INVALID_CHARACTERS;
  std::uint32_t starts = value_bytes & ~(value_bytes << 1);
  std::uint32_t ends = value_bytes & ~(value_bytes >> 1);
  // Clearing the lowest start three times leaves the fourth value's start.
  std::uint32_t fourth = starts;
  for (int k = 0; k < 3; ++k) fourth &= fourth - 1;
  if (fourth == 0) return TOO_FEW_VALUES;
  for (ValueToken& v : tokens.values) {
    // starts and ends each hold at least one bit here: ctz is defined.
    const int first = __builtin_ctz(starts);
    const int last = __builtin_ctz(ends);
    starts &= starts - 1;
    ends &= ends - 1;
    const std::size_t length = static_cast<std::size_t>(last - first + 1);
    v.text = std::string_view(line.data() + first, length);  // no bounds check: it is in the line
    const std::uint32_t range = bit_range(first, last);
    const std::uint32_t points = m.point & range;
    v.point = points == 0 ? length : static_cast<std::size_t>(__builtin_ctz(points) - first);
    if constexpr (kForms) {
      const std::uint32_t minus_signs = m.minus & range;
      v.points = points == 0 ? 0 : (points & (points - 1)) != 0 ? 2 : 1;
      v.minus_signs = minus_signs == 0 ? 0 : (minus_signs & (minus_signs - 1)) != 0 ? 2 : 1;
      v.misplaced = (minus_signs & ~(1u << first)) != 0;
      v.long_whole_part = false;  // 32 bytes cannot hold 151 digits
    }
  }
  return DOT_CLASS;
}

}  // namespace detail

/// The SIMD form, for a line of at most kShortLine bytes.
inline LineClass tokenize_short_line(std::string_view line, LineTokens& tokens) {
  return detail::tokenize_short_line<true>(line, tokens);
}
#endif

/// The tokens of any line: the SIMD form for short lines where it is built.
inline LineClass tokenize_line(std::string_view line, LineTokens& tokens) {
#ifdef KLYX_SSE2
  if (line.size() <= kShortLine) return detail::tokenize_short_line<true>(line, tokens);
#endif
  return tokenize_line_scalar(line, tokens);
}

/// As tokenize_line, but of each value only its text and first point are
/// sure to be set (the form fields may be left as they were): the writing pass.
inline LineClass tokenize_line_texts(std::string_view line, LineTokens& tokens) {
#ifdef KLYX_SSE2
  if (line.size() <= kShortLine) return detail::tokenize_short_line<false>(line, tokens);
#endif
  return tokenize_line_scalar(line, tokens);
}

}  // namespace klyx
