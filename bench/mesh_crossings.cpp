// Reads a binary STL as a slicer does (corners welded where their float32
// positions are equal) and prints what a slicer would complain of: facets that
// lose an edge to the weld, and pairs of facets that cross (exact predicates).
//
//   mesh_crossings FILE.stl
//
// Prints "facets N welded_points N degenerate N crossing_pairs N seconds S".
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;

bool read_facets(const char* path, std::vector<std::array<float, 9>>& facets) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char header[84];
  bool ok = std::fread(header, 1, 84, file) == 84;
  std::uint32_t count = 0;
  if (ok) std::memcpy(&count, header + 80, 4);
  facets.resize(ok ? count : 0);
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    unsigned char record[50];
    ok = std::fread(record, 1, 50, file) == 50;
    if (ok) std::memcpy(facets[i].data(), record + 12, 36);
  }
  std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::array<float, 9>> facets;
  if (argc != 2 || !read_facets(argv[1], facets)) {
    std::fprintf(stderr, "usage: mesh_crossings FILE.stl (a binary STL)\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::map<std::array<float, 3>, std::size_t> index;
  std::vector<Point> points;
  std::vector<std::array<std::size_t, 3>> triangles;
  std::size_t degenerate = 0;
  for (const auto& f : facets) {
    std::array<std::size_t, 3> t{};
    for (int k = 0; k < 3; ++k) {
      const std::array<float, 3> p{f[3 * k], f[3 * k + 1], f[3 * k + 2]};
      const auto found = index.emplace(p, points.size());
      if (found.second) points.emplace_back(p[0], p[1], p[2]);
      t[k] = found.first->second;
    }
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) {
      ++degenerate;  // a slicer drops it; the crossing test cannot take it
      continue;
    }
    triangles.push_back(t);
  }
  namespace PMP = CGAL::Polygon_mesh_processing;
  if (!PMP::is_polygon_soup_a_polygon_mesh(triangles)) {
    std::printf("facets %zu welded_points %zu degenerate %zu not_a_surface\n", facets.size(),
                points.size(), degenerate);
    return 1;
  }
  Mesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
  std::vector<std::pair<Mesh::Face_index, Mesh::Face_index>> pairs;
  PMP::self_intersections(mesh, std::back_inserter(pairs));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("facets %zu welded_points %zu degenerate %zu crossing_pairs %zu seconds %.1f\n",
              facets.size(), points.size(), degenerate, pairs.size(), seconds);
  return 0;
}
