// Dots held in arrays in memory (a binding's, a page's): seen where they lie,
// in any float type and any strides, checked as the check pass checks a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dots/dot_source.h"
#include "dots/swc.h"
#include "dots/validate.h"

namespace klyx {

/// The element type of an array.
enum ArrayType { FLOAT32, FLOAT64, LONG_DOUBLE, INT64 };

/// An array of `rows` by `columns` elements seen in place; strides in bytes.
/// `data` nullptr: the array is not given.
struct ArrayView {
  const void* data = nullptr;
  ArrayType type = FLOAT64;
  std::size_t rows = 0;
  std::size_t columns = 1;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t column_stride = 0;

  bool given() const { return data != nullptr; }
  /// The element at row `i`, column `j`, as a double.
  double at(std::size_t i, std::size_t j = 0) const {
    const char* p = static_cast<const char*>(data) + static_cast<std::ptrdiff_t>(i) * row_stride +
                    static_cast<std::ptrdiff_t>(j) * column_stride;
    switch (type) {
      case FLOAT32:
        return *reinterpret_cast<const float*>(p);
      case LONG_DOUBLE:
        return static_cast<double>(*reinterpret_cast<const long double*>(p));
      case INT64:
        return static_cast<double>(*reinterpret_cast<const std::int64_t*>(p));
      case FLOAT64:
        break;
    }
    return *reinterpret_cast<const double*>(p);
  }
  /// The element at row `i` of an INT64 array.
  std::int64_t integer_at(std::size_t i) const {
    return *reinterpret_cast<const std::int64_t*>(static_cast<const char*>(data) +
                                                  static_cast<std::ptrdiff_t>(i) * row_stride);
  }
};

/// The dots as arrays: `points` N by 3 (x, y, z), `radii` N by 1, and
/// optionally `groups` N by 1 of INT64 (a new group begins where the value
/// changes, as at an empty line of a file) and `colours` N by 3 (red, green
/// and blue, 0 to 1, as the rgb colour's values after the radius). With
/// `parents` (N by 1 of INT64: the row of each dot's parent, -1 for a root)
/// the dots are a tree, as an SWC file's nodes are, and `types` (N by 1 of
/// INT64, optional) is their type column.
struct DotArrays {
  ArrayView points;
  ArrayView radii;
  ArrayView groups;
  ArrayView colours;
  ArrayView parents;
  ArrayView types;
  /// The dots are parted into groups even where `groups` does not change:
  /// a file whose only empty lines follow its last dot (POV-Ray's scene then
  /// still wraps its one group in the outer composite).
  bool grouped = false;
};

/// Builds the view of a C-ordered array of doubles, `rows` by `columns`.
ArrayView view_of(const double* data, std::size_t rows, std::size_t columns = 1);

/// Checks `dots` as the check pass checks a file's lines: the shapes agree,
/// every value is a finite number within 1e150 and every colour within 0 to
/// 1. Returns true with `facts` filled as the check pass fills it (asked for
/// through its want_ fields and colour_values, which must be 0 or, with
/// colours given, 3); false with `problem` naming the first fault and the
/// index where it stands, e.g. "radii[7] is NaN".
bool check_dot_arrays(const DotArrays& dots, DotsFacts& facts, std::string& problem);

/// Checks the tree `dots` gives (its parents set) as check_dot_arrays checks
/// dots and as an SWC file's nodes are checked (no negative radius, a parent
/// that is a row, no cycle), and builds its index into `tree`, as read_swc
/// builds a file's (row i is the node of id i). Returns false with `problem`
/// naming the first fault, e.g. "parents[4] is 9, which is no row".
bool check_tree_arrays(const DotArrays& dots, SwcTree& tree, std::string& problem);

/// The dots of arrays that passed check_dot_arrays, read in place; the arrays
/// must outlive it. Gives the colours as its values when they are given.
class ArrayDotSource final : public DotSource {
 public:
  explicit ArrayDotSource(const DotArrays& dots) : dots_(dots) {}
  bool next_dot(DotRecord& dot, bool& new_group, double* values) override;

 private:
  const DotArrays& dots_;
  std::size_t next_ = 0;
};

}  // namespace klyx
