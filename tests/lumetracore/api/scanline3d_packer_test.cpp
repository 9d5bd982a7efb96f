// The 3D scan-line packer through the shared library's exports: parameters,
// argument checks and whole packs of small scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "packer_scene_fixture.h"

namespace {

using apitest::Box;
using apitest::Handle;
using apitest::LastText;
using apitest::TBox;

// Global because the status callback is a plain function without a user-data argument. It outlives
// a single test, so a test that reads it clears it before packing.
std::vector<std::string> gStatusTexts;
// A null message is dropped: building a std::string from a null pointer is undefined. The progress
// value is ignored, since the tests here look for texts.
void Scanline3dStatus(double, const char* Message) {
  if (Message != nullptr) gStatusTexts.emplace_back(Message);
}

// Adds a packer to the context and scene inherited from the base fixture, so a test body can go
// straight to placing items and calling Pack().
class Scanline3dPacker : public apitest::PackerScene {
 protected:
  void SetUp() override {
    // The base has to run first: the next line creates the packer from its Context.h.
    PackerScene::SetUp();
    ASSERT_EQ(lumetracore_context_createscanline3dpacker(Context.h, &Packer.h), 0);
  }
  // Two codes are in play. The export's own return value must be 0 and is checked here; the
  // outcome of the packing comes back through Result, where these tests expect 0 or 700.
  std::int32_t Pack() {
    // No test expects -1, so a call that leaves Result unwritten fails the caller's comparison.
    std::int32_t Result = -1;
    // The packer's error text is fetched only when the comparison fails, because gtest evaluates
    // the streamed part on failure alone.
    EXPECT_EQ(lumetracore_scanline3dpacker_pack(Packer.h, &Result, Scene.h), 0) << LastText(Packer.h);
    return Result;
  }

