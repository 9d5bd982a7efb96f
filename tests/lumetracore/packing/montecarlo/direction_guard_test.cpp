// Neighbour lists and direction guards of the item shifter.
#include <gtest/gtest.h>

#include "Unit_Exceptions.h"
#include "Unit_MonteCarloPackerDirectionGuard.h"

TEST(NeighborList, LookupsTakeTheFirstRecordOfAnItem) {
  TNeighborList l;
  l.Add(4, 7, 100, 101);
  l.Add(4, -20, 102, 103);  // upper wall of x
  l.Add(4, 7, 110, 111);
  // Add does not merge records: item 7 is held twice, with hit voxels 101 and 111.
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Get(-1), nullptr);
  EXPECT_EQ(l.Get(3), nullptr);
  EXPECT_EQ(l.Get(1)->FItemId, -20);
  EXPECT_EQ(l.Get(1)->FHostItemId, 4);
  EXPECT_EQ(l.HitVoxelOf(7), 101);
  EXPECT_EQ(l.HitVoxelOf(8), -1);
  EXPECT_TRUE(l.Contains(-20));
  // Only the first record of 7 goes and the order of the rest stays, so -20 moves from index 1 to
  // 0.
  EXPECT_TRUE(l.RemoveByItem(7));
  EXPECT_EQ(l.HitVoxelOf(7), 111);  // the second record of 7 is now the first
  EXPECT_EQ(l.Get(0)->FItemId, -20);
  EXPECT_FALSE(l.RemoveByItem(8));
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
  EXPECT_FALSE(l.Contains(-20));
}

TEST(DirectionGuard, FailedLevelOnlyRises) {
  TDirectionGuard g(2, -1);
  EXPECT_EQ(g.FailedShiftLevel(), -1);
  g.SetFailedShiftLevel(3);
  g.SetFailedShiftLevel(3);  // equal: no change
  EXPECT_EQ(g.FailedShiftLevel(), 3);
  try {
    g.SetFailedShiftLevel(2);
    ADD_FAILURE() << "a lower level must raise";
  } catch (const EGeneralException& e) {
    // The text is compared character by character, so the spelling here must match the thrown
    // message.
    EXPECT_STREQ(e.what(), "Invalide NewFailedShiftLevel.");
  }
  EXPECT_EQ(g.FailedShiftLevel(), 3);

  struct TCase {
    std::int32_t Level;
    std::int32_t Expected;
  };
  // With 3 stored, a reset at 2 or 3 keeps it; a reset at 4 clears it to -1, as FullReset does.
  const TCase cases[] = {{3, 3}, {2, 3}, {4, -1}, {TDirectionGuard::FullReset, -1}};
  for (const TCase& c : cases) {
    // Accepted in every round, since the case before leaves 3 or -1, neither above 3.
    g.SetFailedShiftLevel(3);
    g.ResetFailedShiftLevel(c.Level);
    EXPECT_EQ(g.FailedShiftLevel(), c.Expected) << "reset at " << c.Level;
  }

  g.Neighbours().Add(0, -12, 5, 6);
  g.SetFailedShiftLevel(5);
  g.Reset();
  EXPECT_EQ(g.FailedShiftLevel(), -1);
  EXPECT_EQ(g.Neighbours().Count(), 0);
}
