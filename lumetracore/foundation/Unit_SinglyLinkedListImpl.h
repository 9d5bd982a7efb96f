// TSinglyLinkedList<T>: a singly linked list used as a queue (Mode 0) or a
// stack (Mode 1), with nodes from a TElementHeap that several lists may share
// (default block 128 nodes). Push/Pop O(1); Clear O(1) on an owned heap.
// Thread safety: none; lists sharing a heap count as one object.
#pragma once

#include <cstdint>
#include <cstring>

#include "Unit_Assert.h"
#include "Unit_ElementHeapImpl.h"

template <class T>
struct TSLLNode {
  T Value;
  TSLLNode* Next;
};

template <class T, class THeap = TTypedElementHeap<TSLLNode<T>, 128>>
class TSinglyLinkedList {
 public:
  using TNode = TSLLNode<T>;
  using TNodePtr = TNode*;

  explicit TSinglyLinkedList(TElementHeap* nodeHeap = nullptr)
      : NodeHeap(nodeHeap ? nodeHeap : new THeap()), SharedHeap(nodeHeap != nullptr) {}
  TSinglyLinkedList(const TSinglyLinkedList&) = delete;
  TSinglyLinkedList& operator=(const TSinglyLinkedList&) = delete;
  virtual ~TSinglyLinkedList() {
    if (SharedHeap)
      Clear();
    else
      delete NodeHeap;
  }

  void PushFront(T value) {
    TNodePtr n = NewNode(value);
    if (Count > 0) {
      LUM_ASSERT(Head != nullptr && Tail != nullptr, "Unit_SinglyLinkedListImpl");
      n->Next = Head;
      Head = n;
    } else {
      Head = Tail = n;
    }
    ++Count;
  }

  void PushBack(T value) {
    TNodePtr n = NewNode(value);
    if (Count > 0) {
      LUM_ASSERT(Head != nullptr && Tail != nullptr, "Unit_SinglyLinkedListImpl");
      Tail->Next = n;
      Tail = n;
    } else {
      Head = Tail = n;
    }
    ++Count;
  }

  void Push(T value) {
    if (Mode == 0)
      PushBack(value);
    else
      PushFront(value);
  }

  // The head's value; T() when the list is empty.
  T PopFront() {
    if (Count == 0) return T();
    TNodePtr n = Head;
    T v = n->Value;
    Head = n->Next;
    if (!Head) Tail = nullptr;
    n->Next = nullptr;
    NodeHeap->FreeElement(n);
    --Count;
    return v;
  }
  T Pop() { return PopFront(); }

  void MoveNext(TNodePtr& node) const {
    LUM_ASSERT(node != nullptr, "Unit_SinglyLinkedListImpl");
    node = node->Next;
  }

  void Clear() {
    if (SharedHeap) {
      for (TNodePtr n = Head; n;) {
        TNodePtr next = n->Next;
        std::memset(static_cast<void*>(n), 0, sizeof(TNode));
        NodeHeap->FreeElement(n);
        n = next;
      }
    } else {
      NodeHeap->ReleaseAll();
    }
    Count = 0;
    Head = Tail = nullptr;
  }

  TElementHeap* NodeHeap;
  bool SharedHeap;
  std::int32_t Count = 0;
  TNodePtr Head = nullptr;
  TNodePtr Tail = nullptr;
  std::uint8_t Mode = 0;  // 0 queue, 1 stack

 private:
  TNodePtr NewNode(T value) {
    auto* n = static_cast<TNodePtr>(NodeHeap->AllocElement());
    std::memset(static_cast<void*>(n), 0, sizeof(TNode));
    n->Value = value;
    return n;
  }
};
