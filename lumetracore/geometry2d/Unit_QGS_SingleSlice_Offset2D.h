// TQGS_SingleSliceOffset2D: offsets every closed contour of the source layer
// by a distance on the grid 0.001 (raw offset, then the winding clean-up)
// and appends the clean contours to the target: explicitly closed, outer
// contours counter-clockwise, holes clockwise.
// Input: offset >= 0 and roundness > 0 (radians between arc points;
//   assertions, see TRawOffset2D); inner shrinks counter-clockwise contours.
// Errors: ERawOffset2D for coordinates or offsets beyond the grid range,
//   EBoolOpsOffset2D when a result contour cannot be walked; the target then
//   holds exactly the complete contours written before.
// Thread safety: none.
#pragma once

#include "Unit_QGS_SingleSlice_Calculation.h"

class TQGS_SingleSliceOffset2D : public TQGS_SingleSlicePointCalculation {
 public:
  TQGS_SingleSliceOffset2D(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget, float offset,
                           float roundness, bool inner);
  void Calculate();

 private:
  float _offsetX;
  float _offsetY;
  float _roundness;
  bool _inner;
};
