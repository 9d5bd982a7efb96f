// Block lists and stacks, the record buffer, the bit array, linked integer
// lists, integer set collections and the insert-only binary tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Unit_FastFloatList.h"
#include "Unit_FastIntegerList.h"
#include "Unit_FastIntegerStack.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_FastPointerList.h"
#include "Unit_FastStack.h"
#include "Unit_FastVectorList.h"
#include "Unit_GenericBinaryTree.h"
#include "Unit_GenericRecordBuffer.h"
#include "Unit_IntSLL.h"
#include "Unit_IntegerSetCollection.h"
#include "Unit_PackedBitArray.h"

namespace {
struct Vec3 {
  float v[3];
};

std::vector<std::int32_t> Items(TFastIntegerList& l) {
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < l.Count(); ++i) out.push_back(l.GetItem(i));
  return out;
}

// Passes when f throws an EGeneralException with exactly this text. An exception of another type
// is not caught here and fails the calling test.
template <class F>
void ExpectMessage(F f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), message);
  }
}
}  // namespace

TEST(BlockLists, IntegerListBlocksSortingAndSearch) {
  TFastIntegerList l;
  for (int i = 0; i < 1024; ++i) l.Add(i);
  EXPECT_EQ(l.BlockCount(), 1u);
  l.Add(1024);  // the 1025th integer starts block 1
  EXPECT_EQ(l.BlockCount(), 2u);
  EXPECT_EQ(l.GetItem(1024), 1024);
  ExpectMessage([&] { l.GetItem(1025); }, "invalid array index");
  ExpectMessage([&] { l.SetItem(-1, 0); }, "invalid array index");

  TFastIntegerList u;
  for (int v : {3, 1, 3, 2, 1}) u.Add(v);
  EXPECT_FALSE(u.Sorted);
  // The five values 3, 1, 3, 2, 1 shrink to three, so the count changes as well as the order.
  u.SortUnique();
  EXPECT_EQ(Items(u), (std::vector<std::int32_t>{1, 2, 3}));

  TFastIntegerList s;
  for (int v : {5, -2, 9, 0}) s.Add(v);
  // The 9 was added at position 2; the answer 3 is its place after sorting, so positions noted
  // before the call no longer hold.
  EXPECT_EQ(s.IndexOf(9), 3);  // sorts ascending as a side effect
  EXPECT_EQ(Items(s), (std::vector<std::int32_t>{-2, 0, 5, 9}));
  EXPECT_TRUE(s.Sorted);
  EXPECT_EQ(s.IndexOf(4), -1);
  // Removing a value that is not in the list changes nothing.
  s.Remove(4);
  EXPECT_EQ(s.Count(), 4);
  // Remove takes a value, not a position: the 0 at position 1 goes, and the -2 at position 0
  // stays.
  s.Remove(0);
  EXPECT_EQ(Items(s), (std::vector<std::int32_t>{-2, 5, 9}));
  s.Sort(true);
  EXPECT_EQ(Items(s), (std::vector<std::int32_t>{9, 5, -2}));
  // The flag stands for ascending order, so it is false after a descending sort.
  EXPECT_FALSE(s.Sorted);
  s.SetCount(5);  // a position written before the shrink by Remove keeps its value
  // Remove moved 5 and 9 down by one and left the old 9 at position 3. Position 4 was not written
  // before and reads as 0.
  EXPECT_EQ(Items(s), (std::vector<std::int32_t>{9, 5, -2, 9, 0}));

  // Sorting agrees with std::sort over several blocks.
  std::mt19937 rng(5);
  TFastIntegerList big;
  std::vector<std::int32_t> ref;
  for (int i = 0; i < 5000; ++i) {
    // Just 300 possible values among 5000 items force many duplicates, and the fixed seed keeps
    // the run repeatable.
    auto v = static_cast<std::int32_t>(rng() % 300);
    big.Add(v);
    ref.push_back(v);
  }
  big.Sort(false);
  std::sort(ref.begin(), ref.end());
  EXPECT_EQ(Items(big), ref);
  // With duplicates any matching position is acceptable, so the value found there is compared, not
  // the position.
  for (int v : {0, 17, 299}) EXPECT_EQ(big.GetItem(big.IndexOf(v)), v);
}

