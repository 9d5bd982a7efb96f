/*
 * Holds layer heights as sorted, distinct integer multiples of _resolution, so nearly equal
 * heights can share a key and lookup can bisect. Heights pass through KeyOf and reach _keys
 * through SetFromList, which replaces the earlier list. AddKeysTo appends keys to a caller's list
 * without sorting or removing duplicates.
 */
#include "Unit_QGS_LayerMap.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>

TQGS_LayerMap::TQGS_LayerMap(float resolution) : _resolution(resolution) { assert(resolution > 0.0f); }

// The map is allocated with new and passes to the caller, who must delete it.
TQGS_LayerMap* TQGS_LayerMap::CreateFromSliceFile(TQGS_SliceFile* sliceFile, const TQGS_Position* position,
                                                  float resolution) {
  auto* map = new TQGS_LayerMap(resolution);
  map->AddSliceFile(sliceFile, position);
  return map;
}

std::int32_t TQGS_LayerMap::KeyOf(float z) const {
  // nearbyint rounds ties to even in the default rounding mode; keys beyond
  // the int32 range (or of a NaN) saturate instead of overflowing.
  const float q = std::nearbyint(z / _resolution);
  // 2147483520 is the largest float below 2^31, so a value passing both tests fits the cast; NaN
  // fails this first one.
  if (!(q > -2147483520.0f)) return INT32_MIN;
  if (!(q < 2147483520.0f)) return INT32_MAX;
  return static_cast<std::int32_t>(q);
}

void TQGS_LayerMap::AddSliceFile(TQGS_SliceFile* sliceFile, const TQGS_Position* position) {
  assert(sliceFile != nullptr);
  std::vector<std::int32_t> list;
  const std::int32_t count = sliceFile->GetLayerCount();
  list.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t i = 0; i < count; ++i) {
    float z = sliceFile->GetLayerZ(i);
    if (position != nullptr) z = position->GetZ(z);
    list.push_back(KeyOf(z));
  }
  SetFromList(std::move(list));
}

void TQGS_LayerMap::AddKeysTo(std::vector<std::int32_t>& list, const TQGS_Position* position) const {
  for (std::int32_t key : _keys) {
    if (position == nullptr) {
      list.push_back(key);
    } else {
      list.push_back(KeyOf(position->GetZ(static_cast<float>(key) * _resolution)));
    }
  }
}

void TQGS_LayerMap::SetFromList(std::vector<std::int32_t> list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  _keys = std::move(list);
}

float TQGS_LayerMap::GetLayerZ(std::int32_t index) const {
  // 0 can also be a real height, so only the index tells the two cases apart.
  if (index < 0 || index >= GetCount()) return 0.0f;
  return static_cast<float>(_keys[static_cast<std::size_t>(index)]) * _resolution;
}

std::int32_t TQGS_LayerMap::FindLayerIndex(float z) const {
  if (_keys.empty() || !std::isfinite(z)) return -1;
  const std::int32_t key = KeyOf(z);
  if (key < _keys.front() || key > _keys.back()) return -1;
  std::int32_t lo = 0;
  std::int32_t hi = GetCount() - 1;
  while (hi - lo > 1) {
    const std::int32_t mid = (lo + hi) / 2;
    if (key < _keys[static_cast<std::size_t>(mid)]) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // A height between layers gives the next higher one: with keys 10, 20, 30 and key 15 the search
  // ends at lo 0, hi 1 and returns 1.
  return _keys[static_cast<std::size_t>(lo)] == key ? lo : hi;
}
