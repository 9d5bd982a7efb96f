// Collision checks of two placed bunnies: the sample (75 k faces) and the
// sample subdivided twice (1.2 M faces), the copy moved along x by 0.5 %,
// 5 % and 50 % of the bunny's width (all three overlap; the nearer the copy,
// the more leaf pairs are tested before a crossing is met). "First" builds both trees and checks once; "Repeated" keeps the
// trees and changes the copy's matrix before every check. Beside them, when
// present, FCL's BVHModel<OBBRSS>: building both models plus one collide,
// and collide alone after a new transform.
// Args: subdivision levels, offset in tenths of a percent.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "Unit_OBBPacker.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "bench_support.h"

#ifdef HAVE_FCL
#include <fcl/fcl.h>
#endif

namespace {

struct Sample {
  std::unique_ptr<TQGM_BasicMesh> Mesh;
  float Width = 0.0f;
};

const Sample& Bunny(int levels) {
  static std::map<int, Sample> cache;
  auto it = cache.find(levels);
  if (it != cache.end()) return it->second;
  const testsupport::SampleMesh& m = benchsupport::sample("bunny.obj", levels);
  TMeshBuilder builder;
  builder.Reserve(static_cast<std::int64_t>(m.faces.size()));
  for (const auto& f : m.faces) {
    TSTLFacet facet{};
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) facet.Vertex[k][i] = static_cast<float>(m.vertices[f[k]][i]);
    builder.AddSTLFacet(facet, nullptr);
  }
  Sample s;
  s.Mesh = std::make_unique<TQGM_BasicMesh>();
  builder.BuildMesh(s.Mesh.get(), nullptr);
  TOutbox box;
  s.Mesh->GetOutbox(box, nullptr);
  s.Width = box.Upper[0] - box.Lower[0];
  return cache.emplace(levels, std::move(s)).first->second;
}

float OffsetOf(const benchmark::State& state, const Sample& s) {
  return s.Width * static_cast<float>(state.range(1)) / 1000.0f;
}

void Report(benchmark::State& state, const Sample& s, bool collides) {
  state.counters["faces"] = static_cast<double>(s.Mesh->GetFaceCount());
  state.counters["collides"] = collides ? 1 : 0;
}

void BM_OBBChecker_First(benchmark::State& state) {
  const Sample& s = Bunny(static_cast<int>(state.range(0)));
  const TMMatrix moved = TMMatrix::CreateTranslation(OffsetOf(state, s), 0, 0);
  bool collides = false;
  for (auto _ : state) {
    TOBBPackerState checker;
    checker.UpdateItem(s.Mesh.get(), TMMatrix(), 0, false);
    checker.UpdateItem(s.Mesh.get(), moved, 1, false);
    collides = checker.CheckCollisions(TOBBPackerState::kSceneDistance);
    benchmark::DoNotOptimize(collides);
  }
  Report(state, s, collides);
}

void BM_OBBChecker_Repeated(benchmark::State& state) {
  const Sample& s = Bunny(static_cast<int>(state.range(0)));
  const float offset = OffsetOf(state, s);
  // Two placements at the same distance, alternated so that every check
  // sees a changed matrix.
  const TMMatrix placements[2] = {TMMatrix::CreateTranslation(offset, 0, 0),
                                  TMMatrix::CreateTranslation(0, 0, offset)};
  TOBBPackerState checker;
  checker.UpdateItem(s.Mesh.get(), TMMatrix(), 0, false);
  checker.UpdateItem(s.Mesh.get(), placements[0], 1, false);
  checker.CheckCollisions(TOBBPackerState::kSceneDistance);
  bool collides = false;
  int turn = 0;
  for (auto _ : state) {
    checker.MarkAllItemsUnused();
    checker.UpdateItem(s.Mesh.get(), TMMatrix(), 0, false);
    checker.UpdateItem(s.Mesh.get(), placements[++turn % 2], 1, false);
    checker.RemoveUnusedItems();
    collides = checker.CheckCollisions(TOBBPackerState::kSceneDistance);
    benchmark::DoNotOptimize(collides);
  }
  Report(state, s, collides);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int levels : {0, 2})
    for (int tenths : {5, 50, 500}) b->Args({levels, tenths});
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_OBBChecker_First)->Apply(Sizes);
BENCHMARK(BM_OBBChecker_Repeated)->Apply(Sizes);

#ifdef HAVE_FCL
using TModel = fcl::BVHModel<fcl::OBBRSSd>;

std::shared_ptr<TModel> FclModel(int levels) {
  const testsupport::SampleMesh& m = benchsupport::sample("bunny.obj", levels);
  std::vector<fcl::Vector3d> points;
  points.reserve(m.vertices.size());
  for (const auto& v : m.vertices) points.emplace_back(v[0], v[1], v[2]);
  std::vector<fcl::Triangle> triangles;
  triangles.reserve(m.faces.size());
  for (const auto& f : m.faces) triangles.emplace_back(f[0], f[1], f[2]);
  auto model = std::make_shared<TModel>();
  model->beginModel();
  model->addSubModel(points, triangles);
  model->endModel();
  return model;
}

fcl::Transform3d Moved(double x, double z) {
  fcl::Transform3d t = fcl::Transform3d::Identity();
  t.translation() = fcl::Vector3d(x, 0, z);
  return t;
}

bool FclCollide(const fcl::CollisionObjectd& a, const fcl::CollisionObjectd& b) {
  fcl::CollisionRequestd request;
  fcl::CollisionResultd result;
  fcl::collide(&a, &b, request, result);
  return result.isCollision();
}

void BM_FCL_First(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const Sample& s = Bunny(levels);
  const double offset = OffsetOf(state, s);
  bool collides = false;
  for (auto _ : state) {
    fcl::CollisionObjectd a(FclModel(levels), fcl::Transform3d::Identity());
    fcl::CollisionObjectd b(FclModel(levels), Moved(offset, 0));
    collides = FclCollide(a, b);
    benchmark::DoNotOptimize(collides);
  }
  Report(state, s, collides);
}

void BM_FCL_Repeated(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  const Sample& s = Bunny(levels);
  const double offset = OffsetOf(state, s);
  const std::shared_ptr<TModel> model = FclModel(levels);
  fcl::CollisionObjectd a(model, fcl::Transform3d::Identity());
  fcl::CollisionObjectd b(model, Moved(offset, 0));
  bool collides = false;
  int turn = 0;
  for (auto _ : state) {
    b.setTransform(++turn % 2 == 0 ? Moved(offset, 0) : Moved(0, offset));
    b.computeAABB();
    collides = FclCollide(a, b);
    benchmark::DoNotOptimize(collides);
  }
  Report(state, s, collides);
}
BENCHMARK(BM_FCL_First)->Apply(Sizes);
BENCHMARK(BM_FCL_Repeated)->Apply(Sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
