/*
 * Cuts the hatches of one input container against the contours of another and stores the result in
 * the output container. CalculateLayer runs CalculatePreviewLayer on a temporary build layer and
 * stores what it yields. The preview fetches both input layers and leaves the geometry to
 * CutHatches, which gathers hatches and contours in one work slice for the cutting class.
 */
#include "Unit_QTC_BuildCalculation_HatchCutting.h"

#include "Unit_Assert.h"
#include "Unit_Matrix.h"
#include "Unit_QGS_SingleSlice_HatchCutting.h"

namespace {
constexpr const char* kModule = "Unit_QTC_BuildCalculation_HatchCutting";
constexpr float kFrameMargin = 1.0f;
}  // namespace

TQTC_BuildCalculation_HatchCutting::TQTC_BuildCalculation_HatchCutting(
    std::unique_ptr<TQTC_BuildCalculationContainer> contours, std::unique_ptr<TQTC_BuildCalculationContainer> hatches,
    std::unique_ptr<TQTC_BuildCalculationContainer> output, bool keepInside, float storeTolerance,
    float cuttingTolerance, TQlo2dPolygonToolsLibrary* library)
    : TQTC_BuildCalculation_SingleTarget(std::move(output)),
      KeepInside(keepInside),
      StoreTolerance(storeTolerance),
      CuttingTolerance(cuttingTolerance),
      _library(library) {
  LUM_ASSERT(contours != nullptr && hatches != nullptr, kModule);
  _contours = AddInput(std::move(contours));
  _hatches = AddInput(std::move(hatches));
}

// Appends to target the hatch parts inside the contours, or those outside when keepInside is
// false. In the latter case contourLayer gains a frame contour, so callers must not count on it
// staying unchanged.
void TQTC_BuildCalculation_HatchCutting::CutHatches(TQGS_Slice* contourLayer, const TQGS_Slice* hatchLayer,
                                                    TQGS_Slice* target, bool keepInside, double tolerance,
                                                    TQlo2dPolygonToolsLibrary* library) {
  LUM_ASSERT(library != nullptr, kModule);
  LUM_ASSERT(contourLayer != nullptr && hatchLayer != nullptr && target != nullptr, kModule);
  const float tol = static_cast<float>(tolerance);
  TQGS_Slice work;
  // Contours of the hatch layer are cut as well, with each edge treated as a hatch.
  work.AddContourEdgesAsHatches(hatchLayer);
  work.AddHatchesFrom(hatchLayer);
  // Without contours everything lies outside: keepInside yields nothing, and otherwise all hatches
  // pass uncut.
  if (contourLayer->GetContourCount() == 0) {
    if (!keepInside) target->AddHatchesFrom(&work);
    return;
  }
  if (!keepInside) {
    TOutbox box, hatchBox;
    contourLayer->GetOutbox(box, nullptr);
    work.GetOutbox(hatchBox, nullptr);
    // The frame has to enclose the hatches too, or parts beyond the contours' box would fall
    // outside the region that is kept. A joint box from 0 to 10 gives a frame from -1 to 11.
    ExtendOutbox(box, hatchBox);
    const float x0 = box.Lower[0] - kFrameMargin, y0 = box.Lower[1] - kFrameMargin;
    const float x1 = box.Upper[0] + kFrameMargin, y1 = box.Upper[1] + kFrameMargin;
    // The contours reversed inside a counter-clockwise frame: under the
    // non-zero rule the region between them is the outside of the contours.
    // (A frame reversed with them would wind like them and enclose all.)
    contourLayer->CopyClosedContoursReversedTo(&work, tol);
    // The frame is added after the reversed copy, so it is not reversed itself. A
    // counter-clockwise contour then counts -1 against the frame's +1: 0 inside it, 1 between the
    // two.
    TQGS_SlicePolyline* frame = contourLayer->AddContour();
    TQGS_SlicePolyline* workFrame = work.AddContour();
    for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}) {
      contourLayer->AddPoint(frame, x, y, nullptr);
      work.AddPoint(workFrame, x, y, nullptr);
    }
  } else {
    contourLayer->CopyClosedContoursTo(&work, tol);
  }
  TQGS_SingleSliceHatchCutting cutting(&work, false, target, false, library, true, tol);
  cutting.Calculate();
}

void TQTC_BuildCalculation_HatchCutting::CalculatePreviewLayer(std::int32_t layerIndex,
                                                               const TQTC_LayerRequest& request,
                                                               TQTC_BuildLayer* buildLayer) {
  LUM_ASSERT(buildLayer != nullptr, kModule);
  TQGS_Slice contours, hatches;
  // The requests come before the loads because loading a layer that is not cached raises an
  // exception.
  if (request) {
    request(_contours->Owner, layerIndex);
    request(_hatches->Owner, layerIndex);
  }
  _contours->LoadLayer(layerIndex, &contours);
  _hatches->LoadLayer(layerIndex, &hatches);
  CutHatches(&contours, &hatches, buildLayer->Slice.get(), KeepInside, CuttingTolerance, _library);
}

// An index outside the inputs loads two empty slices without an error; one outside the output
// raises an exception in StoreLayer, after the cutting.
void TQTC_BuildCalculation_HatchCutting::CalculateLayer(std::int32_t layerIndex, const TQTC_LayerRequest& request) {
  TQTC_BuildLayer layer;
  CalculatePreviewLayer(layerIndex, request, &layer);
  Output()->StoreLayer(layerIndex, layer.Slice.get(), StoreTolerance);
}
