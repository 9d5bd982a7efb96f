// TNeighbor: one contact that blocks an item in one direction: the host item
// owning the record, what blocks it (an item index >= 0, or a wall id: -10 -
// axis lower, -20 - axis upper), the host's blocked voxel and the blocking
// voxel (for a wall the voxel beyond the limit), as linear raster indices.
// Every contact of two items is recorded twice, once per item, for opposite
// directions with host and hit voxels swapped.
// TNeighborList owns its records in insertion order; Get answers none
// outside 0..Count-1 and the lookups by item take the first match.
// Threads: one at a time.
#pragma once

#include <cstdint>
#include <vector>

struct TNeighbor {
  std::int32_t FHostItemId;
  std::int32_t FItemId;
  std::int32_t FHostVoxelIndex;
  std::int32_t FHitVoxelIndex;
};

class TNeighborList {
 public:
  void Add(std::int32_t HostItemId, std::int32_t ItemId, std::int32_t HostVoxel, std::int32_t HitVoxel);
  std::int32_t Count() const { return static_cast<std::int32_t>(_items.size()); }
  const TNeighbor* Get(std::int32_t I) const;
  TNeighbor* GetMutable(std::int32_t I) { return const_cast<TNeighbor*>(Get(I)); }
  // Removes record I (nothing outside 0..Count-1).
  void RemoveAt(std::int32_t I);
  const TNeighbor* FindByItem(std::int32_t Id) const;
  bool Contains(std::int32_t Id) const { return FindByItem(Id) != nullptr; }
  // The hit voxel of the first record of Id, -1 when there is none.
  std::int32_t HitVoxelOf(std::int32_t Id) const;
  // Removes the first record of Id; false when there is none.
  bool RemoveByItem(std::int32_t Id);
  void Clear() { _items.clear(); }

 private:
  std::vector<TNeighbor> _items;
};
