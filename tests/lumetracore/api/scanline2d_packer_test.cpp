// The 2D scan-line packer through the shared library's exports: parameters,
// argument checks and whole packs of small scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "packer_scene_fixture.h"

namespace {

using apitest::Box;
using apitest::Handle;
using apitest::LastText;
using apitest::TBox;

struct Scanline2dReport {
  double Progress;
  std::string Text;
  std::thread::id Thread;
};
std::vector<Scanline2dReport> gScanline2dReports;
void Scanline2dStatus(double Progress, const char* Message) {
  gScanline2dReports.push_back({Progress, Message != nullptr ? Message : "", std::this_thread::get_id()});
}

class Scanline2dPacker : public apitest::PackerScene {
 protected:
  void SetUp() override {
    PackerScene::SetUp();
    ASSERT_EQ(lumetracore_context_createscanline2dpacker(Context.h, &Packer.h), 0);
  }
  std::int32_t Pack() {
    std::int32_t Result = -1;
    EXPECT_EQ(lumetracore_scanline2dpacker_pack(Packer.h, &Result, Scene.h), 0) << LastText(Packer.h);
    return Result;
  }
  // Packed items lie inside the box less the walls and, unless Apart < 0,
  // their boxes stay at least Apart from each other (parts turned by right
  // angles only). Items of the mesh "quad" have no footprint: inside only.
  void ExpectPackedInsideAndApart(const TBox& Platform, float Wall, float Apart) {
    std::vector<TBox> Packed;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (State(Items[i].Item) != "packed") continue;
      const TBox W = WorldBox(i);
      for (int a = 0; a < 2; ++a) {
        EXPECT_GE(W[a], Platform[a] + Wall - 1e-3) << i;
        EXPECT_LE(W[3 + a], Platform[3 + a] - Wall + 1e-3) << i;
      }
      if (Apart < 0 || Items[i].Id == "quad") continue;
      for (const TBox& Other : Packed) EXPECT_GE(Gap(W, Other), Apart - 1e-3) << i;
      Packed.push_back(W);
    }
  }

  Handle Packer;
};

