// TQTC_BuildCalculation_HatchCutting: cuts the hatches of one layer to the
// inside or the outside of the closed contours of another.
//
// CutHatches (class operation): every contour edge of the hatch layer (no
// closing edge) and every hatch of it are cut by the contours of the contour
// layer that are closed at Tolerance and have more than two points; the
// pieces are appended to the target. An empty contour layer keeps everything
// (keep inside clear) or nothing (set). With keep inside clear a frame
// contour (margin 1.0 round the boxes of both layers) is added to the
// caller's contour layer, and the clip keeps what lies inside the frame
// (counter-clockwise) and the reversed contours. Open contours take no part.
// Errors: those of TQGS_SingleSliceHatchCutting (library not available,
// "polygon tools error: #<code>"). A null library is an assertion failure.
//
// As a build calculation it reads the contour and the hatch container (its
// two inputs) and stores each computed layer in its output container.
// Thread safety: none; the library is shared and not owned.
#pragma once

#include "Unit_QTC_BuildCalculation.h"
#include "Unit_Qlo2dPolygonTools.h"

class TQTC_BuildCalculation_HatchCutting : public TQTC_BuildCalculation_SingleTarget {
 public:
  TQTC_BuildCalculation_HatchCutting(std::unique_ptr<TQTC_BuildCalculationContainer> contours,
                                     std::unique_ptr<TQTC_BuildCalculationContainer> hatches,
                                     std::unique_ptr<TQTC_BuildCalculationContainer> output, bool keepInside,
                                     float storeTolerance, float cuttingTolerance,
                                     TQlo2dPolygonToolsLibrary* library);

  static void CutHatches(TQGS_Slice* contourLayer, const TQGS_Slice* hatchLayer, TQGS_Slice* target,
                         bool keepInside, double tolerance, TQlo2dPolygonToolsLibrary* library);

  void CalculateLayer(std::int32_t layerIndex, const TQTC_LayerRequest& request) override;
  void CalculatePreviewLayer(std::int32_t layerIndex, const TQTC_LayerRequest& request,
                             TQTC_BuildLayer* buildLayer) override;
  bool SupportsPreview() const override { return true; }
  std::string ClassName() const override { return "TQTC_BuildCalculation_HatchCutting"; }

  const bool KeepInside;
  const float StoreTolerance;
  const float CuttingTolerance;

 private:
  TQTC_BuildCalculationContainer* _contours;
  TQTC_BuildCalculationContainer* _hatches;
  TQlo2dPolygonToolsLibrary* _library;
};
