/*
 * Cuts the closed contours of a layer with parallel rows and reports the stretches inside them.
 * The constructor fixes the row step and origin first, because the contour points are snapped
 * relative to that origin, and then enters every contour edge into the rows it crosses. Crossings
 * live in one record buffer and are chained into a list per row. ForEachInterval later sorts each
 * row's crossings and turns them into intervals by counting the winding.
 */
#include "Unit_QGS_SliceScanLines.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"

namespace {

constexpr const char* kUnit = "Unit_QGS_SliceScanLines";

// Lattice indices stay exact in double and their products with the row step
// stay inside 64 bits.
constexpr double kLatticeLimit = 4503599627370496.0;  // 2^52

// Rounds down for a positive B, where plain division rounds towards zero: -7 / 4 is -1 with
// remainder -3, so the result is -2. Without this, rows below the origin would be assigned
// wrongly.
std::int64_t FloorDiv(std::int64_t A, std::int64_t B) {
  const std::int64_t Q = A / B;
  return (A % B != 0 && A < 0) ? Q - 1 : Q;
}

std::int64_t LatticeIndex(float Value) {
  const float F = std::floor(Value);
  // Written as a negated comparison so that NaN is rejected too, before the conversion to an
  // integer.
  if (!(std::fabs(F) <= kLatticeLimit)) throw EQGS_SliceScanLines("slice contour point outside the scan lattice");
  return static_cast<std::int64_t>(F);
}

}  // namespace

TQGS_SliceScanLines::TQGS_SliceScanLines(const TQGS_Slice* Slice, float MinX, float MaxX, float MinY, float MaxY,
                                         std::int32_t Steps, float Resolution, float Angle, float Phase,
                                         std::int32_t Bits)
    : _resolution(Resolution), _crossings(static_cast<std::int32_t>(sizeof(TScanLineCrossing)), 32) {
  LUM_ASSERT(Bits >= 1, kUnit);
  LUM_ASSERT(Slice != nullptr, kUnit);
  LUM_ASSERT(Resolution > 0.0f, kUnit);
  LUM_ASSERT(Steps >= 1, kUnit);

  // Bits = 8 gives 255, so 1020 steps make a row step of 4. The cap at 32 keeps the shift defined;
  // the divisor then exceeds any 32-bit Steps, and the quotient 0 is rejected below.
  const std::int64_t Divisor = (std::int64_t{1} << std::min(Bits, 32)) - 1;
  if (Steps / Divisor == 0) throw EQGS_SliceScanLines("scan row step is 0: steps below 2^bits - 1");
  _rowStep = static_cast<std::int32_t>(Steps / Divisor);
  for (float V : {MinX, MaxX, MinY, MaxY, Angle, Phase}) {
    if (!std::isfinite(V)) throw EQGS_SliceScanLines("scan line area, angle or phase is not finite");
  }

  RotationMatrix3f(_rotation, Angle);
  float Y0 = 0.0f, Y1 = 0.0f;
  // After a rotation any of the four corners can be the lowest or highest, so all are tried.
  const TGF2DPoint Corners[4] = {{MinX, MinY}, {MinX, MaxY}, {MaxX, MinY}, {MaxX, MaxY}};
  for (int i = 0; i < 4; ++i) {
    const float Y = TransformPoint2D(_rotation, Corners[i])[1];
    Y0 = i == 0 ? Y : std::min(Y0, Y);
    Y1 = i == 0 ? Y : std::max(Y1, Y);
  }

  // Rows at y = -phase modulo S.
  const float S = static_cast<float>(_rowStep) * Resolution;
  // Brings the phase into one row spacing, also when negative: S = 4 and phase -1 give -1 + 4 = 3.
  // With Y0 = 10 the origin is then 8 - 3 = 5, and Y1 = 21 gives the top 24 and ceil(19 / 4) = 5
  // rows, at 5, 9, 13, 17 and 21.
  const float Shift = Phase - S * std::floor(Phase / S);
  const float Origin = S * std::floor(Y0 / S) - Shift;
  const float Top = std::max(S * std::ceil(Y1 / S), Origin);
  const double Rows = std::ceil((static_cast<double>(Top) - Origin) / S);
  if (!std::isfinite(Origin) || !(Rows >= 0.0 && Rows <= static_cast<double>(MaxRowCount)))
    throw EQGS_SliceScanLines("scan line area gives too many rows for the resolution");
  _rowOrigin = Origin;
  _rows.resize(static_cast<std::size_t>(Rows));

  const std::int32_t Contours = Slice->GetContourCount();
  for (std::int32_t c = 0; c < Contours; ++c) {
    const TQGS_SlicePolyline* Contour = Slice->GetContour(c);
    if (Contour->count <= 2 || !Slice->IsContourClosed(Contour, Resolution)) continue;
    // Y is counted from the row origin, so row k lies exactly at lattice index k x _rowStep; X is
    // counted from the rotated frame's origin.
    auto Snap = [&](std::int32_t i, std::int64_t& X, std::int64_t& Y) {
      const TQGS_SlicePoint* P = Slice->GetContourPoint(Contour, i);
      const TGF2DPoint R = TransformPoint2D(_rotation, {P->x, P->y});
      X = LatticeIndex(R[0] / Resolution);
      Y = LatticeIndex((R[1] - _rowOrigin) / Resolution);
    };
    // The closing edge from the last point to the first comes first.
    std::int64_t PX = 0, PY = 0;
    Snap(Contour->count - 1, PX, PY);
    for (std::int32_t i = 0; i < Contour->count; ++i) {
      std::int64_t X = 0, Y = 0;
      Snap(i, X, Y);
      AddEdge(PX, PY, X, Y);
      PX = X;
      PY = Y;
    }
  }
}

