// The mesh checker and the union it is held against, first on shapes whose
// answers are known by hand, then on the meshes klyx writes for generated
// chains: every mesh must be the surface of the union the walk describes.

#include "mesh_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tube_union.h"
#include "walk.h"

namespace klyx_test {
namespace {

// ---------------------------------------------------------------------------
// The checker on hand-made meshes.

// The unit cube [0,1]^3, each face two triangles counter-clockwise seen from outside.
TriangleMesh cube(const Vec3& at = {0, 0, 0}, double side = 1) {
  TriangleMesh m;
  for (int i = 0; i < 8; ++i) {
    m.points.push_back(
        {at[0] + side * (i & 1), at[1] + side * ((i >> 1) & 1), at[2] + side * ((i >> 2) & 1)});
  }
  // Corner i has x = bit 0, y = bit 1, z = bit 2.
  m.triangles = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                 {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return m;
}

TriangleMesh joined(const TriangleMesh& a, const TriangleMesh& b) {
  TriangleMesh m = a;
  const auto offset = static_cast<std::uint32_t>(a.points.size());
  m.points.insert(m.points.end(), b.points.begin(), b.points.end());
  for (auto t : b.triangles) m.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  return m;
}

TEST(MeshCheck, TellsAClosedOutwardCubeFromBrokenOnes) {
  struct Case {
    const char* name;
    TriangleMesh mesh;
    bool closed;
    int shells, inward;
    double volume;
    long long crossings;  // -1: not asked
    Vec3 probe;
    double winding;
  };
  TriangleMesh flipped = cube();
  std::swap(flipped.triangles[0][1], flipped.triangles[0][2]);
  TriangleMesh inside_out = cube();
  for (auto& t : inside_out.triangles) std::swap(t[1], t[2]);
  TriangleMesh holed = cube();
  holed.triangles.pop_back();
  const Case cases[] = {
      {"cube", cube(), true, 1, 0, 1.0, 0, {0.5, 0.5, 0.5}, 1.0},
      {"outside the cube", cube(), true, 1, 0, 1.0, 0, {1.5, 0.5, 0.5}, 0.0},
      // One triangle turned: its three edges run the same way as their neighbours'.
      {"one face turned", flipped, false, 1, 0, NAN, -1, {2, 2, 2}, NAN},
      {"inside out", inside_out, true, 1, 1, -1.0, 0, {0.5, 0.5, 0.5}, -1.0},
      {"a triangle missing", holed, false, 1, 0, 1.0 - 1.0 / 6, -1, {2, 2, 2}, NAN},
      // Two cubes overlapping by half a unit: their faces cross, and points in
      // both are wound twice.
      {"two crossing cubes",
       joined(cube(), cube({0.5, 0.5, 0.5})),
       true,
       2,
       0,
       2.0,
       1,
       {0.75, 0.75, 0.75},
       2.0},
      {"two cubes apart",
       joined(cube(), cube({2, 0, 0})),
       true,
       2,
       0,
       2.0,
       0,
       {2.5, 0.5, 0.5},
       1.0},
  };
  for (const Case& c : cases) {
    const MeshReport r = check_mesh(c.mesh);
    EXPECT_EQ(r.closed(), c.closed) << c.name;
    EXPECT_EQ(r.shells, c.shells) << c.name;
    EXPECT_EQ(r.inward_shells, c.inward) << c.name;
    EXPECT_EQ(r.degenerate, 0u) << c.name;
    // An open mesh winds by no whole number.
    if (!std::isnan(c.volume)) {
      EXPECT_NEAR(r.volume, c.volume, 1e-12) << c.name;
    }
    if (!std::isnan(c.winding)) {
      EXPECT_NEAR(winding_number(c.mesh, c.probe), c.winding, 1e-9) << c.name;
    }
    if (c.crossings >= 0 && can_find_crossings()) {
      // The crossing cubes: each of the three faces of one that pass through
      // the other crosses two of the other's faces' triangles, at least.
      if (c.crossings == 0) {
        EXPECT_EQ(r.crossing_pairs, 0) << c.name;
      } else {
        EXPECT_GE(r.crossing_pairs, 6) << c.name;
      }
    }
  }
  // The turned face: its three edges now run twice one way and never back.
  const MeshReport turned = check_mesh(flipped);
  EXPECT_EQ(turned.repeated_edges, 3u);
  EXPECT_EQ(turned.unpaired_edges, 3u);
}

TEST(MeshCheck, CrossingsNeedCgal) {
  if (!can_find_crossings()) GTEST_SKIP() << "CGAL not found at build time; crossings not counted";
  // A triangle through another's middle, the two sharing no vertex; and two
  // triangles that only share an edge, folded but not crossing.
  TriangleMesh m;
  m.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, -1}, {0.5, 0.5, 1}, {1.5, 1.5, 0}};
  m.triangles = {{0, 1, 2}, {3, 4, 5}};
  EXPECT_EQ(check_mesh(m).crossing_pairs, 1);
  m.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}};
  m.triangles = {{0, 1, 2}, {1, 0, 3}};
  EXPECT_EQ(check_mesh(m).crossing_pairs, 0);
  // Folded flat onto itself along the shared edge: they overlap.
  m.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 1, 0}};
  m.triangles = {{0, 1, 2}, {1, 0, 3}};
  EXPECT_EQ(check_mesh(m).crossing_pairs, 1);
}

TEST(MeshCheck, ReadsTheThreeFormatsAlike) {
  // A sphere's STL is welded back onto shared corners; OBJ and glb name them.
  const std::string dots = "0 0 0 1\n3 0 1 0.5\n";
  const PassesOutcome obj = run_passes(dots, {"--obj", "/10", "--sides", "8"});
  const PassesOutcome stl = run_passes(dots, {"--stl", "--sides", "8"});
  const PassesOutcome glb = run_passes(dots, {"--glb", "--sides", "8"});
  ASSERT_TRUE(obj.ok && stl.ok && glb.ok);
  const TriangleMesh a = read_obj(obj.output), b = read_stl(stl.output), c = read_glb(glb.output);
  ASSERT_GT(a.triangles.size(), 0u);
  EXPECT_EQ(b.triangles.size(), a.triangles.size());
  EXPECT_EQ(c.triangles, a.triangles);
  EXPECT_EQ(b.points.size(), a.points.size());
  for (const TriangleMesh* m : {&a, &b, &c}) {
    const MeshReport r = check_mesh(*m, false);
    EXPECT_TRUE(r.closed());
    EXPECT_EQ(r.shells, 1);
  }
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.points[i][k], a.points[i][k], 1e-6);
  }
}

// ---------------------------------------------------------------------------
// The union's predicates, by hand.

UnionPiece hull(const Vec3& p, double rp, const Vec3& q, double rq) {
  UnionPiece k;
  k.p = p, k.q = q, k.rp = rp, k.rq = rq;
  return k;
}

