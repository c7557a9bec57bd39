#include "tube_union.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace klyx_test {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 lerp(const Vec3& a, const Vec3& b, double s) {
  return {a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]), a[2] + s * (b[2] - a[2])};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// A hull whose one ball holds the other is that ball.
bool is_ball(const UnionPiece& k) {
  return k.kind == UnionPiece::HULL && !(norm(sub(k.q, k.p)) > std::fabs(k.rp - k.rq));
}

// In the plane through the axis, x along u from P and y >= 0 across it, the
// hull's outline is P's arc up to the tangent point P + rp n, the common
// tangent with normal n = (sin a, cos a), sin a = (rp - rq) / L, and Q's arc.
// Outside, the nearest outline point is on the arc or the tangent whose
// normal lines bound the point's region. Inside, the depth is the least
// h(m) - X.m over directions m, h the support function max(rp + P.m, rq + Q.m):
// on P's directions (m.u <= sin a) the least is rp - |X| when X's own direction
// is one of them, else the tangent's rp - X.n; likewise on Q's.
double hull_distance(const UnionPiece& k, const Vec3& point) {
  const Vec3 axis = sub(k.q, k.p);
  const double l = norm(axis);
  if (is_ball(k)) {
    const bool p_bigger = k.rp >= k.rq;
    return norm(sub(point, p_bigger ? k.p : k.q)) - (p_bigger ? k.rp : k.rq);
  }
  const Vec3 rel = sub(point, k.p);
  const double x = dot(rel, axis) / l;
  const double y = std::sqrt(std::max(0.0, dot(rel, rel) - x * x));
  const double sa = (k.rp - k.rq) / l, ca = std::sqrt(std::max(0.0, 1 - sa * sa));
  const double along = x * ca - y * sa;  // along the tangent, from P's tangent point
  const double to_tangent = x * sa + y * ca - k.rp;
  const double from_p = std::hypot(x, y), from_q = std::hypot(x - l, y);
  double d;
  if (along < 0) {
    d = from_p - k.rp;
  } else if (along > l * ca) {
    d = from_q - k.rq;
  } else {
    d = to_tangent;
  }
  if (d > 0) return d;
  const double part_p = from_p > 0 && x / from_p <= sa ? from_p - k.rp : to_tangent;
  const double part_q = from_q > 0 && (x - l) / from_q >= sa ? from_q - k.rq : to_tangent;
  return std::max(part_p, part_q);
}

double cylinder_distance(const UnionPiece& k, const Vec3& point) {
  const Vec3 axis = sub(k.q, k.p);
  const double l = norm(axis);
  const Vec3 rel = sub(point, k.p);
  const double x = dot(rel, axis) / l;
  const double y = std::sqrt(std::max(0.0, dot(rel, rel) - x * x));
  const double dx = std::fabs(x - l / 2) - l / 2, dy = y - k.rp;
  return std::min(std::max(dx, dy), 0.0) + std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

struct Box {
  Vec3 lo, hi;
};

Box box_of(const UnionPiece& k) {
  const double rq = k.kind == UnionPiece::CYLINDER ? k.rp : k.rq;
  Box b;
  for (int i = 0; i < 3; ++i) {
    b.lo[i] = std::min(k.p[i] - k.rp, k.q[i] - rq);
    b.hi[i] = std::max(k.p[i] + k.rp, k.q[i] + rq);
  }
  return b;
}

double box_distance(const Box& b, const Vec3& x) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = std::max({b.lo[i] - x[i], 0.0, x[i] - b.hi[i]});
    s += d * d;
  }
  return std::sqrt(s);
}

