// What the tests ask of a triangle mesh, measured on the mesh alone: read from
// an OBJ, STL or glb file or taken from the tube builder's sink, it is closed
// and oriented or not, falls into so many shells, bounds so much volume, winds
// so many times around a point, and has so many pairs of triangles that cross
// (found with CGAL's exact predicates when CGAL was there at build time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "connectors/mesh_sink.h"
#include "tube_union.h"

namespace klyx_test {

struct TriangleMesh {
  std::vector<Vec3> points;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

/// An OBJ's "v" and "f" lines (1-based, "a//a" or "a" corners).
TriangleMesh read_obj(const std::string& text);
/// A binary STL, its corners welded where their float32 positions are equal, as
/// slicers read it.
TriangleMesh read_stl(const std::string& bytes);
/// A glb's one mesh: every primitive's POSITION and indices.
TriangleMesh read_glb(const std::string& bytes);

/// Keeps what the tube builder hands on.
class MeshCollector : public klyx::MeshSink {
 public:
  TriangleMesh mesh;
  int pieces = 0;
  void begin_piece() override { ++pieces; }
  void add_vertex(const klyx::MeshVertex& v) override { mesh.points.push_back({v.x, v.y, v.z}); }
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const klyx::MeshVertex&,
                    const klyx::MeshVertex&, const klyx::MeshVertex&) override {
    mesh.triangles.push_back({a, b, c});
  }
  void end_piece() override {}
};

/// The shell of every triangle (triangles that share an edge share a shell),
/// numbered from 0; `count` gets the number of shells.
std::vector<int> shell_of_triangles(const TriangleMesh& mesh, int* count);

/// The triangles of `mesh` whose entry in `which` equals `value`, with the points they use.
TriangleMesh part_of(const TriangleMesh& mesh, const std::vector<int>& which, int value);

/// Generalised winding number at x: the triangles' signed solid angles over 4 pi.
double winding_number(const TriangleMesh& mesh, const Vec3& x);

/// Whether the crossing test could run (CGAL was found at build time).
bool can_find_crossings();

struct MeshReport {
  std::size_t triangles = 0;
  /// Directed edges used more than once, and those whose reverse is not used
  /// exactly once: both 0 when every edge is in two triangles, once each way.
  std::size_t repeated_edges = 0;
  std::size_t unpaired_edges = 0;
  /// Triangles with two corners alike or of (nearly) nought area.
  std::size_t degenerate = 0;
  int shells = 0;
  /// Shells whose signed volume is not positive: turned inside out.
  int inward_shells = 0;
  /// The signed volume (divergence theorem).
  double volume = 0.0;
  /// Pairs of triangles that cross or overlap beyond what they share; -1 when
  /// not counted (no CGAL, or the triangles do not form a polygon mesh).
  long long crossing_pairs = -1;
  bool closed() const { return repeated_edges == 0 && unpaired_edges == 0; }
};

/// Everything above; `count_crossings` false skips the (slower) crossing test.
MeshReport check_mesh(const TriangleMesh& mesh, bool count_crossings = true);

}  // namespace klyx_test
