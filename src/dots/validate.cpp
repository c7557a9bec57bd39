#include "dots/validate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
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
constexpr const char* kOutOfRange = "Value out of range on this line\n";
constexpr const char* kSameCoordinates =
    "X, Y, and Z coordinates are the same as the previous line's\n";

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
      return kSameCoordinates;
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
      return kOutOfRange;
    }
  }
  return nullptr;
}

constexpr const char* kColourValueMissing = "Colour value missing on this line\n";
constexpr const char* kColourValuesMissing = "Colour values missing on this line\n";
constexpr const char* kColourDecimals = "Too many decimal characters in colour value\n";
constexpr const char* kColourMinusSigns = "Too many minus signs in colour value\n";
constexpr const char* kColourMisplaced = "Misplaced minus sign in colour value\n";
constexpr const char* kColourOutside = "Colour value outside 0 to 1 on this line\n";

// The message for the colour values of a dot line that passed the other
// checks (`count` of them after the radius: 1 a number, 3 a colour), or nullptr
// with their numbers in `values`.
const char* check_colour_values(std::string_view line, const LineTokens& tokens, int count,
                                double* values) {
  ValueToken more[kMaxColourValues];
  if (tokenize_more_values(line, tokens, count, more) < count) {
    return count == 1 ? kColourValueMissing : kColourValuesMissing;
  }
  for (int k = 0; k < count; ++k) {
    const ValueToken& v = more[k];
    if (v.points > 1) return kColourDecimals;
    if (v.minus_signs > 1) return kColourMinusSigns;
    if (v.misplaced) return kColourMisplaced;
  }
  for (int k = 0; k < count; ++k) {
    const ValueToken& v = more[k];
    if (v.long_whole_part && std::fabs(parse_dot_value(v.text)) > kLargestValue) {
      return kOutOfRange;
    }
    values[k] = parse_dot_value(v.text);
    // Negative zero ("-0", "-.0") is zero.
    if (count == 3 && !(values[k] >= 0.0 && values[k] <= 1.0)) return kColourOutside;
  }
  return nullptr;
}

}  // namespace

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_allowed(char c) {
  return is_digit(c) || c == '-' || c == '.' || is_dots_whitespace(static_cast<unsigned char>(c));
}

// True when the byte at `at`, an "e" or "E", ends the mantissa of a number in
// exponent form: -?(digits[.digits]|.digits) then [eE][+-]?digits to the value's end.
bool starts_exponent(std::string_view line, std::size_t at) {
  if (line[at] != 'e' && line[at] != 'E') return false;
  std::size_t start = at;
  while (start > 0 && !is_dots_whitespace(static_cast<unsigned char>(line[start - 1]))) --start;
  std::size_t i = start;
  if (line[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < at && is_digit(line[i])) ++i, ++digits;
  if (i < at && line[i] == '.') {
    ++i;
    while (i < at && is_digit(line[i])) ++i, ++digits;
  }
  if (i != at || digits == 0) return false;
  i = at + 1;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  std::size_t exponent_digits = 0;
  while (i < line.size() && is_digit(line[i])) ++i, ++exponent_digits;
  return exponent_digits != 0 &&
         (i == line.size() || is_dots_whitespace(static_cast<unsigned char>(line[i])));
}

// The column of byte `at`, counted from 1, a tab going on to the next multiple of 8.
std::size_t column_of(std::string_view line, std::size_t at) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < at && i < line.size(); ++i) {
    column = line[i] == '\t' ? (column / 8 + 1) * 8 : column + 1;
  }
  return column + 1;
}

// True when the value around byte `at` is "nan" or "inf" or "infinity", in
// any case and with a sign: what a program prints for a number it lost.
bool in_non_finite_value(std::string_view line, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && !is_dots_whitespace(static_cast<unsigned char>(line[start - 1]))) --start;
  std::size_t end = at;
  while (end < line.size() && !is_dots_whitespace(static_cast<unsigned char>(line[end]))) ++end;
  std::string_view value = line.substr(start, end - start);
  if (!value.empty() && (value[0] == '-' || value[0] == '+')) value.remove_prefix(1);
  std::string word(value);
  for (char& c : word) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return word == "nan" || word == "inf" || word == "infinity";
}

// The hint for the first byte of `line` no value may hold, at `at`.
FaultHint hint_at(std::string_view line, std::size_t at) {
  if (at >= line.size()) return NO_HINT;
  if (in_non_finite_value(line, at)) return NOT_FINITE_HINT;
  if (starts_exponent(line, at)) return EXPONENT_HINT;
  switch (line[at]) {
    case ',':
      return COMMA_HINT;
    case '#':
      return HASH_HINT;
    case '+':
      return PLUS_HINT;
    default:
      return NO_HINT;
  }
}

