// The tube built from dots in memory into arrays in memory: the walk and the
// tube builder as the mesh formats use them, with no file and no console.
#pragma once

#include <string>

#include "connectors/mesh_arrays.h"
#include "dots/dot_arrays.h"
#include "options/run_options.h"

namespace klyx {

/// The fault of options that no run may have (sides outside 3 to 256, smooth
/// steps outside 0 to 100, /c with /m, /t with /p), or nullptr.
const char* tube_options_fault(const RunOptions& options);

/// The fault of options that no tree may have (/c, --color rgb), or nullptr.
const char* tree_options_fault(const RunOptions& options);

/// Checks `dots` for a run under `options`: with parents given, the tree's
/// options and nodes (into `tree`), else the chain's dots, with what the run
/// asks to know of them (into `facts`). Returns false with `problem` set.
bool check_run_arrays(const DotArrays& dots, const RunOptions& options, DotsFacts& facts,
                      SwcTree& tree, std::string& problem);

/// Checks `dots` and `options` and builds into `mesh` the tube a mesh format
/// writes for them under `options` (sides, --smooth, /c, /t, /m, /c1,
/// --color; the target is ignored); with parents given, the tree's, as for an
/// SWC file. Returns false with `problem` set and `mesh` left empty when a
/// check fails or the mesh outgrows 32-bit vertex numbers. Safe to call from
/// several threads at once on different meshes.
bool build_tube(const DotArrays& dots, const RunOptions& options, MeshArrays& mesh,
                std::string& problem);

}  // namespace klyx
