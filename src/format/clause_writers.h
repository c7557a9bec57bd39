// The writers of every number, vector and small clause of a scene file.
// Forms, with N the precision (0 to 10):
//   compact  "% .Nf"  (POV-Ray clauses and bounds)
//   wide     "% 10.Nf" (Vivid and Polyray numbers)
//   Polyray vector "<%10.Nf, %10.Nf, %10.Nf>"
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/number_format.h"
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

// The same clauses written straight into reserved room, with the precision P
// fixed at compile time: the writers of whole blocks (a sphere, a connector)
// reserve once and pick the precision once for all their clauses. Each
// returns the end of what it wrote and needs kMaxNumberChars of room per
// number: like the number writers, it may write up to kMaxOverwrite bytes
// past that end (the remembered texts: see put_remembered).

/// Copies a literal text; nothing past its end.
template <std::size_t N>
inline char* put_text(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

namespace detail {

// The compact text of a small whole number K at precision P, with its sign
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
inline constexpr SmallNumberText<P, K> kSmallNumberText{};

inline bool is_positive_zero(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits == 0;
}

// Copies the text of a number written just before `out` (it ends before
// `out`), and returns the end of the copy. Short texts move as one 16-byte
// piece, which writes up to kTextCopyOverwrite scratch bytes past the copy's
// end (a compact text is at least two bytes) and reads as far past the source.
inline char* copy_number_text(char* out, const char* text, std::size_t length) {
  if (length <= 16) {
    char piece[16];
    std::memcpy(piece, text, 16);  // whole before it is stored: the two may overlap
    std::memcpy(out, piece, 16);
  } else {
    std::memcpy(out, text, length);
  }
  return out + length;
}

}  // namespace detail

/// The compact text of the whole number K (0 to 999), without formatting;
/// nothing past its end.
template <int P, int K>
inline char* put_small(char* p) {
  constexpr auto& text = detail::kSmallNumberText<P, K>;
  std::memcpy(p, text.text, text.kLength);
  return p + text.kLength;
}

/// One number in the compact form.
template <int P>
inline char* put_compact(char* p, double v) {
  return detail::format_fixed_at<P, true, 0>(p, v);
}

/// "x y z" in the compact form. Flattened, so that its numbers are formatted
/// in place however much else the including file holds.
template <int P>
__attribute__((flatten)) char* put_compact_triple(char* p, double x, double y, double z) {
  // The shapes connectors write most: a shift or plane along the axis
  // (x 0 0), a stretch along it (x 1 1), and the turns (0 y 0) and (0 0 z).
  // Each writes exactly the text the numbers format to.
  using detail::is_positive_zero;
  if (is_positive_zero(z)) {
    if (is_positive_zero(y)) {
      p = put_compact<P>(p, x);
      *p++ = ' ';
      p = put_small<P, 0>(p);
      *p++ = ' ';
      return put_small<P, 0>(p);
    }
    if (is_positive_zero(x)) {
      p = put_small<P, 0>(p);
      *p++ = ' ';
      p = put_compact<P>(p, y);
      *p++ = ' ';
      return put_small<P, 0>(p);
    }
  }
  if (is_positive_zero(x) && is_positive_zero(y)) {
    p = put_small<P, 0>(p);
    *p++ = ' ';
    p = put_small<P, 0>(p);
    *p++ = ' ';
    return put_compact<P>(p, z);
  }
  if (y == 1.0 && z == 1.0) {
    p = put_compact<P>(p, x);
    *p++ = ' ';
    p = put_small<P, 1>(p);
    *p++ = ' ';
    return put_small<P, 1>(p);
  }
  // The same value has the same text: equal neighbours are copied.
  char* const x_text = p;
  p = put_compact<P>(p, x);
  const std::size_t x_length = static_cast<std::size_t>(p - x_text);
  *p++ = ' ';
  char* const y_text = p;
  if (std::memcmp(&x, &y, sizeof x) == 0) {
    p = detail::copy_number_text(p, x_text, x_length);
  } else {
    p = put_compact<P>(p, y);
  }
  const std::size_t y_length = static_cast<std::size_t>(p - y_text);
  *p++ = ' ';
  if (std::memcmp(&y, &z, sizeof y) == 0) {
    // A uniform scale, or a cylinder's two equal radii.
    return detail::copy_number_text(p, y_text, y_length);
  }
  return put_compact<P>(p, z);
}

/// "translate <x y z>\n".
template <int P>
inline char* put_translate(char* p, double x, double y, double z) {
  p = put_compact_triple<P>(put_text(p, "translate <"), x, y, z);
  return put_text(p, ">\n");
}

/// The wide form "% 10.Nf" of one number.
template <int P>
inline char* put_wide(char* p, double v) {
  return detail::format_fixed_at<P, true, 10>(p, v);
}

/// Three wide numbers separated by blanks: a Vivid point.
template <int P>
inline char* put_vivid_triple(char* p, double x, double y, double z) {
  p = put_wide<P>(p, x);
  *p++ = ' ';
  p = put_wide<P>(p, y);
  *p++ = ' ';
  return put_wide<P>(p, z);
}

/// "<x, y, z>", each number right-aligned in ten characters: a Polyray point.
template <int P>
inline char* put_polyray_triple(char* p, double x, double y, double z) {
  *p++ = '<';
  p = detail::format_fixed_at<P, false, 10>(p, x);
  p = put_text(p, ", ");
  p = detail::format_fixed_at<P, false, 10>(p, y);
  p = put_text(p, ", ");
  p = detail::format_fixed_at<P, false, 10>(p, z);
  *p++ = '>';
  return p;
}

/// The forms a remembered text can be in.
enum TextForm {
  COMPACT_TRIPLE,
  VIVID_TRIPLE,
  POLYRAY_TRIPLE,
  WIDE_NUMBER,
  PLAIN_TRIPLE,
  PLAIN_NUMBER
};

/// A text last written for up to three numbers, kept with the numbers, its
/// form and its precision, so that the next writer of the same numbers in the
/// same form copies it instead of formatting them again. Its owner passes it
/// to the writers, which compare the numbers bit for bit.
struct RememberedText {
  static constexpr std::size_t kRoom = 96;  // longer texts are not kept
  static_assert(kRoom <= kMaxNumberChars, "a copy stays within one number's room");
  int form = -1;
  int precision = -1;
  double values[3] = {0.0, 0.0, 0.0};
  std::size_t length = 0;  // 0 while nothing is kept
  char text[kRoom] = {};
};

/// What the writers of a scene keep of the dot last written, so that a dot's
/// sphere and the connectors that meet it format its position and radius once.
struct RememberedDot {
  RememberedText position;
  RememberedText radius;
};

/// The parts of a RememberedDot that may be absent.
inline RememberedText* position_of(RememberedDot* dot) {
  return dot != nullptr ? &dot->position : nullptr;
}
inline RememberedText* radius_of(RememberedDot* dot) {
  return dot != nullptr ? &dot->radius : nullptr;
}

/// Writes the text of (x, y, z) in form kForm, made by `write(p)`, or copies
/// it from `remembered` when that holds it; keeps what it wrote there.
/// `remembered` may be null. Needs RememberedText::kRoom bytes of room at
/// least: a copy writes all of them (up to kRoom - 1 past the end), and keeping
/// the text reads them. Every caller writes three numbers or one number and
/// reserves at least kMaxNumberChars, which holds kRoom.
template <int P, int kForm, typename Write>
inline char* put_remembered(char* p, RememberedText* remembered, double x, double y, double z,
                            Write&& write) {
  if (remembered == nullptr) return write(p);
  RememberedText& r = *remembered;
  if (r.length != 0 && r.form == kForm && r.precision == P &&
      std::memcmp(&r.values[0], &x, sizeof x) == 0 &&
      std::memcmp(&r.values[1], &y, sizeof y) == 0 &&
      std::memcmp(&r.values[2], &z, sizeof z) == 0) {
    std::memcpy(p, r.text, RememberedText::kRoom);  // a fixed size copies fastest
    return p + r.length;
  }
  char* const end = write(p);
  const auto length = static_cast<std::size_t>(end - p);
  r.length = 0;
  if (length <= RememberedText::kRoom) {
    std::memcpy(r.text, p, RememberedText::kRoom);  // within the caller's room
    r.form = kForm;
    r.precision = P;
    r.values[0] = x;
    r.values[1] = y;
    r.values[2] = z;
    r.length = length;
  }
  return end;
}

/// The compact triple "x y z" of a position, by way of `remembered`.
template <int P>
inline char* put_position(char* p, RememberedText* remembered, double x, double y, double z) {
  return put_remembered<P, COMPACT_TRIPLE>(
      p, remembered, x, y, z, [&](char* q) { return put_compact_triple<P>(q, x, y, z); });
}

/// A Vivid point, by way of `remembered`.
template <int P>
inline char* put_vivid_triple(char* p, RememberedText* remembered, double x, double y, double z) {
  return put_remembered<P, VIVID_TRIPLE>(p, remembered, x, y, z,
                                         [&](char* q) { return put_vivid_triple<P>(q, x, y, z); });
}

/// A Polyray point, by way of `remembered`.
template <int P>
inline char* put_polyray_triple(char* p, RememberedText* remembered, double x, double y, double z) {
  return put_remembered<P, POLYRAY_TRIPLE>(
      p, remembered, x, y, z, [&](char* q) { return put_polyray_triple<P>(q, x, y, z); });
}

/// One wide number, by way of `remembered`.
template <int P>
inline char* put_wide(char* p, RememberedText* remembered, double v) {
  return put_remembered<P, WIDE_NUMBER>(p, remembered, v, 0.0, 0.0,
                                        [&](char* q) { return put_wide<P>(q, v); });
}

/// "translate <x y z>\n" with the position as put_position writes it.
template <int P>
inline char* put_translate(char* p, RememberedText* remembered, double x, double y, double z) {
  p = put_position<P>(put_text(p, "translate <"), remembered, x, y, z);
  return put_text(p, ">\n");
}

/// "scale     <x y z>\n".
template <int P>
inline char* put_scale(char* p, double x, double y, double z) {
  p = put_compact_triple<P>(put_text(p, "scale     <"), x, y, z);
  return put_text(p, ">\n");
}

/// "rotate    <x y z>\n".
template <int P>
inline char* put_rotate(char* p, double x, double y, double z) {
  p = put_compact_triple<P>(put_text(p, "rotate    <"), x, y, z);
  return put_text(p, ">\n");
}

/// "sphere { <x y z> r }\n", the centre as put_position writes it.
template <int P>
inline char* put_pov_sphere(char* p, RememberedText* remembered, double x, double y, double z,
                            double radius) {
  p = put_position<P>(put_text(p, "sphere { <"), remembered, x, y, z);
  p = put_compact<P>(put_text(p, "> "), radius);
  return put_text(p, " }\n");
}

/// "plane { <a b c> d }\n".
template <int P>
inline char* put_plane(char* p, double a, double b, double c, double d) {
  p = put_compact_triple<P>(put_text(p, "plane { <"), a, b, c);
  p = put_compact<P>(put_text(p, "> "), d);
  return put_text(p, " }\n");
}

/// "plane { <a b c> d inverse }\n".
template <int P>
inline char* put_plane_inverse(char* p, double a, double b, double c, double d) {
  p = put_compact_triple<P>(put_text(p, "plane { <"), a, b, c);
  p = put_compact<P>(put_text(p, "> "), d);
  return put_text(p, " inverse }\n");
}

}  // namespace klyx
