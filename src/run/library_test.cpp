// The runs a library front end calls: a dots file read into arrays, and a
// scene file written from arrays, with their faults as texts.
#include "run/library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dots/line_source.h"
#include "dots/swc.h"
#include "scene/choose_language.h"
#include "scene/languages/page_builder.h"
#include "scene/languages/viewer_script.h"
#include "scene/tree_walk.h"

namespace klyx {
namespace {

namespace fs = std::filesystem;

// A fixed name under the system's temporary path. What an earlier run left there is removed first,
// or a stale file could decide the checks on which files exist. Two tests must not share a name:
// the second would delete the first one's files.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("klyx_library_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can read the file. Binary mode keeps each "\n" one byte on Windows too.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReadDotsFile, GivesTheDotsGroupsAndColoursOfTheFile) {
  const fs::path dir = fresh_dir("read");
  const fs::path plain = dir / "plain.klx";
  // Two empty lines in a row move the group on once, not twice: the third dot gets group 1. The
  // comment line before the first dot moves nothing.
  write_text(plain, "; comment\n1 2 3 0.5\n-1 .5 -0 2\n\n\n4 5 6 1\n");
  DotsFileArrays dots;
  std::string problem;
  ASSERT_TRUE(read_dots_file(plain.string(), dots, problem)) << problem;
  // 0 and -0 compare equal, so this line would pass with the sign lost; the next one looks at the
  // sign bit.
  EXPECT_EQ(dots.points, (std::vector<double>{1, 2, 3, -1, 0.5, 0, 4, 5, 6}));
  EXPECT_TRUE(std::signbit(dots.points[5]));  // "-0" is the -0 the command reads
  EXPECT_EQ(dots.radii, (std::vector<double>{0.5, 2, 1}));
  EXPECT_EQ(dots.groups, (std::vector<std::int64_t>{0, 0, 1}));
  EXPECT_TRUE(dots.colours.empty());

  const fs::path coloured = dir / "coloured.klx";
  write_text(coloured, "0 0 0 1 1 0 0\n2 0 0 1 0 0.5 1\n");
  ASSERT_TRUE(read_dots_file(coloured.string(), dots, problem)) << problem;
  EXPECT_EQ(dots.colours, (std::vector<double>{1, 0, 0, 0, 0.5, 1}));
}

TEST(ReadDotsFile, FaultsAreTheCheckPassesLines) {
  const fs::path dir = fresh_dir("faults");
  const fs::path bad = dir / "bad.klx";
  // The x is the fifth character of the second line, hence 2:5. Comparing the whole text also
  // shows that the third line, with five numbers, adds no fault of its own.
  write_text(bad, "0 0 0 1\n1 2 x 1\n3 0 0 1 5\n");
  DotsFileArrays dots;
  std::string problem;
  EXPECT_FALSE(read_dots_file(bad.string(), dots, problem));
  EXPECT_EQ(problem, "klyx:" + bad.string() + ":2:5: invalid character(s) found on this line");
  EXPECT_TRUE(dots.points.empty());
  EXPECT_FALSE(read_dots_file((dir / "none.klx").string(), dots, problem));
  EXPECT_EQ(problem, "cannot open '" + (dir / "none.klx").string() +
                         "' for reading: No such file or directory");
}

TEST(WriteSceneFromArrays, WritesTheSceneAndNothingOnAFault) {
  const fs::path dir = fresh_dir("write");
  // The views made below point into these arrays, so the arrays must outlive both sets of dots.
  const double points[6] = {0, 0, 0, 2, 0, 0};
  const double bad_points[6] = {0, 0, 0, 2, NAN, 0};
  const double radii[2] = {1, 0.5};
  DotArrays dots;
  dots.points = view_of(points, 2, 3);
  dots.radii = view_of(radii, 2);
  DotArrays bad = dots;
  // The NAN is value 4 in rows of three: 4 = 1 * 3 + 1, so the fault names points[1, 1].
  bad.points = view_of(bad_points, 2, 3);
  const fs::path kept = dir / "kept.obj";
  write_text(kept, "old");
  struct Case {
    fs::path path;
    const DotArrays& dots;
    bool ok;
    std::string problem;  // empty: any
  };
  const std::string no_dir = "cannot open '" + (dir / "missing" / "a.obj").string() +
                             "' for writing: No such file or directory";
  const Case cases[] = {
      {dir / "new.obj", bad, false, "points[1, 1] is NaN"},
      {kept, bad, false, "points[1, 1] is NaN"},
      {dir / "missing" / "a.obj", dots, false, no_dir},
      {kept, dots, true, ""},
  };
  for (const Case& c : cases) {
    RunOptions options;
    std::string problem, warning;
    ASSERT_TRUE(options_from_arguments({"/O", c.path.string()}, options, problem, warning));
    EXPECT_EQ(options.target, OBJ);
    EXPECT_EQ(write_scene_from_arrays(c.dots, options, problem), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_EQ(problem, c.problem);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "new.obj"));
  const std::string obj = read_text(kept);
  // With 0 as its start, rfind can match at the front alone, so this asks whether the text begins
  // so.
  EXPECT_EQ(obj.rfind("# OBJ mesh", 0), 0u) << obj.substr(0, 40);
  EXPECT_NE(obj.find("\nf "), std::string::npos);
  std::vector<std::string> names;
  // kept.obj alone shows that neither the failed writes nor the successful one left a temporary
  // file, and that "missing" was not created.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"kept.obj"});
}

// A page needs both the viewer and the builder; a build without either
// refuses the page before it opens a file, saying which it lacks.
TEST(WriteSceneFromArrays, APageNeedsTheViewerAndTheBuilder) {
  struct Case {
    std::string_view viewer, builder, fault;
  };
  const Case cases[] = {
      {"viewer", "builder", ""},
      {"", "builder", kViewerMissingProblem},
      {"viewer", "", kBuilderMissingProblem},
      {"", "", kViewerMissingProblem},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_tools_fault(c.viewer, c.builder), c.fault) << c.viewer << "/" << c.builder;
  }

