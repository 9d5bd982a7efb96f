// The union, difference and intersection of the bunny with a copy moved by a
// fifth of its box on every axis, through the C interface, and (when CGAL is
// installed) CGAL's corefinement of the same triangles (CPU time of the whole
// process; counters: the processors the run may use and the library's worker
// threads, round(1.5 x processors)); the wrap of the bunny through
// the C interface beside CGAL's alpha wrap (alpha = box diagonal / 100,
// offset = diagonal / 3000). Counters say whether each result is closed and
// manifold.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "lumetracore.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/alpha_wrap_3.h>
#endif

namespace {

struct TPair {
  benchsupport::SampleMesh A, B;
};

const TPair& Bunnies() {
  static const TPair pair = [] {
    TPair p;
    p.A = benchsupport::sample("bunny.obj");
    std::array<double, 3> lo = p.A.vertices[0], hi = p.A.vertices[0];
    for (const auto& v : p.A.vertices)
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], v[i]);
        hi[i] = std::max(hi[i], v[i]);
      }
    p.B = p.A;
    for (auto& v : p.B.vertices)
      for (int i = 0; i < 3; ++i) v[i] += 0.2 * (hi[i] - lo[i]);
    return p;
  }();
  return pair;
}

// The processors this process may run on.
double Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

std::vector<float> Floats(const benchsupport::SampleMesh& m) {
  std::vector<float> f;
  for (const auto& t : m.faces)
    for (int k : {t[0], t[1], t[2]})
      for (double c : m.vertices[static_cast<std::size_t>(k)]) f.push_back(static_cast<float>(c));
  return f;
}

// The boolean named by Operation ("add", "sub", "intersect").
void LumetraBoolean(benchmark::State& state, const char* Operation) {
  void* context = nullptr;
  void* repairer = nullptr;
  void* a = nullptr;
  void* b = nullptr;
  lumetracore_createcontext(&context);
  lumetracore_context_createmeshrepairer(context, &repairer);
  const std::vector<float> fa = Floats(Bunnies().A), fb = Floats(Bunnies().B);
  lumetracore_context_createmeshfromtriangles(context, &a, fa.size(), fa.data());
  lumetracore_context_createmeshfromtriangles(context, &b, fb.size(), fb.data());
  uint8_t ok = 0;
  uint32_t faces = 0;
  for (auto _ : state) {
    void* out = nullptr;
    if (lumetracore_meshrepairer_boolean(repairer, &out, a, b, Operation) != 0) {
      state.SkipWithError("boolean failed");
      break;
    }
    lumetracore_mesh_isok(out, &ok);
    lumetracore_mesh_getfacecount(out, &faces);
    lumetracore_releaseinstance(out);
  }
  state.counters["closed_manifold"] = ok;
  state.counters["faces"] = faces;
  state.counters["cpus"] = Processors();
  state.counters["threads"] = std::nearbyint(1.5 * Processors());
  lumetracore_releaseinstance(a);
  lumetracore_releaseinstance(b);
  lumetracore_releaseinstance(repairer);
  lumetracore_releaseinstance(context);
}
void BM_LumetraBooleanUnion(benchmark::State& state) { LumetraBoolean(state, "add"); }
void BM_LumetraBooleanDifference(benchmark::State& state) { LumetraBoolean(state, "sub"); }
void BM_LumetraBooleanIntersection(benchmark::State& state) { LumetraBoolean(state, "intersect"); }
BENCHMARK(BM_LumetraBooleanUnion)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_LumetraBooleanDifference)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_LumetraBooleanIntersection)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

void BM_LumetraWrap(benchmark::State& state) {
  void* context = nullptr;
  void* repairer = nullptr;
  lumetracore_createcontext(&context);
  lumetracore_context_createmeshrepairer(context, &repairer);
  const std::vector<float> fa = Floats(Bunnies().A);
  uint8_t ok = 0;
  uint32_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    void* mesh = nullptr;
    lumetracore_context_createmeshfromtriangles(context, &mesh, fa.size(), fa.data());
    state.ResumeTiming();
    const LumetraCoreResult result = lumetracore_meshrepairer_wrap(repairer, mesh);
    state.PauseTiming();
    lumetracore_mesh_isok(mesh, &ok);
    lumetracore_mesh_getfacecount(mesh, &faces);
    lumetracore_releaseinstance(mesh);
    state.ResumeTiming();
    if (result != 0) {
      state.SkipWithError("wrap failed");
      break;
    }
  }
  state.counters["closed_manifold"] = ok;
  state.counters["faces"] = faces;
  lumetracore_releaseinstance(repairer);
  lumetracore_releaseinstance(context);
}
BENCHMARK(BM_LumetraWrap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#ifdef WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

SurfaceMesh ToSurfaceMesh(const benchsupport::SampleMesh& mesh) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const auto& p : mesh.vertices) v.push_back(m.add_vertex({p[0], p[1], p[2]}));
  for (const auto& f : mesh.faces) m.add_face(v[f[0]], v[f[1]], v[f[2]]);
  return m;
}

enum class TCgalOperation { Union, Difference, Intersection };

void CgalCorefine(benchmark::State& state, TCgalOperation Operation) {
  namespace PMP = CGAL::Polygon_mesh_processing;
  bool closed = false;
  double faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SurfaceMesh a = ToSurfaceMesh(Bunnies().A), b = ToSurfaceMesh(Bunnies().B), out;
    state.ResumeTiming();
    const bool valid = Operation == TCgalOperation::Union        ? PMP::corefine_and_compute_union(a, b, out)
                       : Operation == TCgalOperation::Difference ? PMP::corefine_and_compute_difference(a, b, out)
                                                                 : PMP::corefine_and_compute_intersection(a, b, out);
    closed = valid && CGAL::is_closed(out);
    faces = static_cast<double>(out.number_of_faces());
  }
  state.counters["closed_manifold"] = closed;
  state.counters["faces"] = faces;
  state.counters["cpus"] = Processors();
  state.counters["threads"] = 1;
}
void BM_CgalCorefineUnion(benchmark::State& state) { CgalCorefine(state, TCgalOperation::Union); }
void BM_CgalCorefineDifference(benchmark::State& state) { CgalCorefine(state, TCgalOperation::Difference); }
void BM_CgalCorefineIntersection(benchmark::State& state) { CgalCorefine(state, TCgalOperation::Intersection); }
BENCHMARK(BM_CgalCorefineUnion)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_CgalCorefineDifference)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_CgalCorefineIntersection)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

void BM_CgalAlphaWrap(benchmark::State& state) {
  const SurfaceMesh input = ToSurfaceMesh(Bunnies().A);
  const CGAL::Bbox_3 box = CGAL::Polygon_mesh_processing::bbox(input);
  const double diagonal = std::sqrt(CGAL::square(box.xmax() - box.xmin()) + CGAL::square(box.ymax() - box.ymin()) +
                                    CGAL::square(box.zmax() - box.zmin()));
  bool closed = false;
  double faces = 0;
  for (auto _ : state) {
    SurfaceMesh out;
    CGAL::alpha_wrap_3(input, diagonal / 100, diagonal / 3000, out);
    closed = CGAL::is_closed(out) && CGAL::is_triangle_mesh(out);
    faces = static_cast<double>(out.number_of_faces());
  }
  state.counters["closed_manifold"] = closed;
  state.counters["faces"] = faces;
}
BENCHMARK(BM_CgalAlphaWrap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
