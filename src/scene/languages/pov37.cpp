#include "scene/languages/pov37.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "connectors/placement.h"
#include "format/colour_map.h"
#include "format/number_format.h"

namespace klyx {
namespace {

constexpr const char kTextureBlock[] =
    "#ifndef (YourTexture)\n"
    "#declare YourTexture =\n"
    "   texture {\n"
    "      pigment { color rgb <0.556863, 0.419608, 0.137255> }\n"
    "      finish { ambient 0.12 diffuse 0.75 specular 0.6 roughness 0.015 }\n"
    "   }\n"
    "#end\n\n";

constexpr const char kUnionEnd[] =
    "      texture { YourTexture }\n"
    "   }\n\n";

// A path or name in a comment line: a line end in it would end the comment.
void put_comment_text(Writer& out, std::string_view text) {
  for (const char c : text) out.put(c == '\n' || c == '\r' ? '?' : c);
}

// "%.Nf": no blank before a positive number.
template <int P>
inline char* put_plain(char* p, double v) {
  return detail::format_fixed_at<P, false, 0>(p, v);
}

template <int P>
char* put_plain_triple(char* p, double x, double y, double z) {
  p = put_text(put_plain<P>(p, x), ", ");
  p = put_text(put_plain<P>(p, y), ", ");
  return put_plain<P>(p, z);
}

template <int P>
inline char* put_point(char* p, RememberedText* remembered, double x, double y, double z) {
  return put_remembered<P, PLAIN_TRIPLE>(p, remembered, x, y, z,
                                         [&](char* q) { return put_plain_triple<P>(q, x, y, z); });
}

template <int P>
inline char* put_radius(char* p, RememberedText* remembered, double r) {
  return put_remembered<P, PLAIN_NUMBER>(p, remembered, r, 0.0, 0.0,
                                         [&](char* q) { return put_plain<P>(q, r); });
}

// Room for one sphere, cylinder or cone line: its fixed text and at most eight
// numbers, and the copy of a remembered text past its end.
constexpr std::size_t kLineRoom = 256 + 8 * kMaxNumberChars + RememberedText::kRoom;

// Room for a connector's pigment under --color: its fixed text and thirteen numbers.
constexpr std::size_t kPigmentRoom = 160 + 13 * kMaxNumberChars;

// The pigments' numbers go through the number writer's general entry, so that
// the colourless lines keep the specialised writers inlined as they were.
char* put_number(char* p, double v, int precision) {
  return format_fixed(p, v, precision, false, 0);
}

char* put_triple(char* p, double x, double y, double z, int precision) {
  p = put_text(put_number(p, x, precision), ", ");
  p = put_text(put_number(p, y, precision), ", ");
  return put_number(p, z, precision);
}

// A colour as POV-Ray 3.7 blends it: in linear light, each part 0 to 1, always
// to six decimals (finer than any screen shows, the same at every precision of
// the geometry). A dot's colour is sRGB, as the file, the maps and the palette
// give it; a scene with assumed_gamma 1 shows the converted colour as the sRGB
// one. (POV-Ray's own "srgb" keyword would refuse to parse in a scene that sets
// its gamma after including ours.)
char* put_colour(char* p, const DotColour& c, ColourMemo* memo) {
  if (memo != nullptr) {
    for (const ColourMemo::Entry& e : memo->entries) {
      if (e.length != 0 && e.r == c.r && e.g == c.g && e.b == c.b) {
        std::memcpy(p, e.text, e.length);
        return p + e.length;
      }
    }
  }
  char* const end =
      put_triple(p, linear_from_srgb(c.r), linear_from_srgb(c.g), linear_from_srgb(c.b), 6);
  const std::size_t length = static_cast<std::size_t>(end - p);
  if (memo != nullptr && length <= sizeof memo->entries[0].text) {
    ColourMemo::Entry& e = memo->entries[memo->next];
    memo->next ^= 1;
    e.r = c.r;
    e.g = c.g;
    e.b = c.b;
    std::memcpy(e.text, p, length);
    e.length = length;
  }
  return end;
}

// " texture { YourTexture pigment { rgb <r, g, b> } }": the dot's own colour
// over YourTexture, whose finish stays.
char* put_sphere_pigment(char* p, const DotColour& c, ColourMemo* memo) {
  p = put_colour(put_text(p, " texture { YourTexture pigment { rgb <"), c, memo);
  return put_text(p, "> } }");
}

// The connector's texture: a gradient along the axis from `from`'s centre,
// from its colour at 0 to `to`'s colour at 1, `length` further on. Its
// triangle_wave, scaled to twice the length, rises from 0 at `from` to 1 at
// `to` and falls again beyond either end, so the colour has no jump where the
// connector meets a sphere. The pattern's direction is a unit vector (six
// decimals hold it); its scale holds ten decimals below 1; its start is the
// dot's centre at the run's precision, where the sphere is.
struct ConnectorPigment {
  int precision;
  const DotRecord& from;
  const DotRecord& to;
  double length;
  ColourMemo* memo;
};

char* put_connector_pigment(char* p, const ConnectorPigment& pigment) {
  const DotRecord& from = pigment.from;
  const DotRecord& to = pigment.to;
  const double length = pigment.length;
  p = put_text(p, " texture { YourTexture pigment { gradient <");
  p = put_triple(p, (to.x - from.x) / length, (to.y - from.y) / length, (to.z - from.z) / length,
                 6);
  p = put_colour(put_text(p, "> triangle_wave color_map { [0 rgb <"), from.colour, pigment.memo);
  p = put_colour(put_text(p, ">] [1 rgb <"), to.colour, pigment.memo);
  p = put_text(p, ">] } scale ");
  const double span = 2.0 * length;
  p = put_number(p, span, span >= 1.0 ? 6 : 10);
  p = put_triple(put_text(p, " translate <"), from.x, from.y, from.z, pigment.precision);
  return put_text(p, "> } }");
}

// POV-Ray stops with a fatal parse error on a cylinder or cone whose axis is
// shorter than 1e-10 as it reads the two points: the same text, "0" and "-0",
// or at precision 10 one unit apart. Ours are left out below ten times that.
constexpr double kShortestAxis = 1e-9;

// Reads the three numbers of a point's text "x, y, z" as POV-Ray does.
void read_point(const char* text, double (&v)[3]) {
  char* end = nullptr;
  for (double& c : v) {
    c = std::strtod(text, &end);
    text = end + 2;  // past ", "
  }
}

bool axis_too_short(const char* a, const char* b) {
  double pa[3], pb[3];
  read_point(a, pa);
  read_point(b, pb);
  const double dx = pb[0] - pa[0], dy = pb[1] - pa[1], dz = pb[2] - pa[2];
  return !(std::sqrt(dx * dx + dy * dy + dz * dz) >= kShortestAxis);
}

// Writes "      <shape> { <a>, [ra, ]<b>, rb }\n" and tells in `written`
// whether POV-Ray can read it: an axis long enough and not both radii zero
// (no volume). `put_a` and `put_b` write the two points, which lie `distance`
// apart before they are rounded to the precision.
template <int P, typename PutA, typename PutB>
char* put_connector_line(char* const start, bool is_cone, double distance, PutA&& put_a,
                         double radius_a, RememberedText* radius_memory, PutB&& put_b,
                         double radius_b, const ConnectorPigment* pigment, bool* written) {
  char* p = is_cone ? put_text(start, "      cone { <") : put_text(start, "      cylinder { <");
  const char* const a = p;
  p = put_a(p);
  if (is_cone) {
    p = put_plain<P>(put_text(p, ">, "), radius_a);
    p = put_text(p, ", <");
  } else {
    p = put_text(p, ">, <");
  }
  const char* const b = p;
  p = put_b(p);
  p = put_text(p, ">, ");
  p = is_cone ? put_plain<P>(p, radius_b) : put_radius<P>(p, radius_memory, radius_b);
  if (pigment != nullptr) p = put_connector_pigment(p, *pigment);
  p = put_text(p, " }\n");
  const bool no_volume = writes_as_zero(radius_b, P) && (!is_cone || writes_as_zero(radius_a, P));
  // Rounding moves each point by at most half a unit of the last place per
  // axis; only points that close to each other are read back.
  constexpr double kUnit = 1.0 / static_cast<double>(detail::kPowersOfTen[P]);
  const bool near = !(distance > 2.0 * kUnit + kShortestAxis);
  *written = !no_volume && !(near && axis_too_short(a, b));
  return p;
}

bool all_finite(std::initializer_list<double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

void put_camera_number(Writer& out, double v) {
  // Standard notation with enough digits for any size of scene; POV-Ray reads
  // exponents, and the camera is written once.
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%.9g", v);
  out.put(std::string_view(text, static_cast<std::size_t>(n)));
}

void put_camera_vector(Writer& out, const double (&v)[3]) {
  out.put('<');
  put_camera_number(out, v[0]);
  out.put(", ");
  put_camera_number(out, v[1]);
  out.put(", ");
  put_camera_number(out, v[2]);
  out.put('>');
}

// A camera axis to the last bit: POV-Ray warns of camera vectors that are
// not perpendicular at nine digits.
void put_axis_vector(Writer& out, const double (&v)[3]) {
  char text[128];
  const int n = std::snprintf(text, sizeof text, "<%.17g, %.17g, %.17g>", v[0], v[1], v[2]);
  out.put(std::string_view(text, static_cast<std::size_t>(n)));
}

void write_standalone_scene(Writer& out, const RunOptions& options, const ExtentBox& frame,
                            const double (&origin)[3]) {
  const ViewAxes axes = view_axes(options);
  // POV-Ray works at ordinary sizes: it loses the shape of a small thing far
  // from the origin, and of one far smaller or larger than a unit. Such a
  // chain is shown moved to the origin and scaled to about one unit.
  const double hx = (frame.max_x - frame.min_x) / 2, hy = (frame.max_y - frame.min_y) / 2,
               hz = (frame.max_z - frame.min_z) / 2;
  const double box_radius = std::sqrt(hx * hx + hy * hy + hz * hz);
  const double mid[3] = {(frame.min_x + frame.max_x) / 2, (frame.min_y + frame.max_y) / 2,
                         (frame.min_z + frame.max_z) / 2};
  double centre[3];
  for (int k = 0; k < 3; ++k) {
    centre[k] = origin[k] + mid[0] * axes.right[k] + mid[1] * axes.up[k] + mid[2] * axes.back[k];
  }
  const double farthest =
      std::fmax(std::fabs(centre[0]), std::fmax(std::fabs(centre[1]), std::fabs(centre[2])));
  const bool rescaled =
      box_radius > 0.0 && (box_radius < 1e-3 || box_radius > 1e7 || farthest > 1e7 * box_radius);
  const double scale = 1.0 / box_radius;
  const ExtentBox shown = rescaled ? ExtentBox{hx * scale,  -hx * scale, hy * scale,
                                               -hy * scale, hz * scale,  -hz * scale}
                                   : frame;
  ViewFraming view = frame_view(shown, axes);
  if (!rescaled) {
    for (int k = 0; k < 3; ++k) {
      view.centre[k] += origin[k];
      view.location[k] += origin[k];
    }
  }
  const double s = view.size;
  double key[3], fill[3], direction[3];
  for (int k = 0; k < 3; ++k) {
    key[k] = view.centre[k] + s * (2.5 * axes.back[k] - 2.0 * axes.right[k] + 3.0 * axes.up[k]);
    fill[k] = view.centre[k] + s * (2.5 * axes.back[k] + 2.5 * axes.right[k] - 0.75 * axes.up[k]);
    direction[k] = -axes.back[k];
  }
  out.put(
      "global_settings { assumed_gamma 1.0 }\n"
      "background { color rgb <0.92, 0.93, 0.95> }\n"
      "// Seen from azimuth ");
  put_camera_number(out, options.view_azimuth);
  out.put(", elevation ");
  put_camera_number(out, options.view_elevation);
  out.put(
      ",\n"
      "// along parallel rays; x, y and z right-handed, as the dots are.\n"
      "camera {\n"
      "   orthographic\n"
      "   location ");
  put_camera_vector(out, view.location);
  out.put("\n   direction ");
  put_axis_vector(out, direction);
  // Whatever the picture's shape, the side that limits the object gets 90 %
  // of it and the pixels stay square.
  out.put("\n   right ");
  put_axis_vector(out, axes.right);
  out.put(" * max(");
  put_camera_number(out, view.width);
  out.put(", ");
  put_camera_number(out, view.height);
  out.put(" * image_width / image_height) / 0.9\n   up ");
  put_axis_vector(out, axes.up);
  out.put(" * max(");
  put_camera_number(out, view.height);
  out.put(", ");
  put_camera_number(out, view.width);
  out.put(" * image_height / image_width) / 0.9\n}\nlight_source { ");
  put_camera_vector(out, key);
  out.put(" color rgb 1 }\nlight_source { ");
  put_camera_vector(out, fill);
  out.put(" color rgb 0.35 shadowless }\n\nobject { ");
  out.put(options.object_name);
  if (rescaled) {
    const double to_origin[3] = {-centre[0], -centre[1], -centre[2]};
    out.put(" translate ");
    put_camera_vector(out, to_origin);
    out.put(" scale ");
    put_camera_number(out, scale);
  }
  out.put(" }\n");
}

}  // namespace

void write_pov37_opening(Writer& out, const RunOptions& options) {
  out.put("// POV-Ray 3.7 scene file generated by Klyxmaker v2.0\n// Declares ");
  put_comment_text(out, options.object_name);
  out.put(": a sphere at every dot, joined by cylinders and tangent cones.\n");
  if (options.standalone == 1) {
    // The main file of a render must begin with its version.
    out.put("// A complete scene: render it with povray +W640 +H480 ");
    put_comment_text(out, options.output_path);
    out.put("\n#version 3.7;\n\n");
  } else {
    // Included from a scene of any version, and giving that version back.
    out.put("// Use it with #include \"");
    put_comment_text(out, options.output_path);
    out.put("\" and object { ");
    put_comment_text(out, options.object_name);
    out.put(
        " }.\n"
        "#declare Klyx_Saved_Version = version;\n"
        "#version 3.7;\n\n");
  }
  if (options.no_declared_connectors != 1) out.put(kTextureBlock);
  out.put("#declare ");
  out.put(options.object_name);
  out.put(" =\n   union {\n");
}

// Flattened: with the colour texts beside it in this file, the compiler stops
// inlining the radius writer here, which costs the plain --pov37 run 1 % more
// instructions; the sphere is the run's most frequent line.
[[gnu::flatten]] void write_pov37_sphere(Writer& out, int precision, const DotRecord& dot,
                                         RememberedDot* remembered) {
  char* const start = out.reserve(kLineRoom);
  out.commit(detail::at_precision(precision, [&](auto P) {
    char* p = put_point<P()>(put_text(start, "      sphere { <"), position_of(remembered), dot.x,
                             dot.y, dot.z);
    // By its size, as the legacy scene scales its unit sphere: POV-Ray 3.7
    // draws no sphere of a negative radius (its cylinders it draws either way).
    p = put_radius<P()>(put_text(p, ">, "), radius_of(remembered), std::fabs(dot.radius));
    return put_text(p, " }\n");
  }));
}

void write_pov37_coloured_sphere(Writer& out, int precision, const DotRecord& dot,
                                 ColourMemo* memo) {
  char* p = out.reserve(kLineRoom + kPigmentRoom);
  p = put_triple(put_text(p, "      sphere { <"), dot.x, dot.y, dot.z, precision);
  p = put_number(put_text(p, ">, "), std::fabs(dot.radius), precision);  // by its size, as above
  out.commit(put_text(put_sphere_pigment(p, dot.colour, memo), " }\n"));
}

void write_pov37_connector(Writer& out, int precision, int cylinders_only, const DotRecord& from,
                           const DotRecord& to, RememberedDot* remembered, bool coloured,
                           ColourMemo* memo) {
  // Every radius by its size, as the sphere's and the mesh's: a connector
  // from -1 to 1 is a cylinder of radius 1.
  const double from_radius = std::fabs(from.radius);
  const double to_radius = std::fabs(to.radius);
  // The length as every connector computes it, bit for bit.
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  const double dz = to.z - from.z;
  const double length = vector_length(std::fabs(dx), std::fabs(dy), std::fabs(dz));
  char* const start = out.reserve(coloured ? kLineRoom + kPigmentRoom : kLineRoom);
  bool written = false;
  // Nothing after the radius without --color.
  const ConnectorPigment colours{precision, from, to, length, memo};
  const ConnectorPigment* const pigment = coloured ? &colours : nullptr;

  if (from_radius == to_radius || cylinders_only == 1) {
    if (length == 0.0) return;  // no direction to point it in
    if (!all_finite({length, from_radius, to_radius})) return;
    RememberedText* const position = position_of(remembered);
    char* const end = detail::at_precision(precision, [&](auto P) {
      return put_connector_line<P()>(
          start, false, length,
          [&](char* p) { return put_point<P()>(p, position, from.x, from.y, from.z); }, 0.0,
          radius_of(remembered),
          [&](char* p) { return put_point<P()>(p, position, to.x, to.y, to.z); }, from_radius,
          pigment, &written);
    });
    if (written) out.commit(end);
    return;
  }

  // Nested or internally touching spheres have no common outer cone; the
  // larger sphere already covers the smaller.
  if (!(length > std::fabs(from_radius - to_radius))) return;
  const TangentFrustum f = compute_tangent_frustum(from_radius, to_radius, length);
  if (!all_finite({f.apex_from_smaller, f.apex_from_larger, f.offset_larger, f.offset_smaller,
                   f.frustum_length, f.rim_larger, f.rim_smaller, f.axial_scale})) {
    return;
  }
  // The rims' distances from `from` along the axis, as the cone statements of
  // the other scene languages place them; the larger rim is the base when
  // `from` is the larger dot.
  const ConeRims rims = cone_rims(f);
  // Points on the line between the centres: no angles needed.
  const double base_t = rims.base_at / length;
  const double apex_t = rims.apex_at / length;
  const double base[3] = {from.x + dx * base_t, from.y + dy * base_t, from.z + dz * base_t};
  const double apex[3] = {from.x + dx * apex_t, from.y + dy * apex_t, from.z + dz * apex_t};
  if (!all_finite({base[0], base[1], base[2], apex[0], apex[1], apex[2]})) return;
  char* const end = detail::at_precision(precision, [&](auto P) {
    return put_connector_line<P()>(
        start, true, vector_length(apex[0] - base[0], apex[1] - base[1], apex[2] - base[2]),
        [&](char* p) { return put_plain_triple<P()>(p, base[0], base[1], base[2]); },
        rims.base_radius, nullptr,
        [&](char* p) { return put_plain_triple<P()>(p, apex[0], apex[1], apex[2]); },
        rims.apex_radius, pigment, &written);
  });
  if (written) out.commit(end);
}

void write_pov37_closing(Writer& out, const RunOptions& options, const SceneExtents& extents) {
  out.put(kUnionEnd);
  if (options.standalone == 1) {
    write_standalone_scene(out, options, extents.frame, extents.frame_origin);
  } else {
    out.put("#version Klyx_Saved_Version;\n");
  }
}

ViewFraming frame_view(const ExtentBox& frame, const ViewAxes& axes) {
  ViewFraming view;
  view.width = frame.max_x - frame.min_x;
  view.height = frame.max_y - frame.min_y;
  const double depth = frame.max_z - frame.min_z;
  view.size = std::fmax(view.width, std::fmax(view.height, depth));
  if (!(view.size > 0.0)) view.size = 1.0;  // one dot of radius 0: any frame shows it
  if (!(view.width > 0.0) && !(view.height > 0.0)) view.width = view.height = view.size;
  const double mid[3] = {(frame.min_x + frame.max_x) / 2, (frame.min_y + frame.max_y) / 2,
                         (frame.min_z + frame.max_z) / 2};
  // In front of the nearest sphere: parallel rays start at the camera.
  const double ahead = depth / 2 + view.size;
  for (int k = 0; k < 3; ++k) {
    view.centre[k] = mid[0] * axes.right[k] + mid[1] * axes.up[k] + mid[2] * axes.back[k];
    view.location[k] = view.centre[k] + ahead * axes.back[k];
  }
  return view;
}

void Pov37Language::write_opening(Writer& scene, bool /*has_groups*/) {
  write_pov37_opening(scene, options_);
}

void Pov37Language::write_dot(Writer& scene, const DotRecord& dot) {
  if (options_.colour != NO_COLOUR) {
    write_pov37_coloured_sphere(scene, options_.precision, dot, &colours_);
  } else {
    write_pov37_sphere(scene, options_.precision, dot, &remembered_);
  }
}

void Pov37Language::write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) {
  write_pov37_connector(scene, options_.precision, options_.cylinders_only, from, to, &remembered_,
                        options_.colour != NO_COLOUR, &colours_);
}

void Pov37Language::write_closing(Writer& scene, bool /*has_groups*/, const SceneExtents& extents) {
  write_pov37_closing(scene, options_, extents);
}

}  // namespace klyx
