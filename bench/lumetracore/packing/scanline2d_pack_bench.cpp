// The 2D scan-line pack of 60 footprints of the tests/data samples (each
// scaled to 20..60 mm across) on a 200 mm wide, 1000 mm long platform through
// the C interface, at voxel 1 and 0.5 and with 0 and 4 rotation steps,
// distance 1. Counters: packed items and the density (convex footprint area
// of the packed items over platform width x used length in x). Beside it,
// when found, libnest2d nests the same convex footprints (bottom-left placer,
// first-fit, one bin of 200 x 1000 mm, distance 1; the NFP placer needs nlopt
// headers, which are not installed), with the same counters. Both sides are
// timed by the wall clock (the pack runs on a thread of its own while the
// caller waits) and only the packing or nesting is timed; meshes, scene and
// items are built with the timer paused.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lumetracore.h"
#include "pack_bench_support.h"

#ifdef LUMETRA_BENCH_LIBNEST2D
#include <libnest2d/libnest2d.hpp>
#endif

namespace {

struct TFootprint {
  std::vector<float> Triangles;
  std::vector<std::array<double, 2>> Hull;  // counter-clockwise
  double HullArea;
};

// Convex hull of the points, counter-clockwise (monotone chain).
std::vector<std::array<double, 2>> ConvexHull(std::vector<std::array<double, 2>> P) {
  std::sort(P.begin(), P.end());
  P.erase(std::unique(P.begin(), P.end()), P.end());
  if (P.size() < 3) return {};
  auto Cross = [](const std::array<double, 2>& O, const std::array<double, 2>& A, const std::array<double, 2>& B) {
    return (A[0] - O[0]) * (B[1] - O[1]) - (A[1] - O[1]) * (B[0] - O[0]);
  };
  std::vector<std::array<double, 2>> H(2 * P.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < P.size(); ++i) {
    while (k >= 2 && Cross(H[k - 2], H[k - 1], P[i]) <= 0) --k;
    H[k++] = P[i];
  }
  for (std::size_t i = P.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && Cross(H[k - 2], H[k - 1], P[i - 1]) <= 0) --k;
    H[k++] = P[i - 1];
  }
  H.resize(k - 1);
  return H;
}

double PolygonArea(const std::vector<std::array<double, 2>>& H) {
  double A = 0;
  for (std::size_t i = 0; i < H.size(); ++i) {
    const auto& B = H[(i + 1) % H.size()];
    A += H[i][0] * B[1] - B[0] * H[i][1];
  }
  return A / 2;
}

// The sample scaled so that its larger x or y extent is Size, at the origin.
TFootprint MakeFootprint(const std::string& Name, double Size) {
  const benchsupport::SampleMesh& M = benchsupport::sample(Name);
  std::array<double, 3> Lo{1e300, 1e300, 1e300}, Hi{-1e300, -1e300, -1e300};
  for (const auto& V : M.vertices)
    for (int a = 0; a < 3; ++a) {
      Lo[a] = std::min(Lo[a], V[a]);
      Hi[a] = std::max(Hi[a], V[a]);
    }
  const double S = Size / std::max(Hi[0] - Lo[0], Hi[1] - Lo[1]);
  TFootprint F;
  std::vector<std::array<double, 2>> Points;
  for (const auto& V : M.vertices) Points.push_back({(V[0] - Lo[0]) * S, (V[1] - Lo[1]) * S});
  F.Hull = ConvexHull(Points);
  F.HullArea = PolygonArea(F.Hull);
  for (const auto& Face : M.faces)
    for (std::size_t t = 1; t + 1 < Face.size(); ++t)
      for (int v : {Face[0], Face[t], Face[t + 1]})
        for (int a = 0; a < 3; ++a)
          F.Triangles.push_back(static_cast<float>((M.vertices[static_cast<std::size_t>(v)][a] - Lo[a]) * S));
  return F;
}

// The 60 footprints, 20..60 mm across.
const std::vector<TFootprint>& Footprints60() {
  static const std::vector<TFootprint> Footprints = [] {
    const char* Names[] = {"bunny.obj", "camel.obj", "cow.obj", "elephant.obj", "fandisk.obj", "anchor.obj"};
    std::vector<TFootprint> F;
    for (int i = 0; i < 60; ++i) F.push_back(MakeFootprint(Names[i % 6], 20.0 + (i * 37) % 41));
    return F;
  }();
  return Footprints;
}

