// Every text of a scene file in POV-Ray 3.7's own language (--pov37): one
// union of a sphere at every dot and a cylinder or tangent cone per connection,
// and with --standalone the camera, lights and background around it.
#pragma once

#include "dots/dot_pair.h"
#include "format/clause_writers.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/language.h"

namespace klyx {

/// The texts of the last two colours written under --color, each formatted
/// once: a dot's colour is written by its sphere and by both its connectors.
struct ColourMemo {
  struct Entry {
    double r = -1.0, g = -1.0, b = -1.0;  // no colour of a dot
    char text[48];
    std::size_t length = 0;
  };
  Entry entries[2];
  int next = 0;
};

/// The POV-Ray 3.7 scene language (--pov37). One union has no groups: the
/// group break writes nothing.
class Pov37Language final : public SceneLanguage {
 public:
  explicit Pov37Language(const RunOptions& options) : options_(options) {}
  void write_opening(Writer& scene, bool has_groups) override;
  void write_dot(Writer& scene, const DotRecord& dot) override;
  void write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) override;
  void write_group_break(Writer&, const ExtentBox&) override {}
  void write_closing(Writer& scene, bool has_groups, const SceneExtents& extents) override;

 private:
  const RunOptions& options_;
  // A dot's sphere and the cylinders that meet it share the dot's position
  // and radius: their texts are formatted once.
  RememberedDot remembered_;
  ColourMemo colours_;
};

// The parts of the language, for its tests.

/// The comment lines, the version lines, the texture block (unless /d) and
/// "#declare <name> =\n   union {\n".
void write_pov37_opening(Writer& out, const RunOptions& options);

/// "      sphere { <x, y, z>, |r| }\n". The texts of the position and radius are
/// copied from, or kept in, `remembered` when that is given.
void write_pov37_sphere(Writer& out, int precision, const DotRecord& dot,
                        RememberedDot* remembered = nullptr);

/// The sphere under --color: its own texture, YourTexture with the dot's colour,
/// "      sphere { <x, y, z>, r texture { YourTexture pigment { rgb <r, g, b> } } }\n",
/// the colour in linear light.
/// `memo`, when given, keeps the colour's text for the connectors.
void write_pov37_coloured_sphere(Writer& out, int precision, const DotRecord& dot,
                                 ColourMemo* memo = nullptr);

/// The connector from `from` to `to`, each radius taken by its size: a cylinder
/// with `from`'s radius when the sizes are equal or `cylinders_only`, else the
/// cone between the rims of the tangent frustum. Writes nothing where the
/// legacy connectors write nothing (no direction, nested spheres, a number
/// that is not finite), nor where both ends come out as the same text or both
/// radii as zero. `remembered` as for the sphere. `coloured` (--color):
/// YourTexture with a gradient along the axis from `from`'s colour at its
/// centre to `to`'s at its centre.
void write_pov37_connector(Writer& out, int precision, int cylinders_only, const DotRecord& from,
                           const DotRecord& to, RememberedDot* remembered = nullptr,
                           bool coloured = false, ColourMemo* memo = nullptr);

/// The union's texture and end; under `standalone` the scene that shows the
/// object, its camera framing `extents.frame` (the box around every dot's
/// sphere in the view's axes), else the line that gives the including file
/// its version back.
void write_pov37_closing(Writer& out, const RunOptions& options, const SceneExtents& extents);

/// The standalone camera: parallel rays against the view's back axis.
struct ViewFraming {
  double width = 0.0, height = 0.0;      // the object's picture across and up
  double size = 0.0;                     // its largest side, depth included; 1 for a point
  double centre[3] = {0.0, 0.0, 0.0};    // the picture's middle, in the dots' axes
  double location[3] = {0.0, 0.0, 0.0};  // in front of every sphere
};

/// The camera for `frame`, the box around every dot's sphere in the axes of
/// `axes` (x along right, y along up, z along back): centred on its x and y
/// sides, which a scene then fits to 90 % of the picture's limiting side.
ViewFraming frame_view(const ExtentBox& frame, const ViewAxes& axes);

}  // namespace klyx
