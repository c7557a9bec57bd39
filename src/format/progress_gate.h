// Keeps the self-overwriting progress lines at a pace a terminal can draw, and
// draws the terminal's progress bar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/writer.h"

namespace klyx {

/// What a progress bar counts: the pass it shows, how much there is, and in
/// what (dots, or bytes shown in MB).
struct BarScale {
  std::string_view pass;  // "Testing", "Writing"
  std::uint64_t total = 0;
  bool bytes = false;
  int fd = 1;  // the terminal whose width the bar fits
};

/// Decides which progress lines are written.
///  - EVERY_LINE (the default, for a file or a pipe): every one is.
///  - PACED (a terminal): at most 10 a second.
///  - BAR (a terminal): none; instead one bar line, fitted to the terminal's
///    width, is redrawn at most 10 times a second.
///  - SILENT (-q): none, and nothing is owed.
/// Under PACED and BAR the caller calls catch_up before any other text and then
/// writes the last skipped line, so the terminal ends up showing what it would
/// have shown.
class ProgressGate {
 public:
  enum Mode { EVERY_LINE, PACED, BAR, SILENT };

  ProgressGate() = default;
  explicit ProgressGate(Mode mode, BarScale bar = BarScale());

  /// True when the next progress line is to be written; `done` is how far the
  /// pass has come, for the bar. A paced gate reads the clock once in
  /// kCallsPerClockRead calls.
  bool due(Writer& console, std::uint64_t done) {
    if (mode_ == EVERY_LINE) return true;
    if (mode_ == SILENT) return false;
    skipped_ = true;
    if (--calls_left_ != 0) return false;
    return due_by_clock(console, done);
  }
  /// Call before any text that is not a progress line: wipes the bar if one is
  /// shown, and returns true when a progress line was skipped since the last
  /// one written (the caller then writes it).
  bool catch_up(Writer& console) {
    if (bar_width_ != 0) wipe_bar(console);
    return skipped_;
  }
  /// Call after writing a progress line: a paced gate hands it to the terminal.
  void written(Writer& console) {
    if (mode_ != PACED && mode_ != BAR) return;
    skipped_ = false;
    console.flush();
  }

  static constexpr std::uint32_t kCallsPerClockRead = 256;
  static constexpr std::int64_t kIntervalNs = 100'000'000;

 private:
  bool due_by_clock(Writer& console, std::uint64_t done);
  void draw_bar(Writer& console, std::uint64_t done, std::int64_t now_ns);
  void wipe_bar(Writer& console);

  Mode mode_ = EVERY_LINE;
  BarScale bar_;
  bool skipped_ = false;
  std::uint32_t calls_left_ = 1;  // the first line is written at once
  std::int64_t next_due_ns_ = 0;
  std::int64_t start_ns_ = 0;
  std::size_t bar_width_ = 0;  // of the bar on the screen, 0 when none is
};

/// The bar's line for `done` of `scale.total` after `elapsed_ns`, at most
/// `columns` - 1 characters long (so that no terminal wraps it), without the
/// carriage return. The parts that do not fit are left out: first the rate,
/// then the count, then the time left.
std::string format_bar(const BarScale& scale, std::uint64_t done, std::int64_t elapsed_ns,
                       std::size_t columns);

}  // namespace klyx
