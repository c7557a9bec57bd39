#include "connectors/node_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace klyx {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int kSphere = -1;  // the label of the sphere's part, beside the cones' numbers

using tube_vec::add;
using tube_vec::cross;
using tube_vec::dot;
using tube_vec::length;
using tube_vec::sub;
using tube_vec::times;
using tube_vec::wrap;

// The distance between two angles around the circle.
double apart(double s, double t) {
  const double d = wrap(s - t);
  return std::min(d, 2 * PI - d);
}

// A number in [0.5, 1) from k, the same every run: it breaks ties between
// points that lie on one circle, for the hull alone.
double jitter(std::uint32_t k) {
  std::uint32_t h = k * 2654435761u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return 0.5 + 0.5 * static_cast<double>(h) / 4294967296.0;
}

struct Cutter {
  TubeVec p;
  double r = 0.0;
  const std::vector<NodeCone>* cones = nullptr;
  int sides = 0;
  double step = 0.0;

  const NodeCone& cone(int i) const { return (*cones)[static_cast<std::size_t>(i)]; }
  int count() const { return static_cast<int>(cones->size()); }

  // tau_j at d from the centre: along cone j's generator from its tangent circle.
  double tau(int j, const TubeVec& d) const {
    const NodeCone& c = cone(j);
    return (dot(c.w, d) - r * c.sin_a) / c.cos_a;
  }
  double angle(int i, const TubeVec& d) const {
    const NodeCone& c = cone(i);
    return wrap(std::atan2(dot(d, c.b), dot(d, c.a)));
  }
  TubeVec side_normal(int j, const TubeVec& d) const {
    const NodeCone& c = cone(j);
    const TubeVec across = sub(d, times(c.w, dot(d, c.w)));
    const double len = length(across);
    if (!(len > 0.0)) return c.w;
    return add(times(c.w, c.sin_a), times(across, c.cos_a / len));
  }

  // Cone i's boundary at angle phi: the surface beside it (kSphere or a cone)
  // and how far along its generator it lies. False where another cone holds
  // the generator all along.
  bool boundary(int i, double c, double s, int& label, double& depth) const {
    const NodeCone& ci = cone(i);
    const TubeVec e = add(times(ci.a, c), times(ci.b, s));
    const TubeVec n = add(times(ci.w, ci.sin_a), times(e, ci.cos_a));
    const TubeVec g = sub(times(ci.w, ci.cos_a), times(e, ci.sin_a));
    label = kSphere;
    depth = 0.0;
    double top = -std::numeric_limits<double>::infinity();
    for (int j = 0; j < count(); ++j) {
      if (j == i) continue;
      const NodeCone& cj = cone(j);
      const double num = r * (dot(cj.w, n) - cj.sin_a);
      const double den = cj.cos_a - dot(cj.w, g);
      if (!(den > 1e-9)) {
        // The side runs into cone j further on (or lies in it all along):
        // not a cut this dot can make, unless cone i ends first.
        if (num > 0.0 || (den < -1e-9 && num / den < ci.reach)) return false;
        continue;
      }
      const double t = num / den;
      if (t > top) {
        top = t;
        label = j;
      }
    }
    // Two tangent circles that are one (a branch going straight on): the
    // cones meet on it, with no sphere between.
    if (top < -tie()) {
      label = kSphere;
    } else {
      depth = std::max(0.0, top);
    }
    return true;
  }
  // Which of two cones samples their cut: the one with the smaller cap, which
  // the cut goes further round.
  int owner(int i, int j) const {
    const double si = cone(i).sin_a, sj = cone(j).sin_a;
    if (si != sj) return si > sj ? i : j;
    return std::min(i, j);
  }
  // Closer than this, two tangent circles or cones' levels are one.
  double tie() const { return 1e-6 * r; }
};

// A point where surfaces meet (two tangent circles and the sphere, or three
// cones), on the loops of the cones named.
struct Corner {
  TubeVec d;  // from the centre
  std::vector<int> cones;
  bool on_sphere = false;
};

