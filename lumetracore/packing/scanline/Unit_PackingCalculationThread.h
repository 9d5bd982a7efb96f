// TPackingCalculationThread: the frame shared by the scan-line packing
// threads. RunPacking hands Body a progress handler whose reports go
// through the thread's synchronised progress slot; the handler is finished
// and reset (reporting 100, then 0 with " ") whatever Body does. The thread
// then finishes with 1, 3 when a terminate request is pending, or 4 with the
// message of an exception Body raised (the cancellation included).
#pragma once

#include <functional>
#include <string>

#include "Unit_CalculationThread.h"

class TPackingCalculationThread : public TCalculationThread {
 public:
  using TCalculationThread::TCalculationThread;

 protected:
  void RunPacking(const std::function<void(TProgressHandler&)>& Body) {
    std::uint8_t State = 1;
    std::string Text;
    try {
      TProgressHandler Progress([this](std::int32_t Percent, const std::string& S) { SetProgress(Percent, S); });
      struct TDone {
        TProgressHandler& P;
        ~TDone() {
          P.Finish();
          P.Reset();
        }
      } Done{Progress};
      Body(Progress);
      if (IsTerminated()) State = 3;
    } catch (const std::exception& E) {
      State = 4;
      Text = E.what();
    } catch (...) {
      State = 4;
      Text = "unknown error in the packing thread";
    }
    Finish(State, Text);
  }
};
