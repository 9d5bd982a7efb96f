// TStoreLinkedList<T>: a singly linked list of plain values used as a queue
// (mode 0, the default: Push appends, values come back first-in first-out)
// or a stack (mode 1: Push prepends). Nodes come from the list's own element
// store and are recycled through a free-node chain before the store grows.
// Input: node block size >= 1; Pop only on a non-empty list (assertion).
// Cost: Push and Pop O(1). Thread safety: none.
#pragma once

#include <cstdint>

#include "Unit_Assert.h"
#include "Unit_ElementStore.h"

template <class T>
class TStoreLinkedList {
 public:
  struct TNode {
    T Value;
    TNode* Next;
  };

  explicit TStoreLinkedList(std::int32_t nodeBlockSize) : _nodeBlockSize(nodeBlockSize), _nodes(nodeBlockSize, 512) {}
  TStoreLinkedList(const TStoreLinkedList&) = delete;
  TStoreLinkedList& operator=(const TStoreLinkedList&) = delete;

  void Push(T value) {
    if (Mode > 1) return;
    LUM_ASSERT((_head == nullptr) == (_tail == nullptr), "SinglyLinkedList");
    TNode* n = _freeNodes;
    if (n)
      _freeNodes = n->Next;
    else
      n = _nodes.Alloc();
    n->Value = value;
    n->Next = nullptr;
    if (!_head) {
      _head = _tail = n;
    } else if (Mode == 0) {
      _tail->Next = n;
      _tail = n;
    } else {
      n->Next = _head;
      _head = n;
    }
    ++_count;
  }

  T Pop() {
    LUM_ASSERT(_count > 0 && _head != nullptr, "SinglyLinkedList");
    TNode* n = _head;
    T value = n->Value;
    _head = n->Next;
    if (!_head) _tail = nullptr;
    --_count;
    n->Value = T();
    n->Next = _freeNodes;
    _freeNodes = n;
    return value;
  }

  // Empties the list and frees its nodes.
  void Clear() {
    _nodes.Clear();
    _head = _tail = _freeNodes = nullptr;
    _count = 0;
  }

  std::int32_t Count() const { return _count; }
  bool IsEmpty() const { return _count == 0; }
  std::int32_t NodeBlockSize() const { return _nodeBlockSize; }

  std::uint8_t Mode = 0;  // 0 queue, 1 stack

 private:
  std::int32_t _nodeBlockSize;
  std::int32_t _count = 0;
  TElementStore<TNode> _nodes;
  TNode* _head = nullptr;
  TNode* _tail = nullptr;
  TNode* _freeNodes = nullptr;
};
