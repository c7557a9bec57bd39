#include "dots/validate.h"

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <charconv>
#include <cmath>
#include <string_view>

#include "dots/dot_pair.h"

namespace klyx {
namespace {

// Above this no later product or square can overflow.
constexpr double kLargestValue = 1e150;

// Every byte a digit, whitespace, "-" or "."; written without early exit so
// that the compiler can test many bytes at once.
bool all_allowed(std::string_view line) {
  unsigned bad = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: unsigned ranges by min/max, the rest by equality.
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i nine_char = _mm_set1_epi8('9');
  const __m128i tab = _mm_set1_epi8(9);
  const __m128i carriage_return = _mm_set1_epi8(13);
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i minus = _mm_set1_epi8('-');
  const __m128i point = _mm_set1_epi8('.');
  while (line.size() >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
    const __m128i digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, zero_char), c),
                                        _mm_cmpeq_epi8(_mm_min_epu8(c, nine_char), c));
    const __m128i space = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, tab), c),
                                        _mm_cmpeq_epi8(_mm_min_epu8(c, carriage_return), c));
    const __m128i ok = _mm_or_si128(
        _mm_or_si128(digit, space),
        _mm_or_si128(_mm_cmpeq_epi8(c, blank),
                     _mm_or_si128(_mm_cmpeq_epi8(c, minus), _mm_cmpeq_epi8(c, point))));
    if (_mm_movemask_epi8(ok) != 0xffff) return false;
    line.remove_prefix(16);
  }
#endif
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

// The form of one value in one pass: its "." and "-" signs, and whether it
// has enough digits before its point to read as more than 1e150.
struct ValueForm {
  const char* message = nullptr;
  bool long_whole_part = false;
};

ValueForm check_form(std::string_view value, const FormMessages& messages) {
  int points = 0;
  int minus_signs = 0;
  bool misplaced = false;
  std::size_t whole_digits = 0;  // significant digits before the point
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '.') {
      ++points;
    } else if (c == '-') {
      ++minus_signs;
      misplaced = misplaced || i != 0;
    } else if (points == 0 && (whole_digits != 0 || c != '0')) {
      ++whole_digits;
    }
  }
  ValueForm form;
  if (points > 1) {
    form.message = messages.decimals;
  } else if (minus_signs > 1) {
    form.message = messages.minus_signs;
  } else if (misplaced) {
    form.message = messages.misplaced;
  }
  // At most 150 digits before the point stay below 10^150, so cannot read as more than 1e150.
  form.long_whole_part = whole_digits > 150;
  return form;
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
  bool long_whole_part[4];
  for (int k = 0; k < 4; ++k) {
    const ValueForm form = check_form(values[k], kFormMessages[k]);
    if (form.message != nullptr) return form.message;
    long_whole_part[k] = form.long_whole_part;
  }
  for (int k = 0; k < 4; ++k) {
    if (long_whole_part[k] && std::fabs(parse_dot_value(values[k])) > kLargestValue) {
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
