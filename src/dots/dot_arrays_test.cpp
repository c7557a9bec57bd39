// The arrays' check (what it refuses, and what it finds) and their source.
#include "dots/dot_arrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace klyx {
namespace {

// One refused input and the exact message it must give. Row counts come from the vector sizes
// divided by three, so points and colours have to hold whole rows.
struct Fault {
  const char* label;
  std::vector<double> points;  // three a dot
  std::vector<double> radii;
  std::vector<double> colours;  // three a dot, or none
  const char* problem;
};

TEST(DotArrays, EachFaultIsNamedWithItsIndexAndFactsStayUntouched) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case holds one fault, so the message cannot depend on which check runs first. The
  // negative values -inf and -2e150 show that both limits go by magnitude: -inf is reported as
  // infinite, not as negative.
  const Fault faults[] = {
      {"NaN", {0, 0, 0, 1, nan, 0, 2, 0, 0}, {1, 1, 1}, {}, "points[1, 1] is NaN"},
      {"infinite radius", {0, 0, 0, 1, 0, 0}, {1, -inf}, {}, "radii[1] is infinite"},
      {"beyond 1e150",
       {0, 0, 0, 0, 0, -2e150},
       {1, 1},
       {},
       "points[1, 2] is out of range (beyond 1e150)"},
      {"colour above 1",
       {0, 0, 0, 1, 0, 0},
       {1, 1},
       {0, 0, 0, 0, 0, 1.5},
       "colors[1, 2] is outside 0 to 1"},
      {"colour NaN", {0, 0, 0, 1, 0, 0}, {1, 1}, {nan, 0, 0, 0, 0, 0}, "colors[0, 0] is NaN"},
      {"short radii", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {1, 1}, {}, "radii has 2 rows, points has 3"},
      {"short colours", {0, 0, 0, 1, 0, 0}, {1, 1}, {0, 0, 0}, "colors has 1 rows, points has 2"},
  };
  for (const Fault& f : faults) {
    DotArrays dots;
    // Nine numbers make three rows. In the "short radii" case these stand against two radii, which
    // gives "radii has 2 rows, points has 3".
    dots.points = view_of(f.points.data(), f.points.size() / 3, 3);
    dots.radii = view_of(f.radii.data(), f.radii.size());
    // Without colours the view stays as default-constructed, which is how an absent array is told
    // from a short one.
    if (!f.colours.empty()) dots.colours = view_of(f.colours.data(), f.colours.size() / 3, 3);
    DotsFacts facts;
    // Set before the check runs: three values a dot with colours, none without.
    facts.colour_values = f.colours.empty() ? 0 : 3;
    std::string problem;
    EXPECT_FALSE(check_dot_arrays(dots, facts, problem)) << f.label;
    EXPECT_EQ(problem, f.problem) << f.label;
    // The facts are new in each round, so a count other than 0 can only come from the refused
    // check itself.
    EXPECT_EQ(facts.dots, 0u) << f.label;
  }
}

// The row counts agree at two each, which leaves the column count as the only thing to refuse.
TEST(DotArrays, PointsNeedThreeColumns) {
  const double points[4] = {0, 0, 1, 0};
  const double radii[2] = {1, 1};
  DotArrays dots;
  dots.points = view_of(points, 2, 2);
  dots.radii = view_of(radii, 2);
  DotsFacts facts;
  std::string problem;
  EXPECT_FALSE(check_dot_arrays(dots, facts, problem));
  EXPECT_EQ(problem, "points must have 3 columns, not 2");
}

TEST(DotArrays, FactsAsTheCheckPassFindsThemAndTheSourceGivesTheGroupBreaks) {
  const double points[18] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0};
  const double radii[6] = {1, 1, 1, 1, 1, 0.5};
  // The runs are 7 7, then -1 -1 -1, then 7, so the sizes are 2, 3 and 1. Grouping by value
  // instead of by run would give 3 and 3.
  const std::int64_t groups[6] = {7, 7, -1, -1, -1, 7};  // a value that comes back still parts
  DotArrays dots;
  dots.points = view_of(points, 6, 3);
  dots.radii = view_of(radii, 6);
  dots.groups.data = groups;
  dots.groups.type = INT64;
  dots.groups.rows = 6;
  // Strides are in bytes, not in elements.
  dots.groups.row_stride = sizeof(std::int64_t);
  DotsFacts facts;
  // These two flags go in with the call and ask for the last dot and the group sizes that are
  // compared below.
  facts.want_last_dot = true;
  facts.want_group_sizes = true;
  std::string problem;
  ASSERT_TRUE(check_dot_arrays(dots, facts, problem)) << problem;
  EXPECT_TRUE(facts.has_groups);
  EXPECT_EQ(facts.dots, 6u);
  EXPECT_EQ(facts.group_sizes, (std::vector<std::uint64_t>{2, 3, 1}));
  EXPECT_EQ(facts.last_dot.x, 5.0);
  EXPECT_EQ(facts.last_dot.radius, 0.5);

  ArrayDotSource source(dots);
  DotRecord dot;
  // Starts as true so that the false expected for the first dot proves that next_dot writes the
  // flag itself.
  bool new_group = true;
  double values[kMaxColourValues];
  std::vector<bool> breaks;
  std::vector<double> xs;
  while (source.next_dot(dot, new_group, values)) {
    breaks.push_back(new_group);
    xs.push_back(dot.x);
  }
  // A break is reported with the first dot of the new group, here rows 2 and 5. The first dot of
  // all has none, as no group stands before it.
  EXPECT_EQ(breaks, (std::vector<bool>{false, false, true, false, false, true}));
  EXPECT_EQ(xs, (std::vector<double>{0, 1, 2, 3, 4, 5}));

  // One group: none of the breaks, no groups.
  dots.groups = ArrayView();
  // The facts are reused on purpose: they still hold has_groups as true and three sizes, so the
  // check must reset the flag and replace the sizes rather than append to them.
  ASSERT_TRUE(check_dot_arrays(dots, facts, problem));
  EXPECT_FALSE(facts.has_groups);
  EXPECT_EQ(facts.group_sizes, (std::vector<std::uint64_t>{6}));
}

