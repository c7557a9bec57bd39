/*
 * Runs dots or a tree held in flat float32 arrays through the scene walk, with a Writer on no
 * file, so that the mesh comes out through the MeshEncoder. For dots, PageDotSource and
 * page_dots_facts both read through page_dot and page_value, so the facts and the walk see the
 * same numbers. For trees, page_tree_parts encodes parents and types as LEB128 numbers and
 * page_tree_index decodes them; the first calls the second on its own output, so the tree it keeps
 * is the one rebuilt from rounded numbers. GlbArrays is an encoder that gathers the mesh in
 * memory.
 */
#include "scene/page_dots.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "dots/dot_arrays.h"
#include "format/colour_map.h"
#include "format/writer.h"
#include "scene/driver.h"
#include "scene/languages/mesh.h"
#include "scene/tree_walk.h"

namespace klyx {

int page_value_count(ColourMode mode) {
  switch (mode) {
    case RGB_COLOUR:
      return 3;
    case VALUE_COLOUR:
      return 1;
    default:
      return 0;
  }
}

DotRecord page_dot(const PageDots& dots, std::uint64_t i) {
  const float* d = dots.dots + 4 * i;
  if (!dots.has_origin) return DotRecord(d[0], d[1], d[2], d[3]);
  // The sum is taken in double, so the float32 offset keeps digits that a float32 of the whole
  // place would lose. The radius is no place and stays as it is.
  return DotRecord(dots.origin[0] + d[0], dots.origin[1] + d[1], dots.origin[2] + d[2], d[3]);
}

float page_value(const PageDots& dots, std::uint64_t i, int k) {
  std::uint64_t row = i;
  if (dots.index_bytes == 1) {
    row = dots.colour_index[i];
  } else if (dots.index_bytes == 2) {
    // Bytes 0x2C 0x01 give 0x2C + 0x100 = 300; with 3 values a colour, that row begins at
    // values[900]. The index is not checked against the table's size.
    row = dots.colour_index[2 * i] | static_cast<std::uint64_t>(dots.colour_index[2 * i + 1]) << 8;
  }
  return dots.values[row * static_cast<std::uint64_t>(dots.value_count) + k];
}

bool PageDotSource::next_dot(DotRecord& dot, bool& new_group, double* values) {
  if (next_ >= dots_.count) return false;
  dot = page_dot(dots_, next_);
  for (int i = 0; i < dots_.value_count; ++i) values[i] = page_value(dots_, next_, i);
  // One comparison a dot is enough because group_starts ascends. next_group_ moves on only at a
  // match, so an entry that is repeated or out of order would hold back those after it.
  new_group = next_group_ < dots_.group_start_count && dots_.group_starts[next_group_] == next_;
  if (new_group) ++next_group_;
  ++next_;
  // Reports at whole multiples of kProgressStep, so a last partial step goes unreported.
  if (progress_ != nullptr && next_ % kProgressStep == 0) progress_(context_, next_);
  return true;
}

DotsFacts page_dots_facts(const PageDots& dots, const RunOptions& options) {
  DotsFacts facts;
  facts.dots = dots.count;
  facts.has_groups = dots.group_start_count > 0;
  if (dots.count > 0) facts.last_dot = page_dot(dots, dots.count - 1);
  facts.colour_values = page_value_count(options.colour);
  if (options.colour == VALUE_COLOUR && dots.value_count >= 1) {
    for (std::uint64_t i = 0; i < dots.count; ++i) {
      const double v = page_value(dots, i, 0);
      if (i == 0 || v < facts.lowest_value) facts.lowest_value = v;
      if (i == 0 || v > facts.highest_value) facts.highest_value = v;
    }
  }
  // The group sizes, for the chain colours of every group under /m.
  std::uint64_t begun = 0;
  // With 10 dots and starts 4 and 7 the sizes are 4, 3 and then 3 for the rest; with no starts the
  // whole count is one group.
  for (std::uint64_t g = 0; g < dots.group_start_count; ++g) {
    facts.group_sizes.push_back(dots.group_starts[g] - begun);
    begun = dots.group_starts[g];
  }
  if (dots.count > 0) facts.group_sizes.push_back(dots.count - begun);
  return facts;
}

bool build_page_mesh(const PageDots& dots, const RunOptions& options, MeshEncoder& encoder,
                     PageDotSource::Progress progress, void* context) {
  PageDotSource source(dots, progress, context);
  const DotsFacts facts = page_dots_facts(dots, options);
  RunOptions quiet = options;
  quiet.quiet = 1;
  // write_scene wants Writers, but the mesh goes to `encoder`, so this one has no file behind it.
  // Its failed() still matters: it is how a tube cut short is told to the caller.
  Writer nowhere(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  MeshLanguage language(quiet, encoder);
  write_scene(source, nowhere, nowhere, quiet, language, facts);
  return !nowhere.failed();
}

namespace {

void put_leb128(std::vector<std::uint8_t>& out, std::uint64_t v) {
  // A do loop, so that 0 still takes one byte; 300 becomes 0xAC 0x02, the low 7 bits first.
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(byte);
  } while (v != 0);
}

// The next number from `at`; false when the bytes end inside it or it is
// longer than 64 bits.
bool take_leb128(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& v) {
  v = 0;
  // Shifts run from 0 to 63, so at most ten bytes are read. `at` moves past the bytes read even
  // when the result is false, and an empty range gives false.
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    const std::uint8_t byte = *at++;
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The types as runs; `soma_only`: each node only as soma (1) or not (0),
// which is all the three-point somas look at.
std::vector<std::uint8_t> type_runs(const std::vector<SwcNode>& nodes, bool soma_only) {
  std::vector<std::uint8_t> runs;
  const auto type_of = [&](std::size_t i) -> std::uint64_t {
    const std::int32_t t = nodes[i].type;
    // A negative type is widened with its sign: -1 goes as 2^64 - 1 in ten bytes, and the reader's
    // cast to int64 gives -1 back.
    return soma_only ? (t == 1 ? 1 : 0) : static_cast<std::uint64_t>(t);
  };
  bool any = false;
  for (std::size_t i = 0; i < nodes.size();) {
    const std::uint64_t type = type_of(i);
    std::size_t j = i + 1;
    while (j < nodes.size() && type_of(j) == type) ++j;
    // Types 1, 1, 1, 3, 3 give the pairs (3, 1), (2, 3), or (3, 1), (2, 0) with soma_only.
    put_leb128(runs, j - i);
    put_leb128(runs, type);
    any = any || type != 0;
    i = j;
  }
  if (!any) runs.clear();
  return runs;
}

ArrayView strided(const void* data, ArrayType type, std::size_t rows, std::size_t columns,
                  std::size_t row_stride, std::size_t column_stride) {
  ArrayView view;
  view.data = data;
  view.type = type;
  view.rows = rows;
  view.columns = columns;
  view.row_stride = static_cast<std::ptrdiff_t>(row_stride);
  view.column_stride = static_cast<std::ptrdiff_t>(column_stride);
  return view;
}

}  // namespace

// The PageTree points into these vectors, so it holds only while they live and are not changed.
PageTree PageTreeParts::view() const {
  PageTree page;
  page.nodes = nodes.data();
  page.count = nodes.size() / 4;
  page.has_origin = has_origin;
  for (int k = 0; k < 3; ++k) page.origin[k] = origin[k];
  page.parents = parents.data();
  page.parent_bytes = parents.size();
  page.types = types.data();
  page.type_bytes = types.size();
  return page;
}

PageTreeParts page_tree_parts(SwcTree tree, const RunOptions& options) {
  PageTreeParts parts;
  const std::vector<SwcNode>& nodes = tree.nodes;
  // The first dot the walk draws is the first root: the mesh counts from it
  // when float32 would move it, and so does the page.
  if (!tree.roots.empty()) {
    const SwcNode& first = nodes[tree.roots[0]];
    if (float32_moves_dot(DotRecord(first.x, first.y, first.z, static_cast<float>(first.radius)))) {
      parts.has_origin = true;
      parts.origin[0] = first.x;
      parts.origin[1] = first.y;
      parts.origin[2] = first.z;
    }
  }
  parts.nodes.reserve(4 * nodes.size());
  parts.parents.reserve(nodes.size() + nodes.size() / 8);
  const auto put = [&](double v) {
    // The negated <= catches NaN as well as numbers too large. The loop still runs to its end, and
    // the flag is looked at after it.
    if (!(std::fabs(v) <= FLT_MAX)) parts.out_of_range = true;
    parts.nodes.push_back(static_cast<float>(v));
  };
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const SwcNode& node = nodes[i];
    put(node.x - parts.origin[0]);
    put(node.y - parts.origin[1]);
    put(node.z - parts.origin[2]);
    put(node.radius);
    std::uint64_t back = 0;
    if (node.parent != kNoNode) {
      const std::int64_t d = static_cast<std::int64_t>(i) - static_cast<std::int64_t>(node.parent);
      // Odd numbers are parents before the node, even ones parents after it, which leaves 0 for a
      // root. A parent on the row just before is 1, and distances back up to 64 (code 127) still
      // fit one byte.
      back = d > 0 ? 2 * static_cast<std::uint64_t>(d) - 1 : 2 * static_cast<std::uint64_t>(-d);
    }
    put_leb128(parts.parents, back);
  }
  if (parts.out_of_range) return parts;
  // The types colour the nodes under --color group; else only the somas
  // they make matter, and where the rounded tree has none, nothing of them.
  const bool group = options.colour == GROUP_COLOUR;
  parts.types = type_runs(nodes, !group);
  // `nodes` refers into `tree`, so the types had to be taken before this line, and `nodes` is of
  // no use after it.
  tree = SwcTree{};
  std::string problem;
  // out_of_range also stands for a rounded tree that page_tree_index refuses; the text in
  // `problem` is dropped.
  if (!page_tree_index(parts.view(), parts.rounded, problem)) {
    parts.out_of_range = true;
    return parts;
  }
  if (!group && parts.rounded.three_point_somas == 0 && !parts.types.empty()) {
    parts.types.clear();
    // Indexed again so that `rounded` is built from the parts as they now stand, without types.
    if (!page_tree_index(parts.view(), parts.rounded, problem)) parts.out_of_range = true;
  }
  return parts;
}

bool page_tree_index(const PageTree& page, SwcTree& tree, std::string& problem) {
  const std::size_t n = static_cast<std::size_t>(page.count);
  std::vector<std::int64_t> parents(n), types;
  const std::uint8_t* at = page.parents;
  const std::uint8_t* const end = page.parents + page.parent_bytes;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t v = 0;
    if (!take_leb128(at, end, v)) {
      problem = "the parents end at node " + std::to_string(i);
      return false;
    }
    // A distance beyond the rows names row n, which the check tells as no row.
    const std::uint64_t far = v / 2 + (v & 1);
    if (v == 0) {
      parents[i] = -1;
    } else if (far > n) {
      parents[i] = static_cast<std::int64_t>(n);
    } else {
      // At row 10, v = 1 gives distance 1 and row 9, while v = 4 gives distance 2 and row 12.
      const auto d = static_cast<std::int64_t>(far);
      parents[i] = static_cast<std::int64_t>(i) + ((v & 1) != 0 ? -d : d);
    }
  }
  if (at != end) {
    problem = "the parents go on after the last node";
    return false;
  }
  if (page.type_bytes > 0) {
    types.reserve(n);
    const std::uint8_t* t = page.types;
    const std::uint8_t* const t_end = page.types + page.type_bytes;
    while (t < t_end) {
      std::uint64_t run = 0, type = 0;
      // types never holds more than n entries, so n - types.size() cannot wrap. Testing the run
      // before the insert also keeps a huge run from asking for that much memory.
      if (!take_leb128(t, t_end, run) || !take_leb128(t, t_end, type) || run > n - types.size()) {
        problem = "the types do not fit the nodes";
        return false;
      }
      types.insert(types.end(), static_cast<std::size_t>(run), static_cast<std::int64_t>(type));
    }
    if (types.size() != n) {
      problem = "the types do not fit the nodes";
      return false;
    }
  }
  DotArrays arrays;
  std::vector<double> moved;
  if (page.has_origin) {
    // As page_dot: the origin plus the float32 offset.
    moved.resize(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      for (int k = 0; k < 3; ++k) moved[4 * i + k] = page.origin[k] + page.nodes[4 * i + k];
      moved[4 * i + 3] = page.nodes[4 * i + 3];
    }
    // Strides are in bytes: x, y, z and radius lie together, so the radii are the same rows begun
    // three numbers in. The view points into `moved`, which is declared outside this branch to
    // last until check_tree_arrays has run.
    arrays.points = strided(moved.data(), FLOAT64, n, 3, 4 * sizeof(double), sizeof(double));
    arrays.radii = strided(moved.data() + 3, FLOAT64, n, 1, 4 * sizeof(double), sizeof(double));
  } else {
    arrays.points = strided(page.nodes, FLOAT32, n, 3, 4 * sizeof(float), sizeof(float));
    arrays.radii = strided(page.nodes + 3, FLOAT32, n, 1, 4 * sizeof(float), sizeof(float));
  }
  arrays.parents = strided(parents.data(), INT64, n, 1, sizeof(std::int64_t), 0);
  if (!types.empty()) arrays.types = strided(types.data(), INT64, n, 1, sizeof(std::int64_t), 0);
  return check_tree_arrays(arrays, tree, problem);
}

