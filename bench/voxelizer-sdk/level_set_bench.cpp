// Signed distance bands and level-set surfaces of the bunny through the
// function table, at 128, 256 and 512 voxels along the longest axis:
// slots 22 + 24 (the band on a padded box) and 22 + 24 + 30 (plus the
// extraction). Beside them, when OpenVDB is installed, its narrow-band
// mesh-to-level-set (half width 3), its interior-filled distance field and
// the filled field plus volume-to-mesh, with the same voxel size and thread
// count; the counter band_diff is the largest difference (voxels) between
// our band and OpenVDB's at the nodes both hold within 2.5 voxels.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "table_bench_support.h"

#ifdef WITH_OPENVDB
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/global_control.h>
#endif

namespace {

using tablebench::Api;

// Compares the cost and the result of building a distance band around one mesh with two libraries
// on the same grid. Bunny() loads the mesh once, Band() turns it and a spacing into a surface
// handle, and the benchmarks time that step alone or followed by extraction. The OpenVDB cases
// first build one of our bands outside the timed loop, only to learn its grid, and ToVdb() moves
// the mesh into that grid's index space. Each handle made by Band() has to be released with
// DestroySurface, after the last read of grid, values or mesh obtained from it.
struct Input {
  std::vector<int32_t> corners;
  std::vector<double> coords;
  // Minima in 0 to 2, maxima in 3 to 5. The bounds start inverted so that the first vertex
  // replaces both; without vertices they stay inverted and Longest() is negative.
  double box[6] = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
  double Longest() const { return std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]}); }
};

// The static is filled on the first call and shared afterwards. The benchmarks call this before
// their loops, so reading the file is not timed.
const Input& Bunny() {
  static const Input input = [] {
    Input a;
    const auto mesh = benchsupport::sample("bunny.obj", 0);
    // Splits a polygon into a fan around its first corner: five corners give (0,1,2), (0,2,3),
    // (0,3,4). Faces with fewer than three corners add nothing.
    for (const auto& f : mesh.faces)
      for (std::size_t i = 1; i + 1 < f.size(); ++i) a.corners.insert(a.corners.end(), {f[0], f[i], f[i + 1]});
    for (const auto& v : mesh.vertices) {
      a.coords.insert(a.coords.end(), v.begin(), v.end());
      for (int k = 0; k < 3; ++k) {
        a.box[k] = std::min(a.box[k], v[k]);
        a.box[3 + k] = std::max(a.box[3 + k], v[k]);
      }
    }
    return a;
  }();
  return input;
}

// The caller owns the returned handle. The array sizes are divided by three because the table
// takes counts of triangles and vertices, not of numbers.
OZI_Surface* Band(const Input& a, double spacing) {
  OZI_Surface* h = Api()->CreateLevelSetFromBox(a.box, spacing);
  Api()->SurfaceSetMesh(h, static_cast<int32_t>(a.corners.size() / 3), a.corners.data(),
                        static_cast<int32_t>(a.coords.size() / 3), a.coords.data(), false);
  return h;
}

