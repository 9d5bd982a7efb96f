// Seidel triangulation of a polygon with holes: a star outline and square
// holes (1 hole per 200 vertices, 500 at 100 000 vertices) on an integer
// grid. The double instance, the exact instance on the same integers
// (shuffled, and in line order as its callers run it), and,
// when present, a constrained Delaunay triangulation of the same
// constraints by CGAL (exact predicates, inexact constructions).
// "Triangulate" times only the triangulation of a prepared graph;
// "FromPoints" also times building the graph (CGAL always starts from the
// points). "SmallGraphs" builds, triangulates and frees 1000 graphs of a
// star of a few vertices each, as the mesh boolean does once per plane.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Unit_DSeidelTria.h"
#include "Unit_NUSeidelTria.h"

#ifdef HAVE_CGAL
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#endif

namespace {

using IPoint = std::pair<std::int32_t, std::int32_t>;
using Polygons = std::vector<std::vector<IPoint>>;

// Star of n - 4 h vertices (radii 1e6 and 8e5) around h square holes in a
// grid inside its inner disc.
Polygons StarWithHoles(std::int32_t n) {
  const std::int32_t holes = n / 200;
  Polygons result(1);
  const std::int32_t outline = n - 4 * holes;
  for (std::int32_t i = 0; i < outline; ++i) {
    const double a = 2 * M_PI * i / outline;
    const double r = i % 2 == 0 ? 1e6 : 8e5;
    result[0].emplace_back(static_cast<std::int32_t>(std::lround(r * std::cos(a))),
                           static_cast<std::int32_t>(std::lround(r * std::sin(a))));
  }
  if (holes == 0) return result;
  const auto side = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(holes))));
  const std::int32_t spacing = 1000000 / side;
  for (std::int32_t k = 0; k < holes; ++k) {
    const std::int32_t x = -500000 + (k % side) * spacing;
    const std::int32_t y = -500000 + (k / side) * spacing;
    const std::int32_t s = spacing / 3;
    // Clockwise, as a hole.
    result.push_back({{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}});
  }
  return result;
}

const Polygons& Input(std::int32_t n) {
  static std::vector<std::pair<std::int32_t, Polygons>> cache;
  for (const auto& [size, polygons] : cache)
    if (size == n) return polygons;
  cache.emplace_back(n, StarWithHoles(n));
  return cache.back().second;
}

template <class Graph, class AddPoint>
void BuildGraph(Graph& graph, const Polygons& polygons, AddPoint addPoint) {
  for (const auto& polygon : polygons) {
    std::vector<std::int32_t> points;
    for (const IPoint& p : polygon) points.push_back(addPoint(p));
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::int32_t index = -1;
      graph.AddLine(points[i], points[(i + 1) % points.size()], 1, index);
    }
  }
}

struct DoubleRun {
  TDGraphContainer graph{1e-5, true};
  TDSeidelTria tria;
  explicit DoubleRun(const Polygons& polygons) {
    BuildGraph(graph, polygons, [&](IPoint p) {
      std::int32_t i = -1;
      graph.AddPoint(p.first, p.second, -1, i);
      return i;
    });
  }
};

// Shuffled, or in line order as the exact callers run it: contours entered
// in order then make a deep search structure (quadratic cost).
template <bool Shuffle>
struct ExactRun {
  TNumberUniverse64 universe;
  TNUGraphContainer graph{universe, true};
  TNUSeidelTria tria{universe};
  explicit ExactRun(const Polygons& polygons) {
    BuildGraph(graph, polygons, [&](IPoint p) {
      std::int32_t i = -1;
      graph.AddPointFromInts(p.first, p.second, -1, i);
      return i;
    });
    tria.SetRandomized(Shuffle);
  }
};
using ExactShuffled = ExactRun<true>;
using ExactInOrder = ExactRun<false>;

template <class Run>
void BM_Triangulate(benchmark::State& state) {
  const Polygons& polygons = Input(static_cast<std::int32_t>(state.range(0)));
  std::int32_t triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<Run>(polygons);
    state.ResumeTiming();
    run->tria.SetGraph(&run->graph);
    run->tria.Triangulate();
    state.PauseTiming();
    triangles = run->graph.TriangleCount();
    run.reset();
    state.ResumeTiming();
  }
  state.counters["triangles"] = triangles;
}

template <class Run>
void BM_FromPoints(benchmark::State& state) {
  const Polygons& polygons = Input(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    auto run = std::make_unique<Run>(polygons);
    run->tria.SetGraph(&run->graph);
    run->tria.Triangulate();
    benchmark::DoNotOptimize(run->graph.TriangleCount());
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
}

BENCHMARK_TEMPLATE(BM_Triangulate, DoubleRun)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Triangulate, ExactShuffled)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Triangulate, ExactInOrder)->Arg(6250)->Arg(25000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FromPoints, DoubleRun)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FromPoints, ExactShuffled)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Graphs of a star of state.range(0) vertices, 1000 per iteration, each
// built, triangulated and freed.
constexpr int kSmallGraphs = 1000;

template <class Run>
void BM_SmallGraphs(benchmark::State& state) {
  const Polygons& polygons = Input(static_cast<std::int32_t>(state.range(0)));
  std::int64_t triangles = 0;
  for (auto _ : state) {
    triangles = 0;
    for (int g = 0; g < kSmallGraphs; ++g) {
      Run run(polygons);
      run.tria.SetGraph(&run.graph);
      run.tria.Triangulate();
      triangles += run.graph.TriangleCount();
    }
  }
  state.counters["triangles"] = static_cast<double>(triangles);
}

BENCHMARK_TEMPLATE(BM_SmallGraphs, DoubleRun)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SmallGraphs, ExactShuffled)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

#ifdef HAVE_CGAL
// CGAL's count holds the faces of the whole hull, outside the star too.
void BM_CgalSmallGraphs(benchmark::State& state) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
  std::vector<K::Point_2> points;
  for (const IPoint& p : Input(static_cast<std::int32_t>(state.range(0)))[0]) points.emplace_back(p.first, p.second);
  std::size_t faces = 0;
  for (auto _ : state) {
    faces = 0;
    for (int g = 0; g < kSmallGraphs; ++g) {
      CDT cdt;
      cdt.insert_constraint(points.begin(), points.end(), true);
      faces += cdt.number_of_faces();
    }
  }
  state.counters["triangles"] = static_cast<double>(faces);
}
BENCHMARK(BM_CgalSmallGraphs)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_CgalConstrainedDelaunay(benchmark::State& state) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Default, CGAL::Exact_predicates_tag>;
  const Polygons& polygons = Input(static_cast<std::int32_t>(state.range(0)));
  std::vector<std::vector<K::Point_2>> points;
  for (const auto& polygon : polygons) {
    points.emplace_back();
    for (const IPoint& p : polygon) points.back().emplace_back(p.first, p.second);
  }
  std::size_t faces = 0;
  for (auto _ : state) {
    auto cdt = std::make_unique<CDT>();
    for (const auto& polygon : points) cdt->insert_constraint(polygon.begin(), polygon.end(), true);
    state.PauseTiming();
    faces = cdt->number_of_faces();
    cdt.reset();
    state.ResumeTiming();
  }
  state.counters["triangles"] = static_cast<double>(faces);
}
BENCHMARK(BM_CgalConstrainedDelaunay)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
