// The Monte-Carlo packing manager end to end: coarse factors, placement,
// shaking cycles and the result codes, on 20 mm cubes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackingManager.h"
#include "montecarlo_cube_fixture.h"

namespace {

// Runs the packing manager over cubes from the shared fixture. A test adds its parts first and
// calls Make afterwards, because Make hands Parts() to the manager it creates; PlaceItems and then
// Pack drive the run, and the state, result code and part boxes are read at the end. The tests pin
// the result codes 0 for a full pack, 3 for parts too long for the region, 4 for an empty build
// and 5 for a colliding item.
class MonteCarloPack : public MonteCarloCubes {
 protected:
  // The returned reference lasts until the next Make, which replaces the manager.
  TMonteCarloPackingManager& Make(float Distance = 1, std::int32_t Quality = 0, float SizeX = 100,
                                  float SizeY = 100) {
    Packer = std::make_unique<TMonteCarloPackingManager>(Parts(), nullptr);
    // Hooked up before SetParameters so that a change reported from there would be recorded too.
    // The set keeps a voxel factor once, however often it is notified.
    Packer->OnChange = [this](TMonteCarloPackingState, float, float) {
      Factors.insert(Packer->Platform().GetVoxelSizeFactor());
    };
    TMonteCarloPackerParameters p;
    p.PlatformHeight = 200;
    p.PackingRegion = MakePackingRegion(SizeX, SizeY, 200, 0, 0);
    p.PackQuality = Quality;
    p.Distance = Distance;
    Packer->SetParameters(p);
    return *Packer;
  }

  std::unique_ptr<TMonteCarloPackingManager> Packer;
  std::set<std::int32_t> Factors;
};

TOutbox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return TOutbox{{x0, y0, z0, 1}, {x1, y1, z1, 1}};
}

}  // namespace

// The factor is the largest power of two not above smaller side / 18 / base voxel, kept between 1
// and 2^30. For 101 mm at 0.78125: 101 / 18 = 5.61, which is 7.18 voxels, so 4. A zero voxel size
// gives 1.
TEST(MonteCarloPackingManager, CoarseFactorAndRegion) {
  struct TCase {
    TOutbox Working;
    float Base;
    std::int32_t Factor;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TCase cases[] = {
      {Box(0, 0, 0, 360, 1000, 10), 1.25f, 16},  // e = 20: 16 base voxels
      {Box(0, 0, 0, 1000, 360, 10), 1.25f, 16},
      {Box(0, 0, 0, 101, 101, 10), 0.78125f, 4},
      {Box(0, 0, 0, 17, 100, 10), 1.0f, 1},  // smaller side under 18 voxels
      {Box(0, 0, 0, 100, 100, 10), 0.0f, 1},
      {Box(0, 0, 0, nan, 100, 10), 1.0f, 4},  // unordered: the y extent
      {Box(0, 0, 0, 1e30f, 1e30f, 10), 1e-30f, 1 << 30},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MonteCarloCoarseFactor(c.Working, c.Base), c.Factor) << c.Working.Upper[0] << " " << c.Base;
  // The border of 2 comes off both ends of x and y (100 - 2 = 98, 80 - 2 = 78); the 3 only raises
  // the floor, and the top stays at 50.
  const TOutbox r = MakePackingRegion(100, 80, 50, 2, 3);
  EXPECT_EQ(r.Lower[0], 2.0f);
  EXPECT_EQ(r.Lower[1], 2.0f);
  EXPECT_EQ(r.Lower[2], 3.0f);
  EXPECT_EQ(r.Upper[0], 98.0f);
  EXPECT_EQ(r.Upper[1], 78.0f);
  EXPECT_EQ(r.Upper[2], 50.0f);
}

TEST_F(MonteCarloPack, TenCubesArePackedApart) {
  for (int i = 0; i < 10; ++i) Add(static_cast<float>(30 * i), 0, static_cast<float>(10 * i));
  TMonteCarloPackingManager& packer = Make();
  packer.PlaceItems();
  EXPECT_EQ(packer.GetState(), mpmIdle);
  packer.Pack();
  EXPECT_EQ(packer.GetState(), mpmFinished);
  EXPECT_EQ(packer.GetPackingResult(), 0);
  // The base voxel is 100 / 128 = 0.78125, so 100 / 18 / 0.78125 = 7.1 starts the cycles at 4.
  EXPECT_EQ(Factors, (std::set<std::int32_t>{1, 2, 4}));
  const float voxel = packer.Platform().GetVoxelSize();
  std::vector<TOutbox> boxes;
  for (std::int32_t i = 0; i < Build->GetPartCount(); ++i) {
    TQGM_Part* part = Build->GetPart(i);
    EXPECT_EQ(part->PackingOptions.State, psPacked) << i;
    const TOutbox b = part->GetOutbox();
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(b.Lower[k], -1e-3f) << i;
      EXPECT_LE(b.Upper[k], (k == 2 ? 200.0f : 100.0f) + 1e-3f) << i;
      EXPECT_NEAR(b.Upper[k] - b.Lower[k], 20.0f, 1e-3f) << i;
    }
    boxes.push_back(b);
  }
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      // The largest separation over the three axes: two boxes are apart as soon as one axis
      // separates them, and a negative value means they overlap on all three.
      float gap = -1e9f;
      for (int k = 0; k < 3; ++k)
        gap = std::max({gap, boxes[j].Lower[k] - boxes[i].Upper[k], boxes[i].Lower[k] - boxes[j].Upper[k]});
      // Placement works on voxels, so the distance of 1 may fall short by up to one voxel.
      EXPECT_GE(gap, 1.0f - voxel - 1e-3f) << i << " " << j;
    }
  packer.CheckOutAll();
}

