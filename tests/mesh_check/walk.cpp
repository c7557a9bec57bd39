/*
 * Feeds input text held in memory through klyx's own option parsing, reading and scene walk, for a
 * chain of dots or an SWC tree. One route writes into the language the options pick and returns
 * the scene and console text; the other puts a recorder in that language's place and returns the
 * walk's steps as union pieces. Both routes call the same run functions, so for equal input and
 * arguments the solid and the scene come from the same walk.
 */
#include "walk.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "dots/line_source.h"
#include "dots/swc.h"
#include "dots/validate.h"
#include "run/options.h"
#include "scene/choose_language.h"
#include "scene/dot_colours.h"
#include "scene/driver.h"
#include "scene/language.h"
#include "scene/tree_walk.h"

namespace klyx_test {
namespace {

// What the walk hands on, as pieces of the union.
class RecordingLanguage final : public klyx::SceneLanguage {
 public:
  RecordingLanguage(const klyx::RunOptions& options, TubeUnion& shape)
      : options_(options), shape_(shape) {}
  void write_opening(klyx::Writer&, bool) override {}
  // The radius counts by size alone: -0.5 records a ball of 0.5. A zero radius records nothing, as
  // there is no solid to add.
  void write_dot(klyx::Writer&, const klyx::DotRecord& dot) override {
    const double r = std::fabs(dot.radius);
    if (r > 0) shape_.pieces.push_back(ball_piece({dot.x, dot.y, dot.z}, r, group_));
  }
  void write_connection(klyx::Writer&, const klyx::DotRecord& from,
                        const klyx::DotRecord& to) override {
    UnionPiece k;
    k.p = {from.x, from.y, from.z};
    k.q = {to.x, to.y, to.z};
    k.rp = std::fabs(from.radius);
    // A cylinder has one radius, taken from the dot it starts at: radii 2 then 1 record a cylinder
    // of radius 2, but a hull from 2 to 1.
    k.rq = options_.cylinders_only == 1 ? k.rp : std::fabs(to.radius);
    k.group = group_;
    if (options_.cylinders_only == 1) {
      // A cylinder needs a nonzero axis, since its distance divides by the length from p to q. A
      // hull may have p == q, because it is then measured as a ball.
      if (k.rp == 0 || k.p == k.q) return;
      k.kind = UnionPiece::CYLINDER;
    } else if (k.rp == 0 && k.rq == 0) {
      // One zero radius is still a solid: 1 and 0 give a cone ending in a point.
      return;
    }
    shape_.pieces.push_back(k);
  }
  void write_group_break(klyx::Writer&, const klyx::ExtentBox&) override {
    // Pieces recorded from here on carry the next group number, so connected_parts won't join them
    // to earlier ones even where they overlap. Without the option everything stays in group 0.
    if (options_.multiple_composites == 1) ++group_;
  }
  void write_closing(klyx::Writer&, bool, const klyx::SceneExtents&) override {}

 private:
  const klyx::RunOptions& options_;
  TubeUnion& shape_;
  int group_ = 0;
};

// Runs `walk` (given the input's lines, the scene's writer and the
// console's) over `text` held in memory; true when it walked and the scene was
// written without a fault.
template <typename Walk>
bool walk_text(const std::string& text, std::string& output, std::string& console, Walk walk) {
  // fmemopen takes a non-const buffer and reads from it in place, so this copy must outlive the
  // stream.
  std::string bytes = text;
  std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "r");
  if (stream == nullptr) return false;
  // The inner block destroys the line source before the stream it reads from is closed.
  bool ok = false;
  {
    klyx::Writer scene(&output);
    klyx::Writer out(&console);
    klyx::LineSource source(stream);
    if (walk(source, scene, out)) {
      // Flush before asking, so that a fault in writing the last of the text counts too.
      scene.flush();
      ok = !scene.failed();
    }
  }
  std::fclose(stream);
  return ok;
}

bool run_with(const std::string& dots, const klyx::RunOptions& options,
              klyx::SceneLanguage& language, std::string& output, std::string& console) {
  return walk_text(
      dots, output, console, [&](klyx::LineSource& source, klyx::Writer& scene, klyx::Writer& out) {
        klyx::DotsFacts facts;
        // Must be set before validation, which receives the facts that write_scene later uses.
        facts.want_last_dot = options.smooth_steps > 0 && options.close_loop == 1;
        if (!klyx::validate_dots_file(source, out, "dots", klyx::ProgressGate(), &facts)) {
          return false;
        }
        klyx::LineDotSource dots_read(source, klyx::colour_value_count(options.colour));
        klyx::write_scene(dots_read, scene, out, options, language, facts);
        return true;
      });
}

// The same for an SWC tree: read, then its walk.
bool run_tree_with(const std::string& swc, const klyx::RunOptions& options,
                   klyx::SceneLanguage& language, std::string& output, std::string& console) {
  return walk_text(swc, output, console,
                   [&](klyx::LineSource& source, klyx::Writer& scene, klyx::Writer& out) {
                     klyx::SwcTree tree;
                     std::vector<klyx::SwcFault> faults;
                     if (!klyx::read_swc(source, tree, faults)) return false;
                     klyx::write_tree_scene(tree, scene, out, options, language);
                     return true;
                   });
}

}  // namespace

namespace {

// klyx's passes over `input` under `arguments`, run by `run` (the chain's walk
// or the tree's) into the language the options pick.
template <typename Run>
PassesOutcome passes_with(const std::string& input, const std::vector<std::string>& arguments,
                          Run run) {
  PassesOutcome outcome;
  const klyx::ParseOutcome parsed = klyx::parse_command_line(arguments);
  if (parsed.status != klyx::ParseStatus::RUN) {
    // On this path the console text is the parser's message and no walk runs.
    outcome.console = parsed.problem;
    return outcome;
  }
  const std::unique_ptr<klyx::SceneLanguage> language = klyx::make_scene_language(parsed.options);
  outcome.ok = run(input, parsed.options, *language, outcome.output, outcome.console);
  return outcome;
}

// The solid the walk describes, recorded from the same steps.
template <typename Run>
TubeUnion union_with(const std::string& input, const std::vector<std::string>& arguments, Run run) {
  TubeUnion shape;
  const klyx::ParseOutcome parsed = klyx::parse_command_line(arguments);
  // Arguments that don't lead to a run give an empty union: size() 0 and no connected parts.
  if (parsed.status != klyx::ParseStatus::RUN) return shape;
  RecordingLanguage recorder(parsed.options, shape);
  std::string output, console;
  // The result is dropped, so input rejected before its walk also comes back as an empty union.
  run(input, parsed.options, recorder, output, console);
  return shape;
}

}  // namespace

PassesOutcome run_tree_passes(const std::string& swc, const std::vector<std::string>& arguments) {
  return passes_with(swc, arguments, run_tree_with);
}

TubeUnion union_of_tree(const std::string& swc, const std::vector<std::string>& arguments) {
  return union_with(swc, arguments, run_tree_with);
}

PassesOutcome run_passes(const std::string& dots, const std::vector<std::string>& arguments) {
  return passes_with(dots, arguments, run_with);
}

TubeUnion union_of_walk(const std::string& dots, const std::vector<std::string>& arguments) {
  return union_with(dots, arguments, run_with);
}

}  // namespace klyx_test
