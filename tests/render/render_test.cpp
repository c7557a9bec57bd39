// End-to-end render tests: klyx writes a scene file, POV-Ray 3.7 renders it,
// and the pictures are checked on their pixels.
//
// POV-Ray 3.7 reads our legacy scene files in its old-syntax mode (+MV1.0).
// Under that mode the old texture syntax renders without its colour, so the
// pixel checks look at silhouettes only: a pixel is the object's when it is not
// the background's exact colour (antialiasing is off, so no pixel is blended).
// The --pov37 scene files are read in POV-Ray 3.7's own syntax.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../find_program.h"

namespace {

const std::string kKlyx = KLYX_BIN;
const std::string kSourceDir = KLYX_SOURCE_DIR;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// ---------------------------------------------------------------------------
// Processes and files

struct RunResult {
  int exit_code = -1;
  std::string output;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Runs a shell command in a directory, standard output and error together.
RunResult RunIn(const std::string& dir, const std::string& command) {
  const std::string log = dir + "/command.log";
  const std::string line =
      "cd " + Quote(dir) + " && ( " + command + " ) >" + Quote(log) + " 2>&1 </dev/null";
  const int status = std::system(line.c_str());
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFile(log);
  return result;
}

const std::string& Povray() {
  static const std::string povray = klyx_test::find_program("POVRAY", {"povray"});
  return povray;
}

#define REQUIRE_POVRAY()                                                              \
  do {                                                                                \
    if (Povray().empty()) GTEST_SKIP() << "povray (POV-Ray 3.7) not found; skipping"; \
  } while (0)

// A fresh directory per test: klyx's paths are short fixed texts, so every
// file is named relative to it. It is removed when the test passes and kept
// for a look at the pictures when it fails.
class WorkDir {
 public:
  WorkDir() {
    std::string base = testing::TempDir();
    if (base.empty() || base.back() != '/') base += '/';
    std::string pattern = base + "klyx_render_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~WorkDir() {
    if (path_.empty()) return;
    if (::testing::Test::HasFailure()) {
      std::printf("files of the failed test kept in %s\n", path_.c_str());
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---------------------------------------------------------------------------
// Dots

struct Dot {
  double x, y, z, r;
};

// Reads the dots of a dots file as klyx's line reader splits them: comment
// lines and empty lines hold none.
std::vector<Dot> ReadDots(const std::string& text) {
  std::vector<Dot> dots;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::array<std::string, 4> v;
    if (!(values >> v[0]) || v[0][0] == ';') continue;
    values >> v[1] >> v[2] >> v[3];
    dots.push_back({std::atof(v[0].c_str()), std::atof(v[1].c_str()), std::atof(v[2].c_str()),
                    std::atof(v[3].c_str())});
  }
  return dots;
}

std::string DotsText(const std::vector<Dot>& dots) {
  std::string text;
  char line[200];
  for (const Dot& d : dots) {
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f\n", d.x, d.y, d.z, d.r);
    text += line;
  }
  return text;
}

std::string ExamplePath(const std::string& name) { return kSourceDir + "/examples/" + name; }

// ---------------------------------------------------------------------------
// Scenes around our scene file

struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot3(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(Vec a) { return std::sqrt(Dot3(a, a)); }

std::string V(Vec v) {
  char text[120];
  std::snprintf(text, sizeof text, "<%.6f, %.6f, %.6f>", v.x, v.y, v.z);
  return text;
}

// The camera looks at the centre of the box around every dot's sphere from
// `view` (a direction away from the centre), far enough that the sphere
// around that box fits the picture's height.
std::string CameraAndLight(const std::vector<Dot>& dots, Vec view) {
  Vec lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const Dot& d : dots) {
    const double r = std::fabs(d.r);
    lo = {std::min(lo.x, d.x - r), std::min(lo.y, d.y - r), std::min(lo.z, d.z - r)};
    hi = {std::max(hi.x, d.x + r), std::max(hi.y, d.y + r), std::max(hi.z, d.z + r)};
  }
  const Vec centre = 0.5 * (lo + hi);
  const double radius = std::max(0.5 * Norm(hi - lo), 1e-3);
  // Up is one unit and the direction one unit: half the height spans 0.5.
  const double distance = 1.05 * radius * std::sqrt(1.25) / 0.5;
  const Vec eye = centre + (distance / Norm(view)) * view;
  return "camera { location " + V(eye) + " look_at " + V(centre) + " right " +
         V({static_cast<double>(kWidth) / kHeight, 0, 0}) + " }\n" + "light_source { " +
         V(eye + Vec{0, radius, 0}) + " color red 1 green 1 blue 1 }\n" +
         "background { color red 0 green 0 blue 1 }\n";
}

const Vec kFront{0.3, 0.45, -1.0};

// A wrapper whose first part is read in old-syntax mode (+MV1.0): our scene
// file with its own declarations. Camera, light and object follow in current
// syntax, as in the other wrappers: the old syntax places the same camera a
// little differently.
std::string PlainWrapper(const std::vector<Dot>& dots, const std::string& name, Vec view = kFront) {
  return "#include \"scene.pov\"\n#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n" +
         CameraAndLight(dots, view) + "object { " + name + " }\n";
}

// The declarations our scene file names, supplied in current syntax for a
// scene file written under /d; the scene file itself is read in old-syntax
// mode between the two #version lines.
std::string DeclaringWrapper(const std::vector<Dot>& dots, const std::string& name) {
  return "#version 3.7;\n"
         "global_settings { assumed_gamma 1.0 }\n"
         "#declare YourTexture = texture { pigment { color rgb <0.556863, 0.419608, 0.137255> }\n"
         "                                 finish { ambient 0.1 diffuse 0.6 specular 0.5 roughness "
         "0.02 } }\n"
         "#declare Dot = quadric { <1, 1, 1>, <0, 0, 0>, <0, 0, 0>, -1 }\n"
         "#declare Connector_1 = object { quadric { <0, 1, 1>, <0, 0, 0>, <0, 0, 0>, -1 }\n"
         "                                clipped_by { plane { x, 1 } plane { -x, 0 } } }\n"
         "#declare Connector_2 = quadric { <1, -1, 1>, <0, 0, 0>, <0, 0, 0>, 0 rotate <0, 0, 90> "
         "}\n"
         "#declare transx1 = 0; #declare transy1 = 0; #declare transz1 = 0;\n"
         "#declare transx2 = 0; #declare transy2 = 0; #declare transz2 = 0;\n"
         "#declare scalex1 = 1; #declare scaley1 = 1; #declare scalez1 = 1;\n"
         "#version 1.0;\n"
         "#include \"scene.pov\"\n"
         "#version 3.7;\n" +
         CameraAndLight(dots, kFront) + "object { " + name + " }\n";
}

// The same chain built from POV-Ray's own sphere and cone shapes, with the
// cone that touches both spheres worked out here: with s = (r1 - r2) / L
// and u the unit step from the first centre to the second, each sphere of
// radius r meets the cone on the circle of radius r * sqrt(1 - s*s) about
// centre + r * s * u.
std::string ReferenceScene(const std::vector<Dot>& dots, Vec view) {
  std::string scene = "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n" +
                      CameraAndLight(dots, view) + "union {\n";
  char line[400];
  for (std::size_t i = 0; i < dots.size(); ++i) {
    const Dot& a = dots[i];
    std::snprintf(line, sizeof line, "  sphere { <%.6f, %.6f, %.6f>, %.6f }\n", a.x, a.y, a.z, a.r);
    scene += line;
    if (i + 1 == dots.size()) break;
    const Dot& b = dots[i + 1];
    const Vec pa{a.x, a.y, a.z}, pb{b.x, b.y, b.z};
    const double length = Norm(pb - pa);
    const Vec u = (1.0 / length) * (pb - pa);
    const double s = (a.r - b.r) / length;
    const double c = std::sqrt(1.0 - s * s);
    scene += "  cone { " + V(pa + (a.r * s) * u) + ", " + std::to_string(a.r * c) + ", " +
             V(pb + (b.r * s) * u) + ", " + std::to_string(b.r * c) + " }\n";
  }
  return scene + "  pigment { color rgb 1 }\n}\n";
}

// ---------------------------------------------------------------------------
// Pictures

struct Picture {
  int width = 0, height = 0;
  std::vector<std::array<int, 3>> pixels;
  bool IsObject(int x, int y) const {
    const auto& p = pixels[static_cast<std::size_t>(y) * width + x];
    return !(p[0] == 0 && p[1] == 0 && p[2] == maxval);
  }
  int maxval = 255;
};

// Reads a binary PPM (P6) of 8 or 16 bits per sample.
bool ReadPpm(const std::string& path, Picture& picture) {
  const std::string data = ReadFile(path);
  std::size_t at = 0;
  auto token = [&]() {
    while (at < data.size()) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
        ++at;
      } else {
        break;
      }
    }
    std::string word;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at])))
      word += data[at++];
    return word;
  };
  if (token() != "P6") return false;
  picture.width = std::atoi(token().c_str());
  picture.height = std::atoi(token().c_str());
  picture.maxval = std::atoi(token().c_str());
  ++at;  // the single whitespace before the samples
  const int bytes = picture.maxval > 255 ? 2 : 1;
  const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
  if (picture.width <= 0 || picture.height <= 0 || data.size() < at + count * 3 * bytes)
    return false;
  picture.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      const auto* s =
          reinterpret_cast<const unsigned char*>(data.data() + at + (i * 3 + c) * bytes);
      picture.pixels[i][c] = bytes == 2 ? (s[0] << 8 | s[1]) : s[0];
    }
  }
  return true;
}

