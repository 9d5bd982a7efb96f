// Smallest outbox ("Volume") of the tests/data samples and of the bunny
// subdivided to 1.2 M faces, beside CGAL's oriented_bounding_box on the same
// points in the same run (when CGAL is present). Each iteration times both;
// the counters give the box volumes and their ratios (ours / CGAL's).
// Goal: volume at most 1.01 x CGAL's at no more than its time.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Unit_OutboxMinimizer.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "bench_support.h"

#ifdef WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/optimal_bounding_box.h>
#endif

namespace {

struct TSample {
  const char* name;
  int levels;
};

constexpr TSample kSamples[] = {{"anchor.obj", 0}, {"bunny.obj", 0},   {"camel.obj", 0}, {"cow.obj", 0},
                                {"elephant.obj", 0}, {"fandisk.obj", 0}, {"holes.obj", 0}, {"bunny.obj", 2}};

std::unique_ptr<TQGM_BasicMesh> Build(const testsupport::SampleMesh& sample) {
  TMeshBuilder builder;
  std::vector<TMeshBuilderVertex*> vertices;
  for (const auto& v : sample.vertices) {
    TMeshBuilderVertex* b = builder.AddVertex();
    b->x = static_cast<float>(v[0]);
    b->y = static_cast<float>(v[1]);
    b->z = static_cast<float>(v[2]);
    vertices.push_back(b);
  }
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
      TMeshBuilderFace* b = builder.AddFace();
      b->Vertex[0] = vertices[static_cast<std::size_t>(f[0])];
      b->Vertex[1] = vertices[static_cast<std::size_t>(f[i])];
      b->Vertex[2] = vertices[static_cast<std::size_t>(f[i + 1])];
      b->UserData = nullptr;
    }
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(mesh.get(), nullptr);
  return mesh;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Volume of the minimised outbox of the mesh (the mesh is left unchanged).
double OurVolume(TQGM_BasicMesh& mesh) {
  auto placed = TQGM_PlacedMesh::Create(&mesh);
  TOutboxMinimizer::MinimizeOutbox(*placed, 0, false);
  TOutbox b;
  placed->GetOutbox(b);
  return static_cast<double>(TOutboxFunctons::Volume(b));
}

#ifdef WITH_CGAL
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

double CgalVolume(const std::vector<Kernel::Point_3>& points) {
  std::array<Kernel::Point_3, 8> corners;
  CGAL::oriented_bounding_box(points, corners);
  // Corners in the order of an iso-cuboid: 1, 3 and 5 are the neighbours of 0.
  auto edge = [&](int i) { return std::sqrt(CGAL::to_double(CGAL::squared_distance(corners[0], corners[i]))); };
  return edge(1) * edge(3) * edge(5);
}
#endif

void BM_MinimizeVolume(benchmark::State& state) {
  const TSample& s = kSamples[state.range(0)];
  const auto& sample = benchsupport::sample(s.name, s.levels);
  auto mesh = Build(sample);
#ifdef WITH_CGAL
  std::vector<Kernel::Point_3> points;
  for (std::int32_t i = 0; i < mesh->GetNodeCount(); ++i) {
    const TQGM_Node* n = mesh->GetNode(i);
    points.emplace_back(n->x, n->y, n->z);
  }
#endif
  double ours = 0, oursTime = 0, theirs = 0, theirsTime = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ours = OurVolume(*mesh);
    oursTime += Seconds(start);
#ifdef WITH_CGAL
    state.PauseTiming();
    start = std::chrono::steady_clock::now();
    theirs = CgalVolume(points);
    theirsTime += Seconds(start);
    state.ResumeTiming();
#endif
  }
  state.SetLabel(std::string(s.name) + (s.levels > 0 ? " x" + std::to_string(s.levels) + " subdivided" : ""));
  state.counters["faces"] = static_cast<double>(mesh->GetFaceCount());
  state.counters["volume"] = ours;
  if (theirsTime > 0) {
    state.counters["cgal_volume"] = theirs;
    state.counters["volume_ratio"] = ours / theirs;
    state.counters["time_ratio"] = oursTime / theirsTime;
  }
}

}  // namespace

BENCHMARK(BM_MinimizeVolume)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
