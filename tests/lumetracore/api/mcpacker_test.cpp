// The Monte-Carlo packer through the shared library's exports: parameters,
// argument checks and a whole pack of ten cubes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "packer_scene_fixture.h"
#include "test_support.h"

namespace {

using apitest::Box;
using apitest::Handle;
using apitest::LastText;
using apitest::TBox;

class MCPacker : public apitest::PackerScene {
 protected:
  void SetUp() override {
    PackerScene::SetUp();
    ASSERT_EQ(lumetracore_context_createmcpacker(Context.h, &Packer.h), 0);
  }
  std::int32_t Pack() {
    std::int32_t Result = -1;
    EXPECT_EQ(lumetracore_mcpacker_pack(Packer.h, &Result, Scene.h), 0) << LastText(Packer.h);
    return Result;
  }

  Handle Packer;
};

}  // namespace

TEST_F(MCPacker, FreshValuesAndRanges) {
  void* P = Packer.h;
  float F = -1;
  std::int32_t I = -1;
  EXPECT_EQ(lumetracore_mcpacker_getpackquality(P, &I), 0);
  EXPECT_EQ(I, 0);
  EXPECT_EQ(lumetracore_mcpacker_getdistance(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 1.0f);
  EXPECT_EQ(lumetracore_mcpacker_getdistancewallxy(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 0.0f);
  EXPECT_EQ(lumetracore_mcpacker_getdistanceplatformz(P, &F), 0);
  EXPECT_FLOAT_EQ(F, 0.0f);

  for (const auto& [Value, Code] : std::vector<std::pair<std::int32_t, LumetraCoreResult>>{
           {-8, 0}, {8, 0}, {-9, 3}, {9, 3}, {3, 0}}) {
    EXPECT_EQ(lumetracore_mcpacker_setpackquality(P, Value), Code) << Value;
  }
  EXPECT_EQ(lumetracore_mcpacker_getpackquality(P, &I), 0);
  EXPECT_EQ(I, 3);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  using Set = LumetraCoreResult (*)(LumetraCore_Base, float);
  using DistanceGetter = LumetraCoreResult (*)(LumetraCore_Base, float*);
  const Set sd = lumetracore_mcpacker_setdistance, sw = lumetracore_mcpacker_setdistancewallxy,
            sz = lumetracore_mcpacker_setdistanceplatformz;
  const DistanceGetter gd = lumetracore_mcpacker_getdistance, gw = lumetracore_mcpacker_getdistancewallxy,
            gz = lumetracore_mcpacker_getdistanceplatformz;
  const apitest::TFloatSetterCase cases[] = {
      {sd, gd, 1000, 0}, {sd, gd, 1001, 3}, {sd, gd, nan, 3}, {sd, gd, -1, 3}, {sd, gd, 0, 0},
      {sw, gw, 5, 0},    {sw, gw, -1, 3},   {sw, gw, nan, 3}, {sw, gw, inf, 3},
      {sz, gz, 2, 0},    {sz, gz, -0.5f, 3}, {sz, gz, nan, 3},
  };
  apitest::ExpectFloatSetters(P, cases);
}

TEST_F(MCPacker, ArgumentsAreChecked) {
  std::int32_t Result = -1;
  EXPECT_EQ(lumetracore_mcpacker_pack(Packer.h, nullptr, Scene.h), 3);
  EXPECT_EQ(lumetracore_mcpacker_pack(Packer.h, &Result, nullptr), 4);
  EXPECT_EQ(lumetracore_mcpacker_pack(nullptr, &Result, Scene.h), 3);
  EXPECT_EQ(lumetracore_mcpacker_pack(Scene.h, &Result, Scene.h), 4);
  EXPECT_EQ(lumetracore_mcpacker_setpackquality(Scene.h, 0), 4);
  EXPECT_EQ(lumetracore_mcpacker_getdistance(Packer.h, nullptr), 3);
}

TEST_F(MCPacker, SceneWithoutSelectedItemsIsEmpty) {
  EXPECT_EQ(Pack(), 403);
  AddMesh("cube", Box({0, 0, 0}, {10, 10, 10}));
  ASSERT_EQ(lumetracore_sceneitem_setselectionflag(AddItem("cube", 5, 5, 5), 0), 0);
  EXPECT_EQ(Pack(), 403);
  EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[3], 5);
}

TEST_F(MCPacker, TenCubesArePackedInsideTheBox) {
  AddMesh("cube", Box({0, 0, 0}, {20, 20, 20}));
  for (int i = 0; i < 10; ++i) AddItem("cube", static_cast<float>(25 * i), 150, 0);
  SetSceneSize(100, 100, 200);
  EXPECT_EQ(Pack(), 0);
  const float voxel = 100.0f / 128.0f;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    EXPECT_EQ(State(Items[i].Item), "packed") << i;
    const TBox b = WorldBox(i);
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(b[a], -1e-3f) << i;
      EXPECT_LE(b[3 + a], (a == 2 ? 200.0f : 100.0f) + 1e-3f) << i;
    }
    for (std::size_t j = i + 1; j < Items.size(); ++j) EXPECT_GE(Gap(b, WorldBox(j)), 1.0f - voxel - 1e-3f) << i << j;
  }
  std::uint8_t collides = 1;
  EXPECT_EQ(lumetracore_scene_checkforcollision(Scene.h, &collides), 0);
  EXPECT_EQ(collides, 0);
}