TEST(TubeUnion, DistancesToAHullAndACylinder) {
  // Radii 2 and 1 over length 4: sin a = 1/4, the tangent points at x = 0.5
  // (height sqrt(15)/2) and 4.25; behind P and beyond Q the balls, beside the
  // tangent the line x/4 + y sqrt(15)/4 = 2.
  const UnionPiece k = hull({0, 0, 0}, 2, {4, 0, 0}, 1);
  struct Case {
    Vec3 x;
    double d;
  };
  const double s15 = std::sqrt(15.0);
  const Case cases[] = {
      {{0, 0, 5}, 3.0},                    // over P, beyond its arc
      {{7, 0, 0}, 2.0},                    // beyond Q
      {{-3, 0, 0}, 1.0},                   // behind P
      {{0.5, s15 / 2, 0}, 0.0},            // P's tangent point
      {{2, 0, 3}, 0.5 + 3 * s15 / 4 - 2},  // beside the tangent
      {{0, 0, 0}, -2.0},                   // P's centre: as deep as P's ball
      {{4, 0, 0}, -1.0},                   // Q's centre: its ball and the tangent 1 away
      {{6, 0, 0}, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(piece_distance(k, c.x), c.d, 1e-12) << c.x[0] << " " << c.x[1] << " " << c.x[2];
  }
  // A ball held by the other: the hull is the big ball.
  EXPECT_NEAR(piece_distance(hull({0, 0, 0}, 3, {1, 0, 0}, 1), {0, 5, 0}), 2.0, 1e-12);
  // The cylinder of radius 1 from the origin to (4, 0, 0), flat ends.
  UnionPiece cyl = hull({0, 0, 0}, 1, {4, 0, 0}, 1);
  cyl.kind = UnionPiece::CYLINDER;
  EXPECT_NEAR(piece_distance(cyl, {-1, 0, 0}), 1.0, 1e-12);
  EXPECT_NEAR(piece_distance(cyl, {-3, 0, 5}), 5.0, 1e-12);  // from the rim (0, 0, 1)
  EXPECT_NEAR(piece_distance(cyl, {2, 0.25, 0}), -0.75, 1e-12);
  EXPECT_NEAR(piece_distance(cyl, {0.5, 0, 0}), -0.5, 1e-12);

  // Against the hull's definition: x is inside exactly when some ball along
  // the axis holds it, min over s of |x - c(s)| - r(s), convex in s.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> coord(-4, 8), radius(0.05, 2.5);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const double r1 = radius(rng), r2 = radius(rng);
    const UnionPiece h = hull({0, 0, 0}, r1, {4, 0, 0}, r2);
    const Vec3 x{coord(rng), coord(rng) / 2, coord(rng) / 2};
    double lo = 0, hi = 1;
    const auto along = [&](double s) {
      return std::hypot(x[0] - 4 * s, x[1], x[2]) - (r1 + s * (r2 - r1));
    };
    for (int n = 0; n < 200; ++n) {
      const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
      (along(a) < along(b) ? hi : lo) = along(a) < along(b) ? b : a;
    }
    const double search = along(0.5 * (lo + hi)), exact = piece_distance(h, x);
    if (std::fabs(search) < 1e-9) continue;
    ++checked;
    EXPECT_EQ(search > 0, exact > 0) << i;
    // Outside, the nearest ball along the axis is no nearer than the hull.
    EXPECT_LE(exact, search + 1e-12) << i;
  }
  EXPECT_GT(checked, 2900);
}

TEST(TubeUnion, OverlapsPartsAndVolume) {
  // Two capsules of radius 0.5 across each other, 1.2 apart (gap 0.2) and 0.9
  // apart (overlap 0.1); touching balls 2 apart of radii 1 and 1.0001.
  const UnionPiece along_x = hull({-2, 0, 0}, 0.5, {2, 0, 0}, 0.5);
  EXPECT_FALSE(pieces_overlap(along_x, hull({0, -2, 1.2}, 0.5, {0, 2, 1.2}, 0.5)));
  EXPECT_TRUE(pieces_overlap(along_x, hull({0, -2, 0.9}, 0.5, {0, 2, 0.9}, 0.5)));
  EXPECT_TRUE(pieces_overlap(along_x, hull({0, -2, 1.2}, 0.5, {0, 2, 1.2}, 0.5), 0.21));
  EXPECT_FALSE(pieces_overlap(ball_piece({0, 0, 0}, 1), ball_piece({2, 0, 0}, 0.9999)));
  EXPECT_TRUE(pieces_overlap(ball_piece({0, 0, 0}, 1), ball_piece({2, 0, 0}, 1.0001)));
  // A tapered hull reaches beyond the straight line between its balls' tops:
  // radii 2 and 0.2 over 4, sin a = 0.45, its side 0.45 x + cos a y = 2, where
  // the line gives radius 1.1 at x = 2. A ball of radius 0.5 at (2, 1.75) is
  // 0.4628 from the side (0.65 from the line); at (2, 1.85), 0.5521.
  const UnionPiece tapered = hull({0, 0, 0}, 2, {4, 0, 0}, 0.2);
  EXPECT_TRUE(pieces_overlap(tapered, ball_piece({2, 1.75, 0}, 0.5)));
  EXPECT_FALSE(pieces_overlap(tapered, ball_piece({2, 1.85, 0}, 0.5)));

  TubeUnion shape;
  shape.pieces = {ball_piece({0, 0, 0}, 1), ball_piece({1.5, 0, 0}, 1), ball_piece({5, 0, 0}, 1)};
  EXPECT_EQ(connected_parts(shape), 2);
  shape.pieces[1].group = 1;  // another solid: the first two no longer join
  EXPECT_EQ(connected_parts(shape), 3);
  shape.pieces[1].group = 0;
  // Two unit balls 1.5 apart: 2 x 4/3 pi less the lens, 2 pi/12 (4 + 1.5)(2 - 1.5)^2.
  const double lens = M_PI / 12 * (4 + 1.5) * 0.25;
  const VolumeEstimate v = union_volume(shape, 400000);
  EXPECT_NEAR(v.volume, 3 * 4 * M_PI / 3 - lens, 4 * v.error);
  EXPECT_LT(v.error, 0.03);
}

// ---------------------------------------------------------------------------
// What each form of the walk makes of the mesh, on small chains whose answer
// is known by hand; each case is one a faulty mesh language or builder passed.

TriangleMesh obj_of(const std::string& dots, std::vector<std::string> arguments) {
  for (const char* a : {"--obj", "/10"}) arguments.push_back(a);
  const PassesOutcome run = run_passes(dots, arguments);
  EXPECT_TRUE(run.ok) << run.console;
  return read_obj(run.output);
}

