// Dots from arrays against the same dots from a file: the walk writes the
// same bytes for both, and the tube built into arrays is the tube of --glb.
#include "scene/build_tube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dots/dot_arrays.h"
#include "dots/line_source.h"
#include "dots/validate.h"
#include "run/options.h"
#include "scene/choose_language.h"
#include "scene/dot_colours.h"
#include "scene/driver.h"

namespace klyx {
namespace {

// Two groups of dots with a colour each; the file and the arrays are written
// from these numbers by hand.
struct Dot {
  // The values are exact in binary and fit the decimals that dots_file prints, so a dot read back
  // from the text equals the one in the arrays.
  double x, y, z, r, red, green, blue;
  int group;
};
// The first four dots are group 0 and the last three group 1; the radii differ so that the
// connectors between them taper.
const std::vector<Dot> kDots = {
    {0, 0, 0, 0.5, 1, 0, 0, 0},           {1.5, 0.25, 0, 0.5, 1, 0.5, 0, 0},
    {2.5, 1, -0.5, 0.75, 0, 1, 0, 0},     {3, 2.25, -1, 0.25, 0, 1, 1, 0},
    {5, 2, 1, 0.5, 0, 0, 1, 1},           {6, 1, 1.5, 0.375, 0.25, 0.25, 0.25, 1},
    {6.5, -0.5, 2, 0.625, 0.5, 0.5, 1, 1}};

std::string dots_file() {
  std::string text = "; two groups\n";
  for (std::size_t i = 0; i < kDots.size(); ++i) {
    // A change of group number becomes an empty line, here before the fifth dot. The test of `i >
    // 0` keeps the look back at the previous dot within the vector.
    if (i > 0 && kDots[i].group != kDots[i - 1].group) text += "\n; the second\n";
    const Dot& d = kDots[i];
    char line[160];
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f %.2f %.2f %.2f\n", d.x, d.y, d.z, d.r,
                  d.red, d.green, d.blue);
    text += line;
  }
  return text;
}

// Owns the numbers that a view points to, so it must outlive the view and its vectors must not
// grow while the view is in use.
struct Arrays {
  std::vector<double> points, radii, colours;
  std::vector<std::int64_t> groups;
  DotArrays view() const {
    DotArrays dots;
    // The number of radii serves as the row count of points and colours too, each with three
    // values a row.
    dots.points = view_of(points.data(), radii.size(), 3);
    dots.radii = view_of(radii.data(), radii.size());
    dots.colours = view_of(colours.data(), radii.size(), 3);
    // The groups are described by hand: 64-bit integers, one a row, with the stride in bytes from
    // one row to the next.
    dots.groups.data = groups.data();
    dots.groups.type = INT64;
    dots.groups.rows = groups.size();
    dots.groups.row_stride = sizeof(std::int64_t);
    return dots;
  }
};

Arrays dots_arrays() {
  Arrays a;
  for (const Dot& d : kDots) {
    a.points.insert(a.points.end(), {d.x, d.y, d.z});
    a.radii.push_back(d.r);
    a.colours.insert(a.colours.end(), {d.red, d.green, d.blue});
    a.groups.push_back(d.group);
  }
  return a;
}

// A failed parse marks the test as failed but does not stop it: the options are returned all the
// same.
RunOptions options_of(const std::vector<std::string>& arguments) {
  const ParseOutcome parsed = parse_command_line(arguments);
  EXPECT_EQ(parsed.status, ParseStatus::RUN);
  return parsed.options;
}

// Asks for the same facts as check_run_arrays does for a chain. They must be asked for before the
// check pass, which fills them in: `--smooth 3 /c` needs the last dot, `/m --color chain` the
// group sizes.
DotsFacts facts_wanted(const RunOptions& options) {
  DotsFacts facts;
  facts.want_last_dot = options.smooth_steps > 0 && options.close_loop == 1;
  facts.colour_values = colour_value_count(options.colour);
  facts.want_group_sizes = options.colour == CHAIN_COLOUR && options.multiple_composites == 1;
  return facts;
}

// The scene as the command writes it: the check pass, then the walk over the file's lines.
std::string scene_from_file(const std::string& text, const RunOptions& options) {
  // fmemopen takes a buffer it may write to, hence the copy, which has to live until the stream is
  // closed.
  std::string bytes = text;
  std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
  std::string scene_text, console_text;
  {
    Writer scene(&scene_text);
    Writer console(&console_text);
    LineSource lines(stream);
    DotsFacts facts = facts_wanted(options);
    // The check pass runs first because write_scene takes the facts it gathers.
    EXPECT_TRUE(validate_dots_file(lines, console, "dots", ProgressGate(), &facts));
    LineDotSource source(lines, facts.colour_values);
    const std::unique_ptr<SceneLanguage> language = make_scene_language(options);
    write_scene(source, scene, console, options, *language, facts);
  }
  std::fclose(stream);
  return scene_text;
}

// Differs from scene_from_file only in the check and the dot source; the language and the walk are
// the same, so a difference in the bytes points to how the dots were read.
std::string scene_from_arrays(const DotArrays& dots, const RunOptions& options) {
  std::string scene_text, console_text;
  {
    Writer scene(&scene_text);
    Writer console(&console_text);
    DotsFacts facts = facts_wanted(options);
    std::string problem;
    EXPECT_TRUE(check_dot_arrays(dots, facts, problem)) << problem;
    ArrayDotSource source(dots);
    const std::unique_ptr<SceneLanguage> language = make_scene_language(options);
    write_scene(source, scene, console, options, *language, facts);
  }
  return scene_text;
}

TEST(ArraysAndFile, EveryTargetWritesTheSameBytes) {
  const std::string file = dots_file();
  const Arrays arrays = dots_arrays();
  // Each entry is a command line, the empty one being the default run. Between them they ask for
  // every fact in facts_wanted: the last dot, the colour values and the group sizes.
  const std::vector<std::vector<std::string>> runs = {
      {},
      {"/v", "/b"},
      {"/x", "/m"},
      {"/s", "/c", "/3"},
      {"--pov37", "--standalone", "--color", "rgb"},
      {"--pov37", "/m", "--color", "chain"},
      {"--pov37", "--smooth", "3", "/c", "--color", "group"},
      {"--obj", "--sides", "5", "/c"},
      {"--stl", "/m", "/t"},
      {"--glb", "--color", "rgb", "--smooth", "2"},
      {"--glb", "/m", "--color", "chain", "--colormap", "rainbow"},
  };
  for (const std::vector<std::string>& run : runs) {
    std::string label;
    for (const std::string& a : run) label += a + " ";
    const RunOptions options = options_of(run);
    const std::string expected = scene_from_file(file, options);
    // Without a least length, two scenes that both came out empty would count as equal.
    ASSERT_GT(expected.size(), 100u) << label;
    EXPECT_EQ(scene_from_arrays(arrays.view(), options), expected) << label;
  }
}

// The glb's vertices (position, normal) and indices, as the file holds them.
struct GlbMesh {
  std::vector<float> positions, normals;
  std::vector<std::uint32_t> faces;
};

// Takes the counts from the caller instead of the file's JSON, and expects vertices without
// colours, 24 bytes each.
GlbMesh read_glb(const std::string& bytes, std::size_t vertices, std::size_t triangles) {
  GlbMesh mesh;
  std::uint32_t json_length = 0;
  // A glb starts with a 12-byte header, then the JSON chunk's length and type, 4 bytes each.
  std::memcpy(&json_length, bytes.data() + 12, 4);
  // Skips those 20 bytes, the JSON and the 8-byte head of the binary chunk: with 400 bytes of JSON
  // the vertices start at byte 428.
  const char* bin = bytes.data() + 20 + json_length + 8;
  for (std::size_t i = 0; i < vertices; ++i) {
    float f[6];
    // Position and normal are interleaved, three floats each, so vertex 2 starts 48 bytes in.
    std::memcpy(f, bin + 24 * i, sizeof f);
    mesh.positions.insert(mesh.positions.end(), f, f + 3);
    mesh.normals.insert(mesh.normals.end(), f + 3, f + 6);
  }
  mesh.faces.resize(3 * triangles);
  // The indices follow the last vertex directly, three 32-bit numbers or 12 bytes a triangle.
  std::memcpy(mesh.faces.data(), bin + 24 * vertices, 12 * triangles);
  return mesh;
}

// None of these runs asks for a colour, which read_glb's vertex size relies on.
TEST(BuildTube, HoldsTheVeryMeshOfGlb) {
  const std::vector<std::vector<std::string>> runs = {
      {"--glb"}, {"--glb", "--sides", "7", "/c", "--smooth", "2"}, {"--glb", "/m", "/t"}};
  const Arrays arrays = dots_arrays();
  for (const std::vector<std::string>& run : runs) {
    const RunOptions options = options_of(run);
    MeshArrays mesh;
    std::string problem;
    ASSERT_TRUE(build_tube(arrays.view(), options, mesh, problem)) << problem;
    const std::size_t vertices = mesh.positions.size() / 3, triangles = mesh.faces.size() / 3;
    ASSERT_GT(triangles, 0u);
    EXPECT_TRUE(mesh.colours.empty());
    const std::string glb = scene_from_file(dots_file(), options);
    // Stops before read_glb copies anything if the file is too short for the counts of the built
    // mesh.
    ASSERT_GT(glb.size(), 20 + 24 * vertices + 12 * triangles) << run.size();
    const GlbMesh expected = read_glb(glb, vertices, triangles);
    // Compared bit for bit with no tolerance, since both meshes should come from the same steps on
    // the same dots.
    EXPECT_EQ(mesh.positions, expected.positions);
    EXPECT_EQ(mesh.normals, expected.normals);
    EXPECT_EQ(mesh.faces, expected.faces);
  }
}

// The distance from `p` to the segment from `a` to `b`, and the nearest point there.
double distance_to_segment(const double p[3], const double a[3], const double b[3],
                           double nearest[3]) {
  double ab[3], ap[3];
  for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], ap[k] = p[k] - a[k];
  // The place of `p` along the segment, 0 at `a` and 1 at `b`; the two ends must differ, or this
  // divides by zero.
  double t = (ab[0] * ap[0] + ab[1] * ap[1] + ab[2] * ap[2]) /
             (ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
  // Beyond an end the end itself is nearest. From (0,0,0) to (2,0,0), the point (3,1,0) gives t =
  // 1.5, cut to 1, so the distance is the square root of 2.
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    nearest[k] = a[k] + t * ab[k];
    d2 += (p[k] - nearest[k]) * (p[k] - nearest[k]);
  }
  return std::sqrt(d2);
}

