// TPriorityQueue: data pointers ordered by a priority computed once when
// each is inserted, addressed by a unique non-negative Int32 key.
//
// Order: priority ascending; equal priorities (or ones that cannot be
// ordered, a NaN) by key ascending. First answers the smallest element
// without removing it. Each key is queued at most once; a key index finds an
// element's node directly, so Remove costs one lookup and one tree deletion.
// Used by the mesh refiner (longest edge first) and the stitcher (closest
// candidate first).
// Errors: a missing priority function, a negative key or a key already queued
// are assertion failures; Remove of an absent key with MustExist raises
// "node not found". The data pointers are never touched.
// Cost: O(log n) per Insert and Remove, O(1) amortised First.
// Threads: none.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class TPriorityQueue {
 public:
  using TPriorityFunction = std::function<float(void* Data)>;

  explicit TPriorityQueue(TPriorityFunction Priority);

  void Insert(void* Data, std::int32_t Key);
  void Remove(std::int32_t Key, bool MustExist);
  // Null when empty.
  void* First() const;
  std::int32_t Count() const { return static_cast<std::int32_t>(_tree.size()); }

 private:
  struct TElement {
    float Priority;
    std::int32_t Key;
    void* Data;
  };
  struct TOrder {
    bool operator()(const TElement& A, const TElement& B) const {
      if (A.Priority < B.Priority) return true;
      if (B.Priority < A.Priority) return false;
      return A.Key < B.Key;
    }
  };
  using TTree = std::set<TElement, TOrder>;

  TPriorityFunction _priority;
  TTree _tree;
  // Key -> its element; end() when the key is not queued.
  std::vector<TTree::iterator> _index;
};
