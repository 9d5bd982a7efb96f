/*
 * Prices a rotation by the axis-aligned box it gives the mesh's nodes. CalcOutbox measures the
 * box, Cost and FitsBin judge it, and the point conversions let an optimiser vary only the
 * coordinates its mode leaves free. The evaluations share one list of extreme points, which the
 * constructor does not fill, so a call with update has to precede the cheap ones.
 */
#include "Unit_OutboxCostFunctionCalculator.h"

#include <cmath>

#include "Unit_Exceptions.h"
#include "Unit_RandomGenerator.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

[[noreturn]] void InvalidMode() { throw EGeneralException("Invalid minimization mode"); }

// Number of point coordinates of a mode.
std::size_t PointLength(std::uint8_t mode) {
  switch (mode) {
    case 0: case 2: case 4: return 3;
    case 1: return 2;
    case 3: case 5: return 1;
    default: InvalidMode();
  }
}

float RandomAngle() { return static_cast<float>((RandomSingle() - 0.5) * static_cast<double>(kTwoPi)); }

}  // namespace

TOutboxCostFunctionCalculator::TOutboxCostFunctionCalculator(TQGM_PlacedMesh& PlacedMesh, std::uint8_t Mode)
    : Mode(Mode) {
  PlacedMesh.GetCenter(_center);
  const std::int32_t count = PlacedMesh.GetNodeCount();
  if (count <= 0) throw EGeneralException("The placed mesh has no nodes");
  for (std::int32_t i = 0; i < count; ++i) {
    TVector3f p;
    PlacedMesh.GetTransformedNode(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      throw EGeneralException("The placed mesh has a non-finite node coordinate");
    // Stored relative to the box centre, so a rotation about the origin here equals a turn of the
    // mesh about Center().
    _source.Add({p[0] - _center[0], p[1] - _center[1], p[2] - _center[2]});
  }
}

void TOutboxCostFunctionCalculator::CheckBin() const {
  // Without a penalty the bin is not consulted, so any size is accepted until a weight is set. The
  // size must therefore be given before a nonzero weight.
  if (_penaltyWeight == 0.0f) return;
  for (float b : _binSize)
    if (!(b > 0.0f)) throw EGeneralException("Invalid bin dimentions");
}

void TOutboxCostFunctionCalculator::SetBinSize(const TVector3f& Size) {
  _binSize = Size;
  CheckBin();
}

void TOutboxCostFunctionCalculator::SetPenaltyWeight(float Weight) {
  _penaltyWeight = Weight;
  CheckBin();
}

void TOutboxCostFunctionCalculator::CalcOutbox(const TVector3f& Rotation, bool UpdateExtremes, TOutbox& Box) {
  const TMMatrix m = TMMatrix::CreateRotationVector(Rotation);
  float bounds[6];
  if (UpdateExtremes) {
    // The bounds then cover every source point: the box is exact.
    _extreme.AddExtremeVectors(bounds, _source, &m);
  } else {
    // With no extreme points the box would stay inverted, lower 3.4e38 and upper -3.4e38.
    for (int a = 0; a < 3; ++a) {
      bounds[a] = 3.4e38f;
      bounds[a + 3] = -3.4e38f;
    }
    for (std::int32_t i = 0; i < _extreme.Count; ++i) {
      TVector3f v = *_extreme.GetVector(i);
      m.TransformVector3f(v);
      for (int a = 0; a < 3; ++a) {
        if (v[a] < bounds[a]) bounds[a] = v[a];
        if (v[a] > bounds[a + 3]) bounds[a + 3] = v[a];
      }
    }
  }
  Box.Lower = {bounds[0], bounds[1], bounds[2], 1.0f};
  Box.Upper = {bounds[3], bounds[4], bounds[5], 1.0f};
}

float TOutboxCostFunctionCalculator::Cost(const TVector3f& Rotation, bool UpdateExtremes) {
  TOutbox box;
  CalcOutbox(Rotation, UpdateExtremes, box);
  float cost = 0.0f;
  switch (Mode) {
    case 0: cost = TOutboxFunctons::Volume(box); break;
    case 1: cost = TOutboxFunctons::Height(box); break;
    case 2: case 3: cost = TOutboxFunctons::BaseArea(box); break;
    // Only the penalty remains in these modes, so a search in them looks for any rotation that
    // fits.
    case 4: case 5: cost = 0.0f; break;
    default: InvalidMode();
  }
  if (_penaltyWeight == 0.0f) return cost;
  // Turns about z cannot change the height, so modes 3 and 5 leave it out of the penalty; FitsBin
  // still checks it.
  const int axes = Mode == 3 || Mode == 5 ? 2 : 3;
  float penalty = 0.0f;
  for (int a = 0; a < axes; ++a) {
    const float b = _binSize[a];
    const float s = box.Upper[a] - box.Lower[a];
    // For a bin extent of 100, t is 1 and the penalty starts above 99: an extent of 101 adds (101
    // - 99)^2 = 4. An extent of 99.5 still passes FitsBin but already costs something.
    const float t = 0.01f * b;
    if (s > b - t) {
      const float over = (s - (b - t)) / t;
      penalty += over * over;
    }
  }
  return (cost + 1.0f) * _penaltyWeight * penalty;
}

// Without update the box covers a subset of the nodes and can only be too small, so false is
// reliable while true may be optimistic.
bool TOutboxCostFunctionCalculator::FitsBin(const TVector3f& Rotation, bool UpdateExtremes) {
  if (_penaltyWeight == 0.0f) return true;
  TOutbox box;
  CalcOutbox(Rotation, UpdateExtremes, box);
  for (int a = 0; a < 3; ++a)
    if (!(box.Upper[a] - box.Lower[a] <= _binSize[a])) return false;
  return true;
}

TVector3f TOutboxCostFunctionCalculator::PointToRotation(const std::vector<float>& Point) const {
  if (Point.size() != PointLength(Mode)) throw EGeneralException("Invalid minimization mode");
  switch (Mode) {
    case 1: return {Point[0], Point[1], 0.0f};
    case 3: case 5: return {0.0f, 0.0f, Point[0]};
    default: return {Point[0], Point[1], Point[2]};
  }
}

// Drops the components the mode does not vary: in mode 1, (0.1, 0.2, 0.3) becomes {0.1, 0.2} and
// converts back with z = 0.
std::vector<float> TOutboxCostFunctionCalculator::RotationToPoint(const TVector3f& Rotation) const {
  switch (PointLength(Mode)) {
    case 2: return {Rotation[0], Rotation[1]};
    case 1: return {Rotation[2]};
    default: return {Rotation[0], Rotation[1], Rotation[2]};
  }
}

float TOutboxCostFunctionCalculator::CostAtPoint(const std::vector<float>& Point, bool UpdateExtremes) {
  return Cost(PointToRotation(Point), UpdateExtremes);
}

std::vector<float> TOutboxCostFunctionCalculator::RandomPoint() const {
  const std::size_t length = PointLength(Mode);
  TVector3f r{0.0f, 0.0f, 0.0f};
  // Redraws until the vector lies inside the ball of radius pi; a longer vector would only repeat
  // a rotation that a shorter one already describes.
  do {
    if (length == 1) {
      r[2] = RandomAngle();
    } else {
      r[0] = RandomAngle();
      r[1] = RandomAngle();
      if (length == 3) r[2] = RandomAngle();
    }
  } while (!(VectorLength3f(r) < 3.1415927f));
  return RotationToPoint(r);
}

// Both lists turn together, so the extreme points stay a subset of the source points.
void TOutboxCostFunctionCalculator::RotatePoints(const TVector3f& Rotation) {
  _source.Rotate(Rotation);
  _extreme.Rotate(Rotation);
}
