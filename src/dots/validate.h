// The check pass: every line of the dots file is tested before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dots/dot_pair.h"
#include "dots/line_source.h"
#include "format/progress_gate.h"
#include "format/writer.h"

namespace klyx {

/// What the writing pass must know of the whole file before its first line.
struct DotsFacts {
  bool want_last_dot = false;     // asked for: note the file's last dot
  int colour_values = 0;          // asked for: values after the radius each dot line must
                                  // have: 1 a number, 3 a red, green and blue from 0 to 1
  bool want_group_sizes = false;  // asked for: count the dots of each group
  bool has_groups = false;        // an empty line follows the first dot line
  std::uint64_t dots = 0;         // dot lines in the file
  DotRecord last_dot;             // the file's last dot, when asked for
  double lowest_value = 0.0;      // with colour_values 1: the smallest and largest number
  double highest_value = 0.0;
  std::vector<std::uint64_t> group_sizes;  // when asked: the dots of each group, in order
};

/// Tests every line of `dots` from its start, reporting on `console` under a
/// running counter of dot lines and, when `diagnostics` is given, there as
/// "klyx:FILE:LINE:COLUMN: message" for each faulty line. Returns true when
/// the file passed, with `dots` rewound and `facts`, when given, filled; false
/// when some line is faulty (the report is complete) or a read failed (the
/// report stops at the last line read). `progress` paces the counter on a
/// terminal, or draws its bar there.
bool validate_dots_file(LineSource& dots, Writer& console, const std::string& input_path,
                        ProgressGate progress = ProgressGate(), DotsFacts* facts = nullptr,
                        Writer* diagnostics = nullptr);

/// A hint standard error gives once, after the faulty lines, for what a
/// faulty line's first offending byte looks like.
enum FaultHint : unsigned {
  NO_HINT = 0,
  EXPONENT_HINT = 1,     ///< it starts the exponent of a number ("1.5e+00")
  COMMA_HINT = 2,        ///< a "," (values parted by commas, or a decimal comma)
  HASH_HINT = 4,         ///< a "#", a comment in another file format's way
  PLUS_HINT = 8,         ///< a "+" sign
  NOT_FINITE_HINT = 16,  ///< it stands in a "nan" or "inf"
};

/// Where the fault `message` (from check_dot_line) stands in `line`: the
/// 1-based column of its first offending byte, tabs going on to the next
/// multiple of 8, and the hint that byte calls for.
struct FaultPlace {
  std::size_t column = 1;
  FaultHint hint = NO_HINT;
};

/// The note standard error gives for `hint` (one of its values), with its line end.
const char* hint_note(FaultHint hint);
FaultPlace locate_fault(std::string_view line, const char* message);

/// The x, y and z texts of the last dot line compared, kept in one buffer.
struct RememberedCoordinates {
  /// Starts from texts no accepted value can equal (they hold a blank).
  RememberedCoordinates();
  /// Remembers the three texts.
  void assign(std::string_view x, std::string_view y, std::string_view z);
  /// True when the three texts are these, character for character.
  bool equals(std::string_view x, std::string_view y, std::string_view z) const;

 private:
  const char* text() const { return long_text_.empty() ? short_text_ : long_text_.data(); }

  char short_text_[96];    // the usual case, without allocating
  std::string long_text_;  // texts that do not fit
  std::size_t length_[3] = {0, 0, 0};
};

/// True when `start`, the beginning of a line whose end has not been read
/// yet, is faulty however the line ends: it holds a byte no dot line may hold
/// (and is no comment).
bool start_cannot_pass(std::string_view start);

/// True when the whole line `line` is a faulty dot line on its own (an empty
/// line and a comment are not): the check a copy of the dots makes as it goes.
/// `colour_values` as in DotsFacts.
bool line_is_faulty(std::string_view line, int colour_values);

/// The message for one dot line, or nullptr when it passes. `compare` false
/// skips the same-coordinates check (the line is then neither compared nor
/// remembered). `colour_values` as in DotsFacts.
const char* check_dot_line(std::string_view line, RememberedCoordinates& remembered, bool compare,
                           int colour_values = 0);

}  // namespace klyx
