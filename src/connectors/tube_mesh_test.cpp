#include "connectors/tube_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace klyx {
namespace {

constexpr double PI = 3.14159265358979323846;

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec add(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec scaled(const Vec& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec position(const MeshVertex& v) { return {v.x, v.y, v.z}; }
Vec normal(const MeshVertex& v) { return {v.nx, v.ny, v.nz}; }
Vec centre(const DotRecord& d) { return {d.x, d.y, d.z}; }

// Keeps everything the builder hands on, and notes any breach of the sink's
// contract (a triangle naming a vertex not yet added or outside its piece, a
// handed vertex that is not the stored one, a piece begun twice, a point's
// number out of turn or shared by vertices at different places).
struct StoringSink : MeshSink {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint32_t> first_at;  // for each point number, its first vertex
  std::vector<int> vertex_piece;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<int> triangle_piece;
  int pieces = 0;
  bool in_piece = false;
  std::vector<std::string> faults;

  void begin_piece() override {
    if (in_piece) faults.push_back("piece begun inside a piece");
    in_piece = true;
    ++pieces;
  }
  void add_vertex(const MeshVertex& v) override {
    if (!in_piece) faults.push_back("vertex outside a piece");
    if (v.position == first_at.size()) {
      first_at.push_back(static_cast<std::uint32_t>(vertices.size()));
    } else if (v.position > first_at.size()) {
      faults.push_back("point numbered out of turn");
    } else {
      const MeshVertex& w = vertices[first_at[v.position]];
      if (w.x != v.x || w.y != v.y || w.z != v.z) faults.push_back("one point number, two places");
    }
    vertices.push_back(v);
    vertex_piece.push_back(pieces - 1);
  }
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex& va,
                    const MeshVertex& vb, const MeshVertex& vc) override {
    if (!in_piece) faults.push_back("triangle outside a piece");
    const std::uint32_t ids[3] = {a, b, c};
    const MeshVertex* handed[3] = {&va, &vb, &vc};
    for (int i = 0; i < 3; ++i) {
      if (ids[i] >= vertices.size()) {
        faults.push_back("triangle names a vertex not yet added");
        return;
      }
      const MeshVertex& stored = vertices[ids[i]];
      if (stored.x != handed[i]->x || stored.y != handed[i]->y || stored.z != handed[i]->z ||
          stored.nx != handed[i]->nx || stored.r != handed[i]->r) {
        faults.push_back("handed vertex differs from the stored one");
      }
      if (vertex_piece[ids[i]] != pieces - 1) faults.push_back("triangle spans two pieces");
    }
    triangles.push_back({a, b, c});
    triangle_piece.push_back(pieces - 1);
  }
  void end_piece() override {
    if (!in_piece) faults.push_back("piece ended twice");
    in_piece = false;
  }
};

// The walk's forms, as the driver makes its calls.
struct Form {
  bool m = false;   // groups are separate chains
  bool c = false;   // ring
  bool t = false;   // connectors only
  bool p = false;   // spheres only
  bool c1 = false;  // cylinders only
  std::string name() const {
    std::string s;
    if (m) s += "/m";
    if (c) s += "/c";
    if (t) s += "/t";
    if (p) s += "/p";
    if (c1) s += "/c1";
    return s.empty() ? "plain" : s;
  }
};

struct Dot {
  DotRecord d;
  bool new_group = false;  // an empty line comes before it
};

bool same_place(const DotRecord& a, const DotRecord& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Feeds the chain to the builder in the driver's order.
void drive(TubeBuilder& b, const std::vector<Dot>& chain, const Form& form) {
  if (!form.t) tube_dot(b, chain[0].d);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (!chain[i].new_group || !form.m) {
      if (!form.p) tube_connect(b, chain[i - 1].d, chain[i].d);
    } else {
      tube_group_break(b);
    }
    if (!form.t) tube_dot(b, chain[i].d);
  }
  if (form.c && !form.p && !same_place(chain.back().d, chain[0].d)) {
    tube_connect(b, chain.back().d, chain[0].d);
  }
  tube_finish(b);
}

struct Mesh {
  StoringSink sink;
  TubeBuilder builder;
};

void build(Mesh& mesh, const std::vector<Dot>& chain, const Form& form, int sides) {
  TubeOptions options;
  options.sides = sides;
  options.caps = !form.t;
  options.closed = form.c;
  options.cylinders = form.c1;
  tube_begin(mesh.builder, options, mesh.sink);
  drive(mesh.builder, chain, form);
}

std::vector<Dot> dots(std::initializer_list<DotRecord> records) {
  std::vector<Dot> chain;
  for (const DotRecord& r : records) chain.push_back({r, false});
  return chain;
}

// The triangles' edges between points (a crease's two vertices are one point),
// each directed edge with the number of triangles that have it.
std::map<std::pair<std::uint32_t, std::uint32_t>, int> point_edges(const StoringSink& sink) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (const auto& t : sink.triangles) {
    for (int i = 0; i < 3; ++i) {
      ++edges[{sink.vertices[t[i]].position, sink.vertices[t[(i + 1) % 3]].position}];
    }
  }
  return edges;
}

// Every directed edge of each piece once, and its reverse once: closed and
// consistently oriented. With `open_allowed`, an edge may lack its reverse
// (the rim of an open end) but still may not repeat.
std::string edge_fault(const StoringSink& sink, bool open_allowed = false) {
  const auto edges = point_edges(sink);
  for (const auto& [edge, count] : edges) {
    if (count != 1) return "edge used " + std::to_string(count) + " times in one direction";
    if (!open_allowed && edges.count({edge.second, edge.first}) == 0)
      return "edge without its pair";
  }
  return "";
}

int open_edges(const StoringSink& sink) {
  const auto edges = point_edges(sink);
  int open = 0;
  for (const auto& entry : edges) open += edges.count({entry.first.second, entry.first.first}) == 0;
  return open;
}

bool near(const Vec& a, const Vec& b, double tol = 1e-12) { return norm(sub(a, b)) <= tol; }

int count_vertices(const StoringSink& sink, const Vec& p, const Vec& n, double tol = 1e-12) {
  int found = 0;
  for (const MeshVertex& v : sink.vertices) {
    found += near(position(v), p, tol) && near(normal(v), n, tol);
  }
  return found;
}

int count_on_sphere(const StoringSink& sink, const Vec& c, double r) {
  int found = 0;
  for (const MeshVertex& v : sink.vertices)
    found += std::fabs(norm(sub(position(v), c)) - r) < 1e-12;
  return found;
}

// Every triangle faces the way its vertices' normals say.
bool faces_outward(const StoringSink& sink) {
  for (const auto& t : sink.triangles) {
    const Vec a = position(sink.vertices[t[0]]), b = position(sink.vertices[t[1]]),
              c = position(sink.vertices[t[2]]);
    const Vec face = cross(sub(b, a), sub(c, a));
    const Vec mean = add(add(normal(sink.vertices[t[0]]), normal(sink.vertices[t[1]])),
                         normal(sink.vertices[t[2]]));
    if (dot(face, mean) <= 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Hand-derived cases. At sides N the ring angle is 360/N; the first frame of a
// chain along x is a = y, b = z, so ring vertex k lies in direction
// cos(k 360/N) y + sin(k 360/N) z. A cap climbs from the tangent circle to the
// pole in ceil(span / (360/N)) steps.

TEST(TubeMesh, StraightCylinderAtFourSides) {
  // Radius 1 from (0,0,0) to (2,0,0): the tangent circles are the rings at x = 0
  // and x = 2; each cap spans 90 degrees = one step at 4 sides, so it is a fan
  // from the ring to the pole. 4 + 1 + 4 + 1 vertices; 4 + 8 + 4 triangles.
  Mesh mesh;
  build(mesh, dots({{0, 0, 0, 1}, {2, 0, 0, 1}}), Form{}, 4);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  ASSERT_EQ(s.vertices.size(), 10u);
  EXPECT_EQ(s.triangles.size(), 16u);
  EXPECT_EQ(s.pieces, 1);
  struct Expected {
    Vec p, n;
  };
  const Expected expected[] = {{{0, 1, 0}, {0, 1, 0}},   {{0, 0, 1}, {0, 0, 1}},
                               {{0, -1, 0}, {0, -1, 0}}, {{0, 0, -1}, {0, 0, -1}},
                               {{-1, 0, 0}, {-1, 0, 0}}, {{2, 1, 0}, {0, 1, 0}},
                               {{2, 0, 1}, {0, 0, 1}},   {{2, -1, 0}, {0, -1, 0}},
                               {{2, 0, -1}, {0, 0, -1}}, {{3, 0, 0}, {1, 0, 0}}};
  for (const Expected& e : expected) {
    EXPECT_EQ(count_vertices(s, e.p, e.n), 1) << e.p[0] << " " << e.p[1] << " " << e.p[2];
  }
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
  // Four triangles meet at each pole, eight make the side.
  int at_poles = 0;
  for (const auto& t : s.triangles) {
    for (std::uint32_t i : t) at_poles += std::fabs(s.vertices[i].x - 1.0) == 2.0;
  }
  EXPECT_EQ(at_poles, 8);
  EXPECT_EQ(mesh.builder.vertices, 10u);
  EXPECT_EQ(mesh.builder.triangles, 16u);
  EXPECT_EQ(mesh.builder.pieces, 1u);
}

TEST(TubeMesh, StraightChainSharesOneRingAtEachDot) {
  // No turn and no change of taper: one ring at the middle dot serves both
  // connectors, so each connector costs 2N triangles.
  Mesh mesh;
  build(mesh, dots({{0, 0, 0, 1}, {2, 0, 0, 1}, {4, 0, 0, 1}}), Form{}, 4);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  EXPECT_EQ(s.vertices.size(), 14u);
  EXPECT_EQ(s.triangles.size(), 24u);
  EXPECT_EQ(count_vertices(s, {2, 0, 1}, {0, 0, 1}), 1);
  EXPECT_EQ(edge_fault(s), "");
}

TEST(TubeMesh, RightAngleCornerIsCutOnTheMitrePlane) {
  // Equal radii 1, a 90 degree turn at P = (4,0,0) from +x to +y, 16 sides. The
  // incoming frame is a = y, b = z; the outgoing one turned about z: a = -x, b = z.
  // The tangent circles x = 4 and y = 0 cross at (4,0,+-1). Inside the corner
  // (cos phi > 0) the cylinders meet on the mitre plane x + y = 4: the incoming
  // side at angle phi, (4 - s, cos phi, sin phi), reaches it at s = cos phi, so
  // the cut is the half ellipse (4 - cos phi, cos phi, sin phi), semi-axes sqrt 2
  // (towards (3,1,0)) and 1 (towards z), from k = 13 round to k = 3: 7 points,
  // each put in twice, with the incoming normal (0, cos, sin) and the outgoing
  // (-cos, 0, sin). k = 4 and 12 fall on the crossings and are theirs. Outside
  // the corner the sphere keeps a lune: 4 steps of 22.5 degrees from one tangent
  // circle to the other, 5 rows (both circles and 3 between) of the 7 points
  // k = 5..11, from crossing to crossing: 2 + 35 vertices on the sphere, and
  // 4 rows of 2 x 6 + 2 triangles. Each cylinder's end is then the 16 angles of
  // its start, so its strip is 32 triangles; each end cap is its 16-ring, 3 rings
  // and a pole (65 vertices, 3 x 32 + 16 = 112 triangles).
  Mesh mesh;
  build(mesh, dots({{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 4, 0, 1}}), Form{}, 16);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  EXPECT_EQ(count_on_sphere(s, {4, 0, 0}, 1), 37);
  EXPECT_EQ(count_vertices(s, {4, 0, 1}, {0, 0, 1}), 1);
  EXPECT_EQ(count_vertices(s, {4, 0, -1}, {0, 0, -1}), 1);
  int on_cut = 0;
  for (int k : {13, 14, 15, 0, 1, 2, 3}) {
    const double c = std::cos(k * PI / 8), sn = std::sin(k * PI / 8);
    const Vec p{4 - c, c, sn};
    EXPECT_EQ(count_vertices(s, p, {0, c, sn}), 1) << k;
    EXPECT_EQ(count_vertices(s, p, {-c, 0, sn}), 1) << k;
  }
  for (const MeshVertex& v : s.vertices) {
    if (std::fabs(norm(sub(position(v), {4, 0, 0})) - 1) < 1e-12) continue;
    if (std::fabs(v.x + v.y - 4) > 1e-12) continue;
    // On the mitre plane: the ellipse in its own axes ((-1,1,0)/sqrt 2, z).
    const double major = (v.y - (v.x - 4)) / std::sqrt(2.0);
    EXPECT_NEAR(major * major / 2 + v.z * v.z, 1, 1e-12);
    ++on_cut;
  }
  EXPECT_EQ(on_cut, 14);
  EXPECT_EQ(s.vertices.size(), 65u + 2 + 35 + 14 + 65);
  EXPECT_EQ(s.triangles.size(), 112u + 32 + 4 * 14 + 32 + 112);
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
}

TEST(TubeMesh, CutsThatMeetOnTheConnectorBetweenLeaveItWhereTheyCross) {
  // Radius 1 throughout, in the plane z = 0: from P0 = (-1.5, sqrt 3, 0) down to
  // A = (-0.5, 0, 0), along x to B = (0.5, 0, 0), up to N = (1.5, sqrt 3, 0): two
  // 60 degree turns the same way, each cut tan 30 = 0.577 deep, together more
  // than the connector's 1. The cuts lie on the mitre planes y = sqrt 3 (x + 0.5)
  // at A and y = -sqrt 3 (x - 0.5) at B; on the middle cylinder (y^2 + z^2 = 1)
  // they cross where both hold, at (0, sqrt 3 / 2, +-1/2): the middle side is
  // left only below y = sqrt 3 / 2. Above, the cone before and the cone after,
  // mirror images in x = 0, meet on that plane: the cone before's axis crosses it
  // at (0, -sqrt 3 / 2, 0) at 30 degrees, so they meet on the ellipse
  // (y + sqrt 3 / 2)^2 / 4 + z^2 = 1 (semi-axes 1 / sin 30 = 2 and 1), from one
  // crossing point to the other over its top (0, 2 - sqrt 3 / 2, 0).
  // The cone before's frame is a = z, b = u x z = (-sqrt 3 / 2, -1/2, 0); its
  // side at angle phi, e = (-sqrt 3 / 2 sin, -sin / 2, cos), meets A's plane at
  // (-0.5 - tan 30 sin, -sin, cos), past B's plane where sqrt 3 x + y > sqrt 3 / 2,
  // that is sin phi < -sqrt 3 / 2: k = 11, 12, 13 of 16. Those sides go on to
  // x = 0, at (0, -2 sin - sqrt 3 / 2, cos) with the cone before's normal e and
  // the cone after's, its mirror image (sqrt 3 / 2 sin, -sin / 2, cos). The two
  // crossing points carry three normals: the middle cylinder's (0, sqrt 3 / 2,
  // +-1/2), the cone before's (3/4, sqrt 3 / 4, +-1/2) and the cone after's
  // (-3/4, sqrt 3 / 4, +-1/2). Nothing else of the tube lies on x = 0 (A's
  // sphere shows only at x < -0.5, B's at x > 0.5, the middle's cuts at x = 0
  // would need sin phi = -sqrt 3 / 2 on a sample).
  const double h = std::sqrt(3.0) / 2;
  Mesh mesh;
  build(mesh, dots({{-1.5, 2 * h, 0, 1}, {-0.5, 0, 0, 1}, {0.5, 0, 0, 1}, {1.5, 2 * h, 0, 1}}),
        Form{}, 16);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  for (double z : {0.5, -0.5}) {
    EXPECT_EQ(count_vertices(s, {0, h, z}, {0, h, z}), 1) << z;
    EXPECT_EQ(count_vertices(s, {0, h, z}, {0.75, h / 2, z}), 1) << z;
    EXPECT_EQ(count_vertices(s, {0, h, z}, {-0.75, h / 2, z}), 1) << z;
  }
  for (int k : {11, 12, 13}) {
    const double c = std::cos(k * PI / 8), sn = std::sin(k * PI / 8);
    const Vec p{0, -2 * sn - h, c};
    EXPECT_EQ(count_vertices(s, p, {-h * sn, -sn / 2, c}), 1) << k;
    EXPECT_EQ(count_vertices(s, p, {h * sn, -sn / 2, c}), 1) << k;
  }
  int on_plane = 0;
  for (const MeshVertex& v : s.vertices) {
    if (std::fabs(v.x) < 1e-12) {
      ++on_plane;
      EXPECT_NEAR((v.y + h) * (v.y + h) / 4 + v.z * v.z, 1, 1e-12);
      EXPECT_GT(v.y, h - 1e-12);
    }
    // The middle cylinder's side (normal across x) stays below the crossings.
    const bool middle = std::fabs(v.nx) < 1e-12 && std::fabs(v.x) < 0.5 &&
                        std::fabs(v.y * v.y + v.z * v.z - 1) < 1e-12;
    if (middle) {
      EXPECT_LT(v.y, h + 1e-12) << v.x << " " << v.z;
    }
  }
  EXPECT_EQ(on_plane, 6 + 6);
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
}

TEST(TubeMesh, DotsFinerThanTheSagTakeRingsWhereTheirRaysLeaveTheUnion) {
  // Radius 1, four sides: P0 = (-L, 0, 0), P1 = (0, e, 0), P2 = (L, 0, 0) with
  // L = 0.001 and e = 0.00001, connectors far shorter than the chord's sag
  // (1 - cos 45 = 0.29). P1's turn, 2 atan(e / L), is cut e / L = 0.01 deep,
  // ten connectors: the cut runs past both. The chain's first frame is a = z
  // (u has no z), so the joint's ring about the half-way axis x has its rays
  // from P1 along z, -y, -z, y:
  // - along -y, (0, e - t, 0): a cylinder's side needs t = l / L (l = |P1 - P0|),
  //   but there its point lies behind P0's end (along its axis, L^2 + e^2 - e t
  //   < 0 once t > l^2 / e = 0.1); P1's sphere ends at t = 1, P0's and P2's at
  //   t = e + sqrt(1 - L^2), which is more: the ring's point is
  //   (0, -sqrt(1 - L^2), 0), on the circle where P0's and P2's spheres meet
  //   (pieces that share no dot), with the normal of either, (+-L, -sqrt(1 - L^2), 0);
  // - along +-z, (0, e, +-t): every piece ends by t = 1, P1's sphere and both
  //   cylinders' ends there: (0, e, +-1), normal (0, 0, +-1);
  // - along y, (0, e + t, 0): past both cylinders' ends, P0's and P2's spheres
  //   end at sqrt(1 - L^2) - e: (0, 1 + e, 0), normal y.
  // The chain's start ring waits for the joint and takes the same axis: its ray
  // from P0 along y, (-L, t, 0), leaves cylinder 01's side only past P0's end
  // (t > 0.1) and P1's sphere at t = e + sqrt(1 - L^2) > 1: the point
  // (-L, e + sqrt(1 - L^2), 0), normal (-L, sqrt(1 - L^2), 0).
  const double L = 0.001, e = 0.00001, l = std::hypot(L, e), root = std::sqrt(1 - L * L);
  Mesh mesh;
  build(mesh, dots({{-L, 0, 0, 1}, {0, e, 0, 1}, {L, 0, 0, 1}}), Form{}, 4);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  EXPECT_EQ(count_vertices(s, {0, -root, 0}, {L, -root, 0}) +
                count_vertices(s, {0, -root, 0}, {-L, -root, 0}),
            1);
  for (double z : {1.0, -1.0}) EXPECT_EQ(count_vertices(s, {0, e, z}, {0, 0, z}), 1) << z;
  EXPECT_EQ(count_vertices(s, {0, 1 + e, 0}, {0, 1, 0}), 1);
  EXPECT_EQ(count_vertices(s, {-L, e + root, 0}, {-L, root, 0}), 1);
  // No vertex inside any sphere or either cylinder (along its axis within its
  // length and nearer the axis than 1).
  const Vec p[3] = {{-L, 0, 0}, {0, e, 0}, {L, 0, 0}};
  for (const MeshVertex& v : s.vertices) {
    const Vec x = position(v);
    for (const Vec& c : p) EXPECT_GT(norm(sub(x, c)), 1 - 1e-12) << x[0] << " " << x[1];
    for (int i = 0; i < 2; ++i) {
      const Vec u = scaled(sub(p[i + 1], p[i]), 1 / l);
      const double along = dot(sub(x, p[i]), u);
      if (along > 1e-12 && along < l - 1e-12) {
        EXPECT_GT(norm(cross(sub(x, p[i]), u)), 1 - 1e-12) << x[0] << " " << x[1];
      }
    }
  }
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
}

TEST(TubeMesh, GentleTurnEndsBothConesOnOneLoop) {
  // A 20 degree turn about z at 16 sides fits in one step: no lune rows; both
  // cylinders end on one loop on the plane where they meet. Inside the turn
  // (k = 13..3) the loop is their cut: k = 0 (e = y) at depth
  // sin 20 / (1 + cos 20) = tan 10, (4 - tan 10, 1, 0), with normals y and
  // (-sin 20, cos 20, 0). Outside (k = 4..12) it is the sphere's great circle
  // half-way: k = 8 (e = -y) at (4 + sin 10, -cos 10, 0). 9 + 2 x 7 vertices;
  // each cylinder 2 x 16 triangles, as many as without the cut.
  const double turn = 20 * PI / 180;
  Mesh mesh;
  build(mesh,
        dots({{0, 0, 0, 1}, {4, 0, 0, 1}, {4 + 4 * std::cos(turn), 4 * std::sin(turn), 0, 1}}),
        Form{}, 16);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  EXPECT_EQ(count_on_sphere(s, {4, 0, 0}, 1), 9);
  const double c = std::cos(turn / 2), sn = std::sin(turn / 2), t = std::tan(turn / 2);
  EXPECT_EQ(count_vertices(s, {4 + sn, -c, 0}, {sn, -c, 0}), 1);
  EXPECT_EQ(count_vertices(s, {4 - t, 1, 0}, {0, 1, 0}), 1);
  EXPECT_EQ(count_vertices(s, {4 - t, 1, 0}, {-std::sin(turn), std::cos(turn), 0}), 1);
  EXPECT_EQ(s.vertices.size(), 65u + 9 + 14 + 65);
  EXPECT_EQ(s.triangles.size(), 112u + 32u + 32u + 112u);
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
}

TEST(TubeMesh, TaperedAndHairpinTurnsAreCutOnTheirPlanes) {
  // Tapered: from (-4,0,0) radius 2 to P = (0,0,0) radius 1, then a cylinder
  // along +y. The incoming cone has sin a = 1/4, cos a = sqrt 15 / 4, so
  // tau_in = (1/4 - x) / (sqrt 15 / 4) and tau_out = y: they meet on the plane
  // 4x + sqrt 15 y = 1. Its tangent circle x = 1/4 crosses the cylinder's y = 0
  // at (1/4, 0, +-sqrt 15 / 4). The incoming side at angle 0 (e = y) runs from
  // (1/4, sqrt 15 / 4, 0) along (-sqrt 15 / 4, 1/4, 0) and meets the plane after
  // sqrt 15 / 3, at (-1, sqrt 15 / 3, 0): normal (1/4, sqrt 15 / 4, 0) on the cone,
  // (-1, 0, 0) on the cylinder (1 from its axis, the y axis). Inside the turn (k = 13..3 of 16) 7
  // such points, each twice.
  {
    Mesh mesh;
    build(mesh, dots({{-4, 0, 0, 2}, {0, 0, 0, 1}, {0, 4, 0, 1}}), Form{}, 16);
    const StoringSink& s = mesh.sink;
    ASSERT_TRUE(s.faults.empty()) << s.faults[0];
    const double q = std::sqrt(15.0);
    EXPECT_EQ(count_vertices(s, {0.25, 0, q / 4}, {0.25, 0, q / 4}), 1);
    EXPECT_EQ(count_vertices(s, {0.25, 0, -q / 4}, {0.25, 0, -q / 4}), 1);
    EXPECT_EQ(count_vertices(s, {-1, q / 3, 0}, {0.25, q / 4, 0}), 1);
    EXPECT_EQ(count_vertices(s, {-1, q / 3, 0}, {-1, 0, 0}), 1);
    int on_plane = 0;
    for (const MeshVertex& v : s.vertices) {
      const bool on_sphere = std::fabs(norm(position(v)) - 1) < 1e-12;
      on_plane += !on_sphere && std::fabs(4 * v.x + q * v.y - 1) < 1e-12;
    }
    EXPECT_EQ(on_plane, 14);
    EXPECT_EQ(edge_fault(s), "");
    EXPECT_TRUE(faces_outward(s));
  }
  // A 179 degree hairpin of radius 1 with connectors of 300: the cylinders meet
  // on the plane through P across (x + u_out) / 2, and the side at angle 0 (e = y,
  // towards the turn) only after sin 179 / (1 + cos 179) = tan 89.5 = 114.59.
  {
    const double turn = 179 * PI / 180;
    const Vec out{std::cos(turn), std::sin(turn), 0};
    Mesh mesh;
    build(mesh, dots({{-300, 0, 0, 1}, {0, 0, 0, 1}, {300 * out[0], 300 * out[1], 0, 1}}), Form{},
          16);
    const StoringSink& s = mesh.sink;
    ASSERT_TRUE(s.faults.empty()) << s.faults[0];
    const double depth = std::tan(89.5 * PI / 180);
    // 1 + cos 179 cancels: the depth is good to about 1e-12 of itself.
    EXPECT_EQ(count_vertices(s, {-depth, 1, 0}, {0, 1, 0}, 1e-9), 1);
    EXPECT_EQ(count_vertices(s, {-depth, 1, 0}, {-out[1], out[0], 0}, 1e-9), 1);
    const Vec across = add(Vec{1, 0, 0}, out);
    int on_plane = 0;
    for (const MeshVertex& v : s.vertices) {
      const bool on_sphere = std::fabs(norm(position(v)) - 1) < 1e-12;
      on_plane += !on_sphere && std::fabs(dot(position(v), across)) < 1e-12 * norm(across) * depth;
    }
    EXPECT_EQ(on_plane, 14);
    EXPECT_EQ(edge_fault(s), "");
    EXPECT_TRUE(faces_outward(s));
  }
  // A zigzag of two 150 degree turns, radius 1, connectors of 5: each cut
  // reaches tan 75 = 3.73 along the side towards its turn, past the middle
  // connector's half, but the two turns lie on its opposite sides, so the cuts
  // never meet: both are made. The first joint's side at angle 0 (e = y) is cut
  // at (-tan 75, 1, 0), normal y on the incoming cylinder.
  {
    const double t = 150 * PI / 180;
    const Vec d3{5 * std::cos(t), 5 * std::sin(t), 0};
    Mesh mesh;
    build(mesh, dots({{-5, 0, 0, 1}, {0, 0, 0, 1}, {d3[0], d3[1], 0, 1}, {d3[0] + 5, d3[1], 0, 1}}),
          Form{}, 16);
    const StoringSink& s = mesh.sink;
    ASSERT_TRUE(s.faults.empty()) << s.faults[0];
    const double depth = std::tan(75 * PI / 180);
    EXPECT_EQ(count_vertices(s, {-depth, 1, 0}, {0, 1, 0}, 1e-9), 1);
    // The second joint, the same turned half a turn about z and moved to d3:
    // its outgoing side at angle pi (e = -y) is cut at d3 + (tan 75, -1, 0).
    EXPECT_EQ(count_vertices(s, {d3[0] + depth, d3[1] - 1, 0}, {0, -1, 0}, 1e-9), 1);
    EXPECT_EQ(edge_fault(s), "");
    EXPECT_TRUE(faces_outward(s));
  }
}

TEST(TubeMesh, ConeRingsSitAtTheTangentHeights) {
  // Radii 2 and 1, length 4: sin(alpha) = 1/4. The tangent circles are at
  // x = 2/4 = 0.5 with radius 2 cos(alpha) = sqrt(15)/2, and at x = 4 + 1/4
  // with radius sqrt(15)/4; their normals are (1/4, sqrt(15)/4 e). The start
  // cap spans 90 + 14.48 degrees (5 steps of 22.5), the end cap 90 - 14.48 (4).
  Mesh mesh;
  build(mesh, dots({{0, 0, 0, 2}, {4, 0, 0, 1}}), Form{}, 16);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  const double cos_a = std::sqrt(15.0) / 4;
  std::vector<std::uint32_t> big, small;
  for (std::uint32_t i = 0; i < s.vertices.size(); ++i) {
    const MeshVertex& v = s.vertices[i];
    const double radial = std::hypot(v.y, v.z);
    const Vec expected_normal = {0.25, cos_a * v.y / radial, cos_a * v.z / radial};
    if (std::fabs(v.x - 0.5) < 1e-12 && std::fabs(radial - 2 * cos_a) < 1e-12 &&
        near(normal(v), expected_normal)) {
      big.push_back(i);
    }
    if (std::fabs(v.x - 4.25) < 1e-12 && std::fabs(radial - cos_a) < 1e-12 &&
        near(normal(v), expected_normal)) {
      small.push_back(i);
    }
  }
  EXPECT_EQ(big.size(), 16u);
  EXPECT_EQ(small.size(), 16u);
  // The cone's strip joins exactly these two rings.
  const auto in = [](const std::vector<std::uint32_t>& ring, std::uint32_t i) {
    return std::find(ring.begin(), ring.end(), i) != ring.end();
  };
  int strip = 0;
  for (const auto& t : s.triangles) {
    int on_big = 0, on_small = 0;
    for (std::uint32_t i : t) on_big += in(big, i), on_small += in(small, i);
    strip += on_big + on_small == 3 && on_big > 0 && on_small > 0;
  }
  EXPECT_EQ(strip, 32);
  EXPECT_EQ(s.vertices.size(), (16u + 4 * 16 + 1) + (16u + 3 * 16 + 1));
  EXPECT_EQ(s.triangles.size(), (4u * 32 + 16) + 32 + (3u * 32 + 16));
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
}

TEST(TubeMesh, DotInsideItsNeighbourAddsNothingAtAChainsEnd) {
  // A whole sphere at 16 sides: 8 steps of 22.5 from pole to pole, 7 rings and
  // 2 poles = 114 vertices, 6 x 32 + 2 x 16 = 224 triangles. A cylinder of
  // radius 1 or 2 with its two caps: 65 + 65 vertices, 112 + 32 + 112 triangles.
  struct Case {
    const char* name;
    std::vector<Dot> chain;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // vertices, triangles
  };
  const Case cases[] = {
      {"small inside big", dots({{0, 0, 0, 3}, {1, 0, 0, 1}}), {{114, 224}}},
      {"big around small", dots({{0, 0, 0, 1}, {0.5, 0, 0, 2}}), {{114, 224}}},
      {"same place, other radius", dots({{0, 0, 0, 1}, {0, 0, 0, 2}}), {{114, 224}}},
      // Touching inside (|r1 - r2| = L) has no cone either.
      {"touching inside", dots({{0, 0, 0, 2}, {1, 0, 0, 1}}), {{114, 224}}},
      {"first dot held", dots({{0, 0, 0, 1}, {0.5, 0, 0, 2}, {6, 0, 0, 2}}), {{130, 256}}},
      {"last dot held", dots({{0, 0, 0, 1}, {5, 0, 0, 1}, {5.5, 0, 0, 0.25}}), {{130, 256}}},
      // A chain's first dot holding the next: one piece. The cylinder from the
      // held dot leaves the big sphere on x = sqrt 8; the sphere is a band
      // from its back pole (-3,0,0) to that circle, 180 - asin(1/3) = 160.5
      // degrees: 8 rows (the pole, 7 rings, the circle, 16 x 2 there), 16 + 7 x 32
      // triangles. Then the cylinder (32) and its end: the ring, 3 rings and a
      // pole (65 vertices, 112 triangles).
      {"then a tube",
       dots({{0, 0, 0, 3}, {1, 0, 0, 1}, {6, 0, 0, 1}}),
       {{1 + 7 * 16 + 32 + 65, 16 + 7 * 32 + 32 + 112}}},
  };
  for (const Case& c : cases) {
    Mesh mesh;
    build(mesh, c.chain, Form{}, 16);
    const StoringSink& s = mesh.sink;
    ASSERT_TRUE(s.faults.empty()) << c.name << ": " << s.faults[0];
    ASSERT_EQ(s.pieces, static_cast<int>(c.pieces.size())) << c.name;
    for (int p = 0; p < s.pieces; ++p) {
      EXPECT_EQ(std::count(s.vertex_piece.begin(), s.vertex_piece.end(), p),
                static_cast<long>(c.pieces[p].first))
          << c.name << " piece " << p;
      EXPECT_EQ(std::count(s.triangle_piece.begin(), s.triangle_piece.end(), p),
                static_cast<long>(c.pieces[p].second))
          << c.name << " piece " << p;
    }
    EXPECT_EQ(edge_fault(s), "") << c.name;
  }
  // The held dot's sphere is gone: every vertex on the holder's sphere or the cylinder.
  Mesh held;
  build(held, dots({{0, 0, 0, 1}, {5, 0, 0, 1}, {5.5, 0, 0, 0.25}}), Form{}, 16);
  EXPECT_EQ(count_on_sphere(held.sink, {5.5, 0, 0}, 0.25), 0);
  EXPECT_EQ(count_on_sphere(held.sink, {5, 0, 0}, 1), 65);

  // Inside a chain: (3,0,0) radius 1.5 holds both its neighbours. The
  // cylinder from the origin, radius 0.5, enters the big sphere on the circle
  // x = 3 - sqrt(1.5^2 - 0.5^2) = 3 - sqrt 2; the one to (5.5,0,0), radius 0.4,
  // leaves it on x = 3 + sqrt 2.09. Each circle's 16 points (frame a = y,
  // b = z) come twice, with the cylinder's normal and the sphere's; the held
  // spheres add nothing, and it is one piece.
  Mesh inside;
  build(inside,
        dots({{0, 0, 0, 0.5}, {2, 0, 0, 0.5}, {3, 0, 0, 1.5}, {3.5, 0, 0, 0.4}, {5.5, 0, 0, 0.4}}),
        Form{}, 16);
  const StoringSink& s = inside.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  EXPECT_EQ(s.pieces, 1);
  for (int k = 0; k < 16; ++k) {
    const double c = std::cos(k * PI / 8), sn = std::sin(k * PI / 8);
    const double in_x = -std::sqrt(2.0), out_x = std::sqrt(2.09);
    EXPECT_EQ(count_vertices(s, {3 + in_x, 0.5 * c, 0.5 * sn}, {0, c, sn}), 1) << k;
    EXPECT_EQ(count_vertices(s, {3 + in_x, 0.5 * c, 0.5 * sn},
                             {in_x / 1.5, 0.5 * c / 1.5, 0.5 * sn / 1.5}),
              1)
        << k;
    EXPECT_EQ(count_vertices(s, {3 + out_x, 0.4 * c, 0.4 * sn}, {0, c, sn}), 1) << k;
    EXPECT_EQ(count_vertices(s, {3 + out_x, 0.4 * c, 0.4 * sn},
                             {out_x / 1.5, 0.4 * c / 1.5, 0.4 * sn / 1.5}),
              1)
        << k;
  }
  EXPECT_EQ(count_on_sphere(s, {2, 0, 0}, 0.5), 0);
  EXPECT_EQ(count_on_sphere(s, {3.5, 0, 0}, 0.4), 0);
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
}

TEST(TubeMesh, RingOnASquareHasNoCap) {
  // Four right-angle joints cut as at the corner (51 vertices a dot, 37 of them
  // on its sphere, and 4 x 14 triangles in the lune), four connectors of 32:
  // one closed piece, a torus (V - E + F = 0). The same whether the data comes back to its first
  // dot itself or the closing connection does, and with or without caps.
  const std::vector<Dot> square = dots({{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 4, 0, 1}, {0, 4, 0, 1}});
  std::vector<Dot> back = square;
  back.push_back(square[0]);
  struct Case {
    const char* name;
    const std::vector<Dot>* chain;
    Form form;
  };
  Form ring;
  ring.c = true;
  Form ring_open_ends = ring;
  ring_open_ends.t = true;
  const Case cases[] = {{"closing connection", &square, ring},
                        {"data comes back", &back, ring},
                        {"under /t", &square, ring_open_ends}};
  for (const Case& c : cases) {
    Mesh mesh;
    build(mesh, *c.chain, c.form, 16);
    const StoringSink& s = mesh.sink;
    ASSERT_TRUE(s.faults.empty()) << c.name << ": " << s.faults[0];
    EXPECT_EQ(s.pieces, 1) << c.name;
    EXPECT_EQ(s.vertices.size(), 4 * 51u) << c.name;
    EXPECT_EQ(s.triangles.size(), 4 * 4 * 14u + 4 * 32u) << c.name;
    for (const Dot& d : square) EXPECT_EQ(count_on_sphere(s, centre(d.d), 1), 37) << c.name;
    EXPECT_EQ(edge_fault(s), "") << c.name;
    EXPECT_EQ(s.first_at.size() + s.triangles.size(), point_edges(s).size() / 2) << c.name;
  }
  // Without /c the same data is an open chain with two caps.
  Mesh open;
  build(open, back, Form{}, 16);
  EXPECT_EQ(open.sink.vertices.size(), 65u + 3 * 51 + 65u);
}

TEST(TubeMesh, OpenEndsAndLoneDots) {
  // /t: the cylinder's two rings and its strip, the rims left open (2 x 4
  // edges). /p: a whole sphere for each dot, one piece each; at 4 sides a
  // sphere is 2 steps of 90 degrees: 1 ring and 2 poles, 8 triangles.
  Form open_ends;
  open_ends.t = true;
  Mesh tube;
  build(tube, dots({{0, 0, 0, 1}, {2, 0, 0, 1}}), open_ends, 4);
  ASSERT_TRUE(tube.sink.faults.empty()) << tube.sink.faults[0];
  EXPECT_EQ(tube.sink.vertices.size(), 8u);
  EXPECT_EQ(tube.sink.triangles.size(), 8u);
  EXPECT_EQ(edge_fault(tube.sink, true), "");
  EXPECT_EQ(open_edges(tube.sink), 8);

  Form spheres;
  spheres.p = true;
  Mesh lone;
  build(lone, dots({{0, 0, 0, 1}, {2, 0, 0, 1}, {2, 0, 0, 1}, {4, 0, 0, -0.5}}), spheres, 4);
  const StoringSink& s = lone.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  EXPECT_EQ(s.pieces, 3);  // the repeated dot is skipped
  EXPECT_EQ(s.vertices.size(), 18u);
  EXPECT_EQ(s.triangles.size(), 24u);
  EXPECT_EQ(count_vertices(s, {4, 0, 0.5}, {0, 0, 1}), 1);  // radius taken by its size
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));

  // A chain of one dot is a whole sphere too; under /t it draws nothing.
  Mesh one;
  build(one, dots({{1, 2, 3, 1}}), Form{}, 4);
  EXPECT_EQ(one.sink.vertices.size(), 6u);
  Mesh none;
  build(none, dots({{1, 2, 3, 1}}), open_ends, 4);
  EXPECT_EQ(none.sink.vertices.size(), 0u);
  EXPECT_EQ(none.sink.pieces, 0);
}

TEST(TubeMesh, ConeToAPointEndsInItsTip) {
  // Radius 1 to radius 0: the ring at the tip is one vertex and the cone a fan
  // of N triangles; a tip inside the chain ends one piece and starts the next.
  Mesh mesh;
  build(mesh, dots({{0, 0, 0, 1}, {4, 0, 0, 0}}), Form{}, 4);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  // The cap behind the base spans 90 + 14.48 degrees: 2 steps of 90, so a pole,
  // one ring and the base ring; then the tip. 4 + 8 + 4 triangles.
  EXPECT_EQ(s.vertices.size(), 1u + 4 + 4 + 1);
  EXPECT_EQ(s.triangles.size(), 16u);
  EXPECT_EQ(count_vertices(s, {4, 0, 0}, {1, 0, 0}), 1);
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));
  Mesh pinched;
  build(pinched, dots({{0, 0, 0, 1}, {4, 0, 0, 0}, {8, 0, 0, 1}}), Form{}, 4);
  EXPECT_EQ(pinched.sink.pieces, 2);
  EXPECT_EQ(pinched.sink.vertices.size(), 20u);
  EXPECT_EQ(edge_fault(pinched.sink), "");
  Mesh thread;  // two points: no volume, nothing drawn
  build(thread, dots({{0, 0, 0, 0}, {4, 0, 0, 0}}), Form{}, 4);
  EXPECT_EQ(thread.sink.vertices.size(), 0u);
}

