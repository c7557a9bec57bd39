#include "connectors/tube_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "connectors/node_cut.h"

namespace klyx {
namespace {

constexpr double PI = 3.14159265358979323846;

using tube_vec::add;
using tube_vec::cross;
using tube_vec::dot;
using tube_vec::length;
using tube_vec::sub;
using tube_vec::times;
using tube_vec::wrap;
TubeVec normalize(const TubeVec& a) { return times(a, 1.0 / length(a)); }
bool same_position(const TubeVec& a, const TubeVec& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// v turned about the unit axis w by the angle whose cosine and sine are c and s.
TubeVec rotate(const TubeVec& v, const TubeVec& w, double c, double s) {
  const TubeVec wv = cross(w, v);
  const double k = dot(w, v) * (1.0 - c);
  return {v.x * c + wv.x * s + w.x * k, v.y * c + wv.y * s + w.y * k, v.z * c + wv.z * s + w.z * k};
}

// (a, b) turned within their plane by the angle whose cosine and sine are c and s.
void twist(TubeVec& a, TubeVec& b, double c, double s) {
  const TubeVec a2 = add(times(a, c), times(b, s));
  b = sub(times(b, c), times(a, s));
  a = a2;
}

TubeNode node_of(const DotRecord& dot) {
  const TubeColour colour{static_cast<float>(dot.colour.r), static_cast<float>(dot.colour.g),
                          static_cast<float>(dot.colour.b)};
  return {{dot.x, dot.y, dot.z}, std::fabs(dot.radius), colour};
}

// The connector from `from` to `to`, without its frame. False where there is no
// cone: one sphere holds the other, or both are points; for a cylinder, where
// the dots meet or the first is a point.
bool make_link(const TubeNode& from, const TubeNode& to, bool cylinder, TubeLink& link) {
  const TubeVec d = sub(to.p, from.p);
  const double length_ = length(d);
  if (cylinder) {
    if (!(length_ > 0.0) || from.r == 0.0) return false;
    link.sin_a = 0.0;
    link.cos_a = 1.0;
    link.end_r = from.r;
  } else {
    if (!(length_ > std::fabs(from.r - to.r))) return false;
    if (from.r == 0.0 && to.r == 0.0) return false;
    link.sin_a = (from.r - to.r) / length_;
    link.cos_a = std::sqrt(std::max(0.0, 1.0 - link.sin_a * link.sin_a));
    link.end_r = to.r;
  }
  link.u = times(d, 1.0 / length_);
  link.length = length_;
  return true;
}

// A chain's first frame: the coordinate axis least along u, made perpendicular.
void pick_frame(TubeLink& link) {
  const TubeVec& u = link.u;
  const double ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
  const TubeVec axis = ax <= ay && ax <= az ? TubeVec{1, 0, 0}
                       : ay <= az           ? TubeVec{0, 1, 0}
                                            : TubeVec{0, 0, 1};
  link.a = normalize(sub(axis, times(u, dot(axis, u))));
  link.b = cross(u, link.a);
}

// Rings from `angle` radians apart, at most one step each.
int steps_for(const TubeBuilder& b, double angle) {
  const double n = std::ceil(angle / b.step - 1e-9);
  return n > 1.0 ? static_cast<int>(n) : 1;
}

// Hands `v` on; a new point unless `twin`, where it shares the position of the
// vertex it was copied from (the other side of a crease).
void put_vertex(TubeBuilder& b, MeshVertex& v, bool twin = false) {
  if (b.overflow) return;
  if (b.vertices >= std::numeric_limits<std::uint32_t>::max()) {
    b.overflow = true;
    return;
  }
  if (!b.piece_open) {
    b.sink->begin_piece();
    b.piece_open = true;
    ++b.pieces;
  }
  if (!twin) v.position = static_cast<std::uint32_t>(b.positions++);
  b.sink->add_vertex(v);
  ++b.vertices;
}

void put_triangle(TubeBuilder& b, std::uint32_t i, std::uint32_t j, std::uint32_t k,
                  const MeshVertex& vi, const MeshVertex& vj, const MeshVertex& vk) {
  if (b.overflow) return;
  b.sink->add_triangle(i, j, k, vi, vj, vk);
  ++b.triangles;
}

MeshVertex vertex_at(const TubeVec& p, const TubeVec& n, const TubeColour& c) {
  MeshVertex v;
  v.x = p.x;
  v.y = p.y;
  v.z = p.z;
  v.nx = n.x;
  v.ny = n.y;
  v.nz = n.z;
  v.r = c.r;
  v.g = c.g;
  v.b = c.b;
  return v;
}

// A ring that is one point: a cone's tip or a pole, normal `n`.
void make_point(TubeBuilder& b, TubeRing& ring, const TubeVec& p, const TubeVec& n,
                const TubeColour& colour) {
  ring.point = true;
  ring.regular = true;
  ring.v.resize(1);
  ring.id.resize(1);
  ring.id[0] = static_cast<std::uint32_t>(b.vertices);
  ring.v[0] = vertex_at(p, n, colour);
  put_vertex(b, ring.v[0]);
}

// The ring of dot `at` at height h along the frame (U; A, B): the points
// P + r (sin h U + cos h e(phi)), each with its sphere normal. A vertex that
// stays where it was on the `previous` ring of the same sphere (on the axis a
// joint turns about) is that ring's vertex, so no triangle of nought area is made.
void make_ring(TubeBuilder& b, TubeRing& ring, const TubeNode& at, const TubeVec& u,
               const TubeVec& a, const TubeVec& bv, double sin_h, double cos_h,
               const TubeRing* previous = nullptr) {
  ring.point = false;
  ring.regular = true;
  ring.v.resize(static_cast<std::size_t>(b.options.sides));
  ring.id.resize(ring.v.size());
  const double same =
      1e-12 * (at.r + std::max({std::fabs(at.p.x), std::fabs(at.p.y), std::fabs(at.p.z)}));
  const TubeVec su = times(u, sin_h), ca = times(a, cos_h), cb = times(bv, cos_h);
  const int sides = b.options.sides;
  const double r = at.r;
  for (int k = 0; k < sides; ++k) {
    const double c = b.cos_k[k], s = b.sin_k[k];
    const TubeVec n{su.x + ca.x * c + cb.x * s, su.y + ca.y * c + cb.y * s,
                    su.z + ca.z * c + cb.z * s};
    MeshVertex& v = ring.v[k];
    v.x = at.p.x + r * n.x;
    v.y = at.p.y + r * n.y;
    v.z = at.p.z + r * n.z;
    v.nx = n.x;
    v.ny = n.y;
    v.nz = n.z;
    v.r = at.colour.r;
    v.g = at.colour.g;
    v.b = at.colour.b;
    if (previous != nullptr && !previous->point) {
      const MeshVertex& w = previous->v[k];
      if (std::fabs(v.x - w.x) <= same && std::fabs(v.y - w.y) <= same &&
          std::fabs(v.z - w.z) <= same) {
        v = w;
        ring.id[k] = previous->id[k];
        continue;
      }
    }
    ring.id[k] = static_cast<std::uint32_t>(b.vertices);
    put_vertex(b, v);
  }
}

// Joins ring `behind` to ring `ahead` (further on, seen along the tube),
// counter-clockwise seen from outside; where the rings share a vertex, the
// triangle that would have two corners there is left out.
void strip(TubeBuilder& b, const TubeRing& behind, const TubeRing& ahead) {
  if (behind.point && ahead.point) return;
  const int sides = b.options.sides;
  const std::uint32_t* p = behind.id.data();
  const std::uint32_t* q = ahead.id.data();
  for (int k = 0; k < sides; ++k) {
    const int k1 = k + 1 == sides ? 0 : k + 1;
    if (behind.point) {
      put_triangle(b, p[0], q[k1], q[k], behind.v[0], ahead.v[k1], ahead.v[k]);
    } else if (ahead.point) {
      put_triangle(b, p[k], p[k1], q[0], behind.v[k], behind.v[k1], ahead.v[0]);
    } else {
      if (p[k] != q[k1] && p[k1] != q[k1]) {
        put_triangle(b, p[k], p[k1], q[k1], behind.v[k], behind.v[k1], ahead.v[k1]);
      }
      if (p[k] != q[k1] && p[k] != q[k]) {
        put_triangle(b, p[k], q[k1], q[k], behind.v[k], ahead.v[k1], ahead.v[k]);
      }
    }
  }
}

// One triangle of two loops' vertices, left out where two corners are one
// vertex (two loops that share their ends, or a vertex a turn left in place).
void loop_triangle(TubeBuilder& b, const TubeRing& r0, std::size_t i0, const TubeRing& r1,
                   std::size_t i1, const TubeRing& r2, std::size_t i2) {
  const std::uint32_t a = r0.id[i0], c = r1.id[i1], d = r2.id[i2];
  if (a == c || c == d || a == d) return;
  put_triangle(b, a, c, d, r0.v[i0], r1.v[i1], r2.v[i2]);
}

// The angles of `ring`'s vertices about the axis through `origin` with frame
// (a, bv), from the one with the least angle on, each carried within half a turn
// of the one before and the first repeated a turn on at the end; `first` is where
// they start.
// Angles closer than this are one angle: which of two equal angles comes first
// must not turn on the last bits of atan2, sin and cos, which differ between C
// libraries (the page's builder runs on another one than klyx).
constexpr double kSameAngle = 1e-9;

void loop_keys(const TubeRing& ring, const TubeVec& origin, const TubeVec& a, const TubeVec& bv,
               std::vector<double>& keys, std::size_t& first) {
  const std::size_t n = ring.v.size();
  keys.resize(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const TubeVec d{ring.v[i].x - origin.x, ring.v[i].y - origin.y, ring.v[i].z - origin.z};
    const double t = std::atan2(dot(d, bv), dot(d, a));
    keys[i] = t < -kSameAngle ? t + 2 * PI : t;
  }
  first = static_cast<std::size_t>(std::min_element(keys.begin(), keys.begin() + n) - keys.begin());
  std::rotate(keys.begin(), keys.begin() + first, keys.begin() + n);
  for (std::size_t i = 1; i < n; ++i) {
    keys[i] += 2 * PI * std::round((keys[i - 1] - keys[i]) / (2 * PI));
  }
  keys[n] = keys[0] + 2 * PI;
}

// Joins loop `behind` to loop `ahead` (further on along the connector whose
// axis runs through `origin`, frame (a, bv)), counter-clockwise seen from
// outside. The loops may differ in length (a joint's cut adds vertices): each
// triangle steps along the loop whose next vertex comes first around the axis.
void zip(TubeBuilder& b, const TubeRing& behind, const TubeRing& ahead, const TubeVec& origin,
         const TubeVec& a, const TubeVec& bv) {
  if (behind.regular && ahead.regular) {
    // Vertex k of both at the same angle (a smooth chain's joints): ring to ring.
    strip(b, behind, ahead);
    return;
  }
  if (behind.point && ahead.point) return;
  if (behind.point || ahead.point) {
    const TubeRing& loop = behind.point ? ahead : behind;
    const std::size_t n = loop.v.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t k1 = k + 1 == n ? 0 : k + 1;
      if (behind.point) {
        loop_triangle(b, behind, 0, ahead, k1, ahead, k);
      } else {
        loop_triangle(b, behind, k, behind, k1, ahead, 0);
      }
    }
    return;
  }
  std::vector<double>& kp = b.zip_keys[0];
  std::vector<double>& kq = b.zip_keys[1];
  std::size_t fp = 0, fq = 0;
  loop_keys(behind, origin, a, bv, kp, fp);
  loop_keys(ahead, origin, a, bv, kq, fq);
  const std::size_t n = behind.v.size(), m = ahead.v.size();
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const std::size_t pi = (fp + i) % n, pi1 = (fp + i + 1) % n;
    const std::size_t qj = (fq + j) % m, qj1 = (fq + j + 1) % m;
    if (j == m || (i < n && kp[i + 1] <= kq[j + 1] + kSameAngle)) {
      loop_triangle(b, behind, pi, behind, pi1, ahead, qj);
      ++i;
    } else {
      loop_triangle(b, behind, pi, ahead, qj1, ahead, qj);
      ++j;
    }
  }
}

// Joins two open rows across a joint's sphere that begin at one vertex and end
// at another (where the tangent circles cross), by their vertices' keys.
void zip_rows(TubeBuilder& b, const TubeRing& behind, const TubeRing& ahead) {
  const std::size_t n = behind.v.size() - 1, m = ahead.v.size() - 1;
  constexpr double last = std::numeric_limits<double>::infinity();
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const double kp = i + 1 >= n ? last : behind.key[i + 1];
    const double kq = j + 1 >= m ? last : ahead.key[j + 1];
    if (j == m || (i < n && kp <= kq + kSameAngle)) {
      loop_triangle(b, behind, i, behind, i + 1, ahead, j);
      ++i;
    } else {
      loop_triangle(b, behind, i, ahead, j + 1, ahead, j);
      ++j;
    }
  }
}

void copy_ring(const TubeRing& from, TubeRing& to) {
  to.point = from.point;
  to.regular = from.regular;
  to.v.assign(from.v.begin(), from.v.end());
  to.id.assign(from.id.begin(), from.id.end());
}

// The end of the chain's last connector is `ring`: joins it to the
// connector's start, or keeps it for the end when that start waits (/c).
void close_connector(TubeBuilder& b, const TubeRing& ring) {
  if (b.link_deferred) {
    copy_ring(ring, b.ring_end);
    b.ring_end_known = true;
    b.link_deferred = false;
    return;
  }
  zip(b, b.start, ring, b.from.p, b.link.a, b.link.b);
}

bool fine_ring(TubeBuilder& b, TubeRing& ring, const TubeNode& at, const TubeVec& axis,
               const TubeVec& across, double sin_h, double cos_h);

