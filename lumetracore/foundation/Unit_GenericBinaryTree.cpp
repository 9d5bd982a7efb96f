/*
 * Adapts a typed red-black tree to untyped key and value pointers. Each tree comparison goes
 * through CompareEntries, which forwards the two keys to the caller's callback.
 */
#include "Unit_GenericBinaryTree.h"

TGenericBinaryTree::TGenericBinaryTree(TCompare compareFn, void* context)
    : _compare(compareFn), _context(context), _tree(&CompareEntries, nullptr, this) {
  LUM_ASSERT(compareFn != nullptr, "Unit_GenericBinaryTree");
}

std::int32_t TGenericBinaryTree::CompareEntries(void* self, const TGenericBinaryTreeEntry* a,
                                                const TGenericBinaryTreeEntry* b) {
  auto* t = static_cast<TGenericBinaryTree*>(self);
  return t->_compare(t->_context, a->Key, b->Key);
}

void* TGenericBinaryTree::GetValue(void* key) {
  // The probe needs no value, since only keys are compared.
  auto* n = _tree.FindNode(TGenericBinaryTreeEntry{key, nullptr});
  // Null can mean an absent key or a stored null value.
  return n ? n->Data.Value : nullptr;
}

void TGenericBinaryTree::SetValue(void* key, void* value) {
  TRBTree<TGenericBinaryTreeEntry, THeap>::TNodePtr n = nullptr;
  _tree.AddGetNode(TGenericBinaryTreeEntry{key, value}, n);
  // Needed when the key already exists: the node found still holds its earlier value.
  n->Data.Value = value;
}
