// Convex hull of 10^5 and 10^6 random points in a 200 x 200 square (one
// thread), beside qhull's 2D hull of the same points when present.
// Counters: hull vertices, points filed after the extremes' filter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "Unit_GrahamScan.h"

#ifdef HAVE_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace {

// Times the convex hull of random points with TConvexHullCalculator and, when present, with qhull.
// RandomPoints() keeps a single buffer of x, y pairs and refills it from a fixed seed when the
// size changes, so both sides get the same points, but a reference held across a call with another
// size sees new contents.
const std::vector<float>& RandomPoints(std::int64_t n) {
  static std::vector<float> P;
  if (static_cast<std::int64_t>(P.size()) != 2 * n) {
    std::mt19937 Random(42);
    std::uniform_real_distribution<float> Coord(-100, 100);
    P.resize(static_cast<std::size_t>(2 * n));
    for (float& v : P) v = Coord(Random);
  }
  return P;
}

void BM_GrahamScan_Random(benchmark::State& state) {
  const std::vector<float>& P = RandomPoints(state.range(0));
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::int32_t Vertices = 0, Filed = 0;
  for (auto _ : state) {
    // A new calculator for every pass, so that adding the points is timed along with Calculate().
    TConvexHullCalculator Hull(n);
    for (std::int32_t i = 0; i < n; ++i) Hull.AddPoint(P[2 * i], P[2 * i + 1]);
    Hull.Calculate();
    Vertices = Hull.HullCount;
    Filed = Hull.Points.Count();
  }
  state.counters["vertices"] = Vertices;
  state.counters["filed"] = Filed;
}
BENCHMARK(BM_GrahamScan_Random)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

#ifdef HAVE_QHULL
void BM_Qhull_Random(benchmark::State& state) {
  const std::vector<float>& P = RandomPoints(state.range(0));
  // Widened to qhull's coordinate type once, outside the timed loop.
  std::vector<coordT> Coords(P.begin(), P.end());
  const auto n = static_cast<int>(state.range(0));
  int Vertices = 0;
  char Flags[] = "qhull";
  for (auto _ : state) {
    qhT Context;
    qhT* qh = &Context;
    qh_zero(qh, stderr);
    // False tells qhull that the coordinates are not its own to free, so the vector can serve
    // every pass.
    const int Code = qh_new_qhull(qh, 2, n, Coords.data(), False, Flags, nullptr, stderr);
    if (Code == 0) Vertices = qh->num_vertices;
    // Frees the long memory blocks only; qh_memfreeshort must follow to release the short ones.
    qh_freeqhull(qh, !qh_ALL);
    int CurLong = 0, TotLong = 0;
    qh_memfreeshort(qh, &CurLong, &TotLong);
  }
  state.counters["vertices"] = Vertices;
}
BENCHMARK(BM_Qhull_Random)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
BENCHMARK_MAIN();
