// The one interface between the writing pass and a scene language.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dots/dot_pair.h"
#include "format/writer.h"
#include "options/run_options.h"

namespace klyx {

/// An axis-aligned box around dot spheres, from which a bounding sphere is made.
struct ExtentBox {
  double max_x = 0.0, min_x = 0.0;
  double max_y = 0.0, min_y = 0.0;
  double max_z = 0.0, min_z = 0.0;
};

/// The box of one dot's sphere, radius taken as it is (as the legacy scene's
/// bounding spheres want it, even for a negative radius).
inline ExtentBox extents_of(const DotRecord& dot) {
  return {dot.x + dot.radius, dot.x - dot.radius, dot.y + dot.radius,
          dot.y - dot.radius, dot.z + dot.radius, dot.z - dot.radius};
}

/// Grows `box` by one dot's sphere, radius taken as it is.
inline void extend_by_dot(ExtentBox& box, const DotRecord& dot) {
  if (dot.x + dot.radius > box.max_x) box.max_x = dot.x + dot.radius;
  if (dot.x - dot.radius < box.min_x) box.min_x = dot.x - dot.radius;
  if (dot.y + dot.radius > box.max_y) box.max_y = dot.y + dot.radius;
  if (dot.y - dot.radius < box.min_y) box.min_y = dot.y - dot.radius;
  if (dot.z + dot.radius > box.max_z) box.max_z = dot.z + dot.radius;
  if (dot.z - dot.radius < box.min_z) box.min_z = dot.z - dot.radius;
}

/// Grows `box` to hold `part`.
inline void extend_by_box(ExtentBox& box, const ExtentBox& part) {
  if (part.max_x > box.max_x) box.max_x = part.max_x;
  if (part.min_x < box.min_x) box.min_x = part.min_x;
  if (part.max_y > box.max_y) box.max_y = part.max_y;
  if (part.min_y < box.min_y) box.min_y = part.min_y;
  if (part.max_z > box.max_z) box.max_z = part.max_z;
  if (part.min_z < box.min_z) box.min_z = part.min_z;
}

/// The directions of the picture seen from --view, in the dots' own axes:
/// `right` and `up` across the picture, `back` from the object towards the
/// viewer. Right-handed, as the dots' axes are (right x up = back), so the
/// picture shows the object as it is, not its mirror image.
struct ViewAxes {
  double right[3];
  double up[3];
  double back[3];
};

/// The axes of the view `options` asks for. `up` is the way the elevation
/// rises, so straight down or up it points away from the azimuth's side.
inline ViewAxes view_axes(const RunOptions& options) {
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  const double a = options.view_azimuth * kRadians, e = options.view_elevation * kRadians;
  const double sa = std::sin(a), ca = std::cos(a), se = std::sin(e), ce = std::cos(e);
  return ViewAxes{{ca, 0.0, -sa}, {-se * sa, ce, -se * ca}, {ce * sa, se, ce * ca}};
}

/// Extends `box`, in the axes of `axes` from `origin`'s centre, by the sphere
/// of `dot` (its radius by its size). A sphere's outline is a circle of its
/// radius about its centre's place in the picture, and each connector lies
/// within the outlines of its two spheres: the spheres bound the picture.
inline void extend_view_frame(ExtentBox& box, const ViewAxes& axes, const DotRecord& origin,
                              const DotRecord& dot) {
  const double r = std::fabs(dot.radius);
  const double dx = dot.x - origin.x, dy = dot.y - origin.y, dz = dot.z - origin.z;
  const auto along = [&](const double(&axis)[3]) {
    return dx * axis[0] + dy * axis[1] + dz * axis[2];
  };
  const double x = along(axes.right), y = along(axes.up), z = along(axes.back);
  if (x + r > box.max_x) box.max_x = x + r;
  if (x - r < box.min_x) box.min_x = x - r;
  if (y + r > box.max_y) box.max_y = y + r;
  if (y - r < box.min_y) box.min_y = y - r;
  if (z + r > box.max_z) box.max_z = z + r;
  if (z - r < box.min_z) box.min_z = z - r;
}

/// What the walk knows of the dots at the scene's end.
struct SceneExtents {
  ExtentBox group;    // the last group's dots, radius taken as it is
  ExtentBox overall;  // every group's
  // Under --standalone only: every dot's whole sphere in the view's axes
  // (x along right, y along up, z along back) from `frame_origin`, the first
  // dot's centre, so that the box's x and y sides bound the object's picture
  // and a chain far from the origin keeps its size in them.
  ExtentBox frame;
  std::uint64_t file_dots = 0;  // the dots read from the file, without those --smooth put in
  double frame_origin[3] = {0.0, 0.0, 0.0};
};

/// A scene language: the five steps of the walk, called in chain order. The
/// walk decides what is written (groups, /m, /c, /p, /t, --smooth); the
/// language decides how. A language is made for one run and keeps what it
/// needs between calls (the run's options, its own caches).
class SceneLanguage {
 public:
  virtual ~SceneLanguage() = default;
  /// Everything before the first dot; `has_groups`: an empty line parts the dots.
  virtual void write_opening(Writer& scene, bool has_groups) = 0;
  /// The sphere of one dot (not called under /t).
  virtual void write_dot(Writer& scene, const DotRecord& dot) = 0;
  /// The connector from `from` to `to`, which is the dot written next or, for
  /// /c, the first dot (not called under /s).
  virtual void write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) = 0;
  /// A tree's branch point `at`, the dot written last: the connections that
  /// come next begin branches from it to each of `next` (in any order). Only a
  /// mesh needs to know them all at once; the scenes ignore it.
  virtual void write_branch_point(Writer& /*scene*/, const DotRecord& /*at*/,
                                  const DotRecord* /*next*/, std::size_t /*count*/) {}
  /// Between the last dot of a group and the first of the next; `group`
  /// bounds the group that ends.
  virtual void write_group_break(Writer& scene, const ExtentBox& group) = 0;
  /// Everything after the last dot and the closing connection.
  virtual void write_closing(Writer& scene, bool has_groups, const SceneExtents& extents) = 0;
  /// A mesh's counts, for the summary, once it is closed; false for a scene.
  virtual bool mesh_counts(std::uint64_t& /*vertices*/, std::uint64_t& /*triangles*/) const {
    return false;
  }
};

}  // namespace klyx
