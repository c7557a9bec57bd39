/*
 * Turns a box of extents into the text of a bounded_by block. The sphere is centred on the box's
 * middle and reaches its corners, then grows by the fudge percentage. The style decides whether it
 * is written as a sphere or as a scaled and moved quadric, how far the block is indented, and
 * whether texture transforms and a summary comment follow.
 */
#include "scene/bounds.h"

#include <cmath>
#include <string_view>

#include "format/clause_writers.h"

namespace klyx {
namespace {

// Finishes a line whose opening `<` the caller has already put, so each call must follow a put
// that ends in one.
void write_vector_line(Writer& out, int precision, double x, double y, double z) {
  write_compact_triple(out, precision, x, y, z);
  out.put(">\n");
}

void write_summary_line(Writer& out, std::string_view label, int precision, double value) {
  out.put(label);
  write_compact_number(out, precision, value);
  out.put("\n");
}

}  // namespace

void write_bounds(Writer& out, const ExtentBox& box, const BoundsStyle& style) {
  const int precision = style.precision;
  const double center_x = (box.max_x + box.min_x) / 2;
  const double center_y = (box.max_y + box.min_y) / 2;
  const double center_z = (box.max_z + box.min_z) / 2;
  const double half_x = std::fabs((box.max_x - box.min_x) / 2);
  const double half_y = std::fabs((box.max_y - box.min_y) / 2);
  const double half_z = std::fabs((box.max_z - box.min_z) / 2);
  // Half the box's diagonal: a box of 2 by 4 by 4 has halves 1, 2 and 2, so the radius is 3.
  double radius = std::sqrt(half_x * half_x + half_y * half_y + half_z * half_z);
  // The percentage is of the radius itself: 10 turns 3 into 3.3, and 0 leaves it alone.
  radius = (style.fudge_percent / 100) * radius + radius;

  // The outer composite's block stands three blanks further left.
  const std::string_view indent = style.inner ? "   " : "";
  out.put(indent);
  out.put("   bounded_by {\n");
  if (style.optimized_spheres) {
    out.put(indent);
    out.put("      sphere { <");
    write_compact_quadruple(out, precision, center_x, center_y, center_z, radius);
    out.put(" }\n");
  } else {
    out.put(indent);
    out.put("      quadric {\n");
    out.put(indent);
    out.put("         Dot\n");
    out.put(indent);
    out.put("         scale <");
    write_vector_line(out, precision, radius, radius, radius);
    out.put(indent);
    out.put("         translate <");
    write_vector_line(out, precision, center_x, center_y, center_z);
  }
  // These lines come before the quadric's closing brace, so there they belong to the quadric; with
  // a sphere they stand directly in bounded_by.
  if (style.pre_texture_transforms) {
    out.put(indent);
    out.put("         translate < transx1 transy1 transz1 >\n");
    out.put(indent);
    out.put("         scale     < scalex1 scaley1 scalez1 >\n");
    out.put(indent);
    out.put("         translate < transx2 transy2 transz2 >\n");
  }
  if (!style.optimized_spheres) {
    out.put(indent);
    out.put("      }\n");
  }
  out.put(indent);
  out.put("   }\n");

  // The summary gives the box as it came in, before the fudge factor.
  if (style.summary) {
    out.put("/*\n");
    out.put("   Fudge factor: ");
    write_compact_number(out, precision, style.fudge_percent);
    out.put(" percent \n");
    write_summary_line(out, "   Maximum x coordinate: ", precision, box.max_x);
    write_summary_line(out, "           y coordinate: ", precision, box.max_y);
    write_summary_line(out, "           z coordinate: ", precision, box.max_z);
    write_summary_line(out, "   Minimum x coordinate: ", precision, box.min_x);
    write_summary_line(out, "           y coordinate: ", precision, box.min_y);
    write_summary_line(out, "           z coordinate: ", precision, box.min_z);
    write_summary_line(out, "   Center  x coordinate: ", precision, center_x);
    write_summary_line(out, "           y coordinate: ", precision, center_y);
    write_summary_line(out, "           z coordinate: ", precision, center_z);
    out.put("*/\n");
  }
}

}  // namespace klyx
