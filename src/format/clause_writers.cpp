#include "format/clause_writers.h"

#include <cstring>

#include "format/number_format.h"

namespace klyx {
namespace {

using detail::at_precision;
using detail::format_fixed_at;

// Each clause picks its number form once, so the numbers inside it are
// formatted by code specialised for the precision.
template <int P>
char* compact(char* p, double v) {
  return format_fixed_at<P, true, 0>(p, v);
}

template <int P>
char* compact_triple(char* p, double x, double y, double z) {
  char* const start = p;
  p = compact<P>(p, x);
  if (std::memcmp(&x, &y, sizeof x) == 0 && std::memcmp(&x, &z, sizeof x) == 0) {
    // A uniform scale: the same text three times.
    const std::size_t n = static_cast<std::size_t>(p - start);
    *p++ = ' ';
    std::memcpy(p, start, n);
    p += n;
    *p++ = ' ';
    std::memcpy(p, start, n);
    return p + n;
  }
  *p++ = ' ';
  p = compact<P>(p, y);
  *p++ = ' ';
  return compact<P>(p, z);
}

template <std::size_t N>
char* copy_text(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// "<head><x y z>\n", the shape of translate, scale and rotate.
template <std::size_t N>
void write_triple_clause(Writer& out, const char (&head)[N], int precision, double x, double y,
                         double z) {
  char* p = out.reserve(N + 3 * kMaxNumberChars + 4);
  p = copy_text(p, head);
  p = at_precision(precision, [&](auto P) { return compact_triple<P()>(p, x, y, z); });
  out.commit(copy_text(p, ">\n"));
}

template <std::size_t N, std::size_t M>
void write_quadruple_clause(Writer& out, const char (&head)[N], const char (&tail)[M],
                            int precision, double x, double y, double z, double w) {
  char* p = out.reserve(N + M + 4 * kMaxNumberChars + 4);
  p = copy_text(p, head);
  p = at_precision(precision, [&](auto P) {
    char* q = compact_triple<P()>(p, x, y, z);
    *q++ = '>';
    *q++ = ' ';
    return compact<P()>(q, w);
  });
  out.commit(copy_text(p, tail));
}

}  // namespace

void write_compact_number(Writer& out, int precision, double value) {
  char* p = out.reserve(kMaxNumberChars);
  out.commit(format_compact(p, value, precision));
}

void write_compact_triple(Writer& out, int precision, double x, double y, double z) {
  char* p = out.reserve(3 * kMaxNumberChars + 2);
  out.commit(at_precision(precision, [&](auto P) { return compact_triple<P()>(p, x, y, z); }));
}

void write_compact_quadruple(Writer& out, int precision, double x, double y, double z, double w) {
  char* p = out.reserve(4 * kMaxNumberChars + 4);
  out.commit(at_precision(precision, [&](auto P) {
    char* q = compact_triple<P()>(p, x, y, z);
    *q++ = '>';
    *q++ = ' ';
    return compact<P()>(q, w);
  }));
}

void write_vivid_vector(Writer& out, int precision, double x, double y, double z) {
  char* p = out.reserve(3 * kMaxNumberChars + 2);
  out.commit(at_precision(precision, [&](auto P) {
    char* q = format_fixed_at<P(), true, 10>(p, x);
    *q++ = ' ';
    q = format_fixed_at<P(), true, 10>(q, y);
    *q++ = ' ';
    return format_fixed_at<P(), true, 10>(q, z);
  }));
}

void write_polyray_vector(Writer& out, int precision, double x, double y, double z) {
  char* p = out.reserve(3 * kMaxNumberChars + 6);
  out.commit(at_precision(precision, [&](auto P) {
    char* q = p;
    *q++ = '<';
    q = format_fixed_at<P(), false, 10>(q, x);
    q = copy_text(q, ", ");
    q = format_fixed_at<P(), false, 10>(q, y);
    q = copy_text(q, ", ");
    q = format_fixed_at<P(), false, 10>(q, z);
    *q++ = '>';
    return q;
  }));
}

void write_wide_number(Writer& out, int precision, double value) {
  char* p = out.reserve(kMaxNumberChars);
  out.commit(format_wide(p, value, precision));
}

void write_translate(Writer& out, int precision, double x, double y, double z) {
  write_triple_clause(out, "translate <", precision, x, y, z);
}

void write_scale(Writer& out, int precision, double x, double y, double z) {
  write_triple_clause(out, "scale     <", precision, x, y, z);
}

void write_rotate(Writer& out, int precision, double x, double y, double z) {
  write_triple_clause(out, "rotate    <", precision, x, y, z);
}

void write_pov_sphere(Writer& out, int precision, double x, double y, double z, double radius) {
  write_quadruple_clause(out, "sphere { <", " }\n", precision, x, y, z, radius);
}

void write_plane(Writer& out, int precision, double a, double b, double c, double d) {
  write_quadruple_clause(out, "plane { <", " }\n", precision, a, b, c, d);
}

void write_plane_inverse(Writer& out, int precision, double a, double b, double c, double d) {
  write_quadruple_clause(out, "plane { <", " inverse }\n", precision, a, b, c, d);
}

void write_indent_6(Writer& out) { out.put("      "); }
void write_indent_9(Writer& out) { out.put("         "); }
void write_indent_12(Writer& out) { out.put("            "); }

}  // namespace klyx
