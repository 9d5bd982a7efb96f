// Exact sweep-line intersection of 20 000 random segments on a 2^20 grid,
// and of the edges of the cow and bunny samples projected onto the xy plane
// (snapped to a 2^20 grid). Graph building and tear-down are not timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Unit_NULineSegmentIntersection.h"
#include "bench_support.h"

namespace {

using IPoint = std::pair<std::int32_t, std::int32_t>;
using Segments = std::vector<std::pair<IPoint, IPoint>>;

// Measures exact segment intersection on integer coordinates and reports how many points the sweep
// adds. The random segments and the projected sample edges are made once and kept, while RunSweep
// loads them into a fresh graph for every iteration because applying the intersections changes
// that graph. The graph and the sweep are built on the same number universe, so it is created
// first and freed last. Coordinates run from 0 to kGrid - 1, which is 1048575.
constexpr std::int32_t kGrid = 1 << 20;

const Segments& RandomSegments() {
  static Segments s;
  if (!s.empty()) return s;
  // The fixed seed gives the same segments in every run, so times stay comparable.
  std::mt19937 rng(42);
  const std::int32_t reach = 1 << 14;
  while (s.size() < 20000) {
    IPoint a{static_cast<std::int32_t>(rng() % kGrid), static_cast<std::int32_t>(rng() % kGrid)};
    // The second end lies -16384 to +16383 from the first on each axis, then is clamped to the
    // grid. With a.first = 100 and an offset of -16384, the sum -16284 becomes 0.
    IPoint b{std::clamp<std::int32_t>(a.first + static_cast<std::int32_t>(rng() % (2 * reach)) - reach, 0, kGrid - 1),
             std::clamp<std::int32_t>(a.second + static_cast<std::int32_t>(rng() % (2 * reach)) - reach, 0, kGrid - 1)};
    // A zero-length segment is dropped and drawn again, so the set still reaches exactly 20000.
    if (a != b) s.emplace_back(a, b);
  }
  return s;
}

// Unique edges of a sample, xy scaled into the grid and rounded.
Segments ProjectedEdges(const std::string& name) {
  const auto& mesh = benchsupport::sample(name);
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (const auto& v : mesh.vertices) {
    x0 = std::min(x0, v[0]);
    x1 = std::max(x1, v[0]);
    y0 = std::min(y0, v[1]);
    y1 = std::max(y1, v[1]);
  }
  // One factor for both axes keeps the proportions. A sample 2 wide and 1 high gets 524287.5, so x
  // reaches 1048575 and y reaches 524288 after rounding.
  const double scale = (kGrid - 1) / std::max(x1 - x0, y1 - y0);
  std::vector<IPoint> snapped;
  for (const auto& v : mesh.vertices)
    snapped.emplace_back(static_cast<std::int32_t>((v[0] - x0) * scale + 0.5), static_cast<std::int32_t>((v[1] - y0) * scale + 0.5));
  std::set<std::pair<IPoint, IPoint>> edges;
  for (const auto& f : mesh.faces) {
    for (std::size_t i = 0; i < f.size(); ++i) {
      IPoint a = snapped[static_cast<std::size_t>(f[i])], b = snapped[static_cast<std::size_t>(f[(i + 1) % f.size()])];
      if (a == b) continue;
      // Ordering the two ends makes an edge met in opposite directions from two faces one entry.
      // Edges that differ only in z also merge here.
      edges.insert(std::minmax(a, b));
    }
  }
  return Segments(edges.begin(), edges.end());
}

void Build(TNUGraphContainer& graph, const Segments& segments) {
  auto point = [&](IPoint p) {
    std::int32_t i = -1;
    graph.AddPointFromInts(p.first, p.second, -1, i);
    return i;
  };
  for (std::size_t t = 0; t < segments.size(); ++t) {
    std::int32_t index;
    // C++ leaves the order of the two point calls open, so point numbering may differ between
    // compilers.
    graph.AddLine(point(segments[t].first), point(segments[t].second), static_cast<std::int32_t>(t), index);
  }
}

void RunSweep(benchmark::State& state, const Segments& segments) {
  std::int64_t crossings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto u = std::make_unique<TNumberUniverse64>();
    auto graph = std::make_unique<TNUGraphContainer>(*u, true);
    Build(*graph, segments);
    // Taken before the sweep, so the later difference counts only points that the sweep added, not
    // segment ends.
    const std::int32_t before = graph->PointCount();
    auto lsi = std::make_unique<TNULineSegmentIntersection>(*u);
    state.ResumeTiming();
    lsi->SetGraph(graph.get());
    lsi->FindIntersections();
    lsi->ApplyIntersections();
    state.PauseTiming();
    crossings = graph->PointCount() - before;
    // Freed by hand while the timer is paused; leaving this to the end of the scope would put the
    // tear-down into the measured time.
    lsi.reset();
    graph.reset();
    u.reset();
    state.ResumeTiming();
  }
  state.counters["segments"] = static_cast<double>(segments.size());
  state.counters["crossings"] = static_cast<double>(crossings);
}

void BM_SegmentIntersection_Random20000(benchmark::State& state) { RunSweep(state, RandomSegments()); }
void BM_SegmentIntersection_CowXY(benchmark::State& state) {
  static const Segments s = ProjectedEdges("cow.obj");
  RunSweep(state, s);
}
void BM_SegmentIntersection_BunnyXY(benchmark::State& state) {
  static const Segments s = ProjectedEdges("bunny.obj");
  RunSweep(state, s);
}

BENCHMARK(BM_SegmentIntersection_Random20000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SegmentIntersection_CowXY)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SegmentIntersection_BunnyXY)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