// The start ring of `link` at dot `at` into `out`, behind the rest of the sphere
// as a cap when the run has caps. With `axis`, the ring is put by its rays
// about that axis (a chain whose dots lie finer than the chord's sag).
void emit_start(TubeBuilder& b, const TubeNode& at, const TubeLink& link, TubeRing& out,
                const TubeVec* axis = nullptr) {
  b.start_reach = 0.0;
  const TubeVec back = times(link.u, -1.0);
  if (at.r == 0.0) {
    make_point(b, out, at.p, back, at.colour);
    return;
  }
  const auto last_ring = [&] {
    const double h = b.fine_height;
    if (axis == nullptr || !fine_ring(b, out, at, *axis, link.a, h, std::sqrt(1 - h * h))) {
      make_ring(b, out, at, link.u, link.a, link.b, link.sin_a, link.cos_a);
    }
  };
  if (!b.options.caps) {
    last_ring();
    return;
  }
  // From the pole behind the dot up to the tangent circle at height alpha.
  const double span = std::asin(link.sin_a) + PI / 2;
  const int count = steps_for(b, span);
  TubeRing* behind = &b.scratch_a;
  TubeRing* ahead = &b.scratch_b;
  make_point(b, *behind, add(at.p, times(back, at.r)), back, at.colour);
  for (int j = 1; j < count; ++j) {
    const double h = -PI / 2 + span * j / count;
    make_ring(b, *ahead, at, link.u, link.a, link.b, std::sin(h), std::cos(h));
    strip(b, *behind, *ahead);
    std::swap(behind, ahead);
  }
  last_ring();
  strip(b, *behind, out);
}

// The rest of the sphere beyond the end ring `ring` of `link` at dot `at`.
void emit_end_cap(TubeBuilder& b, const TubeNode& at, const TubeLink& link, const TubeRing& ring) {
  if (!b.options.caps || at.r == 0.0) return;
  const double from = std::asin(link.sin_a);
  const double span = PI / 2 - from;
  const int count = steps_for(b, span);
  const TubeRing* behind = &ring;
  TubeRing* ahead = &b.scratch_a;
  TubeRing* spare = &b.scratch_b;
  for (int j = 1; j < count; ++j) {
    const double h = from + span * j / count;
    make_ring(b, *ahead, at, link.u, link.a, link.b, std::sin(h), std::cos(h));
    strip(b, *behind, *ahead);
    behind = ahead;
    std::swap(ahead, spare);
  }
  make_point(b, *ahead, add(at.p, times(link.u, at.r)), link.u, at.colour);
  strip(b, *behind, *ahead);
}

// A dot alone: its whole sphere, poles along z.
void emit_sphere(TubeBuilder& b, const TubeNode& at) {
  const TubeVec up{0, 0, 1}, down{0, 0, -1}, a{1, 0, 0}, bv{0, 1, 0};
  const int count = std::max(2, steps_for(b, PI));
  TubeRing* behind = &b.scratch_a;
  TubeRing* ahead = &b.scratch_b;
  make_point(b, *behind, add(at.p, times(down, at.r)), down, at.colour);
  for (int j = 1; j < count; ++j) {
    const double h = -PI / 2 + PI * j / count;
    make_ring(b, *ahead, at, up, a, bv, std::sin(h), std::cos(h));
    strip(b, *behind, *ahead);
    std::swap(behind, ahead);
  }
  make_point(b, *ahead, add(at.p, times(up, at.r)), up, at.colour);
  strip(b, *behind, *ahead);
}

// The joint's cut. Along a cone's side, tau is a point's distance from the cone's
// tangent circle at the dot, growing away from the dot: for the incoming cone
// tau_in(x) = (r sin a_in - u_in.(x - P)) / cos a_in, for the outgoing one
// tau_out(x) = (u_out.(x - P) - r sin a_out) / cos a_out. Near the dot the union's
// surface is each cone's side where its tau is the larger and not negative, and
// the sphere where both are negative: the cones meet on the plane
// tau_in = tau_out, the sphere between the two tangent circles (a lune, from
// one point where they cross to the other).
struct JointCut {
  TubeVec p;
  double r = 0.0;
  const TubeLink* in = nullptr;
  const TubeLink* out = nullptr;
  // tau_in(x) - tau_out(x) = f0 + gx.(x - P): zero on the plane where they meet.
  TubeVec gx;
  double f0 = 0.0;
  double out_u = 0.0, out_a = 0.0, out_b = 0.0;  // u_out along u_in, a_in, b_in
  double tau_in(const TubeVec& x) const {
    return (r * in->sin_a - dot(in->u, sub(x, p))) / in->cos_a;
  }
  double tau_out(const TubeVec& x) const {
    return (dot(out->u, sub(x, p)) - r * out->sin_a) / out->cos_a;
  }
};

JointCut joint_cut(const TubeNode& at, const TubeLink& in, const TubeLink& out) {
  JointCut cut;
  cut.p = at.p;
  cut.r = at.r;
  cut.in = &in;
  cut.out = &out;
  cut.gx = sub(times(in.u, -1.0 / in.cos_a), times(out.u, 1.0 / out.cos_a));
  cut.f0 = at.r * (in.sin_a / in.cos_a + out.sin_a / out.cos_a);
  cut.out_u = dot(out.u, in.u);
  cut.out_a = dot(out.u, in.a);
  cut.out_b = dot(out.u, in.b);
  return cut;
}

// The outward normal of a cone's side (axis u, taper sin_a, cos_a) at a point d
// from any point of its axis.
TubeVec side_normal(const TubeVec& d, const TubeVec& u, double sin_a, double cos_a) {
  const TubeVec across = sub(d, times(u, dot(d, u)));
  return add(times(u, sin_a), times(across, cos_a / length(across)));
}

MeshVertex sphere_vertex(const JointCut& cut, const TubeVec& n, const TubeColour& colour) {
  return vertex_at(add(cut.p, times(n, cut.r)), n, colour);
}

// The incoming cone's side at angle phi: the tangent circle's normal n and the
// side's direction g away from the dot.
void incoming_side(const TubeLink& in, double c, double s, TubeVec& n, TubeVec& g) {
  const TubeVec e = add(times(in.a, c), times(in.b, s));
  n = add(times(in.u, in.sin_a), times(e, in.cos_a));
  g = sub(times(e, in.sin_a), times(in.u, in.cos_a));
}

// How far along the incoming cone's side at angle phi the outgoing cone's side
// meets it (negative where that side leaves the sphere outside the outgoing
// cone); false where the two sides there never meet ahead.
bool cut_depth(const JointCut& cut, double c, double s, double& depth) {
  // With n = sin_in u_in + cos_in e and g = sin_in e - cos_in u_in, e = c a + s b:
  // u_out.n - sin_out and cos_out - u_out.g from the frame's dot products.
  const double across = c * cut.out_a + s * cut.out_b;
  const double rise = cut.in->sin_a * cut.out_u + cut.in->cos_a * across - cut.out->sin_a;
  if (rise <= 0.0) {
    depth = rise;
    return true;
  }
  const double run = cut.out->cos_a + cut.in->cos_a * cut.out_u - cut.in->sin_a * across;
  if (!(run > 1e-12)) return false;
  depth = cut.r * rise / run;
  return true;
}

// The angle of d about the frame (a, bv), 0 to 2 pi.
double angle_in(const TubeVec& d, const TubeVec& a, const TubeVec& bv) {
  const double t = std::atan2(dot(d, bv), dot(d, a));
  return t < 0 ? t + 2 * PI : t;
}

// The point of the incoming cone's side at angle phi where the outgoing cone cuts
// it: handed on with the incoming cone's normal into `in_loop` and again, the
// same point, with the outgoing cone's normal into `out_loop`.
void put_cut_vertex(TubeBuilder& b, const JointCut& cut, double c, double s, double depth,
                    const TubeColour& colour, TubeRing& in_loop, TubeRing& out_loop) {
  TubeVec n, g;
  incoming_side(*cut.in, c, s, n, g);
  const TubeVec d = add(times(n, cut.r), times(g, depth));
  MeshVertex v = vertex_at(add(cut.p, d), n, colour);
  in_loop.id.push_back(static_cast<std::uint32_t>(b.vertices));
  put_vertex(b, v);
  in_loop.v.push_back(v);
  const TubeVec m = side_normal(d, cut.out->u, cut.out->sin_a, cut.out->cos_a);
  v.nx = m.x;
  v.ny = m.y;
  v.nz = m.z;
  out_loop.id.push_back(static_cast<std::uint32_t>(b.vertices));
  put_vertex(b, v, true);
  out_loop.v.push_back(v);
}

void push_vertex(TubeRing& ring, const MeshVertex& v, std::uint32_t id, double key = 0.0) {
  ring.v.push_back(v);
  ring.id.push_back(id);
  ring.key.push_back(key);
}

void clear_loop(TubeRing& ring) {
  ring.point = false;
  ring.regular = false;
  ring.v.clear();
  ring.id.clear();
  ring.key.clear();
}

// The point of the sphere on the plane tau_in = tau_out on the great circle
// from unit n_in (on the incoming tangent circle, outside the outgoing cone)
// towards unit n_out: where a lune narrower than one step is cut in two.
TubeVec lune_middle(const JointCut& cut, const TubeVec& n_in, const TubeVec& n_out) {
  TubeVec across = sub(n_out, times(n_in, dot(n_in, n_out)));
  const double len = length(across);
  if (!(len > 1e-12)) return n_in;
  across = times(across, 1.0 / len);
  // On x = P + r (cos t n_in + sin t across), f(x) = tau_in - tau_out is
  // f0 + p cos t + q sin t = 0; with h = tan(t / 2), (f0 - p) h^2 + 2 q h + (f0 + p) = 0,
  // whose root nearest 0 is the first crossing of the plane from n_in on.
  const double p = cut.r * dot(cut.gx, n_in), q = cut.r * dot(cut.gx, across);
  const double qa = cut.f0 - p, qc = cut.f0 + p;
  const double disc = q * q - qa * qc;
  if (!(disc >= 0.0)) return n_in;
  const double root = q + std::copysign(std::sqrt(disc), q);
  if (root == 0.0) return n_in;
  const double h = -qc / root;
  const double h2 = h * h, inverse = 1 / (1 + h2);
  return add(times(n_in, (1 - h2) * inverse), times(across, 2 * h * inverse));
}

// A connector's side from one tangent circle to the other is `room` long.
double room(const TubeLink& link) { return link.length * link.cos_a; }

// How far `loop`'s vertices reach along the side of `link` (leaving dot
// `from`) past the tangent circle at `from`, or, `from_end`, past the one at
// its other end; each with its angle about the axis in the link's frame, sorted
// by angle into `out`. Vertices on a sphere reach 0.
void loop_reaches(const TubeRing& loop, const TubeNode& from, const TubeLink& link, bool from_end,
                  std::vector<std::pair<double, double>>& out) {
  out.clear();
  if (loop.point) return;
  const double side = room(link);
  for (const MeshVertex& v : loop.v) {
    const TubeVec d{v.x - from.p.x, v.y - from.p.y, v.z - from.p.z};
    const double t = (dot(link.u, d) - from.r * link.sin_a) / link.cos_a;
    const double reach = from_end ? side - t : t;
    out.emplace_back(angle_in(d, link.a, link.b), std::max(0.0, std::min(side, reach)));
  }
  std::sort(out.begin(), out.end());
}

// The reach of a loop sorted by angle at angle t, along its chords.
double reach_at(const std::vector<std::pair<double, double>>& loop, double t) {
  if (loop.empty()) return 0.0;
  const auto after = std::lower_bound(loop.begin(), loop.end(), std::make_pair(t, -1.0));
  const auto& hi = after == loop.end() ? loop.front() : *after;
  const auto& lo = after == loop.begin() ? loop.back() : *(after - 1);
  const double width = wrap(hi.first - lo.first);
  if (!(width > 0.0)) return std::max(lo.second, hi.second);
  const double f = wrap(t - lo.first) / width;
  return lo.second + std::min(1.0, f) * (hi.second - lo.second);
}

// The least length of a connector's side left between its two ends' cuts,
// each given as reaches by angle from its own end.
double side_left(const std::vector<std::pair<double, double>>& start,
                 const std::vector<std::pair<double, double>>& end, double side) {
  double least = side;
  for (const auto& k : start) least = std::min(least, side - k.second - reach_at(end, k.first));
  for (const auto& k : end) least = std::min(least, side - k.second - reach_at(start, k.first));
  return least;
}

// The side of the cone of `link` from dot `from` along the line x0 + s g:
// F(s) = a2 s^2 + a1 s + a0 = across^2 cos^2 - (r - along sin)^2, negative
// inside the cone (where r - along sin > 0), zero on its side.
void cone_along(const TubeVec& x0, const TubeVec& g, const TubeNode& from, const TubeLink& link,
                double& a2, double& a1, double& a0) {
  const TubeVec d0 = sub(x0, from.p);
  const double p0 = dot(link.u, d0), p1 = dot(link.u, g);
  const double q0 = dot(d0, d0), q1 = dot(d0, g), q2 = dot(g, g);
  const double c2 = link.cos_a * link.cos_a, sa = link.sin_a, r = from.r;
  a2 = (q2 - p1 * p1) * c2 - sa * sa * p1 * p1;
  a1 = 2 * (q1 - p0 * p1) * c2 + 2 * (r - sa * p0) * sa * p1;
  a0 = (q0 - p0 * p0) * c2 - (r - sa * p0) * (r - sa * p0);
}

// The roots of a2 s^2 + a1 s + a0, fewest rounding losses; false where none.
bool quadratic_roots(double a2, double a1, double a0, double& lo, double& hi) {
  if (std::fabs(a2) < 1e-14 * (std::fabs(a1) + std::fabs(a0))) {
    if (a1 == 0.0) return false;
    lo = hi = -a0 / a1;
    return true;
  }
  const double disc = a1 * a1 - 4 * a2 * a0;
  if (!(disc >= 0.0)) return false;
  const double q = -0.5 * (a1 + std::copysign(std::sqrt(disc), a1));
  double x = q / a2, y = q != 0.0 ? a0 / q : x;
  if (x > y) std::swap(x, y);
  lo = x;
  hi = y;
  return true;
}

