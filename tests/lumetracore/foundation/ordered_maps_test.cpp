// Ordered maps: the generic red-black tree, its node heap and the typed instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Unit_IntFloatFloatMapRBTree.h"
#include "Unit_IntIntIntMap.h"
#include "Unit_IntMapRBPointerTree.h"
#include "Unit_IntMapRBTree.h"
#include "Unit_IntObjectMap.h"
#include "Unit_IntPointerMap.h"
#include "Unit_IntRBTree.h"
#include "Unit_IntStringMapRBTree.h"
#include "Unit_PairMatchingTree.h"
#include "Unit_PointerRBTree.h"
#include "Unit_StringIntMapRBTree.h"
#include "Unit_StringMapRBTree.h"
#include "Unit_StringObjMapRBTree.h"

namespace {

// Checks the red-black properties, parent links, order and Count; returns the
// black height of the subtree.
template <class Tree>
int CheckSubtree(const Tree& t, typename Tree::TNodePtr n, typename Tree::TNodePtr parent, std::int32_t& count) {
  // The sentinel stands for every missing child and counts as one black node, so an empty subtree
  // has black height 1.
  if (n == &t.Sentinel) return 1;
  ++count;
  // CheckTree passes nullptr for the root, so the root's Parent must be null and not the sentinel.
  EXPECT_EQ(n->Parent, parent);
  // A red node may not have a red child. Missing children pass this test because the sentinel is
  // black, which CheckTree verifies separately.
  if (n->Color == ncRed) {
    EXPECT_EQ(n->Left->Color, ncBlack);
    EXPECT_EQ(n->Right->Color, ncBlack);
  }
  if (n->Left != &t.Sentinel) {
    // Each node is compared with its direct children only. The order of the whole sequence is
    // covered by the walks that are compared with a sorted reference.
    EXPECT_LT(t.Compare(t.CompareContext, &n->Left->Data, &n->Data), 0);
  }
  if (n->Right != &t.Sentinel) {
    EXPECT_GT(t.Compare(t.CompareContext, &n->Right->Data, &n->Data), 0);
  }
  int l = CheckSubtree(t, n->Left, n, count);
  int r = CheckSubtree(t, n->Right, n, count);
  // Equal black heights on both sides, together with the rule for red nodes, keep the longest path
  // within about twice the shortest.
  EXPECT_EQ(l, r);
  return l + (n->Color == ncBlack ? 1 : 0);
}

template <class Tree>
void CheckTree(const Tree& t) {
  std::int32_t count = 0;
  // An empty tree has the sentinel as its root, and CheckSubtree then returns at once with a count
  // of 0.
  if (t.Root != &t.Sentinel) {
    EXPECT_EQ(t.Root->Color, ncBlack);
  }
  CheckSubtree(t, t.Root, nullptr, count);
  EXPECT_EQ(count, t.Count);
  EXPECT_EQ(t.Sentinel.Color, ncBlack);
}

std::int32_t PtrCompare(void*, void* const* a, void* const* b) {
  // Pointers are compared as unsigned integers. The two comparisons yield -1, 0 or 1 without a
  // subtraction that could wrap: for x = 3 and y = 9 the result is 0 - 1 = -1.
  auto x = reinterpret_cast<std::uintptr_t>(*a), y = reinterpret_cast<std::uintptr_t>(*b);
  return (x > y) - (x < y);
}

}  // namespace

TEST(RBTree, EmptyTree) {
  TIntRBTree t;
  std::int32_t v = 7;
  EXPECT_EQ(t.First(), nullptr);
  EXPECT_EQ(t.FindNode(1), nullptr);
  EXPECT_FALSE(t.Remove(1));
  EXPECT_FALSE(t.ExtractFirst(v));
  // A failed extraction must leave the caller's variable alone, so v still holds its starting
  // value.
  EXPECT_EQ(v, 7);
  t.Clear();
  EXPECT_EQ(t.Count, 0);
  // Null and the sentinel are both accepted as "no node" and change nothing, so the result of a
  // failed search can be passed on directly.
  t.DeleteNode(nullptr);
  t.DeleteNode(&t.Sentinel);
  EXPECT_EQ(t.Count, 0);
}

