// The mesh files of every example, read by the programs people use them with:
// Blender imports each format and renders its silhouette, PrusaSlicer checks
// and slices the STL and OBJ, the glTF validator checks the glb. Each test
// skips when its program is not installed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../browser/png_read.h"
#include "../run_klyx.h"
#include "tube_union.h"
#include "walk.h"

namespace {

namespace fs = std::filesystem;
using klyx_test::read_file;

const std::string kSourceDir = KLYX_SOURCE_DIR;
const std::vector<std::string> kExamples = {"helix.klx", "trefoil.klx", "two_groups.klx",
                                            "commented.klx", "jagged.klx"};
constexpr int kWidth = 160;
constexpr int kHeight = 120;

std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Outcome {
  int exit_code = -1;
  std::string output;
};

// Runs a shell command in `dir`, standard output and error together.
Outcome run_in(const fs::path& dir, const std::string& command) {
  const fs::path log = dir / "command.log";
  const std::string line = "cd " + quote(dir.string()) + " && ( " + command + " ) >" +
                           quote(log.string()) + " 2>&1 </dev/null";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(log)};
}

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh directory per test, kept when the test fails.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern = (fs::temp_directory_path() / "klyx_mesh_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~WorkDir() {
    if (path_.empty()) return;
    if (::testing::Test::HasFailure()) {
      std::printf("files of the failed test kept in %s\n", path_.c_str());
    } else {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Dot {
  double x, y, z, r;
};

std::vector<Dot> read_dots(const std::string& text) {
  std::vector<Dot> dots;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::string first;
    if (!(values >> first) || first[0] == ';') continue;
    Dot d{std::atof(first.c_str()), 0, 0, 0};
    values >> d.y >> d.z >> d.r;
    d.r = std::fabs(d.r);
    dots.push_back(d);
  }
  return dots;
}

// klyx writes `example` in `format` (obj, stl, glb) to dir/<stem>.<format>;
// returns the path and the triangle count from its summary line.
struct Written {
  fs::path path;
  long long triangles = -1;
};

Written write_mesh(const fs::path& dir, const std::string& example, const std::string& format,
                   const std::string& options = "") {
  Written w;
  w.path = dir / (fs::path(example).stem().string() + "." + format);
  const Outcome o =
      run_in(dir, quote(KLYX_BINARY) + " --" + format + " " + options + " /I " +
                      quote(kSourceDir + "/examples/" + example) + " /O " + quote(w.path.string()));
  EXPECT_EQ(o.exit_code, 0) << o.output;
  std::smatch m;
  if (std::regex_search(o.output, m, std::regex("([0-9]+) triangles"))) {
    w.triangles = std::stoll(m[1]);
  }
  EXPECT_GT(w.triangles, 0) << o.output;
  return w;
}

// ---------------------------------------------------------------------------
// Blender

const std::string kBlenderScript = kSourceDir + "/tests/mesh/blender_check.py";

Outcome run_blender(const fs::path& dir, const std::string& arguments) {
  return run_in(dir, "blender -b --factory-startup --python-exit-code 1 --python " +
                         quote(kBlenderScript) + " -- " + arguments);
}

class BlenderImport : public ::testing::TestWithParam<std::string> {};

TEST_P(BlenderImport, ImportsEveryFormatWithNoError) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  const WorkDir work;
  std::string files;
  std::vector<Written> written;
  for (const char* format : {"obj", "stl", "glb"}) {
    written.push_back(write_mesh(work.path(), GetParam(), format));
    files += " " + quote(written.back().path.string());
  }
  const Outcome o = run_blender(work.path(), "import" + files);
  ASSERT_EQ(o.exit_code, 0) << o.output;
  EXPECT_EQ(o.output.find("IMPORT FAILED"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("Error"), std::string::npos) << o.output;
  // Each importer saw every triangle.
  for (const Written& w : written) {
    const std::regex line(
        std::regex_replace(w.path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        ": [0-9]+ vertices, ([0-9]+) faces");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.output, m, line)) << o.output;
    EXPECT_EQ(std::stoll(m[1]), w.triangles) << w.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, BlenderImport, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });
INSTANTIATE_TEST_SUITE_P(Trees, BlenderImport, ::testing::Values("neuron.swc"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

// --color: Blender imports the coloured OBJ ("v x y z r g b") and glb (COLOR_0)
// with a colour attribute on the mesh, red at the red dot's end; the same glb
// without --color has none.
TEST(BlenderColours, ImportsTheColouredObjAndGlbWithAColourAttribute) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  const WorkDir work;
  {
    std::ofstream dots(work.path() / "two.klx");
    dots << "0 0 0 1 1 0 0\n4 0 0 1 0 0 1\n";
  }
  for (const char* format : {"obj", "glb"}) {
    const Outcome o = run_in(work.path(), quote(KLYX_BINARY) + " /^ --" + format +
                                              " --color rgb /I two.klx /O coloured." + format);
    ASSERT_EQ(o.exit_code, 0) << o.output;
  }
  const Outcome coloured = run_blender(work.path(), "colours coloured.obj coloured.glb");
  ASSERT_EQ(coloured.exit_code, 0) << coloured.output;
  for (const char* format : {"obj", "glb"}) {
    const std::regex line(std::string("coloured\\.") + format +
                          ": colour attribute [^ ]+ [A-Z]+ [A-Z_]+, first ([0-9.]+) ([0-9.]+) "
                          "([0-9.]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(coloured.output, m, line)) << coloured.output;
    // The first vertex is the first dot's: red.
    EXPECT_GT(std::stod(m[1]), 0.9) << format;
    EXPECT_LT(std::stod(m[2]), 0.1) << format;
    EXPECT_LT(std::stod(m[3]), 0.1) << format;
  }
  ASSERT_EQ(run_in(work.path(), quote(KLYX_BINARY) + " /^ --glb /I two.klx /O plain.glb").exit_code,
            0);
  const Outcome plain = run_blender(work.path(), "colours plain.glb");
  EXPECT_EQ(plain.exit_code, 1) << plain.output;
  EXPECT_NE(plain.output.find("NO COLOUR ATTRIBUTE"), std::string::npos) << plain.output;
}

// Pictures: white object on blue, antialiasing off in both renderers.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool object(int x, int y) const {
    const unsigned char* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
    return p[0] > 128 && p[1] > 128;
  }
};

