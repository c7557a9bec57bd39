// Micro-benchmark of the number writer against snprintf on the same values,
// for the precisions and forms a scene file uses most.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/number_format.h"

namespace {

// Values like a scene's: coordinates, lengths, angles and radii, a few
// thousand of them so that branch prediction cannot learn one.
std::vector<double> make_values() {
  std::vector<double> values;
  std::uint64_t state = 0x6B6C7978ULL;
  for (int i = 0; i < 4096; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    values.push_back((unit - 0.5) * ((i % 4 == 0) ? 360.0 : 120.0));
  }
  return values;
}

const std::vector<double>& values() {
  static const std::vector<double> v = make_values();
  return v;
}

void BM_format_fixed(benchmark::State& state) {
  const int precision = static_cast<int>(state.range(0));
  char out[klyx::kMaxNumberChars];
  std::size_t i = 0;
  for (auto _ : state) {
    char* end = klyx::format_fixed(out, values()[i++ & 4095], precision, true, 0);
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_snprintf(benchmark::State& state) {
  const int precision = static_cast<int>(state.range(0));
  char out[klyx::kMaxNumberChars];
  std::size_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(out, sizeof out, "% .*f", precision, values()[i++ & 4095]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_format_fixed)->Arg(2)->Arg(6)->Arg(10);
BENCHMARK(BM_snprintf)->Arg(2)->Arg(6)->Arg(10);

BENCHMARK_MAIN();
