#include "dots/line_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/spool.h"

#ifdef KLYX_TEST_READ_HOOK
#include <csignal>
#endif

namespace klyx {
namespace {

#ifdef KLYX_TEST_READ_HOOK
// The test build's fault injection, steered by the environment variable
// KLYX_TEST_READS:
//   "log"     writes "r" for every read of the dots file and "|" where a pass
//             ends (a rewind, the end of a copy) to standard error;
//   "fail N"  fails the N-th read (counting from 1) as an I/O error would;
//   "half N"  lets the N-th read bring half the bytes asked for and then fail,
//             as an fread that stops at an I/O error part-way does;
//   "stop N"  stops the process (SIGSTOP) before the N-th read, so that a test
//             can change the file and let it go on.
// and KLYX_TEST_NO_TMPFILE, when set, makes every unnamed temporary file fail
// to open, as on a file system that has none.
struct ReadHook {
  char action = 0;  // 'l', 'f', 's', or 0 for none
  unsigned long at = 0;
  unsigned long reads = 0;
};

ReadHook& read_hook() {
  static ReadHook hook = [] {
    ReadHook h;
    const char* text = std::getenv("KLYX_TEST_READS");
    if (text == nullptr) return h;
    const std::string value = text;
    if (value == "log") {
      h.action = 'l';
    } else if (value.rfind("fail ", 0) == 0 || value.rfind("half ", 0) == 0 ||
               value.rfind("stop ", 0) == 0) {
      h.action = value[0];
      h.at = std::strtoul(value.c_str() + 5, nullptr, 10);
    }
    return h;
  }();
  return hook;
}

// What the hook does to this read: 'f' fail it, 'h' fail it half-way, or 0.
char hook_before_read() {
  ReadHook& hook = read_hook();
  ++hook.reads;
  if (hook.action == 'l') std::fputc('r', stderr);
  if (hook.action == 's' && hook.reads == hook.at) std::raise(SIGSTOP);
  return (hook.action == 'f' || hook.action == 'h') && hook.reads == hook.at ? hook.action : 0;
}

void hook_pass_end() {
  if (read_hook().action == 'l') std::fputc('|', stderr);
}

bool unnamed_files_fail() { return std::getenv("KLYX_TEST_NO_TMPFILE") != nullptr; }
#else
constexpr char hook_before_read() { return 0; }
constexpr void hook_pass_end() {}
constexpr bool unnamed_files_fail() { return false; }
#endif

// The C library's read of up to `n` bytes; `error` tells whether it stopped at
// an I/O error, whatever it brought before that.
std::size_t read_stream(std::FILE* stream, char* buffer, std::size_t n, bool& error) {
  const char fault = hook_before_read();
  if (fault != 0) {
    const std::size_t got = fault == 'h' ? std::fread(buffer, 1, n / 2, stream) : 0;
    errno = EIO;
    error = true;
    return got;
  }
  const std::size_t got = std::fread(buffer, 1, n, stream);
  error = got < n && std::ferror(stream) != 0;
  return got;
}

// The one read of the dots file: fills `buffer` with up to `n` bytes and
// returns how many; sets `failed` on a read error, even one that came after
// some bytes (the pass then saw less than the file).
std::size_t read_dots(std::FILE* stream, char* buffer, std::size_t n, bool& failed) {
  bool error = false;
  const std::size_t got = read_stream(stream, buffer, n, error);
  if (error) failed = true;
  return got;
}

// Adds one piece read to the record. The digest is a 64-bit hash of each
// piece, seeded with the digest so far, so that it covers every byte in order
// and an edit that keeps the sums of the bytes still changes it.
void note_piece(PassRecord& record, const char* piece, std::size_t n) {
  record.digest = XXH3_64bits_withSeed(piece, n, record.digest);
  record.bytes += n;
}

}  // namespace

bool same_bytes_read(const PassRecord& a, const PassRecord& b) {
  return !a.failed && !b.failed && a.bytes == b.bytes && a.lines == b.lines && a.digest == b.digest;
}

bool take_snapshot(std::FILE* stream, FileSnapshot& snapshot) {
  struct stat s;
  if (fstat(fileno(stream), &s) != 0) return false;
  snapshot.device = static_cast<std::uint64_t>(s.st_dev);
  snapshot.inode = static_cast<std::uint64_t>(s.st_ino);
  snapshot.size = static_cast<std::int64_t>(s.st_size);
  snapshot.modified_s = static_cast<std::int64_t>(s.st_mtim.tv_sec);
  snapshot.modified_ns = static_cast<std::int64_t>(s.st_mtim.tv_nsec);
  snapshot.changed_s = static_cast<std::int64_t>(s.st_ctim.tv_sec);
  snapshot.changed_ns = static_cast<std::int64_t>(s.st_ctim.tv_nsec);
  snapshot.regular = S_ISREG(s.st_mode);
  return true;
}

bool same_snapshot(const FileSnapshot& a, const FileSnapshot& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_s == b.modified_s && a.modified_ns == b.modified_ns &&
         a.changed_s == b.changed_s && a.changed_ns == b.changed_ns && a.regular == b.regular;
}

namespace {

// How much of a line the screen is shown whole; past it, only its start.
constexpr std::size_t kScreenedLine = 1 << 20;

// Feeds the lines of a copy to its screen, piece by piece, and tells where
// the first faulty one ends.
class Screening {
 public:
  explicit Screening(const LineScreen& screen) : screen_(screen) {}
  // How many of the `n` bytes at `p` the copy keeps: all, or through the line
  // feed of the first faulty line; stopped() is set once one is found.
  std::size_t keep(const char* p, std::size_t n) {
    if (!screen_ || stopped_) return n;
    std::size_t at = 0;
    while (at < n) {
      const void* feed = std::memchr(p + at, '\n', n - at);
      const std::size_t end = feed != nullptr ? static_cast<const char*>(feed) - p + 1 : n;
      const std::string_view piece(p + at, end - at);
      const bool complete = feed != nullptr;
      bool faulty;
      if (pending_.empty() && complete) {
        faulty = screen_(piece, true);
      } else {
        if (pending_.size() < kScreenedLine) pending_.append(piece);
        faulty = screen_(pending_, complete && pending_.size() < kScreenedLine);
        if (complete) pending_.clear();
      }
      at = end;
      if (faulty) {
        stopped_ = true;
        return complete ? at : n;
      }
    }
    return n;
  }
  // At the end of the input: the last line, without a line feed, is complete.
  void finish() {
    if (screen_ && !stopped_ && !pending_.empty() && pending_.size() < kScreenedLine) {
      stopped_ = screen_(pending_, true);
    }
  }
  bool stopped() const { return stopped_; }

