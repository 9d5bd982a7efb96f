// TPackedRaster: a voxelised space with one signed 16-bit cell per voxel that
// holds the id of the item occupying it, or -1 when free.
//
// CheckIn marks the voxels of a list (indices of this raster's space) with an
// item id and answers -1, or, at the first voxel held by another item, undoes
// the voxels it marked in this call and answers that item's id. CheckOut
// frees the listed voxels that hold the id. Item ids must lie in 0..32767:
// a larger id would wrap in a 16-bit cell (65535 reading as free), so
// CheckIn and CheckOut refuse it with EGeneralException "The item id does not
// fit a raster cell."; a negative id or a missing list is an assertion.
// Indices outside the raster raise "The 3D index is outside the raster.".
// Derived rasters write cells directly through SetCell.
// Cost: linear in the list. Threads: one at a time per raster.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_VoxelList.h"
#include "Unit_VoxelizedSpace.h"

class TPackedRaster : public TVoxelizedSpace {
 public:
  TPackedRaster(const TOutbox& Outbox, float VoxelSize);
  static std::unique_ptr<TPackedRaster> Create(const TOutbox& Outbox, float VoxelSize);
  // Geometry only; every cell free.
  static std::unique_ptr<TPackedRaster> CreateCopy(const TVoxelizedSpace& Source);

  std::int32_t GetVoxelCount() const override { return static_cast<std::int32_t>(_cells.size()); }
  void InitCells();
  std::int16_t GetCell(std::int32_t L) const;
  std::int32_t CheckIn(TVoxelList* List, std::int32_t ItemId);
  void CheckOut(TVoxelList* List, std::int32_t ItemId);

 protected:
  TPackedRaster() = default;
  // L must be a valid index (unchecked beyond an assertion).
  void SetCell(std::int32_t L, std::int16_t Value);

 private:
  std::int32_t CheckedCell(TVoxelList& List, std::int32_t K) const;

  std::vector<std::int16_t> _cells;
};
