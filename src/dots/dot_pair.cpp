#include "dots/dot_pair.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>

namespace klyx {
namespace {

std::size_t skip_whitespace(std::string_view line, std::size_t i) {
  while (i < line.size() && is_dots_whitespace(static_cast<unsigned char>(line[i]))) ++i;
  return i;
}

std::size_t skip_value(std::string_view line, std::size_t i) {
  while (i < line.size() && !is_dots_whitespace(static_cast<unsigned char>(line[i]))) ++i;
  return i;
}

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
  std::size_t i = skip_whitespace(line, 0);
  if (i == line.size()) return EMPTY_LINE;
  if (line[i] == ';') return COMMENT_LINE;
  for (int k = 0; k < 4; ++k) {
    i = skip_whitespace(line, i);
    const std::size_t end = skip_value(line, i);
    texts[k] = line.substr(i, end - i);
    i = end;
  }
  dot.x = parse_dot_value(texts[0]);
  dot.y = parse_dot_value(texts[1]);
  dot.z = parse_dot_value(texts[2]);
  dot.radius = parse_dot_value(texts[3]);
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
