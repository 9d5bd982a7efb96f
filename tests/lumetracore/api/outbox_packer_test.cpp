// The outbox packer through the shared library's exports: parameters,
// argument checks and whole packs of small cube scenes.
#include <gtest/gtest.h>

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

std::vector<double> gOutboxPackerProgress;
void OutboxPackerStatus(double Progress, const char*) { gOutboxPackerProgress.push_back(Progress); }
void CancelAtOnce(std::uint8_t* Abort) { *Abort = 1; }

class OutboxPacker : public apitest::PackerScene {
 protected:
  void SetUp() override {
    PackerScene::SetUp();
    ASSERT_EQ(lumetracore_context_createoutboxpacker(Context.h, &Packer.h), 0);
    AddMesh("cube", Box({0, 0, 0}, {10, 10, 10}));
  }
  std::int32_t Pack() {
    std::int32_t Result = -1;
    EXPECT_EQ(lumetracore_outboxpacker_pack(Packer.h, &Result, Scene.h), 0) << LastText(Packer.h);
    return Result;
  }
  static std::string Text(LumetraCore_SceneItem Item) {
    char T[32] = {};
    std::uint32_t Needed = 0;
    EXPECT_EQ(lumetracore_sceneitem_getpackingresult(Item, sizeof T, &Needed, T), 0);
    return T;
  }
  LumetraCore_SceneItem AddLocked(float X, float Y, float Z) {
    LumetraCore_SceneItem Item = AddItem("cube", X, Y, Z);
    EXPECT_EQ(lumetracore_sceneitem_setpackingoption(Item, "restriction", "locked"), 0);
    return Item;
  }
  // Packed items lie inside the box and keep at least Apart from every other
  // packed or locked item.
  void ExpectPackedInsideAndApart(const TBox& Platform, float Apart) {
    std::vector<TBox> Seen;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      const std::string S = State(Items[i].Item);
      if (S != "packed" && S != "ignored") continue;
      const TBox W = WorldBox(i);
      if (S == "packed")
        for (int a = 0; a < 3; ++a) {
          EXPECT_GE(W[a], Platform[a] - 1e-3) << i;
          EXPECT_LE(W[3 + a], Platform[3 + a] + 1e-3) << i;
        }
      for (const TBox& Other : Seen) EXPECT_GE(Gap(W, Other), Apart - 1e-3) << i;
      Seen.push_back(W);
    }
  }

  Handle Packer;
};

