/*
 * Walks the source contours once, lets the simplifier choose point indices for each and copies the
 * chosen points to the target. Contours of fewer than three points never reach the simplifier.
 */
#include "Unit_QGS_SingleSlice_PointReduction.h"

#include "Unit_RDPAlgorithm2.h"

TQGS_SingleSlicePointReduction::TQGS_SingleSlicePointReduction(TQGS_Slice* source, bool ownsSource,
                                                               TQGS_Slice* target, bool ownsTarget, float tolerance)
    : TQGS_SingleSlicePointCalculation(source, ownsSource, target, ownsTarget), _tolerance(tolerance) {}

void TQGS_SingleSlicePointReduction::Calculate() {
  const std::int32_t contours = _source->GetContourCount();
  for (std::int32_t c = 0; c < contours; ++c) {
    const TQGS_SlicePolyline* contour = _source->GetContour(c);
    if (contour->count < 2) continue;
    if (contour->count == 2) {
      const TQGS_SlicePoint a = *_source->GetContourPoint(contour, 0);
      const TQGS_SlicePoint b = *_source->GetContourPoint(contour, 1);
      TQGS_SlicePolyline* out = _target->AddContour();
      _target->AddPoint(out, a.x, a.y, nullptr);
      _target->AddPoint(out, b.x, b.y, nullptr);
      continue;
    }
    TQGS_RDPAlgorithm rdp(_source, contour, _tolerance);
    rdp.Execute();
    TFastIntegerList& kept = rdp.Kept();
    TQGS_SlicePolyline* out = _target->AddContour();
    // The kept indices are ascending, so the points come out in contour order.
    for (std::int32_t i = 0; i < kept.Count(); ++i) {
      const TQGS_SlicePoint* p = _source->GetContourPoint(contour, kept.GetItem(i));
      _target->AddPoint(out, p->x, p->y, nullptr);
    }
    // A closed result repeats its first kept point: kept indices 0, 2, 5 are written as points 0,
    // 2, 5, 0. The list is not empty here, because Execute adds two indices for a non-empty
    // contour.
    if (!rdp.Open()) {
      const TQGS_SlicePoint* p = _source->GetContourPoint(contour, kept.GetItem(0));
      _target->AddPoint(out, p->x, p->y, nullptr);
    }
  }
}
