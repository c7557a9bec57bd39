/*
 * Turns the step between two dots into a length and two angles, then into one cone given by two
 * centres and two radii. prepare_connection comes first; place_cone_statement reads the pair and
 * placement it filled, which must belong to the same step. For unequal radii the cone is worked
 * out on a local x axis starting at the current dot, and place_axis_point carries its two ends
 * into the scene.
 */
#include "connectors/placement.h"

#include <initializer_list>

namespace klyx {
namespace {

bool all_finite(std::initializer_list<double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool point_is_finite(const AxisPoint& p) { return all_finite({p.x, p.y, p.z}); }

}  // namespace

double vector_length(double a, double b, double c) { return std::sqrt((a * a + b * b) + c * c); }

double compute_angle_about_z(double dy, double xz_length, SignCode sign_x, SignCode sign_y,
                             SignCode sign_z) {
  // The special cases decide first; the arc tangent is only needed when none applies.
  if (sign_y == ZERO && (sign_x == NEGATIVE || sign_x == POSITIVE)) return 0.0;
  // With xz_length 0 the last line returns 0, so a vertical step gets its -90 or 90 only from
  // these two cases.
  if (sign_x == ZERO && sign_y == NEGATIVE && sign_z == ZERO) return -90.0;
  if (sign_x == ZERO && sign_y == POSITIVE && sign_z == ZERO) return 90.0;
  if (sign_x == ZERO && sign_y == ZERO) return 0.0;
  return xz_length != 0.0 ? std::atan2(dy, xz_length) * RADIANS_TO_DEGREES : 0.0;
}

double compute_angle_about_y(double dx, double dz, SignCode sign_x, SignCode /*sign_y*/,
                             SignCode sign_z) {
  // Returning early gives a plain 0; the last line's negative factor would turn a dz of +0 into
  // -0.0.
  if (sign_x == POSITIVE && sign_z == ZERO) return 0.0;
  if (sign_x == ZERO && sign_z == NEGATIVE) return 90.0;
  if (sign_x == ZERO && sign_z == POSITIVE) return -90.0;
  if (sign_x == ZERO && sign_z == ZERO) return 0.0;
  // The factor is negative because a positive turn in place_axis_point carries +x towards -z: for
  // (1, 0, 1) the arc tangent is 45 degrees and the turn must be -45.
  return dx != 0.0 ? std::atan2(dz, dx) * -RADIANS_TO_DEGREES : 0.0;
}

TangentFrustum compute_tangent_frustum(double current_radius, double next_radius, double length) {
  TangentFrustum f;
  f.current_is_larger = current_radius >= next_radius;
  const double big = f.current_is_larger ? current_radius : next_radius;
  const double small = f.current_is_larger ? next_radius : current_radius;
  // By similar triangles, radii 2 and 1 at length 10 put the apex 10 from the smaller centre and
  // 20 from the larger. Equal radii would divide by zero, so place_cone_statement handles them
  // beforehand.
  f.apex_from_smaller = (small / (big - small)) * length;
  f.apex_from_larger = length + f.apex_from_smaller;
  f.offset_larger = (big * big) / f.apex_from_larger;
  // A point-sized end touches its cone at the apex itself.
  f.offset_smaller = small == 0.0 ? 0.0 : (small * small) / f.apex_from_smaller;
  // Both offsets point towards the apex, so the larger sphere's shortens the piece and the
  // smaller's lengthens it: 10 - 0.2 + 0.1 = 9.9.
  f.frustum_length = (length - f.offset_larger) + f.offset_smaller;
  f.rim_larger = std::sqrt(big * big - f.offset_larger * f.offset_larger);
  f.rim_smaller = std::sqrt(small * small - f.offset_smaller * f.offset_smaller);
  f.axial_scale = f.frustum_length / std::fabs(f.rim_larger - f.rim_smaller);
  return f;
}

ConeRims cone_rims(const TangentFrustum& f) {
  ConeRims r;
  if (f.current_is_larger) {
    r.base_at = std::fabs(f.offset_larger);
    r.apex_at = std::fabs(f.offset_larger) + std::fabs(f.frustum_length);
    r.base_radius = f.rim_larger;
    r.apex_radius = f.rim_smaller;
  } else {
    // The apex lies behind the current dot here, so the base position is negative: radii 1 and 2
    // at length 10 give rims at -0.1 and 9.8.
    r.base_at = -std::fabs(f.offset_smaller);
    r.apex_at = std::fabs(f.frustum_length) - std::fabs(f.offset_smaller);
    r.base_radius = f.rim_smaller;
    r.apex_radius = f.rim_larger;
  }
  return r;
}

AxisPoint place_axis_point(double x, const ConnectorPlacement& placement,
                           const DotRecord& current) {
  AxisPoint p{x, 0.0, 0.0};
  // The turn about z must come first: it sets the height while the point is still in the x-y
  // plane, and the turn about y leaves that height alone.
  if (placement.angle_about_z != 0.0) {
    const double a = placement.angle_about_z * deg_to_rad;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const AxisPoint q{p.x * c - p.y * s, p.x * s + p.y * c, p.z};
    p = q;
  }
  if (placement.angle_about_y != 0.0) {
    const double a = placement.angle_about_y * deg_to_rad;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const AxisPoint q{p.x * c + p.z * s, p.y, -p.x * s + p.z * c};
    p = q;
  }
  if (current.x != 0.0 || current.y != 0.0 || current.z != 0.0) {
    p.x = p.x + current.x;
    p.y = p.y + current.y;
    p.z = p.z + current.z;
  }
  return p;
}

void prepare_connection(DotPair& pair, ConnectorPlacement& placement) {
  compute_pair_deltas(pair);
  placement.length = vector_length(pair.abs_dx, pair.abs_dy, pair.abs_dz);
  placement.angle_about_z =
      compute_angle_about_z(pair.dy, pair.xz_length, pair.sign_x, pair.sign_y, pair.sign_z);
  placement.angle_about_y =
      compute_angle_about_y(pair.dx, pair.dz, pair.sign_x, pair.sign_y, pair.sign_z);
}

bool place_cone_statement(const DotPair& pair, const ConnectorPlacement& placement,
                          int cylinders_only, ConeStatement& statement) {
  const DotRecord& current = pair.current;
  const DotRecord& next = pair.next;
  if (current.radius == next.radius || cylinders_only == 1) {
    if (placement.length == 0.0) return false;  // no direction to point it in
    if (!all_finite({placement.length, placement.angle_about_z, placement.angle_about_y,
                     current.radius, next.radius})) {
      return false;
    }
    statement.base = AxisPoint{current.x, current.y, current.z};
    statement.base_radius = current.radius;
    statement.apex = AxisPoint{next.x, next.y, next.z};
    statement.apex_radius = next.radius;
    statement.at_dots = true;
    return true;
  }
  const double length = placement.length;
  // Nested or internally touching spheres (or two radii at one centre) have no
  // common outer cone; the larger sphere already covers the smaller.
  if (!(length > std::fabs(current.radius - next.radius))) return false;
  // The check above keeps the larger offset, big * (big - small) / length, below big, so its rim's
  // square root stays real.
  const TangentFrustum f = compute_tangent_frustum(current.radius, next.radius, length);
  // Huge deltas overflow when vector_length squares them, and rims that round to the same radius
  // make axial_scale infinite; both are refused here.
  if (!all_finite({f.apex_from_smaller, f.apex_from_larger, f.offset_larger, f.offset_smaller,
                   f.frustum_length, f.rim_larger, f.rim_smaller, f.axial_scale,
                   placement.angle_about_z, placement.angle_about_y})) {
    return false;
  }
  const ConeRims rims = cone_rims(f);
  statement.base = place_axis_point(rims.base_at, placement, current);
  statement.apex = place_axis_point(rims.apex_at, placement, current);
  // By now base and apex are overwritten, so the statement's contents count only when the result
  // is true.
  if (!point_is_finite(statement.base) || !point_is_finite(statement.apex)) return false;
  statement.base_radius = rims.base_radius;
  statement.apex_radius = rims.apex_radius;
  statement.at_dots = false;
  return true;
}

}  // namespace klyx
