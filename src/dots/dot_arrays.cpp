/*
 * Checks dots held in caller-owned arrays, then either streams them one by one or turns them into
 * a tree. Shapes are compared before any element is read, because the views' accessors do no
 * bounds checking. check_tree_arrays first runs check_dot_arrays, then adds the tree's own rules
 * and hands the nodes to build_swc_tree. ArrayDotSource repeats none of these checks, so
 * check_dot_arrays must have passed on the same arrays. Each check stops at its first fault and
 * describes it in `problem`.
 */
#include "dots/dot_arrays.h"

#include <cmath>
#include <utility>
#include <vector>

namespace klyx {
namespace {

// As the check pass: above this no later product or square can overflow.
constexpr double kLargestValue = 1e150;

// The column is named only when there are several: "radii[7]" for one column, "points[2, 1]" for
// three.
std::string index_text(const char* name, std::size_t i, std::size_t columns, std::size_t j) {
  std::string text = name;
  text += '[';
  text += std::to_string(i);
  if (columns > 1) {
    text += ", ";
    text += std::to_string(j);
  }
  text += ']';
  return text;
}

// The fault of one value, or nullptr when it passes.
const char* value_fault(double v) {
  // NaN needs its own test since it compares false with everything and would pass the range test.
  // Infinity comes before the range test to get the more exact message.
  if (std::isnan(v)) return " is NaN";
  if (std::isinf(v)) return " is infinite";
  if (std::fabs(v) > kLargestValue) return " is out of range (beyond 1e150)";
  return nullptr;
}

bool check_shape(const ArrayView& a, const char* name, std::size_t rows, std::size_t columns,
                 std::string& problem) {
  if (a.columns != columns) {
    problem = std::string(name) + " must have " + std::to_string(columns) + " column" +
              (columns == 1 ? "" : "s") + ", not " + std::to_string(a.columns);
    return false;
  }
  if (a.rows != rows) {
    problem = std::string(name) + " has " + std::to_string(a.rows) + " rows, points has " +
              std::to_string(rows);
    return false;
  }
  return true;
}

// Checks every value of `a`; `unit`: each must lie within 0 to 1.
bool check_values(const ArrayView& a, const char* name, bool unit, std::string& problem) {
  // Going row by row makes the reported fault the one in the lowest row, then the lowest column.
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t j = 0; j < a.columns; ++j) {
      const double v = a.at(i, j);
      const char* fault = value_fault(v);
      if (fault == nullptr && unit && !(v >= 0.0 && v <= 1.0)) fault = " is outside 0 to 1";
      if (fault != nullptr) {
        problem = index_text(name, i, a.columns, j) + fault;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

ArrayView view_of(const double* data, std::size_t rows, std::size_t columns) {
  ArrayView view;
  view.data = data;
  view.type = FLOAT64;
  view.rows = rows;
  view.columns = columns;
  // Rows lie end to end: with 3 columns the row stride is 24 bytes, so element (2, 1) starts at
  // byte 2 * 24 + 8 = 56.
  view.row_stride = static_cast<std::ptrdiff_t>(columns * sizeof(double));
  view.column_stride = sizeof(double);
  return view;
}

// `facts` carries the requests in and the results out, and is left as it was when a check fails.
bool check_dot_arrays(const DotArrays& dots, DotsFacts& facts, std::string& problem) {
  if (!dots.points.given() || !dots.radii.given()) {
    problem = "points and radii are both needed";
    return false;
  }
  const std::size_t n = dots.points.rows;
  if (!check_shape(dots.points, "points", n, 3, problem) ||
      !check_shape(dots.radii, "radii", n, 1, problem)) {
    return false;
  }
  if (dots.groups.given() &&
      (!check_shape(dots.groups, "groups", n, 1, problem) || dots.groups.type != INT64)) {
    // A wrong shape has already left its message, so this text is for the wrong type alone.
    if (problem.empty()) problem = "groups must be integers";
    return false;
  }
  if (dots.colours.given() && !check_shape(dots.colours, "colors", n, 3, problem)) return false;
  if (facts.colour_values != 0 && (facts.colour_values != 3 || !dots.colours.given())) {
    problem = "the colour asks for values that only colors gives, three a dot";
    return false;
  }
  if (!check_values(dots.points, "points", false, problem) ||
      !check_values(dots.radii, "radii", false, problem) ||
      (dots.colours.given() && !check_values(dots.colours, "colors", true, problem))) {
    return false;
  }

  // Counting starts from a fresh record, with the requests copied over, so results from an earlier
  // use of `facts` cannot add to these.
  DotsFacts found;
  found.want_last_dot = facts.want_last_dot;
  found.colour_values = facts.colour_values;
  found.want_group_sizes = facts.want_group_sizes;
  found.dots = n;
  found.has_groups = dots.grouped && n > 0;
  // Only neighbouring rows are compared, so a value that returns opens another group: groups 5, 5,
  // 2, 5 give sizes 2, 1, 1. Row 0 always opens one, which keeps back() valid.
  for (std::size_t i = 0; i < n; ++i) {
    const bool new_group = i == 0 || (dots.groups.given() &&
                                      dots.groups.integer_at(i) != dots.groups.integer_at(i - 1));
    if (i > 0 && new_group) found.has_groups = true;
    if (found.want_group_sizes) {
      if (new_group) found.group_sizes.push_back(0);
      ++found.group_sizes.back();
    }
  }
  // With no dots, n - 1 would wrap round to a huge index.
  if (found.want_last_dot && n > 0) {
    found.last_dot = DotRecord(dots.points.at(n - 1, 0), dots.points.at(n - 1, 1),
                               dots.points.at(n - 1, 2), dots.radii.at(n - 1));
  }
  facts = found;
  return true;
}

bool check_tree_arrays(const DotArrays& dots, SwcTree& tree, std::string& problem) {
  // Cleared first, and again if the build fails, so a false return never leaves an old or partial
  // tree.
  tree = SwcTree{};
  if (!dots.parents.given()) {
    problem = "a tree needs parents";
    return false;
  }
  // A tree's branches come from its parents, its colours from its types,
  // lengths or radii.
  if (dots.groups.given()) {
    problem = "groups and parents cannot both be given: a tree's parents say where it branches";
    return false;
  }
  if (dots.colours.given()) {
    problem =
        "colors cannot be given with parents: a tree is coloured by its types, its "
        "lengths or its radii";
    return false;
  }
  DotsFacts facts;
  if (!check_dot_arrays(dots, facts, problem)) return false;
  const std::size_t n = dots.points.rows;
  for (const auto& [a, name] : {std::pair{&dots.parents, "parents"}, {&dots.types, "types"}}) {
    if (!a->given()) continue;
    if (!check_shape(*a, name, n, 1, problem)) return false;
    // integer_at reads raw 64-bit integers whatever the type says, so this must hold before the
    // loop below.
    if (a->type != INT64) {
      problem = std::string(name) + " must be integers";
      return false;
    }
  }
  // Keeps every row index below kNoNode, so none can equal it.
  if (n >= kNoNode) {
    problem = "a tree holds at most " + std::to_string(kNoNode - 1) + " nodes";
    return false;
  }
  std::vector<SwcNode> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    SwcNode& node = nodes[i];
    node.x = dots.points.at(i, 0);
    node.y = dots.points.at(i, 1);
    node.z = dots.points.at(i, 2);
    node.radius = dots.radii.at(i);
    // Tested here because check_dot_arrays lets negative radii through.
    if (node.radius < 0.0) {
      problem = index_text("radii", i, 1, 0) + " is negative";
      return false;
    }
    // The id is the row index, which is what lets `parents` name rows directly.
    node.id = static_cast<std::int64_t>(i);
    node.line = i + 1;  // the fault's "line" is its row, from 1
    node.parent_id = dots.parents.integer_at(i);
    // For 5 rows, -1 to 4 pass. A parent may stand after its child, and a row naming itself also
    // passes here, being a cycle of one.
    if (node.parent_id < -1 || node.parent_id >= static_cast<std::int64_t>(n)) {
      problem = index_text("parents", i, 1, 0) + " is " + std::to_string(node.parent_id) +
                ", which is no row (-1 for a root)";
      return false;
    }
    if (dots.types.given()) {
      const std::int64_t type = dots.types.integer_at(i);
      // Tested before narrowing to 32 bits, where 4294967297 would otherwise turn into 1.
      if (type < 0 || type > 0x7FFFFFFF) {
        problem = index_text("types", i, 1, 0) + " is " + std::to_string(type) +
                  ", not a whole number from 0 to 2147483647";
        return false;
      }
      node.type = static_cast<std::int32_t>(type);
    }
  }
  // Every parent is a row: only a cycle is left to find.
  std::vector<SwcFault> faults;
  if (!build_swc_tree(std::move(nodes), {}, tree, faults)) {
    // Undoes the i + 1 stored in `line`, so the message counts rows from 0 like the others.
    const std::uint64_t row = faults.empty() ? 0 : faults.front().line - 1;
    problem = index_text("parents", row, 1, 0) + ": the parents of row " + std::to_string(row) +
              " go round in a cycle";
    tree = SwcTree{};
    return false;
  }
  return true;
}

// A single forward pass: at the end it returns false and leaves the outputs untouched. `values`
// needs room for three doubles when colours are given and is not written otherwise.
bool ArrayDotSource::next_dot(DotRecord& dot, bool& new_group, double* values) {
  const std::size_t i = next_;
  if (i >= dots_.points.rows) return false;
  ++next_;
  dot.x = dots_.points.at(i, 0);
  dot.y = dots_.points.at(i, 1);
  dot.z = dots_.points.at(i, 2);
  dot.radius = dots_.radii.at(i);
  // The first dot never reports a new group, unlike the count in check_dot_arrays: groups 5, 5, 2
  // give false, false, true.
  new_group =
      i > 0 && dots_.groups.given() && dots_.groups.integer_at(i) != dots_.groups.integer_at(i - 1);
  if (dots_.colours.given()) {
    for (std::size_t k = 0; k < 3; ++k) values[k] = dots_.colours.at(i, k);
  }
  return true;
}

}  // namespace klyx
