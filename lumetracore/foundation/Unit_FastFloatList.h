// TFastFloatList: singles in blocks of 1024 that never move; appending and
// clearing only (entries read with ItemAddress). Thread safety: none.
#pragma once

#include "Unit_BlockListImpl.h"

class TFastFloatList {
 public:
  TFastFloatList() : _list(1024) {}
  void Add(float v) { _list.Add(v); }
  void Clear() { _list.Clear(); }
  std::int32_t Count() const { return _list.Count(); }
  // Entry Index ("invalid array index" outside 0..Count-1).
  float GetItem(std::int32_t index) { return _list.Checked(index); }

 private:
  TBlockList<float> _list;
};