TEST(RBTree, DuplicateInsertYieldsExistingNode) {
  TIntMapRBTree t;
  TIntMap rec{5, 50};
  TIntMapRBTree::TNodePtr first = nullptr, again = nullptr;
  // AddGetNode hands back a node in both cases. The return value tells whether it was created now
  // or already held the key.
  ASSERT_TRUE(t.AddGetNode(rec, first));
  rec.Value = 99;
  EXPECT_FALSE(t.AddGetNode(rec, again));
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->Data.Value, 50);  // untouched by the failed Add
  EXPECT_EQ(t.Count, 1);
  t.Insert(5, 77);  // the typed insert overwrites
  EXPECT_EQ(first->Data.Value, 77);
}

TEST(RBTree, DeletingNodeWithTwoChildrenKeepsSuccessorAddress) {
  TIntRBTree t;
  // These inserts need only recolouring, so 50 stays the root. Its successor 60 is the leftmost
  // node on the right side and has a right child, 65, which has to move up when 60 takes the place
  // of 50.
  for (int k : {50, 30, 70, 20, 40, 60, 80, 65}) t.Add(k);
  auto* z = t.FindNode(50);
  ASSERT_NE(z->Left, &t.Sentinel);
  ASSERT_NE(z->Right, &t.Sentinel);
  auto* succ = t.Next(z);
  ASSERT_EQ(succ->Data, 60);
  // The addresses are held in the same key order as the loop at the end, so held[i++] matches k.
  // They show that deletion relinks nodes and does not copy data between them, which code holding
  // node pointers depends on.
  std::vector<TIntRBTree::TNodePtr> held;
  for (int k : {20, 30, 40, 60, 65, 70, 80}) held.push_back(t.FindNode(k));
  EXPECT_TRUE(t.Remove(50));
  CheckTree(t);
  EXPECT_EQ(t.FindNode(60), succ);
  EXPECT_EQ(succ->Data, 60);
  int i = 0;
  for (int k : {20, 30, 40, 60, 65, 70, 80}) EXPECT_EQ(t.FindNode(k), held[i++]) << k;
}

