/*
 * Orders and packs the objects of a borrowed tool, passing each outcome through DoPlacement to the
 * callback.
 */
#include "Unit_CalculationThread_3DPacking.h"

#include "Unit_Assert.h"

TCalculationThread_3DPacking::TCalculationThread_3DPacking(T3DPackingTool* T, T3DPlacementEvent Callback)
    : TPackingCalculationThread(true), Tool(T), OnPlacement(std::move(Callback)) {
  LUM_ASSERT(T != nullptr, "Unit_CalculationThread_3DPacking");
}

// Waits before OnPlacement is destroyed, since the run still calls it.
TCalculationThread_3DPacking::~TCalculationThread_3DPacking() { StopAndWait(); }

void TCalculationThread_3DPacking::DoPlacement(const T3DPlacementResult& Result, T3DPackingTool& T) {
  if (OnPlacement) OnPlacement(Result, T);
}

void TCalculationThread_3DPacking::Execute() {
  RunPacking([this](TProgressHandler& Progress) {
    // Ends the run early: nothing is ordered or packed and the callback sees no outcome.
    if (Tool->RasterHandler->HasPending()) return;
    Progress.PushInterval(10);
    const T3DPlacementPermutation Order = Tool->GetPackingOrder();
    Progress.PopInterval();
    // Ordering comes first because PackAll takes the finished permutation.
    Progress.PushInterval(100);
    Tool->PackAll(
        Order, &Progress, [this](const T3DPlacementResult& R, T3DPackingTool& T) { DoPlacement(R, T); },
        [this] { return IsTerminated(); });
    Progress.PopInterval();
  });
}
