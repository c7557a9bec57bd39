#include "scene/languages/stl_mesh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "STL records are copied from memory as little-endian floats");

namespace klyx {
namespace {

// True when `out` writes to a regular file at a known place, so that the
// count can be written into it at the end.
bool can_write_in_place(Writer& out, long long& start) {
  std::FILE* stream = out.stream();
  if (stream == nullptr) return false;
  struct stat s;
  if (fstat(fileno(stream), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  out.flush();
  const off_t at = lseek(fileno(stream), 0, SEEK_CUR);
  if (at < 0) return false;
  start = static_cast<long long>(at);
  return true;
}

void put_header(Writer& out, std::uint32_t count) {
  char header[kStlFirstRecord];
  std::memset(header, ' ', kStlHeaderBytes);
  std::memcpy(header, kStlHeaderText, sizeof kStlHeaderText - 1);
  std::memcpy(header + kStlCountOffset, &count, 4);
  out.put(std::string_view(header, sizeof header));
}

// Stores three floats at p; false when one of them is beyond float32.
bool put_floats(unsigned char* p, double x, double y, double z) {
  const float f[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  std::memcpy(p, f, sizeof f);
  return std::fabs(x) <= FLT_MAX && std::fabs(y) <= FLT_MAX && std::fabs(z) <= FLT_MAX;
}

}  // namespace

static_assert(sizeof kStlHeaderText - 1 <= kStlHeaderBytes, "the header text fits");
static_assert(kStlFirstRecord == kStlCountOffset + 4, "the count is a uint32");

StlMeshWriter::StlMeshWriter(Writer& out) : out_(out), records_(&out) {
  if (!can_write_in_place(out_, start_)) {
    spool_ = std::make_unique<Spool>();
    records_ = &spool_->writer();
    return;
  }
  put_header(out_, 0);  // the count follows at the end
}

void StlMeshWriter::add_triangle(std::uint32_t, std::uint32_t, std::uint32_t, const MeshVertex& va,
                                 const MeshVertex& vb, const MeshVertex& vc) {
  ++triangles_;
  // The facet normal from the corners, as readers that check it expect.
  const double ux = vb.x - va.x, uy = vb.y - va.y, uz = vb.z - va.z;
  const double wx = vc.x - va.x, wy = vc.y - va.y, wz = vc.z - va.z;
  double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (length > 0.0) {
    nx /= length;
    ny /= length;
    nz /= length;
  }
  StlRecord record;
  put_floats(record.normal, nx, ny, nz);
  bool fits = put_floats(record.corners[0], va.x, va.y, va.z);
  fits &= put_floats(record.corners[1], vb.x, vb.y, vb.z);
  fits &= put_floats(record.corners[2], vc.x, vc.y, vc.z);
  out_of_range_ |= !fits;
  record.attribute[0] = record.attribute[1] = 0;
  char* p = records_->reserve(sizeof record);
  std::memcpy(p, &record, sizeof record);
  records_->commit(p + sizeof record);
}

void StlMeshWriter::finish() {
  if (out_of_range_) out_.note_error(ERANGE);
  if (triangles_ > UINT32_MAX) out_.note_error(EFBIG);
  const std::uint32_t count = static_cast<std::uint32_t>(triangles_);
  if (spool_ != nullptr) {
    put_header(out_, count);
    spool_->copy_into(out_);
    return;
  }
  out_.flush();
  if (out_.failed()) return;
  if (pwrite(fileno(out_.stream()), &count, 4, static_cast<off_t>(start_ + kStlCountOffset)) != 4) {
    out_.note_error(errno != 0 ? errno : EIO);
  }
}

}  // namespace klyx
