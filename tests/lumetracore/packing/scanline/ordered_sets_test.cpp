// Object sets by address and the int-keyed first-in first-out multi-tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_IntXYMultiTree.h"
#include "Unit_ObjectSetRBTree.h"

namespace {

// Checks two ordered containers: a set that holds each address once, and a tree that keeps a chain
// of items per int key. The tree links items through their own ItemLink, so the tests look at the
// links as well as at the order in which items come out. Draining follows one pattern: take First,
// read its FirstItem, then call RemoveFirst with its key until the tree is empty.
struct TCandidate : TIntXYMultiTreeItem {
  std::int32_t X = 0, Y = 0;
};

TEST(ObjectSet, KeepsEachObjectOnceInAddressOrder) {
  int Objects[6] = {};
  TObjectSet Set;
  // Eight calls with 3 and 1 repeated leave six entries. Elements of one array have rising
  // addresses, so the walk must give array order whatever the order of insertion.
  for (int i : {3, 1, 5, 0, 3, 2, 4, 1}) Set.Add(&Objects[i]);
  EXPECT_EQ(Set.Count, 6);
  EXPECT_FALSE(Set.Add(&Objects[2]));
  std::vector<void*> Walk;
  for (auto* n = Set.First(); n; n = Set.Next(n)) Walk.push_back(n->Data);
  ASSERT_EQ(Walk.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Walk[i], &Objects[i]);
  EXPECT_TRUE(Set.Remove(&Objects[3]));
  EXPECT_FALSE(Set.Remove(&Objects[3]));
  EXPECT_EQ(Set.Count, 5);
  void* Low = reinterpret_cast<void*>(std::uintptr_t{1});
  // A signed comparison would read this as -1 and sort it first. Neither made-up address is
  // dereferenced here.
  void* High = reinterpret_cast<void*>(~std::uintptr_t{0});  // above every address as unsigned
  Set.Add(High);
  Set.Add(Low);
  EXPECT_EQ(Set.First()->Data, Low);
  EXPECT_EQ(Set.Last()->Data, High);
}

TEST(IntXYMultiTree, ChainsPerKeyInKeyOrder) {
  TCandidate a, b, c, d, e;
  TIntXYMultiTree Tree;
  Tree.Add(5, &a);
  Tree.Add(5, &b);
  Tree.Add(3, &c);
  ASSERT_NE(Tree.First(), nullptr);
  EXPECT_EQ(Tree.First()->Data.ItemKey, 3);
  EXPECT_EQ(Tree.First()->Data.FirstItem, &c);
  EXPECT_EQ(Tree.First()->Data.LastItem, &c);
  // True means that the key's last item has left and the key is gone; false means that items
  // remain or that the key was absent.
  EXPECT_TRUE(Tree.RemoveFirst(3));
  EXPECT_EQ(Tree.First()->Data.ItemKey, 5);
  EXPECT_EQ(Tree.First()->Data.FirstItem, &a);
  EXPECT_EQ(Tree.First()->Data.LastItem, &b);
  EXPECT_EQ(a.ItemLink, &b);
  EXPECT_EQ(b.ItemLink, nullptr);

  EXPECT_FALSE(Tree.RemoveFirst(7));  // absent: nothing changes
  // Count is the number of keys, not items: a and b are both filed under 5.
  EXPECT_EQ(Tree.Count, 1);
  Tree.Add(0, &e);
  Tree.Add(-1, &d);  // signed keys: -1 before 0
  EXPECT_EQ(Tree.First()->Data.ItemKey, -1);
  EXPECT_EQ(Tree.Next(Tree.First())->Data.ItemKey, 0);

  EXPECT_FALSE(Tree.RemoveFirst(5));  // b is left
  EXPECT_EQ(Tree.FindNode({5, nullptr, nullptr})->Data.FirstItem, &b);
  EXPECT_TRUE(Tree.RemoveFirst(5));
  EXPECT_EQ(Tree.FindNode({5, nullptr, nullptr}), nullptr);
}

TEST(IntXYMultiTree, FilesALinkedChainInOneCall) {
  TCandidate Items[4];
  Items[0].ItemLink = &Items[1];
  Items[1].ItemLink = &Items[2];
  TIntXYMultiTree Tree;
  Tree.Add(0, &Items[0]);  // a new key keeps the item's link
  EXPECT_EQ(Items[0].ItemLink, &Items[1]);
  // Add knows only the item it was given, so the end of the chain is set by hand. Otherwise the
  // next Add would append behind Items[0] and cut off Items[1] and Items[2].
  Tree.First()->Data.LastItem = &Items[2];
  Tree.Add(0, &Items[3]);
  EXPECT_EQ(Items[2].ItemLink, &Items[3]);
  std::vector<TIntXYMultiTreeItem*> Order;
  while (auto* n = Tree.First()) {
    Order.push_back(n->Data.FirstItem);
    Tree.RemoveFirst(n->Data.ItemKey);
  }
  EXPECT_EQ(Order, (std::vector<TIntXYMultiTreeItem*>{&Items[0], &Items[1], &Items[2], &Items[3]}));
}

// Used as a priority queue, items leave by key and first-in first-out among
// equal keys; two trees may share one node heap.
TEST(IntXYMultiTree, PriorityQueueIsStableByKey) {
  std::mt19937 Random(7);
  std::vector<TCandidate> Items(300);
  std::vector<std::pair<std::int32_t, std::int32_t>> Expected;
  TIntPairPtrMapRBTNodeHeap Heap;
  TIntXYMultiTree Tree(&Heap), Other(&Heap);
  for (std::int32_t i = 0; i < 300; ++i) {
    // 300 items share 21 keys from -10 to 10, so equal keys are certain to occur.
    const std::int32_t Key = static_cast<std::int32_t>(Random() % 21) - 10;
    Items[i].X = i;
    Tree.Add(Key, &Items[i]);
    // Items[0] is also chained in Tree, so a write to its link here would break that chain.
    Other.Add(i, &Items[0]);  // filed under a new key each time: links untouched
    Expected.push_back({Key, i});
  }
  // Compares keys only; the stable sort keeps equal keys in order of insertion, which is the order
  // expected of the tree.
  std::stable_sort(Expected.begin(), Expected.end(), [](auto& A, auto& B) { return A.first < B.first; });
  std::vector<std::pair<std::int32_t, std::int32_t>> Got;
  while (auto* n = Tree.First()) {
    // Copied because RemoveFirst may remove the node it is read from.
    const auto Key = n->Data.ItemKey;
    Got.push_back({Key, static_cast<TCandidate*>(n->Data.FirstItem)->X});
    Tree.RemoveFirst(Key);
  }
  EXPECT_EQ(Got, Expected);
  // Draining Tree must not touch the nodes that Other holds from the same heap.
  EXPECT_EQ(Other.Count, 300);
}

}  // namespace
