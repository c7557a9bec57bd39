// What the mesh formats (and the page) share: each is a sink that writes the
// mesh it is handed to one output as it comes, and completes the file at the end.
#pragma once

#include <cstdint>

#include "connectors/mesh_sink.h"

namespace klyx {

/// A mesh format's writer. Faults (of the output, of a spool, a mesh the
/// format cannot hold) are noted on the output writer, whose close then fails.
class MeshEncoder : public MeshSink {
 public:
  /// Writes what had to wait for the end of the mesh (counts, lengths, the
  /// spooled parts). Call once, after the last piece.
  virtual void finish() = 0;
  /// Where the format's coordinates are counted from, for a format that can
  /// say so (glb: its node's translation); call before the first vertex. The
  /// others write coordinates as they are.
  virtual void set_origin(double, double, double) {}
  std::uint64_t vertex_count() const { return vertices_; }
  std::uint64_t triangle_count() const { return triangles_; }

 protected:
  std::uint64_t vertices_ = 0;
  std::uint64_t triangles_ = 0;
};

}  // namespace klyx
