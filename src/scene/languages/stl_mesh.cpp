#include "scene/languages/stl_mesh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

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

// The records of `count` triangles' corners as written: each facet normal,
// as readers that check it expect, worked out in double, where a product of
// two float32 numbers cannot overflow. Out of line, so that both ways of
// writing run the one copy of it: inlined where the corners were just
// rounded, a compiler may take the doubles they came from.
[[gnu::noinline]] void make_records(const float* corners, std::size_t count, char* out) {
  for (std::size_t t = 0; t < count; ++t, corners += 9, out += sizeof(StlRecord)) {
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
    std::memcpy(record.corners, corners, sizeof record.corners);
    record.attribute[0] = record.attribute[1] = 0;
    std::memcpy(out, &record, sizeof record);
  }
}

// Triangles a batch: 8192 of them are 295 kB of corners and 410 kB of records.
constexpr std::size_t kBatch = 8192;

}  // namespace

// The second thread: it takes a batch of corners, makes their records and
// writes them to the stream, while the next batch fills.
class StlMeshWriter::Maker {
 public:
  explicit Maker(std::FILE* stream) : stream_(stream), bytes_(kBatch * sizeof(StlRecord)) {
    work_.resize(kBatch * 9);
    thread_ = std::thread([this] { run(); });
  }
  ~Maker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Maker(const Maker&) = delete;
  Maker& operator=(const Maker&) = delete;

  // Hands over the first `count` triangles of `batch` (given back as room for
  // as many) once the batch before is written; returns the errno of a write
  // that failed, 0 when none did.
  int hand(std::vector<float>& batch, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    work_.swap(batch);
    count_ = count;
    busy_ = error_ == 0;  // after a failure nothing more is written
    const int error = error_;
    lock.unlock();
    changed_.notify_all();
    return error;
  }
  int settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    return error_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return busy_ || stop_; });
      if (!busy_) return;
      lock.unlock();
      const std::size_t count = count_;
      make_records(work_.data(), count, bytes_.data());
      errno = 0;
      const std::size_t size = count * sizeof(StlRecord);
      const bool written = std::fwrite(bytes_.data(), 1, size, stream_) == size;
      const int error = written ? 0 : (errno != 0 ? errno : EIO);
      lock.lock();
      if (error_ == 0) error_ = error;
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::FILE* stream_;
  std::vector<float> work_;  // the batch being made, 9 floats a triangle
  std::size_t count_ = 0;    // its triangles
  std::vector<char> bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool stop_ = false;
  int error_ = 0;
  std::thread thread_;
};

static_assert(sizeof kStlHeaderText - 1 <= kStlHeaderBytes, "the header text fits");
static_assert(kStlFirstRecord == kStlCountOffset + 4, "the count is a uint32");

StlMeshWriter::StlMeshWriter(Writer& out) : out_(out), records_(&out) {
  batch_.resize(batch_limit_ * 9);
  if (!can_write_in_place(out_, start_)) {
    spool_ = std::make_unique<Spool>();
    records_ = &spool_->writer();
    return;
  }
  put_header(out_, 0);  // the count follows at the end
  out_.flush();         // the second thread writes what follows
  if (out_.failed()) return;
  maker_ = std::make_unique<Maker>(out_.stream());
  batch_limit_ = kBatch;
  batch_.resize(kBatch * 9);
}

StlMeshWriter::~StlMeshWriter() = default;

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
  std::memcpy(batch_.data() + 9 * batched_, corners, sizeof corners);
  if (++batched_ == batch_limit_) write_batch();
}

void StlMeshWriter::write_batch() {
  if (maker_ != nullptr) {
    const int error = maker_->hand(batch_, batched_);
    batched_ = 0;
    if (error != 0) out_.note_error(error);
    return;
  }
  char* p = records_->reserve(batched_ * sizeof(StlRecord));
  make_records(batch_.data(), batched_, p);
  records_->commit(p + batched_ * sizeof(StlRecord));
  batched_ = 0;
}

void StlMeshWriter::finish() {
  if (out_of_range_) out_.note_error(ERANGE);
  if (triangles_ > UINT32_MAX) out_.note_error(EFBIG);
  const std::uint32_t count = static_cast<std::uint32_t>(triangles_);
  if (maker_ == nullptr) write_batch();
  if (spool_ != nullptr) {
    put_header(out_, count);
    spool_->copy_into(out_);
    return;
  }
  if (maker_ != nullptr) {
    int error = maker_->hand(batch_, batched_);
    if (error == 0) error = maker_->settle();
    if (error != 0) out_.note_error(error);
    maker_.reset();
  }
  out_.flush();
  if (out_.failed()) return;
  if (pwrite(fileno(out_.stream()), &count, 4, static_cast<off_t>(start_ + kStlCountOffset)) != 4) {
    out_.note_error(errno != 0 ? errno : EIO);
  }
}

}  // namespace klyx
