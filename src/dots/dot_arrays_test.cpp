// The arrays' check (what it refuses, and what it finds) and their source.
#include "dots/dot_arrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace klyx {
namespace {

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
    dots.points = view_of(f.points.data(), f.points.size() / 3, 3);
    dots.radii = view_of(f.radii.data(), f.radii.size());
    if (!f.colours.empty()) dots.colours = view_of(f.colours.data(), f.colours.size() / 3, 3);
    DotsFacts facts;
    facts.colour_values = f.colours.empty() ? 0 : 3;
    std::string problem;
    EXPECT_FALSE(check_dot_arrays(dots, facts, problem)) << f.label;
    EXPECT_EQ(problem, f.problem) << f.label;
    EXPECT_EQ(facts.dots, 0u) << f.label;
  }
}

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
  const std::int64_t groups[6] = {7, 7, -1, -1, -1, 7};  // a value that comes back still parts
  DotArrays dots;
  dots.points = view_of(points, 6, 3);
  dots.radii = view_of(radii, 6);
  dots.groups.data = groups;
  dots.groups.type = INT64;
  dots.groups.rows = 6;
  dots.groups.row_stride = sizeof(std::int64_t);
  DotsFacts facts;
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
  bool new_group = true;
  double values[kMaxColourValues];
  std::vector<bool> breaks;
  std::vector<double> xs;
  while (source.next_dot(dot, new_group, values)) {
    breaks.push_back(new_group);
    xs.push_back(dot.x);
  }
  EXPECT_EQ(breaks, (std::vector<bool>{false, false, true, false, false, true}));
  EXPECT_EQ(xs, (std::vector<double>{0, 1, 2, 3, 4, 5}));

  // One group: none of the breaks, no groups.
  dots.groups = ArrayView();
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
  f128.row_stride = 4 * sizeof(long double);
  f128.column_stride = sizeof(long double);
  const ArrayView f64 = view_of(&expected[0][0], 3, 3);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(f32.at(i, j), expected[i][j]);
      EXPECT_EQ(f128.at(i, j), expected[i][j]);
      EXPECT_EQ(f64.at(i, j), expected[i][j]);
    }
  }
}

}  // namespace
}  // namespace klyx
