// Hole search and hole splitting: SplitHoles on one simple hole of 20 000
// and of 200 000 edges (the repeated-node count must grow linearly: the
// larger hole should take about ten times the smaller one's time), and
// FindHoles on open grids of growing size.
#include <benchmark/benchmark.h>

#include <vector>

#include "Unit_QGM_Mesh_Basic.h"

namespace {

void BM_SplitHoles_SimpleHole(benchmark::State& state) {
  const auto Edges = static_cast<std::int32_t>(state.range(0));
  std::vector<TQGM_Node> Nodes(static_cast<std::size_t>(Edges));
  TMeshHoleList List;
  TMeshHole* Hole = List.AddHole();
  for (std::int32_t k = 0; k < Edges; ++k) {
    TMeshHoleNode* N = Hole->AddNode();
    N->node = &Nodes[static_cast<std::size_t>(k)];
    Hole->AddEdge()->start = N;
  }
  for (std::int32_t k = 0; k < Edges; ++k) Hole->GetEdge(k)->end = Hole->GetNode((k + 1) % Edges);
  for (auto _ : state) {
    List.SplitHoles(nullptr);  // simple: one counting pass, nothing cut
    benchmark::DoNotOptimize(List.Count());
  }
  state.SetComplexityN(Edges);
}
BENCHMARK(BM_SplitHoles_SimpleHole)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity();

// An open N x N grid of squares, two triangles each: one hole of 4N edges.
void BM_FindHoles_OpenGrid(benchmark::State& state) {
  const auto N = static_cast<std::int32_t>(state.range(0));
  TQGM_BasicMesh Mesh;
  std::vector<TQGM_Node*> Nodes;
  for (std::int32_t y = 0; y <= N; ++y) {
    for (std::int32_t x = 0; x <= N; ++x) {
      TQGM_Node* Node = Mesh.AddNode();
      Node->x = static_cast<float>(x);
      Node->y = static_cast<float>(y);
      Nodes.push_back(Node);
    }
  }
  auto At = [&](std::int32_t x, std::int32_t y) { return Nodes[static_cast<std::size_t>(y * (N + 1) + x)]; };
  std::vector<TQGM_Edge*> Horizontal(static_cast<std::size_t>(N * (N + 1)));
  std::vector<TQGM_Edge*> Vertical(static_cast<std::size_t>(N * (N + 1)));
  for (std::int32_t y = 0; y <= N; ++y) {
    for (std::int32_t x = 0; x < N; ++x) Horizontal[static_cast<std::size_t>(y * N + x)] = Mesh.AddEdge(At(x, y), At(x + 1, y));
  }
  for (std::int32_t x = 0; x <= N; ++x) {
    for (std::int32_t y = 0; y < N; ++y) Vertical[static_cast<std::size_t>(x * N + y)] = Mesh.AddEdge(At(x, y), At(x, y + 1));
  }
  for (std::int32_t y = 0; y < N; ++y) {
    for (std::int32_t x = 0; x < N; ++x) {
      TQGM_Edge* Diagonal = Mesh.AddEdge(At(x, y), At(x + 1, y + 1));
      Mesh.AddFace(Horizontal[static_cast<std::size_t>(y * N + x)], Vertical[static_cast<std::size_t>((x + 1) * N + y)],
                   Diagonal);
      Mesh.AddFace(Diagonal, Horizontal[static_cast<std::size_t>((y + 1) * N + x)],
                   Vertical[static_cast<std::size_t>(x * N + y)]);
    }
  }
  for (auto _ : state) {
    auto Holes = Mesh.FindHoles([] { return false; });
    benchmark::DoNotOptimize(Holes->Count());
  }
  state.SetComplexityN(Mesh.GetEdgeCount());
}
BENCHMARK(BM_FindHoles_OpenGrid)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