void BM_Scanline2dPack60Footprints(benchmark::State& State) {
  const float Voxel = static_cast<float>(State.range(0)) / 2.0f;
  const auto Steps = static_cast<std::int32_t>(State.range(1));
  const std::vector<TFootprint>& Footprints = Footprints60();
  void* Context = nullptr;
  lumetracore_createcontext(&Context);
  double Density = 0, Packed = 0, UsedLength = 0;
  for (auto _ : State) {
    State.PauseTiming();
    void *Scene = nullptr, *Packer = nullptr;
    lumetracore_context_createscene(Context, &Scene);
    lumetracore_context_createscanline2dpacker(Context, &Packer);
    lumetracore_scanline2dpacker_setvoxelsize(Packer, Voxel);
    lumetracore_scanline2dpacker_setzrotationsteps(Packer, Steps);
    lumetracore_scanline2dpacker_setdistance(Packer, 1);
    const float Lo[3] = {0, 0, 0}, Hi[3] = {1000, 200, 200};
    lumetracore_scene_setscenesize(Scene, Lo, Hi);
    std::vector<void*> Items;
    for (std::size_t i = 0; i < Footprints.size(); ++i) {
      void* Mesh = nullptr;
      lumetracore_context_createmeshfromtriangles(Context, &Mesh, Footprints[i].Triangles.size(),
                                                  Footprints[i].Triangles.data());
      char Id[16];
      std::snprintf(Id, sizeof Id, "m%zu", i);
      Items.push_back(packbench::AddIdentityItem(Scene, Mesh, Id));
    }
    State.ResumeTiming();
    std::int32_t Result = 0;
    lumetracore_scanline2dpacker_pack(Packer, &Result, Scene);
    State.PauseTiming();
    double Area = 0, Length = 0;
    Packed = 0;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (!packbench::IsPacked(Items[i])) continue;
      float Matrix[16];
      lumetracore_sceneitem_getmatrix(Items[i], Matrix);
      // The used length: the largest x of any footprint vertex, placed.
      const std::vector<float>& T = Footprints[i].Triangles;
      for (std::size_t v = 0; v + 2 < T.size(); v += 3)
        Length = std::max(Length, static_cast<double>(Matrix[0] * T[v] + Matrix[1] * T[v + 1] + Matrix[2] * T[v + 2] +
                                                      Matrix[3]));
      Area += Footprints[i].HullArea;
      Packed += 1;
    }
    Density = Length > 0 ? Area / (200.0 * Length) : 0;
    UsedLength = Length;
    lumetracore_releaseinstance(Packer);
    lumetracore_releaseinstance(Scene);
    State.ResumeTiming();
  }
  State.counters["packed"] = Packed;
  State.counters["density"] = Density;
  State.counters["length_mm"] = UsedLength;
  lumetracore_releaseinstance(Context);
}
BENCHMARK(BM_Scanline2dPack60Footprints)
    ->Args({2, 0})
    ->Args({2, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef LUMETRA_BENCH_LIBNEST2D
// libnest2d on the same convex footprints in micrometres; argument: 90 degree
// turns allowed (1) or not (0).
void BM_Libnest2dNest60Footprints(benchmark::State& State) {
  namespace ln = libnest2d;
  const double Um = 1000.0;
  const std::vector<TFootprint>& Footprints = Footprints60();
  double Density = 0, Packed = 0, UsedLength = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::vector<ln::Item> Items;
    for (const TFootprint& F : Footprints) {
      ln::PathImpl Contour;  // clockwise and closed, as the clipper backend expects
      for (auto it = F.Hull.rbegin(); it != F.Hull.rend(); ++it)
        Contour.emplace_back(static_cast<ln::Coord>((*it)[0] * Um), static_cast<ln::Coord>((*it)[1] * Um));
      Contour.push_back(Contour.front());
      Items.emplace_back(Contour);
    }
    ln::NestConfig<ln::BottomLeftPlacer, ln::FirstFitSelection> Config;
    Config.placer_config.allow_rotations = State.range(0) != 0;
    // The placer drops parts down (-y) then left: the platform's length runs along y here.
    const ln::Box Bin({0, 0}, {static_cast<ln::Coord>(200 * Um), static_cast<ln::Coord>(1000 * Um)});
    State.ResumeTiming();
    ln::nest(Items, Bin, static_cast<ln::Coord>(1 * Um), Config);
    State.PauseTiming();
    double Area = 0, Length = 0;
    Packed = 0;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (Items[i].binId() != 0) continue;
      const ln::Box B = ln::shapelike::boundingBox(Items[i].transformedShape());
      Length = std::max(Length, static_cast<double>(B.maxCorner().Y) / Um);
      Area += Footprints[i].HullArea;
      Packed += 1;
    }
    Density = Length > 0 ? Area / (200.0 * Length) : 0;
    UsedLength = Length;
    State.ResumeTiming();
  }
  State.counters["packed"] = Packed;
  State.counters["density"] = Density;
  State.counters["length_mm"] = UsedLength;
}
BENCHMARK(BM_Libnest2dNest60Footprints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
BENCHMARK_MAIN();
