// TSimplePositionCalculation: a rectangular raster, rotated about the z axis
// by Angle, laid over the xy extent of a box. Raster coordinates (u, v) map
// to the world point Centre + Rotation x (u, v, 0); raster point (i, j) has
// u = MinU + i SpacingU and v = MinV + j SpacingV with i in 0..CountU and j in
// 0..CountV (points outside that range are computed all the same).
// CountU and CountV are the extents divided by the spacings, rounded to the
// nearest integer (halves to even): an extent below half a spacing gives 0.
// Spacings must be positive (assertion naming Unit_SimplePositionCalculation).
// With Angle 0 the raster is axis-aligned (U is x, V is y); angles in radians.
// Cost: constant. Threads: const queries are safe from several threads.
#pragma once

#include <cstdint>

#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_Object.h"

class TSimplePositionCalculation : public TObject {
 public:
  TSimplePositionCalculation(const TOutbox& Box, float SpacingU, float SpacingV, float Angle);

  TVector3f GridPoint(std::int32_t I, std::int32_t J) const;
  // The world points of (MinU, MinV), (MaxU, MinV) and (MinU, MaxV).
  TVector3f StartCorner() const;
  TVector3f UCorner() const;
  TVector3f VCorner() const;
  // Rotation applied to P as a point.
  TVector3f Rotate(const TVector3f& P) const;

  std::int32_t CountU = 0;
  std::int32_t CountV = 0;
  TMatrix4f Rotation{};
  float MinU = 0, MinV = 0, MaxU = 0, MaxV = 0;
  float SpacingU = 0, SpacingV = 0;
  TVector3f Centre{0, 0, 0};

 private:
  TVector3f World(float U, float V) const;
};
