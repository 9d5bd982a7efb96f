// QuadriFlow preparation and field phases on the bunny (75 408 faces) and
// its 1-to-4 subdivision (301 632 faces), a target of one quad per 20
// triangles (so that the refinement keeps the input size), adaptive scale
// and sharp edges on, one benchmark per phase in the facade's order:
// PrepareMesh (unit box, refinement, connectivity, normals, areas,
// hierarchy), orientation field, orientation singularities, adaptive-scale
// walks, scale field, position field, position singularities. Each phase
// starts from a copy of the state the earlier phases left.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>

#include "bench_support.h"
#include "optimizer.h"
#include "solver_state.h"

namespace {

using qflow::Optimizer;
using qflow::SolverState;

enum Phase { PREPARE, ORIENTATION, ORIENTATION_SINGULARITIES, ADAPTIVE_SCALE, SCALE, POSITION, POSITION_SINGULARITIES };

void run_phase(SolverState& s, int phase) {
  switch (phase) {
    case PREPARE: s.FitUnitBox(); s.PrepareMesh(static_cast<int>(s.faces.cols() / 20)); break;
    case ORIENTATION: Optimizer::optimize_orientation_field(s.hierarchy); break;
    case ORIENTATION_SINGULARITIES: s.FindOrientationSingularities(); break;
    case ADAPTIVE_SCALE: s.PrepareAdaptiveScale(); break;
    case SCALE:
      Optimizer::optimize_scale_field(s.hierarchy, s.vertex_length_bound, s.adaptive_scale);
      s.adaptive_scale = 1;
      break;
    case POSITION: Optimizer::optimize_position_field(s.hierarchy, 1); break;
    case POSITION_SINGULARITIES: s.FindPositionSingularities(); break;
  }
}

SolverState input_state(int levels) {
  const auto& mesh = benchsupport::sample("bunny.obj", levels);
  SolverState s;
  s.vertices.resize(3, mesh.vertices.size());
  for (size_t i = 0; i < mesh.vertices.size(); ++i)
    s.vertices.col(i) << mesh.vertices[i][0], mesh.vertices[i][1], mesh.vertices[i][2];
  size_t triangles = 0;
  for (const auto& f : mesh.faces) triangles += f.size() - 2;
  s.faces.resize(3, triangles);
  size_t t = 0;
  for (const auto& f : mesh.faces)
    for (size_t i = 1; i + 1 < f.size(); ++i) s.faces.col(t++) << f[0], f[i], f[i + 1];
  s.detect_sharp_edges = 1;
  s.adaptive_scale = 1;
  return s;
}

// The state before `phase` (all earlier phases run), cached per size.
const SolverState& state_before(int levels, int phase) {
  static std::map<std::pair<int, int>, std::unique_ptr<SolverState>> cache;
  auto& slot = cache[{levels, phase}];
  if (!slot) {
    slot = std::make_unique<SolverState>(phase == PREPARE ? input_state(levels) : state_before(levels, phase - 1));
    if (phase > PREPARE) run_phase(*slot, phase - 1);
  }
  return *slot;
}

void BM_Phase(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0)), phase = static_cast<int>(state.range(1));
  const SolverState& before = state_before(levels, phase);
  for (auto _ : state) {
    state.PauseTiming();
    SolverState s = before;
    state.ResumeTiming();
    run_phase(s, phase);
    benchmark::DoNotOptimize(s.hierarchy.orientations.data());
  }
  state.counters["faces"] = static_cast<double>(before.hierarchy.faces.cols() > 0 ? before.hierarchy.faces.cols()
                                                                                   : before.faces.cols());
}

void phase_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"subdiv", "phase"});
  for (int phase = PREPARE; phase <= POSITION_SINGULARITIES; ++phase)
    for (int levels : {0, 1}) b->Args({levels, phase});
}

}  // namespace

BENCHMARK(BM_Phase)->Apply(phase_args)->Unit(benchmark::kMillisecond);
