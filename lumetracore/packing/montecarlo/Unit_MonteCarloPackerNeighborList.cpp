/*
 * Keeps the contact records of one list in insertion order and finds them by linear scan, so the
 * oldest record of an item answers for it.
 */
#include "Unit_MonteCarloPackerNeighborList.h"

void TNeighborList::Add(std::int32_t HostItemId, std::int32_t ItemId, std::int32_t HostVoxel,
                        std::int32_t HitVoxel) {
  _items.push_back({HostItemId, ItemId, HostVoxel, HitVoxel});
}

const TNeighbor* TNeighborList::Get(std::int32_t I) const {
  return (I >= 0 && I < Count()) ? &_items[static_cast<std::size_t>(I)] : nullptr;
}

const TNeighbor* TNeighborList::FindByItem(std::int32_t Id) const {
  for (const TNeighbor& n : _items)
    if (n.FItemId == Id) return &n;
  return nullptr;
}

std::int32_t TNeighborList::HitVoxelOf(std::int32_t Id) const {
  const TNeighbor* n = FindByItem(Id);
  return n != nullptr ? n->FHitVoxelIndex : -1;
}

bool TNeighborList::RemoveByItem(std::int32_t Id) {
  for (auto it = _items.begin(); it != _items.end(); ++it) {
    if (it->FItemId == Id) {
      // The erase shifts later records down and invalidates the iterator, so the loop must leave
      // at once; pointers from Get no longer fit either.
      _items.erase(it);
      return true;
    }
  }
  return false;
}

void TNeighborList::RemoveAt(std::int32_t I) {
  if (I >= 0 && I < Count()) _items.erase(_items.begin() + I);
}