  // This build, whichever tools it found.
  const fs::path dir = fresh_dir("page");
  const double points[6] = {0, 0, 0, 2, 0, 0};
  const double radii[2] = {1, 0.5};
  DotArrays dots;
  dots.points = view_of(points, 2, 3);
  dots.radii = view_of(radii, 2);
  RunOptions options;
  std::string problem, warning;
  ASSERT_TRUE(options_from_arguments({"/O", (dir / "a.html").string()}, options, problem, warning));
  ASSERT_EQ(options.target, HTML);
  // The fault is empty when the build has both tools. The write must then succeed, and must
  // otherwise fail with this same text, so the test holds for either build.
  const std::string_view fault = page_tools_fault(viewer_script(), page_builder());
  EXPECT_EQ(write_scene_from_arrays(dots, options, problem), fault.empty()) << problem;
  if (fault.empty()) {
    EXPECT_NE(read_text(dir / "a.html").find("id=\"klyx-builder\">AGFzbQ"), std::string::npos);
  } else {
    EXPECT_EQ(problem, fault);
    EXPECT_FALSE(fs::exists(dir / "a.html"));
  }
}

// A forest written children first with gaps in its ids: a three-point soma
// (1, 2, 3) with a Y hanging from it (9 and its tips 4 and 6), and a root alone.
constexpr const char* kForest =
    "# id type x y z radius parent\n"
    "4 3 -1 4 0 0.25 9\n"
    "6 4 1 4.5 0.5 0.3 9\n"
    "9 3 0 2 0 0.5 1\n"
    "2 1 0 1 0 1 1\n"
    "3 1 0 -1 0 1 1\n"
    "1 1 0 0 0 1 -1\n"
    "20 2 8 8 8 1.5 -1\n";

