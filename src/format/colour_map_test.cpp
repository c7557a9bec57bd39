/*
 * Checks colours part by part against written-down values: both maps, the step from sRGB to linear
 * light, and the group palette. The tests share no state, only a comparison helper. Inputs sit at
 * the ends, beyond them and at joints between pieces, where clamping and look-up matter most.
 */
#include "format/colour_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace klyx {
namespace {

// The tolerance absorbs rounding in the interpolation; `where` names the input, since a failure is
// reported at a line of this helper.
void expect_colour(const Rgb& got, double r, double g, double b, const char* where) {
  EXPECT_NEAR(got.r, r, 1e-12) << where;
  EXPECT_NEAR(got.g, g, 1e-12) << where;
  EXPECT_NEAR(got.b, b, 1e-12) << where;
}

// The published table's first, middle and last rows: at 0.5 the map lies half-way
// between rows 127 (0.128729, 0.563265, 0.551229) and 128 (0.127568, 0.566949, 0.550556).
TEST(Viridis, EndsAndMiddleAreThePublishedRows) {
  expect_colour(viridis(0.0), 0.267004, 0.004874, 0.329415, "0");
  expect_colour(viridis(0.5), 0.1281485, 0.565107, 0.5508925, "0.5");
  expect_colour(viridis(1.0), 0.993248, 0.906157, 0.143936, "1");
  expect_colour(viridis(128.0 / 255.0), 0.127568, 0.566949, 0.550556, "row 128");
  expect_colour(viridis(64.0 / 255.0), 0.229739, 0.322361, 0.545706, "row 64");
}

TEST(Viridis, OutsideZeroToOneIsTheNearestEnd) {
  expect_colour(viridis(-0.5), 0.267004, 0.004874, 0.329415, "-0.5");
  // NaN fails every ordered comparison, so a clamp must catch it on purpose; the low end is
  // expected.
  expect_colour(viridis(std::numeric_limits<double>::quiet_NaN()), 0.267004, 0.004874, 0.329415,
                "NaN");
  expect_colour(viridis(7.0), 0.993248, 0.906157, 0.143936, "7");
  expect_colour(viridis(std::nextafter(1.0, 0.0)), 0.993248, 0.906157, 0.143936, "just below 1");
}

// At 0.125 the hue is 240 * (1 - 0.125) = 210 degrees: full blue with half green.
TEST(Rainbow, BlueThroughGreenAndYellowToRed) {
  struct Case {
    double t, r, g, b;
  };
  const Case cases[] = {
      {0.0, 0, 0, 1},  {0.125, 0, 0.5, 1}, {0.25, 0, 1, 1}, {0.5, 0, 1, 0},  {0.625, 0.5, 1, 0},
      {0.75, 1, 1, 0}, {0.875, 1, 0.5, 0}, {1.0, 1, 0, 0},  {-1.0, 0, 0, 1}, {2.0, 1, 0, 0},
  };
  for (const Case& c : cases)
    expect_colour(rainbow(c.t), c.r, c.g, c.b, std::to_string(c.t).c_str());
}

// The sRGB transfer function's two pieces meet at 0.04045; 0.5 is about 0.214 of full light.
TEST(LinearFromSrgb, EndsKneeAndMiddle) {
  EXPECT_EQ(linear_from_srgb(0.0), 0.0);
  EXPECT_DOUBLE_EQ(linear_from_srgb(1.0), 1.0);
  EXPECT_DOUBLE_EQ(linear_from_srgb(0.04045), 0.04045 / 12.92);
  // Just past the knee the power piece applies; it grows by about 8e-7 over this step, within the
  // 1e-6 allowed.
  EXPECT_NEAR(linear_from_srgb(0.04046), 0.04045 / 12.92, 1e-6);
  EXPECT_NEAR(linear_from_srgb(0.5), 0.2140411, 1e-7);
}

TEST(Palette, TenDistinctColoursThenAgain) {
  expect_colour(palette_colour(0), 0x1f / 255.0, 0x77 / 255.0, 0xb4 / 255.0, "first");
  expect_colour(palette_colour(3), 0xd6 / 255.0, 0x27 / 255.0, 0x28 / 255.0, "fourth");
  expect_colour(palette_colour(9), 0x17 / 255.0, 0xbe / 255.0, 0xcf / 255.0, "tenth");
  expect_colour(palette_colour(10), 0x1f / 255.0, 0x77 / 255.0, 0xb4 / 255.0, "eleventh");
  expect_colour(palette_colour(23), 0xd6 / 255.0, 0x27 / 255.0, 0x28 / 255.0, "24th");
  // Clearly apart: any two of the ten differ by at least 0.15 in some part.
  for (int i = 0; i < kPaletteColours; ++i) {
    // Starting at i + 1 compares each of the 45 pairs once and no colour with itself.
    for (int j = i + 1; j < kPaletteColours; ++j) {
      const Rgb a = palette_colour(i), b = palette_colour(j);
      const double d =
          std::fmax(std::fabs(a.r - b.r), std::fmax(std::fabs(a.g - b.g), std::fabs(a.b - b.b)));
      EXPECT_GE(d, 0.15) << i << " and " << j;
    }
  }
}

}  // namespace
}  // namespace klyx
