// Where several cones meet at one dot (a tree's branch point): each cone's
// side is cut where another's rises above it, on the plane tau_i = tau_j, and
// the dot's sphere keeps only its part outside every cone. Pure geometry: the
// tube builder turns what it gives into vertices and triangles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "connectors/tube_mesh.h"

namespace klyx {

/// One cone at the dot, seen from the dot: `w` the unit axis away from it,
/// sin_a = (r - r_far) / L its taper there, `reach` how far along its
/// generator (L cos a long) the cut may go, and (a, b) the frame its loop's
/// angles are measured in.
struct NodeCone {
  TubeVec w;
  double sin_a = 0.0, cos_a = 1.0;
  double reach = 0.0;
  TubeVec a, b;
};

/// What the cut makes: points (positions, each once), vertices (a point with
/// the normal of one surface: a crease's point has one vertex for each cone),
/// each cone's boundary loop at the dot (vertex numbers, in increasing angle
/// about its frame), and the sphere's triangles (counter-clockwise seen from
/// outside).
struct NodeCut {
  struct Vertex {
    std::uint32_t point = 0;
    TubeVec normal;
  };
  std::vector<TubeVec> points;
  std::vector<Vertex> vertices;
  std::vector<std::vector<std::uint32_t>> loops;
  std::vector<std::array<std::uint32_t, 3>> sphere;
  /// How far along each cone's generator its loop reaches (0: its tangent circle).
  std::vector<double> depths;
};

/// The convex hull of `points`, all on (or a hair off) one sphere of radius
/// about `scale` centred at the origin, as faces counter-clockwise seen from
/// outside; three points make one triangle facing away from the centre (a
/// part of the sphere with three corners). False where the points are too
/// few or too flat, or rounding breaks the hull.
bool sphere_hull(const std::vector<TubeVec>& points, double scale,
                 std::vector<std::array<std::uint32_t, 3>>& faces);

/// Cuts `cones` (two or more) at the sphere (centre p, radius r > 0), each
/// cone's loop sampled at `sides` angles of its frame. False where the local
/// cut does not hold: a cut past a cone's reach, a cone whose side lies
/// inside another's all along, or a sphere part it cannot triangulate cleanly.
bool cut_node(const TubeVec& p, double r, const std::vector<NodeCone>& cones, int sides,
              NodeCut& out);

}  // namespace klyx
