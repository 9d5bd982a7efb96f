// T2DPointRBTree: unique 2D points on the generic red-black tree. A record
// keeps the point as added (X, Y) and its grid key IX, IY = X, Y times 10000
// (the product in single) rounded to the nearest integer, halves to even.
// The creator gives the order (the hull orders by IX, then IY). Records sit
// inline in the nodes and keep their address while they are in the tree.
// Threads: none; one thread at a time (see TRBTree).
#pragma once

#include <cstdint>

#include "Unit_RBTreeImpl.h"

struct T2DPointRecord {
  float X, Y;
  std::int32_t IX, IY;
};

class T2DPointRBTNodeHeap : public TTypedElementHeap<TRBTreeNode<T2DPointRecord>> {};

class T2DPointRBTree : public TRBTree<T2DPointRecord, T2DPointRBTNodeHeap> {
 public:
  T2DPointRBTree(TRecordCompare Compare, TElementHeap* NodeHeap = nullptr, void* Context = nullptr)
      : TRBTree(Compare, NodeHeap, Context) {}
};