TEST(TubeMesh, CylindersEndInTheirFlatFaceWhereTheRadiusChanges) {
  // /c1 at 4 sides: radius 1 from (0,0,0) to (2,0,0) whose dot has radius 0.5.
  // The cylinder keeps radius 1: a cap at its start (ring and pole, 5
  // vertices), its rim at x = 2 with the side's normals and the centre of its
  // flat face, normal +x (5 more); 4 + 8 + 4 triangles. The smaller dot's
  // sphere is a piece of its own: 1 ring and 2 poles, 8 triangles.
  Form cylinders;
  cylinders.c1 = true;
  Mesh mesh;
  build(mesh, dots({{0, 0, 0, 1}, {2, 0, 0, 0.5}}), cylinders, 4);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  ASSERT_EQ(s.pieces, 2);
  EXPECT_EQ(std::count(s.vertex_piece.begin(), s.vertex_piece.end(), 0), 10);
  EXPECT_EQ(std::count(s.triangle_piece.begin(), s.triangle_piece.end(), 0), 16);
  EXPECT_EQ(std::count(s.vertex_piece.begin(), s.vertex_piece.end(), 1), 6);
  EXPECT_EQ(std::count(s.triangle_piece.begin(), s.triangle_piece.end(), 1), 8);
  EXPECT_EQ(count_vertices(s, {2, 1, 0}, {0, 1, 0}), 1);
  EXPECT_EQ(count_vertices(s, {2, 0, -1}, {0, 0, -1}), 1);
  EXPECT_EQ(count_vertices(s, {2, 0, 0}, {1, 0, 0}), 1);
  EXPECT_EQ(count_vertices(s, {2, 0, 0.5}, {0, 0, 1}), 1);
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));

  // A third dot of radius 0.5: the second piece starts at the middle dot with
  // the rest of its sphere, so that sphere is not drawn again.
  Mesh three;
  build(three, dots({{0, 0, 0, 1}, {2, 0, 0, 0.5}, {4, 0, 0, 0.5}}), cylinders, 4);
  ASSERT_EQ(three.sink.pieces, 2);
  EXPECT_EQ(three.sink.vertices.size(), 20u);
  EXPECT_EQ(three.sink.triangles.size(), 32u);
  EXPECT_EQ(edge_fault(three.sink), "");

  // A cylinder shorter than its radius leaves its first sphere's front beyond
  // its face: that sphere is a piece of its own too, reaching (1, 0, 0).
  Mesh short_one;
  build(short_one, dots({{0, 0, 0, 1}, {0.5, 0, 0, 0.25}}), cylinders, 4);
  EXPECT_EQ(short_one.sink.pieces, 3);
  EXPECT_EQ(count_vertices(short_one.sink, {1, 0, 0}, {1, 0, 0}), 1);
  EXPECT_EQ(edge_fault(short_one.sink), "");

  // Equal radii: the same tube as without /c1; under /t the face stays open.
  Mesh same;
  build(same, dots({{0, 0, 0, 1}, {2, 0, 0, 1}}), cylinders, 4);
  EXPECT_EQ(same.sink.vertices.size(), 10u);
  EXPECT_EQ(same.sink.pieces, 1);
  cylinders.t = true;
  Mesh open;
  build(open, dots({{0, 0, 0, 1}, {2, 0, 0, 0.5}}), cylinders, 4);
  EXPECT_EQ(open.sink.vertices.size(), 8u);
  EXPECT_EQ(open.sink.triangles.size(), 8u);
  EXPECT_EQ(open_edges(open.sink), 8);
}