TEST(RBTree, WalkWhileRemovingAndExtractFirstDrainInOrder) {
  TIntRBTree t;
  std::mt19937 rng(3);
  std::vector<int> keys;
  for (int i = 0; i < 500; ++i) {
    int k = static_cast<int>(rng() % 2000) - 1000;
    // Add refuses duplicates, so keys receives each number once and can serve as the expected
    // content after sorting.
    if (t.Add(k)) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  // Remove every other node while walking.
  std::vector<int> kept;
  int idx = 0;
  for (auto* n = t.First(); n;) {
    // The successor must be fetched before n is deleted, because the links of a deleted node can
    // no longer be followed.
    auto* next = t.Next(n);
    // Odd positions are deleted and even ones kept, which matches the step of 2 through the sorted
    // keys below.
    if (idx++ % 2) t.DeleteNode(n); else kept.push_back(n->Data);
    n = next;
  }
  CheckTree(t);
  std::vector<int> expected;
  for (std::size_t i = 0; i < keys.size(); i += 2) expected.push_back(keys[i]);
  EXPECT_EQ(kept, expected);
  std::vector<int> drained;
  std::int32_t v;
  while (t.ExtractFirst(v)) drained.push_back(v);
  EXPECT_EQ(drained, expected);
  EXPECT_EQ(t.Count, 0);
  EXPECT_EQ(t.First(), nullptr);
}

TEST(RBTree, SharedHeapReusesFreedNodes) {
  TIntRBTNodeHeap heap;
  std::vector<void*> addressesOfA;
  {
    TIntRBTree a(&heap);
    for (int k = 0; k < 300; ++k) {
      a.Add(k);
      addressesOfA.push_back(a.FindNode(k));
    }
    // With 256 nodes per block, 300 nodes fill one block and take 44 from a second.
    EXPECT_EQ(heap.BlockCount(), 2);
    TIntRBTree b(&heap);
    a.Clear();  // shared heap: nodes go to the free list one by one
    EXPECT_EQ(heap.FreeCount(), 300);
    for (int k = 0; k < 300; ++k) b.Add(1000 + k);
    // Tree b needs exactly the 300 nodes that a gave back, so the free list is used up and no
    // third block is requested.
    EXPECT_EQ(heap.FreeCount(), 0);
    EXPECT_EQ(heap.BlockCount(), 2);  // every node of b came from a's freed nodes
    std::sort(addressesOfA.begin(), addressesOfA.end());
    for (auto* n = b.First(); n; n = b.Next(n))
      EXPECT_TRUE(std::binary_search(addressesOfA.begin(), addressesOfA.end(), static_cast<void*>(n)));
  }
  // Tree a was already empty when the scope ended, so all 300 free nodes come from the destructor
  // of b. The heap is declared outside the scope because it must outlive both trees.
  EXPECT_EQ(heap.FreeCount(), 300);  // destroying b returned its nodes
}

TEST(RBTree, ClearOnOwnedHeapReusesLastBlockFirst) {
  TIntRBTree t;
  for (int k = 0; k < 600; ++k) t.Add(k);  // three blocks of 256
  auto* lastBlockNode = t.FindNode(599);
  auto* firstNode = t.FindNode(0);
  t.Clear();
  EXPECT_EQ(t.Count, 0);
  t.Add(42);
  auto* n = t.FindNode(42);
  // The first two blocks hold keys 0 to 511, so key 599 sits at index 599 - 512 = 87 of the third.
  // Stepping back 87 elements gives the start of that block, where the first node after Clear must
  // lie.
  auto* base = reinterpret_cast<unsigned char*>(lastBlockNode) - (599 - 512) * t.NodeHeap->ElementSize();
  EXPECT_EQ(reinterpret_cast<unsigned char*>(n), base);
  EXPECT_NE(n, firstNode);
  // Clear keeps the blocks of an owned heap for reuse, so the count stays at 3 although only one
  // node is in use.
  EXPECT_EQ(t.NodeHeap->BlockCount(), 3);
}

TEST(RBTree, HeapSettingsBelowOneAreAssertions) {
  TIntRBTNodeHeap heap;
  EXPECT_EQ(heap.ElementsPerBlock(), 256);
  EXPECT_EQ(heap.BlockListDelta(), 32);
  EXPECT_EQ(heap.FreeListDelta(), 85);
  EXPECT_THROW(heap.SetElementsPerBlock(0), EAssertionFailed);
  EXPECT_THROW(heap.SetFreeListDelta(-1), EAssertionFailed);
  EXPECT_THROW(heap.FreeElement(nullptr), EAssertionFailed);
  TIntRBTree t;
  // Next insists on a node, unlike DeleteNode, which accepts null.
  EXPECT_THROW(t.Next(nullptr), EAssertionFailed);
}

TEST(OrderedMaps, TypedLookupRules) {
  TIntMapRBTree im;
  std::int32_t v = 11;
  // The typed maps treat the output of a failed Find differently: the integer map leaves it
  // unchanged, the object map sets it to null and the string map empties it.
  EXPECT_FALSE(im.Find(3, v));
  EXPECT_EQ(v, 11);
  TStringObjMapRBTree so;
  TObject dummy;
  TObject* obj = &dummy;
  EXPECT_FALSE(so.Find("x", obj));
  EXPECT_EQ(obj, nullptr);
  TStringMapRBTree sm;
  std::string s = "keep?";
  EXPECT_FALSE(sm.Find("x", s));
  EXPECT_EQ(s, "");
  // String order: prefix first, case-sensitive distinct keys, multi-byte characters.
  for (const char* k : {"abc", "ab", "Ab", "\xC3\xA9t\xC3\xA9", "zeta"}) sm.Insert(k, k);
  std::vector<std::string> order;
  for (auto* n = sm.First(); n; n = sm.Next(n)) order.push_back(n->Data.Key);
  EXPECT_EQ(order, (std::vector<std::string>{"Ab", "ab", "abc", "zeta", "\xC3\xA9t\xC3\xA9"}));
  // Signed integer order.
  TIntPointerMap pm;
  pm.Insert(5, &dummy);
  pm.Insert(-5, nullptr);
  EXPECT_EQ(pm.First()->Data.Key, -5);
  EXPECT_EQ(pm.Lookup(5), &dummy);
  // (1,5) < (1,6) < (2,0).
  TIntIntIntMap iii;
  iii.Insert(2, 0, 3);
  iii.Insert(1, 6, 2);
  iii.Insert(1, 5, 1);
  std::vector<int> vals;
  for (auto* n = iii.First(); n; n = iii.Next(n)) vals.push_back(n->Data.Value);
  EXPECT_EQ(vals, (std::vector<int>{1, 2, 3}));
}

TEST(OrderedMaps, PairMatchingTreeOrderAndNormalisation) {
  void* p = nullptr;
  TPairMatchingTree unordered(false), ordered(true);
  int marker;
  // The unordered tree treats (3,7) and (7,3) as one key, while the ordered tree keeps them apart,
  // so the swapped search succeeds only in the first.
  unordered.Insert(3, 7, &marker);
  ordered.Insert(3, 7, &marker);
  EXPECT_TRUE(unordered.Find(7, 3, p));
  EXPECT_EQ(p, &marker);
  p = nullptr;
  EXPECT_FALSE(ordered.Find(7, 3, p));
  EXPECT_EQ(p, nullptr);
  // This value has only the top bit set. A signed comparison would make it negative and place it
  // before 1, so it being last proves an unsigned order.
  ordered.Insert(0x8000000000000000ull, 0, nullptr);
  ordered.Insert(1, 0, nullptr);
  EXPECT_EQ(ordered.First()->Data.A, 1u);
  EXPECT_EQ(ordered.Last()->Data.A, 0x8000000000000000ull);
}

namespace {
struct TCounted : TObject {
  explicit TCounted(int* c) : counter(c) {}
  ~TCounted() override { ++*counter; }
  int* counter;
};
}  // namespace

TEST(OrderedMaps, ObjectMapsFreeOnlyWhenAsked) {
  int freed = 0;
  // This object lives on the stack, so the map must never delete it. It is declared after freed,
  // so the counter still exists when its destructor runs at the end of the test.
  TCounted kept(&freed);
  {
    TIntObjectMap m;
    m.Insert(1, new TCounted(&freed));
    m.Insert(2, &kept);
    m.Remove(1, true);
    EXPECT_EQ(freed, 1);
    m.Remove(2, false);
    EXPECT_EQ(freed, 1);
    // The pointer is kept here because Insert drops the map's reference to the replaced object
    // without destroying it. The caller has to delete it.
    TCounted* old = new TCounted(&freed);
    m.Insert(3, old);
    m.Insert(3, new TCounted(&freed));  // replaced, not freed
    EXPECT_EQ(freed, 1);
    delete old;
    EXPECT_EQ(freed, 2);
    // FreeObjects destroys the objects but keeps the entries: key 3 is still counted, and its
    // pointer is now null.
    m.FreeObjects();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(m.Lookup(3), nullptr);
    EXPECT_EQ(m.Count, 1);
  }
  {
    TStringObjMapRBTree m;
    m.Insert("a", new TCounted(&freed));
    m.Insert("b", new TCounted(&freed));
    m.FreeObjects();
    EXPECT_EQ(freed, 5);
  }
  // Destroying the map after FreeObjects must not delete the objects again, so the total stays at
  // 3 + 2 = 5.
  EXPECT_EQ(freed, 5);
}

// ---- Randomised agreement with std::map, 100 000 operations per instance kind.

namespace {

// An adapter gives Insert(k, v), Find(k, v&), Remove(k) and Walk() -> (key, value) list.
template <class Adapter>
void RunAgainstStdMap(Adapter& a, std::uint32_t seed) {
  using K = typename Adapter::Key;
  std::map<K, int> ref;
  // The fixed seed and the output sequence defined by the standard make a failure at a given step
  // repeatable.
  std::mt19937 rng(seed);
  for (int step = 0; step < 100000; ++step) {
    // There are only 4000 raw keys for 100000 steps, so inserts often meet an existing key, and
    // searches and removals see both hits and misses. Inserts and removals are equally likely,
    // which keeps about half the keys present.
    K k = a.MakeKey(static_cast<int>(rng() % 4000) - 2000);
    int v = static_cast<int>(rng() % 100000);
    switch (rng() % 3) {
      case 0:
        a.Insert(k, v);
        ref[k] = v;
        break;
      case 1: {
        int got = -1;
        bool found = a.Find(k, got);
        auto it = ref.find(k);
        ASSERT_EQ(found, it != ref.end()) << "step " << step;
        // Adapters for plain sets report HasValue() as false and leave got at -1, so only the
        // found flag is compared for them.
        if (found && a.HasValue()) {
          ASSERT_EQ(got, it->second) << "step " << step;
        }
        break;
      }
      default:
        // Both removals run as arguments of the assertion, once each. erase returns 0 or 1 for a
        // map, so the two sides agree on whether the key existed.
        ASSERT_EQ(a.Remove(k), ref.erase(k) == 1) << "step " << step;
    }
    ASSERT_EQ(a.Count(), static_cast<std::int32_t>(ref.size())) << "step " << step;
    // The full walk and structure check visit every node, so they run only five times, at steps
    // 19999, 39999 and so on. The last one follows the final operation.
    if (step % 20000 == 19999) {
      auto walked = a.Walk();
      ASSERT_EQ(walked.size(), ref.size());
      std::size_t i = 0;
      for (auto& [rk, rv] : ref) {
        ASSERT_TRUE(walked[i].first == rk);
        if (a.HasValue()) {
          ASSERT_EQ(walked[i].second, rv);
        }
        ++i;
      }
      a.Check();
    }
  }
}

// Holds the tree and the parts the adapters have in common. Nothing here is virtual: an adapter
// replaces HasValue by hiding it, which works because RunAgainstStdMap is a template on the
// concrete adapter type.
template <class Tree, class K>
struct AdapterBase {
  using Key = K;
  Tree t;
  std::int32_t Count() const { return t.Count; }
  bool HasValue() const { return true; }
  void Check() { CheckTree(t); }
  template <class R>
  auto WalkWith(R read) {
    std::vector<std::pair<K, int>> out;
    // MoveNext advances n in place and leaves it null after the last node, which ends the loop.
    for (auto* n = t.First(); n; t.MoveNext(n)) out.push_back(read(n->Data));
    return out;
  }
};

// The offset of 1 keeps value 0 from becoming a null pointer, which some maps use to report a
// missing key. P(0) is address 1, and UnP takes the 1 off again. These pointers are never
// dereferenced.
void* P(int v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v) + 1); }
int UnP(void* p) { return static_cast<int>(reinterpret_cast<std::intptr_t>(p) - 1); }

