// The page's builder, compiled to WebAssembly and carried inside every page
// of --html: the page hands it the dots and the shaping options, and it builds
// the tube with the code klyx itself builds --glb's with. Only this file knows
// it runs inside a page.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "scene/page_columns.h"
#include "scene/page_dots.h"

namespace {

// Where the page learns how far the build is: the dots taken so far.
extern "C" __attribute__((import_module("klyx"), import_name("progress"))) void page_progress(
    double taken);

void tell_progress(void*, std::uint64_t taken) { page_progress(static_cast<double>(taken)); }

std::unique_ptr<klyx::GlbArrays> built;

// The options that shape the tube, as `shape` holds them (see klyx_build).
klyx::RunOptions options_of(const std::int32_t* shape) {
  klyx::RunOptions options;
  options.target = klyx::GLB;
  options.sides = shape[0];
  options.smooth_steps = shape[1];
  options.close_loop = shape[2];
  options.multiple_composites = shape[3];
  options.spheres_only = shape[4];
  options.connectors_only = shape[5];
  options.cylinders_only = shape[6];
  options.colour = static_cast<klyx::ColourMode>(shape[7]);
  options.colour_map = static_cast<klyx::ColourMapName>(shape[8]);
  return options;
}

}  // namespace

/// Room for `bytes` bytes that the page fills (the dots, the groups, the
/// values); null when there is none.
extern "C" __attribute__((export_name("klyx_alloc"))) void* klyx_alloc(std::uint32_t bytes) {
  return std::malloc(bytes == 0 ? 1 : bytes);
}

/// The page's packed numbers unpacked: `rows` rows of the `count` columns
/// that `columns` describes (six numbers each: places, bits, lowest, steps,
/// first, minus_zero, as the page's facts give them), from the `size` bytes
/// at `bytes`, into float32 numbers row by row. Null when the bytes are not
/// what the columns say.
extern "C" __attribute__((export_name("klyx_unpack"))) float* klyx_unpack(const std::uint8_t* bytes,
                                                                          double size,
                                                                          const double* columns,
                                                                          std::uint32_t count,
                                                                          double rows) {
  std::unique_ptr<klyx::PageColumn[]> read(new klyx::PageColumn[count == 0 ? 1 : count]);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double* c = columns + 6 * i;
    klyx::PageColumn& column = read[i];
    column.places = static_cast<int>(c[0]);
    column.bits = static_cast<int>(c[1]);
    column.lowest = static_cast<std::int64_t>(c[2]);
    column.steps = c[3] != 0;
    column.first = static_cast<std::int64_t>(c[4]);
    column.minus_zero = c[5] != 0;
  }
  const double floats = rows * count;
  if (!(floats >= 0 && floats < 1e9)) return nullptr;
  float* out =
      static_cast<float*>(std::malloc(floats == 0 ? 1 : static_cast<std::size_t>(floats) * 4));
  if (out == nullptr) return nullptr;
  if (!klyx::read_page_columns(bytes, static_cast<std::uint64_t>(size), read.get(),
                               static_cast<int>(count), static_cast<std::uint64_t>(rows), out)) {
    std::free(out);
    return nullptr;
  }
  return out;
}