TEST(MeshForms, ConnectorsOnlyLeaveTheEndsOpen) {
  // /t at 8 sides, radius 1 from x = 0 to 4: the tangent circles at x = 0 and
  // x = 4 (8 vertices each) and the strip between them (16 triangles); both
  // rims stay open (16 directed edges without their reverse), and no cap
  // reaches past the dots (a cap's pole would be at x = -1 or x = 5).
  const TriangleMesh m = obj_of("0 0 0 1\n4 0 0 1\n", {"/t", "--sides", "8"});
  EXPECT_EQ(m.points.size(), 16u);
  EXPECT_EQ(m.triangles.size(), 16u);
  const MeshReport r = check_mesh(m, false);
  EXPECT_EQ(r.unpaired_edges, 16u);
  EXPECT_EQ(r.repeated_edges, 0u);
  for (const Vec3& p : m.points) {
    EXPECT_TRUE(std::fabs(p[0]) < 1e-9 || std::fabs(p[0] - 4) < 1e-9) << p[0];
    EXPECT_NEAR(std::hypot(p[1], p[2]), 1.0, 1e-9);
  }
}

// The winding number of the mesh of `dots` under `arguments` at `x`, at 16 sides.
double winding_at(const std::string& dots, std::vector<std::string> arguments, const Vec3& x) {
  for (const char* a : {"--sides", "16"}) arguments.push_back(a);
  const TriangleMesh m = obj_of(dots, arguments);
  EXPECT_TRUE(check_mesh(m, false).closed());
  return winding_number(m, x);
}

TEST(MeshForms, PointsInsideAndOutsideWhatTheFormsDraw) {
  // Each point is inside the union of its form by hand, or outside it, by more
  // than the chord's sag at 16 sides (1 - cos 11.25 degrees = 0.019 of the radius).
  struct Case {
    const char* name;
    const char* dots;
    std::vector<std::string> options;
    Vec3 x;
    double winding;
  };
  const Case cases[] = {
      // /c1: radius 1 from the origin to (2,0,0), whose dot has radius 0.5: the
      // cylinder keeps radius 1 up to its flat face at x = 2. (1.8, 0.85, 0) is
      // 0.15 inside it, and outside both spheres (1.99 from the origin, 0.87
      // from (2,0,0)); the round cone from 1 to 0.5 would leave it out: with
      // sin a = 1/4 its side is 1.8/4 + 0.85 cos a - 1 = 0.27 away.
      {"/c1 keeps the first radius", "0 0 0 1\n2 0 0 0.5\n", {"/c1"}, {1.8, 0.85, 0}, 1},
      {"without /c1 the cone", "0 0 0 1\n2 0 0 0.5\n", {}, {1.8, 0.85, 0}, 0},
      // A dot at the last one's place with another radius (after an empty line,
      // the chain running on) is a dot of its own: (5.6, 0, 0.5) is 1.676 from
      // (4,0,0), inside its sphere of radius 2 alone.
      {"a larger dot at the last place", "0 0 0 1\n4 0 0 1\n\n4 0 0 2\n", {}, {5.6, 0, 0.5}, 1},
      {"a larger dot at the last place, /p",
       "0 0 0 1\n4 0 0 1\n\n4 0 0 2\n",
       {"/p"},
       {5.6, 0, 0.5},
       1},
      // /c on a square whose data comes back to its first dot with radius 0.2
      // instead of 1: no ring closes there, and the last connector is the cone
      // from (0,4,0), radius 1, to the origin, radius 0.2. Half way along it,
      // 0.8 from its axis, (0.8, 2, 0) is outside: with sin a = 0.8/4 its side is
      // 2 (0.2) + 0.8 cos a - 1 = 0.184 away, and both spheres 2.15. On the axis
      // the point (0, 2, 0) is inside.
      {"a ring coming back with another radius, outside",
       "0 0 0 1\n4 0 0 1\n4 4 0 1\n0 4 0 1\n0 0 0 0.2\n",
       {"/c"},
       {0.8, 2, 0},
       0},
      {"a ring coming back with another radius, inside",
       "0 0 0 1\n4 0 0 1\n4 4 0 1\n0 4 0 1\n0 0 0 0.2\n",
       {"/c"},
       {0, 2, 0},
       1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(winding_at(c.dots, c.options, c.x), c.winding, 1e-6) << c.name;
    // The union of the walk agrees, with room for the chords.
    const TubeUnion shape = union_of_walk(c.dots, c.options);
    EXPECT_EQ(shape.distance(c.x) < -0.05, c.winding == 1) << c.name;
    EXPECT_EQ(shape.distance(c.x) > 0.05, c.winding == 0) << c.name;
  }
}

// HIV-1 protease's Cα trace (198 dots 3.8 apart, radius 0.8; its joints turn by
// 60 to 120 degrees): every joint has room for its cut, so the mesh is the
// union's surface alone. A connector costs 2 x 16 triangles and a joint's lune
// about (turn / 22.5 degrees) rows of 8: under 100 a dot, where the folded
// rings cost 134.
TEST(MeshForms, ACalphaTraceIsItsUnionsSurfaceWithFewerTrianglesADot) {
  std::ifstream file(std::string(KLYX_SOURCE_DIR) + "/docs/1hpv_ca.klx");
  std::stringstream text;
  text << file.rdbuf();
  const std::string dots = text.str();
  ASSERT_FALSE(dots.empty());
  std::istringstream lines(dots);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    count += first != std::string::npos && line[first] != ';';
  }
  const std::vector<std::string> arguments = {"--obj", "/10", "--sides", "16"};
  const PassesOutcome run = run_passes(dots, arguments);
  ASSERT_TRUE(run.ok) << run.console;
  const TriangleMesh mesh = read_obj(run.output);
  const TubeUnion shape = union_of_walk(dots, arguments);
  const double tolerance = 1e-9 * shape.size() + 1e-10;
  int inside = 0;
  for (const Vec3& p : mesh.points) inside += shape.distance(p) < -tolerance;
  EXPECT_EQ(inside, 0);
  if (can_find_crossings()) {
    EXPECT_EQ(check_mesh(mesh).crossing_pairs, 0);
  }
  EXPECT_GT(mesh.triangles.size(), 32 * count);
  EXPECT_LT(mesh.triangles.size(), 100 * count);
}