// The least of a convex function on [0, 1] (ternary search: safe on flat parts).
template <typename F>
double convex_minimum(F f) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 90; ++i) {
    const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (f(a) < f(b)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return std::min({f(lo), f(0.0), f(1.0)});
}

// A cylinder's points within one of its end discs or on its side, sampled:
// used only to join a cylinder to another piece.
std::vector<Vec3> cylinder_samples(const UnionPiece& k) {
  const Vec3 axis = sub(k.q, k.p);
  const double l = norm(axis);
  const Vec3 u{axis[0] / l, axis[1] / l, axis[2] / l};
  const Vec3 t = std::fabs(u[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 a{u[1] * t[2] - u[2] * t[1], u[2] * t[0] - u[0] * t[2], u[0] * t[1] - u[1] * t[0]};
  const double na = norm(a);
  a = {a[0] / na, a[1] / na, a[2] / na};
  const Vec3 b{u[1] * a[2] - u[2] * a[1], u[2] * a[0] - u[0] * a[2], u[0] * a[1] - u[1] * a[0]};
  std::vector<Vec3> out;
  for (int i = 0; i <= 16; ++i) {
    for (int j = 0; j < 32; ++j) {
      for (const double f : {0.0, 0.5, 1.0}) {
        const double phi = 2 * M_PI * j / 32;
        const Vec3 c = lerp(k.p, k.q, i / 16.0);
        const double r = k.rp * f;
        out.push_back({c[0] + r * (std::cos(phi) * a[0] + std::sin(phi) * b[0]),
                       c[1] + r * (std::cos(phi) * a[1] + std::sin(phi) * b[1]),
                       c[2] + r * (std::cos(phi) * a[2] + std::sin(phi) * b[2])});
      }
    }
  }
  return out;
}

}  // namespace

UnionPiece ball_piece(const Vec3& c, double r, int group) {
  UnionPiece k;
  k.p = k.q = c;
  k.rp = k.rq = r;
  k.group = group;
  return k;
}

double piece_distance(const UnionPiece& piece, const Vec3& x) {
  return piece.kind == UnionPiece::CYLINDER ? cylinder_distance(piece, x) : hull_distance(piece, x);
}

bool pieces_overlap(const UnionPiece& a, const UnionPiece& b, double margin) {
  const Box ba = box_of(a), bb = box_of(b);
  for (int i = 0; i < 3; ++i) {
    if (ba.hi[i] + margin < bb.lo[i] || bb.hi[i] + margin < ba.lo[i]) return false;
  }
  if (a.kind == UnionPiece::HULL && b.kind == UnionPiece::HULL) {
    // The hull of two balls is the union of the balls between them, centre and
    // radius moving linearly: the two meet where |A(s) - B(t)| - ra(s) - rb(t)
    // <= 0, a convex function of (s, t), and its least over t is convex in s.
    const auto gap = [&](double s, double t) {
      return norm(sub(lerp(a.p, a.q, s), lerp(b.p, b.q, t))) - (a.rp + s * (a.rq - a.rp)) -
             (b.rp + t * (b.rq - b.rp));
    };
    const double least = convex_minimum(
        [&](double s) { return convex_minimum([&](double t) { return gap(s, t); }); });
    return least <= margin;
  }
  // A cylinder (/c1): some point of it within the other piece.
  const UnionPiece& cylinder = a.kind == UnionPiece::CYLINDER ? a : b;
  const UnionPiece& other = a.kind == UnionPiece::CYLINDER ? b : a;
  for (const Vec3& x : cylinder_samples(cylinder)) {
    if (piece_distance(other, x) <= margin) return true;
  }
  if (other.kind == UnionPiece::CYLINDER) {
    for (const Vec3& x : cylinder_samples(other)) {
      if (piece_distance(cylinder, x) <= margin) return true;
    }
  }
  return false;
}

double TubeUnion::distance(const Vec3& x) const {
  double best = 1e300;
  for (const UnionPiece& k : pieces) {
    if (box_distance(box_of(k), x) >= best) continue;
    best = std::min(best, piece_distance(k, x));
  }
  return best;
}

double TubeUnion::group_distance(int group, const Vec3& x) const {
  double best = 1e300;
  for (const UnionPiece& k : pieces) {
    if (k.group != group || box_distance(box_of(k), x) >= best) continue;
    best = std::min(best, piece_distance(k, x));
  }
  return best;
}

Vec3 TubeUnion::low() const {
  Vec3 lo{1e300, 1e300, 1e300};
  for (const UnionPiece& k : pieces) {
    const Box b = box_of(k);
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], b.lo[i]);
  }
  return lo;
}

Vec3 TubeUnion::high() const {
  Vec3 hi{-1e300, -1e300, -1e300};
  for (const UnionPiece& k : pieces) {
    const Box b = box_of(k);
    for (int i = 0; i < 3; ++i) hi[i] = std::max(hi[i], b.hi[i]);
  }
  return hi;
}

double TubeUnion::size() const { return pieces.empty() ? 0.0 : norm(sub(high(), low())); }

double TubeUnion::largest_radius() const {
  double r = 0;
  for (const UnionPiece& k : pieces)
    r = std::max({r, k.rp, k.kind == UnionPiece::HULL ? k.rq : 0.0});
  return r;
}

int TubeUnion::groups() const {
  int n = 0;
  for (const UnionPiece& k : pieces) n = std::max(n, k.group + 1);
  return n;
}

int connected_parts(const TubeUnion& shape) {
  const std::size_t n = shape.pieces.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const UnionPiece &a = shape.pieces[i], &b = shape.pieces[j];
      if (a.group != b.group || root(i) == root(j)) continue;
      if (pieces_overlap(a, b)) parent[root(i)] = root(j);
    }
  }
  int parts = 0;
  for (std::size_t i = 0; i < n; ++i) parts += root(i) == i;
  return parts;
}

VolumeEstimate union_volume(const TubeUnion& shape, int samples, std::uint64_t seed) {
  const Vec3 lo = shape.low(), hi = shape.high();
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int hits = 0;
  for (int i = 0; i < samples; ++i) {
    const Vec3 x{lo[0] + unit(random) * (hi[0] - lo[0]), lo[1] + unit(random) * (hi[1] - lo[1]),
                 lo[2] + unit(random) * (hi[2] - lo[2])};
    hits += shape.inside(x);
  }
  const double box = (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]);
  const double share = static_cast<double>(hits) / samples;
  return {box * share, box * std::sqrt(share * (1 - share) / samples)};
}

}  // namespace klyx_test
