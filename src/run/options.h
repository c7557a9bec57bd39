// The settings of one run, and the command line that sets them.
#pragma once

#include <string>
#include <vector>

#include "format/writer.h"

namespace klyx {

/// The ray tracer a scene file is written for.
enum TargetRenderer { POVRAY = 0, VIVID = 1, POLYRAY = 2 };

/// Exit codes of the program.
enum ExitCode { EXIT_OK = 0, EXIT_FAILURE_RUN = 1, EXIT_USAGE = 2 };

/// Everything the command line can set; read-only once parsed. Flags are 0 or 1.
struct RunOptions {
  std::string input_path = "KLYX.KLX";
  std::string output_path = "KLYX.POV";
  std::string object_name = "YourThing";
  TargetRenderer target = POVRAY;
  int precision = 6;
  double fudge_percent = 0.0;
  int optimized_spheres = 0;
  int no_declared_connectors = 0;
  int close_loop = 0;
  int multiple_composites = 0;
  int spheres_only = 0;
  int connectors_only = 0;
  int bounding_summary = 0;
  int cylinders_only = 0;
  int pre_texture_transforms = 0;
  int quiet = 0;
};

/// How parsing ended. Only RUN carries options worth using.
enum class ParseStatus {
  RUN,
  HELP,
  VERSION,
  UNRECOGNISED,
  CONFLICT_CLOSE_AND_MULTIPLE,
  CONFLICT_CONNECTORS_AND_SPHERES,
};

struct ParseOutcome {
  ParseStatus status = ParseStatus::RUN;
  RunOptions options;
};

/// Parses the arguments after the program name (argv[1..argc-1]). Prints nothing.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments);

/// The two conflict messages, as printed.
inline constexpr const char* kConflictCloseAndMultiple =
    "\nSorry, you cannot combine the /m and /c parameters\n";
inline constexpr const char* kConflictConnectorsAndSpheres =
    "\nSorry, you cannot combine the /s and /t parameters\n";

/// Writes the three banner lines (no line end after the last).
void print_banner(Writer& console);

/// Writes the usage text and returns `exit_code`, for the caller to end the run with.
int print_usage_and_exit(Writer& console, int exit_code);

}  // namespace klyx
