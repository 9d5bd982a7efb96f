/*
 * Fits a rotated raster over the xy extent of a box and converts raster indices to world points.
 * The constructor turns the box corners into raster axes to find the extents and counts, then
 * leaves Rotation set for the way back, which Rotate, World and the point queries depend on.
 */
#include "Unit_SimplePositionCalculation.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_SimplePositionCalculation";

std::int32_t RoundCount(double X) {
  // Halves to even; a count never goes below 0 nor past the Int32 range.
  const double R = std::nearbyint(std::clamp(X, 0.0, 2147483647.0));
  return static_cast<std::int32_t>(R);
}
}  // namespace

TSimplePositionCalculation::TSimplePositionCalculation(const TOutbox& Box, float SpacingU, float SpacingV,
                                                       float Angle)
    : SpacingU(SpacingU), SpacingV(SpacingV) {
  LUM_ASSERT(SpacingU > 0 && SpacingV > 0, kModule);
  const TVector3f Lo = {Box.Lower[0], Box.Lower[1], Box.Lower[2]};
  const TVector3f Hi = {Box.Upper[0], Box.Upper[1], Box.Upper[2]};
  // The z of the box is dropped, so raster points lie at z = 0.
  Centre = {(Lo[0] + Hi[0]) / 2, (Lo[1] + Hi[1]) / 2, 0};
  const TVector3f Corners[4] = {{Lo[0], Lo[1], 0}, {Hi[0], Lo[1], 0}, {Hi[0], Hi[1], 0}, {Lo[0], Hi[1], 0}};
  // Rotate reads the Rotation member, so the inverse turn is stored there while the corners are
  // measured.
  RotationMatrix4f(Rotation, {0, 0, 1}, -Angle);
  for (int k = 0; k < 4; ++k) {
    const TVector3f R = Rotate(VectorSub3f(Corners[k], Centre));
    // The first corner seeds all four limits; the zero defaults are not compared against.
    if (k == 0 || R[0] < MinU) MinU = R[0];
    if (k == 0 || R[0] > MaxU) MaxU = R[0];
    if (k == 0 || R[1] < MinV) MinV = R[1];
    if (k == 0 || R[1] > MaxV) MaxV = R[1];
  }
  // A u extent of 10 with spacing 4 gives 2.5, rounded to 2: the raster points are at -5, -1 and 3
  // and stop short of MaxU = 5.
  CountU = RoundCount((static_cast<double>(MaxU) - MinU) / SpacingU);
  CountV = RoundCount((static_cast<double>(MaxV) - MinV) / SpacingV);
  // Replaces the inverse by the forward turn; without it World would map raster points with the
  // wrong sign of the angle.
  RotationMatrix4f(Rotation, {0, 0, 1}, Angle);
}

TVector3f TSimplePositionCalculation::Rotate(const TVector3f& P) const {
  return MatrixTransformProjective4f(Rotation, {P[0], P[1], P[2], 1.0f});
}

TVector3f TSimplePositionCalculation::World(float U, float V) const { return VectorAdd3f(Centre, Rotate({U, V, 0})); }

TVector3f TSimplePositionCalculation::GridPoint(std::int32_t I, std::int32_t J) const {
  // The product is formed in double, since a float cannot hold every index above 2^24 exactly.
  return World(static_cast<float>(MinU + static_cast<double>(I) * SpacingU),
               static_cast<float>(MinV + static_cast<double>(J) * SpacingV));
}

TVector3f TSimplePositionCalculation::StartCorner() const { return World(MinU, MinV); }
// Uses the measured extent, so it matches GridPoint(CountU, 0) only when the extent is a whole
// number of spacings.
TVector3f TSimplePositionCalculation::UCorner() const { return World(MaxU, MinV); }
TVector3f TSimplePositionCalculation::VCorner() const { return World(MinU, MaxV); }