int CountObject(const Picture& p) {
  int count = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) count += p.IsObject(x, y);
  return count;
}

// Counts the 8-connected regions of object pixels.
int CountRegions(const Picture& p) {
  std::vector<char> seen(p.pixels.size(), 0);
  int regions = 0;
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < p.height; ++y0) {
    for (int x0 = 0; x0 < p.width; ++x0) {
      if (!p.IsObject(x0, y0) || seen[y0 * p.width + x0]) continue;
      ++regions;
      stack.push_back({x0, y0});
      seen[y0 * p.width + x0] = 1;
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
            if (seen[ny * p.width + nx] || !p.IsObject(nx, ny)) continue;
            seen[ny * p.width + nx] = 1;
            stack.push_back({nx, ny});
          }
        }
      }
    }
  }
  return regions;
}

// Pixels where one picture shows the object and the other does not.
int CountSilhouetteDifferences(const Picture& a, const Picture& b) {
  int count = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) count += a.IsObject(x, y) != b.IsObject(x, y);
  return count;
}

bool SamePixels(const Picture& a, const Picture& b) { return a.pixels == b.pixels; }

// ---------------------------------------------------------------------------
// One render: klyx on a dots file, a wrapper, POV-Ray to a PPM picture

struct Render {
  RunResult klyx{0, ""};  // left so when the wrapper renders no klyx output
  RunResult povray;
  Picture picture;
  bool picture_read = false;
};

std::string KlyxCommand(const std::string& options) {
  return Quote(kKlyx) + " /I dots.klx /O scene.pov " + options;
}

// Renders `wrapper` (a .pov text) in `dir`; the old-syntax switch is given
// when the wrapper is read in old syntax from its first line.
void RenderWrapper(const std::string& dir, const std::string& wrapper, bool old_syntax,
                   const std::string& extra, const std::string& picture_name, Render& render) {
  WriteFile(dir + "/" + picture_name + ".pov", wrapper);
  const std::string command = Quote(Povray()) + " -D +WT1 +W" + std::to_string(kWidth) + " +H" +
                              std::to_string(kHeight) + " +FP -A" + (old_syntax ? " +MV1.0" : "") +
                              " " + extra + " +I" + picture_name + ".pov +O" + picture_name +
                              ".ppm";
  render.povray = RunIn(dir, command);
  render.picture_read = ReadPpm(dir + "/" + picture_name + ".ppm", render.picture);
}

// klyx with `options` on `dots_text`, then POV-Ray on the plain wrapper.
Render RenderKlyx(const std::string& dir, const std::string& dots_text, const std::string& options,
                  const std::string& extra = "", Vec view = kFront,
                  const std::string& picture_name = "picture") {
  Render render;
  WriteFile(dir + "/dots.klx", dots_text);
  render.klyx = RunIn(dir, KlyxCommand(options));
  if (render.klyx.exit_code != 0) return render;
  RenderWrapper(dir, PlainWrapper(ReadDots(dots_text), "YourThing", view), true, extra,
                picture_name, render);
  return render;
}

// POV-Ray's report without its banner and progress: the lines that tell
// what went wrong.
std::string PovrayProblems(const std::string& output) {
  std::istringstream lines(output);
  std::string line, problems;
  while (std::getline(lines, line)) {
    if (line.find("Error") != std::string::npos || line.find("error") != std::string::npos ||
        line.find("failed") != std::string::npos)
      problems += line + "\n";
  }
  return problems.empty() ? output.substr(output.size() > 2000 ? output.size() - 2000 : 0)
                          : problems;
}

::testing::AssertionResult Rendered(const Render& r) {
  if (r.klyx.exit_code != 0)
    return ::testing::AssertionFailure() << "klyx exit code " << r.klyx.exit_code << "\n"
                                         << r.klyx.output;
  if (r.povray.exit_code != 0 || r.povray.output.find("Parse Error") != std::string::npos)
    return ::testing::AssertionFailure() << "povray exit code " << r.povray.exit_code << "\n"
                                         << PovrayProblems(r.povray.output);
  if (!r.picture_read || r.picture.width != kWidth || r.picture.height != kHeight)
    return ::testing::AssertionFailure()
           << "no picture of " << kWidth << "x" << kHeight << " was written";
  return ::testing::AssertionSuccess();
}

const std::vector<std::string> kExamples = {"helix.klx", "trefoil.klx", "two_groups.klx",
                                            "commented.klx", "jagged.klx"};

