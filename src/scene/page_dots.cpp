#include "scene/page_dots.h"

#include <algorithm>

#include "format/colour_map.h"
#include "format/writer.h"
#include "scene/driver.h"
#include "scene/languages/mesh.h"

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
  return DotRecord(dots.origin[0] + d[0], dots.origin[1] + d[1], dots.origin[2] + d[2], d[3]);
}

float page_value(const PageDots& dots, std::uint64_t i, int k) {
  std::uint64_t row = i;
  if (dots.index_bytes == 1) {
    row = dots.colour_index[i];
  } else if (dots.index_bytes == 2) {
    row = dots.colour_index[2 * i] | static_cast<std::uint64_t>(dots.colour_index[2 * i + 1]) << 8;
  }
  return dots.values[row * static_cast<std::uint64_t>(dots.value_count) + k];
}

bool PageDotSource::next_dot(DotRecord& dot, bool& new_group, double* values) {
  if (next_ >= dots_.count) return false;
  dot = page_dot(dots_, next_);
  for (int i = 0; i < dots_.value_count; ++i) values[i] = page_value(dots_, next_, i);
  new_group = next_group_ < dots_.group_start_count && dots_.group_starts[next_group_] == next_;
  if (new_group) ++next_group_;
  ++next_;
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
  Writer nowhere(static_cast<std::FILE*>(nullptr), Writer::kMaxReserve);
  MeshLanguage language(quiet, encoder);
  write_scene(source, nowhere, nowhere, quiet, language, facts);
  return !nowhere.failed();
}

void GlbArrays::reserve(std::uint64_t vertices, std::uint64_t triangles) {
  vertices_floats_.reserve(vertices * static_cast<std::uint64_t>(floats_per_vertex()));
  indices_.reserve(3 * triangles);
}

void GlbArrays::add_vertex(const MeshVertex& v) {
  ++vertices_;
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
  indices_.push_back(a);
  indices_.push_back(b);
  indices_.push_back(c);
}

}  // namespace klyx
