// Runs the real binary on bad input and in faulty surroundings: missing and
// odd files, huge lines, stray bytes, write failures, a scene path that names
// the dots file, many dots, and pairs of dots that have no ordinary connector.
// Each case checks the console, the exit code and the files left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::read_file;
using klyx_test::run_klyx_in;
using klyx_test::RunResult;
using klyx_test::write_file;
using namespace std::string_literals;

namespace {

// A fresh, empty working directory for one case.
fs::path make_work_dir(const std::string& name) {
  return klyx_test::make_fresh_dir("klyx_fault_" + name);
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// printf's spellings of a number that is not finite, in either case.
bool holds_non_finite(const std::string& scene) {
  for (std::size_t i = 0; i + 3 <= scene.size(); ++i) {
    const char a = static_cast<char>(scene[i] | 0x20);
    const char b = static_cast<char>(scene[i + 1] | 0x20);
    const char c = static_cast<char>(scene[i + 2] | 0x20);
    if ((a == 'n' && b == 'a' && c == 'n') || (a == 'i' && b == 'n' && c == 'f')) return true;
  }
  return false;
}

std::string visible(const std::string& s) {
  std::string v;
  for (const char c : s.substr(0, 2000)) {
    if (c == '\n')
      v += "\\n";
    else if (c == '\r')
      v += "\\r";
    else
      v += c;
  }
  return v;
}

const std::string kBanner =
    "\n>>   Klyxmaker 2.0"
    "\n     Dots to ray-traced tubes     "
    "\n     Type klyx /? for options     ";

// What a name POV-Ray declares may be, as klyx says it.
const std::string kNameRule =
    "a name starts with a letter or _, holds only letters, digits and _, and is none of "
    "POV-Ray's own words";

const std::string kUsage =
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
    "\n";

const std::string kOutOfRange = "Value out of range on this line\n";
const std::string kInvalid = "Invalid character(s) found on this line\n";
const std::string kGoodbye = "\n     Thank you for using KLYX!\n";
const std::string kSame = "\nInput and output files are the same\n";

std::string label(int n) { return "\r   * Line " + std::to_string(n) + ": "; }
std::string heading(const std::string& path) {
  return "\n     Testing input file: " + path + "\nLine 0: ";
}
const std::string kWipe31 = "\r" + std::string(31, ' ');
const std::string kPassed = kWipe31 + "\r     Input file passed error tests.";
const std::string kFailed =
    kWipe31 + "\n     Input file has errors.\n     Please correct them.\n     Program aborted.\n";

// The console of a quiet run whose dots file passes with `dots` dot lines in
// one chain: under /^ the progress lines stay and nothing wipes them.
std::string quiet_success(int dots, const std::string& name = "KLYX.KLX") {
  std::string s = heading(name);
  for (int i = 1; i <= dots; ++i) s += label(i);
  s += kPassed + "\n     Generating output file: KLYX.POV";
  for (int i = 1; i < dots; ++i) {
    s += "\r     Connecting dot " + std::to_string(i) + " to dot " + std::to_string(i + 1);
  }
  return s + kGoodbye;
}

std::string three_dots() { return "0 0 0 1\n2 0 0 1\n2 2 0 0.5\n"; }

std::string zeros(std::size_t n) { return std::string(n, '0'); }

// ---------------------------------------------------------------------------
// Faults around the files and the command line.

enum class Scene { kAbsent, kEmpty, kWritten, kNotChecked };

// What a faulty run (exit code not 0) does to a scene file an earlier run
// left: it keeps it byte for byte, unless the case has no such file to keep
// (a device, a missing directory, the dots file itself) or writes a whole
// scene and only its console failed.
enum class Earlier { kKept, kNotApplicable };

using LayOut = std::function<void(const fs::path&)>;

struct FaultCase {
  std::string name;
  LayOut lay_out;  // the files the run starts with
  std::vector<std::string> args;
  int exit_code = 0;
  Scene scene = Scene::kNotChecked;
  std::optional<std::string> console;    // the whole console, where it is fixed
  std::vector<std::string> console_has;  // else pieces of it
  std::string scene_path = "KLYX.POV";
  std::vector<std::string> scene_has;
  std::vector<std::pair<std::string, std::size_t>> scene_counts;
  std::optional<std::vector<std::string>> same_scene_as;  // a run that must write the same scene
  std::vector<std::string> must_not_exist;
  std::vector<std::string>
      empty_dirs;                    // directories the run must leave empty (its temporary files)
  bool binary = false;               // a binary mesh: no printf spellings to look for
  Earlier earlier = Earlier::kKept;  // for a faulty run: an earlier scene file survives
  klyx_test::RunSetup setup;         // standard input, the console, the binary
  std::string err;                   // standard error, in full
  // The scene pieces of the same case under --pov37, where it writes a scene.
  std::vector<std::string> pov37_scene_has;
  std::vector<std::pair<std::string, std::size_t>> pov37_scene_counts;
};

LayOut dots(std::string bytes, std::string name = "KLYX.KLX") {
  return [bytes = std::move(bytes), name = std::move(name)](const fs::path& dir) {
    write_file(dir / name, bytes);
  };
}

LayOut dots_and(std::string name, std::function<void(const fs::path&)> more) {
  return [name = std::move(name), more = std::move(more)](const fs::path& dir) {
    write_file(dir / name, three_dots());
    more(dir);
  };
}

std::vector<FaultCase> fault_cases() {
  std::vector<FaultCase> cases;
  const auto add = [&](std::string name, LayOut lay_out, std::vector<std::string> args,
                       int exit_code, Scene scene) -> FaultCase& {
    FaultCase c;
    c.name = std::move(name);
    c.lay_out = std::move(lay_out);
    c.args = std::move(args);
    c.exit_code = exit_code;
    c.scene = scene;
    cases.push_back(std::move(c));
    return cases.back();
  };
  const std::string blanks(5 << 20, ' ');
  const std::string usage_after_input = "\nError occurred opening input file\n" + kUsage;
  const std::string usage_after_output = "\nError occurred opening output file\n" + kUsage;

  const auto cannot_open = [](const std::string& name, const std::string& purpose) {
    return "klyx: cannot open '" + name + "' for " + purpose + ": No such file or directory\n";
  };
  {
    FaultCase& c = add("missing_dots_file", dots(three_dots(), "other.klx"), {"/I", "missing.klx"},
                       1, Scene::kAbsent);
    c.console = kBanner + usage_after_input;
    c.err = cannot_open("missing.klx", "reading");
  }
  {
    // No arguments and no KLYX.KLX: the defaults name a file that is not there.
    FaultCase& c = add(
        "no_arguments_no_dots_file", [](const fs::path&) {}, {}, 1, Scene::kAbsent);
    c.console = kBanner + usage_after_input;
    c.err = cannot_open("KLYX.KLX", "reading");
  }
  // Asking for help or the version succeeds; an unknown argument or a conflict
  // fails; none of them touches a file, even with a dots file present.
  add("help", dots(three_dots()), {"-h"}, 0, Scene::kAbsent).console = kUsage;
  // --help adds the long options after the same usage text.
  add("help_lists_long_options", dots(three_dots()), {"/e", "--help"}, 0, Scene::kAbsent).console =
      kUsage +
      "\nLong options:"
      "\n--pov37         --- generate POV-Ray 3.7 output instead of PoVRAY"
      "\n--standalone    --- as --pov37, with a camera, lights and a background"
      "\n--smooth N      --- a smooth curve: N dots (1 to 100) between every two dots"
      "\n--obj           --- write the tube as an OBJ mesh (default name KLYX.OBJ)"
      "\n--stl           --- write the tube as a binary STL mesh (default name KLYX.STL)"
      "\n--glb           --- write the tube as a glTF binary mesh (default name KLYX.GLB)"
      "\n--html          --- write the tube as a browser page (default name KLYX.HTML)"
      "\n--sides N       --- a mesh's vertices around the tube, 3 to 256 (default 16)"
      "\n--color MODE    --- a colour per dot: rgb, value, chain or group"
      "\n--colour MODE   --- the same as --color"
      "\n--colormap MAP  --- the map of value and chain: viridis (default) or rainbow"
      "\n--colourmap MAP --- the same as --colormap"
      "\n--swc           --- read the input as an SWC tree (a .swc name in any case does too)"
      "\n--view AZ,EL    --- --standalone and --html seen from azimuth AZ, elevation EL (degrees)"
      "\n--quiet         --- nothing on standard output (faults still on standard error)"
      "\n--help          --- show this text"
      "\n--version       --- show the version"
      "\n";
  add("help_wins_over_a_bad_argument", dots(three_dots()), {"/e", "/?"}, 0, Scene::kAbsent)
      .console = kUsage;
  add("version", dots(three_dots()), {"/s", "--version"}, 0, Scene::kAbsent).console =
      "Klyxmaker 2.0\n";
  // The command line's faults: the console as it always was, and on standard
  // error what is wrong.
  const auto command_line = [&](std::string name, std::vector<std::string> args,
                                std::string console, std::string err) {
    FaultCase& c = add(std::move(name), dots(three_dots()), std::move(args), 2, Scene::kAbsent);
    c.console = std::move(console);
    c.err = "klyx: " + err + "\n";
  };
  command_line("unrecognised_argument", {"/s", "/s/d"}, kUsage, "unknown option '/s/d'");
  command_line("unknown_long_option", {"--bogus"}, kUsage, "unknown option '--bogus'");
  command_line("smooth_with_equals", {"--smooth=4"}, kUsage, "unknown option '--smooth=4'");
  command_line("fudge_not_a_finite_number", {"/f", "1e999"}, kUsage,
               "cannot use '1e999' as the bounding fudge");
  command_line("attached_fudge_not_a_number", {"/fnan"}, kUsage,
               "cannot use 'nan' as the bounding fudge");
  // --smooth wants a whole number from 1 to 100 right after it.
  const std::string bad_smooth = "\nSorry, --smooth needs a whole number from 1 to 100 after it\n";
  const std::string smooth_err = "--smooth needs a whole number from 1 to 100 after it";
  command_line("smooth_without_number", {"/s", "--smooth"}, bad_smooth + kUsage, smooth_err);
  command_line("smooth_out_of_range", {"--smooth", "101", "/c"}, bad_smooth + kUsage, smooth_err);
  command_line("smooth_not_whole", {"--smooth", "2.5"}, bad_smooth + kUsage, smooth_err);
  command_line("conflict_close_and_multiple", {"/c", "/m"},
               "\nSorry, you cannot combine the /m and /c parameters\n",
               "/m and /c cannot be combined");
  // The console names /s for this conflict; standard error names what it is.
  command_line("conflict_spheres_and_connectors", {"/p", "/t"},
               "\nSorry, you cannot combine the /s and /t parameters\n",
               "/p and /t cannot be combined");
  // One scene language per file.
  command_line("conflict_pov37_and_vivid", {"/v", "--pov37"}, kUsage,
               "--pov37 and /v cannot be combined");
  command_line("conflict_standalone_and_polyray", {"--standalone", "/x"}, kUsage,
               "--pov37 and /x cannot be combined");
  // -q: nothing on standard output, however the run ends; standard error as ever.
  command_line("quiet_unknown_option", {"--bogus", "-q"}, "", "unknown option '--bogus'");
  command_line("quiet_conflict", {"--quiet", "/c", "/m"}, "", "/m and /c cannot be combined");
  {
    // A scene file from an earlier run survives a run that cannot read its dots.
    FaultCase& c = add(
        "missing_dots_file_keeps_scene",
        [](const fs::path& dir) { write_file(dir / "KLYX.POV", "// an earlier scene\n"); },
        {"/^", "/I", "missing.klx"}, 1, Scene::kNotChecked);
    c.console = usage_after_input;
    c.err = cannot_open("missing.klx", "reading");
  }
  {
    // -q on a run that succeeds: nothing anywhere but the scene.
    FaultCase& c = add("quiet_success", dots(three_dots()), {"-q", "/b"}, 0, Scene::kWritten);
    c.console = "";
    c.same_scene_as = std::vector<std::string>{"/b"};
  }
  {
    FaultCase& c = add(
        "quiet_missing_dots_file", [](const fs::path&) {}, {"-q", "/I", "missing.klx"}, 1,
        Scene::kAbsent);
    c.console = "";
    c.err = cannot_open("missing.klx", "reading");
  }
  {
    FaultCase& c = add(
        "directory_as_dots_file", [](const fs::path& dir) { fs::create_directory(dir / "adir"); },
        {"/^", "/I", "adir"}, 1, Scene::kEmpty);
    c.console = "\nError reading input file\nProgram aborting\n";
    c.err = "klyx: error reading 'adir': Is a directory\n";
  }
  {
    // Ten megabytes in one line, its values far apart: only a line read whole gives this one dot.
    FaultCase& c = add("ten_megabyte_line_read_whole", dots("1" + blanks + "2\t3" + blanks + "4\n"),
                       {"/^", "/s"}, 0, Scene::kWritten);
    c.console = quiet_success(1);
    c.scene_has = {
        "      object {\n         sphere { < 1.000000  2.000000  3.000000>  4.000000 }\n"};
    c.scene_counts = {{"      object {\n         sphere { <", 1}};
    c.pov37_scene_has = {"\n      sphere { <1.000000, 2.000000, 3.000000>, 4.000000 }\n"};
    c.pov37_scene_counts = {{"      sphere { <", 1}};
  }
  {
    FaultCase& c = add("ten_megabyte_value", dots(std::string(10 << 20, '7') + " 0 0 1\n"), {"/^"},
                       1, Scene::kEmpty);
    c.console = heading("KLYX.KLX") + kOutOfRange + label(1) + kFailed;
    c.err = "klyx:KLYX.KLX:1:1: value out of range on this line\n";
  }
  {
    FaultCase& c = add("nul_and_high_bytes_on_dot_lines",
                       dots("1 2 3 4\n5 6\0 7 8\n9 9 9 1\xff\n\xe9 1 1 1\n0 0 0 1\x80"s), {"/^"}, 1,
                       Scene::kEmpty);
    c.console = heading("KLYX.KLX") + label(1) + kInvalid + label(2) + kInvalid + label(3) +
                kInvalid + label(4) + kInvalid + label(5) + kFailed;
    // A byte is a column, whatever it is.
    c.err =
        "klyx:KLYX.KLX:2:4: invalid character(s) found on this line\n"
        "klyx:KLYX.KLX:3:8: invalid character(s) found on this line\n"
        "klyx:KLYX.KLX:4:1: invalid character(s) found on this line\n"
        "klyx:KLYX.KLX:5:8: invalid character(s) found on this line\n";
  }
  {
    FaultCase& c = add("nul_and_high_bytes_in_comments",
                       dots("; caf\xe9 \0 \xff\xfe\n0 0 0 1\n  ;\x80\0\n1 0 0 1\n"s), {"/^"}, 0,
                       Scene::kWritten);
    c.console = quiet_success(2);
    c.scene_has = {
        "      object {\n         Connector_1\n         texture { YourTexture }\n      }\n"};
    c.pov37_scene_has = {
        "\n      cylinder { <0.000000, 0.000000, 0.000000>, <1.000000, 0.000000, 0.000000>, "
        "1.000000 }\n"};
  }
  {
    // A carriage return alone ends no line: it is whitespace inside one line of eight values.
    FaultCase& c =
        add("lone_carriage_return", dots("0 0 0 1\r2 0 0 1\r\n"), {"/^", "/s"}, 0, Scene::kWritten);
    c.console = quiet_success(1);
    c.scene_counts = {
        {"      object {\n         sphere { < 0.000000  0.000000  0.000000>  1.000000 }\n", 1},
        {"      object {\n         sphere { <", 1}};
    c.pov37_scene_counts = {{"\n      sphere { <0.000000, 0.000000, 0.000000>, 1.000000 }\n", 1},
                            {"      sphere { <", 1}};
  }
  {
    const std::string digits200 = "1" + zeros(199);
    const std::string limit = "1" + zeros(150);  // exactly 1e150: still in range
    FaultCase& c = add("values_of_200_digits",
                       dots("1 2 3 4\n" + digits200 + " 0 0 1\n0 -" + std::string(200, '9') +
                            " 0 1\n0 0 " + digits200 + " 1\n0 0 0 " + std::string(200, '9') + "\n" +
                            limit + " -" + limit + " " + limit + " -" + limit + "\n"),
                       {"/^"}, 1, Scene::kEmpty);
    c.console = heading("KLYX.KLX") + label(1) + kOutOfRange + label(2) + kOutOfRange + label(3) +
                kOutOfRange + label(4) + kOutOfRange + label(5) + label(6) + kFailed;
    // The column of the value out of range.
    c.err =
        "klyx:KLYX.KLX:2:1: value out of range on this line\n"
        "klyx:KLYX.KLX:3:3: value out of range on this line\n"
        "klyx:KLYX.KLX:4:5: value out of range on this line\n"
        "klyx:KLYX.KLX:5:7: value out of range on this line\n";
  }
  {
    FaultCase& c = add("scene_in_missing_directory", dots(three_dots()),
                       {"/^", "/O", "nodir/out.pov"}, 1, Scene::kAbsent);
    c.console = usage_after_output;
    c.err = cannot_open("nodir/out.pov", "writing");
    c.scene_path = "nodir/out.pov";
    c.must_not_exist = {"nodir", "KLYX.POV"};
    c.earlier = Earlier::kNotApplicable;
  }
  {
    // The check pass and the progress are as in any run; only the goodbye gives way.
    FaultCase& c =
        add("scene_on_full_device", dots(three_dots()), {"/O", "/dev/full"}, 1, Scene::kNotChecked);
    c.earlier = Earlier::kNotApplicable;
    c.console = kBanner + heading("KLYX.KLX") + label(1) + label(2) + label(3) + kPassed +
                "\n     Generating output file: /dev/full" + "\r" + std::string(79, ' ') +
                "\r     Connecting dot 1 to dot 2" + "\r" + std::string(36, ' ') +
                "\r     Connecting dot 2 to dot 3" + "\r" + std::string(36, ' ') + "\r" +
                std::string(72, ' ') + "\r     3 dots connected.\n" +
                "\nError occurred writing output file\n";
    c.err = "klyx: error writing '/dev/full': No space left on device\n";
    c.must_not_exist = {"KLYX.POV"};
  }

  // The scene path names the dots file, in any spelling: refused, nothing written.
  const auto same_file = [&](std::string name, LayOut lay_out, std::vector<std::string> args) {
    const std::string scene = args.back();
    FaultCase& c = add(std::move(name), std::move(lay_out), std::move(args), 1, Scene::kNotChecked);
    c.console = kSame;
    c.err = "klyx: the scene file '" + scene + "' is the dots file itself\n";
    c.must_not_exist = {"KLYX.POV"};
    c.earlier = Earlier::kNotApplicable;
  };
  const auto nothing = [](const fs::path&) {};
  same_file("same_path", dots_and("x.klx", nothing), {"/^", "/I", "x.klx", "/O", "x.klx"});
  same_file("same_path_dot_slash_scene", dots_and("x.klx", nothing),
            {"/^", "/I", "x.klx", "/O", "./x.klx"});
  same_file("same_path_dot_slash_dots", dots_and("x.klx", nothing),
            {"/^", "/I", "./x.klx", "/O", "x.klx"});
  same_file("same_path_through_parent",
            dots_and("x.klx", [](const fs::path& dir) { fs::create_directory(dir / "sub"); }),
            {"/^", "/I", "x.klx", "/O", "sub/../x.klx"});
  same_file(
      "same_path_symbolic_link_scene",
      dots_and("x.klx", [](const fs::path& dir) { fs::create_symlink("x.klx", dir / "link.pov"); }),
      {"/^", "/I", "x.klx", "/O", "link.pov"});
  same_file(
      "same_path_symbolic_link_dots",
      dots_and("x.klx", [](const fs::path& dir) { fs::create_symlink("x.klx", dir / "link.klx"); }),
      {"/^", "/I", "link.klx", "/O", "x.klx"});
  same_file(
      "same_path_hard_link",
      dots_and("x.klx",
               [](const fs::path& dir) { fs::create_hard_link(dir / "x.klx", dir / "hard.pov"); }),
      {"/^", "/I", "x.klx", "/O", "hard.pov"});
  same_file("same_path_default_dots", dots(three_dots()), {"/^", "/O", "KLYX.KLX"});

  {
    // "-" alone is standard input; a file of that name is reached as "./-".
    FaultCase& c = add("file_named_dash", dots(three_dots(), "-"), {"/^", "/s", "/I", "./-"}, 0,
                       Scene::kWritten);
    c.console_has = {heading("./-"), "\r     Connecting dot 2 to dot 3" + kGoodbye};
    c.scene_has = {"sphere { < 2.000000  2.000000  0.000000>  0.500000 }"};
  }

  // Standard input through a pipe: a good file, a faulty one, a pipe that
  // fails half-way through.
  {
    FaultCase& c = add(
        "dots_through_a_pipe", [](const fs::path&) {}, {"/^", "/I", "/dev/stdin"}, 0,
        Scene::kWritten);
    c.setup.stdin_bytes = three_dots();
    c.console = quiet_success(3, "/dev/stdin");
    c.scene_has = {"\n#declare YourThing =\n   composite {\n"};
  }
  {
    FaultCase& c = add(
        "faulty_dots_through_a_pipe", [](const fs::path&) {}, {"/^", "/I", "-"}, 1, Scene::kEmpty);
    c.setup.stdin_bytes = "0 0 0 1\n1 2 abc 4\n";
    c.console = heading("-") + label(1) + kInvalid + label(2) + kFailed;
    c.err = "klyx:-:2:5: invalid character(s) found on this line\n";
  }
  {
    FaultCase& c = add(
        "pipe_fails_half_way", [](const fs::path&) {}, {"/^", "/I", "-"}, 1, Scene::kEmpty);
    c.setup.binary = KLYX_READ_HOOKED;
    c.setup.env = {"KLYX_TEST_READS=fail 3"};
    std::string dots;
    for (int i = 0; i < 20000; ++i) dots += std::to_string(i) + " 0 0 1\n";  // four reads
    c.setup.stdin_bytes = dots;
    c.console = "\nError reading input file\nProgram aborting\n";
    c.err = "klyx: error reading '-': Input/output error\n";
  }
  {
    // No place for the copy of a pipe: the read error.
    FaultCase& c = add(
        "pipe_copy_cannot_be_made", [](const fs::path&) {}, {"/^", "/I", "-"}, 1, Scene::kEmpty);
    c.setup.env = {"TMPDIR=/nonexistent/klyx"};
    c.setup.stdin_bytes = three_dots();
    c.console = "\nError reading input file\nProgram aborting\n";
    c.err =
        "klyx: cannot make a temporary copy of '-' in '/nonexistent/klyx': No such file or "
        "directory\n";
  }
  // A console that cannot be written: the run goes to its end, the scene is
  // whole, and the fault is told on standard error.
  {
    FaultCase& c = add("console_on_full_device", dots(three_dots()), {"/b"}, 1, Scene::kWritten);
    c.setup.console = klyx_test::Console::DEV_FULL;
    c.err = "klyx: error writing to the console: No space left on device\n";
    c.same_scene_as = std::vector<std::string>{"/b"};
    c.earlier = Earlier::kNotApplicable;
  }
  {
    FaultCase& c = add("console_closed", dots(three_dots()), {"/x"}, 1, Scene::kWritten);
    c.setup.console = klyx_test::Console::CLOSED;
    c.err = "klyx: error writing to the console: Bad file descriptor\n";
    c.same_scene_as = std::vector<std::string>{"/x"};
    c.earlier = Earlier::kNotApplicable;
  }

  // A value option given last takes the empty value, not the default.
  {
    FaultCase& c = add("input_option_last", dots(three_dots()), {"/^", "/I"}, 1, Scene::kAbsent);
    c.console = usage_after_input;
    c.err = cannot_open("", "reading");
  }
  {
    FaultCase& c = add("output_option_last", dots(three_dots()), {"/^", "/O"}, 1, Scene::kAbsent);
    c.console = usage_after_output;
    c.err = cannot_open("", "writing");
  }
  {
    // POV-Ray declares no empty name: the legacy scene is written all the
    // same, with a warning; --pov37 refuses it (below).
    FaultCase& c = add("name_option_last", dots("0 0 0 1\n"), {"/^", "/N"}, 0, Scene::kWritten);
    c.console = quiet_success(1);
    c.scene_has = {"\n#declare  =\n   composite {\n"};
    c.err =
        "klyx: warning: the scene will not parse: POV-Ray cannot declare '' (" + kNameRule + ")\n";
  }
  {
    FaultCase& c =
        add("fudge_option_last", dots(three_dots()), {"/^", "/b", "/F"}, 0, Scene::kWritten);
    c.console_has = {"\r     Connecting dot 2 to dot 3" + kGoodbye};
    c.same_scene_as = std::vector<std::string>{"/^", "/b"};
  }
  {
    std::string many;
    for (int i = 0; i < 40000; ++i) many += std::to_string(i) + " 0 0 1\n";
    FaultCase& c = add("forty_thousand_dots", dots(many), {}, 0, Scene::kWritten);
    c.console_has = {"\r     Connecting dot 32767 to dot 32768",
                     "\r     Connecting dot 39999 to dot 40000",
                     "\r" + std::string(72, ' ') + "\r     40000 dots connected.\n" + kGoodbye};
    c.scene_counts = {{"      object {\n         Connector_1\n", 39999},
                      {"      object {\n         quadric {\n            Dot\n", 40000}};
    c.pov37_scene_counts = {{"      cylinder { <", 39999}, {"      sphere { <", 40000}};
  }
  // Every case again under --pov37: the same console, exit code and files,
  // with the pieces of its own scene language where a scene is written.
  const std::size_t legacy_count = cases.size();
  for (std::size_t i = 0; i < legacy_count; ++i) {
    FaultCase c = cases[i];
    if (c.name.find("pov37") != std::string::npos || c.name.find("standalone") != std::string::npos)
      continue;
    c.name += "_pov37";
    // --pov37 takes the place of another scene language.
    const auto to_pov37 = [](std::vector<std::string>& args) {
      args.erase(std::remove_if(args.begin(), args.end(),
                                [](const std::string& a) { return a == "/v" || a == "/x"; }),
                 args.end());
      args.push_back("--pov37");
    };
    to_pov37(c.args);
    if (c.same_scene_as) to_pov37(*c.same_scene_as);
    c.scene_has = c.pov37_scene_has;
    c.scene_counts = c.pov37_scene_counts;
    if (c.name == "name_option_last_pov37") {
      const std::string problem = "--pov37 cannot declare '': " + kNameRule;
      c.exit_code = 2;
      c.scene = Scene::kAbsent;
      c.console = "\nSorry, " + problem + "\n";
      c.err = "klyx: " + problem + "\n";
    }
    cases.push_back(std::move(c));
  }

  // The mesh formats end every fault as the scenes do: the message, exit 1, an
  // empty mesh file, and none of their temporary files left (they spool to
  // $TMPDIR, here a directory of the case's own).
  struct MeshFormat {
    std::string option, file, first_bytes;
  };
  const MeshFormat formats[] = {
    {"--obj", "KLYX.OBJ", "# OBJ mesh generated by Klyxmaker v2.0\no YourThing_1\nv "},
    {"--stl", "KLYX.STL", "Binary STL generated by Klyxmaker v2.0 "},
    {"--glb", "KLYX.GLB", "glTF\x02\0\0\0"s},
#if KLYX_HAS_VIEWER && KLYX_HAS_PAGE_BUILDER
    {"--html", "KLYX.HTML", "<!DOCTYPE html>\n<html lang=\"en\">\n"},
#endif
  };
  const auto with_tmp = [](LayOut lay_out) {
    return [lay_out = std::move(lay_out)](const fs::path& dir) {
      lay_out(dir);
      fs::create_directory(dir / "tmp");
    };
  };
  std::string many;
  for (int i = 0; i < 20000; ++i) many += std::to_string(i) + " 0 0 1\n";
  for (const MeshFormat& f : formats) {
    const std::string name = "mesh_" + f.option.substr(2);
    const auto mesh_case = [&](std::string what, LayOut lay_out, std::vector<std::string> args,
                               int exit_code, Scene scene) -> FaultCase& {
      args.push_back(f.option);
      FaultCase& c =
          add(name + "_" + what, with_tmp(std::move(lay_out)), std::move(args), exit_code, scene);
      c.scene_path = f.file;
      c.setup.env = {"TMPDIR=tmp"};
      c.empty_dirs = {"tmp"};
      c.binary = f.option != "--obj";
      c.must_not_exist = {"KLYX.POV"};
      return c;
    };
    {
      FaultCase& c = mesh_case("written", dots(three_dots()), {}, 0, Scene::kWritten);
      c.console_has = {
          heading("KLYX.KLX"), "\n     Generating output file: " + f.file,
          "\r     3 dots connected.\n\r     Mesh written: ", " triangles.\n" + kGoodbye};
      c.scene_has = {f.first_bytes};
    }
    {
      FaultCase& c =
          mesh_case("faulty_dots", dots("0 0 0 1\n1 2 abc 4\n"), {"/^"}, 1, Scene::kEmpty);
      c.console = heading("KLYX.KLX") + label(1) + kInvalid + label(2) + kFailed;
      c.err = "klyx:KLYX.KLX:2:5: invalid character(s) found on this line\n";
    }
    {
      // The third of the writing pass's five reads fails, half-way through the mesh.
      FaultCase& c = mesh_case("read_error_while_writing", dots(many), {"-q"}, 1, Scene::kEmpty);
      c.setup.binary = KLYX_READ_HOOKED;
      c.setup.env.push_back("KLYX_TEST_READS=fail 8");
      c.console = "";
      c.err = "klyx: error reading 'KLYX.KLX': Input/output error\n";
    }
    {
      // The dots file is touched half-way through the writing pass (a new
      // modification time, the same bytes): the run stops as changed.
      const auto where = std::make_shared<fs::path>();
      FaultCase& c = mesh_case(
          "changed_while_writing",
          [where, many](const fs::path& dir) {
            *where = dir;
            write_file(dir / "KLYX.KLX", many);
          },
          {"-q"}, 1, Scene::kEmpty);
      c.setup.binary = KLYX_READ_HOOKED;
      c.setup.env.push_back("KLYX_TEST_READS=stop 8");
      c.setup.on_stop = [where](pid_t) {
        fs::last_write_time(*where / "KLYX.KLX",
                            fs::last_write_time(*where / "KLYX.KLX") - std::chrono::hours(1));
      };
      c.console = "";
      c.err = "klyx: 'KLYX.KLX' changed while it was being read\n";
    }
    {
      // The disk fills up half-way: the file may not grow past 4 kB. A glb's
      // spool in $TMPDIR reaches the limit first, and is named as what failed.
      FaultCase& c = mesh_case("disk_fills_up", dots(many), {"-q"}, 1, Scene::kEmpty);
      c.setup.file_size_limit = 4096;
      c.console = "";
      c.err = f.option == "--glb" || f.option == "--html"
                  ? "klyx: error writing a temporary file in 'tmp': File too large\n"
                  : "klyx: error writing '" + f.file + "': File too large\n";
    }
    {
      FaultCase& c = mesh_case("on_full_device", dots(three_dots()), {"-q", "/O", "/dev/full"}, 1,
                               Scene::kNotChecked);
      c.console = "";
      c.err = "klyx: error writing '/dev/full': No space left on device\n";
      c.must_not_exist = {f.file, "KLYX.POV"};
    }
    {
      // No place for a spool: only the glb (alone or in its page) needs one
      // in a regular file.
      const bool needs_spool = f.option == "--glb" || f.option == "--html";
      FaultCase& c = mesh_case("no_temporary_directory", dots(three_dots()), {"-q"},
                               needs_spool ? 1 : 0, needs_spool ? Scene::kEmpty : Scene::kWritten);
      c.setup.env = {"TMPDIR=tmp/missing"};
      c.console = "";
      if (needs_spool) {
        c.err =
            "klyx: error writing a temporary file in 'tmp/missing': No such file or directory\n";
      } else {
        c.scene_has = {f.first_bytes};
      }
    }
  }
  // A mesh format is an output language: never beside another one.
  const std::string mesh_conflict =
      "\nSorry, choose one of --obj, --stl, --glb and --html, without /v, /x or --pov37\n";
  command_line("mesh_conflict_vivid", {"--stl", "/v"}, mesh_conflict,
               "a mesh format and /v cannot be combined");
  command_line("mesh_conflict_pov37", {"--pov37", "--glb"}, mesh_conflict,
               "a mesh format and --pov37 cannot be combined");
  command_line("mesh_conflict_two_formats", {"--obj", "--stl"}, mesh_conflict,
               "--obj, --stl, --glb and --html cannot be combined");
  command_line("mesh_sides_without_format", {"--sides", "8"},
               "\nSorry, --sides is for meshes: add --obj, --stl, --glb or --html\n",
               "--sides needs --obj, --stl, --glb or --html");
#if !KLYX_HAS_VIEWER
  // A build without the page viewer says how to get it, and writes nothing.
  command_line("html_without_viewer", {"--html"},
               "\nSorry, this klyx was built without the page viewer, so it cannot write --html."
               "\nTo enable it, install node and npm, run `npm ci` in the viewer folder of the"
               "\nsource tree, then configure and build again.\n",
               "--html needs the page viewer, which this klyx was built without (npm ci in "
               "viewer/)");
#elif !KLYX_HAS_PAGE_BUILDER
  // A build without the page's builder says how to get it, and writes nothing.
  command_line("html_without_builder", {"--html"},
               "\nSorry, this klyx was built without the page's builder, so it cannot write "
               "--html.\nTo enable it, install clang and lld with the wasm32-wasi target's "
               "libraries\n(Debian: wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32"
               "\nlibclang-rt-14-dev-wasm32), then configure and build again.\n",
               "--html needs the page's builder, which this klyx was built without (clang's "
               "wasm32-wasi target)");
#endif
  command_line("mesh_sides_out_of_range", {"--glb", "--sides", "2"},
               "\nSorry, --sides needs a whole number from 3 to 256 after it\n" + kUsage,
               "--sides needs a whole number from 3 to 256 after it");
  command_line("view_out_of_range", {"--standalone", "--view", "30,95"},
               "\nSorry, --view needs AZIMUTH,ELEVATION in degrees after it, such as --view "
               "30,20\n" +
                   kUsage,
               "--view needs AZIMUTH,ELEVATION in degrees after it, such as 30,20 (azimuth -360 "
               "to 360, elevation -90 to 90)");
  command_line("view_without_picture", {"--pov37", "--view", "30,20"},
               "\nSorry, --view works only with --standalone and --html\n",
               "--view needs --standalone or --html");
  return cases;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, EndsAsItMust) {
  const FaultCase& c = GetParam();
  if ((c.name == "scene_on_full_device" || c.name == "console_on_full_device") &&
      !fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  const fs::path work = make_work_dir(c.name);
  c.lay_out(work);
  std::map<fs::path, std::string> before;
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.is_regular_file()) before[entry.path().filename()] = read_file(entry.path());
  }

  const klyx_test::FullResult result = klyx_test::run_with(work, c.args, c.setup);

  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.err, c.err);
  if (c.console) {
    EXPECT_EQ(result.out, *c.console) << "console: " << visible(result.out);
  }
  for (const std::string& piece : c.console_has) {
    EXPECT_NE(result.out.find(piece), std::string::npos) << "console lacks: " << visible(piece);
  }
  // The files the run started with are as they were, but for a scene file it writes.
  for (const auto& [name, bytes] : before) {
    if (name == c.scene_path && (c.scene == Scene::kWritten || c.scene == Scene::kEmpty)) continue;
    EXPECT_TRUE(read_file(work / name) == bytes) << name << " changed";
  }
  const fs::path scene_file = work / c.scene_path;
  switch (c.scene) {
    case Scene::kAbsent:
      EXPECT_FALSE(fs::exists(scene_file)) << "a scene file was created";
      break;
    case Scene::kEmpty:
      ASSERT_TRUE(fs::exists(scene_file));
      EXPECT_EQ(fs::file_size(scene_file), 0u);
      break;
    case Scene::kWritten: {
      const std::string scene = read_file(scene_file);
      EXPECT_FALSE(scene.empty());
      if (!c.binary) {
        EXPECT_FALSE(holds_non_finite(scene));
      }
      for (const std::string& piece : c.scene_has) {
        EXPECT_NE(scene.find(piece), std::string::npos) << "scene lacks: " << visible(piece);
      }
      for (const auto& [piece, n] : c.scene_counts) {
        EXPECT_EQ(count_of(scene, piece), n) << "count of " << visible(piece);
      }
      if (c.same_scene_as) {
        const fs::path other = make_work_dir(c.name + "_other");
        c.lay_out(other);
        const RunResult reference = run_klyx_in(other, *c.same_scene_as);
        EXPECT_EQ(reference.exit_code, 0);
        EXPECT_TRUE(read_file(other / c.scene_path) == scene)
            << "scene differs from the reference run";
        fs::remove_all(other);
      }
      break;
    }
    case Scene::kNotChecked:
      break;
  }
  for (const std::string& name : c.must_not_exist) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / name))) << name << " exists";
  }
  for (const std::string& name : c.empty_dirs) {
    EXPECT_TRUE(fs::is_directory(work / name)) << name;
    EXPECT_TRUE(fs::is_empty(work / name)) << name << " still holds a file";
  }
  // Nothing is left but the files laid out and the scene file (no temporary file).
  for (const auto& entry : fs::directory_iterator(work)) {
    const fs::path name = entry.path().filename();
    EXPECT_TRUE(before.count(name) != 0 || fs::is_directory(entry.path()) ||
                name == fs::path(c.scene_path))
        << name << " left behind";
  }
  // The table's last column: the same faulty run over a scene file from an
  // earlier run leaves its bytes as they were, and nothing else behind.
  if (c.exit_code != 0 && c.earlier == Earlier::kKept) {
    const fs::path again = make_work_dir(c.name + "_earlier");
    c.lay_out(again);
    if (!fs::exists(again / c.scene_path))
      write_file(again / c.scene_path, "// an earlier scene\n");
    const std::string earlier = read_file(again / c.scene_path);
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(again)) names.insert(entry.path().filename());
    const klyx_test::FullResult rerun = klyx_test::run_with(again, c.args, c.setup);
    EXPECT_EQ(rerun.exit_code, c.exit_code);
    EXPECT_TRUE(read_file(again / c.scene_path) == earlier) << "the earlier scene changed";
    std::set<fs::path> names_after;
    for (const auto& entry : fs::directory_iterator(again)) {
      names_after.insert(entry.path().filename());
    }
    EXPECT_EQ(names_after, names);
    fs::remove_all(again);
  }
  // Another build of klyx (the scalar form, in CI) must end every case byte for
  // byte the same: its klyx, or its read-hooked klyx where the case uses that.
  if (const char* other_binary = std::getenv("KLYX_COMPARE_BINARY")) {
    klyx_test::RunSetup twin_setup = c.setup;
    // The other build keeps its read-hooked klyx where this one does, in tests/.
    twin_setup.binary =
        c.setup.binary == KLYX_READ_HOOKED
            ? (fs::path(other_binary).parent_path() / "tests" / "klyx_read_hooked").string()
            : std::string(other_binary);
    const fs::path twin = make_work_dir(c.name + "_twin");
    c.lay_out(twin);
    const klyx_test::FullResult other = klyx_test::run_with(twin, c.args, twin_setup);
    EXPECT_EQ(other.exit_code, result.exit_code) << "the other build's exit code";
    EXPECT_TRUE(other.out == result.out) << "the other build's console: " << visible(other.out);
    EXPECT_EQ(other.err, result.err) << "the other build's standard error";
    if (fs::is_regular_file(scene_file)) {
      EXPECT_TRUE(read_file(twin / c.scene_path) == read_file(scene_file))
          << "the other build's scene differs";
    }
    fs::remove_all(twin);
  }
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The check pass's report on standard error: "klyx:FILE:LINE:COLUMN: message"
// for each faulty line, its line counted in the file from 1 (comments and
// empty lines too), its column from 1 with a tab going on to the next
// multiple of 8, while the console stays as it was. Lines and columns below
// are counted by hand from the file's bytes.

