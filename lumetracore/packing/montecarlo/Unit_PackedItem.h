// TPackedItem: one build-platform part in voxel packing. It owns the voxel
// list of its part's surface at the base voxel size (VoxelList) and, while
// checked in, that list resampled into the platform raster (CheckedInList).
// Its Index in the platform's item list is its id in the raster.
// An item is Excluded (never voxelised nor checked in) when its part's mesh
// has no face, the part is not Packable, or the placed part has a
// coordinate that is not finite.
// Voxelize moves the part's matrix by the rasteriser's sub-voxel adjustment.
// Part is borrowed and must outlive the item; the platform interface too.
// Assertions (EAssertionFailed naming the unit and line): a missing part or
// raster, check-in of an item not voxelised or already checked in.
// Cost: Voxelize is linear in the part's faces and voxels; check-in and out
// in its voxels. Threads: the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_PackedRaster.h"
#include "Unit_VoxelList.h"

class TQGM_Part;
class TPackedItem;
class TPackedPlatform;

class IPackedPlatform {
 public:
  virtual ~IPackedPlatform() = default;
  virtual std::vector<std::unique_ptr<TPackedItem>>& GetItemList() = 0;
  virtual void NotifyChanged() = 0;
  virtual TPackedPlatform* GetPlatform() = 0;
};

class TPackedItem {
 public:
  explicit TPackedItem(TQGM_Part* Part);
  virtual ~TPackedItem();
  TPackedItem(const TPackedItem&) = delete;
  TPackedItem& operator=(const TPackedItem&) = delete;

  virtual void CreateCheckedInList(TPackedRaster* Raster);
  virtual TVoxelList* GetCheckedInList() const { return _checkedInList.get(); }
  virtual void Voxelize(float VoxelSize);
  virtual void FreeVoxelization();
  // Appends the item to the platform's list (only while Index is -1).
  virtual void AttachToPlatform(IPackedPlatform* Platform);
  // -1 when checked in; else the id of the item whose cell blocked it (the
  // item stays checked out). An inactive item answers -1 and does nothing.
  virtual std::int32_t CheckIn(TPackedRaster* Raster);
  virtual void CheckOut(bool Release);
  virtual bool IsActive() const { return !_excluded; }
  virtual bool IsCheckedIn() const { return _checkedInList != nullptr; }
  virtual TPackedRaster* GetRaster() const;
  virtual TOutbox GetPartOutbox() const;
  virtual TOutbox GetOutbox() { return GetOutboxAt(0.0f); }
  // Distance <= 0: the voxel box (the checked-in one while checked in); a
  // distance equal to the current voxel size: the voxel box; otherwise the
  // box of the voxels of edge Distance that the voxel (or part) box touches.
  virtual TOutbox GetOutboxAt(float Distance);

  bool IsVoxelised() const { return _voxelList != nullptr; }
  TVoxelList* GetVoxelList() const { return _voxelList.get(); }
  TQGM_Part* GetPart() const { return _part; }
  std::int32_t GetIndex() const { return _index; }
  bool IsExcluded() const { return _excluded; }
  IPackedPlatform* GetPlatformInterface() const { return _platform; }
  TOutbox GetVoxelOutbox() const;
  float GetVoxelSize() const;
  float GetCurrentVoxelSize() const;

 protected:
  void NotifyChanged();

  TQGM_Part* _part;
  std::unique_ptr<TVoxelList> _voxelList;
  std::unique_ptr<TVoxelList> _checkedInList;
  std::int32_t _index = -1;
  IPackedPlatform* _platform = nullptr;
  bool _excluded = false;
};
