#include "connectors/sphere_union.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace klyx {
namespace {

SphereField field_of(const std::vector<std::array<double, 4>>& dots) {
  SphereField f;
  for (const auto& d : dots) {
    TubeNode n;
    n.p = {d[0], d[1], d[2]};
    n.r = d[3];
    f.spheres.push_back(n);
  }
  index_spheres(f);
  return f;
}

// Keeps the mesh as emitted: points by their shared numbers, triangles by them.
struct Collect : MeshSink {
  int pieces = 0;
  std::vector<MeshVertex> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;  // by position number
  void begin_piece() override { ++pieces; }
  void add_vertex(const MeshVertex& v) override { vertices.push_back(v); }
  void add_triangle(std::uint32_t, std::uint32_t, std::uint32_t, const MeshVertex& a,
                    const MeshVertex& b, const MeshVertex& c) override {
    triangles.push_back({a.position, b.position, c.position});
  }
  void end_piece() override {}
};

Collect emit(const std::vector<std::array<double, 4>>& dots, SphereUnionCounts* counts = nullptr) {
  SphereField f = field_of(dots);
  Collect sink;
  TubeBuilder b;
  TubeOptions options;
  tube_begin(b, options, sink);
  const SphereUnionCounts made = emit_spheres(b, f);
  tube_finish(b);
  if (counts != nullptr) *counts = made;
  return sink;
}

// Every edge, by its two points, in exactly two triangles, once each way.
bool closed(const Collect& m) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
  for (const auto& t : m.triangles) {
    for (int e = 0; e < 3; ++e) ++uses[{t[e], t[(e + 1) % 3]}];
  }
  for (const auto& [edge, n] : uses) {
    if (n != 1) return false;
    const auto back = uses.find({edge.second, edge.first});
    if (back == uses.end() || back->second != 1) return false;
  }
  return !uses.empty();
}

// The signed volume (divergence theorem) of the emitted triangles.
double volume(const Collect& m) {
  std::vector<TubeVec> at(m.vertices.size());
  for (const MeshVertex& v : m.vertices) at[v.position] = {v.x, v.y, v.z};
  double sum = 0;
  for (const auto& t : m.triangles) {
    sum += tube_vec::dot(at[t[0]], tube_vec::cross(at[t[1]], at[t[2]])) / 6;
  }
  return sum;
}

// Two spheres of radius 1 whose centres are 1 apart, at the origin and at
// (1, 0, 0): both powers are equal on the plane x = 1/2, where each sphere
// has y^2 + z^2 = 1 - 1/4: a circle of radius sqrt(3)/2. Its samples: an arc
// of at most a step (2 pi / 16) of the unit sphere each, ceil(16 sqrt(3)/2)
// = 14 of them.
TEST(SphereUnion, TwoSpheresMeetOnTheCircleInTheirRadicalPlane) {
  const SphereField f = field_of({{0, 0, 0, 1}, {1, 0, 0, 1}});
  std::vector<std::uint32_t> near;
  overlapping(f, 0, near);
  EXPECT_EQ(near, std::vector<std::uint32_t>{1});
  SpherePart left, right;
  ASSERT_TRUE(cut_sphere(f, 0, 16, left));
  ASSERT_TRUE(cut_sphere(f, 1, 16, right));
  std::map<std::uint32_t, TubeVec> circle;
  for (const SpherePart* part : {&left, &right}) {
    const double side = part == &left ? -1 : 1;
    int shared = 0;
    for (std::size_t k = 0; k < part->points.size(); ++k) {
      const TubeVec& p = part->points[k];
      EXPECT_GE(side * (p.x - 0.5), -1e-12) << "a point in the other sphere's cap";
      if (!part->shared[k]) continue;
      ++shared;
      EXPECT_NEAR(p.x, 0.5, 1e-12);
      EXPECT_NEAR(p.y * p.y + p.z * p.z, 0.75, 1e-12);
      const SharedPoint& name = part->names[k];
      EXPECT_EQ(std::tie(name.a, name.b, name.c), std::make_tuple(0u, 1u, SharedPoint::kCircle));
      // Both spheres make the sample bit for bit alike.
      const auto seen = circle.emplace(name.k, p);
      if (!seen.second) {
        EXPECT_EQ(std::make_tuple(seen.first->second.x, seen.first->second.y, seen.first->second.z),
                  std::make_tuple(p.x, p.y, p.z));
      }
    }
    EXPECT_EQ(shared, 14);
  }
  EXPECT_EQ(circle.size(), 14u);

  SphereUnionCounts counts;
  const Collect m = emit({{0, 0, 0, 1}, {1, 0, 0, 1}}, &counts);
  EXPECT_EQ(counts.parts, 2u);
  EXPECT_EQ(m.pieces, 1);
  EXPECT_TRUE(closed(m));
  // The union: two balls less the lens between them, 2 (4 pi / 3) - 2 (5 pi / 24)
  // = 9 pi / 4; the chords take a few per cent of it.
  const double v = volume(m);
  EXPECT_LT(v, 9 * M_PI / 4);
  EXPECT_GT(v, 0.93 * 9 * M_PI / 4);
}