TEST(TubeMesh, CylinderIntoALargerDotEndsWhereItEntersItsSphere) {
  // /c1: radius 0.6 from (-4,0,0) into the dot (0,0,0) of radius 1, whose
  // cylinder of radius 1 turns 30 degrees about z towards (4 cos 30, 4 sin 30, 0).
  // The thin cylinder meets the sphere where y^2 + z^2 = 0.36, at x = -0.8
  // (h = sqrt(1 - 0.36)), 53.13 degrees (atan2(0.8, 0.6)) below the great
  // circle x = 0; the next cylinder touches the sphere along the great circle
  // across its axis. At 4 sides: the start cap (pole and ring, 5 vertices, 4
  // triangles), the end circle twice (the cylinder's normals (0, y, z) / 0.6,
  // the sphere's (-0.8, y, z)), the side to it (8 triangles), one strip of the
  // band to the great circle (30 + 53.13 degrees is within one 90-degree step:
  // 4 vertices, 8 triangles), the next side (8), its end ring and cap (4 + 1
  // vertices, 4 triangles): 22 vertices, 32 triangles, one piece.
  Form cylinders;
  cylinders.c1 = true;
  const double c30 = std::cos(PI / 6), s30 = 0.5;
  const std::vector<Dot> turn30 = dots({{-4, 0, 0, 0.6}, {0, 0, 0, 1}, {4 * c30, 4 * s30, 0, 1}});
  Mesh four;
  build(four, turn30, cylinders, 4);
  const StoringSink& s = four.sink;
  ASSERT_TRUE(s.faults.empty()) << s.faults[0];
  EXPECT_EQ(s.pieces, 1);
  EXPECT_EQ(s.vertices.size(), 22u);
  EXPECT_EQ(s.triangles.size(), 32u);
  EXPECT_EQ(count_vertices(s, {-0.8, 0.6, 0}, {0, 1, 0}), 1);
  EXPECT_EQ(count_vertices(s, {-0.8, 0.6, 0}, {-0.8, 0.6, 0}), 1);
  EXPECT_EQ(count_vertices(s, {-0.8, 0, -0.6}, {0, 0, -1}), 1);
  EXPECT_EQ(count_vertices(s, {-0.8, 0, -0.6}, {-0.8, 0, -0.6}), 1);
  // The great circle: the first frame (y, z) turned 30 degrees about z.
  EXPECT_EQ(count_vertices(s, {-s30, c30, 0}, {-s30, c30, 0}), 1);
  EXPECT_EQ(count_vertices(s, {s30, -c30, 0}, {s30, -c30, 0}), 1);
  EXPECT_EQ(count_vertices(s, {0, 0, 1}, {0, 0, 1}), 1);
  EXPECT_EQ(edge_fault(s), "");
  EXPECT_TRUE(faces_outward(s));

  // At 16 sides the band takes ceil(83.13 / 22.5) = 4 steps: three rings
  // between. On the dot's sphere: the end circle twice, the three rings and
  // the great circle, 96 vertices; every one of the sphere's own lies outside
  // both cylinders: off the thin one (y^2 + z^2 >= 0.36 where x < 0) and
  // behind the great circle of the next.
  Mesh sixteen;
  build(sixteen, turn30, cylinders, 16);
  const StoringSink& t = sixteen.sink;
  ASSERT_TRUE(t.faults.empty()) << t.faults[0];
  EXPECT_EQ(t.pieces, 1);
  EXPECT_EQ(count_on_sphere(t, {0, 0, 0}, 1), 96);
  int band = 0;
  for (const MeshVertex& v : t.vertices) {
    const Vec p = position(v);
    if (std::fabs(norm(p) - 1) > 1e-12 || !near(normal(v), p)) continue;
    ++band;
    if (p[0] < 0) {
      EXPECT_GE(p[1] * p[1] + p[2] * p[2], 0.36 - 1e-12);
    }
    EXPECT_LE(dot(p, {c30, s30, 0}), 1e-12);
  }
  EXPECT_EQ(band, 80);
  EXPECT_EQ(edge_fault(t), "");
  EXPECT_TRUE(faces_outward(t));

  // The chain's last dot larger: the cylinder ends at the circle and the
  // sphere is capped from it (53.13 degrees below) to its pole (1, 0, 0), in
  // ceil(143.13 / 90) = 2 steps at 4 sides: 5 + 8 + 4 + 1 vertices, 4 + 8 + 8
  // + 4 triangles, one piece.
  Mesh end;
  build(end, dots({{-4, 0, 0, 0.6}, {0, 0, 0, 1}}), cylinders, 4);
  ASSERT_TRUE(end.sink.faults.empty()) << end.sink.faults[0];
  EXPECT_EQ(end.sink.pieces, 1);
  EXPECT_EQ(end.sink.vertices.size(), 18u);
  EXPECT_EQ(end.sink.triangles.size(), 24u);
  EXPECT_EQ(count_vertices(end.sink, {1, 0, 0}, {1, 0, 0}), 1);
  EXPECT_EQ(edge_fault(end.sink), "");
  EXPECT_TRUE(faces_outward(end.sink));

  // Where the band would pass into a cylinder (a turn of 60 degrees, past the
  // circle's 53.13), or the dot before's sphere reaches into this one (1.5
  // apart, against 0.6 + 1), the cylinder still ends in its flat face and the
  // dot starts a piece of its own.
  const double c60 = 0.5, s60 = std::sin(PI / 3);
  const std::vector<std::vector<Dot>> refused = {
      dots({{-4, 0, 0, 0.6}, {0, 0, 0, 1}, {4 * c60, 4 * s60, 0, 1}}),
      dots({{-1.5, 0, 0, 0.6}, {0, 0, 0, 1}, {4 * c30, 4 * s30, 0, 1}}),
  };
  for (const std::vector<Dot>& chain : refused) {
    Mesh apart;
    build(apart, chain, cylinders, 16);
    EXPECT_EQ(apart.sink.pieces, 2);
    EXPECT_EQ(edge_fault(apart.sink), "");
  }
}

