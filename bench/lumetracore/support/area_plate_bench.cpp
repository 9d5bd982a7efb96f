// The area action (volumes with their meshes), the base-plate action and the
// bar-area action with their defaults on the bunny scaled by 100 and lifted
// 5, plain and subdivided once (4x the faces), in the same run so that their
// times compare directly. The cluster actions run as cluster jobs (threaded)
// and one cluster after another; the one-thread run reports its speed-up
// cap, 1 / the largest cluster's share of the time. No packaged library builds support plates,
// so the ratios between the sizes and between the actions are the figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_FastMemoryStream.h"
#include "Unit_Support_Action_Area.h"
#include "Unit_Support_Action_BarArea.h"
#include "Unit_Support_Action_BasePlate.h"
#include "Unit_Support_Cluster.h"
#include "Unit_Support_Holder.h"
#include "support_bench_parts.h"

namespace {

using namespace supportbench;

// An action with the time of every cluster recorded.
template <typename TAction>
class TTimed : public TAction {
 public:
  void ProcessCluster(TCluster* Cluster, ISupportGenerator* G, TProgressHandler* P, const TCancelQuery& Q) override {
    const auto Start = std::chrono::steady_clock::now();
    TAction::ProcessCluster(Cluster, G, P, Q);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    std::lock_guard<std::mutex> Guard(Lock);
    Times.push_back(Seconds);
  }
  double Cap() const {
    double Sum = 0, Largest = 0;
    for (const double t : Times) {
      Sum += t;
      Largest = std::max(Largest, t);
    }
    return Largest > 0 ? Sum / Largest : 0;
  }
  std::mutex Lock;
  std::vector<double> Times;
};

std::unique_ptr<TSupportHolder> NewHolder(int Level) {
  auto Holder = std::make_unique<TSupportHolder>();
  Holder->SetPart(BuildMesh(Part(Level)));
  const std::string Empty = "<support_datastructure/>";
  TFastMemoryStream Stream;
  Stream.WriteBuffer(Empty.data(), static_cast<std::int64_t>(Empty.size()));
  Stream.SetPosition(0);
  Holder->Generator().LoadFromStream(&Stream);
  return Holder;
}

template <typename TAction>
void RunClusterAction(benchmark::State& State) {
  const int Level = static_cast<int>(State.range(0));
  const bool Threaded = State.range(1) != 0;
  std::int32_t Entities = 0;
  double Cap = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::unique_ptr<TSupportHolder> Holder = NewHolder(Level);
    auto Action = TSupportAction::CreateAction<TTimed<TAction>>(&Holder->Owner());
    Action->Context = &Holder->Generator();
    Action->Threaded = Threaded;
    State.ResumeTiming();
    Action->Execute();
    State.PauseTiming();
    Entities = Holder->Generator().GetEntityHandler()->EntityCount();
    Cap = Action->Cap();
    Action.reset();
    Holder.reset();
    State.ResumeTiming();
  }
  State.counters["entities"] = Entities;
  State.counters["faces"] = static_cast<double>(Part(Level).Triangles.size());
  if (!Threaded) State.counters["speedup_cap"] = Cap;
}

void BM_Area(benchmark::State& State) { RunClusterAction<TSupportAction_Area>(State); }
void BM_BarArea(benchmark::State& State) { RunClusterAction<TSupportAction_BarArea>(State); }

void BM_BasePlate(benchmark::State& State) {
  const int Level = static_cast<int>(State.range(0));
  std::int32_t PlateFaces = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::unique_ptr<TSupportHolder> Holder = NewHolder(Level);
    auto Action = TSupportAction::CreateAction<TSupportAction_BasePlate>(&Holder->Owner());
    Action->Context = &Holder->Generator();
    State.ResumeTiming();
    Action->Execute();
    State.PauseTiming();
    TEntityHandler* H = Holder->Generator().GetEntityHandler();
    PlateFaces = H->EntityCount() > 0 ? 1 : 0;
    Action.reset();
    Holder.reset();
    State.ResumeTiming();
  }
  State.counters["plates"] = PlateFaces;
  State.counters["faces"] = static_cast<double>(Part(Level).Triangles.size());
}

}  // namespace

BENCHMARK(BM_Area)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarArea)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BasePlate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