const std::string kTooFew = "Insufficient number of values on this line\n";
const std::string kSameXyz = "X, Y, and Z coordinates are the same as the previous line's\n";
const std::string kNote = "klyx: note: write numbers in fixed-point form (numpy: fmt=\"%.6f\")\n";
const std::string kHashNote = "klyx: note: comments start with ';', on a line of their own\n";

struct ReportCase {
  std::string name;
  std::string dots;
  std::string console;  // after the heading
  std::string err;
};

std::string at(int line, int column, const std::string& message) {
  return "klyx:f.klx:" + std::to_string(line) + ":" + std::to_string(column) + ": " + message +
         "\n";
}

const std::string kInvalidLower = "invalid character(s) found on this line";

const std::vector<ReportCase> kReportCases = {
    // The console labels the fifth line "Line 1"; standard error names line 5.
    {"comments_and_empty_lines", "; chain A\n0 0 0 1\n\n; chain B\n1 2 abc 4\n2 2 2 1\n",
     label(1) + kInvalid + label(2) + label(3) + kFailed, at(5, 5, kInvalidLower)},
    // Fifteen chains joined by empty lines, a fault in the last: line 45.
    {"fifteen_chains",
     [] {
       std::string text;
       for (int chain = 0; chain < 15; ++chain) {
         if (chain != 0) text += "\n";
         text += std::to_string(chain) + " 0 0 1\n" + std::to_string(chain) + " 1 0 1\n";
       }
       return text + "7 7 7 1 #\n";
     }(),
     [] {
       std::string console;
       for (int i = 1; i <= 30; ++i) console += label(i);
       return console + kInvalid + label(31) + kFailed;
     }(),
     at(45, 9, kInvalidLower) + kHashNote},
    // CRLF: the carriage return is whitespace, never a fault and never a column
    // of its own; the same coordinates are said in lower case, in words of their own.
    {"crlf", "0 0 0 1\r\n1 2\r\n\r\n; c\r\n3 3 3 3\r\n3 3 3 3\r\n",
     label(1) + kTooFew + label(2) + label(3) + kSameXyz + label(4) + kFailed,
     at(2, 4, "insufficient number of values on this line") +
         at(6, 1, "x, y and z are the same as on the previous line")},
    {"last_line_without_line_feed", "0 0 0 1\n1 1 1 1 x", label(1) + kInvalid + label(2) + kFailed,
     at(2, 9, kInvalidLower)},
    // Tabs: "1<tab>" puts "2" in column 9, and "2.5.1" its second "." in 12;
    // two tabs put a value in column 17; " <tab>" and "0 0 0 <tab>" reach 9
    // and 17; a value missing after "  1<tab>2<tab>3" would start in 18.
    {"tabs", "1\t2.5.1\t3\t4\n\t\t5 5 5-\t1\n \t0 0 0 \t-1-\n  1\t2\t3\n",
     "Too many decimal characters in Y value\n" + label(1) + "Misplaced minus sign in Z value\n" +
         label(2) + "Too many minus signs in radius value\n" + label(3) + kTooFew + label(4) +
         kFailed,
     at(1, 12, "too many decimal characters in y value") +
         at(2, 22, "misplaced minus sign in z value") +
         at(3, 19, "too many minus signs in radius value") +
         at(4, 18, "insufficient number of values on this line")},
    // numpy's savetxt default, and other exponent forms: the fault is the "e",
    // and one note follows the faulty lines. A letter that starts no exponent
    // gets no note.
    {"exponent_form",
     "1.000000000000000000e+00 2.000000000000000000e+00 0.000000000000000000e+00 "
     "5.000000000000000000e-01\n"
     "-2.5E3 0 0 1\n"
     "0 .5e7 0 1\n"
     "1 2 3 4e\n"
     "1 2 3 e5\n"
     "1 2 3 4 5e\n",
     kInvalid + label(1) + kInvalid + label(2) + kInvalid + label(3) + kInvalid + label(4) +
         kInvalid + label(5) + kInvalid + label(6) + kFailed,
     at(1, 21, kInvalidLower) + at(2, 5, kInvalidLower) + at(3, 5, kInvalidLower) +
         at(4, 8, kInvalidLower) + at(5, 7, kInvalidLower) + at(6, 10, kInvalidLower) + kNote},
    // An exponent that the value goes on after is no number in exponent form:
    // no note.
    {"exponent_then_more", "1e5x 0 0 1\n0 0 0 1.5e+00x\n0 0 0 2e-1.5\n",
     kInvalid + label(1) + kInvalid + label(2) + kInvalid + label(3) + kFailed,
     at(1, 2, kInvalidLower) + at(2, 10, kInvalidLower) + at(3, 8, kInvalidLower)},
    // What other programs write: commas (CSV, decimal commas), "#" comments,
    // "+" signs, nan and inf. Each hint once, after every faulty line, in a
    // fixed order whatever the order of the lines.
    {"each_hint_once",
     "1,0 2,0 3,0 1,0\n+1 0 0 1\n# x y z r\n1.0,2.0,3.0,1.0\nnan 0 0 1\n0 -inf 0 1\n"
     "0 0 0 1 # tail\n1 +2 3 4\n0 0 Infinity 1\n1e5 0 0 1\n+inf 0 0 1\n",
     [] {
       std::string console;
       for (int i = 1; i <= 11; ++i) console += kInvalid + label(i);
       return console + kFailed;
     }(),
     at(1, 2, kInvalidLower) + at(2, 1, kInvalidLower) + at(3, 1, kInvalidLower) +
         at(4, 4, kInvalidLower) + at(5, 1, kInvalidLower) + at(6, 4, kInvalidLower) +
         at(7, 9, kInvalidLower) + at(8, 3, kInvalidLower) + at(9, 5, kInvalidLower) +
         at(10, 2, kInvalidLower) + at(11, 1, kInvalidLower) + kNote +
         "klyx: note: separate values with blanks; write decimals with a point\n" + kHashNote +
         "klyx: note: write numbers without a '+' sign\n"
         "klyx: note: every value must be a number: nan and inf are none\n"},
    // Several faults: one line with three reports its first; each faulty line
    // has its own report, in file order.
    {"several_faults",
     "1..5 1..5 1..5 1\n0 --1 0 1\n0 0 1- 1\n0 0 0 -.-\n1 2 3\n1 2 3 4;\n   1 2 3 4 5 x\n"
     "; ok\n5 5 5 5\n",
     "Too many decimal characters in X value\n" + label(1) + "Too many minus signs in Y value\n" +
         label(2) + "Misplaced minus sign in Z value\n" + label(3) +
         "Too many minus signs in radius value\n" + label(4) + kTooFew + label(5) + kInvalid +
         label(6) + kInvalid + label(7) + label(8) + kFailed,
     at(1, 3, "too many decimal characters in x value") +
         at(2, 4, "too many minus signs in y value") + at(3, 6, "misplaced minus sign in z value") +
         at(4, 9, "too many minus signs in radius value") +
         at(5, 6, "insufficient number of values on this line") + at(6, 8, kInvalidLower) +
         at(7, 14, kInvalidLower)},
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class CheckReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CheckReport, NamesLineAndColumn) {
  const ReportCase& c = GetParam();
  const fs::path work = make_work_dir("report_" + c.name);
  write_file(work / "f.klx", c.dots);
  const klyx_test::FullResult result =
      klyx_test::run_with(work, {"/^", "/I", "f.klx"}, klyx_test::RunSetup{});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, heading("f.klx") + c.console) << visible(result.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(read_file(work / "KLYX.POV"), "");
  // -q: the same report, and nothing at all on standard output.
  const klyx_test::FullResult quiet =
      klyx_test::run_with(work, {"-q", "/I", "f.klx"}, klyx_test::RunSetup{});
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, c.err);
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckReport, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return info.param.name; });

