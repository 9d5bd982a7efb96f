// A calculation cut into independent tasks for the multi-core framework.
// TMultiCoreCalculation hands out tasks (GetNextTask, nil when none is
// left; the task's ownership passes to the framework) and tells their
// constant total (TaskCount). Both run on the calling thread only.
// TMultiCoreCalculationTask::Execute runs on a worker thread with a
// progress handler of that thread and a stop query; a task that stops on
// request may raise EMultiCoreCalculationTerminated, anything else raised
// counts as a failure. Finished(status: 1 completed, 2 terminated,
// 3 failed) runs on the calling thread once, when the end is delivered.
// A task may be destroyed after the run has returned: its destructor must
// not touch the calculation.
#pragma once

#include <cstdint>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_Object.h"
#include "Unit_Progress.h"

class EMultiCoreCalculationTerminated : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

class TMultiCoreCalculationTask;

class TMultiCoreCalculation : public TObject {
 public:
  virtual TMultiCoreCalculationTask* GetNextTask() = 0;
  virtual std::int32_t TaskCount() = 0;
};

class TMultiCoreCalculationTask : public TObject {
 public:
  explicit TMultiCoreCalculationTask(TMultiCoreCalculation* Calculation) : _calculation(Calculation) {
    LUM_ASSERT(Calculation != nullptr, "Unit_MultiCoreCalculation");
  }
  virtual void Execute(TProgressHandler& ProgressHandler, const TCancelQuery& StopQuery) = 0;
  virtual void Finished(std::uint8_t Status) = 0;

 protected:
  TMultiCoreCalculation* GetCalculation() const { return _calculation; }

 private:
  TMultiCoreCalculation* _calculation;
};
