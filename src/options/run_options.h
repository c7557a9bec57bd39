// The settings of one run, as the command line sets them: what the check pass,
// the scene writers and the number writers read, and nothing of how it was parsed.
#pragma once

#include <string>

namespace klyx {

/// The scene language a scene file is written in: a ray tracer's, or a mesh format.
enum TargetRenderer {
  POVRAY = 0,
  VIVID = 1,
  POLYRAY = 2,
  POV37 = 3,
  OBJ = 4,
  STL = 5,
  GLB = 6,
  HTML = 7
};

/// The vertices around the tube of a mesh (--sides): the least, the most, the default.
inline constexpr int kMinSides = 3;
inline constexpr int kMaxSides = 256;
inline constexpr int kDefaultSides = 16;

/// The default --view, in degrees: the direction (0.3, 0.45, 1) from the
/// object's centre.
inline constexpr double kDefaultViewAzimuth = 16.69924423399362;
inline constexpr double kDefaultViewElevation = 23.31709694027179;

/// What gives each dot its colour (--color); NO_COLOUR: one texture for the whole object.
enum ColourMode {
  NO_COLOUR = 0,
  RGB_COLOUR = 1,    ///< the dot line's red, green and blue after the radius
  VALUE_COLOUR = 2,  ///< the number after the radius, through the colour map
  CHAIN_COLOUR = 3,  ///< the dot's place along its chain, through the colour map
  GROUP_COLOUR = 4,  ///< one colour of the palette for each group
};

/// The colour map of VALUE_COLOUR and CHAIN_COLOUR (--colormap).
enum ColourMapName { VIRIDIS = 0, RAINBOW = 1 };

/// Everything the command line can set; read-only once parsed. Flags are 0 or 1.
struct RunOptions {
  std::string input_path = "KLYX.KLX";
  std::string output_path = "KLYX.POV";
  std::string object_name = "YourThing";
  TargetRenderer target = POVRAY;
  int precision = 6;
  double fudge_percent = 0.0;
  int optimized_spheres = 0;
  int no_declared_connectors = 0;
  int close_loop = 0;
  int multiple_composites = 0;
  int spheres_only = 0;
  int connectors_only = 0;
  int bounding_summary = 0;
  int cylinders_only = 0;
  int pre_texture_transforms = 0;
  int quiet = 0;
  /// -q, --quiet: nothing on standard output; the diagnostics still on standard error.
  int silent = 0;
  /// POV37 only: a camera, lights and a background follow the object.
  int standalone = 0;
  /// Dots inserted between two consecutive dots of a chain (--smooth); 0: none.
  int smooth_steps = 0;
  /// Meshes only: vertices around the tube (--sides).
  int sides = kDefaultSides;
  /// The input is an SWC tree (--swc, or a name ending in .swc in any case).
  int tree = 0;
  ColourMode colour = NO_COLOUR;
  ColourMapName colour_map = VIRIDIS;
  /// --standalone and --html only: the direction the picture is seen from
  /// (--view), in degrees: the azimuth about y from the front (+z) towards +x,
  /// the elevation above the xz plane. `view_given` 0: the default direction,
  /// the front seen a little from the right and above.
  int view_given = 0;
  double view_azimuth = kDefaultViewAzimuth;
  double view_elevation = kDefaultViewElevation;
};

}  // namespace klyx
