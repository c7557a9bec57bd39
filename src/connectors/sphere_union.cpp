#include "connectors/sphere_union.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <unordered_map>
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

// A point's power with respect to a sphere: negative inside it.
double power(const TubeNode& s, const TubeVec& x) {
  const TubeVec d = sub(x, s.p);
  return dot(d, d) - s.r * s.r;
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

std::uint64_t cell_key(std::int64_t x, std::int64_t y, std::int64_t z) {
  // Cells that share a key only bring more candidates, each tested exactly.
  std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  return h;
}

// A cell number along one axis. Dots far apart against the largest radius
// would count past any integer: the count stops at 2^40, which only puts the
// farthest spheres into one cell (more candidates, each tested exactly), and
// keeps neighbours in neighbouring cells, since the clamp keeps order.
std::int64_t cell_along(double offset, double cell) {
  const double q = std::floor(offset / cell);
  constexpr double top = 1099511627776.0;  // 2^40
  if (q < 0) return 0;
  return static_cast<std::int64_t>(q < top ? q : top);
}

void cell_of(const SphereField& f, const TubeVec& p, std::int64_t c[3]) {
  c[0] = cell_along(p.x - f.low.x, f.cell);
  c[1] = cell_along(p.y - f.low.y, f.cell);
  c[2] = cell_along(p.z - f.low.z, f.cell);
}

// Every sphere in the cells around sphere i's, i itself left out.
void candidates(const SphereField& f, std::uint32_t i, std::vector<std::uint32_t>& out) {
  out.clear();
  std::int64_t c[3];
  cell_of(f, f.spheres[i].p, c);
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dz = -1; dz <= 1; ++dz) {
        const std::uint64_t key = cell_key(c[0] + dx, c[1] + dy, c[2] + dz);
        const auto range = std::equal_range(f.keys.begin(), f.keys.end(), key);
        for (auto k = range.first; k != range.second; ++k) {
          const std::uint32_t j = f.order[static_cast<std::size_t>(k - f.keys.begin())];
          if (j != i) out.push_back(j);
        }
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Sphere j holds sphere i (of two alike, the earlier holds the later).
bool holds(const SphereField& f, std::uint32_t j, std::uint32_t i) {
  const TubeNode& a = f.spheres[i];
  const TubeNode& b = f.spheres[j];
  const double d = length(sub(b.p, a.p));
  if (d + a.r < b.r) return true;
  return d + a.r == b.r && (a.r < b.r || j < i);
}

// The circle where spheres lo < hi meet, from the pair alone: its centre on
// the line of centres, its radius, a frame about the axis lo -> hi and its
// number of samples (a sample's arc within a step of the smaller sphere).
struct Circle {
  TubeVec c, n, a, b;
  double rho = 0.0;
  int m = 3;
};

Circle circle_of(const SphereField& f, std::uint32_t lo, std::uint32_t hi, int sides) {
  const TubeNode& p = f.spheres[lo];
  const TubeNode& q = f.spheres[hi];
  const TubeVec d = sub(q.p, p.p);
  const double dd = dot(d, d);
  const double len = std::sqrt(dd);
  Circle c;
  c.n = times(d, 1.0 / len);
  const double h = (dd + p.r * p.r - q.r * q.r) / (2 * len);
  c.c = add(p.p, times(c.n, h));
  c.rho = std::sqrt(std::max(0.0, p.r * p.r - h * h));
  const double ax = std::fabs(c.n.x), ay = std::fabs(c.n.y), az = std::fabs(c.n.z);
  const TubeVec axis = ax <= ay && ax <= az ? TubeVec{1, 0, 0}
                       : ay <= az           ? TubeVec{0, 1, 0}
                                            : TubeVec{0, 0, 1};
  const TubeVec across = sub(axis, times(c.n, dot(axis, c.n)));
  c.a = times(across, 1.0 / length(across));
  c.b = cross(c.n, c.a);
  const double share = c.rho / std::min(p.r, q.r);
  c.m = std::max(3, std::min(sides, static_cast<int>(std::ceil(sides * share - 1e-9))));
  return c;
}

TubeVec circle_point(const Circle& c, double angle) {
  return add(c.c, add(times(c.a, c.rho * std::cos(angle)), times(c.b, c.rho * std::sin(angle))));
}

double circle_angle(const Circle& c, const TubeVec& x) {
  const TubeVec d = sub(x, c.c);
  return wrap(std::atan2(dot(d, c.b), dot(d, c.a)));
}

// The two points where spheres a < b < c meet; false where they do not (or
// their centres are in a line).
bool meeting_points(const SphereField& f, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                    TubeVec out[2]) {
  const TubeNode& A = f.spheres[a];
  const TubeNode& B = f.spheres[b];
  const TubeNode& C = f.spheres[c];
  const TubeVec db = sub(B.p, A.p), dc = sub(C.p, A.p);
  const double bb = dot(db, db), bc = dot(db, dc), cc = dot(dc, dc);
  // On both radical planes: db.y = eb and dc.y = ec, y from A's centre.
  const double eb = 0.5 * (bb + A.r * A.r - B.r * B.r);
  const double ec = 0.5 * (cc + A.r * A.r - C.r * C.r);
  const double det = bb * cc - bc * bc;  // |db x dc|^2
  if (!(det > 1e-12 * bb * cc)) return false;
  const double s = (eb * cc - ec * bc) / det, t = (ec * bb - eb * bc) / det;
  const TubeVec base = add(times(db, s), times(dc, t));
  const double rest = A.r * A.r - dot(base, base);
  if (!(rest > 0.0)) return false;
  const TubeVec up = times(cross(db, dc), std::sqrt(rest / det));
  out[0] = add(A.p, add(base, up));
  out[1] = add(A.p, sub(base, up));
  return true;
}

// The overlapping spheres of the spheres asked for, the last few kept (one
// slot for each sphere number modulo the cache's size: the spheres of one
// part are asked for many times, those of the next part mostly the same).
// A list handed out holds until the next is asked for.
struct NearMemo {
  const SphereField* f = nullptr;
  NearCache* cache = nullptr;
  NearCache own;
  const std::vector<std::uint32_t>& of(std::uint32_t i) {
    NearCache& c = cache != nullptr ? *cache : own;
    if (c.id.empty()) {
      c.id.assign(NearCache::kSlots, std::numeric_limits<std::uint32_t>::max());
      c.lists.resize(NearCache::kSlots);
    }
    const std::size_t slot = i % NearCache::kSlots;
    if (c.id[slot] != i) {
      overlapping(*f, i, c.lists[slot]);
      c.id[slot] = i;
    }
    return c.lists[slot];
  }
};

bool outside_all(const SphereField& f, const std::vector<std::uint32_t>& others, const TubeVec& x) {
  for (std::uint32_t k : others) {
    if (!(power(f.spheres[k], x) > 0.0)) return false;
  }
  return true;
}

std::vector<std::uint32_t> common(const std::vector<std::uint32_t>& a,
                                  const std::vector<std::uint32_t>& b) {
  std::vector<std::uint32_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

void drop(std::vector<std::uint32_t>& list, std::uint32_t x) {
  list.erase(std::remove(list.begin(), list.end(), x), list.end());
}

// What of the circle of spheres lo < hi lies on the union's surface: its
// samples and meeting points outside every other sphere, in order of angle,
// and which consecutive two of them an arc of the surface joins. Made from
// the pair (and the spheres that overlap both) alone: bit for bit the same
// whichever of the two asks.
struct RimItem {
  double angle;
  TubeVec p;
  SharedPoint name;
};
struct Arc {
  std::vector<RimItem> items;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
};

void arc_of(const SphereField& f, std::uint32_t lo, std::uint32_t hi, int sides, NearMemo& near,
            Arc& out) {
  out.items.clear();
  out.edges.clear();
  const Circle c = circle_of(f, lo, hi, sides);
  const std::vector<std::uint32_t> of_lo = near.of(lo);
  std::vector<std::uint32_t> others = common(of_lo, near.of(hi));
  drop(others, lo);
  drop(others, hi);
  // Where a third sphere's circles cross this one, outside every other.
  std::vector<double> corners;
  for (std::uint32_t k : others) {
    std::uint32_t t[3] = {lo, hi, k};
    std::sort(t, t + 3);
    TubeVec at[2];
    if (!meeting_points(f, t[0], t[1], t[2], at)) continue;
    const std::vector<std::uint32_t> of_first = near.of(t[0]);
    std::vector<std::uint32_t> around = common(of_first, near.of(t[1]));
    around = common(around, near.of(t[2]));
    for (std::uint32_t m : t) drop(around, m);
    for (std::uint32_t which = 0; which < 2; ++which) {
      if (!outside_all(f, around, at[which])) continue;
      const double angle = circle_angle(c, at[which]);
      out.items.push_back({angle, at[which], {t[0], t[1], t[2], which}});
      corners.push_back(angle);
    }
  }
  // The samples, less those within a fifth of a sample's arc of a meeting
  // point (so no sliver starts there).
  const double spacing = 2 * PI / c.m;
  for (int s = 0; s < c.m; ++s) {
    const double angle = spacing * s;
    bool near_corner = false;
    for (double a : corners) {
      const double d = wrap(a - angle);
      near_corner = near_corner || std::min(d, 2 * PI - d) < 0.2 * spacing;
    }
    if (near_corner) continue;
    const TubeVec x = circle_point(c, angle);
    if (!outside_all(f, others, x)) continue;
    out.items.push_back({angle, x, {lo, hi, SharedPoint::kCircle, static_cast<std::uint32_t>(s)}});
  }
  std::sort(out.items.begin(), out.items.end(),
            [](const RimItem& a, const RimItem& b) { return a.angle < b.angle; });
  const std::size_t n = out.items.size();
  if (n < 2) return;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t next = (k + 1) % n;
    double mid = 0.5 * (out.items[k].angle + out.items[next].angle);
    if (next == 0) mid += PI;
    if (n == 2 && next == 0 && out.edges.size() == 1) break;  // two points: one chord
    if (outside_all(f, others, circle_point(c, mid))) {
      out.edges.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(next)});
    }
  }
}

