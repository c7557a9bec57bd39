// The mesh formats as scene languages (--obj, --stl, --glb, --html): the walk's steps
// build the tube as triangles, which the format's writer streams to the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "connectors/sphere_union.h"
#include "connectors/tube_mesh.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/language.h"
#include "scene/languages/mesh_encoder.h"

namespace klyx {

/// The writer of the mesh format `target` (OBJ, STL or GLB) on `out`
/// (scene/language.cpp).
std::unique_ptr<MeshEncoder> make_mesh_encoder(Writer& out, const RunOptions& options);

/// A mesh language: every dot and connection goes to the tube builder; the
/// builder's vertices and triangles go to the writer of `options.target`.
/// Options that only shape ray-tracer text (/s, /d, /b, /f, /sc) change nothing;
/// /c1 makes every connector a cylinder of its first dot's radius, as in the
/// scenes. The mesh is the surface of the union of what the walk draws, its
/// joints cut where their connectors meet; under /p the spheres are kept
/// until the end (or the group's, under /m) and cut where they overlap.
class MeshLanguage final : public SceneLanguage {
 public:
  /// The format's writer is made when the walk opens (make_mesh_encoder).
  explicit MeshLanguage(const RunOptions& options) : options_(options), make_(make_mesh_encoder) {}
  /// Hands the mesh to `sink` (which must outlive it) instead of the writer
  /// of `options.target`; the scene Writer then gets nothing.
  MeshLanguage(const RunOptions& options, MeshSink& sink) : options_(options), sink_(&sink) {}
  /// The mesh goes to `encoder`, which the caller keeps, whatever the target;
  /// it is told the dots and finished as the format's writer would be.
  MeshLanguage(const RunOptions& options, MeshEncoder& encoder)
      : options_(options), encoder_(&encoder), sink_(&encoder) {}
  void write_opening(Writer& scene, bool has_groups) override;
  void write_dot(Writer& scene, const DotRecord& dot) override;
  void write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) override;
  void write_branch_point(Writer& scene, const DotRecord& at, const DotRecord* next,
                          std::size_t count) override;
  void write_group_break(Writer& scene, const ExtentBox& group) override;
  void write_closing(Writer& scene, bool has_groups, const SceneExtents& extents) override;
  bool mesh_counts(std::uint64_t& vertices, std::uint64_t& triangles) const override;

 private:
  // The tests start the builder's numbering near the 32-bit limit through it.
  friend struct MeshLanguageProbe;
  const RunOptions& options_;
  std::unique_ptr<MeshEncoder> (*make_)(Writer&, const RunOptions&) = nullptr;
  std::unique_ptr<MeshEncoder> owned_;  // the file format's, made at the opening
  MeshEncoder* encoder_ = nullptr;      // the format's or the caller's, told the dots
  MeshSink* sink_ = nullptr;            // where the tube goes: the encoder, or the caller's
  TubeBuilder builder_;
  // Under /p: the spheres of the run (or of the group, under /m), cut
  // against each other once all are known.
  SphereField spheres_;
  std::uint64_t dots_ = 0;             // the dots drawn, for the page's caption
  std::optional<DotRecord> last_end_;  // under /t: where the last connection ended
  DotRecord chain_first_;              // under /t: where its chain began
  bool placed_ = false;                // the first dot has chosen the mesh's origin

  // Before a dot goes to the builder: false (the run failing) when float32
  // cannot hold it where the format must write it as it is.
  bool fits_float32(Writer& scene, const DotRecord& dot);
};

/// True when rounding to float32 could move a point of `dot`'s sphere by more
/// than 1 % of its radius (a dot far from 0 for its size).
bool float32_moves_dot(const DotRecord& dot);

}  // namespace klyx
