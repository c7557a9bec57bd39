// The mesh languages on whole runs of the writing pass: the three formats of
// the same dots hold the same mesh, and each piece of it is closed.
#include "scene/languages/mesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dots/line_source.h"
#include "dots/validate.h"
#include "run/options.h"
#include "scene/choose_language.h"
#include "scene/dot_colours.h"
#include "scene/driver.h"

namespace klyx {
namespace {

struct Mesh {
  std::uint64_t vertices = 0;
  std::vector<std::uint32_t> corners;  // three a triangle, numbered from 0 over the run
  std::uint64_t pieces = 0;            // OBJ only
  // OBJ only: its points (a crease's two vertices share one) and the
  // triangles' corners as point numbers.
  std::uint64_t points = 0;
  std::vector<std::uint32_t> point_corners;
};

// Runs the check pass and the writing pass on `dots` with `arguments`.
std::string run(const std::string& dots, std::vector<std::string> arguments, std::string* console) {
  const ParseOutcome parsed = parse_command_line(arguments);
  EXPECT_EQ(parsed.status, ParseStatus::RUN);
  std::string bytes = dots;
  std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
  std::string scene_text;
  {
    Writer scene(&scene_text);
    Writer out(console);
    LineSource source(stream);
    DotsFacts facts;
    facts.want_last_dot = parsed.options.smooth_steps > 0 && parsed.options.close_loop == 1;
    EXPECT_TRUE(validate_dots_file(source, out, "dots", ProgressGate(), &facts));
    const std::unique_ptr<SceneLanguage> language = make_scene_language(parsed.options);
    LineDotSource dots_read(source, colour_value_count(parsed.options.colour));
    write_scene(dots_read, scene, out, parsed.options, *language, facts);
    EXPECT_FALSE(scene.failed());
  }
  std::fclose(stream);
  return scene_text;
}

Mesh read_obj(const std::string& text) {
  Mesh mesh;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("v ", 0) == 0) ++mesh.points;
    if (line.rfind("vn ", 0) == 0) ++mesh.vertices;
    if (line.rfind("o ", 0) == 0) ++mesh.pieces;
    if (line.rfind("f ", 0) != 0) continue;
    std::istringstream corners(line.substr(2));
    std::string corner;
    while (corners >> corner) {
      const std::size_t slashes = corner.find("//");
      EXPECT_NE(slashes, std::string::npos) << line;
      const std::uint32_t point = static_cast<std::uint32_t>(std::stoul(corner) - 1);
      const std::uint32_t vertex =
          static_cast<std::uint32_t>(std::stoul(corner.substr(slashes + 2)) - 1);
      // Points are numbered as their first vertices come: never ahead of them.
      EXPECT_LE(point, vertex) << line;
      mesh.point_corners.push_back(point);
      mesh.corners.push_back(vertex);
    }
  }
  return mesh;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The triangles of an STL as corner positions (STL shares no vertices).
std::vector<std::array<float, 9>> read_stl(const std::string& bytes) {
  std::vector<std::array<float, 9>> triangles;
  EXPECT_GE(bytes.size(), 84u);
  const std::uint32_t count = u32_at(bytes, 80);
  EXPECT_EQ(bytes.size(), 84u + 50u * count);
  for (std::uint32_t i = 0; i < count && 84 + 50 * (i + 1) <= bytes.size(); ++i) {
    std::array<float, 9> t;
    std::memcpy(t.data(), bytes.data() + 84 + 50 * i + 12, 36);
    triangles.push_back(t);
  }
  return triangles;
}

std::uint64_t json_count(const std::string& json, const std::string& after) {
  const std::size_t at = json.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  const std::size_t count = json.find("\"count\":", at);
  return std::stoull(json.substr(count + 8));
}

struct Glb {
  Mesh mesh;
  std::vector<float> positions;
};

Glb read_glb(const std::string& bytes) {
  Glb glb;
  EXPECT_EQ(bytes.substr(0, 4), "glTF");
  EXPECT_EQ(u32_at(bytes, 8), bytes.size());
  const std::uint32_t json_length = u32_at(bytes, 12);
  const std::string json = bytes.substr(20, json_length);
  if (json.find("\"meshes\"") == std::string::npos) return glb;
  glb.mesh.vertices = json_count(json, "\"accessors\"");
  const std::uint64_t indices = json_count(json, "\"componentType\":5125");
  const std::size_t bin = 20 + json_length + 8;
  EXPECT_EQ(u32_at(bytes, bin - 8), glb.mesh.vertices * 24 + indices * 4);
  for (std::uint64_t i = 0; i < glb.mesh.vertices; ++i) {
    float p[3];
    std::memcpy(p, bytes.data() + bin + 24 * i, 12);
    glb.positions.insert(glb.positions.end(), p, p + 3);
  }
  for (std::uint64_t i = 0; i < indices; ++i) {
    glb.mesh.corners.push_back(u32_at(bytes, bin + 24 * glb.mesh.vertices + 4 * i));
  }
  return glb;
}

// Every directed edge once, and its reverse once: closed and oriented.
void expect_closed(const Mesh& mesh, const std::string& label) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (std::size_t i = 0; i + 2 < mesh.corners.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = mesh.corners[i + k], b = mesh.corners[i + (k + 1) % 3];
      ASSERT_LT(a, mesh.vertices) << label;
      ++edges[{a, b}];
    }
  }
  int bad = 0;
  for (const auto& [edge, n] : edges) {
    const auto back = edges.find({edge.second, edge.first});
    if (n != 1 || back == edges.end() || back->second != 1) ++bad;
  }
  EXPECT_EQ(bad, 0) << label << ": edges not in exactly two triangles, once each way";
}

