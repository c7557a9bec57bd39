#include "dots/dot_pair.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>

namespace klyx {
namespace {

SignCode sign_of(double delta) {
  if (delta < 0.0) return NEGATIVE;
  if (delta == 0.0) return ZERO;
  return POSITIVE;
}

}  // namespace

namespace {

constexpr double kExactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The short texts dots files are made of: at most 15 significant digits and
// 22 decimals. Both the digits and the power of ten are then exact doubles,
// so one division rounds exactly as the C library does. False otherwise.
bool parse_short_decimal(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  while (p != end && *p == '0') ++p;  // leading zeros are not significant
  const char* const digits_start = p;
  std::uint64_t digits = 0;
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  int significant = static_cast<int>(p - digits_start);
  bool any_digit = significant > 0 || digits_start != text.data() + (negative ? 1 : 0);
  int decimals = 0;
  if (p != end && *p == '.') {
    ++p;
    const char* const fraction_start = p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
      if (digits != 0 || *p != '0') ++significant;
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    decimals = static_cast<int>(p - fraction_start);
    any_digit = any_digit || decimals > 0;
  }
  if (p != end || !any_digit || significant > 15 || decimals > 22) return false;
  const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

double parse_dot_value(std::string_view text) {
  double value = 0.0;
  if (parse_short_decimal(text, value)) return value;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (error == std::errc()) return value;
  if (error == std::errc::result_out_of_range) {
    // Leave huge and tiny values to the C library, which rounds them as atof does.
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }
  return 0.0;  // no number at all: "-", "." or "-."
}

LineKind parse_dot_line(std::string_view line, DotRecord& dot, std::string_view (&texts)[4]) {
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p != end && is_dots_whitespace(static_cast<unsigned char>(*p))) ++p;
  if (p == end) return EMPTY_LINE;
  if (*p == ';') return COMMENT_LINE;
  double* const targets[4] = {&dot.x, &dot.y, &dot.z, &dot.radius};
  for (int k = 0; k < 4; ++k) {
    while (p != end && is_dots_whitespace(static_cast<unsigned char>(*p))) ++p;
    // Reads the value while finding its end: "-", digits, ".", digits, as the
    // check pass let them through. Texts too long for the exact short form go
    // to parse_dot_value.
    const char* const start = p;
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    const char* const whole_start = p;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) {
      digits = digits * 10 + d;
    }
    std::size_t count = static_cast<std::size_t>(p - whole_start);
    std::size_t decimals = 0;
    if (p != end && *p == '.') {
      const char* const fraction_start = ++p;
      for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) {
        digits = digits * 10 + d;
      }
      decimals = static_cast<std::size_t>(p - fraction_start);
      count += decimals;
    }
    texts[k] = std::string_view(start, static_cast<std::size_t>(p - start));
    // Up to 19 digits cannot overflow; below 10^15 the digits are an exact double.
    if (count > 19 || digits >= 1000000000000000ULL || decimals > 22) {
      *targets[k] = parse_dot_value(texts[k]);
    } else if (count == 0) {
      *targets[k] = 0.0;  // "-", "." or "-.": no number, as atof reads them
    } else {
      const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[decimals];
      *targets[k] = negative ? -magnitude : magnitude;
    }
  }
  return DOT_LINE;
}

LineKind parse_current_dot(DotPair& pair, std::string_view line) {
  return parse_dot_line(line, pair.current, pair.current_text);
}

LineKind parse_next_dot(DotPair& pair, std::string_view line) {
  return parse_dot_line(line, pair.next, pair.next_text);
}

void compute_pair_deltas(DotPair& pair) {
  pair.dx = pair.next.x - pair.current.x;
  pair.dy = pair.next.y - pair.current.y;
  pair.dz = pair.next.z - pair.current.z;
  pair.abs_dx = std::fabs(pair.dx);
  pair.abs_dy = std::fabs(pair.dy);
  pair.abs_dz = std::fabs(pair.dz);
  pair.xz_length = std::sqrt(pair.abs_dx * pair.abs_dx + pair.abs_dz * pair.abs_dz);
  pair.xy_length = std::sqrt(pair.abs_dx * pair.abs_dx + pair.abs_dy * pair.abs_dy);
  pair.sign_x = sign_of(pair.dx);
  pair.sign_y = sign_of(pair.dy);
  pair.sign_z = sign_of(pair.dz);
}

}  // namespace klyx