TEST(BuildTube, TwoEqualDotsMakeTheClosedCapsule) {
  // Two dots of radius 1, 2 apart along a slanted axis: a cylinder with a
  // half sphere at each end, every point of it 1 from the axis segment.
  const double points[6] = {1, 2, 3, 1 + 1.2, 2 + 1.6, 3};
  const double radii[2] = {1, 1};
  DotArrays dots;
  dots.points = view_of(points, 2, 3);
  dots.radii = view_of(radii, 2);
  RunOptions options;
  options.sides = 12;
  MeshArrays mesh;
  std::string problem;
  ASSERT_TRUE(build_tube(dots, options, mesh, problem)) << problem;
  const std::size_t vertices = mesh.positions.size() / 3;
  ASSERT_EQ(mesh.normals.size(), mesh.positions.size());
  // At least a ring of 12 vertices for each of the two dots.
  ASSERT_GE(vertices, 24u);
  for (std::size_t i = 0; i < vertices; ++i) {
    const double p[3] = {mesh.positions[3 * i], mesh.positions[3 * i + 1],
                         mesh.positions[3 * i + 2]};
    double nearest[3];
    EXPECT_NEAR(distance_to_segment(p, points, points + 3, nearest), 1.0, 1e-6) << i;
    // The radius is 1, so the step from the nearest axis point to the vertex already has unit
    // length and is the outward normal.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mesh.normals[3 * i + k], p[k] - nearest[k], 1e-6);
  }
  // Closed and oriented: every directed edge once, its reverse once.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (std::size_t t = 0; t < mesh.faces.size(); t += 3) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_LT(mesh.faces[t + k], vertices);
      // The remainder joins the last corner to the first: triangle 4, 7, 9 gives the edges 4-7,
      // 7-9 and 9-4.
      ++edges[{mesh.faces[t + k], mesh.faces[t + (k + 1) % 3]}];
    }
  }
  for (const auto& [edge, count] : edges) {
    EXPECT_EQ(count, 1);
    // A hole would leave an edge without its reverse, and a flipped triangle would repeat a
    // neighbour's edge. This works only because neighbours share vertex numbers.
    EXPECT_EQ(edges.count({edge.second, edge.first}), 1u);
  }
  // Inscribed in the convex capsule: a little less volume and area than it.
  const double pi = std::acos(-1.0);
  // The cylinder has radius 1 and length 2 and the two caps make one sphere: a volume of about
  // 10.47 and an area of about 25.13.
  const double volume = pi * 2 + 4.0 / 3.0 * pi, area = 2 * pi * 2 + 4 * pi;
  EXPECT_LT(mesh.volume, volume);
  EXPECT_GT(mesh.volume, 0.9 * volume);
  EXPECT_LT(mesh.area, area);
  EXPECT_GT(mesh.area, 0.9 * area);
  EXPECT_EQ(mesh.pieces, 1u);
}

