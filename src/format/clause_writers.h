// The writers of every number, vector and small clause of a scene file.
// Forms, with N the precision (0 to 10):
//   compact  "% .Nf"  (POV-Ray clauses and bounds)
//   wide     "% 10.Nf" (Vivid and Polyray numbers)
//   Polyray vector "<%10.Nf, %10.Nf, %10.Nf>"
#pragma once

#include "format/writer.h"

namespace klyx {

/// Appends one number in the compact form.
void write_compact_number(Writer& out, int precision, double value);

/// Three wide numbers separated by blanks: a Vivid point (the caller orders it).
void write_vivid_vector(Writer& out, int precision, double x, double y, double z);
/// "<x, y, z>" with each number right-aligned in ten characters.
void write_polyray_vector(Writer& out, int precision, double x, double y, double z);
/// One wide number.
void write_wide_number(Writer& out, int precision, double value);
/// "translate <x y z>\n" in the compact form.
void write_translate(Writer& out, int precision, double x, double y, double z);
/// "scale     <x y z>\n".
void write_scale(Writer& out, int precision, double x, double y, double z);
/// "rotate    <x y z>\n".
void write_rotate(Writer& out, int precision, double x, double y, double z);
/// "sphere { <x y z> r }\n".
void write_pov_sphere(Writer& out, int precision, double x, double y, double z, double radius);
/// "plane { <a b c> d }\n".
void write_plane(Writer& out, int precision, double a, double b, double c, double d);
/// "plane { <a b c> d inverse }\n".
void write_plane_inverse(Writer& out, int precision, double a, double b, double c, double d);
inline void write_indent_6(Writer& out) { out.put("      "); }
inline void write_indent_9(Writer& out) { out.put("         "); }
inline void write_indent_12(Writer& out) { out.put("            "); }

/// The compact triple "x y z" (each with its sign blank), shared with the bounds.
void write_compact_triple(Writer& out, int precision, double x, double y, double z);
/// The compact quadruple "x y z> w", shared with the bounds.
void write_compact_quadruple(Writer& out, int precision, double x, double y, double z, double w);

}  // namespace klyx
