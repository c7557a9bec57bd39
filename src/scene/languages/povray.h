// Every text of a scene file in the legacy POV-Ray language (the default): the
// declared quadrics, one composite per group of a sphere object at every dot
// and a placed quadric per connection, each block with its bounding sphere.
#pragma once

#include "connectors/placement.h"
#include "dots/dot_pair.h"
#include "format/clause_writers.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/language.h"

namespace klyx {

/// The legacy POV-Ray scene language.
class PovrayLanguage final : public SceneLanguage {
 public:
  explicit PovrayLanguage(const RunOptions& options) : options_(options) {}
  /// The comment box, the declarations (unless /d), "#declare <name> =" and
  /// the first group's opening.
  void write_opening(Writer& scene, bool has_groups) override;
  /// The sphere object of one dot.
  void write_dot(Writer& scene, const DotRecord& dot) override;
  /// The placed cylinder or tangent cone piece.
  void write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) override;
  /// Closes one group block and opens the next.
  void write_group_break(Writer& scene, const ExtentBox& group) override;
  /// Closes the last group block and, with groups, the outer composite.
  void write_closing(Writer& scene, bool has_groups, const SceneExtents& extents) override;

 private:
  const RunOptions& options_;
  DotPair pair_;
  ConnectorPlacement placement_;
  // A dot's sphere and the connectors that meet it share the dot's position
  // and radius: their texts are formatted once.
  RememberedDot remembered_;
};

/// Why a group block closes: an empty line follows, or the file ends.
enum class GroupEnd { GROUP_BREAK, END_OF_FILE };

/// How a bounded_by block is written.
struct BoundsStyle {
  int precision = 6;
  double fudge_percent = 0.0;  // the sphere's enlargement
  bool inner = true;           // a group block's; else the outer composite's
  bool optimized_spheres = false;
  bool pre_texture_transforms = false;
  bool summary = false;  // the comment with the fudge factor and the box
};

// The parts of the language, for its tests.

/// The bounded_by block of the sphere around `box`.
void write_bounds(Writer& out, const ExtentBox& box, const BoundsStyle& style);
/// The sphere object of one dot. The texts of its position and radius are
/// copied from, or kept in, `remembered` when that is given.
void write_sphere_clause(Writer& out, const RunOptions& options, const DotRecord& dot,
                         RememberedDot* remembered = nullptr);
/// "#declare <name> =", with " composite {" when the dots come in groups.
void write_object_opening(Writer& out, const RunOptions& options, bool has_groups);
/// The first lines of a group block.
void write_group_opening(Writer& out, const RunOptions& options);
/// The last lines of a group block, with the bounds of `box`.
void write_group_closing(Writer& out, const RunOptions& options, const ExtentBox& box,
                         GroupEnd place);
/// The outer composite's bounds and closing brace.
void write_object_closing(Writer& out, const RunOptions& options, const ExtentBox& box);

}  // namespace klyx