// A binary PPM (P6) of 8 or 16 bits a sample, with or without comments in its
// header, as Blender's script and POV-Ray write them; kept at 8 bits.
bool read_ppm(const fs::path& path, Picture& picture) {
  const std::string data = read_file(path);
  std::size_t at = 0;
  const auto token = [&] {
    for (;;) {
      while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
      if (at >= data.size() || data[at] != '#') break;
      while (at < data.size() && data[at] != '\n') ++at;
    }
    std::string word;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) {
      word += data[at++];
    }
    return word;
  };
  if (token() != "P6") return false;
  picture.width = std::atoi(token().c_str());
  picture.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  ++at;  // the one blank before the samples
  const std::size_t bytes = maxval > 255 ? 2 : 1;
  const std::size_t size = 3 * static_cast<std::size_t>(picture.width) * picture.height;
  if (picture.width <= 0 || picture.height <= 0 || data.size() < at + size * bytes) return false;
  picture.rgb.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    picture.rgb[i] = static_cast<unsigned char>(data[at + i * bytes]);
  return true;
}

// Pixels that differ and are not next to the other picture's edge: a
// silhouette that is the same "to one pixel" has none.
int count_far_differences(const Picture& a, const Picture& b, int* all = nullptr) {
  int far = 0, differ = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.object(x, y) == b.object(x, y)) continue;
      ++differ;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy) {
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height) continue;
          near = b.object(nx, ny) == a.object(x, y);
        }
      }
      far += !near;
    }
  }
  if (all != nullptr) *all = differ;
  return far;
}

int count_object(const Picture& p) {
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) n += p.object(x, y);
  return n;
}

// An example, a format, and the options both runs are given.
class BlenderSilhouette
    : public ::testing::TestWithParam<std::tuple<std::string, std::string, std::string>> {};

// Along z both cameras see x to the right and y up, whatever the handedness:
// the mesh keeps the data's coordinates, POV-Ray reads them as they are.
TEST_P(BlenderSilhouette, MatchesPovRaysPictureOfThePov37Scene) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  if (!have("povray")) GTEST_SKIP() << "povray not found; skipping";
  const auto& [example, format, options] = GetParam();
  const WorkDir work;
  const fs::path& dir = work.path();
  const std::vector<Dot> dots = read_dots(read_file(kSourceDir + "/examples/" + example));
  ASSERT_FALSE(dots.empty());
  double lo_x = 1e300, hi_x = -1e300, lo_y = 1e300, hi_y = -1e300;
  for (const Dot& d : dots) {
    lo_x = std::min(lo_x, d.x - d.r);
    hi_x = std::max(hi_x, d.x + d.r);
    lo_y = std::min(lo_y, d.y - d.r);
    hi_y = std::max(hi_y, d.y + d.r);
  }
  const double cx = 0.5 * (lo_x + hi_x), cy = 0.5 * (lo_y + hi_y);
  const double height = 1.1 * std::max(hi_y - lo_y, (hi_x - lo_x) * kHeight / kWidth);
  const double width = height * kWidth / kHeight;
  char view[300];
  std::snprintf(view, sizeof view, "%.9g %.9g %.9g %.9g", cx, cy, width, height);

  const Written mesh = write_mesh(dir, example, format, options);
  const Outcome b =
      run_blender(dir, "silhouette " + quote(mesh.path.string()) + " blender.ppm " + view + " " +
                           std::to_string(kWidth) + " " + std::to_string(kHeight));
  ASSERT_EQ(b.exit_code, 0) << b.output;

  const Outcome k = run_in(dir, quote(KLYX_BINARY) + " --pov37 " + options + " /I " +
                                    quote(kSourceDir + "/examples/" + example) + " /O scene.pov");
  ASSERT_EQ(k.exit_code, 0) << k.output;
  char camera[600];
  std::snprintf(camera, sizeof camera,
                "camera { orthographic location <%.9g, %.9g, -1000> look_at <%.9g, %.9g, 0>\n"
                "         right <%.9g, 0, 0> up <0, %.9g, 0> }\n",
                cx, cy, cx, cy, width, height);
  std::ofstream(dir / "pov.pov") << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n"
                                    "#include \"scene.pov\"\n"
                                 << camera
                                 << "background { color rgb <0, 0, 1> }\n"
                                    "object { YourThing pigment { color rgb 1 } finish { ambient 1 "
                                    "diffuse 0 } }\n";
  const Outcome p = run_in(dir, "povray -D +WT1 +W" + std::to_string(kWidth) + " +H" +
                                    std::to_string(kHeight) + " +FP -A +Ipov.pov +Opov.ppm");
  ASSERT_EQ(p.exit_code, 0) << p.output;

  Picture ours, reference;
  ASSERT_TRUE(read_ppm(dir / "blender.ppm", ours));
  ASSERT_TRUE(read_ppm(dir / "pov.ppm", reference));
  ASSERT_EQ(ours.width, reference.width);
  ASSERT_EQ(ours.height, reference.height);
  ASSERT_GT(count_object(reference), 0);
  int differ = 0;
  EXPECT_EQ(count_far_differences(ours, reference, &differ), 0)
      << differ << " pixels differ of " << count_object(reference);
  EXPECT_EQ(count_far_differences(reference, ours), 0);
}

std::string silhouette_name(const std::tuple<std::string, std::string, std::string>& param) {
  std::string name = fs::path(std::get<0>(param)).stem().string() + "_" + std::get<1>(param);
  for (const char c : std::get<2>(param))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(ExamplesAndFormats, BlenderSilhouette,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::Values("obj", "stl", "glb"),
                                            ::testing::Values("")),
                         [](const auto& info) { return silhouette_name(info.param); });
