// Spheres cut against each other: where dots' spheres overlap, each keeps
// only its part outside the others (its cell of the power diagram), so the
// mesh is the surface of their union. Two spheres meet on a circle in the
// plane where their powers |x - P|^2 - r^2 are equal, three at the points
// where two such circles cross; both sides of a circle make the same points
// from the pair alone, so the parts share their rims exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "connectors/tube_mesh.h"

namespace klyx {

/// The spheres of a run (or of a group), and the grid that finds the ones
/// that overlap: each sphere's cell (of side twice the largest radius, so
/// overlapping spheres lie in neighbouring cells), as a sorted list of cell
/// keys with each one's sphere. Costs 48 bytes a sphere, the index 13 more.
struct SphereField {
  std::vector<TubeNode> spheres;
  double cell = 0.0;
  TubeVec low;
  std::vector<std::uint64_t> keys;   // sorted
  std::vector<std::uint32_t> order;  // the sphere of each key
  std::vector<std::uint8_t> hidden;  // 1: wholly inside another sphere
};

/// Builds the grid and finds the hidden spheres (of two alike, the later is
/// hidden). Requires every radius > 0.
void index_spheres(SphereField& f);

/// The spheres that meet sphere `i` along a circle (neither of them hidden),
/// in increasing order. Requires index_spheres.
void overlapping(const SphereField& f, std::uint32_t i, std::vector<std::uint32_t>& out);

/// A point two or three spheres share: the `k`th sample of the circle of
/// spheres a < b (c = kCircle), or a point where spheres a < b < c meet
/// (k: which of the two).
struct SharedPoint {
  static constexpr std::uint32_t kCircle = 0xffffffffu;
  std::uint32_t a = 0, b = 0, c = kCircle, k = 0;
  bool operator==(const SharedPoint& o) const {
    return a == o.a && b == o.b && c == o.c && k == o.k;
  }
  /// How many spheres' parts use it.
  int uses() const { return c == kCircle ? 2 : 3; }
};

/// One sphere's part outside every other: its points (those on a rim with
/// the spheres that share them), and its triangles, counter-clockwise seen
/// from outside.
struct SpherePart {
  std::vector<TubeVec> points;
  std::vector<bool> shared;
  std::vector<SharedPoint> names;  // where `shared`
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

/// The overlapping spheres of the spheres cut_sphere asked for last, kept
/// for the next call (the same field only).
struct NearCache {
  static constexpr std::size_t kSlots = 4096;
  std::vector<std::uint32_t> id;
  std::vector<std::vector<std::uint32_t>> lists;
};

/// Sphere `i`'s part, sampled at `sides` (3 to 256). Empty where the others
/// cover it; false where it cannot be triangulated cleanly. Requires
/// index_spheres and at least one sphere overlapping `i`.
bool cut_sphere(const SphereField& f, std::uint32_t i, int sides, SpherePart& out,
                NearCache* cache = nullptr);

/// Counts of what emit_spheres made.
struct SphereUnionCounts {
  std::uint64_t parts = 0;   // spheres cut against others
  std::uint64_t whole = 0;   // spheres that overlap none
  std::uint64_t hidden = 0;  // spheres inside another, or covered by the others
  std::uint64_t failed = 0;  // cuts that could not be made: the whole sphere instead
};

/// Meshes the union of `f.spheres` into `b`: one piece for each set of
/// spheres that overlap (a sphere alone as tube_dot draws it), then empties `f`.
SphereUnionCounts emit_spheres(TubeBuilder& b, SphereField& f);

}  // namespace klyx
