// --color end to end: the targets that refuse it, the check pass's reports on
// faulty colour columns, and that without --color the columns change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::write_file;

namespace {

fs::path make_work_dir(const std::string& name) {
  return klyx_test::make_fresh_dir("klyx_colour_" + name);
}

klyx_test::FullResult run(const fs::path& dir, const std::vector<std::string>& args) {
  return klyx_test::run_with(dir, args, klyx_test::RunSetup{});
}

std::string label(int n) { return "\r   * Line " + std::to_string(n) + ": "; }
const std::string kHeading = "\n     Testing input file: f.klx\nLine 0: ";
const std::string kFailed =
    "\r" + std::string(31, ' ') +
    "\n     Input file has errors.\n     Please correct them.\n     Program aborted.\n";

// Legacy POV-Ray, Vivid and Polyray write one texture for the whole object,
// STL no colour at all: --color with them is a usage error that names the
// targets that take it, and no file is made.
TEST(ColourOption, RefusedByTargetsWithoutColourPerObject) {
  const std::vector<std::vector<std::string>> refused = {
      {"--color", "rgb"},          {"/v", "--color", "chain"},
      {"--colour", "group", "/x"}, {"/s", "/d", "--color", "value", "--colormap", "rainbow"},
      {"--stl", "--color", "rgb"},
  };
  for (const std::vector<std::string>& args : refused) {
    const fs::path work = make_work_dir("refused");
    write_file(work / "KLYX.KLX", "0 0 0 1 1 0 0\n2 0 0 1 0 0 1\n");
    const klyx_test::FullResult r = run(work, args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out.find("\nSorry, --color works only with --pov37, --obj, --glb and --html\n"),
              r.out.find('\n'))
        << r.out;
    EXPECT_EQ(r.err, "klyx: --color works only with --pov37, --obj, --glb and --html\n");
    EXPECT_FALSE(fs::exists(work / "KLYX.POV")) << args[0];
    EXPECT_FALSE(fs::exists(work / "KLYX.STL")) << args[0];
  }
}

TEST(ColourOption, UnknownModeOrMapShowsTheUsage) {
  const fs::path work = make_work_dir("unknown");
  write_file(work / "KLYX.KLX", "0 0 0 1\n");
  const klyx_test::FullResult mode = run(work, {"--pov37", "--color", "blue"});
  EXPECT_EQ(mode.exit_code, 2);
  EXPECT_EQ(mode.out.rfind("\nSorry, --color needs rgb, value, chain or group after it\n"
                           "\nSyntax: KLYX",
                           0),
            0u)
      << mode.out;
  EXPECT_EQ(mode.err, "klyx: --color needs rgb, value, chain or group after it\n");
  const klyx_test::FullResult map = run(work, {"--pov37", "--color", "chain", "--colormap", "jet"});
  EXPECT_EQ(map.exit_code, 2);
  EXPECT_EQ(map.err, "klyx: --colormap needs viridis or rainbow after it\n");
  const klyx_test::FullResult unmapped = run(work, {"--pov37", "--colormap", "rainbow"});
  EXPECT_EQ(unmapped.exit_code, 2);
  EXPECT_EQ(unmapped.out, "\nSorry, --colormap needs --color value or --color chain\n");
  EXPECT_FALSE(fs::exists(work / "KLYX.POV"));
}

// Every faulty colour line is reported on the console and as
// klyx:FILE:LINE:COLUMN on standard error (columns counted by hand: a tab goes
// on to the next multiple of 8), and the run fails with an empty scene file.
TEST(ColourCheck, ReportsEveryFaultyColourLine) {
  const std::string dots =
      "0 0 0 1 1 0 0\n"                // 1: fine
      "1 0 0 1 2 0 0\n"                // 2: red 2, the "2" in column 9
      "; note\n"                       // 3
      "\n"                             // 4
      "2 0 0 1\n"                      // 5: no colour; it would start in column 8
      "3 0 0 1 0 0.5.5 1\n"            // 6: "0.5.5" from column 11, its second "." in 14
      "4 0 0 1 0 0 1-\n"               // 7: "1-" from column 13, its "-" in 14
      "5 0 0 1 0 --1 0\n"              // 8: "--1" from column 11, its second "-" in 12
      "6 0 0 1\t0\t0\t-0.5\n"          // 9: values in columns 9, 17 and 25
      "7 0 0 1 0.25 0.5 0.75 9 -9\n";  // 10: fine, the values after the blue ignored
  const fs::path work = make_work_dir("report");
  write_file(work / "f.klx", dots);
  const klyx_test::FullResult r = run(work, {"/^", "--pov37", "--color", "rgb", "/I", "f.klx"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kHeading + label(1) + "Colour value outside 0 to 1 on this line\n" + label(2) +
                       "Colour values missing on this line\n" + label(3) +
                       "Too many decimal characters in colour value\n" + label(4) +
                       "Misplaced minus sign in colour value\n" + label(5) +
                       "Too many minus signs in colour value\n" + label(6) +
                       "Colour value outside 0 to 1 on this line\n" + label(7) + label(8) +
                       kFailed);
  EXPECT_EQ(r.err,
            "klyx:f.klx:2:9: colour value outside 0 to 1 on this line\n"
            "klyx:f.klx:5:8: colour values missing on this line\n"
            "klyx:f.klx:6:14: too many decimal characters in colour value\n"
            "klyx:f.klx:7:14: misplaced minus sign in colour value\n"
            "klyx:f.klx:8:12: too many minus signs in colour value\n"
            "klyx:f.klx:9:25: colour value outside 0 to 1 on this line\n");
  EXPECT_EQ(klyx_test::read_file(work / "KLYX.POV"), "");

  // value: one number, any size; without it the line is faulty.
  write_file(work / "g.klx", "0 0 0 1 -40.5\n1 0 0 1\n2 0 0 1 " + std::string(151, '9') + "\n");
  const klyx_test::FullResult v = run(work, {"/^", "--pov37", "--color", "value", "/I", "g.klx"});
  EXPECT_EQ(v.exit_code, 1);
  EXPECT_EQ(v.err,
            "klyx:g.klx:2:8: colour value missing on this line\n"
            "klyx:g.klx:3:9: value out of range on this line\n");
  // chain and group read no columns: the same file passes.
  for (const char* mode : {"chain", "group"}) {
    EXPECT_EQ(run(work, {"/^", "--pov37", "--color", mode, "/I", "f.klx"}).exit_code, 0) << mode;
  }
}

// Without --color the columns after the radius change nothing, in every target.
TEST(ColourOption, WithoutItTheColumnsChangeNothing) {
  const fs::path work = make_work_dir("plain");
  write_file(work / "plain.klx", "0 0 0 1\n2 0 0 1\n\n2 2 0 0.5\n");
  write_file(work / "wide.klx", "0 0 0 1 0.1 0.2 0.3\n2 0 0 1 7\n\n2 2 0 0.5 1 2 3 4 5\n");
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"/v"}, {"/x"}, {"--pov37"}, {"--standalone", "--smooth", "3"}, {"/m", "--pov37"}};
  for (const std::vector<std::string>& options : option_sets) {
    std::vector<std::string> plain = options, wide = options;
    for (const char* a : {"/^", "/I", "plain.klx", "/O", "plain.pov"}) plain.push_back(a);
    for (const char* a : {"/^", "/I", "wide.klx", "/O", "wide.pov"}) wide.push_back(a);
    ASSERT_EQ(run(work, plain).exit_code, 0);
    ASSERT_EQ(run(work, wide).exit_code, 0);
    std::string wide_scene = klyx_test::read_file(work / "wide.pov");
    // The scene names its own file in a comment.
    for (std::size_t at; (at = wide_scene.find("wide.pov")) != std::string::npos;) {
      wide_scene.replace(at, 8, "plain.pov");
    }
    EXPECT_EQ(wide_scene, klyx_test::read_file(work / "plain.pov")) << options.size();
  }
}

