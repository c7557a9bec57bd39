#include "scene/build_tube.h"

#include "format/writer.h"
#include "scene/choose_language.h"
#include "scene/dot_colours.h"
#include "scene/driver.h"
#include "scene/tree_walk.h"

namespace klyx {

const char* tube_options_fault(const RunOptions& options) {
  if (options.sides < kMinSides || options.sides > kMaxSides) {
    return "sides must be a whole number from 3 to 256";
  }
  if (options.smooth_steps < 0 || options.smooth_steps > 100) {
    return "smooth must be a whole number from 0 to 100";
  }
  if (options.close_loop == 1 && options.multiple_composites == 1) {
    return "a closed chain cannot be split into groups";
  }
  if (options.connectors_only == 1 && options.spheres_only == 1) {
    return "leaving out the caps and the connectors leaves nothing";
  }
  return nullptr;
}

const char* tree_options_fault(const RunOptions& options) {
  if (options.close_loop == 1)
    return "a tree cannot be closed: it has no last dot to join to its first";
  if (options.colour == RGB_COLOUR)
    return "a tree is coloured by its types, lengths or radii, not by colors";
  return nullptr;
}

bool check_run_arrays(const DotArrays& dots, const RunOptions& options, DotsFacts& facts,
                      SwcTree& tree, std::string& problem) {
  const bool is_tree = dots.parents.given();
  if (const char* fault = is_tree ? tree_options_fault(options) : nullptr) {
    problem = fault;
    return false;
  }
  facts = DotsFacts{};
  facts.want_last_dot = options.smooth_steps > 0 && options.close_loop == 1;
  facts.colour_values = colour_value_count(options.colour);
  facts.want_group_sizes = options.colour == CHAIN_COLOUR && options.multiple_composites == 1;
  return is_tree ? check_tree_arrays(dots, tree, problem) : check_dot_arrays(dots, facts, problem);
}

bool build_tube(const DotArrays& dots, const RunOptions& options, MeshArrays& mesh,
                std::string& problem) {
  mesh = MeshArrays{};
  if (const char* fault = tube_options_fault(options)) {
    problem = fault;
    return false;
  }
  const bool tree = dots.parents.given();
  DotsFacts facts;
  SwcTree nodes;
  if (!check_run_arrays(dots, options, facts, nodes, problem)) return false;

  RunOptions run = options;
  run.target = GLB;  // any mesh target: the language is handed its encoder
  run.quiet = 1;
  run.silent = 1;
  // Room for the usual tube: a ring of `sides` vertices and two rings of
  // triangles per dot written, and for a tree, whose joints are cut and whose
  // branches are capped where they begin and end, twice that (a generated tree
  // of 200,000 nodes takes 1.7 rings of vertices and 2.4 of triangles a node);
  // a guess past the truth costs no memory, one short of it a copy of the
  // arrays as they grow.
  const std::uint64_t count = tree ? nodes.nodes.size() : facts.dots;
  const std::uint64_t written = count * static_cast<std::uint64_t>(options.smooth_steps + 1);
  const std::uint64_t sides = static_cast<std::uint64_t>(options.sides);
  const std::uint64_t rings = tree ? 2 : 1;
  MeshArrayWriter encoder(mesh, options.colour != NO_COLOUR, written * rings * (sides + 2) + 64,
                          written * rings * (2 * sides + 4) + 128);
  const std::unique_ptr<SceneLanguage> language = make_mesh_language(run, encoder);
  Writer nowhere(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  if (tree) {
    write_tree_scene(nodes, nowhere, nowhere, run, *language);
  } else {
    ArrayDotSource source(dots);
    write_scene(source, nowhere, nowhere, run, *language, facts,
                ProgressGate(ProgressGate::SILENT));
  }
  if (nowhere.failed()) {
    mesh = MeshArrays{};
    problem = "the mesh has more vertices than 32-bit numbers can name";
    return false;
  }
  return true;
}

}  // namespace klyx