std::string TestName(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

// ---------------------------------------------------------------------------
// Every example parses and renders under every option that changes what
// POV-Ray reads.

struct OptionCase {
  const char* label;
  const char* options;
  const char* object_name;  // the name the wrapper renders
  bool declarations_by_wrapper;
};

const OptionCase kOptionCases[] = {
    {"default", "", "YourThing", false},
    {"s", "/s", "YourThing", false},
    {"p", "/p", "YourThing", false},
    {"t", "/t", "YourThing", false},
    {"m", "/m", "YourThing", false},
    {"c", "/c", "YourThing", false},
    {"c1", "/c1", "YourThing", false},
    {"sc", "/sc", "YourThing", false},
    {"b", "/b", "YourThing", false},
    {"f10", "/f10", "YourThing", false},
    {"precision0", "/0", "YourThing", false},
    {"precision10", "/10", "YourThing", false},
    {"name", "/N Knot_2", "Knot_2", false},
    {"d", "/d", "YourThing", true},
    {"s_p_sc_b", "/s /p /sc /b", "YourThing", false},
    {"m_t_s_sc", "/m /t /s /sc", "YourThing", false},
    {"smooth", "--smooth 4", "YourThing", false},
    {"smooth_c", "--smooth 4 /c", "YourThing", false},
    {"smooth_m_s", "--smooth 4 /m /s", "YourThing", false},
    {"smooth_d_t", "--smooth 4 /d /t", "YourThing", true},
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

class ExampleParses : public ::testing::TestWithParam<std::tuple<std::string, OptionCase>> {};

TEST_P(ExampleParses, RendersWithoutParseError) {
  REQUIRE_POVRAY();
  const auto& [example, option_case] = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = ReadFile(ExamplePath(example));
  ASSERT_FALSE(dots_text.empty()) << ExamplePath(example);
  WriteFile(dir + "/dots.klx", dots_text);

  Render render;
  render.klyx = RunIn(dir, KlyxCommand(option_case.options));
  ASSERT_EQ(render.klyx.exit_code, 0) << render.klyx.output;
  const std::vector<Dot> dots = ReadDots(dots_text);
  if (option_case.declarations_by_wrapper) {
    RenderWrapper(dir, DeclaringWrapper(dots, option_case.object_name), false, "", "picture",
                  render);
  } else {
    RenderWrapper(dir, PlainWrapper(dots, option_case.object_name), true, "", "picture", render);
  }
  ASSERT_TRUE(Rendered(render));
  EXPECT_GT(CountObject(render.picture), 0) << "nothing of the object is in the picture";
}

INSTANTIATE_TEST_SUITE_P(AllOptions, ExampleParses,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::ValuesIn(kOptionCases)),
                         [](const auto& info) {
                           return TestName(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).label;
                         });

// ---------------------------------------------------------------------------
// The examples' pictures: a plausible share of the picture, the tube's
// silhouette matches one built from POV-Ray's own spheres and cones, and the
// optimized spheres look like the quadric ones.

class ExamplePicture : public ::testing::TestWithParam<std::string> {};

TEST_P(ExamplePicture, MatchesReferenceAndOptimizedSpheres) {
  REQUIRE_POVRAY();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = ReadFile(ExamplePath(GetParam()));
  const std::vector<Dot> dots = ReadDots(dots_text);
  ASSERT_GE(dots.size(), 2u);

  const Render quadric = RenderKlyx(dir, dots_text, "", "", kFront, "quadric");
  ASSERT_TRUE(Rendered(quadric));
  const int total = kWidth * kHeight;
  const int covered = CountObject(quadric.picture);
  EXPECT_GT(covered, total / 50) << "the object covers too little of the picture";
  EXPECT_LT(covered, total * 3 / 5) << "the object covers too much of the picture";

  Render reference;
  RenderWrapper(dir, ReferenceScene(dots, kFront), false, "", "reference", reference);
  ASSERT_TRUE(Rendered(reference));
  const int off_reference = CountSilhouetteDifferences(quadric.picture, reference.picture);
  EXPECT_LE(off_reference, covered / 100)
      << off_reference << " of " << covered << " pixels differ from the reference";

  const Render optimized = RenderKlyx(dir, dots_text, "/s", "", kFront, "optimized");
  ASSERT_TRUE(Rendered(optimized));
  const int off_optimized = CountSilhouetteDifferences(quadric.picture, optimized.picture);
  EXPECT_LE(off_optimized, covered / 200)
      << off_optimized << " of " << covered << " pixels differ under /s";
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePicture, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return TestName(info.param); });

// The smoothed tube of each example, drawn from the dots that --smooth
// writes (read back from the Polyray spheres of the same run), matches the
// same dots built from POV-Ray's own spheres and cones.
TEST_P(ExamplePicture, SmoothedMatchesReferenceOfItsDots) {
  REQUIRE_POVRAY();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = ReadFile(ExamplePath(GetParam()));
  WriteFile(dir + "/dots.klx", dots_text);
  const RunResult listed = RunIn(dir, Quote(kKlyx) + " /I dots.klx /O dots.ply /x /10 --smooth 4");
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  std::string smoothed_text;
  std::istringstream lines(ReadFile(dir + "/dots.ply"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("object { sphere <", 0) != 0) continue;
    for (char& c : line)
      if (c == '<' || c == '>' || c == ',') c = ' ';
    std::istringstream values(line.substr(std::string("object { sphere ").size()));
    std::string x, y, z, r;
    values >> x >> y >> z >> r;
    smoothed_text += x + " " + y + " " + z + " " + r + "\n";
  }
  const std::vector<Dot> smoothed = ReadDots(smoothed_text);
  ASSERT_GT(smoothed.size(), 4 * ReadDots(dots_text).size() - 4) << "too few dots written";

  // Both pictures are framed on the smoothed dots.
  Render framed;
  framed.klyx = RunIn(dir, KlyxCommand("--smooth 4"));
  ASSERT_EQ(framed.klyx.exit_code, 0) << framed.klyx.output;
  RenderWrapper(dir, PlainWrapper(smoothed, "YourThing"), true, "", "framed", framed);
  ASSERT_TRUE(Rendered(framed));
  Render reference;
  RenderWrapper(dir, ReferenceScene(smoothed, kFront), false, "", "reference", reference);
  ASSERT_TRUE(Rendered(reference));
  const int covered = CountObject(reference.picture);
  const int off = CountSilhouetteDifferences(framed.picture, reference.picture);
  EXPECT_LE(off, covered / 100) << off << " of " << covered << " pixels differ from the reference";
}

// Where every radius is equal every connector is a cylinder already, so
// forcing cylinders changes nothing.
TEST(CylindersOnly, EqualRadiiGiveTheSamePicture) {
  REQUIRE_POVRAY();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = ReadFile(ExamplePath("helix.klx"));
  const Render plain = RenderKlyx(dir, dots_text, "", "", kFront, "plain");
  const Render forced = RenderKlyx(dir, dots_text, "/c1", "", kFront, "forced");
  ASSERT_TRUE(Rendered(plain));
  ASSERT_TRUE(Rendered(forced));
  EXPECT_TRUE(SamePixels(plain.picture, forced.picture));
}

// ---------------------------------------------------------------------------
// Chains whose dots stand farther apart than their radii reach: without the
// connectors the spheres do not touch, so the picture shows whether every
// connector joins its two spheres where it should.

struct SparseChainCase {
  const char* label;
  Vec origin, e1, e2;  // the plane the chain lies in
  Vec view;            // the camera looks along the plane's normal
};

// A path through the plane with steps right, diagonally up and down, down,
// left and up; the radii make cones that grow and shrink, and cylinders.
std::vector<Dot> MakeSparseChain(const SparseChainCase& c) {
  struct Step {
    double u, v, r;
  };
  // Steps of 1.2 or more; the radii differ by up to 0.35, so each cone sits
  // well off the centre-to-centre line and a shifted one shows.
  const Step steps[] = {{0.0, 0.0, 0.45},  {1.2, 0.0, 0.15},  {2.2, 0.7, 0.45},  {3.2, 0.0, 0.45},
                        {4.4, 0.0, 0.15},  {4.4, -1.2, 0.40}, {3.6, -2.0, 0.20}, {2.4, -2.0, 0.20},
                        {1.4, -2.7, 0.50}, {0.2, -2.7, 0.15}, {0.2, -1.5, 0.35}};
  std::vector<Dot> dots;
  for (const Step& s : steps) {
    const Vec p = c.origin + s.u * c.e1 + s.v * c.e2;
    dots.push_back({p.x, p.y, p.z, s.r});
  }
  return dots;
}