// Offset of the `nth` (from 0) byte `c` in `value`, or of its first `c` after its first byte.
std::size_t find_in(std::string_view value, char c, int nth, bool after_first) {
  for (std::size_t i = after_first ? 1 : 0; i < value.size(); ++i) {
    if (value[i] == c && nth-- == 0) return i;
  }
  return 0;
}

}  // namespace

FaultPlace locate_fault(std::string_view line, const char* message) {
  FaultPlace place;
  if (message == kInvalidCharacters) {
    std::size_t at = 0;
    while (at < line.size() && is_allowed(line[at])) ++at;
    place.column = column_of(line, at);
    place.hint = hint_at(line, at);
    return place;
  }
  if (message == kTooFewValues || message == kColourValueMissing ||
      message == kColourValuesMissing) {
    // Where the missing value would begin: just past the last one.
    std::size_t end = line.size();
    while (end > 0 && is_dots_whitespace(static_cast<unsigned char>(line[end - 1]))) --end;
    place.column = column_of(line, end);
    return place;
  }
  LineTokens tokens;
  tokenize_line_scalar(line, tokens);
  const auto at_value = [&](int k, std::size_t within) {
    const std::size_t offset = static_cast<std::size_t>(tokens.values[k].text.data() - line.data());
    place.column = column_of(line, offset + within);
    return place;
  };
  for (int k = 0; k < 4; ++k) {
    const std::string_view text = tokens.values[k].text;
    if (message == kFormMessages[k].decimals) return at_value(k, find_in(text, '.', 1, false));
    if (message == kFormMessages[k].minus_signs) return at_value(k, find_in(text, '-', 1, false));
    if (message == kFormMessages[k].misplaced) return at_value(k, find_in(text, '-', 0, true));
  }
  if (message == kOutOfRange) {
    for (int k = 0; k < 4; ++k) {
      const ValueToken& v = tokens.values[k];
      if (v.long_whole_part && std::fabs(parse_dot_value(v.text)) > kLargestValue) {
        return at_value(k, 0);
      }
    }
  }
  // A colour value: the first of the (at most three) after the radius with that fault.
  ValueToken more[kMaxColourValues];
  const int found = tokenize_more_values(line, tokens, kMaxColourValues, more);
  for (int k = 0; k < found; ++k) {
    const ValueToken& v = more[k];
    const std::size_t offset = static_cast<std::size_t>(v.text.data() - line.data());
    std::size_t within = v.text.size();
    if (message == kColourDecimals && v.points > 1) within = find_in(v.text, '.', 1, false);
    if (message == kColourMinusSigns && v.minus_signs > 1) within = find_in(v.text, '-', 1, false);
    if (message == kColourMisplaced && v.misplaced) within = find_in(v.text, '-', 0, true);
    if (message == kOutOfRange && v.long_whole_part &&
        std::fabs(parse_dot_value(v.text)) > kLargestValue) {
      within = 0;
    }
    if (message == kColourOutside) {
      const double value = parse_dot_value(v.text);
      if (!(value >= 0.0 && value <= 1.0)) within = 0;
    }
    if (within < v.text.size()) {
      place.column = column_of(line, offset + within);
      return place;
    }
  }
  // The same coordinates as the line before: the line's first value.
  return at_value(0, 0);
}

const char* check_dot_line(std::string_view line, RememberedCoordinates& remembered, bool compare,
                           int colour_values) {
  LineTokens tokens;
  const LineClass line_class = tokenize_line(line, tokens);
  // Taken as a dot line, a blank line has too few values and a ";" is a stray byte.
  if (line_class == EMPTY_CLASS) return kTooFewValues;
  if (line_class == COMMENT_CLASS) return kInvalidCharacters;
  const char* message = check_tokens(line_class, tokens, remembered, compare);
  if (message != nullptr || colour_values == 0) return message;
  double values[kMaxColourValues];
  return check_colour_values(line, tokens, colour_values, values);
}

bool start_cannot_pass(std::string_view start) {
  std::size_t i = 0;
  while (i < start.size() && is_dots_whitespace(static_cast<unsigned char>(start[i]))) ++i;
  if (i == start.size() || start[i] == ';') return false;
  for (; i < start.size(); ++i) {
    const auto c = static_cast<unsigned char>(start[i]);
    if (!(static_cast<unsigned>(c - '0') < 10u || is_dots_whitespace(c) || c == '-' || c == '.'))
      return true;
  }
  return false;
}

bool line_is_faulty(std::string_view line, int colour_values) {
  LineTokens tokens;
  const LineClass line_class = tokenize_line(line, tokens);
  if (line_class == EMPTY_CLASS || line_class == COMMENT_CLASS) return false;
  RememberedCoordinates remembered;
  return check_dot_line(line, remembered, false, colour_values) != nullptr;
}

