// Throughput of the per-face geometry kernels on the bunny sample and its
// subdivisions (each level has four times the faces): ray-triangle tests,
// point-segment distances, point transforms and box growth.
#include <benchmark/benchmark.h>

#include <vector>

#include "Unit_Matrix.h"
#include "bench_support.h"

namespace {

struct Triangles {
  std::vector<TVector3f> corners;  // three per face
};

const Triangles& Sample(int levels) {
  static std::map<int, Triangles> cache;
  auto it = cache.find(levels);
  if (it != cache.end()) return it->second;
  const auto& mesh = benchsupport::sample("bunny.obj", levels);
  Triangles t;
  for (const auto& f : mesh.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i)
      for (int c : {f[0], f[i], f[i + 1]}) {
        const auto& v = mesh.vertices[c];
        t.corners.push_back(Vector3fFromDoubles(v.data()));
      }
  return cache.emplace(levels, std::move(t)).first->second;
}

// One ray per face, from above through the face's centroid.
void BM_IntersectRayTriangle(benchmark::State& state) {
  const auto& t = Sample(static_cast<int>(state.range(0)));
  const std::size_t faces = t.corners.size() / 3;
  for (auto _ : state) {
    int hits = 0;
    for (std::size_t f = 0; f < faces; ++f) {
      const TVector3f& a = t.corners[3 * f];
      const TVector3f& b = t.corners[3 * f + 1];
      const TVector3f& c = t.corners[3 * f + 2];
      const TMRay ray{TMVector((a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3 + 1.0f, (a[2] + b[2] + c[2]) / 3),
                      TMVector(0.01f, -1.0f, 0.02f)};
      float param;
      std::int32_t corner;
      hits += IntersectRayTriangle(ray, a, b, c, param, corner) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * faces));
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_IntersectRayTriangle)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// Distance of the next face's first corner to every face edge.
void BM_PointSegmentDistance(benchmark::State& state) {
  const auto& t = Sample(static_cast<int>(state.range(0)));
  const std::size_t n = t.corners.size();
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < n; ++i) {
      TVector3f closest;
      float d;
      PointSegmentDistance3f(t.corners[i], t.corners[i + 1], t.corners[i + 3], closest, d);
      sum += d;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_PointSegmentDistance)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// Bounding box of all corners placed by a matrix.
void BM_OutboxOfPlacedPoints(benchmark::State& state) {
  const auto& t = Sample(static_cast<int>(state.range(0)));
  TMMatrix m = TMMatrix::CreateRotationXYZAngle(1, 2, 3, 0.4f);
  m.AddTranslation(10, 20, 30);
  for (auto _ : state) {
    TMOutbox box;
    for (const auto& p : t.corners) box.AddPoint(p[0], p[1], p[2], &m);
    TOutbox b;
    box.GetOutbox(b);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.corners.size()));
}
BENCHMARK(BM_OutboxOfPlacedPoints)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
