// The smoothing stage: between every two consecutive dots of a chain, N dots
// on a centripetal Catmull-Rom spline (alpha 0.5) through the file's dots.
//
// It streams: it holds the last three file dots of the chain (and, for a
// closed chain, its first two and the dot before the first), so the dots of a
// segment are handed on once the dot after the segment is known.
#pragma once

#include "dots/dot_pair.h"

namespace klyx {

/// The fewest and the most dots that may be inserted between two dots.
inline constexpr int kMinSmoothSteps = 1;
inline constexpr int kMaxSmoothSteps = 100;

/// How a file dot follows the file dot before it.
enum class DotLink {
  SAME_GROUP,  ///< no empty line between them
  NEW_GROUP,   ///< an empty line between them; the chain runs on across it
  NEW_CHAIN,   ///< an empty line between them, and this dot begins a chain of its own
};

/// A dot to write, in chain order.
struct SmoothedDot {
  DotRecord dot;
  bool from_file = false;  ///< a dot of the file, with its own values; else an inserted dot
  bool new_group = false;  ///< the first dot written after an empty line
};

/// What one call hands on: at most the dots of two segments and two file dots.
struct SmoothBatch {
  SmoothedDot dots[2 * kMaxSmoothSteps + 2];
  int count = 0;
};

/// The window over the chain. Set by start_smoothing; read and changed only
/// by take_file_dot and finish_smoothing.
struct SmoothWindow {
  int steps = 0;
  DotRecord back2, back1, last;  // the last file dots taken, newest last
  int held = 0;                  // how many of back2, back1 and last are of this chain
  bool last_written = false;     // `last` has been handed on
  bool last_new_group = false;   // an empty line came before `last`
  bool closed = false;
  DotRecord ring_before;  // a closed chain's last dot, which comes before its first
  DotRecord first, second;
};

/// Starts the chain at `first`, which the caller writes itself. `steps` is
/// from kMinSmoothSteps to kMaxSmoothSteps. For a closed chain `ring_last` is
/// its last dot (the one before `first` on the ring); null for an open chain.
void start_smoothing(SmoothWindow& window, int steps, const DotRecord& first,
                     const DotRecord* ring_last);

/// Takes the chain's next file dot and fills `out` with the dots that are now
/// known, in order. A closed chain takes no NEW_CHAIN link.
void take_file_dot(SmoothWindow& window, const DotRecord& dot, DotLink link, SmoothBatch& out);

/// Fills `out` with the dots still held; for a closed chain also the dots
/// inserted between its last dot and its first (not the first dot again).
void finish_smoothing(SmoothWindow& window, SmoothBatch& out);

/// Writes to `out` the `steps` dots between `from` and `to` at equal steps of
/// the spline's parameter; `before` and `after` are the neighbours, null when
/// missing. A missing neighbour, or one at the same place as the dot it
/// neighbours, is taken as the reflection of the segment's other end through
/// that dot. Returns the number written: `steps`, or 0 when `from` and `to`
/// are at the same place. The radii and the colours go linearly from `from`'s to `to`'s.
int insert_spline_dots(const DotRecord* before, const DotRecord& from, const DotRecord& to,
                       const DotRecord* after, int steps, SmoothedDot* out);

}  // namespace klyx
