// TMultiCoreCalculationThread: the worker that runs one task on a thread
// with a 4 MiB stack. It starts once Start has set its callbacks. Progress
// and the end report wait in the thread object until the calling thread
// fetches them with ProcessRequests, so every callback runs on the calling
// thread. After posting its end the worker waits in steps of WaitDelay ms
// for the answer; after MaxWait steps it gives up with "no response from
// main thread!" and reports that failure instead (a second time-out ends
// the worker quietly, the failure report stays pending).
// The object owns its task; whoever owns the object destroys it after the
// end was answered, which waits for the thread function to return, so no
// task outlives the run that made it by more than that wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Unit_MultiCoreCalculation.h"
#include "Unit_Thread.h"

using TMultiCoreFinishCallback = std::function<void(std::uint8_t status)>;

class TMultiCoreCalculationThread : public TThread {
 public:
  static constexpr std::size_t kStackSize = 0x400000;
  static constexpr std::uint8_t kCompleted = 1;
  static constexpr std::uint8_t kTerminated = 2;
  static constexpr std::uint8_t kFailed = 3;

  explicit TMultiCoreCalculationThread(TMultiCoreCalculationTask* Task);
  ~TMultiCoreCalculationThread() override;

  // The finish callback is required; the thread runs from here on.
  void Start(TProgressEvent ProgressCallback, TMultiCoreFinishCallback FinishCallback, TCancelQuery StopQuery);
  // Calling thread: delivers posted progress and the end report.
  void ProcessRequests();
  bool IsStopRequested() const;

  const std::int32_t ID;
  std::int32_t WaitDelay = 25;
  std::int32_t MaxWait = 1000;
  // The end report's message, valid inside the finish callback.
  std::string GetFinishMessage();

 protected:
  void Execute() override;

 private:
  void PostProgress(std::int32_t Percent, const std::string& Text);
  void ReportFinished(std::uint8_t Status, const std::string& Message);

  std::unique_ptr<TMultiCoreCalculationTask> _task;
  TProgressEvent _progressCallback;
  TMultiCoreFinishCallback _finishCallback;
  TCancelQuery _stopQuery;
  std::mutex _lock;
  std::uint8_t _finishStatus = 0;
  bool _finishPending = false;
  std::atomic<bool> _answered{false};
  std::string _finishMessage;
  bool _progressPending = false;
  std::string _lastText;
  std::int32_t _lastPercent = -1;
};