// The points spread evenly over the unit sphere for a given number of sides
// (a spiral, about one for each step squared), worked out once a thread.
const std::vector<TubeVec>& spiral(int sides) {
#if defined(__wasm__)
  static int made = 0;  // the page's builder has one thread and no thread exit hooks
  static std::vector<TubeVec> points;
#else
  thread_local int made = 0;
  thread_local std::vector<TubeVec> points;
#endif
  if (made == sides) return points;
  made = sides;
  const double step = 2 * PI / sides;
  const int spread = std::max(8, static_cast<int>(std::ceil(4 * PI / (0.866 * step * step))));
  const double turn = PI * (3.0 - std::sqrt(5.0));
  points.resize(static_cast<std::size_t>(spread));
  for (int m = 0; m < spread; ++m) {
    const double z = 1.0 - (2.0 * m + 1.0) / spread;
    const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
    points[static_cast<std::size_t>(m)] = {rho * std::cos(turn * m), rho * std::sin(turn * m), z};
  }
  return points;
}

struct SharedHash {
  std::size_t operator()(const SharedPoint& s) const {
    std::uint64_t h = s.a * 0x9E3779B97F4A7C15ull;
    h ^= (h >> 31) + s.b * 0xC2B2AE3D27D4EB4Full;
    h ^= (h >> 29) + s.c * 0x165667B19E3779F9ull;
    h ^= (h >> 32) + s.k;
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
};

}  // namespace

