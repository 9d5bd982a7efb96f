// Stitching and batch hole closing of the bunny subdivided to 1.2 M faces
// with 200 holes punched around random vertices (every face at the vertex
// removed), beside admesh's nearby-facet check and hole filling on the same
// binary STL. The counter "closed" is 1 when the result has no border edge.
// Also the closing of one 20000-edge hole (a fan disc), whose loop is cut
// into parts of at most 1000 nodes before the triangulation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>

#include "punched_bunny.h"
#include "Unit_QGM_BatchRepair.h"
#include "Unit_QGM_STL.h"
#include "Unit_QGM_Stitching.h"

#ifdef LUMETRA_BENCH_ADMESH
#include <admesh/stl.h>
#endif

namespace {

constexpr float kTolerance = 0.0001f;

bool HasBorder(TQGM_VirtualMesh& Mesh) { return !Mesh.IsClosed(); }

void BM_StitchAndCloseHoles_Ours(benchmark::State& State) {
  const std::string& File = repairbench::PunchedBunny();
  for (auto _ : State) {
    State.PauseTiming();
    auto Basic = QGM_LoadSTLFile(File);
    auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic.release(), true);
    State.ResumeTiming();
    TQGM_Mesh_Stitcher Stitcher(Mesh.get(), kTolerance, true, nullptr);
    Stitcher.Stitch(nullptr, {});
    TQGM_BatchRepair Repair(Mesh.get());
    State.counters["holes"] = Repair.CloseHoles(nullptr, {}, nullptr, -1, -1);
    State.PauseTiming();
    State.counters["faces"] = Mesh->GetFaceCount();
    State.counters["closed"] = HasBorder(*Mesh) ? 0 : 1;
    Mesh.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_StitchAndCloseHoles_Ours)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_ADMESH
void BM_StitchAndCloseHoles_Admesh(benchmark::State& State) {
  std::string File = repairbench::PunchedBunny();
  for (auto _ : State) {
    State.PauseTiming();
    stl_file Stl{};
    stl_open(&Stl, File.data());
    if (stl_get_error(&Stl)) {
      State.SkipWithError("admesh could not read the file");
      break;
    }
    State.ResumeTiming();
    stl_check_facets_exact(&Stl);
    stl_check_facets_nearby(&Stl, kTolerance);
    stl_fill_holes(&Stl);
    State.PauseTiming();
    State.counters["faces"] = Stl.stats.number_of_facets;
    State.counters["closed"] = Stl.stats.connected_facets_3_edge == Stl.stats.number_of_facets ? 1 : 0;
    stl_close(&Stl);
    State.ResumeTiming();
  }
}
BENCHMARK(BM_StitchAndCloseHoles_Admesh)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

// A fan disc of N rim nodes: one hole of N edges.
void BM_CloseOneHugeHole(benchmark::State& State) {
  const auto N = static_cast<std::int32_t>(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    auto Mesh = TQGM_Mesh_Advanced::Create();
    TQGM_Node* Centre = Mesh->AddNode();
    std::vector<TQGM_Node*> Rim;
    for (std::int32_t i = 0; i < N; ++i) {
      const double a = 2.0 * std::numbers::pi * i / N;
      TQGM_Node* P = Mesh->AddNode();
      P->x = static_cast<float>(100.0 * std::cos(a));
      P->y = static_cast<float>(100.0 * std::sin(a));
      Rim.push_back(P);
    }
    std::vector<TQGM_Edge*> Spokes, Arcs;
    for (std::int32_t i = 0; i < N; ++i) Spokes.push_back(Mesh->AddEdge(Centre, Rim[static_cast<std::size_t>(i)]));
    for (std::int32_t i = 0; i < N; ++i) {
      Arcs.push_back(Mesh->AddEdge(Rim[static_cast<std::size_t>(i)], Rim[static_cast<std::size_t>((i + 1) % N)]));
    }
    for (std::int32_t i = 0; i < N; ++i) {
      Mesh->AddFace(Spokes[static_cast<std::size_t>(i)], Arcs[static_cast<std::size_t>(i)],
                    Spokes[static_cast<std::size_t>((i + 1) % N)]);
    }
    State.ResumeTiming();
    TQGM_BatchRepair Repair(Mesh.get());
    Repair.CloseHoles(nullptr, {}, nullptr, -1, -1);
    State.PauseTiming();
    State.counters["closed"] = HasBorder(*Mesh) ? 0 : 1;
    State.counters["largest_table"] = Repair.LargestTableSize();
    Mesh.reset();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_CloseOneHugeHole)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