TEST(TubeMesh, MoreVerticesThan32BitsNameStopsTheMesh) {
  // Started 3 short of the last 32-bit number, a sphere of 6 vertices gets 3 of
  // them and no triangle; the builder says it was cut short.
  Mesh mesh;
  TubeOptions options;
  options.sides = 4;
  tube_begin(mesh.builder, options, mesh.sink);
  mesh.builder.vertices = 0xFFFFFFFFu - 3;
  tube_dot(mesh.builder, {0, 0, 0, 1});
  tube_finish(mesh.builder);
  EXPECT_TRUE(mesh.builder.overflow);
  EXPECT_EQ(mesh.sink.vertices.size(), 3u);
  EXPECT_EQ(mesh.sink.triangles.size(), 0u);
  EXPECT_TRUE(mesh.sink.faults.empty());
}

TEST(TubeMesh, EveryVertexOfADotTakesItsColour) {
  // The dots' colours reach every vertex on their spheres, with the spheres
  // (joints, their cuts, rings, caps) and under /t, where the connections alone
  // carry them.
  std::vector<Dot> chain = dots({{0, 0, 0, 1}, {3, 0, 0, 1}, {3, 3, 0, 1}});
  chain[0].d.colour = {1, 0, 0, 0};
  chain[1].d.colour = {0, 1, 0, 0};
  chain[2].d.colour = {0, 0, 0.5, 0};
  Form open_ends;
  open_ends.t = true;
  for (const Form& form : {Form{}, open_ends}) {
    Mesh mesh;
    build(mesh, chain, form, 8);
    ASSERT_GT(mesh.sink.vertices.size(), 0u);
    for (const MeshVertex& v : mesh.sink.vertices) {
      // The dot whose sphere or joint the vertex belongs to is the nearest (a
      // joint's cut lies off its sphere, but no further than 1.5 from its dot).
      int nearest = 0;
      for (int i = 1; i < 3; ++i) {
        if (norm(sub(position(v), centre(chain[i].d))) <
            norm(sub(position(v), centre(chain[nearest].d))))
          nearest = i;
      }
      const DotColour& c = chain[nearest].d.colour;
      EXPECT_TRUE(v.r == c.r && v.g == c.g && v.b == c.b)
          << form.name() << " " << v.x << " " << v.y << " " << v.z;
    }
  }
}

