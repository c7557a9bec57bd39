// One conversion from start to end: the program's entry.
#pragma once

namespace klyx {

/// Runs the program on its command line and returns the exit code. Nothing
/// escapes: every failure ends in a message and a code.
int run_klyx(int argc, char** argv);

}  // namespace klyx
