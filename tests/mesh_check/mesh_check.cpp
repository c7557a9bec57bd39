/*
 * Turns OBJ, STL and glb bytes into one indexed triangle mesh and measures it. The readers return
 * plain point and triangle lists, which the shell, winding and report functions take as const
 * input, so no state passes between calls. Corner identity rests on point indices rather than
 * positions, which is why the STL reader has to weld corners before edges can match. The report
 * combines directed-edge counts, shells from a union-find, signed volumes and, where CGAL was
 * built in, a count of crossing pairs.
 */
#include "mesh_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <sstream>
#include <utility>

#ifdef KLYX_TEST_HAVE_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace klyx_test {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Copies the four bytes in host order, with no alignment needed. A read that would run past the
// end gives 0, so an STL too short to hold its count reads as having no triangles.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The number after the n-th (from 0) `"key":` at or after `from` in a JSON text.
long long json_number(const std::string& json, const std::string& key, std::size_t from,
                      int n = 0) {
  std::size_t at = from;
  for (int i = 0; i <= n; ++i) {
    at = json.find("\"" + key + "\":", at);
    if (at == std::string::npos) return -1;
    // Steps past the quoted key and its colon: for "count" that is 5 + 3 = 8 characters. The next
    // round then finds the following match, and atoll stops by itself at the first character after
    // the digits.
    at += key.size() + 3;
  }
  return std::atoll(json.c_str() + at);
}

// Each step points a node at its grandparent, which shortens the path for later lookups. A root is
// an entry that is its own parent.
int find_root(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

TriangleMesh read_obj(const std::string& text) {
  TriangleMesh mesh;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("v ", 0) == 0) {
      Vec3 p{0, 0, 0};
      std::istringstream(line.substr(2)) >> p[0] >> p[1] >> p[2];
      mesh.points.push_back(p);
    } else if (line.rfind("f ", 0) == 0) {
      std::istringstream corners(line.substr(2));
      std::string corner;
      // The stoul call stops at the first character that is not a digit, so a corner "7//7" gives
      // 7 and is stored as index 6.
      std::vector<std::uint32_t> ids;
      while (corners >> corner) ids.push_back(static_cast<std::uint32_t>(std::stoul(corner) - 1));
      // Splits a face into a fan around its first corner, keeping the winding: ids 0 1 2 3 give
      // (0,1,2) and (0,2,3). Fewer than three corners give no triangle.
      for (std::size_t k = 1; k + 1 < ids.size(); ++k) {
        mesh.triangles.push_back({ids[0], ids[k], ids[k + 1]});
      }
    }
  }
  return mesh;
}

TriangleMesh read_stl(const std::string& bytes) {
  TriangleMesh mesh;
  const std::uint32_t count = u32_at(bytes, 80);
  std::map<std::array<float, 3>, std::uint32_t> welded;
  // Records are 50 bytes each and start at byte 84, so the first needs 134 bytes in all. The size
  // test ends the loop at the last whole record, even if the count promises more.
  for (std::uint32_t i = 0; i < count && 84 + 50 * (std::size_t{i} + 1) <= bytes.size(); ++i) {
    std::array<std::uint32_t, 3> t{};
    for (int k = 0; k < 3; ++k) {
      std::array<float, 3> p{};
      // The 12 skipped bytes are the record's normal; the three corners follow at 12 bytes apiece.
      std::memcpy(p.data(), bytes.data() + 84 + 50 * std::size_t{i} + 12 + 12 * k, 12);
      // The candidate index is the next free one. If the position is already known, emplace
      // changes nothing and hands back the index stored earlier.
      const auto found = welded.emplace(p, static_cast<std::uint32_t>(mesh.points.size()));
      if (found.second) mesh.points.push_back({p[0], p[1], p[2]});
      t[k] = found.first->second;
    }
    mesh.triangles.push_back(t);
  }
  return mesh;
}

