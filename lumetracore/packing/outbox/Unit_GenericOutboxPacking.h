// TGenericOutboxPacking: packs the axis-aligned outboxes of parts on a grid
// of cubic cells (edge VoxelSize). Locked items are obstacles at their fixed
// minimum corner; every other item, in sorted order, gets the cheapest free
// place the outbox packer finds. Each item reserves its outbox grown by
// Distance plus at least one cell; a placed outbox starts Distance/2 inside
// its block, so placed outboxes keep at least Distance from each other and
// from locked ones.
// Sort mode 1: higher priority first, then lower id. Other modes: greater
// sort value first (stable).
// A platform with an axis below one cell places nothing (every unlocked item
// reports Packed false). Sizes that are not finite never place. A grid of
// more than 2^16 cells on an axis or 2^24 cells in a map raises
// EGeneralException "Outbox packing grid too large" before anything changes.
// VoxelSize <= 0, Distance < 0 and a missing progress handler are assertion
// failures; a cancel answer raises ECalculationTerminated before the next
// item (results written so far stay). Thread safety: none.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Unit_Object.h"
#include "Unit_Progress.h"

// Natural alignment: the record never leaves the library.
struct TGenericOutboxPackingItem {
  float Size[3];
  float SortValue;
  void* SceneItem;
  float Position[3];
  std::int32_t Packed;  // all bits set when placed, 0 when not
  std::int32_t Priority;
  std::int32_t ID;
  bool Locked;
  float FixedPosition[3];
};

using TOutboxPackingCancel = std::function<bool()>;

class TGenericOutboxPacking : public TObject {
 public:
  TGenericOutboxPacking(float VoxelSize, float Distance, bool FloorOnly);

  void AddItem(const float Size[3], float SortValue, std::int32_t Priority, std::int32_t ID, void* SceneItem,
               bool Locked, float FixedX, float FixedY, float FixedZ);
  void Pack(std::uint8_t SortMode, float SizeX, float SizeY, float SizeZ, float Wall, TProgressHandler* Progress,
            const TOutboxPackingCancel& Cancel);
  std::int32_t GetItemCount() const { return static_cast<std::int32_t>(_items.size()); }
  // The record, or null out of range.
  TGenericOutboxPackingItem* GetItem(std::int32_t Index);

  static constexpr std::int32_t RasterStep = 5;

 private:
  std::vector<TGenericOutboxPackingItem> _items;
  float _voxelSize;
  float _distance;
  bool _floorOnly;
};