const double kHalfRoot2 = std::sqrt(0.5);
const SparseChainCase kSparseChains[] = {
    {"xy_plane", {-1, 0.5, 0.3}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
    {"xz_plane", {0.5, -0.4, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {"slanted_plane",
     {0.2, 0.1, -0.3},
     {kHalfRoot2, 0, kHalfRoot2},
     {0, 1, 0},
     {-kHalfRoot2, 0, kHalfRoot2}},
    {"reversed_slanted",
     {0.4, 0.2, 0.1},
     {-kHalfRoot2, 0.5, -0.5},
     {0, kHalfRoot2, kHalfRoot2},
     {kHalfRoot2, 0.5, -0.5}},
};

void PrintTo(const SparseChainCase& c, std::ostream* os) { *os << c.label; }

class SparseChain : public ::testing::TestWithParam<SparseChainCase> {};

TEST_P(SparseChain, ConnectorsJoinTheSpheres) {
  REQUIRE_POVRAY();
  const SparseChainCase& c = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::vector<Dot> dots = MakeSparseChain(c);
  const std::string dots_text = DotsText(dots);

  const Render apart = RenderKlyx(dir, dots_text, "/p", "", c.view, "apart");
  ASSERT_TRUE(Rendered(apart));
  EXPECT_EQ(CountRegions(apart.picture), static_cast<int>(dots.size()))
      << "under /p every sphere stands alone";

  const Render joined = RenderKlyx(dir, dots_text, "", "", c.view, "joined");
  ASSERT_TRUE(Rendered(joined));
  EXPECT_EQ(CountRegions(joined.picture), 1) << "the chain falls apart";

  Render reference;
  RenderWrapper(dir, ReferenceScene(ReadDots(dots_text), c.view), false, "", "reference",
                reference);
  ASSERT_TRUE(Rendered(reference));
  const int covered = CountObject(reference.picture);
  const int off = CountSilhouetteDifferences(joined.picture, reference.picture);
  EXPECT_LE(off, covered / 100) << off << " of " << covered << " pixels differ from the reference";
}

INSTANTIATE_TEST_SUITE_P(Planes, SparseChain, ::testing::ValuesIn(kSparseChains),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// POV-Ray drops most hand-written bounds unless told -UR. With them in force
// the picture must be the same, pixel for pixel, as without them and as that
// of the same scene file with every bounded_by block taken out: no bounding
// sphere cuts off any part of the object.

// The scene text without its bounded_by blocks (each ends where its braces
// close).
std::string WithoutBounds(const std::string& scene) {
  std::istringstream lines(scene);
  std::string line, kept;
  int depth = 0;
  while (std::getline(lines, line)) {
    if (depth == 0 && line.find("bounded_by {") == std::string::npos) {
      kept += line + "\n";
      continue;
    }
    depth += static_cast<int>(std::count(line.begin(), line.end(), '{'));
    depth -= static_cast<int>(std::count(line.begin(), line.end(), '}'));
  }
  return kept;
}

struct BoundsCase {
  const char* example;
  const char* options;
};

const BoundsCase kBoundsCases[] = {
    {"trefoil.klx", ""},          {"trefoil.klx", "/s"},    {"two_groups.klx", ""},
    {"two_groups.klx", "/s"},     {"two_groups.klx", "/m"}, {"two_groups.klx", "/p"},
    {"commented.klx", "/s /f10"},
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.example << " " << c.options; }

class Bounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(Bounds, KeptBoundsCutNothingOff) {
  REQUIRE_POVRAY();
  const BoundsCase& c = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = ReadFile(ExamplePath(c.example));
  const Render dropped = RenderKlyx(dir, dots_text, c.options, "", kFront, "dropped");
  const Render kept = RenderKlyx(dir, dots_text, c.options, "-UR", kFront, "kept");
  ASSERT_TRUE(Rendered(dropped));
  ASSERT_TRUE(Rendered(kept));
  const std::string scene = ReadFile(dir + "/scene.pov");
  const std::string unbounded = WithoutBounds(scene);
  ASSERT_NE(unbounded.size(), scene.size()) << "the scene file has no bounded_by block";
  WriteFile(dir + "/scene.pov", unbounded);
  Render none;
  RenderWrapper(dir, PlainWrapper(ReadDots(dots_text), "YourThing"), true, "-UR", "unbounded",
                none);
  ASSERT_TRUE(Rendered(none));

  EXPECT_GT(CountObject(kept.picture), 0);
  EXPECT_EQ(CountSilhouetteDifferences(kept.picture, none.picture), 0)
      << "a bounding sphere cuts the object";
  EXPECT_TRUE(SamePixels(kept.picture, none.picture));
  EXPECT_TRUE(SamePixels(kept.picture, dropped.picture));
}

INSTANTIATE_TEST_SUITE_P(Examples, Bounds, ::testing::ValuesIn(kBoundsCases), [](const auto& info) {
  return TestName(std::string(info.param.example) + "_" +
                  (info.param.options[0] ? info.param.options : "default"));
});

// ---------------------------------------------------------------------------
// --pov37: POV-Ray 3.7 reads the scene in its own syntax (no +MV1.0) with no
// warning and no error, and shows the same silhouette as the legacy scene.

// The lines of a POV-Ray log that report a warning or an error; the listing
// of the console streams ("Warning Stream to console") reports neither.
std::string WarningsAndErrors(const std::string& log) {
  std::istringstream lines(log);
  std::string line, found;
  while (std::getline(lines, line)) {
    if (line.find("Stream to console") != std::string::npos) continue;
    if (line.find("Warning") != std::string::npos || line.find("Error") != std::string::npos)
      found += line + "\n";
  }
  return found;
}

// A current-syntax scene that includes our --pov37 file, as its comment says.
std::string Pov37Wrapper(const std::vector<Dot>& dots, const std::string& name, Vec view = kFront) {
  return "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n#include \"scene.pov\"\n" +
         CameraAndLight(dots, view) + "object { " + name + " }\n";
}

// klyx --pov37 with `options` on `dots_text`, then POV-Ray on the wrapper.
Render RenderPov37(const std::string& dir, const std::string& dots_text, const std::string& options,
                   const std::string& picture_name, Vec view = kFront) {
  Render render;
  WriteFile(dir + "/dots.klx", dots_text);
  render.klyx = RunIn(dir, KlyxCommand("--pov37 " + options));
  if (render.klyx.exit_code != 0) return render;
  RenderWrapper(dir, Pov37Wrapper(ReadDots(dots_text), "YourThing", view), false, "", picture_name,
                render);
  return render;
}

::testing::AssertionResult ReadCleanly(const Render& r) {
  const ::testing::AssertionResult rendered = Rendered(r);
  if (!rendered) return rendered;
  const std::string problems = WarningsAndErrors(r.povray.output);
  if (!problems.empty()) return ::testing::AssertionFailure() << problems;
  return ::testing::AssertionSuccess();
}

const char* const kPov37Options[] = {
    "", "/c", "/m", "/t", "/p", "/c1", "/10", "--smooth 4", "--smooth 4 /c", "--smooth 4 /m /c1"};

class Pov37Scene : public ::testing::TestWithParam<std::tuple<std::string, const char*>> {};

TEST_P(Pov37Scene, SameSilhouetteAsTheLegacySceneAndACleanLog) {
  REQUIRE_POVRAY();
  const auto& [example, options] = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = ReadFile(ExamplePath(example));
  ASSERT_FALSE(dots_text.empty()) << ExamplePath(example);

  const Render legacy = RenderKlyx(dir, dots_text, options, "", kFront, "legacy");
  ASSERT_TRUE(Rendered(legacy));
  const Render pov37 = RenderPov37(dir, dots_text, options, "pov37");
  ASSERT_TRUE(ReadCleanly(pov37));
  EXPECT_GT(CountObject(pov37.picture), 0);
  // Under /t no sphere closes the connectors' ends: the legacy clipped
  // quadrics are open tubes, which a ray can pass through from end to end,
  // and POV-Ray's cylinders and cones are closed. Everywhere else the two
  // silhouettes are the same to the pixel.
  const int allowed = std::string(options) == "/t" ? CountObject(legacy.picture) / 100 : 0;
  EXPECT_LE(CountSilhouetteDifferences(legacy.picture, pov37.picture), allowed)
      << "of " << CountObject(legacy.picture) << " object pixels";
}

INSTANTIATE_TEST_SUITE_P(ExamplesAndOptions, Pov37Scene,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::ValuesIn(kPov37Options)),
                         [](const auto& info) {
                           const std::string options = std::get<1>(info.param);
                           return TestName(std::get<0>(info.param)) + "_" +
                                  (options.empty()
                                       ? "default"
                                       : TestName(options.substr(options.find_first_not_of("/-"))));
                         });

// Negative radii: the legacy scene scales its unit sphere and its cylinder by
// the radius, so a dot of radius -1 is drawn as a sphere of radius 1, and so
// is the --pov37 one. Two small dots at opposite corners make the legacy
// bounding sphere (whose box takes each radius as it is) hold every sphere.
struct NegativeRadii {
  const char* label;
  const char* dots;
  const char* options;
};

const NegativeRadii kNegativeRadii[] = {
    {"spheres", "-3 -3 -1 0.1\n0 0 0 -1\n3 0 0 -0.5\n3 3 0 -1\n0 3 1 0.7\n6 6 2 0.1\n", "/p"},
    {"cylinders", "-3 -3 -1 0.1\n0 0 0 -1\n3 0 0 -0.5\n3 3 0 -1\n0 3 1 0.7\n6 6 2 0.1\n", "/c1"},
};

// The same chains with every radius written by its size; the connectors
// between radii of different sign (1 to -1 is a cylinder by size, -1 to -0.5
// and -0.5 to 0.7 are cones), a ring, and a dot of radius 0 among them.
const NegativeRadii kSignedConnectors[] = {
    {"cones", "0 0 0 1\n3 0 0 -1\n3 3 0 -0.5\n0 3 1 0.7\n", ""},
    {"ring", "0 0 0 1\n3 0 0 -1\n3 3 0 -0.5\n0 3 1 0.7\n", "/c"},
    {"connectors_only", "0 0 0 -0.8\n3 0 0 0.4\n3 3 0 -0.4\n0 3 1 0\n-2 1 0 -0.6\n", "/t"},
    {"cylinders", "-3 -3 -1 0.1\n0 0 0 -1\n3 0 0 -0.5\n3 3 0 -1\n0 3 1 0.7\n6 6 2 0.1\n", "/c1"},
};

// `dots` with each radius (the fourth value of a dot line) by its size.
std::string RadiiBySize(const std::string& dots) {
  std::istringstream lines(dots);
  std::string line, sized;
  while (std::getline(lines, line)) {
    std::istringstream values(line);
    std::string x, y, z, r;
    if (values >> x >> y >> z >> r) {
      if (r[0] == '-') r.erase(0, 1);
      line = x + " " + y + " " + z + " " + r;
    }
    sized += line + "\n";
  }
  return sized;
}

void PrintTo(const NegativeRadii& c, std::ostream* os) { *os << c.label; }

class Pov37NegativeRadii : public ::testing::TestWithParam<NegativeRadii> {};

TEST_P(Pov37NegativeRadii, SameSilhouetteAsTheLegacyScene) {
  REQUIRE_POVRAY();
  const NegativeRadii& c = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const Render legacy = RenderKlyx(dir, c.dots, c.options, "", kFront, "legacy");
  ASSERT_TRUE(Rendered(legacy));
  const Render pov37 = RenderPov37(dir, c.dots, c.options, "pov37");
  ASSERT_TRUE(ReadCleanly(pov37));
  EXPECT_GT(CountObject(legacy.picture), 0);
  EXPECT_EQ(CountSilhouetteDifferences(legacy.picture, pov37.picture), 0)
      << "of " << CountObject(legacy.picture) << " object pixels\n"
      << ReadFile(dir + "/scene.pov");
}

INSTANTIATE_TEST_SUITE_P(Chains, Pov37NegativeRadii, ::testing::ValuesIn(kNegativeRadii),
                         [](const auto& info) { return std::string(info.param.label); });

// As the meshes do, --pov37 takes every radius by its size, its connectors'
// too: the picture is the one of the same dots written with their sizes.
class Pov37SignedConnectors : public ::testing::TestWithParam<NegativeRadii> {};

TEST_P(Pov37SignedConnectors, SamePictureAsTheRadiiBySize) {
  REQUIRE_POVRAY();
  const NegativeRadii& c = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string sized_dots = RadiiBySize(c.dots);
  ASSERT_NE(sized_dots, c.dots);
  const Render sized = RenderPov37(dir, sized_dots, c.options, "sized");
  ASSERT_TRUE(ReadCleanly(sized));
  const std::string sized_scene = ReadFile(dir + "/scene.pov");
  const Render is = RenderPov37(dir, c.dots, c.options, "signed");
  ASSERT_TRUE(ReadCleanly(is));
  EXPECT_GT(CountObject(sized.picture), 0);
  EXPECT_EQ(CountSilhouetteDifferences(sized.picture, is.picture), 0)
      << "of " << CountObject(sized.picture) << " object pixels\n"
      << "with the sizes:\n"
      << sized_scene << "as written:\n"
      << ReadFile(dir + "/scene.pov");
  EXPECT_TRUE(SamePixels(sized.picture, is.picture));
}

INSTANTIATE_TEST_SUITE_P(Chains, Pov37SignedConnectors, ::testing::ValuesIn(kSignedConnectors),
                         [](const auto& info) { return std::string(info.param.label); });

// Dots files that make connectors degenerate: nested, touching and coinciding
// spheres, radii of 0 and below, values at the edge of the range, and points
// that collapse or come within a hair of each other once rounded. Every scene
// --pov37 writes for them is read without a warning or an error.
struct HardDots {
  const char* label;
  std::string dots;
  const char* options;
};

std::string Digits(char first, int zeros) { return first + std::string(zeros, '0'); }

const HardDots kHardDots[] = {
    {"nested", "0 0 0 3\n0.5 0 0 1\n0.5 0.5 0 1\n0 0 0 3\n", ""},
    {"touching_inside", "0 0 0 3\n2 0 0 1\n", ""},
    {"same_centre", "1 2 3 2\n1.0 2 3 1\n1 2 3 1\n", ""},
    {"radius_zero", "0 0 0 1\n5 0 0 0\n5.5 0 0 0\n9 0 0 0\n9 1 0 1\n", ""},
    {"radius_negative", "0 0 0 1\n5 0 0 -1\n9 0 0 -2\n9 3 0 -2\n", "/c"},
    {"values_at_limit",
     "-" + Digits('1', 150) + " -" + Digits('1', 150) + " -" + Digits('1', 150) + " " +
         Digits('1', 150) + "\n" + Digits('1', 150) + " " + Digits('1', 150) + " " +
         Digits('1', 150) + " 1\n" + Digits('1', 150) + " " + Digits('1', 150) + " 0 2\n",
     ""},
    {"collapse_at_0",
     "0 0 0 1\n0.4 0 0 1\n0.4 -0.3 0 1\n3 0 0 0.2\n6 0 0 0.2\n9 0 0 0.1\n9 0.45 0 0.3\n", "/0"},
    {"collapse_at_0_c1", "0 0 0 1\n0.3 0.2 -0.4 0.2\n-0.3 0 0 2\n", "/0 /c1"},
    // One unit of the last place apart at precision 10, far from the origin.
    {"a_hair_apart_at_10",
     "1000.00000000002 0 0 1\n1000.00000000011 0 0 1\n1000.00000000019 0 0 1.5\n"
     "1000.0000000003 0 0 1\n",
     "/10"},
    {"groups_and_loop", "0 0 0 1\n\n0 0 0 1\n\n0.1 0 0 0.5\n", "/c"},
};

void PrintTo(const HardDots& c, std::ostream* os) { *os << c.label; }

class Pov37HardDots : public ::testing::TestWithParam<std::tuple<HardDots, const char*>> {};

// Each case as it is and smoothed, whose inserted dots come closer together.
TEST_P(Pov37HardDots, SceneIsReadCleanly) {
  REQUIRE_POVRAY();
  const auto& [c, smoothing] = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  // The camera frames the part of the chain of an ordinary size, so that POV-Ray
  // is not asked to show 10^150 from close up: only the reading is tested here.
  const std::vector<Dot> frame = {{-3, -3, -3, 1}, {10, 3, 3, 1}};
  WriteFile(dir + "/dots.klx", c.dots);
  Render render;
  render.klyx = RunIn(dir, KlyxCommand(std::string("--pov37 ") + c.options + " " + smoothing));
  ASSERT_EQ(render.klyx.exit_code, 0) << render.klyx.output;
  RenderWrapper(dir, Pov37Wrapper(frame, "YourThing"), false, "", "picture", render);
  EXPECT_TRUE(ReadCleanly(render)) << ReadFile(dir + "/scene.pov");
}

INSTANTIATE_TEST_SUITE_P(Cases, Pov37HardDots,
                         ::testing::Combine(::testing::ValuesIn(kHardDots),
                                            ::testing::Values("", "--smooth 7")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (*std::get<1>(info.param) != '\0' ? "_smooth" : "");
                         });

// --standalone: the file alone is a scene. Rendered with no wrapper, its log is
// clean and the whole object lies inside the picture: no pixel of the border
// shows anything but the background.
class Standalone : public ::testing::TestWithParam<std::tuple<std::string, const char*>> {};

// Also smoothed and closed: the curve bulges out of the file's dots, and the
// frame takes in every dot written.
TEST_P(Standalone, RendersAloneWithTheObjectInsideTheFrame) {
  REQUIRE_POVRAY();
  const auto& [example, options] = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir + "/dots.klx", ReadFile(ExamplePath(example)));
  Render render;
  render.klyx = RunIn(dir, KlyxCommand(std::string("--standalone ") + options));
  ASSERT_EQ(render.klyx.exit_code, 0) << render.klyx.output;
  render.povray =
      RunIn(dir, Quote(Povray()) + " -D +WT1 +W160 +H120 +FP -A +Iscene.pov +Oalone.ppm");
  render.picture_read = ReadPpm(dir + "/alone.ppm", render.picture);
  ASSERT_TRUE(ReadCleanly(render));

  const Picture& p = render.picture;
  const auto background = p.pixels[0];
  int object = 0, on_border = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.pixels[static_cast<std::size_t>(y) * p.width + x] == background) continue;
      ++object;
      if (x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1) ++on_border;
    }
  }
  EXPECT_EQ(on_border, 0) << "the object reaches the edge of the picture";
  EXPECT_GT(object, p.width * p.height / 50) << "the object fills too little of the picture";
}