void TQGS_SliceScanLines::AddEdge(std::int64_t X0, std::int64_t Y0, std::int64_t X1, std::int64_t Y1) {
  // This also keeps the slope below from dividing by zero.
  if (Y0 == Y1) return;
  const double Slope = static_cast<double>(X1 - X0) / static_cast<double>(Y1 - Y0);
  const bool Rising = Y0 < Y1;
  const std::int64_t XL = Rising ? X0 : X1;
  const std::int64_t YL = Rising ? Y0 : Y1;
  const std::int64_t YH = Rising ? Y1 : Y0;
  // Rows strictly above the lower end, up to a row through the upper end.
  const std::int64_t First = std::max<std::int64_t>(FloorDiv(YL, _rowStep) + 1, 0);
  // With a row step of 4, an edge from Y 4 to 12 crosses rows 2 and 3 but not row 1 at its lower
  // end. Two edges meeting at a vertex on a row therefore count it consistently. The clamps drop
  // rows outside the area.
  const std::int64_t Last = std::min<std::int64_t>(FloorDiv(YH, _rowStep), static_cast<std::int64_t>(_rows.size()) - 1);
  for (std::int64_t k = First; k <= Last; ++k) {
    auto* Crossing = static_cast<TScanLineCrossing*>(_crossings.NewRecord());
    LUM_ASSERT(Crossing != nullptr, kUnit);
    const double Rise = static_cast<double>(k * _rowStep - YL);
    *Crossing = TScanLineCrossing{static_cast<float>(static_cast<double>(XL) + Rise * Slope), static_cast<float>(k),
                                  0, Rising ? -1 : 1, nullptr};
    _rows[static_cast<std::size_t>(k)].AddCrossing(Crossing);
  }
}

// Works on sorted copies of the pointers, so the stored lists stay as built and the call can be
// repeated.
void TQGS_SliceScanLines::ForEachInterval(const TScanLineIntervalEvent& Callback) const {
  LUM_ASSERT(static_cast<bool>(Callback), kUnit);
  const float S = RowSpacing();
  std::vector<const TScanLineCrossing*> Work;
  std::vector<float> Kept;
  for (std::size_t k = 0; k < _rows.size(); ++k) {
    Work.clear();
    for (const TScanLineCrossing* C = _rows[k].first; C != nullptr; C = C->next) Work.push_back(C);
    // Falling before rising at the same x: touching parts merge.
    std::sort(Work.begin(), Work.end(), [](const TScanLineCrossing* A, const TScanLineCrossing* B) {
      return A->x != B->x ? A->x < B->x : A->direction > B->direction;
    });
    Kept.clear();
    std::int32_t Winding = 0;
    for (const TScanLineCrossing* C : Work) {
      // A falling edge raises the winding and a rising one lowers it. An outline from 0 to 10 with
      // a hole from 3 to 6 runs through 1, 0, 1, 0 and keeps 0, 3, 6, 10, giving the intervals 0
      // to 3 and 6 to 10. Overlapping outlines reach 2, and their inner crossings are dropped.
      if (C->direction < 0) {
        if (--Winding == 0) Kept.push_back(C->x);
      } else {
        if (Winding++ == 0) Kept.push_back(C->x);
      }
    }
    const float Y = _rowOrigin + static_cast<float>(k) * S;
    // Kept x values are in lattice steps and are scaled here; Y is already in world units.
    for (std::size_t i = 0; i + 1 < Kept.size(); i += 2) Callback(Kept[i] * _resolution, Kept[i + 1] * _resolution, Y);
  }
}
