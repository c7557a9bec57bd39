/*
 * Turns the command's arguments into a ParseOutcome: settled options, perhaps with a warning, or a
 * status and a text that stop the run. The arguments are swept several times: for silence, help
 * and version first, then for the long options with their values, and last for the short options
 * left over. Checks on combinations, the choice of format and the defaults follow, since they
 * depend on all that was given. The small matchers take one text each and return nothing for what
 * they refuse, leaving the message to the parser. The printers at the end write the banner and the
 * two help texts, the long one from the same option table the parser searches.
 */
#include "run/options.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "dots/smooth.h"
#include "dots/swc.h"
#include "run/names.h"

namespace klyx {
namespace {

// Changes ASCII capitals alone, whatever the locale, so the bytes of a UTF-8 name pass through as
// they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `arg` is `name` in any mix of case, bare or after exactly one "/" or "-".
bool matches_exactly(std::string_view arg, std::string_view name) {
  // One prefix character comes off, not more: "/c1" and "-c1" become "c1", while "--c1" keeps a
  // "-" and fails on its length.
  if (!arg.empty() && (arg.front() == '/' || arg.front() == '-')) arg.remove_prefix(1);
  if (arg.size() != name.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    // Only `arg` is lowered, so `name` must be passed in lower case.
    if (lower(arg[i]) != name[i]) return false;
  }
  return true;
}

// A precision 0 to 10: plain digits, no sign, no leading zero, bare or after one "/" or "-".
std::optional<int> match_precision(std::string_view arg) {
  if (!arg.empty() && (arg.front() == '/' || arg.front() == '-')) arg.remove_prefix(1);
  // The one precision with two digits; "05" and "11" fit neither test and are refused.
  if (arg == "10") return 10;
  if (arg.size() == 1 && arg[0] >= '0' && arg[0] <= '9') return arg[0] - '0';
  return std::nullopt;
}

// "-q" and "--quiet" exactly, as spelt: a bare "q" stays unknown.
bool is_long_option(std::string_view arg, LongOptionId id) {
  // The table is searched by exact spelling, so case counts here, unlike in the short options.
  const LongOption* const option = find_long_option(arg);
  return option != nullptr && option->id == id;
}

// The parser asks this twice, once to note the switch and once to skip it. Both must agree, or a
// noted "-q" would go on to the short options as unknown.
bool is_silent_switch(std::string_view arg) {
  return arg == "-q" || is_long_option(arg, LongOptionId::QUIET);
}

// These characters both lead up to the letter and end the value after it. An attached value
// therefore cannot hold a "/", "-" or blank; a path with one comes whole through the separate
// form, "/O dir/a.obj".
bool is_stop(char c) { return c == '/' || c == '-' || c == ' '; }

// The attached-value scanner: skips leading "/", "-" and blanks, wants `letter`
// in either case, then collects up to the next "/", "-", blank or the end.
std::optional<std::string> scan_attached(std::string_view arg, char letter) {
  std::size_t i = 0;
  while (i < arg.size() && is_stop(arg[i])) ++i;
  // For "/Oout.stl" the scan passes "/", finds the O, and returns "out.stl".
  if (i == arg.size() || lower(arg[i]) != letter) return std::nullopt;
  ++i;
  std::size_t end = i;
  while (end < arg.size() && !is_stop(arg[end])) ++end;
  // Empty when nothing follows the letter: "/O" alone gives an empty text, not std::nullopt.
  return std::string(arg.substr(i, end - i));
}

// atof of a text, then its absolute value; std::nullopt when that is no
// number a bounding radius can be computed with.
std::optional<double> parse_fudge(const std::string& text) {
  // atof reads the number a text starts with and gives 0 when there is none, so "5%" is 5, "-5" is
  // 5 and "abc" is 0. An "inf" or "nan" is read as such and refused on the next line.
  const double value = std::fabs(std::atof(text.c_str()));
  if (!std::isfinite(value) || value > 1e150) return std::nullopt;
  return value;
}

// The N of "--smooth N": plain digits, no sign, no leading zero, 1 to 100.
std::optional<int> match_smooth_steps(std::string_view text) {
  // At most three digits keep the sum below at 999 or less, so it cannot overflow. The test for a
  // leading 0 refuses "0" itself as well as "07".
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // "101" gets through the digit tests and is stopped here.
  if (value < kMinSmoothSteps || value > kMaxSmoothSteps) return std::nullopt;
  return value;
}

// The N of "--sides N": plain digits, no sign, no leading zero, 3 to 256.
std::optional<int> match_sides(std::string_view text) {
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // "256" builds up as 2, 25, 256; "300" also passes the loop and fails the range test after it.
    value = value * 10 + (c - '0');
  }
  if (value < kMinSides || value > kMaxSides) return std::nullopt;
  return value;
}

// One angle of "--view AZ,EL": an optional "-", digits, and at most one "."
// with digits after it, as a dots file writes a number.
std::optional<double> match_angle(std::string_view text) {
  // The sign is stepped over once, so a second "-" fails in the loop, as do "+", blanks and the
  // "e" of an exponent.
  std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  std::size_t digits = 0, points = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] == '.') {
      ++points;
    } else if (text[k] >= '0' && text[k] <= '9') {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // The digit count must be tested first: an empty text has none, so back() is not called on it.
  // ".5" passes, while "-", "5." and "1.2.3" are refused.
  if (digits == 0 || digits > 12 || points > 1 || text.back() == '.') return std::nullopt;
  return std::atof(std::string(text).c_str());
}

