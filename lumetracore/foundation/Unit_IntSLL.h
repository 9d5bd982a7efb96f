// TIntSLL: a singly linked Int32 list used as a queue (Mode 0: Push appends,
// Pop takes the head, first-in first-out) or a stack (Mode 1: last-in
// first-out); nodes come from a TIntSLLNodeHeap (block 128) that several
// lists may share. Pop of an empty list returns 0. Thread safety: none.
#pragma once

#include "Unit_SinglyLinkedListImpl.h"

class TIntSLLNodeHeap : public TTypedElementHeap<TSLLNode<std::int32_t>, 128> {};

class TIntSLL : public TSinglyLinkedList<std::int32_t, TIntSLLNodeHeap> {
 public:
  explicit TIntSLL(TElementHeap* nodeHeap = nullptr) : TSinglyLinkedList(nodeHeap) {}
};
