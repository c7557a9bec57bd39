// The command line that sets a run's options, and its fixed console texts.
#pragma once

#include <string>
#include <string_view>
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
  BAD_SIDES,
  CONFLICT_MESH,
  SIDES_WITHOUT_MESH,
  BAD_COLOUR_MODE,
  BAD_COLOUR_MAP,
  COLOUR_WITHOUT_TARGET,
  COLOUR_MAP_WITHOUT_MAPPED_COLOUR,
  CONFLICT_SUFFIX,
  BAD_NAME,
  TREE_AND_CLOSE,
  TREE_AND_RGB,
  BAD_VIEW,
  VIEW_WITHOUT_PICTURE,
};

struct ParseOutcome {
  ParseStatus status = ParseStatus::RUN;
  /// HELP asked for by --help: the long options follow the usage text.
  bool list_long_options = false;
  RunOptions options;   // when not RUN, only `silent` is set
  std::string problem;  // when not RUN, HELP or VERSION: what is wrong, for standard error
  std::string warning;  // when RUN: what the run will still do wrong, for standard error
};

/// What a long option does, for the parser's dispatch.
enum class LongOptionId {
  POV37,
  STANDALONE,
  SMOOTH,
  OBJ,
  STL,
  GLB,
  HTML,
  SIDES,
  COLOUR,
  COLOUR_MAP,
  SWC,
  VIEW,
  QUIET,
  HELP,
  VERSION
};

/// A long option as the parser takes it (its name written exactly so) and as
/// --help lists it.
struct LongOption {
  LongOptionId id;
  std::string_view name;      // "--smooth"
  std::string_view argument;  // the word after it in --help ("N"), or empty
  std::string_view text;      // what it does, as --help says it
};

/// Every long option the parser accepts, in the order --help lists them. The
/// parser finds long options only here, so a new one needs its row.
inline constexpr LongOption kLongOptions[] = {
    {LongOptionId::POV37, "--pov37", "", "generate POV-Ray 3.7 output instead of PoVRAY"},
    {LongOptionId::STANDALONE, "--standalone", "",
     "as --pov37, with a camera, lights and a background"},
    {LongOptionId::SMOOTH, "--smooth", "N",
     "a smooth curve: N dots (1 to 100) between every two dots"},
    {LongOptionId::OBJ, "--obj", "", "write the tube as an OBJ mesh (default name KLYX.OBJ)"},
    {LongOptionId::STL, "--stl", "", "write the tube as a binary STL mesh (default name KLYX.STL)"},
    {LongOptionId::GLB, "--glb", "",
     "write the tube as a glTF binary mesh (default name KLYX.GLB)"},
    {LongOptionId::HTML, "--html", "", "write the tube as a browser page (default name KLYX.HTML)"},
    {LongOptionId::SIDES, "--sides", "N",
     "a mesh's vertices around the tube, 3 to 256 (default 16)"},
    {LongOptionId::COLOUR, "--color", "MODE", "a colour per dot: rgb, value, chain or group"},
    {LongOptionId::COLOUR, "--colour", "MODE", "the same as --color"},
    {LongOptionId::COLOUR_MAP, "--colormap", "MAP",
     "the map of value and chain: viridis (default) or rainbow"},
    {LongOptionId::COLOUR_MAP, "--colourmap", "MAP", "the same as --colormap"},
    {LongOptionId::SWC, "--swc", "",
     "read the input as an SWC tree (a .swc name in any case does too)"},
    {LongOptionId::VIEW, "--view", "AZ,EL",
     "--standalone and --html seen from azimuth AZ, elevation EL (degrees)"},
    {LongOptionId::QUIET, "--quiet", "",
     "nothing on standard output (faults still on standard error)"},
    {LongOptionId::HELP, "--help", "", "show this text"},
    {LongOptionId::VERSION, "--version", "", "show the version"},
};

/// The row of kLongOptions named `arg`, or nullptr.
const LongOption* find_long_option(std::string_view arg);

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

/// Printed, before the usage text, when --sides has no whole number from 3 to 256 after it.
inline constexpr const char* kBadSides =
    "\nSorry, --sides needs a whole number from 3 to 256 after it\n";
/// Printed when a mesh format meets another output language.
inline constexpr const char* kConflictMesh =
    "\nSorry, choose one of --obj, --stl, --glb and --html, without /v, /x or --pov37\n";
/// Printed when --sides comes without a mesh format.
inline constexpr const char* kSidesWithoutMesh =
    "\nSorry, --sides is for meshes: add --obj, --stl, --glb or --html\n";
/// Printed, before the usage text, when --color or --colormap has no known word after it.
inline constexpr const char* kBadColourMode =
    "\nSorry, --color needs rgb, value, chain or group after it\n";
inline constexpr const char* kBadColourMap =
    "\nSorry, --colormap needs viridis or rainbow after it\n";

/// --color with a language that writes one colour for the whole object.
inline constexpr const char* kColourWithoutTarget =
    "\nSorry, --color works only with --pov37, --obj, --glb and --html\n";

/// --colormap without a --color that goes through a map.
inline constexpr const char* kColourMapWithoutMappedColour =
    "\nSorry, --colormap needs --color value or --color chain\n";

/// /c with a tree, which has no last dot to join to its first.
inline constexpr const char* kTreeAndClose =
    "\nSorry, /c joins a chain's last dot to its first: a tree (SWC) has no such ends\n";
/// --color rgb with a tree, whose lines hold no colour.
inline constexpr const char* kTreeAndRgb =
    "\nSorry, --color rgb needs colour values, which an SWC file has not: "
    "try value, chain or group\n";
/// Printed, before the usage text, when --view has no AZIMUTH,ELEVATION after it.
inline constexpr const char* kBadView =
    "\nSorry, --view needs AZIMUTH,ELEVATION in degrees after it, such as --view 30,20\n";
/// --view with an output that has no view of its own.
inline constexpr const char* kViewWithoutPicture =
    "\nSorry, --view works only with --standalone and --html\n";

/// Writes the three banner lines (no line end after the last).
void print_banner(Writer& console);

/// Writes the usage text and returns `exit_code`, for the caller to end the run with.
int print_usage_and_exit(Writer& console, int exit_code);

/// Writes the section of --help after the usage text: a line per long option.
void print_long_options(Writer& console);

}  // namespace klyx