// "AZ,EL": an azimuth from -360 to 360 and an elevation from -90 to 90.
bool match_view(std::string_view text, double& azimuth, double& elevation) {
  // The split is at the first comma. A second one stays in the elevation's text, where match_angle
  // refuses it, so "30,20,10" fails.
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  const std::optional<double> a = match_angle(text.substr(0, comma));
  const std::optional<double> e = match_angle(text.substr(comma + 1));
  if (!a || !e || std::fabs(*a) > 360.0 || std::fabs(*e) > 90.0) return false;
  // Set once both angles have passed, so a refused text leaves the caller's values as they were.
  azimuth = *a;
  elevation = *e;
  return true;
}

// The default output name of each language.
const char* default_output_path(TargetRenderer target) {
  // Vivid, Polyray and both POV-Ray targets share the last name.
  switch (target) {
    case OBJ:
      return "KLYX.OBJ";
    case STL:
      return "KLYX.STL";
    case GLB:
      return "KLYX.GLB";
    case HTML:
      return "KLYX.HTML";
    default:
      return "KLYX.POV";
  }
}

// The option that chose `o.target`, as the user wrote it.
std::string_view format_option(const RunOptions& o) {
  switch (o.target) {
    case VIVID:
      return "/v";
    case POLYRAY:
      return "/x";
    case POV37:
      // Both options set the target POV37, and the flag tells them apart. When both are given, the
      // message names --standalone.
      return o.standalone == 1 ? "--standalone" : "--pov37";
    case OBJ:
      return "--obj";
    case STL:
      return "--stl";
    case GLB:
      return "--glb";
    case HTML:
      return "--html";
    default:
      return "the POV-Ray scene";
  }
}

// Modes are matched as spelt, in lower case: "RGB" is refused.
std::optional<ColourMode> match_colour_mode(std::string_view text) {
  if (text == "rgb") return RGB_COLOUR;
  if (text == "value") return VALUE_COLOUR;
  if (text == "chain") return CHAIN_COLOUR;
  if (text == "group") return GROUP_COLOUR;
  return std::nullopt;
}

std::optional<ColourMapName> match_colour_map(std::string_view text) {
  if (text == "viridis") return VIRIDIS;
  if (text == "rainbow") return RAINBOW;
  return std::nullopt;
}

}  // namespace

// The pointer leads into the option table itself, so callers may keep it. nullptr means that `arg`
// is no long option, which for the parser is no fault yet: the short options are tried next.
const LongOption* find_long_option(std::string_view arg) {
  for (const LongOption& option : kLongOptions) {
    if (arg == option.name) return &option;
  }
  return nullptr;
}

