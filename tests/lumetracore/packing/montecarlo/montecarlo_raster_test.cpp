// The Monte-Carlo raster: limits and walls, element check-in with and
// without force, shifted voxel lists, the front block of hit voxels and the
// voxel freeing calculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "../orientation/orientation_test_support.h"
#include "Unit_MonteCarloPackerRaster.h"
#include "Unit_MonteCarloPackerVoxelList.h"

namespace {

// An element of one item that may join others into its group.
class TTestElement : public IMonteCarloPackerElement, public IMonteCarloPackerRasterClient {
 public:
  TTestElement(std::int32_t Index, TMonteCarloPackerRaster* Raster) : Index(Index), Raster(Raster) {}
  void GetMemberIndices(std::vector<std::int32_t>& Indices) override { Indices = {Index}; }
  bool ContainsIndex(std::int32_t Value) override { return Value == -1 || Value == Index || Group.count(Value) > 0; }
  void JoinWith(std::int32_t Value) override {
    Group.insert(Value);
    Joined.push_back(Value);
  }
  TMonteCarloPackerRaster* GetRaster() override { return Raster; }
  void GetOutboxAt(TOutbox& Box, float) override { Box = Outbox; }

  std::int32_t Index;
  TMonteCarloPackerRaster* Raster;
  std::set<std::int32_t> Group;
  std::vector<std::int32_t> Joined;
  TOutbox Outbox{};
};

// A raster over 0.5..19.5 (voxels 0..20, limits 1..18).
TMonteCarloPackerRaster Raster20() { return TMonteCarloPackerRaster(MakeBox(0.5f, 0.5f, 0.5f, 19.5f, 19.5f, 19.5f), 1, 0); }

void AddVoxels(TVoxelList& List, const std::vector<TVector3i>& Voxels) {
  for (const TVector3i& v : Voxels) List.AddVoxel(List.GetVoxelizedSpace()->LinearIndex(v));
}

std::vector<std::int32_t> Entries(TVoxelList& List) {
  std::vector<std::int32_t> r;
  for (std::int32_t k = 0; k < List.Count(); ++k) r.push_back(List.GetVoxel(k));
  return r;
}

}  // namespace

