// Bar meshes: Count bars (alternately cross and 5-corner solid, 5 to 50 mm,
// vertical B-spline paths, a ring per 2 mm, at least 3) built by the bar
// creators, each into its own support mesh as a model-buffer entry holds it
// (the mesh with its support information layer), beside a plain loop in the same run that
// appends a closed 5-sided tube with the same ring count per bar to plain
// point and triangle arrays. No packaged library builds support bars.
#include <benchmark/benchmark.h>

#include "plain_tube.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_Spline.h"
#include "Unit_Support_BarCreator.h"

namespace {

double BarLength(std::int64_t i) { return 5.0 + double((i * 37) % 46); }
std::int32_t BarRings(double Length) { return std::max<std::int32_t>(3, std::lround(Length / 2.0)); }

void BM_BarCreator(benchmark::State& State) {
  const std::int64_t Count = State.range(0);
  for (auto _ : State) {
    std::int64_t Faces = 0;
    for (std::int64_t i = 0; i < Count; ++i) {
      const double Length = BarLength(i);
      const float x = float(i % 100), y = float(i / 100);
      TBSpline Path;
      Path.AddPointXYZ(x, y, Length, 1);
      Path.AddPointXYZ(x, y, 0, 1);
      Path.Calculate();
      std::unique_ptr<TBarCreator> Creator;
      if (i % 2 == 0)
        Creator = std::make_unique<TBarCreator_Cross>(&Path, 0.7);
      else
        Creator = std::make_unique<TBarCreator_Solid>(&Path, 5, 0.7);
      Creator->EndRecord0.Width = 0.6;
      Creator->EndRecord1.Width = 0.6;
      Creator->Segments = BarRings(Length);
      TQGM_BasicMesh Mesh;
      Mesh.AddInformation(new TQGM_MeshInformation_SupportInformation(0));
      Creator->Build(&Mesh);
      Faces += Mesh.GetFaceCount();
    }
    benchmark::DoNotOptimize(Faces);
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void BM_PlainTubeLoop(benchmark::State& State) {
  const std::int64_t Count = State.range(0);
  for (auto _ : State) {
    std::int64_t Faces = 0;
    for (std::int64_t i = 0; i < Count; ++i) {
      std::vector<std::array<float, 3>> Points;
      std::vector<std::array<std::int32_t, 3>> Triangles;
      const double Length = BarLength(i);
      supportbench::AppendPlainTube(Points, Triangles, float(i % 100), float(i / 100), Length, BarRings(Length), 0.3);
      Faces += static_cast<std::int64_t>(Triangles.size());
    }
    benchmark::DoNotOptimize(Faces);
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

}  // namespace

BENCHMARK(BM_BarCreator)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTubeLoop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