// Where x lies on the side of the cone of `link` from `from`: how far along
// it from the tangent circle at `from`, and whether it is on the cone's side
// of its apex (not the mirrored nappe).
double side_tau(const TubeVec& x, const TubeNode& from, const TubeLink& link, bool& proper) {
  const TubeVec d = sub(x, from.p);
  const double along = dot(d, link.u);
  const double across = length(sub(d, times(link.u, along)));
  proper = from.r - along * link.sin_a > 0.0;
  return along * link.cos_a - across * link.sin_a;
}

// Two joints whose cuts meet on the connector between them, from the near
// joint's dot to the far one's: where the cuts cross, that connector's side is
// gone, and the cone before it and the cone after it meet each other along
// their own curve, from one point where the three sides meet to the other.
// The near joint is made first: its cone's end takes that curve (sampled at
// its angles) and the connector's start the two points; the far joint's
// loops take the same points back.
struct JointMeet {
  bool far = false;  // the joint being cut is the one at the connector's far end
  // The other joint's plane, f0 + g.(x - p) = 0; a point of the connector's
  // side lies past it (inside the cone beyond) where f has the sign `past`.
  TubeVec p, g;
  double f0 = 0.0, past = 1.0;
  TubeNode mid_from;  // the connector between: its first dot and its link
  TubeLink mid;
  TubeNode after_from;  // the cone after it, from the far joint's dot
  TubeLink after;
  double before_room = 0.0;  // how far along the cone before the curve may reach
  TubeVec t[2];              // where the three sides meet, entering and leaving the gap
  // The cut's samples (the incoming cone's angles) that lie past the other plane.
  std::vector<char> is_past;
  std::vector<double>
      beyond;  // near joint: how much further on the cone before meets the one after
  // Made by the near joint, for the far one.
  MeshVertex t_mid[2];
  std::uint32_t t_mid_id[2] = {0, 0};
  std::vector<MeshVertex> curve;  // the meeting curve, each point with the cone after's normal
  double after_reach = 0.0;       // how far along the cone after the curve reaches
  bool in_gap = false;
};

// Which of the cut's samples lie past the other joint's plane, in one run
// (loop order from `begin`, cyclic without rows); which meeting point enters
// that run and which leaves it; the near joint's points on the meeting curve.
// `start_j`: where a loop without rows starts, outside the run. False where
// the meeting is not that simple.
template <class OnCut>
bool meet_ready(TubeBuilder& b, const JointCut& cut, JointMeet& meet, int begin,
                const OnCut& on_cut, bool rows, int& start_j) {
  const int sides = b.options.sides;
  const TubeLink& in = *cut.in;
  const double margin = 1e-4 * cut.r;
  meet.in_gap = false;
  meet.is_past.assign(static_cast<std::size_t>(sides), 0);
  meet.beyond.assign(static_cast<std::size_t>(sides), 0.0);
  for (int j = 0; j < sides; ++j) {
    if (!on_cut(j)) continue;
    TubeVec n, g;
    incoming_side(in, b.cos_k[j], b.sin_k[j], n, g);
    const TubeVec x =
        add(cut.p, add(times(n, cut.r), times(g, b.depths[static_cast<std::size_t>(j)])));
    meet.is_past[static_cast<std::size_t>(j)] =
        (meet.f0 + dot(meet.g, sub(x, meet.p))) * meet.past > 0.0;
  }
  start_j = 0;
  if (!rows) {
    while (start_j < sides && meet.is_past[static_cast<std::size_t>(start_j)] != 0) ++start_j;
    if (start_j == sides) return false;
  }
  const int from = rows ? begin : start_j;
  int runs = 0, s = -1, e = -1;
  bool before = false;
  std::vector<int> run;  // the run's samples in loop order
  for (int q = 0; q < sides; ++q) {
    const int j = (from + q) % sides;
    if (rows && !on_cut(j)) continue;
    const bool past = meet.is_past[static_cast<std::size_t>(j)] != 0;
    if (past && !before) {
      ++runs;
      s = j;
    }
    if (past) {
      e = j;
      run.push_back(j);
    }
    before = past;
  }
  if (runs != 1) return false;
  // The point entering the run lies on the cut between the sample before it and
  // its first, the one leaving between its last and the sample after it.
  const double step = b.step;
  const auto fits = [&](const TubeVec& enter, const TubeVec& leave) {
    const double a_in = angle_in(sub(enter, cut.p), in.a, in.b);
    const double a_out = angle_in(sub(leave, cut.p), in.a, in.b);
    return wrap(step * s - a_in) < 2 * step && wrap(a_out - step * e) < 2 * step;
  };
  const bool kept = fits(meet.t[0], meet.t[1]);
  if (meet.far) {
    if (!kept) return false;
  } else {
    const bool swapped = fits(meet.t[1], meet.t[0]);
    if (kept == swapped) return false;
    if (swapped) std::swap(meet.t[0], meet.t[1]);
  }
  if (meet.far) return true;

  // The cone before leaves the cone after where its side at each angle of the
  // run first comes out of it, beyond the cut.
  meet.after_reach = 0.0;
  for (const TubeVec& t : meet.t) {
    bool proper = false;
    const double tau = side_tau(t, meet.after_from, meet.after, proper);
    if (!proper || !(tau > -margin) || !(tau < room(meet.after) - margin)) return false;
    meet.after_reach = std::max(meet.after_reach, tau);
  }
  std::vector<TubeVec> curve{meet.t[0]};
  for (int j : run) {
    const std::size_t jj = static_cast<std::size_t>(j);
    TubeVec n, g;
    incoming_side(in, b.cos_k[j], b.sin_k[j], n, g);
    const TubeVec x = add(cut.p, add(times(n, cut.r), times(g, b.depths[jj])));
    double a2 = 0, a1 = 0, a0 = 0, lo = 0, hi = 0;
    cone_along(x, g, meet.after_from, meet.after, a2, a1, a0);
    if (!(a0 < 0.0) || !quadratic_roots(a2, a1, a0, lo, hi)) return false;
    const double beyond = lo > 0.0 ? lo : hi;
    if (!(beyond > 0.0) || !(b.depths[jj] + beyond < meet.before_room - margin)) return false;
    const TubeVec m = add(x, times(g, beyond));
    bool proper = false;
    const double tau = side_tau(m, meet.after_from, meet.after, proper);
    if (!proper || !(tau > -margin) || !(tau < room(meet.after) - margin)) return false;
    if (!(length(sub(m, meet.after_from.p)) > meet.after_from.r + margin)) return false;
    meet.beyond[jj] = beyond;
    meet.after_reach = std::max(meet.after_reach, tau);
    curve.push_back(m);
  }
  curve.push_back(meet.t[1]);
  // The curve must go round both cones' axes one way, less than half a turn in
  // all, for each cone's strip to join it in order of angle (a turn so sharp
  // that the cone before passes through the cone after's far side does not).
  const auto one_way = [&](const TubeVec& origin, const TubeLink& link) {
    double total = 0.0, last = angle_in(sub(curve[0], origin), link.a, link.b);
    for (std::size_t i = 1; i < curve.size(); ++i) {
      const double next = angle_in(sub(curve[i], origin), link.a, link.b);
      const double turn_by = wrap(next - last);
      if (!(turn_by > 0.0) || !(turn_by < PI)) return false;
      total += turn_by;
      last = next;
    }
    return total < PI;
  };
  if (!one_way(cut.p, in) || !one_way(meet.after_from.p, meet.after)) return false;
  meet.curve.clear();
  return true;
}

// The near joint's cone before at angle j, `depth` along its side: a point of
// the meeting curve, into that cone's end, kept with the cone after's normal.
void meet_point(TubeBuilder& b, const TubeNode& at, const TubeLink& in, JointMeet& meet, int j,
                double depth, TubeRing& near_loop) {
  TubeVec n, g;
  incoming_side(in, b.cos_k[j], b.sin_k[j], n, g);
  const TubeVec x = add(at.p, add(times(n, at.r), times(g, depth)));
  MeshVertex v = vertex_at(x, n, at.colour);
  near_loop.id.push_back(static_cast<std::uint32_t>(b.vertices));
  put_vertex(b, v);
  near_loop.v.push_back(v);
  const TubeVec m =
      side_normal(sub(x, meet.after_from.p), meet.after.u, meet.after.sin_a, meet.after.cos_a);
  v.nx = m.x;
  v.ny = m.y;
  v.nz = m.z;
  meet.curve.push_back(v);
}

// `v` again with normal `n`.
MeshVertex with_normal(MeshVertex v, const TubeVec& n) {
  v.nx = n.x;
  v.ny = n.y;
  v.nz = n.z;
  return v;
}

// `v` again with the normal of the cone of axis u (taper sin_a, cos_a) through `axis_point`.
MeshVertex with_cone_normal(MeshVertex v, const TubeVec& axis_point, const TubeLink& link) {
  const TubeVec m =
      side_normal(sub(TubeVec{v.x, v.y, v.z}, axis_point), link.u, link.sin_a, link.cos_a);
  v.nx = m.x;
  v.ny = m.y;
  v.nz = m.z;
  return v;
}

// Into the run past the other joint's plane, or out of it: the point where
// the three sides meet. The near joint makes it (with the connector's normal,
// into that connector's start, and with its cone's before into that cone's
// end); the far joint takes it back into the connector's end, and with the
// cone after's normal into that cone's start, followed on entering by the
// meeting curve.
void meet_edge(TubeBuilder& b, const TubeNode& at, const TubeLink& in, const TubeLink& out,
               JointMeet& meet, TubeRing& near_loop, TubeRing& far_loop) {
  const int k = meet.in_gap ? 1 : 0;
  meet.in_gap = !meet.in_gap;
  if (!meet.far) {
    MeshVertex v =
        with_cone_normal(vertex_at(meet.t[k], {0, 0, 0}, at.colour), meet.mid_from.p, meet.mid);
    const std::uint32_t id = static_cast<std::uint32_t>(b.vertices);
    put_vertex(b, v);
    far_loop.v.push_back(v);
    far_loop.id.push_back(id);
    meet.t_mid[k] = v;
    meet.t_mid_id[k] = id;
    MeshVertex twin = with_cone_normal(v, at.p, in);
    near_loop.id.push_back(static_cast<std::uint32_t>(b.vertices));
    put_vertex(b, twin, true);
    near_loop.v.push_back(twin);
    return;
  }
  near_loop.v.push_back(meet.t_mid[k]);
  near_loop.id.push_back(meet.t_mid_id[k]);
  MeshVertex twin = with_cone_normal(meet.t_mid[k], at.p, out);
  far_loop.id.push_back(static_cast<std::uint32_t>(b.vertices));
  put_vertex(b, twin, true);
  far_loop.v.push_back(twin);
  if (k != 0) return;
  for (MeshVertex c : meet.curve) {
    far_loop.id.push_back(static_cast<std::uint32_t>(b.vertices));
    put_vertex(b, c, true);
    far_loop.v.push_back(c);
  }
}

