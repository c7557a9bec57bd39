#include "scene/languages/mesh.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace klyx {

namespace {

bool same_dot(const DotRecord& a, const DotRecord& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.radius == b.radius;
}

// The most rounding to float32 moves a number within `radius` of `centre`:
// half the spacing of float32 numbers at the largest magnitude.
double float32_rounding(double centre, double radius) {
  const double largest = std::fabs(centre) + radius;
  // Checked for every end of every connector: a normal number's power of two
  // is read from its bits, and the result built from them, without frexp
  // and ldexp; the same number as they give.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &largest, sizeof bits);
  const std::uint64_t biased = (bits >> 52) & 0x7FF;  // largest in [2^(biased-1023), 2x that)
  if (biased > 24 && biased < 0x7FF) {
    const std::uint64_t result_bits = (biased - 24) << 52;  // 2^(biased - 1047)
    double result = 0.0;
    std::memcpy(&result, &result_bits, sizeof result);
    return result;
  }
  int exponent = 0;
  std::frexp(largest, &exponent);  // in [2^(e-1), 2^e)
  return std::ldexp(1.0, exponent - 25);
}

}  // namespace

bool float32_moves_dot(const DotRecord& dot) {
  if (!(dot.radius > 0)) return false;  // nothing to keep
  const double allowed = 0.01 * dot.radius;
  return float32_rounding(dot.x, dot.radius) > allowed ||
         float32_rounding(dot.y, dot.radius) > allowed ||
         float32_rounding(dot.z, dot.radius) > allowed;
}

bool MeshLanguage::fits_float32(Writer& scene, const DotRecord& dot) {
  if (!placed_) {
    placed_ = true;
    // A glb counts from the first dot when it lies far from 0 for its size;
    // the others keep every coordinate as it is.
    if (encoder_ != nullptr && float32_moves_dot(dot)) encoder_->set_origin(dot.x, dot.y, dot.z);
  }
  // An STL cannot: its triangles would fold onto float32's grid.
  if (options_.target == STL && float32_moves_dot(dot)) {
    scene.note_error(EDOM);
    return false;
  }
  return true;
}

void MeshLanguage::write_opening(Writer& scene, bool) {
  if (make_ != nullptr) {
    owned_ = make_(scene, options_);
    encoder_ = owned_.get();
    sink_ = encoder_;
  }
  TubeOptions tube;
  tube.sides = options_.sides;
  tube.caps = options_.connectors_only != 1;
  tube.closed = options_.close_loop == 1;
  tube.cylinders = options_.cylinders_only == 1;
  tube_begin(builder_, tube, *sink_);
}

void MeshLanguage::write_dot(Writer& scene, const DotRecord& dot) {
  if (!fits_float32(scene, dot)) return;
  ++dots_;
  if (options_.spheres_only != 1) {
    tube_dot(builder_, dot);
    return;
  }
  // Spheres alone wait for the others they may overlap. A dot repeated takes
  // the later colour, as the chain's does; a point adds nothing.
  TubeNode node;
  node.p = {dot.x, dot.y, dot.z};
  node.r = std::fabs(dot.radius);
  node.colour = {static_cast<float>(dot.colour.r), static_cast<float>(dot.colour.g),
                 static_cast<float>(dot.colour.b)};
  if (!(node.r > 0.0)) return;
  std::vector<TubeNode>& kept = spheres_.spheres;
  if (!kept.empty() && kept.back().p.x == node.p.x && kept.back().p.y == node.p.y &&
      kept.back().p.z == node.p.z && kept.back().r == node.r) {
    kept.back().colour = node.colour;
    return;
  }
  kept.push_back(node);
}

void MeshLanguage::write_connection(Writer& scene, const DotRecord& from, const DotRecord& to) {
  if (!fits_float32(scene, from) || !fits_float32(scene, to)) return;
  // Under /t no dot is written on its own: count the connections' ends, a
  // chain's first dot once, also where /c comes back to it.
  if (options_.connectors_only == 1) {
    if (!last_end_ || !same_dot(*last_end_, from)) {
      ++dots_;
      chain_first_ = from;
    }
    if (!same_dot(to, chain_first_)) ++dots_;
    last_end_ = to;
  }
  tube_connect(builder_, from, to);
}

void MeshLanguage::write_branch_point(Writer&, const DotRecord& at, const DotRecord* next,
                                      std::size_t count) {
  tube_branch(builder_, at, next, count);
}

// Without /m the chain runs on through the empty line: nothing ends there.
void MeshLanguage::write_group_break(Writer&, const ExtentBox&) {
  if (options_.multiple_composites != 1) return;
  emit_spheres(builder_, spheres_);
  tube_group_break(builder_);
}

void MeshLanguage::write_closing(Writer& scene, bool, const SceneExtents& extents) {
  emit_spheres(builder_, spheres_);
  tube_finish(builder_);
  // The page's caption counts the dots drawn; under --smooth, the file's
  // first, then the dots drawn with those put in. A caller's own sink has
  // nothing to finish.
  if (encoder_ != nullptr) {
    if (options_.smooth_steps > 0) {
      encoder_->note_dots(extents.file_dots, dots_, options_.smooth_steps);
    } else {
      encoder_->note_dots(dots_, 0, 0);
    }
    if (options_.view_given == 1) {
      encoder_->note_view(options_.view_azimuth, options_.view_elevation);
    }
    encoder_->finish();
  }
  // More vertices than 32-bit numbers name: the tube was cut short, so the run fails.
  if (builder_.overflow) scene.note_error(EFBIG);
}

bool MeshLanguage::mesh_counts(std::uint64_t& vertices, std::uint64_t& triangles) const {
  if (sink_ == nullptr) return false;
  vertices = encoder_ != nullptr ? encoder_->vertex_count() : builder_.vertices;
  triangles = encoder_ != nullptr ? encoder_->triangle_count() : builder_.triangles;
  return true;
}

}  // namespace klyx