TEST(BuildTube, ColoursAreTheDotsOwn) {
  const double points[6] = {0, 0, 0, 3, 0, 0};
  const double radii[2] = {1, 1};
  const double colours[6] = {1, 0, 0, 0, 0.5, 1};
  DotArrays dots;
  dots.points = view_of(points, 2, 3);
  dots.radii = view_of(radii, 2);
  dots.colours = view_of(colours, 2, 3);
  RunOptions options;
  options.colour = RGB_COLOUR;
  MeshArrays mesh;
  std::string problem;
  ASSERT_TRUE(build_tube(dots, options, mesh, problem)) << problem;
  ASSERT_EQ(mesh.colours.size(), mesh.positions.size());
  // A vertex on the first dot's half of the tube has its colour, past the
  // middle the second's.
  for (std::size_t i = 0; i < mesh.positions.size() / 3; ++i) {
    // The dots lie at x = 0 and 3, so 1.5 is the middle. The colours are expected to switch there,
    // not blend, and 0, 0.5 and 1 are exact as floats.
    const bool first = mesh.positions[3 * i] < 1.5;
    const float* c = &mesh.colours[3 * i];
    EXPECT_EQ(c[0], first ? 1.0f : 0.0f) << i;
    EXPECT_EQ(c[1], first ? 0.0f : 0.5f) << i;
    EXPECT_EQ(c[2], first ? 0.0f : 1.0f) << i;
  }
}