// Cuts the joint at `at` exactly: the two cones along the curve where they meet
// (its points made once, handed on with each cone's normal), and the sphere's
// lune between their tangent circles in `count` rows, or, where the lune is
// narrower than one step, no rows: both cones end on the plane where they
// meet. Gives out's start loop in b.start. False, with nothing made, where the
// cut would meet the cut at either connector's other end (a turn that sharp
// overlaps more than the dot's own neighbourhood) or the tangent circles do
// not cross and the sphere between them is wider than a step.
bool cut_joint(TubeBuilder& b, const TubeNode& at, const TubeLink& in, TubeLink& out,
               const TubeVec& w, double turn, double twist_angle, int count, bool closing,
               const TubeVec& a_turned, const TubeVec& b_turned, bool make = true,
               JointMeet* meet = nullptr) {
  if (at.r == 0.0) return false;
  const JointCut cut = joint_cut(at, in, out);
  const int sides = b.options.sides;
  const double step = b.step, snap = 0.2 * step;
  // A cut nearer its connector's other end than this is taken for one that meets it there.
  const double margin = 1e-4 * at.r;

  // Where the incoming tangent circle crosses the outgoing cone's: rise(phi) =
  // ra cos phi + rb sin phi + r0, positive where the outgoing cone covers it.
  const double ra = in.cos_a * dot(out.u, in.a), rb = in.cos_a * dot(out.u, in.b);
  const double r0 = in.sin_a * dot(out.u, in.u) - out.sin_a;
  const double amp = std::sqrt(ra * ra + rb * rb);
  const bool crossing = amp > 1e-12 && std::fabs(r0) < amp * (1 - 1e-12);
  double depth = 0.0, deepest = 0.0;
  if ((crossing || r0 > 0.0) && amp > 0.0) {
    // The cut is deepest where the outgoing cone covers most of the circle.
    if (!cut_depth(cut, ra / amp, rb / amp, depth) || depth > std::min(room(in), room(out))) {
      return false;
    }
  }
  b.depths.resize(static_cast<std::size_t>(sides));
  for (int j = 0; j < sides; ++j) {
    if (!cut_depth(cut, b.cos_k[j], b.sin_k[j], depth)) return false;
    b.depths[static_cast<std::size_t>(j)] = depth;
    deepest = std::max(deepest, depth);
  }
  // On the plane tau_in = tau_out the cut reaches as far along both sides: it
  // must stop short of what the cut at each connector's other end takes.
  if (deepest > 0.0) {
    const double start_reach = b.link_deferred ? 0.0 : b.start_reach;
    // Where the cut meets the one at the incoming connector's start, that
    // cut is made with this one (`meet`), not checked against.
    if (start_reach + deepest > room(in) - margin && (meet == nullptr || !meet->far)) {
      if (b.link_deferred) return false;
      loop_reaches(b.start, b.from, in, false, b.room_start);
      b.room_end.clear();
      for (int j = 0; j < sides; ++j) {
        b.room_end.emplace_back(step * j, std::max(0.0, b.depths[static_cast<std::size_t>(j)]));
      }
      if (side_left(b.room_start, b.room_end, room(in)) < margin) return false;
    }
    if (closing || deepest > room(out) - margin) {
      b.room_start.clear();
      for (int j = 0; j < sides; ++j) {
        TubeVec n, g;
        incoming_side(in, b.cos_k[j], b.sin_k[j], n, g);
        const double d = std::max(0.0, b.depths[static_cast<std::size_t>(j)]);
        b.room_start.emplace_back(angle_in(add(times(n, at.r), times(g, d)), out.a, out.b), d);
      }
      std::sort(b.room_start.begin(), b.room_start.end());
      b.room_end.clear();
      if (closing) loop_reaches(b.ring_end, at, out, true, b.room_end);
      if (side_left(b.room_start, b.room_end, room(out)) < margin) return false;
    }
  }
  if (!crossing && r0 <= 0.0 && count > 1) return false;

  // With rows across the lune, the loops run from X1 over the lune to X2 and
  // on along the cut; without, around the incoming cone's angles from `start_j`.
  const bool rows = count > 1 && crossing;
  double phi1 = 0.0, span = 0.0;
  if (rows) {
    const double spread = std::acos(-r0 / amp);
    phi1 = wrap(std::atan2(rb, ra) + spread);  // leaving the cut for the lune
    span = 2 * PI - 2 * spread;                // the lune's side of the circle
  }
  const int first = static_cast<int>(std::floor(phi1 / step)) + 1;
  // Whether the cut's sample at angle j is a point of the cut (not of the sphere).
  const auto on_cut = [&](int j) {
    if (!rows) return b.depths[static_cast<std::size_t>(j)] > 1e-9 * at.r;
    const double rel = wrap(step * j - phi1);
    return !(rel < snap || rel > 2 * PI - snap || std::fabs(rel - span) < snap) && rel >= span;
  };
  int start_j = 0;
  if (meet != nullptr && !meet_ready(b, cut, *meet, rows ? first : 0, on_cut, rows, start_j)) {
    return false;
  }
  if (!make) return true;

  // A sample of the cut into the incoming cone's end and the outgoing cone's start.
  const auto put_sample = [&](int j, TubeRing& near_loop, TubeRing& far_loop) {
    const std::size_t jj = static_cast<std::size_t>(j);
    const bool past = meet != nullptr && meet->is_past[jj] != 0;
    if (meet != nullptr && past != meet->in_gap)
      meet_edge(b, at, in, out, *meet, near_loop, far_loop);
    if (!past) {
      put_cut_vertex(b, cut, b.cos_k[j], b.sin_k[j], b.depths[jj], at.colour, near_loop, far_loop);
    } else if (!meet->far) {
      meet_point(b, at, in, *meet, j, b.depths[jj] + meet->beyond[jj], near_loop);
    }
  };

  TubeRing& in_loop = b.scratch_a;
  TubeRing& out_loop = b.scratch_b;
  clear_loop(in_loop);
  clear_loop(out_loop);
  if (!rows) {
    for (int q = 0; q < sides; ++q) {
      const int j = (start_j + q) % sides;
      const double c = b.cos_k[j], s = b.sin_k[j];
      // A cut a rounding error deep is where the tangent circles cross: on the sphere.
      if (b.depths[static_cast<std::size_t>(j)] > 1e-9 * at.r) {
        put_sample(j, in_loop, out_loop);
        continue;
      }
      if (meet != nullptr && meet->in_gap) meet_edge(b, at, in, out, *meet, in_loop, out_loop);
      TubeVec n, g;
      incoming_side(in, c, s, n, g);
      const TubeVec e_out = add(times(a_turned, c), times(b_turned, s));
      const TubeVec n_out = add(times(out.u, out.sin_a), times(e_out, out.cos_a));
      MeshVertex v = sphere_vertex(cut, lune_middle(cut, n, n_out), at.colour);
      const std::uint32_t id = static_cast<std::uint32_t>(b.vertices);
      put_vertex(b, v);
      push_vertex(in_loop, v, id);
      push_vertex(out_loop, v, id);
    }
    if (meet != nullptr && meet->in_gap) meet_edge(b, at, in, out, *meet, in_loop, out_loop);
    // Vertex k lies at angle k of the incoming frame, and of the outgoing one
    // turned with the chain (not where a ring's closing twists it).
    in_loop.regular = meet == nullptr;
    out_loop.regular = !closing && meet == nullptr;
    close_connector(b, in_loop);
    std::swap(b.start, out_loop);
    b.start_reach = meet != nullptr && meet->far ? std::max(deepest, meet->after_reach) : deepest;
    return true;
  }

  TubeVec n1, n2, g;
  incoming_side(in, std::cos(phi1), std::sin(phi1), n1, g);
  incoming_side(in, std::cos(phi1 + span), std::sin(phi1 + span), n2, g);
  MeshVertex x1 = sphere_vertex(cut, n1, at.colour), x2 = sphere_vertex(cut, n2, at.colour);
  const std::uint32_t id1 = static_cast<std::uint32_t>(b.vertices);
  put_vertex(b, x1);
  const std::uint32_t id2 = static_cast<std::uint32_t>(b.vertices);
  put_vertex(b, x2);

  // The incoming cone's end: X1, its tangent circle across the lune, X2, the cut.
  TubeRing* row = &b.row_a;
  TubeRing* next = &b.row_b;
  TubeRing& cut_out = b.scratch_c;
  clear_loop(*row);
  clear_loop(cut_out);
  push_vertex(*row, x1, id1);
  bool past_lune = false;
  for (int q = 0; q < sides; ++q) {
    const int j = (first + q) % sides;
    const double rel = wrap(step * j - phi1);
    if (rel < snap || rel > 2 * PI - snap || std::fabs(rel - span) < snap) continue;
    if (rel < span) {
      TubeVec n;
      incoming_side(in, b.cos_k[j], b.sin_k[j], n, g);
      MeshVertex v = sphere_vertex(cut, n, at.colour);
      const std::uint32_t id = static_cast<std::uint32_t>(b.vertices);
      put_vertex(b, v);
      push_vertex(*row, v, id, rel);
    } else {
      if (!past_lune) {
        past_lune = true;
        copy_ring(*row, in_loop);
        push_vertex(in_loop, x2, id2);
      }
      put_sample(j, in_loop, cut_out);
    }
  }
  if (!past_lune) {
    copy_ring(*row, in_loop);
    push_vertex(in_loop, x2, id2);
  }
  if (meet != nullptr && meet->in_gap) meet_edge(b, at, in, out, *meet, in_loop, cut_out);
  push_vertex(*row, x2, id2);

  // Rows across the lune, each turned a step further (as the frame turns), from
  // X1 to X2; the last is the outgoing cone's tangent circle.
  const TubeVec x1d = sub(TubeVec{x1.x, x1.y, x1.z}, at.p);
  const TubeVec x2d = sub(TubeVec{x2.x, x2.y, x2.z}, at.p);
  const double alpha_in = std::asin(in.sin_a), alpha_out = std::asin(out.sin_a);
  for (int i = 1; i <= count; ++i) {
    const double t = static_cast<double>(i) / count;
    TubeVec u = out.u, a = out.a, bv = out.b;
    double sin_h = out.sin_a, cos_h = out.cos_a;
    if (i < count) {
      const double cos_t = std::cos(t * turn), sin_t = std::sin(t * turn);
      u = rotate(in.u, w, cos_t, sin_t);
      a = rotate(in.a, w, cos_t, sin_t);
      bv = rotate(in.b, w, cos_t, sin_t);
      if (twist_angle != 0.0) twist(a, bv, std::cos(t * twist_angle), std::sin(t * twist_angle));
      const double alpha = alpha_in + t * (alpha_out - alpha_in);
      sin_h = std::sin(alpha);
      cos_h = std::cos(alpha);
    }
    const double from = angle_in(x1d, a, bv);
    const double width = wrap(angle_in(x2d, a, bv) - from);
    clear_loop(*next);
    push_vertex(*next, x1, id1);
    const int start = static_cast<int>(std::floor(from / step)) + 1;
    for (int q = 0; q < sides; ++q) {
      const int j = (start + q) % sides;
      const double rel = wrap(step * j - from);
      if (rel < snap || rel > width - snap) continue;
      const TubeVec e = add(times(a, b.cos_k[j]), times(bv, b.sin_k[j]));
      const TubeVec n = add(times(u, sin_h), times(e, cos_h));
      const TubeVec x = add(at.p, times(n, at.r));
      if (i < count && !(cut.tau_in(x) < 0.0 && cut.tau_out(x) < 0.0)) continue;
      MeshVertex v = sphere_vertex(cut, n, at.colour);
      const std::uint32_t id = static_cast<std::uint32_t>(b.vertices);
      put_vertex(b, v);
      push_vertex(*next, v, id, rel);
    }
    push_vertex(*next, x2, id2);
    zip_rows(b, *row, *next);
    std::swap(row, next);
  }
  // The outgoing cone's start: X1, its tangent circle across the lune, X2, the cut.
  copy_ring(*row, out_loop);
  out_loop.v.insert(out_loop.v.end(), cut_out.v.begin(), cut_out.v.end());
  out_loop.id.insert(out_loop.id.end(), cut_out.id.begin(), cut_out.id.end());
  close_connector(b, in_loop);
  std::swap(b.start, out_loop);
  b.start_reach = meet != nullptr && meet->far ? std::max(deepest, meet->after_reach) : deepest;
  return true;
}

void emit_rings(TubeBuilder& b, const TubeNode& at, const TubeLink& in, const TubeLink& out,
                const TubeVec& w, double twist_angle, int count);

// The dots kept around a joint for its rays: five behind it, it, and the two
// ahead that are known when a held joint is made.
constexpr std::size_t kNear = 8;

// How far a flat triangle's middle sags inside a sphere of radius r.
double sag(const TubeBuilder& b, double r) { return r * (1 - std::cos(b.step / 2)); }

// A connector shorter than the chord's sag at its dot: finer than the mesh can
// show, and its joints' cuts may run past it into the next dots' pieces.
bool fine_link(const TubeBuilder& b, const TubeNode& from, const TubeLink& link) {
  return !b.options.cylinders && from.r > 0.0 && link.end_r > 0.0 &&
         room(link) < sag(b, std::min(from.r, link.end_r));
}

// A dot kept for fine rings' rays, with what its sphere's and its cone's
// exits need that does not depend on the ray's direction n (the ray starts at
// the ring's dot o): the sphere's |q|^2 - r^2 (q = o - P), and, along the
// cone's side, the constant term of its quadratic in the ray's length (see
// cone_along) and the stretch of its axis between its tangent circles.
struct NearPiece {
  TubeVec q;
  double c = 0.0;
  bool linked = false;
  double p0 = 0.0, a0 = 0.0, along_lo = 0.0, along_hi = 0.0;
};

// How far along the ray it last crosses the side of the cone of `link` from
// dot `from` between its tangent circles; -1 where it does not.
double cone_exit(const NearPiece& k, const TubeNode& from, const TubeLink& link, const TubeVec& n) {
  const double p1 = dot(link.u, n), q1 = dot(k.q, n);
  const double c2 = link.cos_a * link.cos_a, sa = link.sin_a;
  const double a2 = (1 - p1 * p1) * c2 - sa * sa * p1 * p1;
  const double a1 = 2 * (q1 - k.p0 * p1) * c2 + 2 * (from.r - sa * k.p0) * sa * p1;
  double lo = 0, hi = 0;
  if (!quadratic_roots(a2, a1, k.a0, lo, hi)) return -1.0;
  for (const double t : {hi, lo}) {
    if (!(t > 0.0)) continue;
    // On the side, the distance along the axis from `from` grows with tau:
    // r sin a at its first tangent circle, r sin a + room cos a at its last.
    const double along = k.p0 + t * p1;
    if (from.r - along * sa > 0.0 && along >= k.along_lo && along <= k.along_hi) return t;
  }
  return -1.0;
}

