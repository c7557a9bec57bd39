#include "scene/bounds.h"

#include <cmath>
#include <string_view>

#include "format/clause_writers.h"

namespace klyx {
namespace {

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

void write_bounds(Writer& out, int pre_texture_transforms, int inner, int bounding_summary,
                  int precision, int optimized_spheres, double max_x, double min_x, double max_y,
                  double min_y, double max_z, double min_z, double fudge_percent) {
  const double center_x = (max_x + min_x) / 2;
  const double center_y = (max_y + min_y) / 2;
  const double center_z = (max_z + min_z) / 2;
  const double half_x = std::fabs((max_x - min_x) / 2);
  const double half_y = std::fabs((max_y - min_y) / 2);
  const double half_z = std::fabs((max_z - min_z) / 2);
  double radius = std::sqrt(half_x * half_x + half_y * half_y + half_z * half_z);
  radius = (fudge_percent / 100) * radius + radius;

  // The outer composite's block stands three blanks further left.
  const std::string_view indent = inner == 1 ? "   " : "";
  out.put(indent);
  out.put("   bounded_by {\n");
  if (optimized_spheres == 1) {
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
  if (pre_texture_transforms == 1) {
    out.put(indent);
    out.put("         translate < transx1 transy1 transz1 >\n");
    out.put(indent);
    out.put("         scale     < scalex1 scaley1 scalez1 >\n");
    out.put(indent);
    out.put("         translate < transx2 transy2 transz2 >\n");
  }
  if (optimized_spheres != 1) {
    out.put(indent);
    out.put("      }\n");
  }
  out.put(indent);
  out.put("   }\n");

  if (bounding_summary == 1) {
    out.put("/*\n");
    out.put("   Fudge factor: ");
    write_compact_number(out, precision, fudge_percent);
    out.put(" percent \n");
    write_summary_line(out, "   Maximum x coordinate: ", precision, max_x);
    write_summary_line(out, "           y coordinate: ", precision, max_y);
    write_summary_line(out, "           z coordinate: ", precision, max_z);
    write_summary_line(out, "   Minimum x coordinate: ", precision, min_x);
    write_summary_line(out, "           y coordinate: ", precision, min_y);
    write_summary_line(out, "           z coordinate: ", precision, min_z);
    write_summary_line(out, "   Center  x coordinate: ", precision, center_x);
    write_summary_line(out, "           y coordinate: ", precision, center_y);
    write_summary_line(out, "           z coordinate: ", precision, center_z);
    out.put("*/\n");
  }
}

}  // namespace klyx