// One cycle per factor, from the coarse one down to 1: a region whose
// smaller side is under 18 base voxels runs a single cycle.
TEST_F(MonteCarloPack, CyclesHalveTheFactorDownToOne) {
  struct TCase {
    float SizeX, SizeY;
    std::int32_t Quality;  // base voxel
    std::set<std::int32_t> Factors;
  };
  const TCase cases[] = {
      {25, 100, -8, {1}},                  // 1.5625: 25 / 18 under one voxel
      {360, 1000, 8, {16, 8, 4, 2, 1}},  // 1.171875: 20 / 1.17 gives 16
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SizeX);
    NewBuild();
    Add(0, 0);
    // Make does not empty the set, so factors of the previous case would otherwise stay in it.
    Factors.clear();
    TMonteCarloPackingManager& packer = Make(1, c.Quality, c.SizeX, c.SizeY);
    // The set is ordered, so its last element is the coarse factor, already in force before any
    // item is placed.
    EXPECT_EQ(packer.Platform().GetVoxelSizeFactor(), *c.Factors.rbegin());
    packer.PlaceItems();
    packer.Pack();
    EXPECT_EQ(packer.GetPackingResult(), 0);
    EXPECT_EQ(Factors, c.Factors);
    EXPECT_EQ(packer.Platform().GetVoxelSizeFactor(), 1);
  }
}

TEST_F(MonteCarloPack, NotPackableItemsLineUpOutside) {
  // 120 and 140 mm long, not to be turned.
  Add(0, 0, 0, {6, 1, 1})->PackingOptions.Rotate = proForbidden;
  Add(0, 40, 0, {7, 1, 1})->PackingOptions.Rotate = proForbidden;
  TMonteCarloPackingManager& packer = Make();
  packer.PlaceItems();
  packer.Pack();
  EXPECT_EQ(packer.GetPackingResult(), 3);
  const TOutbox a = Build->GetPart(0)->GetOutbox();
  const TOutbox b = Build->GetPart(1)->GetOutbox();
  // 20 past the region's maximum x and 5 apart, with the half distance
  // around each part.
  EXPECT_NEAR(a.Lower[0], 120.0f + 0.5f, 1e-3f);
  // The first part ends at 120.5 + 120 = 240.5, so the second starts at 246.5.
  EXPECT_NEAR(b.Lower[0] - a.Upper[0], 5.0f + 1.0f, 1e-3f);
}

TEST_F(MonteCarloPack, CollidingItemsStopThePack) {
  Add(10, 10);
  Add(50, 10);
  TMonteCarloPackingManager& packer = Make();
  // Set by hand before PlaceItems, which then finishes at once without placing; Pack afterwards
  // reports the state as an error.
  packer.Platform().GetMonteCarloItem(1)->SetState(psColliding);
  packer.PlaceItems();
  EXPECT_EQ(packer.GetState(), mpmFinished);
  EXPECT_FALSE(packer.Platform().GetPlacementDone());
  EXPECT_EQ(MessageOf([&] { packer.Pack(); }), "Some items have a wrong status: mpsColliding.");
  EXPECT_EQ(packer.GetPackingResult(), 5);
}

// An empty build is no error: Pack returns normally and only the result code tells.
TEST_F(MonteCarloPack, NothingToPack) {
  TMonteCarloPackingManager& packer = Make();
  packer.PlaceItems();
  packer.Pack();
  EXPECT_EQ(packer.GetState(), mpmFinished);
  EXPECT_EQ(packer.GetPackingResult(), 4);
}
