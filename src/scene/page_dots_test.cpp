#include "scene/page_dots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dots/dot_arrays.h"

namespace klyx {
namespace {

// A tree from rows: x, y, z, radius, parent row (-1 a root), type.
struct Row {
  double x, y, z, r;
  std::int64_t parent;
  std::int64_t type;
};

SwcTree tree_of(const std::vector<Row>& rows) {
  std::vector<double> points, radii;
  std::vector<std::int64_t> parents, types;
  for (const Row& r : rows) {
    points.insert(points.end(), {r.x, r.y, r.z});
    radii.push_back(r.r);
    parents.push_back(r.parent);
    types.push_back(r.type);
  }
  DotArrays arrays;
  arrays.points = view_of(points.data(), rows.size(), 3);
  arrays.radii = view_of(radii.data(), rows.size());
  arrays.parents = view_of(reinterpret_cast<const double*>(parents.data()), rows.size());
  arrays.parents.type = INT64;
  arrays.types = view_of(reinterpret_cast<const double*>(types.data()), rows.size());
  arrays.types.type = INT64;
  SwcTree tree;
  std::string problem;
  EXPECT_TRUE(check_tree_arrays(arrays, tree, problem)) << problem;
  return tree;
}

// 100 nodes: node 0 is a child of the last (its parent comes 99 rows after
// it: two bytes), 1 is the root, the rest follow the one before but 50, a
// second root, and 70, which grows from node 3 (67 rows back: two bytes).
std::vector<Row> long_tree() {
  std::vector<Row> rows;
  for (int i = 0; i < 100; ++i) {
    std::int64_t parent = i - 1;
    if (i == 0) parent = 99;
    if (i == 1 || i == 50) parent = -1;
    if (i == 70) parent = 3;
    rows.push_back({0.1 * i, 0.3 * i, -0.2 * i, 0.05 + 0.001 * i, parent, i < 60 ? 3 : 4});
  }
  return rows;
}

// A three-point soma (type 1) at row 0, with a dendrite from it.
std::vector<Row> soma_tree() {
  return {{0, 0, 0, 2, -1, 1},  {0, -2, 0, 2, 0, 1},  {0, 2, 0, 2, 0, 1},
          {3, 0, 0, 0.5, 0, 3}, {6, 0, 0, 0.4, 3, 3}, {9, 1, 0, 0.3, 4, 4}};
}

TEST(PageTree, TheParentsTravelAsDistancesAndComeBackAsTheTree) {
  RunOptions options;
  const SwcTree tree = tree_of(long_tree());
  const PageTreeParts parts = page_tree_parts(tree, options);
  ASSERT_FALSE(parts.out_of_range);
  // 0: 2 x 99 (after it) in two bytes; roots 0; 70: 2 x 67 - 1 in two bytes.
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 100; ++i) {
    if (i == 0) {
      want.insert(want.end(), {(198 & 0x7F) | 0x80, 198 >> 7});
    } else if (i == 1 || i == 50) {
      want.push_back(0);
    } else if (i == 70) {
      want.insert(want.end(), {(133 & 0x7F) | 0x80, 133 >> 7});
    } else {
      want.push_back(1);
    }
  }
  EXPECT_EQ(parts.parents, want);
  // No soma and no --color group: the types do not travel.
  EXPECT_TRUE(parts.types.empty());
  ASSERT_EQ(parts.nodes.size(), 400u);
  EXPECT_EQ(parts.nodes[4 * 7 + 1], static_cast<float>(0.3 * 7));
  EXPECT_EQ(parts.nodes[4 * 7 + 3], static_cast<float>(0.05 + 0.001 * 7));
  // The page's tree is the file's: the same roots, children and parents.
  EXPECT_EQ(parts.rounded.roots, tree.roots);
  EXPECT_EQ(parts.rounded.child_start, tree.child_start);
  EXPECT_EQ(parts.rounded.children, tree.children);
  SwcTree again;
  std::string problem;
  ASSERT_TRUE(page_tree_index(parts.view(), again, problem)) << problem;
  EXPECT_EQ(again.children, tree.children);
}

TEST(PageTree, TheTypesTravelWhereTheTubeNeedsThem) {
  const struct {
    const char* label;
    std::vector<Row> rows;
    ColourMode colour;
    std::vector<std::uint8_t> types;  // (nodes, type) pairs
  } cases[] = {
      {"soma: each node soma or not", soma_tree(), NO_COLOUR, {3, 1, 3, 0}},
      {"soma, by type", soma_tree(), GROUP_COLOUR, {3, 1, 2, 3, 1, 4}},
      {"no soma, by type", long_tree(), GROUP_COLOUR, {60, 3, 40, 4}},
      {"no soma, by length", long_tree(), CHAIN_COLOUR, {}},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.colour = c.colour;
    const SwcTree tree = tree_of(c.rows);
    const PageTreeParts parts = page_tree_parts(tree, options);
    EXPECT_EQ(parts.types, c.types) << c.label;
    EXPECT_EQ(parts.rounded.three_point_somas, tree.three_point_somas) << c.label;
    EXPECT_EQ(parts.rounded.hidden, tree.hidden) << c.label;
  }
}

TEST(PageTree, FarTreesCountFromTheFirstRoot) {
  std::vector<Row> rows = soma_tree();
  // Where float32's spacing is 0.5: it would move the first root by 0.2.
  for (Row& r : rows) r.x += 4100000.3, r.y -= 2.7e6;
  const SwcTree tree = tree_of(rows);
  const PageTreeParts parts = page_tree_parts(tree, RunOptions());
  ASSERT_TRUE(parts.has_origin);
  EXPECT_EQ(parts.origin[0], 4100000.3);
  EXPECT_EQ(parts.origin[1], -2.7e6);
  EXPECT_EQ(parts.nodes[4 * 3], 3.0f);
  EXPECT_EQ(parts.rounded.nodes[3].x, 4100000.3 + 3.0);
  // A number beyond float32 cannot travel.
  rows[4].z = 1e40;
  EXPECT_TRUE(page_tree_parts(tree_of(rows), RunOptions()).out_of_range);
}

TEST(PageTree, APageWhoseTreeIsNoTreeIsRefused) {
  const float nodes[12] = {0, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1};
  const struct {
    const char* label;
    std::vector<std::uint8_t> parents, types;
    const char* problem;
  } cases[] = {
      {"parents end early", {0, 1}, {}, "the parents end at node 2"},
      {"a number cut short", {0, 1, 0x81}, {}, "the parents end at node 2"},
      {"parents go on", {0, 1, 1, 1}, {}, "the parents go on after the last node"},
      {"a parent after the rows",
       {0, 1, 2},
       {},
       "parents[2] is 3, which is no row (-1 for a root)"},
      {"far beyond the rows",
       {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       {},
       "parents[2] is 3, which is no row (-1 for a root)"},
      {"a cycle", {4, 1, 1}, {}, "parents[0]: the parents of row 0 go round in a cycle"},
      {"types for too few", {0, 1, 1}, {2, 3}, "the types do not fit the nodes"},
      {"types for too many", {0, 1, 1}, {2, 3, 2, 4}, "the types do not fit the nodes"},
  };
  for (const auto& c : cases) {
    PageTree page;
    page.nodes = nodes;
    page.count = 3;
    page.parents = c.parents.data();
    page.parent_bytes = c.parents.size();
    page.types = c.types.data();
    page.type_bytes = c.types.size();
    SwcTree tree;
    std::string problem;
    EXPECT_FALSE(page_tree_index(page, tree, problem)) << c.label;
    EXPECT_EQ(problem, c.problem) << c.label;
  }
}

// The page's bar: a tree's build tells how many nodes it has taken, every
// 65,536, as a chain's tells its dots.
TEST(PageTree, TheBuildTellsHowFarItIs) {
  struct Counting final : MeshEncoder {
    void begin_piece() override {}
    void add_vertex(const MeshVertex&) override { ++vertices_; }
    void add_triangle(std::uint32_t, std::uint32_t, std::uint32_t, const MeshVertex&,
                      const MeshVertex&, const MeshVertex&) override {}
    void end_piece() override {}
    void finish() override {}
  };
  // A stem of 140,000 nodes and a side branch of 2 from its node 10.
  std::vector<Row> rows;
  for (int i = 0; i < 140000; ++i) rows.push_back({0.5 * i, 0, 0, 0.1, i - 1, 3});
  rows.push_back({5, 1, 0, 0.1, 10, 3});
  rows.push_back({5, 2, 0, 0.1, 140000, 3});
  const PageTreeParts parts = page_tree_parts(tree_of(rows), RunOptions());
  RunOptions options;
  options.target = GLB;
  options.connectors_only = 1;
  std::vector<std::uint64_t> told;
  Counting mesh;
  std::string problem;
  ASSERT_TRUE(build_page_tree_mesh(
      parts.view(), options, mesh, problem,
      [](void* context, std::uint64_t taken) {
        static_cast<std::vector<std::uint64_t>*>(context)->push_back(taken);
      },
      &told))
      << problem;
  EXPECT_GT(mesh.vertex_count(), 0u);
  EXPECT_EQ(told, (std::vector<std::uint64_t>{65536, 131072}));
}

}  // namespace
}  // namespace klyx
