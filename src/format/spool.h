// Unnamed temporary files: where a part of an output waits until what must
// come before it is known (a count, a binary chunk's length).
#pragma once

#include <cstdio>
#include <string>

#include "format/writer.h"

namespace klyx {

/// Where temporary files go: $TMPDIR, else /tmp.
std::string temporary_directory();

/// Opens an unnamed temporary file in $TMPDIR (else /tmp) for reading and
/// writing; returns its descriptor, or -1. It has no name, so it goes when it
/// is closed or the process ends. Without `unnamed_first` (for tests) it goes
/// straight to the way of file systems that have no unnamed files: a named
/// file, unnamed at once.
int open_unnamed_file(bool unnamed_first = true);

/// The errno of the first fault of a temporary file of this run (a spool that
/// could not be opened, written or read back), 0 when there was none: the run
/// then names $TMPDIR's directory, not the scene file, as what failed.
int spool_fault();
/// Notes such a fault (the first one is kept).
void note_spool_fault(int error);

/// Bytes written now and copied into an output later, through a file without
/// a name, so that memory stays flat however much waits.
class Spool {
 public:
  Spool();
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  /// Where the waiting bytes are written. A spool that could not be opened
  /// gives a writer that has failed.
  Writer& writer() { return *writer_; }
  /// Appends everything written so far to `out`, and leaves the spool empty.
  /// A fault of the spool is noted on `out`, so that the output fails.
  void copy_into(Writer& out);
  /// True once the spool has failed; the fault is then noted on `out` too, so
  /// that the output stops.
  bool failed_into(Writer& out) {
    if (!writer_->failed()) return false;
    note_spool_fault(writer_->error_number());
    out.note_error(writer_->error_number());
    return true;
  }

 private:
  std::FILE* file_ = nullptr;
  Writer* writer_ = nullptr;
};

}  // namespace klyx
