/*
 * Checks the exact text of the bounding blocks that write_bounds produces. Cases start from one
 * default box, change what they need and go through a helper that turns them into an ExtentBox and
 * a BoundsStyle and gives back the written string. The first test compares whole blocks, so a
 * changed space or line order fails it; the second looks for two lines in the block of an enlarged
 * sphere.
 */
#include <gtest/gtest.h>

#include <string>

#include "scene/languages/povray.h"

namespace klyx {
namespace {

struct Args {
  int sc = 0, inner = 1, summary = 0, precision = 6, spheres = 0;
  // The default box has sides 4, 3.5 and 2, so its centre is (1, 0.75, 0) and the sphere through
  // its corners has radius sqrt(4 + 3.0625 + 1) = 2.839454, the figure the expected texts repeat.
  double max_x = 3, min_x = -1, max_y = 2.5, min_y = -1, max_z = 1, min_z = -1, fudge = 0;
};

std::string bounds(const Args& a) {
  std::string text;
  {
    // Lives only in this inner block, so that it is destroyed before the string is returned.
    Writer out(&text);
    BoundsStyle style;
    style.precision = a.precision;
    style.fudge_percent = a.fudge;
    style.inner = a.inner == 1;
    style.optimized_spheres = a.spheres == 1;
    style.pre_texture_transforms = a.sc == 1;
    style.summary = a.summary == 1;
    // The box is filled by position, the maximum before the minimum on each axis.
    write_bounds(out, ExtentBox{a.max_x, a.min_x, a.max_y, a.min_y, a.max_z, a.min_z}, style);
  }
  return text;
}

// Holds for the default box without a fudge factor; a case with other values needs a text of its
// own.
const std::string kSummary =
    "/*\n"
    "   Fudge factor:  0.000000 percent \n"
    "   Maximum x coordinate:  3.000000\n"
    "           y coordinate:  2.500000\n"
    "           z coordinate:  1.000000\n"
    "   Minimum x coordinate: -1.000000\n"
    "           y coordinate: -1.000000\n"
    "           z coordinate: -1.000000\n"
    "   Center  x coordinate:  1.000000\n"
    "           y coordinate:  0.750000\n"
    "           z coordinate:  0.000000\n"
    "*/\n";

TEST(WriteBounds, ShapesIndentationsAndSummary) {
  struct Case {
    Args args;
    std::string expected;
  };
  Args sphere;
  sphere.spheres = 1;
  Args quadric;
  Args quadric_summary;
  quadric_summary.summary = 1;
  // With a sphere the transforms follow its closing brace, with a quadric they stand inside its
  // braces, hence one case of each.
  Args outer_sphere_sc;
  outer_sphere_sc.inner = 0;
  outer_sphere_sc.spheres = 1;
  outer_sphere_sc.sc = 1;
  Args inner_quadric_sc;
  inner_quadric_sc.sc = 1;
  // At precision 0 the centre's 0.75 is written as 1 and the radius 2.839454 as 3.
  Args precision0;
  precision0.precision = 0;
  precision0.spheres = 1;
  Args reversed;  // maxima below minima: same sphere
  reversed.spheres = 1;
  reversed.max_x = -1;
  reversed.min_x = 3;
  reversed.max_y = -1;
  reversed.min_y = 2.5;
  // A box without extent still gets its block, with a sphere of radius 0.
  Args point;
  point.spheres = 1;
  point.max_x = point.min_x = 2;
  point.max_y = point.min_y = 0;
  point.max_z = point.min_z = 0;
  const Case cases[] = {
      {sphere,
       "      bounded_by {\n"
       "         sphere { < 1.000000  0.750000  0.000000>  2.839454 }\n"
       "      }\n"},
      {quadric,
       "      bounded_by {\n"
       "         quadric {\n"
       "            Dot\n"
       "            scale < 2.839454  2.839454  2.839454>\n"
       "            translate < 1.000000  0.750000  0.000000>\n"
       "         }\n"
       "      }\n"},
      {quadric_summary,
       "      bounded_by {\n"
       "         quadric {\n"
       "            Dot\n"
       "            scale < 2.839454  2.839454  2.839454>\n"
       "            translate < 1.000000  0.750000  0.000000>\n"
       "         }\n"
       "      }\n" +
           kSummary},
      {outer_sphere_sc,
       "   bounded_by {\n"
       "      sphere { < 1.000000  0.750000  0.000000>  2.839454 }\n"
       "         translate < transx1 transy1 transz1 >\n"
       "         scale     < scalex1 scaley1 scalez1 >\n"
       "         translate < transx2 transy2 transz2 >\n"
       "   }\n"},
      {inner_quadric_sc,
       "      bounded_by {\n"
       "         quadric {\n"
       "            Dot\n"
       "            scale < 2.839454  2.839454  2.839454>\n"
       "            translate < 1.000000  0.750000  0.000000>\n"
       "            translate < transx1 transy1 transz1 >\n"
       "            scale     < scalex1 scaley1 scalez1 >\n"
       "            translate < transx2 transy2 transz2 >\n"
       "         }\n"
       "      }\n"},
      {precision0, "      bounded_by {\n         sphere { < 1  1  0>  3 }\n      }\n"},
      {reversed,
       "      bounded_by {\n"
       "         sphere { < 1.000000  0.750000  0.000000>  2.839454 }\n"
       "      }\n"},
      {point,
       "      bounded_by {\n         sphere { < 2.000000  0.000000  0.000000>  0.000000 }\n      "
       "}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(bounds(c.args), c.expected);
}

TEST(WriteBounds, FudgeEnlargesTheRadiusButTheSummaryShowsThePercentage) {
  Args a;
  a.spheres = 1;
  a.summary = 1;
  a.fudge = 10;
  const std::string text = bounds(a);
  // Ten percent more makes 2.839454 * 1.1 = 3.123400; the centre stays where it was.
  EXPECT_NE(text.find("sphere { < 1.000000  0.750000  0.000000>  3.123400 }\n"), std::string::npos);
  EXPECT_NE(text.find("   Fudge factor:  10.000000 percent \n"), std::string::npos);
}

}  // namespace
}  // namespace klyx