INSTANTIATE_TEST_SUITE_P(Examples, Standalone,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::Values("", "--smooth 4 /c")),
                         [](const auto& info) {
                           return TestName(std::get<0>(info.param)) +
                                  (*std::get<1>(info.param) != '\0' ? "_smooth_c" : "");
                         });

// The example tree's standalone scene, plain, coloured by type and smoothed
// per branch: POV-Ray reads it with a clean log and the whole tree lies
// inside the picture. Its branches are thin: they cover less of it than a
// chain's tube does, but reach across most of it.
TEST(StandaloneTree, RendersTheExampleTreeInsideTheFrame) {
  REQUIRE_POVRAY();
  for (const char* options : {"", "--color group", "--smooth 3 --color chain"}) {
    SCOPED_TRACE(options);
    const WorkDir work;
    const std::string& dir = work.path();
    ASSERT_FALSE(dir.empty());
    WriteFile(dir + "/tree.swc", ReadFile(ExamplePath("neuron.swc")));
    Render render;
    render.klyx = RunIn(dir, Quote(kKlyx) + " /I tree.swc /O scene.pov --standalone " + options);
    ASSERT_EQ(render.klyx.exit_code, 0) << render.klyx.output;
    render.povray =
        RunIn(dir, Quote(Povray()) + " -D +WT1 +W160 +H120 +FP -A +Iscene.pov +Otree.ppm");
    render.picture_read = ReadPpm(dir + "/tree.ppm", render.picture);
    ASSERT_TRUE(ReadCleanly(render));
    const Picture& p = render.picture;
    const auto background = p.pixels[0];
    int object = 0, on_border = 0, x0 = p.width, x1 = -1, y0 = p.height, y1 = -1;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (p.pixels[static_cast<std::size_t>(y) * p.width + x] == background) continue;
        ++object;
        if (x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1) ++on_border;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    EXPECT_EQ(on_border, 0) << "the tree reaches the edge of the picture";
    EXPECT_GT(object, p.width * p.height / 100) << "the tree shows too little";
    EXPECT_TRUE(x1 - x0 > p.width / 2 || y1 - y0 > p.height / 2)
        << "x " << x0 << " to " << x1 << ", y " << y0 << " to " << y1;
  }
}