// One object for each value the random run can draw, 0 to 99999. A value is stored as the address
// of its object and recovered as the index, so the vector must not be resized.
std::vector<TObject> gObjects(100000);
int ObjIndex(TObject* o) { return static_cast<int>(o - gObjects.data()); }

// Every third key gets a two-byte character in front, so 7 stays "7" while 6 gains the prefix.
// std::string also orders bytes as unsigned, so the reference map sorts these keys as the tree
// must.
std::string SKey(int k) { return k % 3 == 0 ? "\xC3\xA9" + std::to_string(k) : std::to_string(k); }

}  // namespace

TEST(OrderedMapsRandom, IntRBTree) {
  struct A : AdapterBase<TIntRBTree, int> {
    // The factor spreads keys over nearly the whole int range without overflow: 2000 * 1000003 =
    // 2000006000. Two keys can differ by more than an int holds, so a comparison by subtraction
    // would give wrong signs.
    int MakeKey(int k) { return k * 1000003; }
    bool HasValue() const { return false; }
    void Insert(int k, int) { t.Add(k); }
    bool Find(int k, int&) { return t.FindNode(k) != nullptr; }
    bool Remove(int k) { return t.Remove(k); }
    auto Walk() { return WalkWith([](std::int32_t d) { return std::pair<int, int>(d, 0); }); }
  } a;
  RunAgainstStdMap(a, 1);
}