// Where the tangent circles of cones i and j cross on the sphere.
void circle_crossings(const Cutter& k, int i, int j, std::vector<Corner>& out) {
  const NodeCone& a = k.cone(i);
  const NodeCone& b = k.cone(j);
  const double c = dot(a.w, b.w);
  const double det = 1.0 - c * c;
  if (!(det > 1e-12)) return;
  const double x = (a.sin_a - c * b.sin_a) / det, y = (b.sin_a - c * a.sin_a) / det;
  const double h0 = x * x + y * y + 2 * x * y * c;
  if (!(h0 < 1.0)) return;
  const double z = std::sqrt(1.0 - h0);
  const TubeVec across = times(cross(a.w, b.w), 1.0 / std::sqrt(det));
  const TubeVec base = add(times(a.w, x), times(b.w, y));
  for (double sign : {1.0, -1.0}) {
    Corner corner;
    corner.d = times(add(base, times(across, sign * z)), k.r);
    corner.cones = {i, j};
    corner.on_sphere = true;
    out.push_back(corner);
  }
}

double det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Where cones i, j and l meet: tau_i = tau_j = tau_l = t on all three sides.
// The three planes w_m.d - cos_m t = r sin_m are a line in (d, t); on it
// |d|^2 - r^2 = t^2.
void triple_points(const Cutter& k, int i, int j, int l, std::vector<Corner>& out) {
  const int ids[3] = {i, j, l};
  double a[3][4], rhs[3];
  for (int m = 0; m < 3; ++m) {
    const NodeCone& c = k.cone(ids[m]);
    a[m][0] = c.w.x;
    a[m][1] = c.w.y;
    a[m][2] = c.w.z;
    a[m][3] = -c.cos_a;
    rhs[m] = k.r * c.sin_a;
  }
  // The line's direction: the 3 x 4 matrix's null space, by cofactors.
  double v[4];
  for (int col = 0; col < 4; ++col) {
    double m[3][3];
    for (int row = 0; row < 3; ++row) {
      int q = 0;
      for (int c = 0; c < 4; ++c) {
        if (c != col) m[row][q++] = a[row][c];
      }
    }
    v[col] = (col % 2 == 0 ? 1.0 : -1.0) * det3(m);
  }
  const double vn = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
  if (!(vn > 1e-9)) return;
  for (double& x : v) x /= vn;
  // A point of the line: a^T (a a^T)^-1 rhs.
  double g[3][3];
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) {
      g[row][c] =
          a[row][0] * a[c][0] + a[row][1] * a[c][1] + a[row][2] * a[c][2] + a[row][3] * a[c][3];
    }
  }
  const double gd = det3(g);
  if (!(std::fabs(gd) > 1e-15)) return;
  double y[3];
  for (int col = 0; col < 3; ++col) {
    double m[3][3];
    for (int row = 0; row < 3; ++row) {
      for (int c = 0; c < 3; ++c) m[row][c] = c == col ? rhs[row] : g[row][c];
    }
    y[col] = det3(m) / gd;
  }
  double x0[4];
  for (int c = 0; c < 4; ++c) x0[c] = a[0][c] * y[0] + a[1][c] * y[1] + a[2][c] * y[2];
  // |d0 + s dv|^2 - r^2 - (t0 + s tv)^2 = 0.
  const double qa = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - v[3] * v[3];
  const double qb = 2 * (x0[0] * v[0] + x0[1] * v[1] + x0[2] * v[2] - x0[3] * v[3]);
  const double qc = x0[0] * x0[0] + x0[1] * x0[1] + x0[2] * x0[2] - k.r * k.r - x0[3] * x0[3];
  const double disc = qb * qb - 4 * qa * qc;
  if (!(disc > 0.0) || !(std::fabs(qa) > 1e-12)) return;
  const double root = std::sqrt(disc);
  const double q = -0.5 * (qb + std::copysign(root, qb));
  for (double s : {q / qa, qc / q}) {
    if (!std::isfinite(s)) continue;
    Corner corner;
    corner.d = {x0[0] + s * v[0], x0[1] + s * v[1], x0[2] + s * v[2]};
    corner.cones = {i, j, l};
    out.push_back(corner);
  }
}

}  // namespace

