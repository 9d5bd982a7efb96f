// Bar entities: the meshes of Count configured-default bars (alternately
// cross and 5-corner solid, 5 to 50 mm, from a downward part anchor to the
// platform, so each has a break point and a pad) built through the model
// buffer of a generator, beside a plain loop in the same run that appends a
// closed 5-sided tube with the same ring count per bar to plain arrays.
// No packaged library builds support bars.
#include <benchmark/benchmark.h>

#include "plain_tube.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_GRIPS_ModelBuffer.h"
#include "Unit_Spline.h"
#include "Unit_SupportGenerator.h"
#include "Unit_Support_Entity_Bar.h"

namespace {

double BarLength(std::int64_t i) { return 5.0 + double((i * 37) % 46); }

// A generator holding Count bars; Rings receives each bar's ring count.
std::unique_ptr<TSupportGenerator> MakeBars(std::int64_t Count, std::vector<std::int32_t>& Rings) {
  std::string T = "<support_datastructure>";
  char Line[256];
  for (std::int64_t i = 0; i < Count; ++i) {
    const double x = double(i % 100), y = double(i / 100), z = BarLength(i);
    std::snprintf(Line, sizeof Line,
                  "<anchor id=\"%lld\" role_id=\"0\" posistion=\"%.2f|%.2f|%.2f\" normal=\"0|0|-1\"/>"
                  "<anchor id=\"%lld\" role_id=\"0\" posistion=\"%.2f|%.2f|0\" normal=\"0|0|1\" at_platform=\"1\"/>",
                  static_cast<long long>(2000 + 3 * i), x, y, z, static_cast<long long>(2001 + 3 * i), x, y);
    T += Line;
  }
  for (std::int64_t i = 0; i < Count; ++i) {
    std::snprintf(Line, sizeof Line,
                  "<entity id=\"%lld\" type=\"1\" bar_contur=\"%d\"><anchor>%lld</anchor><anchor>%lld</anchor></entity>",
                  static_cast<long long>(2002 + 3 * i), int(i % 2), static_cast<long long>(2000 + 3 * i),
                  static_cast<long long>(2001 + 3 * i));
    T += Line;
  }
  T += "</support_datastructure>";
  auto G = std::make_unique<TSupportGenerator>();
  TFastMemoryStream Stream;
  Stream.WriteBuffer(T.data(), static_cast<std::int64_t>(T.size()));
  Stream.SetPosition(0);
  G->LoadFromStream(&Stream);
  Rings.clear();
  for (std::int32_t e = 0; e < G->GetEntityHandler()->EntityCount(); ++e) {
    auto* Bar = static_cast<TEntity_Bar*>(G->GetEntityHandler()->GetEntity(e));
    TBSpline Path;
    Bar->BuildPath(&Path);
    Rings.push_back(Bar->SegmentCount(Path.Length()) + (Bar->BreakPointApplies() ? 3 : 0) +
                    (Bar->PadApplies() ? 3 : 0));
  }
  return G;
}

void BM_BarEntitiesThroughModelBuffer(benchmark::State& State) {
  std::vector<std::int32_t> Rings;
  auto G = MakeBars(State.range(0), Rings);
  TEntityHandler* H = G->GetEntityHandler();
  for (auto _ : State) {
    std::int64_t Faces = 0;
    for (std::int32_t e = 0; e < H->EntityCount(); ++e) {
      TEntity* Bar = H->GetEntity(e);
      Bar->Dirty = true;
      G->UpdateEntityMesh(Bar);
      Faces += G->GetModelBuffer()->GetOrCreateEntry(Bar)->Mesh->GetFaceCount();
    }
    benchmark::DoNotOptimize(Faces);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

void BM_PlainTubeLoop(benchmark::State& State) {
  std::vector<std::int32_t> Rings;
  MakeBars(State.range(0), Rings);
  for (auto _ : State) {
    std::int64_t Faces = 0;
    for (std::size_t i = 0; i < Rings.size(); ++i) {
      std::vector<std::array<float, 3>> Points;
      std::vector<std::array<std::int32_t, 3>> Triangles;
      const double Length = BarLength(static_cast<std::int64_t>(i));
      supportbench::AppendPlainTube(Points, Triangles, float(i % 100), float(i / 100), Length, Rings[i], 0.5);
      Faces += static_cast<std::int64_t>(Triangles.size());
    }
    benchmark::DoNotOptimize(Faces);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

}  // namespace

BENCHMARK(BM_BarEntitiesThroughModelBuffer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTubeLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
