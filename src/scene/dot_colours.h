// How --color gives each dot of the writing pass its colour: from the values
// after its radius, from its place along its chain, or from its group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dots/dot_pair.h"
#include "dots/validate.h"
#include "options/run_options.h"

namespace klyx {

/// The colouring of one run. Set by start_colouring; read and changed only by
/// colour_file_dot.
struct DotColouring {
  ColourMode mode = NO_COLOUR;
  ColourMapName map = VIRIDIS;
  int values = 0;  ///< values after the radius each dot line gives: 3 (rgb), 1 (value) or 0
  double lowest_value = 0.0;
  double value_span = 0.0;                                  // highest less lowest
  const std::vector<std::uint64_t>* group_sizes = nullptr;  // chain under /m: the check pass's
  bool chain_per_group = false;                             // chain under /m
  std::uint64_t chain_length = 0;                           // chain: dots of the current chain
  std::uint64_t place = 0;                                  // chain: the dot's place in it, from 0
  std::size_t group = 0;                                    // the dot's group, from 0
  bool first_taken = false;
};

/// The values after the radius that `mode` takes from each dot: 3 (rgb), 1 (value) or 0.
int colour_value_count(ColourMode mode);

/// Sets up the colouring of `options.colour`; `facts` is the check pass's,
/// asked for what that colouring needs, and outlives the colouring.
void start_colouring(DotColouring& colouring, const RunOptions& options, const DotsFacts& facts);

/// Colours `dot`, the file's next dot in file order (the first one first), with
/// `new_group` when an empty line stands before it, from `values`, the
/// colouring's values read after its radius. Value and chain set only the
/// dot's place on the map: finish_dot_colour turns it into a colour.
void colour_file_dot(DotColouring& colouring, DotRecord& dot, bool new_group, const double* values);

/// Value and chain: the colour at the dot's place on the map (a file dot or
/// one the smoothing inserted). The other modes keep the dot's colour.
void finish_dot_colour(const DotColouring& colouring, DotRecord& dot);

}  // namespace klyx
