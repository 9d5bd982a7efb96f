// TFastVectorList: three-single vectors in blocks of 768 entries that never
// move. TFastVectorListOf<V> works for any trivially copyable vector record
// (a struct or a float[3] array);
// TFastVectorList is the instance over the library's TVector3f.
// GetItem raises "invalid array index" outside 0..Count-1.
// Cost: Add O(1). Thread safety: none.
#pragma once

#include "Unit_BlockListImpl.h"

template <class TVec>
class TFastVectorListOf {
 public:
  TFastVectorListOf() : _list(768) {}
  void Add(const TVec& v) { _list.Add(v); }
  void Clear() { _list.Clear(); }
  std::int32_t Count() const { return _list.Count(); }
  void GetItem(std::int32_t index, TVec& v) { std::memcpy(&v, &_list.Checked(index), sizeof(TVec)); }
  // Address of entry Index; stays valid until Clear or destruction.
  TVec* ItemAddress(std::int32_t index) { return &_list.Checked(index); }

 private:
  TBlockList<TVec> _list;
};

#if __has_include("Unit_GeometryFunctions.h")
#include "Unit_GeometryFunctions.h"
using TFastVectorList = TFastVectorListOf<TVector3f>;
#endif
