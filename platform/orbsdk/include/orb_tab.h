// Tab<T>: the host's growable array with checked element access.
// Requires: T copyable. Access through operator[] or Addr checks the index
// and raises OrbSDK::Util::TabOutOfRangeException when it is outside
// [0, Count()). Cost: amortised O(1) append, O(n) insert/delete.
// Thread safety: none; one writer or many readers at a time.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <vector>

#include "orb_export.h"

namespace OrbSDK::Util {

// Raised by Tab on an index outside the array.
class ORBSDK_API TabOutOfRangeException : public std::out_of_range {
 public:
  // Callers pass the refused index first and the item count at that moment second.
  TabOutOfRangeException(long long index, long long count);
  long long Index() const { return _index; }
  long long Count() const { return _count; }

 private:
  long long _index;
  long long _count;
};

}  // namespace OrbSDK::Util

// Wraps a std::vector, so a change that reallocates invalidates references, Addr results and
// iterators taken earlier.
template <typename T>
class Tab {
 public:
  Tab() = default;
  Tab(std::initializer_list<T> init) : _items(init) {}

  int Count() const { return static_cast<int>(_items.size()); }
  bool empty() const { return _items.empty(); }
  // Drops the items but keeps the storage, so refilling to the same size does not allocate.
  void ZeroCount() { _items.clear(); }
  // Sets the number of items; new items are value-initialised.
  void SetCount(int n, bool /*resize*/ = true) { _items.resize(n > 0 ? static_cast<std::size_t>(n) : 0); }
  // Changes capacity only; Count() stays the same and the reserved slots still fail the index
  // check.
  void Resize(int n) { _items.reserve(n > 0 ? static_cast<std::size_t>(n) : 0); }
  void Shrink() { _items.shrink_to_fit(); }
  void Init() { _items.clear(); }

  // Appends num items copied from el (or num default items when el is null);
  // returns the index of the first appended item.
  int Append(int num, const T* el, int /*allocExtra*/ = 0) {
    const int at = Count();
    if (num <= 0) return at;
    if (el == nullptr) {
      _items.resize(_items.size() + static_cast<std::size_t>(num));
    } else {
      _items.insert(_items.end(), el, el + num);
    }
    return at;
  }
  int Append(const T& el) {
    _items.push_back(el);
    return Count() - 1;
  }
  // Inserts num items at position at (0..Count()); returns at.
  int Insert(int at, int num, const T* el) {
    // Runs before the test of num, so a bad position throws even when nothing would be inserted.
    check_insert(at);
    if (num <= 0) return at;
    if (el == nullptr) {
      _items.insert(_items.begin() + at, static_cast<std::size_t>(num), T());
    } else {
      _items.insert(_items.begin() + at, el, el + num);
    }
    return at;
  }
  // Deletes num items from start; returns the new count.
  int Delete(int start, int num) {
    if (num <= 0) return Count();
    check(start);
    // Both ends are checked before the erase, so a range that runs past the end throws and leaves
    // the array unchanged. With 5 items, Delete(1, 3) checks 1 and 3, erases items 1 to 3 and
    // returns 2.
    check(start + num - 1);
    _items.erase(_items.begin() + start, _items.begin() + start + num);
    return Count();
  }
  void RemoveValue(const T& value) { _items.erase(std::remove(_items.begin(), _items.end(), value), _items.end()); }
  int Find(const T& value) const {
    for (int i = 0; i < Count(); ++i)
      if (_items[i] == value) return i;
    return -1;
  }

  T& operator[](int i) {
    check(i);
    return _items[static_cast<std::size_t>(i)];
  }
  const T& operator[](int i) const {
    check(i);
    return _items[static_cast<std::size_t>(i)];
  }
  T* Addr(int i) { return &(*this)[i]; }
  const T* Addr(int i) const { return &(*this)[i]; }