TEST(BuildTube, RefusesWhatNoRunTakesAndBuildsNothing) {
  // The NaN stays in the dots for every case. The cases with bad options still expect the options'
  // message, so build_tube has to check options before dots; only the last case gets as far as row
  // 1, column 2.
  const double points[6] = {0, 0, 0, 3, 0, std::nan("")};
  const double radii[2] = {1, 1};
  DotArrays dots;
  dots.points = view_of(points, 2, 3);
  dots.radii = view_of(radii, 2);
  struct Case {
    int sides, smooth, close, multiple;
    const char* problem;
  };
  const Case cases[] = {
      {2, 0, 0, 0, "sides must be a whole number from 3 to 256"},
      {257, 0, 0, 0, "sides must be a whole number from 3 to 256"},
      {16, 101, 0, 0, "smooth must be a whole number from 0 to 100"},
      {16, 0, 1, 1, "a closed chain cannot be split into groups"},
      {16, 0, 0, 0, "points[1, 2] is NaN"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.sides = c.sides;
    options.smooth_steps = c.smooth;
    options.close_loop = c.close;
    options.multiple_composites = c.multiple;
    MeshArrays mesh;
    // A leftover face shows that a refused build also clears what the mesh held before.
    mesh.faces.push_back(7);
    std::string problem;
    EXPECT_FALSE(build_tube(dots, options, mesh, problem));
    EXPECT_EQ(problem, c.problem);
    EXPECT_TRUE(mesh.faces.empty() && mesh.positions.empty());
  }
}

}  // namespace
}  // namespace klyx