TEST(DotArrays, AnyFloatTypeAndStridesReadTheSameValues) {
  // Values float32 holds exactly, seen as float32 in column order (a
  // Fortran-ordered array), as long double with a gap between rows, and as
  // doubles in row order.
  const double expected[3][3] = {{0.5, -1.25, 2}, {3.75, 0, -0.125}, {8, 1024.5, -3}};
  float by_column[9];
  long double padded[3][4];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Element (1, 2), which is -0.125, lands at index 2 * 3 + 1 = 7. The strides below reach the
      // same place: one float for the row plus two times three floats for the column.
      by_column[j * 3 + i] = static_cast<float>(expected[i][j]);
      padded[i][j] = expected[i][j];
    }
  }
  ArrayView f32;
  f32.data = by_column;
  f32.type = FLOAT32;
  f32.rows = 3;
  f32.columns = 3;
  f32.row_stride = sizeof(float);
  f32.column_stride = 3 * sizeof(float);
  ArrayView f128;
  f128.data = padded;
  f128.type = LONG_DOUBLE;
  f128.rows = 3;
  f128.columns = 3;
  // A row spans four elements though only three are columns. The fourth is never filled in, so a
  // stride taken from the column count would read wrong values from row 1 on.
  f128.row_stride = 4 * sizeof(long double);
  f128.column_stride = sizeof(long double);
  const ArrayView f64 = view_of(&expected[0][0], 3, 3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Exact comparison works only because each expected value fits a float without rounding; a
      // value such as 0.1 would fail here.
      EXPECT_EQ(f32.at(i, j), expected[i][j]);
      EXPECT_EQ(f128.at(i, j), expected[i][j]);
      EXPECT_EQ(f64.at(i, j), expected[i][j]);
    }
  }
}

// A view of int64 values, one a row.
ArrayView integers(const std::vector<std::int64_t>& values) {
  // The view only points into the vector, so the vector must outlive it and must not be resized
  // meanwhile. Passing a temporary would leave the view dangling.
  ArrayView view;
  view.data = values.data();
  view.type = INT64;
  view.rows = values.size();
  view.row_stride = sizeof(std::int64_t);
  return view;
}

TEST(TreeArrays, EachFaultIsNamedWithItsRow) {
  // Four nodes on the x axis; each case changes what it names.
  const std::vector<double> points = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  const std::vector<double> radii = {1, 1, 1, 1};
  const std::vector<double> negative = {1, 1, -0.5, 1};
  const std::vector<double> colours(12, 0.5);
  const std::vector<std::int64_t> groups = {0, 0, 1, 1};
  // The radii are held by pointer, so a case can pick the good or the negative set without a copy.
  struct Case {
    const char* label;
    std::vector<std::int64_t> parents;
    std::vector<std::int64_t> types;  // none when empty
    const std::vector<double>* radii;
    bool with_groups, with_colours;
    const char* problem;
  };
  // With four rows a parent may be -1 or 0 to 3, so 4 and -2 are the nearest values outside. In
  // the cycle of three, row 1 leads to 3, 3 to 2 and 2 back to 1, and the message names the lowest
  // row. In "its own parent", row 3 merely leads into the cycle and is not the one named.
  const Case cases[] = {
      {"parent beyond the rows",
       {-1, 0, 4, 2},
       {},
       &radii,
       false,
       false,
       "parents[2] is 4, which is no row (-1 for a root)"},
      {"parent below -1",
       {-1, 0, 1, -2},
       {},
       &radii,
       false,
       false,
       "parents[3] is -2, which is no row (-1 for a root)"},
      {"its own parent",
       {-1, 0, 2, 2},
       {},
       &radii,
       false,
       false,
       "parents[2]: the parents of row 2 go round in a cycle"},
      {"a cycle of three",
       {-1, 3, 1, 2},
       {},
       &radii,
       false,
       false,
       "parents[1]: the parents of row 1 go round in a cycle"},
      {"negative radius", {-1, 0, 1, 2}, {}, &negative, false, false, "radii[2] is negative"},
      {"short parents", {-1, 0, 1}, {}, &radii, false, false, "parents has 3 rows, points has 4"},
      {"negative type",
       {-1, 0, 1, 2},
       {1, 3, -1, 3},
       &radii,
       false,
       false,
       "types[2] is -1, not a whole number from 0 to 2147483647"},
      {"groups too",
       {-1, 0, 1, 2},
       {},
       &radii,
       true,
       false,
       "groups and parents cannot both be given: a tree's parents say where it branches"},
      {"colours too",
       {-1, 0, 1, 2},
       {},
       &radii,
       false,
       true,
       "colors cannot be given with parents: a tree is coloured by its types, its lengths or "
       "its radii"},
  };
  for (const Case& c : cases) {
    DotArrays dots;
    dots.points = view_of(points.data(), 4, 3);
    dots.radii = view_of(c.radii->data(), 4);
    dots.parents = integers(c.parents);
    if (!c.types.empty()) dots.types = integers(c.types);
    // These groups have the right number of rows, so only their presence beside parents can be
    // refused.
    if (c.with_groups) dots.groups = integers(groups);
    if (c.with_colours) dots.colours = view_of(colours.data(), 4, 3);
    SwcTree tree;
    std::string problem;
    EXPECT_FALSE(check_tree_arrays(dots, tree, problem)) << c.label;
    EXPECT_EQ(problem, c.problem) << c.label;
    // A refused input must not leave a half-built tree behind.
    EXPECT_TRUE(tree.nodes.empty()) << c.label;
  }
}