// The forms of the chain: a ring, a piece per group, spheres alone, a smoothed chain.
INSTANTIATE_TEST_SUITE_P(Options, BlenderSilhouette,
                         ::testing::Values(std::make_tuple("trefoil.klx", "glb", "/c"),
                                           std::make_tuple("two_groups.klx", "glb", "/m"),
                                           std::make_tuple("two_groups.klx", "stl", "/p"),
                                           std::make_tuple("jagged.klx", "obj", "--smooth 4 /c")),
                         [](const auto& info) { return silhouette_name(info.param); });

// Blender's 3D-Print toolbox (the bundled add-on object_print3d_utils) and its
// exact boolean, on every example and a real protein's C-alpha trace.

struct ClientFile {
  std::string path;  // from the source tree
  // Where pieces that share no dot overlap, the mesh still passes through
  // itself: the toolbox finds faces crossing there, and the boolean may lose
  // or keep the wrong side. Those checks wait for that cut.
  bool print3d_waits = false;
  bool boolean_waits = false;
};

void PrintTo(const ClientFile& file, std::ostream* out) { *out << file.path; }

std::vector<ClientFile> client_files() {
  // The trefoil's dots are closer than their radii (each sphere reaches three
  // dots on) and the two groups touch: pieces that share no dot overlap there.
  return {{"examples/helix.klx", false, false},    {"examples/trefoil.klx", true, false},
          {"examples/two_groups.klx", true, true}, {"examples/commented.klx", false, false},
          {"examples/jagged.klx", false, false},   {"docs/1hpv_ca.klx", false, false}};
}

// KLYX_MESH_CHECK_ALL=1 runs the checks that wait too, to see how far they are.
bool waiting(bool waits) { return waits && std::getenv("KLYX_MESH_CHECK_ALL") == nullptr; }

const char* const kWaitsForTheCut =
    "the mesh cuts its joints but not yet where pieces that share no dot overlap: this check "
    "waits for that cut";

std::string client_name(const ::testing::TestParamInfo<ClientFile>& info) {
  return fs::path(info.param.path).stem().string();
}

// The OBJ of a file of the source tree, at ten decimals.
fs::path write_obj(const fs::path& dir, const std::string& path) {
  const fs::path out = dir / (fs::path(path).stem().string() + ".obj");
  const Outcome o = run_in(dir, quote(KLYX_BINARY) + " -q --obj /10 /I " +
                                    quote(kSourceDir + "/" + path) + " /O " + quote(out.string()));
  EXPECT_EQ(o.exit_code, 0) << o.output;
  return out;
}

class BlenderPrint3d : public ::testing::TestWithParam<ClientFile> {};

TEST_P(BlenderPrint3d, FindsNoIntersectingFacesAndNoNonManifoldEdges) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  if (waiting(GetParam().print3d_waits)) GTEST_SKIP() << kWaitsForTheCut;
  const WorkDir work;
  const fs::path mesh = write_obj(work.path(), GetParam().path);
  const Outcome o = run_blender(work.path(), "print3d " + quote(mesh.string()));
  ASSERT_EQ(o.exit_code, 0) << o.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      o.output, m,
      std::regex("([0-9]+) non-manifold edges, ([0-9]+) bad contiguous edges, ([0-9]+) "
                 "intersecting faces, ([0-9]+) vertices")))
      << o.output;
  EXPECT_EQ(std::stoll(m[1]), 0) << o.output;
  EXPECT_EQ(std::stoll(m[2]), 0) << o.output;
  EXPECT_EQ(std::stoll(m[3]), 0) << o.output;
  EXPECT_GT(std::stoll(m[4]), 0) << o.output;
}

INSTANTIATE_TEST_SUITE_P(Files, BlenderPrint3d, ::testing::ValuesIn(client_files()), client_name);

// Trees: every branch point's cones cut against each other, so the toolbox
// finds nothing. A small forest by hand: a Y whose branch point has three
// children (four cones), a thick soma with four thin branches, and a T going
// straight on. The example neuron waits: at one of its branch points two
// children's spheres (radius 0.85, 1.33 apart) reach into each other, pieces
// that share no node.
TEST(BlenderPrint3dTrees, FindsNoIntersectingFacesAtBranchPoints) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  const WorkDir work;
  klyx_test::write_file(work.path() / "forest.swc",
                        "1 3 0 0 0 1 -1\n2 3 0 5 0 0.6 1\n3 3 -3 8 0 0.3 2\n4 3 3 8 1 0.3 2\n"
                        "5 3 0 9 -3 0.4 2\n6 3 0 12 -5 0.2 5\n"
                        "7 1 20 0 0 3 -1\n8 3 26 0 0 0.5 7\n9 3 14 1 0 0.5 7\n"
                        "10 3 20 6 1 0.6 7\n11 3 20 -1 -6 0.4 7\n"
                        "12 3 40 0 0 1 -1\n13 3 45 0 0 1 12\n14 3 50 0 0 1 13\n"
                        "15 3 45 5 0 1 13\n");
  std::vector<std::string> files = {(work.path() / "forest.swc").string()};
  if (!waiting(true)) files.push_back(kSourceDir + "/examples/neuron.swc");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const fs::path obj = work.path() / (fs::path(file).stem().string() + ".obj");
    const Outcome made = run_in(work.path(), quote(KLYX_BINARY) + " -q --obj /10 /I " +
                                                 quote(file) + " /O " + quote(obj.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const Outcome o = run_blender(work.path(), "print3d " + quote(obj.string()));
    ASSERT_EQ(o.exit_code, 0) << o.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        o.output, m,
        std::regex("([0-9]+) non-manifold edges, ([0-9]+) bad contiguous edges, ([0-9]+) "
                   "intersecting faces")))
        << o.output;
    EXPECT_EQ(std::stoll(m[1]), 0) << o.output;
    EXPECT_EQ(std::stoll(m[2]), 0) << o.output;
    EXPECT_EQ(std::stoll(m[3]), 0) << o.output;
  }
}

