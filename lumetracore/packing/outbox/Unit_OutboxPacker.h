// TOutboxPacker: places axis-aligned boxes (sizes in voxels) in a
// CellsX x CellsY x CellsZ volume through three height maps: the top view
// (heights along z), the view along x (depths in x over (y, z)) and the view
// along y (depths in y over (x, z)). Each view proposes its cheapest place;
// every cost is the top of the used space in z plus the height variance
// under the footprint. The lowest cost wins; ties keep the earlier view (top,
// along x, along y). Boxes are never turned.
// Sizes below 1, a step below 4 and boxes with a side below 1 are assertion
// failures; a box that fits nowhere leaves the maps unchanged.
// Thread safety: none.
#pragma once

#include <cstdint>

#include "Unit_Object.h"
#include "Unit_PackRaster2D.h"

class TOutboxPacker : public TObject {
 public:
  TOutboxPacker(std::int32_t CellsX, std::int32_t CellsY, std::int32_t CellsZ, std::int32_t Step);

  // The minimum corner of the cheapest place; the box is marked there.
  bool FindPlace(std::int32_t W, std::int32_t H, std::int32_t D, std::int32_t& X, std::int32_t& Y, std::int32_t& Z,
                 bool FloorOnly);
  // Marks a box in all three maps, clipped to the volume (a box wholly
  // outside marks nothing).
  void MarkBox(std::int32_t X, std::int32_t Y, std::int32_t Z, std::int32_t W, std::int32_t H, std::int32_t D);

  const TPackRaster2D& GetMapXY() const { return _mapXY; }
  const TPackRaster2D& GetMapYZ() const { return _mapYZ; }
  const TPackRaster2D& GetMapXZ() const { return _mapXZ; }

 private:
  std::int32_t _cellsX;
  std::int32_t _cellsY;
  std::int32_t _cellsZ;
  std::int32_t _step;
  TPackRaster2D _mapXY;
  TPackRaster2D _mapYZ;
  TPackRaster2D _mapXZ;
};
