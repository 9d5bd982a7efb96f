// TQGS_SingleSliceThinWallsFromMedialAxis: finds the thin walls of a layer.
// Every outer contour of the source (from the contour tree) is handed with
// its holes to the narrow-path service of the 2D polygon-tools library
// (healing at 0.0025, narrow paths for wall widths A and B, factor 0.8,
// tolerance 0.0025); each returned path of m points is appended to the
// target as m - 1 hatch segments. Contours of 2 or fewer points take no part.
// Without a loaded and initialised library Calculate leaves the target
// unchanged. A failed library call raises EPolygonToolsException "polygon
// tools error: #<code>" (the hatches of earlier outer contours stay); the
// context and path sets are released in every case.
// Thread safety: none; the library is shared and not owned.
#pragma once

#include "Unit_QGS_SingleSlice_Calculation.h"
#include "Unit_Qlo2dPolygonTools.h"

class TQGS_SingleSliceThinWallsFromMedialAxis : public TQGS_SingleSlicePointCalculation {
 public:
  // The library from the process-wide singleton handler.
  TQGS_SingleSliceThinWallsFromMedialAxis(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget,
                                          float wallWidthA, float wallWidthB);
  // A given library (not owned; null acts as a missing library).
  TQGS_SingleSliceThinWallsFromMedialAxis(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target, bool ownsTarget,
                                          float wallWidthA, float wallWidthB, TQlo2dPolygonToolsLibrary* library);
  void Calculate();

  const float WallWidthA;
  const float WallWidthB;

 private:
  TQlo2dPolygonToolsLibrary* _library;
};
