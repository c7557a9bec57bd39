// The command's runs for a library front end (the Python module): the
// options from the command's own arguments, a scene file written from
// arrays in memory, and a dots file read into arrays, each telling its fault
// as a text instead of on the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dots/dot_arrays.h"
#include "options/run_options.h"

namespace klyx {

/// The options `arguments` give, parsed as the command parses them. Returns
/// false with `problem` set (the text standard error would get) for what the
/// command refuses; `warning`: what standard error would get of a run that
/// still goes ahead (or empty).
bool options_from_arguments(const std::vector<std::string>& arguments, RunOptions& options,
                            std::string& problem, std::string& warning);

/// Checks `dots` (a tree's when its parents are given), then writes
/// `options.output_path` (not "-") from them in `options.target`, through the
/// same temporary file and rename as the command, so a failed write leaves the
/// file as it was. Returns false with `problem` set; when the dots fail their
/// check nothing is written.
bool write_scene_from_arrays(const DotArrays& dots, const RunOptions& options,
                             std::string& problem);

/// Why a build whose page viewer is `viewer` and page builder `builder` (each
/// empty when the build found no tools for it) cannot write a page, as
/// standard error words it after "klyx: "; empty when it can.
std::string_view page_tools_fault(std::string_view viewer, std::string_view builder);

/// A dots file's dots as arrays: three numbers a dot in `points` and
/// `colours`, a group number from 0 for each dot that an empty line moves on.
struct DotsFileArrays {
  std::vector<double> points;
  std::vector<double> radii;
  std::vector<std::int64_t> groups;
  std::vector<double> colours;  ///< empty unless every dot line has a colour after its radius
  /// An SWC file's (else empty): each node's parent as its row, -1 for a
  /// root, and its type column.
  std::vector<std::int64_t> parents;
  std::vector<std::int64_t> types;
  bool tree = false;  ///< an SWC file's nodes
  /// An empty line follows the first dot, also where no dot follows it (so
  /// `groups` alone cannot tell).
  bool grouped = false;
};

/// Reads the dots file `path` after the check pass has passed it (or, for a
/// path ending in ".swc", the SWC file's nodes after its checks, with their
/// parents and types and no groups). Returns
/// false with `problem` holding the lines standard error would get ("klyx:
/// FILE:LINE:COLUMN: message" for each faulty line, then the notes), or the
/// fault of opening or reading it.
bool read_dots_file(const std::string& path, DotsFileArrays& dots, std::string& problem);

}  // namespace klyx
