// Fixed-point number text, byte for byte what the printf-style conversions
// "%.*f", "% .*f" and "%*.*f" produce, without going through printf.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

// What the number code takes for granted, checked where it is compiled.
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "the writers take doubles apart as IEEE 754 binary64");
static_assert(FLT_EVAL_METHOD == 0,
              "the shortcut rounds through plain doubles: no wider evaluation of expressions");
#ifdef __FAST_MATH__
#error "the number writers need exact floating-point arithmetic: build without -ffast-math"
#endif
#ifndef __SIZEOF_INT128__
#error "the exact path of the number writers needs unsigned __int128"
#endif

namespace klyx {

/// The highest precision any writer accepts.
inline constexpr int kMaxPrecision = 10;
/// The longest text of one number: a sign, the whole digits of the largest
/// finite double (309), a point and kMaxPrecision decimals.
inline constexpr std::size_t kMaxNumberText =
    1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + kMaxPrecision;

// The most each fast writer writes past the end of the text it returns, as
// stated at each writer: scratch bytes that what follows overwrites, or that
// fall after the text within the reserved room.
/// write_fraction_digits: the fourth byte of a three-digit copy.
inline constexpr std::size_t kFractionOverwrite = 1;
/// write_scaled, unpadded: the whole part copied as four bytes, of which one may count.
inline constexpr std::size_t kWholeDigitsOverwrite = 3;
/// write_scaled, padded to ten: sixteen blanks laid down in one piece.
inline constexpr std::size_t kPaddingOverwrite = 16 - 10;
/// copy_number_text (clause_writers.h): a text of two to sixteen bytes moved as sixteen.
inline constexpr std::size_t kTextCopyOverwrite = 16 - 2;
/// The most any number writer writes past its text.
inline constexpr std::size_t kMaxOverwrite =
    std::max({kFractionOverwrite, kWholeDigitsOverwrite, kPaddingOverwrite, kTextCopyOverwrite});

/// The room one number needs in a reservation: its longest text and the most
/// any writer writes past it. Rooms of several numbers are sums of this.
inline constexpr std::size_t kMaxNumberChars = kMaxNumberText + kMaxOverwrite;

/// Writes `value` rounded to `precision` decimals (0 to 10) at `out` and
/// returns the end. `sign_blank` puts a blank before a number without a minus
/// sign (the printf ' ' flag); the text is padded on the left with blanks to
/// at least `width` characters (at most kMaxNumberText). Requires room for
/// kMaxNumberChars bytes: it may write up to kMaxOverwrite past its end.
char* format_fixed(char* out, double value, int precision, bool sign_blank, int width);

/// Writes the decimal digits of a count at `out` (at most 20) and returns the
/// end; writes nothing past it.
char* format_count(char* out, std::uint64_t n);

/// A count kept as its decimal text and stepped up by one without division:
/// the console numbers its lines and connections this way, one per line read.
class DecimalCounter {
 public:
  explicit DecimalCounter(std::uint64_t start) : length_(format_count(digits_, start) - digits_) {}

  /// Adds one to the count.
  void increment() {
    std::ptrdiff_t i = length_ - 1;
    while (i >= 0 && digits_[i] == '9') digits_[i--] = '0';
    if (i >= 0) {
      ++digits_[i];
      return;
    }
    // All nines: one digit more, "1" followed by the zeros.
    std::memmove(digits_ + 1, digits_, static_cast<std::size_t>(length_));
    digits_[0] = '1';
    ++length_;
  }

  /// Writes the count at `out` and returns the end; requires room for
  /// kMaxCountChars bytes, all of which it writes (up to 23 past the end).
  char* write(char* out) const {
    std::memcpy(out, digits_, kMaxCountChars);  // a fixed size copies fastest
    return out + length_;
  }

  static constexpr std::size_t kMaxCountChars = 24;

