/*
 * Chains two stages: a raw offset is built from the source layer, and the clean-up resolves it
 * straight into the target.
 */
#include "Unit_QGS_SingleSlice_Offset2D.h"

#include "Unit_BoolOpsOffset2D.h"
#include "Unit_Offset2D.h"

TQGS_SingleSliceOffset2D::TQGS_SingleSliceOffset2D(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target,
                                                   bool ownsTarget, float offset, float roundness, bool inner)
    : TQGS_SingleSlicePointCalculation(source, ownsSource, target, ownsTarget),
      _offsetX(offset),
      _offsetY(offset),
      _roundness(roundness),
      _inner(inner) {}

void TQGS_SingleSliceOffset2D::Calculate() {
  const TRawOffset2D raw = TRawOffset2D::CreateFromSlice(0.001f, _source, _offsetX, _offsetY, _roundness, _inner);
  // The clean-up receives the address of raw, so raw must outlive it.
  TBoolOpsOffset2D clean(&raw);
  clean.Execute(_target, 0, 1);
}