TEST(MonteCarloPackerRaster, LimitsEncloseTheVoxelsInsideTheBox) {
  struct Case {
    const char* name;
    TOutbox box;
    std::int32_t walls;
    std::int32_t origin, size, low, high;
  };
  const Case cases[] = {
      {"0.5..10.5", MakeBox(0.5f, 0.5f, 0.5f, 10.5f, 10.5f, 10.5f), 0, 0, 12, 1, 9},
      // On boundaries: grid 0..9 lies inside, a border voxel on either side.
      {"0..10", MakeBox(0, 0, 0, 10, 10, 10), 0, -1, 13, 1, 10},
      // One wall layer widens the border, not the limits' grid voxels.
      {"0.5..10.5 walls 1", MakeBox(0.5f, 0.5f, 0.5f, 10.5f, 10.5f, 10.5f), 1, -1, 14, 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMonteCarloPackerRaster raster(c.box, 1, c.walls);
    EXPECT_EQ(raster.Origin(), (TVector3i{c.origin, c.origin, c.origin}));
    EXPECT_EQ(raster.Size(), (TVector3i{c.size, c.size, c.size}));
    EXPECT_EQ(raster.LowLimit(), (TVector3i{c.low, c.low, c.low}));
    EXPECT_EQ(raster.HighLimit(), (TVector3i{c.high, c.high, c.high}));
    for (std::int32_t l = 0; l < raster.GetVoxelCount(); ++l) ASSERT_EQ(raster.GetCell(l), -1);
  }
}

TEST(MonteCarloPackerRaster, SettingLimitsAndWallHits) {
  TMonteCarloPackerRaster raster(MakeBox(0.5f, 0.5f, 0.5f, 10.5f, 10.5f, 10.5f), 1, 0);
  raster.SetLowLimit(0, 3.2f, 1);
  raster.SetHighLimit(1, 8.7f, 2);
  EXPECT_EQ(raster.LowLimit(), (TVector3i{4, 1, 1}));
  EXPECT_EQ(raster.HighLimit(), (TVector3i{9, 6, 9}));
  EXPECT_EQ(MessageOf([&] { raster.SetLowLimit(2, 0.5f, 0); }), "Invalid value of APosition.");
  EXPECT_EQ(MessageOf([&] { raster.SetHighLimit(2, 11.5f, 0); }), "Invalid value of APosition.");
  EXPECT_EQ(raster.LowLimit()[2], 1);  // a refused limit is not stored
  EXPECT_EQ(raster.HighLimit()[2], 9);
  EXPECT_TRUE(raster.IsWithinLimits(0, 4));
  EXPECT_FALSE(raster.IsWithinLimits(0, 3));
  struct Case {
    TVector3i index;
    std::int32_t axis, direction, hit;
  };
  const Case cases[] = {{{3, 5, 5}, 0, -1, -10}, {{4, 5, 5}, 0, -1, -1}, {{5, 7, 5}, 1, 1, -21},
                        {{5, 6, 5}, 1, 1, -1},   {{5, 5, 0}, 2, -1, -12}, {{5, 5, 10}, 2, 1, -22},
                        {{5, 5, 0}, 2, 0, -1},   {{0, 0, 0}, 0, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(raster.WallHit(c.index, c.axis, c.direction), c.hit) << c.axis;
}

TEST(MonteCarloPackerRaster, CheckInElementWithAndWithoutForce) {
  auto raster = Raster20();
  TTestElement a(3, &raster), b(7, &raster);
  TVoxelList la(&raster, false), lb(&raster, false);
  AddVoxels(la, {{2, 2, 2}, {3, 2, 2}, {4, 2, 2}});
  AddVoxels(lb, {{5, 2, 2}, {6, 2, 2}, {4, 2, 2}, {7, 2, 2}});
  EXPECT_EQ(raster.CheckInElement(&la, &a, false), -1);
  // b hits a at its third voxel: its first two are freed again.
  EXPECT_EQ(raster.CheckInElement(&lb, &b, false), 3);
  for (std::int32_t l = 0; l < raster.GetVoxelCount(); ++l) ASSERT_NE(raster.GetCell(l), 7);
  EXPECT_EQ(raster.GetCell(raster.LinearIndex(4, 2, 2)), 3);
  // Checking in again over its own cells is no hit.
  EXPECT_EQ(raster.CheckInElement(&la, &a, false), -1);
  // With force b joins a, leaves a's cell and takes the others.
  EXPECT_EQ(raster.CheckInElement(&lb, &b, true), -1);
  EXPECT_EQ(b.Joined, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(raster.GetCell(raster.LinearIndex(4, 2, 2)), 3);
  for (std::int32_t x : {5, 6, 7}) EXPECT_EQ(raster.GetCell(raster.LinearIndex(x, 2, 2)), 7) << x;
}

TEST(MonteCarloPackerVoxelList, ShiftedListsStopAtWallsAndItems) {
  auto raster = Raster20();
  TTestElement a(1, &raster), other(2, &raster);
  TMonteCarloPackerVoxelList list(&raster, &a);
  AddVoxels(list, {{5, 5, 5}, {6, 5, 5}, {16, 5, 5}});
  // Two steps in x: every voxel moves, Steps counts them.
  auto one = TMonteCarloPackerVoxelList::CreateShifted(list, 0, 1);
  auto two = TMonteCarloPackerVoxelList::CreateShifted(*one, 0, 1);
  EXPECT_EQ(one->ShiftInfo().Steps, 1);
  EXPECT_EQ(two->ShiftInfo().Steps, 2);
  EXPECT_EQ(two->ShiftInfo().Axis, 0);
  EXPECT_EQ(Entries(*two), (std::vector<std::int32_t>{raster.LinearIndex(7, 5, 5), raster.LinearIndex(8, 5, 5),
                                                      raster.LinearIndex(18, 5, 5)}));
  EXPECT_EQ(list.ShiftInfo().HitId, -1);
  // A third step would take x = 18 into the upper x wall.
  auto three = TMonteCarloPackerVoxelList::CreateShifted(*two, 0, 1);
  EXPECT_EQ(two->ShiftInfo().HitId, -20);
  EXPECT_EQ(two->ShiftInfo().Steps, 2);
  EXPECT_EQ(three->Count(), 2);
  // The voxel at x = 19 would enter the upper x wall (limit 18).
  TMonteCarloPackerVoxelList wall(&raster, &a);
  AddVoxels(wall, {{18, 5, 5}, {4, 4, 4}});
  auto blocked = TMonteCarloPackerVoxelList::CreateShifted(wall, 0, 1);
  EXPECT_EQ(blocked->Count(), 0);
  const TVoxelListShiftInfo& info = wall.ShiftInfo();
  EXPECT_EQ(info.HitId, -20);
  EXPECT_EQ(info.Axis, 0);
  EXPECT_EQ(info.Direction, 1);
  EXPECT_EQ(info.SourceVoxel, raster.LinearIndex(18, 5, 5));
  EXPECT_EQ(info.TargetVoxel, raster.LinearIndex(19, 5, 5));
  EXPECT_EQ(wall.FrontCount(), 1);
  EXPECT_EQ(wall.GetVoxel(0), raster.LinearIndex(18, 5, 5));
  // Another item's cell: its id, the hitting voxel moved to the front.
  TVoxelList block(&raster, false);
  AddVoxels(block, {{5, 5, 4}});
  ASSERT_EQ(raster.CheckInElement(&block, &other, false), -1);
  TMonteCarloPackerVoxelList down(&raster, &a);
  AddVoxels(down, {{3, 3, 5}, {5, 5, 5}});
  auto partial = TMonteCarloPackerVoxelList::CreateShifted(down, 2, -1);
  EXPECT_EQ(down.ShiftInfo().HitId, 2);
  EXPECT_EQ(partial->Count(), 1);  // left incomplete at the hit
  EXPECT_EQ(down.GetVoxel(0), raster.LinearIndex(5, 5, 5));
  EXPECT_EQ(down.GetVoxel(1), raster.LinearIndex(3, 3, 5));
  // A source that already recorded a hit cannot be shifted again.
  EXPECT_THROW(TMonteCarloPackerVoxelList::CreateShifted(down, 2, -1), EAssertionFailed);
  EXPECT_THROW(TMonteCarloPackerVoxelList::CreateShifted(list, 0, 2), EAssertionFailed);
}

TEST(MonteCarloPackerVoxelList, MoveToFrontKeepsEveryEntry) {
  struct Case {
    std::int32_t frontCount, k;
    std::vector<std::int32_t> entries;
    std::int32_t newFrontCount;
  };
  // The front block is built by MoveToFront(0), (1), ... on 10..16: with 2
  // it holds [11, 10, 12, ...], with 3 [12, 10, 11, 13, ...].
  const Case cases[] = {
      {0, 0, {10, 11, 12, 13, 14, 15, 16}, 1},
      {1, 0, {10, 11, 12, 13, 14, 15, 16}, 1},
      {3, 0, {12, 10, 11, 13, 14, 15, 16}, 3},
      {0, 5, {15, 11, 12, 13, 14, 10, 16}, 1},
      // K inside the front block: exchanged with entry 0.
      {3, 2, {11, 10, 12, 13, 14, 15, 16}, 3},
      // K behind the block: the block grows by one, nothing is lost.
      {2, 5, {15, 10, 11, 13, 14, 12, 16}, 3},
  };
  auto raster = Raster20();
  TTestElement a(1, &raster);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frontCount << " " << c.k);
    TMonteCarloPackerVoxelList list(&raster, &a);
    for (std::int32_t v = 10; v <= 16; ++v) list.AddVoxel(v);
    for (std::int32_t f = 0; f < c.frontCount; ++f) list.MoveToFront(f);
    ASSERT_EQ(list.FrontCount(), c.frontCount);
    list.MoveToFront(c.k);
    EXPECT_EQ(Entries(list), c.entries);
    EXPECT_EQ(list.FrontCount(), c.newFrontCount);
  }
}

TEST(VoxelFreeingCalculator, FindsTheShiftThatFreesBothVoxels) {
  auto raster = Raster20();
  TTestElement a(1, &raster), b(2, &raster);
  // a: x 2..4, b: x 5..7, in one row; contact between (4,5,5) and (5,5,5).
  TVoxelList la(&raster, false), lb(&raster, false);
  AddVoxels(la, {{2, 5, 5}, {3, 5, 5}, {4, 5, 5}});
  AddVoxels(lb, {{5, 5, 5}, {6, 5, 5}, {7, 5, 5}});
  ASSERT_EQ(raster.CheckInElement(&la, &a, false), -1);
  ASSERT_EQ(raster.CheckInElement(&lb, &b, false), -1);
  a.Outbox = MakeBox(2, 5, 5, 5, 6, 6);
  const std::int32_t va = raster.LinearIndex(4, 5, 5), vb = raster.LinearIndex(5, 5, 5);
  TVoxelFreeingCalculator calc(&a, &b, va, vb);
  const TAxisValue axis = calc.ContactAxis();
  EXPECT_EQ(axis.Axis, 0);
  EXPECT_EQ(axis.Value, 1);
  // Along the row both voxels clear the other's cells after 3 steps.
  EXPECT_EQ(calc.Calculate({1, 0, 0}), (TVector3i{3, 0, 0}));
  // Sideways one step frees both.
  EXPECT_EQ(calc.Calculate({0, 4, 0}), (TVector3i{0, 1, 0}));
  // Two open axes: whichever the tie draw tries first, one step sideways
  // is the answer.
  for (int run = 0; run < 4; ++run) EXPECT_EQ(calc.Calculate({1, 1, 0}), (TVector3i{0, 1, 0})) << run;
  // No direction: no shift (and no endless search).
  EXPECT_EQ(calc.Calculate({0, 0, 0}), (TVector3i{0, 0, 0}));
  // Voxels apart on two axes are no contact.
  TVoxelFreeingCalculator skew(&a, &b, va, raster.LinearIndex(5, 6, 5));
  EXPECT_EQ(MessageOf([&] { skew.ContactAxis(); }), "The vector has more than one nonzero component");
}
