// The writing pass of a tree: its branches, one after another, to the same
// scene languages the chain's walk writes to.
#pragma once

#include <cstdint>

#include "dots/swc.h"
#include "format/writer.h"
#include "options/run_options.h"
#include "scene/language.h"

namespace klyx {

/// What a tree's walk drew, for its summary and its tests.
struct TreeCounts {
  std::uint64_t trees = 0;
  std::uint64_t branches = 0;
  std::uint64_t nodes = 0;        // drawn nodes of the file
  std::uint64_t dots = 0;         // dots written, the inserted ones among them
  std::uint64_t connections = 0;  // connectors handed to the language
};

/// Writes the scene of `tree` to `scene` in `language`, with its summary on
/// `console`: every drawn node once, as a dot, and every link from a parent
/// to a drawn child as a connection from the parent, branch by branch in
/// depth-first order, each branch beginning at the node it grows from. Under
/// /m each tree is a group of its own; under --smooth each branch is smoothed
/// on its own. Requires no /c and no --color rgb. Calls `progress(context,
/// nodes taken)`, when given, each time another kProgressNodes nodes after the
/// branches' first are taken.
inline constexpr std::uint64_t kProgressNodes = 1 << 16;
using TreeProgress = void (*)(void* context, std::uint64_t nodes);
TreeCounts write_tree_scene(const SwcTree& tree, Writer& scene, Writer& console,
                            const RunOptions& options, SceneLanguage& language,
                            TreeProgress progress = nullptr, void* context = nullptr);

}  // namespace klyx
