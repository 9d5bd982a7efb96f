#include "Unit_CalculationThread_3DPacking.h"

#include "Unit_Assert.h"

TCalculationThread_3DPacking::TCalculationThread_3DPacking(T3DPackingTool* T, T3DPlacementEvent Callback)
    : TCalculationThread(true), Tool(T), OnPlacement(std::move(Callback)) {
  LUM_ASSERT(T != nullptr, "Unit_CalculationThread_3DPacking");
}

TCalculationThread_3DPacking::~TCalculationThread_3DPacking() { StopAndWait(); }

void TCalculationThread_3DPacking::DoPlacement(const T3DPlacementResult& Result, T3DPackingTool& T) {
  if (OnPlacement) OnPlacement(Result, T);
}

void TCalculationThread_3DPacking::Execute() {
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
    if (!Tool->RasterHandler->HasPending()) {
      Progress.PushInterval(10);
      const T3DPlacementPermutation Order = Tool->GetPackingOrder();
      Progress.PopInterval();
      Progress.PushInterval(100);
      Tool->PackAll(
          Order, &Progress, [this](const T3DPlacementResult& R, T3DPackingTool& T) { DoPlacement(R, T); },
          [this] { return IsTerminated(); });
      Progress.PopInterval();
    }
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
