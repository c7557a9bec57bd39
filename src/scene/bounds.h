// The bounding sphere of a group block (or of the outer composite) and the
// optional summary comment after it.
#pragma once

#include "format/writer.h"

namespace klyx {

/// An axis-aligned box around dot spheres, from which a bounding sphere is made.
struct ExtentBox {
  double max_x = 0.0, min_x = 0.0;
  double max_y = 0.0, min_y = 0.0;
  double max_z = 0.0, min_z = 0.0;
};

/// How a bounded_by block is written.
struct BoundsStyle {
  int precision = 6;
  double fudge_percent = 0.0;  // the sphere's enlargement
  bool inner = true;           // a group block's; else the outer composite's
  bool optimized_spheres = false;
  bool pre_texture_transforms = false;
  bool summary = false;  // the comment with the fudge factor and the box
};

/// Writes the bounded_by block of the sphere around `box`.
void write_bounds(Writer& out, const ExtentBox& box, const BoundsStyle& style);

}  // namespace klyx
