// Crossing triangle pairs of the bunny together with a copy moved by 20 % of
// its box on every axis: the boolean engine's exact search (bucket tree and
// the multi-core run, 1 and 8 threads) and, when CGAL is installed, CGAL's
// self-intersection search on the same combined triangles. The counters
// give the pairs found; the engine skips coplanar and shared-corner contacts
// and works on corners snapped to a grid of 1/200 000 of the box.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Unit_MultiCoreCalculation_Offline.h"
#include "Unit_MultiCoreCalculation_TBIntersections.h"
#include "Unit_TB_SceneBuilder_Implementation.h"
#include "bench_support.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

// The bunny's triangles and those of its moved copy.
const benchsupport::SampleMesh& Combined() {
  // The mesh is built on the first call and kept for the whole run. Each benchmark asks for its
  // data ahead of its timing loop, so reading the file and copying the vertices is not timed.
  static const benchsupport::SampleMesh mesh = [] {
    benchsupport::SampleMesh bunny = benchsupport::subdivide(testsupport::read_obj(std::string(TEST_DATA_DIR) + "/bunny.obj"), 0);
    // The box starts from the first vertex, so the mesh must have at least one.
    std::array<double, 3> lo = bunny.vertices[0], hi = bunny.vertices[0];
    for (const auto& p : bunny.vertices)
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], p[i]);
        hi[i] = std::max(hi[i], p[i]);
      }
    benchsupport::SampleMesh both = bunny;
    // Vertex i of the moved copy lands at i + offset, because the copy is appended after all
    // original vertices. With 1000 vertices, face (0, 1, 2) gets the twin (1000, 1001, 1002).
    const int offset = static_cast<int>(bunny.vertices.size());
    for (const auto& p : bunny.vertices)
      both.vertices.push_back({p[0] + 0.2 * (hi[0] - lo[0]), p[1] + 0.2 * (hi[1] - lo[1]), p[2] + 0.2 * (hi[2] - lo[2])});
    for (const auto& f : bunny.faces) both.faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});
    return both;
  }();
  return mesh;
}

const TTB_Scene& Scene() {
  static const std::unique_ptr<TTB_Scene> scene = [] {
    const auto& mesh = Combined();
    // The largest absolute coordinate, measured from the origin, sets the grid, so snapped values
    // stay within -200000 to 200000. An extent of 0.2 gives a unit of 0.000001, and a coordinate
    // of 0.0500004 then becomes 50000.
    double extent = 0;
    for (const auto& p : mesh.vertices)
      for (double c : p) extent = std::max(extent, std::abs(c));
    const double unit = extent / 200000.0;
    auto* collection = new TTB_TriangleCollection();
    TTB_SceneBuilder_Implementation builder(collection, true);
    auto snap = [&](int v) {
      const auto& p = mesh.vertices[static_cast<std::size_t>(v)];
      return TInt32Vector{static_cast<std::int32_t>(std::nearbyint(p[0] / unit)),
                          static_cast<std::int32_t>(std::nearbyint(p[1] / unit)),
                          static_cast<std::int32_t>(std::nearbyint(p[2] / unit))};
    };
    std::int32_t index = 0;
    for (const auto& f : mesh.faces) {
      const TInt32Vector a = snap(f[0]), b = snap(f[1]), c = snap(f[2]);
      TTB_Triangle t;
      TTB_SetTriangle(t, a, b, c, f[0], f[1], f[2]);
      // Snapping can move distinct corners onto one grid point or onto one line, so validity is
      // tested on the snapped corners, not on the original ones.
      if (TTB_TriangleIsValid(&t)) collection->AddTriangle(a, b, c, nullptr, index, f[0], f[1], f[2]);
      // The index also advances past rejected triangles, so it stays the face's position in the
      // combined mesh.
      ++index;
    }
    builder.Build(nullptr, nullptr);
    return std::unique_ptr<TTB_Scene>(builder.ExtractScene());
  }();
  return *scene;
}