// ---------------------------------------------------------------------------
// The union the scenes describe, measured independently of the builder: the
// signed distance to a sphere, and the exact signed distance to a round cone
// (the convex hull of two spheres), with the gradient where it is defined.

struct Distance {
  double d = 0.0;
  Vec gradient{0, 0, 0};
  bool has_gradient = false;
};

Distance sphere_distance(const Vec& x, const Vec& c, double r) {
  const Vec d = sub(x, c);
  const double len = norm(d);
  Distance out;
  out.d = len - r;
  if (len > 0) out.gradient = scaled(d, 1 / len), out.has_gradient = true;
  return out;
}

// In the plane through the axis: x along u from P, y >= 0 across it. The hull's
// outline there is the arc of P's circle up to the tangent point T1 = r1 n, the
// segment T1 T2 along the common tangent (normal n = (sin a, cos a)), and Q's
// arc. Outside, the nearest outline point is found by which side of the
// normal lines through T1 and T2 the point lies on. Inside, the depth is the
// least h(m) - X.m over directions m, h the support function max(r1, r2 + L mx);
// on P's part it is r1 - |X| when X's direction belongs to P's part, else the
// tangent's r1 - X.n, and likewise for Q.
Distance round_cone_distance(const Vec& point, const Vec& p, double r1, const Vec& q, double r2) {
  const Vec axis = sub(q, p);
  const double l = norm(axis);
  const Vec u = scaled(axis, 1 / l);
  const Vec rel = sub(point, p);
  const double x = dot(rel, u);
  const Vec across = sub(rel, scaled(u, x));
  const double y = norm(across);
  const Vec e = y > 0 ? scaled(across, 1 / y) : Vec{0, 0, 0};
  const double sa = (r1 - r2) / l, ca = std::sqrt(1 - sa * sa);
  const double along = x * ca - y * sa;  // position along the tangent, T1 at 0
  const double along_t2 = l * ca;
  const double to_line = x * sa + y * ca - r1;
  const double from_p = std::hypot(x, y), from_q = std::hypot(x - l, y);
  double d;
  if (along < 0) {
    d = from_p - r1;
  } else if (along > along_t2) {
    d = from_q - r2;
  } else {
    d = to_line;
  }
  if (d <= 0) {
    const double part_p = (from_p > 0 && x / from_p <= sa) ? from_p - r1 : to_line;
    const double part_q = (from_q > 0 && (x - l) / from_q >= sa) ? from_q - r2 : to_line;
    d = std::max(part_p, part_q);
  }
  Distance out;
  out.d = d;
  // The gradient of the outline nearest the point (used on the surface only).
  if (along < 0) {
    if (from_p > 0) out.gradient = scaled(rel, 1 / from_p), out.has_gradient = true;
  } else if (along > along_t2) {
    if (from_q > 0) out.gradient = scaled(sub(point, q), 1 / from_q), out.has_gradient = true;
  } else if (y > 0) {
    out.gradient = add(scaled(u, sa), scaled(e, ca));
    out.has_gradient = true;
  }
  return out;
}

