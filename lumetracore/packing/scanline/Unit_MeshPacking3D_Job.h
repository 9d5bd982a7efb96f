// T3DPlacementJob: the drop search of one orientation raster in one bin.
// Every start column (x, y) of the bin where the raster fits in x and y is a
// candidate at height 0; the lowest candidate (first in, first out among
// equal heights; initially x ascending, then y ascending) is tested, and a
// collision lifts only that candidate by the collision shift. The first fit
// is therefore the lowest one; when the lowest candidate reaches the last
// start height (RangeZ), nothing fits and the result stays unplaced.
// Ownership: bin and raster are borrowed. Cost: one collision test per lift;
// the candidates live in one array and move between height lists.
// Errors: null bin, raster or result are assertion failures.
// Threads: one thread at a time.
#pragma once

#include <cstdint>

#include "Unit_MeshPacking3D_Bin.h"
#include "Unit_MeshPacking3D_PlacementResult.h"
#include "Unit_Progress.h"

class T3DPlacementJob {
 public:
  T3DPlacementJob(T3DPackingBin* Bin, const TIntervalRaster3D* Raster);

  // Places Result (its turns are used) at the lowest free start cell, or
  // leaves it unplaced. A true Cancel answer sets Cancelled and clears the
  // position.
  void Run(T3DPlacementResult& Result, const TCancelQuery& Cancel, bool& Cancelled);

  T3DPackingBin* const Bin;
  const TIntervalRaster3D* const Raster;
  std::int32_t RangeX = 0, RangeY = 0, RangeZ = 0;
};