TEST_F(OutboxPacker, FreshValuesAndRanges) {
  void* P = Packer.h;
  float F = -1;
  EXPECT_EQ(lumetracore_outboxpacker_getdistance(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 1.0f);
  EXPECT_EQ(lumetracore_outboxpacker_getvoxelsize(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 1.0f);

  const float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();
  const auto SetD = lumetracore_outboxpacker_setdistance;
  const auto GetD = lumetracore_outboxpacker_getdistance;
  const auto SetV = lumetracore_outboxpacker_setvoxelsize;
  const auto GetV = lumetracore_outboxpacker_getvoxelsize;
  const apitest::TFloatSetterCase Cases[] = {
      {SetD, GetD, 0.0f, 0},    {SetD, GetD, 100.0f, 0}, {SetD, GetD, 1000.0f, 3}, {SetD, GetD, -0.5f, 3},
      {SetD, GetD, NaN, 3},     {SetD, GetD, 2.5f, 0},   {SetV, GetV, 0.1f, 0},    {SetV, GetV, 100.0f, 0},
      {SetV, GetV, 101.0f, 3},  {SetV, GetV, 0.09f, 3},  {SetV, GetV, NaN, 3},     {SetV, GetV, Inf, 3},
      {SetV, GetV, 0.5f, 0},
  };
  apitest::ExpectFloatSetters(P, Cases);

  // Wall and platform distances are not offered: 2, the value untouched.
  for (auto Get : {lumetracore_outboxpacker_getdistancewallxy, lumetracore_outboxpacker_getdistanceplatformz}) {
    F = 42;
    EXPECT_EQ(Get(P, &F), 2);
    EXPECT_EQ(F, 42);
    EXPECT_EQ(Get(P, nullptr), 2);
  }
  for (auto Set : {lumetracore_outboxpacker_setdistancewallxy, lumetracore_outboxpacker_setdistanceplatformz})
    for (float V : {0.0f, 1.0f, NaN}) EXPECT_EQ(Set(P, V), 2);
}

TEST_F(OutboxPacker, ArgumentsAreCheckedInOrder) {
  std::int32_t Result = 0;
  float F = 0;
  EXPECT_EQ(lumetracore_outboxpacker_pack(Packer.h, nullptr, Scene.h), 3);
  EXPECT_EQ(lumetracore_outboxpacker_pack(Packer.h, &Result, nullptr), 4);
  EXPECT_EQ(lumetracore_outboxpacker_pack(Packer.h, &Result, Packer.h), 4);
  EXPECT_EQ(lumetracore_outboxpacker_pack(nullptr, &Result, Scene.h), 3);
  EXPECT_EQ(lumetracore_outboxpacker_pack(Scene.h, &Result, Scene.h), 4);
  EXPECT_EQ(lumetracore_outboxpacker_getdistance(Packer.h, nullptr), 3);
  EXPECT_EQ(lumetracore_outboxpacker_getdistance(nullptr, &F), 3);
  EXPECT_EQ(lumetracore_outboxpacker_getvoxelsize(Scene.h, &F), 4);
  EXPECT_EQ(lumetracore_outboxpacker_setvoxelsize(nullptr, 1), 3);
  EXPECT_EQ(lumetracore_outboxpacker_setdistance(Scene.h, 1), 4);
  EXPECT_EQ(lumetracore_outboxpacker_setdistancewallxy(nullptr, 1), 3);
  EXPECT_EQ(lumetracore_outboxpacker_getdistanceplatformz(Scene.h, &F), 4);
}

// Unselected items are neither moved nor obstacles; without a selected item
// the result is 0.
TEST_F(OutboxPacker, UnselectedItemsStayUntouched) {
  ASSERT_EQ(lumetracore_sceneitem_setselectionflag(AddItem("cube", 5, 5, 5), 0), 0);
  EXPECT_EQ(Pack(), 0);
  AddItem("cube", 50, 50, 50);
  EXPECT_EQ(Pack(), 0);
  EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[3], 5);
  EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[7], 5);
  EXPECT_EQ(State(Items[0].Item), "indefinite");
  EXPECT_EQ(State(Items[1].Item), "packed");
  EXPECT_FLOAT_EQ(Matrix(Items[1].Item)[3], 0);  // on the unselected one
}

// Three 10 mm cubes, one locked, on the default box and on a moved one: the
// free ones are packed inside and apart, the locked one stays where it is.
TEST_F(OutboxPacker, ThreeCubesOneLocked) {
  struct TCase {
    std::array<float, 3> Lo, Hi;
  };
  for (const TCase& c : {TCase{{0, 0, 0}, {100, 100, 100}}, TCase{{-40, -30, 10}, {60, 70, 110}}}) {
    SCOPED_TRACE(c.Lo[0]);
    ClearItems();
    SetSceneBox(c.Lo, c.Hi);
    LumetraCore_SceneItem Locked = AddLocked(c.Lo[0] + 20, c.Lo[1] + 20, c.Lo[2]);
    AddItem("cube", c.Lo[0] + 25, c.Lo[1] + 25, c.Lo[2]);  // both on the locked one
    AddItem("cube", c.Lo[0] + 22, c.Lo[1] + 18, c.Lo[2] + 3);
    const std::array<float, 16> Before = Matrix(Locked);
    EXPECT_EQ(Pack(), 0);
    EXPECT_EQ(Matrix(Locked), Before);
    EXPECT_EQ(State(Locked), "ignored");
    EXPECT_EQ(Text(Locked), "notpacked");
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(State(Items[i].Item), "packed") << i;
      EXPECT_EQ(Text(Items[i].Item), "packed") << i;
    }
    ExpectPackedInsideAndApart({c.Lo[0], c.Lo[1], c.Lo[2], c.Hi[0], c.Hi[1], c.Hi[2]}, 1);
  }
}

