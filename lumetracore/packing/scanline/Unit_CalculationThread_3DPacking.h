// TCalculationThread_3DPacking: runs the packing of a filled 3D packing tool
// on a calculation thread (4 MiB stack) while its creator waits. When no
// raster is pending it orders the objects (progress up to 10) and packs them
// (up to 100); OnPlacement sees every outcome on this thread.
// Finish codes: 1 done, 3 done after a terminate request, 4 failed (the
// exception's message as ResultText; objects not yet packed got no outcome).
// Ownership: the tool is borrowed and must outlive the thread; the creator
// starts the thread, waits for it and frees it.
#pragma once

#include "Unit_PackingCalculationThread.h"
#include "Unit_MeshPacking3D.h"

class TCalculationThread_3DPacking : public TPackingCalculationThread {
 public:
  // Tool required; created suspended.
  TCalculationThread_3DPacking(T3DPackingTool* Tool, T3DPlacementEvent OnPlacement);
  ~TCalculationThread_3DPacking() override;

  T3DPackingTool* const Tool;
  T3DPlacementEvent OnPlacement;

 protected:
  void Execute() override;
  void DoPlacement(const T3DPlacementResult& Result, T3DPackingTool& Tool);
};
