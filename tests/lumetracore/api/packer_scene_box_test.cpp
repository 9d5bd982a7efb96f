// The four scene packers through the shared library's exports, on scene
// boxes away from the origin, scenes lower than the parts, parts that start
// far away, and boxes that cannot be packed into: every item left "packed"
// lies inside the scene box, where a part starts does not decide whether it
// fits, and every refusal leaves a text on the packer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api_test_meshes.h"
#include "api_test_support.h"
#include "packer_scene_fixture.h"

namespace {

using apitest::Box;
using apitest::Handle;
using apitest::TBox;

struct TPackerKind {
  const char* Name;
  LumetraCoreResult (*Create)(LumetraCore_Context, LumetraCore_Base*);
  LumetraCoreResult (*Pack)(LumetraCore_Base, int32_t*, LumetraCore_Scene);
};

// The packers' creators and pack functions, with the handle types erased.
template <class H>
LumetraCoreResult (*CreateAs(LumetraCoreResult (*F)(LumetraCore_Context, H*)))(LumetraCore_Context,
                                                                               LumetraCore_Base*) {
  return reinterpret_cast<LumetraCoreResult (*)(LumetraCore_Context, LumetraCore_Base*)>(F);
}
template <class H>
LumetraCoreResult (*PackAs(LumetraCoreResult (*F)(H, int32_t*, LumetraCore_Scene)))(LumetraCore_Base, int32_t*,
                                                                                    LumetraCore_Scene) {
  return reinterpret_cast<LumetraCoreResult (*)(LumetraCore_Base, int32_t*, LumetraCore_Scene)>(F);
}

const TPackerKind kPackers[] = {
    {"montecarlo", CreateAs(lumetracore_context_createmcpacker), PackAs(lumetracore_mcpacker_pack)},
    {"outbox", CreateAs(lumetracore_context_createoutboxpacker), PackAs(lumetracore_outboxpacker_pack)},
    {"scanline2d", CreateAs(lumetracore_context_createscanline2dpacker), PackAs(lumetracore_scanline2dpacker_pack)},
    {"scanline3d", CreateAs(lumetracore_context_createscanline3dpacker), PackAs(lumetracore_scanline3dpacker_pack)},
};

class PackerSceneBox : public apitest::PackerScene {
 protected:
  // Packs the scene with a fresh packer of the kind; the code of the call.
  LumetraCoreResult PackWith(const TPackerKind& Kind, std::int32_t& Result, std::string& Text) {
    Handle Packer;
    EXPECT_EQ(Kind.Create(Context.h, &Packer.h), 0) << Kind.Name;
    Result = -1;
    const LumetraCoreResult Code = Kind.Pack(Packer.h, &Result, Scene.h);
    Text = Code != 0 ? apitest::LastText(Packer.h) : std::string();
    return Code;
  }
  // Every packed item lies inside the box (a tolerance of the coordinates'
  // single-precision step); the number of packed items.
  int ExpectPackedInside(const TBox& SceneBox, const std::string& Where) {
    int Packed = 0;
    for (std::size_t i = 0; i < Items.size(); ++i) {
      if (State(Items[i].Item) != "packed") continue;
      ++Packed;
      const TBox W = WorldBox(i);
      for (int a = 0; a < 3; ++a) {
        const float Tol = 1e-3f + 2e-6f * std::max(std::fabs(SceneBox[a]), std::fabs(SceneBox[3 + a]));
        EXPECT_GE(W[a], SceneBox[a] - Tol) << Where << " item " << i << " axis " << a;
        EXPECT_LE(W[3 + a], SceneBox[3 + a] + Tol) << Where << " item " << i << " axis " << a;
      }
    }
    return Packed;
  }
  void AddCubes(int Count, float Size, float X, float Y, float Z) {
    if (MeshBoxes.empty()) AddMesh("cube", Box({0, 0, 0}, {Size, Size, Size}));
    for (int i = 0; i < Count; ++i) AddItem("cube", X + 1.5f * Size * static_cast<float>(i), Y, Z);
  }
};

// Scenes whose minimum corner is not the origin: ten 10 mm cubes starting
// at the origin are packed inside the scene box, all of them.
TEST_F(PackerSceneBox, PackedPartsLieInsideABoxAwayFromTheOrigin) {
  const TBox Scenes[] = {{1000, 1000, 0, 1200, 1200, 100}, {50, -500, 3e5f, 250, -300, 3e5f + 100}, {0, 0, 0, 200, 200, 100}};
  AddCubes(10, 10, 0, 0, 0);
  for (const TPackerKind& Kind : kPackers)
    for (const TBox& B : Scenes) {
      for (std::size_t i = 0; i < Items.size(); ++i) {
        const float M[16] = {1, 0, 0, 15.0f * static_cast<float>(i), 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ASSERT_EQ(lumetracore_sceneitem_setmatrix(Items[i].Item, M), 0);
      }
      SetSceneBox({B[0], B[1], B[2]}, {B[3], B[4], B[5]});
      std::int32_t Result = -1;
      std::string Text;
      const std::string Where = std::string(Kind.Name) + " corner " + std::to_string(B[0]) + " " +
                                std::to_string(B[1]) + " " + std::to_string(B[2]);
      ASSERT_EQ(PackWith(Kind, Result, Text), 0) << Where << " " << Text;
      EXPECT_EQ(Result, 0) << Where;
      EXPECT_EQ(ExpectPackedInside(B, Where), 10) << Where;
    }
}

// Parts taller than the scene are not packed: the scene's height holds for
// every packer, a height of 0 included (which one packer refuses outright).
TEST_F(PackerSceneBox, PartsTallerThanTheSceneAreNotPacked) {
  AddCubes(2, 40, 0, 0, 0);
  for (const TPackerKind& Kind : kPackers)
    for (float Height : {20.0f, 0.0f}) {
      const TBox B{0, 0, 0, 200, 200, Height};
      SetSceneBox({B[0], B[1], B[2]}, {B[3], B[4], B[5]});
      std::int32_t Result = -1;
      std::string Text;
      const std::string Where = std::string(Kind.Name) + " height " + std::to_string(Height);
      // Refused as "not packed", or refused with a text.
      if (PackWith(Kind, Result, Text) == 0)
        EXPECT_NE(Result, 0) << Where;
      else
        EXPECT_FALSE(Text.empty()) << Where;
      EXPECT_EQ(ExpectPackedInside(B, Where), 0) << Where;
    }
}

// Where the parts start (at the origin, 3e5 or 2e6 away, at z = 777) does
// not decide whether they fit: ten cubes are packed in every case.
TEST_F(PackerSceneBox, WhereAPartStartsDoesNotDecideWhetherItFits) {
  const std::array<float, 3> Starts[] = {{0, 0, 0}, {3e5f, 3e5f, 0}, {2e6f, -2e6f, 0}, {0, 0, 777}, {-3e5f, 0, 3e5f}};
  AddCubes(10, 10, 0, 0, 0);
  const TBox B{0, 0, 0, 200, 200, 100};
  SetSceneBox({B[0], B[1], B[2]}, {B[3], B[4], B[5]});
  for (const TPackerKind& Kind : kPackers)
    for (const auto& S : Starts) {
      for (std::size_t i = 0; i < Items.size(); ++i) {
        const float M[16] = {1, 0, 0, S[0] + 15.0f * static_cast<float>(i), 0, 1, 0, S[1], 0, 0, 1, S[2], 0, 0, 0, 1};
        ASSERT_EQ(lumetracore_sceneitem_setmatrix(Items[i].Item, M), 0);
      }
      std::int32_t Result = -1;
      std::string Text;
      const std::string Where = std::string(Kind.Name) + " start " + std::to_string(S[0]) + " " +
                                std::to_string(S[1]) + " " + std::to_string(S[2]);
      ASSERT_EQ(PackWith(Kind, Result, Text), 0) << Where << " " << Text;
      EXPECT_EQ(Result, 0) << Where;
      EXPECT_EQ(ExpectPackedInside(B, Where), 10) << Where;
    }
}

// A scene box that is not finite or is inverted is refused with 3 and a
// text that names the box; nothing is moved.
TEST_F(PackerSceneBox, ABoxThatCannotBePackedIntoIsRefusedWithAText) {
  const float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();
  const TBox Boxes[] = {{0, 0, 0, NaN, 100, 100}, {NaN, 0, 0, 100, 100, 100}, {0, 0, 0, 100, 100, -Inf},
                        {0, 0, 0, 100, -100, 100}, {0, 0, 50, 100, 100, 10}};
  AddCubes(2, 10, 5, 5, 0);
  for (const TPackerKind& Kind : kPackers)
    for (const TBox& B : Boxes) {
      SetSceneBox({B[0], B[1], B[2]}, {B[3], B[4], B[5]});
      std::int32_t Result = -1;
      std::string Text;
      const std::string Where = std::string(Kind.Name) + " box " + std::to_string(B[0]) + " " +
                                std::to_string(B[3]) + " " + std::to_string(B[4]) + " " + std::to_string(B[5]);
      EXPECT_EQ(PackWith(Kind, Result, Text), 3) << Where;
      EXPECT_NE(Text.find("scene box"), std::string::npos) << Where << ": '" << Text << "'";
      EXPECT_FLOAT_EQ(Matrix(Items[0].Item)[3], 5) << Where;
    }
}

}  // namespace
