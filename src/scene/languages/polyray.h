// Every text of a scene file in the Polyray language (/x): its declarations, a
// sphere object at every dot and a cone object per connection.
#pragma once

#include "connectors/placement.h"
#include "dots/dot_pair.h"
#include "format/clause_writers.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/language.h"

namespace klyx {

/// The Polyray scene language. It has no groups: the group break and the closing
/// write nothing.
class PolyrayLanguage final : public SceneLanguage {
 public:
  explicit PolyrayLanguage(const RunOptions& options) : options_(options) {}
  void write_opening(Writer& scene, bool has_groups) override;
  void write_dot(Writer& scene, const DotRecord& dot) override;
  /// One cone statement from centre to centre for equal radii (or /c1), else
  /// between the tangent frustum's rims; none for two radii written as zero,
  /// nor for two written as the same negative number.
  void write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) override;
  void write_group_break(Writer&, const ExtentBox&) override {}
  void write_closing(Writer&, bool, const SceneExtents&) override {}

 private:
  const RunOptions& options_;
  DotPair pair_;
  ConnectorPlacement placement_;
  // A dot's sphere and the cylinders that meet it share the dot's position
  // and radius: their texts are formatted once.
  RememberedDot remembered_;
};

}  // namespace klyx
