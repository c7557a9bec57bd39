// The command line that sets a run's options, and its fixed console texts.
#pragma once

#include <string>
#include <vector>

#include "format/writer.h"
#include "options/run_options.h"

namespace klyx {

/// Exit codes of the program.
enum ExitCode { EXIT_OK = 0, EXIT_FAILURE_RUN = 1, EXIT_USAGE = 2 };

/// How parsing ended. Only RUN carries options worth using.
enum class ParseStatus {
  RUN,
  HELP,
  VERSION,
  UNRECOGNISED,
  CONFLICT_CLOSE_AND_MULTIPLE,
  CONFLICT_CONNECTORS_AND_SPHERES,
  BAD_SMOOTH_STEPS,
};

struct ParseOutcome {
  ParseStatus status = ParseStatus::RUN;
  RunOptions options;   // when not RUN, only `silent` is set
  std::string problem;  // when not RUN, HELP or VERSION: what is wrong, for standard error
};

/// Parses the arguments after the program name (argv[1..argc-1]). Prints nothing.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments);

/// The two conflict messages, as printed.
inline constexpr const char* kConflictCloseAndMultiple =
    "\nSorry, you cannot combine the /m and /c parameters\n";
inline constexpr const char* kConflictConnectorsAndSpheres =
    "\nSorry, you cannot combine the /s and /t parameters\n";

/// Printed, before the usage text, when --smooth has no whole number from 1 to 100 after it.
inline constexpr const char* kBadSmoothSteps =
    "\nSorry, --smooth needs a whole number from 1 to 100 after it\n";

/// Writes the three banner lines (no line end after the last).
void print_banner(Writer& console);

/// Writes the usage text and returns `exit_code`, for the caller to end the run with.
int print_usage_and_exit(Writer& console, int exit_code);

}  // namespace klyx
