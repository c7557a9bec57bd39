/*
 * Formats progress as one line of text and limits how often it reaches the terminal. `due` counts
 * calls down and enters `due_by_clock`, which compares a steady clock with the next due time;
 * under BAR it goes on to `draw_bar`, which measures the terminal, has `format_bar` lay out the
 * line and writes it over the old one. `bar_width_` links the drawing to the wiping: it records
 * how many columns must be blanked. `format_bar` depends on its arguments alone.
 */
#include "format/progress_gate.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace klyx {
namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The terminal's width in columns, 80 when it does not say (or where there
// are no terminals: the page's builder).
std::size_t terminal_columns(int fd) {
#ifdef TIOCGWINSZ
  struct winsize size {};
  // A width of 0 counts as unknown, since `format_bar` would return an empty line for it.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
#else
  (void)fd;
  return 80;
#endif
}

std::string printed(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string megabytes(std::uint64_t bytes) {
  return printed("%.1f", static_cast<double>(bytes) / 1e6);
}

std::string rate_text(const BarScale& scale, double per_second) {
  if (scale.bytes) return printed("%.1f MB/s", per_second / 1e6);
  if (per_second >= 1e6) return printed("%.2fM dots/s", per_second / 1e6);
  if (per_second >= 1e3) return printed("%.1fk dots/s", per_second / 1e3);
  return printed("%.0f dots/s", per_second);
}

std::string time_left_text(double seconds) {
  // Rounds up, so 5.2 s shows as 0:06 and 0:00 appears only below a millisecond. The cap,
  // 99:59:59, comes before the cast because a double too large for the integer type has no defined
  // conversion.
  const auto s = static_cast<std::uint64_t>(std::min(seconds + 0.999, 359999.0));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u left", static_cast<unsigned>(s / 3600),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u left", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  }
  return text;
}

}  // namespace

std::string format_bar(const BarScale& scale, std::uint64_t done, std::int64_t elapsed_ns,
                       std::size_t columns) {
  // The subtraction is unsigned: without the test, 0 columns would wrap to a huge limit.
  const std::size_t limit = columns > 1 ? columns - 1 : 0;
  // A total of 0 is taken as 1 to avoid dividing by zero.
  const std::uint64_t total = std::max<std::uint64_t>(scale.total, 1);
  // The clamp keeps `total - done` and `inner - filled` from wrapping below zero.
  done = std::min(done, total);
  const double fraction = static_cast<double>(done) / static_cast<double>(total);
  char percent[8];
  // Padded to four characters, the width `fixed` counts on. It rounds down, so 100% means that
  // `done` has reached the total.
  std::snprintf(percent, sizeof percent, "%3u%%", static_cast<unsigned>(done * 100 / total));

  const std::string count = scale.bytes
                                ? megabytes(done) + "/" + megabytes(total) + " MB"
                                : std::to_string(done) + "/" + std::to_string(total) + " dots";
  // Too early to tell: the first tenth of a second, or nothing done yet.
  const double seconds = static_cast<double>(elapsed_ns) / 1e9;
  // Both tests also protect the divisions: by `seconds` for the rate, and by the rate for the time
  // left.
  const bool known = seconds >= 0.1 && done > 0;
  const double per_second = known ? static_cast<double>(done) / seconds : 0.0;
  const std::string rate =
      known ? rate_text(scale, per_second) : (scale.bytes ? "-- MB/s" : "-- dots/s");
  const std::string left =
      known ? time_left_text(static_cast<double>(total - done) / per_second) : "--:-- left";

  // Kept from the first: the time left, the count, the rate.
  const std::string* extras[3] = {&left, &count, &rate};
  // This minimum only decides whether extras are dropped; with none left, the bar may be shorter.
  constexpr std::size_t kLeastBar = 10;
  const std::size_t fixed = scale.pass.size() + 2 + 2 + 4;  // "P [", "] ", "100%"
  std::size_t kept = 3;
  const auto extra_length = [&](std::size_t n) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < n; ++i) length += 2 + extras[i]->size();
    return length;
  };
  while (kept > 0 && fixed + kLeastBar + extra_length(kept) > limit) --kept;
  const std::size_t used = fixed + extra_length(kept);
  const std::size_t inner = limit > used ? limit - used : 0;
  const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(inner));

  std::string line;
  line.reserve(limit + 1);
  line.append(scale.pass);
  line += " [";
  line.append(filled, '#');
  line.append(inner - filled, '.');
  line += "] ";
  line += percent;
  // Shown in the order count, rate, time left.
  for (const std::size_t i : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
    if (i < kept) {
      line += "  ";
      line += *extras[i];
    }
  }
  // On a very narrow terminal the pass, brackets and percentage alone can exceed the limit, so the
  // end is cut off.
  if (line.size() > limit) line.resize(limit);
  return line;
}

ProgressGate::ProgressGate(Mode mode, BarScale bar) : mode_(mode), bar_(bar) {
  if (mode_ == BAR) start_ns_ = now_ns();
}

bool ProgressGate::due_by_clock(Writer& console, std::uint64_t done) {
  // Rearmed before any return: `due` decrements this unsigned count first, so leaving it at 0
  // would wrap it and put off the next clock read by about four billion calls.
  calls_left_ = kCallsPerClockRead;
  const std::int64_t now = now_ns();
  if (now < next_due_ns_) return false;
  next_due_ns_ = now + kIntervalNs;
  if (mode_ != BAR) return true;
  draw_bar(console, done, now);
  // The bar has already been drawn, so the caller is told not to write its own line.
  return false;
}

void ProgressGate::draw_bar(Writer& console, std::uint64_t done, std::int64_t now) {
  const std::size_t columns = terminal_columns(bar_.fd);
  std::string line = format_bar(bar_, done, now - start_ns_, columns);
  // A shorter line than the one it replaces covers what is left of that one.
  if (bar_width_ > line.size() && bar_width_ < columns) line.append(bar_width_ - line.size(), ' ');
  console.put('\r');
  console.put(line);
  console.flush();
  // Includes the padding, so a later wipe covers every column written.
  bar_width_ = line.size();
}

void ProgressGate::wipe_bar(Writer& console) {
  console.put('\r');
  console.put(std::string(bar_width_, ' '));
  console.put('\r');
  bar_width_ = 0;
}

}  // namespace klyx
