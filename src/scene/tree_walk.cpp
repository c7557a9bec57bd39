#include "scene/tree_walk.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "dots/smooth.h"
#include "format/clause_writers.h"
#include "format/colour_map.h"
#include "format/number_format.h"
#include "scene/dot_colours.h"

namespace klyx {
namespace {

bool same_place(const DotRecord& a, const DotRecord& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The palette colour of an SWC type: 1 soma, 2 axon, 3 basal dendrite, 4
// apical dendrite take the palette's first four; the rest follow, cycled,
// and type 0 (undefined) takes its tenth.
Rgb type_colour(std::int32_t type) {
  return palette_colour(type <= 0 ? kPaletteColours - 1 : static_cast<std::uint64_t>(type - 1));
}

// "n" and `one` or `many` after it.
void put_count(Writer& console, std::uint64_t count, std::string_view one, std::string_view many) {
  char* p = console.reserve(32);
  console.commit(format_count(p, count));
  console.put(count == 1 ? one : many);
}

}  // namespace

TreeCounts write_tree_scene(const SwcTree& tree, Writer& scene, Writer& console,
                            const RunOptions& options, SceneLanguage& language,
                            TreeProgress progress, void* context) {
  TreeCounts counts;
  const bool quiet = options.quiet == 1;
  if (tree.roots.empty()) {
    if (!quiet) console.put("\n     No data found!\n");
    return counts;
  }
  const std::vector<SwcNode>& nodes = tree.nodes;
  DotColouring colouring;
  colouring.mode = options.colour;
  colouring.map = options.colour_map;

  // --color value: the radius, from the smallest drawn to the largest.
  double lowest = 0.0, highest = 0.0;
  if (options.colour == VALUE_COLOUR) {
    bool seen = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (tree.hidden[i] != 0) continue;
      if (!seen || nodes[i].radius < lowest) lowest = nodes[i].radius;
      if (!seen || nodes[i].radius > highest) highest = nodes[i].radius;
      seen = true;
    }
  }
  // --color chain: the path length from the root, over the tree's longest.
  std::vector<double> path;
  double longest = 0.0;
  if (options.colour == CHAIN_COLOUR) path.assign(nodes.size(), 0.0);

  const auto dot_of = [&](std::uint32_t n) {
    const SwcNode& node = nodes[n];
    DotRecord dot(node.x, node.y, node.z, node.radius);
    switch (options.colour) {
      case VALUE_COLOUR:
        dot.colour.on_map = highest > lowest ? (node.radius - lowest) / (highest - lowest) : 0.5;
        break;
      case CHAIN_COLOUR:
        dot.colour.on_map = longest > 0.0 ? path[n] / longest : 0.5;
        break;
      case GROUP_COLOUR: {
        const Rgb c = type_colour(node.type);
        dot.colour.r = c.r;
        dot.colour.g = c.g;
        dot.colour.b = c.b;
        break;
      }
      default:
        break;
    }
    return dot;
  };

  const bool groups = options.multiple_composites == 1 && tree.roots.size() > 1;
  const bool framed = options.standalone == 1;
  const bool smooth = options.smooth_steps > 0;
  ExtentBox group_box = extents_of(dot_of(tree.roots[0]));
  ExtentBox overall_box = group_box;
  // The standalone camera's box, in the view's axes from the first node.
  ExtentBox frame_box;
  DotRecord frame_origin;
  {
    const SwcNode& first = nodes[tree.roots[0]];
    frame_origin.x = first.x;
    frame_origin.y = first.y;
    frame_origin.z = first.z;
  }
  const ViewAxes axes = view_axes(options);
  const auto extend_frame = [&](const DotRecord& dot) {
    extend_view_frame(frame_box, axes, frame_origin, dot);
  };

  language.write_opening(scene, groups);
  // A dot as the languages take it: its colour finished.
  const auto finished = [&](DotRecord dot) {
    finish_dot_colour(colouring, dot);
    return dot;
  };
  const auto draw_dot = [&](const DotRecord& dot) {
    if (options.connectors_only != 1) language.write_dot(scene, dot);
    extend_by_dot(group_box, dot);
    if (framed) extend_frame(dot);
    ++counts.dots;
  };
  const auto connect = [&](const DotRecord& from, const DotRecord& to) {
    // A child at its parent's very place has no connector to draw.
    if (options.spheres_only == 1 || same_place(from, to)) return;
    language.write_connection(scene, from, to);
    ++counts.connections;
  };

