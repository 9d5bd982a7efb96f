// Smoothing one closed curve on the bunny with the editor proxy's settings
// (at most 100 000 sweeps per level, 8 directions, initial spacing 16 times
// the final), on one thread and on all threads; the goal is all threads at
// least 3 times faster than one. Range arguments: thread count (0: all),
// final spacing in 1e-4 of the bounding-box diagonal.
// Counters: output points.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "MeshPathUtils/smooth_curve.h"
#include "nomo_bench_support.h"

namespace {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;

const MeshTopology& bunny() {
  static const MeshTopology mesh = [] {
    MeshTopology m = benchsupport::sample_topology("bunny.obj");
    m.update_face_neighbours();
    return m;
  }();
  return mesh;
}

void BM_SmoothClosedCurveOnBunny(benchmark::State& state) {
  const MeshTopology& mesh = bunny();
  P3 lo, hi;
  mesh.get_bounding_box(lo, hi);
  const double spacing = 1e-4 * static_cast<double>(state.range(1)) * double((hi - lo).length());
  // Five control points around the body, given off the surface.
  std::vector<P3> loop;
  for (int k = 0; k < 5; ++k) {
    const double a = 2.0 * 3.14159265358979 * k / 5;
    loop.push_back(P3(float(0.6 * std::cos(a)), -0.05f, float(0.6 * std::sin(a))));
  }
  const int threads_before = omp_get_max_threads();
  omp_set_num_threads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs());
  std::size_t points = 0;
  for (auto _ : state) {
    const auto out = Nomo::smooth_curves(mesh, {loop}, {true}, 100000, 8, 16 * spacing, spacing);
    points = out[0].size();
    benchmark::DoNotOptimize(points);
  }
  omp_set_num_threads(threads_before);
  state.counters["points"] = static_cast<double>(points);
}

BENCHMARK(BM_SmoothClosedCurveOnBunny)
    ->Args({1, 50})
    ->Args({0, 50})
    ->Args({1, 25})
    ->Args({0, 25})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
