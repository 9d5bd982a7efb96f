// Voxelising the bunny through the function table: a grid of a given
// resolution along the longest axis (slot 114), the surface marked
// (slot 14) and the inside filled (slot 115); and the library's own grid
// sizing (slot 8). The mesh handle is built once per size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "voxelizer_api.h"

namespace {

// Times several ways of turning one mesh into a voxel grid through a function table loaded from a
// shared library. This loader fetches the table once and initialises threads before handing it
// out, so every benchmark starts from the same setup. Bunny() supplies cached arrays, from which
// each benchmark creates a handle before its loop and destroys it after. One case computes the
// grid's dimensions and origin itself, then marks the surface and fills the inside; the others
// pass a resolution and get dimensions, origin and spacing back from the run.
const OZI_VoxelizerAPI* Api() {
  static testsupport::Library lib(CUBELOR_LIBRARY_PATH);
  static const OZI_VoxelizerAPI* api = [] {
    auto create = lib.symbol<OZI_VoxelizerAPI* (*)()>("OZI_CreateVoxelizerAPI");
    const OZI_VoxelizerAPI* t = create();
    t->InitThreads();
    return t;
  }();
  return api;
}

struct Arrays {
  std::vector<int32_t> corners;
  std::vector<double> coords;
  // Inverted bounds, so that the first vertex sets both ends on each axis.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
};

const Arrays& Bunny(int levels) {
  // Slots for levels 0 to 3, the only valid arguments. The size never changes, so earlier
  // references survive the loading of another level.
  static std::vector<Arrays> cache(4);
  Arrays& a = cache[levels];
  // An empty corner list means that this level has not been loaded yet.
  if (a.corners.empty()) {
    auto mesh = benchsupport::sample("bunny.obj", levels);
    // Fans each polygon around its first corner; a quad becomes (0,1,2) and (0,2,3).
    for (const auto& f : mesh.faces)
      for (std::size_t i = 1; i + 1 < f.size(); ++i) a.corners.insert(a.corners.end(), {f[0], f[i], f[i + 1]});
    for (const auto& v : mesh.vertices) {
      a.coords.insert(a.coords.end(), v.begin(), v.end());
      for (int k = 0; k < 3; ++k) {
        a.lo[k] = std::min(a.lo[k], v[k]);
        a.hi[k] = std::max(a.hi[k], v[k]);
      }
    }
  }
  return a;
}

// Fixed grid: `resolution` voxels along the longest axis plus three on each side.
void BM_VoxelizeBunnyFixedGrid(benchmark::State& state) {
  const OZI_VoxelizerAPI* api = Api();
  const Arrays& a = Bunny(0);
  const int resolution = static_cast<int>(state.range(0));
  const double longest = std::max({a.hi[0] - a.lo[0], a.hi[1] - a.lo[1], a.hi[2] - a.lo[2]});
  // One spacing serves all three axes, so the shorter ones get proportionally fewer voxels.
  const double spacing = longest / resolution;
  int32_t dims[3];
  double origin[3];
  for (int k = 0; k < 3; ++k) {
    // Rounds up so that the box is covered, then adds the margin of three per side. Extents of 2,
    // 1 and 0.5 at resolution 128 have spacing 1/64 and give 134, 70 and 38.
    dims[k] = static_cast<int32_t>(std::ceil((a.hi[k] - a.lo[k]) / spacing)) + 6;
    // Centres the grid on the box, so any surplus from rounding up is split between both sides.
    // For an axis from 0 to 2 with 134 voxels of 1/64, the origin is 1 - 67/64, three voxels below
    // 0.
    origin[k] = 0.5 * (a.lo[k] + a.hi[k]) - 0.5 * dims[k] * spacing;
  }
  OZI_Voxelizer* vox = api->CreatePolyhedronVoxelizer(1, static_cast<int32_t>(a.corners.size() / 3), a.corners.data(),
                                                      static_cast<int32_t>(a.coords.size() / 3), a.coords.data());
  for (auto _ : state) {
    // Setting up the grid is repeated in each pass and belongs to the measured time, unlike the
    // creation of the handle.
    api->VoxelizerConfigureGrid(vox, dims, origin, spacing);
    // The fill comes second and is not attempted when marking the surface fails.
    bool ok = api->VoxelizerRasterizeSurface(vox) && api->FloodFillInside(vox, 0x88, false);
    if (!ok) state.SkipWithError("voxelisation failed");
    benchmark::DoNotOptimize(api->VoxelizerGetGrid(vox)->data);
  }
  // The cast comes first so that the product is formed in double; 2048 cubed would already
  // overflow 32 bits.
  state.counters["voxels"] = static_cast<double>(dims[0]) * dims[1] * dims[2];
  api->DestroyVoxelizer(vox);
}
BENCHMARK(BM_VoxelizeBunnyFixedGrid)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// The library's own grid sizing (slot 8) at about 128 along the longest
// axis, on the bunny subdivided 0 to 2 times.
void BM_VoxelizeBunnyRun(benchmark::State& state) {
  const OZI_VoxelizerAPI* api = Api();
  const Arrays& a = Bunny(static_cast<int>(state.range(0)));
  OZI_Voxelizer* vox = api->CreatePolyhedronVoxelizer(1, static_cast<int32_t>(a.corners.size() / 3), a.corners.data(),
                                                      static_cast<int32_t>(a.coords.size() / 3), a.coords.data());
  // Set once before the loop; the runs that follow reuse the setting and the handle.
  api->VoxelizerSetResolution(vox, 128, 16);
  int32_t dims[3];
  double origin[3], spacing;
  uint8_t* voxels;
  for (auto _ : state) {
    if (!api->VoxelizerRun(vox, 200, dims, origin, &spacing, &voxels, false)) state.SkipWithError("run failed");
    benchmark::DoNotOptimize(voxels);
  }
  // Reports triangles, not voxels, because the subdivision level is what varies between these
  // cases.
  state.counters["triangles"] = static_cast<double>(a.corners.size() / 3);
  api->DestroyVoxelizer(vox);
}
BENCHMARK(BM_VoxelizeBunnyRun)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Wall thickness (slot 9) after a mode-2 run (slot 8) at `resolution`
// voxels along the longest axis, beside the run alone; and the ESA density
// grid (slot 50) beside a mode-4 run of the same resolution.
OZI_Voxelizer* BunnyVoxelizer(const OZI_VoxelizerAPI* api, int mode, int resolution) {
  const Arrays& a = Bunny(0);
  OZI_Voxelizer* vox = api->CreatePolyhedronVoxelizer(mode, static_cast<int32_t>(a.corners.size() / 3),
                                                      a.corners.data(), static_cast<int32_t>(a.coords.size() / 3),
                                                      a.coords.data());
  // Keeps the last argument at an eighth of the resolution: 16 at 128, as in BM_VoxelizeBunnyRun,
  // then 32 and 64. The caller has to destroy the handle.
  api->VoxelizerSetResolution(vox, resolution, resolution / 8);
  return vox;
}

// Mode and thickness are bound at registration, while the resolution comes from range(0). The two
// mode-2 cases differ only in the flag, so their difference in time is the cost of the thickness
// step.
void BM_BunnyRun(benchmark::State& state, int mode, bool thickness) {
  const OZI_VoxelizerAPI* api = Api();
  OZI_Voxelizer* vox = BunnyVoxelizer(api, mode, static_cast<int>(state.range(0)));
  std::vector<float> values;
  int32_t dims[3];
  double origin[3], spacing;
  uint8_t* voxels;
  for (auto _ : state) {
    if (!api->VoxelizerRun(vox, 6, dims, origin, &spacing, &voxels, false)) state.SkipWithError("run failed");
    if (thickness) {
      // Can be sized only after the run, which supplies dims; one float per voxel. Later passes
      // with the same dimensions reuse the storage.
      values.resize(static_cast<std::size_t>(dims[0]) * dims[1] * dims[2]);
      int32_t mx, mn, mean;
      if (!api->VoxelizerComputeThickness(vox, values.data(), &mx, &mn, &mean)) state.SkipWithError("thickness failed");
    }
    benchmark::DoNotOptimize(voxels);
  }
  // Uses the dimensions written by the last run, as the library chooses them.
  state.counters["voxels"] = static_cast<double>(dims[0]) * dims[1] * dims[2];
  api->DestroyVoxelizer(vox);
}
BENCHMARK_CAPTURE(BM_BunnyRun, mode2_run, 2, false)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BunnyRun, mode2_run_and_thickness, 2, true)
    ->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BunnyRun, mode4_run, 4, false)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_BunnyEsa(benchmark::State& state) {
  const OZI_VoxelizerAPI* api = Api();
  const Arrays& a = Bunny(0);
  OZI_VoxelMesherESA* esa = api->CreateVoxelMesherESA(static_cast<int32_t>(a.corners.size() / 3), a.corners.data(),
                                                      static_cast<int32_t>(a.coords.size() / 3), a.coords.data());
  int32_t dims[3];
  double origin[3], spacing;
  uint8_t* densities;
  for (auto _ : state) {
    // The resolution is passed with each run here, not set on the handle beforehand as for the
    // other voxelizers.
    if (!api->ESARun(esa, 6, static_cast<int32_t>(state.range(0)), dims, origin, &spacing, &densities))
      state.SkipWithError("ESA run failed");
    benchmark::DoNotOptimize(densities);
  }
  state.counters["voxels"] = static_cast<double>(dims[0]) * dims[1] * dims[2];
  // The ESA handle goes through the same destroy call as the plain voxelizers, so its pointer type
  // has to convert to theirs.
  api->DestroyVoxelizer(esa);
}
BENCHMARK(BM_BunnyEsa)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