// Stops at the first fault, so the options are settled only when no status has been set on the
// way; until then they may be half filled. A run that goes ahead keeps the status ParseOutcome
// starts with.
ParseOutcome parse_command_line(const std::vector<std::string>& arguments) {
  ParseOutcome outcome;
  RunOptions& o = outcome.options;
  // Known first, so that a command line that fails still prints nothing on
  // standard output.
  for (const std::string& arg : arguments) {
    if (is_silent_switch(arg)) o.silent = 1;
  }
  // Help is looked for before anything can be refused, so "--sides 2 /?" shows the help and not
  // the fault. It also comes before the version when both are asked for.
  for (const std::string& arg : arguments) {
    const bool long_help = is_long_option(arg, LongOptionId::HELP);
    if (long_help || arg == "-h" || arg == "/?" || arg == "-?") {
      outcome.status = ParseStatus::HELP;
      outcome.list_long_options = long_help;
      return outcome;
    }
  }
  for (const std::string& arg : arguments) {
    if (is_long_option(arg, LongOptionId::VERSION)) {
      outcome.status = ParseStatus::VERSION;
      return outcome;
    }
  }

  // The scene-language switches, "--smooth N", "--sides N", "--color MODE"
  // and "--colormap MAP" are taken out before the slash options are read; of
  // several of one of them the last one counts.
  bool pov37 = false;
  bool sides_given = false;
  // Goes up when a mesh format differs from the one before it, so "--obj --obj" counts 1 and is
  // accepted, while "--obj --stl" counts 2 and is refused after the loops.
  int mesh_switches = 0;
  TargetRenderer mesh = POVRAY;
  bool colour_map_given = false;
  // Points into `arguments`, in the same order with the long options and their values left out.
  // "/O --obj a.obj" leaves "/O" next to "a.obj", so the name still reaches its option.
  std::vector<const std::string*> rest;
  rest.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (is_silent_switch(arg)) continue;  // noted above
    const LongOption* const option = find_long_option(arg);
    if (option == nullptr) {
      rest.push_back(&arg);
      continue;
    }
    switch (option->id) {
      case LongOptionId::POV37:
        pov37 = true;
        break;
      case LongOptionId::STANDALONE:
        // --standalone is a --pov37 scene with a flag on top, so the checks for --pov37 hold for
        // it too.
        pov37 = true;
        o.standalone = 1;
        break;
      case LongOptionId::SMOOTH: {
        const std::optional<int> steps =
            i + 1 < arguments.size() ? match_smooth_steps(arguments[i + 1]) : std::nullopt;
        if (!steps) {
          outcome.status = ParseStatus::BAD_SMOOTH_STEPS;
          outcome.problem = "--smooth needs a whole number from 1 to 100 after it";
          return outcome;
        }
        o.smooth_steps = *steps;
        // Steps over the value. Left in, the 2 of "--smooth 2" would be read as a short option and
        // set the precision.
        ++i;
        break;
      }
      case LongOptionId::OBJ:
      case LongOptionId::STL:
      case LongOptionId::GLB:
      case LongOptionId::HTML: {
        const TargetRenderer chosen = option->id == LongOptionId::OBJ   ? OBJ
                                      : option->id == LongOptionId::STL ? STL
                                      : option->id == LongOptionId::GLB ? GLB
                                                                        : HTML;
        if (mesh_switches == 0 || chosen != mesh) ++mesh_switches;
        mesh = chosen;
        break;
      }
      case LongOptionId::SIDES: {
        const std::optional<int> sides =
            i + 1 < arguments.size() ? match_sides(arguments[i + 1]) : std::nullopt;
        if (!sides) {
          outcome.status = ParseStatus::BAD_SIDES;
          outcome.problem = "--sides needs a whole number from 3 to 256 after it";
          return outcome;
        }
        o.sides = *sides;
        // Whether the target takes sides cannot be judged yet: the format may come from a later
        // option or from the output name's suffix.
        sides_given = true;
        ++i;
        break;
      }
      case LongOptionId::COLOUR: {
        const std::optional<ColourMode> mode =
            i + 1 < arguments.size() ? match_colour_mode(arguments[i + 1]) : std::nullopt;
        if (!mode) {
          outcome.status = ParseStatus::BAD_COLOUR_MODE;
          // Quotes the argument as it was given, not a fixed name.
          outcome.problem = std::string(arg) + " needs rgb, value, chain or group after it";
          return outcome;
        }
        o.colour = *mode;
        ++i;
        break;
      }
      case LongOptionId::COLOUR_MAP: {
        const std::optional<ColourMapName> map =
            i + 1 < arguments.size() ? match_colour_map(arguments[i + 1]) : std::nullopt;
        if (!map) {
          outcome.status = ParseStatus::BAD_COLOUR_MAP;
          outcome.problem = std::string(arg) + " needs viridis or rainbow after it";
          return outcome;
        }
        o.colour_map = *map;
        // --color may still follow, so whether a map can be used is checked after the loops.
        colour_map_given = true;
        ++i;
        break;
      }
      case LongOptionId::SWC:
        o.tree = 1;
        break;
      case LongOptionId::VIEW:
        // The bounds test comes first, so arguments[i + 1] is not read when --view is the last
        // argument.
        if (i + 1 >= arguments.size() ||
            !match_view(arguments[i + 1], o.view_azimuth, o.view_elevation)) {
          outcome.status = ParseStatus::BAD_VIEW;
          outcome.problem =
              "--view needs AZIMUTH,ELEVATION in degrees after it, such as 30,20 "
              "(azimuth -360 to 360, elevation -90 to 90)";
          return outcome;
        }
        o.view_given = 1;
        ++i;
        break;
      case LongOptionId::QUIET:  // noted above
      case LongOptionId::HELP:
      case LongOptionId::VERSION:
        break;  // taken above, before anything else
    }
  }

  // Left unset when not given, so that an empty value can be told from none: an empty object name
  // is kept and checked, not replaced by the default.
  std::optional<std::string> input_path, output_path, object_name;
  std::optional<int> precision;
  const std::size_t count = rest.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& arg = *rest[i];
    const bool has_next = i + 1 < count;
    std::optional<std::string> attached;
    std::optional<int> digits;
    if (matches_exactly(arg, "c1")) {
      o.cylinders_only = 1;
    } else if (matches_exactly(arg, "sc")) {
      o.pre_texture_transforms = 1;
    } else if (matches_exactly(arg, "s")) {
      o.optimized_spheres = 1;
    } else if (matches_exactly(arg, "d")) {
      o.no_declared_connectors = 1;
    } else if (matches_exactly(arg, "c")) {
      o.close_loop = 1;
    } else if (matches_exactly(arg, "m")) {
      o.multiple_composites = 1;
    } else if (matches_exactly(arg, "k")) {
      // Accepted for old command lines; it changes nothing.
    } else if (matches_exactly(arg, "p")) {
      o.spheres_only = 1;
    } else if (matches_exactly(arg, "t")) {
      o.connectors_only = 1;
    } else if (matches_exactly(arg, "v")) {
      // /v and /x write the same field, so the last of them stands. A clash with a long format
      // option is found after the loop.
      o.target = VIVID;
    } else if (matches_exactly(arg, "x")) {
      o.target = POLYRAY;
    } else if (matches_exactly(arg, "b")) {
      o.bounding_summary = 1;
    } else if ((digits = match_precision(arg))) {
      // Kept apart from the options until the end, where 6 stands in if none was given.
      precision = *digits;
    } else if (matches_exactly(arg, "o") && has_next) {
      // This branch must come before the attached form, which would also accept a bare "/O" and
      // give an empty name. That is what a "/O" at the very end gets. The input and object names
      // work the same way.
      output_path = *rest[++i];
    } else if ((attached = scan_attached(arg, 'o'))) {
      output_path = *attached;
    } else if (matches_exactly(arg, "i") && has_next) {
      input_path = *rest[++i];
    } else if ((attached = scan_attached(arg, 'i'))) {
      input_path = *attached;
    } else if (matches_exactly(arg, "n") && has_next) {
      object_name = *rest[++i];
    } else if ((attached = scan_attached(arg, 'n'))) {
      object_name = *attached;
    } else if (matches_exactly(arg, "f") && has_next) {
      const std::optional<double> fudge = parse_fudge(*rest[++i]);
      if (!fudge) {
        outcome.status = ParseStatus::UNRECOGNISED;
        // `i` was moved on by the call above, so this quotes the value and not the "/f".
        outcome.problem = "cannot use '" + *rest[i] + "' as the bounding fudge";
        return outcome;
      }
      o.fudge_percent = *fudge;
    } else if ((attached = scan_attached(arg, 'f'))) {
      // A "/f" at the very end has an empty value, which atof reads as 0.
      const std::optional<double> fudge = parse_fudge(*attached);
      if (!fudge) {
        outcome.status = ParseStatus::UNRECOGNISED;
        outcome.problem = "cannot use '" + *attached + "' as the bounding fudge";
        return outcome;
      }
      o.fudge_percent = *fudge;
    } else if (matches_exactly(arg, "^")) {
      o.quiet = 1;
    } else {
      outcome.status = ParseStatus::UNRECOGNISED;
      outcome.problem = "unknown option '" + arg + "'";
      return outcome;
    }
  }

  // Checked after the loop, so the order in which the two options were given does not matter.
  if (o.close_loop == 1 && o.multiple_composites == 1) {
    outcome.status = ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE;
    outcome.problem = "/m and /c cannot be combined";
    return outcome;
  }
  if (o.connectors_only == 1 && o.spheres_only == 1) {
    outcome.status = ParseStatus::CONFLICT_CONNECTORS_AND_SPHERES;
    outcome.problem = "/p and /t cannot be combined";
    return outcome;
  }
  // Taken before a suffix can set the target, so that it tells a format asked for by an option
  // from one the name picks.
  const bool format_given = pov37 || mesh_switches > 0 || o.target != POVRAY;
  if (pov37) {
    // One scene language per file: a second one is a usage error.
    if (o.target != POVRAY) {
      outcome.status = ParseStatus::UNRECOGNISED;
      // So far only /v and /x can have changed the target, so these two messages cover the cases.
      outcome.problem = o.target == VIVID ? "--pov37 and /v cannot be combined"
                                          : "--pov37 and /x cannot be combined";
      return outcome;
    }
    o.target = POV37;
  }
  if (mesh_switches > 0) {
    // A mesh replaces the scene: no second output language beside it.
    if (mesh_switches > 1 || o.target != POVRAY) {
      outcome.status = ParseStatus::CONFLICT_MESH;
      outcome.problem = mesh_switches > 1   ? "--obj, --stl, --glb and --html cannot be combined"
                        : pov37             ? "a mesh format and --pov37 cannot be combined"
                        : o.target == VIVID ? "a mesh format and /v cannot be combined"
                                            : "a mesh format and /x cannot be combined";
      return outcome;
    }
    o.target = mesh;
  }
  // A scene file named for a format is written in it; named for another
  // format than the one asked for, it would be a file of the wrong kind.
  const std::optional<TargetRenderer> named =
      output_path ? format_named_by(*output_path) : std::nullopt;
  // Needs both a name with a format suffix and a format option. With "/O out.stl", --obj is
  // refused, --stl agrees, and no format option leaves the choice to the name.
  if (named && format_given && *named != o.target) {
    const std::string_view suffix = suffix_of(*named);
    outcome.status = ParseStatus::CONFLICT_SUFFIX;
    // The ending is cut from the name as typed and the option from the lower-case suffix: for
    // "A.STL" the text says that a name ending in .STL is for --stl.
    outcome.problem = std::string(format_option(o)) + " cannot write '" + *output_path +
                      "': a name ending in " +
                      output_path->substr(output_path->size() - suffix.size()) + " is for --" +
                      std::string(suffix.substr(1));
    return outcome;
  }
  // Must come before the checks below, which judge the final target: "/O a.stl --sides 8" is
  // accepted because the target is STL by then.
  if (named) o.target = *named;
  if (sides_given && o.target != OBJ && o.target != STL && o.target != GLB && o.target != HTML) {
    outcome.status = ParseStatus::SIDES_WITHOUT_MESH;
    outcome.problem = "--sides needs --obj, --stl, --glb or --html";
    return outcome;
  }
  // STL is not among these, so a colour with an ".stl" name is refused even when no format option
  // was given.
  if (o.colour != NO_COLOUR && o.target != POV37 && o.target != OBJ && o.target != GLB &&
      o.target != HTML) {
    outcome.status = ParseStatus::COLOUR_WITHOUT_TARGET;
    outcome.problem = "--color works only with --pov37, --obj, --glb and --html";
    return outcome;
  }
  // The target alone is not enough here: plain --pov37 has the same target as --standalone but
  // takes no view.
  if (o.view_given == 1 && o.standalone != 1 && o.target != HTML) {
    outcome.status = ParseStatus::VIEW_WITHOUT_PICTURE;
    outcome.problem = "--view needs --standalone or --html";
    return outcome;
  }
  // No colour at all, rgb and group each refuse a map.
  if (colour_map_given && o.colour != VALUE_COLOUR && o.colour != CHAIN_COLOUR) {
    outcome.status = ParseStatus::COLOUR_MAP_WITHOUT_MAPPED_COLOUR;
    outcome.problem = "--colormap needs --color value or --color chain";
    return outcome;
  }
  o.object_name = object_name ? *object_name : "YourThing";
  // A --pov37 scene is read by POV-Ray as it is: a name it cannot declare
  // stops it. The legacy scene keeps its bytes, with a warning.
  if (!is_declarable_name(o.object_name)) {
    if (o.target == POV37) {
      outcome.status = ParseStatus::BAD_NAME;
      outcome.problem =
          std::string(format_option(o)) + " cannot declare '" + o.object_name + "': " + kNameRule;
      return outcome;
    }
    // Vivid, Polyray, the meshes and the page pass both tests and get neither the fault nor the
    // warning.
    if (o.target == POVRAY) {
      outcome.warning = "warning: the scene will not parse: POV-Ray cannot declare '" +
                        o.object_name + "' (" + kNameRule + ")";
    }
  }
  o.input_path = input_path ? *input_path : "KLYX.KLX";
  // The path is known only now, so the checks on trees stand here, where a tree named by its
  // suffix and one asked for by option are treated alike.
  if (is_swc_path(o.input_path)) o.tree = 1;
  if (o.tree == 1 && o.close_loop == 1) {
    outcome.status = ParseStatus::TREE_AND_CLOSE;
    outcome.problem =
        "/c cannot be used with an SWC tree: a tree has no last dot to join to its first";
    return outcome;
  }
  if (o.tree == 1 && o.colour == RGB_COLOUR) {
    outcome.status = ParseStatus::TREE_AND_RGB;
    outcome.problem = "--color rgb cannot be used with an SWC tree: its lines hold no colour";
    return outcome;
  }
  // Waits for the final target, as the default name follows the format: --glb alone gives
  // KLYX.GLB.
  o.output_path = output_path ? *output_path : default_output_path(o.target);
  o.precision = precision ? *precision : 6;
  return outcome;
}

