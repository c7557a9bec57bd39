// The dots a page of --html carries, and the one builder of the page's mesh
// from them: the walk, the spline stage and the tube builder, fed from memory.
// klyx runs it to count what the page will show; the page runs the same code,
// compiled to WebAssembly, to build the mesh it shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connectors/mesh_sink.h"
#include "dots/dot_source.h"
#include "dots/swc.h"
#include "dots/validate.h"
#include "options/run_options.h"
#include "scene/languages/mesh_encoder.h"

namespace klyx {

/// The dots in memory, as the page holds them: float32 numbers, so a dot of
/// the page is its file dot rounded to the nearest float32. Dots far from 0
/// for their size count from an origin (the first dot, as a glb does): the
/// page holds x, y and z less the origin, rounded, and a dot of the page is
/// the origin plus those.
struct PageDots {
  const float* dots = nullptr;  ///< x, y, z and radius of each dot
  bool has_origin = false;
  double origin[3] = {0, 0, 0};
  std::uint64_t count = 0;
  /// The dots (by number, ascending) with an empty line before them, the first dot never.
  const std::uint32_t* group_starts = nullptr;
  std::uint64_t group_start_count = 0;
  /// --color rgb and value: `value_count` numbers per dot, read after its radius;
  /// or, with `index_bytes` 1 or 2, `value_count` numbers per colour of a
  /// table of them, and each dot's number in it (uint8 or uint16
  /// little-endian) in `colour_index`.
  const float* values = nullptr;
  int value_count = 0;
  const std::uint8_t* colour_index = nullptr;
  int index_bytes = 0;
};

/// Value `k` after dot `i`'s radius.
float page_value(const PageDots& dots, std::uint64_t i, int k);

/// The page's dot `i`, widened to double (and moved by the origin).
DotRecord page_dot(const PageDots& dots, std::uint64_t i);

/// The values after the radius that the page carries for `mode`: the red, green
/// and blue of rgb, the number of value; none for the others, which the walk
/// derives from the dots' places and groups.
int page_value_count(ColourMode mode);

/// The page's dots as the walk takes them, each number widened to double.
/// Calls `progress(context, dots taken)` every kProgressStep dots when given.
class PageDotSource final : public DotSource {
 public:
  static constexpr std::uint64_t kProgressStep = 1 << 16;
  using Progress = void (*)(void* context, std::uint64_t taken);

  explicit PageDotSource(const PageDots& dots, Progress progress = nullptr, void* context = nullptr)
      : dots_(dots), progress_(progress), context_(context) {}
  bool next_dot(DotRecord& dot, bool& new_group, double* values) override;

 private:
  const PageDots& dots_;
  Progress progress_;
  void* context_;
  std::uint64_t next_ = 0;
  std::uint64_t next_group_ = 0;
};

/// What the check pass would have noted of a dots file holding exactly these
/// dots, for `options`.
DotsFacts page_dots_facts(const PageDots& dots, const RunOptions& options);

/// Builds the tube of `dots` as `options` (a mesh target) shape it, into
/// `encoder`, which it finishes. Returns false when the tube was cut short
/// (more vertices than 32-bit indices name).
bool build_page_mesh(const PageDots& dots, const RunOptions& options, MeshEncoder& encoder,
                     PageDotSource::Progress progress = nullptr, void* context = nullptr);

/// A tree as the page holds it: its nodes in the file's order, as PageDots
/// holds dots (x, y, z less the origin, and the radius, in float32; the origin
/// is the first root's place when float32 would move it), each node's parent
/// as its distance back in that order (most nodes follow their parent), and
/// the types only where the tube depends on them.
struct PageTree {
  const float* nodes = nullptr;  ///< x, y, z and radius of each node
  bool has_origin = false;
  double origin[3] = {0, 0, 0};
  std::uint64_t count = 0;
  /// One unsigned LEB128 number a node: 0 for a root, else 2d - 1 for a parent
  /// d rows before it and -2d for one |d| rows after it (-d).
  const std::uint8_t* parents = nullptr;
  std::uint64_t parent_bytes = 0;
  /// Pairs of LEB128 numbers (nodes, type): so many nodes in a row of that
  /// type. None: every node is of type 0.
  const std::uint8_t* types = nullptr;
  std::uint64_t type_bytes = 0;
};

/// What klyx puts in a tree's page for `tree` (as read from its file) under
/// `options`: the parts of a PageTree, and the tree they make (page_tree_index
/// of them), which is what the page's builder will walk. `tree` is let go
/// of before that is built, so that two indexes are never held at once.
struct PageTreeParts {
  std::vector<float> nodes;
  bool has_origin = false;
  double origin[3] = {0, 0, 0};
  std::vector<std::uint8_t> parents;
  std::vector<std::uint8_t> types;
  /// A number beyond float32, which the page cannot hold.
  bool out_of_range = false;
  SwcTree rounded;

  PageTree view() const;
};
PageTreeParts page_tree_parts(SwcTree tree, const RunOptions& options);

/// The index of the tree `page` holds, as check_tree_arrays builds it from
/// arrays (the same parents, children, cycle check and three-point somas).
/// False, with `problem` told, when the page's tree is no tree.
bool page_tree_index(const PageTree& page, SwcTree& tree, std::string& problem);

/// Builds the tube of the tree `page` holds as `options` shape it, into
/// `encoder`, which it finishes. False, with `problem` told, when the tree is
/// no tree or the tube was cut short.
/// Calls `progress(context, nodes taken)` as write_tree_scene does, when given.
bool build_page_tree_mesh(const PageTree& page, const RunOptions& options, MeshEncoder& encoder,
                          std::string& problem, PageDotSource::Progress progress = nullptr,
                          void* context = nullptr);

/// A mesh kept in memory as the glb holds it: per vertex its position (less
/// the origin, when the mesh has one) and normal in float32, under `coloured`
/// its colour in linear light; uint32 indices.
class GlbArrays final : public MeshEncoder {
 public:
  explicit GlbArrays(bool coloured) : coloured_(coloured) {}
  /// Room for a mesh of this size, so the arrays grow once.
  void reserve(std::uint64_t vertices, std::uint64_t triangles);
  void begin_piece() override {}
  void add_vertex(const MeshVertex& v) override;
  void add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex&,
                    const MeshVertex&, const MeshVertex&) override;
  void end_piece() override {}
  void set_origin(double x, double y, double z) override {
    origin_[0] = x;
    origin_[1] = y;
    origin_[2] = z;
  }
  void finish() override {}
  /// Where the mesh's positions count from: 0, 0, 0, or a glb's translation.
  const double* origin() const { return origin_; }
  int floats_per_vertex() const { return coloured_ ? 9 : 6; }
  const std::vector<float>& vertices() const { return vertices_floats_; }
  const std::vector<std::uint32_t>& indices() const { return indices_; }

 private:
  bool coloured_;
  double origin_[3] = {0, 0, 0};
  std::vector<float> vertices_floats_;
  std::vector<std::uint32_t> indices_;
};

}  // namespace klyx
