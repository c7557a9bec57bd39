#include "connectors/tube_mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace klyx {
namespace {

constexpr double PI = 3.14159265358979323846;

TubeVec add(const TubeVec& a, const TubeVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
TubeVec sub(const TubeVec& a, const TubeVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
TubeVec times(const TubeVec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(const TubeVec& a, const TubeVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
TubeVec cross(const TubeVec& a, const TubeVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const TubeVec& a) { return std::sqrt(dot(a, a)); }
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

void put_vertex(TubeBuilder& b, const MeshVertex& v) {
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

// The end ring of the chain's last connector is `ring`: joins it to the
// connector's start ring, or keeps it for the end when that start waits (/c).
void close_connector(TubeBuilder& b, const TubeRing& ring) {
  if (b.link_deferred) {
    b.ring_end.point = ring.point;
    std::copy(ring.v.begin(), ring.v.end(), b.ring_end.v.begin());
    std::copy(ring.id.begin(), ring.id.end(), b.ring_end.id.begin());
    b.ring_end_known = true;
    b.link_deferred = false;
    return;
  }
  strip(b, b.start, ring);
}

// The start ring of `link` at dot `at` into `out`, behind the rest of the sphere
// as a cap when the run has caps.
void emit_start(TubeBuilder& b, const TubeNode& at, const TubeLink& link, TubeRing& out) {
  const TubeVec back = times(link.u, -1.0);
  if (at.r == 0.0) {
    make_point(b, out, at.p, back, at.colour);
    return;
  }
  if (!b.options.caps) {
    make_ring(b, out, at, link.u, link.a, link.b, link.sin_a, link.cos_a);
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
  make_ring(b, out, at, link.u, link.a, link.b, link.sin_a, link.cos_a);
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
  const double h = std::hypot(c, s);
  const double cos_turn = c / h, sin_turn = s / h;
  TubeVec a_turned = rotate(in.a, w, cos_turn, sin_turn);
  double twist_angle = 0.0;
  if (closing) {
    const TubeVec b_turned = rotate(in.b, w, cos_turn, sin_turn);
    twist_angle = std::atan2(dot(out.a, b_turned), dot(out.a, a_turned));
  } else {
    // Rounding drifts over many joints: square the frame to the new axis.
    out.a = normalize(sub(a_turned, times(out.u, dot(a_turned, out.u))));
    out.b = cross(out.u, out.a);
  }
  const double cos_taper = in.cos_a * out.cos_a + in.sin_a * out.sin_a;
  TubeRing* ring = &b.scratch_a;
  if (c >= b.step_cos && cos_taper >= b.step_cos &&
      (!closing || std::cos(twist_angle) >= b.step_cos)) {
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
  const double turn = std::atan2(s, c);
  const double alpha_in = std::asin(in.sin_a), alpha_out = std::asin(out.sin_a);
  // A vertex moves by the turn, the change of height and the twist together:
  // their sum in steps keeps every vertex within one step of its last place,
  // so the joint's chords sag no more than the rest of the sphere's.
  const int count =
      steps_for(b, turn + std::fabs(alpha_out - alpha_in) + (closing ? std::fabs(twist_angle) : 0));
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
  b.has_node = true;
  b.has_link = false;
  b.link_deferred = false;
  b.last = node;
}

// Ends the chain: its last connector's end and cap, or a lone dot's sphere,
// and the piece. With `may_close`, a ring that came back to its first dot
// closes instead. `sphere_follows`: the next chain starts from the last dot
// and its cap draws that dot's sphere.
void end_chain(TubeBuilder& b, bool may_close, bool sphere_follows = false) {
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
      strip(b, b.start, b.ring_end);
      b.ring_open = false;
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
        make_ring(b, ring, b.last, b.link.u, b.link.a, b.link.b, b.link.sin_a, b.link.cos_a);
      }
      close_connector(b, ring);
      emit_end_cap(b, b.last, b.link, ring);
    }
  } else if (b.has_node && b.options.caps && b.last.r > 0.0) {
    emit_sphere(b, b.last);
  }
  if (b.ring_open) {
    // The ring did not close: its first connector gets its start and cap now.
    emit_start(b, b.ring_first, b.ring_link, b.start);
    if (b.ring_end_known) strip(b, b.start, b.ring_end);
    b.ring_open = false;
  }
  if (b.piece_open) {
    b.sink->end_piece();
    b.piece_open = false;
  }
  for (const TubeNode* alone : {lone_sphere ? &b.last : nullptr, from_sphere ? &b.from : nullptr}) {
    if (alone == nullptr || !b.options.caps || alone->r == 0.0) continue;
    emit_sphere(b, *alone);
    if (b.piece_open) {
      b.sink->end_piece();
      b.piece_open = false;
    }
  }
  if (b.has_node) b.first_chain = false;
  b.has_node = false;
  b.has_link = false;
  b.link_deferred = false;
}

// Carries the chain on to `node`.
void extend_chain(TubeBuilder& b, const TubeNode& node) {
  if (!b.has_node) {
    start_chain(b, node);
    return;
  }
  if (same_position(node.p, b.last.p) && node.r == b.last.r) return;
  TubeLink link;
  if (!make_link(b.last, node, b.options.cylinders, link)) {
    end_chain(b, false);
    start_chain(b, node);
    return;
  }
  if (b.has_link && (b.last.r == 0.0 || b.link.end_r != b.last.r)) {
    // A cone's tip inside the chain, or a cylinder meeting a dot of another
    // radius: the tube ends there, and a new piece starts from that dot.
    const TubeNode from = b.last;
    end_chain(b, false, true);
    start_chain(b, from);
  }
  if (b.has_link) {
    emit_joint(b, b.last, b.link, link, false);
  } else {
    pick_frame(link);
    if (b.options.closed && b.first_chain) {
      b.link_deferred = true;
      b.ring_open = true;
      b.ring_end_known = false;
      b.ring_first = b.last;
      b.ring_link = link;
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
  end_chain(b, false);
  start_chain(b, node);
}

void tube_connect(TubeBuilder& b, const DotRecord& from, const DotRecord& to) {
  const TubeNode start = node_of(from);
  if (!(b.has_node && same_position(start.p, b.last.p) && start.r == b.last.r)) {
    end_chain(b, false);
    start_chain(b, start);
  }
  extend_chain(b, node_of(to));
}

void tube_group_break(TubeBuilder& b) { end_chain(b, false); }

void tube_finish(TubeBuilder& b) { end_chain(b, true); }

}  // namespace klyx