// The console and standard error on one file, as on one terminal: each
// console message is whole before its diagnostic, and the notes come after
// the console's last word.
TEST(CheckReport, ConsoleAndDiagnosticsInterleaveByLine) {
  const fs::path work = make_work_dir("report_interleaved");
  write_file(work / "f.klx", "1e5 0 0 1\n0 0 0 1\n1,5 0 0 1\n");
  klyx_test::RunSetup setup;
  setup.stderr_to_stdout = true;
  const klyx_test::FullResult result = klyx_test::run_with(work, {"/^", "/I", "f.klx"}, setup);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, heading("f.klx") + kInvalid + at(1, 2, kInvalidLower) + label(1) +
                            label(2) + kInvalid + at(3, 2, kInvalidLower) + label(3) + kFailed +
                            kNote +
                            "klyx: note: separate values with blanks; write decimals with a "
                            "point\n")
      << visible(result.out);
  fs::remove_all(work);
}

// A dots file without a dot: the scenes are the empty scene they always were
// ("No data found!", exit 0); a mesh or a page would be no valid file of its
// kind, so none is written (exit 1), and an earlier one stays. Standard error
// says so in every case, under -q too.
TEST(NoDots, EveryFormat) {
  struct Format {
    std::vector<std::string> options;
    std::string file;
    bool scene;
  };
  const Format formats[] = {
    {{}, "KLYX.POV", true},
    {{"/v"}, "KLYX.POV", true},
    {{"/x"}, "KLYX.POV", true},
    {{"--pov37"}, "KLYX.POV", true},
    {{"--standalone"}, "KLYX.POV", true},
    {{"--obj"}, "KLYX.OBJ", false},
    {{"--stl"}, "KLYX.STL", false},
    {{"--glb"}, "KLYX.GLB", false},
    {{"/O", "named.stl"}, "named.stl", false},
#if KLYX_HAS_VIEWER
    {{"--html"}, "KLYX.HTML", false},
#endif
  };
  // An SWC tree of no node too (a name ending in .swc reads one).
  const std::string no_tree = "# an SWC file of comments alone\n\n";
  for (const std::string& dots :
       {std::string(), std::string("; nothing\n\n  \n; here\n"), no_tree}) {
    const bool tree = dots == no_tree;
    const std::string file = tree ? "f.swc" : "f.klx";
    for (const Format& format : formats) {
      for (const bool quiet : {false, true}) {
        for (const bool earlier : {false, true}) {
          const std::string where = format.file + (quiet ? " -q" : "") +
                                    (earlier ? " over an earlier file" : "") + " (" + file +
                                    (dots.empty() ? ", empty)" : ", comments)");
          const fs::path work = make_work_dir("no_dots");
          write_file(work / file, dots);
          if (earlier) write_file(work / format.file, "earlier\n");
          std::vector<std::string> args = {"/I", file};
          if (quiet) args.push_back("-q");
          args.insert(args.end(), format.options.begin(), format.options.end());
          const klyx_test::FullResult result =
              klyx_test::run_with(work, args, klyx_test::RunSetup{});
          EXPECT_EQ(result.err,
                    tree ? "klyx: f.swc holds no nodes\n" : "klyx: f.klx holds no dots\n")
              << where;
          EXPECT_EQ(result.exit_code, format.scene ? 0 : 1) << where;
          if (quiet) {
            EXPECT_EQ(result.out, "") << where;
          } else {
            EXPECT_NE(result.out.find("\n     No data found!\n"), std::string::npos) << where;
            EXPECT_EQ(result.out.find(kGoodbye) != std::string::npos, format.scene) << where;
          }
          if (format.scene) {
            EXPECT_EQ(read_file(work / format.file), "") << where;
          } else if (earlier) {
            EXPECT_EQ(read_file(work / format.file), "earlier\n") << where;
          } else {
            EXPECT_FALSE(fs::exists(work / format.file)) << where;
          }
          EXPECT_EQ(klyx_test::names_in(work).size(), 1u + (format.scene || earlier ? 1u : 0u))
              << where;
          fs::remove_all(work);
        }
      }
    }
  }
}