void BM_LevelSetBand(benchmark::State& state) {
  const Input& a = Bunny();
  // Cells are cubes, so only the longest axis spans exactly range(0) of them; a longest side of 2
  // at 128 gives a spacing of 0.015625.
  const double spacing = a.Longest() / static_cast<double>(state.range(0));
  for (auto _ : state) {
    // Creation, mesh setup and destruction all fall inside the timed loop, so no iteration reuses
    // the surface of the one before.
    OZI_Surface* h = Band(a, spacing);
    benchmark::DoNotOptimize(Api()->SurfaceGetGridValues(h));
    Api()->DestroySurface(h);
  }
  state.counters["threads"] = omp_get_max_threads();
}
// Wall time is the measure because the work may be spread over threads, which the CPU time of the
// calling thread would not show.
BENCHMARK(BM_LevelSetBand)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelSetBandAndSurface(benchmark::State& state) {
  const Input& a = Bunny();
  const double spacing = a.Longest() / static_cast<double>(state.range(0));
  int64_t faces = 0;
  for (auto _ : state) {
    OZI_Surface* h = Band(a, spacing);
    Api()->SurfaceBuild(h, 0, 0);
    // The count has to be read before the surface that supplied the mesh is destroyed; the counter
    // shows the value of the last iteration.
    faces = Api()->MeshGetTriangleCount(Api()->SurfaceGetMesh(h));
    Api()->DestroySurface(h);
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_LevelSetBandAndSurface)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef WITH_OPENVDB
// The bunny in our grid's index space (voxel size 1), so that OpenVDB's
// voxel (i, j, k) is our node (i, j, k).
struct VdbInput {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  // A unit voxel size leaves coordinates unchanged, so points already in index units keep their
  // values and distances come out in voxels.
  openvdb::math::Transform::Ptr xform = openvdb::math::Transform::createLinearTransform(1.0);
};

VdbInput ToVdb(const Input& a, const OZI_MeshGrid& g) {
  // OpenVDB has to be initialised before its grids are used; calling this again for later
  // benchmarks is harmless.
  openvdb::initialize();
  VdbInput v;
  // Subtracts the origin and divides in double before narrowing to float, which keeps more of the
  // precision. With origin -1 and spacing 0.5, the coordinate 0.25 becomes 2.5, halfway between
  // nodes 2 and 3.
  for (std::size_t i = 0; i < a.coords.size(); i += 3)
    v.points.emplace_back(static_cast<float>((a.coords[i] - g.origin[0]) / g.spacing),
                          static_cast<float>((a.coords[i + 1] - g.origin[1]) / g.spacing),
                          static_cast<float>((a.coords[i + 2] - g.origin[2]) / g.spacing));
  for (std::size_t i = 0; i < a.corners.size(); i += 3)
    v.triangles.emplace_back(a.corners[i], a.corners[i + 1], a.corners[i + 2]);
  return v;
}

// The limit holds only while the returned object lives, so callers keep it in a named local until
// their loop is over.
tbb::global_control SameThreads() {
  return tbb::global_control(tbb::global_control::max_allowed_parallelism,
                             static_cast<std::size_t>(omp_get_max_threads()));
}

void BM_OpenVdbLevelSet(benchmark::State& state) {
  const Input& a = Bunny();
  // Our band is built before timing starts and kept through the comparison, which reads both its
  // grid and its values.
  OZI_Surface* ours = Band(a, a.Longest() / static_cast<double>(state.range(0)));
  const OZI_MeshGrid& g = *Api()->SurfaceGetGrid(ours);
  const VdbInput v = ToVdb(a, g);
  auto threads = SameThreads();
  openvdb::FloatGrid::Ptr grid;
  for (auto _ : state) grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*v.xform, v.points, v.triangles, 3.0f);
  // Largest band difference where both fields are within 2.5 voxels.
  const double* f = Api()->SurfaceGetGridValues(ours);
  const auto acc = grid->getConstAccessor();
  // Stays 0 when no node passes both range tests, so a zero means either exact agreement or
  // nothing to compare.
  double worst = 0.0;
  for (int32_t n = 0; n < g.count; ++n) {
    // The negated test also skips NaN, for which a plain >= 2.5 would be false and let the node
    // through.
    if (!(std::fabs(f[n]) < 2.5)) continue;
    // Undoes the x-fastest node order. With nx = 10 and slice = 200, n = 437 gives k = 2, then 37
    // within the slice gives j = 3 and i = 7.
    const openvdb::Coord c(n % g.nx, (n % g.slice) / g.nx, n / g.slice);
    // Coordinates outside OpenVDB's stored band return its background, 3 in magnitude here, which
    // the 2.5 limit rejects.
    const float w = acc.getValue(c);
    if (std::fabs(w) < 2.5f) worst = std::max(worst, std::fabs(f[n] - w));
  }
  state.counters["band_diff"] = worst;
  Api()->DestroySurface(ours);
}
BENCHMARK(BM_OpenVdbLevelSet)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenVdbFilledField(benchmark::State& state) {
  const Input& a = Bunny();
  OZI_Surface* ours = Band(a, a.Longest() / static_cast<double>(state.range(0)));
  const VdbInput v = ToVdb(a, *Api()->SurfaceGetGrid(ours));
  // The surface was needed only for its grid; ToVdb() has copied the points, so it can go before
  // timing starts.
  Api()->DestroySurface(ours);
  auto threads = SameThreads();
  const std::vector<openvdb::Vec4I> quads;
  for (auto _ : state) {
    // The empty quad list says that the mesh is all triangles. The exterior band is 3 voxels wide,
    // while the unlimited interior width makes the distances reach through the whole inside.
    auto grid = openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*v.xform, v.points, v.triangles, quads,
                                                                               3.0f, std::numeric_limits<float>::max());
    benchmark::DoNotOptimize(grid);
  }
}
BENCHMARK(BM_OpenVdbFilledField)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenVdbFilledFieldAndSurface(benchmark::State& state) {
  const Input& a = Bunny();
  OZI_Surface* ours = Band(a, a.Longest() / static_cast<double>(state.range(0)));
  const VdbInput v = ToVdb(a, *Api()->SurfaceGetGrid(ours));
  Api()->DestroySurface(ours);
  auto threads = SameThreads();
  const std::vector<openvdb::Vec4I> noQuads;
  std::size_t faces = 0;
  // Field construction and meshing are timed together, with fresh output vectors in each pass so
  // that faces counts a single extraction.
  for (auto _ : state) {
    auto grid = openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*v.xform, v.points, v.triangles, noQuads,
                                                                               3.0f, std::numeric_limits<float>::max());
    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> triangles;
    std::vector<openvdb::Vec4I> quads;
    openvdb::tools::volumeToMesh(*grid, points, triangles, quads, 0.0, 0.0);
    // A quad counts as two triangles to match the triangle count of our own extraction: 1000 quads
    // and no triangles give 2000.
    faces = triangles.size() + 2 * quads.size();
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_OpenVdbFilledFieldAndSurface)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
BENCHMARK_MAIN();
