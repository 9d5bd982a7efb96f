// Outer offset of the bunny (scaled by 100) by 1% of its diagonal on a grid
// of diagonal / 256, beside OpenVDB's level set round trip at the same offset
// and voxel size when OpenVDB is installed (single thread).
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
#include <tbb/global_control.h>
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

void BM_OuterOffset(benchmark::State& state) {
  const Setting& s = Bunny();
  const float t = static_cast<float>(s.diagonal * 0.01), cell = static_cast<float>(s.diagonal / 256);
  for (auto _ : state) {
    auto mesh = BunnyMesh();
    TShellCalculation shell(t, 2, false);
    shell.PrepareRawOffset(mesh.get(), nullptr, nullptr, TCancelQuery());
    auto result = shell.Calculate(cell, false, 4, nullptr, TCancelQuery());
    state.counters["faces"] = result->GetFaceCount();
  }
}
BENCHMARK(BM_OuterOffset)->Unit(benchmark::kMillisecond);

#ifdef LUMETRA_BENCH_OPENVDB
void BM_OpenVDBLevelSetRoundTrip(benchmark::State& state) {
  openvdb::initialize();
  tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
  const Setting& s = Bunny();
  const double t = s.diagonal * 0.01, cell = s.diagonal / 256;
  std::vector<openvdb::Vec3s> points;
  for (std::size_t i = 0; i < s.points.size(); i += 3) points.emplace_back(s.points[i], s.points[i + 1], s.points[i + 2]);
  std::vector<openvdb::Vec3I> triangles;
  for (std::size_t i = 0; i < s.triangles.size(); i += 3)
    triangles.emplace_back(s.triangles[i], s.triangles[i + 1], s.triangles[i + 2]);
  auto transform = openvdb::math::Transform::createLinearTransform(cell);
  for (auto _ : state) {
    auto grid = openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*transform, points, triangles,
                                                                   static_cast<float>(t / cell + 3));
    std::vector<openvdb::Vec3s> outPoints;
    std::vector<openvdb::Vec3I> outTriangles;
    std::vector<openvdb::Vec4I> outQuads;
    openvdb::tools::volumeToMesh(*grid, outPoints, outTriangles, outQuads, t);
    state.counters["faces"] = static_cast<double>(outTriangles.size() + 2 * outQuads.size());
  }
}
BENCHMARK(BM_OpenVDBLevelSetRoundTrip)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
