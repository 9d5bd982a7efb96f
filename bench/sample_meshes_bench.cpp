// Cost of preparing the benchmark inputs: reading the samples and the size
// sweep by subdivision. A reference for the other benchmarks.
#include <benchmark/benchmark.h>

#include "bench_support.h"

static void BM_ReadSampleObj(benchmark::State& state) {
  for (auto _ : state) {
    auto mesh = testsupport::read_obj(testsupport::data_path("bunny.obj"));
    benchmark::DoNotOptimize(mesh.faces.data());
  }
  state.SetLabel("bunny.obj");
}
BENCHMARK(BM_ReadSampleObj)->Unit(benchmark::kMillisecond);

static void BM_SubdivideSample(benchmark::State& state) {
  const auto& base = benchsupport::sample("bunny.obj");
  for (auto _ : state) {
    auto mesh = benchsupport::subdivide(base, static_cast<int>(state.range(0)));
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
  }
}
BENCHMARK(BM_SubdivideSample)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
