/*
 * Runs the source layer through the slice boolean; Calculate builds its own TBoolOpsSlice per
 * call, so repeated calls share only source, target and Precision.
 */
#include "Unit_QGS_SingleSlice_Boolean.h"

#include "Unit_BoolOpsSlice.h"

TQGS_SingleSliceBoolean::TQGS_SingleSliceBoolean(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target,
                                                 bool ownsTarget, float precision)
    : TQGS_SingleSlicePointCalculation(source, ownsSource, target, ownsTarget), Precision(precision) {}

void TQGS_SingleSliceBoolean::Calculate() {
  TBoolOpsSlice boolean(Precision);
  boolean.AddSlice(_source, false, 0);
  boolean.Execute(_target, 0, 1);
}