  // Unchecked access to the storage, for bulk work; null when empty.
  T* data() { return _items.empty() ? nullptr : _items.data(); }
  const T* data() const { return _items.empty() ? nullptr : _items.data(); }
  typename std::vector<T>::iterator begin() { return _items.begin(); }
  typename std::vector<T>::iterator end() { return _items.end(); }
  typename std::vector<T>::const_iterator begin() const { return _items.begin(); }
  typename std::vector<T>::const_iterator end() const { return _items.end(); }

  // Items that compare equal keep their relative order. less must be a strict weak ordering.
  template <typename Less>
  void Sort(Less less) {
    std::stable_sort(_items.begin(), _items.end(), less);
  }

  bool operator==(const Tab& o) const { return _items == o._items; }

 private:
  void check(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= _items.size())
      throw OrbSDK::Util::TabOutOfRangeException(i, static_cast<long long>(_items.size()));
  }
  // Unlike check, accepts an index equal to the size, which is the position for inserting at the
  // end.
  void check_insert(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) > _items.size())
      throw OrbSDK::Util::TabOutOfRangeException(i, static_cast<long long>(_items.size()));
  }

  std::vector<T> _items;
};

// SmallTab<T, N>: the same interface as Tab for trivially copyable items,
// keeping up to N items inside the object so that small per-element lists
// (face corners, per-vertex lists) need no allocation.
template <typename T, int N>
class SmallTab {
  // Items are moved with memcpy and memmove, and the heap block is freed without running
  // destructors, which is valid only for such types.
  static_assert(std::is_trivially_copyable_v<T>, "SmallTab holds plain items");

 public:
  SmallTab() = default;
  SmallTab(const SmallTab& o) { assign(o.data(), o._count); }
  SmallTab(SmallTab&& o) noexcept { take(o); }
  SmallTab& operator=(const SmallTab& o) {
    if (this != &o) assign(o.data(), o._count);
    return *this;
  }
  SmallTab& operator=(SmallTab&& o) noexcept {
    if (this != &o) {
      // Frees this table's own block first, because take overwrites _heap and the block would
      // leak.
      release();
      take(o);
    }
    return *this;
  }
  ~SmallTab() { release(); }

  int Count() const { return _count; }
  bool empty() const { return _count == 0; }
  // Keeps a heap block and its capacity for reuse; release is what gives it back.
  void ZeroCount() { _count = 0; }
  void Init() { _count = 0; }
  void SetCount(int n, bool = true) {
    if (n < 0) n = 0;
    reserve(n);
    // Starts at the current count, so slots left over from an earlier shrink are reset. Going from
    // 5 items to 2 and then to 4 writes T() into slots 2 and 3.
    for (int i = _count; i < n; ++i) ptr()[i] = T();
    _count = n;
  }
  void Resize(int n) { reserve(n); }
  void Shrink() {}
  int Append(int num, const T* el, int = 0) {
    const int at = _count;
    if (num <= 0) return at;
    reserve(_count + num);
    for (int i = 0; i < num; ++i) ptr()[_count + i] = el != nullptr ? el[i] : T();
    _count += num;
    return at;
  }
  int Append(const T& el) {
    // Doubling keeps appends amortised O(1). With N = 4 the fifth append moves the items to a heap
    // block of 8.
    if (_count == _cap) reserve(_cap * 2);
    ptr()[_count++] = el;
    return _count - 1;
  }
  int Insert(int at, int num, const T* el) {
    if (at < 0 || at > _count) throw OrbSDK::Util::TabOutOfRangeException(at, _count);
    if (num <= 0) return at;
    reserve(_count + num);
    // Fetched after reserve, which may have moved the items to another block.
    T* p = ptr();
    // The ranges can overlap, hence memmove. With 4 items, Insert(1, 2, el) shifts the 3 items
    // from slot 1 to slot 3.
    std::memmove(p + at + num, p + at, sizeof(T) * static_cast<std::size_t>(_count - at));
    for (int i = 0; i < num; ++i) p[at + i] = el != nullptr ? el[i] : T();
    _count += num;
    return at;
  }
  int Delete(int start, int num) {
    if (num <= 0) return _count;
    check(start);
    check(start + num - 1);
    T* p = ptr();
    // Closes the gap with the items behind it. With 5 items, Delete(1, 2) moves the last 2 from
    // slot 3 to slot 1.
    std::memmove(p + start, p + start + num, sizeof(T) * static_cast<std::size_t>(_count - start - num));
    _count -= num;
    return _count;
  }
  // Compacts in place in one pass: k is the next slot to fill, so the kept items stay in order.
  void RemoveValue(const T& value) {
    int k = 0;
    T* p = ptr();
    for (int i = 0; i < _count; ++i)
      if (!(p[i] == value)) p[k++] = p[i];
    _count = k;
  }
  int Find(const T& value) const {
    const T* p = ptr();
    for (int i = 0; i < _count; ++i)
      if (p[i] == value) return i;
    return -1;
  }
  T& operator[](int i) {
    check(i);
    return ptr()[i];
  }
  const T& operator[](int i) const {
    check(i);
    return ptr()[i];
  }
  T* Addr(int i) { return &(*this)[i]; }
  const T* Addr(int i) const { return &(*this)[i]; }
  T* data() { return _count == 0 ? nullptr : ptr(); }
  const T* data() const { return _count == 0 ? nullptr : ptr(); }
  // Not null for an empty table, unlike data(); begin() then equals end().
  T* begin() { return ptr(); }
  T* end() { return ptr() + _count; }
  const T* begin() const { return ptr(); }
  const T* end() const { return ptr() + _count; }
  bool operator==(const SmallTab& o) const {
    if (_count != o._count) return false;
    for (int i = 0; i < _count; ++i)
      if (!(ptr()[i] == o.ptr()[i])) return false;
    return true;
  }

