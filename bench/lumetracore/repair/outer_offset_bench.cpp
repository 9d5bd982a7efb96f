// Outer offset of the bunny (scaled by 100) by 1% of its diagonal on a grid
// of diagonal / 256, beside OpenVDB's level set round trip at the same offset
// and voxel size when OpenVDB is installed (single thread). With OpenVDB the
// OpenVDB benchmark also reports, untimed, the largest distance between the
// two surfaces (each one's vertices against the other's distance field, on a
// grid of cell / 4, read up to two cells) and each surface's largest
// deviation from the exact offset distance to the input, in model units.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_ShellCalculation.h"
#include "bench_support.h"

#ifdef LUMETRA_BENCH_OPENVDB
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <openvdb/tools/Interpolation.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <unordered_map>

#include "Unit_QGM_Mesh.h"
#endif

namespace {

struct Setting {
  std::vector<float> points;  // scaled by 100
  std::vector<int> triangles;
  double diagonal = 0;
};

const Setting& Bunny() {
  static const Setting s = [] {
    Setting r;
    const auto& m = benchsupport::sample("bunny.obj");
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    for (const auto& v : m.vertices)
      for (int a = 0; a < 3; ++a) {
        r.points.push_back(static_cast<float>(v[a] * 100));
        lo[a] = std::min(lo[a], static_cast<double>(v[a] * 100));
        hi[a] = std::max(hi[a], static_cast<double>(v[a] * 100));
      }
    for (const auto& f : m.faces)
      for (std::size_t i = 1; i + 1 < f.size(); ++i) r.triangles.insert(r.triangles.end(), {f[0], f[i], f[i + 1]});
    r.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));
    return r;
  }();
  return s;
}

std::unique_ptr<TQGM_BasicMesh> BunnyMesh() {
  const Setting& s = Bunny();
  TMeshBuilder builder;
  std::vector<TMeshBuilderVertex*> vertices;
  for (std::size_t i = 0; i < s.points.size() / 3; ++i) {
    TMeshBuilderVertex* v = builder.AddVertex();
    *v = {s.points[3 * i], s.points[3 * i + 1], s.points[3 * i + 2], static_cast<std::int32_t>(i)};
    vertices.push_back(v);
  }
  for (std::size_t t = 0; t < s.triangles.size(); t += 3) {
    TMeshBuilderFace* f = builder.AddFace();
    for (int k = 0; k < 3; ++k) f->Vertex[k] = vertices[static_cast<std::size_t>(s.triangles[t + k])];
    f->UserData = nullptr;
  }
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(mesh.get(), nullptr);
  return mesh;
}

std::unique_ptr<TQGM_BasicMesh> OuterOffset() {
  const Setting& s = Bunny();
  const float t = static_cast<float>(s.diagonal * 0.01), cell = static_cast<float>(s.diagonal / 256);
  auto mesh = BunnyMesh();
  TShellCalculation shell(t, 2, false);
  shell.PrepareRawOffset(mesh.get(), nullptr, nullptr, TCancelQuery());
  return shell.Calculate(cell, false, 4, nullptr, TCancelQuery());
}

void BM_OuterOffset(benchmark::State& state) {
  for (auto _ : state) {
    auto result = OuterOffset();
    state.counters["faces"] = result->GetFaceCount();
  }
}
BENCHMARK(BM_OuterOffset)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_OPENVDB
struct TSurface {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  std::vector<openvdb::Vec4I> quads;
};

TSurface FromMesh(TQGM_BasicMesh& mesh) {
  TSurface r;
  std::unordered_map<const TQGM_Node*, unsigned> index;
  for (std::int32_t i = 0; i < mesh.GetFaceCount(); ++i) {
    const TQGM_Face* face = mesh.GetFace(i);
    if (!QGM_IsFaceValid(face)) continue;
    unsigned corner[3];
    const TQGM_FaceNodes nodes = QGM_GetFaceNodes(face);
    for (int k = 0; k < 3; ++k) {
      auto [it, added] = index.try_emplace(nodes[static_cast<std::size_t>(k)], static_cast<unsigned>(r.points.size()));
      if (added) r.points.emplace_back(nodes[static_cast<std::size_t>(k)]->x, nodes[static_cast<std::size_t>(k)]->y,
                                       nodes[static_cast<std::size_t>(k)]->z);
      corner[k] = it->second;
    }
    r.triangles.emplace_back(corner[0], corner[1], corner[2]);
  }
  return r;
}

TSurface Input() {
  const Setting& s = Bunny();
  TSurface r;
  for (std::size_t i = 0; i < s.points.size(); i += 3) r.points.emplace_back(s.points[i], s.points[i + 1], s.points[i + 2]);
  for (std::size_t i = 0; i < s.triangles.size(); i += 3)
    r.triangles.emplace_back(s.triangles[i], s.triangles[i + 1], s.triangles[i + 2]);
  return r;
}

TSurface OpenVDBOffset(const TSurface& input, double t, double cell) {
  auto transform = openvdb::math::Transform::createLinearTransform(cell);
  auto grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*transform, input.points, input.triangles,
                                                                 static_cast<float>(t / cell + 3));
  TSurface r;
  openvdb::tools::volumeToMesh(*grid, r.points, r.triangles, r.quads, t);
  return r;
}

// The largest value of To's unsigned distance field (voxel Voxel) at the
// vertices of From, minus Offset, in absolute value.
double LargestDistance(const TSurface& from, const TSurface& to, double voxel, double band, double offset) {
  auto transform = openvdb::math::Transform::createLinearTransform(voxel);
  auto field = openvdb::tools::meshToUnsignedDistanceField<openvdb::FloatGrid>(*transform, to.points, to.triangles,
                                                                                to.quads, static_cast<float>(band / voxel));
  openvdb::tools::GridSampler<openvdb::FloatGrid, openvdb::tools::BoxSampler> sampler(*field);
  double largest = 0;
  for (const auto& p : from.points)
    largest = std::max(largest, std::fabs(static_cast<double>(sampler.wsSample(openvdb::Vec3d(p))) - offset));
  return largest;
}

void BM_OpenVDBLevelSetRoundTrip(benchmark::State& state) {
  openvdb::initialize();
  tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  const Setting& s = Bunny();
  const double t = s.diagonal * 0.01, cell = s.diagonal / 256;
  const TSurface input = Input();
  for (auto _ : state) {
    const TSurface out = OpenVDBOffset(input, t, cell);
    state.counters["faces"] = static_cast<double>(out.triangles.size() + 2 * out.quads.size());
  }
  // Untimed: how far apart the two surfaces lie, and how far each strays
  // from the exact offset (distance t from the input).
  const TSurface vdb = OpenVDBOffset(input, t, cell);
  auto result = OuterOffset();
  const TSurface ours = FromMesh(*result);
  const double voxel = cell / 4;
  state.counters["cell"] = cell;
  state.counters["max_dist_ours_to_vdb"] = LargestDistance(ours, vdb, voxel, 2 * cell, 0.0);
  state.counters["max_dist_vdb_to_ours"] = LargestDistance(vdb, ours, voxel, 2 * cell, 0.0);
  state.counters["max_offset_error_ours"] = LargestDistance(ours, input, voxel, t + 2 * cell, t);
  state.counters["max_offset_error_vdb"] = LargestDistance(vdb, input, voxel, t + 2 * cell, t);
}
BENCHMARK(BM_OpenVDBLevelSetRoundTrip)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