// Two spheres through each other under /p: one surface, cut where they meet;
// and the toolbox does see a crossing where each is a solid of its own (/m).
TEST(BlenderPrint3dSees, TwoSpheresThroughEachOther) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  const WorkDir work;
  klyx_test::write_file(work.path() / "two.klx", "0 0 0 1\n\n1 0 0 1\n");
  for (const char* options : {"/p", "/p /m"}) {
    SCOPED_TRACE(options);
    const bool apart = std::string(options) == "/p /m";
    ASSERT_EQ(
        run_in(work.path(), quote(KLYX_BINARY) + " -q --obj " + options + " /I two.klx /O two.obj")
            .exit_code,
        0);
    const Outcome o = run_blender(work.path(), "print3d two.obj");
    ASSERT_EQ(o.exit_code, 0) << o.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        o.output, m,
        std::regex("([0-9]+) non-manifold edges, ([0-9]+) bad contiguous edges, ([0-9]+) "
                   "intersecting faces")))
        << o.output;
    EXPECT_EQ(std::stoll(m[1]), 0) << o.output;
    EXPECT_EQ(std::stoll(m[2]), 0) << o.output;
    if (apart) {
      EXPECT_GT(std::stoll(m[3]), 0) << o.output;
    } else {
      EXPECT_EQ(std::stoll(m[3]), 0) << o.output;
    }
  }
}

class BlenderBoolean : public ::testing::TestWithParam<ClientFile> {};

// The exact boolean union with a cube around the middle dot: a closed mesh
// whose volume is the mesh's plus the cube's less their overlap, the overlap
// measured on the union of the dots by sampling.
TEST_P(BlenderBoolean, UnionWithACubeIsClosedAndAddsUp) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  if (waiting(GetParam().boolean_waits)) GTEST_SKIP() << kWaitsForTheCut;
  const WorkDir work;
  const std::string text = read_file(kSourceDir + "/" + GetParam().path);
  const std::vector<Dot> dots = read_dots(text);
  ASSERT_GT(dots.size(), 2u);
  const Dot& middle = dots[dots.size() / 2];
  const double side = 4 * middle.r;
  const fs::path mesh = write_obj(work.path(), GetParam().path);
  char cube[200];
  std::snprintf(cube, sizeof cube, " %.9g %.9g %.9g %.9g", middle.x, middle.y, middle.z, side);
  const Outcome o = run_blender(work.path(), "boolean " + quote(mesh.string()) + cube);
  ASSERT_EQ(o.exit_code, 0) << o.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.output, m, std::regex("mesh: volume ([-0-9.]+)"))) << o.output;
  const double mesh_volume = std::stod(m[1]);
  ASSERT_TRUE(std::regex_search(
      o.output, m,
      std::regex("union: volume ([-0-9.]+), ([0-9]+) non-manifold edges, ([0-9]+) boundary edges")))
      << o.output;
  const double union_volume = std::stod(m[1]);
  EXPECT_EQ(std::stoll(m[2]), 0) << o.output;
  EXPECT_EQ(std::stoll(m[3]), 0) << o.output;

  // The overlap of the dots' union with the cube, by samples in the cube.
  const klyx_test::TubeUnion shape = klyx_test::union_of_walk(text, {});
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  const int samples = 200000;
  int hits = 0;
  for (int i = 0; i < samples; ++i) {
    hits += shape.inside({middle.x + side * unit(random), middle.y + side * unit(random),
                          middle.z + side * unit(random)});
  }
  const double cube_volume = side * side * side, share = static_cast<double>(hits) / samples;
  const double overlap = cube_volume * share;
  const double error = cube_volume * std::sqrt(share * (1 - share) / samples);
  // The mesh's overlap is the union's less at most the chords' share.
  const double chord_share = 2 * (1 - std::cos(M_PI / 16));
  const double expected = mesh_volume + cube_volume - overlap;
  std::printf("%s: union %.4f, mesh %.4f + cube %.4f - overlap %.4f +- %.4f = %.4f\n",
              GetParam().path.c_str(), union_volume, mesh_volume, cube_volume, overlap, error,
              expected);
  EXPECT_GT(overlap, 0.05 * cube_volume);
  EXPECT_NEAR(union_volume, expected, chord_share * overlap + 4 * error);
}

INSTANTIATE_TEST_SUITE_P(Files, BlenderBoolean, ::testing::ValuesIn(client_files()), client_name);

// ---------------------------------------------------------------------------
// PrusaSlicer

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot3(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// True when p is inside the union of the chain's spheres and round cones (the
// convex hull of two consecutive spheres). Along the axis the distance
// |p - c(t)| - r(t) is convex in t; its least value, with k = (r2 - r1) / L
// and q the distance from the axis, is at t = h + k q / sqrt(1 - k^2).
bool inside_union(const std::vector<std::vector<Dot>>& chains, V3 p) {
  for (const std::vector<Dot>& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const Dot& a = chain[i];
      const V3 pa = p - V3{a.x, a.y, a.z};
      if (dot3(pa, pa) <= a.r * a.r) return true;
      if (i + 1 == chain.size()) break;
      const Dot& b = chain[i + 1];
      const V3 d = V3{b.x, b.y, b.z} - V3{a.x, a.y, a.z};
      const double length = std::sqrt(dot3(d, d));
      const double k = (b.r - a.r) / length;
      if (length == 0 || std::fabs(k) >= 1) continue;  // one sphere holds the other
      const double h = dot3(pa, d) / length;
      const double q = std::sqrt(std::max(0.0, dot3(pa, pa) - h * h));
      const double t = std::clamp(h + k * q / std::sqrt(1 - k * k), 0.0, length);
      const double r = a.r + (b.r - a.r) * t / length;
      if ((h - t) * (h - t) + q * q <= r * r) return true;
    }
  }
  return false;
}

struct Estimate {
  double volume = 0, error = 0;  // the estimate and its standard error
};

