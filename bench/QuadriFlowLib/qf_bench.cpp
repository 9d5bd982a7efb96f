// QuadriFlow hierarchy and integer constraint solving on the bunny and its
// 1-to-4 subdivisions (level 2 is about 1.1 M faces):
// - BuildLevels: vertex-graph levels, colouring and the initial fields;
// - SolveIntegerConstraints: the edge graph of the mesh with one edge in
//   seven offset by (1, -1), built into levels and solved, with maximum
//   flows (/0) or the minimum-cost flow on the coarsest level (/1).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "bench_support.h"
#include "hierarchy.h"
#include "optimizer.h"
#include "../../tests/QuadriFlowLib/qf_test_mesh.h"

namespace {

const qftest::TriMesh& bunny(int levels) {
  static std::map<int, std::unique_ptr<qftest::TriMesh>> cache;
  auto& slot = cache[levels];
  if (slot) return *slot;
  const auto& s = benchsupport::sample("bunny.obj", levels);
  slot = std::make_unique<qftest::TriMesh>();
  for (const auto& v : s.vertices) slot->vertices.emplace_back(v[0], v[1], v[2]);
  for (const auto& poly : s.faces)
    for (size_t i = 1; i + 1 < poly.size(); ++i) slot->faces.push_back({poly[0], poly[i], poly[i + 1]});
  return *slot;
}

void BM_BuildLevels(benchmark::State& state) {
  const qftest::TriMesh& mesh = bunny(static_cast<int>(state.range(0)));
  qflow::Hierarchy level0;
  qftest::fill_level0(level0, mesh);
  for (auto _ : state) {
    state.PauseTiming();
    qflow::Hierarchy h = level0;
    state.ResumeTiming();
    h.BuildLevels(0.01, 0);
    benchmark::DoNotOptimize(h.positions.back().data());
  }
  state.counters["faces"] = static_cast<double>(mesh.faces.size());
}

void BM_SolveIntegerConstraints(benchmark::State& state) {
  const qftest::TriMesh& mesh = bunny(static_cast<int>(state.range(0)));
  qftest::EdgeGraph base = qftest::edge_graph(mesh);
  for (size_t e = 0; e < base.values.size(); e += 7) base.values[e] = Eigen::Vector2i(1, -1);
  for (auto _ : state) {
    state.PauseTiming();
    qftest::EdgeGraph g = base;
    qflow::Hierarchy h;
    state.ResumeTiming();
    h.DownsampleEdgeGraph(g.orients, g.ids, g.values, g.allow, -1);
    qflow::Optimizer::solve_integer_constraints(h, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(h.edge_values[0].data());
  }
  state.counters["faces"] = static_cast<double>(mesh.faces.size());
}

}  // namespace

BENCHMARK(BM_BuildLevels)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveIntegerConstraints)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
