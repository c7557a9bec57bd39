// The mesh kept in memory as flat arrays, for a caller that wants the tube
// itself rather than a file of it (a language binding, a page).
#pragma once

#include <cstdint>
#include <vector>

#include "connectors/mesh_sink.h"

namespace klyx {

/// A mesh as arrays: three float32 per vertex for its position, its normal and
/// (when coloured) its colour as the dot gave it (sRGB, 0 to 1); three vertex
/// numbers per triangle, counter-clockwise seen from outside. `volume` and
/// `area` are summed over the triangles in double from the exact vertices.
struct MeshArrays {
  std::vector<float> positions;
  std::vector<float> normals;
  std::vector<float> colours;
  std::vector<std::uint32_t> faces;
  double volume = 0.0;
  double area = 0.0;
  std::uint64_t pieces = 0;
};

/// Keeps the mesh it is handed in `out`, which must outlive it; `coloured`:
/// keep each vertex's colour too. Room for `expected_vertices` and
/// `expected_triangles` is taken at the start, so a good guess spares the
/// copies of a growing array (room never touched costs no memory).
class MeshArrayWriter final : public MeshSink {
 public:
  MeshArrayWriter(MeshArrays& out, bool coloured, std::uint64_t expected_vertices = 0,
                  std::uint64_t expected_triangles = 0);
  void begin_piece() override { ++out_.pieces; }
  void add_vertex(const MeshVertex& v) override;
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex& va,
                    const MeshVertex& vb, const MeshVertex& vc) override;
  void end_piece() override {}

 private:
  MeshArrays& out_;
  bool coloured_;
  bool has_origin_ = false;
  MeshVertex origin_;  // the first triangle's first vertex
};

}  // namespace klyx