Estimate union_volume(const std::string& dots_text, int samples) {
  const std::vector<std::vector<Dot>> chains = {read_dots(dots_text)};
  V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const auto& chain : chains) {
    for (const Dot& d : chain) {
      lo = {std::min(lo.x, d.x - d.r), std::min(lo.y, d.y - d.r), std::min(lo.z, d.z - d.r)};
      hi = {std::max(hi.x, d.x + d.r), std::max(hi.y, d.y + d.r), std::max(hi.z, d.z + d.r)};
    }
  }
  std::mt19937_64 random(21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int hits = 0;
  for (int i = 0; i < samples; ++i) {
    const V3 p{lo.x + unit(random) * (hi.x - lo.x), lo.y + unit(random) * (hi.y - lo.y),
               lo.z + unit(random) * (hi.z - lo.z)};
    hits += inside_union(chains, p);
  }
  const double box = (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
  const double share = static_cast<double>(hits) / samples;
  return {box * share, box * std::sqrt(share * (1 - share) / samples)};
}

double info_value(const std::string& info, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(key + " = +([-0-9.e+]+)"))) return NAN;
  return std::stod(m[1]);
}

class PrusaSlicer : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(PrusaSlicer, FindsItManifoldWithOurFacetsAndVolumeAndSlicesIt) {
  if (!have("prusa-slicer")) GTEST_SKIP() << "prusa-slicer not found; skipping";
  const auto& [example, format] = GetParam();
  const WorkDir work;
  const Written mesh = write_mesh(work.path(), example, format);
  const Outcome info = run_in(work.path(), "prusa-slicer --info " + quote(mesh.path.string()));
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find("manifold = yes"), std::string::npos) << info.output;
  EXPECT_EQ(info_value(info.output, "number_of_facets"), static_cast<double>(mesh.triangles))
      << info.output;

  // Every vertex is on the union's boundary and every face a chord inside it:
  // the mesh is smaller by at most the chord error's share, r (1 - cos(180°/N))
  // on each side of a tube of radius r at N = 16 sides.
  // Without /m the chain runs on across the empty lines: one chain.
  const Estimate exact = union_volume(read_file(kSourceDir + "/examples/" + example), 400000);
  const double chord_share = 2 * (1 - std::cos(M_PI / 16));
  const double volume = info_value(info.output, "volume");
  std::printf("%s: PrusaSlicer's volume %.4f, the union's %.4f +- %.4f (%+.2f %%)\n",
              mesh.path.filename().c_str(), volume, exact.volume, exact.error,
              100 * (volume / exact.volume - 1));
  EXPECT_LE(volume, exact.volume + 4 * exact.error) << info.output;
  EXPECT_GE(volume, exact.volume * (1 - chord_share) - 4 * exact.error) << info.output;

  const Outcome slice =
      run_in(work.path(), "prusa-slicer --export-gcode --center 100,100 --output sliced.gcode " +
                              quote(mesh.path.string()));
  EXPECT_EQ(slice.exit_code, 0) << slice.output;
  EXPECT_EQ(slice.output.find("error"), std::string::npos) << slice.output;
  EXPECT_GT(fs::file_size(work.path() / "sliced.gcode"), 0u);
}

// The example tree: PrusaSlicer reads every triangle and finds the mesh
// manifold. (At one branch point the cut is refused, two children's spheres
// reaching into each other, and the further child starts a closed piece of
// its own: the volume counts that overlap twice, so it is not compared with
// the union's. Nor is it sliced: it stands on a tip thinner than an
// extrusion, and PrusaSlicer refuses a first layer with nothing in it.)
TEST(PrusaSlicerTree, FindsTheExampleTreeManifold) {
  if (!have("prusa-slicer")) GTEST_SKIP() << "prusa-slicer not found; skipping";
  for (const char* format : {"stl", "obj"}) {
    SCOPED_TRACE(format);
    const WorkDir work;
    const Written mesh = write_mesh(work.path(), "neuron.swc", format);
    const Outcome info = run_in(work.path(), "prusa-slicer --info " + quote(mesh.path.string()));
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("manifold = yes"), std::string::npos) << info.output;
    EXPECT_EQ(info_value(info.output, "number_of_facets"), static_cast<double>(mesh.triangles))
        << info.output;
  }
}

// Spheres alone (/p) on the helix, each overlapping the next (0.44 apart,
// radius 0.25): PrusaSlicer finds one manifold part of our facets, no larger
// than the spheres' union and not much smaller (a lone sphere's chords take
// 6.3 % of it at 16 sides; 10 % is allowed).
TEST(PrusaSlicerSpheres, FindsOverlappingSpheresOnePart) {
  if (!have("prusa-slicer")) GTEST_SKIP() << "prusa-slicer not found; skipping";
  std::vector<std::vector<Dot>> spheres;  // each dot a chain of its own: no cones
  for (const Dot& d : read_dots(read_file(kSourceDir + "/examples/helix.klx"))) {
    spheres.push_back({d});
  }
  V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const auto& one : spheres) {
    const Dot& d = one[0];
    lo = {std::min(lo.x, d.x - d.r), std::min(lo.y, d.y - d.r), std::min(lo.z, d.z - d.r)};
    hi = {std::max(hi.x, d.x + d.r), std::max(hi.y, d.y + d.r), std::max(hi.z, d.z + d.r)};
  }
  std::mt19937_64 random(28);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int samples = 400000;
  int hits = 0;
  for (int i = 0; i < samples; ++i) {
    hits += inside_union(spheres,
                         {lo.x + unit(random) * (hi.x - lo.x), lo.y + unit(random) * (hi.y - lo.y),
                          lo.z + unit(random) * (hi.z - lo.z)});
  }
  const double box = (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z);
  const double share = static_cast<double>(hits) / samples;
  const double exact = box * share, error = box * std::sqrt(share * (1 - share) / samples);
  for (const char* format : {"stl", "obj"}) {
    SCOPED_TRACE(format);
    const WorkDir work;
    const Written mesh = write_mesh(work.path(), "helix.klx", format, "/p");
    const Outcome info = run_in(work.path(), "prusa-slicer --info " + quote(mesh.path.string()));
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("manifold = yes"), std::string::npos) << info.output;
    EXPECT_EQ(info_value(info.output, "number_of_facets"), static_cast<double>(mesh.triangles))
        << info.output;
    EXPECT_EQ(info_value(info.output, "number_of_parts"), 1.0) << info.output;
    const double volume = info_value(info.output, "volume");
    EXPECT_LE(volume, exact + 4 * error) << "the union's " << exact << " +- " << error;
    EXPECT_GE(volume, 0.9 * exact - 4 * error) << "the union's " << exact << " +- " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(ExamplesAndFormats, PrusaSlicer,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::Values("stl", "obj")),
                         [](const auto& info) {
                           return fs::path(std::get<0>(info.param)).stem().string() + "_" +
                                  std::get<1>(info.param);
                         });

