// The sweep with windings of the contour graph (the bulk of a contour union)
// on the polygon sets of the contour booleans, on a 0.001 grid: random
// overlapping 64-gons (size sweep up to 10 000) and a self-intersecting star
// of about 100 000 points wound three times (point counts prime to 3, so no
// two points meet). Only the intersection and the split are timed; the graph
// is rebuilt outside the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Unit_GraphContainer.h"
#include "Unit_LineSegIntxn.h"

namespace {

using Contour = std::vector<std::pair<std::int64_t, std::int64_t>>;

// n random star-shaped 64-gons of radius 0.5 to 1.5 mm over a square about
// three layers deep.
std::vector<Contour> RandomPolygons(int n) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double side = std::sqrt(n * 3.14159 / 3.0) * 1000.0;  // grid units
  std::vector<Contour> out;
  for (int i = 0; i < n; ++i) {
    const double cx = unit(rng) * side, cy = unit(rng) * side, r = 500.0 + unit(rng) * 1000.0;
    Contour c;
    for (int k = 0; k < 64; ++k) {
      const double a = 2 * M_PI * (k + 0.8 * unit(rng)) / 64, rr = r * (0.6 + 0.4 * unit(rng));
      c.push_back({std::llround(cx + rr * std::cos(a)), std::llround(cy + rr * std::sin(a))});
    }
    out.push_back(std::move(c));
  }
  return out;
}

// A spiky star of n points going three times around, radius 50 mm.
std::vector<Contour> Star(int n) {
  Contour c;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * 3.0 * i / n, r = (i % 2 ? 30000.0 : 50000.0);
    c.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
  }
  return {c};
}

void Build(TGraphContainer& g, const std::vector<Contour>& contours) {
  for (const Contour& c : contours) {
    std::vector<std::uint32_t> ids;
    for (auto [x, y] : c) {
      std::uint32_t id;
      g.AddPoint(id, GraphInteger(x), GraphInteger(y), -1);
      ids.push_back(id);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::uint32_t a = ids[i], b = ids[(i + 1) % ids.size()], line;
      if (a != b) g.AddLine(line, a, b);
    }
  }
  g.SetPointTreeEnabled(false);
  g.ComputeAllLineDeltas();
}

void RunSweep(benchmark::State& state, const std::vector<Contour>& contours) {
  std::int64_t lines = 0, edges = 0;
  for (const Contour& c : contours) edges += static_cast<std::int64_t>(c.size());
  for (auto _ : state) {
    state.PauseTiming();
    auto* g = new TGraphContainer(true, true);
    Build(*g, contours);
    state.ResumeTiming();
    {
      TLineSegIntxn x(g, true);
      x.ApplyIntersections();
    }
    state.PauseTiming();
    lines = g->LineCount();
    delete g;
    state.ResumeTiming();
  }
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["pieces"] = static_cast<double>(lines);
  state.counters["edges/s"] = benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SweepRandom64Gons(benchmark::State& state) { RunSweep(state, RandomPolygons(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_SweepRandom64Gons)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SweepStar(benchmark::State& state) { RunSweep(state, Star(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_SweepStar)->Arg(10001)->Arg(30001)->Arg(100001)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
