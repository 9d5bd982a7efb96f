// The bar-area action with its defaults (clusters, anchor points, bars with
// their meshes through the model buffer) on the bunny scaled by 100 and
// lifted 5, plain and subdivided once and twice, run one cluster after
// another (one thread) and as cluster jobs on one worker per processor.
// Counters: bars, and for the one-thread run the speed-up cap of the jobs,
// 1 / the largest cluster's share of the time. No packaged library places
// support bars, so the baseline in the same run is a plain loop: points
// every 4 on a hexagonal grid over each overhang face's projection, a
// vertical drop per point through a uniform xy grid of the faces, and a
// 5-sided 3-ring tube per point.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_Support_Action_BarArea.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Holder.h"
#include "support_bench_parts.h"

namespace {

using namespace supportbench;

// The action with the time of every cluster recorded.
class TTimedBarArea : public TSupportAction_BarArea {
 public:
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* G, TProgressHandler* P, const TCancelQuery& Q) override {
    const auto Start = std::chrono::steady_clock::now();
    TSupportAction_BarArea::ProcessCluster(Cluster, G, P, Q);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    std::lock_guard<std::mutex> Guard(Lock);
    Times.push_back(Seconds);
  }
  std::mutex Lock;
  std::vector<double> Times;
};

void BM_BarArea(benchmark::State& State) {
  const TPart& P = Part(static_cast<int>(State.range(0)));
  const bool Threaded = State.range(1) != 0;
  std::int32_t Bars = 0;
  double Cap = 0;
  for (auto _ : State) {
    State.PauseTiming();
    TSupportHolder Holder;
    Holder.SetPart(BuildMesh(P));
    const std::string Empty = "<support_datastructure/>";
    TFastMemoryStream Stream;
    Stream.WriteBuffer(Empty.data(), static_cast<std::int64_t>(Empty.size()));
    Stream.SetPosition(0);
    Holder.Generator().LoadFromStream(&Stream);
    auto Action = TSupportAction::CreateAction<TTimedBarArea>(&Holder.Owner());
    Action->Context = &Holder.Generator();
    Action->Threaded = Threaded;
    State.ResumeTiming();
    Action->Execute();
    State.PauseTiming();
    Bars = Holder.Generator().GetEntityHandler()->EntityCount();
    double Sum = 0, Largest = 0;
    for (const double t : Action->Times) {
      Sum += t;
      Largest = std::max(Largest, t);
    }
    Cap = Largest > 0 ? Sum / Largest : 0;
    Action.reset();
    State.ResumeTiming();
  }
  State.counters["bars"] = Bars;
  if (!Threaded) State.counters["speedup_cap"] = Cap;
}

// ---- the plain loop ----

