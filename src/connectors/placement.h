// Where a connector stands: its length and two turns, the cone piece that
// touches both spheres, and points on its axis carried into the scene.
#pragma once

#include <cmath>

#include "dots/dot_pair.h"

namespace klyx {

/// Degrees per radian, as the angles have always been computed (not 180/pi).
inline constexpr double RADIANS_TO_DEGREES = 57.2957795130824;

/// Radians per degree: atan(1) / 45.
inline const double deg_to_rad = std::atan(1.0) / 45.0;

/// Length and turns (degrees) of the connector from the current to the next dot.
struct ConnectorPlacement {
  double length = 0.0;
  double angle_about_z = 0.0;
  double angle_about_y = 0.0;
};

/// The piece of the cone that touches both spheres of a pair of different radii.
struct TangentFrustum {
  bool current_is_larger = false;
  double apex_from_smaller = 0.0, apex_from_larger = 0.0;
  double offset_larger = 0.0, offset_smaller = 0.0;
  double frustum_length = 0.0;
  double rim_larger = 0.0, rim_smaller = 0.0;
  double axial_scale = 0.0;
};

/// The two rims of a cone statement: their distances from the current dot
/// along the axis, and their radii. The larger rim is the base when the
/// current dot is the larger.
struct ConeRims {
  double base_at = 0.0, apex_at = 0.0;
  double base_radius = 0.0, apex_radius = 0.0;
};

struct AxisPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

/// sqrt((a*a + b*b) + c*c).
double vector_length(double a, double b, double c);
/// Elevation above the x-z plane, degrees.
double compute_angle_about_z(double dy, double xz_length, SignCode sign_x, SignCode sign_y,
                             SignCode sign_z);
/// Heading in the x-z plane, degrees (-180 for a step along negative x).
double compute_angle_about_y(double dx, double dz, SignCode sign_x, SignCode sign_y,
                             SignCode sign_z);
/// The tangent cone piece; requires different radii. A smaller radius of exactly
/// 0 gives a cone ending in a point at that dot.
TangentFrustum compute_tangent_frustum(double current_radius, double next_radius, double length);
/// The rims of the cone statement of `f`, as the scene languages without a
/// clipped quadric write it.
ConeRims cone_rims(const TangentFrustum& f);
/// Scene coordinates of the local axis point (x, 0, 0).
AxisPoint place_axis_point(double x, const ConnectorPlacement& placement, const DotRecord& current);

/// Fills the pair's deltas and the placement of the step from current to next.
void prepare_connection(DotPair& pair, ConnectorPlacement& placement);

/// A connector as one cone statement: a centre and a radius at each end.
struct ConeStatement {
  AxisPoint base;
  double base_radius = 0.0;
  AxisPoint apex;
  double apex_radius = 0.0;
  bool at_dots = false;  // the ends are the two dots themselves (a cylinder)
};

/// The cone statement of the connector from the pair's current dot to its
/// next, `placement` being the pair's: for equal radii or `cylinders_only` one
/// from centre to centre with both dots' radii, else the cone between the rims
/// of the tangent frustum. Returns false where there is none: no direction,
/// nested spheres, a number that is not finite.
bool place_cone_statement(const DotPair& pair, const ConnectorPlacement& placement,
                          int cylinders_only, ConeStatement& statement);

}  // namespace klyx
