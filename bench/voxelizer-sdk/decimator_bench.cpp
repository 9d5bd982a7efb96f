// Decimating the bunny and its subdivisions to 1% of their faces through the
// function table (slots 53, 69, 71), beside meshoptimizer's simplifier and
// OpenMesh's quadric decimater on the same input when they are installed.
// All run on one thread. Counters: faces in and out, and the largest
// deviation between input and output (two-sided, sampled at vertices, edge
// midpoints and face centroids), absolute and relative to the box diagonal.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "bench_support.h"
#include "emmpoint.h"
#include "voxelizer_api.h"

#ifdef WITH_OTHER_SIMPLIFIERS
#include <meshoptimizer.h>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>
#endif

namespace {

// Each benchmark takes the same cached triangle arrays, reduces them to a hundredth of the faces
// with one library, and brings the result back into the same plain form. Report then measures
// input and output against each other outside the timed loop, so the libraries are judged by one
// yardstick. The measuring samples points on one surface and finds their nearest distance to the
// other through a uniform grid. The function table is fetched once and shared by later calls.
const OZI_VoxelizerAPI& Api() {
  static testsupport::Library lib(CUBELOR_LIBRARY_PATH);
  static const OZI_VoxelizerAPI* api = lib.symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI")();
  return *api;
}

// Flat arrays: triangle t has its corners at 3t to 3t + 2, and vertex v its coordinates at 3v to
// 3v + 2.
struct Plain {
  std::vector<double> coords;
  std::vector<int32_t> corners;
  int triangles() const { return static_cast<int>(corners.size() / 3); }
  MPoint point(int v) const { return MPoint(&coords[3 * static_cast<std::size_t>(v)]); }
};

const Plain& Input(int levels) {
  static std::map<int, Plain> cache;
  auto it = cache.find(levels);
  if (it != cache.end()) return it->second;
  const auto& sample = benchsupport::sample("bunny.obj", levels);
  Plain p;
  for (const auto& v : sample.vertices) p.coords.insert(p.coords.end(), v.begin(), v.end());
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) p.corners.insert(p.corners.end(), {f[0], f[i], f[i + 1]});
  return cache.emplace(levels, std::move(p)).first->second;
}

// Sums half the length of the cross product of two edge vectors, the area of each triangle.
double Area(const Plain& m) {
  double s = 0.0;
  for (int t = 0; t < m.triangles(); ++t) {
    const MPoint a = m.point(m.corners[3 * t]);
    s += 0.5 * (m.point(m.corners[3 * t + 1]) - a).Cross(m.point(m.corners[3 * t + 2]) - a).Length();
  }
  return s;
}

// Triangles binned in a uniform grid for nearest-surface queries.
class SurfaceGrid {
 public:
  // Keeps a reference to the mesh, which must outlive the grid and stay unchanged, as the cells
  // hold only triangle numbers.
  explicit SurfaceGrid(const Plain& m) : mesh_(m) {
    lo_ = MPoint(1e300, 1e300, 1e300);
    MPoint hi(-1e300, -1e300, -1e300);
    for (std::size_t i = 0; i < m.coords.size(); i += 3) {
      lo_ = MPoint(std::min(lo_.x, m.coords[i]), std::min(lo_.y, m.coords[i + 1]), std::min(lo_.z, m.coords[i + 2]));
      hi = MPoint(std::max(hi.x, m.coords[i]), std::max(hi.y, m.coords[i + 1]), std::max(hi.z, m.coords[i + 2]));
    }
    const MPoint ext = hi - lo_;
    // Aims at one cell per two triangles of the box volume: 1000 triangles in a 10 x 10 x 5 box
    // give cbrt(500 / 500) = 1. The lower limits keep a flat box or a tiny mesh from giving a zero
    // size or a division by zero.
    cell_ = std::cbrt(std::max(ext.x * ext.y * ext.z, 1e-30) / std::max(m.triangles() / 2, 1));
    for (int a = 0; a < 3; ++a) n_[a] = std::max(1, static_cast<int>((&ext.x)[a] / cell_) + 1);
    cells_.resize(static_cast<std::size_t>(n_[0]) * n_[1] * n_[2]);
    for (int t = 0; t < m.triangles(); ++t) {
      // The ranges start inverted, so the first corner sets both ends.
      int lo[3] = {1 << 30, 1 << 30, 1 << 30}, hiCell[3] = {-1, -1, -1};
      for (int k = 0; k < 3; ++k) {
        const MPoint p = m.point(m.corners[3 * t + k]);
        for (int a = 0; a < 3; ++a) {
          const int c = Cell(p, a);
          lo[a] = std::min(lo[a], c);
          hiCell[a] = std::max(hiCell[a], c);
        }
      }
      // The triangle goes into every cell its bounding box touches. It may be listed in cells it
      // does not cross, but no cell it does cross is left out, which the early stop in Distance
      // depends on.
      for (int i = lo[0]; i <= hiCell[0]; ++i)
        for (int j = lo[1]; j <= hiCell[1]; ++j)
          for (int k = lo[2]; k <= hiCell[2]; ++k) cells_[Index(i, j, k)].push_back(t);
    }
  }