// Three spheres of radius 1 at the origin, (1, 0, 0) and (0, 1, 0): on the
// planes x = 1/2 and y = 1/2, and on the first sphere x^2 + y^2 + z^2 = 1, so
// z = +-sqrt(1/2): the two points where all three meet. Each circle's arc
// runs between them outside the third sphere.
TEST(SphereUnion, ThreeSpheresMeetAtTheTwoPointsOnAllThree) {
  const std::vector<std::array<double, 4>> dots = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  const SphereField f = field_of(dots);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SpherePart part;
    ASSERT_TRUE(cut_sphere(f, i, 16, part)) << i;
    std::vector<double> heights;
    for (std::size_t k = 0; k < part.points.size(); ++k) {
      const TubeVec& p = part.points[k];
      // Never inside another sphere.
      for (const auto& d : dots) {
        const double gap = std::hypot(p.x - d[0], p.y - d[1], p.z - d[2]) - d[3];
        EXPECT_GE(gap, -1e-12);
      }
      if (!part.shared[k] || part.names[k].c == SharedPoint::kCircle) continue;
      EXPECT_EQ(std::tie(part.names[k].a, part.names[k].b, part.names[k].c),
                std::make_tuple(0u, 1u, 2u));
      EXPECT_NEAR(p.x, 0.5, 1e-12);
      EXPECT_NEAR(p.y, 0.5, 1e-12);
      heights.push_back(p.z);
    }
    std::sort(heights.begin(), heights.end());
    ASSERT_EQ(heights.size(), 2u) << i;
    EXPECT_NEAR(heights[0], -std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(heights[1], std::sqrt(0.5), 1e-12);
  }
  const Collect m = emit(dots);
  EXPECT_EQ(m.pieces, 1);
  EXPECT_TRUE(closed(m));
}

// Four spheres of radius 0.6 at the corners of a regular tetrahedron of edge 1
// (centred on the origin): each face's circle of radius 1/sqrt(3) = 0.577 lies
// inside, the centre (0.612 from the corners) outside, so they enclose a
// cavity. Three spheres meet on the line through their face's centre, at
// sqrt(0.36 - 1/3) either side of it, and the face's centre lies
// 1/sqrt(24) from the origin: the cavity's corners are the four points
// 1/sqrt(24) - sqrt(0.36 - 1/3) = 0.0408 from the origin. On each sphere the
// cavity's wall is an island of three such corners with no point of its own
// (the arcs between them span 11.5 degrees of circles sampled every 40).
TEST(SphereUnion, FourSpheresEncloseACavityWithAWallOfItsOwn) {
  const double k = 1 / std::sqrt(8.0);
  const std::vector<std::array<double, 4>> dots = {
      {k, k, k, 0.6}, {k, -k, -k, 0.6}, {-k, k, -k, 0.6}, {-k, -k, k, 0.6}};
  const Collect m = emit(dots);
  ASSERT_TRUE(closed(m));
  std::vector<TubeVec> at(m.vertices.size());
  for (const MeshVertex& v : m.vertices) at[v.position] = {v.x, v.y, v.z};
  const double corner = 1 / std::sqrt(24.0) - std::sqrt(0.36 - 1.0 / 3);
  std::vector<std::array<std::uint32_t, 3>> wall;
  for (const auto& t : m.triangles) {
    bool inner = true;
    for (std::uint32_t p : t) inner = inner && tube_vec::length(at[p]) < 0.1;
    if (!inner) continue;
    wall.push_back(t);
    for (std::uint32_t p : t) EXPECT_NEAR(tube_vec::length(at[p]), corner, 1e-12);
  }
  // One triangle a sphere, turned towards the cavity: a shell of negative volume.
  ASSERT_EQ(wall.size(), 4u);
  Collect cavity;
  cavity.vertices = m.vertices;
  cavity.triangles = wall;
  EXPECT_TRUE(closed(cavity));
  EXPECT_LT(volume(cavity), 0.0);
}

// What is left of spheres others hold or cover, and of spheres apart.
TEST(SphereUnion, SpheresHeldOrCoveredVanishAndSpheresApartStayWhole) {
  struct Case {
    const char* what;
    std::vector<std::array<double, 4>> dots;
    std::uint64_t parts, whole, hidden;
    int pieces;
  };
  const std::vector<Case> cases = {
      {"a sphere inside another", {{0, 0, 0, 2}, {0.5, 0.2, 0, 1}}, 0, 1, 1, 1},
      {"the same sphere twice", {{0, 0, 0, 1}, {3, 0, 0, 1}, {0, 0, 0, 1}}, 0, 2, 1, 2},
      // Every direction from the origin is within 55 degrees of an axis, where
      // a neighbour at 0.9 holds the unit sphere's point: 0.9^2 + 1 - 1.8 cos
      // 55 = 0.78 < 1.
      {"a sphere the others cover",
       {{0, 0, 0, 1},
        {0.9, 0, 0, 1},
        {-0.9, 0, 0, 1},
        {0, 0.9, 0, 1},
        {0, -0.9, 0, 1},
        {0, 0, 0.9, 1},
        {0, 0, -0.9, 1}},
       6,
       0,
       1,
       1},
      {"spheres that touch at a point", {{0, 0, 0, 1}, {2, 0, 0, 1}}, 0, 2, 0, 2},
      {"two pairs apart", {{0, 0, 0, 1}, {1.5, 0, 0, 1}, {9, 0, 0, 1}, {9, 1.5, 0, 1}}, 4, 0, 0, 2},
      // 1e74 cells away from the others: farther than any integer counts.
      {"a pair and a sphere beyond any cell count",
       {{0, 0, 0, 1}, {1.5, 0, 0, 1}, {2e74, 0, -2e74, 1}},
       2,
       1,
       0,
       2},
  };
  for (const Case& c : cases) {
    SphereUnionCounts counts;
    const Collect m = emit(c.dots, &counts);
    EXPECT_EQ(counts.parts, c.parts) << c.what;
    EXPECT_EQ(counts.whole, c.whole) << c.what;
    EXPECT_EQ(counts.hidden, c.hidden) << c.what;
    EXPECT_EQ(counts.failed, 0u) << c.what;
    EXPECT_EQ(m.pieces, c.pieces) << c.what;
    EXPECT_TRUE(closed(m)) << c.what;
  }
}

}  // namespace
}  // namespace klyx
