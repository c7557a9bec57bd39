/*
 * Checks what a command line means by handing lists of words to parse_command_line and comparing
 * the outcome, status first and then the options of a run. Its tables together fix an order of
 * precedence: help wins over version, both win over faults elsewhere on the line, long options
 * leave the line before slash options take their values, and conflicts are judged on the whole
 * line. The remaining tests capture the console texts in a string through a Writer and check their
 * layout, and hold the list that --help prints against kLongOptions, the table the parser looks
 * names up in.
 */
#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klyx {
namespace {

// The lists hold no program name: their first word is already an argument, as parse_command_line
// expects.
ParseOutcome parse(const std::vector<std::string>& args) { return parse_command_line(args); }

TEST(ParseCommandLine, NoArgumentsGivesEveryDefault) {
  const ParseOutcome r = parse({});
  ASSERT_EQ(r.status, ParseStatus::RUN);
  const RunOptions& o = r.options;
  EXPECT_EQ(o.input_path, "KLYX.KLX");
  EXPECT_EQ(o.output_path, "KLYX.POV");
  EXPECT_EQ(o.object_name, "YourThing");
  EXPECT_EQ(o.target, POVRAY);
  EXPECT_EQ(o.precision, 6);
  EXPECT_EQ(o.fudge_percent, 0.0);
  // The flags are ints, so one sum checks them together: while none is negative, it is 0 only if
  // each of them is 0. A failure shows just the sum, not which flag was set.
  EXPECT_EQ(o.optimized_spheres + o.no_declared_connectors + o.close_loop + o.multiple_composites +
                o.spheres_only + o.connectors_only + o.bounding_summary + o.cylinders_only +
                o.pre_texture_transforms + o.quiet,
            0);
}

// Which flag each spelling sets; every accepted form of every flag.
TEST(ParseCommandLine, EverySpellingOfEveryFlag) {
  struct Flag {
    std::string name;
    // A pointer to member lets a row name the option it sets, so that one loop can read a
    // different field for each flag.
    int RunOptions::*field;
  };
  // "c1" and "c" are both here because one begins with the other: /c1 has to reach cylinders_only
  // and not stop at close_loop.
  const Flag flags[] = {
      {"c1", &RunOptions::cylinders_only},
      {"s", &RunOptions::optimized_spheres},
      {"d", &RunOptions::no_declared_connectors},
      {"c", &RunOptions::close_loop},
      {"m", &RunOptions::multiple_composites},
      {"p", &RunOptions::spheres_only},
      {"t", &RunOptions::connectors_only},
      {"b", &RunOptions::bounding_summary},
      {"^", &RunOptions::quiet},
  };
  for (const Flag& flag : flags) {
    // For "^" the upper-case copy equals the name, so that flag is simply tried twice. The nine
    // flags, two cases and three prefixes make 54 parses.
    std::string upper = flag.name;
    // std::toupper is defined only for EOF and values an unsigned char can hold, so a plain char,
    // which may be negative, is cast first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& body : {flag.name, upper}) {
      // The empty prefix is a form of its own: a bare word such as "s" counts as the flag, not as
      // a file name.
      for (const char* prefix : {"/", "-", ""}) {
        const ParseOutcome r = parse({std::string(prefix) + body});
        ASSERT_EQ(r.status, ParseStatus::RUN) << prefix << body;
        EXPECT_EQ(r.options.*flag.field, 1) << prefix << body;
      }
    }
  }
  // Two letters can also mix their case, which the loop above never tries: four spellings under
  // three prefixes give these twelve words.
  for (const std::string sc :
       {"/sc", "/Sc", "/sC", "/SC", "-sc", "-Sc", "-sC", "-SC", "sc", "Sc", "sC", "SC"}) {
    const ParseOutcome r = parse({sc});
    ASSERT_EQ(r.status, ParseStatus::RUN) << sc;
    EXPECT_EQ(r.options.pre_texture_transforms, 1) << sc;
    // "sc" begins with the letter of another flag, so this makes sure that the word is read whole
    // and does not set /s as well.
    EXPECT_EQ(r.options.optimized_spheres, 0) << sc;
  }
}