  // Searches cubic shells of cells outward from the cell of p and keeps the smallest distance.
  // With no triangles it returns 1e300.
  double Distance(const MPoint& p) const {
    int c[3];
    for (int a = 0; a < 3; ++a) c[a] = Cell(p, a);
    double best = 1e300;
    for (int r = 0; r < std::max({n_[0], n_[1], n_[2]}); ++r) {
      for (int i = c[0] - r; i <= c[0] + r; ++i)
        for (int j = c[1] - r; j <= c[1] + r; ++j)
          for (int k = c[2] - r; k <= c[2] + r; ++k) {
            // Only cells exactly r steps away belong to this shell; the inner ones were searched
            // in earlier rounds.
            if (std::max({std::abs(i - c[0]), std::abs(j - c[1]), std::abs(k - c[2])}) != r) continue;
            if (i < 0 || j < 0 || k < 0 || i >= n_[0] || j >= n_[1] || k >= n_[2]) continue;
            for (int t : cells_[Index(i, j, k)]) {
              const MPoint a = mesh_.point(mesh_.corners[3 * t]), b = mesh_.point(mesh_.corners[3 * t + 1]),
                           d = mesh_.point(mesh_.corners[3 * t + 2]);
              int code = 0;
              best = std::min(best, p.DistanceToTriangle(&a, &b, &d, code));
            }
          }
      // A triangle not yet seen is more than r cells away, so at least r * cell_ from p, also when
      // p lies outside the box. With cell_ 0.5 and r = 2, a best of 0.9 ends the search, while 1.1
      // needs another shell.
      if (best <= r * cell_) break;
    }
    return best;
  }

 private:
  int Cell(const MPoint& p, int a) const {
    // Points outside the box are assigned to the border cells, so the index is within the grid for
    // the other mesh's points too.
    return std::clamp(static_cast<int>(((&p.x)[a] - (&lo_.x)[a]) / cell_), 0, n_[a] - 1);
  }
  std::size_t Index(int i, int j, int k) const {
    // x runs fastest, then y, then z: in a 4 x 3 x 2 grid, (1, 2, 1) gives (1 * 3 + 2) * 4 + 1 =
    // 21.
    return (static_cast<std::size_t>(k) * n_[1] + j) * n_[0] + i;
  }
  const Plain& mesh_;
  MPoint lo_;
  double cell_ = 1.0;
  int n_[3] = {1, 1, 1};
  std::vector<std::vector<int>> cells_;
};

// Largest distance from the sampled points of one surface to the other. The two directions can
// differ, so Report calls it both ways.
double OneSided(const Plain& from, const Plain& to) {
  const SurfaceGrid grid(to);
  std::vector<MPoint> samples;
  for (std::size_t i = 0; i < from.coords.size(); i += 3) samples.emplace_back(&from.coords[i]);
  for (int t = 0; t < from.triangles(); ++t) {
    const MPoint a = from.point(from.corners[3 * t]), b = from.point(from.corners[3 * t + 1]),
                 c = from.point(from.corners[3 * t + 2]);
    samples.push_back((a + b) * 0.5);
    samples.push_back((a + b + c) * (1.0 / 3.0));
  }
  double worst = 0.0;
  // The grid is only read from here on, so the threads can share it; each keeps its own maximum
  // and the reduction joins them.
  const int n = static_cast<int>(samples.size());
#pragma omp parallel for reduction(max : worst) schedule(dynamic, 1024) num_threads(8)
  for (int i = 0; i < n; ++i) worst = std::max(worst, grid.Distance(samples[i]));
  return worst;
}

void Report(benchmark::State& state, const Plain& in, const Plain& out) {
  state.counters["faces_in"] = in.triangles();
  state.counters["faces_out"] = out.triangles();
  // One direction is not enough: where a bump was cut off, the output may lie close to the input
  // while the top of the bump is far from the output.
  const double dev = std::max(OneSided(in, out), OneSided(out, in));
  MPoint lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
  for (std::size_t i = 0; i < in.coords.size(); i += 3) {
    lo = MPoint(std::min(lo.x, in.coords[i]), std::min(lo.y, in.coords[i + 1]), std::min(lo.z, in.coords[i + 2]));
    hi = MPoint(std::max(hi.x, in.coords[i]), std::max(hi.y, in.coords[i + 1]), std::max(hi.z, in.coords[i + 2]));
  }
  state.counters["max_dev"] = dev;
  state.counters["max_dev_rel"] = dev / lo.DistanceToPoint(&hi);
}