// A cylinder of radius r from p to q with its flat ends (exact). On an edge
// both the side's and the end's normal are the surface's.
Distance cylinder_distance(const Vec& point, const Vec& p, const Vec& q, double r,
                           Vec* other_gradient = nullptr) {
  const Vec axis = sub(q, p);
  const double l = norm(axis);
  const Vec u = scaled(axis, 1 / l);
  const Vec rel = sub(point, p);
  const double x = dot(rel, u);
  const Vec across = sub(rel, scaled(u, x));
  const double y = norm(across);
  const double dx = std::fabs(x - l / 2) - l / 2, dy = y - r;
  Distance out;
  out.d = std::min(std::max(dx, dy), 0.0) + std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
  const Vec end = x > l / 2 ? u : scaled(u, -1);
  const Vec side = y > 0 ? scaled(across, 1 / y) : Vec{0, 0, 0};
  out.has_gradient = true;
  out.gradient = dy >= dx ? side : end;
  // Only on an edge does the other normal count.
  const bool edge = std::fabs(dx) < 1e-9 * (1 + l) && std::fabs(dy) < 1e-9 * (1 + r);
  if (other_gradient != nullptr) *other_gradient = !edge ? out.gradient : dy >= dx ? end : side;
  if (dy >= dx && y == 0) out.has_gradient = false;
  return out;
}

struct Union {
  std::vector<std::pair<Vec, double>> spheres;
  struct Cylinder {
    Vec p, q;
    double r;
  };
  std::vector<Cylinder> cylinders;
  struct Cone {
    Vec p;
    double r1;
    Vec q;
    double r2;
  };
  std::vector<Cone> cones;
  double largest_radius = 0.0;

  double distance(const Vec& x) const {
    double d = 1e300;
    for (const auto& [c, r] : spheres) d = std::min(d, sphere_distance(x, c, r).d);
    for (const Cone& k : cones) d = std::min(d, round_cone_distance(x, k.p, k.r1, k.q, k.r2).d);
    for (const Cylinder& k : cylinders) d = std::min(d, cylinder_distance(x, k.p, k.q, k.r).d);
    return d;
  }
};

// What the walk draws, as the scenes do: every dot's sphere (not under /t), the
// round cone (under /c1 the cylinder of the first dot's radius) of every
// connection, and the ring's closing one. Under /t the spheres of connected
// dots count too: the tube's joints lie on them.
Union union_of(const std::vector<Dot>& chain, const Form& form) {
  Union u;
  std::vector<bool> drawn(chain.size(), !form.t);
  const auto connect = [&](std::size_t i, std::size_t j) {
    const DotRecord& a = chain[i].d;
    const DotRecord& b = chain[j].d;
    const double r1 = std::fabs(a.radius), r2 = std::fabs(b.radius);
    const double l = norm(sub(centre(b), centre(a)));
    if (form.c1) {
      if (l > 0 && r1 > 0) u.cylinders.push_back({centre(a), centre(b), r1});
      drawn[i] = drawn[j] = true;
      return;
    }
    if (l <= std::fabs(r1 - r2) || (r1 == 0 && r2 == 0)) return;
    u.cones.push_back({centre(a), r1, centre(b), r2});
    drawn[i] = drawn[j] = true;  // the hull holds both spheres
  };
  if (!form.p) {
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (!chain[i].new_group || !form.m) connect(i - 1, i);
    }
    if (form.c && !same_place(chain.back().d, chain[0].d)) connect(chain.size() - 1, 0);
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const double r = std::fabs(chain[i].d.radius);
    if (drawn[i]) u.spheres.push_back({centre(chain[i].d), r});
    u.largest_radius = std::max(u.largest_radius, r);
  }
  return u;
}

TEST(TubeMeshUnion, RoundConeDistanceAgreesWithTheSearchOverTheAxis) {
  // The round cone holds x exactly when some sphere along the axis, centre
  // P + s(Q - P) and radius r1 + s(r2 - r1), holds it; that minimum over s
  // is convex in s, so a ternary search finds it. Same sign everywhere, and
  // both are zero on the surface; hand values for the exact one.
  const Vec p{0, 0, 0}, q{4, 0, 0};
  EXPECT_NEAR(round_cone_distance({0, 0, 5}, p, 2, q, 1).d, 3.0, 1e-12);   // beyond P's arc
  EXPECT_NEAR(round_cone_distance({7, 0, 0}, p, 2, q, 1).d, 2.0, 1e-12);   // beyond Q
  EXPECT_NEAR(round_cone_distance({-3, 0, 0}, p, 2, q, 1).d, 1.0, 1e-12);  // behind P
  // Equal radii: a capsule, 1 from the axis.
  EXPECT_NEAR(round_cone_distance({2, 3, 0}, p, 1, q, 1).d, 2.0, 1e-12);
  EXPECT_NEAR(round_cone_distance({2, 0.25, 0}, p, 1, q, 1).d, -0.75, 1e-12);
  EXPECT_NEAR(round_cone_distance({0.5, 0, 0}, p, 1, q, 1).d, -1.0, 1e-12);
  EXPECT_NEAR(round_cone_distance({-0.5, 0, 0}, p, 1, q, 1).d, -0.5, 1e-12);
  // The tangent point of radii 2 and 1 over length 4 is (0.5, sqrt(15)/2).
  EXPECT_NEAR(round_cone_distance({0.5, std::sqrt(15.0) / 2, 0}, p, 2, q, 1).d, 0.0, 1e-12);

  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-4, 8), radius(0, 2.5);
  for (int i = 0; i < 2000; ++i) {
    const double r1 = radius(rng), r2 = radius(rng);
    const Vec x{coord(rng), coord(rng) / 2, coord(rng) / 2};
    if (std::fabs(r1 - r2) >= 4) continue;
    const auto along = [&](double s) { return norm(sub(x, scaled(q, s))) - (r1 + s * (r2 - r1)); };
    double lo = 0, hi = 1;
    for (int k = 0; k < 200; ++k) {
      const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
      if (along(a) < along(b)) {
        hi = b;
      } else {
        lo = a;
      }
    }
    const double search = along((lo + hi) / 2);
    const double exact = round_cone_distance(x, p, r1, q, r2).d;
    if (std::fabs(search) > 1e-9) {
      EXPECT_EQ(search > 0, exact > 0) << i;
    }
    // Each sphere along the axis lies in the hull: outside, the hull is no
    // further than the nearest of them; inside, at least as deep as the deepest.
    EXPECT_LE(exact, search + 1e-9) << i;
  }
}