// A ring of `sides` vertices about `axis` at dot `at`: vertex k where the ray
// from the dot along sin_h axis + cos_h e_k (e_k at angle k of `across`
// squared to the axis) leaves the union of the dots in b.near and their cones,
// with the normal of the piece it leaves. Every piece there holds the dot, so
// each ray leaves the union once, where it leaves the last piece. False, with
// nothing made, where a piece there does not hold the dot.
bool fine_ring(TubeBuilder& b, TubeRing& ring, const TubeNode& at, const TubeVec& axis,
               const TubeVec& across, double sin_h, double cos_h) {
  const std::size_t n_near = b.near.size();
  if (n_near < 2 || !(b.near_whole || n_near == kNear)) return false;
  b.near_links.resize(n_near);
  NearPiece pieces[kNear];
  std::size_t own = n_near;  // the ring's dot among them
  for (std::size_t i = 0; i < n_near; ++i) {
    const TubeNode& d = b.near[i];
    NearPiece& k = pieces[i];
    if (same_position(d.p, at.p) && d.r == at.r) own = i;
    k.q = sub(at.p, d.p);
    k.c = dot(k.q, k.q) - d.r * d.r;
    if (!(k.c < 0.0)) return false;
    k.linked = i + 1 < n_near && make_link(d, b.near[i + 1], false, b.near_links[i]);
    if (!k.linked) continue;
    const TubeLink& link = b.near_links[i];
    k.p0 = dot(link.u, k.q);
    const double lean = d.r - link.sin_a * k.p0;
    k.a0 = (k.c + d.r * d.r - k.p0 * k.p0) * link.cos_a * link.cos_a - lean * lean;
    k.along_lo = d.r * link.sin_a;
    k.along_hi = k.along_lo + room(link) * link.cos_a;
  }
  const TubeVec a = normalize(sub(across, times(axis, dot(across, axis))));
  const TubeVec bv = cross(axis, a);
  const int sides = b.options.sides;
  b.fine_hits.resize(static_cast<std::size_t>(sides));
  for (int k = 0; k < sides; ++k) {
    const TubeVec e = add(times(a, b.cos_k[k]), times(bv, b.sin_k[k]));
    const TubeVec n = add(times(axis, sin_h), times(e, cos_h));
    double best = -1.0;
    std::size_t piece = 0;
    bool on_cone = false;
    // A piece reaches at most as far along n as its support, the furthest
    // of its spheres along n (-q.n + r): a cone short of the best so far by
    // both its spheres' supports is passed over.
    double reach[kNear];
    for (std::size_t i = 0; i < n_near; ++i) {
      const NearPiece& k = pieces[i];
      const double qn = dot(k.q, n);
      reach[i] = b.near[i].r - qn;
      const double t = i == own ? at.r : -qn + std::sqrt(std::max(0.0, qn * qn - k.c));
      if (t > best) {
        best = t;
        piece = i;
        on_cone = false;
      }
    }
    for (std::size_t i = 0; i + 1 < n_near; ++i) {
      if (!pieces[i].linked || std::max(reach[i], reach[i + 1]) <= best) continue;
      const double c = cone_exit(pieces[i], b.near[i], b.near_links[i], n);
      if (c > best) {
        best = c;
        piece = i;
        on_cone = true;
      }
    }
    if (!(best > 0.0)) return false;
    const TubeVec x = add(at.p, times(n, best));
    const TubeNode& owner = b.near[piece];
    const TubeLink& link = b.near_links[piece];
    const TubeVec normal = on_cone ? side_normal(sub(x, owner.p), link.u, link.sin_a, link.cos_a)
                                   : times(sub(x, owner.p), 1.0 / owner.r);
    b.fine_hits[static_cast<std::size_t>(k)] = vertex_at(x, normal, at.colour);
  }
  ring.point = false;
  ring.regular = true;
  ring.v.resize(static_cast<std::size_t>(sides));
  ring.id.resize(ring.v.size());
  for (int k = 0; k < sides; ++k) {
    const std::size_t kk = static_cast<std::size_t>(k);
    ring.v[kk] = b.fine_hits[kk];
    ring.id[kk] = static_cast<std::uint32_t>(b.vertices);
    put_vertex(b, ring.v[kk]);
  }
  ++b.fine_rings;
  return true;
}

// The fine rings' next axis: the last one's turned towards `toward` by at
// most `most`. A ring's points move along the tube by the radius times the
// change of its axis and of its rays' height: with a quarter of the connector's
// length over the radius for each, two rings a connector apart keep at least
// half of it between them and never cross. `toward` itself where
// there was no last one, or it lags by more than a quarter of a step (the
// chain turns faster than its rings may follow).
TubeVec fine_axis_towards(const TubeBuilder& b, const TubeVec& toward, double most) {
  if (!b.fine_axis_set) return toward;
  const TubeVec& last = b.fine_axis;
  const TubeVec k = cross(last, toward);
  const double s = length(k), angle = std::atan2(s, dot(last, toward));
  if (angle <= most || angle > b.step / 4 || !(s > 0.0)) return toward;
  return normalize(rotate(last, times(k, 1.0 / s), std::cos(most), std::sin(most)));
}

// The same for the rays' height (its sine): a ring's rays rise by the taper,
// which rounding jitters from connector to connector by more than their
// length over the radius.
double fine_height_towards(const TubeBuilder& b, double toward, double most) {
  if (!b.fine_axis_set || std::fabs(toward - b.fine_height) > std::sin(b.step / 4)) return toward;
  return std::max(b.fine_height - most, std::min(b.fine_height + most, toward));
}

// The first connector's start, where it waited for the chain's first joint.
void settle_start(TubeBuilder& b, const TubeVec* axis = nullptr) {
  if (!b.start_waits) return;
  b.start_waits = false;
  emit_start(b, b.start_at, b.start_link, b.start, axis);
  if (axis == nullptr) b.start_reach = 0.0;
}

// A joint between two connectors finer than the chord's sag, turning less
// than a step: one ring put by its rays (its cut would run past them).
// False, with nothing made, where the rays cannot be trusted.
bool fine_joint(TubeBuilder& b, const TubeNode& at, const TubeLink& in, const TubeLink& out,
                const TubeVec& w) {
  const double c = std::max(-1.0, std::min(1.0, dot(in.u, out.u)));
  const double cos_half = std::sqrt(std::max(0.0, 0.5 * (1.0 + c)));
  const double sin_half = std::sqrt(std::max(0.0, 0.5 * (1.0 - c)));
  const TubeVec half = rotate(in.u, w, cos_half, sin_half);
  const TubeVec across = rotate(in.a, w, cos_half, sin_half);
  const double sum_sin = in.sin_a + out.sin_a, sum_cos = in.cos_a + out.cos_a;
  const double most = 0.25 * room(in) / at.r;
  const TubeVec axis = fine_axis_towards(b, half, most);
  const double height = fine_height_towards(b, sum_sin / std::hypot(sum_sin, sum_cos), most);
  if (b.start_waits) {
    // The chain's first ring about the same axis and height, so the two cannot cross.
    b.fine_axis_set = true;
    b.fine_axis = axis;
    b.fine_height = height;
    settle_start(b, &axis);
  }
  TubeRing& ring = b.scratch_c;
  if (!fine_ring(b, ring, at, axis, across, height, std::sqrt(1 - height * height))) return false;
  close_connector(b, ring);
  std::swap(b.start, ring);
  // How far the ring reaches along the next connector is not worked out: a
  // cut at its other end compares the loops themselves.
  b.start_reach = room(out);
  b.fine_axis = axis;
  b.fine_height = height;
  b.fine_axis_set = true;
  return true;
}

// Makes the held joint: its cut, or where that does not hold its rings; its
// incoming connector and start loop stand in for the chain's last ones meanwhile.
void make_held(TubeBuilder& b, JointMeet* meet) {
  TubeBuilder::HeldJoint& h = b.held_joint;
  b.joint_held = false;
  const TubeLink mid = b.link;
  b.link = h.in;
  b.from = h.from;
  std::swap(b.start, h.start);
  b.start_reach = h.start_reach;
  const bool fine =
      meet == nullptr && h.count == 1 && fine_link(b, h.from, h.in) && fine_link(b, h.at, h.out);
  if (fine && fine_joint(b, h.at, h.in, h.out, h.w)) {
    b.link = mid;
    b.from = h.at;
    return;
  }
  if (fine) ++b.fine_fallbacks;
  b.fine_axis_set = false;
  settle_start(b);
  if (!cut_joint(b, h.at, h.in, h.out, h.w, h.turn, 0.0, h.count, false, h.out.a, h.out.b, true,
                 meet)) {
    emit_rings(b, h.at, h.in, h.out, h.w, 0.0, h.count);
  }
  b.link = mid;
  b.from = h.at;
}

// How far the joint's cut reaches at most, along both sides: where the
// outgoing cone covers most of the incoming tangent circle; 0 where it covers
// none of it.
double deepest_cut(const JointCut& cut) {
  const TubeLink& in = *cut.in;
  const TubeLink& out = *cut.out;
  const double ra = in.cos_a * dot(out.u, in.a), rb = in.cos_a * dot(out.u, in.b);
  const double amp = std::sqrt(ra * ra + rb * rb);
  double depth = 0.0;
  const bool turns = amp > 0.0;
  if (!cut_depth(cut, turns ? ra / amp : 1.0, turns ? rb / amp : 0.0, depth)) {
    return std::numeric_limits<double>::infinity();
  }
  return std::max(0.0, depth);
}

// The held joint's cut, as it would have been made without waiting.
void flush_held(TubeBuilder& b) {
  if (b.joint_held) make_held(b, nullptr);
  settle_start(b);
}

// The held joint and the joint at `at` (where its outgoing connector `in`
// arrives) cut together where their cuts meet on `in`. False, with nothing
// made, where they do not meet, or not simply enough.
bool meet_joints(TubeBuilder& b, const TubeNode& at, const TubeLink& in, const TubeLink& out,
                 const TubeVec& w, double turn, int count) {
  TubeBuilder::HeldJoint& h = b.held_joint;
  const TubeNode& near = h.at;
  if (at.r == 0.0 || near.r == 0.0) return false;
  const JointCut ca = joint_cut(near, h.in, h.out), cb = joint_cut(at, in, out);
  // Most joints are too gentle for that: their deepest points together stay
  // short of the connector's length.
  const double near_deepest = deepest_cut(ca), far_deepest = deepest_cut(cb);
  if (near_deepest + far_deepest <= room(in) - 1e-4 * at.r) return false;
  // Nor is a cut that runs past either of its own connectors (as cut_joint checks).
  if (near_deepest > std::min(room(h.in), room(in)) ||
      far_deepest > std::min(room(in), room(out))) {
    return false;
  }
  // The two points where the three sides meet: the line where the two joints'
  // planes cross, through the connector's side. Where it does not pierce that
  // side between its tangent circles, the cuts do not cross there.
  const TubeVec d = cross(ca.gx, cb.gx);
  const double dd = dot(d, d);
  if (!(dd > 1e-24)) return false;
  const double h1 = -ca.f0, h2 = -(cb.f0 + dot(cb.gx, sub(near.p, at.p)));
  const TubeVec x0 =
      add(near.p, times(add(times(cross(cb.gx, d), h1), times(cross(d, ca.gx), h2)), 1.0 / dd));
  const TubeVec dir = times(d, 1.0 / std::sqrt(dd));
  double a2 = 0, a1 = 0, a0 = 0, lo = 0, hi = 0;
  cone_along(x0, dir, near, in, a2, a1, a0);
  if (!quadratic_roots(a2, a1, a0, lo, hi) || !(hi - lo > 1e-9 * at.r)) return false;
  JointMeet ma;
  ma.t[0] = add(x0, times(dir, lo));
  ma.t[1] = add(x0, times(dir, hi));
  for (const TubeVec& t : ma.t) {
    bool proper = false, before_proper = false;
    const double tau = side_tau(t, near, in, proper);
    if (!proper || !(tau > 0.0) || !(tau < room(in))) return false;
    // On the cone before, short of what its own start takes.
    const double reach = room(h.in) - side_tau(t, h.from, h.in, before_proper);
    if (!before_proper || !(reach < room(h.in) - h.start_reach - 1e-4 * near.r)) return false;
  }
  ma.p = at.p;
  ma.g = cb.gx;
  ma.f0 = cb.f0;
  ma.past = -1.0;  // inside the cone after, beyond its cut
  ma.mid_from = near;
  ma.mid = in;
  ma.after_from = at;
  ma.after = out;
  ma.before_room = room(h.in) - h.start_reach;
  JointMeet mb = ma;
  mb.far = true;
  mb.p = near.p;
  mb.g = ca.gx;
  mb.f0 = ca.f0;
  mb.past = 1.0;  // inside the cone before, beyond its cut

  // Both cuts checked before either is made.
  const TubeLink mid = b.link;
  b.link = h.in;
  b.from = h.from;
  std::swap(b.start, h.start);
  b.start_reach = h.start_reach;
  const bool near_ok = cut_joint(b, near, h.in, h.out, h.w, h.turn, 0.0, h.count, false, h.out.a,
                                 h.out.b, false, &ma);
  std::swap(b.start, h.start);
  b.link = mid;
  b.from = near;
  if (!near_ok) return false;
  mb.t[0] = ma.t[0];
  mb.t[1] = ma.t[1];
  TubeLink after = out;
  if (!cut_joint(b, at, in, after, w, turn, 0.0, count, false, out.a, out.b, false, &mb)) {
    return false;
  }
  make_held(b, &ma);
  for (int k = 0; k < 2; ++k) {
    mb.t_mid[k] = ma.t_mid[k];
    mb.t_mid_id[k] = ma.t_mid_id[k];
  }
  mb.curve = ma.curve;
  mb.after_reach = ma.after_reach;
  if (!cut_joint(b, at, in, after, w, turn, 0.0, count, false, out.a, out.b, true, &mb)) {
    emit_rings(b, at, in, out, w, 0.0, count);  // not reached: its cut was checked
  }
  return true;
}