// numpy's savetxt default on 100,000 lines: a report for each, and one note.
TEST(CheckReport, NumpyFileGetsOneNote) {
  const fs::path work = make_work_dir("report_numpy");
  std::string dots;
  for (int i = 0; i < 100000; ++i) {
    dots += std::to_string(i % 9 + 1) +
            ".000000000000000000e+00 2.000000000000000000e+00 "
            "0.000000000000000000e+00 5.000000000000000000e-01\n";
  }
  write_file(work / "f.klx", dots);
  const klyx_test::FullResult result =
      klyx_test::run_with(work, {"-q", "/I", "f.klx"}, klyx_test::RunSetup{});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 100001);
  EXPECT_EQ(count_of(result.err, "note"), 1u);
  EXPECT_TRUE(klyx_test::ends_with(result.err, at(100000, 21, kInvalidLower) + kNote));
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// Line ends: CRLF, and LF and CRLF mixed, read as plain LF files are.

TEST(LineEnds, CrlfAndMixedReadAsLf) {
  const std::string lf = "0 0 0 1\n2 0 0 1\n\n; note\n2 2 0 0.5\n";
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"crlf", "0 0 0 1\r\n2 0 0 1\r\n\r\n; note\r\n2 2 0 0.5\r\n"},
      {"mixed", "0 0 0 1\r\n2 0 0 1\n\r\n; note\r\n2 2 0 0.5"},
  };
  for (const auto& target :
       std::vector<std::vector<std::string>>{{}, {"/v"}, {"/x"}, {"--pov37"}}) {
    const fs::path reference_dir = make_work_dir("line_ends_lf");
    write_file(reference_dir / "KLYX.KLX", lf);
    const RunResult reference = run_klyx_in(reference_dir, target);
    ASSERT_EQ(reference.exit_code, 0);
    const std::string reference_scene = read_file(reference_dir / "KLYX.POV");
    // Two announced connections (the one across the empty line is not), and a
    // POV-Ray object split in groups.
    EXPECT_NE(reference.out.find("\r     2 dots connected.\n"), std::string::npos);
    if (target.empty()) {
      EXPECT_NE(reference_scene.find("#declare YourThing = composite {\n"), std::string::npos);
    }
    for (const auto& [name, bytes] : variants) {
      const fs::path dir = make_work_dir("line_ends_" + name);
      write_file(dir / "KLYX.KLX", bytes);
      const RunResult result = run_klyx_in(dir, target);
      EXPECT_EQ(result.exit_code, 0) << name;
      EXPECT_EQ(result.out, reference.out) << name;
      EXPECT_TRUE(read_file(dir / "KLYX.POV") == reference_scene) << name << " scene differs";
      EXPECT_EQ(read_file(dir / "KLYX.KLX"), bytes);
      fs::remove_all(dir);
    }
    fs::remove_all(reference_dir);
  }
}