// The triangles of each shell, smallest first.
std::vector<std::size_t> shell_sizes(const TriangleMesh& m) {
  int count = 0;
  const std::vector<int> shell = shell_of_triangles(m, &count);
  std::vector<std::size_t> sizes(count, 0);
  for (const int s : shell) ++sizes[s];
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

TEST(MeshForms, OnlyTheFirstChainOfARingWaitsToClose) {
  // /c: the closing connection runs from the last dot to the file's first dot,
  // and only the chain that starts there is the ring's. Here the chain goes
  // into the first dot's sphere again (which holds the dot at (0.2, 0, 0)) and
  // on from that dot itself, and a chain splits there: the chain that starts
  // at the first dot again and comes back to it by the closing connection is
  // an open chain, capped at both ends: the same mesh as without /c with that
  // last dot in the file.
  const std::string dots = "0 0 0 1\n4 0 0 1\n0.2 0 0 0.3\n0 0 0 1\n0 4 0 1\n4 4 0 1\n";
  const TriangleMesh ring = obj_of(dots, {"/c", "--sides", "16"});
  const TriangleMesh open = obj_of(dots + "0 0 0 1\n", {"--sides", "16"});
  EXPECT_EQ(shell_sizes(ring), shell_sizes(open));
  EXPECT_EQ(ring.points.size(), open.points.size());
  EXPECT_EQ(shell_sizes(ring).size(), 2u);
  // The first chain alone does close: a square ring has no ends.
  const std::string square = "0 0 0 1\n4 0 0 1\n4 4 0 1\n0 4 0 1\n";
  const TriangleMesh closed = obj_of(square, {"/c", "--sides", "16"});
  const TriangleMesh capped = obj_of(square + "0 0 0 1\n", {"--sides", "16"});
  EXPECT_LT(closed.triangles.size(), capped.triangles.size());
}

// ---------------------------------------------------------------------------
// klyx's meshes of generated chains, held against the union.

struct Dot {
  Vec3 p;
  double r;
  bool new_group = false;
};

std::string dots_text(const std::vector<Dot>& chain) {
  std::string text;
  char line[200];
  for (const Dot& d : chain) {
    if (d.new_group) text += "\n";
    std::snprintf(line, sizeof line, "%.10f %.10f %.10f %.10f\n", d.p[0], d.p[1], d.p[2], d.r);
    text += line;
  }
  return text;
}

Vec3 plus(const Vec3& a, const Vec3& b, double s = 1) {
  return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}
Vec3 unit_vector(const Vec3& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}
Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A helix of `n` dots turning `turn` degrees a dot, radius r, swelling by `swell` of it.
std::vector<Dot> helix(int n, double turn, double r, double swell) {
  std::vector<Dot> chain;
  const double a = turn * M_PI / 180;
  for (int i = 0; i < n; ++i) {
    // Radius 3, rising 0.4 a dot: the step is about 3a across and 0.4 up.
    chain.push_back(
        {{3 * std::cos(a * i), 3 * std::sin(a * i), 0.4 * i}, r * (1 + swell * std::sin(0.7 * i))});
  }
  return chain;
}

// Each step turns by up to `max_turn` degrees about a random axis across the
// heading; radii from r_lo to r_hi, each drawn anew; steps `step` long.
std::vector<Dot> turning(std::mt19937& rng, int n, double max_turn, double r_lo, double r_hi,
                         double step) {
  std::uniform_real_distribution<double> unit(0, 1), signed_unit(-1, 1);
  std::vector<Dot> chain;
  Vec3 at{0, 0, 0}, heading{1, 0, 0};
  for (int i = 0; i < n; ++i) {
    chain.push_back({at, r_lo + (r_hi - r_lo) * unit(rng)});
    const Vec3 across =
        unit_vector(cross3(heading, {signed_unit(rng), signed_unit(rng), signed_unit(rng) + 0.01}));
    const double turn = max_turn * M_PI / 180 * unit(rng);
    heading = unit_vector(plus(plus({0, 0, 0}, heading, std::cos(turn)), across, std::sin(turn)));
    at = plus(at, heading, step);
  }
  return chain;
}

// A random walk in a box of side `box`, steps of 1 in a random direction
// (turned back in at the walls), radius half the step: it comes back onto
// itself again and again.
std::vector<Dot> box_walk(std::mt19937& rng, int n, double box) {
  std::uniform_real_distribution<double> signed_unit(-1, 1);
  std::vector<Dot> chain;
  Vec3 at{0, 0, 0};
  for (int i = 0; i < n; ++i) {
    chain.push_back({at, 0.5});
    Vec3 step = unit_vector({signed_unit(rng), signed_unit(rng), signed_unit(rng)});
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(at[k] + step[k]) > box / 2) step[k] = -step[k];
    }
    at = plus(at, step);
  }
  return chain;
}

// Two straight chains in two groups, crossing each other through the middle.
std::vector<Dot> crossing_groups() {
  std::vector<Dot> chain;
  for (int i = 0; i <= 8; ++i) chain.push_back({{i - 4.0, 0, 0}, 0.6});
  for (int i = 0; i <= 8; ++i) chain.push_back({{0.3, i - 4.0, 0.2}, 0.5, i == 0});
  return chain;
}

// `n` spheres anywhere in a cube `box` wide, radii `low` to `high`, in
// `groups` groups one after the other: most overlap several others, some
// lie inside one or inside a few together.
std::vector<Dot> random_balls(std::mt19937& rng, int n, double box, double low, double high,
                              int groups) {
  std::uniform_real_distribution<double> at(-box / 2, box / 2), radius(low, high);
  std::vector<Dot> out;
  for (int i = 0; i < n; ++i) {
    const bool starts = i > 0 && i % (n / groups) == 0;
    const Vec3 p{at(rng), at(rng), at(rng)};
    out.push_back({p, radius(rng), starts});
  }
  return out;
}

// The checks a row's mesh may not pass yet.
enum Check : unsigned {
  INSIDE = 1,    // a vertex inside the union
  CROSSING = 2,  // two triangles crossing
  WINDING = 4,   // a point wound other than once inside, never outside
  SHELLS = 8,    // shells other than the union's connected solids
  VOLUME = 16,   // a volume above the union's, or below it by more than the chords'
  ALL = 31,
};

// One joint turning by `turn` degrees between two connectors of length 2 from
// dots of radius 0.5, the middle dot's radius `r`; the last dot lifted by 0.3
// so the turn is not in a coordinate plane.
std::vector<Dot> one_joint(double turn, double r) {
  const double t = turn * M_PI / 180;
  return {{{-2, 0, 0}, 0.5}, {{0, 0, 0}, r}, {{2 * std::cos(t), 2 * std::sin(t), 0.3}, 0.5}};
}

struct Row {
  std::string name;
  std::vector<Dot> chain;
  std::vector<std::string> options;
  // The checks today's mesh fails, which wait for pieces that share no dot
  // (and cuts that meet on one connector in more than one simple curve) to be
  // cut where they overlap.
  unsigned waits = 0;
  int tree = -1;  // a tree of generated_trees() instead of the chain
};

const std::string& tree_of(const Row& row);

PassesOutcome passes_of(const Row& row, const std::vector<std::string>& arguments) {
  return row.tree < 0 ? run_passes(dots_text(row.chain), arguments)
                      : run_tree_passes(tree_of(row), arguments);
}

TubeUnion shape_of(const Row& row, const std::vector<std::string>& arguments) {
  return row.tree < 0 ? union_of_walk(dots_text(row.chain), arguments)
                      : union_of_tree(tree_of(row), arguments);
}