void index_spheres(SphereField& f) {
  const std::size_t n = f.spheres.size();
  f.keys.clear();
  f.order.clear();
  f.hidden.assign(n, 0);
  if (n == 0) return;
  double largest = 0.0;
  f.low = f.spheres[0].p;
  for (const TubeNode& s : f.spheres) {
    largest = std::max(largest, s.r);
    f.low = {std::min(f.low.x, s.p.x), std::min(f.low.y, s.p.y), std::min(f.low.z, s.p.z)};
  }
  f.cell = 2 * largest;
  std::vector<std::uint64_t> key_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t c[3];
    cell_of(f, f.spheres[i].p, c);
    key_of[i] = cell_key(c[0], c[1], c[2]);
  }
  f.order.resize(n);
  std::iota(f.order.begin(), f.order.end(), 0u);
  std::sort(f.order.begin(), f.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return key_of[a] != key_of[b] ? key_of[a] < key_of[b] : a < b;
  });
  f.keys.resize(n);
  for (std::size_t k = 0; k < n; ++k) f.keys[k] = key_of[f.order[k]];
  std::vector<std::uint64_t>().swap(key_of);
  std::vector<std::uint32_t> near;
  for (std::uint32_t i = 0; i < n; ++i) {
    candidates(f, i, near);
    for (std::uint32_t j : near) {
      if (holds(f, j, i)) {
        f.hidden[i] = 1;
        break;
      }
    }
  }
}