TEST(BlockLists, PointerListSetCountAndSort) {
  // A block size of 0 is raised to 1.
  TFastPointerList zero(0);
  EXPECT_EQ(zero.BlockSize(), 1);
  TFastPointerList l(4);
  int x[12];
  // The addresses go in descending order, x[11] first, so that the sort below has work to do.
  for (int i = 0; i < 12; ++i) l.Add(&x[11 - i]);
  l.SetCount(2);  // three blocks down to one
  l.Add(&x[0]);   // continues at position 2 of the kept block
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.GetItem(2), &x[0]);
  l.SetCount(6);
  // With blocks of 4, position 5 lies in the second block, which the shrink gave up. It must read
  // as null, not as the old &x[6].
  EXPECT_EQ(l.GetItem(5), nullptr);
  // Cutting back to three items keeps the null entries out of the sort.
  l.SetCount(3);
  l.Sort([](void*, void* a, void* b) -> std::int32_t { return (a > b) - (a < b); });
  EXPECT_EQ(l.GetItem(0), &x[0]);
  EXPECT_EQ(l.GetItem(1), &x[10]);
  EXPECT_EQ(l.GetItem(2), &x[11]);
  EXPECT_THROW(l.Sort(nullptr), EAssertionFailed);
  EXPECT_THROW(l.SetCount(-1), EAssertionFailed);
}

TEST(BlockLists, StoredItemsNeverMove) {
  TFastVectorListOf<Vec3> vectors;
  TFastFloatList floats;
  // Records have 12 bytes and a block holds 16 of them, so the loop below goes through thousands
  // of blocks.
  TGenericRecordBuffer records(12, 16);
  std::vector<Vec3*> vecAddr;
  std::vector<void*> recAddr;
  for (int i = 0; i < 100000; ++i) {
    vectors.Add(Vec3{{float(i), 0, 0}});
    floats.Add(float(i));
    auto* r = static_cast<std::int32_t*>(records.NewRecord());
    // A new record must arrive zeroed, before anything is stored in it.
    EXPECT_EQ(r[0], 0);
    r[0] = i;
    recAddr.push_back(r);
    // The addresses are taken while the list is still growing; a list that moved its items to
    // enlarge its storage would make them stale.
    if (i % 997 == 0) vecAddr.push_back(vectors.ItemAddress(i));
  }
  for (std::size_t k = 0; k < vecAddr.size(); ++k) {
    // The address stored at place k belongs to item k * 997.
    EXPECT_EQ(vecAddr[k], vectors.ItemAddress(static_cast<std::int32_t>(k * 997)));
    EXPECT_EQ(vecAddr[k]->v[0], float(k * 997));
  }
  for (int i = 0; i < 100000; i += 101) {
    EXPECT_EQ(records.GetRecord(i), recAddr[static_cast<std::size_t>(i)]);
    EXPECT_EQ(*static_cast<std::int32_t*>(recAddr[static_cast<std::size_t>(i)]), i);
  }
  TFastVectorListOf<float[3]> arrays;  // the vector type may be a plain array
  const float p[3] = {1, 2, 3};
  arrays.Add(p);
  float q[3];
  arrays.GetItem(0, q);
  EXPECT_EQ(q[2], 3.0f);
  Vec3 v;
  vectors.GetItem(99999, v);
  EXPECT_EQ(v.v[0], 99999.0f);
  EXPECT_EQ(floats.GetItem(123), 123.0f);
  // The index equal to the count is the first invalid one.
  ExpectMessage([&] { vectors.GetItem(100000, v); }, "invalid array index");
}

TEST(Stacks, PopOrderBlockReuseAndEmptyPop) {
  TFastIntegerStack s(16);
  ExpectMessage([&] { s.Pop(); }, "tried to pop from empty stack");
  for (int round = 0; round < 2; ++round) {
    // Seventeen values are one more than a block of 16 holds, so both pushing and popping cross a
    // block border.
    for (int i = 0; i < 17; ++i) s.Push(i);
    EXPECT_EQ(s.BlockCount(), 2u);  // the second round reuses the kept blocks
    for (int i = 16; i >= 0; --i) EXPECT_EQ(s.Pop(), i);
    EXPECT_TRUE(s.IsEmpty());
  }
  // Blocks kept for reuse must not make an emptied stack look filled.
  ExpectMessage([&] { s.Pop(); }, "tried to pop from empty stack");
  TFastStack p(32);
  int a;
  p.Push(&a);
  EXPECT_EQ(p.Pop(), &a);
  EXPECT_THROW(TFastStack(15), EAssertionFailed);
}