// Each line starts with its newline and the last is left open, so what is printed next must begin
// with one, as the usage does.
void print_banner(Writer& console) {
  console.put("\n>>   Klyxmaker 2.0");
  console.put("\n     Dots to ray-traced tubes     ");
  console.put("\n     Type klyx /? for options     ");
}

// Does not end the process: it writes the text and hands `exit_code` back for the caller to
// return.
int print_usage_and_exit(Writer& console, int exit_code) {
  console.put(
      "\nSyntax: KLYX /Iinfile /Ooutfile /Nobjectname /s /d /c /m /# /f# /v /x /p /t /b /c1"
      "\ninfile     --- default name = klyx.klx"
      "\noutfile    --- default name = klyx.pov"
      "\nobjectname --- default name = YourThing"
      "\n/s         --- use optimized Spheres instead of quadric spheres"
      "\n/d         --- do not include #declared connectors in output"
      "\n/c         --- Connect 1st and last dots"
      "\n/m         --- create multiple autonomous composites"
      "\n/#         --- precision value of output - default = 6 decimal places"
      "\n/f#        --- bounding Fudge factor - default = 0 % of primary bound value"
      "\n/v         --- generate Vivid output instead of PoVRAY"
      "\n               this option will cause KLYX to ignore PoVRAY-specific options"
      "\n/x         --- generate PolyRay output instead of PoVRAY"
      "\n/p         --- generate sPheres only"
      "\n/t         --- generate connecTors only"
      "\n/b         --- include bounding summary in output"
      "\n/c1        --- force use of cylindrical connectors only"
      "\n/sc        --- add pre-texture-application transforms"
      "\n");
  return exit_code;
}

void print_long_options(Writer& console) {
  // The usage's own layout, with a column wide enough for the longest name.
  static constexpr std::size_t kColumn = 16;
  static constexpr char kBlanks[] = "                ";
  // sizeof counts the closing zero byte as well, hence the - 1. Changing the column without the
  // blanks stops the build.
  static_assert(sizeof kBlanks - 1 == kColumn, "one blank per column");
  console.put("\nLong options:");
  for (const LongOption& option : kLongOptions) {
    std::size_t width = option.name.size();
    console.put('\n');
    console.put(option.name);
    if (!option.argument.empty()) {
      console.put(' ');
      console.put(option.argument);
      // The 1 is the blank between the name and its argument: a name of 7 and an argument of 1
      // take 9 columns and leave 7 blanks.
      width += 1 + option.argument.size();
    }
    // Takes the first so many of the blanks. The comparison guards the unsigned subtraction, which
    // would wrap round for a wide entry; an entry of 16 or more gets a single blank, so the text
    // stays apart from it.
    console.put(std::string_view(kBlanks, width < kColumn ? kColumn - width : 1));
    console.put("--- ");
    console.put(option.text);
  }
  // Each line above begins with its newline, so the last one is closed here.
  console.put('\n');
}

}  // namespace klyx