// ---------------------------------------------------------------------------
// The standalone scene's view (--view), against Blender's picture of the glb

V3 cross3(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }

// A view as worked out here: `back` points from the object to the viewer, at
// `azimuth` degrees from +z towards +x and `elevation` above the xz plane;
// `up` is the way the elevation rises; right = up x back, as a real camera
// that looks against `back` has it.
struct ViewAxes {
  V3 right, up, back;
};

ViewAxes view_axes(double azimuth, double elevation) {
  const double a = azimuth * M_PI / 180, e = elevation * M_PI / 180;
  const V3 back{std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a)};
  const V3 up{-std::sin(e) * std::sin(a), std::cos(e), -std::sin(e) * std::cos(a)};
  return {cross3(up, back), up, back};
}

// Where the object's picture lies in a view: the box of every sphere's
// outline (a circle of its radius about its centre's place) across and up.
struct PictureBox {
  double left = 1e300, right = -1e300, bottom = 1e300, top = -1e300;
  double near = -1e300;  // along back
};

PictureBox picture_box(const std::vector<Dot>& dots, const ViewAxes& axes) {
  PictureBox box;
  for (const Dot& d : dots) {
    const V3 c{d.x, d.y, d.z};
    box.left = std::min(box.left, dot3(c, axes.right) - d.r);
    box.right = std::max(box.right, dot3(c, axes.right) + d.r);
    box.bottom = std::min(box.bottom, dot3(c, axes.up) - d.r);
    box.top = std::max(box.top, dot3(c, axes.up) + d.r);
    box.near = std::max(box.near, dot3(c, axes.back) + d.r);
  }
  return box;
}

// Which pixels show the object, and the same with every hole filled: what
// the background cannot reach from the picture's edge. A shaded picture's
// highlights then count as the object, and a hole in the object's outline
// counts the same way in both pictures compared.
struct Mask {
  int width = 0, height = 0;
  std::vector<char> on;
  bool at(int x, int y) const { return on[static_cast<std::size_t>(y) * width + x] != 0; }
};

Mask filled(const Mask& m) {
  Mask outside{m.width, m.height, std::vector<char>(m.on.size(), 0)};
  std::vector<std::pair<int, int>> todo;
  for (int x = 0; x < m.width; ++x) todo.insert(todo.end(), {{x, 0}, {x, m.height - 1}});
  for (int y = 0; y < m.height; ++y) todo.insert(todo.end(), {{0, y}, {m.width - 1, y}});
  while (!todo.empty()) {
    const auto [x, y] = todo.back();
    todo.pop_back();
    if (x < 0 || y < 0 || x >= m.width || y >= m.height) continue;
    const std::size_t i = static_cast<std::size_t>(y) * m.width + x;
    if (m.on[i] || outside.on[i]) continue;
    outside.on[i] = 1;
    todo.insert(todo.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
  }
  Mask f{m.width, m.height, std::vector<char>(m.on.size(), 0)};
  for (std::size_t i = 0; i < m.on.size(); ++i) f.on[i] = !outside.on[i];
  return f;
}

Mask mask_of(const Picture& p) {
  Mask m{p.width, p.height, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) m.on.push_back(p.object(x, y));
  return m;
}

// A shaded picture: the object is whatever is not near the corner's colour.
Mask mask_of(const RgbPicture& p) {
  Mask m{p.width, p.height, {}};
  const std::uint8_t* background = p.at(0, 0);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* c = p.at(x, y);
      int apart = 0;
      for (int k = 0; k < 3; ++k) apart = std::max(apart, std::abs(c[k] - background[k]));
      m.on.push_back(apart > 24);
    }
  }
  return m;
}

Mask mirrored(const Mask& m) {
  Mask f = m;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      f.on[static_cast<std::size_t>(y) * m.width + x] = m.at(m.width - 1 - x, y);
  return f;
}

// Pixels of one mask that are not within one pixel of the same value in the
// other, and (in `all`) the pixels that differ at all.
int far_differences(const Mask& a, const Mask& b, int* all = nullptr) {
  int far = 0, differ = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      ++differ;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy) {
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < a.width && ny < a.height)
            near = b.at(nx, ny) == a.at(x, y);
        }
      }
      far += !near;
    }
  }
  if (all != nullptr) *all = differ;
  return far;
}

int count_on(const Mask& m) { return static_cast<int>(std::count(m.on.begin(), m.on.end(), 1)); }

// The share of the picture's width and of its height that the object spans.
std::pair<double, double> extent_of(const Mask& m) {
  int x0 = m.width, x1 = -1, y0 = m.height, y1 = -1;
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      if (!m.at(x, y)) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return {0, 0};
  return {static_cast<double>(x1 - x0 + 1) / m.width, static_cast<double>(y1 - y0 + 1) / m.height};
}

std::string numbers(std::initializer_list<double> values) {
  std::string text;
  char one[40];
  for (const double v : values) {
    std::snprintf(one, sizeof one, " %.17g", v);
    text += one;
  }
  return text;
}

