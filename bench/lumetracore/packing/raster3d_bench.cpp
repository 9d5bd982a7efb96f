// Solid voxel raster of the bunny (tests/data/bunny.stl) at 128, 256 and 512
// voxels across its width, closed by the fill from outside, on one thread;
// then its run-length form. Beside it, when present, OpenVDB's mesh-to-volume
// of the same triangles with the interior filled (its own thread pool, all
// cores). The cost of ours should grow with the voxel count (8x per step).
// Counters: occupied voxels (ours), active voxels (OpenVDB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_Raster3D.h"
#include "Unit_QGM_STL.h"
#include "Unit_RasterInterval.h"
#include "bench_support.h"

#ifdef HAVE_OPENVDB
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#endif

namespace {

TQGM_BasicMesh& Bunny() {
  static const std::unique_ptr<TQGM_BasicMesh> Mesh = QGM_LoadSTLFile(testsupport::data_path("bunny.stl"));
  return *Mesh;
}

float VoxelSizeFor(std::int64_t Across, TOutbox& Box) {
  Bunny().GetOutbox(Box, nullptr);
  return (Box.Upper[0] - Box.Lower[0]) / static_cast<float>(Across);
}

void BM_Raster3D_BunnySolid(benchmark::State& state) {
  TOutbox Box;
  const float Voxel = VoxelSizeFor(state.range(0), Box);
  std::int64_t Occupied = 0;
  for (auto _ : state) {
    TRaster3D Raster(&Bunny(), nullptr, Voxel, Box, 0, false);
    benchmark::DoNotOptimize(Raster.Voxels.get());
    state.PauseTiming();
    Occupied = 0;
    for (std::int64_t i = 0; i < Raster.VoxelCount; ++i) Occupied += Raster.Voxels[i];
    state.ResumeTiming();
  }
  state.counters["occupied"] = static_cast<double>(Occupied);
}
BENCHMARK(BM_Raster3D_BunnySolid)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Raster3D_BunnyRunLength(benchmark::State& state) {
  TOutbox Box;
  const float Voxel = VoxelSizeFor(state.range(0), Box);
  TRaster3D Raster(&Bunny(), nullptr, Voxel, Box, 0, false);
  for (auto _ : state) {
    auto Runs = TIntervalRaster3D::CreateFromRaster3D(Raster);
    benchmark::DoNotOptimize(Runs.get());
  }
}
BENCHMARK(BM_Raster3D_BunnyRunLength)->Arg(256)->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENVDB
void BM_OpenVDB_BunnySolid(benchmark::State& state) {
  openvdb::initialize();
  TQGM_BasicMesh& Mesh = Bunny();
  TOutbox Box;
  const float Voxel = VoxelSizeFor(state.range(0), Box);
  // The adapter hands over points in index space (voxel units).
  std::vector<openvdb::Vec3s> Points;
  for (std::int32_t i = 0; i < Mesh.GetNodeCount(); ++i) {
    const TQGM_Node* N = Mesh.GetNode(i);
    Points.emplace_back(N->x / Voxel, N->y / Voxel, N->z / Voxel);
  }
  std::vector<openvdb::Vec3I> Triangles;
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    const TQGM_Face* F = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(F);
    Triangles.emplace_back(Nodes[0]->tag, Nodes[1]->tag, Nodes[2]->tag);
  }
  auto Transform = openvdb::math::Transform::createLinearTransform(Voxel);
  openvdb::Index64 Active = 0;
  for (auto _ : state) {
    openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec3I> Adapter(Points, Triangles);
    auto Grid = openvdb::tools::meshToVolume<openvdb::FloatGrid>(Adapter, *Transform, 3.0f,
                                                                 std::numeric_limits<float>::max());
    benchmark::DoNotOptimize(Grid.get());
    Active = Grid->activeVoxelCount();
  }
  state.counters["active"] = static_cast<double>(Active);
}
BENCHMARK(BM_OpenVDB_BunnySolid)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
BENCHMARK_MAIN();