// The joint at dot `at` from connector `in` to connector `out`: rings on the
// dot's sphere, turned about in.u x out.u and moved from the incoming tangent
// circle to the outgoing one, each vertex by at most one step at a time. Gives `out`
// its frame (the incoming one, turned with the chain), except when `closing`:
// then `out` is the ring's first connector, and the joint also takes up the
// frame's turn about the axis accumulated around the ring. Leaves out's start
// ring in b.start.
void emit_joint(TubeBuilder& b, const TubeNode& at, const TubeLink& in, TubeLink& out,
                bool closing) {
  const double c = std::max(-1.0, std::min(1.0, dot(in.u, out.u)));
  const TubeVec k = cross(in.u, out.u);
  const double s = length(k);
  // Nearly straight on or straight back, u1 x u2 is rounding noise and points
  // anywhere: then any axis across u1 serves (the last ring takes u2 itself).
  const TubeVec w = s > 1e-6 ? times(k, 1.0 / s) : in.a;
  const double h = std::sqrt(c * c + s * s);
  const double cos_turn = c / h, sin_turn = s / h;
  TubeVec a_turned = rotate(in.a, w, cos_turn, sin_turn);
  const TubeVec b_turned = rotate(in.b, w, cos_turn, sin_turn);
  double twist_angle = 0.0;
  if (closing) {
    twist_angle = std::atan2(dot(out.a, b_turned), dot(out.a, a_turned));
  } else {
    // Rounding drifts over many joints: square the frame to the new axis.
    out.a = normalize(sub(a_turned, times(out.u, dot(a_turned, out.u))));
    out.b = cross(out.u, out.a);
  }
  const double turn = std::atan2(s, c);
  const double alpha_in = std::asin(in.sin_a), alpha_out = std::asin(out.sin_a);
  // A vertex moves by the turn, the change of height and the twist together:
  // their sum in steps keeps every vertex within one step of its last place,
  // so the joint's chords sag no more than the rest of the sphere's.
  const int count =
      steps_for(b, turn + std::fabs(alpha_out - alpha_in) + (closing ? std::fabs(twist_angle) : 0));
  if (b.joint_held) {
    const TubeBuilder::HeldJoint& h = b.held_joint;
    const bool fine = h.count == 1 && fine_link(b, h.from, h.in) && fine_link(b, h.at, h.out);
    if (!closing && !fine && meet_joints(b, at, in, out, w, turn, count)) return;
    flush_held(b);
  }
  if (!closing && !b.link_deferred) {
    // Made only once the next joint is known (cut, or its rings where the cut
    // does not hold).
    TubeBuilder::HeldJoint& h = b.held_joint;
    h.at = at;
    h.from = b.from;
    h.in = in;
    h.out = out;
    std::swap(h.start, b.start);
    h.start_reach = b.start_reach;
    h.w = w;
    h.turn = turn;
    h.count = count;
    b.joint_held = true;
    return;
  }
  b.fine_axis_set = false;
  if (cut_joint(b, at, in, out, w, turn, twist_angle, count, closing, closing ? a_turned : out.a,
                closing ? b_turned : out.b)) {
    return;
  }
  emit_rings(b, at, in, out, w, twist_angle, count);
}

// The joint's rings turned on the sphere, where it is not cut.
void emit_rings(TubeBuilder& b, const TubeNode& at, const TubeLink& in, const TubeLink& out,
                const TubeVec& w, double twist_angle, int count) {
  const double c = std::max(-1.0, std::min(1.0, dot(in.u, out.u)));
  const double turn = std::atan2(length(cross(in.u, out.u)), c);
  const double alpha_in = std::asin(in.sin_a), alpha_out = std::asin(out.sin_a);
  b.start_reach = 0.0;
  TubeRing* ring = &b.scratch_a;
  if (count == 1) {
    // One step takes it all: a single ring half-way, which both connectors share.
    const double cos_half = std::sqrt(std::max(0.0, 0.5 * (1.0 + c)));
    const double sin_half = std::sqrt(std::max(0.0, 0.5 * (1.0 - c)));
    const TubeVec u = rotate(in.u, w, cos_half, sin_half);
    TubeVec a = rotate(in.a, w, cos_half, sin_half);
    TubeVec bv = rotate(in.b, w, cos_half, sin_half);
    if (twist_angle != 0.0) twist(a, bv, std::cos(twist_angle / 2), std::sin(twist_angle / 2));
    const double sum_sin = in.sin_a + out.sin_a, sum_cos = in.cos_a + out.cos_a;
    const double norm = std::hypot(sum_sin, sum_cos);
    make_ring(b, *ring, at, u, a, bv, sum_sin / norm, sum_cos / norm);
    close_connector(b, *ring);
    std::swap(b.start, *ring);
    return;
  }
  make_ring(b, *ring, at, in.u, in.a, in.b, in.sin_a, in.cos_a);
  close_connector(b, *ring);
  TubeRing* ahead = &b.scratch_b;
  for (int j = 1; j < count; ++j) {
    const double t = static_cast<double>(j) / count;
    const double cos_t = std::cos(t * turn), sin_t = std::sin(t * turn);
    const TubeVec u = rotate(in.u, w, cos_t, sin_t);
    TubeVec a = rotate(in.a, w, cos_t, sin_t);
    TubeVec bv = rotate(in.b, w, cos_t, sin_t);
    if (twist_angle != 0.0) twist(a, bv, std::cos(t * twist_angle), std::sin(t * twist_angle));
    const double alpha = alpha_in + t * (alpha_out - alpha_in);
    make_ring(b, *ahead, at, u, a, bv, std::sin(alpha), std::cos(alpha), ring);
    strip(b, *ring, *ahead);
    std::swap(ring, ahead);
  }
  make_ring(b, *ahead, at, out.u, out.a, out.b, out.sin_a, out.cos_a, ring);
  strip(b, *ring, *ahead);
  std::swap(b.start, *ahead);
}

void start_chain(TubeBuilder& b, const TubeNode& node) {
  b.near.assign(1, node);
  b.near_whole = true;
  b.fine_axis_set = false;
  b.at_branch = false;
  b.has_node = true;
  b.has_link = false;
  b.has_held = false;
  b.link_deferred = false;
  b.last = node;
}

// Ends the chain: its last connector's end and cap, or a lone dot's sphere,
// and the piece. With `may_close`, a ring that came back to its first dot
// closes instead. `sphere_follows`: the next chain starts from the last dot
// and its cap draws that dot's sphere.
bool end_in_bigger_dot(TubeBuilder& b);

void end_chain(TubeBuilder& b, bool may_close, bool sphere_follows = false) {
  flush_held(b);
  // A cylinder ended in its flat face: its end dot's sphere is apart, and so is
  // its first dot's where the cylinder is too short to hold that sphere's front.
  bool lone_sphere = false, from_sphere = false;
  if (b.has_link) {
    const bool closes = may_close && b.ring_open && b.ring_end_known && b.last.r > 0.0 &&
                        same_position(b.last.p, b.ring_first.p) && b.last.r == b.ring_first.r &&
                        b.link.end_r == b.last.r;
    if (closes) {
      TubeLink first = b.ring_link;
      emit_joint(b, b.ring_first, b.link, first, true);
      zip(b, b.start, b.ring_end, b.ring_first.p, first.a, first.b);
      b.ring_open = false;
    } else if (b.link.end_r < b.last.r && b.options.caps && !sphere_follows &&
               end_in_bigger_dot(b)) {
      // A cylinder into a larger dot's sphere: made there.
    } else if (b.link.end_r != b.last.r) {
      // A cylinder of another radius than its end dot's: its rim, and its flat
      // face unless the ends stay open.
      TubeNode rim = b.last;
      rim.r = b.link.end_r;
      TubeRing& ring = b.scratch_c;
      make_ring(b, ring, rim, b.link.u, b.link.a, b.link.b, 0.0, 1.0);
      close_connector(b, ring);
      if (b.options.caps) {
        make_point(b, b.scratch_a, b.last.p, b.link.u, b.last.colour);
        strip(b, ring, b.scratch_a);
      }
      lone_sphere = !sphere_follows;
      from_sphere = b.link.length < b.from.r;
    } else {
      TubeRing& ring = b.scratch_c;
      if (b.last.r == 0.0) {
        make_point(b, ring, b.last.p, b.link.u, b.last.colour);
      } else {
        // After fine rings, the end ring too is put by its rays about their axis.
        const double most = 0.25 * room(b.link) / b.last.r;
        const TubeVec axis = fine_axis_towards(b, b.link.u, most);
        const double h = fine_height_towards(b, b.link.sin_a, most);
        if (!b.fine_axis_set || !fine_link(b, b.from, b.link) ||
            !fine_ring(b, ring, b.last, axis, b.link.a, h, std::sqrt(1 - h * h))) {
          make_ring(b, ring, b.last, b.link.u, b.link.a, b.link.b, b.link.sin_a, b.link.cos_a);
        }
      }
      close_connector(b, ring);
      emit_end_cap(b, b.last, b.link, ring);
    }
  } else if (b.has_node && b.options.caps && b.last.r > 0.0 && !b.at_branch) {
    emit_sphere(b, b.last);
  }
  if (b.ring_open) {
    // The ring did not close: its first connector gets its start and cap now.
    emit_start(b, b.ring_first, b.ring_link, b.start);
    if (b.ring_end_known) {
      zip(b, b.start, b.ring_end, b.ring_first.p, b.ring_link.a, b.ring_link.b);
    }
    b.ring_open = false;
  }
  // A tree's piece stays open while branches wait to start from its joints.
  if (b.piece_open && b.pending.empty()) {
    b.sink->end_piece();
    b.piece_open = false;
  }
  for (const TubeNode* alone : {lone_sphere ? &b.last : nullptr, from_sphere ? &b.from : nullptr}) {
    if (alone == nullptr || !b.options.caps || alone->r == 0.0) continue;
    emit_sphere(b, *alone);
    if (b.piece_open && b.pending.empty()) {
      b.sink->end_piece();
      b.piece_open = false;
    }
  }
  if (b.has_node) b.first_chain = false;
  b.fine_axis_set = false;
  b.at_branch = false;
  b.has_node = false;
  b.has_held = false;
  b.has_link = false;
  b.link_deferred = false;
}

// Whether x lies inside the cone of `link` from dot `from` (not its end spheres).
bool inside_cone(const TubeVec& x, const TubeNode& from, const TubeLink& link, double margin) {
  const TubeVec dx = sub(x, from.p);
  const double along = dot(dx, link.u);
  const double across = length(sub(dx, times(link.u, along)));
  const double side = along * link.sin_a + across * link.cos_a - from.r;
  const double tau = along * link.cos_a - across * link.sin_a;
  return side < -margin && tau > margin && tau < room(link) - margin;
}

// The side of `link` (leaving `from`) at angle j of its frame: where it starts
// on the tangent circle, its normal n and its direction g away from `from`.
void outgoing_side(const TubeBuilder& b, const TubeNode& from, const TubeLink& link, int j,
                   TubeVec& start, TubeVec& n, TubeVec& g) {
  const TubeVec e = add(times(link.a, b.cos_k[j]), times(link.b, b.sin_k[j]));
  n = add(times(link.u, link.sin_a), times(e, link.cos_a));
  g = sub(times(link.u, link.cos_a), times(e, link.sin_a));
  start = add(from.p, times(n, from.r));
}

// The chain's last connector reaches a dot that the sphere of `big` holds: the
// held dot's sphere adds nothing and the connector ends where each of its sides
// enters the big sphere (a circle where the big sphere's centre is on its axis).
// The end waits in b.entry until the chain goes on from the big dot. False,
// with nothing changed, where a side does not enter it from outside, or its
// start loop reaches that far.
bool enter_held(TubeBuilder& b, const TubeNode& big) {
  flush_held(b);
  if (!b.has_link || b.link_deferred || b.options.cylinders || big.r == 0.0) return false;
  const TubeLink& in = b.link;
  const int sides = b.options.sides;
  const double r = big.r, margin = 1e-4 * std::min(r, room(in));
  b.entry.resize(static_cast<std::size_t>(sides));
  b.room_end.clear();
  double deepest = 0.0;
  for (int j = 0; j < sides; ++j) {
    TubeVec start, n, g;
    outgoing_side(b, b.from, in, j, start, n, g);
    const TubeVec q = sub(start, big.p);
    const double qg = dot(q, g), qq = dot(q, q);
    if (!(qq > r * r) || !(qg < 0.0)) return false;
    const double disc = qg * qg - qq + r * r;
    if (!(disc > 0.0)) return false;
    const double t = -qg - std::sqrt(disc);
    if (!(t > margin) || !(t < room(in))) return false;
    b.entry[static_cast<std::size_t>(j)] = times(add(q, times(g, t)), 1.0 / r);
    b.room_end.emplace_back(b.step * j, room(in) - t);
    deepest = std::max(deepest, room(in) - t);
  }
  if (b.start_reach + deepest > room(in) - margin) {
    loop_reaches(b.start, b.from, in, false, b.room_start);
    if (side_left(b.room_start, b.room_end, room(in)) < margin) return false;
  }
  b.entered = true;
  // The big sphere is not among the dots kept for fine rings' rays.
  b.near.clear();
  b.near_whole = false;
  b.entry_from = b.last;
  b.last = big;
  b.has_held = false;
  return true;
}

// The point of the great circle from unit a to unit c, fraction t of the way.
TubeVec slerp(const TubeVec& a, const TubeVec& c, double t) {
  const double angle = std::acos(std::max(-1.0, std::min(1.0, dot(a, c))));
  if (!(angle > 1e-12)) return a;
  const double s = std::sin(angle);
  return add(times(a, std::sin((1 - t) * angle) / s), times(c, std::sin(t * angle) / s));
}

// Good to the last bits for small angles too (acos is not, near 1).
double angle_between(const TubeVec& a, const TubeVec& c) {
  return std::atan2(length(cross(a, c)), dot(a, c));
}

// A band of a sphere between two loops of directions from its centre (b.band_from
// and b.band_to, vertex j of each at angle j of its connector's frame), or a
// pole at either end (one direction): rows along each vertex's great circle.
struct Band {
  bool from_pole = false, to_pole = false;
  TubeVec from(const TubeBuilder& b, int j) const {
    return b.band_from[static_cast<std::size_t>(from_pole ? 0 : j)];
  }
  TubeVec to(const TubeBuilder& b, int j) const {
    return b.band_to[static_cast<std::size_t>(to_pole ? 0 : j)];
  }
};

// Rows enough that no vertex moves more than a step from one to the next.
int band_rows(const TubeBuilder& b, const Band& band) {
  double widest = 0.0;
  for (int j = 0; j < b.options.sides; ++j) {
    widest = std::max(widest, angle_between(band.from(b, j), band.to(b, j)));
  }
  return std::max(band.from_pole || band.to_pole ? 2 : 1, steps_for(b, widest));
}

// Whether every vertex between the band's ends lies outside the cones given
// (each a connector and the dot it leaves; null for none) and the sphere `next`.
// The band's vertex j on row i, seen from the sphere's centre.
TubeVec band_at(const TubeBuilder& b, const Band& band, int count, int i, int j) {
  if (i == 0) return band.from(b, j);
  if (i == count) return band.to(b, j);
  return slerp(band.from(b, j), band.to(b, j), static_cast<double>(i) / count);
}