// A generated tree as an SWC file: branches of one to three links from each
// branch point, two to four children there (with the parent link, 3 to 5
// cones at one dot; a root with three or four children), radii 0.2 to 1 drawn
// anew at every node, children turning up to `max_turn` degrees from their
// parent's heading, links `length` to 1.5 times that long. A link is drawn
// again (up to 200 times) while its piece would reach a piece of the tree it
// shares no node with, or leaves its node within 20 degrees of another link
// there (then their cut would run most of their length): only the cones at
// one dot overlap, and those the mesh cuts.
// `radius` > 0: every node of that radius (else random ones); with `growth`
// > 0 as well, each node that is not a branch point that radius times 1 +
// growth of its parent's (a branch point keeps its parent's).
std::string tree_swc(std::mt19937& rng, int depth, double max_turn, double length,
                     double radius = -1, double growth = 0) {
  std::uniform_real_distribution<double> unit(0, 1), signed_unit(-1, 1);
  struct Node {
    Vec3 p;
    double r;
    int parent;
  };
  std::vector<Node> nodes;
  std::vector<UnionPiece> pieces;        // a ball per node, a hull per link
  std::vector<std::array<int, 2>> ends;  // each piece's nodes (a ball: twice the same)
  const auto shares = [&](std::size_t k, int a, int b) {
    return ends[k][0] == a || ends[k][1] == a || ends[k][0] == b || ends[k][1] == b;
  };
  // Adds the link from node `from` to a new node, unless it reaches a piece
  // it shares no node with; the new node's number, or -1.
  const auto grow = [&](int from, const Vec3& heading, double span, double r) {
    const Node& f = nodes[static_cast<std::size_t>(from)];
    const Vec3 q = plus(f.p, heading, span);
    for (const Node& n : nodes) {
      const bool parent = f.parent >= 0 && &n == &nodes[static_cast<std::size_t>(f.parent)];
      const bool sibling = n.parent == from;
      if (!parent && !sibling) continue;
      const Vec3 other = unit_vector(plus(n.p, f.p, -1));
      if (other[0] * heading[0] + other[1] * heading[1] + other[2] * heading[2] >
          std::cos(M_PI / 9)) {
        return -1;
      }
    }
    const int id = static_cast<int>(nodes.size());
    const UnionPiece link{UnionPiece::HULL, f.p, q, f.r, r, 0};
    const UnionPiece ball = ball_piece(q, r);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (!shares(k, from, id) && pieces_overlap(pieces[k], link, 0.05)) return -1;
      if (!shares(k, id, id) && pieces_overlap(pieces[k], ball, 0.05) &&
          !(ends[k][0] == from && ends[k][1] == from)) {
        return -1;
      }
    }
    nodes.push_back({q, r, from});
    pieces.push_back(link);
    ends.push_back({from, id});
    pieces.push_back(ball);
    ends.push_back({id, id});
    return id;
  };
  const auto turned = [&](const Vec3& heading, double most) {
    const Vec3 across =
        unit_vector(cross3(heading, {signed_unit(rng), signed_unit(rng), signed_unit(rng) + 0.01}));
    const double turn = most * M_PI / 180 * (0.15 + 0.85 * unit(rng));
    return unit_vector(plus(plus({0, 0, 0}, heading, std::cos(turn)), across, std::sin(turn)));
  };
  const double root_r = radius > 0 ? radius : 0.8;
  nodes.push_back({{0, 0, 0}, root_r, -1});
  pieces.push_back(ball_piece({0, 0, 0}, root_r));
  ends.push_back({0, 0});
  struct Tip {
    int node;
    Vec3 heading;
    int level;
  };
  std::vector<Tip> open = {{0, {1, 0, 0}, 0}};
  while (!open.empty()) {
    const Tip tip = open.back();
    open.pop_back();
    if (tip.level >= depth) continue;
    const int children =
        tip.node == 0 ? 3 + static_cast<int>(unit(rng) * 2) : 2 + static_cast<int>(unit(rng) * 3);
    for (int c = 0; c < children; ++c) {
      for (int attempt = 0; attempt < 200; ++attempt) {
        Vec3 heading = tip.node == 0
                           ? unit_vector({signed_unit(rng), signed_unit(rng), signed_unit(rng)})
                           : turned(tip.heading, max_turn);
        int at = tip.node;
        const std::size_t before = nodes.size();
        const int links = 1 + static_cast<int>(unit(rng) * 3);
        bool ok = true;
        for (int l = 0; l < links && ok; ++l) {
          if (l > 0) heading = turned(heading, 40);
          const double span = length * (1 + 0.5 * unit(rng)), r = 0.2 + 0.8 * unit(rng);
          const double parent_r = nodes[static_cast<std::size_t>(at)].r;
          const bool branches = l == links - 1 && tip.level + 1 < depth;
          const double grown = branches ? parent_r : parent_r * (1 + growth);
          const int next = grow(at, heading, span, growth > 0 ? grown : radius > 0 ? radius : r);
          ok = next >= 0;
          at = next;
        }
        if (!ok) {
          nodes.resize(before);
          pieces.resize(1 + 2 * (before - 1));
          ends.resize(pieces.size());
          continue;
        }
        open.push_back({at, heading, tip.level + 1});
        break;
      }
    }
  }
  std::string text = "# generated tree\n";
  char line[200];
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::snprintf(line, sizeof line, "%zu 3 %.10f %.10f %.10f %.10f %d\n", i + 1, nodes[i].p[0],
                  nodes[i].p[1], nodes[i].p[2], nodes[i].r,
                  nodes[i].parent < 0 ? -1 : nodes[i].parent + 1);
    text += line;
  }
  return text;
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> rows() {
  // Drawn in this order from one generator, so each chain stays as it was.
  std::mt19937 rng(28);
  const std::vector<Dot> sharp = turning(rng, 24, 179, 0.5, 0.5, 2);
  const std::vector<Dot> jumping = turning(rng, 24, 60, 0.05, 2, 2.5);
  const std::vector<Dot> sharp_jumping = turning(rng, 10, 150, 0.1, 1.5, 2.5);
  const std::vector<Dot> walk = box_walk(rng, 80, 4);
  const std::vector<Dot> sharp_ring = turning(rng, 12, 120, 0.3, 1, 2);
  std::vector<Row> out;
  // The joints are cut exactly: these hold every check.
  out.push_back({"straight", helix(12, 0, 0.5, 0), {}, 0});
  out.push_back({"straight_tapered", helix(12, 0, 0.5, 0.5), {}, 0});
  out.push_back({"gentle_helix", helix(40, 4, 0.4, 0), {}, 0});
  out.push_back({"gentle_helix_swelling", helix(40, 4, 0.4, 0.3), {}, 0});
  out.push_back({"gentle_helix_smooth", helix(16, 8, 0.4, 0.2), {"--smooth", "4"}, 0});
  out.push_back({"radii_jump_005_to_2", jumping, {}, 0});
  std::vector<Dot> ring = helix(24, 15, 0.5, 0.3);
  for (Dot& d : ring) d.p[2] = 0;
  out.push_back({"ring_c", ring, {"/c"}, 0});
  std::vector<Dot> odd_ring = ring;
  odd_ring.back().r = 0.9;  // the last dot's radius differs from the first's
  out.push_back({"ring_c_last_radius_differs", odd_ring, {"/c"}, 0});
  out.push_back({"groups_cross_m", crossing_groups(), {"/m"}, 0});
  // Turns to 120 degrees on short connectors around a ring: cuts from both
  // ends of a connector reach past its middle without meeting.
  out.push_back({"sharp_ring_c", sharp_ring, {"/c"}, 0});
  // A turn within one step (both connectors end on one loop), which Open3D
  // takes for crossing where it does not weld the crease's two normals.
  out.push_back(
      {"joint_of_9_5_degrees", {{{0, 0, 0}, 1}, {{3, 0, 0}, 1}, {{6, 0.5, 0}, 1}}, {}, 0});
  out.push_back({"one_joint_90", one_joint(90, 0.5), {}, 0});
  out.push_back({"one_joint_120", one_joint(120, 0.5), {}, 0});
  out.push_back({"one_joint_110_thick", one_joint(110, 0.8), {}, 0});
  // Sharper joints whose cut reaches past half of each connector but stops
  // short of its capped end, and whose end spheres do not meet (1.04 apart at
  // 150 degrees, against 1): the joint alone.
  out.push_back({"one_joint_130", one_joint(130, 0.5), {}, 0});
  out.push_back({"one_joint_150", one_joint(150, 0.5), {}, 0});
  out.push_back({"one_joint_120_thick", one_joint(120, 0.8), {}, 0});
  // Pieces that share no dot overlap here (a turn so sharp that the next but
  // one connector runs back through this one, thick dots reaching past their
  // neighbours, a chain coming back onto itself, groups crossing, spheres
  // alone), or two sharp joints whose cuts meet on the connector between them
  // where the cone before passes through the cone after's far side.
  out.push_back({"sharp_turns_to_179", sharp, {}, INSIDE | CROSSING | WINDING | VOLUME});
  out.push_back({"sharp_and_jumping_smooth", sharp_jumping, {"--smooth", "3"}, INSIDE | CROSSING});
  out.push_back({"comes_back_onto_itself", walk, {}, INSIDE | CROSSING | WINDING | VOLUME});
  out.push_back({"groups_cross", crossing_groups(), {}, INSIDE | CROSSING | WINDING | VOLUME});
  // A dot whose sphere holds both its neighbours', inside a straight chain:
  // one solid. Its volume waits for a bound that knows spheres: a sphere's
  // chords take more of it than a tube's (6.3 % of a lone one at 16 sides,
  // against the tube's 3.8 %), and here the big sphere is most of the solid.
  out.push_back({"sphere_holds_its_neighbour",
                 {{{0, 0, 0}, 0.5},
                  {{2, 0, 0}, 0.5},
                  {{3, 0, 0}, 1.5},
                  {{3.5, 0, 0}, 0.4},
                  {{5.5, 0, 0}, 0.4}},
                 {},
                 VOLUME});
  // Three dots of the 200,000-dot knot written with six decimals: the rounding
  // turns the joint by 0.18 degrees, and its cut (r tan(turn / 2) = 6.2e-4
  // deep) runs past both connectors (4.5e-4 long) into the end spheres, pieces
  // that share no dot: the rings are put where their rays leave the union.
  // Its volume waits as the held sphere's does: the solid is nearly one
  // sphere, whose chords take more than the tube's share.
  out.push_back({"knot_at_six_decimals",
                 {{{-2.716513, -0.653531, -1.182189}, 0.395915},
                  {{-2.716518, -0.653984, -1.182209}, 0.395899},
                  {{-2.716524, -0.654437, -1.182228}, 0.395883}},
                 {},
                 VOLUME});
  // Spheres alone (/p), each overlapping the next: one solid.
  std::vector<Dot> beads = helix(10, 20, 0.8, 0);
  out.push_back({"overlapping_spheres_p", beads, {"/p"}, 0});
  // Spheres anywhere (a generator of their own, so the chains above stay as
  // they were): one solid for each set that touches, and under /m each
  // group's spheres cut only against each other.
  std::mt19937 balls(281);
  out.push_back({"random_spheres_p", random_balls(balls, 40, 5, 0.3, 1.2, 1), {"/p"}, 0});
  const std::vector<Dot> grouped = random_balls(balls, 45, 5, 0.2, 1, 3);
  out.push_back({"random_sphere_groups_p", grouped, {"/p"}, 0});
  out.push_back({"random_sphere_groups_p_m", grouped, {"/p", "/m"}, 0});
  // Beads of a walk in a box, each overlapping its neighbours and, where the
  // walk comes back, more. (Denser walks enclose cavities, whose
  // surfaces are shells of their own facing in, which the shell checks here
  // do not expect.)
  std::vector<Dot> bead_walk = box_walk(balls, 150, 13);
  for (Dot& d : bead_walk) d.r = 0.7;
  out.push_back({"bead_walk_p", bead_walk, {"/p"}, 0});
  // Sharp joints whose connectors are long enough for the cut at each end
  // (up to r tan(turn / 2) along them between equal radii): cut exactly.
  const double hairpin = 179 * M_PI / 180, near_step = 0.99 * 2 * M_PI / 16;
  out.push_back({"hairpin_179_long_connectors",
                 {{{-300, 0, 0}, 1},
                  {{0, 0, 0}, 1},
                  {{300 * std::cos(hairpin), 300 * std::sin(hairpin), 0}, 1}},
                 {},
                 0});
  out.push_back({"tapered_right_angle", {{{-4, 0, 0}, 2}, {{0, 0, 0}, 1}, {{0, 4, 0}, 1}}, {}, 0});
  out.push_back({"turn_and_taper_each_near_a_step",
                 {{{-8, 0, 0}, 1 + 8 * std::sin(near_step)},
                  {{0, 0, 0}, 1},
                  {{8 * std::cos(near_step), 8 * std::sin(near_step), 0}, 1}},
                 {},
                 0});
  out.push_back({"sharp_turns_long_connectors", turning(rng, 8, 150, 0.3, 1, 30), {}, 0});
  // Two 60-degree turns the same way on a connector shorter than their two
  // cuts together (tan 30 each, 1.15 against 1): where the cuts cross, the
  // connector's side is gone and the cones before and after meet each other.
  const double up = std::sqrt(3.0);
  out.push_back({"cuts_meet_on_the_connector_between",
                 {{{-1.5, up, 0}, 1}, {{-0.5, 0, 0}, 1}, {{0.5, 0, 0}, 1}, {{1.5, up, 0}, 1}},
                 {},
                 0});
  // The same out of plane, tapering, the second turn about another axis.
  out.push_back({"cuts_meet_tapered_out_of_plane",
                 {{{-1.6, 1.8, 0.2}, 1.1},
                  {{-0.5, 0, 0}, 1},
                  {{0.5, 0.05, 0.1}, 0.9},
                  {{1.4, 1.6, 0.7}, 0.85}},
                 {},
                 0});
  // Under /c1 each link is a cylinder of its parent's radius. Radii growing
  // along a chain turning by up to 16 degrees: each cylinder goes into the
  // next, larger sphere and ends where it enters it, and the sphere is a band
  // from there to the great circle where the next cylinder starts (and a cap
  // to the front pole at the chain's last, largest dot).
  std::vector<Dot> growing;
  for (int i = 0; i < 12; ++i) {
    growing.push_back(
        {{2.2 * i, 0.8 * std::sin(0.9 * i), 0.5 * std::cos(0.7 * i)}, 0.3 + 0.06 * i});
  }
  out.push_back({"c1_radii_growing_along_a_chain", growing, {"/c1"}, 0});
  // Trees: every branch point's cones cut against each other.
  int tree = 0;
  for (const char* name : {"tree_gentle", "tree_wide", "tree_sharp"}) {
    Row row{name, {}, {}, 0};
    row.tree = tree++;
    out.push_back(row);
  }
  // Smoothed branch by branch: each leaves its branch point towards the
  // first dot its own spline puts in, a third of the way to the next node
  // (links long enough that the cut between two branches ends within it).
  Row smooth{"tree_gentle_smooth", {}, {"--smooth", "2"}, 0};
  smooth.tree = tree++;
  out.push_back(smooth);
  // Under /c1 every link is a cylinder of its parent's radius: with one
  // radius throughout, each touches its nodes' spheres along great circles,
  // and the branch points are cut as cones are.
  Row cylinders{"tree_one_radius_c1", {}, {"/c1"}, 0};
  cylinders.tree = tree++;
  out.push_back(cylinders);
  // Radii growing by half at every node along each branch (a branch point
  // keeps its parent's): each cylinder goes into the next, larger sphere.
  Row growing_tree{"tree_radii_growing_c1", {}, {"/c1"}, 0};
  growing_tree.tree = tree;
  out.push_back(growing_tree);
  return out;
}

