/*
 * Holds the two layers of a calculation with their ownership flags and frees the owned ones at
 * destruction.
 */
#include "Unit_QGS_SingleSlice_Calculation.h"

#include "Unit_Assert.h"

TQGS_SingleSlicePointCalculation::TQGS_SingleSlicePointCalculation(TQGS_Slice* source, bool ownsSource,
                                                                   TQGS_Slice* target, bool ownsTarget)
    : _source(source), _ownsSource(ownsSource), _target(target), _ownsTarget(ownsTarget) {
  LUM_ASSERT(source != nullptr, "Unit_QGS_SingleSlice_Calculation");
  LUM_ASSERT(target != nullptr, "Unit_QGS_SingleSlice_Calculation");
}

TQGS_SingleSlicePointCalculation::~TQGS_SingleSlicePointCalculation() {
  // The comparison keeps a layer that serves as both source and target from being deleted twice.
  if (_ownsTarget && _target != _source) delete _target;
  if (_ownsSource) delete _source;
}
