#include "scene/languages/stl_mesh.h"

#include <fcntl.h>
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
// count can be written into it at the end. Not a file opened for appending
// (`>>`): a write there at any offset goes to the end.
bool can_write_in_place(Writer& out, long long& start) {
  std::FILE* stream = out.stream();
  if (stream == nullptr) return false;
  struct stat s;
  if (fstat(fileno(stream), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  const int flags = fcntl(fileno(stream), F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return false;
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

void StlMeshWriter::add_vertex(const MeshVertex& v) {
  ++vertices_;
  // Checked once a vertex rather than at each of its triangles.
  if (!(std::fabs(v.x) <= FLT_MAX && std::fabs(v.y) <= FLT_MAX && std::fabs(v.z) <= FLT_MAX)) {
    out_of_range_ = true;
  }
}

void StlMeshWriter::add_triangle(std::uint32_t, std::uint32_t, std::uint32_t, const MeshVertex& va,
                                 const MeshVertex& vb, const MeshVertex& vc) {
  ++triangles_;
  const float corners[9] = {
      static_cast<float>(va.x), static_cast<float>(va.y), static_cast<float>(va.z),
      static_cast<float>(vb.x), static_cast<float>(vb.y), static_cast<float>(vb.z),
      static_cast<float>(vc.x), static_cast<float>(vc.y), static_cast<float>(vc.z)};
  // The facet normal of the corners as written, as readers that check it
  // expect; in double, where a product of two float32 numbers cannot overflow.
  const double ux = double{corners[3]} - corners[0], uy = double{corners[4]} - corners[1],
               uz = double{corners[5]} - corners[2];
  const double wx = double{corners[6]} - corners[0], wy = double{corners[7]} - corners[1],
               wz = double{corners[8]} - corners[2];
  const double n[3] = {uy * wz - uz * wy, uz * wx - ux * wz, ux * wy - uy * wx};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const double scale = length > 0.0 ? 1.0 / length : 0.0;
  const float normal[3] = {static_cast<float>(n[0] * scale), static_cast<float>(n[1] * scale),
                           static_cast<float>(n[2] * scale)};
  StlRecord record;
  std::memcpy(record.normal, normal, sizeof normal);
  std::memcpy(record.corners, corners, sizeof corners);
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
