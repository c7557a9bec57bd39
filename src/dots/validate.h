// The check pass: every line of the dots file is tested before anything is written.
#pragma once

#include <string>

#include "dots/line_source.h"
#include "format/writer.h"

namespace klyx {

/// Tests every line of `dots` from its start, reporting on `console` under a
/// running counter of dot lines. Returns true when the file passed, with
/// `dots` rewound; false when some line is faulty (the report is complete).
bool validate_dots_file(LineSource& dots, Writer& console, const std::string& input_path);

/// The message for one dot line, or nullptr when it passes. `remembered` holds
/// the x, y, z texts of the last dot line compared; `compare` false skips the
/// same-coordinates check (the line is then neither compared nor remembered).
const char* check_dot_line(std::string_view line, std::string (&remembered)[3], bool compare);

}  // namespace klyx