TriangleMesh read_glb(const std::string& bytes) {
  TriangleMesh mesh;
  if (bytes.compare(0, 4, "glTF") != 0) return mesh;
  const std::uint32_t json_length = u32_at(bytes, 12);
  const std::string json = bytes.substr(20, json_length);
  // The binary data starts after the JSON chunk and the 8-byte header of the chunk that follows
  // it.
  const std::size_t bin = 20 + std::size_t{json_length} + 8;
  const std::size_t accessors = json.find("\"accessors\"");
  const std::size_t views = json.find("\"bufferViews\"");
  if (accessors == std::string::npos || views == std::string::npos) return mesh;
  // Accessor 0 holds the positions, accessor 2 the indices (klyx's layout,
  // checked against the attribute and index names).
  if (json.find("\"POSITION\":0") == std::string::npos ||
      json.find("\"indices\":2") == std::string::npos) {
    return mesh;
  }
  // Counts are picked by their order in the text after "accessors", so the first and third "count"
  // must belong to accessors 0 and 2.
  const long long vertices = json_number(json, "count", accessors, 0);
  const long long indices = json_number(json, "count", accessors, 2);
  const long long stride = json_number(json, "byteStride", views);
  // Takes the second "byteOffset" after "bufferViews", so the views before the index view must
  // write exactly one between them, even when it is 0.
  const long long index_offset = json_number(json, "byteOffset", views, 1);
  for (long long i = 0; i < vertices; ++i) {
    float p[3];
    std::memcpy(p, bytes.data() + bin + stride * i, 12);
    mesh.points.push_back({p[0], p[1], p[2]});
  }
  for (long long i = 0; i + 2 < indices; i += 3) {
    mesh.triangles.push_back({u32_at(bytes, bin + index_offset + 4 * i),
                              u32_at(bytes, bin + index_offset + 4 * (i + 1)),
                              u32_at(bytes, bin + index_offset + 4 * (i + 2))});
  }
  return mesh;
}

// Union-find over triangles: each one is joined to the first triangle seen with the same edge, so
// three or more on one edge still end in one shell. Triangles that meet only at a point stay
// apart.
std::vector<int> shell_of_triangles(const TriangleMesh& mesh, int* count) {
  const int n = static_cast<int>(mesh.triangles.size());
  std::vector<int> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> first_with_edge;
  for (int t = 0; t < n; ++t) {
    for (int k = 0; k < 3; ++k) {
      std::uint32_t a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
      // Neighbours with matching orientation run along their shared edge in opposite directions,
      // so the key is sorted to make both the same.
      if (a > b) std::swap(a, b);
      const auto found = first_with_edge.emplace(std::make_pair(a, b), t);
      if (!found.second) parent[find_root(parent, t)] = find_root(parent, found.first->second);
    }
  }
  std::vector<int> shell(n), number(n, -1);
  int shells = 0;
  for (int t = 0; t < n; ++t) {
    const int r = find_root(parent, t);
    // Roots get numbers in the order their first triangle appears, which leaves shell numbers
    // without gaps from 0.
    if (number[r] < 0) number[r] = shells++;
    shell[t] = number[r];
  }
  if (count != nullptr) *count = shells;
  return shell;
}

// Points are copied on first use and renumbered in that order, so unused ones drop out and indices
// differ from those in `mesh`. `which` needs an entry for every triangle.
TriangleMesh part_of(const TriangleMesh& mesh, const std::vector<int>& which, int value) {
  TriangleMesh part;
  std::map<std::uint32_t, std::uint32_t> renumbered;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (which[t] != value) continue;
    std::array<std::uint32_t, 3> corners{};
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t id = mesh.triangles[t][k];
      const auto found = renumbered.emplace(id, static_cast<std::uint32_t>(part.points.size()));
      if (found.second) part.points.push_back(mesh.points[id]);
      corners[k] = found.first->second;
    }
    part.triangles.push_back(corners);
  }
  return part;
}

double winding_number(const TriangleMesh& mesh, const Vec3& x) {
  double total = 0;
  for (const auto& t : mesh.triangles) {
    const Vec3 a = sub(mesh.points[t[0]], x), b = sub(mesh.points[t[1]], x),
               c = sub(mesh.points[t[2]], x);
    const double la = norm(a), lb = norm(b), lc = norm(c);
    // The tangent of half the solid angle is num / den. Using atan2 on the pair keeps the right
    // angle when den is negative, where a plain quotient would lose the quadrant. For a closed,
    // outward-facing shell the sum gives 1 inside and 0 outside.
    const double num = dot(a, cross(b, c));
    const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
    total += 2 * std::atan2(num, den);
  }
  return total / (4 * M_PI);
}

