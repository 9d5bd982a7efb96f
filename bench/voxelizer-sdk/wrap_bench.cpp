// The wrap of the bunny through the function table at resolution 256, with
// the offset at 1 and at 0.1 spacing (slots 18, 41, 30), beside CGAL's alpha
// wrapping (alpha = diagonal / 100, offset = alpha / 30) when CGAL is
// installed. Counters: faces, and with CGAL the deviations as fractions of
// the input's diagonal: out_to_in (largest distance of an output vertex from
// the input) and in_to_out (of an input vertex from the output).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "table_bench_support.h"

#ifdef WITH_CGAL
#include <CGAL/alpha_wrap_3.h>
#endif

namespace {

using tablebench::Api;

using tablebench::Bunny;
using tablebench::Input;

#ifdef WITH_CGAL
using tablebench::Deviation;
using tablebench::Kernel;
using tablebench::SurfaceMesh;
using tablebench::ToCgal;

void Deviations(benchmark::State& state, const SurfaceMesh& out) {
  const Input& in = Bunny();
  const SurfaceMesh input = ToCgal(in.coords.data(), static_cast<int64_t>(in.coords.size() / 3), in.corners.data(),
                                   static_cast<int64_t>(in.corners.size() / 3));
  state.counters["out_to_in"] = Deviation(out, input) / in.diagonal;
  state.counters["in_to_out"] = Deviation(input, out) / in.diagonal;
}
#endif

// range(0): the offset in tenths of a spacing.
void BM_WrapBunny(benchmark::State& state) {
  const Input& in = Bunny();
  OZI_Surface* h = Api()->CreateWrapSurface(static_cast<int32_t>(in.corners.size() / 3), in.corners.data(),
                                            static_cast<int32_t>(in.coords.size() / 3), in.coords.data());
  Api()->SurfaceSetDistance(h, static_cast<double>(state.range(0)) / 10.0);
  for (auto _ : state) benchmark::DoNotOptimize(Api()->SurfaceBuild(h, 6, 256));
  OZI_TriMesh* out = Api()->SurfaceGetMesh(h);
  const int64_t faces = Api()->MeshGetTriangleCount(out);
  state.counters["faces"] = static_cast<double>(faces);
#ifdef WITH_CGAL
  Deviations(state, ToCgal(Api()->MeshGetVertices(out), Api()->MeshGetVertexCount(out), Api()->MeshGetTriangles(out),
                           faces));
#endif
  Api()->DestroySurface(h);
}
BENCHMARK(BM_WrapBunny)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

#ifdef WITH_CGAL
void BM_CgalAlphaWrapBunny(benchmark::State& state) {
  const Input& in = Bunny();
  std::vector<Kernel::Point_3> points;
  for (std::size_t i = 0; i < in.coords.size(); i += 3)
    points.emplace_back(in.coords[i], in.coords[i + 1], in.coords[i + 2]);
  std::vector<std::array<std::size_t, 3>> faces;
  for (std::size_t i = 0; i < in.corners.size(); i += 3)
    faces.push_back({static_cast<std::size_t>(in.corners[i]), static_cast<std::size_t>(in.corners[i + 1]),
                     static_cast<std::size_t>(in.corners[i + 2])});
  const double alpha = in.diagonal / 100.0, offset = alpha / 30.0;
  SurfaceMesh wrap;
  for (auto _ : state) {
    wrap.clear();
    CGAL::alpha_wrap_3(points, faces, alpha, offset, wrap);
  }
  state.counters["faces"] = static_cast<double>(wrap.number_of_faces());
  Deviations(state, wrap);
}
BENCHMARK(BM_CgalAlphaWrapBunny)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#endif

}  // namespace

BENCHMARK_MAIN();