// An incremental convex hull of points on (or a hair off) the sphere: the
// sphere's part between the tangent circles is its faces that do not lie on
// one circle's plane.
bool sphere_hull(const std::vector<TubeVec>& q, double scale,
                 std::vector<std::array<std::uint32_t, 3>>& faces) {
  const std::size_t n = q.size();
  faces.clear();
  if (n == 3) {
    faces.push_back({0, 1, 2});
    if (dot(cross(sub(q[1], q[0]), sub(q[2], q[0])), add(add(q[0], q[1]), q[2])) < 0) {
      std::swap(faces[0][1], faces[0][2]);
    }
    return true;
  }
  if (n < 4) return false;
  const auto orient = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, const TubeVec& x) {
    return dot(cross(sub(q[b], q[a]), sub(q[c], q[a])), sub(x, q[a]));
  };
  std::uint32_t i0 = 0, i1 = 0, i2 = 0, i3 = 0;
  double best = -1;
  for (std::uint32_t k = 1; k < n; ++k) {
    const double d = length(sub(q[k], q[i0]));
    if (d > best) best = d, i1 = k;
  }
  best = -1;
  for (std::uint32_t k = 1; k < n; ++k) {
    const double d = length(cross(sub(q[i1], q[i0]), sub(q[k], q[i0])));
    if (d > best) best = d, i2 = k;
  }
  best = -1;
  for (std::uint32_t k = 1; k < n; ++k) {
    const double d = std::fabs(orient(i0, i1, i2, q[k]));
    if (d > best) best = d, i3 = k;
  }
  if (!(best > 1e-9 * scale * scale * scale)) return false;
  if (orient(i0, i1, i2, q[i3]) > 0) std::swap(i1, i2);
  std::vector<std::array<std::uint32_t, 3>> live = {
      {i0, i1, i2}, {i0, i3, i1}, {i1, i3, i2}, {i2, i3, i0}};
  std::vector<char> visible;
  std::vector<std::uint64_t> edges;  // of the faces seen: few, so a list beats a hash
  std::vector<std::array<std::uint32_t, 3>> next;
  for (std::uint32_t k = 0; k < n; ++k) {
    if (k == i0 || k == i1 || k == i2 || k == i3) continue;
    visible.assign(live.size(), 0);
    edges.clear();
    bool any = false;
    for (std::size_t f = 0; f < live.size(); ++f) {
      if (orient(live[f][0], live[f][1], live[f][2], q[k]) > 0.0) {
        visible[f] = 1;
        any = true;
        for (int e = 0; e < 3; ++e) {
          edges.push_back(static_cast<std::uint64_t>(live[f][e]) << 32 | live[f][(e + 1) % 3]);
        }
      }
    }
    if (!any) return false;  // a point inside: not on the sphere after all
    next.clear();
    for (std::size_t f = 0; f < live.size(); ++f) {
      if (!visible[f]) {
        next.push_back(live[f]);
        continue;
      }
      for (int e = 0; e < 3; ++e) {
        const std::uint32_t u = live[f][e], v = live[f][(e + 1) % 3];
        const std::uint64_t back = static_cast<std::uint64_t>(v) << 32 | u;
        if (std::find(edges.begin(), edges.end(), back) == edges.end()) next.push_back({u, v, k});
      }
    }
    // A hull of n points has at most 2n - 4 faces: more means rounding saw a
    // horizon that is not one loop, and the faces would only multiply.
    if (next.size() > 2 * n) return false;
    live.swap(next);
  }
  faces = std::move(live);
  return true;
}