  // The nodes taken so far, for `progress`.
  std::uint64_t taken = 0;
  const auto took_node = [&] {
    if (progress != nullptr && ++taken % kProgressNodes == 0) progress(context, taken);
  };
  BranchWalk walk;
  std::vector<std::uint32_t> branch;
  std::uint32_t last_end = kNoNode;  // the node the last branch ended at
  std::vector<DotRecord> next_dots;
  SmoothWindow window, ahead;
  SmoothBatch batch, ahead_batch;
  // The dot a branch from `at` through `child` goes to first: the child, or
  // under --smooth the first dot its own spline puts after `at`.
  const auto first_step = [&](std::uint32_t at, std::uint32_t child) {
    if (!smooth) return finished(dot_of(child));
    start_smoothing(ahead, options.smooth_steps, dot_of(at), nullptr);
    for (std::uint32_t n = child;;) {
      take_file_dot(ahead, dot_of(n), DotLink::SAME_GROUP, ahead_batch);
      if (ahead_batch.count > 0) break;
      std::uint32_t only = kNoNode, drawn = 0;
      for (std::uint32_t k = tree.child_start[n]; k < tree.child_start[n + 1]; ++k) {
        if (tree.hidden[tree.children[k]] != 0) continue;
        only = tree.children[k];
        ++drawn;
      }
      if (drawn != 1) {
        finish_smoothing(ahead, ahead_batch);
        break;
      }
      n = only;
    }
    return finished(ahead_batch.count > 0 ? ahead_batch.dots[0].dot : dot_of(child));
  };
  // A mesh cuts a branch point's cones all at once: it is told them before
  // the first of its branches.
  const auto branch_point = [&](std::uint32_t at, const DotRecord& dot) {
    next_dots.clear();
    for (std::uint32_t k = tree.child_start[at]; k < tree.child_start[at + 1]; ++k) {
      const std::uint32_t child = tree.children[k];
      if (tree.hidden[child] != 0) continue;
      next_dots.push_back(first_step(at, child));
      if (same_place(next_dots.back(), dot)) return;
    }
    if (next_dots.size() >= 2) {
      language.write_branch_point(scene, dot, next_dots.data(), next_dots.size());
    }
  };
  for (std::size_t t = 0; t < tree.roots.size() && !scene.failed(); ++t) {
    const std::uint32_t root = tree.roots[t];
    if (options.colour == CHAIN_COLOUR) {
      // Each branch begins at a node whose length is known.
      longest = 0.0;
      start_branches(walk, tree, root);
      while (next_branch(walk, branch)) {
        for (std::size_t k = 1; k < branch.size(); ++k) {
          const SwcNode& a = nodes[branch[k - 1]];
          const SwcNode& b = nodes[branch[k]];
          path[branch[k]] = path[branch[k - 1]] + std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
          if (path[branch[k]] > longest) longest = path[branch[k]];
        }
      }
    }
    if (t > 0 && groups) {
      extend_by_box(overall_box, group_box);
      language.write_group_break(scene, group_box);
      group_box = extents_of(dot_of(root));
    }
    ++counts.trees;
    start_branches(walk, tree, root);
    bool first_branch = true;
    while (next_branch(walk, branch) && !scene.failed()) {
      ++counts.branches;
      counts.nodes += branch.size() - 1;
      // The first branch draws the root; every other one begins at a
      // branch point already drawn.
      DotRecord last = finished(dot_of(branch[0]));
      const bool begins_here = first_branch || branch[0] == last_end;
      if (first_branch) {
        draw_dot(last);
        ++counts.nodes;
        first_branch = false;
      }
      last_end = branch.back();
      if (begins_here && options.spheres_only != 1) branch_point(branch[0], last);
      if (!smooth) {
        for (std::size_t k = 1; k < branch.size(); ++k) {
          took_node();
          const DotRecord next = finished(dot_of(branch[k]));
          connect(last, next);
          draw_dot(next);
          last = next;
        }
        continue;
      }
      // The spline runs through the branch's own nodes alone, so that every
      // branch leaves its branch point exactly there.
      const DotRecord start = dot_of(branch[0]);
      start_smoothing(window, options.smooth_steps, start, nullptr);
      const auto step_batch = [&] {
        for (int i = 0; i < batch.count; ++i) {
          const DotRecord next = finished(batch.dots[i].dot);
          connect(last, next);
          draw_dot(next);
          last = next;
        }
      };
      for (std::size_t k = 1; k < branch.size(); ++k) {
        took_node();
        take_file_dot(window, dot_of(branch[k]), DotLink::SAME_GROUP, batch);
        step_batch();
      }
      finish_smoothing(window, batch);
      step_batch();
    }
  }
  extend_by_box(overall_box, group_box);
  if (scene.failed()) return counts;

  if (!quiet) {
    console.put("\n     ");
    put_count(console, counts.nodes, " node in ", " nodes in ");
    put_count(console, counts.trees, " tree, ", " trees, ");
    put_count(console, counts.branches, " branch.\n", " branches.\n");
    if (smooth) {
      console.put("     ");
      put_count(console, counts.dots, " dot written.\n", " dots written.\n");
    }
  }
  // The file's dots are its drawn nodes: the page's caption counts them
  // before the dots --smooth put in.
  language.write_closing(scene, groups,
                         SceneExtents{group_box,
                                      overall_box,
                                      frame_box,
                                      counts.nodes,
                                      {frame_origin.x, frame_origin.y, frame_origin.z}});
  std::uint64_t vertices = 0, triangles = 0;
  if (!quiet && !scene.failed() && language.mesh_counts(vertices, triangles)) {
    console.put("     Mesh written: ");
    put_count(console, vertices, " vertex, ", " vertices, ");
    put_count(console, triangles, " triangle.\n", " triangles.\n");
  }
  return counts;
}

}  // namespace klyx
