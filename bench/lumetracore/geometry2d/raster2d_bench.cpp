// Footprint raster of the bunny subdivided twice (about 1.2 M faces) at 256
// and 1024 cells across its width, border 0 and 2. The cost should grow
// with faces plus marked cells: four times the cells at most quadruples the
// time. Counters: faces per second and marked cells.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_Raster2D.h"
#include "bench_support.h"

namespace {

std::unique_ptr<TQGM_BasicMesh> BuildMesh(const benchsupport::SampleMesh& Sample) {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  for (const auto& V : Sample.vertices) {
    TQGM_Node* N = Mesh->AddNode();
    N->x = static_cast<float>(V[0]);
    N->y = static_cast<float>(V[1]);
    N->z = static_cast<float>(V[2]);
  }
  std::unordered_map<std::uint64_t, TQGM_Edge*> Edges;
  auto Edge = [&](int A, int B) {
    const auto Key = (static_cast<std::uint64_t>(std::min(A, B)) << 32) | static_cast<std::uint32_t>(std::max(A, B));
    TQGM_Edge*& E = Edges[Key];
    if (E == nullptr) E = Mesh->AddEdge(Mesh->GetNode(A), Mesh->GetNode(B));
    return E;
  };
  for (const auto& F : Sample.faces) {
    for (std::size_t i = 1; i + 1 < F.size(); ++i)
      Mesh->AddFace(Edge(F[0], F[i]), Edge(F[i], F[i + 1]), Edge(F[i + 1], F[0]));
  }
  return Mesh;
}

TQGM_BasicMesh& Bunny() {
  static const std::unique_ptr<TQGM_BasicMesh> Mesh = BuildMesh(benchsupport::sample("bunny.obj", 2));
  return *Mesh;
}

// args: cells across, border
void BM_Raster2D_Bunny(benchmark::State& state) {
  TQGM_BasicMesh& Mesh = Bunny();
  TMMatrix Placement = TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.6f);
  Placement.MultiplyLeft(TMMatrix::CreateTranslation(40, 25, 3));
  TOutbox Box;
  Mesh.GetOutbox(Box, &Placement);
  const float CellSize = (Box.Upper[0] - Box.Lower[0]) / static_cast<float>(state.range(0));
  const auto Border = static_cast<std::int32_t>(state.range(1));
  std::int64_t Marked = 0;
  for (auto _ : state) {
    TRaster2D Raster(&Mesh, &Placement, CellSize, Box, nullptr, Border, false);
    benchmark::DoNotOptimize(Raster.Cells());
    state.PauseTiming();
    Marked = 0;
    for (std::int32_t i = 0; i < Raster.CellCount(); ++i) Marked += Raster.Cells()[i];
    state.ResumeTiming();
  }
  const auto Faces = static_cast<double>(Mesh.GetFaceCount());
  state.counters["faces"] = Faces;
  state.counters["marked"] = static_cast<double>(Marked);
  state.counters["faces/s"] = benchmark::Counter(Faces, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Raster2D_Bunny)
    ->ArgsProduct({{256, 1024}, {0, 2}})
    ->ArgNames({"across", "border"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