TEST(OrderedMapsRandom, PointerRBTree) {
  struct A {
    using Key = std::uintptr_t;
    TPointerRBTree t{&PtrCompare};
    // Multiplying by an odd number modulo 2^64 maps different inputs to different keys, in both
    // halves of the address range. k = -2000 gives 0, so the null pointer is also tested as an
    // ordinary element.
    std::uintptr_t MakeKey(int k) { return static_cast<std::uintptr_t>(k + 2000) * 0x9E3779B97F4A7C15ull; }
    bool HasValue() const { return false; }
    std::int32_t Count() const { return t.Count; }
    void Check() { CheckTree(t); }
    void Insert(Key k, int) { t.Add(reinterpret_cast<void*>(k)); }
    bool Find(Key k, int&) { return t.FindNode(reinterpret_cast<void*>(k)) != nullptr; }
    bool Remove(Key k) { return t.Remove(reinterpret_cast<void*>(k)); }
    auto Walk() {
      std::vector<std::pair<Key, int>> out;
      for (auto* n = t.First(); n; n = t.Next(n)) out.emplace_back(reinterpret_cast<Key>(n->Data), 0);
      return out;
    }
  } a;
  RunAgainstStdMap(a, 2);
}

TEST(OrderedMapsRandom, IntMapRBTree) {
  struct A : AdapterBase<TIntMapRBTree, int> {
    int MakeKey(int k) { return k; }
    void Insert(int k, int v) { t.Insert(k, v); }
    bool Find(int k, int& v) { return t.Find(k, v); }
    // Removal takes a whole record, but only the key decides the match. The value 0 here must also
    // remove entries stored with other values.
    bool Remove(int k) { return t.Remove(TIntMap{k, 0}); }
    auto Walk() { return WalkWith([](const TIntMap& d) { return std::pair<int, int>(d.Key, d.Value); }); }
  } a;
  RunAgainstStdMap(a, 3);
}

