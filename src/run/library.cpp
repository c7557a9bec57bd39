/*
 * Lets other code run the converter without its command line: it turns arguments into options,
 * writes a scene from arrays in memory, and reads a dots or SWC file into arrays. Failures come
 * back as false with the reason in `problem`. Writing checks its input before opening the output,
 * then ends in either `commit_scene` or `abandon_scene`. Reading a dots file takes a full checking
 * pass and then a second pass that fills the arrays, and the two are compared at the end.
 */
#include "run/library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "dots/dot_source.h"
#include "dots/line_source.h"
#include "dots/swc.h"
#include "dots/validate.h"
#include "format/writer.h"
#include "run/options.h"
#include "run/scene_file.h"
#include "scene/build_tube.h"
#include "scene/choose_language.h"
#include "scene/driver.h"
#include "scene/languages/html_page.h"
#include "scene/languages/page_builder.h"
#include "scene/languages/viewer_script.h"
#include "scene/tree_walk.h"

namespace klyx {
namespace {

// HTML is included because a page without dots is refused just like an empty mesh file.
bool is_mesh(TargetRenderer target) {
  return target == OBJ || target == STL || target == GLB || target == HTML;
}

// The fault of the open, the read or the write, as standard error words it.
std::string io_fault(const char* what, const std::string& path, int error) {
  return std::string(what) + " '" + path + "': " + std::strerror(error);
}

// "cannot open 'NAME' for reading: <why>" (or writing).
std::string open_fault(const std::string& path, const char* purpose, int error) {
  return "cannot open '" + path + "' for " + purpose + ": " + std::strerror(error);
}

// Checks every line of `lines` (rewinding it on success) with `colour_values`
// after each radius, the faults' lines into `diagnostics`.
bool check_file(LineSource& lines, const std::string& path, int colour_values, DotsFacts& facts,
                std::string& diagnostics) {
  // A writer with neither stream nor string drops its bytes, so the check's console output goes
  // nowhere. The faults are appended to `diagnostics`, which a caller trying twice must clear in
  // between.
  Writer console(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  Writer faults(&diagnostics, Writer::kMaxReserve);
  // The reset drops what an earlier failed check left; `colour_values` is then set as an input to
  // the check.
  facts = DotsFacts{};
  facts.colour_values = colour_values;
  const bool passed =
      validate_dots_file(lines, console, path, ProgressGate(ProgressGate::SILENT), &facts, &faults);
  faults.flush();
  return passed;
}

// An SWC file's nodes as arrays: each parent as its row, -1 for a root.
bool read_tree_file(LineSource& lines, const std::string& path, DotsFileArrays& dots,
                    std::string& problem) {
  SwcTree tree;
  std::vector<SwcFault> faults;
  const bool passed = read_swc(lines, tree, faults);
  // Tested before `passed`, so that a failed read is reported as such and not as faults in the
  // file's text.
  if (lines.read_error()) {
    problem = io_fault("error reading", path, lines.error_number());
    return false;
  }
  if (!passed) {
    for (const SwcFault& fault : faults) {
      if (!problem.empty()) problem += '\n';
      problem += swc_fault_line(path, fault);
    }
    return false;
  }
  const std::size_t n = tree.nodes.size();
  // The arrays run in parallel: node i has its coordinates at 3i to 3i + 2 in `points`, and its
  // radius, parent and type at i in the others.
  dots.tree = true;
  dots.points.reserve(3 * n);
  dots.radii.reserve(n);
  dots.parents.reserve(n);
  dots.types.reserve(n);
  for (const SwcNode& node : tree.nodes) {
    dots.points.insert(dots.points.end(), {node.x, node.y, node.z});
    dots.radii.push_back(node.radius);
    dots.parents.push_back(node.parent == kNoNode ? -1 : static_cast<std::int64_t>(node.parent));
    dots.types.push_back(node.type);
  }
  return true;
}

}  // namespace

// On failure `options` and `warning` keep the values they had.
bool options_from_arguments(const std::vector<std::string>& arguments, RunOptions& options,
                            std::string& problem, std::string& warning) {
  const ParseOutcome parsed = parse_command_line(arguments);
  if (parsed.status != ParseStatus::RUN) {
    // A command line can parse without a fault and still not ask for a run; it then has no text of
    // its own and gets this general one.
    problem = parsed.problem.empty() ? "options the command does not take" : parsed.problem;
    return false;
  }
  options = parsed.options;
  warning = parsed.warning;
  return true;
}

bool write_scene_from_arrays(const DotArrays& dots, const RunOptions& options,
                             std::string& problem) {
  const bool tree = dots.parents.given();
  DotsFacts facts;
  SwcTree nodes;
  // This and the other refusals below come before `open_scene`, so a rejected call never opens the
  // output.
  if (!check_run_arrays(dots, options, facts, nodes, problem)) return false;
  if (options.output_path == "-") {
    problem = "a scene from arrays goes to a file, not to standard output";
    return false;
  }
  if (options.target == HTML) {
    const std::string_view fault = page_tools_fault(viewer_script(), page_builder());
    if (!fault.empty()) {
      problem = fault;
      return false;
    }
  }
  // An empty mesh or page is no valid file of its kind, as for the command.
  if ((tree ? nodes.nodes.size() : facts.dots) == 0 && is_mesh(options.target)) {
    problem = "no dots: an empty mesh is not written";
    return false;
  }
  SceneFile scene_file;
  if (!open_scene(options.output_path, scene_file)) {
    problem = open_fault(options.output_path, "writing", errno);
    return false;
  }
  Writer scene(scene_file.stream);
  if (!begin_scene(scene_file)) {
    // Stores `errno` in the writer before the cleanup can change it; the message then reads it
    // back from there.
    scene.note_error(errno);
    abandon_scene(scene_file, scene);
    problem = io_fault("error writing", options.output_path, scene.error_number());
    return false;
  }
  Writer console(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  // A copy, because the caller's options are const; both flags are forced on whatever the caller
  // chose.
  RunOptions run = options;
  run.quiet = 1;
  run.silent = 1;
  ArrayDotSource source(dots);
  if (tree && run.target == HTML) {
    // The nodes are moved away here and must not be used afterwards; the plain tree scene below
    // only lends them.
    write_tree_page(std::move(nodes), scene, console, run);
  } else if (tree) {
    const std::unique_ptr<SceneLanguage> language = make_scene_language(run);
    write_tree_scene(nodes, scene, console, run, *language);
  } else if (run.target == HTML) {
    write_page(source, scene, console, run, facts, ProgressGate(ProgressGate::SILENT));
  } else {
    const std::unique_ptr<SceneLanguage> language = make_scene_language(run);
    write_scene(source, scene, console, run, *language, facts, ProgressGate(ProgressGate::SILENT));
  }
  // The writer remembers its first failure, so one test here covers all the writing above. The
  // number is copied out before the scene is abandoned.
  if (scene.failed()) {
    const int error = scene.error_number();
    abandon_scene(scene_file, scene);
    problem = io_fault("error writing", options.output_path, error);
    return false;
  }
  // Bytes may still be waiting in the writer's buffer, so a full disk can show up only at this
  // step, even after the test above passed.
  if (!commit_scene(scene_file, scene)) {
    problem = io_fault("error writing", options.output_path, scene.error_number());
    return false;
  }
  return true;
}

// When both are missing, the viewer is the one reported. An empty result means no fault.
std::string_view page_tools_fault(std::string_view viewer, std::string_view builder) {
  if (viewer.empty()) return kViewerMissingProblem;
  if (builder.empty()) return kBuilderMissingProblem;
  return {};
}

// Whenever this returns false, `dots` is empty: it is cleared first, filled only after the check
// has passed, and cleared again if the second pass fails.
bool read_dots_file(const std::string& path, DotsFileArrays& dots, std::string& problem) {
  dots = DotsFileArrays{};
  std::FILE* stream = std::fopen(path.c_str(), "r");
  if (stream == nullptr) {
    problem = open_fault(path, "reading", errno);
    return false;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  // The file is read once for its check, then again for its dots: what cannot
  // be read twice is copied first, as the command does.
  FileSnapshot opened;
  if (!take_snapshot(stream, opened) || !opened.regular) {
    std::FILE* copy = copy_to_temporary(stream);
    // The original stream is closed whether or not the copy worked, so neither outcome leaks it.
    std::fclose(stream);
    if (copy == nullptr) {
      problem = "error reading '" + path + "'";
      return false;
    }
    stream = copy;
  }
  // Owns the stream from here on, closing it on every return. Being declared before `lines`, it is
  // destroyed after it.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream, &std::fclose);
  LineSource lines(stream);
  if (is_swc_path(path)) return read_tree_file(lines, path, dots, problem);
  DotsFacts facts;
  std::string diagnostics;
  // A colour after every radius is read as the dots' colours; a file
  // without them is checked again without, so its faults are its own.
  int colour_values = 3;
  if (!check_file(lines, path, colour_values, facts, diagnostics)) {
    if (lines.read_error()) {
      problem = io_fault("error reading", path, lines.error_number());
      return false;
    }
    // `check_file` rewinds only on success, so after a failure the second try must start from the
    // top itself.
    lines.rewind();
    diagnostics.clear();
    colour_values = 0;
    if (!check_file(lines, path, colour_values, facts, diagnostics)) {
      problem =
          lines.read_error() ? io_fault("error reading", path, lines.error_number()) : diagnostics;
      while (!problem.empty() && problem.back() == '\n') problem.pop_back();
      return false;
    }
  }
  // Starts at the first line again, because the check that passed has rewound `lines`.
  LineDotSource source(lines, colour_values);
  DotRecord dot;
  bool new_group = false;
  double values[kMaxColourValues];
  std::int64_t group = 0;
  dots.points.reserve(3 * facts.dots);
  dots.radii.reserve(facts.dots);
  dots.groups.reserve(facts.dots);
  if (colour_values > 0) dots.colours.reserve(3 * facts.dots);
  while (source.next_dot(dot, new_group, values)) {
    // The first dot never raises the number, so groups count from 0 even if the file opens with a
    // group: starts of true, false, true give 0, 0, 1.
    if (new_group && !dots.radii.empty()) ++group;
    dots.points.insert(dots.points.end(), {dot.x, dot.y, dot.z});
    dots.radii.push_back(dot.radius);
    dots.groups.push_back(group);
    if (colour_values > 0) dots.colours.insert(dots.colours.end(), values, values + 3);
  }
  dots.grouped = facts.has_groups;
  // The loop above does not tell a read error from the end of the file, so that is settled here.
  // Comparing the passes matters because the check vouches only for the bytes it saw; if they
  // differ, the arrays are thrown away.
  if (lines.read_error() || !same_bytes_read(lines.pass(), lines.previous_pass())) {
    dots = DotsFileArrays{};
    problem = lines.read_error() ? io_fault("error reading", path, lines.error_number())
                                 : "'" + path + "' changed while it was being read";
    return false;
  }
  return true;
}

}  // namespace klyx
