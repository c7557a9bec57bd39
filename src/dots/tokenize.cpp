#include "dots/tokenize.h"

#include "dots/dot_pair.h"

namespace klyx {
namespace {

// Every byte a digit, whitespace, "-" or "."; without branches, so that the
// compiler may widen the loop.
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

// Splits off the value that starts at `p` (not whitespace, before `end`) into `v`
// and returns the byte after it.
inline const char* scan_value(const char* p, const char* const end, ValueToken& v) {
  const char* const start = p;
  const char* first_point = nullptr;
  unsigned points = 0;
  unsigned minus_signs = 0;
  bool misplaced = false;
  std::size_t whole_digits = 0;  // significant digits before the first "."
  for (; p != end && !is_dots_whitespace(static_cast<unsigned char>(*p)); ++p) {
    const char c = *p;
    if (c == '.') {
      if (first_point == nullptr) first_point = p;
      points += points < 2;  // only "more than one" matters
    } else if (c == '-') {
      minus_signs += minus_signs < 2;
      misplaced = misplaced || p != start;
    } else if (first_point == nullptr && (whole_digits != 0 || c != '0')) {
      ++whole_digits;
    }
  }
  v.text = std::string_view(start, static_cast<std::size_t>(p - start));
  v.point = static_cast<std::size_t>((first_point != nullptr ? first_point : p) - start);
  v.points = static_cast<std::uint8_t>(points);
  v.minus_signs = static_cast<std::uint8_t>(minus_signs);
  v.misplaced = misplaced;
  // At most 150 digits before the point stay below 10^150, so cannot read as more than 1e150.
  v.long_whole_part = whole_digits > 150;
  return p;
}

}  // namespace

LineClass tokenize_line_scalar(std::string_view line, LineTokens& tokens) {
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p != end && is_dots_whitespace(static_cast<unsigned char>(*p))) ++p;
  if (p == end) return EMPTY_CLASS;
  if (*p == ';') return COMMENT_CLASS;
  if (!all_allowed(line)) return INVALID_CHARACTERS;
  for (ValueToken& v : tokens.values) {
    while (p != end && is_dots_whitespace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) return TOO_FEW_VALUES;
    p = scan_value(p, end, v);
  }
  return DOT_CLASS;
}

int tokenize_more_values(std::string_view line, const LineTokens& tokens, int count,
                         ValueToken* out) {
  const std::string_view fourth = tokens.values[3].text;
  const char* p = fourth.data() + fourth.size();
  const char* const end = line.data() + line.size();
  int found = 0;
  while (found < count) {
    while (p != end && is_dots_whitespace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) break;
    p = scan_value(p, end, out[found++]);
  }
  return found;
}

}  // namespace klyx
