// Face tree build time and closest-triangle query rate on the bunny and on
// the bunny subdivided 1-to-4 twice (75 000 and 1.2 M faces).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <vector>

#include "Geometry/bvh.h"
#include "Geometry/geom_utils.h"
#include "bench_support.h"

namespace {

using P3 = Nomo::GePoint3<float>;

// Triangle f has its corner indices in t[f] and its box in lo[3f..3f+2] and hi[3f..3f+2]. The tree
// identifies items by that same f, so t, lo and hi must stay in the same order.
struct FaceBoxes {
  std::vector<P3> v;
  std::vector<std::array<int, 3>> t;
  std::vector<float> lo, hi;
};

// Builds the triangles and boxes for a level on first request, outside the timed loops. A std::map
// does not move its elements, so references handed out earlier stay valid when another level is
// added.
const FaceBoxes& boxes(int levels) {
  static std::map<int, FaceBoxes> cache;
  auto it = cache.find(levels);
  if (it != cache.end()) return it->second;
  const auto& mesh = benchsupport::sample("bunny.obj", levels);
  FaceBoxes b;
  for (const auto& p : mesh.vertices) b.v.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  // Splits each polygon into a fan around its first corner: a quad (a, b, c, d) gives (a, b, c)
  // and (a, c, d). Writing i + 1 < size rather than subtracting from the unsigned size makes an
  // empty face yield nothing.
  for (const auto& f : mesh.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) b.t.push_back({f[0], f[i], f[i + 1]});
  for (const auto& tri : b.t)
    for (int k = 0; k < 3; ++k) {
      b.lo.push_back(std::min({b.v[tri[0]][k], b.v[tri[1]][k], b.v[tri[2]][k]}));
      b.hi.push_back(std::max({b.v[tri[0]][k], b.v[tri[1]][k], b.v[tri[2]][k]}));
    }
  return cache.emplace(levels, std::move(b)).first->second;
}

void BM_BvhBuild(benchmark::State& state) {
  const FaceBoxes& b = boxes(static_cast<int>(state.range(0)));
  const int n = static_cast<int>(b.t.size());
  // The tree lives for one iteration, so its destruction is timed along with its construction.
  for (auto _ : state) {
    Nomo::BVH tree(n, b.lo.data(), b.hi.data(), 5);
    benchmark::DoNotOptimize(tree.num_nodes());
  }
  state.counters["faces"] = n;
  state.counters["faces/s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BvhClosestPoint(benchmark::State& state) {
  const FaceBoxes& b = boxes(static_cast<int>(state.range(0)));
  const int n = static_cast<int>(b.t.size());
  // Built once before the loop, with the same last argument as in BM_BvhBuild, so that only
  // queries are timed, on the same kind of tree.
  Nomo::BVH tree(n, b.lo.data(), b.hi.data(), 5);
  P3 lo, hi;
  Nomo::GeomUtils::bounding_box(static_cast<int>(b.v.size()), b.v.data(), lo, hi);
  std::mt19937 rng(1);
  std::vector<P3> queries(4096);
  // The box is widened by a tenth of its extent on either side, so an axis running from 0 to 2 is
  // sampled from -0.2 to 2.2. The fixed seed repeats the same points in every run.
  for (auto& q : queries)
    for (int k = 0; k < 3; ++k)
      q[k] = std::uniform_real_distribution<float>(lo[k] - 0.1f * (hi[k] - lo[k]), hi[k] + 0.1f * (hi[k] - lo[k]))(rng);
  std::size_t i = 0;
  for (auto _ : state) {
    // Cycles through the prepared points, so iteration 4097 reuses the first one and no random
    // numbers are drawn while timing.
    const P3& p = queries[i++ % queries.size()];
    const float q[3] = {p.x, p.y, p.z};
    double best = std::numeric_limits<double>::infinity();
    int face = -1;
    // The callback receives the current bound by reference and lowers it only for a strictly
    // nearer triangle, so the first of several equally near faces is kept. Starting from infinity
    // lets the first finite distance in.
    tree.closest_item_search(q, best, [&](int f, double& bst) {
      P3 c;
      const auto& t = b.t[static_cast<std::size_t>(f)];
      double d = Nomo::GeomUtils::closest_point_on_triangle(p, b.v[t[0]], b.v[t[1]], b.v[t[2]], c);
      if (d < bst) bst = d, face = f;
    });
    benchmark::DoNotOptimize(face);
  }
  state.counters["faces"] = n;
  state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BvhBuild)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BvhClosestPoint)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
