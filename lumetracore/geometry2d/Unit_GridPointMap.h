// TGridPointMap: a map from grid points (TInt32Vector) to small values,
// stored in one open-addressed table (linear probing, power-of-two size).
//
// Made for the exact mesh passes that look up millions of grid points: no
// allocation per entry and no byte-wise key compare. Entries are never
// erased one by one; Clear empties the table and keeps its memory.
// TValue must be trivially copyable (pointers, indices).
// Cost: Find, Insert O(1) expected; Reserve(n) allocates 2n to 4n slots.
// Threads: none (one map per thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "Unit_IntegerGeometry.h"

template <typename TValue>
class TGridPointMap {
  static_assert(std::is_trivially_copyable_v<TValue>, "TGridPointMap holds plain values");

 public:
  // Room for Count entries without growing.
  void Reserve(std::size_t Count) {
    std::size_t Wanted = 16;
    while (Wanted < 2 * Count) Wanted *= 2;
    if (Wanted > _slots.size()) Rehash(Wanted);
  }

  std::size_t Size() const { return _size; }

  void Clear() {
    for (TSlot& S : _slots) S.Used = false;
    _size = 0;
  }

  // The value at Point; nil when the point is not in the map.
  TValue* Find(const TInt32Vector& Point) {
    if (_size == 0) return nullptr;
    for (std::size_t i = Home(Point);; i = (i + 1) & _mask) {
      TSlot& S = _slots[i];
      if (!S.Used) return nullptr;
      if (S.Key[0] == Point[0] && S.Key[1] == Point[1] && S.Key[2] == Point[2]) return &S.Value;
    }
  }
  const TValue* Find(const TInt32Vector& Point) const { return const_cast<TGridPointMap*>(this)->Find(Point); }

  // The value at Point and true when Value was added; the stored value and
  // false when the point was there already (left unchanged).
  std::pair<TValue*, bool> TryEmplace(const TInt32Vector& Point, TValue Value) {
    if (2 * (_size + 1) > _slots.size()) Rehash(_slots.empty() ? 16 : 2 * _slots.size());
    for (std::size_t i = Home(Point);; i = (i + 1) & _mask) {
      TSlot& S = _slots[i];
      if (!S.Used) {
        S.Used = true;
        S.Key = Point;
        S.Value = Value;
        ++_size;
        return {&S.Value, true};
      }
      if (S.Key[0] == Point[0] && S.Key[1] == Point[1] && S.Key[2] == Point[2]) return {&S.Value, false};
    }
  }

  void Assign(const TInt32Vector& Point, TValue Value) { *TryEmplace(Point, Value).first = Value; }

 private:
  struct TSlot {
    TInt32Vector Key;
    bool Used = false;
    TValue Value;
  };

  // The grid hash with its high bits folded down (the table uses low bits).
  std::size_t Home(const TInt32Vector& Point) const {
    std::uint64_t h = TInt32VectorHash{}(Point);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & _mask;
  }

  void Rehash(std::size_t SlotCount) {
    std::vector<TSlot> Old(SlotCount);
    Old.swap(_slots);
    _mask = SlotCount - 1;
    _size = 0;
    for (const TSlot& S : Old)
      if (S.Used) TryEmplace(S.Key, S.Value);
  }

  std::vector<TSlot> _slots;
  std::size_t _mask = 0;
  std::size_t _size = 0;
};
