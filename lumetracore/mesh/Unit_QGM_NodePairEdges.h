// TQGM_NodePairEdges: for readers that build a mesh face by face, the edge
// most recently made for each unordered pair of node indices.
//
// Stored as a flat open-addressing table (linear probing, at most half
// full) of 16-byte slots, so a lookup is one or two cache lines and the
// table is freed in one piece.
// Input: node indices are non-negative (assertion).
// Cost: Slot O(1) expected; 32 bytes per pair at full growth.
// Threads: none; one thread at a time per table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"

class TQGM_NodePairEdges {
 public:
  // Prepares room for Pairs pairs without growing on the way.
  void Reserve(std::int64_t Pairs) {
    std::int64_t Capacity = 16;
    while (Capacity < 2 * Pairs) Capacity *= 2;
    if (Capacity > _capacity) Grow(Capacity);
  }
  void Clear() {
    _slots.reset();
    _capacity = 0;
    _count = 0;
  }
  bool Empty() const { return _count == 0; }
  // The edge stored for the pair (A, B) in either order, null when none was
  // stored yet; valid until the next call.
  TQGM_Edge*& Slot(std::int32_t A, std::int32_t B) {
    LUM_ASSERT(A >= 0 && B >= 0, "Unit_QGM_NodePairEdges");
    if (2 * (_count + 1) > _capacity) Grow(std::max<std::int64_t>(16, 2 * _capacity));
    const std::uint64_t Key = KeyOf(A, B);
    TSlot* S = Probe(Key);
    if (S->Key == kEmpty) {
      S->Key = Key;
      S->Edge = nullptr;
      ++_count;
    }
    return S->Edge;
  }

 private:
  struct TSlot {
    std::uint64_t Key;
    TQGM_Edge* Edge;
  };
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  static std::uint64_t KeyOf(std::int32_t A, std::int32_t B) {
    const auto Lo = static_cast<std::uint32_t>(std::min(A, B));
    const auto Hi = static_cast<std::uint32_t>(std::max(A, B));
    return (std::uint64_t{Lo} << 32) | Hi;
  }
  TSlot* Probe(std::uint64_t Key) const {
    const auto Mask = static_cast<std::uint64_t>(_capacity - 1);
    std::uint64_t H = Key * 0x9E3779B97F4A7C15ull;
    H ^= H >> 31;
    for (std::uint64_t i = H & Mask;; i = (i + 1) & Mask) {
      TSlot* S = &_slots[i];
      if (S->Key == Key || S->Key == kEmpty) return S;
    }
  }
  void Grow(std::int64_t Capacity) {
    std::unique_ptr<TSlot[]> Old = std::move(_slots);
    const std::int64_t OldCapacity = _capacity;
    _slots.reset(new TSlot[static_cast<std::size_t>(Capacity)]);
    _capacity = Capacity;
    std::fill(_slots.get(), _slots.get() + Capacity, TSlot{kEmpty, nullptr});
    for (std::int64_t i = 0; i < OldCapacity; ++i) {
      if (Old[i].Key != kEmpty) *Probe(Old[i].Key) = Old[i];
    }
  }

  std::unique_ptr<TSlot[]> _slots;
  std::int64_t _capacity = 0;
  std::int64_t _count = 0;
};
