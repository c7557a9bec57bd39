#include "run/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/options.h"

namespace klyx {
namespace {

// Every scene-file suffix with no format option and with each of them: a
// suffix names the format when none is given, and refuses any other.
TEST(SceneFileSuffix, PicksTheFormatOrRefusesAnother) {
  constexpr int X = -1;  // refused
  const std::vector<std::string> options = {"",        "--obj",        "--stl", "--glb", "--html",
                                            "--pov37", "--standalone", "/v",    "/x"};
  struct Row {
    std::string name;
    std::vector<int> targets;  // a TargetRenderer or X, one per option, in that order
  };
  const std::vector<int> unnamed = {POVRAY, OBJ, STL, GLB, HTML, POV37, POV37, VIVID, POLYRAY};
  const Row rows[] = {
      {"out.obj", {OBJ, OBJ, X, X, X, X, X, X, X}},
      {"OUT.OBJ", {OBJ, OBJ, X, X, X, X, X, X, X}},
      {"out.stl", {STL, X, STL, X, X, X, X, X, X}},
      {"out.Stl", {STL, X, STL, X, X, X, X, X, X}},
      {"dir.obj/out.glb", {GLB, X, X, GLB, X, X, X, X, X}},
      {"out.GLB", {GLB, X, X, GLB, X, X, X, X, X}},
      {"out.html", {HTML, X, X, X, HTML, X, X, X, X}},
      {"out.HTML", {HTML, X, X, X, HTML, X, X, X, X}},
      // Other names keep the format the options give.
      {"out.pov", unnamed},
      {"out.htm", unnamed},
      {"out.stl.pov", unnamed},
      {"outstl", unnamed},
      {"out", unnamed},
      {"-", unnamed},
  };
  for (const Row& row : rows) {
    for (std::size_t k = 0; k < options.size(); ++k) {
      std::vector<std::string> args = {"/O", row.name};
      if (!options[k].empty()) args.push_back(options[k]);
      const ParseOutcome r = parse_command_line(args);
      const std::string where = row.name + " " + options[k];
      if (row.targets[k] == X) {
        ASSERT_EQ(r.status, ParseStatus::CONFLICT_SUFFIX) << where;
        // The message names both the option and the suffix's format.
        const std::string suffix(suffix_of(*format_named_by(row.name)));
        EXPECT_NE(r.problem.find(options[k] + " cannot write '" + row.name + "'"),
                  std::string::npos)
            << r.problem;
        EXPECT_NE(r.problem.find(" is for --" + suffix.substr(1)), std::string::npos) << r.problem;
      } else {
        ASSERT_EQ(r.status, ParseStatus::RUN) << where << ": " << r.problem;
        EXPECT_EQ(r.options.target, row.targets[k]) << where;
        EXPECT_EQ(r.options.output_path, row.name) << where;
      }
    }
  }
  // Attached, the name works the same way.
  EXPECT_EQ(parse_command_line({"/Oout.stl"}).options.target, STL);
  // The default names are the formats' own, and no option gives none.
  EXPECT_EQ(parse_command_line({}).options.target, POVRAY);
}

// A format chosen by the name takes that format's options, and keeps refusing
// what it does not take.
TEST(SceneFileSuffix, TheNamedFormatTakesItsOwnOptions) {
  struct Case {
    std::vector<std::string> args;
    ParseStatus status;
  };
  const Case cases[] = {
      {{"/O", "a.stl", "--sides", "8"}, ParseStatus::RUN},
      {{"/O", "a.glb", "--color", "chain"}, ParseStatus::RUN},
      {{"/O", "a.html", "--color", "group"}, ParseStatus::RUN},
      {{"/O", "a.stl", "--color", "chain"}, ParseStatus::COLOUR_WITHOUT_TARGET},
      {{"/O", "a.pov", "--sides", "8"}, ParseStatus::SIDES_WITHOUT_MESH},
      {{"/O", "a.obj", "/m", "/c"}, ParseStatus::CONFLICT_CLOSE_AND_MULTIPLE},
  };
  for (const Case& c : cases) {
    const ParseOutcome r = parse_command_line(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2];
  }
}

// Names POV-Ray cannot declare: refused for the scenes POV-Ray reads as they
// are, warned of for the legacy scene (its bytes stay), taken by the others.
TEST(ObjectName, CheckedWhereAPovRaySceneDeclaresIt) {
  const std::vector<std::string> refused = {
      "sphere", "x",       "t",          "clock",        "pi",
      "union",  "version", "true",       "rgb",          "composite",
      "1TII",   "2",       "my protein", " Lead",        "Prot\xc3\xa9ine",
      "a-b",    "a.b",     "",           "\xce\xb1helix"};
  const std::vector<std::string> taken = {"YourThing", "_a1", "Chain_A", "Sphere", "X",
                                          "sphere2",   "Pi",  "TII1",    "_",      "UNION"};
  for (const std::string& name : refused) {
    EXPECT_FALSE(is_declarable_name(name)) << name;
    for (const char* option : {"--pov37", "--standalone"}) {
      const ParseOutcome r = parse_command_line({option, "/N", name});
      ASSERT_EQ(r.status, ParseStatus::BAD_NAME) << option << " " << name;
      EXPECT_EQ(r.problem, std::string(option) + " cannot declare '" + name + "': " + kNameRule);
    }
    const ParseOutcome legacy = parse_command_line({"/N", name});
    ASSERT_EQ(legacy.status, ParseStatus::RUN) << name;
    EXPECT_EQ(legacy.options.object_name, name);
    EXPECT_NE(legacy.warning.find("the scene will not parse"), std::string::npos) << name;
    // Vivid, Polyray, the meshes and the page write no declared name.
    for (const char* option : {"/v", "/x", "--obj", "--stl", "--glb", "--html"}) {
      const ParseOutcome r = parse_command_line({option, "/N", name});
      ASSERT_EQ(r.status, ParseStatus::RUN) << option << " " << name;
      EXPECT_EQ(r.warning, "") << option << " " << name;
    }
  }
  for (const std::string& name : taken) {
    EXPECT_TRUE(is_declarable_name(name)) << name;
    for (const char* option : {"--pov37", "--standalone", "/v"}) {
      const ParseOutcome r = parse_command_line({option, "/N", name});
      ASSERT_EQ(r.status, ParseStatus::RUN) << option << " " << name;
      EXPECT_EQ(r.warning, "");
    }
    EXPECT_EQ(parse_command_line({"/N", name}).warning, "") << name;
  }
}

// The list is searched by halves: a word out of order would be let through.
TEST(ObjectName, EveryReservedWordIsRefused) {
  const WordList words = pov_reserved_words();
  ASSERT_GT(words.end - words.begin, 400);
  EXPECT_TRUE(std::is_sorted(words.begin, words.end));
  for (const std::string_view* w = words.begin; w != words.end; ++w) {
    EXPECT_FALSE(is_declarable_name(*w)) << *w;
    // Only the word itself: POV-Ray's words are lower case, and a longer name is free.
    std::string upper(*w);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_TRUE(is_declarable_name(upper)) << upper;
    EXPECT_TRUE(is_declarable_name(std::string(*w) + "_")) << *w;
  }
}

}  // namespace
}  // namespace klyx