bool can_find_crossings() {
#ifdef KLYX_TEST_HAVE_CGAL
  return true;
#else
  return false;
#endif
}

namespace {

long long count_crossings(const TriangleMesh& mesh) {
#ifdef KLYX_TEST_HAVE_CGAL
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Point = Kernel::Point_3;
  using Surface = CGAL::Surface_mesh<Point>;
  namespace PMP = CGAL::Polygon_mesh_processing;
  std::vector<Point> points;
  points.reserve(mesh.points.size());
  for (const Vec3& p : mesh.points) points.emplace_back(p[0], p[1], p[2]);
  std::vector<std::vector<std::size_t>> polygons;
  polygons.reserve(mesh.triangles.size());
  for (const auto& t : mesh.triangles) polygons.push_back({t[0], t[1], t[2]});
  // Triangles that cannot form a polygon mesh, for instance with an edge used twice in the same
  // direction, must be turned away before the conversion, which requires this to hold.
  if (!PMP::is_polygon_soup_a_polygon_mesh(polygons)) return -1;
  Surface surface;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, surface);
  std::vector<std::pair<Surface::Face_index, Surface::Face_index>> pairs;
  PMP::self_intersections(faces(surface), surface, std::back_inserter(pairs));
  return static_cast<long long>(pairs.size());
#else
  (void)mesh;
  return -1;
#endif
}

}  // namespace

// An empty mesh gives zero triangles, shells and volume, and counts as closed because it has no
// edge to fail.
MeshReport check_mesh(const TriangleMesh& mesh, bool count_crossings_too) {
  MeshReport report;
  report.triangles = mesh.triangles.size();
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (const auto& t : mesh.triangles) {
    // Keys keep their direction, so (a,b) and (b,a) are counted apart.
    for (int k = 0; k < 3; ++k) ++edges[{t[k], t[(k + 1) % 3]}];
    const Vec3 &a = mesh.points[t[0]], &b = mesh.points[t[1]], &c = mesh.points[t[2]];
    const double longest = std::max({norm(sub(b, a)), norm(sub(c, b)), norm(sub(a, c))});
    // The cross product's length is twice the area, and comparing it with the squared longest edge
    // makes the test independent of scale: a longest edge of 2 sets the limit at 4e-12.
    report.degenerate += t[0] == t[1] || t[1] == t[2] || t[0] == t[2] ||
                         norm(cross(sub(b, a), sub(c, a))) <= 1e-12 * longest * longest;
  }
  for (const auto& [edge, n] : edges) {
    report.repeated_edges += n > 1;
    const auto back = edges.find({edge.second, edge.first});
    // Counts distinct directed edges, not uses. A lone triangle gives 3; with (a,b) used twice and
    // (b,a) once, only (b,a) counts here, while (a,b) counts as repeated.
    report.unpaired_edges += back == edges.end() || back->second != 1;
  }
  // This call also fills report.shells, so it must come before `volumes` is sized.
  const std::vector<int> shell = shell_of_triangles(mesh, &report.shells);
  std::vector<double> volumes(report.shells, 0.0);
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
    const auto& t = mesh.triangles[i];
    // Signed volume of the tetrahedron from the origin to the triangle. Over a closed shell the
    // parts outside cancel, so the sum does not depend on where the origin lies.
    const double v = dot(mesh.points[t[0]], cross(mesh.points[t[1]], mesh.points[t[2]])) / 6.0;
    volumes[shell[i]] += v;
    report.volume += v;
  }
  // Written as a negation so that a NaN volume is counted along with zero and negative ones.
  for (const double v : volumes) report.inward_shells += !(v > 0);
  if (count_crossings_too) report.crossing_pairs = count_crossings(mesh);
  return report;
}

}  // namespace klyx_test