const char* hint_note(FaultHint hint) {
  switch (hint) {
    case EXPONENT_HINT:
      return "klyx: note: write numbers in fixed-point form (numpy: fmt=\"%.6f\")\n";
    case COMMA_HINT:
      return "klyx: note: separate values with blanks; write decimals with a point\n";
    case HASH_HINT:
      return "klyx: note: comments start with ';', on a line of their own\n";
    case PLUS_HINT:
      return "klyx: note: write numbers without a '+' sign\n";
    case NOT_FINITE_HINT:
      return "klyx: note: every value must be a number: nan and inf are none\n";
    case NO_HINT:
      break;
  }
  return "";
}

namespace {

// The hints in the order their notes are given.
constexpr FaultHint kHints[] = {EXPONENT_HINT, COMMA_HINT, HASH_HINT, PLUS_HINT, NOT_FINITE_HINT};

// "klyx:FILE:LINE:COLUMN: message": the console's message in lower case, as
// a compiler's are (the same coordinates said in its own words). Returns the
// hint the line calls for.
FaultHint put_fault(Writer& out, const std::string& input_path, std::uint64_t line_number,
                    std::string_view line, const char* message) {
  const FaultPlace place = locate_fault(line, message);
  std::string text =
      message == kSameCoordinates ? "x, y and z are the same as on the previous line" : message;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  out.put("klyx:");
  out.put(input_path);
  out.put(':');
  out.put(std::to_string(line_number));
  out.put(':');
  out.put(std::to_string(place.column));
  out.put(": ");
  out.put(text);
  out.put('\n');
  return place.hint;
}

}  // namespace

bool validate_dots_file(LineSource& dots, Writer& console, const std::string& input_path,
                        ProgressGate progress, DotsFacts* facts, Writer* diagnostics) {
  DotsFacts found;
  if (facts != nullptr) {
    found.want_last_dot = facts->want_last_dot;
    found.colour_values = facts->colour_values;
    found.want_group_sizes = facts->want_group_sizes;
  }
  bool value_seen = false;
  bool new_group = true;  // the next dot line begins a group
  bool dot_seen = false;
  RememberedCoordinates remembered;
  bool suspended = false;  // set by an empty line, cleared by a comment line
  bool has_errors = false;
  unsigned hints_due = 0;  // each note once, after the faulty lines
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
  std::uint64_t line_number = 0;  // of every line, from 1
  while (dots.next_line(line)) {
    ++line_number;
    const LineClass line_class = tokenize_line(line, tokens);
    if (line_class == EMPTY_CLASS) {
      suspended = true;
      found.has_groups = found.has_groups || dot_seen;
      new_group = true;
      continue;
    }
    if (line_class == COMMENT_CLASS) {
      suspended = false;
      continue;
    }
    const char* message = check_tokens(line_class, tokens, remembered, !suspended);
    double values[kMaxColourValues];
    if (message == nullptr && found.colour_values > 0) {
      message = check_colour_values(line, tokens, found.colour_values, values);
    }
    if (message != nullptr) {
      // A message stands after the label it belongs to.
      if (progress.catch_up(console)) print_label();
      console.put(message);
      has_errors = true;
      if (diagnostics != nullptr) {
        // The console's line is complete: where both go to one terminal the
        // two reports stay whole lines.
        console.flush();
        hints_due |= put_fault(*diagnostics, input_path, line_number, line, message);
        diagnostics->flush();
      }
    } else {
      if (found.want_last_dot) parse_dot_line(line, found.last_dot);
      if (found.colour_values == 1) {
        if (!value_seen || values[0] < found.lowest_value) found.lowest_value = values[0];
        if (!value_seen || values[0] > found.highest_value) found.highest_value = values[0];
        value_seen = true;
      }
    }
    if (found.want_group_sizes) {
      if (new_group) found.group_sizes.push_back(0);
      ++found.group_sizes.back();
    }
    new_group = false;
    dot_seen = true;
    ++found.dots;
    counter.increment();
    if (progress.due(console, dots.pass().bytes)) print_label();
  }
  if (progress.catch_up(console)) print_label();
  // The notes come once the console's lines are whole, after it has named
  // every faulty line.
  const auto give_notes = [&] {
    if (hints_due == 0 || diagnostics == nullptr) return;
    console.flush();
    for (const FaultHint hint : kHints) {
      if ((hints_due & hint) != 0) diagnostics->put(hint_note(hint));
    }
    diagnostics->flush();
  };
  // No verdict on a file not seen whole: the run reports the read error.
  if (dots.read_error()) {
    give_notes();
    return false;
  }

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
  give_notes();
  return false;
}

}  // namespace klyx