// The rows' trees, drawn once and only when a test needs one: keeping each
// link clear of the pieces it shares no node with takes seconds, which the
// listing of the tests must not pay.
const std::string& tree_of(const Row& row) {
  static const std::vector<std::string> trees = [] {
    std::mt19937 rng(29);
    std::vector<std::string> out;
    for (const auto& [depth, turn, length, radius, growth] :
         std::vector<std::tuple<int, double, double, double, double>>{{3, 40, 2.2, -1, 0},
                                                                      {3, 100, 4, -1, 0},
                                                                      {2, 170, 30, -1, 0},
                                                                      {2, 40, 20, -1, 0},
                                                                      {3, 60, 3, 0.5, 0},
                                                                      {2, 60, 5, 0.25, 0.5}}) {
      out.push_back(tree_swc(rng, depth, turn, length, radius, growth));
    }
    return out;
  }();
  return trees.at(static_cast<std::size_t>(row.tree));
}

// KLYX_MESH_CHECK_ALL=1 runs the checks that wait too, to see how far they are.
bool waiting(const Row& row, Check check) {
  return (row.waits & check) != 0 && std::getenv("KLYX_MESH_CHECK_ALL") == nullptr;
}

#define SKIP_WHILE_WAITING(row, check)                                                     \
  if (waiting(row, check))                                                                 \
  GTEST_SKIP() << "the mesh leaves pieces that share no dot uncut, and cuts that meet on " \
                  "one connector where their meeting is not simple: this check waits for that cut"