// ---------------------------------------------------------------------------
// Pairs of dots without a common outer cone, and radii of 0 or below, for
// every target: a connector is written only where it makes sense, the spheres
// always are, the progress counts every pair, and no number is lost.

enum Target { kPov, kVivid, kPolyray, kPov37 };

// kPovCylinderOnly: a POV-Ray cylinder, and for Vivid and Polyray nothing (a
// statement of two zero radii has no volume and stops the Polyray reader).
// kCylinderButPolyray: a cylinder, and for Polyray nothing (it reads two equal
// negative radii as a cylinder of negative radius and stops).
// kPov37CylinderOnly: nothing for the legacy targets, and for --pov37, which
// takes each radius by its size, a cylinder.
enum Connector {
  kNoConnector,
  kCone,
  kCylinder,
  kPovCylinderOnly,
  kCylinderButPolyray,
  kPov37CylinderOnly
};

struct PairCase {
  std::string name;
  std::string dots;
  Connector connector;      // what is written between the two dots
  std::string expected[4];  // per target, a piece of the scene (empty: not pinned)
};

const std::string kPovCone0 =
    "      object {\n"
    "         quadric { Connector_2 }\n"
    "         clipped_by {\n"
    "            plane { < 1.000000  0.000000  0.000000>  0.979796 }\n"
    "            plane { < 1.000000  0.000000  0.000000>  0.000000 inverse }\n"
    "         }\n";

