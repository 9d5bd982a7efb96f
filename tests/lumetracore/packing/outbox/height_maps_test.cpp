// The outbox packer's height maps: views, ties, clipping, limits.
#include <gtest/gtest.h>

#include <array>

#include "Unit_Assert.h"
#include "Unit_OutboxPacker.h"

namespace {

using TCell = std::array<std::int32_t, 3>;

TCell Place(TOutboxPacker& Packer, std::int32_t W, std::int32_t H, std::int32_t D, bool FloorOnly = false) {
  TCell P{-1, -1, -1};
  EXPECT_TRUE(Packer.FindPlace(W, H, D, P[0], P[1], P[2], FloorOnly));
  return P;
}

TEST(OutboxHeightMaps, EqualBoxesGoToTheCornerThenBeside) {
  TOutboxPacker Packer(30, 30, 20, 5);
  EXPECT_EQ(Place(Packer, 10, 10, 5), (TCell{0, 0, 0}));
  EXPECT_EQ(Place(Packer, 10, 10, 5), (TCell{10, 0, 0}));
  // Marked in every view.
  EXPECT_EQ(Packer.GetMapXY().GetCell(15, 5), 5);
  EXPECT_EQ(Packer.GetMapYZ().GetCell(5, 2), 20);   // depth in x over (y, z)
  EXPECT_EQ(Packer.GetMapXZ().GetCell(15, 4), 10);  // depth in y over (x, z)
  EXPECT_EQ(Packer.GetMapXY().GetMaxTop(), 5);
}

TEST(OutboxHeightMaps, FloorOnlyRefusesStacking) {
  TOutboxPacker Packer(10, 10, 20, 5);
  Place(Packer, 10, 10, 5);
  TCell P{};
  EXPECT_FALSE(Packer.FindPlace(10, 10, 5, P[0], P[1], P[2], true));
  EXPECT_EQ(Place(Packer, 10, 10, 5), (TCell{0, 0, 5}));  // stacking allowed otherwise
}

TEST(OutboxHeightMaps, BoxesThatFitNowhereChangeNothing) {
  struct {
    std::int32_t W, H, D;
  } const Cases[] = {{1, 1, 11}, {11, 1, 1}, {1, 11, 1}};  // taller, wider, deeper than 10 x 10 x 10
  for (const auto& Case : Cases) {
    TOutboxPacker Packer(10, 10, 10, 4);
    TCell P{};
    EXPECT_FALSE(Packer.FindPlace(Case.W, Case.H, Case.D, P[0], P[1], P[2], false));
    EXPECT_EQ(Packer.GetMapXY().GetUsedU(), 0);
    EXPECT_EQ(Packer.GetMapYZ().GetMaxTop(), 0);
  }
}

TEST(OutboxHeightMaps, MarkBoxClipsToTheVolume) {
  TOutboxPacker Packer(20, 20, 20, 5);
  Packer.MarkBox(-5, 2, 0, 10, 3, 4);
  const TPackRaster2D& Top = Packer.GetMapXY();
  EXPECT_EQ(Top.GetCell(0, 2), 4);
  EXPECT_EQ(Top.GetCell(4, 4), 4);
  EXPECT_EQ(Top.GetCell(5, 2), 0);
  EXPECT_EQ(Top.GetUsedU(), 5);
  EXPECT_EQ(Top.GetUsedV(), 5);
  EXPECT_EQ(Packer.GetMapYZ().GetCell(2, 0), 5);
  Packer.MarkBox(18, 18, 18, 10, 10, 10);  // cut at the far sides
  EXPECT_EQ(Top.GetCell(19, 19), 20);
  TOutboxPacker Clean(20, 20, 20, 5);
  const TCell Outside[] = {{-20, 0, 0}, {20, 0, 0}, {0, 0, 25}};
  for (const TCell& At : Outside) Clean.MarkBox(At[0], At[1], At[2], 10, 10, 5);
  EXPECT_EQ(Clean.GetMapXY().GetUsedU(), 0);
  EXPECT_EQ(Clean.GetMapXZ().GetMaxTop(), 0);
}

TEST(OutboxHeightMaps, HeightsAbove16BitsAreStoredAsTheyAre) {
  TOutboxPacker Packer(2, 2, 40000, 4);
  EXPECT_EQ(Place(Packer, 1, 1, 39000), (TCell{0, 0, 0}));
  EXPECT_EQ(Packer.GetMapXY().GetCell(0, 0), 39000);
  EXPECT_EQ(Packer.GetMapXY().GetMaxTop(), 39000);
}

TEST(OutboxHeightMaps, CostChargesTheTopAndTheUnevenGround) {
  TPackRaster2D Map(4, 1, 10, 2, 4);
  Map.MarkBox(0, 0, 0, 1, 1, 2);
  std::int32_t Height = -1;
  float Cost = 0;
  ASSERT_TRUE(Map.TestPlace(0, 0, 2, 1, 1, Height, Cost, false));
  EXPECT_EQ(Height, 2);
  EXPECT_FLOAT_EQ(Cost, 3 + 1);  // top 3, heights {2, 0}: variance 1
  ASSERT_TRUE(Map.TestPlace(1, 0, 2, 1, 1, Height, Cost, false));
  EXPECT_EQ(Height, 0);
  EXPECT_FLOAT_EQ(Cost, 2);  // the earlier top still counts
  EXPECT_FALSE(Map.TestPlace(0, 0, 1, 1, 9, Height, Cost, false));
}

TEST(OutboxHeightMaps, ProgrammingErrorsAreAssertions) {
  EXPECT_THROW(TOutboxPacker(0, 1, 1, 4), EAssertionFailed);
  EXPECT_THROW(TOutboxPacker(1, 1, 1, 3), EAssertionFailed);
  EXPECT_THROW(TPackRaster2D(1, 0, 1, 2, 4), EAssertionFailed);
  TOutboxPacker Packer(4, 4, 4, 4);
  TCell P{};
  EXPECT_THROW(Packer.FindPlace(0, 1, 1, P[0], P[1], P[2], false), EAssertionFailed);
  TPackRaster2D Map(4, 4, 4, 2, 4);
  std::int32_t Height = 0;
  float Cost = 0;
  EXPECT_THROW(Map.TestPlace(3, 0, 2, 1, 1, Height, Cost, false), EAssertionFailed);
}

}  // namespace
