// The multi-core framework (task source, worker threads, handler states,
// blocking run) and the multi-core crossing-pair search on boolean scenes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "Unit_CalculationThread.h"
#include "Unit_MultiCoreCalculation_Offline.h"
#include "Unit_MultiCoreCalculation_TBIntersections.h"
#include "scene_test_support.h"

namespace {

using TWork = std::function<void(std::int32_t Index, TProgressHandler&, const TCancelQuery&)>;

// Counts kept apart from the calculation: tasks may die after it.
struct TTaskCounters {
  // Running is the number of tasks inside Execute at this moment and MaxRunning its highest value
  // so far. Comparing Created with Destroyed shows whether each task handed out has also been
  // freed. They are atomic because workers change them while the test thread reads.
  std::atomic<int> Created{0}, Destroyed{0}, Running{0}, MaxRunning{0};
};

// Hands out Count tasks, numbered from 0, that all run the same callable. A null callable is
// allowed and gives tasks that finish at once.
class TTestCalculation : public TMultiCoreCalculation {
 public:
  TTestCalculation(std::int32_t Count, TWork Work) : _count(Count), _work(std::move(Work)) {}
  TMultiCoreCalculationTask* GetNextTask() override;
  std::int32_t TaskCount() override { return _count; }

  std::shared_ptr<TTaskCounters> Counters = std::make_shared<TTaskCounters>();
  // One entry per finished task, in finishing order rather than index order. The tests see 1 for a
  // task that completed and 3 for one that failed. The vector has no lock, so Finished must not
  // run on two threads at once.
  std::vector<std::uint8_t> Statuses;

 private:
  friend class TTestTask;
  std::int32_t _count;
  std::int32_t _next = 0;
  TWork _work;
};

// Copies the callable and shares the counters at construction, so neither Execute nor the
// destructor has to reach back into the calculation. Only Finished does, so the calculation must
// still exist when that is called.
class TTestTask : public TMultiCoreCalculationTask {
 public:
  TTestTask(TTestCalculation* Calculation, std::int32_t Index)
      : TMultiCoreCalculationTask(Calculation), _index(Index), _work(Calculation->_work), _counters(Calculation->Counters) {
    ++_counters->Created;
  }
  ~TTestTask() override { ++_counters->Destroyed; }

  void Execute(TProgressHandler& Progress, const TCancelQuery& Stop) override {
    const int Now = ++_counters->Running;
    int Max = _counters->MaxRunning.load();
    // Raises the maximum without a lock. A failed exchange reloads Max, so with Now = 3 and Max =
    // 1, another thread storing 2 causes a retry, while one storing 4 ends the loop because the
    // higher value must stay.
    while (Now > Max && !_counters->MaxRunning.compare_exchange_weak(Max, Now)) {
    }
    // Lowers Running in a destructor so that it also drops when the work throws, as several tests
    // make it do. Otherwise a failed task would count as running forever and inflate MaxRunning.
    struct Leave {
      TTaskCounters& C;
      ~Leave() { --C.Running; }
    } Guard{*_counters};
    if (_work) _work(_index, Progress, Stop);
  }
  void Finished(std::uint8_t Status) override {
    static_cast<TTestCalculation*>(GetCalculation())->Statuses.push_back(Status);
  }

