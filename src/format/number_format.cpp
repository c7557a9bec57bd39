#include "format/number_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace klyx {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr std::uint64_t kPowersOfTen[kMaxPrecision + 1] = {
    1ULL,      10ULL,      100ULL,      1000ULL,      10000ULL,      100000ULL,
    1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of n ending just before `end`; returns the start.
char* write_digits_backwards(char* end, std::uint64_t n) {
  while (n >= 100) {
    const unsigned pair = static_cast<unsigned>(n % 100) * 2;
    n /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + pair, 2);
  }
  if (n >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + n * 2, 2);
  } else {
    *--end = static_cast<char>('0' + n);
  }
  return end;
}

// Pads and signs the unsigned text [body, body_end) into out.
char* finish(char* out, const char* body, std::size_t body_len, bool negative, bool sign_blank,
             int width) {
  const std::size_t sign_len = (negative || sign_blank) ? 1 : 0;
  const std::size_t total = sign_len + body_len;
  if (width > 0 && total < static_cast<std::size_t>(width)) {
    const std::size_t pad = static_cast<std::size_t>(width) - total;
    std::memset(out, ' ', pad);
    out += pad;
  }
  if (sign_len != 0) *out++ = negative ? '-' : ' ';
  std::memmove(out, body, body_len);
  return out + body_len;
}

// The rare cases: huge magnitudes, infinities and NaNs.
char* format_with_to_chars(char* out, double value, int precision, bool sign_blank, int width) {
  char text[kMaxNumberChars];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
  const char* body = text;
  bool negative = false;
  if (body < result.ptr && *body == '-') {
    negative = true;
    ++body;
  }
  return finish(out, body, static_cast<std::size_t>(result.ptr - body), negative, sign_blank,
                width);
}

}  // namespace

char* format_fixed(char* out, double value, int precision, bool sign_blank, int width) {
  if (precision < 0) precision = 0;
  if (precision > kMaxPrecision) precision = kMaxPrecision;

  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((1ULL << 52) - 1);
  if (biased_exponent == 0x7ff) return format_with_to_chars(out, value, precision, sign_blank, width);
  int exponent;
  if (biased_exponent == 0) {
    exponent = -1074;
  } else {
    mantissa |= 1ULL << 52;
    exponent = biased_exponent - 1075;
  }

  // value = mantissa * 2^exponent exactly; scaled = value * 10^precision,
  // rounded to the nearest integer, ties to even, as the C library rounds.
  std::uint64_t scaled;
  if (mantissa == 0) {
    scaled = 0;
  } else if (exponent >= 0) {
    if (exponent > 10) return format_with_to_chars(out, value, precision, sign_blank, width);
    const Uint128 product = static_cast<Uint128>(mantissa << exponent) * kPowersOfTen[precision];
    if (product >> 64 != 0) return format_with_to_chars(out, value, precision, sign_blank, width);
    scaled = static_cast<std::uint64_t>(product);
  } else {
    const int shift = -exponent;
    const Uint128 product = static_cast<Uint128>(mantissa) * kPowersOfTen[precision];
    if (shift >= 128) {
      scaled = 0;  // below half a unit of the last place
    } else {
      Uint128 quotient = product >> shift;
      const Uint128 remainder = product - (quotient << shift);
      const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
      if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
      if (quotient >> 64 != 0) return format_with_to_chars(out, value, precision, sign_blank, width);
      scaled = static_cast<std::uint64_t>(quotient);
    }
  }

  char body[48];
  char* const body_end = body + sizeof body;
  char* start;
  if (precision == 0) {
    start = write_digits_backwards(body_end, scaled);
  } else {
    const std::uint64_t unit = kPowersOfTen[precision];
    const std::uint64_t whole = scaled / unit;
    std::uint64_t fraction = scaled % unit;
    char* p = body_end;
    for (int i = 0; i < precision; ++i) {
      *--p = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--p = '.';
    start = write_digits_backwards(p, whole);
  }
  return finish(out, start, static_cast<std::size_t>(body_end - start), negative, sign_blank,
                width);
}

}  // namespace klyx
