// TCalculationThread: one long calculation (Execute, written by subclasses)
// on a worker thread with a 4 MiB stack. Progress (SetStatus, SetProgress)
// and the outcome (Finish) are handed over to a serving thread (the library's
// main thread, or whichever thread waits in WaitFor) and the worker blocks
// until each has run. After Finish no callback runs any more. Cancel sets the
// stop request that Execute polls through IsTerminated.
// ECalculationTerminated ends a cancelled calculation; its message is the text
// of the key "GENERAL_CALCULATIONTHREAD_TERMINATE".
// Owners wait for the thread (WaitFor) before destroying it.
// Thread safety: see TThread; the fields below are written by the worker and
// read on the serving thread only inside a hand-over.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Unit_Exceptions.h"
#include "Unit_Progress.h"
#include "Unit_Thread.h"

class ECalculationTerminated : public EGeneralException {
 public:
  ECalculationTerminated();
};

using TFinishedEvent = std::function<void(std::uint8_t state)>;

// Process-wide thread numbering, starting at 1.
std::int32_t TCalculationThread_IDGenerator();

class TCalculationThread : public TThread {
 public:
  static constexpr std::size_t kStackSize = 0x400000;

  explicit TCalculationThread(bool createSuspended);
  ~TCalculationThread() override;

  // Stores both callbacks (either may be empty), then lets the thread run.
  void Start(TProgressEvent onProgress, TFinishedEvent onFinished);
  // Requests the stop; neither waits nor calls anything.
  virtual void Cancel() { Terminate(); }
  bool IsTerminated() const { return Terminated(); }
  virtual bool IsSuspended() const { return Suspended(); }
  virtual void SetSuspended(bool value);

  const std::int32_t ID;
  std::string ResultText;
  TProgressEvent OnProgress;
  TFinishedEvent OnFinished;
  std::string StatusText;
  std::string ProgressText;
  std::int32_t Percent = -1;
  std::uint8_t FinishState = 0;

 protected:
  void Execute() override = 0;
  virtual void DoFinished();
  virtual void SetProgress(std::int32_t percent, const std::string& text);
  virtual void SetStatus(std::int32_t percent, const std::string& text);
  void Finish(std::uint8_t state, const std::string& text);
};