// Generalised winding number of the mesh at x: the triangles' signed solid
// angles over 4 pi.
double winding(const StoringSink& s, const Vec& x) {
  double total = 0;
  for (const auto& t : s.triangles) {
    const Vec a = sub(position(s.vertices[t[0]]), x), b = sub(position(s.vertices[t[1]]), x),
              c = sub(position(s.vertices[t[2]]), x);
    const double la = norm(a), lb = norm(b), lc = norm(c);
    const double num = dot(a, cross(b, c));
    const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    total += 2 * std::atan2(num, den);
  }
  return total / (4 * PI);
}

// A chain that turns by up to 180 degrees at each dot, radii 0 to 2, with now
// and then a repeated dot, a dot held by its neighbour, a radius of exactly 0,
// a negative radius and an empty line before a dot.
std::vector<Dot> random_chain(std::mt19937& rng, int count) {
  std::uniform_real_distribution<double> unit(0, 1);
  const auto random_direction = [&] {
    for (;;) {
      const Vec v{2 * unit(rng) - 1, 2 * unit(rng) - 1, 2 * unit(rng) - 1};
      const double n = norm(v);
      if (n > 0.1 && n < 1) return scaled(v, 1 / n);
    }
  };
  std::vector<Dot> chain;
  Vec at{0, 0, 0};
  Vec heading = random_direction();
  double r = 2 * unit(rng);
  chain.push_back({{0, 0, 0, r}, false});
  for (int i = 1; i < count; ++i) {
    // Turn by an angle up to 180 degrees about an axis across the heading.
    const double turn = PI * unit(rng) * unit(rng) * (unit(rng) < 0.3 ? 1.0 : 2.0);
    const Vec across = random_direction();
    Vec w = cross(heading, across);
    w = scaled(w, 1 / norm(w));
    const Vec side = cross(w, heading);
    heading = add(scaled(heading, std::cos(std::min(turn, PI))),
                  scaled(side, std::sin(std::min(turn, PI))));
    heading = scaled(heading, 1 / norm(heading));
    const double pick = unit(rng);
    double step = 1 + 4 * unit(rng);
    double next_r = 2 * unit(rng);
    if (pick < 0.05) {
      step = 0, next_r = r;  // repeated dot
    } else if (pick < 0.12) {
      next_r = std::min(2.0, r + 0.5), step = 0.4 * unit(rng);  // held by its neighbour
    } else if (pick < 0.17) {
      next_r = 0;
    } else if (pick < 0.3) {
      next_r = r;
    }
    at = add(at, scaled(heading, step));
    r = next_r;
    Dot d{{at[0], at[1], at[2], unit(rng) < 0.1 ? -r : r}, unit(rng) < 0.15};
    chain.push_back(d);
  }
  return chain;
}

// The least distance between segments ab and cd: the distance from a point of
// ab to cd is convex along ab, so a ternary search finds its minimum.
double segment_distance(const Vec& a, const Vec& b, const Vec& c, const Vec& d) {
  const auto to_cd = [&](double s) {
    const Vec x = add(a, scaled(sub(b, a), s));
    const Vec cd = sub(d, c);
    const double len2 = dot(cd, cd);
    const double t = len2 > 0 ? std::max(0.0, std::min(1.0, dot(sub(x, c), cd) / len2)) : 0.0;
    return norm(sub(x, add(c, scaled(cd, t))));
  };
  double lo = 0, hi = 1;
  for (int k = 0; k < 100; ++k) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (to_cd(m1) < to_cd(m2)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  return to_cd((lo + hi) / 2);
}

// A chain whose pieces overlap only where they share a dot: turns up to
// `max_turn` (a third of them sharp), radii 0.05 to 2 changing a lot from dot
// to dot, every connector long enough for the cuts at both its ends; a chain
// where two connectors that share no dot come within their radii is drawn again.
std::vector<Dot> apart_chain(std::mt19937& rng, int count, double max_turn) {
  std::uniform_real_distribution<double> unit(0, 1);
  for (;;) {
    std::vector<double> r(count), turn(count, 0.0);
    for (double& x : r) x = 0.05 + 1.95 * unit(rng);
    for (int i = 1; i + 1 < count; ++i) {
      turn[i] = unit(rng) < 0.35 ? max_turn * (0.85 + 0.15 * unit(rng)) : max_turn * unit(rng);
    }
    const auto reach = [&](int i) { return 3 * r[i] * (1 + std::tan(turn[i] / 2)); };
    std::vector<Dot> chain;
    Vec at{0, 0, 0}, heading{1, 0, 0};
    chain.push_back({{0, 0, 0, r[0]}, false});
    for (int i = 1; i < count; ++i) {
      if (i > 1) {
        Vec across{2 * unit(rng) - 1, 2 * unit(rng) - 1, 2 * unit(rng) - 1};
        Vec side = sub(across, scaled(heading, dot(across, heading)));
        side = scaled(side, 1 / norm(side));
        heading = add(scaled(heading, std::cos(turn[i - 1])), scaled(side, std::sin(turn[i - 1])));
        heading = scaled(heading, 1 / norm(heading));
      }
      const double length = 2 * (reach(i - 1) + reach(i)) + 2 * (r[i - 1] + r[i]);
      at = add(at, scaled(heading, length));
      chain.push_back({{at[0], at[1], at[2], r[i]}, false});
    }
    bool apart = true;
    for (int i = 0; i + 1 < count && apart; ++i) {
      for (int j = i + 2; j + 1 < count && apart; ++j) {
        const double room = std::max(r[i], r[i + 1]) + std::max(r[j], r[j + 1]) + 0.1;
        apart = segment_distance(centre(chain[i].d), centre(chain[i + 1].d), centre(chain[j].d),
                                 centre(chain[j + 1].d)) > room;
      }
    }
    if (apart) return chain;
  }
}

// Checks the mesh of `chain` under `form` against the union: every vertex on
// the surface of a sphere or round cone of the union, with that surface's
// normal, and none outside the union; every edge on a dot's sphere at most a
// few steps long (the rings turn in steps, the frame without twist); every
// piece closed and oriented; and, with caps, the winding number >= 0.5 inside
// the union deeper than the chord error and < 0.5 outside beyond it. With
// `alone` (a chain whose pieces overlap only where they share a dot, so every
// joint is cut), the mesh is the union's surface alone: no vertex inside the
// union, and the winding number below 1.5 inside (1, not the 2 of a fold),
// right up to the spheres.
void check_against_union(const std::vector<Dot>& chain, const Form& form, int sides,
                         std::mt19937& rng, const std::string& what, bool alone = false) {
  Mesh mesh;
  build(mesh, chain, form, sides);
  const StoringSink& s = mesh.sink;
  ASSERT_TRUE(s.faults.empty()) << what << ": " << s.faults[0];
  ASSERT_FALSE(mesh.builder.overflow);
  EXPECT_EQ(mesh.builder.vertices, s.vertices.size()) << what;
  EXPECT_EQ(mesh.builder.triangles, s.triangles.size()) << what;
  EXPECT_EQ(mesh.builder.pieces, static_cast<std::uint64_t>(s.pieces)) << what;
  const Union shape = union_of(chain, form);
  double extent = 1;
  for (const Dot& d : chain)
    extent = std::max({extent, std::fabs(d.d.x), std::fabs(d.d.y), std::fabs(d.d.z)});
  const double tol = 1e-9 * extent;

  int off_surface = 0, outside = 0, inside = 0, wrong_normal = 0;
  for (const MeshVertex& v : s.vertices) {
    const Vec x = position(v);
    const double depth = shape.distance(x);
    if (depth > tol) ++outside;
    if (depth < -tol) ++inside;
    bool on = false, normal_ok = false;
    const auto consider = [&](const Distance& d, bool point, const Vec* other = nullptr) {
      if (std::fabs(d.d) > tol) return;
      on = true;
      if (point || (d.has_gradient && norm(sub(d.gradient, normal(v))) < 1e-7)) normal_ok = true;
      if (other != nullptr && norm(sub(*other, normal(v))) < 1e-7) normal_ok = true;
    };
    for (const auto& [c, r] : shape.spheres) consider(sphere_distance(x, c, r), r == 0);
    for (const Union::Cylinder& k : shape.cylinders) {
      Vec other;
      const Distance d = cylinder_distance(x, k.p, k.q, k.r, &other);
      // On an edge (within tol of both the side and an end) either normal is the surface's.
      consider(d, false, &other);
    }
    for (const Union::Cone& k : shape.cones) {
      consider(round_cone_distance(x, k.p, k.r1, k.q, k.r2),
               near(x, k.p, tol) || near(x, k.q, tol));
    }
    off_surface += !on;
    wrong_normal += on && !normal_ok;
    EXPECT_NEAR(norm(normal(v)), 1.0, 1e-9) << what;
  }
  EXPECT_EQ(off_surface, 0) << what;
  EXPECT_EQ(outside, 0) << what;
  if (alone) {
    EXPECT_EQ(inside, 0) << what;
  }
  EXPECT_EQ(wrong_normal, 0) << what;

  // Edges on one dot's sphere: a ring step (turn, taper and, closing a ring,
  // twist together at most one step) plus one step around.
  const double step = 2 * PI / sides;
  int long_edges = 0;
  for (const auto& t : s.triangles) {
    for (int i = 0; i < 3; ++i) {
      const Vec a = position(s.vertices[t[i]]), b = position(s.vertices[t[(i + 1) % 3]]);
      for (const Dot& d : chain) {
        const double r = std::fabs(d.d.radius);
        if (r == 0) continue;
        const Vec c = centre(d.d);
        if (std::fabs(norm(sub(a, c)) - r) > tol || std::fabs(norm(sub(b, c)) - r) > tol) continue;
        const double angle =
            std::acos(std::max(-1.0, std::min(1.0, dot(sub(a, c), sub(b, c)) / (r * r))));
        if (angle > 2 * step + 1e-9) ++long_edges;
      }
    }
  }
  EXPECT_EQ(long_edges, 0) << what;

  EXPECT_EQ(edge_fault(s, form.t), "") << what;
  // Triangles of (nearly) nought area: slicers drop them and the counts part.
  int flat = 0;
  for (const auto& t : s.triangles) {
    const Vec a = position(s.vertices[t[0]]), b = position(s.vertices[t[1]]),
              c = position(s.vertices[t[2]]);
    const double longest = std::max({norm(sub(b, a)), norm(sub(c, b)), norm(sub(a, c))});
    flat += t[0] == t[1] || t[1] == t[2] || t[0] == t[2] ||
            norm(cross(sub(b, a), sub(c, a))) <= 1e-9 * longest * longest;
  }
  EXPECT_EQ(flat, 0) << what;
  if (form.t) return;

  // Sample points around the chain; classify them by the union's distance.
  // A triangle across one step each way sags up to about twice the chord error
  // r (1 - cos(180/N)) of one ring edge; measured at most 2.3 times here.
  const double chord = shape.largest_radius * (1 - std::cos(PI / sides));
  const double margin = 3 * chord + 1e-6;
  Vec lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const Dot& d : chain) {
    const Vec c = centre(d.d);
    for (int i = 0; i < 3; ++i)
      lo[i] = std::min(lo[i], c[i] - 2.5), hi[i] = std::max(hi[i], c[i] + 2.5);
  }
  std::uniform_real_distribution<double> unit(0, 1);
  int inside_tested = 0, outside_tested = 0, inside_bad = 0, outside_bad = 0;
  for (int i = 0; i < 600; ++i) {
    Vec x;
    if (i % 2 == 0 && !shape.spheres.empty()) {
      // Near a dot: where the joints are.
      const auto& [c, r] =
          shape.spheres[static_cast<std::size_t>(unit(rng) * shape.spheres.size()) %
                        shape.spheres.size()];
      const double reach = r + 0.6;
      x = {c[0] + reach * (2 * unit(rng) - 1), c[1] + reach * (2 * unit(rng) - 1),
           c[2] + reach * (2 * unit(rng) - 1)};
    } else {
      for (int k = 0; k < 3; ++k) x[k] = lo[k] + (hi[k] - lo[k]) * unit(rng);
    }
    const double d = shape.distance(x);
    // Where a joint's band folds over itself (a sharp turn between tapered
    // cones), its two layers' chords sag by different amounts and leave a sliver
    // of winding 0 just under the dot's sphere, even deep inside the union:
    // points that close to a sphere's surface are not asked about.
    bool near_sphere = false;
    for (const auto& [c, r] : shape.spheres) {
      near_sphere = near_sphere || std::fabs(sphere_distance(x, c, r).d) < margin;
    }
    if (near_sphere && !alone) continue;
    if (d < -margin) {
      ++inside_tested;
      const double w = winding(s, x);
      if (w < 0.5 || (alone && w >= 1.5)) ++inside_bad;
    } else if (d > margin) {
      ++outside_tested;
      if (winding(s, x) >= 0.5) ++outside_bad;
    }
  }
  EXPECT_EQ(inside_bad, 0) << what << " (of " << inside_tested << " inside)";
  EXPECT_EQ(outside_bad, 0) << what << " (of " << outside_tested << " outside)";
}