// A row is filled by position and may stop early, the members left out keeping the defaults below,
// which are those of an empty command line. A row therefore spells out each member up to the last
// one it changes, and a new member belongs at the end, or the values of existing rows would shift.
struct Case {
  std::vector<std::string> args;
  ParseStatus status;
  // Checked only when status is RUN.
  std::string input_path = "KLYX.KLX";
  std::string output_path = "KLYX.POV";
  std::string object_name = "YourThing";
  TargetRenderer target = POVRAY;
  int precision = 6;
  double fudge = 0.0;
};

TEST(ParseCommandLine, TableOfArgumentLists) {
  const ParseStatus RUN = ParseStatus::RUN;
  const ParseStatus BAD = ParseStatus::UNRECOGNISED;
  // An attached value ends at the next slash or dash: "/Ifoo/Obar" gives the input "foo" and
  // leaves the output alone, and "/f-5" leaves nothing, hence 0. A value in its own argument is
  // kept whole, so "dir/a.klx" survives, and is taken even if it looks like a flag: in "/o" "/x"
  // the output is "/x" and the target stays POVRAY. With "/f" "-5" the sign is dropped, giving 5.
  // "output.pov" reads as the letter o with "utput.pov" attached. Where a setting is repeated, as
  // in "-9" "/3", the last one holds.
  const Case cases[] = {
      // The order of the tests decides what a word means.
      {{"/o", "/x"}, RUN, "KLYX.KLX", "/x"},
      {{"output.pov"}, RUN, "KLYX.KLX", "utput.pov"},
      {{"/Ifoo/Obar"}, RUN, "foo"},
      {{"/Ofile-2.pov"}, RUN, "KLYX.KLX", "file"},
      {{"/Ifile.klx"}, RUN, "file.klx"},
      {{"-ifile.klx"}, RUN, "file.klx"},
      {{"//Ifile.klx"}, RUN, "file.klx"},
      {{"Ifile.klx"}, RUN, "file.klx"},
      {{"/I", "dir/a.klx", "/O", "out/a.pov"}, RUN, "dir/a.klx", "out/a.pov"},
      {{"/N", "Tube"}, RUN, "KLYX.KLX", "KLYX.POV", "Tube"},
      {{"/Nname"}, RUN, "KLYX.KLX", "KLYX.POV", "name"},
      {{"x"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POLYRAY},
      {{"/v"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", VIVID},
      {{"/v", "/x"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POLYRAY},
      {{"/x", "/v"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", VIVID},
      {{"K"}, RUN},
      {{"10"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POVRAY, 10},
      {{"/0"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POVRAY, 0},
      {{"-9", "/3"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POVRAY, 3},
      {{"/f", "-5"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POVRAY, 6, 5.0},
      {{"/f-5"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POVRAY, 6, 0.0},
      {{"/f2.5"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POVRAY, 6, 2.5},
      {{"/f", "abc"}, RUN},
      // A value option given last takes the empty value.
      {{"/I"}, RUN, ""},
      {{"/O"}, RUN, "KLYX.KLX", ""},
      {{"/N"}, RUN, "KLYX.KLX", "KLYX.POV", ""},
      {{"/s", "/F"}, RUN},
      // Not recognised.
      {{"/11"}, BAD},
      {{"/05"}, BAD},
      {{"--s"}, BAD},
      {{"/S1"}, BAD},
      {{"/e"}, BAD},
      {{"/s5"}, BAD},
      {{"/s/d"}, BAD},
      {{"/v", "/q", "/x"}, BAD},
      // A fudge that would put no number into the bounds.
      {{"/f", "inf"}, BAD},
      {{"/fnan"}, BAD},
      {{"/f", "1e999"}, BAD},
      {{"/f", "-1e151"}, BAD},
      // Conflicts, tested after the last argument.
      {{"/m", "/c"}, ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE},
      {{"/c", "/m", "/p", "/t"}, ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE},
      {{"/t", "/p"}, ParseStatus::CONFLICT_CONNECTORS_AND_SPHERES},
      {{"/p", "/x", "/t"}, ParseStatus::CONFLICT_CONNECTORS_AND_SPHERES},
      {{"/s", "/t"}, RUN},
      // The POV-Ray 3.7 switches are taken out before the rest is read, so a
      // value option before one takes the argument after it.
      {{"--pov37"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POV37},
      {{"/s", "--pov37", "/0"}, RUN, "KLYX.KLX", "KLYX.POV", "YourThing", POV37, 0},
      {{"/O", "--pov37", "a.pov"}, RUN, "KLYX.KLX", "a.pov", "YourThing", POV37},
      {{"--standalone", "/N", "Knot"}, RUN, "KLYX.KLX", "KLYX.POV", "Knot", POV37},
      {{"--pov37", "/v"}, BAD},
      {{"/x", "--standalone"}, BAD},
      {{"--POV37"}, BAD},
      {{"/pov37"}, BAD},
      {{"--pov37", "/m", "/c"}, ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE},
      // Help and version win over everything else on the line.
      {{"/e", "-h"}, ParseStatus::HELP},
      {{"--help"}, ParseStatus::HELP},
      {{"/m", "/c", "/?"}, ParseStatus::HELP},
      {{"-?"}, ParseStatus::HELP},
      {{"/s", "--version"}, ParseStatus::VERSION},
      {{"--version", "/?"}, ParseStatus::HELP},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message. The brackets show where each argument ends and make an
    // empty one visible as [].
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const ParseOutcome r = parse(c.args);
    // ASSERT leaves the whole test, so a wrong status hides the rows after it, while a wrong
    // option below is reported and the loop goes on.
    ASSERT_EQ(r.status, c.status) << shown;
    // A parse that did not end in RUN fills in no option but `silent`, so there is nothing more to
    // compare.
    if (c.status != RUN) continue;
    EXPECT_EQ(r.options.input_path, c.input_path) << shown;
    EXPECT_EQ(r.options.output_path, c.output_path) << shown;
    EXPECT_EQ(r.options.object_name, c.object_name) << shown;
    EXPECT_EQ(r.options.target, c.target) << shown;
    EXPECT_EQ(r.options.precision, c.precision) << shown;
    // Exact comparison of doubles works because the expected values, such as 2.5 and 5, have exact
    // binary forms. A row with 0.1 would depend on how the text is converted.
    EXPECT_EQ(r.options.fudge_percent, c.fudge) << shown;
  }
}

// Both switches give the target POV37, so only this field tells them apart, and a --pov37 on the
// same line must not clear it.
TEST(ParseCommandLine, StandaloneOnlyFromItsOwnSwitch) {
  EXPECT_EQ(parse({"--standalone"}).options.standalone, 1);
  EXPECT_EQ(parse({"--pov37", "--standalone"}).options.standalone, 1);
  EXPECT_EQ(parse({"--pov37"}).options.standalone, 0);
}

// "--smooth N" is taken out first, wherever it stands; the rest parses as usual.
TEST(ParseCommandLine, SmoothTakesAWholeNumberFrom1To100) {
  struct SmoothCase {
    std::vector<std::string> args;
    ParseStatus status;
    // 0 means that no smoothing was asked for. It cannot be mistaken for a given number, as
    // "--smooth 0" is refused.
    int steps = 0;
    std::string input_path = "KLYX.KLX";
  };
  const ParseStatus RUN = ParseStatus::RUN;
  const ParseStatus BAD = ParseStatus::BAD_SMOOTH_STEPS;
  // The switch leaves the line with its number, so in "/I" "--smooth" "7" "a.klx" the input path
  // is "a.klx". It takes whatever word comes next, which is why "--smooth" "--pov37" is a bad
  // number and not a missing one followed by a target. Digits alone count: a sign, a leading zero
  // or a decimal point is refused. The name must match the whole word, so "--smooth=4" is
  // unrecognised and not a bad number. Given twice, the last number holds.
  const SmoothCase cases[] = {
      {{}, RUN, 0},
      {{"--smooth", "4"}, RUN, 4},
      {{"--smooth", "1"}, RUN, 1},
      {{"--smooth", "100"}, RUN, 100},
      {{"/I", "--smooth", "7", "a.klx"}, RUN, 7, "a.klx"},
      {{"--smooth", "2", "/c", "--smooth", "3"}, RUN, 3},
      {{"--smooth"}, BAD},
      {{"--smooth", "0"}, BAD},
      {{"--smooth", "101"}, BAD},
      {{"--smooth", "1000"}, BAD},
      {{"--smooth", "04"}, BAD},
      {{"--smooth", "+4"}, BAD},
      {{"--smooth", "-4"}, BAD},
      {{"--smooth", "4.0"}, BAD},
      {{"--smooth", "four"}, BAD},
      {{"--smooth", ""}, BAD},
      {{"--smooth", "/c"}, BAD},
      {{"--smooth=4"}, ParseStatus::UNRECOGNISED},
      {{"--SMOOTH", "4"}, ParseStatus::UNRECOGNISED},
      {{"--smooth", "4", "/m", "/c"}, ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE},
      {{"--smooth", "--pov37"}, BAD},
      {{"--pov37", "--smooth", "5"}, RUN, 5},
      {{"--smooth", "--help"}, ParseStatus::HELP},
      {{"--smooth", "x", "--version"}, ParseStatus::VERSION},
  };
  for (const SmoothCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const ParseOutcome r = parse(c.args);
    ASSERT_EQ(r.status, c.status) << shown;
    if (c.status != RUN) continue;
    EXPECT_EQ(r.options.smooth_steps, c.steps) << shown;
    EXPECT_EQ(r.options.input_path, c.input_path) << shown;
  }
}

// -q and --quiet exactly as spelt, anywhere; known even when the parse fails,
// so that the failure too prints nothing on standard output.
TEST(ParseCommandLine, QuietSwitch) {
  struct QuietCase {
    std::vector<std::string> args;
    ParseStatus status;
    int silent;
  };
  // "/^" sets `quiet` and must leave `silent` at 0: the two are separate options. In "/e" "-q" the
  // switch stands after the word that fails the parse and still counts.
  const QuietCase cases[] = {
      {{"-q"}, ParseStatus::RUN, 1},
      {{"/s", "--quiet", "/I", "a.klx"}, ParseStatus::RUN, 1},
      {{"/^"}, ParseStatus::RUN, 0},
      {{"/q"}, ParseStatus::UNRECOGNISED, 0},
      {{"q"}, ParseStatus::UNRECOGNISED, 0},
      {{"-Q"}, ParseStatus::UNRECOGNISED, 0},
      {{"--QUIET"}, ParseStatus::UNRECOGNISED, 0},
      {{"/e", "-q"}, ParseStatus::UNRECOGNISED, 1},
      {{"-q", "/c", "/m"}, ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE, 1},
  };
  for (const QuietCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const ParseOutcome r = parse(c.args);
    // There is no early exit for failed parses here, unlike in the other tables, since `silent` is
    // the one option that holds after a failure too.
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.options.silent, c.silent) << shown;
    // The text for standard error must be present exactly when the parse failed. That simple rule
    // fits because this table has no help or version rows, which carry no such text.
    EXPECT_EQ(r.problem.empty(), c.status == ParseStatus::RUN) << shown;
  }
  // Like --pov37, it is taken out before the slash options take their values.
  const ParseOutcome r = parse({"/I", "-q", "a.klx"});
  EXPECT_EQ(r.options.input_path, "a.klx");
  EXPECT_EQ(r.options.silent, 1);
}

// A mesh format is one more output language: its own default file name, its
// --sides, and no second language beside it.
TEST(ParseCommandLine, MeshFormatsTheirSidesAndConflicts) {
  struct MeshCase {
    std::vector<std::string> args;
    ParseStatus status;
    TargetRenderer target = POVRAY;
    std::string output_path = "KLYX.POV";
    // The default that rows without --sides expect, for a run with no mesh as well as for one with
    // a mesh.
    int sides = 16;
  };
  const ParseStatus RUN = ParseStatus::RUN;
  // The default file name follows the format, but a name given by /O wins whether it stands before
  // or after the format. Unlike /v and /x, where the last one holds, two formats never settle by
  // order: "--glb" "--obj" "--glb" is a conflict although first and last agree, while repeating
  // one format is fine. In "--stl" "--sides" "--obj" the last word is consumed as the number, so
  // the result is BAD_SIDES and not CONFLICT_MESH.
  const MeshCase cases[] = {
      {{"--obj"}, RUN, OBJ, "KLYX.OBJ"},
      {{"--stl"}, RUN, STL, "KLYX.STL"},
      {{"--glb"}, RUN, GLB, "KLYX.GLB"},
      {{"--glb", "/O", "tube.glb"}, RUN, GLB, "tube.glb"},
      {{"--html"}, RUN, HTML, "KLYX.HTML"},
      {{"/O", "knot.html", "--html", "--sides", "5"}, RUN, HTML, "knot.html", 5},
      {{"--html", "/c", "--smooth", "3"}, RUN, HTML, "KLYX.HTML"},
      {{"/Otube.stl", "--stl", "--sides", "3"}, RUN, STL, "tube.stl", 3},
      {{"--sides", "256", "--obj"}, RUN, OBJ, "KLYX.OBJ", 256},
      {{"--stl", "--stl"}, RUN, STL, "KLYX.STL"},
      {{"--obj", "--sides", "8", "--sides", "5"}, RUN, OBJ, "KLYX.OBJ", 5},
      // Options that only shape ray-tracer text are taken and change nothing.
      {{"--stl", "/s", "/d", "/b", "/f", "5", "/sc", "/c1", "/m", "/3"}, RUN, STL, "KLYX.STL"},
      // One output language a file.
      {{"--obj", "--stl"}, ParseStatus::CONFLICT_MESH},
      {{"--glb", "--obj", "--glb"}, ParseStatus::CONFLICT_MESH},
      {{"--stl", "/v"}, ParseStatus::CONFLICT_MESH},
      {{"/x", "--glb"}, ParseStatus::CONFLICT_MESH},
      {{"--html", "--glb"}, ParseStatus::CONFLICT_MESH},
      {{"--pov37", "--html"}, ParseStatus::CONFLICT_MESH},
      {{"--obj", "--pov37"}, ParseStatus::CONFLICT_MESH},
      {{"--standalone", "--stl"}, ParseStatus::CONFLICT_MESH},
      {{"--sides", "8"}, ParseStatus::SIDES_WITHOUT_MESH},
      {{"--sides", "8", "--pov37"}, ParseStatus::SIDES_WITHOUT_MESH},
      {{"--stl", "--sides", "2"}, ParseStatus::BAD_SIDES},
      {{"--stl", "--sides", "257"}, ParseStatus::BAD_SIDES},
      {{"--stl", "--sides", "016"}, ParseStatus::BAD_SIDES},
      {{"--stl", "--sides", "-8"}, ParseStatus::BAD_SIDES},
      {{"--stl", "--sides"}, ParseStatus::BAD_SIDES},
      {{"--stl", "--sides", "--obj"}, ParseStatus::BAD_SIDES},
      {{"--STL"}, ParseStatus::UNRECOGNISED},
      {{"/stl"}, ParseStatus::UNRECOGNISED},
      {{"--stl", "/m", "/c"}, ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE},
      {{"--glb", "--help"}, ParseStatus::HELP},
  };
  for (const MeshCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const ParseOutcome r = parse(c.args);
    ASSERT_EQ(r.status, c.status) << shown;
    if (c.status != RUN) continue;
    EXPECT_EQ(r.options.target, c.target) << shown;
    EXPECT_EQ(r.options.output_path, c.output_path) << shown;
    EXPECT_EQ(r.options.sides, c.sides) << shown;
  }
}

// "--view AZ,EL": two plain decimals, the azimuth within a turn either way,
// the elevation from straight below to straight above; only for an output
// that has a view of its own.
TEST(ParseCommandLine, ViewTakesTwoAnglesForTheStandaloneSceneAndThePage) {
  struct ViewCase {
    std::vector<std::string> args;
    ParseStatus status;
    // Rows without --view expect the shared default constants, so changing the default view needs
    // no change here.
    double azimuth = kDefaultViewAzimuth, elevation = kDefaultViewElevation;
  };
  const ParseStatus RUN = ParseStatus::RUN;
  const ParseStatus BAD = ParseStatus::BAD_VIEW;
  const ParseStatus WITHOUT = ParseStatus::VIEW_WITHOUT_PICTURE;
  // The limits themselves are allowed: 360 and 90 pass, 361, 91 and -90.5 do not. Where --view is
  // repeated, the last pair holds. The final rows have well-formed angles and fail only because
  // their output has no view.
  const ViewCase cases[] = {
      {{"--standalone"}, RUN},
      {{"--standalone", "--view", "30,20"}, RUN, 30, 20},
      {{"--view", "-90,0", "--standalone"}, RUN, -90, 0},
      {{"--html", "--view", "180,-90"}, RUN, 180, -90},
      {{"--standalone", "--view", "360,90"}, RUN, 360, 90},
      {{"--standalone", "--view", "-12.5,0.25"}, RUN, -12.5, 0.25},
      {{"--standalone", "--view", "10,0", "--view", "20,5"}, RUN, 20, 5},
      {{"--standalone", "--view"}, BAD},
      {{"--standalone", "--view", "30"}, BAD},
      {{"--standalone", "--view", "30,"}, BAD},
      {{"--standalone", "--view", ",20"}, BAD},
      {{"--standalone", "--view", "30 20"}, BAD},
      {{"--standalone", "--view", "30,20,0"}, BAD},
      {{"--standalone", "--view", "30,91"}, BAD},
      {{"--standalone", "--view", "30,-90.5"}, BAD},
      {{"--standalone", "--view", "361,0"}, BAD},
      {{"--standalone", "--view", "1e1,0"}, BAD},
      {{"--standalone", "--view", "+30,0"}, BAD},
      {{"--standalone", "--view", "30.,0"}, BAD},
      {{"--standalone", "--view", "nan,0"}, BAD},
      {{"--standalone", "--view", "--html"}, BAD},
      {{"--view", "30,20"}, WITHOUT},
      {{"--pov37", "--view", "30,20"}, WITHOUT},
      {{"--glb", "--view", "30,20"}, WITHOUT},
      {{"/v", "--view", "30,20"}, WITHOUT},
  };
  for (const ViewCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const ParseOutcome r = parse(c.args);
    ASSERT_EQ(r.status, c.status) << shown;
    if (c.status != RUN) {
      // Both ways of failing in this table must name the switch in their message, so that the user
      // can tell which argument is at fault.
      EXPECT_NE(r.problem.find("--view"), std::string::npos) << shown;
      continue;
    }
    // Counting arguments stands in for a column of its own: the one RUN row without --view has a
    // single argument. A new RUN row that has more arguments but no --view would need another test
    // here.
    EXPECT_EQ(r.options.view_given, c.args.size() > 1 ? 1 : 0) << shown;
    EXPECT_EQ(r.options.view_azimuth, c.azimuth) << shown;
    EXPECT_EQ(r.options.view_elevation, c.elevation) << shown;
  }
}

// "--color MODE" and "--colormap MAP" are taken out first too; --pov37, --obj and --glb
// take colours.
TEST(ParseCommandLine, ColourModesMapsAndTheTargetsThatTakeThem) {
  struct ColourCase {
    std::vector<std::string> args;
    ParseStatus status;
    ColourMode colour = NO_COLOUR;
    ColourMapName map = VIRIDIS;
  };
  const ParseStatus RUN = ParseStatus::RUN;
  const ParseStatus MODE = ParseStatus::BAD_COLOUR_MODE;
  const ParseStatus MAP = ParseStatus::BAD_COLOUR_MAP;
  const ParseStatus TARGET = ParseStatus::COLOUR_WITHOUT_TARGET;
  const ParseStatus UNMAPPED = ParseStatus::COLOUR_MAP_WITHOUT_MAPPED_COLOUR;
  // A map is refused by the fact that it was given, not by its value: "--color group" with
  // "--colormap viridis" fails although viridis is the default. With neither a colour nor a
  // fitting target, the missing mapped colour is what gets reported. In "--color" "--colormap"
  // "rainbow" the second word is consumed as the mode, so the fault is the mode. Modes are matched
  // in lower case only.
  const ColourCase cases[] = {
      {{"--pov37"}, RUN},
      {{"--pov37", "--color", "rgb"}, RUN, RGB_COLOUR},
      {{"--color", "value", "--pov37"}, RUN, VALUE_COLOUR},
      {{"--colour", "chain", "--standalone"}, RUN, CHAIN_COLOUR},
      {{"--pov37", "--color", "group", "/m"}, RUN, GROUP_COLOUR},
      {{"--pov37", "--color", "rgb", "--color", "chain"}, RUN, CHAIN_COLOUR},
      {{"--pov37", "--color", "chain", "--colormap", "rainbow"}, RUN, CHAIN_COLOUR, RAINBOW},
      {{"--colourmap", "viridis", "--pov37", "--color", "value"}, RUN, VALUE_COLOUR},
      {{"--pov37", "--color", "value", "--colormap", "rainbow", "--colormap", "viridis"},
       RUN,
       VALUE_COLOUR},
      {{"--pov37", "--color"}, MODE},
      {{"--pov37", "--color", "RGB"}, MODE},
      {{"--pov37", "--color", "red"}, MODE},
      {{"--pov37", "--color", ""}, MODE},
      {{"--pov37", "--color", "--colormap", "rainbow"}, MODE},
      {{"--pov37", "--color=rgb"}, ParseStatus::UNRECOGNISED},
      {{"--pov37", "--color", "value", "--colormap"}, MAP},
      {{"--pov37", "--color", "value", "--colormap", "jet"}, MAP},
      {{"--color", "rgb"}, TARGET},
      {{"--color", "chain", "/v"}, TARGET},
      {{"--color", "chain", "/x"}, TARGET},
      {{"/s", "--color", "group"}, TARGET},
      {{"--stl", "--color", "chain"}, TARGET},
      {{"--obj", "--color", "chain"}, RUN, CHAIN_COLOUR},
      {{"--color", "value", "--glb", "--colormap", "rainbow"}, RUN, VALUE_COLOUR, RAINBOW},
      {{"--pov37", "--colormap", "rainbow"}, UNMAPPED},
      {{"--pov37", "--color", "rgb", "--colormap", "rainbow"}, UNMAPPED},
      {{"--pov37", "--color", "group", "--colormap", "viridis"}, UNMAPPED},
      {{"--colormap", "rainbow"}, UNMAPPED},
      {{"--color", "x", "--help"}, ParseStatus::HELP},
  };
  for (const ColourCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const ParseOutcome r = parse(c.args);
    ASSERT_EQ(r.status, c.status) << shown;
    // HELP is a normal outcome and carries no problem text, so it is let through beside RUN. A
    // VERSION row would need the same exception.
    EXPECT_EQ(r.problem.empty(), c.status == RUN || c.status == ParseStatus::HELP) << shown;
    if (c.status != RUN) continue;
    EXPECT_EQ(r.options.colour, c.colour) << shown;
    EXPECT_EQ(r.options.colour_map, c.map) << shown;
  }
}

// Lengths well beyond usual buffer sizes make sure that values are neither cut nor refused for
// being long.
TEST(ParseCommandLine, KeepsLongValuesWhole) {
  const std::string long_path(5000, 'a');
  const ParseOutcome r = parse({"/O", long_path, "/N", std::string(300, 'b')});
  ASSERT_EQ(r.status, ParseStatus::RUN);
  EXPECT_EQ(r.options.output_path, long_path);
  EXPECT_EQ(r.options.object_name.size(), 300u);
}

TEST(ConsoleTexts, UsageTextShowsOnePercentSignAndEndsWithLineFeed) {
  std::string text;
  {
    // The block ends the Writer before `text` is read, so the checks do not depend on when it
    // hands its output over. The string is declared outside because it has to outlive the Writer
    // that points to it.
    Writer console(&text);
    EXPECT_EQ(print_usage_and_exit(console, EXIT_USAGE), EXIT_USAGE);
  }
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this line.
  EXPECT_EQ(
      text.rfind(
          "\nSyntax: KLYX /Iinfile /Ooutfile /Nobjectname /s /d /c /m /# /f# /v /x /p /t /b /c1\n",
          0),
      0u);
  EXPECT_NE(text.find("default = 0 % of primary bound value\n"), std::string::npos);
  // A percent sign doubled for a printf format must not reach the user doubled.
  EXPECT_EQ(text.find("%%"), std::string::npos);
  EXPECT_NE(text.find("\n/sc        --- add pre-texture-application transforms\n"),
            std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// The long options the parser takes are the rows of its table: each row is
// accepted, and --help lists each row in the usage's layout.
TEST(LongOptions, EveryOneTheParserTakesIsListedInHelp) {
  std::string help;
  {
    Writer out(&help);
    print_long_options(out);
  }
  for (const LongOption& option : kLongOptions) {
    const std::string name(option.name);
    std::vector<std::string> args{name};
    // "2" need not suit the option: it is a valid --smooth count but no colour mode, for instance.
    // Faults about the value are let through below, as only the name is under test.
    if (!option.argument.empty()) args.push_back("2");
    const ParseOutcome r = parse(args);
    EXPECT_NE(r.status, ParseStatus::UNRECOGNISED) << name;
    EXPECT_NE(r.status, ParseStatus::BAD_SMOOTH_STEPS) << name;
    // Compares addresses, so the very row must come back, and two rows with the same name would
    // fail. This relies on kLongOptions being inline, which gives the whole program one array;
    // otherwise each source file would have its own copy at its own address.
    EXPECT_EQ(find_long_option(name), &option) << name;
    std::string head = "\n" + name;
    if (!option.argument.empty()) head += " " + std::string(option.argument);
    // The line feed in `head` ties the match to the start of a line, and the blank after it keeps
    // a longer name with the same beginning from matching.
    const std::size_t at = help.find(head + " ");
    ASSERT_NE(at, std::string::npos) << name << " is not in:" << help;
    const std::size_t dashes = help.find("--- ", at + head.size());
    ASSERT_NE(dashes, std::string::npos) << name;
    // Nothing but blanks may stand between the name and the dashes, so the dashes found belong to
    // this line and not to a later one.
    EXPECT_EQ(help.find_first_not_of(' ', at + head.size()), dashes) << name;
    EXPECT_EQ(help.compare(dashes + 4, option.text.size(), option.text), 0) << name;
    // One line each, in one column.
    EXPECT_EQ(help[dashes + 4 + option.text.size()], '\n') << name;
    // `at` is the line feed before the name, so 17 puts the dashes after 16 characters. The widest
    // row, "--colourmap MAP", takes 15 and leaves one blank; a longer row would need a wider
    // column for all.
    EXPECT_EQ(dashes - at, 17u) << name;
  }
  // Only --help asks for the list; the other spellings show the usage alone.
  EXPECT_TRUE(parse({"/s", "--help"}).list_long_options);
  for (const char* spelling : {"/?", "-?", "-h"}) {
    const ParseOutcome r = parse({spelling});
    EXPECT_EQ(r.status, ParseStatus::HELP) << spelling;
    EXPECT_FALSE(r.list_long_options) << spelling;
  }
  // A name that is not a row is refused.
  EXPECT_EQ(parse({"--pov"}).status, ParseStatus::UNRECOGNISED);
  EXPECT_EQ(find_long_option("--Pov37"), nullptr);
}

TEST(ConsoleTexts, BannerNoticesArePaddedTo29) {
  std::string text;
  {
    Writer console(&text);
    print_banner(console);
  }
  const std::string header = "\n>>   Klyxmaker 2.0";
  // Has to stop the test on failure, since substr below throws if the text is shorter than the
  // header.
  ASSERT_EQ(text.rfind(header, 0), 0u);
  const std::string rest = text.substr(header.size());
  // Two lines, each a line feed, five blanks and 29 characters.
  ASSERT_EQ(rest.size(), 2u * (1 + 5 + 29));
  EXPECT_EQ(rest[0], '\n');
  // The first line takes 1 + 5 + 29 = 35 characters, at 0 to 34, so the second line feed is at 35.
  // The total of 70 leaves no room for a line feed at the end.
  EXPECT_EQ(rest[35], '\n');
  EXPECT_EQ(rest.substr(1, 5), "     ");
}

}  // namespace
}  // namespace klyx