/// Builds the tube. `shape` holds the options as the page's facts give them:
/// sides, smooth, /c, /m, /p, /t, /c1, the colour mode and its map, 1 when
/// the dots count from the origin `x`, `y`, `z`, and the bytes of each dot's
/// number in `colour_index` (0 when `values` holds every dot's values, else
/// a table of the colours). The mesh is sized from
/// `vertices` and `triangles`, the counts klyx found. Returns 0, or 1 when the
/// tube did not fit 32-bit indices.
extern "C" __attribute__((export_name("klyx_build"))) int klyx_build(
    const float* dots, std::uint32_t count, const std::uint32_t* group_starts,
    std::uint32_t group_start_count, const float* values, const std::uint8_t* colour_index,
    const std::int32_t* shape, double vertices, double triangles, double x, double y, double z) {
  const klyx::RunOptions options = options_of(shape);
  klyx::PageDots page;
  page.dots = dots;
  page.count = count;
  page.group_starts = group_starts;
  page.group_start_count = group_start_count;
  page.values = values;
  page.value_count = klyx::page_value_count(options.colour);
  page.has_origin = shape[9] != 0;
  page.colour_index = colour_index;
  page.index_bytes = shape[10];
  page.origin[0] = x;
  page.origin[1] = y;
  page.origin[2] = z;
  built.reset();
  built = std::make_unique<klyx::GlbArrays>(options.colour != klyx::NO_COLOUR);
  built->reserve(static_cast<std::uint64_t>(vertices), static_cast<std::uint64_t>(triangles));
  return klyx::build_page_mesh(page, options, *built, tell_progress, nullptr) ? 0 : 1;
}

namespace {
std::string tree_problem;
}  // namespace

/// Builds the tube of a tree: `nodes` as klyx_build's dots, `parents` and
/// `types` as the page holds them (parent_bytes and type_bytes long), `shape`
/// as for klyx_build. Returns 0, or 1 when the page's tree is no tree or its
/// tube did not fit 32-bit indices (klyx_problem tells which).
extern "C" __attribute__((export_name("klyx_build_tree"))) int klyx_build_tree(
    const float* nodes, std::uint32_t count, const std::uint8_t* parents,
    std::uint32_t parent_bytes, const std::uint8_t* types, std::uint32_t type_bytes,
    const std::int32_t* shape, double vertices, double triangles, double x, double y, double z) {
  klyx::RunOptions options = options_of(shape);
  options.tree = 1;
  options.close_loop = 0;  // a tree is never closed into a ring
  klyx::PageTree page;
  page.nodes = nodes;
  page.count = count;
  page.has_origin = shape[9] != 0;
  page.origin[0] = x;
  page.origin[1] = y;
  page.origin[2] = z;
  page.parents = parents;
  page.parent_bytes = parent_bytes;
  page.types = types;
  page.type_bytes = type_bytes;
  built.reset();
  built = std::make_unique<klyx::GlbArrays>(options.colour != klyx::NO_COLOUR);
  built->reserve(static_cast<std::uint64_t>(vertices), static_cast<std::uint64_t>(triangles));
  tree_problem.clear();
  return klyx::build_page_tree_mesh(page, options, *built, tree_problem, tell_progress, nullptr)
             ? 0
             : 1;
}

/// Why klyx_build_tree failed, as a NUL-terminated text.
extern "C" __attribute__((export_name("klyx_problem"))) const char* klyx_problem() {
  return tree_problem.c_str();
}

/// The mesh built last: where its positions count from (three doubles), its
/// vertices (floats, klyx_vertex_floats a vertex)
/// and its indices (three a triangle).
extern "C" __attribute__((export_name("klyx_origin"))) const double* klyx_origin() {
  return built->origin();
}
extern "C" __attribute__((export_name("klyx_vertices"))) const float* klyx_vertices() {
  return built->vertices().data();
}
extern "C" __attribute__((export_name("klyx_vertex_count"))) double klyx_vertex_count() {
  return static_cast<double>(built->vertex_count());
}
extern "C" __attribute__((export_name("klyx_vertex_floats"))) int klyx_vertex_floats() {
  return built->floats_per_vertex();
}
extern "C" __attribute__((export_name("klyx_indices"))) const std::uint32_t* klyx_indices() {
  return built->indices().data();
}
extern "C" __attribute__((export_name("klyx_triangle_count"))) double klyx_triangle_count() {
  return static_cast<double>(built->triangle_count());
}
/// Lets go of the mesh once the page has copied it out.
extern "C" __attribute__((export_name("klyx_release"))) void klyx_release() { built.reset(); }
