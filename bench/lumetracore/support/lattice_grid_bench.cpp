// The lattice's voxel-grid build (rasterise, sweep down, dilate by 2, three
// coarsening levels) with cells (3, 3, 4) on the bunny scaled by 100 and
// lifted 5, plain and subdivided once, beside a plain loop that fills the
// same grid by ray parity per cell column (every face tested against the
// columns under its xy box, crossings sorted, cells between pairs filled).
// No packaged library builds such a grid, hence the plain loop. Also the tip
// and lattice actions' whole runs on the same part (compare with the
// bar-area bench).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_Support_Action_AdaptiveLattice.h"
#include "Unit_Support_Action_Dom.h"
#include "Unit_Support_Holder.h"
#include "Unit_Support_VoxelGrid.h"
#include "support_bench_parts.h"

namespace {

using namespace supportbench;

// Shared by the lattice build and the parity fill, so both work on a grid of the same dimensions.
const TVector3f kCell{3, 3, 4};

TOutbox BoxOf(const TPart& P) {
  // Starts inverted, so the first point sets both corners. The loop touches the first three
  // components only and leaves the fourth at 1.
  TOutbox B{{1e30f, 1e30f, 1e30f, 1}, {-1e30f, -1e30f, -1e30f, 1}};
  for (const TVector3f& Q : P.Points)
    for (int k = 0; k < 3; ++k) {
      B.Lower[k] = std::min(B.Lower[k], Q[k]);
      B.Upper[k] = std::max(B.Upper[k], Q[k]);
    }
  return B;
}

// Expects the steps in this order: the grid is set up for the box first, and the sweep and
// dilation follow the rasterised solid. The whole sequence is repeated on the same grid object in
// each timed pass.
void BuildLatticeGrid(TSupportVoxelGrid& G, TQGM_VirtualMesh* Mesh, const TOutbox& Box) {
  G.SetupForOutbox(Box, kCell);
  G.RasterizeSolid(1, Mesh);
  G.Sweep(1, 3, {{0, 0, -1}, false});
  G.Dilate(1, 3, {{2, 2, 2, 2, 2, 2}, false});
  std::int32_t S = 2;
  // The indices chain the levels: the coarsening target 2 * l + 5 is the 2 * l + 3 of the next
  // level, giving 3 -> 5 -> 7 -> 9. S takes the values 2, 4 and 8, and the border step S / 2 the
  // values 1, 2 and 4.
  for (std::uint32_t l = 0; l < 3; ++l, S *= 2) {
    G.PeelBorder(2 * l + 3, 2 * l + 4, {{0, 0, 0, 0, S / 2, 0}});
    G.Coarsen(2 * l + 3, 2 * l + 5, {{S, S, S}, {0, 0, 0}, true, false});
    G.Replace(2 * l + 3, 2 * l + 4, 2 * l + 3);
  }
}

void BM_LatticeGridBuild(benchmark::State& State) {
  const TPart& P = Part(static_cast<int>(State.range(0)));
  auto Mesh = BuildMesh(P);
  const TOutbox Box = BoxOf(P);
  TSupportVoxelGrid G;
  for (auto _ : State) {
    BuildLatticeGrid(G, Mesh.get(), Box);
    benchmark::DoNotOptimize(G.Cells.data());
  }
  State.counters["cells"] = static_cast<double>(G.CellCount());
  State.counters["faces"] = static_cast<double>(P.Triangles.size());
}

void BM_PlainParityFill(benchmark::State& State) {
  const TPart& P = Part(static_cast<int>(State.range(0)));
  const TOutbox Box = BoxOf(P);
  // Serves only for its dimensions and coordinate conversions; the fill writes to the separate
  // Cells array below.
  TSupportVoxelGrid G;
  G.SetupForOutbox(Box, kCell);
  const std::int32_t nx = G.CountX, ny = G.CountY, nz = G.CountZ;
  std::vector<std::vector<float>> Hits(static_cast<std::size_t>(nx) * ny);
  std::vector<std::uint32_t> Cells(G.Cells.size());
  for (auto _ : State) {
    // Crossings left from the previous pass would upset the pairing further down. clear() keeps
    // each column's capacity, so later passes need few allocations.
    for (auto& H : Hits) H.clear();
    std::fill(Cells.begin(), Cells.end(), 0u);
    for (const auto& T : P.Triangles) {
      const TVector3f &A = P.Points[T[0]], &B = P.Points[T[1]], &C = P.Points[T[2]];
      const TVoxelCell Lo = G.WorldToCell({std::min({A[0], B[0], C[0]}), std::min({A[1], B[1], C[1]}), 0});
      const TVoxelCell Hi = G.WorldToCell({std::max({A[0], B[0], C[0]}), std::max({A[1], B[1], C[1]}), 0});
      const double d = (B[0] - A[0]) * double(C[1] - A[1]) - (C[0] - A[0]) * double(B[1] - A[1]);
      // A face seen edge-on from above has no projected area and gives no crossing height, and d
      // is the divisor below.
      if (d == 0) continue;
      for (std::int32_t j = Lo.J; j <= Hi.J; ++j)
        for (std::int32_t i = Lo.I; i <= Hi.I; ++i) {
          const TVector3f W = G.CellToWorld(i, j, 0);
          // Half a cell is added to reach the centre of the column, where the vertical ray runs.
          const double x = W[0] + 0.5 * kCell[0], y = W[1] + 0.5 * kCell[1];
          // u is the area of the triangle formed by the ray point, B and C over that of the whole
          // face, so it weighs A; v likewise weighs B. Dividing by the signed d makes the inside
          // test work for either winding.
          const double u = ((B[0] - x) * double(C[1] - y) - (C[0] - x) * double(B[1] - y)) / d;
          const double v = ((C[0] - x) * double(A[1] - y) - (A[0] - x) * double(C[1] - y)) / d;
          const double w = 1 - u - v;
          if (u < 0 || v < 0 || w < 0) continue;
          Hits[static_cast<std::size_t>(j) * nx + i].push_back(static_cast<float>(u * A[2] + v * B[2] + w * C[2]));
        }
    }
    for (std::int32_t j = 0; j < ny; ++j)
      for (std::int32_t i = 0; i < nx; ++i) {
        std::vector<float>& H = Hits[static_cast<std::size_t>(j) * nx + i];
        std::sort(H.begin(), H.end());
        // Sorted crossings alternate between entering and leaving the solid. Heights 1, 5, 9 and
        // 13 fill 1 to 5 and 9 to 13 and leave the gap open. The bound keeps H[h + 1] in range, so
        // a last crossing without a partner fills nothing.
        for (std::size_t h = 0; h + 1 < H.size(); h += 2) {
          const TVoxelCell K0 = G.WorldToCell({0, 0, H[h]}), K1 = G.WorldToCell({0, 0, H[h + 1]});
          // Both end cells are included, so a cell the solid only partly reaches counts as filled.
          // The test against nz keeps a crossing at the top of the box from indexing past the
          // grid.
          for (std::int32_t k = K0.K; k <= K1.K && k < nz; ++k)
            Cells[static_cast<std::size_t>(k) * nx * ny + static_cast<std::size_t>(j) * nx + i] = 1;
        }
      }
    benchmark::DoNotOptimize(Cells.data());
  }
  State.counters["cells"] = static_cast<double>(Cells.size());
}

template <class TAction>
void BM_Action(benchmark::State& State) {
  const TPart& P = Part(static_cast<int>(State.range(0)));
  std::int32_t Bars = 0;
  for (auto _ : State) {
    State.PauseTiming();
    // Built anew for each pass, with the clock stopped, so that every Execute starts from a
    // support structure without entities.
    TSupportHolder Holder;
    Holder.SetPart(BuildMesh(P));
    const std::string Empty = "<support_datastructure/>";
    TFastMemoryStream Stream;
    Stream.WriteBuffer(Empty.data(), static_cast<std::int64_t>(Empty.size()));
    // Writing leaves the position at the end of the data, so it is rewound before the generator
    // reads.
    Stream.SetPosition(0);
    Holder.Generator().LoadFromStream(&Stream);
    auto Action = TSupportAction::CreateAction<TAction>(&Holder.Owner());
    Action->Context = &Holder.Generator();
    State.ResumeTiming();
    Action->Execute();
    State.PauseTiming();
    Bars = Holder.Generator().GetEntityHandler()->EntityCount();
    // The action holds a pointer to the holder's generator, so it is destroyed before the holder
    // goes out of scope, and while the clock is stopped.
    Action.reset();
    State.ResumeTiming();
  }
  State.counters["bars"] = Bars;
}

}  // namespace

BENCHMARK(BM_LatticeGridBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParityFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Name() replaces the template spelling, so reports and benchmark filters use BM_TipAction and
// BM_LatticeAction.
BENCHMARK(BM_Action<TSupportAction_Dom>)->Name("BM_TipAction")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Action<TSupportAction_AdaptiveLattice>)
    ->Name("BM_LatticeAction")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
