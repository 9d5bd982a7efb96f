// The pack frame: scene items onto a build platform and the results back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "../packing/scanline/scanline_test_support.h"
#include "lumetracore_exception.h"
#include "lumetracore_impl_packframe.h"

namespace {

// Checks the transfer between a scene and a pack session, with no packer run: the tests write part
// states and moves by hand. Constructing a TScenePackSession checks the scene box, resets the
// result text of the selected items and turns those items into parts; ApplyResults then writes
// states and positions back and tells whether the free items were packed. The tests index Parts in
// the order the items were added, so Parts[0] belongs to the first selected item.
class PackFrame : public ::testing::Test {
 protected:
  PackFrame() : Scene(std::make_shared<TQCContext>()) {
    auto Cube = BoxMesh({0, 0, 0}, {10, 10, 10});
    Scene.AddMesh(Cube.get(), "cube");
  }
  TLumetraCoreSceneItem* AddItem(float X) {
    // Rows come first, so X at index 3 is row 0, column 3, the field the tests read back with
    // GetField(0, 3).
    const float M[16] = {1, 0, 0, X, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return Scene.AddItem("cube", M);
  }
  TLumetraCoreScene Scene;
};

TEST_F(PackFrame, SelectedItemsBecomePartsAndResultsComeBack) {
  TLumetraCoreSceneItem* Free = AddItem(0);
  TLumetraCoreSceneItem* Locked = AddItem(20);
  TLumetraCoreSceneItem* Unselected = AddItem(40);
  TLumetraCoreSceneItem* Removed = AddItem(60);
  Scene.RemoveItem(Removed->ID);
  Locked->PackingOptions.Restriction = prLocked;
  Locked->PackingOptions.Priority = 7;
  Unselected->Selected = false;
  // Starts as "packed" so that a wrong reset to "notpacked" would show at the end.
  Unselected->PackingResult = "packed";
  Free->PackingResult = "packed";
  {
    TScenePackSession Session(Scene);
    EXPECT_EQ(Free->PackingResult, "notpacked");  // reset first
    ASSERT_EQ(Session.Parts.size(), 2u);
    EXPECT_FLOAT_EQ(Session.Platform->Size.Size[0], 100);
    EXPECT_NE(Session.Platform->UUID.ToHex(), std::string(32, '0'));  // not the default platform
    // Two items of one mesh: two entries under their own UUIDs.
    EXPECT_FALSE(Session.Parts[0]->GetMeshEntry() == Session.Parts[1]->GetMeshEntry());
    // The cube starts at x = 0 and its item shifts it by 20, so the part already carries the
    // item's matrix.
    EXPECT_NEAR(Session.Parts[1]->GetOutbox().Lower[0], 20, 1e-4);
    EXPECT_EQ(Session.Parts[1]->PackingOptions.Priority, 7);
    EXPECT_EQ(Session.Parts[1]->PackingOptions.State, psIndefinite);
    for (TQGM_Part* Part : Session.Parts) {
      Part->MoveBy(1, 0, 0);
      Part->PackingOptions.State = psPacked;
    }
    EXPECT_TRUE(Session.ApplyResults());
  }
  // Read after the session is gone, so the results must live in the items themselves.
  EXPECT_EQ(Free->PackingResult, "packed");
  EXPECT_FLOAT_EQ(Free->Matrix.GetField(0, 3), 1);
  EXPECT_EQ(Locked->PackingResult, "notpacked");  // locked: state back, text stays
  EXPECT_EQ(Locked->PackingOptions.State, psPacked);
  EXPECT_EQ(Unselected->PackingResult, "packed");
  EXPECT_FLOAT_EQ(Unselected->Matrix.GetField(0, 3), 40);
}

TEST_F(PackFrame, AnUnpackedFreeItemMakesTheResultFalseButALockedOneDoesNot) {
  TLumetraCoreSceneItem* Free = AddItem(0);
  TLumetraCoreSceneItem* Locked = AddItem(20);
  Locked->PackingOptions.Restriction = prLocked;
  TScenePackSession Session(Scene);
  Session.Parts[0]->PackingOptions.State = psLeftover;
  Session.Parts[1]->PackingOptions.State = psIgnored;
  EXPECT_FALSE(Session.ApplyResults());
  EXPECT_EQ(Free->PackingResult, "notpacked");
  EXPECT_EQ(Free->PackingOptions.State, psLeftover);
  // The same session is applied again: the answer follows the current states, and the locked part
  // is still psIgnored.
  Session.Parts[0]->PackingOptions.State = psPacked;
  EXPECT_TRUE(Session.ApplyResults());
}

TEST_F(PackFrame, NoSelectedItemGivesAnEmptyListAndTrue) {
  AddItem(0)->Selected = false;
  TScenePackSession Session(Scene);
  EXPECT_TRUE(Session.Parts.empty());
  EXPECT_TRUE(Session.ApplyResults());
}

TEST_F(PackFrame, BadSceneBoxesGiveInvalidParameterBeforeAnythingChanges) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const float Inf = std::numeric_limits<float>::infinity();
  // NaN, an infinite corner, an inverted z (5 down to 4), and finite corners whose extent of 6e38
  // exceeds the float maximum of about 3.4e38.
  struct {
    TVector3f Lo, Hi;
  } const Cases[] = {{{0, 0, 0}, {NaN, 1, 1}}, {{0, -Inf, 0}, {1, 1, 1}}, {{0, 0, 5}, {1, 1, 4}},
                     {{-3e38f, 0, 0}, {3e38f, 1, 1}}};
  TLumetraCoreSceneItem* Item = AddItem(0);
  Item->PackingResult = "packed";
  for (const auto& Case : Cases) {
    Scene.BoxMinimum = Case.Lo;
    Scene.BoxMaximum = Case.Hi;
    try {
      TScenePackSession Session(Scene);
      // Reached only when the constructor did not throw; the failure is not fatal, so the
      // remaining boxes are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const ELumetraCoreException& E) {
      EXPECT_EQ(E.ErrorCode, LUMETRACORE_ERROR_INVALIDPARAM);
    }
    EXPECT_EQ(Item->PackingResult, "packed");
  }
  Scene.BoxMinimum = {0, 0, 0};
  Scene.BoxMaximum = {0, 0, 0};  // a flat box is a size, not an error
  EXPECT_NO_THROW(TScenePackSession Session(Scene));
}

}  // namespace