namespace {

struct LoopItem {
  double angle;
  std::uint32_t vertex;
  bool on_sphere;  // a tangent circle's point or a crossing: the sphere's part borders it
};

// Every edge of a loop, by its points, is met once more: by another loop's
// (the cut between two cones) or by the sphere's rim. A cut the samples
// did not see whole (a feature between two of them) fails here.
bool loops_close(const NodeCut& cut) {
  // Edges by their points, counted by sorting (a few hundred: sorting beats hashing).
  const auto key = [&](std::uint32_t u, std::uint32_t v) {
    const std::uint32_t a = cut.vertices[u].point, b = cut.vertices[v].point;
    return static_cast<std::uint64_t>(std::min(a, b)) << 32 | std::max(a, b);
  };
  std::vector<std::uint64_t> edges;
  for (const auto& loop : cut.loops) {
    for (std::size_t m = 0; m < loop.size(); ++m)
      edges.push_back(key(loop[m], loop[(m + 1) % loop.size()]));
  }
  std::vector<std::uint64_t> sphere;
  for (const auto& t : cut.sphere) {
    for (int e = 0; e < 3; ++e) sphere.push_back(key(t[e], t[(e + 1) % 3]));
  }
  std::sort(sphere.begin(), sphere.end());
  // The sphere's edges used once are its rim.
  for (std::size_t m = 0; m < sphere.size();) {
    std::size_t end = m;
    while (end < sphere.size() && sphere[end] == sphere[m]) ++end;
    if (end - m == 1) edges.push_back(sphere[m]);
    m = end;
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t m = 0; m < edges.size();) {
    std::size_t end = m;
    while (end < edges.size() && edges[end] == edges[m]) ++end;
    if (end - m != 2) return false;
    m = end;
  }
  return true;
}

// What depends on the number of sides alone, worked out once a thread for
// the last number asked: each side's angle's cosine and sine, and the
// spiral's points in a cone's frame (across a, across b, along w).
struct SideTables {
  int sides = 0;
  std::vector<double> cos_s, sin_s;
  std::vector<std::array<double, 3>> spiral;
};

const SideTables& side_tables(int sides) {
#if defined(__wasm__)
  static SideTables t;  // the page's builder has one thread and no thread exit hooks
#else
  thread_local SideTables t;
#endif
  if (t.sides == sides) return t;
  t.sides = sides;
  const double step = 2 * PI / sides;
  t.cos_s.resize(static_cast<std::size_t>(sides));
  t.sin_s.resize(static_cast<std::size_t>(sides));
  for (int s = 0; s < sides; ++s) {
    const double phi = step * s;
    t.cos_s[static_cast<std::size_t>(s)] = std::cos(phi);
    t.sin_s[static_cast<std::size_t>(s)] = std::sin(phi);
  }
  const int spread = std::max(8, static_cast<int>(std::ceil(4 * PI / (0.866 * step * step))));
  const double turn = PI * (3.0 - std::sqrt(5.0));
  t.spiral.resize(static_cast<std::size_t>(spread));
  for (int m = 0; m < spread; ++m) {
    const double z = 1.0 - (2.0 * m + 1.0) / spread;
    const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double a = turn * m;
    t.spiral[static_cast<std::size_t>(m)] = {rho * std::cos(a), rho * std::sin(a), z};
  }
  return t;
}

}  // namespace

