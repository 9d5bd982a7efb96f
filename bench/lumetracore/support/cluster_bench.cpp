// Overhang analysis as the orientation search runs it (45 degrees, no tiny
// faces, stacking check off) and the total support volume, on the bunny
// scaled by 100 and lifted 5 above the platform, plain and subdivided once
// and twice. No packaged library analyses overhangs on its own, so the
// baseline is a plain loop in the same run: union-find of the critical faces
// over shared edges with their areas summed, and the volume as projected
// area times the height over what lies below, on an xy grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "Unit_Support_Cluster.h"
#include "support_bench_parts.h"

namespace {

using namespace supportbench;

constexpr double kAngle = 0.7853981633974483;  // 45 degrees

// The mesh and the analyzer are built once before the loop, so the timed part is SetParameters
// plus Calculate. The two callers differ in the Stacking flag alone, which makes the gap between
// their times the cost of that check.
void Analysis(benchmark::State& State, bool Stacking) {
  auto Mesh = BuildMesh(Part(static_cast<int>(State.range(0))));
  TClusterAnalyzer Analyzer(Mesh.get());
  Analyzer.MinFaceArea = -1;
  Analyzer.SkipStackingCheck = !Stacking;
  for (auto _ : State) {
    Analyzer.SetParameters(0, 1.7e308, kAngle, kAngle);
    Analyzer.Calculate(nullptr, {});
    benchmark::DoNotOptimize(Analyzer.ClusterCount());
  }
  State.counters["faces"] = Mesh->GetFaceCount();
  // Read after the loop, so it reports the clusters left by the last Calculate.
  State.counters["clusters"] = Analyzer.ClusterCount();
}

void BM_ClusterAnalysis(benchmark::State& State) { Analysis(State, false); }
void BM_ClusterAnalysisStackingCheck(benchmark::State& State) { Analysis(State, true); }

void BM_SupportVolume(benchmark::State& State) {
  auto Mesh = BuildMesh(Part(static_cast<int>(State.range(0))));
  // The quadtree receives the faces here, before timing starts, so its construction is not part of
  // the measured volume time.
  auto Tree = TQuadTree::CreateForMesh(8, Mesh.get());
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) Tree->AddFace(Mesh->GetFace(i));
  TClusterAnalyzer Analyzer(Mesh.get());
  Analyzer.MinFaceArea = -1;
  Analyzer.SkipStackingCheck = true;
  double Volume = 0;
  // Each pass repeats the overhang analysis before the volume, so the reported time covers both.
  // BM_PlainLoopVolume does the same, which keeps the two comparable.
  for (auto _ : State) {
    Analyzer.SetParameters(0, 1.7e308, kAngle, kAngle);
    Analyzer.Calculate(nullptr, {});
    // A fresh collector per pass keeps one pass from adding to the mesh of the one before.
    TQGM_BasicMesh Collector;
    Volume = Analyzer.CalculateSupportVolume(Tree.get(), &Collector, nullptr, {});
  }
  State.counters["volume"] = Volume;
}

// ---- the plain loop ----

std::int32_t Find(std::vector<std::int32_t>& Parent, std::int32_t i) {
  // Path halving: each visited entry is pointed at its grandparent before the walk moves there.
  // With the chain 3 -> 2 -> 1 -> 0, Find(3) sets Parent[3] to 1, steps to 1, finds 0 as its root
  // and returns 0; the next search from 3 is shorter.
  while (Parent[static_cast<std::size_t>(i)] != i) {
    Parent[static_cast<std::size_t>(i)] = Parent[static_cast<std::size_t>(Parent[static_cast<std::size_t>(i)])];
    i = Parent[static_cast<std::size_t>(i)];
  }
  return i;
}

struct TPlainResult {
  std::int32_t Groups = 0;
  double Area = 0;
  // One flag per triangle, in the order of TPart::Triangles; PlainVolume relies on that indexing.
  std::vector<bool> Critical;
};

TPlainResult PlainAnalysis(const TPart& P) {
  const std::size_t n = P.Triangles.size();
  TPlainResult R;
  R.Critical.assign(n, false);
  const double Cos = std::cos(kAngle);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& T = P.Triangles[i];
    const TVector3f& a = P.Points[static_cast<std::size_t>(T[0])];
    const TVector3f& b = P.Points[static_cast<std::size_t>(T[1])];
    const TVector3f& c = P.Points[static_cast<std::size_t>(T[2])];
    TVector3f N = VectorCross3f(VectorSub3f(b, a), VectorSub3f(c, a));
    const double L = VectorLength3f(N);
    // A zero-length normal must be dropped before the division by L below. The height test drops
    // faces that lie wholly on the platform at z = 0, as they need no support.
    if (L <= 0 || std::max({a[2], b[2], c[2]}) <= 1e-4f) continue;
    // -N[2] / L is the cosine of the angle between the face normal and straight down. A face
    // looking straight down gives 1 and passes the limit of about 0.707; a vertical wall gives 0
    // and fails.
    if (-N[2] / L >= Cos) {
      R.Critical[i] = true;
      // L is the length of the cross product, twice the triangle's area.
      R.Area += 0.5 * L;
    }
  }
  std::vector<std::int32_t> Parent(n);
  std::iota(Parent.begin(), Parent.end(), 0);
  // Maps each edge to the first critical face that used it. Other faces are not entered, so two
  // overhangs separated by a non-critical face stay separate groups.
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> EdgeFace;
  for (std::size_t i = 0; i < n; ++i) {
    if (!R.Critical[i]) continue;
    const auto& T = P.Triangles[i];
    for (int k = 0; k < 3; ++k) {
      // Ordering the two indices gives the same key whichever way a face runs along the edge.
      // std::minmax returns references, so its arguments must stay elements of T; temporaries
      // would dangle.
      const auto Key = std::minmax(T[static_cast<std::size_t>(k)], T[static_cast<std::size_t>((k + 1) % 3)]);
      auto [It, New] = EdgeFace.emplace(Key, static_cast<std::int32_t>(i));
      // The edge is already known, so the two faces' sets are joined. If both have the same root,
      // this writes the root to itself and changes nothing.
      if (!New) Parent[static_cast<std::size_t>(Find(Parent, It->second))] = Find(Parent, static_cast<std::int32_t>(i));
    }
  }
  // Non-critical faces are still their own parents from the iota, hence the Critical test before
  // counting a root as a group.
  for (std::size_t i = 0; i < n; ++i)
    if (R.Critical[i] && Find(Parent, static_cast<std::int32_t>(i)) == static_cast<std::int32_t>(i)) ++R.Groups;
  return R;
}