// Chains of no ordinary size or far from the origin: the standalone scene
// shows them moved and scaled to about one unit, so POV-Ray reads the camera
// (it refuses one a millionth of a unit from what it looks at) and keeps their
// shape. What POV-Ray can show of a chain a ten-millionth of a unit across is
// nothing, but it still reads the file cleanly.
struct ExtremeChain {
  const char* label;
  std::string dots;
  bool visible;
  const char* options = "";
};

const ExtremeChain kExtremeChains[] = {
    {"values_at_limit",
     "-" + Digits('1', 150) + " -" + Digits('1', 150) + " -" + Digits('1', 150) + " " +
         Digits('1', 150) + "\n" + Digits('1', 150) + " " + Digits('1', 150) + " " +
         Digits('1', 150) + " 1\n",
     true},
    {"far_out", Digits('1', 150) + " 0 0 1\n" + Digits('1', 150) + " 1 0 1\n", true},
    {"tiny", "0 0 0 0.0000001\n0.0000002 0 0 0.0000001\n", false},
    // About one unit across, 10^8 out: shown where it is, POV-Ray's precision
    // would cut it off.
    {"small_far_out", "100000000 0 0 0.5\n100000001.5 0.5 0 0.4\n100000002 1.5 0.5 0.5\n", true},
    // A micrometre across, written to the tenth decimal: left as it is, the
    // camera would stand too close to what it looks at for POV-Ray.
    {"micrometre_at_10", "0 0 0 0.0000004\n0.000001 0 0 0.0000004\n0.000001 0.000001 0 0.0000003\n",
     true, "/10"},
    // The frame holds a sphere of negative radius by its size.
    {"negative_radius", "0 0 0 1\n6 0 0 -2\n", true},
};

void PrintTo(const ExtremeChain& c, std::ostream* os) { *os << c.label; }

class StandaloneExtreme : public ::testing::TestWithParam<ExtremeChain> {};

