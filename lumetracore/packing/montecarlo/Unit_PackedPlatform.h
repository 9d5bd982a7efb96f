// TPackedPlatform: the parts of one voxel packing run as packed items (an
// item's index is its id in the raster), voxelised at the base VoxelSize and
// checked into one TPackedRaster over the union box of the active items.
// VoxelizeAll yields the processor once per item and stops at the Cancelled
// flag (cleared at its start; set by the caller, for example from
// OnProgress). CheckInAll checks every active item into a fresh raster (the
// old one, if any, is dropped first) and answers false when any item was
// blocked; such items stay checked out. A platform without active items has
// the zero box.
// Derived platforms build their items with CreateItem: they construct with
// the protected constructor and call AddParts themselves.
// Parts are borrowed and must outlive the platform. Assertions: a missing
// part, a voxel size that is not positive when voxelising.
// Cost: linear in the items plus their voxels. Threads: the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Unit_PackedItem.h"
#include "Unit_PackedRaster.h"

class TPackedPlatform : public IPackedPlatform {
 public:
  using TProgress = std::function<void(std::int32_t Phase, std::int32_t Index, std::int32_t Count)>;

  explicit TPackedPlatform(const std::vector<TQGM_Part*>& PartList);
  ~TPackedPlatform() override;
  TPackedPlatform(const TPackedPlatform&) = delete;
  TPackedPlatform& operator=(const TPackedPlatform&) = delete;

  virtual std::unique_ptr<TPackedItem> CreateItem(TQGM_Part* Part);
  virtual std::unique_ptr<TPackedRaster> CreateRaster();
  virtual void VoxelizeAll();
  virtual bool CheckInAll();
  virtual TOutbox GetOutbox(float Distance);

  std::vector<std::unique_ptr<TPackedItem>>& GetItemList() override { return _items; }
  void NotifyChanged() override;
  TPackedPlatform* GetPlatform() override { return this; }

  void SetVoxelSize(float Size) { _voxelSize = Size; }
  float GetVoxelSize() const { return _voxelSize; }
  TPackedItem* GetItem(std::int32_t Index) const;
  TPackedItem* FindItem(const TQGM_Part* Part) const;
  std::int32_t GetItemCount() const { return static_cast<std::int32_t>(_items.size()); }
  std::int32_t GetActiveItemCount() const;
  bool HasRaster() const { return _raster != nullptr; }
  TPackedRaster* GetRaster() const { return _raster.get(); }
  bool IsVoxelised() const { return _voxelised; }
  bool IsCancelled() const { return _cancelled; }
  void SetCancelled(bool Value) { _cancelled = Value; }
  void CheckOutAll();

  TProgress OnProgress;
  std::function<void()> OnChange;

 protected:
  TPackedPlatform() = default;
  void AddParts(const std::vector<TQGM_Part*>& PartList);
  void ReportProgress(std::int32_t Phase, std::int32_t Index) const;

  std::vector<std::unique_ptr<TPackedItem>> _items;
  std::unique_ptr<TPackedRaster> _raster;
  float _voxelSize = 0.0f;
  bool _voxelised = false;
  bool _cancelled = false;
};