  // A member of the derived class, so it is destroyed before the base's Context and Scene.
  Handle Packer;
};

TEST_F(Scanline3dPacker, FreshValuesAndRanges) {
  void* P = Packer.h;
  float F = -1;
  std::int32_t I = -1;
  // 9 is neither flag value, so a getter that does not write its output is noticed.
  std::uint8_t B = 9;
  EXPECT_EQ(lumetracore_scanline3dpacker_getvoxelsize(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 1.0f);
  EXPECT_EQ(lumetracore_scanline3dpacker_getzrotationsteps(P, &I), 0);
  EXPECT_EQ(I, 0);
  EXPECT_EQ(lumetracore_scanline3dpacker_getdistancewallxy(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 0.0f);
  EXPECT_EQ(lumetracore_scanline3dpacker_getdistanceplatformz(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 0.0f);
  // The three flag getters share one signature, which lets a plain list of function pointers drive
  // the loop.
  for (auto Get : {lumetracore_scanline3dpacker_getinterlockingprotection, lumetracore_scanline3dpacker_getminimizeoutbox,
                   lumetracore_scanline3dpacker_getflippingupsidedown}) {
    EXPECT_EQ(Get(P, &B), 0);
    EXPECT_EQ(B, 0);
  }

  // NaN compares false with every number, so a range test of the form "below the minimum or above
  // the maximum" would let it through. The rows below demand code 3 for it.
  const float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();
  // A row holds setter, getter, value and expected code. The voxel rows pin both ends of the range
  // as accepted, 0.5 and 5.0, and 0.4 and 5.5 just outside as refused with 3. The two distances
  // start at 0, with no negative value allowed.
  const apitest::TFloatSetterCase FloatCases[] = {
      {lumetracore_scanline3dpacker_setvoxelsize, lumetracore_scanline3dpacker_getvoxelsize, 0.5f, 0},
      {lumetracore_scanline3dpacker_setvoxelsize, lumetracore_scanline3dpacker_getvoxelsize, 5.0f, 0},
      {lumetracore_scanline3dpacker_setvoxelsize, lumetracore_scanline3dpacker_getvoxelsize, 0.4f, 3},
      {lumetracore_scanline3dpacker_setvoxelsize, lumetracore_scanline3dpacker_getvoxelsize, 5.5f, 3},
      {lumetracore_scanline3dpacker_setvoxelsize, lumetracore_scanline3dpacker_getvoxelsize, NaN, 3},
      {lumetracore_scanline3dpacker_setdistancewallxy, lumetracore_scanline3dpacker_getdistancewallxy, 0.0f, 0},
      {lumetracore_scanline3dpacker_setdistancewallxy, lumetracore_scanline3dpacker_getdistancewallxy, 2.5f, 0},
      {lumetracore_scanline3dpacker_setdistancewallxy, lumetracore_scanline3dpacker_getdistancewallxy, -0.1f, 3},
      {lumetracore_scanline3dpacker_setdistancewallxy, lumetracore_scanline3dpacker_getdistancewallxy, NaN, 3},
      {lumetracore_scanline3dpacker_setdistanceplatformz, lumetracore_scanline3dpacker_getdistanceplatformz, 1.5f, 0},
      {lumetracore_scanline3dpacker_setdistanceplatformz, lumetracore_scanline3dpacker_getdistanceplatformz, -1, 3},
      {lumetracore_scanline3dpacker_setdistanceplatformz, lumetracore_scanline3dpacker_getdistanceplatformz, Inf, 3},
  };
  apitest::ExpectFloatSetters(P, FloatCases);
  // Covers both ends of the range, 0 and 7, and finishes on 3 so that the refusals below have a
  // known value to leave untouched.
  for (std::int32_t Steps : {0, 7, 3}) {
    EXPECT_EQ(lumetracore_scanline3dpacker_setzrotationsteps(P, Steps), 0);
    EXPECT_EQ(lumetracore_scanline3dpacker_getzrotationsteps(P, &I), 0);
    EXPECT_EQ(I, Steps);
  }
  for (std::int32_t Steps : {8, -1}) EXPECT_EQ(lumetracore_scanline3dpacker_setzrotationsteps(P, Steps), 3);
  // A refused value must not be stored: after 8 and -1 the getter still answers the 3 set last.
  EXPECT_EQ(lumetracore_scanline3dpacker_getzrotationsteps(P, &I), 0);
  EXPECT_EQ(I, 3);
  EXPECT_EQ(lumetracore_scanline3dpacker_setflippingupsidedown(P, 5), 0);  // any non-zero byte
  EXPECT_EQ(lumetracore_scanline3dpacker_getflippingupsidedown(P, &B), 0);
  // The flag is normalised: 5 went in and 1 comes out. B held 0 from the loop above, so the getter
  // must have written it.
  EXPECT_EQ(B, 1);
}

TEST_F(Scanline3dPacker, ArgumentsAreCheckedInOrder) {
  std::int32_t Result = 0;
  float F = 0;
  // A null output gives 3, while a null scene and a handle of the wrong type both give 4.
  EXPECT_EQ(lumetracore_scanline3dpacker_pack(Packer.h, nullptr, Scene.h), 3);
  EXPECT_EQ(lumetracore_scanline3dpacker_pack(Packer.h, &Result, nullptr), 4);
  EXPECT_EQ(lumetracore_scanline3dpacker_pack(Packer.h, &Result, Packer.h), 4);
  // For the packer handle itself null gives 3 and a handle of another kind gives 4, unlike the
  // scene argument, where null also gives 4.
  EXPECT_EQ(lumetracore_scanline3dpacker_pack(nullptr, &Result, Scene.h), 3);
  EXPECT_EQ(lumetracore_scanline3dpacker_pack(Scene.h, &Result, Scene.h), 4);
  EXPECT_EQ(lumetracore_scanline3dpacker_getvoxelsize(Packer.h, nullptr), 3);
  EXPECT_EQ(lumetracore_scanline3dpacker_getvoxelsize(nullptr, &F), 3);
  EXPECT_EQ(lumetracore_scanline3dpacker_getvoxelsize(Scene.h, &F), 4);
  EXPECT_EQ(lumetracore_scanline3dpacker_setvoxelsize(nullptr, 1), 3);
  EXPECT_EQ(lumetracore_scanline3dpacker_setvoxelsize(Scene.h, 1), 4);
}

TEST_F(Scanline3dPacker, NoSelectedItemGivesResultZero) {
  AddMesh("cube", Box({0, 0, 0}, {10, 10, 10}));
  // The only item is deselected, so the pack has nothing to place. That counts as success, not as
  // a failed packing.
  ASSERT_EQ(lumetracore_sceneitem_setselectionflag(AddItem("cube", 5, 5, 5), 0), 0);
  EXPECT_EQ(Pack(), 0);
  // Element 3 of the row-order matrix is the x translation; it must still be the 5 given to
  // AddItem.
  EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[3], 5);
}

// Nine 45 mm cubes of one mesh in a 100 mm cube: two by two by two fit.
TEST_F(Scanline3dPacker, EightCubesFitTheNinthIsMovedAside) {
  // With a gap of 1 two cubes need 45 + 1 + 45 = 91 of the 100 mm along an axis, and three would
  // need at least 135. That gives 2 x 2 x 2 = 8 places for nine cubes.
  AddMesh("cube", Box({0, 0, 0}, {45, 45, 45}));
  // Neighbours are shifted by just 5 mm, so the cubes start deep inside one another and the packer
  // has to separate them.
  for (int i = 0; i < 9; ++i) AddItem("cube", 5.0f * static_cast<float>(i), 30, 10);  // all inside the box
  ASSERT_EQ(lumetracore_scanline3dpacker_setzrotationsteps(Packer.h, 1), 0);
  // Texts left by an earlier test would satisfy the search below.
  gStatusTexts.clear();
  // The callback is set on the context, not on the packer, and has to be in place before Pack().
  ASSERT_EQ(lumetracore_context_setstatuscallback(Context.h, &Scanline3dStatus), 0);
  EXPECT_EQ(Pack(), 700);
  // Searches for the key as a part of a text, so neither further wording nor the number or order
  // of reports matters.
  EXPECT_TRUE(std::any_of(gStatusTexts.begin(), gStatusTexts.end(), [](const std::string& S) {
    return S.find("3DPACKING_INITIALIZING") != std::string::npos;
  }));

  std::vector<TBox> Packed;
  int Leftovers = 0;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const TBox W = WorldBox(i);
    const std::string S = State(Items[i].Item);
    if (S == "leftover") {
      ++Leftovers;
      // W[3] is the largest x, so the leftover lies wholly on the negative side of a box that
      // starts at x = 0.
      EXPECT_NEAR(W[3], -10, 1e-3);  // ends at x = -10
      continue;
    }
    ASSERT_EQ(S, "packed") << i;
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(W[a], -1e-3) << i;
      EXPECT_LE(W[3 + a], 100 + 1e-3) << i;
      // Extents of 45 on all axes also rule out oblique turns: a cube turned by 45 degrees about z
      // would have a box about 63.6 wide.
      EXPECT_NEAR(W[3 + a] - W[a], 45, 1e-3) << i;  // a rigid motion
    }
    // The gap of 1 matches the default voxel size of 1. Comparing with the earlier boxes alone
    // still covers each pair once.
    for (const TBox& Other : Packed) EXPECT_GE(Gap(W, Other), 1 - 1e-3) << i;
    Packed.push_back(W);
  }
  EXPECT_EQ(Packed.size(), 8u);
  EXPECT_EQ(Leftovers, 1);
}

TEST_F(Scanline3dPacker, ALockedCubeKeepsItsPlaceAndIsAnObstacle) {
  AddMesh("cube", Box({0, 0, 0}, {20, 20, 20}));
  // Added first, so it is index 0 for WorldBox and the loop below can start at 1.
  LumetraCore_SceneItem Locked = AddItem("cube", 0, 0, 0);
  ASSERT_EQ(lumetracore_sceneitem_setpackingoption(Locked, "restriction", "locked"), 0);
  for (int i = 0; i < 4; ++i) AddItem("cube", 10, 10, 10);  // all on top of the locked one
  // Two cubes and a gap take 41 of 50 along an axis, so there are eight places. One is held by the
  // locked cube, which leaves enough for the four others.
  SetSceneSize(50, 50, 50);
  // The locked cube ends as "ignored", not as a leftover, so it does not spoil the result 0.
  EXPECT_EQ(Pack(), 0);
  EXPECT_EQ(State(Locked), "ignored");
  const TBox L = WorldBox(0);
  // The tolerance is tighter than for packed items, because this cube must not move at all.
  EXPECT_NEAR(L[0], 0, 1e-5);
  EXPECT_NEAR(L[5], 20, 1e-5);
  for (std::size_t i = 1; i < Items.size(); ++i) {
    EXPECT_EQ(State(Items[i].Item), "packed");
    EXPECT_GE(Gap(WorldBox(i), L), 1 - 1e-3) << i;
  }
}

// A square ring filling the platform and a rod that fits its hole.
TEST_F(Scanline3dPacker, InterlockingProtectionKeepsTheRodOutOfTheRing) {
  // Four boxes make the ring: two full-length sides and two short pieces between them, leaving a
  // hole from 10 to 30 in x and y. The 8 x 8 rod fits it with room to spare.
  std::vector<float> Ring;
  for (const auto& [Lo, Hi] : std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>{
           {{0, 0, 0}, {10, 40, 10}}, {{30, 0, 0}, {40, 40, 10}}, {{10, 0, 0}, {30, 10, 10}},
           {{10, 30, 0}, {30, 40, 10}}}) {
    const std::vector<float> B = Box(Lo, Hi);
    Ring.insert(Ring.end(), B.begin(), B.end());
  }
  AddMesh("ring", Ring);
  AddMesh("rod", Box({0, 0, 0}, {8, 8, 30}));
  // The ring leaves just 2 mm of the 42 mm width, too little for the rod beside it. The height of
  // 60 does leave room for the rod above the ring.
  SetSceneSize(42, 42, 60);
  for (std::uint8_t Protect : {0, 1}) {
    // Starts the second round with fresh items, so index 0 is again the ring and index 1 the rod.
    ClearItems();
    AddItem("ring", 100, 0, 0);
    AddItem("rod", 200, 0, 0);
    ASSERT_EQ(lumetracore_scanline3dpacker_setinterlockingprotection(Packer.h, Protect), 0);
    EXPECT_EQ(Pack(), 0) << int{Protect};
    const TBox RingBox = WorldBox(0), Rod = WorldBox(1);
    // The hull closes the hole by a membrane: the rod may dip into the hole
    // from above but never passes through the ring's whole height.
    if (Protect) EXPECT_GT(Rod[2], RingBox[2] + 1) << Rod[2] << " " << RingBox[2];
    else EXPECT_LE(Rod[2], RingBox[2] + 1e-3);  // dropped through the hole
  }
}

// Steps, flipping, minimisation and distances: every box ends packed, inside
// the usable space and one voxel apart from the others.
TEST_F(Scanline3dPacker, EveryOptionKeepsPartsInsideAndApart) {
  AddMesh("slab", Box({0, 0, 0}, {40, 20, 6}));
  AddMesh("post", Box({0, 0, 0}, {6, 8, 30}));
  AddMesh("cube", Box({0, 0, 0}, {15, 15, 15}));
  SetSceneSize(60, 60, 60);
  // One combination of options; a row is applied in full before its pack.
  struct TCase {
    std::int32_t Steps;
    std::uint8_t Flip, Minimize;
    float Wall, Floor;
  };
  for (const TCase& c : {TCase{0, 0, 0, 0, 0}, TCase{2, 0, 0, 3, 2}, TCase{1, 1, 0, 0, 0}, TCase{2, 1, 1, 1, 0}}) {
    // The byte flags are widened to int, since a uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << c.Steps << int{c.Flip} << int{c.Minimize} << " " << c.Wall << " " << c.Floor);
    ClearItems();
    for (const char* Id : {"slab", "post", "cube", "cube"}) AddItem(Id, 10, 10, 10);
    // The packer keeps its settings between rounds, so all five are set again, including those
    // that are zero.
    ASSERT_EQ(lumetracore_scanline3dpacker_setzrotationsteps(Packer.h, c.Steps), 0);
    ASSERT_EQ(lumetracore_scanline3dpacker_setflippingupsidedown(Packer.h, c.Flip), 0);
    ASSERT_EQ(lumetracore_scanline3dpacker_setminimizeoutbox(Packer.h, c.Minimize), 0);
    ASSERT_EQ(lumetracore_scanline3dpacker_setdistancewallxy(Packer.h, c.Wall), 0);
    ASSERT_EQ(lumetracore_scanline3dpacker_setdistanceplatformz(Packer.h, c.Floor), 0);
    EXPECT_EQ(Pack(), 0);
    for (std::size_t i = 0; i < Items.size(); ++i) {
      EXPECT_EQ(State(Items[i].Item), "packed") << i;
      const TBox W = WorldBox(i);
      // The wall distance narrows x and y from both sides, the floor distance raises only the
      // bottom. For Wall 3 and Floor 2 the room is 3 to 57 in x and y and 2 to 60 in z.
      EXPECT_GE(W[0], c.Wall - 1e-3) << i;
      EXPECT_GE(W[1], c.Wall - 1e-3) << i;
      EXPECT_GE(W[2], c.Floor - 1e-3) << i;
      EXPECT_LE(W[3], 60 - c.Wall + 1e-3) << i;
      EXPECT_LE(W[4], 60 - c.Wall + 1e-3) << i;
      EXPECT_LE(W[5], 60 + 1e-3) << i;
      // The voxel size is not changed here, so the default of 1 is the gap asked for, whatever the
      // wall distance. Four items give six pairs.
      for (std::size_t j = 0; j < i; ++j) EXPECT_GE(Gap(W, WorldBox(j)), 1 - 1e-3) << i << " " << j;
    }
  }
}

// Walls wider than half the platform leave no room: nothing fits, no crash.
TEST_F(Scanline3dPacker, WallsWiderThanThePlatformLeaveEverythingOver) {
  AddMesh("cube", Box({0, 0, 0}, {10, 10, 10}));
  AddItem("cube", 10, 10, 10);
  // The setter accepts 60 without regard to the scene. On a platform 100 wide the allowed range
  // would run from 60 down to 40, which is empty.
  ASSERT_EQ(lumetracore_scanline3dpacker_setdistancewallxy(Packer.h, 60), 0);
  EXPECT_EQ(Pack(), 700);
  EXPECT_EQ(State(Items[0].Item), "leftover");
  // The cube started at x = 10 to 20 and is now at -20 to -10.
  EXPECT_NEAR(WorldBox(0)[3], -10, 1e-3);
}

// A bar of more than 10^6 voxels cannot be rastered: the pack still ends,
// every free item is a leftover and the error text says why.
TEST_F(Scanline3dPacker, AFailedRasterLeavesEveryFreeItemLeftover) {
  AddMesh("bar", Box({0, 0, 0}, {1100000, 2, 2}));
  AddMesh("cube", Box({0, 0, 0}, {10, 10, 10}));
  AddItem("bar", 0, 0, 0);
  AddItem("cube", 20, 20, 20);
  AddItem("cube", 40, 40, 40);
  EXPECT_EQ(Pack(), 700);
  // The small cubes would fit, yet one failed raster makes them leftovers too.
  for (std::size_t i = 0; i < Items.size(); ++i) {
    EXPECT_EQ(State(Items[i].Item), "leftover") << i;
    // Each item ends at x = -10 by itself: the cubes started 20 apart in x and now end at the same
    // place. The tolerance is wider because floats near the bar's length of 1100000 are 0.125
    // apart.
    EXPECT_NEAR(WorldBox(i)[3], -10, 1e-2) << i;
  }
}

}  // namespace
