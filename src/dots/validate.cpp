#include "dots/validate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "dots/dot_pair.h"

namespace klyx {
namespace {

// Above this no later product or square can overflow.
constexpr double kLargestValue = 1e150;

// A value of at most 150 digits before its point (leading zeros aside) is
// below 10^150 and so cannot read as more than 1e150; only longer ones need reading.
bool may_exceed_largest(std::string_view value) {
  std::size_t i = 0;
  if (i < value.size() && value[i] == '-') ++i;
  while (i < value.size() && value[i] == '0') ++i;
  std::size_t digits = 0;
  while (i < value.size() && value[i] != '.') {
    ++i;
    ++digits;
  }
  return digits > 150;
}

// Every byte a digit, whitespace, "-" or "."; written without early exit so
// that the compiler can test many bytes at once.
bool all_allowed(std::string_view line) {
  unsigned bad = 0;
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    const unsigned ok = (static_cast<unsigned char>(c - '0') < 10) | (c == ' ') |
                        (static_cast<unsigned char>(c - 9) < 5) | (c == '-') | (c == '.');
    bad |= ok ^ 1u;
  }
  return bad == 0;
}

// Splits off four values; false when the text ends before the fourth begins.
bool split_four(std::string_view line, std::string_view (&values)[4]) {
  std::size_t i = 0;
  for (auto& value : values) {
    while (i < line.size() && is_dots_whitespace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) return false;
    const std::size_t start = i;
    while (i < line.size() && !is_dots_whitespace(static_cast<unsigned char>(line[i]))) ++i;
    value = line.substr(start, i - start);
  }
  return true;
}

struct FormMessages {
  const char* decimals;
  const char* minus_signs;
  const char* misplaced;
};

constexpr FormMessages kFormMessages[4] = {
    {"Too many decimal characters in X value\n", "Too many minus signs in X value\n",
     "Misplaced minus sign in X value\n"},
    {"Too many decimal characters in Y value\n", "Too many minus signs in Y value\n",
     "Misplaced minus sign in Y value\n"},
    {"Too many decimal characters in Z value\n", "Too many minus signs in Z value\n",
     "Misplaced minus sign in Z value\n"},
    {"Too many decimal characters in radius value\n", "Too many minus signs in radius value\n",
     "Misplaced minus sign in radius value\n"},
};

const char* check_form(std::string_view value, const FormMessages& messages) {
  int points = 0;
  int minus_signs = 0;
  bool misplaced = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '.') ++points;
    if (value[i] == '-') {
      ++minus_signs;
      if (i != 0) misplaced = true;
    }
  }
  if (points > 1) return messages.decimals;
  if (minus_signs > 1) return messages.minus_signs;
  if (misplaced) return messages.misplaced;
  return nullptr;
}

}  // namespace

const char* check_dot_line(std::string_view line, std::string (&remembered)[3], bool compare) {
  if (!all_allowed(line)) return "Invalid character(s) found on this line\n";
  std::string_view values[4];
  if (!split_four(line, values)) return "Insufficient number of values on this line\n";

  const char* message = nullptr;
  if (compare) {
    if (values[0] == remembered[0] && values[1] == remembered[1] && values[2] == remembered[2]) {
      message = "X, Y, and Z coordinates are the same as the previous line's\n";
    }
    if (message != nullptr) return message;  // the remembered texts are already these
    for (int k = 0; k < 3; ++k) remembered[k].assign(values[k].data(), values[k].size());
  }
  for (int k = 0; k < 4; ++k) {
    if ((message = check_form(values[k], kFormMessages[k]))) return message;
  }
  for (const auto& value : values) {
    if (may_exceed_largest(value) && std::fabs(parse_dot_value(value)) > kLargestValue) {
      return "Value out of range on this line\n";
    }
  }
  return nullptr;
}

bool validate_dots_file(LineSource& dots, Writer& console, const std::string& input_path) {
  // No accepted value can hold a blank, so the first dot line never matches these.
  std::string remembered[3] = {"dummy init", "dummy init", "dummy init"};
  bool suspended = false;  // set by an empty line, cleared by a comment line
  bool has_errors = false;
  unsigned long long counter = 0;

  console.put("\n     Testing input file: ");
  console.put(input_path);
  console.put("\nLine 0: ");

  static constexpr std::string_view kLabel = "\r   * Line ";
  std::string_view line;
  while (dots.next_line(line)) {
    std::size_t i = 0;
    while (i < line.size() && is_dots_whitespace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) {
      suspended = true;
      continue;
    }
    if (line[i] == ';') {
      suspended = false;
      continue;
    }
    if (const char* message = check_dot_line(line, remembered, !suspended)) {
      console.put(message);
      has_errors = true;
    }
    ++counter;
    char* p = console.reserve(48);
    p = std::copy(kLabel.begin(), kLabel.end(), p);
    p = std::to_chars(p, p + 20, counter).ptr;
    *p++ = ':';
    *p++ = ' ';
    console.commit(p);
  }

  console.put("\r                               ");
  if (!has_errors) {
    console.put("\r     Input file passed error tests.");
    dots.rewind();
    return true;
  }
  console.put("\n     Input file has errors.");
  console.put("\n     Please correct them.");
  console.put("\n     Program aborted.\n");
  return false;
}

}  // namespace klyx