bool cut_node(const TubeVec& p, double r, const std::vector<NodeCone>& cones, int sides,
              NodeCut& out) {
  out.points.clear();
  out.vertices.clear();
  out.sphere.clear();
  const int count = static_cast<int>(cones.size());
  out.loops.assign(cones.size(), {});
  out.depths.assign(cones.size(), 0.0);
  if (count < 2 || !(r > 0.0) || sides < 3) return false;
  Cutter k;
  k.p = p;
  k.r = r;
  k.cones = &cones;
  k.sides = sides;
  k.step = 2 * PI / sides;
  const double snap = 0.2 * k.step;
  const SideTables& tables = side_tables(sides);
  out.points.reserve(static_cast<std::size_t>(count * (sides + 4)) + tables.spiral.size());
  out.vertices.reserve(static_cast<std::size_t>(count * (2 * sides + 8)) + tables.spiral.size());

  const auto new_point = [&](const TubeVec& d) {
    out.points.push_back(add(p, d));
    return static_cast<std::uint32_t>(out.points.size() - 1);
  };
  const auto new_vertex = [&](std::uint32_t point, const TubeVec& normal) {
    out.vertices.push_back({point, normal});
    return static_cast<std::uint32_t>(out.vertices.size() - 1);
  };
  std::vector<std::vector<LoopItem>> items(cones.size());
  for (auto& list : items) list.reserve(static_cast<std::size_t>(2 * sides + 8));
  // The sphere's boundary points, with the circles each lies on.
  struct Rim {
    std::uint32_t vertex;
    TubeVec d;
    std::vector<int> circles;
  };
  std::vector<Rim> rims;

  // The corners: crossings of two tangent circles outside every other cone,
  // and points where three cones meet above every other.
  std::vector<Corner> found;
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      circle_crossings(k, i, j, found);
      for (int l = j + 1; l < count; ++l) triple_points(k, i, j, l, found);
    }
  }
  // Every cone level with a corner's own is on it too; corners found twice
  // (a branch going straight on meets a third cone where both cross it) are one.
  std::vector<Corner> corners;
  for (Corner& c : found) {
    double level = 0.0;
    if (!c.on_sphere) {
      level = k.tau(c.cones[0], c.d);
      if (!(level > -k.tie())) continue;
      if (level <= k.tie()) c.on_sphere = true;
      level = std::max(0.0, level);
    }
    bool above = true;
    std::vector<int> on = c.cones;
    for (int m = 0; m < count && above; ++m) {
      if (std::find(c.cones.begin(), c.cones.end(), m) != c.cones.end()) continue;
      const double t = k.tau(m, c.d);
      above = t < level + k.tie();
      if (above && t > level - k.tie()) on.push_back(m);
    }
    if (!above) continue;
    bool merged = false;
    for (Corner& seen : corners) {
      if (length(sub(seen.d, c.d)) > 10 * k.tie()) continue;
      for (int m : on) {
        if (std::find(seen.cones.begin(), seen.cones.end(), m) == seen.cones.end()) {
          seen.cones.push_back(m);
        }
      }
      seen.on_sphere = seen.on_sphere || c.on_sphere;
      merged = true;
      break;
    }
    if (!merged) {
      c.cones = on;
      corners.push_back(c);
    }
  }
  std::vector<std::vector<double>> corner_angles(cones.size());
  for (const Corner& c : corners) {
    const std::uint32_t point = new_point(c.d);
    if (c.on_sphere) {
      const std::uint32_t v = new_vertex(point, times(c.d, 1.0 / r));
      for (int i : c.cones) {
        const double a = k.angle(i, c.d);
        items[static_cast<std::size_t>(i)].push_back({a, v, true});
        corner_angles[static_cast<std::size_t>(i)].push_back(a);
      }
      rims.push_back({v, c.d, c.cones});
      continue;
    }
    const double level = k.tau(c.cones[0], c.d);
    for (int i : c.cones) {
      if (level > cones[static_cast<std::size_t>(i)].reach) return false;
      const std::uint32_t v = new_vertex(point, k.side_normal(i, c.d));
      const double a = k.angle(i, c.d);
      items[static_cast<std::size_t>(i)].push_back({a, v, false});
      corner_angles[static_cast<std::size_t>(i)].push_back(a);
    }
  }

  // Each cone's samples at its own angles: on its tangent circle where the
  // sphere borders it, else on the cut with the cone above it there, made by
  // the one of the two with the smaller cap and handed to both.
  for (int i = 0; i < count; ++i) {
    const NodeCone& ci = cones[static_cast<std::size_t>(i)];
    for (int s = 0; s < sides; ++s) {
      const double phi = k.step * s;
      bool near = false;
      for (double a : corner_angles[static_cast<std::size_t>(i)])
        near = near || apart(a, phi) < snap;
      const double c = tables.cos_s[static_cast<std::size_t>(s)];
      const double sn = tables.sin_s[static_cast<std::size_t>(s)];
      int label = kSphere;
      double depth = 0.0;
      if (!k.boundary(i, c, sn, label, depth)) return false;
      if (near || (label != kSphere && k.owner(label, i) != i)) continue;
      const TubeVec e = add(times(ci.a, c), times(ci.b, sn));
      const TubeVec n = add(times(ci.w, ci.sin_a), times(e, ci.cos_a));
      if (label == kSphere) {
        const TubeVec d = times(n, r);
        const std::uint32_t v = new_vertex(new_point(d), n);
        items[static_cast<std::size_t>(i)].push_back({phi, v, true});
        rims.push_back({v, d, {i}});
        continue;
      }
      const NodeCone& cj = cones[static_cast<std::size_t>(label)];
      if (depth > ci.reach || depth > cj.reach) return false;
      const TubeVec g = sub(times(ci.w, ci.cos_a), times(e, ci.sin_a));
      const TubeVec d = add(times(n, r), times(g, depth));
      const std::uint32_t point = new_point(d);
      items[static_cast<std::size_t>(i)].push_back({phi, new_vertex(point, n), false});
      items[static_cast<std::size_t>(label)].push_back(
          {k.angle(label, d), new_vertex(point, k.side_normal(label, d)), false});
    }
  }

  // The loops, each in increasing angle; the sphere's edges along them.
  std::vector<std::uint64_t> rim_edges;  // sorted once the loops are made
  const auto edge_key = [](std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint64_t>(std::min(a, b)) << 32 | std::max(a, b);
  };
  for (int i = 0; i < count; ++i) {
    std::vector<LoopItem>& list = items[static_cast<std::size_t>(i)];
    if (list.size() < 3) return false;
    std::sort(list.begin(), list.end(),
              [](const LoopItem& a, const LoopItem& b) { return a.angle < b.angle; });
    std::vector<std::uint32_t>& loop = out.loops[static_cast<std::size_t>(i)];
    for (const LoopItem& it : list) {
      loop.push_back(it.vertex);
      const double t = k.tau(i, sub(out.points[out.vertices[it.vertex].point], p));
      out.depths[static_cast<std::size_t>(i)] =
          std::max(out.depths[static_cast<std::size_t>(i)], t);
    }
    for (std::size_t m = 0; m < list.size(); ++m) {
      const LoopItem& a = list[m];
      const LoopItem& b = list[(m + 1) % list.size()];
      if (!a.on_sphere || !b.on_sphere) continue;
      double mid = 0.5 * (a.angle + b.angle);
      if (m + 1 == list.size()) mid += PI;
      int label = kSphere;
      double depth = 0.0;
      if (!k.boundary(i, std::cos(mid), std::sin(mid), label, depth)) return false;
      if (label == kSphere) rim_edges.push_back(edge_key(a.vertex, b.vertex));
    }
  }
  std::sort(rim_edges.begin(), rim_edges.end());
  rim_edges.erase(std::unique(rim_edges.begin(), rim_edges.end()), rim_edges.end());

  // The sphere's part: its rim, and points across it no nearer a tangent
  // circle than half a step, spread evenly (a spiral over the sphere).
  std::vector<TubeVec> q;
  std::vector<std::uint32_t> vertex_of;
  std::vector<std::vector<int>> tags;  // the circles each hull point lies on
  // No edge of the sphere's part: the cones cover the whole sphere.
  if (rim_edges.empty()) return loops_close(out);
  for (std::size_t m = 0; m < rims.size(); ++m) {
    const Rim& rim = rims[m];
    TubeVec lean{0, 0, 0};
    for (int c : rim.circles) lean = add(lean, cones[static_cast<std::size_t>(c)].w);
    const double size = length(lean);
    if (size > 0.0) lean = times(lean, 1e-6 * r * jitter(static_cast<std::uint32_t>(m)) / size);
    q.push_back(add(rim.d, lean));
    vertex_of.push_back(rim.vertex);
    tags.push_back(rim.circles);
  }
  const NodeCone& c0 = cones[0];
  // Half a step outside each tangent circle, as the height along its axis.
  std::vector<double> clear_below(cones.size());
  for (std::size_t c = 0; c < cones.size(); ++c) {
    clear_below[c] = std::sin(std::asin(cones[c].sin_a) - 0.5 * k.step);
  }
  for (const std::array<double, 3>& at : tables.spiral) {
    const TubeVec n = add(add(times(c0.a, at[0]), times(c0.b, at[1])), times(c0.w, at[2]));
    bool clear = true;
    for (std::size_t c = 0; c < cones.size() && clear; ++c) {
      clear = dot(cones[c].w, n) < clear_below[c];
    }
    if (!clear) continue;
    const std::uint32_t v = new_vertex(new_point(times(n, r)), n);
    q.push_back(times(n, r * (1.0 + 1e-7 * jitter(static_cast<std::uint32_t>(q.size() + 7919)))));
    vertex_of.push_back(v);
    tags.push_back({});
  }
  std::vector<std::array<std::uint32_t, 3>> faces;
  if (!sphere_hull(q, r, faces)) return false;

  // Faces on one circle's plane cover its cone's cap: they go. What stays must
  // face outwards, be closed but for the rim, and use every rim edge once.
  std::vector<double> deep(cones.size());
  for (std::size_t c = 0; c < cones.size(); ++c) {
    deep[c] = std::sin(std::min(0.5 * PI, std::asin(cones[c].sin_a) + k.step * k.step / 8));
  }
  std::vector<std::uint64_t> seen;  // the faces' edges, each way round
  const auto on = [&](std::uint32_t f, int circle) {
    return std::find(tags[f].begin(), tags[f].end(), circle) != tags[f].end();
  };
  for (const auto& f : faces) {
    bool cap = false;
    for (int c : tags[f[0]]) {
      if (on(f[1], c) && on(f[2], c)) cap = true;
    }
    if (cap) continue;
    // A face across where caps overlap, between points of different circles:
    // its middle lies well within a cap (a face of the sphere's part reaches
    // into one by no more than its chord's sag, under step^2 / 16).
    const TubeVec centre = add(add(q[f[0]], q[f[1]]), q[f[2]]);
    const double size = length(centre);
    bool covered = false;
    for (std::size_t c = 0; c < cones.size(); ++c) {
      covered = covered || dot(cones[c].w, centre) > deep[c] * size;
    }
    if (covered) continue;
    const std::array<std::uint32_t, 3> t = {vertex_of[f[0]], vertex_of[f[1]], vertex_of[f[2]]};
    const TubeVec a = out.points[out.vertices[t[0]].point];
    const TubeVec b = out.points[out.vertices[t[1]].point];
    const TubeVec c = out.points[out.vertices[t[2]].point];
    const TubeVec normal = cross(sub(b, a), sub(c, a));
    const TubeVec middle = sub(times(add(add(a, b), c), 1.0 / 3.0), p);
    // Where the sphere's part is less than half of it, the hull's back faces
    // the centre: it is no part of the surface.
    const double facing = dot(normal, middle);
    if (std::fabs(facing) <= 1e-12 * r * r * r) return false;
    if (facing < 0.0) continue;
    out.sphere.push_back(t);
    for (int e = 0; e < 3; ++e) {
      seen.push_back(static_cast<std::uint64_t>(t[e]) << 32 | t[(e + 1) % 3]);
    }
  }
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) return false;
  std::size_t rim_used = 0;
  for (const std::uint64_t key : seen) {
    const std::uint32_t u = static_cast<std::uint32_t>(key >> 32);
    const std::uint32_t v = static_cast<std::uint32_t>(key & 0xffffffffu);
    if (std::binary_search(seen.begin(), seen.end(), static_cast<std::uint64_t>(v) << 32 | u))
      continue;
    if (!std::binary_search(rim_edges.begin(), rim_edges.end(), edge_key(u, v))) return false;
    ++rim_used;
  }
  return rim_used == rim_edges.size() && loops_close(out);
}

}  // namespace klyx