// Projected area x height over the highest surface below, on a 0.25 grid.
double PlainVolume(const TPart& P, const std::vector<bool>& Critical) {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (const TVector3f& Q : P.Points) {
    x0 = std::min(x0, Q[0]), y0 = std::min(y0, Q[1]);
    x1 = std::max(x1, Q[0]), y1 = std::max(y1, Q[1]);
  }
  const float Cell = 0.25f;
  // The extra cell holds the points on the upper border: an extent of 10 gives index 40 at a cell
  // size of 0.25, so 41 cells are needed.
  const int nx = int((x1 - x0) / Cell) + 1, ny = int((y1 - y0) / Cell) + 1;
  // Per cell the heights of every face over it, overhangs marked.
  std::vector<std::vector<std::pair<float, bool>>> Hits(static_cast<std::size_t>(nx * ny));
  for (std::size_t i = 0; i < P.Triangles.size(); ++i) {
    const auto& T = P.Triangles[i];
    const TVector3f& a = P.Points[static_cast<std::size_t>(T[0])];
    const TVector3f& b = P.Points[static_cast<std::size_t>(T[1])];
    const TVector3f& c = P.Points[static_cast<std::size_t>(T[2])];
    const int cx0 = int((std::min({a[0], b[0], c[0]}) - x0) / Cell), cx1 = int((std::max({a[0], b[0], c[0]}) - x0) / Cell);
    const int cy0 = int((std::min({a[1], b[1], c[1]}) - y0) / Cell), cy1 = int((std::max({a[1], b[1], c[1]}) - y0) / Cell);
    // Twice the signed area of the triangle's xy projection. It is near zero for vertical faces,
    // which cover no area from above and would make the divisions below blow up.
    const double d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
    if (std::fabs(d) < 1e-12) continue;
    for (int gx = cx0; gx <= cx1; ++gx)
      for (int gy = cy0; gy <= cy1; ++gy) {
        // Heights are sampled at cell centres, so a face that covers no centre adds nothing.
        const double px = x0 + (gx + 0.5) * Cell, py = y0 + (gy + 0.5) * Cell;
        // Barycentric weights of the centre. The numerators and d change sign together with the
        // winding, so the tests for negative weights hold for faces pointing up or down.
        const double l0 = ((b[1] - c[1]) * (px - c[0]) + (c[0] - b[0]) * (py - c[1])) / d;
        const double l1 = ((c[1] - a[1]) * (px - c[0]) + (a[0] - c[0]) * (py - c[1])) / d;
        const double l2 = 1 - l0 - l1;
        if (l0 < 0 || l1 < 0 || l2 < 0) continue;
        Hits[static_cast<std::size_t>(gx * ny + gy)].push_back({float(l0 * a[2] + l1 * b[2] + l2 * c[2]), Critical[i]});
      }
  }
  double Volume = 0;
  for (auto& H : Hits) {
    // After sorting by height, entry k - 1 is the next surface below entry k, and the lowest one
    // is measured from the platform. With overhangs at 2 and 9 and a plain surface at 5, the
    // column counts (2 - 0) + (9 - 5) = 6, times 0.0625 for the cell area, or 0.375.
    std::sort(H.begin(), H.end());
    for (std::size_t k = 0; k < H.size(); ++k)
      if (H[k].second) Volume += (H[k].first - (k > 0 ? H[k - 1].first : 0.0f)) * Cell * Cell;
  }
  return Volume;
}

void BM_PlainLoopAnalysis(benchmark::State& State) {
  const TPart& P = Part(static_cast<int>(State.range(0)));
  TPlainResult R;
  for (auto _ : State) {
    R = PlainAnalysis(P);
    benchmark::DoNotOptimize(R.Groups);
  }
  State.counters["faces"] = static_cast<double>(P.Triangles.size());
  State.counters["groups"] = R.Groups;
}

void BM_PlainLoopVolume(benchmark::State& State) {
  const TPart& P = Part(static_cast<int>(State.range(0)));
  double Volume = 0;
  for (auto _ : State) Volume = PlainVolume(P, PlainAnalysis(P).Critical);
  State.counters["volume"] = Volume;
}

}  // namespace

BENCHMARK(BM_ClusterAnalysis)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopAnalysis)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterAnalysisStackingCheck)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SupportVolume)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopVolume)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
