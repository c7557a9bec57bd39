#include "dots/validate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "dots/dot_pair.h"
#include "dots/line_masks.h"
#include "dots/tokenize.h"
#include "format/number_format.h"

namespace klyx {
namespace {

// Above this no later product or square can overflow.
constexpr double kLargestValue = 1e150;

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

// The message for a line the tokenizer classed as a dot line or as a faulty
// one, or nullptr when it passes.
const char* check_tokens(LineClass line_class, const LineTokens& tokens,
                         RememberedCoordinates& remembered, bool compare) {
  if (line_class == INVALID_CHARACTERS) return kInvalidCharacters;
  if (line_class == TOO_FEW_VALUES) return kTooFewValues;
  const ValueToken(&values)[4] = tokens.values;
  if (compare) {
    if (remembered.equals(values[0].text, values[1].text, values[2].text)) {
      // The remembered texts are already these.
      return "X, Y, and Z coordinates are the same as the previous line's\n";
    }
    remembered.assign(values[0].text, values[1].text, values[2].text);
  }
  for (int k = 0; k < 4; ++k) {
    if (values[k].points > 1) return kFormMessages[k].decimals;
    if (values[k].minus_signs > 1) return kFormMessages[k].minus_signs;
    if (values[k].misplaced) return kFormMessages[k].misplaced;
  }
  for (const ValueToken& v : values) {
    if (v.long_whole_part && std::fabs(parse_dot_value(v.text)) > kLargestValue) {
      return "Value out of range on this line\n";
    }
  }
  return nullptr;
}

}  // namespace

const char* check_dot_line(std::string_view line, RememberedCoordinates& remembered, bool compare) {
  LineTokens tokens;
  const LineClass line_class = tokenize_line(line, tokens);
  // Taken as a dot line, a blank line has too few values and a ";" is a stray byte.
  if (line_class == EMPTY_CLASS) return kTooFewValues;
  if (line_class == COMMENT_CLASS) return kInvalidCharacters;
  return check_tokens(line_class, tokens, remembered, compare);
}

bool validate_dots_file(LineSource& dots, Writer& console, const std::string& input_path,
                        ProgressGate progress, DotsFacts* facts) {
  DotsFacts found;
  found.want_last_dot = facts != nullptr && facts->want_last_dot;
  bool dot_seen = false;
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
  LineTokens tokens;
  while (dots.next_line(line)) {
    const LineClass line_class = tokenize_line(line, tokens);
    if (line_class == EMPTY_CLASS) {
      suspended = true;
      found.has_groups = found.has_groups || dot_seen;
      continue;
    }
    if (line_class == COMMENT_CLASS) {
      suspended = false;
      continue;
    }
    if (const char* message = check_tokens(line_class, tokens, remembered, !suspended)) {
      // A message stands after the label it belongs to.
      if (progress.skipped()) print_label();
      console.put(message);
      has_errors = true;
    } else if (found.want_last_dot) {
      parse_dot_line(line, found.last_dot);
    }
    dot_seen = true;
    counter.increment();
    if (progress.due()) print_label();
  }
  if (progress.skipped()) print_label();
  // No verdict on a file not seen whole: the run reports the read error.
  if (dots.read_error()) return false;

  console.put("\r                               ");
  if (!has_errors) {
    console.put("\r     Input file passed error tests.");
    if (facts != nullptr) *facts = found;
    dots.rewind();
    return true;
  }
  console.put("\n     Input file has errors.");
  console.put("\n     Please correct them.");
  console.put("\n     Program aborted.\n");
  return false;
}

}  // namespace klyx
