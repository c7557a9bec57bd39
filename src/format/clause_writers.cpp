#include "format/clause_writers.h"

#include <cstdint>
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

// The compact text of a small whole number k at precision P, with its sign
// blank: " 0.000000" at 6. Connector clauses are full of 0, 1 and 180.
template <int P, int K>
struct SmallNumberText {
  static constexpr int kWholeDigits = K >= 100 ? 3 : K >= 10 ? 2 : 1;
  static constexpr std::size_t kLength = 1 + kWholeDigits + (P > 0 ? 1 + P : 0);
  char text[kLength + 1] = {};
  constexpr SmallNumberText() {
    text[0] = ' ';
    int k = K;
    for (int i = kWholeDigits; i >= 1; --i) {
      text[i] = static_cast<char>('0' + k % 10);
      k /= 10;
    }
    if (P > 0) {
      text[kWholeDigits + 1] = '.';
      for (int i = 0; i < P; ++i) text[kWholeDigits + 2 + i] = '0';
    }
  }
};

template <int P, int K>
char* put_small(char* p) {
  static constexpr SmallNumberText<P, K> kText;
  std::memcpy(p, kText.text, kText.kLength);
  return p + kText.kLength;
}

bool is_positive_zero(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == 0;
}

template <int P>
char* compact_triple(char* p, double x, double y, double z) {
  // The shapes connectors write most: a shift or plane along the axis
  // (x 0 0), a stretch along it (x 1 1), and the turns (0 y 0) and (0 0 z).
  if (is_positive_zero(z)) {
    if (is_positive_zero(y)) {
      p = compact<P>(p, x);
      *p++ = ' ';
      p = put_small<P, 0>(p);
      *p++ = ' ';
      return put_small<P, 0>(p);
    }
    if (is_positive_zero(x)) {
      p = put_small<P, 0>(p);
      *p++ = ' ';
      p = compact<P>(p, y);
      *p++ = ' ';
      return put_small<P, 0>(p);
    }
  }
  if (is_positive_zero(x) && is_positive_zero(y)) {
    p = put_small<P, 0>(p);
    *p++ = ' ';
    p = put_small<P, 0>(p);
    *p++ = ' ';
    return compact<P>(p, z);
  }
  if (y == 1.0 && z == 1.0) {
    p = compact<P>(p, x);
    *p++ = ' ';
    p = put_small<P, 1>(p);
    *p++ = ' ';
    return put_small<P, 1>(p);
  }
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


}  // namespace klyx