void overlapping(const SphereField& f, std::uint32_t i, std::vector<std::uint32_t>& out) {
  candidates(f, i, out);
  const TubeNode& a = f.spheres[i];
  std::size_t kept = 0;
  for (std::uint32_t j : out) {
    if (f.hidden[j] || f.hidden[i]) continue;
    const TubeNode& b = f.spheres[j];
    const TubeVec d = sub(b.p, a.p);
    const double dd = dot(d, d);
    const double reach = a.r + b.r;
    if (!(dd < reach * reach)) continue;
    // Neither holds the other (rounding aside): they meet on a circle.
    if (!(std::sqrt(dd) > std::fabs(a.r - b.r))) continue;
    out[kept++] = j;
  }
  out.resize(kept);
}

bool cut_sphere(const SphereField& f, std::uint32_t i, int sides, SpherePart& out,
                NearCache* cache) {
  out.points.clear();
  out.shared.clear();
  out.names.clear();
  out.triangles.clear();
  const TubeNode& s = f.spheres[i];
  const double r = s.r;
  const double step = 2 * PI / sides;
  NearMemo near;
  near.f = &f;
  near.cache = cache;
  const std::vector<std::uint32_t> nb = near.of(i);
  if (nb.empty()) return false;

  // Each overlapping sphere's cap on this one: its axis and the cosine of
  // its angular radius.
  std::vector<TubeVec> axis(nb.size());
  std::vector<double> cap(nb.size());
  for (std::size_t c = 0; c < nb.size(); ++c) {
    const TubeNode& o = f.spheres[nb[c]];
    const TubeVec d = sub(o.p, s.p);
    const double len = length(d);
    axis[c] = times(d, 1.0 / len);
    cap[c] = std::max(-1.0, std::min(1.0, (len * len + r * r - o.r * o.r) / (2 * len * r)));
  }

  // The rim: every circle's arcs, their meeting points once each.
  // The circles (caps) each point lies on: one for a sample, two for a
  // meeting point, none for a point of the part's own.
  std::vector<std::array<int, 2>> tags;
  std::vector<std::uint64_t> rim;  // edges by their two points, smaller first
  Arc arc;
  std::vector<std::uint32_t> local;
  for (std::size_t c = 0; c < nb.size(); ++c) {
    const std::uint32_t j = nb[c];
    arc_of(f, std::min(i, j), std::max(i, j), sides, near, arc);
    local.assign(arc.items.size(), 0);
    for (std::size_t m = 0; m < arc.items.size(); ++m) {
      const RimItem& item = arc.items[m];
      std::uint32_t at = static_cast<std::uint32_t>(out.points.size());
      if (item.name.c != SharedPoint::kCircle) {
        for (std::uint32_t q = 0; q < out.names.size(); ++q) {
          if (out.names[q] == item.name) at = q;
        }
      }
      if (at == out.points.size()) {
        out.points.push_back(item.p);
        out.shared.push_back(true);
        out.names.push_back(item.name);
        tags.push_back({-1, -1});
      }
      tags[at][tags[at][0] < 0 ? 0 : 1] = static_cast<int>(c);
      local[m] = at;
    }
    for (const auto& e : arc.edges) {
      const std::uint32_t u = local[e.first], v = local[e.second];
      rim.push_back(static_cast<std::uint64_t>(std::min(u, v)) << 32 | std::max(u, v));
    }
  }
  std::sort(rim.begin(), rim.end());
  if (std::adjacent_find(rim.begin(), rim.end()) != rim.end()) return false;
  const std::size_t rim_points = out.points.size();

  // Points across the part no nearer a circle than half a step.
  std::vector<double> clear(nb.size());
  for (std::size_t c = 0; c < nb.size(); ++c) {
    clear[c] = std::cos(std::min(PI, std::acos(cap[c]) + 0.5 * step));
  }
  for (const TubeVec& n : spiral(sides)) {
    bool ok = true;
    for (std::size_t c = 0; c < nb.size() && ok; ++c) ok = dot(axis[c], n) < clear[c];
    if (!ok) continue;
    out.points.push_back(add(s.p, times(n, r)));
    out.shared.push_back(false);
    out.names.emplace_back();
    tags.push_back({-1, -1});
  }
  if (rim_points == 0) {
    // The others cover the whole sphere, or it is no part of the surface at all.
    if (out.points.empty()) return true;
    return false;
  }
  if (rim.empty() || out.points.size() < 3) return false;

  // The hull's points: the rim leaned a millionth of the part's size into
  // its caps (so one circle's points are not coplanar, and a part much
  // smaller than its sphere, which bulges by its size squared over r, keeps
  // its points in convex position), the rest a hair off the sphere.
  double spread = 0.0;
  for (const TubeVec& p : out.points) spread = std::max(spread, length(sub(p, out.points[0])));
  const double size = std::min(r, 2 * spread);
  std::vector<TubeVec> q(out.points.size());
  for (std::size_t m = 0; m < out.points.size(); ++m) {
    const TubeVec d = sub(out.points[m], s.p);
    if (m < rim_points) {
      TubeVec lean{0, 0, 0};
      for (int c : tags[m]) {
        if (c >= 0) lean = add(lean, axis[static_cast<std::size_t>(c)]);
      }
      const double toward = length(lean);
      q[m] = toward > 0.0
                 ? add(d, times(lean, 1e-6 * size * jitter(static_cast<std::uint32_t>(m)) / toward))
                 : d;
    } else {
      q[m] = times(d, 1.0 + 1e-7 * jitter(static_cast<std::uint32_t>(m + 7919)));
    }
  }
  std::vector<std::array<std::uint32_t, 3>> faces;
  if (!sphere_hull(q, size, faces)) return false;

  // The rim cuts the hull in two: what lies outside the caps, reached from
  // the faces at a point of the part's own (clear of every cap) or whose
  // middle lies outside every cap, without crossing the rim; and what covers
  // the caps, whose corners are all on the rim. What is kept must face
  // outwards, be closed but for the rim, and use every rim edge once.
  const std::size_t count = faces.size();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sides_of;  // directed edge, its face
  sides_of.reserve(3 * count);
  for (std::uint32_t t = 0; t < count; ++t) {
    for (int e = 0; e < 3; ++e) {
      sides_of.push_back(
          {static_cast<std::uint64_t>(faces[t][e]) << 32 | faces[t][(e + 1) % 3], t});
    }
  }
  std::sort(sides_of.begin(), sides_of.end());
  std::vector<char> keep(count, 0);
  std::vector<std::uint32_t> todo;
  for (std::uint32_t t = 0; t < count; ++t) {
    const auto& f3 = faces[t];
    bool seed = f3[0] >= rim_points || f3[1] >= rim_points || f3[2] >= rim_points;
    if (!seed) {
      // Where the part is less than half the sphere, the faces across the
      // cap's plane face the centre: no seed.
      const TubeVec centre = add(add(q[f3[0]], q[f3[1]]), q[f3[2]]);
      const double size = length(centre);
      seed =
          size > 0.0 && dot(cross(sub(q[f3[1]], q[f3[0]]), sub(q[f3[2]], q[f3[0]])), centre) > 0.0;
      for (std::size_t c = 0; c < nb.size() && seed; ++c) {
        seed = dot(axis[c], centre) < cap[c] * size;
      }
    }
    if (seed) {
      keep[t] = 1;
      todo.push_back(t);
    }
  }
  const auto face_of = [&](std::uint32_t u, std::uint32_t v) -> std::int64_t {
    const std::uint64_t key = static_cast<std::uint64_t>(u) << 32 | v;
    const auto at =
        std::lower_bound(sides_of.begin(), sides_of.end(), std::make_pair(key, std::uint32_t{0}));
    return at == sides_of.end() || at->first != key ? -1 : static_cast<std::int64_t>(at->second);
  };
  const auto flood = [&]() {
    while (!todo.empty()) {
      const std::uint32_t t = todo.back();
      todo.pop_back();
      for (int e = 0; e < 3; ++e) {
        const std::uint32_t u = faces[t][e], v = faces[t][(e + 1) % 3];
        const std::uint64_t edge =
            static_cast<std::uint64_t>(std::min(u, v)) << 32 | std::max(u, v);
        if (u < rim_points && v < rim_points && std::binary_search(rim.begin(), rim.end(), edge)) {
          continue;
        }
        const std::int64_t other = face_of(v, u);
        if (other < 0) return false;
        if (!keep[static_cast<std::size_t>(other)]) {
          keep[static_cast<std::size_t>(other)] = 1;
          todo.push_back(static_cast<std::uint32_t>(other));
        }
      }
    }
    return true;
  };
  if (!flood()) return false;
  // A part too small to hold a point of its own, whose flat faces' middles
  // the caps' arcs overhang: of the two faces at each rim edge neither holds,
  // the one whose middle lies further outside the caps.
  const auto outside = [&](std::int64_t t) {
    const auto& f3 = faces[static_cast<std::size_t>(t)];
    const TubeVec centre =
        sub(times(add(add(out.points[f3[0]], out.points[f3[1]]), out.points[f3[2]]), 1.0 / 3), s.p);
    const double size = length(centre);
    double least = 2.0;
    for (std::size_t c = 0; c < nb.size(); ++c) {
      least = std::min(least, cap[c] - dot(axis[c], centre) / size);
    }
    return least;
  };
  for (const std::uint64_t edge : rim) {
    const auto u = static_cast<std::uint32_t>(edge >> 32);
    const auto v = static_cast<std::uint32_t>(edge & 0xffffffffu);
    const std::int64_t one = face_of(u, v), two = face_of(v, u);
    // (A part of three points is one face: its rim edges have no other side.)
    if (one < 0 && two < 0) return false;
    if ((one >= 0 && keep[static_cast<std::size_t>(one)]) ||
        (two >= 0 && keep[static_cast<std::size_t>(two)])) {
      continue;
    }
    const std::int64_t pick = two < 0 || (one >= 0 && outside(one) >= outside(two)) ? one : two;
    keep[static_cast<std::size_t>(pick)] = 1;
    todo.push_back(static_cast<std::uint32_t>(pick));
    if (!flood()) return false;
  }
  // An edge of a kept face is open where the hull's face across it is not
  // kept (or, for a part of three points, there is none): then it must be a
  // rim edge, and each rim edge must be open once.
  std::size_t rim_used = 0;
  for (std::uint32_t t = 0; t < count; ++t) {
    if (!keep[t]) continue;
    const auto& f3 = faces[t];
    const TubeVec& a = out.points[f3[0]];
    const TubeVec& b = out.points[f3[1]];
    const TubeVec& cc = out.points[f3[2]];
    const double facing =
        dot(cross(sub(b, a), sub(cc, a)), sub(times(add(add(a, b), cc), 1.0 / 3.0), s.p));
    if (!(facing > 1e-12 * r * r * r)) return false;
    out.triangles.push_back(f3);
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t u = f3[e], v = f3[(e + 1) % 3];
      const std::int64_t other = face_of(v, u);
      if (other >= 0 && keep[static_cast<std::size_t>(other)]) continue;
      const std::uint64_t edge = static_cast<std::uint64_t>(std::min(u, v)) << 32 | std::max(u, v);
      if (!std::binary_search(rim.begin(), rim.end(), edge)) return false;
      ++rim_used;
    }
  }
  return rim_used == rim.size();
}