TEST_P(StandaloneExtreme, ReadsCleanlyAndFramesWhatShows) {
  REQUIRE_POVRAY();
  const ExtremeChain& c = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir + "/dots.klx", c.dots);
  Render render;
  render.klyx = RunIn(dir, KlyxCommand(std::string("--standalone ") + c.options));
  ASSERT_EQ(render.klyx.exit_code, 0) << render.klyx.output;
  render.povray =
      RunIn(dir, Quote(Povray()) + " -D +WT1 +W160 +H120 +FP -A +Iscene.pov +Oalone.ppm");
  render.picture_read = ReadPpm(dir + "/alone.ppm", render.picture);
  ASSERT_TRUE(ReadCleanly(render)) << ReadFile(dir + "/scene.pov");
  if (!c.visible) return;
  const Picture& p = render.picture;
  int object = 0, on_border = 0;
  int left = p.width, right = -1, top = p.height, bottom = -1;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.pixels[static_cast<std::size_t>(y) * p.width + x] == p.pixels[0]) continue;
      ++object;
      if (x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1) ++on_border;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_EQ(on_border, 0);
  EXPECT_GT(object, p.width * p.height / 50);
  // Framed, the whole chain spans most of the picture one way or the other;
  // a part of it alone, or the chain off to one side, does not.
  EXPECT_TRUE(2 * (right - left + 1) >= p.width || 2 * (bottom - top + 1) >= p.height)
      << "the object spans columns " << left << " to " << right << " and rows " << top << " to "
      << bottom << "\n"
      << ReadFile(dir + "/scene.pov");
}

INSTANTIATE_TEST_SUITE_P(Chains, StandaloneExtreme, ::testing::ValuesIn(kExtremeChains),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// tools/klyx-preview: a picture from a dots file, and clear failures.

const std::string kPreview = kSourceDir + "/tools/klyx-preview";

// The preview at 80x60, run by the shell in a work directory; `rest` names
// the dots and the picture and gives klyx's options.
std::string PreviewCommand(const std::string& rest) {
  return "KLYX=" + Quote(kKlyx) + " KLYX_PREVIEW_WIDTH=80 KLYX_PREVIEW_HEIGHT=60 " +
         Quote(kPreview) + " " + rest;
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The picture the preview draws of `dots` under `options`, as written into
// `png` in `dir`; a failed run or a file that is no PNG fails the test.
std::string PreviewPicture(const std::string& dir, const std::string& dots, const std::string& png,
                           const std::string& options) {
  const RunResult run = RunIn(dir, PreviewCommand(dots + " " + png + " " + options));
  EXPECT_EQ(run.exit_code, 0) << options << "\n" << run.output;
  const std::string picture = ReadFile(dir + "/" + png);
  EXPECT_EQ(picture.substr(0, 8), kPngSignature) << options;
  return picture;
}

TEST(Preview, WritesAPngPicture) {
  REQUIRE_POVRAY();
  const WorkDir work;
  ASSERT_FALSE(work.path().empty());
  PreviewPicture(work.path(), Quote(ExamplePath("trefoil.klx")), "out.png", "/c /N Knot");
}

// What the preview passes on to klyx reaches it: the same dots under other
// options give another picture (--smooth rounds the jagged knot's corners,
// --view turns the chain, --color and --colormap change its colours).
TEST(Preview, PassesOptionsOn) {
  REQUIRE_POVRAY();
  struct Change {
    const char* dots;
    const char* before;
    const char* after;
  };
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir + "/in.klx", "0 0 0 1\n8 0 0 1\n8 1 0 0.5\n");
  const std::string jagged = Quote(ExamplePath("jagged.klx"));
  const std::string trefoil = Quote(ExamplePath("trefoil.klx"));
  for (const Change& change :
       {Change{jagged.c_str(), "/c", "/c --smooth 4"},
        Change{"in.klx", "--view 0,0", "--view 90,0"}, Change{trefoil.c_str(), "", "--color chain"},
        Change{trefoil.c_str(), "--color chain", "--color chain --colormap rainbow"}}) {
    EXPECT_NE(PreviewPicture(dir, change.dots, "after.png", change.after),
              PreviewPicture(dir, change.dots, "before.png", change.before))
        << "the preview rendered the same picture with " << change.after << " as with "
        << change.before;
  }
  const RunResult refused = RunIn(dir, PreviewCommand(trefoil + " rgb.png --color rgb"));
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find(": colour values missing on this line"), std::string::npos)
      << refused.output;
}

struct PreviewFailure {
  const char* label;
  const char* environment;
  const char* dots_text;
  const char* options;
  int exit_code;
  const char* message;
};

const PreviewFailure kPreviewFailures[] = {
    {"povray_missing", "POVRAY=/nonexistent/povray", "0 0 0 1\n1 0 0 1\n", "", 127,
     "povray not found"},
    // A fault in klyx: its diagnostics, naming the user's file, and nothing else.
    {"klyx_rejects_dots", "", "0 0 0 1\n0 0 0 1\n", "", 1,
     "klyx:in.klx:2:1: x, y and z are the same as on the previous line\n"},
    {"klyx_rejects_option", "", "0 0 0 1\n1 0 0 1\n", "/e", 2, "klyx: unknown option '/e'\n"},
    {"no_dots", "", "; nothing\n", "", 1, "no dots"},
    {"other_target", "", "0 0 0 1\n1 0 0 1\n", "/v", 2, "POV-Ray scene files only"},
    {"smooth_without_number", "", "0 0 0 1\n1 0 0 1\n", "--smooth", 2,
     "klyx: --smooth needs a whole number from 1 to 100 after it\n"},
    {"view_out_of_range", "", "0 0 0 1\n1 0 0 1\n", "--view 0,100", 2,
     "klyx: --view needs AZIMUTH,ELEVATION in degrees after it, such as 30,20 (azimuth -360 to "
     "360, elevation -90 to 90)\n"},
};

void PrintTo(const PreviewFailure& c, std::ostream* os) { *os << c.label; }

class PreviewFails : public ::testing::TestWithParam<PreviewFailure> {};

TEST_P(PreviewFails, WithAClearMessage) {
  const PreviewFailure& c = GetParam();
  if (*c.environment == '\0') REQUIRE_POVRAY();  // the preview looks for povray first
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir + "/in.klx", c.dots_text);
  const RunResult run = RunIn(dir, std::string(c.environment) + " KLYX=" + Quote(kKlyx) + " " +
                                       Quote(kPreview) + " in.klx out.png " + c.options);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
  EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  // Neither klyx's console nor its usage text.
  EXPECT_EQ(run.output.find("Syntax: KLYX"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Input file has errors"), std::string::npos) << run.output;
  struct stat info;
  EXPECT_NE(stat((dir + "/out.png").c_str(), &info), 0) << "a failed preview leaves no picture";
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewFails, ::testing::ValuesIn(kPreviewFailures),
                         [](const auto& info) { return std::string(info.param.label); });

// The preview's picture shows the whole object whatever its shape: a chain
// along x in a tall, narrow picture and a chain along y in a wide, flat one
// touch none of its borders. POVRAY is a stand-in that runs POV-Ray as the
// preview asks, then once more into a PPM picture the test can read.
TEST(Preview, FramesTheObjectForThePicturesShape) {
  REQUIRE_POVRAY();
  struct Shape {
    const char* dots;
    int width, height;
  };
  for (const Shape& shape :
       {Shape{"0 0 0 1\n12 0 0 1\n", 60, 160}, Shape{"0 0 0 1\n0 12 0 1\n", 200, 50}}) {
    const WorkDir work;
    const std::string& dir = work.path();
    ASSERT_FALSE(dir.empty());
    WriteFile(dir + "/chain.klx", shape.dots);
    WriteFile(dir + "/povray", "#!/bin/sh\n" + Quote(Povray()) + " \"$@\" || exit $?\nexec " +
                                   Quote(Povray()) + " \"$@\" -A +FP +O" +
                                   Quote(dir + "/shot.ppm") + "\n");
    ASSERT_EQ(chmod((dir + "/povray").c_str(), 0755), 0);
    const RunResult run = RunIn(dir, "POVRAY=" + Quote(dir + "/povray") + " KLYX=" + Quote(kKlyx) +
                                         " KLYX_PREVIEW_WIDTH=" + std::to_string(shape.width) +
                                         " KLYX_PREVIEW_HEIGHT=" + std::to_string(shape.height) +
                                         " " + Quote(kPreview) + " chain.klx out.png");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    Picture p;
    ASSERT_TRUE(ReadPpm(dir + "/shot.ppm", p));
    ASSERT_EQ(p.width, shape.width);
    ASSERT_EQ(p.height, shape.height);
    int object = 0, on_border = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (p.pixels[static_cast<std::size_t>(y) * p.width + x] == p.pixels[0]) continue;
        ++object;
        if (x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1) ++on_border;
      }
    }
    EXPECT_EQ(on_border, 0) << shape.width << "x" << shape.height;
    EXPECT_GT(object, p.width * p.height / 50) << shape.width << "x" << shape.height;
  }
}

