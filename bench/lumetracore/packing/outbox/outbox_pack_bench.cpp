// Outbox packing of the outboxes of the tests/data samples at random scales
// (a fixed sequence, longest side 15 to 60 mm) on a 200 x 200 x 200 mm box
// with distance 1, through the C interface, at voxel 2, 1 and 0.5. The set
// is the boxes libnest2d fits on one 200 x 200 floor (bottom-left placer,
// first fit, 1 mm apart) out of 80 candidates; libnest2d's run on the same
// footprints comes first.
// Counters: packed boxes, density (packed box volume over floor area x
// packed height) and, for ours, density and speed relative to libnest2d's
// run in the same process (speedup = its time per pack / ours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

using TSize = std::array<double, 3>;
constexpr double kPlatform = 200;
constexpr double kDistance = 1;

// The 80 candidate boxes: sample outboxes scaled to a random longest side.
std::vector<TSize> Candidates() {
  static const char* const Names[] = {"bunny.obj", "camel.obj",  "cow.obj",          "elephant.obj",
                                      "fandisk.obj", "anchor.obj", "double-torus.obj", "holes.obj",
                                      "torus-quad.obj"};
  std::vector<TSize> Outboxes;
  for (const char* Name : Names) {
    const auto& Mesh = benchsupport::sample(Name);
    TSize Lo{1e300, 1e300, 1e300}, Hi{-1e300, -1e300, -1e300};
    for (const auto& V : Mesh.vertices)
      for (int a = 0; a < 3; ++a) Lo[a] = std::min(Lo[a], V[a]), Hi[a] = std::max(Hi[a], V[a]);
    Outboxes.push_back({Hi[0] - Lo[0], Hi[1] - Lo[1], Hi[2] - Lo[2]});
  }
  std::uint32_t Seed = 2024;
  std::vector<TSize> Boxes;
  for (int i = 0; i < 80; ++i) {
    Seed = Seed * 1664525u + 1013904223u;
    const TSize& B = Outboxes[i % Outboxes.size()];
    const double Longest = std::max({B[0], B[1], B[2]});
    const double Scale = (15.0 + static_cast<double>((Seed >> 8) % 4600) / 100.0) / Longest;
    Boxes.push_back({B[0] * Scale, B[1] * Scale, B[2] * Scale});
  }
  return Boxes;
}

double Density(const std::vector<TSize>& Boxes, const std::vector<bool>& Packed, double Height) {
  double Volume = 0;
  for (std::size_t i = 0; i < Boxes.size(); ++i)
    if (Packed[i]) Volume += Boxes[i][0] * Boxes[i][1] * Boxes[i][2];
  return Height > 0 ? Volume / (kPlatform * kPlatform * Height) : 0;
}

// The benchmark set and libnest2d's figures on it (seconds per pack, density).
struct TPeer {
  std::vector<TSize> Set;
  double Seconds = 0;
  double Density = 0;
};
TPeer& Peer() {
  static TPeer P;
  return P;
}

#ifdef LUMETRA_BENCH_LIBNEST2D
namespace ln = libnest2d;
// Nests the footprints (micrometres); true per box placed in the first bin.
std::vector<bool> Nest(const std::vector<TSize>& Boxes) {
  const double Um = 1000.0;
  std::vector<ln::Item> Items;
  for (const TSize& B : Boxes)
    Items.emplace_back(ln::Rectangle(static_cast<ln::Coord>(B[0] * Um), static_cast<ln::Coord>(B[1] * Um)));
  ln::NestConfig<ln::BottomLeftPlacer, ln::FirstFitSelection> Config;
  Config.placer_config.allow_rotations = false;
  const auto Side = static_cast<ln::Coord>(kPlatform * Um);
  ln::nest(Items, ln::Box({0, 0}, {Side, Side}), static_cast<ln::Coord>(kDistance * Um), Config);
  std::vector<bool> Placed;
  for (const ln::Item& Item : Items) Placed.push_back(Item.binId() == 0);
  return Placed;
}

