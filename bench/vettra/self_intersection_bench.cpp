// Self-intersection search on a set of samples (the bunny, about 75 k faces,
// and subdivided twice, about 1.2 M faces; camel, fandisk, elephant, cow),
// one thread as the search is specified, beside CGAL's sequential
// self_intersections (every crossing pair) on the same float coordinates
// when CGAL is installed; and ValidateTriMesh with every switch at 1 and 8
// threads.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <iterator>
#include <map>
#include <vector>

#include "bench_support.h"
#include "find_self_intersections.h"
#include "orbsdk.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

// The sample set: (file, subdivision levels), indexed by the benchmark
// argument.
const std::pair<const char*, int> kSamples[] = {{"bunny.obj", 0},    {"bunny.obj", 2},    {"camel.obj", 0},
                                                {"fandisk.obj", 0}, {"elephant.obj", 0}, {"cow.obj", 0}};

// Registers one run per entry of kSamples, so the search and the CGAL benchmark use the same
// argument for the same sample.
void SampleArgs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kSamples)); ++i) b->Arg(i);
}

// Builds the sample as a triangle mesh on first use. The argument is an index into kSamples and
// must be within it. References stay valid as the cache grows, because std::map does not move its
// elements.
const Mesh& Input(int sample) {
  static std::map<int, Mesh> cache;
  auto [it, added] = cache.try_emplace(sample);
  if (added) {
    const auto& [name, level] = kSamples[sample];
    const auto& s = benchsupport::sample(name, level);
    Mesh& m = it->second;
    m.setNumVerts(static_cast<int>(s.vertices.size()));
    for (int i = 0; i < m.numVerts; ++i) m.verts[i] = Point3(s.vertices[i][0], s.vertices[i][1], s.vertices[i][2]);
    // A polygon of n corners gives n - 2 triangles, and the total is needed before the faces are
    // filled. A quad counts 2 and is then written as corners (0, 1, 2) and (0, 2, 3).
    int nf = 0;
    for (const auto& f : s.faces) nf += static_cast<int>(f.size()) - 2;
    m.setNumFaces(nf);
    int k = 0;
    for (const auto& f : s.faces)
      for (std::size_t j = 1; j + 1 < f.size(); ++j) m.faces[k++].setVerts(f[0], f[j], f[j + 1]);
  }
  return it->second;
}

void BM_FindSelfIntersections(benchmark::State& state) {
  // Fetched before the loop, so reading and building the mesh is not timed.
  const Mesh& mesh = Input(static_cast<int>(state.range(0)));
  std::size_t pairs = 0;
  for (auto _ : state) {
    const auto found = FindSelfIntersectingPairs(mesh, 0.001, -0.005);
    pairs = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["faces"] = mesh.numFaces;
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_FindSelfIntersections)->Apply(SampleArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ValidateTriMesh(benchmark::State& state) {
  // A copy, so nothing done to it during validation can reach the cached mesh that other
  // benchmarks read.
  Mesh mesh = Input(static_cast<int>(state.range(0)));
  // The limit on TBB threads holds while this object lives, so it must stay in scope over the
  // whole loop.
  tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  ValidationOptions options;
  options.checkIsolatedVertices = options.checkCoincidentFaceVertices = options.checkIfManifold = true;
  options.checkSelfIntersections = options.checkSmallFaces = true;
  // An empty sink takes the debug messages during the timed runs; it is taken out again after the
  // loop.
  OrbSDK::Util::SetDebugPrintSink([](const std::wstring&) {});
  for (auto _ : state) {
    // A new list per iteration, so findings do not add up over the runs.
    ValidationResultList results;
    options.ValidateTriMesh(mesh, results);
    benchmark::DoNotOptimize(results.data());
  }
  OrbSDK::Util::SetDebugPrintSink(nullptr);
  state.counters["faces"] = mesh.numFaces;
}
// The first number is the index into kSamples, the second the thread limit: {1, 8} is the bunny
// subdivided twice at 8 threads.
BENCHMARK(BM_ValidateTriMesh)
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// The argument goes straight to Input, so it is an index into kSamples and not a subdivision
// level.
const SurfaceMesh& CgalInput(int level) {
  static std::map<int, SurfaceMesh> cache;
  auto [it, added] = cache.try_emplace(level);
  if (added) {
    const Mesh& m = Input(level);
    SurfaceMesh& sm = it->second;
    // Maps vertex numbers of the mesh to the CGAL handles that add_face needs.
    std::vector<SurfaceMesh::Vertex_index> v;
    for (int i = 0; i < m.numVerts; ++i) v.push_back(sm.add_vertex({m.verts[i].x, m.verts[i].y, m.verts[i].z}));
    for (int f = 0; f < m.numFaces; ++f)
      sm.add_face(v[m.faces[f].v[0]], v[m.faces[f].v[1]], v[m.faces[f].v[2]]);
  }
  return it->second;
}

void BM_CgalSelfIntersections(benchmark::State& state) {
  const SurfaceMesh& sm = CgalInput(static_cast<int>(state.range(0)));
  std::vector<std::pair<SurfaceMesh::Face_index, SurfaceMesh::Face_index>> pairs;
  for (auto _ : state) {
    // Without this the pairs of all iterations would pile up and the counter would grow with the
    // iteration count. The capacity is kept.
    pairs.clear();
    CGAL::Polygon_mesh_processing::self_intersections<CGAL::Sequential_tag>(sm, std::back_inserter(pairs));
    benchmark::DoNotOptimize(pairs.data());
  }
  // Counted on the CGAL mesh, because add_face rejects a face that would make the surface
  // non-manifold, so the number can be below that of the input.
  state.counters["faces"] = static_cast<double>(sm.number_of_faces());
  state.counters["pairs"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_CgalSelfIntersections)->Apply(SampleArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
BENCHMARK_MAIN();
