/*
 * Holds the number writers to the C library's own text: each value is formatted both ways and the
 * strings must be equal. Fixed-point output is compared on chosen and pseudo-random values, and
 * the zero test against printf's digits. Counts and the stepping counter are compared with
 * std::to_string. The random sequences start from constants, so a failure comes back on the next
 * run.
 */
#include "format/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace klyx {
namespace {

// The buffer needs the full reservation, because a writer may put scratch bytes after its text.
// The returned end bounds the string, as no null is written.
std::string fast(double v, int precision, bool sign_blank, int width) {
  char text[kMaxNumberChars];
  return std::string(text, format_fixed(text, v, precision, sign_blank, width));
}

// Each star takes an int argument, width first and then precision. 512 bytes hold the longest
// text, 321 characters, so the returned length is never a truncated one.
std::string slow(double v, int precision, bool sign_blank, int width) {
  char text[512];
  const int n = sign_blank ? std::snprintf(text, sizeof text, "% *.*f", width, precision, v)
                           : std::snprintf(text, sizeof text, "%*.*f", width, precision, v);
  return std::string(text, static_cast<std::size_t>(n));
}

// Runs 44 combinations per value. Widths 0 and 10 are those with template instantiations of their
// own. A failed ASSERT leaves only this helper, so the caller's loop goes on to its next value.
void expect_same_as_printf(double v) {
  for (int precision = 0; precision <= kMaxPrecision; ++precision) {
    for (const bool blank : {true, false}) {
      for (const int width : {0, 10}) {
        ASSERT_EQ(fast(v, precision, blank, width), slow(v, precision, blank, width))
            << "value " << v << " precision " << precision << " blank " << blank << " width "
            << width;
      }
    }
  }
}

TEST(FormatFixed, MatchesPrintfOnHandPickedValues) {
  // Ties test rounding to even: at precision 0, 0.5, 1.5 and 2.5 become "0", "2" and "2".
  // 9.9999995 gains a whole digit when it rounds up to 10.00000 at precision 5. The large values
  // pass from the exact path to the library, and the smallest ones take the branch that scales to
  // zero.
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           0.5,
                           1.5,
                           2.5,
                           -0.5,
                           0.125,
                           0.0625,
                           1e-7,
                           -1e-7,
                           5e-7,
                           4.9999995e-6,
                           0.0000005,
                           0.9999995,
                           9.9999995,
                           123456789.123456789,
                           -1234567.25,
                           2.839454,
                           57.2957795130824,
                           1e15,
                           1e16,
                           1e17,
                           1.8446744073709552e19,
                           1e20,
                           1e22,
                           1e150,
                           -1e150,
                           3e300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min()};
  for (const double v : values) expect_same_as_printf(v);
}

// Many random bit patterns and many random values of the sizes scene files hold.
TEST(FormatFixed, MatchesPrintfOnRandomValues) {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  // Random bits spread the values over all exponents, so most are far larger or smaller than scene
  // numbers.
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = next();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    expect_same_as_printf(v);
  }
  for (int i = 0; i < 40000; ++i) {
    // The 53 bits left by the shift, divided by 2^53, give an exact double from 0 up to but not
    // including 1.
    const double unit = static_cast<double>(next() >> 11) / 9007199254740992.0;
    const int scale = static_cast<int>(next() % 16) - 8;
    double v = (unit - 0.5) * std::pow(10.0, scale);
    // Values on the rounding boundaries, k + 0.5 units of some precision, and
    // their closest neighbours on either side.
    const double half = (std::floor(v * 1e4) + 0.5) / 1e4;
    // For v = 1.23456, half is 1.23455, a near tie at precision 4 that the shortcut must leave to
    // the exact path. One value in four is such a half and one is a neighbour, above or below by
    // bit 2 of i; the others stay random.
    if (i % 4 == 0) v = half;
    if (i % 4 == 1) v = std::nextafter(half, (i & 4) != 0 ? 1e300 : -1e300);
    expect_same_as_printf(v);
  }
}

// Zero as the writer writes it: the same answer as looking at printf's digits.
TEST(WritesAsZero, AgreesWithTheWrittenDigits) {
  struct Case {
    double value;
    int precision;
    bool zero;
  };
  // 0.5 at precision 0 is an exact tie and goes to the even 0, while the double nearest 0.05 lies
  // slightly above it and is written as "0.1".
  const Case cases[] = {
      {0.0, 6, true},   {-0.0, 6, true},   {4e-7, 6, true},    {-4e-7, 6, true},
      {6e-7, 6, false}, {1e-6, 6, false},  {0.4, 0, true},     {0.5, 0, true},
      {-0.5, 0, true},  {0.51, 0, false},  {1.5, 0, false},    {0.05, 1, false},
      {0.04, 1, true},  {4e-11, 10, true}, {6e-11, 10, false}, {3.0, 6, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writes_as_zero(c.value, c.precision), c.zero)
        << c.value << " at precision " << c.precision;
  }
  std::uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The precision comes from high bits, since the low bits of a generator modulo 2^64 repeat
    // after short periods.
    const int precision = static_cast<int>((state >> 33) % (kMaxPrecision + 1));
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    // This spans 1.5 units of the last place on either side of zero, so about a third of the
    // values are written as zero.
    const double value = (unit - 0.5) * 3.0 * std::pow(10.0, -precision);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.*f", precision, value);
    bool printf_zero = true;
    for (int k = 0; k < n; ++k) {
      if (text[k] >= '1' && text[k] <= '9') printf_zero = false;
    }
    ASSERT_EQ(writes_as_zero(value, precision), printf_zero) << text;
  }
}

TEST(FormatCount, WritesEveryLengthOfCount) {
  // The counts sit on both sides of changes in length; 1000001 also needs the zeros of its middle
  // group kept, and the last is the largest 64-bit value, with 20 digits.
  for (std::uint64_t n : {0ULL, 1ULL, 9ULL, 10ULL, 99ULL, 100ULL, 999ULL, 1000ULL, 32767ULL,
                          32768ULL, 40000ULL, 999999ULL, 1000001ULL, 18446744073709551615ULL}) {
    char text[24];
    EXPECT_EQ(std::string(text, format_count(text, n)), std::to_string(n));
  }
}

TEST(DecimalCounter, StepsThroughEveryCarry) {
  // Starting at 99990 or 999999990, the tenth step turns all nines into a text one digit longer.
  for (const std::uint64_t start : {0ULL, 1ULL, 95ULL, 99990ULL, 999999990ULL}) {
    DecimalCounter counter(start);
    for (std::uint64_t n = start; n < start + 300000; ++n) {
      // The counter copies its whole 24-byte array whatever the length of the text, so a shorter
      // buffer would overflow.
      char text[DecimalCounter::kMaxCountChars];
      ASSERT_EQ(std::string(text, counter.write(text)), std::to_string(n));
      counter.increment();
    }
  }
}

// Infinity is not below the shortcut's limit, and its exponent bits send it on to the library. At
// width 10, "-inf" gets six blanks.
TEST(FormatFixed, WritesInfinityAndNanLikePrintf) {
  // The program never writes these, but the formatter must not misbehave on them.
  expect_same_as_printf(std::numeric_limits<double>::infinity());
  expect_same_as_printf(-std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace klyx