TEST(RecordBuffer, SaveLoadSortAndBounds) {
  TGenericRecordBuffer b(8, 16);
  for (int i = 0; i < 40; ++i) {
    auto* r = static_cast<std::int32_t*>(b.NewRecord());
    // 17 and 40 have no common factor, so the keys are 0 to 39, each once and out of order: 0, 17,
    // 34, 11 and so on.
    r[0] = (i * 17) % 40;
    r[1] = i;
  }
  EXPECT_EQ(b.GetRecord(-1), nullptr);
  EXPECT_EQ(b.GetRecord(40), nullptr);
  TFastMemoryStream s(64);
  b.SaveToStream(&s);
  // The stream receives the bare records without a header, so the reader has to know their number
  // and size.
  EXPECT_EQ(s.Size(), 40 * 8);
  std::vector<unsigned char> raw(40 * 8);
  s.SetPosition(0);
  s.ReadBuffer(raw.data(), 320);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(std::memcmp(raw.data() + i * 8, b.GetRecord(i), 8), 0);

  TGenericRecordBuffer c(8, 16);
  // Reading has moved the position to the end, so it must go back to the start before loading.
  s.SetPosition(0);
  c.LoadFromStream(&s, 40);
  EXPECT_EQ(c.Count, 40);
  // 40 records fill two blocks of 16 and half of a third.
  EXPECT_EQ(c.BlockCount(), 3u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(std::memcmp(c.GetRecord(i), b.GetRecord(i), 8), 0);
  // Record 40 goes into the free part of the third block, which must read as zero even though the
  // block was filled by loading.
  auto* next = static_cast<std::int32_t*>(c.NewRecord());
  EXPECT_EQ(next[0], 0);
  EXPECT_EQ(next[1], 0);
  EXPECT_EQ(c.BlockCount(), 3u);
  // Records within a block are contiguous: record 32 opens the third block, and eight records of 8
  // bytes lie before record 40.
  EXPECT_EQ(static_cast<unsigned char*>(c.GetRecord(40)) - static_cast<unsigned char*>(c.GetRecord(32)), 64);

  auto byKey = [](void*, const void* x, const void* y) -> std::int32_t {
    const auto a = *static_cast<const std::int32_t*>(x), bb = *static_cast<const std::int32_t*>(y);
    return (a > bb) - (a < bb);
  };
  b.Sort(byKey, true);
  // The keys are 0 to 39 without repeats, so each key equals its position after an ascending sort.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(*static_cast<std::int32_t*>(b.GetRecord(i)), i);
  b.Sort(byKey, false);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(*static_cast<std::int32_t*>(b.GetRecord(i)), 39 - i);

  // A stream that ends early: read error, empty buffer.
  s.SetPosition(0);
  // The stream holds 320 bytes, but 41 records need 328. The failed load also drops the records
  // that c held before.
  EXPECT_THROW(c.LoadFromStream(&s, 41), EReadError);
  EXPECT_EQ(c.Count, 0);
  TGenericRecordBuffer empty(4, 16);
  TFastMemoryStream e(64);
  empty.SaveToStream(&e);
  EXPECT_EQ(e.Size(), 0);
  EXPECT_THROW(TGenericRecordBuffer(0, 16), EAssertionFailed);
}

TEST(PackedBitArray, CapacityRoundsToWords) {
  // 40 bits round up to 64, so bit 63 is usable and bit 64 is the first invalid one.
  TPackedBitArray a(40);
  a.SetBit(63, true);
  a.SetBit(0, true);
  EXPECT_TRUE(a.GetBit(63));
  ExpectMessage([&] { a.GetBit(64); }, "invalid bit index");
  // The cast gives 4294967295, the largest index, which must be refused and not wrap round to a
  // valid word.
  ExpectMessage([&] { a.SetBit(static_cast<std::uint32_t>(-1), true); }, "invalid bit index");
  a.SetSize(32);
  EXPECT_TRUE(a.GetBit(0));
  a.SetSize(64);
  // Shrinking to 32 bits dropped the second word, so growing again brings back a cleared bit 63.
  EXPECT_FALSE(a.GetBit(63));
  a.ClearAll();
  EXPECT_FALSE(a.GetBit(0));
}

TEST(IntSLL, QueueStackAndSharedHeap) {
  TIntSLLNodeHeap heap;
  EXPECT_EQ(heap.ElementsPerBlock(), 128);
  EXPECT_EQ(heap.FreeListDelta(), 42);
  TIntSLL queue(&heap), stack(&heap);
  // Mode 1 makes this list pop the newest value first; the other list keeps the default and pops
  // the oldest.
  stack.Mode = 1;
  // An empty list gives 0 instead of throwing, so callers cannot tell it from a stored 0 by the
  // result alone.
  EXPECT_EQ(queue.Pop(), 0);
  for (int v : {1, 2, 3}) {
    queue.Push(v);
    stack.Push(v);
  }
  std::vector<int> q, s;
  for (int i = 0; i < 3; ++i) {
    q.push_back(queue.Pop());
    s.push_back(stack.Pop());
  }
  EXPECT_EQ(q, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s, (std::vector<int>{3, 2, 1}));
  // Both ends must be null after the last pop, or the next push could attach to a node already
  // given back.
  EXPECT_EQ(queue.Head, nullptr);
  EXPECT_EQ(queue.Tail, nullptr);
  // 200 nodes at 128 per block need a second block.
  for (int i = 0; i < 200; ++i) queue.Push(i);
  EXPECT_EQ(heap.BlockCount(), 2);
  queue.Clear();
  for (int i = 0; i < 200; ++i) stack.Push(i);  // reuses the freed nodes
  EXPECT_EQ(heap.BlockCount(), 2);
  int walked = 0;
  // MoveNext advances n itself, which is why the loop needs no assignment.
  for (auto* n = stack.Head; n; stack.MoveNext(n)) ++walked;
  EXPECT_EQ(walked, 200);
}

TEST(IntegerSetCollection, SetsShareOneHeap) {
  TIntegerSetCollection c;
  c.AddToSet(5, 7);
  c.AddToSet(5, 7);
  EXPECT_EQ(c.GetSet(5, false)->Count, 1);
  // With false as the second argument a lookup does not create the set, so the number of sets
  // stays at 1.
  EXPECT_EQ(c.GetSet(9, false), nullptr);
  EXPECT_EQ(c.Sets().Count, 1);
  // The first argument is the source and the second the target. A missing source must not create
  // an empty target.
  c.MergeSet(42, 6);
  EXPECT_EQ(c.GetSet(6, false), nullptr);
  c.AddToSet(5, 3);
  c.AddToSet(6, 1);
  c.MergeSet(5, 6);
  std::vector<int> six;
  for (auto* n = c.GetSet(6, false)->First(); n; c.GetSet(6, false)->MoveNext(n)) six.push_back(n->Data);
  // Set 5 holds 3 and 7 and set 6 holds 1; the union is walked in ascending order.
  EXPECT_EQ(six, (std::vector<int>{1, 3, 7}));
  // Copying from a missing set removes the target, whereas merging from one leaves the target as
  // it is.
  c.CopySet(42, 6);
  EXPECT_EQ(c.GetSet(6, false), nullptr);
  c.CopySet(5, 8);
  EXPECT_EQ(c.GetSet(8, false)->Count, 2);
  c.RemoveSet(5);
  EXPECT_EQ(c.GetSet(5, false), nullptr);
}

TEST(GenericBinaryTree, GrowsInBlocksOf16384) {
  std::vector<std::int64_t> keys(16385);
  // 7919 and 16385 have no common factor, so each key from 0 to 16384 occurs once, in scattered
  // order. That is one key more than a block holds.
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::int64_t>((i * 7919) % keys.size());
  auto cmp = [](void*, void* a, void* b) -> std::int32_t {
    auto x = *static_cast<std::int64_t*>(a), y = *static_cast<std::int64_t*>(b);
    return (x > y) - (x < y);
  };
  TGenericBinaryTree t(cmp);
  // The values are pointers into the vector, so it must not grow while the tree is in use.
  for (auto& k : keys) t.SetValue(&k, &k);
  EXPECT_EQ(t.Count(), 16385);
  EXPECT_EQ(t.BlockCount(), 2);
  // The probe is a separate variable with an equal number, so the lookup has to go through the
  // comparison function and not compare addresses.
  std::int64_t probe = keys[0];
  EXPECT_EQ(t.GetValue(&probe), &keys[0]);
  int other = 0;
  t.SetValue(&probe, &other);  // equal key: new value, one node
  EXPECT_EQ(t.Count(), 16385);
  EXPECT_EQ(t.GetValue(&keys[0]), &other);
  std::int64_t absent = 99999;
  EXPECT_EQ(t.GetValue(&absent), nullptr);
}
