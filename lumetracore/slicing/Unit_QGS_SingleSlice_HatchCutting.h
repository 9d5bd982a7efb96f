// TQGS_SingleSliceHatchCutting: cuts the hatch segments of the source layer
// with the 2D polygon-tools library and appends the pieces the clip keeps to
// the target: those inside the region enclosed by the source's contours that
// are closed at Tolerance (KeepInside set), or outside it (clear).
// Input: a library and Tolerance > 0 (assertions). A source without hatches
// makes no library call; a library that is not loaded raises
// EGeneralException "polygon tools library not available"; a failed call
// raises EPolygonToolsException "polygon tools error: #<code>". Hatches are
// appended last, so a failure leaves the target unchanged; the context and
// path sets are released in every case.
// Thread safety: none; the library is shared and not owned.
#pragma once

#include "Unit_QGS_SingleSlice_Calculation.h"
#include "Unit_Qlo2dPolygonTools.h"

class TQGS_SingleSliceHatchCutting : public TQGS_SingleSlicePointCalculation {
 public:
  TQGS_SingleSliceHatchCutting(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget,
                               TQlo2dPolygonToolsLibrary* library, bool keepInside, float tolerance);
  void Calculate();

  TQlo2dPolygonToolsLibrary* const Library;
  const bool KeepInside;
  const float Tolerance;
};
