// TSTLBinaryTree: the vertex-merging map of the mesh builder, the node
// welding and the repair code: keys are triples of singles (usually
// coordinates rounded to a grid), values are opaque references.
//
// Two keys are equal when all three components compare equal (so -0 equals
// +0). A key with a NaN component equals no key: Find never finds it and
// Insert keeps nothing for it. Entries are never removed.
// Stored as an open-addressing hash table (linear probing, at most half
// full); the name is kept from the search tree it replaces.
// Cost: Find and Insert O(1) expected; 16 bytes per slot and 8 per key.
// Threads: none; one thread at a time per map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct TSTLKey {
  float x, y, z;
};

class TSTLBinaryTree {
 public:
  TSTLBinaryTree();
  ~TSTLBinaryTree();
  TSTLBinaryTree(const TSTLBinaryTree&) = delete;
  TSTLBinaryTree& operator=(const TSTLBinaryTree&) = delete;

  // The value of Key, null when absent.
  void* Find(const TSTLKey& Key) const;
  // Adds Key when absent; in every case Key's value becomes Value.
  void Insert(const TSTLKey& Key, void* Value);
  // The value already stored under Key; otherwise stores Value and returns
  // null (one probe sequence for a lookup that inserts on a miss).
  void* FindOrInsert(const TSTLKey& Key, void* Value);
  // A hint that Key is looked up soon (loads its slot into the cache).
  void Prefetch(const TSTLKey& Key) const;
  std::int64_t Count() const { return _count; }
  // Prepares room for N keys without growing on the way.
  void Reserve(std::int64_t N);

 private:
  struct TSlot {
    std::uint32_t Bits[3];
    std::uint32_t Entry;  // 1 + index into _values, 0 for an empty slot
  };
  TSlot* Probe(const std::uint32_t (&Bits)[3]) const;
  void Grow(std::int64_t Capacity);

  std::unique_ptr<TSlot[]> _slots;
  std::vector<void*> _values;
  std::int64_t _capacity = 0;
  std::int64_t _count = 0;
};
