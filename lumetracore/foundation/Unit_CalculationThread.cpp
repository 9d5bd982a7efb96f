/*
 * Connects a worker thread to its progress and finish callbacks. Status and progress calls store
 * their values in fields, then Synchronize runs the callback that reads them; Finish does the same
 * for the outcome and afterwards drops both callbacks.
 */
#include "Unit_CalculationThread.h"

#include "Unit_StringResources.h"

ECalculationTerminated::ECalculationTerminated()
    : EGeneralException(GetResourceText("GENERAL_CALCULATIONTHREAD_TERMINATE")) {}

namespace {
std::atomic<std::int32_t> gNextThreadID{1};
}

// Relaxed order is enough: the numbers must only be unique and order no other data.
std::int32_t TCalculationThread_IDGenerator() { return gNextThreadID.fetch_add(1, std::memory_order_relaxed); }

TCalculationThread::TCalculationThread(bool createSuspended)
    : TThread(true, kStackSize), ID(TCalculationThread_IDGenerator()) {
  if (!createSuspended) Resume();
}

TCalculationThread::~TCalculationThread() { StopAndWait(); }

void TCalculationThread::Start(TProgressEvent onProgress, TFinishedEvent onFinished) {
  OnProgress = std::move(onProgress);
  OnFinished = std::move(onFinished);
  // Resumed last, so the worker finds both callbacks in place.
  Resume();
}

void TCalculationThread::SetSuspended(bool value) {
  if (value == IsSuspended()) return;
  if (!value) Resume();
  // A running thread cannot be suspended on this platform; the request is ignored.
}

void TCalculationThread::SetStatus(std::int32_t percent, const std::string& text) {
  // An empty text keeps the previous status, so after "Meshing" a call with 40 and no text reports
  // "Meshing 40%".
  const std::string s = text.empty() ? StatusText : text;
  if (percent != Percent || s != StatusText) {
    StatusText = s;
    SetProgress(percent, s + " " + std::to_string(percent) + "%");
  }
}

void TCalculationThread::SetProgress(std::int32_t percent, const std::string& text) {
  if (text.empty() && percent == Percent) return;
  if (!text.empty()) ProgressText = text;
  Percent = percent;
  Synchronize([this] {
    if (OnProgress) OnProgress(Percent, ProgressText);
  });
}

void TCalculationThread::Finish(std::uint8_t state, const std::string& text) {
  FinishState = state;
  ResultText = text;
  Synchronize([this] { DoFinished(); });
}

void TCalculationThread::DoFinished() {
  // Clearing in a destructor drops the callbacks even when OnFinished throws, and only after its
  // call has ended.
  struct TClear {
    TCalculationThread* t;
    ~TClear() {
      t->OnFinished = nullptr;
      t->OnProgress = nullptr;
    }
  } clear{this};
  if (OnFinished) OnFinished(FinishState);
}
