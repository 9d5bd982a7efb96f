// TQGS_SingleSlicePointReduction: removes the contour points of the source
// layer that lie within a tolerance of the simplified outline
// (TQGS_RDPAlgorithm) and appends the simplified contours to the target.
// A contour treated as closed is written explicitly closed (its first kept
// point repeated), an open one ends with its last kept point; a contour of
// 2 points is copied, one of fewer points dropped. Hatches are not copied.
// Input: tolerance in slice units, >= 0 expected.
// Thread safety: none.
#pragma once

#include "Unit_QGS_SingleSlice_Calculation.h"

class TQGS_SingleSlicePointReduction : public TQGS_SingleSlicePointCalculation {
 public:
  TQGS_SingleSlicePointReduction(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget,
                                 float tolerance);
  void Calculate();

 private:
  float _tolerance;
};
