// The bunny's vertices as a point cloud with their vertex normals, wrapped
// through the function table (slots 19, 32 with fraction 0.5, 30) at the estimated
// resolution, beside CGAL's alpha wrapping of the same point set (alpha =
// diagonal / 100, offset = alpha / 30) when CGAL is installed. Counters:
// faces, and with CGAL the deviations against the bunny surface as
// fractions of its diagonal (out_to_in, in_to_out).
#include <benchmark/benchmark.h>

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

// Times the wrapping of bare mesh vertices into a surface and measures how far the result lies
// from the mesh they came from. Normals are first derived from the triangles and go with the
// points into a wrap handle; its resolution is estimated once, and only the builds are timed. The
// CGAL case receives the points alone. Both results go through Deviations(), outside the timed
// loop, which compares them with the original triangles rather than with the point set.
std::vector<double> VertexNormals(const Input& a) {
  std::vector<double> n(a.coords.size(), 0.0);
  for (std::size_t t = 0; t < a.corners.size(); t += 3) {
    const double* p = &a.coords[3 * static_cast<std::size_t>(a.corners[t])];
    const double* q = &a.coords[3 * static_cast<std::size_t>(a.corners[t + 1])];
    const double* r = &a.coords[3 * static_cast<std::size_t>(a.corners[t + 2])];
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    // The cross product is left unnormalised: its length is twice the triangle's area, so larger
    // triangles weigh more in the vertex sum. Legs of 3 and 4 at a right angle contribute a vector
    // of length 12.
    const double f[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 3; ++x) n[3 * static_cast<std::size_t>(a.corners[t + k]) + x] += f[x];
  }
  for (std::size_t i = 0; i < n.size(); i += 3) {
    const double l = std::sqrt(n[i] * n[i] + n[i + 1] * n[i + 1] + n[i + 2] * n[i + 2]);
    // A vertex that no triangle uses, or whose contributions cancel, keeps a zero normal instead
    // of being divided by zero.
    if (l > 0.0)
      for (int x = 0; x < 3; ++x) n[i + x] /= l;
  }
  return n;
}

#ifdef WITH_CGAL
// Both directions are needed: a wrap that covers only part of the bunny can lie close to it and
// still leave input vertices far away. Dividing by the diagonal makes the figures independent of
// scale, so 0.01 is one percent of it.
void Deviations(benchmark::State& state, const tablebench::SurfaceMesh& out) {
  const Input& in = Bunny();
  const auto input = tablebench::ToCgal(in.coords.data(), static_cast<int64_t>(in.coords.size() / 3),
                                        in.corners.data(), static_cast<int64_t>(in.corners.size() / 3));
  state.counters["out_to_in"] = tablebench::Deviation(out, input) / in.diagonal;
  state.counters["in_to_out"] = tablebench::Deviation(input, out) / in.diagonal;
}
#endif

void BM_PointCloudWrapBunny(benchmark::State& state) {
  const Input& in = Bunny();
  const std::vector<double> normals = VertexNormals(in);
  OZI_Surface* h =
      Api()->CreatePointCloudWrap(static_cast<int32_t>(in.coords.size() / 3), in.coords.data(), normals.data());
  // Estimated before the loop, so the reported time covers the builds but not the choice of
  // resolution.
  const int32_t resolution = Api()->SurfaceEstimateResolution(h, 0.5);
  // The same handle is rebuilt in each pass; the mesh fetched afterwards is that of the last
  // build.
  for (auto _ : state) benchmark::DoNotOptimize(Api()->SurfaceBuild(h, 0, resolution));
  OZI_TriMesh* out = Api()->SurfaceGetMesh(h);
  const int64_t faces = Api()->MeshGetTriangleCount(out);
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["resolution"] = resolution;
#ifdef WITH_CGAL
  Deviations(state, tablebench::ToCgal(Api()->MeshGetVertices(out), Api()->MeshGetVertexCount(out),
                                       Api()->MeshGetTriangles(out), faces));
#endif
  // The mesh was obtained from this handle, so the counters and the conversion to CGAL come first.
  Api()->DestroySurface(h);
}
BENCHMARK(BM_PointCloudWrapBunny)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

#ifdef WITH_CGAL
void BM_CgalAlphaWrapBunnyPoints(benchmark::State& state) {
  const Input& in = Bunny();
  std::vector<tablebench::Kernel::Point_3> points;
  for (std::size_t i = 0; i < in.coords.size(); i += 3)
    points.emplace_back(in.coords[i], in.coords[i + 1], in.coords[i + 2]);
  // Both lengths follow the size of the model: a diagonal of 300 gives alpha 3 and offset 0.1.
  const double alpha = in.diagonal / 100.0, offset = alpha / 30.0;
  tablebench::SurfaceMesh wrap;
  for (auto _ : state) {
    // Emptied in each pass, so the face count and deviations after the loop describe one wrap.
    wrap.clear();
    CGAL::alpha_wrap_3(points, alpha, offset, wrap);
  }
  state.counters["faces"] = static_cast<double>(wrap.number_of_faces());
  Deviations(state, wrap);
}
BENCHMARK(BM_CgalAlphaWrapBunnyPoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#endif

}  // namespace

BENCHMARK_MAIN();