TEST(OrderedMapsRandom, IntStringMapRBTree) {
  struct A : AdapterBase<TIntStringMapRBTree, int> {
    int MakeKey(int k) { return k; }
    void Insert(int k, int v) { t.Insert(k, std::to_string(v)); }
    bool Find(int k, int& v) {
      std::string s;
      bool f = t.Find(k, s);
      // The text is converted only on a hit. After a miss it is empty, and std::stoi would throw.
      if (f) v = std::stoi(s);
      return f;
    }
    bool Remove(int k) { return t.Remove(TIntStringMap{k, {}}); }
    auto Walk() {
      return WalkWith([](const TIntStringMap& d) { return std::pair<int, int>(d.Key, std::stoi(d.Value)); });
    }
  } a;
  RunAgainstStdMap(a, 4);
}

TEST(OrderedMapsRandom, IntPointerMap) {
  struct A : AdapterBase<TIntPointerMap, int> {
    int MakeKey(int k) { return k; }
    void Insert(int k, int v) { t.Insert(k, P(v)); }
    bool Find(int k, int& v) {
      void* p = t.Lookup(k);
      // Lookup has no separate found flag, so null has to mean "absent". This relies on P never
      // producing null.
      if (p) v = UnP(p);
      return p != nullptr;
    }
    bool Remove(int k) { return t.Remove(TIntPointerMapRecord{k, nullptr}); }
    auto Walk() { return WalkWith([](const TIntPointerMapRecord& d) { return std::pair<int, int>(d.Key, UnP(d.Ptr)); }); }
  } a;
  RunAgainstStdMap(a, 5);
}

