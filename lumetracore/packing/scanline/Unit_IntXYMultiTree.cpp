/*
 * Keeps one tree node per key, appending items at its chain's tail and removing them at the head.
 */
#include "Unit_IntXYMultiTree.h"

#include "Unit_Assert.h"

void TIntXYMultiTree::Add(std::int32_t Key, TIntXYMultiTreeItem* Item) {
  TNodePtr Node = nullptr;
  if (AddGetNode({Key, Item, Item}, Node)) return;
  LUM_ASSERT(Node != nullptr, "Unit_IntXYMultiTree");
  Node->Data.LastItem->ItemLink = Item;
  Node->Data.LastItem = Item;
  // RemoveFirst leaves the removed item's link set, so a re-added item may carry an old one.
  Item->ItemLink = nullptr;
}

bool TIntXYMultiTree::RemoveFirst(std::int32_t Key) {
  TNodePtr Node = FindNode({Key, nullptr, nullptr});
  if (Node == nullptr) return false;
  // Compares the ends because a lone item's link may be stale.
  if (Node->Data.FirstItem == Node->Data.LastItem) {
    DeleteNode(Node);
    return true;
  }
  LUM_ASSERT(Node->Data.FirstItem->ItemLink != nullptr, "Unit_IntXYMultiTree");
  Node->Data.FirstItem = Node->Data.FirstItem->ItemLink;
  return false;
}
