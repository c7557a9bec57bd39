#include "scene/languages/pov37.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/languages/polyray.h"

namespace klyx {
namespace {

std::string pov37_connector(int precision, const DotRecord& from, const DotRecord& to,
                            int cylinders_only = 0) {
  std::string text;
  {
    Writer out(&text);
    write_pov37_connector(out, precision, cylinders_only, from, to);
  }
  return text;
}

std::string polyray_cone(int precision, const DotRecord& from, const DotRecord& to) {
  RunOptions options;
  options.target = POLYRAY;
  options.precision = precision;
  std::string text;
  {
    Writer out(&text);
    PolyrayLanguage(options).write_connection(out, from, to);
  }
  return text;
}

// Every number of a statement, in order, as the text gives it.
std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> values;
  const char* p = text.c_str();
  while (*p != '\0') {
    if ((*p >= '0' && *p <= '9') || *p == '-') {
      char* end = nullptr;
      values.push_back(std::strtod(p, &end));
      p = end;
    } else {
      ++p;
    }
  }
  return values;
}

// The rims are computed along the line between the centres here and by
// turning the axis there; both must give the same numbers at every precision.
TEST(Pov37Connector, ConeAgreesWithThePolyrayStatementToTheLastDigit) {
  std::uint64_t state = 12345;
  const auto next_value = [&](double lo, double hi) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  int cones = 0;
  for (int i = 0; i < 3000; ++i) {
    const DotRecord from{next_value(-50, 50), next_value(-50, 50), next_value(-50, 50),
                         next_value(0.1, 3)};
    const DotRecord to{from.x + next_value(-4, 4), from.y + next_value(-4, 4),
                       from.z + next_value(-4, 4), next_value(0.1, 3)};
    const int precision = i % 11;
    const std::string ours = pov37_connector(precision, from, to);
    const std::string polyray = polyray_cone(precision, from, to);
    if (polyray.empty()) continue;                      // nested spheres: neither writes a cone
    const std::vector<double> v = numbers_of(polyray);  // base, its radius, apex, its radius
    ASSERT_EQ(v.size(), 8u) << polyray;
    if (ours.empty()) {
      // Left out only where the rounded cone has no axis or no volume.
      const double d = std::sqrt((v[4] - v[0]) * (v[4] - v[0]) + (v[5] - v[1]) * (v[5] - v[1]) +
                                 (v[6] - v[2]) * (v[6] - v[2]));
      EXPECT_TRUE(d < 1e-9 || (v[3] == 0 && v[7] == 0)) << polyray;
      continue;
    }
    ASSERT_EQ(ours.rfind("      cone { <", 0), 0u) << ours;
    EXPECT_EQ(numbers_of(ours), v) << ours << polyray;
    ++cones;
  }
  EXPECT_GT(cones, 1000);
}

struct Omission {
  const char* label;
  int precision;
  DotRecord from, to;
  int cylinders_only;
};

// Connectors POV-Ray would stop on or that hold no volume once rounded.
TEST(Pov37Connector, LeavesOutWhatPovRayCannotRead) {
  const Omission cases[] = {
      {"same text", 0, {0, 0, 0, 1}, {0.4, 0, 0, 1}, 0},
      {"zero and minus zero", 0, {0.4, 0, 0, 1}, {0.4, -0.3, 0, 1}, 0},
      {"cylinder radius zero", 0, {3, 0, 0, 0.2}, {6, 0, 0, 0.2}, 0},
      {"cone radii both zero", 0, {6, 0, 0, 0.2}, {9, 0, 0, 0.1}, 0},
      {"forced cylinder of radius zero", 1, {0, 0, 0, 0.04}, {5, 0, 0, 2}, 1},
      // Written one unit of the last place apart: shorter than POV-Ray takes.
      {"a hair apart at 10", 10, {1000.00000000002, 0, 0, 1}, {1000.00000000011, 0, 0, 1}, 0},
      {"same centre", 6, {1, 2, 3, 1}, {1, 2, 3, 1}, 0},
      {"nested", 6, {0, 0, 0, 3}, {0.5, 0, 0, 1}, 0},
  };
  for (const Omission& c : cases) {
    EXPECT_EQ(pov37_connector(c.precision, c.from, c.to, c.cylinders_only), "") << c.label;
  }
  // Ten units apart at precision 10 is long enough.
  EXPECT_EQ(pov37_connector(10, {0, 0, 0, 1}, {0.000000001, 0, 0, 1}),
            "      cylinder { <0.0000000000, 0.0000000000, 0.0000000000>, "
            "<0.0000000010, 0.0000000000, 0.0000000000>, 1.0000000000 }\n");
  // One radius zero still has volume.
  EXPECT_EQ(pov37_connector(0, {0, 0, 0, 2}, {9, 0, 0, 0.4}),
            "      cone { <0, 0, 0>, 2, <9, 0, 0>, 0 }\n");
}

// The standalone camera is centred on the picture's box and stands in front
// of every sphere; the picture's width and height are the box's x and y sides.
TEST(Pov37Camera, CentresOnThePicturesBoxInFrontOfEverySphere) {
  // The view from +x: right is -z, up is y, back is +x.
  const ViewAxes from_x{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}};
  struct Case {
    const char* label;
    ExtentBox frame;
    double width, height, size, centre[3], location[3];
  };
  const Case cases[] = {
      // x 1..5 across (z -5..-1), y -2..2 up, depth 0.5..4 (x 0.5..4).
      {"a box", {5, 1, 2, -2, 4, 0.5}, 4, 4, 4, {2.25, 0, -3}, {2.25 + 1.75 + 4, 0, -3}},
      // Deeper than wide: the camera stands its depth's half and the depth ahead.
      {"a deep box", {1, -1, 0.5, -0.5, 10, -10}, 2, 1, 20, {0, 0, 0}, {30, 0, 0}},
      // One dot of radius 0: a unit frame about it.
      {"a point", {3, 3, -1, -1, 2, 2}, 1, 1, 1, {2, -1, -3}, {3, -1, -3}},
  };
  for (const Case& c : cases) {
    const ViewFraming view = frame_view(c.frame, from_x);
    EXPECT_DOUBLE_EQ(view.width, c.width) << c.label;
    EXPECT_DOUBLE_EQ(view.height, c.height) << c.label;
    EXPECT_DOUBLE_EQ(view.size, c.size) << c.label;
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(view.centre[k], c.centre[k]) << c.label << " " << k;
      EXPECT_DOUBLE_EQ(view.location[k], c.location[k]) << c.label << " " << k;
    }
  }
}

}  // namespace
}  // namespace klyx