// A chain with turns up to 180 degrees and radii from 0 to 2, in two groups.
std::string jagged_chain() {
  std::mt19937 random(20);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::string text;
  char line[160];
  double x = 0, y = 0, z = 0;
  for (int i = 0; i < 40; ++i) {
    if (i == 25) text += "\n";
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f\n", x, y, z, 1.0 + unit(random));
    text += line;
    x += 2.5 * unit(random);
    y += 2.5 * unit(random);
    z += 2.5 * unit(random);
  }
  return text;
}

TEST(MeshLanguage, TheThreeFormatsHoldTheSameClosedMesh) {
  const std::string helix = [] {
    std::string text;
    char line[160];
    for (int i = 0; i < 60; ++i) {
      const double t = i * 0.2;
      std::snprintf(line, sizeof line, "%.4f %.4f %.4f 0.3\n", 2 * std::cos(t), 2 * std::sin(t),
                    0.25 * t);
      text += line;
    }
    return text;
  }();
  const std::string jagged = jagged_chain();
  struct Case {
    const char* label;
    const std::string* dots;
    std::vector<std::string> options;
    bool closed;
  };
  const Case cases[] = {
      {"helix", &helix, {}, true},
      {"helix /c", &helix, {"/c"}, true},
      {"helix --sides 5 /N Spring", &helix, {"--sides", "5", "/N", "Spring"}, true},
      {"jagged", &jagged, {}, true},
      {"jagged /m", &jagged, {"/m"}, true},
      {"jagged /p", &jagged, {"/p"}, true},
      {"jagged /t", &jagged, {"/t"}, false},
      {"jagged /c1 /3", &jagged, {"/c1", "/3"}, true},
      {"jagged --smooth 3", &jagged, {"--smooth", "3"}, true},
  };
  for (const Case& c : cases) {
    const auto with = [&](const char* format) {
      std::vector<std::string> arguments = c.options;
      arguments.push_back(format);
      return arguments;
    };
    std::string obj_console, stl_console, glb_console;
    const Mesh obj = read_obj(run(*c.dots, with("--obj"), &obj_console));
    const std::vector<std::array<float, 9>> stl =
        read_stl(run(*c.dots, with("--stl"), &stl_console));
    const Glb glb = read_glb(run(*c.dots, with("--glb"), &glb_console));
    ASSERT_GT(obj.corners.size(), 0u) << c.label;
    EXPECT_EQ(obj.corners.size() % 3, 0u) << c.label;
    EXPECT_EQ(stl.size() * 3, obj.corners.size()) << c.label;
    EXPECT_EQ(glb.mesh.corners, obj.corners) << c.label;
    EXPECT_EQ(glb.mesh.vertices, obj.vertices) << c.label;
    // The summary tells what was written, the same for every format.
    const std::string summary = "Mesh written: " + std::to_string(obj.vertices) + " vertices, " +
                                std::to_string(obj.corners.size() / 3) + " triangles.\n";
    EXPECT_NE(obj_console.find(summary), std::string::npos) << c.label << obj_console;
    EXPECT_NE(stl_console.find(summary), std::string::npos) << c.label << stl_console;
    EXPECT_NE(glb_console.find(summary), std::string::npos) << c.label << glb_console;
    // STL's corners are glb's positions of the same triangles.
    bool same = true;
    for (std::size_t t = 0; t < stl.size() && same; ++t) {
      for (int k = 0; k < 3; ++k) {
        for (int d = 0; d < 3; ++d) {
          same &= stl[t][3 * k + d] == glb.positions[3 * glb.mesh.corners[3 * t + k] + d];
        }
      }
    }
    EXPECT_TRUE(same) << c.label;
    // Closed where the faces meet at shared points (a crease's two vertices
    // are one point), as every reader welds them.
    Mesh points;
    points.vertices = obj.points;
    points.corners = obj.point_corners;
    if (c.closed) expect_closed(points, c.label);
  }
}

