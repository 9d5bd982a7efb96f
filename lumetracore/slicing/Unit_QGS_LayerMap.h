// TQGS_LayerMap: the layers of one or more slice files matched by z. Each
// layer is an integer key round(z / Resolution) (single-precision quotient,
// ties to even); the keys are kept ascending and unique, so matching layers
// of different files is an exact integer comparison.
//
// FindLayerIndex gives the layer of an exact key, or the next higher layer
// for a key between two layers, and -1 below the first or above the last
// key (or on an empty map). GetLayerZ outside 0..count-1 is 0.
// A resolution <= 0 and a null slice file are assertion failures.
// Cost: building O(n log n), lookup O(log n). Thread safety: read-only use
// from several threads is safe once built.
#pragma once

#include <cstdint>
#include <vector>

#include "Unit_Object.h"
#include "Unit_QGS_Position.h"
#include "Unit_QGS_SliceFile.h"

class TQGS_LayerMap : public TObject {
 public:
  explicit TQGS_LayerMap(float resolution);
  // Create, then AddSliceFile.
  static TQGS_LayerMap* CreateFromSliceFile(TQGS_SliceFile* sliceFile, const TQGS_Position* position,
                                            float resolution);

  // Replaces the keys by those of the layers of SliceFile, each z mapped
  // through Position's z map when given.
  void AddSliceFile(TQGS_SliceFile* sliceFile, const TQGS_Position* position);
  // Appends every key to List, mapped through Position's z map when given.
  void AddKeysTo(std::vector<std::int32_t>& list, const TQGS_Position* position) const;
  // Clears the map, then keeps the values of List ascending, each once.
  void SetFromList(std::vector<std::int32_t> list);
  void Clear() { _keys.clear(); }
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_keys.size()); }
  float GetLayerZ(std::int32_t index) const;
  // -1 for a NaN or infinite z.
  std::int32_t FindLayerIndex(float z) const;
  // round(z / Resolution), saturated at the int32 range.
  std::int32_t KeyOf(float z) const;

  float Resolution() const { return _resolution; }

 private:
  float _resolution;
  std::vector<std::int32_t> _keys;
};
