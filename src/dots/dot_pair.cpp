#include "dots/dot_pair.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dots/tokenize.h"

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
  // Counts of digits grow with the text, which may be longer than any int.
  std::size_t significant = static_cast<std::size_t>(p - digits_start);
  bool any_digit = significant > 0 || digits_start != text.data() + (negative ? 1 : 0);
  std::size_t decimals = 0;
  if (p != end && *p == '.') {
    ++p;
    const char* const fraction_start = p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) {
      if (digits != 0 || *p != '0') ++significant;
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    decimals = static_cast<std::size_t>(p - fraction_start);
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

namespace {

// Above this no value passes the check pass; the writing pass, which may meet
// bytes the check pass never saw, holds every value within it.
constexpr double kLargestValue = 1e150;

// The value of a text of `count` digits in all, `decimals` of them after its
// point, whose digits read `digits` as a whole number.
double value_of(std::string_view text, bool negative, std::uint64_t digits, std::size_t count,
                std::size_t decimals) {
  // Up to 19 digits cannot overflow; below 10^15 the digits are an exact double.
  if (count > 19 || digits >= 1000000000000000ULL || decimals > 22) {
    const double value = parse_dot_value(text);
    return std::fabs(value) <= kLargestValue ? value : 0.0;
  }
  if (count == 0) return 0.0;  // "-", "." or "-.": no number, as atof reads them
  const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[decimals];
  return negative ? -magnitude : magnitude;
}

// The digits of [p, end) as a whole number. Any other byte there (in a text
// the check pass never saw) gives a wrong number, but a defined one.
std::uint64_t read_digits(const char* p, const char* end, std::uint64_t digits) {
  for (; p < end; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
  return digits;
}

// The value of one token: "-", digits, ".", digits, as the check pass lets them through.
// Inlined into each reader of a line: a call per value costs the plain reader several percent.
[[gnu::always_inline]] inline double read_value(const ValueToken& v) {
  const char* p = v.text.data();
  const char* const end = p + v.text.size();
  const bool negative = *p == '-';
  if (negative) ++p;
  // A text that starts with "-" has its first "." later, so whole_end >= p.
  const char* const whole_end = v.text.data() + v.point;
  std::uint64_t digits = read_digits(p, whole_end, 0);
  std::size_t count = static_cast<std::size_t>(whole_end - p);
  std::size_t decimals = 0;
  if (whole_end != end) {
    digits = read_digits(whole_end + 1, end, digits);
    decimals = static_cast<std::size_t>(end - whole_end - 1);
    count += decimals;
  }
  return value_of(v.text, negative, digits, count, decimals);
}

// The four numbers of a dot line into `dot`; any other line is told apart
// and left unread.
LineKind read_dot_line(std::string_view line, DotRecord& dot, LineTokens& tokens) {
  switch (tokenize_line_texts(line, tokens)) {
    case EMPTY_CLASS:
      return EMPTY_LINE;
    case DOT_CLASS:
      break;
    default:
      // A comment, or a line the check pass refuses: nothing to write.
      return COMMENT_LINE;
  }
  double* const targets[4] = {&dot.x, &dot.y, &dot.z, &dot.radius};
  for (int k = 0; k < 4; ++k) {
    *targets[k] = read_value(tokens.values[k]);
  }
  return DOT_LINE;
}

}  // namespace

LineKind parse_dot_line(std::string_view line, DotRecord& dot) {
  LineTokens tokens;
  return read_dot_line(line, dot, tokens);
}

LineKind parse_dot_line_and_values(std::string_view line, DotRecord& dot, int count,
                                   double* values) {
  LineTokens tokens;
  const LineKind kind = read_dot_line(line, dot, tokens);
  if (kind != DOT_LINE) return kind;
  ValueToken more[kMaxColourValues];
  const int found = tokenize_more_values(line, tokens, count, more);
  for (int k = 0; k < count; ++k) values[k] = k < found ? read_value(more[k]) : 0.0;
  return DOT_LINE;
}

LineKind parse_current_dot(DotPair& pair, std::string_view line) {
  return parse_dot_line(line, pair.current);
}

LineKind parse_next_dot(DotPair& pair, std::string_view line) {
  return parse_dot_line(line, pair.next);
}

void compute_pair_deltas(DotPair& pair) {
  pair.dx = pair.next.x - pair.current.x;
  pair.dy = pair.next.y - pair.current.y;
  pair.dz = pair.next.z - pair.current.z;
  pair.abs_dx = std::fabs(pair.dx);
  pair.abs_dy = std::fabs(pair.dy);
  pair.abs_dz = std::fabs(pair.dz);
  pair.xz_length = std::sqrt(pair.abs_dx * pair.abs_dx + pair.abs_dz * pair.abs_dz);
  pair.sign_x = sign_of(pair.dx);
  pair.sign_y = sign_of(pair.dy);
  pair.sign_z = sign_of(pair.dz);
}

}  // namespace klyx
