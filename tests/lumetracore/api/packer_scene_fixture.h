// A scene fixture for the scene packers' tests through the C interface: a
// context and a scene, meshes filed with their boxes, items placed by a
// translation, and the items' states and world boxes read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api_test_support.h"

namespace apitest {

// One row of a setter table: Set(Value) must give Code; the getter then
// reads Value when accepted, the old value when refused.
struct TFloatSetterCase {
  LumetraCoreResult (*Set)(LumetraCore_Base, float);
  LumetraCoreResult (*Get)(LumetraCore_Base, float*);
  float Value;
  LumetraCoreResult Code;
};
template <std::size_t N>
void ExpectFloatSetters(LumetraCore_Base Instance, const TFloatSetterCase (&Cases)[N]) {
  for (const TFloatSetterCase& c : Cases) {
    float Before = 0, After = 0;
    c.Get(Instance, &Before);
    EXPECT_EQ(c.Set(Instance, c.Value), c.Code) << c.Value;
    c.Get(Instance, &After);
    EXPECT_EQ(After, c.Code == 0 ? c.Value : Before) << c.Value;
  }
}

using TBox = std::array<float, 6>;  // min x, y, z, max x, y, z

class PackerScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lumetracore_createcontext(&Context.h), 0);
    ASSERT_EQ(lumetracore_context_createscene(Context.h, &Scene.h), 0);
  }

  // Files the triangles under Id, with their box for later checks.
  void AddMesh(const char* Id, const std::vector<float>& Triangles) {
    Handle Mesh;
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(Context.h, &Mesh.h, Triangles.size(), Triangles.data()), 0);
    ASSERT_EQ(lumetracore_scene_addmesh(Scene.h, Mesh.h, Id), 0);
    TBox B{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (std::size_t i = 0; i < Triangles.size(); ++i) {
      B[i % 3] = std::min(B[i % 3], Triangles[i]);
      B[3 + i % 3] = std::max(B[3 + i % 3], Triangles[i]);
    }
    MeshBoxes.push_back({Id, B});
  }
  LumetraCore_SceneItem AddItem(const char* Id, float X, float Y, float Z) {
    const float M[16] = {1, 0, 0, X, 0, 1, 0, Y, 0, 0, 1, Z, 0, 0, 0, 1};
    LumetraCore_SceneItem Item = nullptr;
    EXPECT_EQ(lumetracore_scene_additem(Scene.h, &Item, Id, M), 0);
    Items.push_back({Item, Id});
    return Item;
  }
  void SetSceneSize(float X, float Y, float Z) { SetSceneBox({0, 0, 0}, {X, Y, Z}); }
  void SetSceneBox(std::array<float, 3> Lo, std::array<float, 3> Hi) {
    ASSERT_EQ(lumetracore_scene_setscenesize(Scene.h, Lo.data(), Hi.data()), 0);
  }
  // Removes every item of the scene.
  void ClearItems() {
    Items.clear();
    for (std::int32_t n = 0; lumetracore_scene_getitemcount(Scene.h, &n) == 0 && n > 0;) {
      LumetraCore_SceneItem Item = nullptr;
      ASSERT_EQ(lumetracore_scene_getitem(Scene.h, &Item, 0), 0);
      std::int32_t Id = 0;
      ASSERT_EQ(lumetracore_sceneitem_getid(Item, &Id), 0);
      ASSERT_EQ(lumetracore_scene_removeitem(Scene.h, Id), 0);
    }
  }
  static std::string State(LumetraCore_SceneItem Item) {
    char Text[64] = {};
    std::uint32_t Needed = 0;
    EXPECT_EQ(lumetracore_sceneitem_getpackingoption(Item, sizeof Text, &Needed, Text, "state"), 0);
    return Text;
  }
  static std::array<float, 16> Matrix(LumetraCore_SceneItem Item) {
    std::array<float, 16> M{};
    EXPECT_EQ(lumetracore_sceneitem_getmatrix(Item, M.data()), 0);
    return M;
  }
  // The box of the item's mesh box corners under its matrix.
  TBox WorldBox(std::size_t i) const {
    TBox Mesh{};
    for (const auto& [Id, B] : MeshBoxes)
      if (Id == Items[i].Id) Mesh = B;
    const std::array<float, 16> M = Matrix(Items[i].Item);
    TBox W{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (int c = 0; c < 8; ++c) {
      const float P[3] = {Mesh[c & 1 ? 3 : 0], Mesh[c & 2 ? 4 : 1], Mesh[c & 4 ? 5 : 2]};
      for (int r = 0; r < 3; ++r) {
        const float V = M[4 * r] * P[0] + M[4 * r + 1] * P[1] + M[4 * r + 2] * P[2] + M[4 * r + 3];
        W[r] = std::min(W[r], V);
        W[3 + r] = std::max(W[3 + r], V);
      }
    }
    return W;
  }
  // The widest gap between two boxes along an axis (negative: they overlap).
  static float Gap(const TBox& A, const TBox& B) {
    float G = -1e30f;
    for (int a = 0; a < 3; ++a) G = std::max(G, std::max(B[a] - A[3 + a], A[a] - B[3 + a]));
    return G;
  }

  struct TItem {
    LumetraCore_SceneItem Item;
    std::string Id;
  };
  Handle Context, Scene;
  std::vector<std::pair<std::string, TBox>> MeshBoxes;
  std::vector<TItem> Items;
};

}  // namespace apitest
