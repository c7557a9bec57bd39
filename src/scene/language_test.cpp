#include "scene/language.h"

#include <gtest/gtest.h>

#include <cmath>

namespace klyx {
namespace {

double dot(const double (&a)[3], const double (&b)[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Each view's back axis points from the object to the viewer; right and up
// lie across the picture, right-handed with it, so the picture is never the
// mirror image of the dots.
TEST(ViewAxes, PointBackAtTheViewerRightHanded) {
  struct Case {
    double azimuth, elevation;
    double right[3], up[3], back[3];
  };
  const double s = std::sqrt(0.5);
  const Case cases[] = {
      {0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},      // the front: x right, y up
      {180, 0, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},  // the back
      {90, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},    // from +x
      {-90, 0, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},   // from -x
      {0, 90, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},    // from above, the back side up
      {0, -90, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // from below, the front side up
      {45, 0, {s, 0, -s}, {0, 1, 0}, {s, 0, s}},   {0, 45, {1, 0, 0}, {0, s, -s}, {0, s, s}},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.view_azimuth = c.azimuth;
    options.view_elevation = c.elevation;
    const ViewAxes axes = view_axes(options);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(axes.right[k], c.right[k], 1e-15) << c.azimuth << "," << c.elevation;
      EXPECT_NEAR(axes.up[k], c.up[k], 1e-15) << c.azimuth << "," << c.elevation;
      EXPECT_NEAR(axes.back[k], c.back[k], 1e-15) << c.azimuth << "," << c.elevation;
    }
  }
  // The default: from (0.3, 0.45, 1), orthonormal and right x up = back.
  const ViewAxes axes = view_axes(RunOptions{});
  const double n = std::sqrt(0.3 * 0.3 + 0.45 * 0.45 + 1.0);
  EXPECT_NEAR(axes.back[0], 0.3 / n, 1e-15);
  EXPECT_NEAR(axes.back[1], 0.45 / n, 1e-15);
  EXPECT_NEAR(axes.back[2], 1.0 / n, 1e-15);
  EXPECT_NEAR(dot(axes.right, axes.right), 1, 1e-15);
  EXPECT_NEAR(dot(axes.up, axes.up), 1, 1e-15);
  EXPECT_NEAR(dot(axes.right, axes.up), 0, 1e-15);
  EXPECT_NEAR(dot(axes.right, axes.back), 0, 1e-15);
  EXPECT_NEAR(dot(axes.up, axes.back), 0, 1e-15);
  const double cross[3] = {axes.right[1] * axes.up[2] - axes.right[2] * axes.up[1],
                           axes.right[2] * axes.up[0] - axes.right[0] * axes.up[2],
                           axes.right[0] * axes.up[1] - axes.right[1] * axes.up[0]};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(cross[k], axes.back[k], 1e-15);
}

}  // namespace
}  // namespace klyx
