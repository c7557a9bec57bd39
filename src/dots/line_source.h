// Streams the lines of the dots file in large reads. A line of any length
// comes back whole; memory grows only with the longest line, never with the file.
// Every read of the dots file goes through this layer, which notes what each
// pass saw so that the run can tell a read error or a changed file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__) && !defined(KLYX_NO_SIMD)
#include <emmintrin.h>
#endif

namespace klyx {

/// What one pass read of the dots file, from its start. Two passes over an
/// unchanged file see the same record (the file is read in the same pieces).
struct PassRecord {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;   // line feeds, and a last line without one
  std::uint64_t digest = 0;  // of the bytes read, sensitive to their order
  bool failed = false;       // a read failed: the pass saw less than the file
};

/// True when both passes read the same bytes without a read error.
bool same_bytes_read(const PassRecord& a, const PassRecord& b);

/// The open file's identity, size, and the times of its last change of data
/// and of its inode (the latter moves with every write, and no one can set it).
struct FileSnapshot {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_s = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_s = 0;
  std::int64_t changed_ns = 0;
  bool regular = false;
};

/// Notes `stream`'s file; returns false when it cannot be examined.
bool take_snapshot(std::FILE* stream, FileSnapshot& snapshot);
/// True when both snapshots describe the same file, unchanged.
bool same_snapshot(const FileSnapshot& a, const FileSnapshot& b);

/// Why a copy failed: reading the source, or making and writing the copy in
/// `directory`; `error` is the errno.
struct CopyFault {
  bool reading = false;
  int error = 0;
  std::string directory;
};

/// Tells, for a copy being made, whether a line is faulty: `complete` when
/// its line feed (or the end of the input) has been read, else it is the
/// start of a line, and faulty only when no ending can make it pass.
using LineScreen = std::function<bool(std::string_view line, bool complete)>;

/// Copies `source` from where it stands to its end into an unnamed temporary
/// file in $TMPDIR (else /tmp), for input that cannot be read twice. Returns the
/// copy open for reading at its start, or nullptr when a read or a write failed
/// (then `fault`, when given, tells which). With `screen`, the copy stops after
/// the first line it finds faulty (within a line that has no end yet, at once):
/// an endless faulty input (/dev/zero, `yes`) does not fill $TMPDIR, and the
/// check pass of the copy reports that line.
/// The copy has no name, so it goes when it is closed or the process ends.
std::FILE* copy_to_temporary(std::FILE* source, CopyFault* fault = nullptr,
                             const LineScreen& screen = nullptr);

/// Line-by-line reader over an open C stream, which stays owned by the caller.
class LineSource {
 public:
  explicit LineSource(std::FILE* stream, std::size_t chunk_size = kDefaultChunk);
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;

  /// Sets `line` to the next line, its line feed included when it has one.
  /// The view lives until the next call. Returns false at the end of the file
  /// or on a read error, which ends every later pass too.
  bool next_line(std::string_view& line) {
#if defined(__SSE2__) && !defined(KLYX_NO_SIMD)
    // Most dots lines are short: look for their line feed in the next 32
    // bytes without a call. The chunk has 32 spare bytes past its end for this.
    const std::size_t available = end_ - begin_;
    if (available != 0) {
      const char* const start = chunk_.data() + begin_;
      const __m128i feed = _mm_set1_epi8('\n');
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 16));
      std::uint32_t feeds =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, feed))) |
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, feed))) << 16;
      if (available < 32) feeds &= (1u << available) - 1;
      if (feeds != 0) {
        const std::size_t length = static_cast<std::size_t>(__builtin_ctz(feeds)) + 1;
        line = std::string_view(start, length);
        begin_ += length;
        ++pass_.lines;
        return true;
      }
    }
#endif
    return next_line_slow(line);
  }
  /// Where every pass after the first begins: the offset the stream stood at
  /// when it was handed over (0 unless set).
  void start_at(std::int64_t offset) { start_ = offset; }
  /// Goes back to the start of the passes and starts a new pass record; a read
  /// error stays, and a failed seek is one.
  void rewind();
  /// How many bytes a pass reads when the stream is a regular file (its size
  /// from where the passes begin), 0 when it is not one or cannot be told.
  std::int64_t file_size() const;
  /// True once any read has failed.
  bool read_error() const { return failed_; }
  /// The errno of the failed read, 0 when none failed.
  int error_number() const { return error_number_; }
  /// What the pass since the last rewind has read.
  const PassRecord& pass() const { return pass_; }
  /// What the pass before the last rewind read.
  const PassRecord& previous_pass() const { return previous_pass_; }

  // Small enough that a chunk is still in the cache when its lines are read.
  static constexpr std::size_t kDefaultChunk = 1 << 16;

 private:
  bool refill();
  bool next_line_slow(std::string_view& line);

  static constexpr std::size_t kSpareBytes = 32;

  std::FILE* stream_;
  std::size_t chunk_size_;
  std::vector<char> chunk_;  // chunk_size_ bytes read at a time, then kSpareBytes
  std::size_t begin_ = 0;    // first unread byte in chunk_
  std::size_t end_ = 0;      // end of the bytes read into chunk_
  bool at_end_ = false;
  bool failed_ = false;
  std::int64_t start_ = 0;
  int error_number_ = 0;
  PassRecord pass_;
  PassRecord previous_pass_;
  std::string long_line_;  // a line that does not fit in one chunk
};

}  // namespace klyx