// The lines of a scene file's union that hold an object.
std::string object_lines(const std::string& scene) {
  std::string lines;
  std::size_t at = 0;
  while (at < scene.size()) {
    const std::size_t end = scene.find('\n', at);
    const std::string line = scene.substr(at, end - at);
    if (line.rfind("      sphere", 0) == 0 || line.rfind("      cylinder", 0) == 0 ||
        line.rfind("      cone", 0) == 0) {
      lines += line + "\n";
    }
    at = end == std::string::npos ? scene.size() : end + 1;
  }
  return lines;
}

// A coloured dot's sphere of radius 1 in --pov37, as an object line.
std::string pov37_sphere(const std::string& at, const std::string& colour) {
  return "      sphere { <" + at + ">, 1.000000 texture { YourTexture pigment { rgb <" + colour +
         "> } } }\n";
}

// A coloured connector of radius 1 along x from `a` to `b` in --pov37: a ramp
// from one dot's colour to the next over a pattern `scale` long.
std::string pov37_cylinder(const std::string& a, const std::string& b, const std::string& from,
                           const std::string& to, const std::string& scale) {
  return "      cylinder { <" + a + ">, <" + b +
         ">, 1.000000 texture { YourTexture pigment { gradient <1.000000, 0.000000, 0.000000> "
         "triangle_wave color_map { [0 rgb <" +
         from + ">] [1 rgb <" + to + ">] } scale " + scale + " translate <" + a + "> } } }\n";
}