// range(0): subdivision levels of the bunny; range(1): bound as a percentage
// of the target edge length.
void BM_Cubelor(benchmark::State& state) {
  const Plain& in = Input(static_cast<int>(state.range(0)));
  const int target = in.triangles() / 100;
  // The side of an equilateral triangle whose area is the mean area at the target count, from area
  // = sqrt(3) / 4 * side^2. A total area of 173.2 and a target of 100 give sqrt(692.8 / 173.2) =
  // 2.
  const double length = std::sqrt(4.0 * Area(in) / (std::sqrt(3.0) * target));
  // With length 2 and range(1) = 50 the bound is 1.
  const double bound = 0.01 * static_cast<double>(state.range(1)) * length;
  // The old OpenMP setting is kept and put back after the loop, since it would otherwise carry
  // over to later code.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  Plain out;
  for (auto _ : state) {
    state.PauseTiming();
    // Decimation changes the mesh in place, so each iteration starts from a new one, created
    // outside the timing.
    OZI_TriMesh* mesh = Api().CreateTriMesh(in.triangles(), in.corners.data(), static_cast<int32_t>(in.coords.size() / 3),
                                            in.coords.data(), nullptr);
    state.ResumeTiming();
    OZI_Decimator* d = Api().CreateEdgeDecimator(mesh);
    Api().DecimatorSetup(d, target, length, bound, 30.0);
    Api().DecimatorRun(d);
    Api().DestroyDecimator(d);
    state.PauseTiming();
    const int64_t nf = Api().MeshGetTriangleCount(mesh), nv = Api().MeshGetVertexCount(mesh);
    // The arrays are reached through the mesh, so they are copied before it is destroyed.
    out.corners.assign(Api().MeshGetTriangles(mesh), Api().MeshGetTriangles(mesh) + 3 * nf);
    out.coords.assign(Api().MeshGetVertices(mesh), Api().MeshGetVertices(mesh) + 3 * nv);
    Api().DestroyTriMesh(mesh);
    state.ResumeTiming();
  }
  omp_set_num_threads(threads);
  Report(state, in, out);
}
BENCHMARK(BM_Cubelor)
    ->Args({0, 50})
    ->Args({0, 25})
    ->Args({2, 50})
    ->Args({2, 25})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

#ifdef WITH_OTHER_SIMPLIFIERS
void BM_Meshoptimizer(benchmark::State& state) {
  const Plain& in = Input(static_cast<int>(state.range(0)));
  std::vector<float> points(in.coords.begin(), in.coords.end());
  std::vector<unsigned int> indices(in.corners.begin(), in.corners.end());
  // meshoptimizer counts indices, not faces. Dividing first keeps the target a multiple of three:
  // 75050 faces give 750 * 3 = 2250.
  const std::size_t target = static_cast<std::size_t>(in.triangles() / 100) * 3;
  // The simplifier needs room for the full index count, even though the result is smaller.
  std::vector<unsigned int> result(indices.size());
  std::size_t count = 0;
  for (auto _ : state) {
    // The error limit of 1.0 is relative to the mesh extent, so wide that the index target is the
    // one meant to stop it.
    count = meshopt_simplify(result.data(), indices.data(), indices.size(), points.data(), points.size() / 3,
                             3 * sizeof(float), target, 1.0f, 0, nullptr);
  }
  Plain out;
  // The result indexes the original vertices, so all are kept. Unused ones are still sampled, but
  // they lie on the input and do not raise the deviation.
  out.coords = in.coords;
  out.corners.assign(result.begin(), result.begin() + count);
  Report(state, in, out);
}
BENCHMARK(BM_Meshoptimizer)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);

void BM_OpenMesh(benchmark::State& state) {
  using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
  const Plain& in = Input(static_cast<int>(state.range(0)));
  const std::size_t target = static_cast<std::size_t>(in.triangles() / 100);
  Plain out;
  for (auto _ : state) {
    state.PauseTiming();
    // Built anew per iteration, because decimation uses it up.
    Mesh mesh;
    std::vector<Mesh::VertexHandle> handles;
    for (std::size_t i = 0; i < in.coords.size(); i += 3)
      handles.push_back(mesh.add_vertex(Mesh::Point(in.coords[i], in.coords[i + 1], in.coords[i + 2])));
    for (int t = 0; t < in.triangles(); ++t)
      mesh.add_face(handles[in.corners[3 * t]], handles[in.corners[3 * t + 1]], handles[in.corners[3 * t + 2]]);
    state.ResumeTiming();
    OpenMesh::Decimater::DecimaterT<Mesh> decimater(mesh);
    OpenMesh::Decimater::ModQuadricT<Mesh>::Handle quadric;
    // The module must be added before initialize, which prepares the added modules and checks
    // them.
    decimater.add(quadric);
    decimater.initialize();
    // The zero sets no vertex target, which leaves the face count as the limit.
    decimater.decimate_to_faces(0, target);
    // Collapses only mark elements as deleted. This removes them and renumbers the rest without
    // gaps, so v.idx() below matches the order in which the coordinates are written.
    mesh.garbage_collection();
    state.PauseTiming();
    out = Plain();
    for (auto v : mesh.vertices()) {
      const auto p = mesh.point(v);
      out.coords.insert(out.coords.end(), {p[0], p[1], p[2]});
    }
    for (auto f : mesh.faces())
      for (auto v : mesh.fv_range(f)) out.corners.push_back(v.idx());
    state.ResumeTiming();
  }
  Report(state, in, out);
}
BENCHMARK(BM_OpenMesh)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1);
#endif

}  // namespace
BENCHMARK_MAIN();
