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

// What the form checks need of one value.
struct ValueForm {
  int points = 0;
  int minus_signs = 0;
  bool misplaced = false;        // a "-" after the first character
  bool long_whole_part = false;  // more than 150 significant digits before the point
};

}  // namespace

RememberedCoordinates::RememberedCoordinates() { assign("dummy init", "dummy init", "dummy init"); }

void RememberedCoordinates::assign(std::string_view x, std::string_view y, std::string_view z) {
  text.clear();
  text.append(x).append(y).append(z);
  length[0] = x.size();
  length[1] = y.size();
  length[2] = z.size();
}

bool RememberedCoordinates::equals(std::string_view x, std::string_view y,
                                   std::string_view z) const {
  if (x.size() != length[0] || y.size() != length[1] || z.size() != length[2]) return false;
  const std::string_view all(text);
  return all.substr(0, length[0]) == x && all.substr(length[0], length[1]) == y &&
         all.substr(length[0] + length[1]) == z;
}

const char* check_dot_line(std::string_view line, RememberedCoordinates& remembered, bool compare) {
  if (!all_allowed(line)) return "Invalid character(s) found on this line\n";
  // One pass over the line: the first four values and the form of each.
  std::string_view values[4];
  ValueForm forms[4];
  int count = 0;
  const char* p = line.data();
  const char* const end = p + line.size();
  while (count < 4) {
    while (p != end && is_dots_whitespace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) return "Insufficient number of values on this line\n";
    const char* const start = p;
    int points = 0;
    int minus_signs = 0;
    std::size_t whole_digits = 0;  // significant digits before the point
    // The usual shape first: "-", digits, ".", digits, then whitespace or the end.
    if (p != end && *p == '-') {
      ++minus_signs;
      ++p;
    }
    while (p != end && *p == '0') ++p;
    const char* const significant_start = p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    whole_digits = static_cast<std::size_t>(p - significant_start);
    if (p != end && *p == '.') {
      ++points;
      ++p;
      while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    }
    // Anything else left in the value is a stray "." or "-": count them all.
    for (; p != end && !is_dots_whitespace(static_cast<unsigned char>(*p)); ++p) {
      const char c = *p;
      if (c == '.') {
        ++points;
      } else if (c == '-') {
        ++minus_signs;
        forms[count].misplaced = true;  // never the first character here
      } else if (points == 0 && (whole_digits != 0 || c != '0')) {
        ++whole_digits;
      }
    }
    values[count] = std::string_view(start, static_cast<std::size_t>(p - start));
    forms[count].points = points;
    forms[count].minus_signs = minus_signs;
    // At most 150 digits before the point stay below 10^150, so cannot read as more than 1e150.
    forms[count].long_whole_part = whole_digits > 150;
    ++count;
  }

  if (compare) {
    if (remembered.equals(values[0], values[1], values[2])) {
      // The remembered texts are already these.
      return "X, Y, and Z coordinates are the same as the previous line's\n";
    }
    remembered.assign(values[0], values[1], values[2]);
  }
  for (int k = 0; k < 4; ++k) {
    if (forms[k].points > 1) return kFormMessages[k].decimals;
    if (forms[k].minus_signs > 1) return kFormMessages[k].minus_signs;
    if (forms[k].misplaced) return kFormMessages[k].misplaced;
  }
  for (int k = 0; k < 4; ++k) {
    if (forms[k].long_whole_part && std::fabs(parse_dot_value(values[k])) > kLargestValue) {
      return "Value out of range on this line\n";
    }
  }
  return nullptr;
}

bool validate_dots_file(LineSource& dots, Writer& console, const std::string& input_path) {
  RememberedCoordinates remembered;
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
