// The outbox packer's height maps: views, ties, clipping, limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "Unit_Assert.h"
#include "Unit_OutboxPacker.h"

namespace {

using TCell = std::array<std::int32_t, 3>;

// Expects a place to be found and returns its corner. The coordinates start at -1, so a call that
// writes nothing cannot pass for a box at the origin. A failed search is reported but does not
// stop the test.
TCell Place(TOutboxPacker& Packer, std::int32_t W, std::int32_t H, std::int32_t D, bool FloorOnly = false) {
  TCell P{-1, -1, -1};
  EXPECT_TRUE(Packer.FindPlace(W, H, D, P[0], P[1], P[2], FloorOnly));
  return P;
}

TEST(OutboxHeightMaps, EqualBoxesGoToTheCornerThenBeside) {
  TOutboxPacker Packer(30, 30, 20, 5);
  EXPECT_EQ(Place(Packer, 10, 10, 5), (TCell{0, 0, 0}));
  // The second box goes beside the first on the floor, at x 10, although the height of 20 would
  // allow stacking.
  EXPECT_EQ(Place(Packer, 10, 10, 5), (TCell{10, 0, 0}));
  // Marked in every view.
  EXPECT_EQ(Packer.GetMapXY().GetCell(15, 5), 5);
  // Both boxes cover y 5, z 2, and the cell keeps the farther end, 10 + 10 = 20. In the next check
  // x 15 meets the second box alone, which ends at y 10.
  EXPECT_EQ(Packer.GetMapYZ().GetCell(5, 2), 20);   // depth in x over (y, z)
  EXPECT_EQ(Packer.GetMapXZ().GetCell(15, 4), 10);  // depth in y over (x, z)
  EXPECT_EQ(Packer.GetMapXY().GetMaxTop(), 5);
}

TEST(OutboxHeightMaps, FloorOnlyRefusesStacking) {
  TOutboxPacker Packer(10, 10, 20, 5);
  Place(Packer, 10, 10, 5);
  TCell P{};
  // The first box covers the whole floor, so any start would rest at height 5. Stacked, the box
  // would end at 5 + 5 = 10, well below 20, so the flag is the reason for the refusal.
  EXPECT_FALSE(Packer.FindPlace(10, 10, 5, P[0], P[1], P[2], true));
  EXPECT_EQ(Place(Packer, 10, 10, 5), (TCell{0, 0, 5}));  // stacking allowed otherwise
}

TEST(OutboxHeightMaps, BoxesThatFitNowhereChangeNothing) {
  struct {
    std::int32_t W, H, D;
  } const Cases[] = {{1, 1, 11}, {11, 1, 1}, {1, 11, 1}};  // taller, wider, deeper than 10 x 10 x 10
  // Each case is one cell too long on one side, and each gets its own packer so that no marks
  // carry over.
  for (const auto& Case : Cases) {
    TOutboxPacker Packer(10, 10, 10, 4);
    TCell P{};
    EXPECT_FALSE(Packer.FindPlace(Case.W, Case.H, Case.D, P[0], P[1], P[2], false));
    // An untouched map has a used extent and a top of 0, so these show that the failed search
    // marked nothing.
    EXPECT_EQ(Packer.GetMapXY().GetUsedU(), 0);
    EXPECT_EQ(Packer.GetMapYZ().GetMaxTop(), 0);
  }
}

TEST(OutboxHeightMaps, MarkBoxClipsToTheVolume) {
  TOutboxPacker Packer(20, 20, 20, 5);
  // The x range -5..5 is cut to 0..5, while y 2..5 and the top of 0 + 4 = 4 lie inside and stay.
  Packer.MarkBox(-5, 2, 0, 10, 3, 4);
  // Held by reference, so the marks of the later MarkBox call show up here as well.
  const TPackRaster2D& Top = Packer.GetMapXY();
  EXPECT_EQ(Top.GetCell(0, 2), 4);
  EXPECT_EQ(Top.GetCell(4, 4), 4);
  EXPECT_EQ(Top.GetCell(5, 2), 0);
  // The used extent counts from the map's edge to the end of the marked cells: 5 in x after the
  // cut, and 2 + 3 = 5 in y.
  EXPECT_EQ(Top.GetUsedU(), 5);
  EXPECT_EQ(Top.GetUsedV(), 5);
  // The side views get the clipped box too: it ends at x 5.
  EXPECT_EQ(Packer.GetMapYZ().GetCell(2, 0), 5);
  // Each axis would run from 18 to 28 and is cut to 20, so the top is 20, not 28.
  Packer.MarkBox(18, 18, 18, 10, 10, 10);  // cut at the far sides
  EXPECT_EQ(Top.GetCell(19, 19), 20);
  TOutboxPacker Clean(20, 20, 20, 5);
  // The first box ends at x -10, the second starts at 20, one cell past the last, and the third
  // lies above the volume. Nothing remains of them after clipping, so the maps stay empty.
  const TCell Outside[] = {{-20, 0, 0}, {20, 0, 0}, {0, 0, 25}};
  for (const TCell& At : Outside) Clean.MarkBox(At[0], At[1], At[2], 10, 10, 5);
  EXPECT_EQ(Clean.GetMapXY().GetUsedU(), 0);
  EXPECT_EQ(Clean.GetMapXZ().GetMaxTop(), 0);
}

TEST(OutboxHeightMaps, HeightsAbove16BitsAreStoredAsTheyAre) {
  // 39000 is above 32767, the largest signed 16-bit value; in such a cell it would read back as
  // -26536.
  TOutboxPacker Packer(2, 2, 40000, 4);
  EXPECT_EQ(Place(Packer, 1, 1, 39000), (TCell{0, 0, 0}));
  EXPECT_EQ(Packer.GetMapXY().GetCell(0, 0), 39000);
  EXPECT_EQ(Packer.GetMapXY().GetMaxTop(), 39000);
}

TEST(OutboxHeightMaps, CostChargesTheTopAndTheUnevenGround) {
  // One row of four cells. After the mark below, the heights are 2, 0, 0, 0.
  TPackRaster2D Map(4, 1, 10, 2, 4);
  Map.MarkBox(0, 0, 0, 1, 1, 2);
  std::int32_t Height = -1;
  float Cost = 0;
  ASSERT_TRUE(Map.TestPlace(0, 0, 2, 1, 1, Height, Cost, false));
  // The box covers the heights 2 and 0 and rests on the higher one, so its top is 2 + 1 = 3. The
  // mean height is 1 and both cells are 1 away from it, which gives the variance of 1.
  EXPECT_EQ(Height, 2);
  EXPECT_FLOAT_EQ(Cost, 3 + 1);  // top 3, heights {2, 0}: variance 1
  // Over cells 1 and 2 the ground is level and the box's own top would be 1, but the cost starts
  // from the highest top of the map, 2.
  ASSERT_TRUE(Map.TestPlace(1, 0, 2, 1, 1, Height, Cost, false));
  EXPECT_EQ(Height, 0);
  EXPECT_FLOAT_EQ(Cost, 2);  // the earlier top still counts
  // Resting at 2, the box would reach 2 + 9 = 11, above the limit of 10. That is an ordinary "no",
  // not an assertion.
  EXPECT_FALSE(Map.TestPlace(0, 0, 1, 1, 9, Height, Cost, false));
}

// FindPlace prices starts through window sums and maxima: on an uneven map
// it must choose what pricing each start with TestPlace chooses.
TEST(OutboxHeightMaps, FindPlaceAgreesWithTestPlaceAtEveryStart) {
  TPackRaster2D Map(17, 13, 60, 2, 5);
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same uneven map in
  // every run.
  std::uint32_t Seed = 7;
  for (int k = 0; k < 12; ++k) {
    Seed = Seed * 1664525u + 1013904223u;
    // The ranges keep the boxes inside the map: U is at most 13 and W at most 4, together 17; V is
    // at most 9 and H at most 4, together 13.
    const std::int32_t U = (Seed >> 8) % 14, V = (Seed >> 12) % 10, W = 1 + (Seed >> 16) % 4, H = 1 + (Seed >> 20) % 4;
    Map.MarkBox(U, V, (Seed >> 24) % 9, W, H, 1 + (Seed >> 4) % 5);
  }
  // Among the cases are a box as wide as the map (17) and one as deep (13), which leave a single
  // start on that axis, one of height 50 that fits under 60 only where the ground is at most 10,
  // and one that must stand on the floor.
  struct {
    std::int32_t W, H, D;
    bool FloorOnly;
  } const Cases[] = {{1, 1, 1, false}, {3, 2, 4, false}, {5, 7, 2, false}, {17, 1, 3, false},
                     {2, 13, 1, false}, {4, 4, 50, false}, {2, 2, 1, true},  {16, 12, 5, false}};
  for (const auto& c : Cases) {
    std::int32_t U = -1, V = -1, Height = -1;
    float Cost = 0;
    const bool Found = Map.FindPlace(c.W, c.H, c.D, U, V, Height, Cost, c.FloorOnly);
    bool Expected = false;
    std::int32_t BestU = -1, BestV = -1, BestHeight = -1;
    // A bound far above the costs on this map, so the first start that fits is taken.
    float Best = 2147483648.0f;
    // Starts run up to the used extent inclusive, which allows a place right beside the marked
    // cells, and are cut so that the box ends inside the map.
    const std::int32_t LastU = std::min(Map.GetUsedU(), Map.GetCountU() - c.W);
    const std::int32_t LastV = std::min(Map.GetUsedV(), Map.GetCountV() - c.H);
    for (std::int32_t J = 0; J <= LastV; ++J)
      for (std::int32_t I = 0; I <= LastU; ++I) {
        std::int32_t Rest = 0;
        float Price = 0;
        // The strict comparison keeps the first of equal prices. With V in the outer loop, ties go
        // to the lower V and then to the lower U, and FindPlace must settle them the same way.
        if (Map.TestPlace(I, J, c.W, c.H, c.D, Rest, Price, c.FloorOnly) && Price < Best) {
          Best = Price, BestU = I, BestV = J, BestHeight = Rest;
          Expected = true;
        }
      }
    ASSERT_EQ(Found, Expected) << c.W << " " << c.H << " " << c.D;
    if (!Found) continue;
    EXPECT_EQ(U, BestU) << c.W << " " << c.H;
    EXPECT_EQ(V, BestV) << c.W << " " << c.H;
    EXPECT_EQ(Height, BestHeight);
    // Compared exactly: the window sums must lead to the same float as the direct pricing, or ties
    // could fall differently.
    EXPECT_EQ(Cost, Best);
  }
}

TEST(OutboxHeightMaps, ProgrammingErrorsAreAssertions) {
  EXPECT_THROW(TOutboxPacker(0, 1, 1, 4), EAssertionFailed);
  // The last argument may not be 3 here, while 4 is accepted just below.
  EXPECT_THROW(TOutboxPacker(1, 1, 1, 3), EAssertionFailed);
  EXPECT_THROW(TPackRaster2D(1, 0, 1, 2, 4), EAssertionFailed);
  TOutboxPacker Packer(4, 4, 4, 4);
  TCell P{};
  EXPECT_THROW(Packer.FindPlace(0, 1, 1, P[0], P[1], P[2], false), EAssertionFailed);
  TPackRaster2D Map(4, 4, 4, 2, 4);
  std::int32_t Height = 0;
  float Cost = 0;
  // Columns 3 and 4 would be needed and the map ends at 3. A start outside the map is the caller's
  // mistake, unlike a box that is too high, for which TestPlace returns false.
  EXPECT_THROW(Map.TestPlace(3, 0, 2, 1, 1, Height, Cost, false), EAssertionFailed);
}

}  // namespace