// The packer draws from the library's one generator, seeded at its first
// draw: the first pack of a fresh process packs every cube apart inside the
// box, and a second fresh process gives the same matrices bit for bit.
TEST_F(MCPacker, FreshProcessesPackTenCubesAlike) {
  const auto first = testsupport::run_command(MCPACKER_PROBE_PATH);
  const auto second = testsupport::run_command(MCPACKER_PROBE_PATH);
  ASSERT_EQ(first.status, 0) << first.output;
  ASSERT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(first.output, second.output);

  std::istringstream lines(first.output);
  int result = -1, collides = -1;
  lines >> result >> collides;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(collides, 0);
  const float voxel = 100.0f / 128.0f;
  std::vector<TBox> boxes;
  for (int i = 0; i < 10; ++i) {
    std::string state;
    lines >> state;
    EXPECT_EQ(state, "packed") << i;
    std::array<float, 16> m{};
    for (float& v : m) {
      std::uint32_t bits = 0;
      lines >> std::hex >> bits >> std::dec;
      std::memcpy(&v, &bits, sizeof v);
    }
    ASSERT_TRUE(lines) << first.output;
    // The cube [0, 20]^3 under a matrix without turns of the packer's kind.
    TBox b{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (int c = 0; c < 8; ++c)
      for (int r = 0; r < 3; ++r) {
        const float v = m[4 * r] * (c & 1 ? 20.0f : 0.0f) + m[4 * r + 1] * (c & 2 ? 20.0f : 0.0f) +
                        m[4 * r + 2] * (c & 4 ? 20.0f : 0.0f) + m[4 * r + 3];
        b[r] = std::min(b[r], v);
        b[3 + r] = std::max(b[3 + r], v);
      }
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(b[a], -1e-3f) << i;
      EXPECT_LE(b[3 + a], (a == 2 ? 200.0f : 100.0f) + 1e-3f) << i;
    }
    for (std::size_t j = 0; j < boxes.size(); ++j) EXPECT_GE(Gap(b, boxes[j]), 1.0f - voxel - 1e-3f) << i << " " << j;
    boxes.push_back(b);
  }
}

// Twenty 20 mm cubes for a 50 mm box: the volume check gives up those past
// the box volume and lines them up 100 past the box's y size beyond it; of
// the rest, those left above the top after shaking line up 50 beyond it in
// +y. Both groups stand on the floor; the packed ones stay inside. Coarsest
// voxels (1.5625 mm) keep it quick.
TEST_F(MCPacker, LeftoversLineUpBesideTheBox) {
  AddMesh("cube", Box({0, 0, 0}, {20, 20, 20}));
  for (int i = 0; i < 20; ++i) AddItem("cube", static_cast<float>(25 * i), 80, 0);
  SetSceneSize(50, 50, 50);
  ASSERT_EQ(lumetracore_mcpacker_setpackquality(Packer.h, -8), 0);
  EXPECT_EQ(Pack(), 400);
  // Per group (0: after shaking, 1: by volume): count and nearest corner.
  int packed = 0, count[2] = {0, 0};
  TBox nearest[2];
  nearest[0].fill(1e30f);
  nearest[1].fill(1e30f);
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const TBox b = WorldBox(i);
    if (State(Items[i].Item) == "packed") {
      ++packed;
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(b[a], -1e-3f) << i;
        EXPECT_LE(b[3 + a], 50.0f + 1e-3f) << i;
      }
      continue;
    }
    EXPECT_EQ(State(Items[i].Item), "leftover") << i;
    const int g = b[1] >= 200.0f ? 1 : 0;
    ++count[g];
    for (int a = 0; a < 3; ++a) nearest[g][a] = std::min(nearest[g][a], b[a]);
  }
  // 2 x 2 x 2 fit; 13 outboxes of 21 mm fill the box volume.
  EXPECT_EQ(packed, 8);
  EXPECT_EQ(count[1], 7);
  EXPECT_EQ(count[0], 5);
  // The outboxes carry half the distance around the cubes.
  EXPECT_NEAR(nearest[0][1], 50.0f + 50.0f + 0.5f, 1e-3f);
  EXPECT_NEAR(nearest[0][2], 0.5f, 1e-3f);
  EXPECT_NEAR(nearest[1][0], 0.5f, 1e-3f);
  EXPECT_NEAR(nearest[1][1], 50.0f + 50.0f + 100.0f + 0.5f, 1e-3f);
  EXPECT_NEAR(nearest[1][2], 0.5f, 1e-3f);
}
