/*
 * Pulls lines until one parses as a dot, which it hands over with any group break met on the way.
 */
#include "dots/dot_source.h"

#include <string_view>

namespace klyx {

bool LineDotSource::next_dot(DotRecord& dot, bool& new_group, double* values) {
  new_group = false;
  std::string_view line;
  while (lines_.next_line(line)) {
    const LineKind kind = value_count_ > 0
                              ? parse_dot_line_and_values(line, dot, value_count_, values)
                              : parse_dot_line(line, dot);
    if (kind == DOT_LINE) return true;
    // Comment lines that follow do not clear it.
    if (kind == EMPTY_LINE) new_group = true;
  }
  return false;
}

}  // namespace klyx
