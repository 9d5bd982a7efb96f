// Tab<T>: the host's growable array with checked element access.
// Requires: T copyable. Access through operator[] or Addr checks the index
// and raises OrbSDK::Util::TabOutOfRangeException when it is outside
// [0, Count()). Cost: amortised O(1) append, O(n) insert/delete.
// Thread safety: none; one writer or many readers at a time.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "orb_export.h"

namespace OrbSDK::Util {

// Raised by Tab on an index outside the array.
class ORBSDK_API TabOutOfRangeException : public std::out_of_range {
 public:
  TabOutOfRangeException(long long index, long long count);
  long long Index() const { return _index; }
  long long Count() const { return _count; }

 private:
  long long _index;
  long long _count;
};

}  // namespace OrbSDK::Util

template <typename T>
class Tab {
 public:
  Tab() = default;
  Tab(std::initializer_list<T> init) : _items(init) {}

  int Count() const { return static_cast<int>(_items.size()); }
  bool empty() const { return _items.empty(); }
  void ZeroCount() { _items.clear(); }
  // Sets the number of items; new items are value-initialised.
  void SetCount(int n, bool /*resize*/ = true) { _items.resize(n > 0 ? static_cast<std::size_t>(n) : 0); }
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
  void check_insert(int i) const {
    if (i < 0 || static_cast<std::size_t>(i) > _items.size())
      throw OrbSDK::Util::TabOutOfRangeException(i, static_cast<long long>(_items.size()));
  }

  std::vector<T> _items;
};
