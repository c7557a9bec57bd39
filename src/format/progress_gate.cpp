#include "format/progress_gate.h"

#include <chrono>

namespace klyx {

bool ProgressGate::due_by_clock() {
  calls_left_ = kCallsPerClockRead;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (now < next_due_ns_) {
    skipped_ = true;
    return false;
  }
  next_due_ns_ = now + kIntervalNs;
  return true;
}

}  // namespace klyx
