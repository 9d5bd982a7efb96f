// TQGS_SingleSliceRefinement: inserts points so that no contour segment and
// no hatch of the source layer is longer than a maximum length, and appends
// the result to the target. A segment of length L becomes Ceil(L / max)
// equal pieces, every inserted point computed from the segment's start; a
// hatch likewise becomes that many hatches (one when L <= max). Each contour
// keeps its own last point (for the explicitly closed contours the system
// writes, the first again); contours of fewer than 2 points are dropped.
// Input: maximum length > 0 (assertion). A segment or hatch that is not
//   finite or would need more than kMaxRefinementPieces pieces raises
//   EQGS_SingleSliceCalculation; the target then holds exactly the complete
//   contours and hatches written before.
// Thread safety: none.
#pragma once

#include <cstdint>

#include "Unit_QGS_SingleSlice_Calculation.h"

constexpr std::int64_t kMaxRefinementPieces = std::int64_t{1} << 20;

class TQGS_SingleSliceRefinement : public TQGS_SingleSlicePointCalculation {
 public:
  TQGS_SingleSliceRefinement(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget,
                             float maximumLength);
  void Calculate();

 private:
  float _maximumLength;
};
