// Where the writing pass takes its dots from: the lines of a checked dots
// file, arrays in memory, or any other source of dots in chain order.
#pragma once

#include "dots/dot_pair.h"
#include "dots/line_source.h"

namespace klyx {

/// The dots of one run, in chain order, one at a time.
class DotSource {
 public:
  virtual ~DotSource() = default;
  /// Sets `dot`'s x, y, z and radius to the next dot (its colour is left as
  /// it is), `new_group` to whether a group break (in a file, an empty line)
  /// stands before it, and the source's colour values (the values after the
  /// radius, as many as it was made for, at most kMaxColourValues) into
  /// `values`. Returns false at the end or on a read error.
  virtual bool next_dot(DotRecord& dot, bool& new_group, double* values) = 0;
  /// True once a read has failed: what came before it is all there is.
  virtual bool read_error() const { return false; }
};

/// The dots of a dots file that has passed the check pass, read line by line
/// from `lines`, which stays the caller's (it keeps the pass's record).
class LineDotSource final : public DotSource {
 public:
  /// `value_count`: the values after the radius each dot line gives (0 to kMaxColourValues).
  LineDotSource(LineSource& lines, int value_count) : lines_(lines), value_count_(value_count) {}
  bool next_dot(DotRecord& dot, bool& new_group, double* values) override;
  bool read_error() const override { return lines_.read_error(); }

 private:
  LineSource& lines_;
  int value_count_;
};

}  // namespace klyx