// With distance 5 and a locked cube at the box minimum, free cubes keep at
// least 5 from it as from each other (a block started d / 2 low gave 4).
TEST_F(OutboxPacker, FreeCubesKeepTheDistanceFromALockedOne) {
  ASSERT_EQ(lumetracore_outboxpacker_setdistance(Packer.h, 5), 0);
  SetSceneSize(60, 60, 30);
  AddLocked(0, 0, 0);
  for (int i = 0; i < 6; ++i) AddItem("cube", 0, 0, 0);
  EXPECT_EQ(Pack(), 0);
  for (std::size_t i = 1; i < Items.size(); ++i) EXPECT_EQ(State(Items[i].Item), "packed") << i;
  ExpectPackedInsideAndApart({0, 0, 0, 60, 60, 30}, 5);
}

// A cube turned about z and tilted keeps its rotation; only its place changes.
TEST_F(OutboxPacker, ATurnedItemKeepsItsRotation) {
  const float C = std::cos(0.5f), S = std::sin(0.5f);
  const float M[16] = {C, -S, 0, 70, S * C, C * C, -S, 80, S * S, S * C, C, 90, 0, 0, 0, 1};
  LumetraCore_SceneItem Item = nullptr;
  ASSERT_EQ(lumetracore_scene_additem(Scene.h, &Item, "cube", M), 0);
  Items.push_back({Item, "cube"});
  AddItem("cube", 0, 0, 0);
  EXPECT_EQ(Pack(), 0);
  const std::array<float, 16> After = Matrix(Item);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(After[4 * r + k], M[4 * r + k]) << r << k;
  EXPECT_EQ(State(Item), "packed");
  ExpectPackedInsideAndApart({0, 0, 0, 100, 100, 100}, 1);
}

// A 20 mm cube in a 10 mm box does not fit: result 500, the leftovers lie in
// a row beside the box in -x, each box ending d before it on every axis.
TEST_F(OutboxPacker, LeftoversLineUpBesideTheBox) {
  AddMesh("big", Box({0, 0, 0}, {20, 20, 20}));
  SetSceneBox({5, 6, 7}, {15, 16, 17});
  ASSERT_EQ(lumetracore_outboxpacker_setdistance(Packer.h, 2), 0);
  AddItem("big", 5, 6, 7);
  AddItem("big", 30, 30, 30);
  EXPECT_EQ(Pack(), 500);
  const TBox A = WorldBox(0), B = WorldBox(1);
  for (LumetraCore_SceneItem Item : {Items[0].Item, Items[1].Item}) {
    EXPECT_EQ(State(Item), "leftover");
    EXPECT_EQ(Text(Item), "notpacked");
  }
  EXPECT_NEAR(A[3], 5 - 2, 1e-4);
  EXPECT_NEAR(A[4], 6 - 2, 1e-4);
  EXPECT_NEAR(A[5], 7 - 2, 1e-4);
  EXPECT_NEAR(B[3], A[0] - 2, 1e-4);
  EXPECT_NEAR(B[4], A[4], 1e-4);
  EXPECT_NEAR(B[5], A[5], 1e-4);
}

