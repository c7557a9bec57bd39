// The bounding sphere of a group block (or of the outer composite) and the
// optional summary comment after it.
#pragma once

#include "format/writer.h"

namespace klyx {

/// An axis-aligned box around dot spheres, from which a bounding sphere is made.
struct ExtentBox {
  double max_x = 0.0;
  double min_x = 0.0;
  double max_y = 0.0;
  double min_y = 0.0;
  double max_z = 0.0;
  double min_z = 0.0;
};

/// Writes the bounded_by block of the sphere around the box, enlarged by
/// `fudge_percent`; `inner` 1 for a group block, 0 for the outer composite.
void write_bounds(Writer& out, int pre_texture_transforms, int inner, int bounding_summary,
                  int precision, int optimized_spheres, double max_x, double min_x, double max_y,
                  double min_y, double max_z, double min_z, double fudge_percent);

}  // namespace klyx
