// The Monte-Carlo pack of 30 parts made from the closed tests/data samples
// (each scaled so that its largest extent is 30..60 mm, a fixed sequence)
// into a 200 mm cube through the C interface, at pack quality 0 and 4,
// distance 1. Counters: packed parts, the packed height and the density
// (volume of the packed parts over the platform area times the packed
// height). Beside it, when found, libnest2d nests the parts' convex
// footprints (as the parts stand) in 200 x 200 mm bins (bottom-left placer,
// first-fit, distance 1, with and without 90 degree turns); every bin is a
// layer at the tallest part's height, which gives its packed height and
// density. Only the pack or the nesting is timed. Also: 300 cubes of 10 mm
// in a 100 mm cube by the Monte-Carlo, outbox and 3D scan-line packers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lumetracore.h"
#include "../pack_bench_support.h"

#ifdef LUMETRA_BENCH_LIBNEST2D
#include <libnest2d/libnest2d.hpp>
#endif

namespace {

constexpr int kParts = 30;
constexpr float kSide = 200.0f;

struct TPart {
  std::vector<float> Triangles;  // at the origin, largest extent = the size
  double Volume = 0;
  double Height = 0;  // z extent
};

// The sample scaled so that its largest extent is Size, minimum corner at
// the origin.
TPart MakePart(const std::string& Name, double Size) {
  const benchsupport::SampleMesh& M = benchsupport::sample(Name);
  std::array<double, 3> Lo{1e300, 1e300, 1e300}, Hi{-1e300, -1e300, -1e300};
  for (const auto& V : M.vertices)
    for (int a = 0; a < 3; ++a) {
      Lo[a] = std::min(Lo[a], V[a]);
      Hi[a] = std::max(Hi[a], V[a]);
    }
  const double S = Size / std::max({Hi[0] - Lo[0], Hi[1] - Lo[1], Hi[2] - Lo[2]});
  TPart P;
  P.Volume = std::fabs(testsupport::signed_volume(M)) * S * S * S;
  P.Height = (Hi[2] - Lo[2]) * S;
  for (const auto& Face : M.faces)
    for (std::size_t t = 1; t + 1 < Face.size(); ++t)
      for (int v : {Face[0], Face[t], Face[t + 1]})
        for (int a = 0; a < 3; ++a)
          P.Triangles.push_back(static_cast<float>((M.vertices[static_cast<std::size_t>(v)][a] - Lo[a]) * S));
  return P;
}

const std::vector<TPart>& Parts30() {
  static const std::vector<TPart> Parts = [] {
    const char* Names[] = {"cow.obj", "elephant.obj", "fandisk.obj", "anchor.obj", "camel.obj", "bunny.obj"};
    std::vector<TPart> P;
    for (int i = 0; i < kParts; ++i) P.push_back(MakePart(Names[i % 6], 30.0 + (i * 37) % 31));
    return P;
  }();
  return Parts;
}

void BM_MonteCarloPack30Parts(benchmark::State& State) {
  const auto Quality = static_cast<std::int32_t>(State.range(0));
  const std::vector<TPart>& Parts = Parts30();
  void* Context = nullptr;
  lumetracore_createcontext(&Context);
  double Density = 0, Packed = 0, PackedHeight = 0;
  for (auto _ : State) {
    State.PauseTiming();
    void *Scene = nullptr, *Packer = nullptr;
    lumetracore_context_createscene(Context, &Scene);
    lumetracore_context_createmcpacker(Context, &Packer);
    lumetracore_mcpacker_setpackquality(Packer, Quality);
    lumetracore_mcpacker_setdistance(Packer, 1);
    const float Lo[3] = {0, 0, 0}, Hi[3] = {kSide, kSide, kSide};
    lumetracore_scene_setscenesize(Scene, Lo, Hi);
    std::vector<void*> Items;
    for (std::size_t i = 0; i < Parts.size(); ++i) {
      void* Mesh = nullptr;
      lumetracore_context_createmeshfromtriangles(Context, &Mesh, Parts[i].Triangles.size(),
                                                  Parts[i].Triangles.data());
      const std::string Id = "p" + std::to_string(i);
      Items.push_back(packbench::AddIdentityItem(Scene, Mesh, Id.c_str()));
    }
    State.ResumeTiming();
    std::int32_t Result = 0;
    lumetracore_mcpacker_pack(Packer, &Result, Scene);
    State.PauseTiming();
    double Volume = 0, Height = 0;
    Packed = 0;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (!packbench::IsPacked(Items[i])) continue;
      float M[16];
      lumetracore_sceneitem_getmatrix(Items[i], M);
      // The packed height: the highest placed vertex above the floor.
      const std::vector<float>& T = Parts[i].Triangles;
      for (std::size_t v = 0; v + 2 < T.size(); v += 3)
        Height = std::max(Height, static_cast<double>(M[8] * T[v] + M[9] * T[v + 1] + M[10] * T[v + 2] + M[11]));
      Volume += Parts[i].Volume;
      Packed += 1;
    }
    Density = Height > 0 ? Volume / (kSide * kSide * Height) : 0;
    PackedHeight = Height;
    lumetracore_releaseinstance(Packer);
    lumetracore_releaseinstance(Scene);
    State.ResumeTiming();
  }
  State.counters["packed"] = Packed;
  State.counters["height_mm"] = PackedHeight;
  State.counters["density"] = Density;
  lumetracore_releaseinstance(Context);
}
BENCHMARK(BM_MonteCarloPack30Parts)->ArgName("quality")->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// 300 cubes of 10 mm in a 100 mm cube through the C interface, each packer
// at its defaults: 0 the Monte-Carlo packer, 1 the outbox packer, 2 the 3D
// scan-line packer. Only the pack is timed (wall clock: the packers work on
// threads of their own). Counter: packed cubes.
void BM_Pack300Cubes(benchmark::State& State) {
  const auto Kind = State.range(0);
  const std::vector<float> Cube = packbench::BoxTriangles(10, 10, 10);
  void* Context = nullptr;
  lumetracore_createcontext(&Context);
  double Packed = 0;
  for (auto _ : State) {
    State.PauseTiming();
    void *Scene = nullptr, *Packer = nullptr;
    lumetracore_context_createscene(Context, &Scene);
    if (Kind == 0) lumetracore_context_createmcpacker(Context, &Packer);
    if (Kind == 1) lumetracore_context_createoutboxpacker(Context, &Packer);
    if (Kind == 2) lumetracore_context_createscanline3dpacker(Context, &Packer);
    const float Lo[3] = {0, 0, 0}, Hi[3] = {100, 100, 100};
    lumetracore_scene_setscenesize(Scene, Lo, Hi);
    std::vector<void*> Items;
    for (int i = 0; i < 300; ++i) {
      void* Mesh = nullptr;
      lumetracore_context_createmeshfromtriangles(Context, &Mesh, Cube.size(), Cube.data());
      const std::string Id = "c" + std::to_string(i);
      Items.push_back(packbench::AddIdentityItem(Scene, Mesh, Id.c_str()));
    }
    State.ResumeTiming();
    std::int32_t Result = 0;
    if (Kind == 0) lumetracore_mcpacker_pack(Packer, &Result, Scene);
    if (Kind == 1) lumetracore_outboxpacker_pack(Packer, &Result, Scene);
    if (Kind == 2) lumetracore_scanline3dpacker_pack(Packer, &Result, Scene);
    State.PauseTiming();
    Packed = 0;
    for (void* Item : Items) Packed += packbench::IsPacked(Item) ? 1 : 0;
    lumetracore_releaseinstance(Packer);
    lumetracore_releaseinstance(Scene);
    State.ResumeTiming();
  }
  State.counters["packed"] = Packed;
  lumetracore_releaseinstance(Context);
}
BENCHMARK(BM_Pack300Cubes)->ArgName("packer")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef LUMETRA_BENCH_LIBNEST2D
// libnest2d on the parts' convex footprints in micrometres; argument: 90
// degree turns allowed (1) or not (0).
void BM_Libnest2dNest30Footprints(benchmark::State& State) {
  namespace ln = libnest2d;
  const double Um = 1000.0;
  const std::vector<TPart>& Parts = Parts30();
  std::vector<ln::PathImpl> Hulls;
  double Volume = 0, Tallest = 0;
  for (const TPart& P : Parts) {
    ln::PathImpl Points;
    for (std::size_t v = 0; v + 2 < P.Triangles.size(); v += 3)
      Points.emplace_back(static_cast<ln::Coord>(P.Triangles[v] * Um), static_cast<ln::Coord>(P.Triangles[v + 1] * Um));
    Points.push_back(Points.front());  // closed: the hull comes back closed and clockwise
    Hulls.push_back(ln::shapelike::convexHull(Points));
    Volume += P.Volume;
    Tallest = std::max(Tallest, P.Height);
  }
  double Density = 0, Layers = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::vector<ln::Item> Items(Hulls.begin(), Hulls.end());
    ln::NestConfig<ln::BottomLeftPlacer, ln::FirstFitSelection> Config;
    Config.placer_config.allow_rotations = State.range(0) != 0;
    const auto Side = static_cast<ln::Coord>(kSide * Um);
    const ln::Box Bin({0, 0}, {Side, Side});
    State.ResumeTiming();
    Layers = static_cast<double>(ln::nest(Items, Bin, static_cast<ln::Coord>(1 * Um), Config));
  }
  Density = Layers > 0 ? Volume / (kSide * kSide * Layers * Tallest) : 0;
  State.counters["packed"] = static_cast<double>(Parts.size());
  State.counters["height_mm"] = Layers * Tallest;
  State.counters["density"] = Density;
}
BENCHMARK(BM_Libnest2dNest30Footprints)->ArgName("turns")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