// Room for one cube: priority 10 goes before 1; equal priorities by id.
TEST_F(OutboxPacker, PriorityThenIdDecideWhoGetsTheRoom) {
  SetSceneSize(12, 12, 12);
  struct TCase {
    const char* First;
    const char* Second;
    std::size_t Packed;
  };
  for (const TCase& c : {TCase{"1", "10", 1}, TCase{"10", "1", 0}, TCase{"3", "3", 0}}) {
    SCOPED_TRACE(std::string(c.First) + " " + c.Second);
    ClearItems();
    ASSERT_EQ(lumetracore_sceneitem_setpackingoption(AddItem("cube", 0, 0, 0), "priority", c.First), 0);
    ASSERT_EQ(lumetracore_sceneitem_setpackingoption(AddItem("cube", 0, 0, 0), "priority", c.Second), 0);
    EXPECT_EQ(Pack(), 500);
    EXPECT_EQ(State(Items[c.Packed].Item), "packed");
    EXPECT_EQ(State(Items[1 - c.Packed].Item), "leftover");
  }
}

// Boxes the grid cannot hold: a flat box with distance 0 places nothing;
// a box of 10^4 mm at voxel 0.1 is refused before anything moves; a box
// that is not finite or is inverted gives 3.
TEST_F(OutboxPacker, GridsThatCannotHoldAnything) {
  AddItem("cube", 3, 4, 5);
  ASSERT_EQ(lumetracore_outboxpacker_setdistance(Packer.h, 0), 0);
  SetSceneSize(100, 100, 0);
  EXPECT_EQ(Pack(), 500);
  EXPECT_EQ(State(Items[0].Item), "leftover");

  const float NaN = std::numeric_limits<float>::quiet_NaN();
  ClearItems();
  AddItem("cube", 3, 4, 5);
  ASSERT_EQ(lumetracore_outboxpacker_setvoxelsize(Packer.h, 0.1f), 0);
  SetSceneSize(1e4f, 1e4f, 100);
  std::int32_t Result = -1;
  EXPECT_EQ(lumetracore_outboxpacker_pack(Packer.h, &Result, Scene.h), 6);
  EXPECT_NE(LastText(Packer.h).find("too large"), std::string::npos);
  for (const auto& Hi : {std::array<float, 3>{10, -1, 10}, std::array<float, 3>{10, NaN, 10}}) {
    SetSceneBox({0, 0, 0}, Hi);
    EXPECT_EQ(lumetracore_outboxpacker_pack(Packer.h, &Result, Scene.h), 3);
  }
  EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[3], 3);
  EXPECT_EQ(State(Items[0].Item), "indefinite");
}

// A cancel answer ends the pack with 6: the texts read "notpacked" and no
// matrix has moved. Without it progress rises to 100 %.
TEST_F(OutboxPacker, CancelAndProgress) {
  for (int i = 0; i < 4; ++i) AddItem("cube", 50, 50, 0);
  ASSERT_EQ(lumetracore_context_setcancelcallback(Context.h, &CancelAtOnce), 0);
  std::int32_t Result = -1;
  EXPECT_EQ(lumetracore_outboxpacker_pack(Packer.h, &Result, Scene.h), 6);
  EXPECT_FALSE(LastText(Packer.h).empty());
  for (const auto& I : Items) {
    EXPECT_EQ(Text(I.Item), "notpacked");
    EXPECT_FLOAT_EQ(Matrix(I.Item)[3], 50);
  }
  ASSERT_EQ(lumetracore_context_setcancelcallback(Context.h, nullptr), 0);
  gOutboxPackerProgress.clear();
  ASSERT_EQ(lumetracore_context_setstatuscallback(Context.h, &OutboxPackerStatus), 0);
  EXPECT_EQ(Pack(), 0);
  ASSERT_GE(gOutboxPackerProgress.size(), 2u);
  for (std::size_t i = 1; i < gOutboxPackerProgress.size(); ++i) EXPECT_GE(gOutboxPackerProgress[i], gOutboxPackerProgress[i - 1]) << i;
  EXPECT_DOUBLE_EQ(gOutboxPackerProgress.back(), 1.0);
  ExpectPackedInsideAndApart({0, 0, 0, 100, 100, 100}, 1);
}

}  // namespace
