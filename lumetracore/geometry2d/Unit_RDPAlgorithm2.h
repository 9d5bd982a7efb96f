// TQGS_RDPAlgorithm: Ramer-Douglas-Peucker simplification of one contour of
// a layer. A contour closed at the tolerance is split at its extreme points
// (smallest and largest y when its y extent exceeds its x extent, else
// smallest and largest x; the earliest index on ties) and both halves are
// simplified, the second wrapping past the last point; any other contour
// keeps its two ends. A point is kept when its distance from the chord that
// would replace it is at least the tolerance (a point exactly at the
// tolerance stays); with a degenerate chord the distance is taken to the
// chord's point.
// Input: layer and contour given (assertions); tolerance in slice units
//   (>= 0 expected; below 0 every point stays).
// Output: Kept(), the kept point indices in ascending order (the start index
//   twice when both extreme points are one index); Open().
// Cost: O(n log n) typical, O(n^2) worst case; no recursion (an explicit
//   stack), so long contours cannot exhaust the call stack.
// Thread safety: the layer is read only; one object per thread.
#pragma once

#include <cstdint>

#include "Unit_FastIntegerList.h"
#include "Unit_Object.h"
#include "Unit_QGS_SliceFile.h"

class TQGS_RDPAlgorithm : public TObject {
 public:
  TQGS_RDPAlgorithm(const TQGS_Slice* layer, const TQGS_SlicePolyline* contour, float tolerance);
  void Execute();

  TFastIntegerList& Kept() { return _kept; }
  bool Open() const { return _open; }

 private:
  // Keeps the points of the run a .. b (b < a wraps past the last point)
  // that the tolerance requires.
  void Simplify(std::int32_t a, std::int32_t b);

  const TQGS_Slice* _layer;
  const TQGS_SlicePolyline* _contour;
  std::int32_t _startIndex = 0;
  std::int32_t _endIndex = 0;
  bool _open = true;
  float _tolerance;
  TFastIntegerList _kept;
};
