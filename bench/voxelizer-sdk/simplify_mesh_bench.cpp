// Remesh-and-decimate simplification (function table slot SimplifyMesh) on
// the bunny and its subdivisions (about 1.2 M faces at level 2), beside
// CGAL's isotropic remeshing at the same target edge length when CGAL is
// installed. Counters: output faces, share of edges within [L/2, 2L] and,
// with CGAL, the largest distance of an output vertex from the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "table_bench_support.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace {

// Times the reduction of a mesh to a target edge length and scores how evenly the output's edges
// meet it. This divisor sets the target for both benchmarks, diagonal / 50, so a diagonal of 100
// asks for edges of length 2. Input() supplies cached arrays per subdivision level, the timed call
// produces a mesh, and ShareWithin() and the optional deviation are computed after the loop. The
// CGAL result is first flattened into the same array layout so that one function scores both.
constexpr int kDivisor = 50;

struct Flat {
  std::vector<double> coords;
  std::vector<int32_t> corners;
  double diagonal = 0.0;
};

const Flat& Input(int levels) {
  // Holds levels 0 to 3; a larger level would index past the end. The vector is never resized, so
  // the references handed out stay valid.
  static std::vector<Flat> cache(4);
  Flat& f = cache[levels];
  // Non-empty corners mark a level as already loaded, which keeps subdivision to one run per
  // level.
  if (!f.corners.empty()) return f;
  const auto mesh = benchsupport::subdivide(testsupport::read_obj(testsupport::data_path("bunny.obj")), levels);
  std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const auto& v : mesh.vertices) {
    f.coords.insert(f.coords.end(), v.begin(), v.end());
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], v[a]);
      hi[a] = std::max(hi[a], v[a]);
    }
  }
  // Takes the first three corners of a face, so this depends on the faces being triangles.
  for (const auto& t : mesh.faces) f.corners.insert(f.corners.end(), {t[0], t[1], t[2]});
  f.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                         (hi[2] - lo[2]) * (hi[2] - lo[2]));
  return f;
}

OZI_VoxelizerAPI& Api() {
  // Declared before the table pointer because the lookup needs it, and static so that the library
  // stays loaded while the table is in use.
  static testsupport::Library lib(CUBELOR_LIBRARY_PATH);
  static OZI_VoxelizerAPI* api = lib.symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI")();
  return *api;
}

// Share of triangle edges with length in [L/2, 2L] (each edge counted per face).
double ShareWithin(const double* p, const int32_t* c, int64_t faces, double target) {
  int64_t inside = 0;
  for (int64_t t = 0; t < faces; ++t)
    for (int k = 0; k < 3; ++k) {
      const double* a = p + 3 * c[3 * t + k];
      // The modulo closes the triangle: k = 0, 1, 2 pairs corners 0-1, 1-2 and 2-0.
      const double* b = p + 3 * c[3 * t + (k + 1) % 3];
      const double l = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      // Adds 1 or 0, with both limits included: for a target of 2, lengths from 1 to 4 count.
      inside += l >= 0.5 * target && l <= 2.0 * target;
    }
  // Each face contributed three edges. A mesh without faces yields 0 instead of a division by
  // zero.
  return faces > 0 ? static_cast<double>(inside) / (3.0 * faces) : 0.0;
}

#ifdef WITH_CGAL
using tablebench::Deviation;
using tablebench::Kernel;
using tablebench::SurfaceMesh;
using tablebench::ToCgal;
#endif

void BM_SimplifyMesh(benchmark::State& state) {
  const Flat& in = Input(static_cast<int>(state.range(0)));
  const double target = in.diagonal / kDivisor;
  OZI_TriMesh* out = nullptr;
  for (auto _ : state) {
    // Releases the previous pass's result so that only the last mesh remains for the counters. On
    // the first pass this hands over the null that out starts with.
    Api().DestroyTriMesh(out);
    out = Api().SimplifyMesh(static_cast<int32_t>(in.coords.size() / 3), in.coords.data(),
                             static_cast<int32_t>(in.corners.size() / 3), in.corners.data(), kDivisor, 1e30, true);
  }
  const int64_t faces = Api().MeshGetTriangleCount(out);
  const double* p = Api().MeshGetVertices(out);
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["within"] = ShareWithin(p, Api().MeshGetTriangles(out), faces, target);
#ifdef WITH_CGAL
  const SurfaceMesh source = ToCgal(in.coords.data(), in.coords.size() / 3, in.corners.data(), in.corners.size() / 3);
  const SurfaceMesh result = ToCgal(p, Api().MeshGetVertexCount(out), Api().MeshGetTriangles(out), faces);
  // Measured from output vertices to the input only, and in the model's own units, not divided by
  // the diagonal.
  state.counters["deviation"] = Deviation(result, source);
#endif
  Api().DestroyTriMesh(out);
}
BENCHMARK(BM_SimplifyMesh)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef WITH_CGAL
void BM_CgalIsotropicRemeshing(benchmark::State& state) {
  const Flat& in = Input(static_cast<int>(state.range(0)));
  const double target = in.diagonal / kDivisor;
  const SurfaceMesh source = ToCgal(in.coords.data(), in.coords.size() / 3, in.corners.data(), in.corners.size() / 3);
  SurfaceMesh m;
  for (auto _ : state) {
    // Remeshing changes m in place, so each pass has to start from the untouched source; the copy
    // is part of the measured time.
    m = source;
    CGAL::Polygon_mesh_processing::isotropic_remeshing(faces(m), target, m,
                                                       CGAL::parameters::number_of_iterations(3));
  }
  // Removed elements keep their slots until this compacts the mesh. Without it idx() could exceed
  // a vertex's position in p: with vertex 1 of 0 to 3 removed, vertex 3 would be stored third but
  // still be referred to as 3.
  m.collect_garbage();
  std::vector<double> p;
  std::vector<int32_t> c;
  for (auto v : m.vertices()) {
    const auto& q = m.point(v);
    p.insert(p.end(), {q.x(), q.y(), q.z()});
  }
  // Writes three indices per face in the layout that ShareWithin() reads, since the remeshed faces
  // are triangles.
  for (auto f : m.faces())
    for (auto v : CGAL::vertices_around_face(m.halfedge(f), m)) c.push_back(static_cast<int32_t>(v.idx()));
  state.counters["faces"] = static_cast<double>(m.number_of_faces());
  state.counters["within"] = ShareWithin(p.data(), c.data(), static_cast<int64_t>(m.number_of_faces()), target);
  state.counters["deviation"] = Deviation(m, source);
}
BENCHMARK(BM_CgalIsotropicRemeshing)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