// Whether the band's triangles, as strip() makes them, all face outwards and
// keep their edges within two steps on the sphere: the rows do not fold over
// (as they would where a loop's great circles cross).
bool band_sound(const TubeBuilder& b, const Band& band, int count) {
  const int sides = b.options.sides;
  const double longest = 2 * b.step + 1e-9;
  auto facing = [&](const TubeVec& p, const TubeVec& q, const TubeVec& r) {
    if (angle_between(p, q) < 1e-9 || angle_between(q, r) < 1e-9 || angle_between(p, r) < 1e-9) {
      return true;  // two corners are one vertex: no triangle
    }
    if (angle_between(p, q) > longest || angle_between(q, r) > longest ||
        angle_between(p, r) > longest) {
      return false;
    }
    return dot(cross(sub(q, p), sub(r, p)), add(add(p, q), r)) > 0.0;
  };
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < sides; ++j) {
      const int j1 = j + 1 == sides ? 0 : j + 1;
      const TubeVec p0 = band_at(b, band, count, i, j), p1 = band_at(b, band, count, i, j1);
      const TubeVec q0 = band_at(b, band, count, i + 1, j), q1 = band_at(b, band, count, i + 1, j1);
      if (!facing(p0, p1, q1) || !facing(p0, q1, q0)) return false;
    }
  }
  return true;
}

bool band_clear(const TubeBuilder& b, const TubeNode& big, const Band& band, int count,
                const TubeNode* cone1, const TubeLink* link1, const TubeNode* cone2,
                const TubeLink* link2, const TubeNode* next, double margin) {
  if (!band_sound(b, band, count)) return false;
  for (int i = 1; i < count; ++i) {
    for (int j = 0; j < b.options.sides; ++j) {
      const TubeVec d = slerp(band.from(b, j), band.to(b, j), static_cast<double>(i) / count);
      const TubeVec x = add(big.p, times(d, big.r));
      if (cone1 != nullptr && inside_cone(x, *cone1, *link1, -margin)) return false;
      if (cone2 != nullptr && inside_cone(x, *cone2, *link2, -margin)) return false;
      if (next != nullptr && length(sub(x, next->p)) < next->r + margin) return false;
    }
  }
  return true;
}

// The band's rows after `first` (made already: its first loop, or its pole),
// the last into `last`.
void band_emit(TubeBuilder& b, const TubeNode& big, const Band& band, int count, TubeRing& first,
               TubeRing& spare, TubeRing*& last) {
  const int sides = b.options.sides;
  TubeRing* ring = &first;
  TubeRing* ahead = &spare;
  for (int i = 1; i <= count; ++i) {
    if (i == count && band.to_pole) {
      const TubeVec d = band.to(b, 0);
      make_point(b, *ahead, add(big.p, times(d, big.r)), d, big.colour);
    } else {
      ahead->point = false;
      ahead->regular = true;
      ahead->v.resize(static_cast<std::size_t>(sides));
      ahead->id.resize(static_cast<std::size_t>(sides));
      for (int j = 0; j < sides; ++j) {
        const std::size_t jj = static_cast<std::size_t>(j);
        if (!ring->point && angle_between(band.from(b, j), band.to(b, j)) < 1e-9) {
          // A vertex that does not move is the row's before: no flat triangle.
          ahead->v[jj] = ring->v[jj];
          ahead->id[jj] = ring->id[jj];
          continue;
        }
        const TubeVec d =
            i == count ? band.to(b, j)
                       : slerp(band.from(b, j), band.to(b, j), static_cast<double>(i) / count);
        ahead->v[jj] = vertex_at(add(big.p, times(d, big.r)), d, big.colour);
        ahead->id[jj] = static_cast<std::uint32_t>(b.vertices);
        put_vertex(b, ahead->v[jj]);
      }
    }
    strip(b, *ring, *ahead);
    std::swap(ring, ahead);
  }
  last = ring;
}

// The entered connector's end (b.entry, its own normals) joined to it, and
// the same points with the big sphere's normals into `ring`: the band's first loop.
void end_entered(TubeBuilder& b, TubeRing& ring) {
  const int sides = b.options.sides;
  const TubeNode& big = b.last;
  TubeRing& end = b.scratch_c;
  for (TubeRing* loop : {&ring, &end}) {
    loop->point = false;
    loop->regular = true;
    loop->v.resize(static_cast<std::size_t>(sides));
    loop->id.resize(static_cast<std::size_t>(sides));
  }
  for (int j = 0; j < sides; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    TubeVec start, n, g;
    outgoing_side(b, b.from, b.link, j, start, n, g);
    const TubeVec d = b.entry[jj];
    ring.v[jj] = vertex_at(add(big.p, times(d, big.r)), d, big.colour);
    ring.id[jj] = static_cast<std::uint32_t>(b.vertices);
    put_vertex(b, ring.v[jj]);
    end.v[jj] = ring.v[jj];
    end.v[jj].nx = n.x;
    end.v[jj].ny = n.y;
    end.v[jj].nz = n.z;
    end.id[jj] = static_cast<std::uint32_t>(b.vertices);
    put_vertex(b, end.v[jj], true);
  }
  close_connector(b, end);
}

// The frame of `out`, turned from that of `in` with the chain, as at a joint.
void turn_frame(const TubeLink& in, TubeLink& out) {
  const double c = std::max(-1.0, std::min(1.0, dot(in.u, out.u)));
  const TubeVec k = cross(in.u, out.u);
  const double s = length(k);
  const TubeVec w = s > 1e-6 ? times(k, 1.0 / s) : in.a;
  const double h = std::sqrt(c * c + s * s);
  const TubeVec a_turned = rotate(in.a, w, c / h, s / h);
  out.a = normalize(sub(a_turned, times(out.u, dot(a_turned, out.u))));
  out.b = cross(out.u, out.a);
}

// Directions from a dot's centre to its connector's tangent circle there, into `out`.
void tangent_directions(const TubeBuilder& b, const TubeLink& link, std::vector<TubeVec>& out) {
  out.resize(static_cast<std::size_t>(b.options.sides));
  for (int j = 0; j < b.options.sides; ++j) {
    const TubeVec e = add(times(link.a, b.cos_k[j]), times(link.b, b.sin_k[j]));
    out[static_cast<std::size_t>(j)] = add(times(link.u, link.sin_a), times(e, link.cos_a));
  }
}

// The chain ends at the big sphere it entered: the rest of that sphere, a
// band from where the connector entered to its far pole. False, with nothing
// made, where the band would pass through the connector.
bool cap_entered(TubeBuilder& b) {
  const TubeNode& big = b.last;
  const TubeLink& in = b.link;
  const double margin = 1e-4 * std::min(big.r, room(in));
  b.band_from = b.entry;
  // The pole across from the middle of where the connector entered, so each
  // vertex's great circle to it keeps its side.
  TubeVec middle{0, 0, 0};
  for (const TubeVec& d : b.entry) middle = add(middle, d);
  if (!(length(middle) > 1e-9)) return false;
  b.band_to.assign(1, times(normalize(middle), -1.0));
  Band band;
  band.to_pole = true;
  const int count = band_rows(b, band);
  if (!band_clear(b, big, band, count, &b.from, &in, nullptr, nullptr, nullptr, margin)) {
    return false;
  }
  TubeRing* last = nullptr;
  end_entered(b, b.scratch_a);
  band_emit(b, big, band, count, b.scratch_a, b.scratch_b, last);
  return true;
}

// The chain went into a sphere that held its dot and does not go on from a
// dot it holds: where the chain ends there, the rest of the sphere closes it;
// otherwise (the chain goes on from the big dot itself: a band from where it
// entered to the next connector's tangent circle would need the turn's
// rings, not great circles) what was kept is made as before, the chain ending
// at the held dot and a new one starting at the big dot.
void settle_entry(TubeBuilder& b, bool chain_ends = true) {
  if (!b.entered) return;
  if (chain_ends && b.options.caps && cap_entered(b)) {
    b.entered = false;
    b.has_link = false;
    b.has_node = false;
    end_chain(b, false);
    b.first_chain = false;
    return;
  }
  b.entered = false;
  const TubeNode big = b.last;
  b.last = b.entry_from;
  end_chain(b, false);
  start_chain(b, big);
}

// The chain goes on to `to` from the dot the last one's sphere holds: the held
// dot's sphere adds nothing, and its cone starts where it leaves the big
// sphere. Each of the cone's sides at the angles of its frame leaves the big
// sphere once (it starts inside, on the held sphere, and ends outside); those
// points, on both surfaces, are the cone's start loop and the big sphere's
// edge. The big sphere is a band from where the incoming connector meets it
// (its tangent circle, or where it entered), or from its back pole where the
// big dot starts the chain, to that edge. False, with nothing made, where
// that is not the union's surface: a side that stays inside the big sphere,
// or a row that passes through either cone or the next sphere (a turn too
// sharp at the held dot).
bool leave_held(TubeBuilder& b, const TubeNode& to) {
  flush_held(b);
  if (b.link_deferred || b.options.cylinders) return false;
  const bool first = !b.has_link;
  // A chain's first sphere is its cap; a ring's first connector waits for its start.
  if (first && (!b.options.caps || (b.options.closed && b.first_chain))) return false;
  const TubeNode& big = b.last;
  const TubeNode& held = b.held;
  const TubeLink& in = b.link;
  if (big.r == 0.0 || (!first && !b.entered && in.end_r != big.r)) return false;
  if (same_position(to.p, held.p) && to.r == held.r) return false;
  TubeLink out;
  if (!make_link(held, to, false, out)) return false;
  if (first) {
    pick_frame(out);
  } else {
    turn_frame(in, out);
  }

  const int sides = b.options.sides;
  const double r = big.r, margin = 1e-4 * std::min(r, room(out));
  b.band_to.resize(static_cast<std::size_t>(sides));
  double reach = 0.0;
  for (int j = 0; j < sides; ++j) {
    TubeVec start, n, g;
    outgoing_side(b, held, out, j, start, n, g);
    // |q + t g| = r: the side leaves the big sphere at the larger root.
    const TubeVec q = sub(start, big.p);
    const double qg = dot(q, g), qq = dot(q, q);
    if (!(qq < r * r)) return false;
    const double t = -qg + std::sqrt(qg * qg - qq + r * r);
    if (!(t < room(out) - margin)) return false;
    const TubeVec d = times(add(q, times(g, t)), 1.0 / r);
    if (!first && inside_cone(add(big.p, times(d, r)), b.from, in, -margin)) return false;
    b.band_to[static_cast<std::size_t>(j)] = d;
    reach = std::max(reach, t);
  }
  Band band;
  if (first) {
    band.from_pole = true;
    TubeVec middle{0, 0, 0};
    for (const TubeVec& d : b.band_to) middle = add(middle, d);
    if (!(length(middle) > 1e-9)) return false;
    b.band_from.assign(1, times(normalize(middle), -1.0));
  } else if (b.entered) {
    b.band_from = b.entry;
  } else {
    tangent_directions(b, in, b.band_from);
  }
  const int count = band_rows(b, band);
  if (!band_clear(b, big, band, count, &held, &out, first ? nullptr : &b.from,
                  first ? nullptr : &in, &to, margin)) {
    return false;
  }

  // The incoming connector's end (or the back pole), the band, the edge.
  TubeRing& ring = b.scratch_a;
  if (first) {
    const TubeVec d = band.from(b, 0);
    make_point(b, ring, add(big.p, times(d, r)), d, big.colour);
  } else if (b.entered) {
    end_entered(b, ring);
  } else {
    make_ring(b, ring, big, in.u, in.a, in.b, in.sin_a, in.cos_a);
    close_connector(b, ring);
  }
  TubeRing* last = nullptr;
  band_emit(b, big, band, count, ring, b.scratch_b, last);
  b.entered = false;
  // The cone's start: the edge again, each point with the cone's normal.
  b.start.point = false;
  b.start.regular = true;
  b.start.v.resize(static_cast<std::size_t>(sides));
  b.start.id.resize(static_cast<std::size_t>(sides));
  for (int j = 0; j < sides; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    const TubeVec e = add(times(out.a, b.cos_k[j]), times(out.b, b.sin_k[j]));
    const TubeVec n = add(times(out.u, out.sin_a), times(e, out.cos_a));
    MeshVertex v = last->v[jj];
    v.nx = n.x;
    v.ny = n.y;
    v.nz = n.z;
    b.start.id[jj] = static_cast<std::uint32_t>(b.vertices);
    put_vertex(b, v, true);
    b.start.v[jj] = v;
  }
  b.start_reach = reach;
  b.link = out;
  b.from = held;
  b.last = to;
  b.has_link = true;
  b.has_held = false;
  b.near.clear();
  b.near_whole = false;
  return true;
}

// A branch that waits at the last dot and goes to `to`: its connector (with
// its frame) into `link` and its start loop into b.start.
// A cylinder (/c1) that arrives at a dot of a larger radius R goes into the
// dot's sphere, meeting it in the circle h = sqrt(R^2 - r^2) before the dot;
// the cylinder ends there. Makes that circle twice, into `end` with the
// cylinder's normals and into `ring` with the sphere's, and gives the circle's
// height on the sphere, below the great circle across the cylinder's axis,
// as an angle. False, with nothing made, where the circle does not lie on the
// cylinder's side past what its start loop takes, or the sphere of the dot
// before is not wholly outside this one (then parts of it made already could
// lie inside).
bool bigger_dot_circle(TubeBuilder& b, const TubeNode& at, TubeRing& end, TubeRing& ring,
                       double& depth) {
  const TubeLink& in = b.link;
  const double r = in.end_r, big = at.r;
  if (b.link_deferred || b.start_waits || !(r > 0.0) || !(big > r)) return false;
  const double h = std::sqrt((big - r) * (big + r));
  if (!(in.length - h > b.start_reach + 1e-4 * big) || !(in.length >= big + b.from.r)) {
    return false;
  }
  depth = std::atan2(h, r);
  const int sides = b.options.sides;
  for (TubeRing* loop : {&end, &ring}) {
    clear_loop(*loop);
    loop->regular = true;
  }
  const TubeVec back = times(in.u, -h);
  for (int k = 0; k < sides; ++k) {
    const TubeVec e = add(times(in.a, b.cos_k[k]), times(in.b, b.sin_k[k]));
    const TubeVec x = add(at.p, add(back, times(e, r)));
    MeshVertex v = vertex_at(x, e, at.colour);
    end.id.push_back(static_cast<std::uint32_t>(b.vertices));
    put_vertex(b, v);
    end.v.push_back(v);
    MeshVertex on_sphere = with_normal(v, times(sub(x, at.p), 1.0 / big));
    ring.id.push_back(static_cast<std::uint32_t>(b.vertices));
    put_vertex(b, on_sphere, true);
    ring.v.push_back(on_sphere);
  }
  return true;
}

