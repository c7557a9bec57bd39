// The dot and pair records, and the reader that turns a dots-file line into a dot.
#pragma once

#include <cstdint>
#include <string_view>

namespace klyx {

/// Sign of a difference, as the connector code switches on it.
enum SignCode : std::int16_t { ZERO = 0, POSITIVE = 1, NEGATIVE = 2 };

/// What a line of the dots file is.
enum LineKind { DOT_LINE = 0, COMMENT_LINE = 1, EMPTY_LINE = 2 };

/// What --color gives a dot. Left as it is without --color.
struct DotColour {
  double r = 1.0;  ///< red, green and blue, each 0 to 1 (sRGB)
  double g = 1.0;
  double b = 1.0;
  double on_map = 0.0;  ///< value and chain: the dot's place on the colour map, 0 to 1
};

/// One dot: its centre and radius, and its colour under --color.
struct DotRecord {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double radius = 0.0;
  DotColour colour;

  constexpr DotRecord() = default;
  /// A dot of the default colour: a dot is most often made of its four numbers alone.
  constexpr DotRecord(double x_, double y_, double z_, double radius_)
      : x(x_), y(y_), z(z_), radius(radius_) {}
};

/// The current and the next dot of the chain, with what every connector needs
/// of the step between them (set by compute_pair_deltas).
struct DotPair {
  DotRecord current;
  DotRecord next;
  double dx = 0.0, dy = 0.0, dz = 0.0;
  double abs_dx = 0.0, abs_dy = 0.0, abs_dz = 0.0;
  double xz_length = 0.0;
  SignCode sign_x = ZERO, sign_y = ZERO, sign_z = ZERO;
};

/// Tab, line feed, vertical tab, form feed, carriage return and blank; nothing else.
constexpr bool is_dots_whitespace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool is_dots_digit(unsigned char c) { return c >= '0' && c <= '9'; }

/// Classifies `line` as the check pass does. Returns DOT_LINE with the values
/// in `dot`; otherwise changes nothing. Takes any bytes: a line the check pass would refuse reads
/// as a comment, and a value it would refuse reads as some value within 1e150.
LineKind parse_dot_line(std::string_view line, DotRecord& dot);

/// The most values after the radius that a dot line's colour takes.
inline constexpr int kMaxColourValues = 3;

/// parse_dot_line, and the first `count` (at most kMaxColourValues) values after the radius
/// into `values`: 0 for each that is missing. Changes nothing of either unless DOT_LINE.
LineKind parse_dot_line_and_values(std::string_view line, DotRecord& dot, int count,
                                   double* values);

/// parse_dot_line into the pair's current dot.
LineKind parse_current_dot(DotPair& pair, std::string_view line);
/// parse_dot_line into the pair's next dot.
LineKind parse_next_dot(DotPair& pair, std::string_view line);

/// The value of a text as atof reads it ("-", "." and "" give 0; "-0" gives -0).
double parse_dot_value(std::string_view text);

/// Sets the deltas, their absolute values, the length projected on x-z and the signs.
void compute_pair_deltas(DotPair& pair);

}  // namespace klyx