// Under --smooth a dot inserted at the spline's parameter s takes the colour
// s of the way from its segment's first dot to its last. Two dots of radius 1
// on the x axis, red and blue, with one dot between: the spline of a straight
// chain puts it at the middle, (1, 0, 0), with (0.5, 0, 0.5), written in linear
// light: ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.2140411. Each connector, 1 long,
// ramps over a pattern scaled by 2.
TEST(ColourOption, InsertedDotsTakeTheBlend) {
  const fs::path work = make_work_dir("smooth");
  write_file(work / "KLYX.KLX", "0 0 0 1 1 0 0\n2 0 0 1 0 0 1\n");
  ASSERT_EQ(run(work, {"/^", "--pov37", "--smooth", "1", "--color", "rgb"}).exit_code, 0);
  const std::string red = "1.000000, 0.000000, 0.000000", blue = "0.000000, 0.000000, 1.000000",
                    purple = "0.214041, 0.000000, 0.214041";
  const std::string p0 = "0.000000, 0.000000, 0.000000", p1 = "1.000000, 0.000000, 0.000000",
                    p2 = "2.000000, 0.000000, 0.000000";
  EXPECT_EQ(object_lines(klyx_test::read_file(work / "KLYX.POV")),
            pov37_sphere(p0, red) + pov37_cylinder(p0, p1, red, purple, "2.000000") +
                pov37_sphere(p1, purple) + pov37_cylinder(p1, p2, purple, blue, "2.000000") +
                pov37_sphere(p2, blue));

  // A coloured sphere too is written by the size of its radius, as without colours.
  write_file(work / "KLYX.KLX", "0 0 0 -1 1 0 0\n");
  ASSERT_EQ(run(work, {"/^", "--pov37", "--color", "rgb"}).exit_code, 0);
  EXPECT_EQ(object_lines(klyx_test::read_file(work / "KLYX.POV")), pov37_sphere(p0, red));
}

// Two colours that differ in blue alone are two colours in --pov37 too (each
// colour's text is kept for the connector that follows), linear 0.033105
// 0.132868 0.010023 and 0.787412; the third dot comes back to the first colour.
// Each connector, 2 long, ramps over a pattern scaled by 4.
TEST(ColourOption, Pov37ColoursDifferingInBlueAlone) {
  const fs::path work = make_work_dir("blue");
  write_file(work / "KLYX.KLX", "0 0 0 1 0.2 0.4 0.1\n2 0 0 1 0.2 0.4 0.9\n4 0 0 1 0.2 0.4 0.1\n");
  ASSERT_EQ(run(work, {"/^", "--pov37", "--color", "rgb"}).exit_code, 0);
  const std::string one = "0.033105, 0.132868, 0.010023", two = "0.033105, 0.132868, 0.787412";
  const std::string p0 = "0.000000, 0.000000, 0.000000", p1 = "2.000000, 0.000000, 0.000000",
                    p2 = "4.000000, 0.000000, 0.000000";
  EXPECT_EQ(object_lines(klyx_test::read_file(work / "KLYX.POV")),
            pov37_sphere(p0, one) + pov37_cylinder(p0, p1, one, two, "4.000000") +
                pov37_sphere(p1, two) + pov37_cylinder(p1, p2, two, one, "4.000000") +
                pov37_sphere(p2, one));
}