// The joint at a dot of a larger radius than the cylinder that arrives (/c1),
// where the next cylinder, of the dot's radius, touches its sphere along a
// great circle: the arriving cylinder ends where it enters the sphere, and
// the sphere between that circle and the great circle is a band of rings,
// each turned a step further from the one to the other. Every ring lies
// between the two caps the cylinders take from the sphere as long as the turn
// is no more than the circle's depth below its great circle (a ring t of the
// way has its axis t of the turn on and its height t of that depth less).
// Gives `out` its frame (the incoming one, turned) and its start in b.start.
// False, with nothing made, where it does not hold.
bool enter_bigger_dot(TubeBuilder& b, const TubeNode& at, TubeLink& out) {
  flush_held(b);
  const TubeLink in = b.link;
  const double c = std::max(-1.0, std::min(1.0, dot(in.u, out.u)));
  const double turn = std::atan2(length(cross(in.u, out.u)), c);
  const double r = in.end_r, big = at.r;
  if (!(big > r) || !(turn < std::atan2(std::sqrt((big - r) * (big + r)), r))) return false;
  TubeRing& end = b.row_a;
  TubeRing* ring = &b.scratch_a;
  double depth = 0.0;
  if (!bigger_dot_circle(b, at, end, *ring, depth)) return false;
  close_connector(b, end);
  turn_frame(in, out);
  const TubeVec k = cross(in.u, out.u);
  const double s = length(k);
  const TubeVec w = s > 1e-6 ? times(k, 1.0 / s) : in.a;
  const int count = steps_for(b, turn + depth);
  TubeRing* ahead = &b.scratch_b;
  for (int j = 1; j < count; ++j) {
    const double t = static_cast<double>(j) / count;
    const double cos_t = std::cos(t * turn), sin_t = std::sin(t * turn);
    const double alpha = -depth * (1.0 - t);
    make_ring(b, *ahead, at, rotate(in.u, w, cos_t, sin_t), rotate(in.a, w, cos_t, sin_t),
              rotate(in.b, w, cos_t, sin_t), std::sin(alpha), std::cos(alpha), ring);
    strip(b, *ring, *ahead);
    std::swap(ring, ahead);
  }
  make_ring(b, *ahead, at, out.u, out.a, out.b, 0.0, 1.0, ring);
  strip(b, *ring, *ahead);
  std::swap(b.start, *ahead);
  b.start_reach = 0.0;
  return true;
}

// The chain's last dot, of a larger radius than the cylinder that arrives
// (/c1): the cylinder ends where it enters the sphere, and the sphere is
// capped from that circle to its front pole. False, with nothing made, where
// it does not hold.
bool end_in_bigger_dot(TubeBuilder& b) {
  flush_held(b);
  TubeRing& end = b.row_a;
  TubeRing& ring = b.row_b;
  double depth = 0.0;
  if (!bigger_dot_circle(b, b.last, end, ring, depth)) return false;
  close_connector(b, end);
  TubeLink circle = b.link;
  circle.sin_a = -std::sin(depth);
  circle.cos_a = std::cos(depth);
  emit_end_cap(b, b.last, circle, ring);
  return true;
}

bool take_branch(TubeBuilder& b, const TubeNode& to, TubeLink& link) {
  for (std::size_t k = b.pending.size(); k-- > 0;) {
    TubeBuilder::PendingBranch& w = b.pending[k];
    if (!same_position(w.from.p, b.last.p) || w.from.r != b.last.r ||
        !same_position(w.to.p, to.p) || w.to.r != to.r) {
      continue;
    }
    link = w.link;
    std::swap(b.start, w.start);
    b.start_reach = w.reach;
    b.pending.erase(b.pending.begin() + static_cast<std::ptrdiff_t>(k));
    return true;
  }
  return false;
}

// Carries the chain on to `node`.
void extend_chain(TubeBuilder& b, const TubeNode& node) {
  if (!b.has_node) {
    start_chain(b, node);
    return;
  }
  if (same_position(node.p, b.last.p) && node.r == b.last.r) return;
  if (b.entered && b.last.r < length(sub(node.p, b.last.p)) + node.r) settle_entry(b, false);
  TubeLink link;
  if (!make_link(b.last, node, b.options.cylinders, link)) {
    if (!b.options.cylinders) {
      const double gap = length(sub(node.p, b.last.p));
      if (b.last.r >= gap + node.r) {
        // The last dot's sphere holds the new one's: nothing to add, unless
        // the chain goes on from the new dot.
        b.has_held = true;
        b.held = node;
        return;
      }
      if (b.has_link && node.r >= gap + b.last.r && enter_held(b, node)) return;
      if (!b.has_link && node.r >= gap + b.last.r) {
        // A chain's first dot inside the next one's sphere: the chain starts there.
        start_chain(b, node);
        return;
      }
    }
    end_chain(b, false);
    start_chain(b, node);
    return;
  }
  b.has_held = false;
  bool joined = false;
  if (b.has_link && (b.last.r == 0.0 || b.link.end_r != b.last.r)) {
    // A cone's tip inside the chain, or a cylinder meeting a dot of another
    // radius: unless it goes into a larger dot's sphere, the tube ends there,
    // and a new piece starts from that dot.
    joined = b.link.end_r < b.last.r && enter_bigger_dot(b, b.last, link);
    if (!joined) {
      const TubeNode from = b.last;
      end_chain(b, false, true);
      start_chain(b, from);
    }
  }
  if (b.near.size() == kNear) b.near.erase(b.near.begin());
  b.near.push_back(node);
  if (joined) {
    // enter_bigger_dot made the joint.
  } else if (b.has_link) {
    emit_joint(b, b.last, b.link, link, false);
  } else if (take_branch(b, node, link)) {
    b.at_branch = false;
  } else {
    pick_frame(link);
    if (b.options.closed && b.first_chain) {
      b.link_deferred = true;
      b.ring_open = true;
      b.ring_end_known = false;
      b.ring_first = b.last;
      b.ring_link = link;
    } else if (fine_link(b, b.last, link)) {
      // Put by its rays once the first joint knows the dots ahead.
      b.start_waits = true;
      b.start_at = b.last;
      b.start_link = link;
      b.start_reach = 0.0;
    } else {
      emit_start(b, b.last, link, b.start);
    }
  }
  b.link = link;
  b.from = b.last;
  b.has_link = true;
  b.last = node;
}

}  // namespace

void tube_begin(TubeBuilder& b, const TubeOptions& options, MeshSink& sink) {
  b = TubeBuilder{};
  b.options = options;
  b.options.sides = std::max(3, std::min(256, options.sides));
  b.sink = &sink;
  const int sides = b.options.sides;
  b.step = 2 * PI / sides;
  b.step_cos = std::cos(b.step * (1 + 1e-9));
  b.cos_k.resize(sides);
  b.sin_k.resize(sides);
  for (int k = 0; k < sides; ++k) {
    b.cos_k[k] = std::cos(b.step * k);
    b.sin_k[k] = std::sin(b.step * k);
  }
  for (TubeRing* ring : {&b.start, &b.ring_end, &b.scratch_a, &b.scratch_b, &b.scratch_c}) {
    ring->v.resize(sides);
    ring->id.resize(sides);
  }
}

void tube_dot(TubeBuilder& b, const DotRecord& dot) {
  const TubeNode node = node_of(dot);
  if (b.has_node && same_position(node.p, b.last.p) && node.r == b.last.r) {
    b.last.colour = node.colour;
    return;
  }
  if (b.has_held && same_position(node.p, b.held.p) && node.r == b.held.r) return;
  settle_entry(b);
  end_chain(b, false);
  start_chain(b, node);
}

void tube_connect(TubeBuilder& b, const DotRecord& from, const DotRecord& to) {
  const TubeNode start = node_of(from);
  if (!(b.has_node && same_position(start.p, b.last.p) && start.r == b.last.r)) {
    if (b.has_held && same_position(start.p, b.held.p) && start.r == b.held.r &&
        leave_held(b, node_of(to))) {
      return;
    }
    settle_entry(b);
    end_chain(b, false);
    start_chain(b, start);
  }
  extend_chain(b, node_of(to));
}

// How far along a branch's connector the branch point's cut may reach; the
// joint at its other end has the rest.
constexpr double kBranchReach = 0.9;

void tube_branch(TubeBuilder& b, const DotRecord& at, const DotRecord* next, std::size_t count) {
  flush_held(b);
  const TubeNode node = node_of(at);
  if (b.overflow || !b.has_node || b.has_held || b.entered || b.link_deferred || node.r == 0.0 ||
      !same_position(node.p, b.last.p) || node.r != b.last.r) {
    return;
  }
  if (b.has_link && b.link.end_r != node.r) {
    if (!b.options.cylinders) return;
    // A cylinder of another radius ends here in its flat face, as it would
    // before its first branch; the branches' cylinders, of this dot's radius,
    // touch its sphere along great circles and are cut there as cones are.
    end_chain(b, false, true);
    start_chain(b, node);
  }
  std::vector<NodeCone> cones;
  std::vector<TubeLink> links(count);
  std::vector<TubeNode> ends(count);
  if (b.has_link) {
    const TubeLink& in = b.link;
    cones.push_back({times(in.u, -1.0), -in.sin_a, in.cos_a,
                     room(in) - b.start_reach - 1e-4 * node.r, in.a, in.b});
  }
  for (std::size_t k = 0; k < count; ++k) {
    ends[k] = node_of(next[k]);
    for (std::size_t j = 0; j < k; ++j) {
      if (same_position(ends[j].p, ends[k].p)) return;
    }
    TubeLink& link = links[k];
    if (!make_link(node, ends[k], b.options.cylinders, link)) return;
    if (b.has_link) {
      // The incoming frame turned onto the branch, as a chain's joint turns it.
      turn_frame(b.link, link);
    } else {
      pick_frame(link);
    }
    cones.push_back(
        {link.u, link.sin_a, link.cos_a, kBranchReach * link.length * link.cos_a, link.a, link.b});
  }
  if (cones.size() < 2) return;
  NodeCut cut;
  if (!cut_node(node.p, node.r, cones, b.options.sides, cut)) return;

  // The points once each; a crease's second vertex shares its point's number.
  std::vector<std::uint32_t> ids(cut.vertices.size());
  std::vector<MeshVertex> made(cut.vertices.size());
  std::vector<std::int64_t> position(cut.points.size(), -1);
  for (std::size_t k = 0; k < cut.vertices.size(); ++k) {
    const NodeCut::Vertex& v = cut.vertices[k];
    MeshVertex m = vertex_at(cut.points[v.point], v.normal, node.colour);
    ids[k] = static_cast<std::uint32_t>(b.vertices);
    if (position[v.point] >= 0) {
      m.position = static_cast<std::uint32_t>(position[v.point]);
      put_vertex(b, m, true);
    } else {
      put_vertex(b, m);
      position[v.point] = m.position;
    }
    made[k] = m;
  }
  for (const auto& t : cut.sphere) {
    put_triangle(b, ids[t[0]], ids[t[1]], ids[t[2]], made[t[0]], made[t[1]], made[t[2]]);
  }
  const auto loop_of = [&](std::size_t c, TubeRing& ring) {
    clear_loop(ring);
    for (std::uint32_t v : cut.loops[c]) push_vertex(ring, made[v], ids[v]);
  };
  std::size_t first = 0;
  if (b.has_link) {
    loop_of(0, b.scratch_c);
    close_connector(b, b.scratch_c);
    first = 1;
  }
  for (std::size_t k = 0; k < count; ++k) {
    TubeBuilder::PendingBranch w;
    w.from = node;
    w.to = ends[k];
    w.link = links[k];
    w.reach = cut.depths[first + k];
    loop_of(first + k, w.start);
    b.pending.push_back(std::move(w));
  }
  b.has_link = false;
  b.at_branch = true;
}

void tube_group_break(TubeBuilder& b) {
  settle_entry(b);
  end_chain(b, false);
}

void tube_finish(TubeBuilder& b) {
  settle_entry(b);
  end_chain(b, true);
  if (!b.pending.empty()) {
    // Branches that never came: their starts stay open.
    b.pending.clear();
    if (b.piece_open) {
      b.sink->end_piece();
      b.piece_open = false;
    }
  }
}

std::uint32_t tube_put_vertex(TubeBuilder& b, MeshVertex& v, bool twin) {
  const auto id = static_cast<std::uint32_t>(b.vertices);
  put_vertex(b, v, twin);
  return id;
}

void tube_put_triangle(TubeBuilder& b, std::uint32_t i, std::uint32_t j, std::uint32_t k,
                       const MeshVertex& vi, const MeshVertex& vj, const MeshVertex& vk) {
  put_triangle(b, i, j, k, vi, vj, vk);
}

void tube_end_piece(TubeBuilder& b) {
  if (!b.piece_open) return;
  b.sink->end_piece();
  b.piece_open = false;
}

}  // namespace klyx