TEST(TubeMeshUnion, GeneratedChainsInEveryForm) {
  std::vector<Form> forms(7);
  forms[1].m = true;
  forms[2].c = true;
  forms[3].t = true;
  forms[4].p = true;
  forms[5].m = forms[5].c = true;
  forms[6].c = forms[6].t = true;
  for (const Form& form : std::vector<Form>(forms)) {
    Form cylinders = form;
    cylinders.c1 = true;
    if (!form.p) forms.push_back(cylinders);
  }
  std::mt19937 rng(2024);
  for (int seed = 0; seed < 16; ++seed) {
    const std::vector<Dot> chain = random_chain(rng, 4 + seed % 9);
    const int sides = seed % 3 == 0 ? 24 : 16;
    for (const Form& form : forms) {
      check_against_union(
          chain, form, sides, rng,
          "chain " + std::to_string(seed) + " " + form.name() + " sides " + std::to_string(sides));
    }
  }
}

TEST(TubeMeshUnion, SharpTurnsAndRings) {
  // Hairpins (180 degrees exactly), turns just past one step, and closed rings
  // whose frame comes back turned.
  struct Case {
    const char* name;
    std::vector<Dot> chain;
    Form form;
  };
  Form ring;
  ring.c = true;
  const double step = 2 * PI / 16;
  const Case cases[] = {
      {"hairpin", dots({{0, 0, 0, 1}, {4, 0, 0, 1}, {0, 0, 0.0001, 1}}), Form{}},
      {"exact hairpin", dots({{0, 0, 0, 1}, {4, 0, 0, 1.5}, {1, 0, 0, 0.5}}), Form{}},
      // Straight back along a slanted line: the cross product of the two axes
      // is rounding noise.
      {"slanted hairpin",
       dots({{0, 0, 0, 1.66792775},
             {1.86830808, 3.45150048, -1.65611322, 0.529752852},
             {1.86830808 * 0.3028, 3.45150048 * 0.3028, -1.65611322 * 0.3028, 1.03919664}}),
       Form{}},
      {"just past a step",
       dots({{0, 0, 0, 1},
             {4, 0, 0, 1},
             {4 + 4 * std::cos(step * 1.01), 4 * std::sin(step * 1.01), 0, 1}}),
       Form{}},
      {"taper waist", dots({{0, 0, 0, 1}, {3, 0, 0, 0.3}, {6, 0, 0, 1}}), Form{}},
      {"skew ring", dots({{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 4, 0, 1}, {4, 4, 4, 0.5}}), ring},
      {"ring of radii", dots({{0, 0, 0, 1}, {5, 0, 1, 2}, {5, 5, -1, 0.5}, {-1, 4, 3, 1}}), ring},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) check_against_union(c.chain, c.form, 16, rng, c.name);
}

TEST(TubeMeshUnion, CutJointsLeaveTheUnionsSurfaceAlone) {
  // Chains whose pieces meet only at their dots: every joint is cut, so no
  // vertex lies inside the union and the winding number is 1 inside, not 2.
  Form open_ends;
  open_ends.t = true;
  std::mt19937 rng(28);
  for (int seed = 0; seed < 12; ++seed) {
    const double max_turn = (seed % 3 == 0 ? 179 : seed % 3 == 1 ? 150 : 60) * PI / 180;
    const std::vector<Dot> chain = apart_chain(rng, 3 + seed % 5, max_turn);
    const int sides = seed % 4 == 0 ? 24 : seed % 4 == 1 ? 7 : 16;
    for (const Form& form : {Form{}, open_ends}) {
      check_against_union(
          chain, form, sides, rng,
          "apart " + std::to_string(seed) + " " + form.name() + " sides " + std::to_string(sides),
          true);
    }
  }
  const double step = 2 * PI / 16;
  Form ring;
  ring.c = true;
  const double hairpin = 179 * PI / 180, tiny = 1e-4 * PI / 180, near_step = 0.99 * step;
  const double zig = 150 * PI / 180;
  struct Case {
    const char* name;
    std::vector<Dot> chain;
    Form form;
  };
  const Case cases[] = {
      {"179 degree hairpin",
       dots({{-300, 0, 0, 1},
             {0, 0, 0, 1},
             {300 * std::cos(hairpin), 300 * std::sin(hairpin), 0, 1}}),
       Form{}},
      {"turn of 1e-4 degrees",
       dots({{-4, 0, 0, 1}, {0, 0, 0, 1}, {4 * std::cos(tiny), 4 * std::sin(tiny), 0, 1}}), Form{}},
      // Turn and taper each just under a step: together more than one.
      {"turn and taper near a step",
       dots({{-8, 0, 0, 1 + 8 * std::sin(near_step)},
             {0, 0, 0, 1},
             {8 * std::cos(near_step), 8 * std::sin(near_step), 0, 1}}),
       Form{}},
      {"tapered right angle", dots({{-4, 0, 0, 2}, {0, 0, 0, 1}, {0, 4, 0, 1}}), Form{}},
      // Each cut reaches past half of the middle connector, on its opposite sides.
      {"zigzag of 150 degree turns",
       dots({{-5, 0, 0, 1},
             {0, 0, 0, 1},
             {5 * std::cos(zig), 5 * std::sin(zig), 0, 1},
             {5 * std::cos(zig) + 5, 5 * std::sin(zig), 0, 1}}),
       Form{}},
      // 150 degrees, cut 3.73 along connectors of 5 that end in caps.
      {"150 degrees on short connectors",
       dots({{-5, 0, 0, 1}, {0, 0, 0, 1}, {5 * std::cos(zig), 5 * std::sin(zig), 1, 1}}), Form{}},
      // Spheres that hold their neighbours: into one and ending there, out of
      // a first one, through one off its centre.
      {"ending in a big sphere", dots({{0, 0, 0, 0.5}, {2.2, 0.3, 0.1, 0.5}, {3, 0, 0, 1.5}}),
       Form{}},
      {"out of a first big sphere", dots({{0, 0, 0, 2}, {0.5, 0.4, 0, 1}, {5, 1, 0, 0.8}}), Form{}},
      {"through a big sphere off its centre",
       dots({{-3, 0, 0, 0.5},
             {-0.4, 0.6, 0, 0.5},
             {0, 0, 0, 1.6},
             {0.7, -0.3, 0.2, 0.4},
             {3.5, 0.5, 0.3, 0.4}}),
       Form{}},
      {"square ring", dots({{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 4, 0, 1}, {0, 4, 0, 1}}), ring},
      {"skew ring of radii", dots({{0, 0, 0, 1}, {12, 0, 1, 2}, {12, 12, -1, 0.5}, {-1, 10, 3, 1}}),
       ring},
  };
  for (const Case& c : cases) check_against_union(c.chain, c.form, 16, rng, c.name, true);
}

}  // namespace
}  // namespace klyx
