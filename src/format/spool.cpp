#include "format/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace klyx {

namespace {
int g_spool_fault = 0;
}  // namespace

int spool_fault() { return g_spool_fault; }

void note_spool_fault(int error) {
  if (g_spool_fault == 0) g_spool_fault = error != 0 ? error : EIO;
}

std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

int open_unnamed_file(bool unnamed_first) {
  const std::string where = temporary_directory();
  int fd = -1;
#ifdef O_TMPFILE
  if (unnamed_first) fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // File systems without unnamed files: a named one, unnamed at once.
    std::string name = where + "/klyx.XXXXXX";
    fd = mkstemp(name.data());
    if (fd < 0) return -1;
    unlink(name.c_str());
  }
  return fd;
}

Spool::Spool() {
  const int fd = open_unnamed_file();
  const int open_error = errno;
  if (fd >= 0) {
    file_ = fdopen(fd, "w+");
    if (file_ == nullptr) close(fd);
  }
  writer_ = new Writer(file_);
  if (file_ == nullptr) writer_->note_error(open_error != 0 ? open_error : EIO);
  if (file_ == nullptr) note_spool_fault(open_error);
}

Spool::~Spool() {
  delete writer_;
  if (file_ != nullptr) std::fclose(file_);
}

void Spool::copy_into(Writer& out) {
  writer_->flush();
  if (failed_into(out)) return;
  const int fd = fileno(file_);
  if (lseek(fd, 0, SEEK_SET) != 0) {
    note_spool_fault(errno);
    out.note_error(errno);
    return;
  }
  // Into a file, the kernel copies the bytes itself; the loop below is for
  // what it cannot (a string target, an old kernel, another kind of output,
  // a file opened for appending).
  std::FILE* target = out.stream();
  if (target != nullptr && (fcntl(fileno(target), F_GETFL) & O_APPEND) != 0) target = nullptr;
  if (target != nullptr) {
    out.flush();
    if (out.failed()) return;
    for (;;) {
      const ssize_t n = copy_file_range(fd, nullptr, fileno(target), nullptr, 1 << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
          out.note_error(errno);
          return;
        }
        break;  // the end, or the rest goes through the loop below
      }
    }
  }
  std::vector<char> chunk(Writer::kDefaultCapacity);
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      note_spool_fault(errno);
      out.note_error(errno);
      return;
    }
    if (n == 0) break;
    out.put(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  // Empty again, for whatever is spooled next.
  if (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0) out.note_error(errno);
}

}  // namespace klyx
