// TQGM_NodePairEdges: for readers that build a mesh face by face, the edge
// most recently made for each unordered pair of node indices.
//
// Each pair is filed under its lower node index: a head per node and a
// chain of entries in the order the pairs were first seen. Readers meet the
// pairs of neighbouring faces together, and the entries of one stretch of
// faces lie side by side, so a lookup mostly hits the cache; the head array
// is 4 bytes per node.
// Input: node indices are non-negative (assertion).
// Cost: Slot O(pairs of the lower node); 24 bytes per pair, 4 per node up
// to the highest index seen. Clear is O(pairs stored).
// Threads: none; one thread at a time per table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"

class TQGM_NodePairEdges {
 public:
  // Prepares room for Pairs pairs without growing on the way.
  void Reserve(std::int64_t Pairs) {
    if (Pairs > 0) _entries.reserve(static_cast<std::size_t>(Pairs));
  }
  void Clear() {
    for (const TEntry& E : _entries) _heads[static_cast<std::size_t>(E.Lo)] = -1;
    _entries.clear();
  }
  bool Empty() const { return _entries.empty(); }
  // The edge stored for the pair (A, B) in either order, null when none was
  // stored yet; valid until the next call.
  TQGM_Edge*& Slot(std::int32_t A, std::int32_t B) {
    LUM_ASSERT(A >= 0 && B >= 0, "Unit_QGM_NodePairEdges");
    const std::int32_t Lo = std::min(A, B), Hi = std::max(A, B);
    if (static_cast<std::size_t>(Lo) >= _heads.size())
      _heads.resize(std::max(static_cast<std::size_t>(Lo) + 1, 2 * _heads.size()), -1);
    std::int32_t& Head = _heads[static_cast<std::size_t>(Lo)];
    for (std::int32_t I = Head; I >= 0; I = _entries[static_cast<std::size_t>(I)].Next) {
      if (_entries[static_cast<std::size_t>(I)].Hi == Hi) return _entries[static_cast<std::size_t>(I)].Edge;
    }
    _entries.push_back(TEntry{Lo, Hi, Head, nullptr});
    Head = static_cast<std::int32_t>(_entries.size() - 1);
    return _entries.back().Edge;
  }
  // Hints for a reader that knows the pairs ahead, in three stages a few
  // faces apart: fetch the head of (A, B) into the cache (stage 0), then its
  // newest entry (1), then the edge stored there (2); each stage reads only
  // what the one before fetched. None changes the table. Always inlined: a
  // prefetch in a call of its own is dropped as a call without effect.
  [[gnu::always_inline]] void Prefetch(std::int32_t A, std::int32_t B, int Stage) const {
    const auto Lo = static_cast<std::size_t>(std::min(A, B));
    if (Lo >= _heads.size()) return;
    if (Stage == 0) {
      __builtin_prefetch(&_heads[Lo]);
      return;
    }
    const std::int32_t Head = _heads[Lo];
    if (Head < 0) return;
    const TEntry& E = _entries[static_cast<std::size_t>(Head)];
    if (Stage == 1)
      __builtin_prefetch(&E);
    else if (E.Edge != nullptr && E.Hi == std::max(A, B))
      __builtin_prefetch(E.Edge);
  }

 private:
  struct TEntry {
    std::int32_t Lo, Hi;
    std::int32_t Next;  // older entry of the same lower node, -1 at the end
    TQGM_Edge* Edge;
  };

  std::vector<std::int32_t> _heads;  // lower node -> newest entry, -1 for none
  std::vector<TEntry> _entries;
};