void BM_PlainBarLoop(benchmark::State& State) {
  const TPart& P = Part(static_cast<int>(State.range(0)));
  std::int64_t Tubes = 0;
  for (auto _ : State) {
    // A uniform xy grid of the faces.
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const TVector3f& Q : P.Points) {
      x0 = std::min(x0, Q[0]), y0 = std::min(y0, Q[1]);
      x1 = std::max(x1, Q[0]), y1 = std::max(y1, Q[1]);
    }
    const float Cell = 1.0f;
    const int nx = int((x1 - x0) / Cell) + 1, ny = int((y1 - y0) / Cell) + 1;
    std::vector<std::vector<std::int32_t>> Grid(static_cast<std::size_t>(nx * ny));
    for (std::size_t i = 0; i < P.Triangles.size(); ++i) {
      const auto& T = P.Triangles[i];
      float a0 = 1e30f, a1 = -1e30f, b0 = 1e30f, b1 = -1e30f;
      for (int k = 0; k < 3; ++k) {
        const TVector3f& Q = P.Points[static_cast<std::size_t>(T[static_cast<std::size_t>(k)])];
        a0 = std::min(a0, Q[0]), a1 = std::max(a1, Q[0]), b0 = std::min(b0, Q[1]), b1 = std::max(b1, Q[1]);
      }
      for (int gx = int((a0 - x0) / Cell); gx <= int((a1 - x0) / Cell); ++gx)
        for (int gy = int((b0 - y0) / Cell); gy <= int((b1 - y0) / Cell); ++gy)
          Grid[static_cast<std::size_t>(gx * ny + gy)].push_back(static_cast<std::int32_t>(i));
    }
    std::vector<std::array<float, 3>> Points;
    std::vector<std::array<std::int32_t, 3>> Triangles;
    const double d = 4, Row = d * std::sin(M_PI / 3);
    for (std::size_t i = 0; i < P.Triangles.size(); ++i) {
      const auto& T = P.Triangles[i];
      const TVector3f& a = P.Points[static_cast<std::size_t>(T[0])];
      const TVector3f& b = P.Points[static_cast<std::size_t>(T[1])];
      const TVector3f& c = P.Points[static_cast<std::size_t>(T[2])];
      const TVector3f N = VectorCross3f(VectorSub3f(b, a), VectorSub3f(c, a));
      const double L = VectorLength3f(N);
      if (L <= 0 || -N[2] / L < std::cos(M_PI / 6)) continue;  // overhangs within 30 degrees
      const double det = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
      const double fx0 = std::min({a[0], b[0], c[0]}), fx1 = std::max({a[0], b[0], c[0]});
      const double fy0 = std::min({a[1], b[1], c[1]}), fy1 = std::max({a[1], b[1], c[1]});
      for (long r = long(std::ceil(fx0 / Row)); r * Row <= fx1; ++r) {
        const double Shift = (r % 2 != 0) ? d / 2 : 0;
        for (long k = long(std::ceil((fy0 - Shift) / d)); k * d + Shift <= fy1; ++k) {
          const double px = r * Row, py = k * d + Shift;
          const double l0 = ((b[1] - c[1]) * (px - c[0]) + (c[0] - b[0]) * (py - c[1])) / det;
          const double l1 = ((c[1] - a[1]) * (px - c[0]) + (a[0] - c[0]) * (py - c[1])) / det;
          if (l0 < 0 || l1 < 0 || l0 + l1 > 1) continue;
          const double Top = l0 * a[2] + l1 * b[2] + (1 - l0 - l1) * c[2];
          // The highest face below the point.
          double Floor = 0;
          const int gx = int((px - x0) / Cell), gy = int((py - y0) / Cell);
          for (const std::int32_t f : Grid[static_cast<std::size_t>(gx * ny + gy)]) {
            const auto& U = P.Triangles[static_cast<std::size_t>(f)];
            const TVector3f& e = P.Points[static_cast<std::size_t>(U[0])];
            const TVector3f& g = P.Points[static_cast<std::size_t>(U[1])];
            const TVector3f& h = P.Points[static_cast<std::size_t>(U[2])];
            const double dd = (g[1] - h[1]) * (e[0] - h[0]) + (h[0] - g[0]) * (e[1] - h[1]);
            if (std::fabs(dd) < 1e-12) continue;
            const double m0 = ((g[1] - h[1]) * (px - h[0]) + (h[0] - g[0]) * (py - h[1])) / dd;
            const double m1 = ((h[1] - e[1]) * (px - h[0]) + (e[0] - h[0]) * (py - h[1])) / dd;
            if (m0 < 0 || m1 < 0 || m0 + m1 > 1) continue;
            const double z = m0 * e[2] + m1 * g[2] + (1 - m0 - m1) * h[2];
            if (z < Top - 1e-3 && z > Floor) Floor = z;
          }
          const auto Base = static_cast<std::int32_t>(Points.size());
          for (int Ring = 0; Ring < 3; ++Ring) {
            const double z = Top + (Floor - Top) * Ring / 2;
            for (int q = 0; q < 5; ++q)
              Points.push_back({float(px + 0.5 * std::cos(2 * M_PI * q / 5)), float(py + 0.5 * std::sin(2 * M_PI * q / 5)),
                                float(z)});
            if (Ring == 0) continue;
            for (int q = 0; q < 5; ++q) {
              const std::int32_t s = Base + 5 * (Ring - 1) + q, t = Base + 5 * (Ring - 1) + (q + 1) % 5;
              Triangles.push_back({s, t, t + 5});
              Triangles.push_back({s, t + 5, s + 5});
            }
          }
        }
      }
    }
    Tubes = static_cast<std::int64_t>(Points.size() / 15);
    benchmark::DoNotOptimize(Triangles.data());
  }
  State.counters["tubes"] = static_cast<double>(Tubes);
}

}  // namespace

BENCHMARK(BM_BarArea)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBarLoop)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
