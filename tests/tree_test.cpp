// Trees from SWC files through the real binary: what each format draws of
// small trees worked out by hand, and how a faulty file is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run_klyx.h"

namespace fs = std::filesystem;
using klyx_test::read_file;
using klyx_test::write_file;

namespace {

// A Y: root (0,0,0) r 1, branch point (0,5,0) r 0.5, tips (-3,8,0) and (3,8,0) r 0.25.
const char* const kY =
    "# a Y\n"
    "1 1 0 0 0 1 -1\n"
    "2 3 0 5 0 0.5 1\n"
    "3 3 -3 8 0 0.25 2\n"
    "4 3 3 8 0 0.25 2\n";

// A T at right angles, all radii 1: (0,0,0) - (5,0,0) - (10,0,0), and (5,5,0) off (5,0,0).
const char* const kT =
    "1 2 0 0 0 1 -1\n"
    "2 2 5 0 0 1 1\n"
    "3 2 10 0 0 1 2\n"
    "4 2 5 5 0 1 2\n";

struct TreeRun {
  int exit_code = -1;
  std::string out;  // the scene (written to standard output)
  std::string err;
};

TreeRun run(const std::string& name, const std::string& swc, std::vector<std::string> args) {
  const fs::path dir = klyx_test::make_fresh_dir("klyx_tree_" + name);
  write_file(dir / "tree.swc", swc);
  std::vector<std::string> all = {"-q", "/I", "tree.swc", "/O", "-"};
  all.insert(all.end(), args.begin(), args.end());
  const klyx_test::FullResult r = klyx_test::run_with(dir, all, klyx_test::RunSetup{});
  return {r.exit_code, r.out, r.err};
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& piece) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(text))
    if (line.find(piece) != std::string::npos) found.push_back(line);
  return found;
}

// Each scene language draws the Y's 4 nodes as spheres and its 3 parent
// links as connectors, whatever form each language gives them.
TEST(TreeScenes, TheYInEveryLanguage) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* sphere;
    const char* connector;
  } cases[] = {
      {"legacy", {}, "object {\n         quadric {\n            Dot\n", "quadric { Connector"},
      {"vivid", {"/v"}, "sphere = {", "cone = {"},
      {"polyray", {"/x"}, "object { sphere", "object { cone"},
      {"pov37", {"--pov37"}, "      sphere {", "      cone {"},
      {"standalone", {"--standalone"}, "      sphere {", "      cone {"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeRun r = run(std::string("y_") + c.name, kY, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.out, c.sphere), 4u);
    EXPECT_EQ(count_of(r.out, c.connector), 3u);
  }
}