const std::vector<PairCase> kPairCases = {
    {"nested", "0 0 0 3\n0.5 0 0 1\n", kNoConnector, {}},
    {"nested_small_first", "0.5 0 0 1\n0 0 0 3\n", kNoConnector, {}},
    {"touching_inside", "0 0 0 3\n2 0 0 1\n", kNoConnector, {}},
    {"same_centre", "1 2 3 2\n1.0 2 3 1\n", kNoConnector, {}},
    {"same_centre_same_radius", "1 2 3 1\n1.0 2 3 1\n", kNoConnector, {}},
    // Radius 0: the cone ends in a point at the dot (R 1, r 0, length 5:
    // offset 0.2, rim sqrt(0.96), length of the piece 4.8, axial scale 4.8 / sqrt(0.96)).
    {"radius_zero_last",
     "0 0 0 1\n5 0 0 0\n",
     kCone,
     {kPovCone0 + "         translate <-0.979796  0.000000  0.000000>\n"
                  "         scale     < 4.898979  1.000000  1.000000>\n"
                  "         translate <-0.200000  0.000000  0.000000>\n"
                  "         rotate    < 0.000000  180.000000  0.000000>\n"
                  "         texture { YourTexture }\n      }\n",
      "cone = { base =   0.200000   0.000000   0.000000; base_radius =   0.979796; "
      "apex =   5.000000   0.000000   0.000000; apex_radius =   0.000000; }\n",
      "object { cone <  0.200000,   0.000000,   0.000000>,   0.979796, "
      "<  5.000000,   0.000000,   0.000000>,   0.000000 YourTexture YourTransform  }\n",
      "      cone { <0.200000, 0.000000, 0.000000>, 0.979796, <5.000000, 0.000000, 0.000000>, "
      "0.000000 }\n"}},
    {"radius_zero_first",
     "0 0 0 0\n5 0 0 1\n",
     kCone,
     {kPovCone0 + "         scale     < 4.898979  1.000000  1.000000>\n"
                  "         texture { YourTexture }\n      }\n",
      "; base_radius =   0.000000; apex =   4.800000   0.000000   0.000000; apex_radius =   "
      "0.979796; }\n",
      ",   0.000000, <  4.800000,   0.000000,   0.000000>,   0.979796 YourTexture YourTransform  "
      "}\n",
      "      cone { <0.000000, 0.000000, 0.000000>, 0.000000, <4.800000, 0.000000, 0.000000>, "
      "0.979796 }\n"}},
    {"radius_zero_both", "0 0 0 0\n5 0 0 0\n", kPovCylinderOnly, {}},
    {"radius_zero_negative", "0 0 0 -0\n5 0 0 0\n", kPovCylinderOnly, {}},
    // Radii 1 and -1: both rims come out equal, so the cone's axial scale is no
    // number; by their sizes they make a cylinder.
    {"radius_negative_mirror",
     "0 0 0 1\n5 0 0 -1\n",
     kPov37CylinderOnly,
     {"", "", "",
      "      cylinder { <0.000000, 0.000000, 0.000000>, <5.000000, 0.000000, 0.000000>, "
      "1.000000 }\n"}},
    {"radius_negative", "0 0 0 2\n5 0 0 -1\n", kCone, {}},
    {"radius_negative_equal", "0 0 0 -1\n5 0 0 -1\n", kCylinderButPolyray, {}},
    // At the edge of the allowed range every derived number is still finite.
    {"values_at_limit",
     "-1" + zeros(150) + " -1" + zeros(150) + " -1" + zeros(150) + " 1" + zeros(150) + "\n1" +
         zeros(150) + " 1" + zeros(150) + " 1" + zeros(150) + " 1\n",
     kCone,
     {}},
};

