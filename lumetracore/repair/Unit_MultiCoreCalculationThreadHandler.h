// TMultiCoreCalculationThreadHandler: the state machine that runs the tasks
// of one calculation on at most MaxThreads worker threads, one fresh thread
// per task. Step is one poll on the calling thread: deliver what the
// workers posted, drop the ended entries, update the overall percentage
// ((finished + running fractions) x 100 / task count, rounded) and advance:
//   1 handing out tasks, 2 all handed out, 3 completed (final),
//   4 a task failed, waiting for the others, 5 failed (final),
//   6 terminating, waiting for the others, 7 terminated (final).
// A failure stops the handing out; running tasks end on their own. One
// error message per failed task. The handler serves one run; it keeps the
// ended workers and waits for every one of them when it is destroyed (or
// in WaitForThreads), so no worker outlives it.
// Thread safety: every member runs on the calling thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_IntObjectMap.h"
#include "Unit_MultiCoreCalculationThread.h"
#include "Unit_VolatileObjects.h"

class TMultiCoreCalculationThreadHandler;

class TMultiCoreCalculationThreadHandlerEntry : public TObject {
 public:
  TMultiCoreCalculationThreadHandlerEntry(TMultiCoreCalculationThreadHandler* Handler, TMultiCoreCalculationTask* Task);
  void Start();
  void ThreadProgress(std::int32_t Percent, const std::string& Text);
  bool StopRequested() const { return _stopFlag.GetValue(); }
  void ThreadFinished(std::uint8_t Status);

  std::int32_t WaitDelay = 25;
  std::int32_t MaxWait = 1000;
  std::int32_t ProgressPercent = 0;
  std::uint8_t FinishStatus = 0;
  std::int32_t ID;

 private:
  friend class TMultiCoreCalculationThreadHandler;
  TMultiCoreCalculationThreadHandler* _handler;
  TMultiCoreCalculationTask* _task;  // owned by the thread
  std::unique_ptr<TMultiCoreCalculationThread> _thread;
  TVolatileBoolean _stopFlag;
};

class TMultiCoreCalculationThreadHandler {
 public:
  static constexpr std::uint8_t kHandingOut = 1;
  static constexpr std::uint8_t kAllHandedOut = 2;
  static constexpr std::uint8_t kCompleted = 3;
  static constexpr std::uint8_t kFailing = 4;
  static constexpr std::uint8_t kFailed = 5;
  static constexpr std::uint8_t kTerminating = 6;
  static constexpr std::uint8_t kTerminated = 7;

  TMultiCoreCalculationThreadHandler(TMultiCoreCalculation* Calculation, std::int32_t MaxThreads);
  ~TMultiCoreCalculationThreadHandler();
  TMultiCoreCalculationThreadHandler(const TMultiCoreCalculationThreadHandler&) = delete;
  TMultiCoreCalculationThreadHandler& operator=(const TMultiCoreCalculationThreadHandler&) = delete;

  std::uint8_t Step();
  void Terminate() { _terminate.SetValue(true); }
  std::int32_t RunningCount() const { return _entries.Count; }
  void AddError(const std::string& Message);
  // Waits until every ended worker's thread function has returned.
  void WaitForThreads();

  std::uint8_t GetState() const { return _state; }
  std::int32_t GetProgressPercent() const { return _progressPercent; }
  std::int32_t GetFinishedCount() const { return _finishedCount; }
  const std::vector<std::string>& GetErrors() const { return _errors; }

  std::int32_t WaitInterval = 25;
  std::int32_t MaxWait = 1000;

 private:
  friend class TMultiCoreCalculationThreadHandlerEntry;
  bool StartNextTask();
  void StopAll();

  TIntObjectMap _entries;
  TMultiCoreCalculation* _calculation;
  std::int32_t _maxThreads;
  std::uint8_t _state = kHandingOut;
  std::vector<std::string> _errors;
  std::int32_t _progressPercent = 0;
  std::int32_t _finishedCount = 0;
  TVolatileBoolean _terminate;
  std::vector<std::unique_ptr<TMultiCoreCalculationThread>> _ended;
};