// The three dots of a right-angle corner, radius 1: at --sides 4 every mesh
// vertex lies on the sphere of the dot it belongs to, the cylinders' rings in
// the planes through the dots' centres.
struct Centre {
  double x, y, z;
};
const Centre kCorner[3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}};

// The dot (0, 1 or 2) whose sphere `p` lies on, or -1. A vertex on no sphere
// lies where the corner's two cylinders are cut, on the plane x + y = 2
// between them: the corner's (1).
int dot_of(const double p[3]) {
  int found = -1;
  for (int d = 0; d < 3; ++d) {
    const double dx = p[0] - kCorner[d].x, dy = p[1] - kCorner[d].y, dz = p[2] - kCorner[d].z;
    if (std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - 1.0) < 1e-5) {
      if (found != -1) return -1;  // on two spheres: no dot's alone
      found = d;
    }
  }
  if (found == -1 && std::fabs(p[0] + p[1] - 2) < 1e-5) return 1;
  return found;
}

struct ModeCase {
  const char* mode;
  std::vector<std::string> extra;  // more options
  std::string dots;
  const char* colours[3];  // each dot's colour as OBJ writes it, derived by hand
  double linear[3][3];     // and in linear light, as glb holds it
};

// The hand-derived colours of the corner's dots in each mode: rgb red, green,
// blue; value 2, 3, 6 through viridis (rows 0, 63.75 and 255, as in the golden
// pov37_colour_value); chain through the rainbow (0, 0.5, 1: blue, green,
// red); group, with an empty line before the third dot, Tableau 10's first two
// colours. Linear light: ((c + 0.055) / 1.055) ^ 2.4.
const ModeCase kModeCases[] = {
    {"rgb",
     {},
     "0 0 0 1 1 0 0\n2 0 0 1 0 1 0\n2 2 0 1 0 0 1\n",
     {"1.000000 0.000000 0.000000", "0.000000 1.000000 0.000000", "0.000000 0.000000 1.000000"},
     {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"value",
     {},
     "0 0 0 1 2\n2 0 0 1 3\n2 2 0 1 6\n",
     {"0.267004 0.004874 0.329415", "0.230223 0.321297 0.545488", "0.993248 0.906157 0.143936"},
     {{0.0579510, 0.0003772, 0.0886574},
      {0.0433148, 0.0842303, 0.2585857},
      {0.9847088, 0.7996510, 0.0182434}}},
    {"chain",
     {"--colormap", "rainbow"},
     "0 0 0 1\n2 0 0 1\n2 2 0 1\n",
     {"0.000000 0.000000 1.000000", "0.000000 1.000000 0.000000", "1.000000 0.000000 0.000000"},
     {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}},
    {"group",
     {},
     "0 0 0 1\n2 0 0 1\n\n2 2 0 1\n",
     {"0.121569 0.466667 0.705882", "0.121569 0.466667 0.705882", "1.000000 0.498039 0.054902"},
     {{0.0137021, 0.1844750, 0.4564110},
      {0.0137021, 0.1844750, 0.4564110},
      {1.0, 0.2122308, 0.0043914}}},
    // Empty lines and a comment before the first dot begin no group: the
    // palette still starts at its first colour.
    {"group",
     {},
     "\n\n; first\n\n0 0 0 1\n2 0 0 1\n\n2 2 0 1\n",
     {"0.121569 0.466667 0.705882", "0.121569 0.466667 0.705882", "1.000000 0.498039 0.054902"},
     {{0.0137021, 0.1844750, 0.4564110},
      {0.0137021, 0.1844750, 0.4564110},
      {1.0, 0.2122308, 0.0043914}}},
    // Colours that differ in blue alone are two colours (0.2 0.4 0.1 and 0.2
    // 0.4 0.9, linear 0.0331048 0.1328683 0.0100228 and 0.7874123), and at
    // /10 a colour keeps its own six decimals.
    {"rgb",
     {"/10"},
     "0 0 0 1 0.2 0.4 0.1\n2 0 0 1 0.2 0.4 0.9\n2 2 0 1 0.2 0.4 0.1\n",
     {"0.200000 0.400000 0.100000", "0.200000 0.400000 0.900000", "0.200000 0.400000 0.100000"},
     {{0.0331048, 0.1328683, 0.0100228},
      {0.0331048, 0.1328683, 0.7874123},
      {0.0331048, 0.1328683, 0.0100228}}},
};

std::vector<std::string> mesh_args(const ModeCase& c, const char* format) {
  std::vector<std::string> args = {"/^", format, "--sides", "4", "--color", c.mode};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  return args;
}

// OBJ: "v x y z r g b", every vertex of a dot's sphere and joint (its cut too)
// in that dot's colour (so each connector blends from one end's colour to the
// other's).
TEST(ColourMesh, ObjVertexColoursAreTheirDotsColours) {
  for (const ModeCase& c : kModeCases) {
    const fs::path work = make_work_dir(std::string("obj_") + c.mode);
    write_file(work / "KLYX.KLX", c.dots);
    ASSERT_EQ(run(work, mesh_args(c, "--obj")).exit_code, 0) << c.mode;
    std::istringstream lines(klyx_test::read_file(work / "KLYX.OBJ"));
    std::string line;
    int per_dot[3] = {0, 0, 0};
    while (std::getline(lines, line)) {
      if (line.rfind("v ", 0) != 0) continue;
      std::istringstream fields(line.substr(2));
      double p[3];
      fields >> p[0] >> p[1] >> p[2];
      std::string colour, part;
      for (int k = 0; k < 3 && fields >> part; ++k) colour += (k ? " " : "") + part;
      EXPECT_FALSE(fields >> part) << "more than a colour after the position: " << line;
      const int d = dot_of(p);
      ASSERT_NE(d, -1) << c.mode << ": a vertex on no dot's sphere alone: " << line;
      ++per_dot[d];
      EXPECT_EQ(colour, c.colours[d]) << c.mode << ", dot " << d + 1 << ": " << line;
    }
    EXPECT_GE(per_dot[1], 4) << c.mode;
    EXPECT_GE(per_dot[0], 4) << c.mode;
    EXPECT_GE(per_dot[2], 4) << c.mode;
  }
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
  return v;
}

// glb: COLOR_0 (float32, linear light) beside POSITION and NORMAL, 36 bytes a
// vertex, and a white, not metallic material that shows it.
TEST(ColourMesh, GlbCarriesColour0AndAMaterialThatShowsIt) {
  for (const ModeCase& c : kModeCases) {
    const fs::path work = make_work_dir(std::string("glb_") + c.mode);
    write_file(work / "KLYX.KLX", c.dots);
    ASSERT_EQ(run(work, mesh_args(c, "--glb")).exit_code, 0) << c.mode;
    const std::string glb = klyx_test::read_file(work / "KLYX.GLB");
    ASSERT_GT(glb.size(), 28u);
    const std::uint32_t json_length = u32_at(glb, 12);
    const std::string json = glb.substr(20, json_length);
    for (const char* piece :
         {R"("attributes":{"POSITION":0,"NORMAL":1,"COLOR_0":3})", R"("material":0)",
          R"("baseColorFactor":[1,1,1,1])", R"("metallicFactor":0)", R"("byteStride":36)",
          R"({"bufferView":0,"byteOffset":24,"componentType":5126,"count":)"}) {
      EXPECT_NE(json.find(piece), std::string::npos)
          << c.mode << ": no " << piece << " in " << json;
    }
    const std::size_t count_at = json.find(R"("count":)") + 8;
    const std::size_t vertices = std::stoul(json.substr(count_at));
    const std::size_t bin = 20 + json_length + 8;
    ASSERT_GE(glb.size(), bin + vertices * 36);
    int per_dot[3] = {0, 0, 0};
    for (std::size_t i = 0; i < vertices; ++i) {
      float f[9];
      std::memcpy(f, glb.data() + bin + i * 36, sizeof f);
      const double p[3] = {f[0], f[1], f[2]};
      const int d = dot_of(p);
      ASSERT_NE(d, -1) << c.mode << ": vertex " << i;
      ++per_dot[d];
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(f[6 + k], c.linear[d][k], 2e-7)
            << c.mode << ", dot " << d + 1 << ", part " << k;
      }
    }
    EXPECT_GE(per_dot[1], 4) << c.mode;
  }
}

}  // namespace
