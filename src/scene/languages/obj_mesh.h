// The mesh as OBJ text: an object per piece, shared points with their normals.
#pragma once

#include <string>
#include <string_view>

#include "format/writer.h"
#include "scene/languages/mesh_encoder.h"

namespace klyx {

/// Writes "o", "v", "vn" and "f p//n q//m r//l" lines to `out` as the mesh
/// comes; numbers at `precision` decimals. A "v" line for each point and a "vn"
/// line for each vertex: where two surfaces meet in a crease, one point has a
/// normal for each, so the faces on both sides share the point. The pieces are objects named
/// `name` followed by "_1", "_2", ... `coloured` (--color): each "v" line ends
/// in its vertex's red, green and blue (sRGB, six decimals), "v x y z r g b".
class ObjMeshWriter final : public MeshEncoder {
 public:
  ObjMeshWriter(Writer& out, int precision, std::string_view name, bool coloured = false);
  void begin_piece() override;
  void add_vertex(const MeshVertex& v) override;
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex& va,
                    const MeshVertex& vb, const MeshVertex& vc) override;
  void end_piece() override {}
  /// OBJ holds nothing back: the text is complete once the last piece ended.
  void finish() override {}

 private:
  Writer& out_;
  int precision_;
  bool coloured_;
  std::string name_;
  std::uint64_t pieces_ = 0;
  std::uint64_t points_ = 0;
};

}  // namespace klyx
