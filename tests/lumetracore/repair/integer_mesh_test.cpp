// The Int64 priority queue and the integer mesh.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Int64PriorityQueue.h"

namespace {

std::int64_t KeyOf(void* Element) { return *static_cast<std::int64_t*>(Element); }

TEST(Int64PriorityQueue, EmptyTopIsNilAndAbsentRemoveFollowsMustExist) {
  TInt64PriorityQueue Queue(KeyOf);
  EXPECT_EQ(Queue.Top(), nullptr);
  EXPECT_EQ(Queue.Count(), 0);
  EXPECT_NO_THROW(Queue.Remove(7, false));
  EXPECT_NO_THROW(Queue.Remove(-1, false));
  try {
    Queue.Remove(7, true);
    FAIL() << "no exception";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "node not found");
  }
}

TEST(Int64PriorityQueue, OrdersByKeyThenAddressAndRemovesById) {
  // Keys reach past the Int32 range; two elements share key -2.
  std::vector<std::int64_t> Keys = {5, -2, std::int64_t{1} << 40, -2, -4, 0};
  TInt64PriorityQueue Queue(KeyOf);
  for (std::size_t i = 0; i < Keys.size(); ++i) Queue.Push(&Keys[i], static_cast<std::int32_t>(10 * i));
  EXPECT_EQ(Queue.Count(), 6);
  // Keys are taken once at push: a later change does not reorder.
  Keys[0] = -100;
  std::vector<void*> Order;
  while (void* Top = Queue.Top()) {
    Order.push_back(Top);
    Queue.Remove(static_cast<std::int32_t>(10 * (static_cast<std::int64_t*>(Top) - Keys.data())), true);
  }
  const std::vector<void*> Expected = {&Keys[4], &Keys[1], &Keys[3], &Keys[5], &Keys[0], &Keys[2]};
  EXPECT_EQ(Order, Expected);
  EXPECT_EQ(Queue.Count(), 0);
}

TEST(Int64PriorityQueue, SameElementUnderTwoIdsIsQueuedTwice) {
  std::int64_t Key = 3;
  TInt64PriorityQueue Queue(KeyOf);
  Queue.Push(&Key, 1);
  Queue.Push(&Key, 2);
  EXPECT_EQ(Queue.Count(), 2);
  Queue.Remove(1, true);
  EXPECT_EQ(Queue.Top(), &Key);
  Queue.Remove(2, true);
  EXPECT_EQ(Queue.Top(), nullptr);
  // A removed id may be pushed again.
  Queue.Push(&Key, 1);
  EXPECT_EQ(Queue.Count(), 1);
}

TEST(Int64PriorityQueue, MisuseIsAnAssertion) {
  std::int64_t Key = 0;
  EXPECT_THROW(TInt64PriorityQueue(nullptr), EAssertionFailed);
  TInt64PriorityQueue Queue(KeyOf);
  EXPECT_THROW(Queue.Push(&Key, -1), EAssertionFailed);
  Queue.Push(&Key, 0);
  EXPECT_THROW(Queue.Push(&Key, 0), EAssertionFailed);
}

}  // namespace
