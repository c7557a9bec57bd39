#include "connectors/connector_writers.h"

#include <cmath>
#include <initializer_list>

#include "format/clause_writers.h"
#include "format/number_format.h"

namespace klyx {
namespace {

bool all_finite(std::initializer_list<double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Room for a POV-Ray connector object: its fixed lines and at most 29 numbers.
constexpr std::size_t kConnectorRoom = 1024 + 29 * kMaxNumberChars;

constexpr char kIndent9[] = "         ";

// Writes a POV-Ray connector object into room reserved once, with the
// precision picked once: `put(P, p)` writes the lines that shape it.
template <typename Put>
void write_pov_connector(Writer& out, int precision, Put&& put) {
  char* const p = out.reserve(kConnectorRoom);
  out.commit(detail::at_precision(precision, [&](auto P) { return put(P, p); }));
}

// Turns and moves the connector from its local frame onto the pair, then
// closes the object with its texture. Flattened, as the triples are.
template <int P>
__attribute__((flatten)) char* put_placing_tail(char* p, int pre_texture_transforms,
                                                const DotRecord& current,
                                                const ConnectorPlacement& placement,
                                                RememberedDot* remembered) {
  if (placement.angle_about_z != 0.0) {
    p = put_text(p, "         rotate    <");
    p = put_small<P, 0>(p);
    *p++ = ' ';
    p = put_small<P, 0>(p);
    *p++ = ' ';
    p = put_text(put_compact<P>(p, placement.angle_about_z), ">\n");
  }
  if (placement.angle_about_y != 0.0) {
    p = put_text(p, "         rotate    <");
    p = put_small<P, 0>(p);
    *p++ = ' ';
    p = put_compact<P>(p, placement.angle_about_y);
    *p++ = ' ';
    p = put_text(put_small<P, 0>(p), ">\n");
  }
  if (current.x != 0.0 || current.y != 0.0 || current.z != 0.0) {
    RememberedText* const position = position_of(remembered);
    p = put_translate<P>(put_text(p, kIndent9), position, current.x, current.y, current.z);
  }
  if (pre_texture_transforms == 1) {
    p = put_text(p,
                 "         translate < transx1 transy1 transz1 >\n"
                 "         scale     < scalex1 scaley1 scalez1 >\n"
                 "         translate < transx2 transy2 transz2 >\n");
  }
  return put_text(p,
                  "         texture { YourTexture }\n"
                  "      }\n");
}

// "plane { <1 0 0> d" for the cone's clipping planes.
template <int P>
__attribute__((flatten)) char* put_axis_plane(char* p, double d) {
  p = put_text(p, "            plane { <");
  p = put_small<P, 1>(p);
  *p++ = ' ';
  p = put_small<P, 0>(p);
  *p++ = ' ';
  p = put_small<P, 0>(p);
  return put_compact<P>(put_text(p, "> "), d);
}

// Room for a cone statement: its fixed text and eight numbers.
constexpr std::size_t kStatementRoom = 256 + 8 * kMaxNumberChars;

template <int P>
char* put_cone_statement(char* p, TargetRenderer target, const AxisPoint& base, double base_radius,
                         const AxisPoint& apex, double apex_radius, RememberedDot* remembered) {
  RememberedText* const position = position_of(remembered);
  RememberedText* const radius = radius_of(remembered);
  if (target == VIVID) {
    p = put_vivid_triple<P>(put_text(p, "cone = { base = "), position, base.x, base.z, base.y);
    p = put_wide<P>(put_text(p, "; base_radius = "), radius, base_radius);
    p = put_vivid_triple<P>(put_text(p, "; apex = "), position, apex.x, apex.z, apex.y);
    p = put_wide<P>(put_text(p, "; apex_radius = "), radius, apex_radius);
    return put_text(p, "; }\n");
  }
  p = put_polyray_triple<P>(put_text(p, "object { cone "), position, base.x, base.y, base.z);
  p = put_wide<P>(put_text(p, ", "), radius, base_radius);
  p = put_polyray_triple<P>(put_text(p, ", "), position, apex.x, apex.y, apex.z);
  p = put_wide<P>(put_text(p, ", "), radius, apex_radius);
  return put_text(p, " YourTexture YourTransform  }\n");
}

// One cone statement from `base` to `apex`, for Vivid (points as x, z, y) or
// Polyray. A cylinder's ends are the dots themselves, whose texts `remembered`
// may hold; a cone's computed ends pass none.
void write_cone_statement(Writer& out, int precision, TargetRenderer target, const AxisPoint& base,
                          double base_radius, const AxisPoint& apex, double apex_radius,
                          RememberedDot* remembered) {
  if (target != VIVID && target != POLYRAY) return;
  // A cone of two zero radii has no volume, and the Polyray reader refuses
  // the whole file over it; leaving it out changes no picture.
  if (writes_as_zero(base_radius, precision) && writes_as_zero(apex_radius, precision)) return;
  char* const p = out.reserve(kStatementRoom);
  out.commit(detail::at_precision(precision, [&](auto P) {
    return put_cone_statement<P()>(p, target, base, base_radius, apex, apex_radius, remembered);
  }));
}

bool point_is_finite(const AxisPoint& p) { return all_finite({p.x, p.y, p.z}); }

}  // namespace

void write_cylinder_connector(Writer& out, const RunOptions& options, const DotPair& pair,
                              const ConnectorPlacement& placement, RememberedDot* remembered) {
  const int precision = options.precision;
  const TargetRenderer target = options.target;
  const DotRecord& current = pair.current;
  const DotRecord& next = pair.next;
  if (placement.length == 0.0) return;  // no direction to point it in
  if (!all_finite({placement.length, placement.angle_about_z, placement.angle_about_y,
                   current.radius, next.radius})) {
    return;
  }
  if (target == POVRAY) {
    write_pov_connector(out, precision, [&](auto P, char* p) {
      p = put_text(p,
                   "      object {\n"
                   "         Connector_1\n");
      if (placement.length != 1.0 || current.radius != 1.0) {
        p = put_scale<P()>(put_text(p, kIndent9), placement.length, current.radius, current.radius);
      }
      return put_placing_tail<P()>(p, options.pre_texture_transforms, current, placement,
                                   remembered);
    });
    return;
  }
  const AxisPoint base{current.x, current.y, current.z};
  const AxisPoint apex{next.x, next.y, next.z};
  write_cone_statement(out, precision, target, base, current.radius, apex, next.radius, remembered);
}

void write_cone_connector(Writer& out, const RunOptions& options, const DotPair& pair,
                          const ConnectorPlacement& placement, RememberedDot* remembered) {
  const int precision = options.precision;
  const TargetRenderer target = options.target;
  const DotRecord& current = pair.current;
  const double length = placement.length;
  // Nested or internally touching spheres (or two radii at one centre) have no
  // common outer cone; the larger sphere already covers the smaller.
  if (!(length > std::fabs(current.radius - pair.next.radius))) return;
  const TangentFrustum f = compute_tangent_frustum(current.radius, pair.next.radius, length);
  if (!all_finite({f.apex_from_smaller, f.apex_from_larger, f.offset_larger, f.offset_smaller,
                   f.frustum_length, f.rim_larger, f.rim_smaller, f.axial_scale,
                   placement.angle_about_z, placement.angle_about_y})) {
    return;
  }

  if (target == POVRAY) {
    const double rim = f.current_is_larger ? f.rim_larger : f.rim_smaller;
    const double offset = f.current_is_larger ? f.offset_larger : f.offset_smaller;
    write_pov_connector(out, precision, [&](auto P, char* p) {
      p = put_text(p,
                   "      object {\n"
                   "         quadric { Connector_2 }\n"
                   "         clipped_by {\n");
      p = put_text(put_axis_plane<P()>(p, f.rim_larger), " }\n");
      p = put_text(put_axis_plane<P()>(p, f.rim_smaller), " inverse }\n");
      p = put_text(p, "         }\n");
      if (-rim != 0.0) p = put_translate<P()>(put_text(p, kIndent9), -rim, 0.0, 0.0);
      if (f.axial_scale != 1.0) p = put_scale<P()>(put_text(p, kIndent9), f.axial_scale, 1.0, 1.0);
      if (offset != 0.0) p = put_translate<P()>(put_text(p, kIndent9), -offset, 0.0, 0.0);
      if (f.current_is_larger) {
        // Turns the piece so that its large end faces the current dot.
        p = put_text(p, "         rotate    <");
        p = put_small<P(), 0>(p);
        *p++ = ' ';
        p = put_small<P(), 180>(p);
        *p++ = ' ';
        p = put_text(put_small<P(), 0>(p), ">\n");
      }
      return put_placing_tail<P()>(p, options.pre_texture_transforms, current, placement,
                                   remembered);
    });
    return;
  }
  if (target != VIVID && target != POLYRAY) return;

  const ConeRims rims = cone_rims(f);
  const AxisPoint base = place_axis_point(rims.base_at, placement, current);
  const AxisPoint apex = place_axis_point(rims.apex_at, placement, current);
  if (!point_is_finite(base) || !point_is_finite(apex)) return;
  write_cone_statement(out, precision, target, base, rims.base_radius, apex, rims.apex_radius,
                       nullptr);
}

}  // namespace klyx