const char* const kConeMark[4] = {"      object {\n         quadric { Connector_2 }\n",
                                  "cone = { base", "object { cone ", "      cone { <"};
const char* const kCylinderMark[4] = {"      object {\n         Connector_1\n", "", "",
                                      "      cylinder { <"};
const char* const kSphereMark[4] = {"      object {\n         quadric {\n            Dot\n",
                                    "sphere = { center", "object { sphere ", "      sphere { <"};

// True when a Vivid or Polyray cone statement has both radii written as zero.
bool holds_statement_of_zero_radii(const std::string& scene) {
  const auto is_zero_text = [](std::string text) {
    text.erase(0, text.find_first_not_of(" -"));
    text.erase(text.find_last_not_of(' ') + 1);
    return !text.empty() && text.find_first_not_of("0.") == std::string::npos;
  };
  std::istringstream lines(scene);
  std::string line;
  while (std::getline(lines, line)) {
    std::string first, second;
    if (line.rfind("cone = {", 0) == 0) {
      const std::size_t a = line.find("base_radius = ") + 14;
      const std::size_t b = line.find("apex_radius = ") + 14;
      first = line.substr(a, line.find(';', a) - a);
      second = line.substr(b, line.find(';', b) - b);
    } else if (line.rfind("object { cone ", 0) == 0) {
      // object { cone <x, y, z>, r, <x, y, z>, r YourTexture ...
      const std::size_t a = line.find(">, ") + 3;
      const std::size_t a_end = line.find(',', a);
      const std::size_t b = line.find(">, ", a_end) + 3;
      first = line.substr(a, a_end - a);
      second = line.substr(b, line.find(" Your", b) - b);
    } else {
      continue;
    }
    if (is_zero_text(first) && is_zero_text(second)) return true;
  }
  return false;
}

TEST(ZeroRadiiStatement, IsRecognised) {
  EXPECT_TRUE(holds_statement_of_zero_radii(
      "object { cone <  0.000000,   0.310000,   3.000000>,  -0.000000, < -1.110000,   3.000000,  "
      "-1.000000>,  -0.000000 YourTexture YourTransform  }\n"));
  EXPECT_TRUE(holds_statement_of_zero_radii(
      "cone = { base = 0 0 0; base_radius =  0; apex = 1 0 0; apex_radius = -0; }\n"));
  EXPECT_FALSE(
      holds_statement_of_zero_radii("object { cone < 0, 0, 0>,   0.000000, < 1, 0, 0>,   0.000001 "
                                    "YourTexture YourTransform  }\n"));
}

// Radii that round to zero at /0 on both ends are left out, one rounding to 1
// keeps its statement; either way every pair is announced and counted.
TEST(ZeroRadiiStatement, LeftOutAtLowPrecisionWithCountUnchanged) {
  struct Case {
    std::string dots;
    std::size_t statements;
  };
  const Case cases[] = {
      {"0 0 0 0.3\n5 0 0 0.4\n10 0 0 0.3\n", 0},
      {"0 0 0 0.3\n5 0 0 0.6\n10 0 0 0.3\n", 2},
  };
  for (const Case& c : cases) {
    for (const char* target : {"/v", "/x"}) {
      const fs::path work = make_work_dir("zero_radii");
      write_file(work / "KLYX.KLX", c.dots);
      const RunResult result = run_klyx_in(work, {"/0", target});
      EXPECT_EQ(result.exit_code, 0);
      EXPECT_NE(result.out.find("\r     Connecting dot 1 to dot 2"), std::string::npos);
      EXPECT_NE(result.out.find("\r     Connecting dot 2 to dot 3"), std::string::npos);
      EXPECT_NE(result.out.find("\r     3 dots connected.\n"), std::string::npos);
      const std::string scene = read_file(work / "KLYX.POV");
      EXPECT_EQ(count_of(scene, kConeMark[target[1] == 'v' ? kVivid : kPolyray]), c.statements)
          << target << "\n"
          << scene;
      EXPECT_FALSE(holds_statement_of_zero_radii(scene)) << scene;
      fs::remove_all(work);
    }
  }
}

// Polyray reads a cone statement of two equal radii as a cylinder and stops
// at one of negative radius: a statement whose radii are written as the same
// negative number is left out, for cylinders, /c1 and the closing connection
// alike. Vivid keeps it; every pair is announced and counted either way.
TEST(NegativeRadiiStatement, PolyrayLeavesOutTwoEqualNegativeRadii) {
  struct Case {
    const char* name;
    std::string dots;
    std::vector<std::string> options;
    std::size_t vivid, polyray;  // cone statements written
    std::size_t pairs;           // connections announced
  };
  const Case cases[] = {
      {"equal", "0 0 0 -0.5\n5 0 0 -0.5\n", {}, 1, 0, 1},
      {"same_text_at_1_c1", "0 0 0 -0.53\n5 0 0 -0.48\n", {"/1", "/c1"}, 1, 0, 1},
      // Both are written -0.5 at /1, but without /c1 the radii differ: a cone
      // between the rims, whose radii are never negative.
      {"same_text_at_1_cone", "0 0 0 -0.53\n5 0 0 -0.48\n", {"/1"}, 1, 1, 1},
      {"different_c1", "0 0 0 -0.5\n5 0 0 -0.4\n", {"/c1"}, 1, 1, 1},
      {"different", "0 0 0 -0.5\n5 0 0 -0.4\n", {}, 1, 1, 1},
      {"closed_ring", "0 0 0 -0.5\n5 0 0 -0.5\n5 5 0 -0.5\n", {"/c"}, 3, 0, 3},
      {"negative_and_positive", "0 0 0 -0.5\n5 0 0 0.5\n", {"/c1"}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    for (const Target target : {kVivid, kPolyray}) {
      const fs::path work = make_work_dir(std::string("negative_radii_") + c.name);
      write_file(work / "KLYX.KLX", c.dots);
      std::vector<std::string> args = c.options;
      args.push_back(target == kVivid ? "/v" : "/x");
      const RunResult result = run_klyx_in(work, args);
      EXPECT_EQ(result.exit_code, 0) << c.name;
      const std::string scene = read_file(work / "KLYX.POV");
      EXPECT_EQ(count_of(scene, kConeMark[target]), target == kVivid ? c.vivid : c.polyray)
          << c.name << " " << args.back() << "\n"
          << scene;
      const std::size_t dots =
          static_cast<std::size_t>(std::count(c.dots.begin(), c.dots.end(), '\n'));
      EXPECT_EQ(count_of(scene, kSphereMark[target]), dots) << c.name;
      EXPECT_NE(result.out.find("\r     " + std::to_string(c.pairs + 1) + " dots connected.\n"),
                std::string::npos)
          << c.name << visible(result.out);
      fs::remove_all(work);
    }
  }
}

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class DegeneratePair : public ::testing::TestWithParam<std::tuple<PairCase, Target>> {};

TEST_P(DegeneratePair, WritesOnlyFiniteConnectors) {
  const auto& [c, target] = GetParam();
  const fs::path work = make_work_dir("pair_" + c.name + "_" + std::to_string(target));
  write_file(work / "KLYX.KLX", c.dots);
  std::vector<std::string> args = {"/b", "/f", "1e150"};
  if (target == kVivid) args.push_back("/v");
  if (target == kPolyray) args.push_back("/x");
  if (target == kPov37) args.push_back("--pov37");

  const RunResult result = run_klyx_in(work, args);

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("\r     Connecting dot 1 to dot 2"), std::string::npos);
  EXPECT_NE(result.out.find("\r     2 dots connected.\n" + kGoodbye), std::string::npos)
      << visible(result.out);
  const std::string scene = read_file(work / "KLYX.POV");
  EXPECT_FALSE(holds_non_finite(scene)) << scene;
  EXPECT_EQ(count_of(scene, kSphereMark[target]), 2u) << scene;
  const std::size_t cones = count_of(scene, kConeMark[target]);
  // Vivid and Polyray write both kinds as one cone statement.
  const bool cone_statements = target == kVivid || target == kPolyray;
  const bool cylinder = c.connector == kCylinder || c.connector == kCylinderButPolyray ||
                        (c.connector == kPov37CylinderOnly && target == kPov37);
  const std::size_t expected_cones =
      c.connector == kCone ||
      (cone_statements && cylinder && !(c.connector == kCylinderButPolyray && target == kPolyray));
  EXPECT_EQ(cones, expected_cones) << scene;
  if (target == kPov) {
    EXPECT_EQ(count_of(scene, kCylinderMark[kPov]),
              cylinder || c.connector == kPovCylinderOnly ? 1u : 0u)
        << scene;
  } else if (target == kPov37) {
    // Two zero radii make no volume here either: no cylinder.
    EXPECT_EQ(count_of(scene, kCylinderMark[kPov37]), cylinder ? 1u : 0u) << scene;
  } else {
    EXPECT_FALSE(holds_statement_of_zero_radii(scene)) << scene;
  }
  if (!c.expected[target].empty()) {
    EXPECT_NE(scene.find(c.expected[target]), std::string::npos)
        << "lacks:\n"
        << c.expected[target] << "\nscene:\n"
        << scene;
  }
  EXPECT_EQ(read_file(work / "KLYX.KLX"), c.dots);
  fs::remove_all(work);
}