TEST(OrderedMapsRandom, IntPtrMapRBTree) {
  struct A : AdapterBase<TIntPtrMapRBTree, int> {
    int MakeKey(int k) { return k; }
    void Insert(int k, int v) { t.Insert(k, P(v)); }
    bool Find(int k, int& v) {
      void* p = nullptr;
      bool f = t.Find(k, p);
      if (f) v = UnP(p);
      return f;
    }
    bool Remove(int k) { return t.Remove(TIntPtrMap{k, nullptr}); }
    auto Walk() { return WalkWith([](const TIntPtrMap& d) { return std::pair<int, int>(d.Key, UnP(d.Ptr)); }); }
  } a;
  RunAgainstStdMap(a, 6);
}

TEST(OrderedMapsRandom, IntFloatFloatMapRBTree) {
  struct A : AdapterBase<TIntFloatFloatMapRBTree, int> {
    int MakeKey(int k) { return k; }
    // Values stay below 100000, well within the 2^24 up to which a float holds every integer
    // exactly, so the cast back loses nothing. The negated second value lets Find check that both
    // floats belong to the same entry.
    void Insert(int k, int v) { t.Insert(k, static_cast<float>(v), static_cast<float>(-v)); }
    bool Find(int k, int& v) {
      float x = 0, y = 0;
      bool f = t.Find(k, x, y);
      if (f) {
        EXPECT_EQ(x, -y);
        v = static_cast<int>(x);
      }
      return f;
    }
    bool Remove(int k) { return t.Remove(TIntFloatFloatMap{k, 0, 0}); }
    auto Walk() { return WalkWith([](const TIntFloatFloatMap& d) { return std::pair<int, int>(d.Key, static_cast<int>(d.A)); }); }
  } a;
  RunAgainstStdMap(a, 7);
}

TEST(OrderedMapsRandom, IntIntIntMap) {
  struct A : AdapterBase<TIntIntIntMap, std::pair<int, int>> {
    // Quotient and remainder together identify k, so keys stay distinct: 149 becomes (49, 2) and
    // -75 becomes (-25, -1). Many keys share a first part, so the second part often has to decide
    // the order.
    std::pair<int, int> MakeKey(int k) { return {k % 50, k / 50}; }
    void Insert(Key k, int v) { t.Insert(k.first, k.second, v); }
    bool Find(Key k, int& v) { return t.Find(k.first, k.second, v); }
    bool Remove(Key k) { return t.Remove(TIntIntIntMapRecord{k.first, k.second, 0}); }
    auto Walk() {
      return WalkWith([](const TIntIntIntMapRecord& d) { return std::pair<Key, int>({d.K1, d.K2}, d.Value); });
    }
  } a;
  RunAgainstStdMap(a, 8);
}

TEST(OrderedMapsRandom, IntObjectMap) {
  struct A : AdapterBase<TIntObjectMap, int> {
    int MakeKey(int k) { return k; }
    void Insert(int k, int v) { t.Insert(k, &gObjects[static_cast<std::size_t>(v)]); }
    bool Find(int k, int& v) {
      TObject* o = t.Lookup(k);
      if (o) v = ObjIndex(o);
      return o != nullptr;
    }
    bool Remove(int k) {
      // Presence is looked up before the removal, since afterwards the answer would be gone.
      bool present = t.Lookup(k) != nullptr;
      // The objects are elements of gObjects, so the map must not delete them.
      t.Remove(k, false);
      return present;
    }
    auto Walk() { return WalkWith([](const TIntObjectMapRecord& d) { return std::pair<int, int>(d.Key, ObjIndex(d.Obj)); }); }
  } a;
  RunAgainstStdMap(a, 9);
}