class GeneratedChain : public ::testing::TestWithParam<Row> {};

// One solid: a group's pieces of the union, and the shells of the mesh on them.
struct Solid {
  TubeUnion shape;
  TriangleMesh mesh;
  int shells = 0;
};

struct Built {
  TriangleMesh mesh;
  TubeUnion shape;
  double tolerance = 0;
  std::vector<Solid> solids;  // one per group under /m, else one
};

Built build(const Row& row) {
  Built b;
  std::vector<std::string> arguments = row.options;
  for (const char* a : {"--obj", "/10", "--sides", "16"}) arguments.push_back(a);
  const PassesOutcome run = passes_of(row, arguments);
  EXPECT_TRUE(run.ok) << run.console;
  b.mesh = read_obj(run.output);
  b.shape = shape_of(row, arguments);
  // 1e-9 of the object's size, and the OBJ's ten decimals.
  b.tolerance = 1e-9 * b.shape.size() + 1e-10;

  // Each shell belongs to the group whose surface its first vertex is nearest.
  const int groups = b.shape.groups();
  int shells = 0;
  const std::vector<int> shell = shell_of_triangles(b.mesh, &shells);
  std::vector<int> shell_group(shells, 0);
  for (std::size_t t = 0; t < b.mesh.triangles.size(); ++t) {
    const Vec3& p = b.mesh.points[b.mesh.triangles[t][0]];
    int best = 0;
    for (int g = 1; g < groups; ++g) {
      if (std::fabs(b.shape.group_distance(g, p)) < std::fabs(b.shape.group_distance(best, p))) {
        best = g;
      }
    }
    shell_group[shell[t]] = best;
  }
  std::vector<int> group_of_triangle(b.mesh.triangles.size());
  for (std::size_t t = 0; t < group_of_triangle.size(); ++t) {
    group_of_triangle[t] = shell_group[shell[t]];
  }
  b.solids.resize(groups);
  for (int g = 0; g < groups; ++g) {
    for (const UnionPiece& k : b.shape.pieces) {
      if (k.group == g) b.solids[g].shape.pieces.push_back(k);
    }
    b.solids[g].mesh = part_of(b.mesh, group_of_triangle, g);
    b.solids[g].shells = static_cast<int>(std::count(shell_group.begin(), shell_group.end(), g));
  }
  return b;
}

// Closed and oriented, no vertex off the union: what every mesh has had all along.
TEST_P(GeneratedChain, IsClosedOutwardAndNoVertexLeavesTheUnion) {
  const Built b = build(GetParam());
  ASSERT_GT(b.mesh.triangles.size(), 0u);
  ASSERT_FALSE(b.shape.pieces.empty());
  const MeshReport r = check_mesh(b.mesh, false);
  EXPECT_EQ(r.repeated_edges, 0u);
  EXPECT_EQ(r.unpaired_edges, 0u);
  EXPECT_EQ(r.inward_shells, 0);
  EXPECT_EQ(r.degenerate, 0u);
  int outside = 0;
  double worst = 0;
  for (const Vec3& p : b.mesh.points) {
    const double d = b.shape.distance(p);
    outside += d > b.tolerance;
    worst = std::max(worst, d);
  }
  EXPECT_EQ(outside, 0) << "farthest out " << worst << " (tolerance " << b.tolerance << ")";
}

// What every STL reader does first: corners at the same float32 position are one
// vertex. No two of them may fall together, and the welded mesh stays closed.
TEST_P(GeneratedChain, TheStlWeldedByFloat32IsClosedWithNoFlatFacet) {
  std::vector<std::string> arguments = GetParam().options;
  for (const char* a : {"--stl", "--sides", "16"}) arguments.push_back(a);
  const PassesOutcome run = passes_of(GetParam(), arguments);
  ASSERT_TRUE(run.ok) << run.console;
  const TriangleMesh m = read_stl(run.output);
  ASSERT_GT(m.triangles.size(), 0u);
  const MeshReport r = check_mesh(m, false);
  EXPECT_EQ(r.degenerate, 0u);
  EXPECT_EQ(r.repeated_edges, 0u);
  EXPECT_EQ(r.unpaired_edges, 0u);
}

