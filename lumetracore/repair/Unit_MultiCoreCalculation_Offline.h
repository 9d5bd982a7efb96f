// TMultiCoreOfflineCalculation: runs a multi-core calculation to its end,
// blocking the calling thread, which polls the thread handler every
// SleepInterval ms. Progress goes to the given handler (may be null) only
// when the overall percentage changes; only then, and only with a progress
// handler, is the cancel query asked (a true answer terminates the run).
// Run returns true when every task completed, false when the run was
// terminated or failed (the failure messages are then in GetErrors). It
// returns only after every worker thread has ended.
// TMultiCoreThreadLimit: round(1.5 x Processors), halves to even.
// Thread safety: one run on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Unit_MultiCoreCalculationThreadHandler.h"

std::int32_t TMultiCoreThreadLimit(std::int32_t Processors);

class TMultiCoreOfflineCalculation {
 public:
  TMultiCoreOfflineCalculation(TMultiCoreCalculation* Calculation, std::int32_t ThreadCount);

  bool Run(TProgressHandler* ProgressHandler, const TCancelQuery& CancelQuery);

  std::int32_t GetWaitInterval() const;
  void SetWaitInterval(std::int32_t Value);
  std::int32_t GetMaxWait() const;
  void SetMaxWait(std::int32_t Value);
  const std::vector<std::string>& GetErrors() const { return _errors; }
  std::uint8_t GetState() const { return _handler->GetState(); }

  std::int32_t SleepInterval = 25;

 private:
  std::unique_ptr<TMultiCoreCalculationThreadHandler> _handler;
  TMultiCoreCalculation* _calculation;
  std::int32_t _threadCount;
  std::vector<std::string> _errors;
};