// Blender's picture of the dots' glb in the view, framed as the standalone
// scene's camera is meant to frame it: the picture box fills 90 % of the
// picture's limiting side, centred.
Outcome blender_view(const fs::path& dir, const std::vector<Dot>& dots, const std::string& glb,
                     double azimuth, double elevation, int pixels_x, int pixels_y,
                     const std::string& picture) {
  const ViewAxes axes = view_axes(azimuth, elevation);
  const PictureBox box = picture_box(dots, axes);
  const double w = box.right - box.left, h = box.top - box.bottom;
  const double aspect = static_cast<double>(pixels_x) / pixels_y;
  const double width = std::max(w, h * aspect) / 0.9, height = std::max(h, w / aspect) / 0.9;
  const V3 centre = (0.5 * (box.left + box.right)) * axes.right +
                    (0.5 * (box.bottom + box.top)) * axes.up + box.near * axes.back;
  return run_blender(
      dir, "view " + quote(glb) + " " + quote(picture) +
               numbers({centre.x, centre.y, centre.z, axes.back.x, axes.back.y, axes.back.z,
                        axes.up.x, axes.up.y, axes.up.z, width, height}) +
               " " + std::to_string(pixels_x) + " " + std::to_string(pixels_y));
}

// POV-Ray's flat picture of the standalone scene: its own camera, every
// surface white and unlit on blue, no antialiasing.
Outcome povray_flat(const fs::path& dir, int pixels_x, int pixels_y, const std::string& picture) {
  std::ofstream(dir / "flat.pov")
      << "#version 3.7;\n"
         "#declare YourTexture = texture { pigment { color rgb 1 } finish { ambient 1 diffuse 0 } "
         "}\n#include \"scene.pov\"\nbackground { color rgb <0, 0, 1> }\n";
  return run_in(dir, "povray -D +WT1 +W" + std::to_string(pixels_x) + " +H" +
                         std::to_string(pixels_y) + " +FP -A +Iflat.pov +O" + picture);
}

const char kTripod[] =
    "0 0 0 1\n5 0 0 0.8\n5 3 0 0.6\n5 3 2 0.45\n3 3 2 0.3\n";  // no view shows it symmetric

struct ViewRow {
  const char* label;
  double azimuth, elevation;
  int pixels_x, pixels_y;
};

void PrintTo(const ViewRow& r, std::ostream* os) { *os << r.label; }

class StandaloneView : public ::testing::TestWithParam<ViewRow> {};

// Every axis view and an oblique one, in pictures of three shapes: POV-Ray's
// picture of the standalone scene has the outline of Blender's picture of the
// glb from the same side, to one pixel, and fills 90 % of the limiting side.
TEST_P(StandaloneView, MatchesBlendersPictureAndFillsNinetyPercent) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  if (!have("povray")) GTEST_SKIP() << "povray not found; skipping";
  const ViewRow& row = GetParam();
  const WorkDir work;
  const fs::path& dir = work.path();
  klyx_test::write_file(dir / "tripod.klx", kTripod);
  const std::vector<Dot> dots = read_dots(kTripod);
  char view[64];
  std::snprintf(view, sizeof view, "%g,%g", row.azimuth, row.elevation);
  const Outcome k = run_in(
      dir, quote(KLYX_BINARY) + " -q --standalone --view " + view + " /I tripod.klx /O scene.pov");
  ASSERT_EQ(k.exit_code, 0) << k.output;
  const Outcome g =
      run_in(dir, quote(KLYX_BINARY) + " -q --glb --sides 48 /I tripod.klx /O tripod.glb");
  ASSERT_EQ(g.exit_code, 0) << g.output;
  const Outcome p = povray_flat(dir, row.pixels_x, row.pixels_y, "pov.ppm");
  ASSERT_EQ(p.exit_code, 0) << p.output;
  ASSERT_EQ(p.output.find("Warning:"), std::string::npos) << p.output;
  const Outcome b = blender_view(dir, dots, (dir / "tripod.glb").string(), row.azimuth,
                                 row.elevation, row.pixels_x, row.pixels_y, "blender.ppm");
  ASSERT_EQ(b.exit_code, 0) << b.output;

  Picture pov, blender;
  ASSERT_TRUE(read_ppm(dir / "pov.ppm", pov));
  ASSERT_TRUE(read_ppm(dir / "blender.ppm", blender));
  ASSERT_EQ(pov.width, row.pixels_x);
  ASSERT_EQ(blender.width, row.pixels_x);
  ASSERT_EQ(pov.height, row.pixels_y);
  ASSERT_EQ(blender.height, row.pixels_y);
  const Mask ours = mask_of(pov), theirs = mask_of(blender);
  int differ = 0;
  EXPECT_EQ(far_differences(ours, theirs, &differ), 0)
      << differ << " pixels differ of " << count_on(theirs);
  EXPECT_EQ(far_differences(theirs, ours), 0);
  const auto [across, up] = extent_of(ours);
  EXPECT_NEAR(std::max(across, up), 0.90, 0.02) << "across " << across << ", up " << up;
  std::printf(
      "%s: %d of %d pixels differ, none further than one; the object spans %.1f %% "
      "across and %.1f %% up\n",
      row.label, differ, count_on(theirs), 100 * across, 100 * up);
}

const ViewRow kViewRows[] = {
    {"front", 0, 0, 160, 120},         {"back", 180, 0, 160, 120},
    {"from_x", 90, 0, 160, 120},       {"from_minus_x", -90, 0, 160, 120},
    {"from_above", 0, 90, 160, 120},   {"from_below", 0, -90, 160, 120},
    {"oblique", 35, 25, 160, 120},     {"oblique_tall", 35, 25, 90, 200},
    {"oblique_wide", 35, 25, 240, 70}, {"default", 16.69924423399362, 23.31709694027179, 160, 120},
};

INSTANTIATE_TEST_SUITE_P(Views, StandaloneView, ::testing::ValuesIn(kViewRows),
                         [](const auto& info) { return std::string(info.param.label); });