// Faults are told against the user's own file name, wherever it is and
// whatever it holds; "-" reads the dots from standard input.
TEST(Preview, NamesTheUsersFileAndReadsStandardInput) {
  REQUIRE_POVRAY();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(mkdir((dir + "/my dots").c_str(), 0755), 0);
  WriteFile(dir + "/my dots/knot 1.klx", "; two chains\n0 0 0 1\n\n1 2 3e-1 1\n");
  const std::string preview = PreviewCommand("");
  const RunResult faulty = RunIn(dir, preview + " 'my dots/knot 1.klx' out.png");
  EXPECT_EQ(faulty.exit_code, 1);
  EXPECT_EQ(faulty.output,
            "klyx:my dots/knot 1.klx:4:6: invalid character(s) found on this line\n"
            "klyx: note: write numbers in fixed-point form (numpy: fmt=\"%.6f\")\n");
  WriteFile(dir + "/good.klx", "0 0 0 1\n2 0 0 1\n");
  const RunResult piped = RunIn(dir, "cat good.klx | " + preview + " - out.png");
  ASSERT_EQ(piped.exit_code, 0) << piped.output;
  EXPECT_EQ(piped.output, "klyx-preview: wrote out.png (80x60)\n");
  EXPECT_EQ(ReadFile(dir + "/out.png").substr(0, 8), kPngSignature);
}

// ---------------------------------------------------------------------------
// --color: a connector blends from one end's colour to the other's. Two dots,
// red at x = 0 and blue at x = 4, seen straight on in an orthographic picture
// whose texture shows its pigment unshaded (ambient 1, no diffuse light): the
// pixel at a dot's centre is its own colour, the one half-way is between the
// two, and along the axis the red falls and the blue rises with no step where
// a sphere meets the connector.
TEST(ColourRender, RedToBlueAlongTheConnector) {
  REQUIRE_POVRAY();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir + "/two.klx", "0 0 0 0.5 1 0 0\n4 0 0 0.5 0 0 1\n");
  const RunResult klyx = RunIn(dir, Quote(kKlyx) + " /^ --pov37 --color rgb /Itwo.klx /Otwo.inc");
  ASSERT_EQ(klyx.exit_code, 0) << klyx.output;
  WriteFile(
      dir + "/view.pov",
      "#version 3.7;\n"
      "global_settings { assumed_gamma 1.0 }\n"
      "#declare YourTexture = texture { pigment { rgb 1 } finish { ambient 1 diffuse 0 } }\n"
      "#include \"two.inc\"\n"
      "camera { orthographic location <2, 0, -10> look_at <2, 0, 0> right x * 6 up y * 4.5 }\n"
      "background { color rgb <0, 1, 0> }\n"
      "object { YourThing }\n");
  const RunResult render =
      RunIn(dir, Quote(Povray()) + " -D +W160 +H120 +FP -A +Iview.pov +Oview.ppm");
  ASSERT_EQ(render.exit_code, 0) << render.output;
  Picture p;
  ASSERT_TRUE(ReadPpm(dir + "/view.ppm", p));
  ASSERT_EQ(p.width, 160);
  // 160 pixels span x from -1 to 5: world x lands on column (x + 1) * 80 / 3.
  const auto at = [&](double x) {
    return p.pixels[static_cast<std::size_t>(60) * p.width + static_cast<int>((x + 1) * 80 / 3)];
  };
  const auto red = at(0), middle = at(2), blue = at(4);
  EXPECT_GE(red[0], 250);
  EXPECT_LE(red[2], 5);
  EXPECT_LE(blue[0], 5);
  EXPECT_GE(blue[2], 250);
  for (const auto& c : {red, middle, blue}) EXPECT_LE(c[1], 5) << "no green anywhere";
  // Half-way: half red and half blue in light, which sRGB writes as about 188 each.
  EXPECT_NEAR(middle[0], 188, 12);
  EXPECT_NEAR(middle[2], 188, 12);
  // From the red dot's centre to the blue one's, red never rises and blue never
  // falls, and no step between neighbouring columns is a jump.
  const int first = static_cast<int>(80.0 / 3), last = static_cast<int>(5 * 80.0 / 3);
  for (int x = first; x < last; ++x) {
    const auto& a = p.pixels[static_cast<std::size_t>(60) * p.width + x];
    const auto& b = p.pixels[static_cast<std::size_t>(60) * p.width + x + 1];
    EXPECT_LE(b[0], a[0]) << "column " << x;
    EXPECT_GE(b[2], a[2]) << "column " << x;
    EXPECT_LE(std::abs(b[0] - a[0]) + std::abs(b[2] - a[2]), 40) << "column " << x;
  }
}

// --color changes the texture of every object and nothing of its shape: each
// example reads cleanly and has the silhouette of its scene without colours.
const char* const kColourOptions[] = {"--color chain", "--color chain /m --smooth 4",
                                      "--color group /c", "--color group /m /c1"};

class ColourScene : public ::testing::TestWithParam<std::tuple<std::string, const char*>> {};

TEST_P(ColourScene, ReadsCleanlyWithTheShapeOfThePlainScene) {
  REQUIRE_POVRAY();
  const auto& [example, options] = GetParam();
  const WorkDir work;
  const std::string& dir = work.path();
  ASSERT_FALSE(dir.empty());
  const std::string dots_text = ReadFile(ExamplePath(example));
  ASSERT_FALSE(dots_text.empty()) << ExamplePath(example);
  std::string plain_options = options;
  plain_options.erase(0, plain_options.find(' ', plain_options.find(' ') + 1));
  const Render plain = RenderPov37(dir, dots_text, plain_options, "plain");
  ASSERT_TRUE(ReadCleanly(plain));
  const Render coloured = RenderPov37(dir, dots_text, options, "coloured");
  ASSERT_TRUE(ReadCleanly(coloured));
  EXPECT_EQ(CountSilhouetteDifferences(plain.picture, coloured.picture), 0)
      << "of " << CountObject(plain.picture) << " object pixels";
  EXPECT_FALSE(SamePixels(plain.picture, coloured.picture)) << "the colours show";
}

INSTANTIATE_TEST_SUITE_P(ExamplesAndOptions, ColourScene,
                         ::testing::Combine(::testing::ValuesIn(kExamples),
                                            ::testing::ValuesIn(kColourOptions)),
                         [](const auto& info) {
                           return TestName(std::get<0>(info.param) + "_" + std::get<1>(info.param));
                         });

}  // namespace
