// Trees of dots from SWC files: one node a line ("id type x y z radius
// parent"), read whole into an index of its nodes, checked, and cut into
// branches for the walk.
//
// The index holds, per node, its SwcNode (72 bytes), its place among its
// parent's children (8 bytes: an offset and an entry) and, while the file is
// read, one (id, node) pair for the lookup (16 bytes): about 100 bytes a node,
// so a tree of 1,000,000 nodes takes about 100 MB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dots/line_source.h"

namespace klyx {

/// True when `path` ends in ".swc", in any case.
bool is_swc_path(std::string_view path);

/// No node: a root's parent.
inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

/// One node of the file.
struct SwcNode {
  double x = 0.0, y = 0.0, z = 0.0, radius = 0.0;
  std::int64_t id = 0;
  std::int64_t parent_id = -1;     // as written; -1 for a root
  std::uint32_t parent = kNoNode;  // the parent's index in SwcTree::nodes, once resolved
  std::int32_t type = 0;           // the type column: 1 soma, 2 axon, 3 basal, 4 apical, ...
  std::uint64_t line = 0;          // its line in the file, from 1
  std::uint32_t id_column = 1;     // columns of its id and parent fields, from 1
  std::uint32_t parent_column = 1;
};

/// A fault of the file: where it is (line and column from 1, a tab going on
/// to the next multiple of 8) and what it is.
struct SwcFault {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;
};

/// The forest of one SWC file.
struct SwcTree {
  std::vector<SwcNode> nodes;  // in file order
  /// The children of node i, in file order: children[child_start[i]] up to
  /// children[child_start[i + 1]].
  std::vector<std::uint32_t> child_start;
  std::vector<std::uint32_t> children;
  std::vector<std::uint32_t> roots;  // in file order
  /// Side nodes of a three-point soma: not drawn (the soma's sphere is its first node).
  std::vector<std::uint8_t> hidden;
  std::uint64_t three_point_somas = 0;
};

/// The line standard error gets for `fault` of the file `path`:
/// "klyx:PATH:LINE:COLUMN: message".
std::string swc_fault_line(std::string_view path, const SwcFault& fault);

/// What one line of an SWC file is.
enum SwcLineKind {
  SWC_NOTHING = 0,        ///< blank, or a comment alone
  SWC_NODE = 1,           ///< a node, all of it read
  SWC_FAULTY = 2,         ///< faulty, its id unknown
  SWC_FAULTY_WITH_ID = 3  ///< faulty, but its id was read: a child may still name it
};

/// Reads one line (`line_number` from 1) into `node`; a faulty line's faults
/// (every faulty field) go to `faults`.
SwcLineKind parse_swc_line(std::string_view line, std::uint64_t line_number, SwcNode& node,
                           std::vector<SwcFault>& faults);

/// Resolves every parent id, finds the roots and the children, folds the
/// three-point somas, and tells an id used twice, a parent no node has and
/// every cycle of parents. `nodes` is the file's nodes in file order; a parent
/// among `faulty_ids` (the ids of faulty lines) is not told again. Returns
/// false when it found a fault.
bool build_swc_tree(std::vector<SwcNode> nodes, const std::vector<std::int64_t>& faulty_ids,
                    SwcTree& tree, std::vector<SwcFault>& faults);

/// Reads every line of `lines` from its start into `tree`; false (with every
/// fault in `faults`, in the order of their lines and columns) when a line is
/// faulty or the tree is not one, or when a read failed.
bool read_swc(LineSource& lines, SwcTree& tree, std::vector<SwcFault>& faults);

/// The children of `node` that are drawn.
std::uint32_t drawn_children(const SwcTree& tree, std::uint32_t node);

/// Cuts a tree into branches, in depth-first order from its root: a branch
/// runs from the root or a branch point (the node it grows from, its first
/// node) to the next branch point or a tip. A root with one child begins the
/// first branch; a root alone is a branch of one node.
struct BranchWalk {
  const SwcTree* tree = nullptr;
  std::vector<std::uint32_t> pending;  // nodes whose branches wait, as (from, child) pairs
  bool root_pending = false;
  std::uint32_t root = kNoNode;
};

/// Begins the branches of the tree at `root`.
void start_branches(BranchWalk& walk, const SwcTree& tree, std::uint32_t root);
/// The next branch's nodes into `branch` (the node it grows from first);
/// false when the tree has no more.
bool next_branch(BranchWalk& walk, std::vector<std::uint32_t>& branch);

}  // namespace klyx
