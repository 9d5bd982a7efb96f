/*
 * Wraps one interval raster as a packing volume: trials ask it for collision shifts and scores,
 * and an insert merges a raster into it so that later trials collide with that object.
 */
#include "Unit_MeshPacking3D_Bin.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

T3DPackingBin::T3DPackingBin(std::int32_t SX, std::int32_t SY, std::int32_t SZ, float CellSize, std::int32_t I)
    : Index(I), _sizeX(SX) {
  LUM_ASSERT(SX >= 0 && SY >= 0 && SZ >= 0, "Unit_MeshPacking3D_Bin");
  // The product is formed in 64 bits, so large sizes cannot wrap past the check: 2048 x 2048 meets
  // the limit exactly and passes, 2049 x 2048 throws.
  if (static_cast<std::int64_t>(SX) * SY > kMaxColumns) throw EGeneralException("Invalid bin size");
  // An empty footprint keeps no column; its x size is 0 then.
  if (SY == 0) _sizeX = 0;
  // An x size of 0 drops the y size too, though the height stays SZ.
  if (SX == 0) Space = TIntervalRaster3D::CreateEmpty(0, 0, SZ, CellSize);
  else Space = TIntervalRaster3D::CreateEmpty(SX, SY, SZ, CellSize);
}

std::int32_t T3DPackingBin::Collides(const TIntervalRaster3D& R, std::int32_t X, std::int32_t Y, std::int32_t Z,
                                     bool HZ, bool HX) const {
  return Space->CollisionShift(R, X, Y, Z, HZ, HX);
}

void T3DPackingBin::Insert(const TIntervalRaster3D& R, std::int32_t X, std::int32_t Y, std::int32_t Z, bool HZ,
                           bool HX) {
  Space->Merge(R, X, Y, Z, HZ, HX);
}

float T3DPackingBin::Score(const TIntervalRaster3D& R, std::int32_t X, std::int32_t Y, std::int32_t Z, bool HZ,
                           bool HX) const {
  return Space->TrailingFreeVolume(&R, X, Y, Z, HZ, HX);
}

float T3DPackingBin::TargetScore() const { return Space->TrailingFreeVolume(nullptr, 0, 0, 0, false, false); }
