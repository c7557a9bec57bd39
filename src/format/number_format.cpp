/*
 * Turns a precision and width known only at run time into calls of the header's templates, and
 * holds the library fallback they use for huge or non-finite values. Writers fill the caller's
 * buffer and return the end of the text, without a terminating null. The zero test formats through
 * the same path, so its answer agrees with the text written.
 */
#include "format/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace klyx {
namespace {

// Pads and signs the unsigned text [body, body_end) into out.
char* finish(char* out, const char* body, std::size_t body_len, bool negative, bool sign_blank,
             int width) {
  const std::size_t sign_len = (negative || sign_blank) ? 1 : 0;
  const std::size_t total = sign_len + body_len;
  // Comparing first keeps the unsigned subtraction from wrapping when the text is already wide
  // enough.
  if (width > 0 && total < static_cast<std::size_t>(width)) {
    const std::size_t pad = static_cast<std::size_t>(width) - total;
    std::memset(out, ' ', pad);
    out += pad;
  }
  if (sign_len != 0) *out++ = negative ? '-' : ' ';
  std::memmove(out, body, body_len);
  return out + body_len;
}

}  // namespace

namespace detail {

char* format_with_to_chars(char* out, double value, int precision, bool sign_blank, int width) {
  char text[kMaxNumberText];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
  const char* body = text;
  bool negative = false;
  // The minus is taken off here so that finish can put it back after the padding, directly before
  // the digits.
  if (body < result.ptr && *body == '-') {
    negative = true;
    ++body;
  }
  return finish(out, body, static_cast<std::size_t>(result.ptr - body), negative, sign_blank,
                width);
}

}  // namespace detail

char* format_count(char* out, std::uint64_t n) {
  char* const end = out + detail::count_digits(n);
  char* p = end;
  // Groups of three are laid down from the right: 1234567 writes "567", then "234", and leaves 1
  // for the leading digit.
  while (n >= 1000) {
    const std::uint64_t rest = n / 1000;
    p -= 3;
    // Three bytes, not four: the table's fourth byte would overwrite the group to the right, or
    // the byte past the end.
    std::memcpy(p, detail::kDigitQuads.text + (n - rest * 1000) * 4, 3);
    n = rest;
  }
  // One to three leading digits.
  if (n >= 100) {
    std::memcpy(p - 3, detail::kDigitQuads.text + n * 4, 3);
  } else if (n >= 10) {
    std::memcpy(p - 2, detail::kDigitQuads.text + n * 4 + 1, 2);  // the last two of "0dd"
  } else {
    p[-1] = static_cast<char>('0' + n);
  }
  return end;
}

using detail::at_precision;
using detail::format_fixed_at;

// `p` is an integral_constant, so p() can serve as a template argument.
char* format_compact(char* out, double value, int precision) {
  return at_precision(precision, [&](auto p) { return format_fixed_at<p(), true, 0>(out, value); });
}

char* format_wide(char* out, double value, int precision) {
  return at_precision(precision,
                      [&](auto p) { return format_fixed_at<p(), true, 10>(out, value); });
}

char* format_padded(char* out, double value, int precision) {
  return at_precision(precision,
                      [&](auto p) { return format_fixed_at<p(), false, 10>(out, value); });
}

char* format_fixed(char* out, double value, int precision, bool sign_blank, int width) {
  if (width == 0)
    return sign_blank ? format_compact(out, value, precision) : [&] {
      return at_precision(precision,
                          [&](auto p) { return format_fixed_at<p(), false, 0>(out, value); });
    }();
  if (width == 10)
    return sign_blank ? format_wide(out, value, precision) : format_padded(out, value, precision);
  // Any other width: format unpadded, then move the text right.
  char* const end = format_fixed(out, value, precision, sign_blank, 0);
  const int length = static_cast<int>(end - out);
  if (length >= width) return end;
  // The text must move before the blanks go in, and the two ranges may overlap: "1.25" at width 6
  // shifts by only 2.
  std::memmove(out + (width - length), out, static_cast<std::size_t>(length));
  std::memset(out, ' ', static_cast<std::size_t>(width - length));
  return out + width;
}

bool writes_as_zero(double value, int precision) {
  if (value == 0.0) return true;
  if (!std::isfinite(value)) return false;
  // The same clamp as in at_precision, which also keeps the index inside the table of powers.
  const int p = precision <= 0 ? 0 : precision >= kMaxPrecision ? kMaxPrecision : precision;
  const double magnitude = std::fabs(value);
  // One unit of the last place or more never rounds down to nothing.
  if (magnitude * static_cast<double>(detail::kPowersOfTen[p]) >= 1.0) return false;
  // Below that, the writer itself decides (halves round to even).
  char text[kMaxNumberChars];
  // Without a sign only digits and a point can appear: at precision 6, 4e-7 gives "0.000000" and
  // 6e-7 gives "0.000001".
  const char* const end = format_fixed(text, magnitude, p, false, 0);
  for (const char* c = text; c != end; ++c) {
    if (*c != '0' && *c != '.') return false;
  }
  return true;
}

}  // namespace klyx