 private:
  std::int32_t _index;
  TWork _work;
  std::shared_ptr<TTaskCounters> _counters;
};

TMultiCoreCalculationTask* TTestCalculation::GetNextTask() {
  // Each call gives a new task with the next index; null tells the caller that none are left. The
  // calculation keeps no pointer to the task, so the receiver has to free it.
  return _next < _count ? new TTestTask(this, _next++) : nullptr;
}

void Sleep(int Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

TEST(MultiCoreCalculation, ThreadLimitIsOneAndAHalfPerProcessorRoundedToEven) {
  // Halves go to the even neighbour: 3 processors give 4.5 and so 4, but 5 give 7.5 and so 8. One
  // processor still gets 2 threads.
  const std::pair<std::int32_t, std::int32_t> kLimits[] = {{1, 2}, {2, 3}, {3, 4}, {4, 6}, {5, 8}, {8, 12}};
  for (const auto& [Processors, Limit] : kLimits) EXPECT_EQ(TMultiCoreThreadLimit(Processors), Limit) << Processors;
}

TEST(MultiCoreCalculation, NoTasksCompleteAtZeroPercent) {
  TTestCalculation Calculation(0, nullptr);
  TMultiCoreOfflineCalculation Run(&Calculation, 4);
  std::vector<std::int32_t> Reports;
  TProgressHandler Progress([&](std::int32_t Percent, const std::string&) { Reports.push_back(Percent); });
  EXPECT_TRUE(Run.Run(&Progress, [] { return false; }));
  EXPECT_EQ(Run.GetState(), TMultiCoreCalculationThreadHandler::kCompleted);
  EXPECT_EQ(Reports, (std::vector<std::int32_t>{0, 0}));  // made, then the run's 0 %
  EXPECT_TRUE(Run.GetErrors().empty());
  EXPECT_THROW(TMultiCoreOfflineCalculation(&Calculation, 0), EAssertionFailed);
  EXPECT_THROW(TMultiCoreOfflineCalculation(nullptr, 1), EAssertionFailed);
}

TEST(MultiCoreCalculation, AllTasksCompleteOnSeveralThreads) {
  for (std::int32_t Limit : {1, 3, 8}) {
    SCOPED_TRACE(Limit);
    TTestCalculation Calculation(8, [](std::int32_t, TProgressHandler& P, const TCancelQuery&) {
      P.SetProgress(50, "half");
      Sleep(5);
    });
    TMultiCoreOfflineCalculation Run(&Calculation, Limit);
    Run.SleepInterval = 2;
    // Starts below zero so that a first report of 0 % passes the check for non-falling values.
    std::int32_t Last = -1;
    TProgressHandler Progress([&](std::int32_t Percent, const std::string&) {
      EXPECT_GE(Percent, Last);
      Last = Percent;
    });
    EXPECT_TRUE(Run.Run(&Progress, nullptr));
    EXPECT_EQ(Last, 100);
    EXPECT_EQ(Calculation.Statuses, std::vector<std::uint8_t>(8, 1));
    // Only an upper bound can be checked, since the scheduler may never let all the allowed
    // threads overlap.
    EXPECT_LE(Calculation.Counters->MaxRunning.load(), Limit);
    EXPECT_EQ(Calculation.Counters->Destroyed.load(), 8) << "every worker ended before the run returned";
  }
}

TEST(MultiCoreCalculation, FailingTaskStopsTheHandingOut) {
  TTestCalculation Calculation(8, [](std::int32_t Index, TProgressHandler&, const TCancelQuery&) {
    if (Index == 2) throw std::runtime_error("task 2 failed");
  });
  // One thread makes the order certain: tasks 0 and 1 complete, task 2 throws, and tasks 3 to 7
  // are never created. Hence three statuses and three created tasks.
  TMultiCoreOfflineCalculation Run(&Calculation, 1);
  Run.SleepInterval = 1;
  EXPECT_FALSE(Run.Run(nullptr, nullptr));
  EXPECT_EQ(Run.GetState(), TMultiCoreCalculationThreadHandler::kFailed);
  EXPECT_EQ(Run.GetErrors(), std::vector<std::string>{"task 2 failed"});
  EXPECT_EQ(Calculation.Statuses, (std::vector<std::uint8_t>{1, 1, 3}));
  EXPECT_EQ(Calculation.Counters->Created.load(), 3);
  EXPECT_EQ(Calculation.Counters->MaxRunning.load(), 1);
  EXPECT_EQ(Calculation.Counters->Destroyed.load(), 3);
}

TEST(MultiCoreCalculation, OverallPercentCountsRunningFractions) {
  std::atomic<bool> Release{false};
  TTestCalculation Calculation(8, [&](std::int32_t Index, TProgressHandler& P, const TCancelQuery&) {
    if (Index != 3) return;
    P.SetProgress(50, "");
    while (!Release) Sleep(1);
  });
  // Steps the handler directly, because the blocking run would give no chance to look at the
  // percentage while task 3 is held at 50 %.
  TMultiCoreCalculationThreadHandler Handler(&Calculation, 1);
  bool Seen44 = false;
  for (int Poll = 0; Poll < 5000 && !Seen44; ++Poll) {
    Handler.Step();
    Seen44 = Handler.GetFinishedCount() == 3 && Handler.GetProgressPercent() == 44;
    Sleep(1);
  }
  // Must not be a fatal check: returning here would skip setting Release, and task 3 would loop on
  // it without end.
  EXPECT_TRUE(Seen44) << "(3 + 0.5) x 100 / 8 = 43.75";
  Release = true;
  std::uint8_t State = 0;
  for (int Poll = 0; Poll < 5000 && State != TMultiCoreCalculationThreadHandler::kCompleted; ++Poll) {
    State = Handler.Step();
    Sleep(1);
  }
  EXPECT_EQ(State, TMultiCoreCalculationThreadHandler::kCompleted);
  EXPECT_EQ(Handler.GetProgressPercent(), 100);
}

TEST(MultiCoreCalculation, WithoutProgressHandlerTheCancelQueryIsNeverAsked) {
  TTestCalculation Calculation(4, nullptr);
  TMultiCoreOfflineCalculation Run(&Calculation, 2);
  Run.SleepInterval = 1;
  int Asked = 0;
  // The query would cancel at its first call, so a successful run confirms the zero count.
  EXPECT_TRUE(Run.Run(nullptr, [&] { return ++Asked > 0; }));
  EXPECT_EQ(Asked, 0);
}

TEST(MultiCoreCalculation, CancelStopsTheRunningTasks) {
  // Tasks that wait for the stop request and then raise the quiet
  // termination (state 7) or another error (a failure each, state 5).
  struct {
    bool Quiet;
    std::uint8_t State;
  } const kCases[] = {{true, TMultiCoreCalculationThreadHandler::kTerminated},
                      {false, TMultiCoreCalculationThreadHandler::kFailed}};
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Quiet);
    TTestCalculation Calculation(6, [&](std::int32_t, TProgressHandler&, const TCancelQuery& Stop) {
      while (!Stop()) Sleep(1);
      if (C.Quiet) throw EMultiCoreCalculationTerminated("stopped");
      throw ECalculationTerminated();
    });
    TMultiCoreOfflineCalculation Run(&Calculation, 2);
    Run.SleepInterval = 2;
    // Needs no callback; passing a handler at all is what gets the cancel query asked.
    TProgressHandler Progress;
    EXPECT_FALSE(Run.Run(&Progress, [] { return true; }));
    EXPECT_EQ(Run.GetState(), C.State);
    EXPECT_EQ(Calculation.Counters->Created.load(), 2) << "no task handed out after the cancel";
    EXPECT_EQ(Calculation.Counters->Destroyed.load(), 2);
    // The quiet termination leaves no error text, whereas the other exception leaves one for each
    // of the two running tasks.
    EXPECT_EQ(Run.GetErrors().size(), C.Quiet ? 0u : 2u);
  }
}