// The same pairs smoothed with four dots between them: every number is still
// finite, and the two dots at one place get none between them.
TEST_P(DegeneratePair, SmoothedWritesOnlyFiniteNumbers) {
  const auto& [c, target] = GetParam();
  const fs::path work = make_work_dir("smooth_pair_" + c.name + "_" + std::to_string(target));
  write_file(work / "KLYX.KLX", c.dots);
  std::vector<std::string> args = {"/b", "/f", "1e150", "--smooth", "4"};
  if (target == kVivid) args.push_back("/v");
  if (target == kPolyray) args.push_back("/x");
  if (target == kPov37) args.push_back("--pov37");

  const RunResult result = run_klyx_in(work, args);

  EXPECT_EQ(result.exit_code, 0);
  const bool same_place = c.name.rfind("same_centre", 0) == 0;
  const std::string written = same_place ? "2" : "6";
  EXPECT_NE(
      result.out.find("\r     " + written + " dots connected.\n\r     2 dots of the file became " +
                      written + " dots.\n" + kGoodbye),
      std::string::npos)
      << visible(result.out);
  const std::string scene = read_file(work / "KLYX.POV");
  EXPECT_FALSE(holds_non_finite(scene)) << scene;
  EXPECT_EQ(count_of(scene, kSphereMark[target]), same_place ? 2u : 6u) << scene;
  fs::remove_all(work);
}

std::string pair_test_name(const ::testing::TestParamInfo<std::tuple<PairCase, Target>>& info) {
  static const char* const kTargetNames[] = {"pov", "vivid", "polyray", "pov37"};
  return std::get<0>(info.param).name + "_" + kTargetNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Pairs, DegeneratePair,
                         ::testing::Combine(::testing::ValuesIn(kPairCases),
                                            ::testing::Values(kPov, kVivid, kPolyray, kPov37)),
                         pair_test_name);

// ---------------------------------------------------------------------------
// Chains whose handling a rework of the writing pass could break unseen.

// A file over one 64 KiB read whose last line has no line feed: the last read
// fills only part of the buffer, and what lies beyond it is digits of an
// earlier read. The line must end at the end of the file in both passes, so
// the scene is the one the same file gives with a closing line feed.
TEST(ChainGuard, LastLineWithoutLineFeedAfterAPartialRead) {
  for (const std::size_t size :
       {std::size_t{65536 + 3}, std::size_t{65536 + 41}, std::size_t{3 * 65536 + 17}}) {
    std::string body;
    for (int z = 0; body.size() + 40 < size; ++z) {
      body += "0 0 " + std::to_string(z) + " 0.12345678901234567890\n";
    }
    const std::string last = "9 9 9 1";
    const fs::path bare = make_work_dir("no_lf_bare");
    const fs::path closed = make_work_dir("no_lf_closed");
    write_file(bare / "KLYX.KLX", body + last);
    write_file(closed / "KLYX.KLX", body + last + "\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"/x"}}) {
      const RunResult with_lf = run_klyx_in(closed, args);
      const RunResult without_lf = run_klyx_in(bare, args);
      ASSERT_EQ(with_lf.exit_code, 0) << visible(with_lf.out);
      EXPECT_EQ(without_lf.exit_code, 0) << size << visible(without_lf.out);
      EXPECT_EQ(without_lf.out, with_lf.out) << size;
      const std::string scene = read_file(bare / "KLYX.POV");
      EXPECT_TRUE(scene == read_file(closed / "KLYX.POV")) << size << " scenes differ";
      if (args.empty()) {
        EXPECT_NE(scene.find("            translate < 9.000000  9.000000  9.000000>\n"
                             "         }\n"
                             "         texture { YourTexture }\n"),
                  std::string::npos);
      }
    }
    fs::remove_all(bare);
    fs::remove_all(closed);
  }
}

// The loop is closed unless the last dot is the first: a last dot that differs
// only in z still gets its closing connector, from (0, 0, 5) back to the origin.
TEST(ChainGuard, CloseLoopWhenOnlyZDiffers) {
  const fs::path work = make_work_dir("close_z");
  write_file(work / "KLYX.KLX", "0 0 0 1\n2 0 0 1\n0 0 5 1\n");
  const RunResult pov = run_klyx_in(work, {"/c"});
  EXPECT_NE(pov.out.find("\r     Connecting dot 3 to dot 4"), std::string::npos);
  EXPECT_NE(pov.out.find("\r     4 dots connected.\n"), std::string::npos);
  EXPECT_EQ(count_of(read_file(work / "KLYX.POV"), kCylinderMark[kPov]), 3u);
  const RunResult vivid = run_klyx_in(work, {"/c", "/v"});
  EXPECT_EQ(vivid.exit_code, 0);
  EXPECT_NE(read_file(work / "KLYX.POV")
                .find("cone = { base =   0.000000   5.000000   0.000000; base_radius =   1.000000; "
                      "apex =   0.000000   0.000000   0.000000; apex_radius =   1.000000; }\n"),
            std::string::npos);
  fs::remove_all(work);
}

// A dot on the z axis is not at the origin: its declared sphere is moved.
TEST(ChainGuard, DotOnTheZAxisIsTranslated) {
  const fs::path work = make_work_dir("z_axis");
  write_file(work / "KLYX.KLX", "0 0 3 1\n");
  EXPECT_EQ(run_klyx_in(work, {}).exit_code, 0);
  EXPECT_NE(read_file(work / "KLYX.POV")
                .find("      object {\n"
                      "         quadric {\n"
                      "            Dot\n"
                      "            translate < 0.000000  0.000000  3.000000>\n"
                      "         }\n"),
            std::string::npos);
  fs::remove_all(work);
}

// /m with spheres only writes every group's first sphere; with connectors
// only it writes no sphere at all. Two groups of two dots each.
TEST(ChainGuard, SeparateGroupsWithSpheresOrConnectorsOnly) {
  struct Case {
    std::vector<std::string> args;
    int target;
    std::size_t spheres, connectors;
  };
  const Case cases[] = {
      {{"/m", "/p"}, kPov, 4, 0},
      {{"/m", "/t"}, kPov, 0, 2},
      {{"/m", "/p", "/v"}, kVivid, 4, 0},
      {{"/m", "/t", "/v"}, kVivid, 0, 2},
  };
  const fs::path work = make_work_dir("groups_m");
  write_file(work / "KLYX.KLX", "0 0 0 1\n2 0 0 1\n\n5 0 0 1\n7 0 0 1\n");
  for (const Case& c : cases) {
    EXPECT_EQ(run_klyx_in(work, c.args).exit_code, 0);
    const std::string scene = read_file(work / "KLYX.POV");
    // Under /p the POV-Ray spheres share one union; the group bounds use the
    // same quadric at the same depth.
    const std::size_t spheres =
        c.target == kPov && c.args[1] == "/p"
            ? count_of(scene, "         quadric {\n            Dot\n") -
                  count_of(scene, "      bounded_by {\n         quadric {\n            Dot\n")
            : count_of(scene, kSphereMark[c.target]);
    EXPECT_EQ(spheres, c.spheres) << scene;
    const char* const connector = c.target == kPov ? kCylinderMark[kPov] : kConeMark[c.target];
    EXPECT_EQ(count_of(scene, connector), c.connectors) << scene;
  }
  fs::remove_all(work);
}

// A scene file or a console that stops taking bytes at its first, a middle or
// its last write (a disk that fills up) never ends in success.
TEST(WriteFaults, SceneOrConsoleFullAtAnyPoint) {
  const fs::path work = make_work_dir("write_faults");
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    bytes += std::to_string(i) + " " + std::to_string(i % 7) + " 0 " + (i % 2 ? "1" : "0.5") + "\n";
  }
  write_file(work / "KLYX.KLX", bytes);
  const klyx_test::FullResult whole = klyx_test::run_with(work, {}, {});
  ASSERT_EQ(whole.exit_code, 0);
  const off_t scene_size = static_cast<off_t>(fs::file_size(work / "KLYX.POV"));
  const off_t console_size = static_cast<off_t>(whole.out.size());
  // The scene is several times the console, so a limit past the console's size
  // (and room for the message) fails only the scene.
  ASSERT_GT(scene_size, 4 * console_size);
  for (const off_t limit : {console_size + 64, scene_size / 2, scene_size - 1}) {
    klyx_test::RunSetup setup;
    setup.file_size_limit = limit;
    const klyx_test::FullResult r = klyx_test::run_with(work, {}, setup);
    EXPECT_EQ(r.exit_code, 1) << "scene limit " << limit;
    EXPECT_NE(r.out.find("\nError occurred writing output file\n"), std::string::npos) << limit;
    EXPECT_EQ(r.out.find("Thank you"), std::string::npos) << limit;
  }
  // The console alone: the scene goes to a device, which has no size limit;
  // standard error keeps room for its one line.
  for (const off_t limit : {off_t{64}, console_size / 2, console_size - 1}) {
    klyx_test::RunSetup setup;
    setup.file_size_limit = limit;
    const klyx_test::FullResult r = klyx_test::run_with(work, {"/O", "/dev/null"}, setup);
    EXPECT_EQ(r.exit_code, 1) << "console limit " << limit;
    EXPECT_EQ(r.err, "klyx: error writing to the console: File too large\n") << limit;
  }
  fs::remove_all(work);
}

}  // namespace