// Under /m a group is a solid of its own: its vertices may lie inside another's.
TEST_P(GeneratedChain, NoVertexLiesInsideTheUnion) {
  SKIP_WHILE_WAITING(GetParam(), INSIDE);
  const Built b = build(GetParam());
  for (std::size_t g = 0; g < b.solids.size(); ++g) {
    const Solid& solid = b.solids[g];
    int inside = 0;
    double deepest = 0;
    for (const Vec3& p : solid.mesh.points) {
      const double d = solid.shape.distance(p);
      inside += d < -b.tolerance;
      deepest = std::min(deepest, d);
    }
    EXPECT_EQ(inside, 0) << "solid " << g << ": of " << solid.mesh.points.size()
                         << " vertices; deepest " << deepest << " (tolerance " << b.tolerance
                         << ")";
  }
}

TEST_P(GeneratedChain, NoTwoTrianglesCross) {
  if (!can_find_crossings()) GTEST_SKIP() << "CGAL not found at build time";
  SKIP_WHILE_WAITING(GetParam(), CROSSING);
  const Built b = build(GetParam());
  for (std::size_t g = 0; g < b.solids.size(); ++g) {
    EXPECT_EQ(check_mesh(b.solids[g].mesh).crossing_pairs, 0)
        << "solid " << g << " of " << b.solids[g].mesh.triangles.size() << " triangles";
  }
}

// Points to ask the winding number about: near the pieces (where the joints
// are) and anywhere in the box.
std::vector<Vec3> probes(const TubeUnion& shape, int count) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> unit(0, 1);
  const Vec3 lo = shape.low(), hi = shape.high();
  std::vector<Vec3> out;
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      const UnionPiece& k = shape.pieces[static_cast<std::size_t>(unit(rng) * shape.pieces.size()) %
                                         shape.pieces.size()];
      const double reach = k.rp * 1.3;
      out.push_back({k.p[0] + reach * (2 * unit(rng) - 1), k.p[1] + reach * (2 * unit(rng) - 1),
                     k.p[2] + reach * (2 * unit(rng) - 1)});
    } else {
      out.push_back({lo[0] + unit(rng) * (hi[0] - lo[0]), lo[1] + unit(rng) * (hi[1] - lo[1]),
                     lo[2] + unit(rng) * (hi[2] - lo[2])});
    }
  }
  return out;
}

// Every flat triangle is a chord of the union: points further from its
// surface than a few chord errors are on the same side of the mesh.
double chord_margin(const TubeUnion& shape) {
  return 3 * shape.largest_radius() * (1 - std::cos(M_PI / 16));
}

TEST_P(GeneratedChain, WindsOnceInsideAndNeverOutside) {
  SKIP_WHILE_WAITING(GetParam(), WINDING);
  const Built b = build(GetParam());
  for (std::size_t g = 0; g < b.solids.size(); ++g) {
    const Solid& solid = b.solids[g];
    const double margin = chord_margin(solid.shape);
    int wrong_inside = 0, wrong_outside = 0, asked_inside = 0, asked_outside = 0;
    double worst = 1;
    for (const Vec3& x : probes(solid.shape, 400)) {
      const double d = solid.shape.distance(x);
      if (std::fabs(d) < margin) continue;
      const double w = winding_number(solid.mesh, x);
      const double expected = d < 0 ? 1 : 0;
      (d < 0 ? asked_inside : asked_outside) += 1;
      if (std::fabs(w - expected) > 1e-6) {
        (d < 0 ? wrong_inside : wrong_outside) += 1;
        if (std::fabs(w - expected) > std::fabs(worst - expected)) worst = w;
      }
    }
    EXPECT_EQ(wrong_inside, 0) << "solid " << g << ": of " << asked_inside << " inside; worst "
                               << worst;
    EXPECT_EQ(wrong_outside, 0) << "solid " << g << ": of " << asked_outside << " outside";
    EXPECT_GT(asked_inside, 20) << "solid " << g;
  }
}

TEST_P(GeneratedChain, HasOneShellPerConnectedSolid) {
  SKIP_WHILE_WAITING(GetParam(), SHELLS);
  const Built b = build(GetParam());
  for (std::size_t g = 0; g < b.solids.size(); ++g) {
    EXPECT_EQ(b.solids[g].shells, connected_parts(b.solids[g].shape)) << "solid " << g;
  }
}

// Under /p every face is a chord of one sphere (its three corners on it): the
// union less the mesh lies over the faces, each within the slab between its
// plane and the sphere's farthest point beyond it, r - d from a plane d from
// the centre. So the mesh loses at most the sum of area (r - d) over its faces,
// whatever share of each sphere its part is. -1 where a face lies on none.
double spheres_chord_loss(const TriangleMesh& mesh, const TubeUnion& shape, double tolerance) {
  double loss = 0;
  for (const auto& t : mesh.triangles) {
    const Vec3& a = mesh.points[t[0]];
    const Vec3& b = mesh.points[t[1]];
    const Vec3& c = mesh.points[t[2]];
    const Vec3 n = cross3(plus(b, a, -1), plus(c, a, -1));
    const double twice = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    double best = -1;
    for (const UnionPiece& k : shape.pieces) {
      bool on = true;
      for (const Vec3* x : {&a, &b, &c}) on = on && std::fabs(piece_distance(k, *x)) <= tolerance;
      if (!on) continue;
      const Vec3 to = plus(a, k.p, -1);
      const double d = std::fabs(to[0] * n[0] + to[1] * n[1] + to[2] * n[2]) / twice;
      best = std::max(best, k.rp - d);
    }
    if (best < 0) return -1;
    loss += 0.5 * twice * best;
  }
  return loss;
}

TEST_P(GeneratedChain, EnclosesTheUnionsVolumeLessTheChords) {
  SKIP_WHILE_WAITING(GetParam(), VOLUME);
  const Built b = build(GetParam());
  const std::vector<std::string>& options = GetParam().options;
  const bool spheres = std::find(options.begin(), options.end(), "/p") != options.end();
  // Every face a chord of the union: smaller by at most the chord's share on
  // each side of a tube, 2 (1 - cos(180/N)) of its volume.
  const double share = 2 * (1 - std::cos(M_PI / 16));
  for (std::size_t g = 0; g < b.solids.size(); ++g) {
    const double mesh = check_mesh(b.solids[g].mesh, false).volume;
    const VolumeEstimate v = union_volume(b.solids[g].shape, 300000);
    EXPECT_LE(mesh, v.volume + 4 * v.error)
        << "solid " << g << ": the union's " << v.volume << " +- " << v.error;
    double least = v.volume * (1 - share);
    if (spheres) {
      const double loss = spheres_chord_loss(b.solids[g].mesh, b.solids[g].shape, b.tolerance);
      ASSERT_GE(loss, 0) << "solid " << g << ": a face that is a chord of no sphere";
      least = v.volume - loss;
    }
    EXPECT_GE(mesh, least - 4 * v.error)
        << "solid " << g << ": the union's " << v.volume << " +- " << v.error;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, GeneratedChain, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace klyx_test
