// Contour unions and offsets of slice layers on the 0.001 grid, beside
// Clipper 6 (polyclipping) on the same integer grid when it is installed:
// random overlapping 64-gons (size sweep up to 10 000), a self-intersecting
// star of 100 001 points wound three times, three such stars of 3001 and
// 30 001 points turned against each other, and the outward offset of the
// first union by 0.5% of its width with arcs of pi/8 (Clipper: round joins
// with the matching arc tolerance), and the normalisation of every layer of
// the bunny scan (scaled to about 155 mm, sliced every 1 mm) one layer at a
// time, where the fixed cost of a boolean shows ("per_layer"). Counters
// give the result area, so the two libraries' areas can be compared (they
// agree within 1e-6 relative).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "Unit_BoolOpsSlice.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SliceFile_USF.h"
#include "Unit_QTC_TopologicalSlicer.h"
#include "bench_support.h"
#include "contour_bench_inputs.h"

#ifdef HAVE_POLYCLIPPING
#include <polyclipping/clipper.hpp>
#endif

namespace {

// Times contour unions and offsets of slice layers, with matching Clipper runs when
// HAVE_POLYCLIPPING is defined. Inputs are integer grid polygons, either generated or sliced from
// the bunny; FillLayer scales them into closed float polylines for the library, while ToPaths
// passes the integers on to Clipper. Conversion happens before the timed loops, and so does the
// union that the offset benchmarks start from. Areas are reported in the same unit on both sides,
// which makes the rows comparable.
constexpr double kGrid = 0.001;
using GridContour = contour_bench::Contour;
using contour_bench::RandomPolygons;
using contour_bench::Star;
using contour_bench::ThreeStars;

// Layer contours repeat their first point at the end, so a 64-gon is stored with 65 points. Grid
// value 1500 becomes 1.5. An empty contour is not allowed, since c[0] is read.
void FillLayer(TQGS_Slice& layer, const std::vector<GridContour>& contours) {
  for (const GridContour& c : contours) {
    TQGS_SlicePolyline* p = layer.AddContour();
    for (auto [x, y] : c) layer.AddPoint(p, static_cast<float>(x * kGrid), static_cast<float>(y * kGrid), nullptr);
    layer.AddPoint(p, static_cast<float>(c[0].first * kGrid), static_cast<float>(c[0].second * kGrid), nullptr);
  }
}

// Shoelace sum over consecutive points; the repeated end point supplies the closing edge. The sign
// follows the direction, so contours running the opposite way subtract. The unit square taken
// counterclockwise from the origin adds 0, 0.5, 0.5 and 0, which makes 1.
double LayerArea(const TQGS_Slice& layer) {
  double area = 0;
  for (std::int32_t i = 0; i < layer.GetContourCount(); ++i) {
    const TQGS_SlicePolyline* c = layer.GetContour(i);
    for (std::int32_t k = 0; k + 1 < c->count; ++k) {
      const TQGS_SlicePoint* a = layer.GetContourPoint(c, k);
      const TQGS_SlicePoint* b = layer.GetContourPoint(c, k + 1);
      // Widening one factor first makes the product a double, so it is not rounded to float before
      // the subtraction.
      area += (static_cast<double>(a->x) * b->y - static_cast<double>(b->x) * a->y) / 2;
    }
  }
  return area;
}

void Union(const TQGS_Slice& source, TQGS_Slice& target) {
  TBoolOpsSlice ops(kGrid);
  ops.AddSlice(&source, false, 0);
  ops.Execute(&target, 0, 1);
}

// Filling the source is not timed, but the area and point counts are, as in RunClipperUnion. One
// point per contour is taken off for the repeated end.
void RunUnion(benchmark::State& state, const std::vector<GridContour>& contours) {
  TQGS_Slice source;
  FillLayer(source, contours);
  double area = 0, points = 0;
  for (auto _ : state) {
    TQGS_Slice target;
    Union(source, target);
    area = LayerArea(target);
    points = 0;
    for (std::int32_t i = 0; i < target.GetContourCount(); ++i) points += target.GetContour(i)->count - 1;
  }
  state.counters["area"] = area;
  state.counters["points"] = points;
}

// The union of the n polygons and the offset of 0.5% of its width.
struct OffsetCase {
  TQGS_Slice unionLayer;
  double offset = 0;
  explicit OffsetCase(int n) {
    TQGS_Slice source;
    FillLayer(source, RandomPolygons(n));
    Union(source, unionLayer);
    TOutbox box;
    unionLayer.GetOutbox(box, nullptr);
    // In layer units, not grid units. For n = 1000 the centres spread over about 32 mm, so the
    // offset comes to roughly 0.17.
    offset = 0.005 * (box.Upper[0] - box.Lower[0]);
  }
};

void BM_UnionRandom64Gons(benchmark::State& state) { RunUnion(state, RandomPolygons(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_UnionRandom64Gons)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UnionStar(benchmark::State& state) { RunUnion(state, Star(100001)); }
BENCHMARK(BM_UnionStar)->Unit(benchmark::kMillisecond);

// Heavy (minutes): run alone to read the peak memory of the process.
void BM_UnionThreeStars(benchmark::State& state) { RunUnion(state, ThreeStars(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_UnionThreeStars)->Arg(3001)->Arg(30001)->Iterations(1)->Unit(benchmark::kMillisecond);

// The contours of every layer of the bunny scaled by 1000 and sliced every
// 1 mm, in grid units (the closing point dropped).
const std::vector<std::vector<GridContour>>& BunnyLayers() {
  static std::vector<std::vector<GridContour>> layers;
  if (!layers.empty()) return layers;
  const benchsupport::SampleMesh& sample = benchsupport::sample("bunny.obj", 0);
  TQGM_BasicMesh mesh;
  // Nodes are added in sample order because the faces below look them up by the sample's vertex
  // index.
  for (const auto& v : sample.vertices) {
    TQGM_Node* n = mesh.AddNode();
    n->x = static_cast<float>(v[0]) * 1000.0f;
    n->y = static_cast<float>(v[1]) * 1000.0f;
    n->z = static_cast<float>(v[2]) * 1000.0f;
  }
  std::unordered_map<std::uint64_t, TQGM_Edge*> edges;
  auto edge = [&](int a, int b) {
    // The smaller index goes in the upper half, so 3 to 7 and 7 to 3 give the same key and
    // neighbouring faces share one edge object.
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint32_t>(std::max(a, b));
    // A reference into the map, so the assignment below also stores the new edge for later faces.
    TQGM_Edge*& e = edges[key];
    if (e == nullptr) e = mesh.AddEdge(mesh.GetNode(a), mesh.GetNode(b));
    return e;
  };
  // Splits each polygon into a fan around its first corner: a quad 0 1 2 3 becomes 0 1 2 and 0 2
  // 3.
  for (const auto& f : sample.faces)
    for (std::size_t i = 1; i + 1 < f.size(); ++i) mesh.AddFace(edge(f[0], f[i]), edge(f[i], f[i + 1]), edge(f[i + 1], f[0]));
  TOutbox box;
  mesh.GetOutbox(box, nullptr);
  auto stream = std::make_unique<TFastMemoryStream>(65536);
  TQTCTopologySlicer slicer(1.0f, 0.001f, &mesh, nullptr, box.Lower[2], box.Upper[2], 100, 0.005f, 64, 1);
  slicer.SliceToUSF(stream.get(), nullptr, TCancelQuery());
  // The slicer leaves the position behind the data it wrote; reading has to begin at the start.
  stream->SetPosition(0);
  // After release() the unique_ptr no longer frees the stream, which the file goes on reading in
  // the loop below.
  TQGS_USFFile file(stream.release(), true, nullptr, nullptr);
  for (std::int32_t l = 0; l < file.GetLayerCount(); ++l) {
    TQGS_Slice slice;
    file.LoadLayer(l, &slice, true, nullptr, nullptr);
    std::vector<GridContour> contours;
    for (std::int32_t c = 0; c < slice.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* p = slice.GetContour(c);
      GridContour g;
      for (std::int32_t k = 0; k + 1 < p->count; ++k) {
        const TQGS_SlicePoint* q = slice.GetContourPoint(p, k);
        // Rounds to the nearest grid point, so 12.3456 becomes 12346. Both libraries then start
        // from identical coordinates.
        g.push_back({std::llround(q->x / kGrid), std::llround(q->y / kGrid)});
      }
      // Fewer than three points enclose no area.
      if (g.size() >= 3) contours.push_back(std::move(g));
    }
    // Layers without contours are left out, so an index here is not a layer number of the file.
    if (!contours.empty()) layers.push_back(std::move(contours));
  }
  return layers;
}

void BM_NormaliseBunnyLayers(benchmark::State& state) {
  const auto& layers = BunnyLayers();
  std::vector<TQGS_Slice> sources(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) FillLayer(sources[i], layers[i]);
  double area = 0;
  for (auto _ : state) {
    // Reset per pass, so the counter shows the area of one pass and not a sum over iterations.
    area = 0;
    for (const TQGS_Slice& source : sources) {
      TQGS_Slice target;
      Union(source, target);
      area += LayerArea(target);
    }
  }
  state.counters["layers"] = static_cast<double>(layers.size());
  state.counters["area"] = area;
  // The inverted rate is seconds per layer: 10 passes over 155 layers in 3.1 s are 500 layers per
  // second, shown as 0.002.
  state.counters["per_layer"] =
      benchmark::Counter(static_cast<double>(state.iterations() * layers.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NormaliseBunnyLayers)->Unit(benchmark::kMillisecond);

void BM_OffsetUnion(benchmark::State& state) {
  OffsetCase c(static_cast<int>(state.range(0)));
  double area = 0;
  for (auto _ : state) {
    TQGS_Slice target;
    TQGS_SingleSliceOffset2D offset(&c.unionLayer, false, &target, false, static_cast<float>(c.offset),
                                    std::numbers::pi_v<float> / 8, false);
    offset.Calculate();
    area = LayerArea(target);
  }
  state.counters["area"] = area;
}
BENCHMARK(BM_OffsetUnion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

#ifdef HAVE_POLYCLIPPING
using namespace ClipperLib;

// Clipper closes paths itself, so the first point is not repeated as it is in FillLayer.
Paths ToPaths(const std::vector<GridContour>& contours) {
  Paths paths;
  for (const GridContour& c : contours) {
    Path p;
    for (auto [x, y] : c) p.push_back(IntPoint(x, y));
    paths.push_back(std::move(p));
  }
  return paths;
}

double PathsArea(const Paths& paths) {
  double area = 0;
  for (const Path& p : paths) area += Area(p);
  // Area() works in squared grid units, so the grid step enters twice: 1 000 000 of them make 1
  // square millimetre.
  return area * kGrid * kGrid;
}

Paths ClipperUnion(const Paths& subject) {
  Clipper clipper;
  clipper.AddPaths(subject, ptSubject, true);
  Paths solution;
  // With the nonzero rule a region is filled wherever its winding number is not 0, so places
  // covered several times in one direction count once.
  clipper.Execute(ctUnion, solution, pftNonZero, pftNonZero);
  return solution;
}

void RunClipperUnion(benchmark::State& state, const std::vector<GridContour>& contours) {
  const Paths subject = ToPaths(contours);
  double area = 0, points = 0;
  for (auto _ : state) {
    const Paths solution = ClipperUnion(subject);
    area = PathsArea(solution);
    points = 0;
    for (const Path& p : solution) points += static_cast<double>(p.size());
  }
  state.counters["area"] = area;
  state.counters["points"] = points;
}

void BM_ClipperUnionRandom64Gons(benchmark::State& state) {
  RunClipperUnion(state, RandomPolygons(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ClipperUnionRandom64Gons)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ClipperUnionStar(benchmark::State& state) { RunClipperUnion(state, Star(100001)); }
BENCHMARK(BM_ClipperUnionStar)->Unit(benchmark::kMillisecond);

void BM_ClipperUnionThreeStars(benchmark::State& state) {
  RunClipperUnion(state, ThreeStars(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ClipperUnionThreeStars)->Arg(3001)->Arg(30001)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClipperNormaliseBunnyLayers(benchmark::State& state) {
  const auto& layers = BunnyLayers();
  std::vector<Paths> sources;
  for (const auto& l : layers) sources.push_back(ToPaths(l));
  double area = 0;
  for (auto _ : state) {
    area = 0;
    for (const Paths& source : sources) area += PathsArea(ClipperUnion(source));
  }
  state.counters["layers"] = static_cast<double>(layers.size());
  state.counters["area"] = area;
  state.counters["per_layer"] =
      benchmark::Counter(static_cast<double>(state.iterations() * layers.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClipperNormaliseBunnyLayers)->Unit(benchmark::kMillisecond);

void BM_ClipperOffsetUnion(benchmark::State& state) {
  // Built only for its distance, so that both libraries offset by the same amount; the contours
  // offset here are Clipper's own union.
  const OffsetCase c(static_cast<int>(state.range(0)));
  const Paths united = ClipperUnion(ToPaths(RandomPolygons(static_cast<int>(state.range(0)))));
  // Clipper works in grid units: 0.17 mm becomes 170, for which the tolerance below is about 3.3.
  const double delta = c.offset / kGrid;
  // Chords of pi/8 deviate from the arc by delta (1 - cos(pi/16)).
  const double arcTolerance = delta * (1 - std::cos(std::numbers::pi / 16));
  double area = 0;
  for (auto _ : state) {
    // The first argument is the miter limit, which has no effect on the round joins used here.
    ClipperOffset offset(2.0, arcTolerance);
    offset.AddPaths(united, jtRound, etClosedPolygon);
    Paths solution;
    offset.Execute(solution, delta);
    area = PathsArea(solution);
  }
  state.counters["area"] = area;
}
BENCHMARK(BM_ClipperOffsetUnion)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