void BM_Libnest2dFootprints(benchmark::State& State) {
  TPeer& P = Peer();
  if (P.Set.empty()) {
    const std::vector<TSize> All = Candidates();
    const std::vector<bool> Placed = Nest(All);
    for (std::size_t i = 0; i < All.size(); ++i)
      if (Placed[i]) P.Set.push_back(All[i]);
  }
  std::vector<bool> Placed;
  double Total = 0;
  std::int64_t Runs = 0;
  for (auto _ : State) {
    const auto Start = std::chrono::steady_clock::now();
    Placed = Nest(P.Set);
    Total += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    ++Runs;
  }
  double Height = 0;
  for (std::size_t i = 0; i < P.Set.size(); ++i)
    if (Placed[i]) Height = std::max(Height, P.Set[i][2]);
  P.Seconds = Total / static_cast<double>(std::max<std::int64_t>(Runs, 1));
  P.Density = Density(P.Set, Placed, Height);
  State.counters["boxes"] = static_cast<double>(P.Set.size());
  State.counters["packed"] = static_cast<double>(std::count(Placed.begin(), Placed.end(), true));
  State.counters["density"] = P.Density;
}
BENCHMARK(BM_Libnest2dFootprints)->Unit(benchmark::kMillisecond);
#endif

// Argument: voxel size in half millimetres.
void BM_OutboxPack(benchmark::State& State) {
  TPeer& P = Peer();
  if (P.Set.empty()) {
    // Without the peer: the first 40 candidates.
    const std::vector<TSize> All = Candidates();
    P.Set.assign(All.begin(), All.begin() + 40);
  }
  const float Voxel = static_cast<float>(State.range(0)) / 2.0f;
  void *Context = nullptr, *Scene = nullptr, *Packer = nullptr;
  lumetracore_createcontext(&Context);
  lumetracore_context_createscene(Context, &Scene);
  lumetracore_context_createoutboxpacker(Context, &Packer);
  lumetracore_outboxpacker_setvoxelsize(Packer, Voxel);
  lumetracore_outboxpacker_setdistance(Packer, static_cast<float>(kDistance));
  const float Lo[3] = {0, 0, 0}, Hi[3] = {200, 200, 200};
  lumetracore_scene_setscenesize(Scene, Lo, Hi);
  std::vector<void*> Items;
  for (std::size_t i = 0; i < P.Set.size(); ++i) {
    const TSize& B = P.Set[i];
    const std::vector<float> T =
        packbench::BoxTriangles(static_cast<float>(B[0]), static_cast<float>(B[1]), static_cast<float>(B[2]));
    void* Mesh = nullptr;
    lumetracore_context_createmeshfromtriangles(Context, &Mesh, T.size(), T.data());
    const std::string Id = "b" + std::to_string(i);
    Items.push_back(packbench::AddIdentityItem(Scene, Mesh, Id.c_str()));
  }
  double Total = 0;
  std::int64_t Runs = 0;
  for (auto _ : State) {
    std::int32_t Result = 0;
    const auto Start = std::chrono::steady_clock::now();
    lumetracore_outboxpacker_pack(Packer, &Result, Scene);
    Total += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    ++Runs;
  }
  std::vector<bool> Packed;
  double Height = 0;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    Packed.push_back(packbench::IsPacked(Items[i]));
    float Matrix[16];
    lumetracore_sceneitem_getmatrix(Items[i], Matrix);
    if (Packed.back()) Height = std::max(Height, Matrix[11] + P.Set[i][2]);
  }
  const double Ours = Density(P.Set, Packed, Height);
  State.counters["boxes"] = static_cast<double>(P.Set.size());
  State.counters["packed"] = static_cast<double>(std::count(Packed.begin(), Packed.end(), true));
  State.counters["density"] = Ours;
  if (P.Seconds > 0 && Total > 0) {
    State.counters["density_vs_libnest2d"] = Ours / P.Density;
    State.counters["speedup_vs_libnest2d"] = P.Seconds / (Total / static_cast<double>(Runs));
  }
  lumetracore_releaseinstance(Packer);
  lumetracore_releaseinstance(Scene);
  lumetracore_releaseinstance(Context);
}
BENCHMARK(BM_OutboxPack)->Arg(4)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
