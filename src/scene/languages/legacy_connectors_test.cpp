/*
 * Checks the text that the POV-Ray, Vivid and Polyray scene languages write for the connector
 * between two dots. The first tests compare whole statements with worked examples and settle which
 * pairs of dots give no statement. The geometry test then reads statements back: one reader for
 * POV-Ray, one for the cone statements of Vivid and Polyray, both giving the two end circles as
 * points in space. Those points are held against the two spheres, so a connector passes by its
 * shape and not by its wording. Text for all of this comes from one helper that sets the run
 * options and returns what was written.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "scene/choose_language.h"

namespace klyx {
namespace {

using Vec = std::array<double, 3>;

struct Written {
  std::string text;
};

// Returns the statement for one pair of dots; an empty string means that the language left the
// connector out, which the tests on degenerate pairs rely on. The defaults stand for six decimals,
// cones allowed and no transforms before the texture. The Writer lives in an inner block so that
// it has ended before the text is returned.
std::string connector(TargetRenderer renderer, const DotRecord& from, const DotRecord& to,
                      int precision = 6, int cylinders_only = 0, int transforms = 0) {
  RunOptions options;
  options.target = renderer;
  options.precision = precision;
  options.cylinders_only = cylinders_only;
  options.pre_texture_transforms = transforms;
  std::string text;
  {
    Writer out(&text);
    make_scene_language(options)->write_connection(out, from, to);
  }
  return text;
}

TEST(PovrayConnector, BlocksOfTheWorkedExamples) {
  // Both cone examples share this block because the planes depend on the two rim radii and not on
  // their order. Between radii 2 and 1 at distance 10 the rims shrink by sqrt(1 - (1/10)^2) =
  // 0.994987, which gives 1.989975 and 0.994987. The larger one comes first, the smaller one is
  // the inverse plane.
  const std::string head =
      "      object {\n"
      "         quadric { Connector_2 }\n"
      "         clipped_by {\n"
      "            plane { < 1.000000  0.000000  0.000000>  1.989975 }\n"
      "            plane { < 1.000000  0.000000  0.000000>  0.994987 inverse }\n"
      "         }\n";
  const std::string tail = "         texture { YourTexture }\n      }\n";
  struct Case {
    DotRecord from, to;
    int cylinders_only;
    std::string expected;
  };
  // In the first case the rims lie 2 * 0.1 = 0.2 and 1 * 0.1 = 0.1 beyond their centres, at x =
  // 0.2 and 10.1. That is 9.9 of length for 0.994987 of radius, hence the scale 9.949874. The cone
  // narrows the wrong way along x, so it is turned by 180 degrees; the second case widens and
  // needs no turn. Equal radii give the plain cylinder, and so does cylinders_only, which takes
  // the first dot's radius. Transforms that would change nothing are left out, as the fourth case
  // shows.
  const Case cases[] = {
      {{0, 0, 0, 2},
       {10, 0, 0, 1},
       0,
       head +
           "         translate <-1.989975  0.000000  0.000000>\n"
           "         scale     < 9.949874  1.000000  1.000000>\n"
           "         translate <-0.200000  0.000000  0.000000>\n"
           "         rotate    < 0.000000  180.000000  0.000000>\n" +
           tail},
      {{0, 0, 0, 1},
       {10, 0, 0, 2},
       0,
       head +
           "         translate <-0.994987  0.000000  0.000000>\n"
           "         scale     < 9.949874  1.000000  1.000000>\n"
           "         translate <-0.100000  0.000000  0.000000>\n" +
           tail},
      {{1, 2, 3, 1},
       {4, 6, 3, 1},
       0,
       "      object {\n"
       "         Connector_1\n"
       "         scale     < 5.000000  1.000000  1.000000>\n"
       "         rotate    < 0.000000  0.000000  53.130102>\n"
       "         translate < 1.000000  2.000000  3.000000>\n" +
           tail},
      {{0, 0, 0, 1}, {1, 0, 0, 1}, 0, "      object {\n         Connector_1\n" + tail},
      {{2, 0, 0, 0.5},
       {-1, 0, 0, 0.25},
       1,
       "      object {\n"
       "         Connector_1\n"
       "         scale     < 3.000000  0.500000  0.500000>\n"
       "         rotate    < 0.000000 -180.000000  0.000000>\n"
       "         translate < 2.000000  0.000000  0.000000>\n" +
           tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connector(POVRAY, c.from, c.to, 6, c.cylinders_only), c.expected);
  }
}

TEST(PovrayConnector, PreTextureTransformsStandBeforeTheTexture) {
  // Radius 1.0 equals the first dot's and gives the cylinder, 0.5 gives the cone; the named
  // transforms have to follow the numeric ones in both forms.
  for (const double next_radius : {1.0, 0.5}) {
    const std::string text = connector(POVRAY, {0, 0, 0, 1}, {3, 0, 0, next_radius}, 6, 0, 1);
    EXPECT_NE(text.find("         translate < transx1 transy1 transz1 >\n"
                        "         scale     < scalex1 scaley1 scalez1 >\n"
                        "         translate < transx2 transy2 transz2 >\n"
                        "         texture { YourTexture }\n      }\n"),
              std::string::npos)
        << text;
  }
}

TEST(VividPolyrayConnector, StatementsOfTheWorkedExamples) {
  struct Case {
    DotRecord from, to;
    int cylinders_only;
    std::string vivid, polyray;
  };
  // In the third case the distance is 5 and the radii differ by 1, so each rim moves by a fifth of
  // its radius toward the smaller dot's far side: 0.1 along (0, 0.6, 0.8) takes the base to y =
  // 0.94, z = 0.92. Polyray writes x y z, Vivid x z y, so these two numbers change places. With
  // cylinders_only the centres and radii stand unshifted, and unlike POV-Ray both radii are kept.
  const Case cases[] = {
      {{0, 0, 0, 2},
       {10, 0, 0, 1},
       0,
       "cone = { base =   0.200000   0.000000   0.000000; base_radius =   1.989975; apex =  "
       "10.100000   0.000000   0.000000; apex_radius =   0.994987; }\n",
       "object { cone <  0.200000,   0.000000,   0.000000>,   1.989975, < 10.100000,   0.000000,  "
       " 0.000000>,   0.994987 YourTexture YourTransform  }\n"},
      {{0, 0, 0, 1},
       {10, 0, 0, 2},
       0,
       "cone = { base =  -0.100000   0.000000   0.000000; base_radius =   0.994987; apex =   "
       "9.800000   0.000000   0.000000; apex_radius =   1.989975; }\n",
       "object { cone < -0.100000,   0.000000,   0.000000>,   0.994987, <  9.800000,   0.000000,  "
       " 0.000000>,   1.989975 YourTexture YourTransform  }\n"},
      {{1, 1, 1, 0.5},
       {1, 4, 5, 1.5},
       0,
       "cone = { base =   1.000000   0.920000   0.940000; base_radius =   0.489898; apex =   "
       "1.000000   4.760000   3.820000; apex_radius =   1.469694; }\n",
       "object { cone <  1.000000,   0.940000,   0.920000>,   0.489898, <  1.000000,   3.820000,  "
       " 4.760000>,   1.469694 YourTexture YourTransform  }\n"},
      {{1, 2, 3, 1},
       {4, 6, 3, 1},
       0,
       "cone = { base =   1.000000   3.000000   2.000000; base_radius =   1.000000; apex =   "
       "4.000000   3.000000   6.000000; apex_radius =   1.000000; }\n",
       "object { cone <  1.000000,   2.000000,   3.000000>,   1.000000, <  4.000000,   6.000000,  "
       " 3.000000>,   1.000000 YourTexture YourTransform  }\n"},
      {{2, 0, 0, 0.5},
       {-1, 0, 0, 0.25},
       1,
       "cone = { base =   2.000000   0.000000   0.000000; base_radius =   0.500000; apex =  "
       "-1.000000   0.000000   0.000000; apex_radius =   0.250000; }\n",
       "object { cone <  2.000000,   0.000000,   0.000000>,   0.500000, < -1.000000,   0.000000,  "
       " 0.000000>,   0.250000 YourTexture YourTransform  }\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connector(VIVID, c.from, c.to, 6, c.cylinders_only), c.vivid);
    EXPECT_EQ(connector(POLYRAY, c.from, c.to, 6, c.cylinders_only), c.polyray);
  }
}

// Pairs no connector can join, and pairs that end in a point.
// A Vivid or Polyray statement whose two radii both come out as zero at the
// precision in force is left out; one nonzero radius keeps it. Rims here are
// r * sqrt(1 - ((R - r) / 5)^2): 0.3 and 0.4 give 0.29985 and 0.39980 ("0"
// and "0" at /0); 0.3 and 0.6 give 0.29946 and 0.59892 ("0" and "1").
TEST(VividPolyrayConnector, LeavesOutStatementsWithTwoZeroRadii) {
  struct Case {
    const char* name;
    DotRecord from, to;
    int precision;
    int cylinders_only;
    bool written;
  };
  // What counts is the rounded number, not the radius itself: at six decimals 4e-7 becomes
  // 0.000000 and 6e-7 becomes 0.000001. The sign must not matter, so -0.0 and -4e-7 count as zero
  // too. Under /c1 the radii are not shrunk to rims, and 0.3 and 0.6 are rounded as they are.
  // Exact halves go to the even neighbour, 0.5 to 0 and 1.5 to 2.
  const Case cases[] = {
      {"two radius-0 dots", {0, 0, 0, 0}, {5, 0, 0, 0}, 6, 0, false},
      {"negative and positive zero", {0, 0, 0, -0.0}, {5, 0, 0, 0.0}, 6, 0, false},
      {"tiny radii of either sign", {0, 0, 0, -4e-7}, {5, 0, 0, 4e-7}, 6, 0, false},
      {"tiny radii, one just over half a unit", {0, 0, 0, -4e-7}, {5, 0, 0, 6e-7}, 6, 0, true},
      {"cone rims both round to 0", {0, 0, 0, 0.3}, {5, 0, 0, 0.4}, 0, 0, false},
      {"cone rims, one rounds to 1", {0, 0, 0, 0.3}, {5, 0, 0, 0.6}, 0, 0, true},
      {"cone rims kept at /1", {0, 0, 0, 0.3}, {5, 0, 0, 0.4}, 1, 0, true},
      {"cylinder radii round to 0", {0, 0, 0, 0.4}, {5, 0, 0, 0.4}, 0, 0, false},
      {"/c1 radii 0 and 1", {0, 0, 0, 0.3}, {5, 0, 0, 0.6}, 0, 1, true},
      {"half a unit rounds to even 0", {0, 0, 0, 0.5}, {5, 0, 0, 0.5}, 0, 0, false},
      {"one and a half units round to 2", {0, 0, 0, 1.5}, {5, 0, 0, 1.5}, 0, 0, true},
  };
  for (const Case& c : cases) {
    for (const TargetRenderer renderer : {VIVID, POLYRAY}) {
      const std::string text = connector(renderer, c.from, c.to, c.precision, c.cylinders_only);
      EXPECT_EQ(!text.empty(), c.written) << c.name << " renderer " << renderer << ": " << text;
    }
  }
  // The legacy POV-Ray cylinder of radius 0 is still written: that reader takes it.
  EXPECT_FALSE(connector(POVRAY, {0, 0, 0, 0}, {5, 0, 0, 0}).empty());
}

TEST(Connector, DegeneratePairs) {
  struct Case {
    const char* name;
    DotRecord from, to;
    bool written;
    bool povray_only = false;  // Vivid and Polyray leave out two zero radii
  };
  // A cone needs the distance between the centres to exceed the difference of the radii. Radii 3
  // and 1 at distance 2 are just equal to it: the square root becomes 0 and nothing is written. A
  // radius of 0 still leaves a cone that ends in a point. In the last case the coordinates differ
  // by 2e150, whose square, 4e300, still fits in a double.
  const Case cases[] = {
      {"nested", {0, 0, 0, 3}, {1, 0, 0, 1}, false},
      {"nested, larger second", {0, 0, 0, 1}, {0, 1, 0, 3}, false},
      {"touching from inside", {0, 0, 0, 3}, {2, 0, 0, 1}, false},
      {"same centre, different radii", {1, 1, 1, 2}, {1, 1, 1, 1}, false},
      {"same centre, same radius", {1, 1, 1, 2}, {1, 1, 1, 2}, false},
      {"zero smaller radius", {0, 0, 0, 2}, {5, 1, 0, 0}, true},
      {"zero radius first", {0, 0, 0, 0}, {5, 1, 0, 2}, true},
      {"both radii zero", {0, 0, 0, 0}, {5, 1, 0, 0}, true, true},
      {"negative radius", {0, 0, 0, -1}, {5, 2, 1, 2}, true},
      {"opposite radii: the rims coincide", {0, 0, 0, -1}, {5, 2, 1, 1}, false},
      {"negative, nested", {0, 0, 0, -1}, {1, 0, 0, 1}, false},
      {"huge values", {-1e150, 1e150, -1e150, 1e150}, {1e150, -1e150, 1e150, 1}, true},
  };
  for (const Case& c : cases) {
    for (const TargetRenderer renderer : {POVRAY, VIVID, POLYRAY}) {
      const std::string text = connector(renderer, c.from, c.to);
      const bool written = c.written && (renderer == POVRAY || !c.povray_only);
      EXPECT_EQ(!text.empty(), written) << c.name << " renderer " << renderer << "\n" << text;
      // A root of a negative number or a division by a zero distance would show up in the text as
      // one of these words, even where a statement is expected.
      EXPECT_EQ(text.find("nan"), std::string::npos) << c.name << "\n" << text;
      EXPECT_EQ(text.find("inf"), std::string::npos) << c.name << "\n" << text;
    }
  }
  // The point end: the smaller plane at 0, no shift toward the smaller dot.
  const std::string point = connector(POVRAY, {0, 0, 0, 2}, {10, 0, 0, 0});
  EXPECT_NE(point.find("plane { < 1.000000  0.000000  0.000000>  0.000000 inverse }"),
            std::string::npos)
      << point;
}

// ---- Reading back what was written, and checking the geometry. ----

Vec rotate_about_y(const Vec& p, double degrees) {
  // The arc tangent of 1 is an eighth of a turn, 45 degrees, so this converts degrees to radians.
  // A turn of 90 degrees takes the x axis to minus z.
  const double a = degrees * std::atan(1.0) / 45.0;
  return {p[0] * std::cos(a) + p[2] * std::sin(a), p[1], -p[0] * std::sin(a) + p[2] * std::cos(a)};
}

// A turn of 90 degrees takes the x axis to the y axis, so a positive angle lifts a connector that
// lies along x toward y.
Vec rotate_about_z(const Vec& p, double degrees) {
  const double a = degrees * std::atan(1.0) / 45.0;
  return {p[0] * std::cos(a) - p[1] * std::sin(a), p[0] * std::sin(a) + p[1] * std::cos(a), p[2]};
}

struct Transform {
  std::string kind;
  Vec v;
};

// Applies the transforms in the order they were written, each to the result of the one before;
// another order would put the connector elsewhere. In the first POV-Ray example the centre of the
// larger rim starts at x = 1.989975, moves to 0, stays there under the scale, moves to -0.2 and is
// turned to 0.2.
Vec apply(const std::vector<Transform>& transforms, Vec p) {
  for (const Transform& t : transforms) {
    if (t.kind == "translate") {
      for (int i = 0; i < 3; ++i) p[i] += t.v[i];
    } else if (t.kind == "scale") {
      for (int i = 0; i < 3; ++i) p[i] *= t.v[i];
    } else {
      // Only one angle is ever non-zero; POV-Ray turns about x, then y, then z.
      p = rotate_about_z(rotate_about_y(p, t.v[1]), t.v[2]);
    }
  }
  return p;
}

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

// The two end circles of a written connector, as rim points at the same
// angles, so that rim_a[i] and rim_b[i] lie on one straight side line.
struct Ends {
  // Which dot a rim belongs to is not fixed: for a POV-Ray cone rim_a is the smaller rim, for a
  // cone statement it is the base. The check has to find out by itself.
  std::vector<Vec> rim_a, rim_b;
};

// Reads the block line by line by its first word and collects the planes and the numeric
// transforms in written order. It then builds the rims in the object's own coordinates and sends
// each point through the transforms.
Ends read_povray(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::vector<Transform> transforms;
  std::vector<double> planes;
  bool cone = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    // The quadric line occurs in the cone form; the cylinder form names its object directly and
    // has no planes.
    if (word == "quadric") cone = true;
    if (word == "plane") {
      std::string numbers = line.substr(line.find('<') + 1);
      // The bracket stands right after the third number, so it is blanked to let the fourth, the
      // plane's distance, be read in the same run. A word such as inverse after it is not read.
      numbers[numbers.find('>')] = ' ';
      std::istringstream in(numbers);
      double a, b, c, d;
      in >> a >> b >> c >> d;
      planes.push_back(d);
    }
    if (word == "translate" || word == "scale" || word == "rotate") {
      // The transforms with names in place of numbers, such as transx1, belong to the texture and
      // would not parse as numbers.
      if (line.find("x1") != std::string::npos || line.find("x2") != std::string::npos) continue;
      const std::size_t open = line.find('<');
      std::istringstream numbers(line.substr(open + 1));
      Transform t{word, {}};
      numbers >> t.v[0] >> t.v[1] >> t.v[2];
      transforms.push_back(t);
    }
  }
  Ends ends;
  for (int k = 0; k < 12; ++k) {
    const double theta = k * 0.5235987755982988;
    // The planes are stored as written, the larger distance first and the inverse one second, so
    // index 1 is the lower bound. A missing plane makes at() throw.
    if (cone) {
      // The double cone of slope 1: radius x at x, kept between the two planes.
      const double lo = planes.at(1), hi = planes.at(0);
      ends.rim_a.push_back(apply(transforms, {lo, lo * std::cos(theta), lo * std::sin(theta)}));
      ends.rim_b.push_back(apply(transforms, {hi, hi * std::cos(theta), hi * std::sin(theta)}));
    } else {
      // The plain object is a cylinder of radius 1 from x = 0 to x = 1. In the third POV-Ray
      // example its far centre goes from (1, 0, 0) to (5, 0, 0), is turned to (3, 4, 0) and ends
      // at (4, 6, 3), the second dot.
      ends.rim_a.push_back(apply(transforms, {0, std::cos(theta), std::sin(theta)}));
      ends.rim_b.push_back(apply(transforms, {1, std::cos(theta), std::sin(theta)}));
    }
  }
  return ends;
}

// A cone statement: base and apex centres and radii, points as written (Vivid x z y).
Ends read_cone_statement(const std::string& text, TargetRenderer renderer) {
  std::string cleaned;
  for (const char c : text)
    cleaned += (c == '<' || c == '>' || c == ',' || c == ';' || c == '=') ? ' ' : c;
  std::istringstream words(cleaned);
  std::vector<double> numbers;
  std::string word;
  while (words >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // A word counts when strtod has used it up to its last character, so keywords and texture
    // names drop out.
    if (end != word.c_str() && *end == '\0') numbers.push_back(v);
  }
  // Three coordinates and a radius for the base, then the same for the apex.
  EXPECT_EQ(numbers.size(), 8u) << text;
  Vec base{numbers[0], numbers[1], numbers[2]};
  Vec apex{numbers[4], numbers[5], numbers[6]};
  if (renderer == VIVID) {
    std::swap(base[1], base[2]);
    std::swap(apex[1], apex[2]);
  }
  const double base_radius = numbers[3], apex_radius = numbers[7];
  // Two unit vectors across the axis.
  const Vec axis = sub(apex, base);
  // The helper must not be parallel to the axis, or the cross product would be zero and could not
  // be scaled to length 1. An axis of (10, 0, 0) is not below 6 in x, so the y axis is taken and u
  // becomes (0, 0, 1).
  const Vec helper = std::fabs(axis[0]) < 0.6 * norm(axis) ? Vec{1, 0, 0} : Vec{0, 1, 0};
  Vec u{axis[1] * helper[2] - axis[2] * helper[1], axis[2] * helper[0] - axis[0] * helper[2],
        axis[0] * helper[1] - axis[1] * helper[0]};
  const double nu = norm(u);
  for (double& x : u) x /= nu;
  Vec w{axis[1] * u[2] - axis[2] * u[1], axis[2] * u[0] - axis[0] * u[2],
        axis[0] * u[1] - axis[1] * u[0]};
  const double nw = norm(w);
  for (double& x : w) x /= nw;
  Ends ends;
  for (int k = 0; k < 12; ++k) {
    const double c = std::cos(k * 0.5235987755982988), s = std::sin(k * 0.5235987755982988);
    Vec a, b;
    for (int i = 0; i < 3; ++i) {
      // Both rims use the same angle and the same two vectors, which keeps points of equal index
      // on one side line.
      a[i] = base[i] + base_radius * (c * u[i] + s * w[i]);
      b[i] = apex[i] + apex_radius * (c * u[i] + s * w[i]);
    }
    ends.rim_a.push_back(a);
    ends.rim_b.push_back(b);
  }
  return ends;
}

// Each end circle lies on one of the two spheres, the two on different ones,
// and the side line meets each sphere at a right angle to its radius.
void expect_seamless(const Ends& ends, const DotRecord& d1, const DotRecord& d2,
                     const std::string& text) {
  const Vec c1{d1.x, d1.y, d1.z}, c2{d2.x, d2.y, d2.z};
  // The tolerance grows with the pair's size, so large and small pairs are held to the same
  // relative accuracy.
  const double scale = std::max({norm(sub(c1, c2)), d1.radius, d2.radius});
  const double tolerance = 1e-6 * scale;
  const auto on_sphere = [&](const Vec& p, const Vec& c, double r) {
    return std::fabs(norm(sub(p, c)) - r) <= tolerance;
  };
  ASSERT_FALSE(ends.rim_a.empty());
  // One point settles which sphere the first rim belongs to; the loop then requires every point of
  // that rim on this sphere and the other rim on the other one.
  const bool a_on_first = on_sphere(ends.rim_a[0], c1, d1.radius);
  const Vec& ca = a_on_first ? c1 : c2;
  const Vec& cb = a_on_first ? c2 : c1;
  const double ra = a_on_first ? d1.radius : d2.radius;
  const double rb = a_on_first ? d2.radius : d1.radius;
  for (std::size_t i = 0; i < ends.rim_a.size(); ++i) {
    const Vec& a = ends.rim_a[i];
    const Vec& b = ends.rim_b[i];
    ASSERT_TRUE(on_sphere(a, ca, ra)) << "off its sphere by " << norm(sub(a, ca)) - ra << "\n"
                                      << text;
    ASSERT_TRUE(on_sphere(b, cb, rb)) << "off its sphere by " << norm(sub(b, cb)) - rb << "\n"
                                      << text;
    const Vec side = sub(b, a);
    // A side line that touches a sphere is at right angles to the radius there, so the dot product
    // is zero. It grows with the length of the side, and so does the bound.
    EXPECT_LE(std::fabs(dot(side, sub(a, ca))), tolerance * norm(side) * 2) << "not tangent\n"
                                                                            << text;
    EXPECT_LE(std::fabs(dot(side, sub(b, cb))), tolerance * norm(side) * 2) << "not tangent\n"
                                                                            << text;
  }
}

TEST(ConnectorGeometry, RandomPairsJoinSeamlessly) {
  std::uint64_t state = 12345;
  // A fixed seed gives the same pairs on each run. The state wraps at 64 bits, its upper 53 bits
  // are divided by 2^53, and the fraction is stretched from lo toward hi.
  const auto uniform = [&state](double lo, double hi) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  int checked = 0;
  for (int i = 0; i < 600; ++i) {
    DotRecord a{uniform(-10, 10), uniform(-10, 10), uniform(-10, 10), uniform(0.2, 3)};
    DotRecord b{uniform(-10, 10), uniform(-10, 10), uniform(-10, 10), uniform(0.2, 3)};
    if (i % 3 == 0) b.radius = a.radius;  // cylinders too
    if (i % 7 == 1) {                     // steps along the axes, where the special angles apply
      b.x = a.x;
      b.z = a.z;
      // With radii between 0.2 and 3 the difference stays below 2.8, so a step of 4 along y is far
      // enough not to be skipped below.
      if (i % 2 == 0) b.y = a.y + 4;
    }
    const double length = norm(sub({a.x, a.y, a.z}, {b.x, b.y, b.z}));
    if (length < std::fabs(a.radius - b.radius) + 0.5) continue;  // nearly nested: ill-conditioned
    for (const TargetRenderer renderer : {POVRAY, VIVID, POLYRAY}) {
      // Ten decimals keep the rounding well below the tolerance; an error in an early translate is
      // multiplied by the scale that follows it.
      const std::string text = connector(renderer, a, b, 10);
      ASSERT_FALSE(text.empty());
      const Ends ends =
          renderer == POVRAY ? read_povray(text) : read_cone_statement(text, renderer);
      expect_seamless(ends, a, b, text);
      // A failed ASSERT leaves just the function it stands in, so the loop has to stop here
      // itself.
      if (::testing::Test::HasFatalFailure()) return;
    }
    ++checked;
  }
  // Guards against the skip above: more than half of the 600 pairs must really have been checked.
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace klyx