TEST(MeshLanguage, ObjectsAreNamedFromTheRunsName) {
  std::string console;
  const std::string obj =
      run("0 0 0 1\n0 0 2.5 0.1\n5 0 0 1\n", {"--obj", "/N", "Knot", "/p"}, &console);
  // Under /p each sphere that meets no other is a piece of its own: three pieces.
  EXPECT_NE(obj.find("\no Knot_1\n"), std::string::npos);
  EXPECT_NE(obj.find("\no Knot_3\n"), std::string::npos);
  EXPECT_EQ(obj.find("\no Knot_4\n"), std::string::npos);
}

}  // namespace

// Reaches the builder inside a mesh language.
struct MeshLanguageProbe {
  static TubeBuilder& builder(MeshLanguage& language) { return language.builder_; }
};

namespace {

TEST(MeshLanguage, AMeshCutShortByThe32BitLimitFailsTheRun) {
  // Numbered from 3 short of the last 32-bit number, a sphere at 4 sides (6
  // vertices) does not fit: the builder stops, and the scene must fail (a file
  // too large for its format), whatever the format; from 0 it fits.
  for (const char* format : {"--obj", "--stl", "--glb"}) {
    for (const bool near_the_limit : {false, true}) {
      const ParseOutcome parsed = parse_command_line({format, "--sides", "4"});
      ASSERT_EQ(parsed.status, ParseStatus::RUN);
      MeshLanguage language(parsed.options);
      std::string text;
      Writer scene(&text);
      language.write_opening(scene, false);
      if (near_the_limit) MeshLanguageProbe::builder(language).vertices = 0xFFFFFFFFu - 3;
      language.write_dot(scene, DotRecord(0, 0, 0, 1));
      language.write_closing(scene, false, SceneExtents{});
      EXPECT_EQ(scene.failed(), near_the_limit) << format;
      EXPECT_EQ(scene.error_number(), near_the_limit ? EFBIG : 0) << format;
    }
  }
}

// float32 moves a dot when half the float32 spacing at |centre| + radius
// passes 1 % of its radius: the spacing by frexp and ldexp, as the check was
// first written, against the check itself, right at the powers of two where
// the spacing doubles and on either side of the 1 % line.
TEST(Float32MovesDot, AgreesWithTheSpacingAtEveryPowerOfTwo) {
  const auto reference = [](const DotRecord& dot) {
    if (!(dot.radius > 0)) return false;
    const auto rounding = [&](double c) {
      int e = 0;
      std::frexp(std::fabs(c) + dot.radius, &e);
      return std::ldexp(1.0, e - 25);
    };
    const double allowed = 0.01 * dot.radius;
    return rounding(dot.x) > allowed || rounding(dot.y) > allowed || rounding(dot.z) > allowed;
  };
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uint64_t cases = 0, moved = 0;
  for (int p = -1074; p <= 500; p += 1) {
    const double at = std::ldexp(1.0, p);
    for (const double centre : {at, std::nextafter(at, 0.0), std::nextafter(at, 1e300), -at}) {
      for (const double radius : {1e-300, 1e-12, 1e-7, 1e-3, 0.5, 3.0, 1e6, unit(random)}) {
        // Its radius either side of where the spacing is 1 % of it.
        for (const double r : {radius, at * 1.2e-5, at * 1.19e-5, at * 1.21e-5, 0.0}) {
          const DotRecord dot(centre, 0.25 * centre, -centre, r);
          const bool expected = reference(dot);
          ASSERT_EQ(float32_moves_dot(dot), expected) << centre << " " << r;
          ++cases;
          moved += expected ? 1 : 0;
        }
      }
    }
  }
  // Both answers came up often.
  EXPECT_GT(moved, cases / 20);
  EXPECT_LT(moved, cases - cases / 10);
}

}  // namespace
}  // namespace klyx
