#include "format/clause_writers.h"

#include <cstring>

#include "format/number_format.h"

namespace klyx {
namespace {

char* compact(char* p, int precision, double v) { return format_compact(p, v, precision); }
char* wide(char* p, int precision, double v) { return format_wide(p, v, precision); }

}  // namespace

void write_compact_number(Writer& out, int precision, double value) {
  char* p = out.reserve(kMaxNumberChars);
  out.commit(compact(p, precision, value));
}

void write_compact_triple(Writer& out, int precision, double x, double y, double z) {
  char* p = out.reserve(3 * kMaxNumberChars + 2);
  char* const start = p;
  p = compact(p, precision, x);
  if (std::memcmp(&x, &y, sizeof x) == 0 && std::memcmp(&x, &z, sizeof x) == 0) {
    // A uniform scale: the same text three times.
    const std::size_t n = static_cast<std::size_t>(p - start);
    *p++ = ' ';
    std::memcpy(p, start, n);
    p += n;
    *p++ = ' ';
    std::memcpy(p, start, n);
    out.commit(p + n);
    return;
  }
  *p++ = ' ';
  p = compact(p, precision, y);
  *p++ = ' ';
  out.commit(compact(p, precision, z));
}

void write_compact_quadruple(Writer& out, int precision, double x, double y, double z, double w) {
  char* p = out.reserve(4 * kMaxNumberChars + 4);
  p = compact(p, precision, x);
  *p++ = ' ';
  p = compact(p, precision, y);
  *p++ = ' ';
  p = compact(p, precision, z);
  *p++ = '>';
  *p++ = ' ';
  out.commit(compact(p, precision, w));
}

void write_vivid_vector(Writer& out, int precision, double x, double y, double z) {
  char* p = out.reserve(3 * kMaxNumberChars + 2);
  p = wide(p, precision, x);
  *p++ = ' ';
  p = wide(p, precision, y);
  *p++ = ' ';
  out.commit(wide(p, precision, z));
}

void write_polyray_vector(Writer& out, int precision, double x, double y, double z) {
  char* p = out.reserve(3 * kMaxNumberChars + 6);
  *p++ = '<';
  p = format_padded(p, x, precision);
  *p++ = ',';
  *p++ = ' ';
  p = format_padded(p, y, precision);
  *p++ = ',';
  *p++ = ' ';
  p = format_padded(p, z, precision);
  *p++ = '>';
  out.commit(p);
}

void write_wide_number(Writer& out, int precision, double value) {
  char* p = out.reserve(kMaxNumberChars);
  out.commit(wide(p, precision, value));
}

void write_translate(Writer& out, int precision, double x, double y, double z) {
  out.put("translate <");
  write_compact_triple(out, precision, x, y, z);
  out.put(">\n");
}

void write_scale(Writer& out, int precision, double x, double y, double z) {
  out.put("scale     <");
  write_compact_triple(out, precision, x, y, z);
  out.put(">\n");
}

void write_rotate(Writer& out, int precision, double x, double y, double z) {
  out.put("rotate    <");
  write_compact_triple(out, precision, x, y, z);
  out.put(">\n");
}

void write_pov_sphere(Writer& out, int precision, double x, double y, double z, double radius) {
  out.put("sphere { <");
  write_compact_quadruple(out, precision, x, y, z, radius);
  out.put(" }\n");
}

void write_plane(Writer& out, int precision, double a, double b, double c, double d) {
  out.put("plane { <");
  write_compact_quadruple(out, precision, a, b, c, d);
  out.put(" }\n");
}

void write_plane_inverse(Writer& out, int precision, double a, double b, double c, double d) {
  out.put("plane { <");
  write_compact_quadruple(out, precision, a, b, c, d);
  out.put(" inverse }\n");
}

void write_indent_6(Writer& out) { out.put("      "); }
void write_indent_9(Writer& out) { out.put("         "); }
void write_indent_12(Writer& out) { out.put("            "); }

}  // namespace klyx
