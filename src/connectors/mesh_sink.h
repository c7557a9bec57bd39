// Where the tube's mesh goes: the geometry hands each vertex and triangle to a
// sink as soon as it is made, so a mesh format can stream it out and memory
// stays flat with the number of dots.
#pragma once

#include <cstdint>

namespace klyx {

/// One mesh vertex: a point on the tube's surface, its outward unit normal, and
/// the colour of the dot it belongs to (0 to 1; ignored where a format has none).
/// Where two surfaces meet in a crease, one point is handed on twice, once with
/// each surface's normal: both carry the same `position`, the number of the
/// point (counted from 0 over the run, in the order points first appear), so a
/// format that shares positions can write it once.
struct MeshVertex {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double nx = 0.0;
  double ny = 0.0;
  double nz = 0.0;
  float r = 1.0f;
  float g = 1.0f;
  float b = 1.0f;
  std::uint32_t position = 0;
};

/// Receives a mesh in order. Vertices are numbered from 0 in the order they are
/// added, over the whole run (not per piece). A triangle only names vertices
/// already added, counter-clockwise seen from outside, and is handed the three
/// vertices too, so a format without shared vertices needs no store of its own.
/// Every piece is closed unless the run asked for open ends.
class MeshSink {
 public:
  virtual ~MeshSink() = default;
  /// A new piece (a closed part of the surface) begins.
  virtual void begin_piece() = 0;
  virtual void add_vertex(const MeshVertex& v) = 0;
  virtual void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex& va,
                            const MeshVertex& vb, const MeshVertex& vc) = 0;
  /// The piece begun last is complete.
  virtual void end_piece() = 0;
};

}  // namespace klyx
