// TInt64PriorityQueue: element references ordered by an Int64 key computed
// once when each is pushed, addressed by a unique non-negative Int32 id.
//
// Order: key ascending, then id ascending (so the order never depends on
// where the elements live, and the same element pushed under two ids is
// queued twice and each id removes its own entry). Top answers the smallest element without removing it, nil when the
// queue is empty. Used by the integer mesh to order its degenerate faces.
// Errors: a missing key function, a negative id or an id already queued are
// assertion failures; Remove of an absent id with MustExist raises
// "node not found". The elements are never touched.
// Cost: O(log n) per Push and Remove, O(1) Top; an id finds its entry directly.
// Threads: none.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class TInt64PriorityQueue {
 public:
  using TKeyFunction = std::function<std::int64_t(void* Element)>;

  explicit TInt64PriorityQueue(TKeyFunction KeyFunction);

  void Push(void* Element, std::int32_t Id);
  void Remove(std::int32_t Id, bool MustExist);
  // Null when empty.
  void* Top() const;
  std::int32_t Count() const { return static_cast<std::int32_t>(_tree.size()); }

 private:
  struct TEntry {
    std::int64_t Key;
    void* Element;
    std::int32_t Id;
  };
  struct TOrder {
    bool operator()(const TEntry& A, const TEntry& B) const;
  };
  using TTree = std::set<TEntry, TOrder>;

  TKeyFunction _key;
  TTree _tree;
  // Id -> its entry; end() when the id is not queued.
  std::vector<TTree::iterator> _index;
};
