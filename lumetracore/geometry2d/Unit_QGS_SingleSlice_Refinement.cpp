/*
 * Splits contour segments and hatches into equal pieces no longer than the limit. Both paths get
 * their piece count from one function and their intermediate points from another. Contours are
 * collected in a buffer before the target is touched, while hatches are written directly once
 * their count is known.
 */
#include "Unit_QGS_SingleSlice_Refinement.h"

#include <cmath>
#include <vector>

#include "Unit_Assert.h"

namespace {
// Ceil(L / max) for the segment (x1, y1) - (x2, y2), in single precision.
std::int64_t PieceCount(float x1, float y1, float x2, float y2, float maximumLength) {
  const float vx = x2 - x1, vy = y2 - y1;
  const float pieces = std::ceil(std::sqrt(vx * vx + vy * vy) / maximumLength);
  // The negated comparison also rejects NaN, which would pass a plain greater-than test. It has to
  // come before the conversion, which is undefined for a value that does not fit the integer.
  if (!(pieces <= static_cast<float>(kMaxRefinementPieces)))
    throw EQGS_SingleSliceCalculation("Refinement: a segment is not finite or needs more than 1048576 pieces.");
  // A segment of length 0 gives 0 pieces; callers treat that like 1 and insert nothing.
  return static_cast<std::int64_t>(pieces);
}

// Point k of n on the way from a to b: from 0 to 10 with k = 1 and n = 4 it gives 10 x 1 / 4 =
// 2.5.
float Between(float a, float b, std::int64_t k, std::int64_t n) {
  return a + (b - a) * static_cast<float>(k) / static_cast<float>(n);
}
}  // namespace

TQGS_SingleSliceRefinement::TQGS_SingleSliceRefinement(TQGS_Slice* source, bool ownsSource, TQGS_Slice* target,
                                                       bool ownsTarget, float maximumLength)
    : TQGS_SingleSlicePointCalculation(source, ownsSource, target, ownsTarget), _maximumLength(maximumLength) {
  LUM_ASSERT(maximumLength > 0.0f, "Unit_QGS_SingleSlice_Refinement");
}

void TQGS_SingleSliceRefinement::Calculate() {
  // Holds the whole refined contour as x, y pairs, so an exception from PieceCount leaves no
  // partial contour in the target.
  std::vector<float> xy;
  const std::int32_t contours = _source->GetContourCount();
  for (std::int32_t c = 0; c < contours; ++c) {
    const TQGS_SlicePolyline* contour = _source->GetContour(c);
    if (contour->count < 2) continue;
    xy.clear();
    for (std::int32_t j = 0; j + 1 < contour->count; ++j) {
      const TQGS_SlicePoint a = *_source->GetContourPoint(contour, j);
      const TQGS_SlicePoint b = *_source->GetContourPoint(contour, j + 1);
      const std::int64_t n = PieceCount(a.x, a.y, b.x, b.y, _maximumLength);
      xy.push_back(a.x);
      xy.push_back(a.y);
      // Only inner points are added here; the end of this segment is written as the start of the
      // next one, or as the last point below.
      for (std::int64_t k = 1; k < n; ++k) {
        xy.push_back(Between(a.x, b.x, k, n));
        xy.push_back(Between(a.y, b.y, k, n));
      }
    }
    const TQGS_SlicePoint last = *_source->GetContourPoint(contour, contour->count - 1);
    TQGS_SlicePolyline* out = _target->AddContour();
    for (std::size_t k = 0; k < xy.size(); k += 2) _target->AddPoint(out, xy[k], xy[k + 1], nullptr);
    _target->AddPoint(out, last.x, last.y, nullptr);
  }

  const std::int32_t hatches = _source->GetHatchCount();
  for (std::int32_t i = 0; i < hatches; ++i) {
    const TQGS_SliceHatch h = *_source->GetHatch(i);
    const std::int64_t n = PieceCount(h.x1, h.y1, h.x2, h.y2, _maximumLength);
    if (n <= 1) {
      _target->AddHatch(h.x1, h.y1, h.x2, h.y2, nullptr);
      continue;
    }
    for (std::int64_t k = 0; k < n; ++k) {
      // The outer ends use the hatch's own coordinates, free of rounding. Inner ends come from the
      // same formula with the same k, so neighbouring pieces meet exactly: 0 to 10 with maximum 4
      // gives 3 pieces, meeting near 3.33 and 6.67.
      const float x1 = k == 0 ? h.x1 : Between(h.x1, h.x2, k, n), y1 = k == 0 ? h.y1 : Between(h.y1, h.y2, k, n);
      const float x2 = k + 1 == n ? h.x2 : Between(h.x1, h.x2, k + 1, n);
      const float y2 = k + 1 == n ? h.y2 : Between(h.y1, h.y2, k + 1, n);
      _target->AddHatch(x1, y1, x2, y2, nullptr);
    }
  }
}