bool build_page_tree_mesh(const PageTree& page, const RunOptions& options, MeshEncoder& encoder,
                          std::string& problem, PageDotSource::Progress progress, void* context) {
  SwcTree tree;
  // The index is built before any drawing, so with a refused tree `encoder` is never called.
  if (!page_tree_index(page, tree, problem)) return false;
  RunOptions quiet = options;
  quiet.quiet = 1;
  quiet.tree = 1;
  Writer nowhere(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  MeshLanguage language(quiet, encoder);
  write_tree_scene(tree, nowhere, nowhere, quiet, language, progress, context);
  if (nowhere.failed()) problem = "the tube has more vertices than 32-bit indices name";
  return !nowhere.failed();
}

void GlbArrays::reserve(std::uint64_t vertices, std::uint64_t triangles) {
  vertices_floats_.reserve(vertices * static_cast<std::uint64_t>(floats_per_vertex()));
  indices_.reserve(3 * triangles);
}

void GlbArrays::add_vertex(const MeshVertex& v) {
  ++vertices_;
  // The origin is taken off in double before narrowing, so small offsets survive far from 0.
  // set_origin has to come before the first vertex, since vertices already stored are not moved.
  const float f[6] = {static_cast<float>(v.x - origin_[0]),
                      static_cast<float>(v.y - origin_[1]),
                      static_cast<float>(v.z - origin_[2]),
                      static_cast<float>(v.nx),
                      static_cast<float>(v.ny),
                      static_cast<float>(v.nz)};
  vertices_floats_.insert(vertices_floats_.end(), f, f + 6);
  // As the glb: linear light, as its vertex colours are.
  if (coloured_) {
    vertices_floats_.push_back(static_cast<float>(linear_from_srgb(v.r)));
    vertices_floats_.push_back(static_cast<float>(linear_from_srgb(v.g)));
    vertices_floats_.push_back(static_cast<float>(linear_from_srgb(v.b)));
  }
}

void GlbArrays::add_triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const MeshVertex&,
                             const MeshVertex&, const MeshVertex&) {
  ++triangles_;
  // Indices are stored as given, with nothing added for a new piece, so they must number the
  // vertices in the order of add_vertex calls over the whole mesh. The MeshVertex arguments are
  // not needed, as the corners are stored already.
  indices_.push_back(a);
  indices_.push_back(b);
  indices_.push_back(c);
}

}  // namespace klyx
