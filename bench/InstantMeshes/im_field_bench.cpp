// Field optimisation of the Instant Meshes remesher on the bunny and its
// 1-to-4 subdivisions (level 2 is about 1.2 M faces). Preparation (hierarchy
// build) is done once per size; each iteration restarts from the random
// solution and runs the orientation and the position phase.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "adjacency.h"
#include "bench_support.h"
#include "dedge.h"
#include "../../tests/InstantMeshes/im_optimizer_phase.h"
#include "meshstats.h"
#include "normals.h"
#include "optimizer.h"

using namespace InstantMeshes;
using imtest::run_phase;

namespace {

// Times the orientation and position optimisation on hierarchies that are prepared once and then
// reused. The preparation fan-triangulates the sample, derives connectivity, normals and dual
// areas, and leaves the finished hierarchy in a static cache, one entry per subdivision level. The
// benchmark works on the cached object by reference and overwrites its solution, so each pass must
// first reset it to a random one. Both steps point std::cout at a local string stream and have to
// put the old buffer back before that stream is destroyed.
struct Prepared {
  MultiResolutionHierarchy h;
  size_t faces = 0;
};

Prepared& prepared(int levels) {
  static std::map<int, std::unique_ptr<Prepared>> cache;
  // The lookup creates a null pointer for a new level, so a null slot means that the level has not
  // been built yet.
  auto& slot = cache[levels];
  if (slot) return *slot;
  slot = std::make_unique<Prepared>();
  const auto& s = benchsupport::sample("bunny.obj", levels);
  MatrixXf V(3, static_cast<Eigen::Index>(s.vertices.size()));
  for (size_t i = 0; i < s.vertices.size(); ++i)
    for (int k = 0; k < 3; ++k) V(k, static_cast<Eigen::Index>(i)) = static_cast<float>(s.vertices[i][k]);
  MatrixXu F(3, static_cast<Eigen::Index>(s.num_triangles()));
  Eigen::Index f = 0;
  // Each polygon is split as a fan around its first corner: a quad 0,1,2,3 gives (0,1,2) and
  // (0,2,3). F is sized beforehand, so num_triangles() has to agree with this count.
  for (const auto& poly : s.faces)
    for (size_t i = 1; i + 1 < poly.size(); ++i)
      F.col(f++) << static_cast<uint32_t>(poly[0]), static_cast<uint32_t>(poly[i]), static_cast<uint32_t>(poly[i + 1]);
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  MeshStats stats = compute_mesh_stats(F, V, true);
  VectorXu V2E, E2E;
  VectorXb boundary, nonManifold;
  build_directed_edges(F, V, V2E, E2E, boundary, nonManifold, {}, true);
  AdjacencyMatrix adj = generate_adjacency_matrix(F, V2E, E2E, nonManifold);
  MatrixXf N;
  angle_weighted_normals(F, V, V2E, E2E, nonManifold, N);
  VectorXf A;
  compute_dual_vertex_areas(F, V, V2E, E2E, nonManifold, A);
  // The face count has to be read here, because F is moved into the hierarchy below.
  slot->faces = static_cast<size_t>(F.cols());
  // The scale is the side of a square holding 1/5000 of the surface: an area of 2 gives
  // sqrt(0.0004) = 0.02.
  float scale = static_cast<float>(std::sqrt(stats.mSurfaceArea / 5000));
  slot->h.set_level0(std::move(F), std::move(E2E), std::move(V), std::move(N), std::move(A), adj, scale);
  slot->h.build(true);
  std::cout.rdbuf(old);
  return *slot;
}

void BM_FieldOptimisation(benchmark::State& state) {
  Prepared& p = prepared(static_cast<int>(state.range(0)));
  std::ostringstream sink;
  auto* old = std::cout.rdbuf(sink.rdbuf());
  for (auto _ : state) {
    state.PauseTiming();
    // The previous pass left an optimised field in the shared hierarchy; without the reset later
    // iterations would start from a solved state.
    p.h.set_random_solution();
    state.ResumeTiming();
    Optimizer opt(p.h, true);
    opt.set_rosy(4);
    opt.set_posy(4);
    opt.set_extrinsic(true);
    run_phase(opt, true);
    run_phase(opt, false);
    opt.shutdown();
  }
  std::cout.rdbuf(old);
  state.counters["faces"] = static_cast<double>(p.faces);
  // The rate multiplies the faces by the iterations before dividing by the time: 1000 faces, 10
  // iterations and 2 s give 5000 faces per second.
  state.counters["faces_per_s"] =
      benchmark::Counter(static_cast<double>(p.faces), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_FieldOptimisation)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
