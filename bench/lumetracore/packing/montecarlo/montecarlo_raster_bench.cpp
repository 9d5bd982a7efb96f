// Surface voxels of the bunny (tests/data/bunny.obj, 75 k faces, and the same
// subdivided twice, 1.2 M faces) at 128, 256 and 512 voxels across its
// width, on one thread: the mesh rasteriser (adjustment included) and,
// apart, the shell maker at 2 voxels. Beside them, when present, OpenVDB's
// mesh-to-volume narrow band (3 voxels each side) limited to one thread.
// Goal: the surface raster at least as fast as OpenVDB's one-thread band.
// Counters: listed voxels (ours), active voxels (OpenVDB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_MeshRasterizer.h"
#include "Unit_MonteCarloPackerShellMaker.h"
#include "Unit_QGM_MeshBuilder.h"
#include "bench_support.h"

#ifdef HAVE_OPENVDB
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#ifdef HAVE_TBB
#include <tbb/global_control.h>
#endif
#endif

namespace {

// The bunny after `Levels` 1-to-4 subdivisions, built once per level.
TQGM_BasicMesh& Bunny(int Levels) {
  // One slot per level, filled on first use and kept until the program ends, so the runs at
  // different voxel counts share one mesh and its build stays out of their timed loops. Levels
  // indexes the array directly and must be 0, 1 or 2; the benchmarks here ask for 0 and 2. The
  // fill takes no lock.
  static std::unique_ptr<TQGM_BasicMesh> meshes[3];
  std::unique_ptr<TQGM_BasicMesh>& mesh = meshes[Levels];
  if (mesh) return *mesh;
  const testsupport::SampleMesh& sample = benchsupport::sample("bunny.obj", Levels);
  TMeshBuilder builder;
  std::vector<TMeshBuilderVertex*> vertices;
  for (const auto& v : sample.vertices) {
    TMeshBuilderVertex* b = builder.AddVertex();
    b->x = static_cast<float>(v[0]);
    b->y = static_cast<float>(v[1]);
    b->z = static_cast<float>(v[2]);
    vertices.push_back(b);
  }
  // Fans each polygon from its first corner: a quad (a, b, c, d) becomes (a, b, c) and (a, c, d),
  // n corners give n - 2 triangles, and a face with fewer than three corners adds none.
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      TMeshBuilderFace* b = builder.AddFace();
      b->Vertex[0] = vertices[static_cast<std::size_t>(f[0])];
      b->Vertex[1] = vertices[static_cast<std::size_t>(f[i])];
      b->Vertex[2] = vertices[static_cast<std::size_t>(f[i + 1])];
      b->UserData = nullptr;
    }
  mesh = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(mesh.get(), nullptr);
  return *mesh;
}

// Only the x extent counts: a mesh 64 units wide at Across = 128 gets voxels of 0.5, and a longer
// y or z side spans more than 128 of them.
float VoxelSizeFor(TQGM_BasicMesh& Mesh, std::int64_t Across) {
  TOutbox box;
  Mesh.GetOutbox(box, nullptr);
  return (box.Upper[0] - box.Lower[0]) / static_cast<float>(Across);
}

void Label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "75k faces" : "1.2M faces");
}

void BM_MeshRasterizer_BunnySurface(benchmark::State& state) {
  TQGM_BasicMesh& mesh = Bunny(static_cast<int>(state.range(0)));
  const float voxel = VoxelSizeFor(mesh, state.range(1));
  std::int64_t voxels = 0;
  for (auto _ : state) {
    // Created inside the loop so that every iteration starts from a new placed mesh and its cost
    // is part of the measured time.
    auto placed = TQGM_PlacedMesh::Create(&mesh);
    auto list = TMeshRasterizer::RasterizePlacedMesh(placed.get(), voxel, 0.0f);
    voxels = list->Count();
    benchmark::DoNotOptimize(list.get());
  }
  state.counters["voxels"] = static_cast<double>(voxels);
  Label(state);
}
BENCHMARK(BM_MeshRasterizer_BunnySurface)
    ->ArgsProduct({{0, 2}, {128, 256, 512}})
    ->Unit(benchmark::kMillisecond);

void BM_ShellMaker_BunnyShell(benchmark::State& state) {
  TQGM_BasicMesh& mesh = Bunny(static_cast<int>(state.range(0)));
  const float voxel = VoxelSizeFor(mesh, state.range(1));
  const float distance = 2.0f * voxel;
  auto placed = TQGM_PlacedMesh::Create(&mesh);
  // With distance at two voxels, the last argument comes to three, one voxel more than the shell
  // reaches.
  auto part = TMeshRasterizer::RasterizePlacedMesh(placed.get(), voxel, distance + voxel);
  const TOutbox wide{{-1e30f, -1e30f, -1e30f, 1}, {1e30f, 1e30f, 1e30f, 1}};
  std::int64_t voxels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // MakeShell works on the list it is given, so each iteration needs a fresh one. It is refilled
    // from part, which stays as rasterised, on its own copy of the voxelized space and with the
    // timer paused, leaving only MakeShell in the measurement.
    TVoxelList list(TVoxelizedSpace::CreateCopy(*part->GetVoxelizedSpace()).release(), true);
    for (std::int32_t k = 0; k < part->Count(); ++k) list.AddVoxel(part->GetVoxel(k));
    state.ResumeTiming();
    TShellMaker::MakeShell(&list, distance, wide);
    voxels = list.Count();
  }
  state.counters["voxels"] = static_cast<double>(voxels);
  Label(state);
}
BENCHMARK(BM_ShellMaker_BunnyShell)->ArgsProduct({{0, 2}, {128, 256, 512}})->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENVDB
void BM_OpenVDB_BunnyNarrowBand(benchmark::State& state) {
  openvdb::initialize();
#ifdef HAVE_TBB
  // The limit holds only while this object lives, so it must stay in scope until the timed loop is
  // over.
  tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
#endif
  TQGM_BasicMesh& mesh = Bunny(static_cast<int>(state.range(0)));
  const float voxel = VoxelSizeFor(mesh, state.range(1));
  // The adapter takes points in index space (voxel units).
  std::vector<openvdb::Vec3s> points;
  // Points are stored in node order because the triangles below refer to them by node tag; the two
  // match only while GetNode(i) carries tag i.
  for (std::int32_t i = 0; i < mesh.GetNodeCount(); ++i) {
    const TQGM_Node* n = mesh.GetNode(i);
    points.emplace_back(n->x / voxel, n->y / voxel, n->z / voxel);
  }
  std::vector<openvdb::Vec3I> triangles;
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_Face* f = mesh.GetFace(i);
    if (!QGM_IsFaceValid(f)) continue;
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(f);
    triangles.emplace_back(nodes[0]->tag, nodes[1]->tag, nodes[2]->tag);
  }
  // Undoes the division above: with voxel 0.5, a node at x = 3 is passed as 6, and the transform
  // maps index 6 back to 3.
  auto transform = openvdb::math::Transform::createLinearTransform(voxel);
  openvdb::Index64 active = 0;
  for (auto _ : state) {
    openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec3I> adapter(points, triangles);
    auto grid = openvdb::tools::meshToVolume<openvdb::FloatGrid>(adapter, *transform, 3.0f, 3.0f);
    benchmark::DoNotOptimize(grid.get());
    active = grid->activeVoxelCount();
  }
  state.counters["active"] = static_cast<double>(active);
  Label(state);
}
BENCHMARK(BM_OpenVDB_BunnyNarrowBand)
    ->ArgsProduct({{0, 2}, {128, 256, 512}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
BENCHMARK_MAIN();
