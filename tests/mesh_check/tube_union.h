// The solid a tube mesh must bound, computed from the dots alone: the union of
// the dots' spheres and the connectors' round cones (the convex hull of two
// consecutive spheres), or under /c1 flat-ended cylinders. Exact signed
// distances, inside tests, which pieces overlap (so how many connected solids
// there are) and the volume by sampling. For tests only; it shares nothing
// with the mesh builder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace klyx_test {

using Vec3 = std::array<double, 3>;

/// One convex piece of the union.
struct UnionPiece {
  enum Kind {
    HULL,      // convex hull of the balls (p, rp) and (q, rq); a ball when p == q
    CYLINDER,  // radius rp from p to q, flat ends
  };
  Kind kind = HULL;
  Vec3 p{0, 0, 0}, q{0, 0, 0};
  double rp = 0.0, rq = 0.0;
  /// The solid it belongs to: pieces of different groups are never joined (/m).
  int group = 0;
};

/// A ball as a piece.
UnionPiece ball_piece(const Vec3& c, double r, int group = 0);

/// The exact signed distance from x to one piece: negative inside, zero on its surface.
double piece_distance(const UnionPiece& piece, const Vec3& x);

/// Whether two pieces share a point; `margin` > 0 also joins pieces closer than it.
bool pieces_overlap(const UnionPiece& a, const UnionPiece& b, double margin = 0.0);

struct TubeUnion {
  std::vector<UnionPiece> pieces;

  /// The least signed distance over the pieces: outside the union this is the
  /// exact distance to it; on its boundary exactly 0; inside, the true depth is
  /// at least its magnitude.
  double distance(const Vec3& x) const;
  /// The same over the pieces of one group.
  double group_distance(int group, const Vec3& x) const;
  bool inside(const Vec3& x) const { return distance(x) <= 0.0; }
  /// The corners of the box around every piece.
  Vec3 low() const;
  Vec3 high() const;
  /// The box's diagonal: the object's size, which tolerances are relative to.
  double size() const;
  double largest_radius() const;
  int groups() const;
};

/// The number of connected solids: pieces joined where they overlap, never
/// across groups.
int connected_parts(const TubeUnion& shape);

struct VolumeEstimate {
  double volume = 0.0;
  double error = 0.0;  // one standard error
};

/// The union's volume by uniform samples in its box (a fixed seed: the same every run).
VolumeEstimate union_volume(const TubeUnion& shape, int samples, std::uint64_t seed = 1);

}  // namespace klyx_test
