// The index of a tree's nodes, whatever holds them (an SWC file, arrays in
// memory, a page): parents resolved, children, roots, three-point somas; and
// its branches for the walk.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "dots/swc.h"

namespace klyx {
namespace {

void add_fault(std::vector<SwcFault>& faults, std::uint64_t line, std::uint64_t column,
               std::string message) {
  faults.push_back(SwcFault{line, column, std::move(message)});
}

// The side nodes of a three-point soma: a type-1 node (whose parent is none
// or not of type 1) with exactly two type-1 children, both tips of its radius
// r, one at r below it along y and one at r above, in x and z where it is.
// Such a soma means one sphere of radius r at its first node.
void fold_three_point_somas(SwcTree& tree) {
  const std::vector<SwcNode>& nodes = tree.nodes;
  for (std::uint32_t s = 0; s < nodes.size(); ++s) {
    const SwcNode& soma = nodes[s];
    if (soma.type != 1) continue;
    if (soma.parent != kNoNode && nodes[soma.parent].type == 1) continue;
    std::uint32_t sides[2] = {kNoNode, kNoNode};
    int found = 0;
    for (std::uint32_t c = tree.child_start[s]; c < tree.child_start[s + 1]; ++c) {
      const std::uint32_t child = tree.children[c];
      if (nodes[child].type != 1) continue;
      if (found < 2) sides[found] = child;
      ++found;
    }
    if (found != 2) continue;
    // Files round the three points' coordinates: a thousandth of the radius
    // is taken as the same place.
    const double r = soma.radius;
    const double tolerance = 1e-3 * r + 1e-9;
    const auto near = [&](double a, double b) { return std::fabs(a - b) <= tolerance; };
    double offsets[2] = {};
    bool fits = true;
    for (int k = 0; k < 2; ++k) {
      const SwcNode& side = nodes[sides[k]];
      const bool tip = tree.child_start[sides[k]] == tree.child_start[sides[k] + 1];
      fits = fits && tip && near(side.radius, r) && near(side.x, soma.x) && near(side.z, soma.z);
      offsets[k] = side.y - soma.y;
    }
    if (!fits || r <= 0.0) continue;
    const double low = std::min(offsets[0], offsets[1]);
    const double high = std::max(offsets[0], offsets[1]);
    if (!near(low, -r) || !near(high, r)) continue;
    tree.hidden[sides[0]] = 1;
    tree.hidden[sides[1]] = 1;
    ++tree.three_point_somas;
  }
}

}  // namespace

bool build_swc_tree(std::vector<SwcNode> nodes, const std::vector<std::int64_t>& faulty_ids,
                    SwcTree& tree, std::vector<SwcFault>& faults) {
  tree = SwcTree{};
  tree.nodes = std::move(nodes);
  std::vector<SwcNode>& all = tree.nodes;
  const std::size_t faults_before = faults.size();
  if (all.size() >= kNoNode) {
    add_fault(faults, all[kNoNode - 1].line, all[kNoNode - 1].id_column,
              "too many nodes (at most " + std::to_string(kNoNode - 1) + ")");
    return false;
  }
  const auto n = static_cast<std::uint32_t>(all.size());

  // The lookup from id to node: (id, node) pairs in order of id, the first
  // of a repeated id first.
  std::vector<std::pair<std::int64_t, std::uint32_t>> by_id(n);
  for (std::uint32_t i = 0; i < n; ++i) by_id[i] = {all[i].id, i};
  // Files mostly number their nodes in order: then the table is sorted as it is.
  if (!std::is_sorted(by_id.begin(), by_id.end())) std::sort(by_id.begin(), by_id.end());
  bool repeated = false;
  for (std::size_t k = 1; k < by_id.size(); ++k) {
    if (by_id[k].first != by_id[k - 1].first) continue;
    repeated = true;
    // Every later use names the first.
    std::size_t first = k - 1;
    while (first > 0 && by_id[first - 1].first == by_id[k].first) --first;
    const SwcNode& again = all[by_id[k].second];
    add_fault(faults, again.line, again.id_column,
              "id " + std::to_string(again.id) + " was used before, on line " +
                  std::to_string(all[by_id[first].second].line));
  }
  // Ids from one number on with none skipped or repeated: an id's node is
  // found by its distance from the first.
  const bool dense =
      !repeated && n > 0 && by_id.back().first - by_id.front().first == std::int64_t{n} - 1;
  std::vector<std::int64_t> faulty(faulty_ids);
  std::sort(faulty.begin(), faulty.end());
  for (SwcNode& node : all) {
    if (node.parent_id < 0) continue;
    auto at = by_id.end();
    if (dense) {
      const std::int64_t k = node.parent_id - by_id.front().first;
      if (k >= 0 && k < std::int64_t{n}) at = by_id.begin() + k;
    } else {
      at = std::lower_bound(by_id.begin(), by_id.end(),
                            std::make_pair(node.parent_id, std::uint32_t{0}));
    }
    if (at != by_id.end() && at->first == node.parent_id) {
      node.parent = at->second;
    } else if (!std::binary_search(faulty.begin(), faulty.end(), node.parent_id)) {
      add_fault(faults, node.line, node.parent_column,
                "parent " + std::to_string(node.parent_id) + " is no node's id");
    }
  }
  by_id.clear();
  by_id.shrink_to_fit();

  // Cycles: follow each node's parents until a root, a node already known to
  // reach one, or a node of this same path (a cycle, told once, at its node
  // that comes first in the file). Where every parent comes before its child,
  // as files mostly write them, no path can come back.
  bool parents_first = true;
  for (std::uint32_t i = 0; i < n && parents_first; ++i) {
    parents_first = all[i].parent == kNoNode || all[i].parent < i;
  }
  if (!parents_first) {
    std::vector<std::uint8_t> state(n, 0);  // 0 not seen, 1 on the path, 2 done
    std::vector<std::uint32_t> path;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t at = i;
      while (at != kNoNode && state[at] == 0) {
        state[at] = 1;
        path.push_back(at);
        at = all[at].parent;
      }
      if (at != kNoNode && state[at] == 1) {
        std::uint32_t first = at;
        for (auto k = path.end(); k != path.begin();) {
          --k;
          if (*k < first) first = *k;
          if (*k == at) break;
        }
        add_fault(faults, all[first].line, all[first].parent_column,
                  "the parents of node " + std::to_string(all[first].id) + " go round in a cycle");
      }
      for (const std::uint32_t p : path) state[p] = 2;
      path.clear();
    }
  }
  if (faults.size() != faults_before) return false;

