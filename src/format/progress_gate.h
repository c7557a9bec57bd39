// Keeps the self-overwriting progress lines at a pace a terminal can draw.
#pragma once

#include <cstdint>

#include "format/writer.h"

namespace klyx {

/// Decides which progress lines are written. EVERY_LINE (the default, for a
/// file or a pipe): every one is. PACED (a terminal): at most about 20 a
/// second; the caller then writes the last skipped line before any other text,
/// so the terminal ends up showing what it would have shown. SILENT (-q): none,
/// and nothing is owed.
class ProgressGate {
 public:
  enum Mode { EVERY_LINE, PACED, SILENT };

  ProgressGate() = default;
  explicit ProgressGate(Mode mode) : mode_(mode), paced_(mode == PACED) {}

  /// True when the next progress line is to be written. A paced gate reads the
  /// clock once in kCallsPerClockRead calls.
  bool due() {
    if (mode_ == EVERY_LINE) return true;
    if (!paced_) return false;
    if (--calls_left_ != 0) {
      skipped_ = true;
      return false;
    }
    return due_by_clock();
  }
  /// True when a line was skipped since the last one written.
  bool skipped() const { return skipped_; }
  /// Call after writing a progress line: a paced gate hands it to the terminal.
  void written(Writer& console) {
    if (!paced_) return;
    skipped_ = false;
    console.flush();
  }

  static constexpr std::uint32_t kCallsPerClockRead = 256;
  static constexpr std::int64_t kIntervalNs = 50'000'000;

 private:
  bool due_by_clock();

  Mode mode_ = EVERY_LINE;
  bool paced_ = false;
  bool skipped_ = false;
  std::uint32_t calls_left_ = 1;  // the first line is written at once
  std::int64_t next_due_ns_ = 0;
};

}  // namespace klyx