TEST(TreeArrays, IndexIsTheOneItsSwcFileGives) {
  // A forest written children first: a three-point soma (rows 5, 3, 4) with
  // a Y hanging from it (rows 2, 1, 0), and a root alone (row 6). Row i is the
  // node of id i.
  const std::vector<double> points = {1, 4, 0,  -1, 4, 0, 0, 2, 0, 0, 1,
                                      0, 0, -1, 0,  0, 0, 0, 9, 9, 9};
  const std::vector<double> radii = {0.25, 0.25, 0.5, 1, 1, 1, 2};
  // Rows 0 and 1 hang from 2, and rows 2, 3 and 4 from 5. Children stand before their parents, so
  // the check cannot rely on a parent having been seen already.
  const std::vector<std::int64_t> parents = {2, 2, 5, 5, 5, -1, -1};
  const std::vector<std::int64_t> types = {3, 3, 3, 1, 1, 1, 2};
  std::string text;
  for (std::size_t i = 0; i < radii.size(); ++i) {
    char line[96];
    // Each number here has few enough digits for %g to print it in full, which the exact
    // comparison of radii at the end needs.
    std::snprintf(line, sizeof line, "%zu %d %g %g %g %g %d\n", i, static_cast<int>(types[i]),
                  points[3 * i], points[3 * i + 1], points[3 * i + 2], radii[i],
                  static_cast<int>(parents[i]));
    text += line;
  }
  // The stream reads straight from the buffer of text, so text must stay unchanged until the
  // stream is closed.
  std::FILE* stream = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(stream, nullptr);
  SwcTree from_file;
  std::vector<SwcFault> faults;
  {
    // The block ends the line source's life before its stream is closed.
    LineSource lines(stream);
    ASSERT_TRUE(read_swc(lines, from_file, faults));
  }
  std::fclose(stream);

  DotArrays dots;
  dots.points = view_of(points.data(), radii.size(), 3);
  dots.radii = view_of(radii.data(), radii.size());
  dots.parents = integers(parents);
  dots.types = integers(types);
  SwcTree tree;
  std::string problem;
  ASSERT_TRUE(check_tree_arrays(dots, tree, problem)) << problem;
  // By hand: roots 5 and 6; 5's children 3, 4 (the soma's sides, hidden) and 2.
  EXPECT_EQ(tree.roots, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(tree.hidden, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(tree.three_point_somas, 1u);
  // Row 5 has three children, but 3 and 4 are hidden, so only row 2 counts.
  EXPECT_EQ(drawn_children(tree, 5), 1u);
  EXPECT_EQ(drawn_children(tree, 2), 2u);
  EXPECT_EQ(tree.roots, from_file.roots);
  EXPECT_EQ(tree.child_start, from_file.child_start);
  EXPECT_EQ(tree.children, from_file.children);
  EXPECT_EQ(tree.hidden, from_file.hidden);
  // Stops the test on a mismatch, since the loop below indexes both node lists with one counter.
  ASSERT_EQ(tree.nodes.size(), from_file.nodes.size());
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    EXPECT_EQ(tree.nodes[i].parent, from_file.nodes[i].parent) << i;
    EXPECT_EQ(tree.nodes[i].type, from_file.nodes[i].type) << i;
    EXPECT_EQ(tree.nodes[i].radius, from_file.nodes[i].radius) << i;
  }
}

}  // namespace
}  // namespace klyx