TEST(TreeFromArrays, ReadsAndWritesAsTheFileDoes) {
  const fs::path dir = fresh_dir("tree");
  const fs::path file = dir / "forest.swc";
  write_text(file, kForest);
  DotsFileArrays nodes;
  std::string problem;
  ASSERT_TRUE(read_dots_file(file.string(), nodes, problem)) << problem;
  EXPECT_TRUE(nodes.tree);
  // A parent is given as a row in file order, not as an id: id 9 is on row 2 and id 1 on row 5, so
  // ids 4 and 6 get 2, and ids 9, 2 and 3 get 5.
  EXPECT_EQ(nodes.parents, (std::vector<std::int64_t>{2, 2, 5, 5, 5, -1, -1}));
  EXPECT_EQ(nodes.types, (std::vector<std::int64_t>{3, 4, 3, 1, 1, 1, 2}));
  EXPECT_EQ(nodes.radii, (std::vector<double>{0.25, 0.3, 0.5, 1, 1, 1, 1.5}));
  EXPECT_TRUE(nodes.groups.empty());
  DotArrays dots;
  // The views point into the vectors of `nodes`, which must stay unchanged until the last run has
  // written; the faulty file is read into it after that.
  dots.points = view_of(nodes.points.data(), nodes.radii.size(), 3);
  dots.radii = view_of(nodes.radii.data(), nodes.radii.size());
  for (auto [view, values] :
       {std::pair{&dots.parents, &nodes.parents}, {&dots.types, &nodes.types}}) {
    view->data = values->data();
    view->type = INT64;
    view->rows = values->size();
    view->row_stride = sizeof(std::int64_t);
  }
  const std::vector<std::vector<std::string>> runs = {
      {},
      {"/v", "/m"},
      {"--pov37", "--smooth", "2", "--color", "chain"},
      {"--obj", "--color", "group"},
      {"--stl", "--sides", "5", "/c1"},
      {"--glb", "--color", "value"},
  };
  // Each run is a copy, so the output name can be added to it. "out" has no format suffix, so the
  // run's own switches choose the format.
  for (std::vector<std::string> run : runs) {
    const fs::path out = dir / "out";
    run.insert(run.end(), {"/O", out.string()});
    RunOptions options;
    std::string warning;
    ASSERT_TRUE(options_from_arguments(run, options, problem, warning)) << problem;
    ASSERT_TRUE(write_scene_from_arrays(dots, options, problem)) << problem;
    // The command's walk over the file's own index.
    std::string expected, console_text;
    {
      // The file is opened again for each run, and its nodes go straight from read_swc to
      // write_tree_scene, without the arrays under test.
      std::FILE* stream = std::fopen(file.string().c_str(), "r");
      ASSERT_NE(stream, nullptr);
      LineSource lines(stream);
      SwcTree tree;
      std::vector<SwcFault> faults;
      ASSERT_TRUE(read_swc(lines, tree, faults));
      Writer scene(&expected);
      Writer console(&console_text);
      RunOptions quiet = options;
      quiet.quiet = 1;
      const std::unique_ptr<SceneLanguage> language = make_scene_language(quiet);
      write_tree_scene(tree, scene, console, quiet, *language);
      scene.flush();
      std::fclose(stream);
    }
    // Guards against two near-empty texts passing as equal. run[0] exists even for the empty run,
    // since "/O" was added to it.
    ASSERT_GT(expected.size(), 100u) << run[0];
    EXPECT_EQ(read_text(out), expected) << run.size();
  }
  // Its faults are standard error's lines.
  write_text(file, "1 1 0 0 0 1 -1\n1 1 0 0 x 1 7\n");
  EXPECT_FALSE(read_dots_file(file.string(), nodes, problem));
  EXPECT_EQ(problem, "klyx:" + file.string() + ":2:9: the z value is not a number");
}

TEST(OptionsFromArguments, RefusesWhatTheCommandRefuses) {
  RunOptions options;
  std::string problem, warning;
  EXPECT_FALSE(options_from_arguments({"/O", "a.stl", "--obj"}, options, problem, warning));
  EXPECT_FALSE(problem.empty());
  // Two sides are below the least, 3, so this fails although --obj takes --sides.
  EXPECT_FALSE(options_from_arguments({"--sides", "2", "--obj"}, options, problem, warning));
  EXPECT_FALSE(problem.empty());
}

}  // namespace
}  // namespace klyx