SphereUnionCounts emit_spheres(TubeBuilder& b, SphereField& f) {
  SphereUnionCounts counts;
  const std::size_t n = f.spheres.size();
  if (n == 0) return counts;
  index_spheres(f);
  const int sides = b.options.sides;
  std::vector<std::uint8_t> met(n, 0);
  // A shared point's number once its first sphere has put it, and how many
  // of its spheres are still to come.
  std::unordered_map<SharedPoint, std::pair<std::uint32_t, int>, SharedHash> shared;
  std::vector<std::uint32_t> queue, nb;
  SpherePart part;
  NearCache near;
  std::vector<std::uint32_t> ids;
  std::vector<MeshVertex> made;
  const auto alone = [&](const TubeNode& s) {
    DotRecord dot(s.p.x, s.p.y, s.p.z, s.r);
    dot.colour.r = s.colour.r;
    dot.colour.g = s.colour.g;
    dot.colour.b = s.colour.b;
    tube_dot(b, dot);
    tube_group_break(b);
  };
  for (std::uint32_t first = 0; first < n; ++first) {
    if (f.hidden[first]) {
      ++counts.hidden;
      continue;
    }
    if (met[first]) continue;
    met[first] = 1;
    overlapping(f, first, nb);
    if (nb.empty()) {
      ++counts.whole;
      alone(f.spheres[first]);
      continue;
    }
    // Everything that touches is one piece, sphere by sphere as they are found.
    queue.assign(1, first);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t i = queue[head];
      overlapping(f, i, nb);
      for (std::uint32_t j : nb) {
        if (!met[j]) {
          met[j] = 1;
          queue.push_back(j);
        }
      }
      const TubeNode& s = f.spheres[i];
      if (!cut_sphere(f, i, sides, part, &near)) {
        ++counts.failed;
        alone(s);
        continue;
      }
      if (part.triangles.empty()) {
        ++counts.hidden;
        continue;
      }
      ++counts.parts;
      ids.assign(part.points.size(), 0);
      made.assign(part.points.size(), MeshVertex());
      std::vector<bool> put(part.points.size(), false);
      for (const auto& t : part.triangles) {
        for (std::uint32_t k : t) {
          if (put[k]) continue;
          put[k] = true;
          const TubeVec& p = part.points[k];
          MeshVertex& v = made[k];
          v.x = p.x;
          v.y = p.y;
          v.z = p.z;
          v.nx = (p.x - s.p.x) / s.r;
          v.ny = (p.y - s.p.y) / s.r;
          v.nz = (p.z - s.p.z) / s.r;
          v.r = s.colour.r;
          v.g = s.colour.g;
          v.b = s.colour.b;
          if (!part.shared[k]) {
            ids[k] = tube_put_vertex(b, v, false);
            continue;
          }
          const auto found = shared.find(part.names[k]);
          if (found == shared.end()) {
            ids[k] = tube_put_vertex(b, v, false);
            shared.emplace(part.names[k], std::make_pair(v.position, part.names[k].uses() - 1));
            continue;
          }
          v.position = found->second.first;
          ids[k] = tube_put_vertex(b, v, true);
          if (--found->second.second == 0) shared.erase(found);
        }
        tube_put_triangle(b, ids[t[0]], ids[t[1]], ids[t[2]], made[t[0]], made[t[1]], made[t[2]]);
      }
    }
    tube_end_piece(b);
    shared.clear();
  }
  f = SphereField();
  return counts;
}

}  // namespace klyx
