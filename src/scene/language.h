// The one interface between the writing pass and a scene language.
#pragma once

#include <cstdint>

#include "dots/dot_pair.h"
#include "format/writer.h"
#include "options/run_options.h"

namespace klyx {

/// An axis-aligned box around dot spheres, from which a bounding sphere is made.
struct ExtentBox {
  double max_x = 0.0, min_x = 0.0;
  double max_y = 0.0, min_y = 0.0;
  double max_z = 0.0, min_z = 0.0;
};

/// What the walk knows of the dots at the scene's end.
struct SceneExtents {
  ExtentBox group;              // the last group's dots, radius taken as it is
  ExtentBox overall;            // every group's
  ExtentBox frame;              // every dot's whole sphere; filled only under --standalone
  std::uint64_t file_dots = 0;  // the dots read from the file, without those --smooth put in
};

/// A scene language: the five steps of the walk, called in chain order. The
/// walk decides what is written (groups, /m, /c, /p, /t, --smooth); the
/// language decides how. A language is made for one run and keeps what it
/// needs between calls (the run's options, its own caches).
class SceneLanguage {
 public:
  virtual ~SceneLanguage() = default;
  /// Everything before the first dot; `has_groups`: an empty line parts the dots.
  virtual void write_opening(Writer& scene, bool has_groups) = 0;
  /// The sphere of one dot (not called under /t).
  virtual void write_dot(Writer& scene, const DotRecord& dot) = 0;
  /// The connector from `from` to `to`, which is the dot written next or, for
  /// /c, the first dot (not called under /s).
  virtual void write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) = 0;
  /// Between the last dot of a group and the first of the next; `group`
  /// bounds the group that ends.
  virtual void write_group_break(Writer& scene, const ExtentBox& group) = 0;
  /// Everything after the last dot and the closing connection.
  virtual void write_closing(Writer& scene, bool has_groups, const SceneExtents& extents) = 0;
  /// A mesh's counts, for the summary, once it is closed; false for a scene.
  virtual bool mesh_counts(std::uint64_t& /*vertices*/, std::uint64_t& /*triangles*/) const {
    return false;
  }
};

}  // namespace klyx
