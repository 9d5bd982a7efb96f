// Genus-0 hulls of the bunny and the camel scaled to 100 and 200 mm across
// their longest side, at voxel 0.5 mm, beside the plain solid raster of the
// same part (the hull's first step; Debian packages no genus-0 hull). Goal:
// the hull within 4 x the solid raster's time.
// Then 50 orientations of the bunny (80 mm) rasterised by the multi-threaded
// rasterer on 1, 4 and 8 threads (wall time). Goal: 8 threads at least 5 x
// faster than 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "Unit_Genus0_MeshCalculation.h"
#include "Unit_QGA_MultiThreadRastering.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "bench_support.h"

namespace {

// The sample scaled so that its longest side is Size mm, from the origin.
std::unique_ptr<TQGM_BasicMesh> LoadScaled(const std::string& Name, float Size) {
  const auto Sample = testsupport::read_obj(testsupport::data_path(Name));
  std::array<double, 3> Lo{1e30, 1e30, 1e30}, Hi{-1e30, -1e30, -1e30};
  for (const auto& V : Sample.vertices)
    for (int i = 0; i < 3; ++i) {
      Lo[i] = std::min(Lo[i], V[i]);
      Hi[i] = std::max(Hi[i], V[i]);
    }
  const double Scale = Size / std::max({Hi[0] - Lo[0], Hi[1] - Lo[1], Hi[2] - Lo[2]});
  TMeshBuilder Builder;
  std::vector<TMeshBuilderVertex*> Vertices;
  for (const auto& V : Sample.vertices) {
    TMeshBuilderVertex* B = Builder.AddVertex();
    B->x = static_cast<float>((V[0] - Lo[0]) * Scale);
    B->y = static_cast<float>((V[1] - Lo[1]) * Scale);
    B->z = static_cast<float>((V[2] - Lo[2]) * Scale);
    Vertices.push_back(B);
  }
  for (const auto& F : Sample.faces)
    for (std::size_t i = 1; i + 1 < F.size(); ++i) {
      TMeshBuilderFace* B = Builder.AddFace();
      B->Vertex[0] = Vertices[static_cast<std::size_t>(F[0])];
      B->Vertex[1] = Vertices[static_cast<std::size_t>(F[i])];
      B->Vertex[2] = Vertices[static_cast<std::size_t>(F[i + 1])];
      B->UserData = nullptr;
    }
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  Builder.BuildMesh(Mesh.get(), nullptr);
  return Mesh;
}

const char* SampleName(std::int64_t i) { return i == 0 ? "bunny.obj" : "camel.obj"; }

// The sample and size of the run's arguments, with its box.
std::unique_ptr<TQGM_BasicMesh> RunSample(benchmark::State& state, TOutbox& Box) {
  auto Mesh = LoadScaled(SampleName(state.range(0)), static_cast<float>(state.range(1)));
  Mesh->GetOutbox(Box, nullptr);
  state.SetLabel(SampleName(state.range(0)));
  return Mesh;
}

void BM_Genus0Hull(benchmark::State& state) {
  TOutbox Box;
  auto Mesh = RunSample(state, Box);
  std::int64_t Faces = 0;
  for (auto _ : state) {
    TGenus0Mesh Hull(Mesh.get(), nullptr, 0.5f, false);
    Faces = Hull.GetFaceCount();
  }
  state.counters["hull faces"] = static_cast<double>(Faces);
}
BENCHMARK(BM_Genus0Hull)->ArgsProduct({{0, 1}, {100, 200}})->Unit(benchmark::kMillisecond);

// The voxel part of the hull alone (raster plus growth of the outside).
void BM_Genus0HullVoxels(benchmark::State& state) {
  TOutbox Box;
  auto Mesh = RunSample(state, Box);
  for (auto _ : state) {
    TRaster3D Raster(Mesh.get(), nullptr, 0.5f, Box, 0, false);
    TGenus0Hull Hull(&Raster, false);
    benchmark::DoNotOptimize(Raster.Voxels.get());
  }
}
BENCHMARK(BM_Genus0HullVoxels)->ArgsProduct({{0, 1}, {100, 200}})->Unit(benchmark::kMillisecond);

void BM_SolidRaster(benchmark::State& state) {
  TOutbox Box;
  auto Mesh = RunSample(state, Box);
  for (auto _ : state) {
    TRaster3D Raster(Mesh.get(), nullptr, 0.5f, Box, 0, false);
    benchmark::DoNotOptimize(Raster.Voxels.get());
  }
}
BENCHMARK(BM_SolidRaster)->ArgsProduct({{0, 1}, {100, 200}})->Unit(benchmark::kMillisecond);

void BM_RasteriseOrientations(benchmark::State& state) {
  auto Manager = TQGM_MeshManager::Create(true);
  TQGM_MeshManagerEntry* Entry = Manager->AddMesh(LoadScaled("bunny.obj", 80.0f), nullptr, false);
  scanline::TQGM_Part Part(1, Entry, TMMatrix());
  TMeshPackingObjectDescriptionHandler Descriptions;
  TMeshPackingObjectDescription* D = Descriptions.CreateMeshDescription(&Part, false, 0, false, 0);
  const auto Threads = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    TQGA_RasterHandler Handler(0.5f);
    for (int k = 0; k < 50; ++k) {
      // Turns about z and x, spread so that no two share a rotation.
      TMMatrix M = TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(0, 0, 1), 0.125f * static_cast<float>(k));
      M.MultiplyLeft(TMMatrix::CreateRotationAxis(TMVector::CreateXYZ(1, 0, 0), 0.7f * static_cast<float>(k % 5)));
      Handler.RequestRaster(D, &M, 1, 1, true);
    }
    TQGA_MultiThreadRasterer Rasterer(Threads, 1000000000);
    Rasterer.Dispatch(&Handler);
    while (Rasterer.RunningCount() > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      Rasterer.CollectFinished();
      Rasterer.Dispatch(&Handler);
    }
    if (Rasterer.ErrorFlag) state.SkipWithError(Rasterer.ErrorText.c_str());
  }
}
BENCHMARK(BM_RasteriseOrientations)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