TEST(MultiCoreCalculation, UnansweredEndReportBecomesAFailure) {
  TTestCalculation Calculation(1, nullptr);
  TMultiCoreCalculationThreadHandler Handler(&Calculation, 1);
  Handler.WaitInterval = 1;
  Handler.MaxWait = 3;
  Handler.Step();  // starts the task, then nobody polls for a while
  // Long enough for the worker to use up its few short waits for an answer. The work itself
  // succeeds, yet the task ends with status 3.
  Sleep(300);
  std::uint8_t State = 0;
  for (int Poll = 0; Poll < 100 && State != TMultiCoreCalculationThreadHandler::kFailed; ++Poll) State = Handler.Step();
  EXPECT_EQ(State, TMultiCoreCalculationThreadHandler::kFailed);
  EXPECT_EQ(Handler.GetErrors(), std::vector<std::string>{"no response from main thread!"});
  EXPECT_EQ(Calculation.Statuses, std::vector<std::uint8_t>{3});
}

using TRecordSet = std::set<std::tuple<std::int32_t, std::int32_t, int, int>>;

// A set makes the comparison independent of the order in which threads find pairs. It also hides
// duplicates, so callers compare the container's count as well.
TRecordSet Records(const TTB_IntersectionContainer& C) {
  TRecordSet R;
  for (std::int32_t i = 0; i < C.GetCount(); ++i) {
    const TTB_IntersectionEntry& E = C.GetEntry(i);
    R.insert({E.A, E.B, E.TypeA, E.TypeB});
  }
  return R;
}

