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
  /// The dots the mesh draws, for a format that tells them (the page's
  /// caption): the file's and, under --smooth `smooth`, those drawn with the
  /// ones it put in (else 0 and 0); call before finish.
  virtual void note_dots(std::uint64_t /*dots*/, std::uint64_t /*drawn*/, int /*smooth*/) {}
  /// The first view's direction (--view), in degrees, for a format that
  /// starts from one (the page); call before finish.
  virtual void note_view(double /*azimuth*/, double /*elevation*/) {}
  std::uint64_t vertex_count() const { return vertices_; }
  std::uint64_t triangle_count() const { return triangles_; }

 protected:
  std::uint64_t vertices_ = 0;
  std::uint64_t triangles_ = 0;
};

}  // namespace klyx