// An alpha helix's trace, as a protein's Calpha atoms lie: 2.3 units from its
// axis (x), 1.5 units on and 100 degrees round a step, turning from y to z
// as it goes on: right-handed.
std::string helix_dots() {
  std::string text;
  char line[96];
  for (int i = 0; i < 21; ++i) {
    const double turn = i * 100.0 * M_PI / 180;
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f 0.8\n", 1.5 * i - 15, 2.3 * std::cos(turn),
                  2.3 * std::sin(turn));
    text += line;
  }
  return text;
}

// The mean of (b1 x b2) . b3 over three bonds in a row: positive for a
// right-handed chain.
double mean_triple_product(const std::vector<Dot>& dots) {
  double sum = 0;
  int n = 0;
  for (std::size_t i = 0; i + 3 < dots.size(); ++i) {
    V3 b[3];
    for (int k = 0; k < 3; ++k) {
      b[k] = V3{dots[i + k + 1].x, dots[i + k + 1].y, dots[i + k + 1].z} -
             V3{dots[i + k].x, dots[i + k].y, dots[i + k].z};
    }
    sum += dot3(cross3(b[0], b[1]), b[2]);
    ++n;
  }
  return sum / n;
}

// A picture of the helix matches Blender's picture of its glb; its mirror
// image is told apart when more than this share of the object's pixels lie
// further than a pixel from the mirror's outline.
constexpr double kMirrorApart = 0.05;

// The standalone scene (flat, as POV-Ray renders it with its camera) and the
// preview (shaded and antialiased, its holes filled) show the helix as Blender
// shows its glb from the default view, not its mirror image.
TEST(TrueHandedness, RightHandedHelixAsBlenderShowsItsGlb) {
  if (!have("blender")) GTEST_SKIP() << "blender not found; skipping";
  if (!have("povray")) GTEST_SKIP() << "povray not found; skipping";
  const WorkDir work;
  const fs::path& dir = work.path();
  const std::string text = helix_dots();
  klyx_test::write_file(dir / "helix.klx", text);
  const std::vector<Dot> dots = read_dots(text);
  ASSERT_GT(mean_triple_product(dots), 0);

  const Outcome k = run_in(dir, quote(KLYX_BINARY) + " -q --standalone /I helix.klx /O scene.pov");
  ASSERT_EQ(k.exit_code, 0) << k.output;
  const Outcome g =
      run_in(dir, quote(KLYX_BINARY) + " -q --glb --sides 48 /I helix.klx /O helix.glb");
  ASSERT_EQ(g.exit_code, 0) << g.output;
  const Outcome p = povray_flat(dir, kWidth, kHeight, "pov.ppm");
  ASSERT_EQ(p.exit_code, 0) << p.output;
  const Outcome b = blender_view(dir, dots, (dir / "helix.glb").string(), 16.69924423399362,
                                 23.31709694027179, kWidth, kHeight, "blender.ppm");
  ASSERT_EQ(b.exit_code, 0) << b.output;
  const Outcome v =
      run_in(dir, "KLYX=" + quote(KLYX_BINARY) + " KLYX_PREVIEW_WIDTH=" + std::to_string(kWidth) +
                      " KLYX_PREVIEW_HEIGHT=" + std::to_string(kHeight) + " " +
                      quote(kSourceDir + "/tools/klyx-preview") + " helix.klx preview.png");
  ASSERT_EQ(v.exit_code, 0) << v.output;

  Picture pov, blender;
  ASSERT_TRUE(read_ppm(dir / "pov.ppm", pov));
  ASSERT_TRUE(read_ppm(dir / "blender.ppm", blender));
  RgbPicture preview;
  std::string error;
  ASSERT_TRUE(read_png(read_file(dir / "preview.png"), preview, error)) << error;
  ASSERT_EQ(preview.width, kWidth);
  ASSERT_EQ(preview.height, kHeight);
  const Mask theirs = mask_of(blender);
  const struct {
    const char* label;
    Mask ours, reference;
  } pictures[] = {{"--standalone", mask_of(pov), theirs},
                  {"klyx-preview", filled(mask_of(preview)), filled(theirs)}};
  for (const auto& c : pictures) {
    int differ = 0;
    EXPECT_EQ(far_differences(c.ours, c.reference, &differ), 0)
        << c.label << ": " << differ << " pixels differ of " << count_on(c.reference);
    EXPECT_EQ(far_differences(c.reference, c.ours), 0) << c.label;
    const int apart = far_differences(mirrored(c.ours), c.reference);
    EXPECT_GT(apart, kMirrorApart * count_on(c.reference))
        << c.label << ": the mirror image is " << apart << " pixels from it";
    std::printf("%s: the mirror image lies %d of %d pixels away\n", c.label, apart,
                count_on(c.reference));
  }
}

// ---------------------------------------------------------------------------
// The glTF validator (tests/gltf, installed there by `npm ci`)

TEST(GltfValidator, FindsNoErrorAndNoWarningInAnyExample) {
  const fs::path validator_dir = kSourceDir + "/tests/gltf";
  if (!have("node") || !fs::exists(validator_dir / "node_modules/gltf-validator")) {
    GTEST_SKIP() << "node or the validator (npm ci in tests/gltf) not found; skipping";
  }
  const WorkDir work;
  std::string files;
  for (const std::string& example : kExamples) {
    files += " " + quote(write_mesh(work.path(), example, "glb").path.string());
  }
  // Ends and lone dots too: a chain under /p, and a file with no dots at all.
  files += " " + quote(write_mesh(work.path(), "two_groups.klx", "glb", "/p /N p").path.string());
  // And coloured: COLOR_0 and its material.
  fs::create_directories(work.path() / "coloured");
  files += " " + quote(write_mesh(work.path() / "coloured", "trefoil.klx", "glb", "--color chain")
                           .path.string());
  const Outcome o =
      run_in(work.path(), "node " + quote((validator_dir / "validate.js").string()) + files);
  EXPECT_EQ(o.exit_code, 0) << o.output;
  EXPECT_EQ(o.output.find("[0]"), std::string::npos) << o.output;  // severity 0: an error
  EXPECT_EQ(o.output.find("[1]"), std::string::npos) << o.output;  // severity 1: a warning
}

}  // namespace
