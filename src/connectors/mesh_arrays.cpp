#include "connectors/mesh_arrays.h"

#include <cmath>

namespace klyx {

MeshArrayWriter::MeshArrayWriter(MeshArrays& out, bool coloured, std::uint64_t expected_vertices,
                                 std::uint64_t expected_triangles)
    : out_(out), coloured_(coloured) {
  out_.positions.reserve(3 * expected_vertices);
  out_.normals.reserve(3 * expected_vertices);
  if (coloured_) out_.colours.reserve(3 * expected_vertices);
  out_.faces.reserve(3 * expected_triangles);
}

void MeshArrayWriter::add_vertex(const MeshVertex& v) {
  out_.positions.insert(out_.positions.end(), {static_cast<float>(v.x), static_cast<float>(v.y),
                                               static_cast<float>(v.z)});
  out_.normals.insert(out_.normals.end(), {static_cast<float>(v.nx), static_cast<float>(v.ny),
                                           static_cast<float>(v.nz)});
  if (coloured_) out_.colours.insert(out_.colours.end(), {v.r, v.g, v.b});
}

void MeshArrayWriter::add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                   const MeshVertex& va, const MeshVertex& vb,
                                   const MeshVertex& vc) {
  out_.faces.insert(out_.faces.end(), {a, b, c});
  // The area, and the signed volume of the tetrahedron from the first vertex,
  // of the exact triangle: over closed pieces they sum to the mesh's area and
  // volume. The first vertex, not the origin, keeps the products small.
  if (!has_origin_) {
    has_origin_ = true;
    origin_ = va;
  }
  const double ax = va.x - origin_.x, ay = va.y - origin_.y, az = va.z - origin_.z;
  const double bx = vb.x - origin_.x, by = vb.y - origin_.y, bz = vb.z - origin_.z;
  const double qx = vc.x - origin_.x, qy = vc.y - origin_.y, qz = vc.z - origin_.z;
  const double ux = bx - ax, uy = by - ay, uz = bz - az;
  const double wx = qx - ax, wy = qy - ay, wz = qz - az;
  const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
  out_.area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
  out_.volume +=
      (ax * (by * qz - bz * qy) + ay * (bz * qx - bx * qz) + az * (bx * qy - by * qx)) / 6.0;
}

}  // namespace klyx