// Tree, multi-core run with chunks of 1000 leaves, merged container.
void BM_BooleanCrossingPairs(benchmark::State& state) {
  // The engine takes non-const pointers, hence the cast. The scene is shared by all engine
  // benchmarks, so a change made to it in one would carry over into the next.
  auto* scene = const_cast<TTB_Scene*>(&Scene());
  const auto threads = static_cast<std::int32_t>(state.range(0));
  std::int32_t pairs = 0;
  for (auto _ : state) {
    // Building the tree inside the loop makes it part of the measured time. It is declared first
    // because the calculation holds its address and has to be destroyed before it.
    TTB_SceneBucketTree tree(scene);
    TMultiCoreCalculation_TBIntersection calculation(scene, &tree, 1000, threads);
    TMultiCoreOfflineCalculation run(&calculation, threads);
    if (!run.Run(nullptr, nullptr)) state.SkipWithError("run failed");
    std::unique_ptr<TTB_IntersectionContainer> found(calculation.CollectIntersections());
    // Assigned, not summed, so the counter shows the pairs of a single run however many iterations
    // there are.
    pairs = found->GetCount();
  }
  state.counters["triangles"] = scene->GetTriangleCount();
  state.counters["pairs"] = pairs;
}
// Wall time is needed here: by default the library reports the main thread's CPU time, which would
// miss work done on other threads.
BENCHMARK(BM_BooleanCrossingPairs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same search on one thread without the polling front: tree and builder.
void BM_BooleanCrossingPairsBuilder(benchmark::State& state) {
  auto* scene = const_cast<TTB_Scene*>(&Scene());
  std::int32_t pairs = 0;
  for (auto _ : state) {
    TTB_SceneBucketTree tree(scene);
    TTB_IntersectionBuilderImplementation builder(scene, false, &tree, false);
    builder.Execute(nullptr, nullptr);
    pairs = builder.GetContainer()->GetCount();
  }
  state.counters["pairs"] = pairs;
}
BENCHMARK(BM_BooleanCrossingPairsBuilder)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

void BM_CgalSelfIntersections(benchmark::State& state) {
  static const SurfaceMesh sm = [] {
    SurfaceMesh m;
    const auto& mesh = Combined();
    std::vector<SurfaceMesh::Vertex_index> v;
    for (const auto& p : mesh.vertices) v.push_back(m.add_vertex({p[0], p[1], p[2]}));
    // CGAL returns a null face instead of adding one that would break the manifold structure, so
    // the "triangles" counter reports the faces accepted, which may be fewer than those offered.
    for (const auto& f : mesh.faces) m.add_face(v[f[0]], v[f[1]], v[f[2]]);
    return m;
  }();
  std::size_t pairs = 0;
  for (auto _ : state) {
    std::vector<std::pair<SurfaceMesh::Face_index, SurfaceMesh::Face_index>> found;
    // The sequential tag keeps the search on one thread. It sees the unsnapped coordinates, so its
    // pair count need not equal the engine's.
    CGAL::Polygon_mesh_processing::self_intersections<CGAL::Sequential_tag>(sm, std::back_inserter(found));
    pairs = found.size();
  }
  state.counters["triangles"] = static_cast<double>(sm.number_of_faces());
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_CgalSelfIntersections)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

namespace {
// Times the tree alone, including the gathering of its leaves, which shows how much of the full
// searches above goes into building it.
void BM_BooleanBucketTree(benchmark::State& state) {
  auto* scene = const_cast<TTB_Scene*>(&Scene());
  std::size_t leaves = 0;
  std::int64_t pairs = 0;
  for (auto _ : state) {
    TTB_SceneBucketTree tree(scene);
    std::vector<TTB_SceneBucket*> list;
    tree.CollectLeaves(list);
    leaves = list.size();
    pairs = tree.GetEstimatedPairs();
  }
  state.counters["leaves"] = static_cast<double>(leaves);
  state.counters["estimated_pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_BooleanBucketTree)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
BENCHMARK_MAIN();