 private:
  const LineScreen& screen_;
  std::string pending_;  // the line read so far, when it runs past a piece
  bool stopped_ = false;
};

}  // namespace

std::FILE* copy_to_temporary(std::FILE* source, CopyFault* fault, const LineScreen& screen) {
  CopyFault found;
  found.directory = temporary_directory();
  const auto give_up = [&](bool reading, int error) -> std::FILE* {
    found.reading = reading;
    found.error = error;
    if (fault != nullptr) *fault = found;
    return nullptr;
  };
  const int fd = open_unnamed_file(!unnamed_files_fail());
  if (fd < 0) return give_up(false, errno);
  std::vector<char> chunk(LineSource::kDefaultChunk);
  bool failed = false;
  bool read_failed = false;
  int error = 0;
  Screening screening(screen);
  for (;;) {
    std::size_t n = read_dots(source, chunk.data(), chunk.size(), read_failed);
    if (read_failed) {
      error = errno;
      failed = true;
    }
    if (n == 0 && !failed) screening.finish();
    n = screening.keep(chunk.data(), n);
    for (std::size_t done = 0; done < n && !failed;) {
      const ssize_t w = write(fd, chunk.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed = true;
        error = w < 0 ? errno : ENOSPC;
      }
      done += w > 0 ? static_cast<std::size_t>(w) : 0;
    }
    if (n == 0 || failed || screening.stopped()) break;
  }
  hook_pass_end();
  std::FILE* copy = nullptr;
  if (!failed && lseek(fd, 0, SEEK_SET) == 0) copy = fdopen(fd, "r");
  if (copy == nullptr) {
    if (!failed) error = errno;
    close(fd);
    return give_up(read_failed, error);
  }
  // Our own large reads do the buffering.
  std::setvbuf(copy, nullptr, _IONBF, 0);
  return copy;
}

LineSource::LineSource(std::FILE* stream, std::size_t chunk_size)
    : stream_(stream),
      chunk_size_(chunk_size == 0 ? 1 : chunk_size),
      chunk_(chunk_size_ + kSpareBytes) {}

std::int64_t LineSource::file_size() const {
  struct stat s;
  if (stream_ == nullptr || fstat(fileno(stream_), &s) != 0 || !S_ISREG(s.st_mode)) return 0;
  return s.st_size > start_ ? static_cast<std::int64_t>(s.st_size) - start_ : 0;
}

bool LineSource::refill() {
  if (at_end_ || failed_) return false;
  const std::size_t n = read_dots(stream_, chunk_.data(), chunk_size_, failed_);
  begin_ = 0;
  end_ = n;
  if (failed_) {
    error_number_ = errno;
    pass_.failed = true;
    end_ = 0;
    return false;
  }
  if (n == 0) {
    at_end_ = true;
    return false;
  }
  note_piece(pass_, chunk_.data(), n);
  return true;
}

bool LineSource::next_line_slow(std::string_view& line) {
  if (begin_ == end_ && !refill()) return false;
  ++pass_.lines;
  const char* start = chunk_.data() + begin_;
  const std::size_t available = end_ - begin_;
  if (const void* feed = std::memchr(start, '\n', available)) {
    const std::size_t length = static_cast<const char*>(feed) - start + 1;
    line = std::string_view(start, length);
    begin_ += length;
    return true;
  }
  // The line runs past this chunk: gather it piece by piece.
  long_line_.assign(start, available);
  begin_ = end_;
  while (refill()) {
    const char* piece = chunk_.data();
    if (const void* feed = std::memchr(piece, '\n', end_)) {
      const std::size_t length = static_cast<const char*>(feed) - piece + 1;
      long_line_.append(piece, length);
      begin_ = length;
      break;
    }
    long_line_.append(piece, end_);
    begin_ = end_;
  }
  line = long_line_;
  return true;
}

void LineSource::rewind() {
  if (fseeko(stream_, static_cast<off_t>(start_), SEEK_SET) != 0) {
    failed_ = true;
    pass_.failed = true;
  }
  hook_pass_end();
  begin_ = end_ = 0;
  at_end_ = false;
  previous_pass_ = pass_;
  pass_ = PassRecord{};
}

}  // namespace klyx
