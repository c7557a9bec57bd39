// klyx's two passes run in this process on a dots text, as the command line
// would run them: the file they write, and the union the walk describes (the
// spheres and connectors it hands to any scene language), recorded by a
// language of its own so that it owes nothing to the mesh.
#pragma once

#include <string>
#include <vector>

#include "tube_union.h"

namespace klyx_test {

struct PassesOutcome {
  bool ok = false;      // both passes ran and nothing failed
  std::string output;   // what they wrote
  std::string console;  // the console's text
};

/// Runs the check pass and the writing pass on `dots` with `arguments`.
PassesOutcome run_passes(const std::string& dots, const std::vector<std::string>& arguments);

/// The union of what the walk draws with `arguments` (a mesh switch among
/// them changes nothing): a ball for every dot written, the hull of the two
/// balls for every connection (under /c1 the cylinder of its first dot's
/// radius), one group per chain under /m.
TubeUnion union_of_walk(const std::string& dots, const std::vector<std::string>& arguments);

/// The same for an SWC file's text: its tree read, then its walk.
PassesOutcome run_tree_passes(const std::string& swc, const std::vector<std::string>& arguments);
TubeUnion union_of_tree(const std::string& swc, const std::vector<std::string>& arguments);

}  // namespace klyx_test
