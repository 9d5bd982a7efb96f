// TQGS_SingleSliceBoolean: normalises the contours of the source layer with
// the slice boolean at Precision (grid unit in layer units) and appends to
// the target the contours of the region whose winding number is at least 1:
// explicitly closed, outer contours counter-clockwise, holes clockwise.
// Errors: those of TBoolOpsSlice pass through (EBoolOpsSlice for a bad
// precision or coordinates beyond the grid range).
// Thread safety: none.
#pragma once

#include "Unit_QGS_SingleSlice_Calculation.h"

class TQGS_SingleSliceBoolean : public TQGS_SingleSlicePointCalculation {
 public:
  TQGS_SingleSliceBoolean(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget, float precision);
  void Calculate();

  const float Precision;
};
