#include "format/clause_writers.h"

#include "format/number_format.h"

namespace klyx {
namespace {

using detail::at_precision;

// The fixed characters of the longest clause here ("plane { <" ... " inverse }\n").
constexpr std::size_t kClauseText = 64;

// Room for a clause of `numbers` numbers: their longest texts, the fixed
// characters, and the most the last writer writes past its text.
constexpr std::size_t room_for(std::size_t numbers) {
  return kClauseText + numbers * kMaxNumberText + kMaxOverwrite;
}
static_assert(room_for(4) <= Writer::kMaxReserve, "a clause fits one reservation");

// Writes one clause: `put` is called with the precision as a compile-time
// constant and the room it may fill, and returns the end of what it wrote.
template <std::size_t kNumbers, typename Put>
void write_clause(Writer& out, int precision, Put&& put) {
  char* const p = out.reserve(room_for(kNumbers));
  out.commit(at_precision(precision, [&](auto P) { return put(P, p); }));
}

}  // namespace

void write_compact_number(Writer& out, int precision, double value) {
  write_clause<1>(out, precision, [&](auto P, char* p) { return put_compact<P()>(p, value); });
}

void write_compact_triple(Writer& out, int precision, double x, double y, double z) {
  write_clause<3>(out, precision,
                  [&](auto P, char* p) { return put_compact_triple<P()>(p, x, y, z); });
}

void write_compact_quadruple(Writer& out, int precision, double x, double y, double z, double w) {
  write_clause<4>(out, precision, [&](auto P, char* p) {
    p = put_compact_triple<P()>(p, x, y, z);
    p = put_text(p, "> ");
    return put_compact<P()>(p, w);
  });
}

void write_vivid_vector(Writer& out, int precision, double x, double y, double z) {
  write_clause<3>(out, precision,
                  [&](auto P, char* p) { return put_vivid_triple<P()>(p, x, y, z); });
}

void write_polyray_vector(Writer& out, int precision, double x, double y, double z) {
  write_clause<3>(out, precision,
                  [&](auto P, char* p) { return put_polyray_triple<P()>(p, x, y, z); });
}

void write_wide_number(Writer& out, int precision, double value) {
  write_clause<1>(out, precision, [&](auto P, char* p) { return put_wide<P()>(p, value); });
}

void write_translate(Writer& out, int precision, double x, double y, double z) {
  write_clause<3>(out, precision, [&](auto P, char* p) { return put_translate<P()>(p, x, y, z); });
}

void write_scale(Writer& out, int precision, double x, double y, double z) {
  write_clause<3>(out, precision, [&](auto P, char* p) { return put_scale<P()>(p, x, y, z); });
}

void write_rotate(Writer& out, int precision, double x, double y, double z) {
  write_clause<3>(out, precision, [&](auto P, char* p) { return put_rotate<P()>(p, x, y, z); });
}

void write_pov_sphere(Writer& out, int precision, double x, double y, double z, double radius) {
  write_clause<4>(out, precision, [&](auto P, char* p) {
    return put_pov_sphere<P()>(p, nullptr, x, y, z, radius);
  });
}

void write_plane(Writer& out, int precision, double a, double b, double c, double d) {
  write_clause<4>(out, precision, [&](auto P, char* p) { return put_plane<P()>(p, a, b, c, d); });
}

void write_plane_inverse(Writer& out, int precision, double a, double b, double c, double d) {
  write_clause<4>(out, precision,
                  [&](auto P, char* p) { return put_plane_inverse<P()>(p, a, b, c, d); });
}

}  // namespace klyx