TEST(MultiCoreIntersections, SameRecordsOnOneAndManyThreads) {
  auto Mesh = TwoCubes();
  const auto Scene = BuildSceneFromMesh(*Mesh, 0.0001f);  // cube edges of 10 000 units
  TTB_SceneBucketTree Tree(Scene.get());
  TTB_IntersectionBuilderImplementation Single(Scene.get(), false, &Tree, false);
  Single.Execute(nullptr, nullptr);
  const TRecordSet Expected = Records(*Single.GetContainer());
  // Guards against a comparison of two empty sets, which would pass without testing anything.
  EXPECT_GE(Expected.size(), 12u);

  for (std::int32_t Limit : {1, 2, 8}) {
    SCOPED_TRACE(Limit);
    // A chunk size of 1 puts each leaf in its own task, which gives the threads as many hand-overs
    // as possible.
    TMultiCoreCalculation_TBIntersection Calculation(Scene.get(), &Tree, 1, Limit);
    TMultiCoreOfflineCalculation Run(&Calculation, Limit);
    Run.SleepInterval = 1;
    ASSERT_TRUE(Run.Run(nullptr, nullptr));
    // After the run the pool holds one builder per allowed thread, so none is still lent to a
    // task.
    EXPECT_EQ(Calculation.GetPoolSize(), Limit);
    std::unique_ptr<TTB_IntersectionContainer> Found(Calculation.CollectIntersections());
    EXPECT_EQ(Records(*Found), Expected);
    // Equal counts show that no pair was recorded twice, for instance by two different chunks.
    EXPECT_EQ(Found->GetCount(), static_cast<std::int32_t>(Expected.size()));
  }
}

// Tiny floor triangles on a Count x Count grid with spacing 64.
std::unique_ptr<TTB_Scene> GridOfTriangles(std::int32_t Count) {
  // The first corner of each triangle names its type so that the array's inner braces can be left
  // out; with a bare list there, the compiler would take it for the whole inner array. Triangles 2
  // units wide and 64 apart cannot touch.
  std::vector<std::array<TInt32Vector, 3>> T;
  for (std::int32_t i = 0; i < Count; ++i)
    for (std::int32_t j = 0; j < Count; ++j)
      T.push_back({TInt32Vector{64 * i, 64 * j, 0}, {64 * i + 2, 64 * j, 0}, {64 * i, 64 * j + 2, 0}});
  return BuildScene(T);
}

TEST(MultiCoreIntersections, LeavesAreCutIntoChunks) {
  const auto Scene = GridOfTriangles(50);
  TTB_SceneBucketTree Tree(Scene.get());
  std::vector<TTB_SceneBucket*> Leaves;
  Tree.CollectLeaves(Leaves);
  // One leaf per triangle, 50 x 50. Chunks of 1000 then give 1000, 1000 and 500.
  ASSERT_EQ(Leaves.size(), 2500u);
  TMultiCoreCalculation_TBIntersection Calculation(Scene.get(), &Tree, 1000, 2);
  ASSERT_EQ(Calculation.TaskCount(), 3);
  std::vector<TTB_SceneBucket*> Joined;
  for (std::int32_t k = 0; k < 3; ++k) {
    const auto& Chunk = Calculation.GetChunk(k).Buckets;
    EXPECT_EQ(Chunk.size(), k < 2 ? 1000u : 500u);
    Joined.insert(Joined.end(), Chunk.begin(), Chunk.end());
  }
  // Equality in order shows that the cutting loses, repeats and reorders no leaf.
  EXPECT_EQ(Joined, Leaves);

  // A root alone gives one chunk; with one triangle nothing is found.
  const auto One = GridOfTriangles(1);
  TTB_SceneBucketTree OneTree(One.get());
  TMultiCoreCalculation_TBIntersection OneCalculation(One.get(), &OneTree, 1000, 1);
  EXPECT_EQ(OneCalculation.TaskCount(), 1);
  TMultiCoreOfflineCalculation Run(&OneCalculation, 1);
  Run.SleepInterval = 1;
  EXPECT_TRUE(Run.Run(nullptr, nullptr));
  std::unique_ptr<TTB_IntersectionContainer> Found(OneCalculation.CollectIntersections());
  EXPECT_EQ(Found->GetCount(), 0);
}

TEST(MultiCoreIntersections, CancelEndsTheRunWithEveryBuilderBack) {
  const auto Scene = GridOfTriangles(20);
  TTB_SceneBucketTree Tree(Scene.get());
  TMultiCoreCalculation_TBIntersection Calculation(Scene.get(), &Tree, 1, 2);
  TMultiCoreOfflineCalculation Run(&Calculation, 2);
  Run.SleepInterval = 1;
  TProgressHandler Progress;
  EXPECT_FALSE(Run.Run(&Progress, [] { return true; }));
  // Both builders must return to the pool even when their tasks are stopped early.
  EXPECT_EQ(Calculation.GetPoolSize(), 2);
}

}  // namespace
