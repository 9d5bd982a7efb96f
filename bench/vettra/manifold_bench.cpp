// Topology analysis: Validate on the bunny and Repair on the bunny with 1%
// of its faces repeated, over a size sweep (subdivision levels 0 to 2, the
// last about 1.2 M faces) at 1 and 8 threads; beside CGAL's polygon-soup
// orientation, which also splits non-manifold edges and vertices of a soup,
// on the same damaged lists when CGAL is installed.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <map>
#include <vector>

#include "bench_support.h"
#include "manifold_analyzer.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#endif

namespace {

struct PolygonList {
  Tab<int> corners;
  Tab<int> offsets;
  int numVertices = 0;
};

// Every hundredth face repeated at the end, or the sample as it is.
std::vector<std::vector<int>> Faces(int level, bool damaged) {
  std::vector<std::vector<int>> faces = benchsupport::sample("bunny.obj", level).faces;
  if (damaged)
    for (std::size_t i = 37, n = faces.size(); i < n; i += 100) faces.push_back(faces[i]);
  return faces;
}

const PolygonList& Input(int level, bool damaged) {
  static std::map<std::pair<int, bool>, PolygonList> cache;
  auto [it, added] = cache.try_emplace({level, damaged});
  if (added) {
    PolygonList& list = it->second;
    list.numVertices = static_cast<int>(benchsupport::sample("bunny.obj", level).vertices.size());
    list.offsets.Append(0);
    for (const auto& f : Faces(level, damaged)) {
      for (int v : f) list.corners.Append(v);
      list.offsets.Append(list.corners.Count());
    }
  }
  return it->second;
}

void RunAnalyzer(benchmark::State& state, bool repair) {
  const int level = static_cast<int>(state.range(0));
  const PolygonList& list = Input(level, repair);
  tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  std::int64_t vertices = 0, edges = 0;
  for (auto _ : state) {
    ManifoldAnalyzer an(list.corners, list.offsets, list.numVertices);
    auto results = repair ? an.Repair(vertices, edges) : an.Validate(vertices, edges);
    benchmark::DoNotOptimize(results);
  }
  state.counters["faces"] = static_cast<double>(list.offsets.Count() - 1);
  state.counters["edgeFindings"] = static_cast<double>(edges);
}

void BM_Validate(benchmark::State& state) { RunAnalyzer(state, false); }
void BM_Repair(benchmark::State& state) { RunAnalyzer(state, true); }

void SweepArgs(benchmark::internal::Benchmark* b) {
  for (int level = 0; level <= 2; ++level)
    for (int threads : {1, 8}) b->Args({level, threads});
}

BENCHMARK(BM_Validate)->Apply(SweepArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Repair)->Apply(SweepArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef WITH_CGAL
using CgalKernel = CGAL::Exact_predicates_inexact_constructions_kernel;

// The same damaged lists; the soup is copied outside the timing because
// the orientation rewrites it.
void BM_CgalOrientPolygonSoup(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto& sample = benchsupport::sample("bunny.obj", level);
  std::vector<CgalKernel::Point_3> points;
  points.reserve(sample.vertices.size());
  for (const auto& p : sample.vertices) points.emplace_back(p[0], p[1], p[2]);
  std::vector<std::vector<std::size_t>> polygons;
  for (const auto& f : Faces(level, true)) polygons.emplace_back(f.begin(), f.end());
  for (auto _ : state) {
    state.PauseTiming();
    auto soupPoints = points;
    auto soupPolygons = polygons;
    state.ResumeTiming();
    const bool oriented = CGAL::Polygon_mesh_processing::orient_polygon_soup(soupPoints, soupPolygons);
    benchmark::DoNotOptimize(oriented);
  }
  state.counters["faces"] = static_cast<double>(polygons.size());
}
BENCHMARK(BM_CgalOrientPolygonSoup)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