// The cones worked out by hand: sin a = (r_P - r_Q) / L; each cone ends
// where it touches its spheres, at P + r_P sin a u with radius r_P cos a.
// Root to branch point: L 5, sin a 0.1, cos a 0.994987. Branch point to
// each tip: L sqrt(18) = 4.242641, sin a 0.058926, u (-+0.707107, 0.707107, 0).
TEST(TreeScenes, TheYsConesAndSpheresInPov37) {
  const TreeRun r = run("y_pov37_lines", kY, {"--pov37"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> expected = {
      "      sphere { <0.000000, 0.000000, 0.000000>, 1.000000 }",
      "      cone { <0.000000, 0.100000, 0.000000>, 0.994987, <0.000000, 5.050000, 0.000000>, "
      "0.497494 }",
      "      sphere { <0.000000, 5.000000, 0.000000>, 0.500000 }",
      "      cone { <-0.020833, 5.020833, 0.000000>, 0.499131, <-3.010417, 8.010417, 0.000000>, "
      "0.249566 }",
      "      sphere { <-3.000000, 8.000000, 0.000000>, 0.250000 }",
      "      cone { <0.020833, 5.020833, 0.000000>, 0.499131, <3.010417, 8.010417, 0.000000>, "
      "0.249566 }",
      "      sphere { <3.000000, 8.000000, 0.000000>, 0.250000 }",
  };
  std::vector<std::string> shapes;
  for (const std::string& line : lines_of(r.out)) {
    if (line.rfind("      sphere", 0) == 0 || line.rfind("      cone", 0) == 0)
      shapes.push_back(line);
  }
  EXPECT_EQ(shapes, expected);
}

TEST(TreeScenes, TheTAtRightAngles) {
  const TreeRun r = run("t_pov37", kT, {"--pov37"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_with(r.out, "cylinder {"),
            (std::vector<std::string>{
                "      cylinder { <0.000000, 0.000000, 0.000000>, <5.000000, 0.000000, 0.000000>, "
                "1.000000 }",
                "      cylinder { <5.000000, 0.000000, 0.000000>, <10.000000, 0.000000, "
                "0.000000>, 1.000000 }",
                "      cylinder { <5.000000, 0.000000, 0.000000>, <5.000000, 5.000000, 0.000000>, "
                "1.000000 }"}));
  // The branch point's sphere once, though three connectors meet there.
  EXPECT_EQ(count_of(r.out, "sphere { <5.000000, 0.000000, 0.000000>"), 1u);
}

TEST(TreeScenes, ThreePointSomaIsOneSphere) {
  // Soma of radius 2 at (1,1,1), its side points at y = -1 and y = 3; a
  // dendrite of two nodes of radius 0.5 along x.
  const TreeRun r = run("soma",
                        "1 1 1 1 1 2 -1\n2 1 1 -1 1 2 1\n3 1 1 3 1 2 1\n"
                        "4 3 4 1 1 0.5 1\n5 3 7 1 1 0.5 4\n",
                        {"--pov37", "/c1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      lines_with(r.out, "sphere {"),
      (std::vector<std::string>{"      sphere { <1.000000, 1.000000, 1.000000>, 2.000000 }",
                                "      sphere { <4.000000, 1.000000, 1.000000>, 0.500000 }",
                                "      sphere { <7.000000, 1.000000, 1.000000>, 0.500000 }"}));
  // /c1: every link a cylinder of its parent's radius.
  EXPECT_EQ(lines_with(r.out, "cylinder {"),
            (std::vector<std::string>{
                "      cylinder { <1.000000, 1.000000, 1.000000>, <4.000000, 1.000000, 1.000000>, "
                "2.000000 }",
                "      cylinder { <4.000000, 1.000000, 1.000000>, <7.000000, 1.000000, 1.000000>, "
                "0.500000 }"}));
}

// Two trees: no connector from one to the other; /m gives each its own
// composite in the legacy scene (and its own piece in a mesh).
TEST(TreeScenes, AForestOfTwo) {
  const std::string forest = "1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 1 10 0 0 1 -1\n4 3 11 0 0 1 3\n";
  const TreeRun one = run("forest", forest, {"--pov37"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(lines_with(one.out, "cylinder {"),
            (std::vector<std::string>{
                "      cylinder { <0.000000, 0.000000, 0.000000>, <1.000000, 0.000000, 0.000000>, "
                "1.000000 }",
                "      cylinder { <10.000000, 0.000000, 0.000000>, <11.000000, 0.000000, "
                "0.000000>, 1.000000 }"}));
  const TreeRun apart = run("forest_m", forest, {"/m"});
  ASSERT_EQ(apart.exit_code, 0) << apart.err;
  // The object's composite and one per tree.
  EXPECT_EQ(count_of(apart.out, "composite {"), 3u);
  EXPECT_EQ(count_of(apart.out, "bounded_by"), 3u);
  const TreeRun together = run("forest_legacy", forest, {});
  EXPECT_EQ(count_of(together.out, "composite {"), 1u);
}

// The same tree written in reverse order, or with other ids, draws the same
// shapes: children in file order, so only the order of the branches may differ.
TEST(TreeScenes, OrderAndIdsChangeNothingDrawn) {
  const TreeRun forward = run("forward", kY, {"--pov37"});
  const TreeRun reverse =
      run("reverse", "4 3 3 8 0 0.25 2\n3 3 -3 8 0 0.25 2\n2 3 0 5 0 0.5 1\n1 1 0 0 0 1 -1\n",
          {"--pov37"});
  const TreeRun gaps = run("gaps",
                           "0 1 0 0 0 1 -1\n7 3 0 5 0 0.5 0\n8 3 -3 8 0 0.25 7\n"
                           "20 3 3 8 0 0.25 7\n",
                           {"--pov37"});
  ASSERT_EQ(forward.exit_code, 0);
  ASSERT_EQ(reverse.exit_code, 0);
  ASSERT_EQ(gaps.exit_code, 0);
  EXPECT_EQ(gaps.out, forward.out);
  std::vector<std::string> a = lines_of(forward.out), b = lines_of(reverse.out);
  EXPECT_NE(a, b);  // the tips' branches come the other way round
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

// Under --smooth 2 each branch gets 2 dots between every two of its nodes:
// 3 branches of one link each make 6, with the 4 nodes 10 spheres; the branch
// point's sphere stays where the file has it, once, and every branch leaves it.
TEST(TreeScenes, SmoothingKeepsBranchPointsExact) {
  const TreeRun r = run("smooth", kT, {"--pov37", "--smooth", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "      sphere {"), 10u);
  EXPECT_EQ(count_of(r.out, "      sphere { <5.000000, 0.000000, 0.000000>"), 1u);
  // The branches along x: 5/3 apart; the one along y from the branch point.
  EXPECT_EQ(count_of(r.out, "cylinder { <5.000000, 0.000000, 0.000000>, <6.666667, 0.000000"), 1u);
  EXPECT_EQ(count_of(r.out, "cylinder { <5.000000, 0.000000, 0.000000>, <5.000000, 1.666667"), 1u);
  EXPECT_EQ(count_of(r.out, "cylinder {"), 9u);
}

// An OBJ vertex: its position and its colour as written.
struct ColouredVertex {
  double x, y, z;
  std::string colour;  // "r g b", six decimals, sRGB
};

std::vector<ColouredVertex> coloured_vertices(const std::string& obj) {
  std::vector<ColouredVertex> vertices;
  for (const std::string& line : lines_of(obj)) {
    if (line.rfind("v ", 0) != 0) continue;
    std::istringstream in(line.substr(2));
    ColouredVertex v;
    std::string r, g, b;
    in >> v.x >> v.y >> v.z >> r >> g >> b;
    v.colour = r + " " + g + " " + b;
    vertices.push_back(v);
  }
  return vertices;
}

// The colours of the vertices for which `where` holds: each one once.
template <typename Where>
std::set<std::string> colours_where(const std::vector<ColouredVertex>& vertices, Where where) {
  std::set<std::string> found;
  for (const ColouredVertex& v : vertices)
    if (where(v)) found.insert(v.colour);
  return found;
}

// Every vertex of a node's sphere carries the node's colour: the caps beyond
// each tip, and the root's sphere away from its links, show it alone.
TEST(TreeColours, ByTypePathLengthAndRadius) {
  using Set = std::set<std::string>;
  // Tableau 10 in bytes over 255: blue 1f77b4, orange ff7f0e, green 2ca02c,
  // red d62728, cyan 17becf.
  const std::string blue = "0.121569 0.466667 0.705882", orange = "1.000000 0.498039 0.054902",
                    green = "0.172549 0.627451 0.172549", red = "0.839216 0.152941 0.156863",
                    cyan = "0.090196 0.745098 0.811765";
  // A soma at the origin with five stems of one link each, 10 away.
  const TreeRun group = run("colour_group",
                            "1 1 0 0 0 1 -1\n2 2 10 0 0 1 1\n3 3 0 10 0 1 1\n4 4 0 -10 0 1 1\n"
                            "5 0 0 0 10 1 1\n6 12 -10 0 0 1 1\n",
                            {"--obj", "--color", "group"});
  ASSERT_EQ(group.exit_code, 0) << group.err;
  const auto g = coloured_vertices(group.out);
  EXPECT_EQ(
      colours_where(
          g, [](auto& v) { return v.z < -0.5 && v.x * v.x + v.y * v.y + v.z * v.z < 1.0001; }),
      Set{blue});
  EXPECT_EQ(colours_where(g, [](auto& v) { return v.x > 10.5; }), Set{orange});
  EXPECT_EQ(colours_where(g, [](auto& v) { return v.y > 10.5; }), Set{green});
  EXPECT_EQ(colours_where(g, [](auto& v) { return v.y < -10.5; }), Set{red});
  EXPECT_EQ(colours_where(g, [](auto& v) { return v.z > 10.5; }), Set{cyan});
  EXPECT_EQ(colours_where(g, [](auto& v) { return v.x < -10.5; }),
            Set{orange});  // type 12: 2 again

  // Viridis at 0 and at 1: its published first and last entries.
  const std::string low = "0.267004 0.004874 0.329415", high = "0.993248 0.906157 0.143936";
  // The T: both tips 10 from the root along the tree.
  const TreeRun chain = run("colour_chain", kT, {"--obj", "--color", "chain"});
  ASSERT_EQ(chain.exit_code, 0) << chain.err;
  const auto c = coloured_vertices(chain.out);
  EXPECT_EQ(colours_where(c, [](auto& v) { return v.x < -0.5; }), Set{low});
  EXPECT_EQ(colours_where(c, [](auto& v) { return v.x > 10.5; }), Set{high});
  EXPECT_EQ(colours_where(c, [](auto& v) { return v.y > 5.5; }), Set{high});

  const TreeRun value = run("colour_value", "1 3 0 0 0 2 -1\n2 3 5 0 0 1.25 1\n3 3 10 0 0 0.5 2\n",
                            {"--obj", "--color", "value"});
  ASSERT_EQ(value.exit_code, 0) << value.err;
  const auto v = coloured_vertices(value.out);
  EXPECT_EQ(colours_where(v, [](auto& p) { return p.x < -1.0; }), Set{high});
  EXPECT_EQ(colours_where(v, [](auto& p) { return p.x > 10.25; }), Set{low});
}

// A random forest as an SWC file: `trees` trees of `nodes` nodes in all, each
// new node off a random earlier one (so branch points of any degree), at a
// step of 0.3 to 4 in any direction (turns up to 180 degrees, branches that
// cross), radii 0.05 to 3; ids shuffled with gaps, lines in random order.
struct GeneratedTree {
  std::string swc;
  std::vector<std::array<long long, 4>> nodes;  // x y z r, in millionths
  std::vector<std::array<long long, 7>> links;  // parent x y z, child x y z, parent r
};

GeneratedTree generate_tree(unsigned seed, int nodes, int trees) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto micro = [](double v) { return std::llround(v * 1e6); };
  struct Node {
    double x, y, z, r;
    int parent;
  };
  std::vector<Node> all;
  for (int i = 0; i < nodes; ++i) {
    Node n{0, 0, 0, 0.05 + 2.95 * unit(random), -1};
    if (i >= trees) {
      n.parent = static_cast<int>(random() % static_cast<unsigned>(i));
      const Node& p = all[static_cast<std::size_t>(n.parent)];
      const double theta = std::acos(2 * unit(random) - 1), phi = 2 * M_PI * unit(random);
      const double step = 0.3 + 3.7 * unit(random);
      n.x = p.x + step * std::sin(theta) * std::cos(phi);
      n.y = p.y + step * std::sin(theta) * std::sin(phi);
      n.z = p.z + step * std::cos(theta);
    } else {
      n.x = 40.0 * i;
    }
    // Six decimals in the file: the values as klyx reads them.
    n.x = micro(n.x) / 1e6;
    n.y = micro(n.y) / 1e6;
    n.z = micro(n.z) / 1e6;
    n.r = micro(n.r) / 1e6;
    all.push_back(n);
  }
  std::vector<long long> ids(all.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    ids[i] = 3 * static_cast<long long>(i) + random() % 3;
  std::vector<std::size_t> order(all.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  GeneratedTree g;
  char line[256];
  for (const std::size_t i : order) {
    const Node& n = all[i];
    std::snprintf(line, sizeof line, "%lld %d %.6f %.6f %.6f %.6f %lld\n", ids[i],
                  static_cast<int>(random() % 5), n.x, n.y, n.z, n.r,
                  n.parent < 0 ? -1LL : ids[static_cast<std::size_t>(n.parent)]);
    g.swc += line;
  }
  for (const Node& n : all) {
    g.nodes.push_back({micro(n.x), micro(n.y), micro(n.z), micro(n.r)});
    if (n.parent < 0) continue;
    const Node& p = all[static_cast<std::size_t>(n.parent)];
    g.links.push_back(
        {micro(p.x), micro(p.y), micro(p.z), micro(n.x), micro(n.y), micro(n.z), micro(p.r)});
  }
  std::sort(g.nodes.begin(), g.nodes.end());
  std::sort(g.links.begin(), g.links.end());
  return g;
}

// The numbers of a line, in order, in millionths.
std::vector<long long> micros_in(const std::string& line) {
  std::vector<long long> values;
  const char* p = line.c_str();
  while (*p != '\0') {
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      if (end == p) {
        ++p;  // a "-" or "." of the text
        continue;
      }
      values.push_back(std::llround(v * 1e6));
      p = end;
    } else {
      ++p;
    }
  }
  return values;
}

// Over generated forests, the scene's spheres are exactly the nodes and its
// connectors exactly the parent links (/c1 makes each a cylinder from the
// parent's centre to the child's, of the parent's radius).
TEST(TreeProperties, SpheresAreTheNodesAndConnectorsTheLinks) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const GeneratedTree g = generate_tree(seed, 300, 1 + seed % 3);
    const TreeRun r = run("property", g.swc, {"--pov37", "/c1", "/10"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::array<long long, 4>> spheres;
    std::vector<std::array<long long, 7>> cylinders;
    for (const std::string& line : lines_of(r.out)) {
      const std::vector<long long> v = micros_in(line);
      if (line.rfind("      sphere {", 0) == 0 && v.size() == 4) {
        spheres.push_back({v[0], v[1], v[2], v[3]});
      } else if (line.rfind("      cylinder {", 0) == 0 && v.size() == 7) {
        cylinders.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
      }
    }
    std::sort(spheres.begin(), spheres.end());
    std::sort(cylinders.begin(), cylinders.end());
    EXPECT_EQ(spheres, g.nodes);
    EXPECT_EQ(cylinders, g.links);
  }
}

// At the Y's branch point B = (0,5,0), r 0.5, its three cones are cut against
// each other: cone k's side gives way to cone j's on the plane tau_k = tau_j,
// tau_k(x) = (u_k . (x - B) - r sin a_k) / cos a_k. Towards the root:
// u_p = (0,-1,0), sin a_p = (0.5 - 1) / 5 = -0.1. Towards (-3,8,0) and (3,8,0):
// u = (-+1,1,0)/sqrt(2), sin a = (0.5 - 0.25) / sqrt(18): the two children meet
// on the plane x = 0. The cut's vertices are those with two normals (the
// crease) or three (where the three cones meet: on x = 0, above and below the
// Y's plane, with |x - B|^2 - r^2 = tau^2 as on every cone's side). The tree
// is one closed piece.
TEST(TreeMeshes, TheYsBranchPointCutsItsThreeConesOnTheirPlanes) {
  const TreeRun r = run("y_mesh", kY, {"--obj"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::array<double, 3>> positions;
  std::map<std::size_t, std::set<std::size_t>> normals_of;
  std::map<std::pair<std::size_t, std::size_t>, int> edges;
  int objects = 0;
  for (const std::string& line : lines_of(r.out)) {
    std::istringstream in(line.substr(line.find(' ') + 1));
    std::array<double, 3> v{};
    if (line.rfind("o ", 0) == 0) ++objects;
    if (line.rfind("v ", 0) == 0) {
      in >> v[0] >> v[1] >> v[2];
      positions.push_back(v);
    } else if (line.rfind("f ", 0) == 0) {
      std::vector<std::size_t> corners;
      for (std::string corner; in >> corner;) {
        const std::size_t cut = corner.find("//");
        corners.push_back(std::stoul(corner.substr(0, cut)) - 1);
        normals_of[corners.back()].insert(std::stoul(corner.substr(cut + 2)) - 1);
      }
      for (std::size_t k = 0; k < 3; ++k) ++edges[{corners[k], corners[(k + 1) % 3]}];
    }
  }
  EXPECT_EQ(objects, 1);
  for (const auto& [edge, count] : edges) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << " " << edge.second;
  }
  const double sin_p = -0.1, cos_p = std::sqrt(1 - sin_p * sin_p);
  const double sin_c = 0.25 / std::sqrt(18.0), cos_c = std::sqrt(1 - sin_c * sin_c);
  int pair_cut[3] = {0, 0, 0}, triple = 0;  // p with the left child, p with the right, the children
  for (const auto& [index, its_normals] : normals_of) {
    const std::array<double, 3>& x = positions[index];
    const double dx = x[0], dy = x[1] - 5, dz = x[2];
    if (its_normals.size() < 2 || dx * dx + dy * dy + dz * dz > 1.5 * 1.5) continue;
    const double tau[3] = {(-dy - 0.5 * sin_p) / cos_p,
                           ((-dx + dy) / std::sqrt(2.0) - 0.5 * sin_c) / cos_c,
                           ((dx + dy) / std::sqrt(2.0) - 0.5 * sin_c) / cos_c};
    const double top = std::max({tau[0], tau[1], tau[2]});
    EXPECT_NEAR(dx * dx + dy * dy + dz * dz - 0.25, top * top, 1e-5);  // six decimals
    if (its_normals.size() == 3) {
      ++triple;
      EXPECT_NEAR(dx, 0.0, 1e-6);
      EXPECT_NEAR(tau[0], tau[1], 2e-6);
      EXPECT_NEAR(tau[1], tau[2], 2e-6);
      continue;
    }
    // The lowest of the three is the cone the vertex is not on.
    const int left_out = static_cast<int>(std::min_element(tau, tau + 3) - tau);
    const int a = left_out == 0 ? 1 : 0, b = left_out == 2 ? 1 : 2;
    EXPECT_NEAR(tau[a], tau[b], 2e-6) << x[0] << " " << x[1] << " " << x[2];
    if (left_out == 0) {
      EXPECT_NEAR(dx, 0.0, 1e-6);
    }
    ++pair_cut[left_out == 2 ? 0 : left_out == 1 ? 1 : 2];
  }
  EXPECT_EQ(triple, 2);
  for (int k = 0; k < 3; ++k) EXPECT_GE(pair_cut[k], 3) << k;
}

// Under /c1 every link is a cylinder of its parent's radius. At (0,0,0),
// radius 1, three of them leave along x, y and z (children 4 away, radius 1):
// each touches the sphere along the great circle where its tau_k = u_k.d is
// 0, so on its side |d|^2 - 1 = tau_k^2. Two meet on the plane d_i = d_j where
// that is the largest of the three; all three at d_x = d_y = d_z = t with
// 3t^2 - 1 = t^2, t = 1/sqrt(2); the sphere keeps the octant where every d_k
// is at most 0. The same holds when the node is reached by a cylinder of
// another radius (2, from (-4,-4,0)), which ends in its flat face there as a
// piece of its own.
TEST(TreeMeshes, CylindersOfTheParentsRadiusAreCutAtTheBranchPoint) {
  const std::string corner = "2 3 4 0 0 1 1\n3 3 0 4 0 1 1\n4 3 0 0 4 1 1\n";
  for (const auto& [swc, objects] :
       {std::pair<std::string, int>{"1 1 0 0 0 1 -1\n" + corner, 1},
        std::pair<std::string, int>{"1 1 0 0 0 1 5\n5 1 -4 -4 0 2 -1\n" + corner, 2}}) {
    const TreeRun r = run("c1_corner", swc, {"--obj", "/c1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::array<double, 3>> positions;
    std::map<std::size_t, std::set<std::size_t>> normals_of;
    std::map<std::pair<std::size_t, std::size_t>, int> edges;
    int pieces = 0;
    for (const std::string& line : lines_of(r.out)) {
      std::istringstream in(line.substr(line.find(' ') + 1));
      if (line.rfind("o ", 0) == 0) ++pieces;
      if (line.rfind("v ", 0) == 0) {
        std::array<double, 3> v{};
        in >> v[0] >> v[1] >> v[2];
        positions.push_back(v);
      } else if (line.rfind("f ", 0) == 0) {
        std::vector<std::size_t> corners;
        for (std::string c; in >> c;) {
          const std::size_t cut = c.find("//");
          corners.push_back(std::stoul(c.substr(0, cut)) - 1);
          normals_of[corners.back()].insert(std::stoul(c.substr(cut + 2)) - 1);
        }
        for (std::size_t k = 0; k < 3; ++k) ++edges[{corners[k], corners[(k + 1) % 3]}];
      }
    }
    EXPECT_EQ(pieces, objects);
    for (const auto& [edge, count] : edges) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << edge.first << " " << edge.second;
    }
    int pair_cut[3] = {0, 0, 0}, triple = 0, inner_sphere = 0;
    for (const auto& [index, its_normals] : normals_of) {
      std::array<double, 3> d = positions[index];
      const double size = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (size > 1.5) continue;
      if (its_normals.size() == 1) {
        if (std::fabs(size - 1) > 1e-5) continue;  // the flat face's centre
        // On the sphere: outside every cylinder's cap.
        EXPECT_LE(std::max({d[0], d[1], d[2]}), 1e-6) << d[0] << " " << d[1] << " " << d[2];
        if (std::max({d[0], d[1], d[2]}) < -0.1) ++inner_sphere;
        continue;
      }
      const int low = static_cast<int>(std::min_element(d.begin(), d.end()) - d.begin());
      std::array<double, 3> sorted = d;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_NEAR(size * size - 1, sorted[2] * sorted[2], 1e-5);  // six decimals
      EXPECT_NEAR(sorted[1], sorted[2], 2e-6) << d[0] << " " << d[1] << " " << d[2];
      if (its_normals.size() == 3) {
        ++triple;
        for (double x : d) EXPECT_NEAR(x, 1 / std::sqrt(2.0), 2e-6);
        continue;
      }
      ++pair_cut[low];
    }
    EXPECT_EQ(triple, 1);
    for (int k = 0; k < 3; ++k) EXPECT_GE(pair_cut[k], 3) << k;
    EXPECT_GE(inner_sphere, 1);
  }
}

// Two children that start inside their parent's sphere (radius 4, the
// children 2 away): rounding once showed the sphere part's hull a horizon
// that was no loop, and its faces multiplied until memory ran out.
TEST(TreeMeshes, ChildrenInsideTheirParentsSphereStillMakeAMesh) {
  const std::string soma = "1 1 0 0 0 4 -1\n2 1 0 -2 0 2 1\n3 1 0 2 0 3 1\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--obj", "--sides", "64"},
        std::vector<std::string>{"--obj", "--sides", "64", "--smooth", "2"}}) {
    const TreeRun r = run("inside_parent", soma, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(lines_with(r.out, "f ").size(), 0u);
  }
}

TEST(TreeInput, SwcByNameOrSwitch) {
  const fs::path dir = klyx_test::make_fresh_dir("klyx_tree_input");
  write_file(dir / "CELL.SWC", kT);
  write_file(dir / "cell.txt", kT);
  const auto scene = [&](std::vector<std::string> args, std::string stdin_bytes = "") {
    klyx_test::RunSetup setup;
    if (!stdin_bytes.empty()) setup.stdin_bytes = stdin_bytes;
    std::vector<std::string> all = {"-q", "--pov37", "/O", "-"};
    all.insert(all.end(), args.begin(), args.end());
    return klyx_test::run_with(dir, all, setup);
  };
  const klyx_test::FullResult by_name = scene({"/I", "CELL.SWC"});
  ASSERT_EQ(by_name.exit_code, 0) << by_name.err;
  EXPECT_EQ(count_of(by_name.out, "cylinder {"), 3u);
  const klyx_test::FullResult by_switch = scene({"--swc", "/I", "cell.txt"});
  EXPECT_EQ(by_switch.out, by_name.out);
  const klyx_test::FullResult piped = scene({"--swc", "/I", "-"}, kT);
  EXPECT_EQ(piped.out, by_name.out);
  // Without the switch the same lines are a dots file: one chain through
  // the first four values of each line.
  const klyx_test::FullResult as_dots = scene({"/I", "cell.txt"});
  EXPECT_EQ(as_dots.exit_code, 0);
  EXPECT_EQ(count_of(as_dots.out, "sphere { <1.000000, 2.000000, 0.000000>, 0.000000 }"), 1u);
}

TEST(TreeInput, OptionsATreeCannotTake) {
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{"/c"},
       "klyx: /c cannot be used with an SWC tree: a tree has no last dot to join to its "
       "first\n"},
      {{"--pov37", "--color", "rgb"},
       "klyx: --color rgb cannot be used with an SWC tree: its lines hold no colour\n"},
  };
  for (const auto& c : cases) {
    const TreeRun r = run("refused", kY, c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.problem);
    EXPECT_EQ(r.out, "");
  }
}

// Every fault of the file, one standard error line each, its line and
// column worked out by hand; nothing written, the old scene kept.
TEST(TreeFaults, EveryFaultToldAndNothingWritten) {
  const fs::path dir = klyx_test::make_fresh_dir("klyx_tree_faults");
  write_file(dir / "faults.swc",
             "# every fault a tree file can have\n"  // 1
             "1 1 0 0 0 1 -1\n"                      // 2
             "2 3 1 0 0 1\n"                         // 3: six fields; the seventh would be at 12
             "3 3 2 0 0 1 2 9\n"                     // 4: eight; the eighth at 15
             "4\t3 x 0 0 1 1\n"                      // 5: x at column 11 (the tab goes on to 9)
             "5 3 3 0 0 -0.5 1\n"                    // 6: radius at 11
             "1 3 4 0 0 1 1\n"                       // 7: id 1 again
             "6 3 5 0 0 1 42\n"                      // 8: no node 42; parent at 13
             "7 3 6 0 0 1 8\n"                       // 9: 7 and 8 each other's parent
             "8 3 7 0 0 1 7\n"                       // 10
             "9 3 8 0 0 1 9\n");                     // 11: its own parent
  write_file(dir / "out.pov", "the old scene\n");
  const klyx_test::FullResult r =
      klyx_test::run_with(dir, {"/I", "faults.swc", "/O", "out.pov"}, klyx_test::RunSetup{});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "klyx:faults.swc:3:12: expected 7 fields (id type x y z radius parent), found 6\n"
            "klyx:faults.swc:4:15: expected 7 fields (id type x y z radius parent), found 8\n"
            "klyx:faults.swc:5:11: the x value is not a number\n"
            "klyx:faults.swc:6:11: the radius is negative\n"
            "klyx:faults.swc:7:1: id 1 was used before, on line 2\n"
            "klyx:faults.swc:8:13: parent 42 is no node's id\n"
            "klyx:faults.swc:9:13: the parents of node 7 go round in a cycle\n"
            "klyx:faults.swc:11:13: the parents of node 9 go round in a cycle\n");
  EXPECT_NE(r.out.find("   * Line 5: the x value is not a number"), std::string::npos);
  EXPECT_NE(r.out.find("Input file has errors."), std::string::npos);
  EXPECT_EQ(read_file(dir / "out.pov"), "the old scene\n");
  EXPECT_EQ(klyx_test::names_in(dir), (std::set<std::string>{"faults.swc", "out.pov"}));
}

}  // namespace
