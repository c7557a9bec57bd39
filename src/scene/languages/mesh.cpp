#include "scene/languages/mesh.h"

#include "scene/languages/glb_mesh.h"
#include "scene/languages/obj_mesh.h"
#include "scene/languages/stl_mesh.h"

namespace klyx {

std::unique_ptr<MeshEncoder> make_mesh_encoder(Writer& out, const RunOptions& options) {
  switch (options.target) {
    case STL:
      return std::make_unique<StlMeshWriter>(out);
    case GLB:
      return std::make_unique<GlbMeshWriter>(out, options.object_name);
    default:
      return std::make_unique<ObjMeshWriter>(out, options.precision, options.object_name);
  }
}

void MeshLanguage::write_opening(Writer& scene, bool) {
  encoder_ = make_mesh_encoder(scene, options_);
  TubeOptions tube;
  tube.sides = options_.sides;
  tube.caps = options_.connectors_only != 1;
  tube.closed = options_.close_loop == 1;
  tube.cylinders = options_.cylinders_only == 1;
  tube_begin(builder_, tube, *encoder_);
}

void MeshLanguage::write_dot(Writer&, const DotRecord& dot) { tube_dot(builder_, dot); }

void MeshLanguage::write_connection(Writer&, const DotRecord& from, const DotRecord& to) {
  tube_connect(builder_, from, to);
}

// Without /m the chain runs on through the empty line: nothing ends there.
void MeshLanguage::write_group_break(Writer&, const ExtentBox&) {
  if (options_.multiple_composites == 1) tube_group_break(builder_);
}

void MeshLanguage::write_closing(Writer&, bool, const SceneExtents&) {
  tube_finish(builder_);
  encoder_->finish();
}

bool MeshLanguage::mesh_counts(std::uint64_t& vertices, std::uint64_t& triangles) const {
  if (encoder_ == nullptr) return false;
  vertices = encoder_->vertex_count();
  triangles = encoder_->triangle_count();
  return true;
}

}  // namespace klyx
