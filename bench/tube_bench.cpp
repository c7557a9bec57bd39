// tube_bench: times the tube mesh builder alone, with a sink that keeps
// nothing, on the (5,3) torus knot of bench/render, its dots rounded to four
// decimals (as bench/render writes them) and to six.
//
//   tube_bench [DOTS [SIDES [RUNS]]]      (default 200000 16 5)
//
// Prints the median wall time of RUNS builds, open and closed (/c), with the
// vertex, triangle and piece counts, and the process's peak RSS. At four
// decimals a dense knot's radius moves in steps of 0.0001 over connectors not
// much longer: the tapers jump, some joints take two steps, and where a step
// is no longer than the change of radius one sphere holds the other and the
// tube splits there.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "connectors/tube_mesh.h"

namespace {

// Takes everything and keeps a sum, so no call can be left out.
class NullSink : public klyx::MeshSink {
 public:
  void begin_piece() override { ++pieces_; }
  void add_vertex(const klyx::MeshVertex& v) override { sum_ += v.x; }
  void add_triangle(std::uint32_t a, std::uint32_t, std::uint32_t, const klyx::MeshVertex& va,
                    const klyx::MeshVertex&, const klyx::MeshVertex&) override {
    sum_ += a + va.nz;
  }
  void end_piece() override {}
  double sum() const { return sum_ + pieces_; }

 private:
  double sum_ = 0.0;
  std::uint64_t pieces_ = 0;
};

std::vector<klyx::DotRecord> knot(int n, double scale) {
  const auto rounded = [scale](double v) { return std::round(v * scale) / scale; };
  const double pi = std::atan2(0.0, -1.0);
  std::vector<klyx::DotRecord> dots;
  dots.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double t = 2 * pi * i / n;
    const double w = 3 + 1.2 * std::cos(3 * t);
    dots.emplace_back(rounded(w * std::cos(5 * t)), rounded(w * std::sin(5 * t)),
                      rounded(1.2 * std::sin(3 * t)), rounded(0.3 + 0.12 * std::sin(7 * t)));
  }
  return dots;
}

struct Result {
  double seconds = 0.0;
  klyx::TubeBuilder builder;
};

// The walk's calls for one chain: a dot, then for each next dot the connection
// and the dot; under /c the closing connection.
void run(const std::vector<klyx::DotRecord>& dots, bool closed, int sides, Result& out,
         double& check) {
  NullSink sink;
  klyx::TubeOptions options;
  options.sides = sides;
  options.closed = closed;
  const auto start = std::chrono::steady_clock::now();
  klyx::tube_begin(out.builder, options, sink);
  klyx::tube_dot(out.builder, dots[0]);
  for (std::size_t i = 1; i < dots.size(); ++i) {
    klyx::tube_connect(out.builder, dots[i - 1], dots[i]);
    klyx::tube_dot(out.builder, dots[i]);
  }
  if (closed) klyx::tube_connect(out.builder, dots.back(), dots[0]);
  klyx::tube_finish(out.builder);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  check += sink.sum();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int sides = argc > 2 ? std::atoi(argv[2]) : 16;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (n < 2 || sides < 3 || sides > 256 || runs < 1) {
    std::fprintf(stderr, "usage: tube_bench [DOTS>=2 [SIDES 3..256 [RUNS>=1]]]\n");
    return 2;
  }
  double check = 0.0;
  std::printf("(5,3) torus knot, %d dots, %d sides, median of %d builds, sink keeps nothing\n", n,
              sides, runs);
  std::printf("%-8s %-5s %9s %11s %11s %7s %8s %11s %9s\n", "decimals", "form", "seconds",
              "vertices", "triangles", "pieces", "tri/conn", "ray rings", "fallback");
  std::size_t held = 0;
  for (const int decimals : {4, 6}) {
    const std::vector<klyx::DotRecord> dots = knot(n, std::pow(10.0, decimals));
    held = dots.size() * sizeof(klyx::DotRecord);
    for (const bool closed : {false, true}) {
      std::vector<double> times;
      Result result;
      for (int r = 0; r < runs; ++r) {
        run(dots, closed, sides, result, check);
        times.push_back(result.seconds);
      }
      std::sort(times.begin(), times.end());
      const std::uint64_t connectors = closed ? n : n - 1;
      std::printf("%-8d %-5s %9.4f %11llu %11llu %7llu %8.2f %11llu %9llu\n", decimals,
                  closed ? "/c" : "open", times[times.size() / 2],
                  static_cast<unsigned long long>(result.builder.vertices),
                  static_cast<unsigned long long>(result.builder.triangles),
                  static_cast<unsigned long long>(result.builder.pieces),
                  static_cast<double>(result.builder.triangles) / connectors,
                  static_cast<unsigned long long>(result.builder.fine_rings),
                  static_cast<unsigned long long>(result.builder.fine_fallbacks));
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS %.1f MB (the dots held in memory: %.1f MB)   [check %g]\n",
              usage.ru_maxrss / 1024.0, held / 1e6, check);
  return 0;
}
