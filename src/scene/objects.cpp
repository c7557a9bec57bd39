/*
 * Writes the text of the declared object, from its opening through the group blocks and the sphere
 * of each dot to the closing bounds. A sphere clause branches on the run's target and is formatted
 * by templates that take the precision as a constant. The openings and closings pair up through
 * their braces, so both halves of a pair need the same options. With spheres_only the dots are
 * bare shapes in one union, and the group's closing supplies the texture and transforms that
 * otherwise stand in each dot's own object.
 */
#include "scene/objects.h"

#include "format/clause_writers.h"

namespace klyx {
namespace {

// The two transform texts differ only in indentation, so a change to one belongs in the other too.
constexpr const char kTransformsAt9[] =
    "         translate < transx1 transy1 transz1 >\n"
    "         scale     < scalex1 scaley1 scalez1 >\n"
    "         translate < transx2 transy2 transz2 >\n";
constexpr const char kTransformsAt6[] =
    "      translate < transx1 transy1 transz1 >\n"
    "      scale     < scalex1 scaley1 scalez1 >\n"
    "      translate < transx2 transy2 transz2 >\n";

// Room for one sphere object: its fixed lines and at most four numbers.
constexpr std::size_t kSphereRoom = 512 + 4 * kMaxNumberChars;

// Gives the bare shape, a sphere statement or a scaled and moved unit quadric, without a texture.
// Just the position's text goes through the remembered dot here; the radius is formatted anew.
template <int P>
char* put_pov_shape_lines(char* p, const RunOptions& options, const DotRecord& dot,
                          RememberedDot* remembered) {
  RememberedText* const position = position_of(remembered);
  if (options.optimized_spheres == 1) {
    return put_pov_sphere<P>(put_text(p, "         "), position, dot.x, dot.y, dot.z, dot.radius);
  }
  p = put_text(p,
               "         quadric {\n"
               "            Dot\n");
  // The test is on the unrounded value: radius 1 gets no scale line, while 1.0000001 gets one even
  // if it prints as 1.000000 at precision 6.
  if (dot.radius != 1.0) {
    p = put_scale<P>(put_text(p, "            "), dot.radius, dot.radius, dot.radius);
  }
  // One coordinate other than zero is enough for the whole line; a dot at the origin, minus zero
  // included, needs no move.
  if (dot.x != 0.0 || dot.y != 0.0 || dot.z != 0.0) {
    p = put_translate<P>(put_text(p, "            "), position, dot.x, dot.y, dot.z);
  }
  return put_text(p, "         }\n");
}

template <int P>
char* put_pov_sphere_clause(char* p, const RunOptions& options, const DotRecord& dot,
                            RememberedDot* remembered) {
  // Inside a union the shape stands alone, as write_group_closing adds the texture once for all of
  // them.
  if (options.spheres_only == 1) return put_pov_shape_lines<P>(p, options, dot, remembered);
  p = put_pov_shape_lines<P>(put_text(p, "      object {\n"), options, dot, remembered);
  // These must come before the texture: POV-Ray applies a transform to the textures already given,
  // so placed after it they would move the texture as well.
  if (options.pre_texture_transforms == 1) p = put_text(p, kTransformsAt9);
  return put_text(p,
                  "         texture { YourTexture }\n"
                  "      }\n");
}

// A Vivid or Polyray sphere statement.
template <int P>
char* put_other_sphere(char* p, TargetRenderer target, const DotRecord& dot,
                       RememberedDot* remembered) {
  RememberedText* const position = position_of(remembered);
  RememberedText* const radius = radius_of(remembered);
  if (target == VIVID) {
    // Vivid gets y and z exchanged: a dot at (1, 2, 3) is handed over as 1, 3, 2.
    p = put_vivid_triple<P>(put_text(p, "sphere = { center = "), position, dot.x, dot.z, dot.y);
    p = put_wide<P>(put_text(p, "; radius = "), radius, dot.radius);
    return put_text(p, "; }\n");
  }
  p = put_polyray_triple<P>(put_text(p, "object { sphere "), position, dot.x, dot.y, dot.z);
  p = put_wide<P>(put_text(p, ", "), radius, dot.radius);
  return put_text(p, " YourTexture YourTransform }\n");
}

// The run's style of a group block's bounds (`inner`) or the outer composite's.
void write_bounds_of(Writer& out, const RunOptions& options, bool inner, const ExtentBox& box) {
  BoundsStyle style;
  style.precision = options.precision;
  style.fudge_percent = options.fudge_percent;
  style.inner = inner;
  // These options count as on only at exactly 1; another value leaves them off.
  style.optimized_spheres = options.optimized_spheres == 1;
  style.pre_texture_transforms = options.pre_texture_transforms == 1;
  style.summary = options.bounding_summary == 1;
  write_bounds(out, box, style);
}

}  // namespace

void write_sphere_clause(Writer& out, const RunOptions& options, const DotRecord& dot,
                         RememberedDot* remembered) {
  const int precision = options.precision;
  switch (options.target) {
    case POVRAY: {
      // One reservation and one choice of precision for the whole object.
      char* const p = out.reserve(kSphereRoom);
      // P() makes the run's precision a compile-time constant for the templates, and the pointer
      // they return, just past the last character, tells commit where the text ends.
      out.commit(detail::at_precision(precision, [&](auto P) {
        return put_pov_sphere_clause<P()>(p, options, dot, remembered);
      }));
      return;
    }
    case VIVID:
    case POLYRAY: {
      char* const p = out.reserve(kSphereRoom);
      out.commit(detail::at_precision(precision, [&](auto P) {
        return put_other_sphere<P()>(p, options.target, dot, remembered);
      }));
      return;
    }
    case POV37:
      return;  // the POV-Ray 3.7 writer's
  }
}

void write_object_opening(Writer& out, const RunOptions& options, bool has_groups) {
  out.put("#declare ");
  out.put(options.object_name);
  out.put(" =");
  // Without groups no brace is opened here, so write_object_closing, which writes one, belongs
  // only to an object with groups.
  out.put(has_groups ? " composite {\n" : "\n");
}

void write_group_opening(Writer& out, const RunOptions& options) {
  if (options.spheres_only == 1) {
    // Opens two braces where the composite opens one; write_group_closing closes the extra one
    // first.
    out.put("   object {\n");
    out.put("      union {\n");
  } else {
    out.put("   composite {\n");
  }
}

void write_group_closing(Writer& out, const RunOptions& options, const ExtentBox& box,
                         GroupEnd place) {
  if (options.spheres_only == 1) {
    // Ends the union but not the object, so the transforms, texture and bounds that follow apply
    // to the group as a whole.
    out.put("      }\n");
    if (options.pre_texture_transforms == 1) {
      out.put(place == GroupEnd::GROUP_BREAK ? kTransformsAt6 : kTransformsAt9);
    }
    out.put("      texture { YourTexture }\n");
  }
  write_bounds_of(out, options, true, box);
  out.put("   }\n\n");
}

void write_object_closing(Writer& out, const RunOptions& options, const ExtentBox& box) {
  write_bounds_of(out, options, false, box);
  out.put("}\n");
}

}  // namespace klyx
