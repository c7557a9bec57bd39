/*
 * Pins, character for character, the text that the scene languages and the POV-Ray group and
 * object functions write. Each test sets a few fields of a RunOptions, lets a Writer fill a
 * string, and compares the string once the block holding the Writer has ended. One dot goes
 * through the language chosen from the options, while group and object ends are written by direct
 * calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "scene/choose_language.h"
#include "scene/languages/povray.h"

namespace klyx {
namespace {

std::string sphere(const RunOptions& options, const DotRecord& dot) {
  std::string text;
  {
    // The inner block destroys the writer before `text` is returned, so nothing can write to the
    // string once it is handed over.
    Writer out(&text);
    make_scene_language(options)->write_dot(out, dot);
  }
  return text;
}

TEST(WriteSphereClause, EveryTargetAndForm) {
  RunOptions pov;
  RunOptions bare;
  bare.spheres_only = 1;
  RunOptions optimized;
  optimized.optimized_spheres = 1;
  RunOptions transforms;
  transforms.pre_texture_transforms = 1;
  RunOptions vivid;
  vivid.target = VIVID;
  // All three flags are set, yet the expected text stays one plain sphere line: for this target
  // they change nothing.
  vivid.optimized_spheres = vivid.spheres_only = vivid.pre_texture_transforms = 1;
  RunOptions polyray;
  polyray.target = POLYRAY;
  // y and z differ so that the axis order shows: Vivid's centre comes out as 2, 0, 2, with y and z
  // exchanged, while the others keep 2, 2, 0.
  const DotRecord dot{2, 2, 0, 0.5};
  struct Case {
    // A reference, so the options above must outlive the table.
    const RunOptions& options;
    DotRecord dot;
    std::string expected;
  };
  const Case cases[] = {
      {pov, dot,
       "      object {\n"
       "         quadric {\n"
       "            Dot\n"
       "            scale     < 0.500000  0.500000  0.500000>\n"
       "            translate < 2.000000  2.000000  0.000000>\n"
       "         }\n"
       "         texture { YourTexture }\n"
       "      }\n"},
      {bare, dot,
       "         quadric {\n"
       "            Dot\n"
       "            scale     < 0.500000  0.500000  0.500000>\n"
       "            translate < 2.000000  2.000000  0.000000>\n"
       "         }\n"},
      // A unit sphere at the origin needs neither line; -0 counts as zero.
      {pov, DotRecord{0, -0.0, 0, 1},
       "      object {\n         quadric {\n            Dot\n         }\n"
       "         texture { YourTexture }\n      }\n"},
      {optimized, dot,
       "      object {\n"
       "         sphere { < 2.000000  2.000000  0.000000>  0.500000 }\n"
       "         texture { YourTexture }\n"
       "      }\n"},
      {transforms, DotRecord{0, 0, 0, 1},
       "      object {\n         quadric {\n            Dot\n         }\n"
       "         translate < transx1 transy1 transz1 >\n"
       "         scale     < scalex1 scaley1 scalez1 >\n"
       "         translate < transx2 transy2 transz2 >\n"
       "         texture { YourTexture }\n      }\n"},
      {vivid, dot,
       "sphere = { center =   2.000000   0.000000   2.000000; radius =   0.500000; }\n"},
      {polyray, dot,
       "object { sphere <  2.000000,   2.000000,   0.000000>,   0.500000 YourTexture YourTransform "
       "}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(sphere(c.options, c.dot), c.expected);
}

TEST(GroupClosing, TransformIndentDependsOnWhereTheGroupEnds) {
  RunOptions options;
  options.spheres_only = 1;
  options.pre_texture_transforms = 1;
  options.optimized_spheres = 1;
  const ExtentBox box{1, -1, 1, -1, 1, -1};
  for (const GroupEnd place : {GroupEnd::GROUP_BREAK, GroupEnd::END_OF_FILE}) {
    std::string text;
    {
      Writer out(&text);
      write_group_closing(out, options, box, place);
    }
    const std::string indent(place == GroupEnd::GROUP_BREAK ? 6 : 9, ' ');
    // Searching backwards from position 0 can match only there, so this tests how the text starts.
    EXPECT_EQ(text.rfind("      }\n" + indent + "translate < transx1 transy1 transz1 >\n", 0), 0u);
    EXPECT_NE(text.find("      texture { YourTexture }\n      bounded_by {\n"), std::string::npos);
    // Six characters are three spaces, the brace and two newlines, so a blank line must follow the
    // group.
    EXPECT_EQ(text.substr(text.size() - 6), "   }\n\n");
  }
}

TEST(ObjectLines, OpeningAndClosing) {
  RunOptions options;
  options.object_name = "Tube";
  options.optimized_spheres = 1;
  std::string text;
  {
    Writer out(&text);
    write_object_opening(out, options, true);
    write_object_opening(out, options, false);
    // The box reaches 1 from the origin along each axis, so the sphere through its corners has
    // radius sqrt(1 + 1 + 1) = 1.732051.
    write_object_closing(out, options, ExtentBox{1, -1, 1, -1, 1, -1});
  }
  EXPECT_EQ(
      text,
      "#declare Tube = composite {\n#declare Tube =\n"
      "   bounded_by {\n      sphere { < 0.000000  0.000000  0.000000>  1.732051 }\n   }\n}\n");
}

}  // namespace
}  // namespace klyx
