// T3DPackingBin: one packing volume of the 3D scan-line packer: SizeX x SizeY
// z columns of SizeZ cells (run-length, origin (0, 0, 0)) whose occupied runs
// are obstacles and placed objects.
// Collides: 0 when a raster fits with its origin cell at (X, Y, Z); else how
// far the candidate must rise before the next test (SizeZ when it would
// reach beyond the bin). Score: the free cells left at the tops of all
// columns with the raster tentatively placed; TargetScore: the same without
// a raster (a placement scoring that leaves the free space above the
// contents untouched).
// Errors: a bin of more than kMaxColumns columns raises EGeneralException
// "Invalid bin size" (the platform is far too large for the voxel size).
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "Unit_RasterInterval.h"

class T3DPackingBin {
 public:
  static constexpr std::int64_t kMaxColumns = std::int64_t{1} << 22;

  // Sizes >= 0 (assertion).
  T3DPackingBin(std::int32_t SizeX, std::int32_t SizeY, std::int32_t SizeZ, float CellSize, std::int32_t Index);

  std::int32_t SizeX() const { return _sizeX; }
  std::int32_t SizeY() const { return Space->SizeY; }
  std::int32_t SizeZ() const { return Space->Length; }

  std::int32_t Collides(const TIntervalRaster3D& Raster, std::int32_t X, std::int32_t Y, std::int32_t Z,
                        bool HalfTurnZ, bool HalfTurnX) const;
  void Insert(const TIntervalRaster3D& Raster, std::int32_t X, std::int32_t Y, std::int32_t Z, bool HalfTurnZ,
              bool HalfTurnX);
  float Score(const TIntervalRaster3D& Raster, std::int32_t X, std::int32_t Y, std::int32_t Z, bool HalfTurnZ,
              bool HalfTurnX) const;
  float TargetScore() const;

  std::unique_ptr<TIntervalRaster3D> Space;
  const std::int32_t Index;

 private:
  std::int32_t _sizeX;
};
