/*
 * Checks the angles, the tangent frustum and the placing of axis points against values worked out
 * by hand. Results that pick up rounding are compared as six-decimal text or within a tolerance,
 * while special cases and single-step results must match exactly. The direction tests get their
 * angles through place, which follows the same steps as prepare_connection.
 */
#include "connectors/placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace klyx {
namespace {

// As text, -0.0 becomes "-0.000000", so a comparison also catches a zero of the wrong sign, which
// == on doubles would let through.
std::string six(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

// The current dot keeps its defaults, which the expected angles take to be the origin, so (dx, dy,
// dz) is the whole step.
ConnectorPlacement place(double dx, double dy, double dz) {
  DotPair pair;
  pair.next = {dx, dy, dz, 1};
  compute_pair_deltas(pair);
  ConnectorPlacement p;
  p.length = vector_length(pair.abs_dx, pair.abs_dy, pair.abs_dz);
  p.angle_about_z =
      compute_angle_about_z(pair.dy, pair.xz_length, pair.sign_x, pair.sign_y, pair.sign_z);
  p.angle_about_y = compute_angle_about_y(pair.dx, pair.dz, pair.sign_x, pair.sign_y, pair.sign_z);
  return p;
}

TEST(Angles, TableOfDirections) {
  struct Case {
    double dx, dy, dz;
    const char* about_z;
    const char* about_y;
  };
  const Case cases[] = {
      {-5, 0, 0, "0.000000", "-180.000000"},  {0, 5, 0, "90.000000", "0.000000"},
      {0, -5, 0, "-90.000000", "0.000000"},   {0, 0, 5, "0.000000", "-90.000000"},
      {0, 0, -5, "0.000000", "90.000000"},    {3, 4, 0, "53.130102", "0.000000"},
      {1, 0, 1, "0.000000", "-45.000000"},    {-1, 0, -1, "0.000000", "135.000000"},
      {1, 1, 1, "35.264390", "-45.000000"},   {0, 3, 4, "36.869898", "-90.000000"},
      {-2, 1, 0, "26.565051", "-180.000000"}, {0, 0, 0, "0.000000", "0.000000"},
  };
  for (const Case& c : cases) {
    const ConnectorPlacement p = place(c.dx, c.dy, c.dz);
    EXPECT_EQ(six(p.angle_about_z), c.about_z) << c.dx << " " << c.dy << " " << c.dz;
    EXPECT_EQ(six(p.angle_about_y), c.about_y) << c.dx << " " << c.dy << " " << c.dz;
  }
  // Exactly the special values, not merely close to them.
  EXPECT_EQ(place(0, 5, 0).angle_about_z, 90.0);
  EXPECT_EQ(place(0, 0, -5).angle_about_y, 90.0);
  EXPECT_EQ(place(3, 0, 4).angle_about_z, 0.0);
}

TEST(Angles, UseTheThirteenDecimalConstant) {
  // The two differ by about 8e-14, enough for the exact comparison below to fail if 180 / pi were
  // used instead.
  EXPECT_NE(RADIANS_TO_DEGREES, 180.0 / M_PI);
  EXPECT_EQ(place(1, 1, 0).angle_about_z, std::atan2(1.0, 1.0) * 57.2957795130824);
  EXPECT_EQ(deg_to_rad, std::atan(1.0) / 45.0);
}

// Rotating (1, 0, 0) by the two angles points at the next dot.
TEST(Angles, TurnTheAxisOntoTheDirection) {
  // The last direction has no x part, so its heading is the fixed -90 rather than an arc tangent.
  const double dirs[][3] = {{1, 2, 3}, {-4, 1, 0.5}, {0.1, -3, -2}, {-1, -1, 1}, {0, 2, 7}};
  for (const auto& d : dirs) {
    const ConnectorPlacement p = place(d[0], d[1], d[2]);
    const AxisPoint q = place_axis_point(p.length, p, DotRecord{});
    // Converting to degrees and back, then taking sines and cosines, rounds a little, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(q.x, d[0], 1e-12);
    EXPECT_NEAR(q.y, d[1], 1e-12);
    EXPECT_NEAR(q.z, d[2], 1e-12);
  }
}

TEST(TangentFrustum, RadiiTwoAndOneAndTheMirror) {
  const TangentFrustum f = compute_tangent_frustum(2, 1, 10);
  EXPECT_TRUE(f.current_is_larger);
  EXPECT_EQ(f.apex_from_smaller, 10);
  EXPECT_EQ(f.apex_from_larger, 20);
  EXPECT_EQ(f.offset_larger, 0.2);
  EXPECT_EQ(f.offset_smaller, 0.1);
  EXPECT_EQ(six(f.frustum_length), "9.900000");
  EXPECT_EQ(f.rim_larger, std::sqrt(4 - 0.2 * 0.2));
  EXPECT_EQ(six(f.rim_larger), "1.989975");
  EXPECT_EQ(six(f.rim_smaller), "0.994987");
  EXPECT_EQ(six(f.axial_scale), "9.949874");

  // Swapping the radii changes only the flag: the formulas see the same big and small values in
  // the same order, so the results agree to the last bit.
  const TangentFrustum m = compute_tangent_frustum(1, 2, 10);
  EXPECT_FALSE(m.current_is_larger);
  EXPECT_EQ(m.rim_larger, f.rim_larger);
  EXPECT_EQ(m.rim_smaller, f.rim_smaller);
  EXPECT_EQ(m.axial_scale, f.axial_scale);
}

TEST(TangentFrustum, ZeroSmallerRadiusEndsInAPoint) {
  // The smaller offset would be 0 / 0 without its special case, and the NaN would spread to
  // axial_scale. The larger one is 4 / 10.
  const TangentFrustum f = compute_tangent_frustum(0, 2, 10);
  EXPECT_EQ(f.apex_from_smaller, 0);
  EXPECT_EQ(f.offset_smaller, 0);
  EXPECT_EQ(f.rim_smaller, 0);
  EXPECT_TRUE(std::isfinite(f.axial_scale));
  EXPECT_EQ(f.offset_larger, 0.4);
}

TEST(PlaceAxisPoint, SkipsNeutralStepsAndTranslates) {
  const AxisPoint same = place_axis_point(0.2, ConnectorPlacement{10, 0, 0}, DotRecord{});
  EXPECT_EQ(same.x, 0.2);
  EXPECT_EQ(same.y, 0.0);
  EXPECT_EQ(same.z, 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(same.y));
  // The placement's length of 5 plays no part: the point sits at the x passed in, so 1 + 1 = 2.
  const AxisPoint moved = place_axis_point(1, ConnectorPlacement{5, 0, 0}, DotRecord{1, 2, 3, 1});
  EXPECT_EQ(moved.x, 2);
  EXPECT_EQ(moved.y, 2);
  EXPECT_EQ(moved.z, 3);
}

}  // namespace
}  // namespace klyx
