// Splits arbitrary bytes into lines as the line reader does (each ends after
// its line feed) and tokenizes each in its own allocation, so that reading a
// byte past a line is caught. The SIMD form (for short lines, where it is
// built), the scalar form and the dispatching entries must give the same
// class and the same tokens; the check and the writing pass must take the line
// without harm, and the writing pass must read every value within 1e150.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "dots/dot_pair.h"
#include "dots/tokenize.h"
#include "dots/validate.h"

namespace {

// The same class and, for a dot line, the same tokens; of all their fields,
// or only of their texts and first points (what tokenize_line_texts sets).
bool same_tokens(klyx::LineClass a_class, const klyx::LineTokens& a, klyx::LineClass b_class,
                 const klyx::LineTokens& b, bool forms = true) {
  if (a_class != b_class) return false;
  if (a_class != klyx::DOT_CLASS) return true;
  for (int k = 0; k < 4; ++k) {
    const klyx::ValueToken& x = a.values[k];
    const klyx::ValueToken& y = b.values[k];
    if (x.text.data() != y.text.data() || x.text.size() != y.text.size() || x.point != y.point) {
      return false;
    }
    if (forms && (x.points != y.points || x.minus_signs != y.minus_signs ||
                  x.misplaced != y.misplaced || x.long_whole_part != y.long_whole_part)) {
      return false;
    }
  }
  return true;
}

void check_line(const std::uint8_t* bytes, std::size_t size) {
  const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), bytes, size);
  const std::string_view line(copy.get(), size);

  klyx::LineTokens scalar;
  const klyx::LineClass scalar_class = klyx::tokenize_line_scalar(line, scalar);
  klyx::LineTokens chosen;
  if (!same_tokens(scalar_class, scalar, klyx::tokenize_line(line, chosen), chosen)) {
    __builtin_trap();
  }
  klyx::LineTokens text_tokens;
  if (!same_tokens(scalar_class, scalar, klyx::tokenize_line_texts(line, text_tokens), text_tokens,
                   false)) {
    __builtin_trap();
  }
#ifdef KLYX_SSE2
  if (size <= klyx::kShortLine) {
    klyx::LineTokens simd;
    if (!same_tokens(scalar_class, scalar, klyx::tokenize_short_line(line, simd), simd)) {
      __builtin_trap();
    }
  }
#endif
  if (scalar_class == klyx::DOT_CLASS) {
    for (const klyx::ValueToken& v : scalar.values) {
      if (v.text.empty() || v.point > v.text.size()) __builtin_trap();
    }
  }

  klyx::RememberedCoordinates remembered;
  (void)klyx::check_dot_line(line, remembered, true);
  klyx::DotRecord dot;
  if (klyx::parse_dot_line(line, dot) == klyx::DOT_LINE) {
    for (const double v : {dot.x, dot.y, dot.z, dot.radius}) {
      if (!(std::fabs(v) <= 1e150)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      check_line(data + start, i + 1 - start);
      start = i + 1;
    }
  }
  if (start < size || size == 0) check_line(data + start, size - start);
  return 0;
}