 private:
  // A null _heap means the items are in _inline. Every access goes through here, so callers need
  // not know which storage is in use.
  T* ptr() { return _heap != nullptr ? _heap : _inline; }
  const T* ptr() const { return _heap != nullptr ? _heap : _inline; }
  void check(int i) const {
    if (i < 0 || i >= _count) throw OrbSDK::Util::TabOutOfRangeException(i, _count);
  }
  // Makes room for n items without changing _count; capacity never shrinks here.
  void reserve(int n) {
    if (n <= _cap) return;
    // At least doubles: from a capacity of 8, a request for 9 gives 16 and a request for 40 gives
    // 40.
    const int cap = std::max(n, _cap * 2);
    T* heap = static_cast<T*>(std::malloc(sizeof(T) * static_cast<std::size_t>(cap)));
    if (heap == nullptr) throw std::bad_alloc();
    // Must come before the free and the switch of _heap, because ptr() still has to return the old
    // storage.
    if (_count > 0) std::memcpy(heap, ptr(), sizeof(T) * static_cast<std::size_t>(_count));
    std::free(_heap);
    _heap = heap;
    _cap = cap;
  }
  void assign(const T* src, int n) {
    // The old items are about to be overwritten, so a zero count stops reserve from copying them.
    _count = 0;
    reserve(n);
    if (n > 0) std::memcpy(ptr(), src, sizeof(T) * static_cast<std::size_t>(n));
    _count = n;
  }
  // Expects this table to own no heap block. A heap block changes hands without copying, while
  // inline items must be copied because they live inside o. Either way o ends up empty and usable.
  void take(SmallTab& o) {
    if (o._heap != nullptr) {
      _heap = o._heap;
      _cap = o._cap;
      // Without this both tables would free the same block.
      o._heap = nullptr;
      o._cap = N;
    } else {
      _heap = nullptr;
      _cap = N;
      if (o._count > 0) std::memcpy(_inline, o._inline, sizeof(T) * static_cast<std::size_t>(o._count));
    }
    _count = o._count;
    o._count = 0;
  }
  void release() {
    std::free(_heap);
    _heap = nullptr;
    _cap = N;
    _count = 0;
  }

  // Only slots below _count hold items, and only while _heap is null.
  T _inline[N];
  T* _heap = nullptr;
  int _count = 0;
  // Capacity of the storage in use: N while inline, the block's size in items once on the heap.
  int _cap = N;
};