  tree.child_start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (all[i].parent == kNoNode) {
      tree.roots.push_back(i);
    } else {
      ++tree.child_start[all[i].parent + 1];
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) tree.child_start[i + 1] += tree.child_start[i];
  tree.children.resize(n - tree.roots.size());
  {
    std::vector<std::uint32_t> filled(tree.child_start.begin(), tree.child_start.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (all[i].parent != kNoNode) tree.children[filled[all[i].parent]++] = i;
    }
  }
  tree.hidden.assign(n, 0);
  fold_three_point_somas(tree);
  return true;
}

std::uint32_t drawn_children(const SwcTree& tree, std::uint32_t node) {
  std::uint32_t count = 0;
  for (std::uint32_t c = tree.child_start[node]; c < tree.child_start[node + 1]; ++c) {
    if (tree.hidden[tree.children[c]] == 0) ++count;
  }
  return count;
}

void start_branches(BranchWalk& walk, const SwcTree& tree, std::uint32_t root) {
  walk.tree = &tree;
  walk.pending.clear();
  walk.root = root;
  walk.root_pending = true;
}

namespace {

// Queues one branch for each drawn child of `node`, the first child's on top.
void queue_children(BranchWalk& walk, std::uint32_t node) {
  const SwcTree& tree = *walk.tree;
  for (std::uint32_t c = tree.child_start[node + 1]; c > tree.child_start[node];) {
    --c;
    const std::uint32_t child = tree.children[c];
    if (tree.hidden[child] != 0) continue;
    walk.pending.push_back(child);
    walk.pending.push_back(node);
  }
}

// The one drawn child of `node`, or kNoNode when it has none or several.
std::uint32_t only_child(const SwcTree& tree, std::uint32_t node) {
  std::uint32_t found = kNoNode;
  for (std::uint32_t c = tree.child_start[node]; c < tree.child_start[node + 1]; ++c) {
    const std::uint32_t child = tree.children[c];
    if (tree.hidden[child] != 0) continue;
    if (found != kNoNode) return kNoNode;
    found = child;
  }
  return found;
}

}  // namespace

bool next_branch(BranchWalk& walk, std::vector<std::uint32_t>& branch) {
  const SwcTree& tree = *walk.tree;
  branch.clear();
  std::uint32_t at;
  if (walk.root_pending) {
    walk.root_pending = false;
    branch.push_back(walk.root);
    // A root with one child begins the branch through it; with none it is a
    // branch of its own; with several, each of its branches grows from it.
    if (drawn_children(tree, walk.root) != 1) {
      queue_children(walk, walk.root);
      if (!walk.pending.empty()) return next_branch(walk, branch);
      return true;
    }
    at = only_child(tree, walk.root);
  } else {
    if (walk.pending.empty()) return false;
    branch.push_back(walk.pending.back());
    walk.pending.pop_back();
    at = walk.pending.back();
    walk.pending.pop_back();
  }
  for (;;) {
    branch.push_back(at);
    const std::uint32_t next = only_child(tree, at);
    if (next == kNoNode) break;
    at = next;
  }
  queue_children(walk, at);
  return true;
}

}  // namespace klyx
