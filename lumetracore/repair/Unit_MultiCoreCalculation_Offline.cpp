/*
 * Drives a thread handler from the calling thread until it reaches a final state, passing changed
 * progress out and a cancel request in. The wait settings live in the handler, which copies them
 * to each task as it starts, so they should be set before Run.
 */
#include "Unit_MultiCoreCalculation_Offline.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {
constexpr const char* kUnit = "Unit_MultiCoreCalculation_Offline";
}

// 4 processors give 6, 3 give 4.5 and so 4, 5 give 7.5 and so 8. Zero gives 0, which the
// constructor below does not accept as a thread count.
std::int32_t TMultiCoreThreadLimit(std::int32_t Processors) {
  return static_cast<std::int32_t>(std::nearbyint(static_cast<float>(Processors) * 1.5f));
}

TMultiCoreOfflineCalculation::TMultiCoreOfflineCalculation(TMultiCoreCalculation* Calculation,
                                                           std::int32_t ThreadCount)
    : _calculation(Calculation), _threadCount(ThreadCount) {
  LUM_ASSERT(ThreadCount > 0 && Calculation != nullptr, kUnit);
  _handler = std::make_unique<TMultiCoreCalculationThreadHandler>(Calculation, ThreadCount);
}

std::int32_t TMultiCoreOfflineCalculation::GetWaitInterval() const {
  LUM_ASSERT(_handler != nullptr, kUnit);
  return _handler->WaitInterval;
}
void TMultiCoreOfflineCalculation::SetWaitInterval(std::int32_t Value) {
  LUM_ASSERT(_handler != nullptr, kUnit);
  _handler->WaitInterval = Value;
}
std::int32_t TMultiCoreOfflineCalculation::GetMaxWait() const {
  LUM_ASSERT(_handler != nullptr, kUnit);
  return _handler->MaxWait;
}
void TMultiCoreOfflineCalculation::SetMaxWait(std::int32_t Value) {
  LUM_ASSERT(_handler != nullptr, kUnit);
  _handler->MaxWait = Value;
}

bool TMultiCoreOfflineCalculation::Run(TProgressHandler* ProgressHandler, const TCancelQuery& CancelQuery) {
  // Minus one makes the first poll report a percentage of 0 too.
  std::int32_t lastPercent = -1;
  bool result = false;
  for (;;) {
    const std::uint8_t state = _handler->Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(SleepInterval));
    if (_handler->GetProgressPercent() != lastPercent) {
      lastPercent = _handler->GetProgressPercent();
      if (ProgressHandler) {
        ProgressHandler->SetProgress(lastPercent, "");
        // This only sets a flag; the handler acts on it in the next Step, and the loop goes on
        // until the running tasks have ended.
        if (CancelQuery && CancelQuery()) _handler->Terminate();
      }
    }
    // The state is tested after the progress report, so the last percentage still goes out before
    // the loop ends.
    if (state == TMultiCoreCalculationThreadHandler::kCompleted) {
      result = true;
      break;
    }
    if (state == TMultiCoreCalculationThreadHandler::kTerminated) break;
    if (state == TMultiCoreCalculationThreadHandler::kFailed) {
      _errors = _handler->GetErrors();
      break;
    }
  }
  _handler->WaitForThreads();
  return result;
}
