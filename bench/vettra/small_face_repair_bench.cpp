// The small-face repair in its worst case: every face small (the sample
// shrunk to a thousandth, the area limit 0.001), so every face is a
// candidate for a collapse. One engine pass (RepairTriMesh) and the script's
// whole repair (passes until nothing changes, under the last check, which
// refuses the result and puts the mesh back) on cow (5.8 k faces), camel
// (19.5 k) and camel subdivided once (78 k), and the same whole repair with
// the model-fitted limit a script gets when it gives none (nothing to do).
#include <benchmark/benchmark.h>

#include <iterator>
#include <map>
#include <vector>

#include "bench_support.h"
#include "orbsdk.h"
#include "validator_script.h"

namespace {

const std::pair<const char*, int> kSmallFaceSamples[] = {{"cow.obj", 0}, {"camel.obj", 0}, {"camel.obj", 1}};

void SmallFaceSampleArgs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kSmallFaceSamples)); ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}

// The sample as a triangle mesh, shrunk to a thousandth.
const Mesh& ShrunkSample(int sample) {
  static std::map<int, Mesh> cache;
  auto [it, added] = cache.try_emplace(sample);
  if (added) {
    const auto& [name, level] = kSmallFaceSamples[sample];
    const auto& s = benchsupport::sample(name, level);
    Mesh& m = it->second;
    m.setNumVerts(static_cast<int>(s.vertices.size()));
    for (int i = 0; i < m.numVerts; ++i)
      m.verts[i] = Point3(s.vertices[i][0], s.vertices[i][1], s.vertices[i][2]) * 1e-3f;
    int nf = 0;
    for (const auto& f : s.faces) nf += static_cast<int>(f.size()) - 2;
    m.setNumFaces(nf);
    int k = 0;
    for (const auto& f : s.faces)
      for (std::size_t j = 1; j + 1 < f.size(); ++j) m.faces[k++].setVerts(f[0], f[j], f[j + 1]);
  }
  return it->second;
}

ValidationOptions SmallFaceOptions(double area) {
  ValidationOptions o;
  o.checkSmallFaces = true;
  o.smallFaceAreaThreshold = area;
  return o;
}

void BM_SmallFaceRepairOnePass(benchmark::State& state) {
  const Mesh& input = ShrunkSample(static_cast<int>(state.range(0)));
  const ValidationOptions options = SmallFaceOptions(0.001);
  int faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Mesh mesh = input;
    ValidationResultList results;
    state.ResumeTiming();
    options.RepairTriMesh(mesh, results);
    faces = mesh.numFaces;
  }
  state.counters["faces_in"] = input.numFaces;
  state.counters["faces_out"] = faces;
}
BENCHMARK(BM_SmallFaceRepairOnePass)->Apply(SmallFaceSampleArgs);

void RunWholeRepair(benchmark::State& state, double area) {
  const Mesh& input = ShrunkSample(static_cast<int>(state.range(0)));
  const ValidationOptions options = SmallFaceOptions(area);
  RepairPassesOutcome run;
  for (auto _ : state) {
    state.PauseTiming();
    Mesh mesh = input;
    NodeMesh m;
    m.tri = &mesh;
    state.ResumeTiming();
    run = RunRepairPasses(m, options);
  }
  state.counters["faces_in"] = input.numFaces;
  state.counters["passes"] = run.passes;
  state.counters["refused"] = run.refused.empty() ? 0 : 1;
}

void BM_SmallFaceRepairWholeRun(benchmark::State& state) { RunWholeRepair(state, 0.001); }
BENCHMARK(BM_SmallFaceRepairWholeRun)->Apply(SmallFaceSampleArgs);

void BM_SmallFaceRepairFittedLimit(benchmark::State& state) {
  const Mesh& input = ShrunkSample(static_cast<int>(state.range(0)));
  NodeMesh m;
  m.tri = const_cast<Mesh*>(&input);
  RunWholeRepair(state, ModelRelativeThresholds(MeshDiagonal(m)).smallFaceArea);
}
BENCHMARK(BM_SmallFaceRepairFittedLimit)->Apply(SmallFaceSampleArgs);

}  // namespace

BENCHMARK_MAIN();