TEST_F(Scanline2dPacker, FreshValuesAndRanges) {
  void* P = Packer.h;
  float F = -1;
  std::int32_t I = -1;
  EXPECT_EQ(lumetracore_scanline2dpacker_getdistance(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 0.0f);
  EXPECT_EQ(lumetracore_scanline2dpacker_getvoxelsize(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 1.0f);
  EXPECT_EQ(lumetracore_scanline2dpacker_getdistancewallxy(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 0.0f);
  EXPECT_EQ(lumetracore_scanline2dpacker_getzrotationsteps(P, &I), 0);
  EXPECT_EQ(I, 0);

  const float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();
  const auto SetD = lumetracore_scanline2dpacker_setdistance;
  const auto GetD = lumetracore_scanline2dpacker_getdistance;
  const auto SetV = lumetracore_scanline2dpacker_setvoxelsize;
  const auto GetV = lumetracore_scanline2dpacker_getvoxelsize;
  const auto SetW = lumetracore_scanline2dpacker_setdistancewallxy;
  const auto GetW = lumetracore_scanline2dpacker_getdistancewallxy;
  const apitest::TFloatSetterCase FloatCases[] = {
      {SetD, GetD, 0.0f, 0},  {SetD, GetD, 100.0f, 0}, {SetD, GetD, 1000.0f, 3}, {SetD, GetD, -0.5f, 3},
      {SetD, GetD, NaN, 3},   {SetV, GetV, 0.1f, 0},   {SetV, GetV, 100.0f, 0},  {SetV, GetV, 0.09f, 3},
      {SetV, GetV, 100.5f, 3}, {SetV, GetV, NaN, 3},   {SetW, GetW, 0.0f, 0},    {SetW, GetW, 7.5f, 0},
      {SetW, GetW, -0.1f, 3}, {SetW, GetW, NaN, 3},    {SetW, GetW, Inf, 3},
  };
  apitest::ExpectFloatSetters(P, FloatCases);
  for (std::int32_t Steps : {0, 18, 4}) {
    EXPECT_EQ(lumetracore_scanline2dpacker_setzrotationsteps(P, Steps), 0);
    EXPECT_EQ(lumetracore_scanline2dpacker_getzrotationsteps(P, &I), 0);
    EXPECT_EQ(I, Steps);
  }
  for (std::int32_t Steps : {-1, 19}) EXPECT_EQ(lumetracore_scanline2dpacker_setzrotationsteps(P, Steps), 3);
  EXPECT_EQ(lumetracore_scanline2dpacker_getzrotationsteps(P, &I), 0);
  EXPECT_EQ(I, 4);
}

TEST_F(Scanline2dPacker, ArgumentsAreCheckedInOrder) {
  std::int32_t Result = 0;
  float F = 0;
  std::int32_t I = 0;
  EXPECT_EQ(lumetracore_scanline2dpacker_pack(Packer.h, nullptr, Scene.h), 3);
  EXPECT_EQ(lumetracore_scanline2dpacker_pack(Packer.h, &Result, nullptr), 4);
  EXPECT_EQ(lumetracore_scanline2dpacker_pack(Packer.h, &Result, Packer.h), 4);
  EXPECT_EQ(lumetracore_scanline2dpacker_pack(nullptr, &Result, Scene.h), 3);
  EXPECT_EQ(lumetracore_scanline2dpacker_pack(Scene.h, &Result, Scene.h), 4);
  EXPECT_EQ(lumetracore_scanline2dpacker_getdistance(Packer.h, nullptr), 3);
  EXPECT_EQ(lumetracore_scanline2dpacker_getdistance(nullptr, &F), 3);
  EXPECT_EQ(lumetracore_scanline2dpacker_getzrotationsteps(Scene.h, &I), 4);
  EXPECT_EQ(lumetracore_scanline2dpacker_setvoxelsize(nullptr, 1), 3);
  EXPECT_EQ(lumetracore_scanline2dpacker_setvoxelsize(Scene.h, 1), 4);
}

TEST_F(Scanline2dPacker, NoSelectedItemGivesResultZero) {
  AddMesh("cube", Box({0, 0, 0}, {10, 10, 10}));
  ASSERT_EQ(lumetracore_sceneitem_setselectionflag(AddItem("cube", 5, 5, 5), 0), 0);
  EXPECT_EQ(Pack(), 0);
  EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[3], 5);
}

// Nine 30 x 30 boxes fill a 100 x 100 platform three by three (32 cells each
// with the distance); a tenth has no room and is moved beyond the maximum x.
TEST_F(Scanline2dPacker, NineBoxesFitTheTenthIsMovedAside) {
  AddMesh("box", Box({0, 0, 0}, {30, 30, 10}));
  for (int i = 0; i < 10; ++i) AddItem("box", 4.0f * static_cast<float>(i), 20, 0);  // stacked over the platform
  SetSceneSize(100, 100, 50);
  ASSERT_EQ(lumetracore_scanline2dpacker_setdistance(Packer.h, 1), 0);
  ASSERT_EQ(lumetracore_scanline2dpacker_setzrotationsteps(Packer.h, 1), 0);
  gScanline2dReports.clear();
  ASSERT_EQ(lumetracore_context_setstatuscallback(Context.h, &Scanline2dStatus), 0);
  EXPECT_EQ(Pack(), 600);
  ExpectPackedInsideAndApart({0, 0, 0, 100, 100, 50}, 0, 1);

  int Packed = 0;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const TBox W = WorldBox(i);
    EXPECT_NEAR(W[2], 0, 1e-3) << i;  // heights kept
    EXPECT_NEAR(W[5], 10, 1e-3) << i;
    if (State(Items[i].Item) == "packed") {
      ++Packed;
      continue;
    }
    EXPECT_EQ(State(Items[i].Item), "leftover") << i;
    EXPECT_GE(W[0], 100 + 1 - 1e-3) << i;
  }
  EXPECT_EQ(Packed, 9);

  // Progress reaches the status callback on the caller's thread, rising to
  // 100 %, and ends with the reset's 0 (" ").
  ASSERT_GE(gScanline2dReports.size(), 3u);
  for (const Scanline2dReport& R : gScanline2dReports) EXPECT_EQ(R.Thread, std::this_thread::get_id());
  for (std::size_t i = 1; i + 1 < gScanline2dReports.size(); ++i) EXPECT_GE(gScanline2dReports[i].Progress, gScanline2dReports[i - 1].Progress) << i;
  EXPECT_DOUBLE_EQ(gScanline2dReports[gScanline2dReports.size() - 2].Progress, 1.0);
  EXPECT_DOUBLE_EQ(gScanline2dReports.back().Progress, 0.0);
  EXPECT_EQ(gScanline2dReports.back().Text, " ");
}

TEST_F(Scanline2dPacker, ALockedBoxKeepsItsPlaceAndIsAnObstacle) {
  AddMesh("box", Box({0, 0, 0}, {20, 20, 5}));
  LumetraCore_SceneItem Locked = AddItem("box", 0, 0, 0);
  ASSERT_EQ(lumetracore_sceneitem_setpackingoption(Locked, "restriction", "locked"), 0);
  for (int i = 0; i < 3; ++i) AddItem("box", 10, 10, 0);  // all on top of the locked one
  SetSceneSize(50, 50, 50);
  ASSERT_EQ(lumetracore_scanline2dpacker_setdistance(Packer.h, 1), 0);
  EXPECT_EQ(Pack(), 0);
  EXPECT_EQ(State(Locked), "ignored");
  const TBox L = WorldBox(0);
  EXPECT_NEAR(L[0], 0, 1e-5);
  EXPECT_NEAR(L[1], 0, 1e-5);
  for (std::size_t i = 1; i < Items.size(); ++i) {
    EXPECT_EQ(State(Items[i].Item), "packed");
    EXPECT_GE(Gap(WorldBox(i), L), 1 - 1e-3) << i;
  }
  ExpectPackedInsideAndApart({0, 0, 0, 50, 50, 50}, 0, 1);
}

// On a box from -50 to 50 a 90 x 90 plate takes the platform; the two
// leftovers move together beyond x = 50 + distance, their offset kept.
TEST_F(Scanline2dPacker, LeftoversMoveTogetherBeyondTheBox) {
  AddMesh("plate", Box({0, 0, 0}, {90, 90, 2}));
  AddMesh("box", Box({0, 0, 0}, {30, 30, 10}));
  SetSceneBox({-50, -50, 0}, {50, 50, 50});
  AddItem("plate", -45, -45, 0);
  AddItem("box", -60, 0, 0);  // hangs over the left edge
  AddItem("box", -25, 10, 0);
  ASSERT_EQ(lumetracore_scanline2dpacker_setdistance(Packer.h, 2), 0);
  EXPECT_EQ(Pack(), 600);
  EXPECT_EQ(State(Items[0].Item), "packed");
  const TBox A = WorldBox(1), B = WorldBox(2);
  EXPECT_EQ(State(Items[1].Item), "leftover");
  EXPECT_EQ(State(Items[2].Item), "leftover");
  EXPECT_NEAR(A[0], 52, 1e-3);
  EXPECT_NEAR(B[0] - A[0], 35, 1e-3);
  EXPECT_NEAR(B[1] - A[1], 10, 1e-3);
}

// Steps, walls and distances: every part ends packed, inside the walls and
// apart; a vertical quad (no footprint hull) is placed by its box, inside.
TEST_F(Scanline2dPacker, EveryOptionKeepsPartsInsideAndApart) {
  AddMesh("slab", Box({0, 0, 0}, {50, 12, 6}));
  AddMesh("cube", Box({0, 0, 0}, {15, 15, 15}));
  AddMesh("quad", {0, 0, 0, 20, 0, 0, 20, 0, 10, 0, 0, 0, 20, 0, 10, 0, 0, 10});
  SetSceneSize(80, 80, 40);
  struct TCase {
    std::int32_t Steps;
    float Voxel, Distance, Wall;
  };
  for (const TCase& c : {TCase{0, 1, 0, 0}, TCase{1, 1, 1, 3}, TCase{2, 0.5f, 2, 0}, TCase{5, 1, 1, 2},
                         TCase{18, 2, 0.5f, 1}}) {
    SCOPED_TRACE(testing::Message() << c.Steps << " " << c.Voxel << " " << c.Distance << " " << c.Wall);
    ClearItems();
    for (const char* Id : {"slab", "slab", "cube", "cube", "quad"}) AddItem(Id, 200, 30, 0);
    ASSERT_EQ(lumetracore_scanline2dpacker_setzrotationsteps(Packer.h, c.Steps), 0);
    ASSERT_EQ(lumetracore_scanline2dpacker_setvoxelsize(Packer.h, c.Voxel), 0);
    ASSERT_EQ(lumetracore_scanline2dpacker_setdistance(Packer.h, c.Distance), 0);
    ASSERT_EQ(lumetracore_scanline2dpacker_setdistancewallxy(Packer.h, c.Wall), 0);
    EXPECT_EQ(Pack(), 0);
    for (std::size_t i = 0; i < Items.size(); ++i) EXPECT_EQ(State(Items[i].Item), "packed") << i;
    // Turns other than right angles make the boxes of disjoint parts overlap.
    ExpectPackedInsideAndApart({0, 0, 0, 80, 80, 40}, c.Wall, c.Steps <= 2 ? c.Distance : -1);
  }
}

// A platform of 10^8 cells on a side would take all memory: the run fails
// on its thread, nothing moves and the pack reports 600.
TEST_F(Scanline2dPacker, APlatformTooLargeForItsCellMovesNothing) {
  AddMesh("box", Box({0, 0, 0}, {10, 10, 10}));
  AddItem("box", 7, 8, 0);
  SetSceneSize(1e7f, 1e7f, 50);
  ASSERT_EQ(lumetracore_scanline2dpacker_setvoxelsize(Packer.h, 0.1f), 0);
  EXPECT_EQ(Pack(), 600);
  EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[3], 7);
  EXPECT_NE(State(Items[0].Item), "packed");
}

}  // namespace
