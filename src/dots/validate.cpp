#include "dots/validate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "dots/dot_pair.h"
#include "dots/line_masks.h"
#include "format/number_format.h"

namespace klyx {
namespace {

// Above this no later product or square can overflow.
constexpr double kLargestValue = 1e150;

#ifdef __SSE2__
// True when all sixteen bytes at `p` are digits, whitespace, "-" or ".":
// unsigned ranges by min/max, the rest by equality.
bool sixteen_allowed(const char* p) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8('0')), c),
                                      _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8('9')), c));
  const __m128i space = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, _mm_set1_epi8(9)), c),
                                      _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(13)), c));
  const __m128i others = _mm_or_si128(
      _mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
      _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('-')), _mm_cmpeq_epi8(c, _mm_set1_epi8('.'))));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, space), others)) == 0xffff;
}
#endif

// Every byte a digit, whitespace, "-" or ".".
bool all_allowed(std::string_view line) {
#ifdef __SSE2__
  if (line.size() >= 16) {
    const char* p = line.data();
    const char* const last = p + line.size() - 16;
    for (; p < last; p += 16) {
      if (!sixteen_allowed(p)) return false;
    }
    return sixteen_allowed(last);  // the tail, overlapping what was tested
  }
#endif
  unsigned bad = 0;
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
  const std::size_t total = x.size() + y.size() + z.size();
  char* out = short_text_;
  if (total > sizeof short_text_) {
    long_text_.assign(total, ' ');
    out = long_text_.data();
  } else if (!long_text_.empty()) {
    long_text_.clear();
  }
  const std::string_view parts[3] = {x, y, z};
  for (const std::string_view part : parts) {
    if (part.size() <= 32) {
      copy_short(out, part.data(), part.size());
    } else {
      std::memcpy(out, part.data(), part.size());
    }
    out += part.size();
  }
  length_[0] = x.size();
  length_[1] = y.size();
  length_[2] = z.size();
}

bool RememberedCoordinates::equals(std::string_view x, std::string_view y,
                                   std::string_view z) const {
  if (x.size() != length_[0] || y.size() != length_[1] || z.size() != length_[2]) return false;
  const char* const t = text();
  return equal_bytes(t, x.data(), x.size()) && equal_bytes(t + x.size(), y.data(), y.size()) &&
         equal_bytes(t + x.size() + y.size(), z.data(), z.size());
}

namespace {

constexpr const char* kInvalidCharacters = "Invalid character(s) found on this line\n";
constexpr const char* kTooFewValues = "Insufficient number of values on this line\n";

#ifdef __SSE2__
// A short line, from its bit masks: the values are the runs of non-whitespace.
const char* split_short_line(std::string_view line, std::string_view (&values)[4],
                             ValueForm (&forms)[4]) {
  const LineMasks m = compute_line_masks(line);
  if (m.allowed != m.valid) return kInvalidCharacters;
  const std::uint32_t value_bytes = m.valid & ~m.whitespace;
  std::uint32_t starts = value_bytes & ~(value_bytes << 1);
  std::uint32_t ends = value_bytes & ~(value_bytes >> 1);
  std::uint32_t fourth = starts;
  for (int k = 0; k < 3; ++k) fourth &= fourth - 1;
  if (fourth == 0) return kTooFewValues;
  for (int k = 0; k < 4; ++k) {
    const int first = __builtin_ctz(starts);
    const int last = __builtin_ctz(ends);
    starts &= starts - 1;
    ends &= ends - 1;
    values[k] = line.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    const std::uint32_t range = bit_range(first, last);
    const std::uint32_t points = m.point & range;
    const std::uint32_t minus_signs = m.minus & range;
    // Only "more than one" matters, so two stands for any larger number.
    forms[k].points = points == 0 ? 0 : (points & (points - 1)) != 0 ? 2 : 1;
    forms[k].minus_signs = minus_signs == 0 ? 0 : (minus_signs & (minus_signs - 1)) != 0 ? 2 : 1;
    forms[k].misplaced = (minus_signs & ~(1u << first)) != 0;
    // Fewer than 32 characters cannot reach 1e150.
  }
  return nullptr;
}
#endif

// Any line, byte by byte.
const char* split_line(std::string_view line, std::string_view (&values)[4],
                       ValueForm (&forms)[4]) {
  if (!all_allowed(line)) return kInvalidCharacters;
  int count = 0;
  const char* p = line.data();
  const char* const end = p + line.size();
  while (count < 4) {
    while (p != end && is_dots_whitespace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) return kTooFewValues;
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
  return nullptr;
}

}  // namespace

const char* check_dot_line(std::string_view line, RememberedCoordinates& remembered, bool compare) {
  // The first four values and the form of each, in one look at the line.
  std::string_view values[4];
  ValueForm forms[4];
#ifdef __SSE2__
  const char* fault = line.size() <= kShortLine ? split_short_line(line, values, forms)
                                                : split_line(line, values, forms);
#else
  const char* fault = split_line(line, values, forms);
#endif
  if (fault != nullptr) return fault;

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

bool validate_dots_file(LineSource& dots, Writer& console, const std::string& input_path,
                        ProgressGate progress) {
  RememberedCoordinates remembered;
  bool suspended = false;  // set by an empty line, cleared by a comment line
  bool has_errors = false;
  DecimalCounter counter(0);

  console.put("\n     Testing input file: ");
  console.put(input_path);
  console.put("\nLine 0: ");

  static constexpr std::string_view kLabel = "\r   * Line ";
  const auto print_label = [&] {
    char* p = console.reserve(16 + DecimalCounter::kMaxCountChars);
    p = std::copy(kLabel.begin(), kLabel.end(), p);
    p = counter.write(p);
    *p++ = ':';
    *p++ = ' ';
    console.commit(p);
    progress.written(console);
  };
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
      // A message stands after the label it belongs to.
      if (progress.skipped()) print_label();
      console.put(message);
      has_errors = true;
    }
    counter.increment();
    if (progress.due()) print_label();
  }
  if (progress.skipped()) print_label();
  // No verdict on a file not seen whole: the run reports the read error.
  if (dots.read_error()) return false;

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
