// The outbox-packing driver: order, obstacles, distances, limits, cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_GenericOutboxPacking.h"

namespace {

const float kCube10[3] = {10, 10, 10};

// Smallest gap between two placed boxes over the axes that separate them.
float Gap(const TGenericOutboxPackingItem& A, const TGenericOutboxPackingItem& B, const float APos[3]) {
  // On each axis both differences are taken, as either box may come first. Cubes of 10 at 0 and 15
  // give 15 - 10 = 5; boxes that overlap on all three axes give a negative result. The position of
  // A is a parameter because a locked item is measured at its FixedPosition.
  float Best = -1e30f;
  for (int K = 0; K < 3; ++K) {
    Best = std::max(Best, B.Position[K] - (APos[K] + A.Size[K]));
    Best = std::max(Best, APos[K] - (B.Position[K] + B.Size[K]));
  }
  return Best;
}

TEST(OutboxPackingDriver, PriorityThenIdDecidesTheOrder) {
  TGenericOutboxPacking Driver(1, 0, true);
  Driver.AddItem(kCube10, 0, 1, 5, nullptr, false, 0, 0, 0);
  // The priority of 10 puts this item first, although it was added second and has the highest id.
  // The other two share priority 1, so their ids decide.
  Driver.AddItem(kCube10, 0, 10, 9, nullptr, false, 0, 0, 0);
  Driver.AddItem(kCube10, 0, 1, 2, nullptr, false, 0, 0, 0);
  TProgressHandler Progress;
  // Room for two blocks of 11 cells on the floor: the third stays out.
  Driver.Pack(1, 22, 11, 11, 0, &Progress, nullptr);
  // GetItem takes the index in the order of adding, not the id: index 1 is the item with id 9.
  EXPECT_NE(Driver.GetItem(1)->Packed, 0);
  EXPECT_FLOAT_EQ(Driver.GetItem(1)->Position[0], 0);
  EXPECT_NE(Driver.GetItem(2)->Packed, 0);  // id 2 before id 5
  EXPECT_FLOAT_EQ(Driver.GetItem(2)->Position[0], 11);
  EXPECT_EQ(Driver.GetItem(0)->Packed, 0);
  // An item left out keeps position 0, the same as the first placed one, so Packed must be asked
  // first.
  EXPECT_FLOAT_EQ(Driver.GetItem(0)->Position[0], 0);
  EXPECT_EQ(Progress.GetPercent(), 100);
  // An index past the end gives null instead of an exception.
  EXPECT_EQ(Driver.GetItem(3), nullptr);
}

TEST(OutboxPackingDriver, PlacedBoxesKeepTheDistanceFromLockedAndPlacedOnes) {
  const float Distance = 5;
  const float Wall = Distance / 2;
  TGenericOutboxPacking Driver(1, Distance, false);
  // Locked cube at the platform minimum (relative position 0).
  Driver.AddItem(kCube10, 0, 1, 0, nullptr, true, 0, 0, 0);
  for (int I = 1; I <= 3; ++I) Driver.AddItem(kCube10, 0, 1, I, nullptr, false, 0, 0, 0);
  TProgressHandler Progress;
  // The platform is enlarged by the distance on both sides, 100 + 2 * 5 = 110, and half the
  // distance, 2.5, goes in as a separate argument.
  Driver.Pack(1, 100 + 2 * Distance, 100 + 2 * Distance, 100 + 2 * Distance, Wall, &Progress, nullptr);
  const TGenericOutboxPackingItem* Locked = Driver.GetItem(0);
  // The driver does not place a locked item, so it is never flagged as packed, but the others must
  // still keep away from it.
  EXPECT_EQ(Locked->Packed, 0);
  for (int I = 1; I <= 3; ++I) {
    const TGenericOutboxPackingItem* Item = Driver.GetItem(I);
    ASSERT_NE(Item->Packed, 0);
    // The small allowance covers rounding in the float positions.
    EXPECT_GE(Gap(*Locked, *Item, Locked->FixedPosition), Distance - 1e-4) << I;
    // J stays below I, so each pair of placed cubes is measured once.
    for (int J = 1; J < I; ++J) EXPECT_GE(Gap(*Driver.GetItem(J), *Item, Driver.GetItem(J)->Position), Distance - 1e-4);
  }
}

TEST(OutboxPackingDriver, PlatformsBelowOneCellPlaceNothing) {
  TGenericOutboxPacking Driver(1, 0, false);
  Driver.AddItem(kCube10, 0, 1, 0, nullptr, false, 0, 0, 0);
  TProgressHandler Progress;
  // A height of 0 leaves no room for a cell. The run still finishes normally and reports 100
  // percent.
  Driver.Pack(1, 100, 100, 0, 0, &Progress, nullptr);
  EXPECT_EQ(Driver.GetItem(0)->Packed, 0);
  EXPECT_EQ(Progress.GetPercent(), 100);
  // A platform far too large to count in cells is refused with an exception for bad input, not
  // with an assertion.
  EXPECT_THROW(Driver.Pack(1, 1e30f, 1, 1, 0, &Progress, nullptr), EGeneralException);
}

TEST(OutboxPackingDriver, CancelStopsBeforeTheNextItem) {
  TGenericOutboxPacking Driver(1, 0, false);
  for (int I = 0; I < 3; ++I) Driver.AddItem(kCube10, 0, 1, I, nullptr, false, 0, 0, 0);
  TProgressHandler Progress;
  int Polls = 0;
  // The callback first answers true on the fifth poll. Polls one to three pass over the three
  // items, the fourth lets item 0 be placed and the fifth stops the run before item 1. What was
  // placed by then stays placed.
  EXPECT_THROW(Driver.Pack(1, 100, 100, 100, 0, &Progress, [&Polls] { return ++Polls > 4; }),
               ECalculationTerminated);
  // Three polls in the obstacle pass, then one item placed.
  EXPECT_NE(Driver.GetItem(0)->Packed, 0);
  EXPECT_EQ(Driver.GetItem(1)->Packed, 0);
}

TEST(OutboxPackingDriver, ProgrammingErrorsAreAssertions) {
  EXPECT_THROW(TGenericOutboxPacking(0, 0, false), EAssertionFailed);
  EXPECT_THROW(TGenericOutboxPacking(1, -1, false), EAssertionFailed);
  TGenericOutboxPacking Driver(1, 0, false);
  // The progress handler is required, while the cancel callback may be null, as in the tests
  // above.
  EXPECT_THROW(Driver.Pack(1, 10, 10, 10, 0, nullptr, nullptr), EAssertionFailed);
}

}  // namespace
