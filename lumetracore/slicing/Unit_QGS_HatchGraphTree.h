// THatchGraphTree: the node index of the hatch graph, an ordered set of graph
// node pointers keyed by grid position (x, then y, signed). Its nodes come
// from its own heap (128 per block, block list growing by 32, free list by 42).
// The graph only inserts-or-finds (AddGetNode). Thread safety: none.
#pragma once

#include <cstdint>

#include "Unit_RBTreeImpl.h"

struct THatchGraphLink;

// A graph node: its grid position and the head of its edge list.
struct THatchGraphNode {
  std::int32_t x;
  std::int32_t y;
  THatchGraphLink* firstLink;
};

std::int32_t HatchGraphNodeCompare(void* context, THatchGraphNode* const* a, THatchGraphNode* const* b);

class THatchGraphNodeHeap : public TTypedElementHeap<TRBTreeNode<THatchGraphNode*>, 128> {};

class THatchGraphTree : public TRBTree<THatchGraphNode*, THatchGraphNodeHeap> {
 public:
  // Context: the owning graph, handed to the compare method.
  explicit THatchGraphTree(void* context);
};