 private:
  char digits_[kMaxCountChars] = {};
  std::ptrdiff_t length_;
};

/// "% .Nf": the compact form; writes up to kWholeDigitsOverwrite past its end.
char* format_compact(char* out, double value, int precision);
/// "% 10.Nf": the wide form; writes up to kPaddingOverwrite past its end.
char* format_wide(char* out, double value, int precision);
/// "%10.Nf": a Polyray vector's number; writes up to kPaddingOverwrite past its end.
char* format_padded(char* out, double value, int precision);

/// True when `value` at `precision` decimals is written with no digit but 0
/// ("0.000000", "-0.000000", "0"): a radius that leaves a shape no volume.
bool writes_as_zero(double value, int precision);

namespace detail {

__extension__ typedef unsigned __int128 Uint128;

inline constexpr std::uint64_t kPowersOfTen[kMaxPrecision + 1] = {
    1ULL,       10ULL,       100ULL,       1000ULL,       10000ULL,      100000ULL,
    1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL};

/// The rare cases (huge magnitudes, infinities, NaNs), through the library;
/// writes nothing past the end it returns.
char* format_with_to_chars(char* out, double value, int precision, bool sign_blank, int width);

// Writes the last `count` digits of n (zero-padded) ending just before `end`;
// nothing past it.
inline void write_fixed_digits(char* end, std::uint64_t n, int count) {
  for (; count > 0; --count) {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  }
}

/// "000" to "999" at a stride of four bytes, so that each is copied with one
/// four-byte move; the fourth byte is scratch that the next write covers. Two
/// spare bytes at the end let a leading-digit copy start inside the last entry.
struct DigitQuads {
  char text[4002] = {};
  constexpr DigitQuads() {
    for (int i = 0; i < 1000; ++i) {
      text[4 * i] = static_cast<char>('0' + i / 100);
      text[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
      text[4 * i + 2] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitQuads kDigitQuads;

// Writes the P digits of fraction (below 10^P, zero-padded) at out, three at
// a time from the left. Writes at most kFractionOverwrite bytes past the last
// digit (when P is a multiple of three).
template <int P>
inline void write_fraction_digits(char* out, std::uint64_t fraction) {
  if constexpr (P == 1) {
    out[0] = static_cast<char>('0' + fraction);
  } else if constexpr (P == 2) {
    std::memcpy(out, kDigitQuads.text + fraction * 4 + 1, 2);  // the last two of "0dd"
  } else if constexpr (P == 3) {
    std::memcpy(out, kDigitQuads.text + fraction * 4, 4);
  } else if constexpr (P > 3) {
    constexpr std::uint64_t rest = kPowersOfTen[P - 3];
    const std::uint64_t head = fraction / rest;
    std::memcpy(out, kDigitQuads.text + head * 4, 4);
    write_fraction_digits<P - 3>(out + 3, fraction - head * rest);
  }
}

inline int count_digits(std::uint64_t n) {
  int digits = 0;
  while (n >= 10000) {
    n /= 10000;
    digits += 4;
  }
  // Comparisons, not branches: the last few digits vary from number to number.
  return digits + 1 + (n >= 10) + (n >= 100) + (n >= 1000);
}

// The common case, with the precision known at compile time so that every
// division by a power of ten becomes a multiplication.
// Writes the number whose magnitude is scaled / 10^P, with its sign and padding.
// Writes past the end it returns at most kWholeDigitsOverwrite bytes unpadded
// and kPaddingOverwrite padded to ten (callers reserve kMaxNumberChars).
template <int P, bool kSignBlank, int kWidth>
inline char* write_scaled(char* out, bool negative, std::uint64_t scaled) {
  static_assert(kWidth == 0 || (kWidth <= 16 && 16 - kWidth <= kPaddingOverwrite),
                "the padding's overwrite is counted in kMaxOverwrite");
  constexpr std::uint64_t unit = kPowersOfTen[P];
  const std::uint64_t whole = scaled / unit;
  const std::uint64_t fraction = scaled % unit;
  const bool has_sign = negative || kSignBlank;
  // Scene numbers are nearly all below 1000: their digit count takes two
  // comparisons and their whole part one move from the table.
  const bool small = whole < 1000;
  const int whole_digits = small ? 1 + (whole >= 10) + (whole >= 100) : count_digits(whole);
  if constexpr (kWidth > 0) {
    const int length = (has_sign ? 1 : 0) + whole_digits + (P > 0 ? 1 + P : 0);
    std::memcpy(out, "                ", 16);
    out += length < kWidth ? kWidth - length : 0;
  }
  *out = negative ? '-' : ' ';
  out += has_sign ? 1 : 0;
  if (small) {
    // Four bytes from the table, of which the last whole_digits of the first
    // three count; what lies beyond is overwritten by the point and the
    // fraction, or falls after the end of the number, within the caller's room.
    std::memcpy(out, kDigitQuads.text + whole * 4 + (3 - whole_digits), 4);
  } else {
    write_fixed_digits(out + whole_digits, whole, whole_digits);
  }
  out += whole_digits;
  if constexpr (P > 0) {
    *out++ = '.';
    write_fraction_digits<P>(out, fraction);
    out += P;
  }
  return out;
}

// The exact way, for what the shortcut below leaves: value = mantissa *
// 2^exponent; mantissa * 10^P / 2^-exponent is rounded to the nearest, ties to
// even, as the C library rounds. Kept out of line so that the shortcut stays small.
template <int P, bool kSignBlank, int kWidth>
__attribute__((noinline)) char* format_fixed_exact(char* out, double value) {
  constexpr std::uint64_t unit = kPowersOfTen[P];
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((1ULL << 52) - 1);
  if (biased_exponent == 0x7ff) return format_with_to_chars(out, value, P, kSignBlank, kWidth);
  int exponent;
  if (biased_exponent == 0) {
    exponent = -1074;
  } else {
    mantissa |= 1ULL << 52;
    exponent = biased_exponent - 1075;
  }
  std::uint64_t scaled;
  if (mantissa == 0) {
    scaled = 0;
  } else if (exponent >= 0) {
    if (exponent > 10) return format_with_to_chars(out, value, P, kSignBlank, kWidth);
    const Uint128 product = static_cast<Uint128>(mantissa << exponent) * unit;
    if (product >> 64 != 0) return format_with_to_chars(out, value, P, kSignBlank, kWidth);
    scaled = static_cast<std::uint64_t>(product);
  } else if (-exponent >= 128) {
    scaled = 0;  // far below half a unit of the last place
  } else {
    const int shift = -exponent;
    const Uint128 product = static_cast<Uint128>(mantissa) * unit;
    Uint128 quotient = product >> shift;
    const Uint128 remainder = product - (quotient << shift);
    const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    if (quotient >> 64 != 0) return format_with_to_chars(out, value, P, kSignBlank, kWidth);
    scaled = static_cast<std::uint64_t>(quotient);
  }
  return write_scaled<P, kSignBlank, kWidth>(out, negative, scaled);
}

template <int P, bool kSignBlank, int kWidth>
inline char* format_fixed_at(char* out, double value) {
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  // Shortcut: below 2^32, value * 10^P in doubles is off by at most 2^-21, so
  // unless it lies within 2^-20 of a half it rounds as the exact product does.
  constexpr double kFastLimit = 4294967296.0 / static_cast<double>(kPowersOfTen[P]);
  if (magnitude < kFastLimit) {
    const double y = magnitude * static_cast<double>(kPowersOfTen[P]);
    // Adding 2^52 leaves y rounded to a whole number in the low bits of the
    // sum; taking it away again shows how far the rounding moved it.
    constexpr double kTwoTo52 = 4503599627370496.0;
    const double shifted = y + kTwoTo52;
    const double nearest = shifted - kTwoTo52;
    if (std::fabs(y - nearest) < 0.5 - 0x1p-20) {
      std::uint64_t bits;
      std::memcpy(&bits, &shifted, sizeof bits);
      const std::uint64_t scaled = bits & ((1ULL << 52) - 1);
      return write_scaled<P, kSignBlank, kWidth>(out, negative, scaled);
    }
  }
  return format_fixed_exact<P, kSignBlank, kWidth>(out, value);
}

/// Calls `write(std::integral_constant<int, P>())` with P the precision (0 to 10).
template <typename Write>
inline auto at_precision(int precision, Write&& write) {
  switch (precision <= 0 ? 0 : precision >= kMaxPrecision ? kMaxPrecision : precision) {
    case 0:
      return write(std::integral_constant<int, 0>());
    case 1:
      return write(std::integral_constant<int, 1>());
    case 2:
      return write(std::integral_constant<int, 2>());
    case 3:
      return write(std::integral_constant<int, 3>());
    case 4:
      return write(std::integral_constant<int, 4>());
    case 5:
      return write(std::integral_constant<int, 5>());
    case 6:
      return write(std::integral_constant<int, 6>());
    case 7:
      return write(std::integral_constant<int, 7>());
    case 8:
      return write(std::integral_constant<int, 8>());
    case 9:
      return write(std::integral_constant<int, 9>());
    default:
      return write(std::integral_constant<int, 10>());
  }
}

}  // namespace detail

}  // namespace klyx