TEST(OrderedMapsRandom, PairMatchingTree) {
  struct A {
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    TPairMatchingTree t{false};
    Key MakeKey(int k) {
      // The factor is 2^62 + 1, and products wrap modulo 2^64, so the keys reach both halves of
      // the unsigned range: 2 gives 0x8000000000000002, while 4 wraps round to 4. Two values of k
      // may give the same pair, as 324 and 168 both give (4, 8). That does no harm, because tree
      // and reference receive the same key.
      std::uint64_t a = static_cast<std::uint64_t>(k % 40) * 0x4000000000000001ull;
      std::uint64_t b = static_cast<std::uint64_t>(k / 40);
      return a < b ? Key{a, b} : Key{b, a};  // the reference keeps the normalised pair
    }
    bool HasValue() const { return true; }
    std::int32_t Count() const { return t.Count; }
    void Check() { CheckTree(t); }
    // Insert with the pair swapped: the tree must normalise it.
    void Insert(Key k, int v) { t.Insert(k.second, k.first, P(v)); }
    bool Find(Key k, int& v) {
      void* p = nullptr;
      bool f = t.Find(k.first, k.second, p);
      if (f) v = UnP(p);
      return f;
    }
    // k already has the smaller number first, which is the form the tree stores.
    bool Remove(Key k) { return t.Remove(TPairMatchingTreeEntry{k.first, k.second, nullptr}); }
    auto Walk() {
      std::vector<std::pair<Key, int>> out;
      for (auto* n = t.First(); n; n = t.Next(n)) out.push_back({{n->Data.A, n->Data.B}, UnP(n->Data.Value)});
      return out;
    }
  } a;
  RunAgainstStdMap(a, 10);
}

TEST(OrderedMapsRandom, StringMapRBTree) {
  struct A : AdapterBase<TStringMapRBTree, std::string> {
    std::string MakeKey(int k) { return SKey(k); }
    void Insert(const std::string& k, int v) { t.Insert(k, std::to_string(v)); }
    bool Find(const std::string& k, int& v) {
      std::string s;
      bool f = t.Find(k, s);
      if (f) v = std::stoi(s);
      return f;
    }
    bool Remove(const std::string& k) { return t.Remove(TStringMap{k, {}}); }
    auto Walk() { return WalkWith([](const TStringMap& d) { return std::pair<std::string, int>(d.Key, std::stoi(d.Value)); }); }
  } a;
  RunAgainstStdMap(a, 11);
}

TEST(OrderedMapsRandom, StringIntMapRBTree) {
  struct A : AdapterBase<TStringIntMapRBTree, std::string> {
    std::string MakeKey(int k) { return SKey(k); }
    void Insert(const std::string& k, int v) { t.Insert(k, v); }
    bool Find(const std::string& k, int& v) { return t.Find(k, v); }
    bool Remove(const std::string& k) { return t.Remove(TStringIntMap{k, 0}); }
    auto Walk() { return WalkWith([](const TStringIntMap& d) { return std::pair<std::string, int>(d.Key, d.Value); }); }
  } a;
  RunAgainstStdMap(a, 12);
}

TEST(OrderedMapsRandom, StringObjMapRBTree) {
  struct A : AdapterBase<TStringObjMapRBTree, std::string> {
    std::string MakeKey(int k) { return SKey(k); }
    void Insert(const std::string& k, int v) { t.Insert(k, &gObjects[static_cast<std::size_t>(v)]); }
    bool Find(const std::string& k, int& v) {
      TObject* o = nullptr;
      bool f = t.Find(k, o);
      if (f) v = ObjIndex(o);
      return f;
    }
    bool Remove(const std::string& k) {
      TObject* o = nullptr;
      bool present = t.Find(k, o);
      // As with the integer object map, false leaves the object alone, because gObjects owns it.
      t.Remove(k, false);
      return present;
    }
    auto Walk() { return WalkWith([](const TStringObjMap& d) { return std::pair<std::string, int>(d.Key, ObjIndex(d.Obj)); }); }
  } a;
  RunAgainstStdMap(a, 13);
}
