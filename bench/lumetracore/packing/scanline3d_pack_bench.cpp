// The 3D scan-line pack of 30 boxes of mixed sizes (a fixed sequence) on a
// 200 mm platform through the C interface, at voxel 2 and 1 and with 0 and 2
// rotation steps. Counters: packed items and the volume share (packed volume over
// the platform volume). Beside it, when found, libnest2d nests the 30 box
// footprints in one 200 x 200 mm bin (bottom-left placer, first-fit, no
// gap): time and parts placed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lumetracore.h"
#include "pack_bench_support.h"

#ifdef LUMETRA_BENCH_LIBNEST2D
#include <libnest2d/libnest2d.hpp>
#endif

namespace {

// The box sizes of the fixed sequence, 10..59 mm per side.
struct TBoxSizes {
  std::uint32_t Seed = 12345;
  float Next() {
    Seed = Seed * 1664525u + 1013904223u;
    return 10.0f + static_cast<float>((Seed >> 8) % 50);
  }
};

void BM_Scanline3dPack30Boxes(benchmark::State& State) {
  const float Voxel = static_cast<float>(State.range(0)) / 2.0f;
  const auto Steps = static_cast<std::int32_t>(State.range(1));
  void* Context = nullptr;
  lumetracore_createcontext(&Context);
  double Share = 0, Packed = 0;
  for (auto _ : State) {
    State.PauseTiming();
    void *Scene = nullptr, *Packer = nullptr;
    lumetracore_context_createscene(Context, &Scene);
    lumetracore_context_createscanline3dpacker(Context, &Packer);
    lumetracore_scanline3dpacker_setvoxelsize(Packer, Voxel);
    lumetracore_scanline3dpacker_setzrotationsteps(Packer, Steps);
    const float Lo[3] = {0, 0, 0}, Hi[3] = {200, 200, 200};
    lumetracore_scene_setscenesize(Scene, Lo, Hi);
    std::vector<void*> Items;
    std::vector<float> Volumes;
    TBoxSizes Sizes;
    for (int i = 0; i < 30; ++i) {
      const float X = Sizes.Next(), Y = Sizes.Next(), Z = Sizes.Next();
      const std::vector<float> T = packbench::BoxTriangles(X, Y, Z);
      void* Mesh = nullptr;
      lumetracore_context_createmeshfromtriangles(Context, &Mesh, T.size(), T.data());
      char Id[16];
      std::snprintf(Id, sizeof Id, "b%d", i);
      Items.push_back(packbench::AddIdentityItem(Scene, Mesh, Id));
      Volumes.push_back(X * Y * Z);
    }
    State.ResumeTiming();
    std::int32_t Result = 0;
    lumetracore_scanline3dpacker_pack(Packer, &Result, Scene);
    State.PauseTiming();
    double Volume = 0;
    Packed = 0;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (!packbench::IsPacked(Items[i])) continue;
      Volume += Volumes[i];
      Packed += 1;
    }
    Share = Volume / (200.0 * 200.0 * 200.0);
    lumetracore_releaseinstance(Packer);
    lumetracore_releaseinstance(Scene);
    State.ResumeTiming();
  }
  State.counters["packed"] = Packed;
  State.counters["volume_share"] = Share;
  lumetracore_releaseinstance(Context);
}
BENCHMARK(BM_Scanline3dPack30Boxes)->Args({4, 0})->Args({4, 2})->Args({2, 0})->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_LIBNEST2D
// libnest2d on the 30 box footprints (x by y) in micrometres; argument: 90
// degree turns allowed (1) or not (0). Counter: parts placed in the one bin.
void BM_Libnest2dNest30BoxFootprints(benchmark::State& State) {
  namespace ln = libnest2d;
  const double Um = 1000.0;
  double Packed = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::vector<ln::Item> Items;
    TBoxSizes Sizes;
    for (int i = 0; i < 30; ++i) {
      const auto X = static_cast<ln::Coord>(Sizes.Next() * Um), Y = static_cast<ln::Coord>(Sizes.Next() * Um);
      Sizes.Next();
      Items.emplace_back(ln::Rectangle(X, Y));
    }
    ln::NestConfig<ln::BottomLeftPlacer, ln::FirstFitSelection> Config;
    Config.placer_config.allow_rotations = State.range(0) != 0;
    const ln::Box Bin({0, 0}, {static_cast<ln::Coord>(200 * Um), static_cast<ln::Coord>(200 * Um)});
    State.ResumeTiming();
    ln::nest(Items, Bin, 0, Config);
    State.PauseTiming();
    Packed = 0;
    for (const ln::Item& Item : Items) Packed += Item.binId() == 0 ? 1 : 0;
    State.ResumeTiming();
  }
  State.counters["packed"] = Packed;
}
BENCHMARK(BM_Libnest2dNest30BoxFootprints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
