#include "connectors/node_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace klyx {
namespace {

TubeVec unit(double x, double y, double z) {
  const double n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}
double dot3(const TubeVec& a, const TubeVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TubeVec cross3(const TubeVec& a, const TubeVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A cone along w with taper sin_a, its frame (a, b) any right-handed one
// unless `a` is given.
NodeCone cone(const TubeVec& w, double sin_a, double reach, TubeVec a = {0, 0, 0}) {
  NodeCone c;
  c.w = w;
  c.sin_a = sin_a;
  c.cos_a = std::sqrt(1 - sin_a * sin_a);
  c.reach = reach;
  if (dot3(a, a) == 0) a = std::fabs(w.x) < 0.6 ? TubeVec{1, 0, 0} : TubeVec{0, 1, 0};
  const double along = dot3(a, w);
  c.a = unit(a.x - along * w.x, a.y - along * w.y, a.z - along * w.z);
  c.b = cross3(w, c.a);
  return c;
}

double tau(const NodeCone& c, double r, const TubeVec& d) {
  return (dot3(c.w, d) - r * c.sin_a) / c.cos_a;
}

struct Case {
  std::string name;
  double r;
  std::vector<NodeCone> cones;
  bool sphere_shows;  // some of the sphere lies outside every cone
};

// What every cut must be: each loop's vertices on its own cone's side at or
// beyond its tangent circle, above every other cone there (none inside the
// union), with the side's normal; the sphere's vertices on it outside every
// cone; and every edge of a loop met once by another loop's edge or the
// sphere's, so the cones' strips and the sphere close up.
void expect_cut_holds(const Case& c, const NodeCut& cut) {
  const double eps = 1e-9 * c.r;
  const auto at = [&](std::uint32_t v) { return cut.points[cut.vertices[v].point]; };
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;  // by point, undirected
  const auto count_edge = [&](std::uint32_t u, std::uint32_t v) {
    const std::uint32_t a = cut.vertices[u].point, b = cut.vertices[v].point;
    ++edges[{std::min(a, b), std::max(a, b)}];
  };
  ASSERT_EQ(cut.loops.size(), c.cones.size());
  for (std::size_t i = 0; i < c.cones.size(); ++i) {
    const std::vector<std::uint32_t>& loop = cut.loops[i];
    ASSERT_GE(loop.size(), 3u) << "cone " << i;
    double last_angle = -1;
    int descents = 0;  // once round the loop: one step back, where it began
    for (std::size_t m = 0; m < loop.size(); ++m) {
      const TubeVec d = at(loop[m]);
      const double t = tau(c.cones[i], c.r, d);
      EXPECT_GE(t, -eps) << "cone " << i << " vertex " << m;
      EXPECT_NEAR(dot3(d, d) - c.r * c.r, t * t, 1e-9) << "off cone " << i << "'s side";
      for (std::size_t j = 0; j < c.cones.size(); ++j) {
        if (j != i) {
          EXPECT_LE(tau(c.cones[j], c.r, d), t + eps) << "inside cone " << j;
        }
      }
      // The normal: along the side's, which leans sin_a onto the axis.
      const TubeVec& n = cut.vertices[loop[m]].normal;
      EXPECT_NEAR(dot3(n, n), 1.0, 1e-12);
      EXPECT_NEAR(dot3(n, c.cones[i].w), c.cones[i].sin_a, 1e-9);
      const double angle = std::atan2(dot3(d, c.cones[i].b), dot3(d, c.cones[i].a));
      descents += angle <= last_angle;
      last_angle = angle;
      count_edge(loop[m], loop[(m + 1) % loop.size()]);
    }
    EXPECT_LE(descents, 1) << "loop " << i << " out of order";
  }
  for (const auto& t : cut.sphere) {
    for (int e = 0; e < 3; ++e) {
      const TubeVec d = at(t[e]);
      EXPECT_NEAR(std::sqrt(dot3(d, d)), c.r, eps);
      for (const NodeCone& k : c.cones) EXPECT_LE(tau(k, c.r, d), eps);
    }
    const TubeVec a = at(t[0]), b = at(t[1]), d = at(t[2]);
    const TubeVec normal =
        cross3({b.x - a.x, b.y - a.y, b.z - a.z}, {d.x - a.x, d.y - a.y, d.z - a.z});
    EXPECT_GT(dot3(normal, {a.x + b.x + d.x, a.y + b.y + d.y, a.z + b.z + d.z}), 0.0) << "inward";
  }
  // The sphere's inner edges twice, its rim once: its rim edges count with
  // the loops' edges.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> sphere_edges;
  for (const auto& t : cut.sphere) {
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = cut.vertices[t[e]].point, b = cut.vertices[t[(e + 1) % 3]].point;
      ++sphere_edges[{std::min(a, b), std::max(a, b)}];
    }
  }
  for (const auto& [edge, n] : sphere_edges) {
    EXPECT_LE(n, 2);
    if (n == 1) ++edges[edge];
  }
  for (const auto& [edge, n] : edges) EXPECT_EQ(n, 2) << edge.first << "-" << edge.second;
  EXPECT_EQ(!cut.sphere.empty(), c.sphere_shows);
}

TEST(NodeCut, EveryCutLiesOnItsConesAndClosesUp) {
  const double sin_y = 0.25 / std::sqrt(18.0);
  const std::vector<Case> cases = {
      // The T of equal cylinders: straight on with a branch at right angles.
      {"t",
       1.0,
       {cone({-1, 0, 0}, 0, 2.5), cone({1, 0, 0}, 0, 4.5), cone({0, 1, 0}, 0, 4.5)},
       false},
      // The tree test's Y: the parent's cone widens towards the dot.
      {"y",
       0.5,
       {cone({0, -1, 0}, -0.1, 2.5), cone(unit(-1, 1, 0), sin_y, 3.8),
        cone(unit(1, 1, 0), sin_y, 3.8)},
       false},
      // A thick dot with thin branches (a soma): most of its sphere shows.
      {"soma",
       1.0,
       {cone({0, -1, 0}, 0.8, 9), cone(unit(1, 0.3, 0), 0.8, 9), cone(unit(-1, 0.3, 0.2), 0.7, 9)},
       true},
      // Five cones, one below, four around above it, thick: the sphere is covered.
      {"star_of_five",
       0.5,
       {cone({0, -1, 0}, 0.1, 2.5), cone(unit(1, 0.3, 0), 0.1, 3.8),
        cone(unit(-1, 0.3, 0), 0.2, 3.8), cone(unit(0, 0.3, 1), 0.1, 3.8),
        cone(unit(0, 0.3, -1), 0.3, 3.8)},
       false},
      // The same, thinner towards their far dots: caps of 45 to 60 degrees,
      // neighbours' crossing, the sphere showing between them.
      {"thin_star_of_five",
       0.5,
       {cone({0, -1, 0}, 0.5, 2.5), cone(unit(1, 0.3, 0), 0.6, 3.8),
        cone(unit(-1, 0.3, 0), 0.55, 3.8), cone(unit(0, 0.3, 1), 0.6, 3.8),
        cone(unit(0, 0.3, -1), 0.7, 3.8)},
       true},
      // Two children 35 degrees apart from a parent at 160 degrees to both,
      // radii changing: their cut runs well along them.
      {"narrow_fork",
       0.6,
       {cone(unit(0, -1, 0.1), -0.05, 3), cone(unit(0.3, 1, 0), 0.1, 6),
        cone(unit(-0.33, 1, 0.05), 0.05, 6)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeCut cut;
    ASSERT_TRUE(cut_node({0, 0, 0}, c.r, c.cones, 16, cut));
    expect_cut_holds(c, cut);
  }
}

// Generated dots of 3 to 5 cones, no two axes closer than 35 degrees, tapers
// from widening (a thicker far dot) to thin, 4 to 10 radii long: each cut
// made holds, and most are made (the rest have a side that runs into another
// cone within its length, or a cut past it: overlaps beyond the dot).
TEST(NodeCut, GeneratedDotsOfThreeToFiveCones) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> signed_unit(-1, 1), share(0, 1);
  int made = 0, refused = 0;
  for (int round = 0; round < 300; ++round) {
    Case c{"round " + std::to_string(round), 0.2 + 2 * share(rng), {}, false};
    const int count = 3 + round % 3;
    while (static_cast<int>(c.cones.size()) < count) {
      const TubeVec w = unit(signed_unit(rng), signed_unit(rng), signed_unit(rng));
      bool apart = true;
      for (const NodeCone& k : c.cones) apart = apart && dot3(k.w, w) < std::cos(35 * M_PI / 180);
      if (apart) c.cones.push_back(cone(w, -0.1 + 0.8 * share(rng), c.r * (4 + 6 * share(rng))));
    }
    NodeCut cut;
    if (!cut_node({1, -2, 3}, c.r, c.cones, 16, cut)) {
      ++refused;
      continue;
    }
    ++made;
    for (TubeVec& p : cut.points) p = {p.x - 1, p.y + 2, p.z - 3};
    c.sphere_shows = !cut.sphere.empty();
    SCOPED_TRACE(c.name);
    expect_cut_holds(c, cut);
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GE(made, 200) << made << " cut, " << refused << " refused";
}

// The T by hand: the cylinders along -x and +y meet on the plane x = -y (the
// point of -x's side at angle phi, (0, cos phi, sin phi) + cos phi (-1, 0, 0));
// +x and +y on x = y; -x and +x where they leave the sphere, on x = 0, y < 0.
// The three meet at (0, 0, +-1), the corners that replace -x's samples at 90
// and 270 degrees: 7 + 7 + 2 vertices on -x's loop, as on the others; 23 points.
TEST(NodeCut, TheTsCutsByHand) {
  const std::vector<NodeCone> t = {cone({-1, 0, 0}, 0, 2.5, {0, 1, 0}),
                                   cone({1, 0, 0}, 0, 4.5, {0, 1, 0}),
                                   cone({0, 1, 0}, 0, 4.5, {1, 0, 0})};
  NodeCut cut;
  ASSERT_TRUE(cut_node({0, 0, 0}, 1.0, t, 16, cut));
  EXPECT_EQ(cut.points.size(), 23u);
  EXPECT_TRUE(cut.sphere.empty());
  for (const auto& loop : cut.loops) EXPECT_EQ(loop.size(), 16u);
  int corners = 0, minus_with_y = 0, plus_with_y = 0, straight = 0;
  for (std::uint32_t v : cut.loops[2]) {  // +y's loop: every cut but the straight one
    const TubeVec d = cut.points[cut.vertices[v].point];
    if (std::fabs(d.y) < 1e-12) {
      ++corners;
      EXPECT_NEAR(std::fabs(d.z), 1.0, 1e-12);
      EXPECT_NEAR(d.x, 0.0, 1e-12);
    } else if (d.x < 0) {
      ++minus_with_y;
      EXPECT_NEAR(d.x, -d.y, 1e-12);
    } else {
      ++plus_with_y;
      EXPECT_NEAR(d.x, d.y, 1e-12);
    }
  }
  EXPECT_EQ(corners, 2);
  EXPECT_EQ(minus_with_y, 7);
  EXPECT_EQ(plus_with_y, 7);
  for (std::uint32_t v : cut.loops[0]) {
    const TubeVec d = cut.points[cut.vertices[v].point];
    if (d.y < -1e-12) {
      ++straight;
      EXPECT_NEAR(d.x, 0.0, 1e-12);  // on the tangent circle both cylinders share
    }
  }
  EXPECT_EQ(straight, 7);
  // -x's frame: a = (0, 1, 0), b = w x a = (0, 0, -1). Its samples at 0 and
  // 22.5 degrees, (0, cos phi, -sin phi) moved cos phi along -x, come first.
  const TubeVec first = cut.points[cut.vertices[cut.loops[0][0]].point];
  const TubeVec second = cut.points[cut.vertices[cut.loops[0][1]].point];
  const double c = std::cos(M_PI / 8), s = std::sin(M_PI / 8);
  for (const auto& [got, want] :
       std::vector<std::pair<TubeVec, TubeVec>>{{first, {-1, 1, 0}}, {second, {-c, c, -s}}}) {
    EXPECT_NEAR(got.x, want.x, 1e-12);
    EXPECT_NEAR(got.y, want.y, 1e-12);
    EXPECT_NEAR(got.z, want.z, 1e-12);
  }
}

// Where the cut would run past how far a cone may be cut, or one cone's side
// lies inside another's all along, there is no local cut.
TEST(NodeCut, RefusesCutsBeyondReach) {
  NodeCut cut;
  // Two branches 4 degrees apart: their cut runs about r / tan 2 = 14 r along them.
  const std::vector<NodeCone> close = {cone({0, -1, 0}, 0, 3), cone(unit(0.035, 1, 0), 0, 3),
                                       cone(unit(-0.035, 1, 0), 0, 3)};
  EXPECT_FALSE(cut_node({0, 0, 0}, 1.0, close, 16, cut));
  // A thin cone inside a thick one's side all the way.
  const std::vector<NodeCone> inside = {cone({0, -1, 0}, 0, 3), cone({1, 0, 0}, 0.9, 3),
                                        cone(unit(1, 0.01, 0), -0.2, 3)};
  EXPECT_FALSE(cut_node({0, 0, 0}, 1.0, inside, 16, cut));
  EXPECT_FALSE(cut_node({0, 0, 0}, 1.0, {cone({1, 0, 0}, 0, 3)}, 16, cut));
}

}  // namespace
}  // namespace klyx
