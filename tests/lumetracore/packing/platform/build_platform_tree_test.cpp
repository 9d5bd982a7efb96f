// The build-platform tree: platforms, part numbers, property inheritance,
// locks, boxes of groups and platforms, and the outbox cache.
#include <gtest/gtest.h>

#include <memory>

#include "../scanline/scanline_test_support.h"
#include "Unit_QGM_MeshTree.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

namespace {

// A platform with a mesh manager whose 10 mm cube every part shares.
class BuildPlatformTree : public ::testing::Test {
 protected:
  // Sets up one shared mesh entry and a platform of its own, made by asking the handler for a UUID
  // it has not seen.
  BuildPlatformTree() : Manager(TQGM_MeshManager::Create(true)) {
    Cube = Manager->AddMesh(BoxMesh({0, 0, 0}, {10, 10, 10}), nullptr, false);
    // The fixture's own reference keeps the entry alive while tests add and remove parts; the
    // destructor gives it back.
    Cube->AddRef();
    Platform = Handler.GetPlatform(TUUID::CreateNew().get());
  }
  // The parts hold their own references; the handler goes before the manager.
  ~BuildPlatformTree() override { Cube->Release(); }
  // Adds the shared cube to a group, shifted along x. The matrix is a local variable, so the part
  // has to take over its values during the call.
  TQGM_Part* AddCube(TQGM_PartGroup* Group, float X) {
    TMMatrix M = TMMatrix::CreateTranslation(X, 0, 0);
    return Group->AddPart(Cube, "cube", 0x112233, true, nullptr, &M);
  }

  // The order of these members matters. They are destroyed from last to first, so the handler and
  // its parts let go of their mesh references while the manager still exists.
  std::unique_ptr<TQGM_MeshManager> Manager;
  TQGM_MeshManagerEntry* Cube = nullptr;
  TQGM_PlatformHandler Handler;
  TQGM_BuildPlatform* Platform = nullptr;
};

// The tolerance of 1e-4 absorbs float rounding in transformed corners; differences below it go
// unnoticed.
void ExpectBox(const TOutbox& Box, const TVector3f& Lo, const TVector3f& Hi) {
  for (int I = 0; I < 3; ++I) {
    EXPECT_NEAR(Box.Lower[I], Lo[I], 1e-4) << "axis " << I;
    EXPECT_NEAR(Box.Upper[I], Hi[I], 1e-4) << "axis " << I;
  }
}

TEST(BuildPlatformHandler, DefaultPlatformIsFoundAgainAndFreshUUIDsMakeNewOnes) {
  TQGM_PlatformHandler Handler;
  // A new handler already holds one platform, the default, and a null UUID asks for that one.
  ASSERT_EQ(Handler.GetPlatformCount(), 1);
  TQGM_BuildPlatform* Default = Handler.GetPlatform(nullptr);
  EXPECT_EQ(Handler.GetPlatform(nullptr), Default);
  EXPECT_EQ(Default->GetID(), Handler.GetDefaultPlatformID());
  EXPECT_EQ(Default->UUID.ToHex(), std::string(32, '0'));
  EXPECT_EQ(Handler.GetActivePlatformCount(), 1);
  auto Fresh = TUUID::CreateNew();
  TQGM_BuildPlatform* Second = Handler.GetPlatform(Fresh.get());
  EXPECT_NE(Second, Default);
  EXPECT_EQ(Handler.GetPlatform(Fresh.get()), Second);
  EXPECT_EQ(Handler.FindPlatformByID(Second->GetID()), Second);
  EXPECT_EQ(Handler.GetPlatformCount(), 2);
  // Here null is an error, while GetPlatform takes it as the default platform.
  EXPECT_THROW(Handler.FindPlatform(nullptr), EAssertionFailed);
  // With two platforms the valid indices are 0 and 1.
  EXPECT_THROW(Handler.GetPlatformAt(2), EGeneralException);
}

TEST_F(BuildPlatformTree, PartsNumberPerPlatformAndCarryTheirBoxes) {
  TQGM_PartGroup* Root = Platform->GetRootGroup();
  TQGM_PartGroup* Sub = Root->AddGroup();
  TQGM_Part* A = AddCube(Root, 0);
  TQGM_Part* B = AddCube(Sub, 20);
  // Property 5 is the entry with the part number. GetProperty returns the base type, hence the
  // cast.
  auto Number = [](TQGM_Part* P) { return static_cast<TPropertyEntryPartNumber*>(P->GetProperty(5))->PartNumber; };
  EXPECT_EQ(Number(A), 1);
  // The count runs through the whole platform: the part in the subgroup continues with 2 instead
  // of starting at 1.
  EXPECT_EQ(Number(B), 2);
  EXPECT_NE(A->GetID(), B->GetID());
  // One reference belongs to the fixture and one to each of the two parts.
  EXPECT_EQ(Cube->GetReferenceCount(), 3);
  ExpectBox(B->GetOutbox(), {20, 0, 0}, {30, 10, 10});
  EXPECT_NEAR(B->GetVolume(), 1000, 1e-2);
  EXPECT_NEAR(B->GetCentre()[0], 25, 1e-4);
  EXPECT_EQ(A->GetColor(), 0x112233);
  EXPECT_TRUE(A->Packable);
  EXPECT_EQ(A->PackingOptions.State, psIndefinite);
  // The group's box takes in its subgroups: 0..10 from A and 20..30 from B give 0..30 in x.
  ExpectBox(Root->GetOutbox(), {0, 0, 0}, {30, 10, 10});
  // A group without parts reports a box of zeros.
  ExpectBox(Root->AddGroup()->GetOutbox(), {0, 0, 0}, {0, 0, 0});

  // The platform finds the group that holds the part and takes it out there. The part is destroyed
  // and its mesh reference goes with it, from 3 to 2.
  Platform->RemovePart(B);
  EXPECT_EQ(Platform->GetPartCount(), 1);
  EXPECT_EQ(Sub->GetPartCount(), 0);
  EXPECT_EQ(Cube->GetReferenceCount(), 2);
  // Numbers are not used again: number 2 is free by now, but the next part gets 3.
  EXPECT_EQ(Number(AddCube(Root, 0)), 3);
}

TEST_F(BuildPlatformTree, LockedPartsStayWhenMovedAloneOrWithTheirGroup) {
  TQGM_PartGroup* Root = Platform->GetRootGroup();
  TQGM_Part* Free = AddCube(Root, 0);
  TQGM_Part* Locked = AddCube(Root->AddGroup(), 20);
  Locked->LockFlags = 1;
  // Cleared after the setup so that the flag reports the moves below and nothing earlier.
  Platform->Changed = false;
  // The lock turns the move into nothing at all: the platform is not even flagged as changed.
  Locked->MoveBy(5, 0, 0);
  EXPECT_FALSE(Platform->Changed);
  // The group passes the move down to its parts, and the lock is honoured part by part, also
  // inside the subgroup.
  Root->MoveBy(1, 2, 3);
  EXPECT_TRUE(Platform->Changed);
  ExpectBox(Free->GetOutbox(), {1, 2, 3}, {11, 12, 13});
  // Row 1, column 3 holds the y translation. The matrix is checked next to the box because the box
  // is cached and the two could drift apart.
  EXPECT_FLOAT_EQ(Free->GetMatrix().GetField(1, 3), 2);
  ExpectBox(Locked->GetOutbox(), {20, 0, 0}, {30, 10, 10});
  EXPECT_FLOAT_EQ(Locked->GetMatrix().GetField(0, 3), 20);
}

TEST_F(BuildPlatformTree, TransformRecomputesBoxesThroughTheWholeGroup) {
  TQGM_PartGroup* Root = Platform->GetRootGroup();
  TQGM_Part* Inner = AddCube(Root->AddGroup(), 0);
  TMMatrix Scale = TMMatrix::CreateScaling(2, 1, 1);
  // Reaches the part through the subgroup. Scaling x by 2 about the origin turns 0..10 into 0..20
  // and doubles the volume of 1000.
  Root->Transform(&Scale);
  ExpectBox(Inner->GetOutbox(), {0, 0, 0}, {20, 10, 10});
  EXPECT_NEAR(Inner->GetVolume(), 2000, 1e-2);
  EXPECT_THROW(Root->Transform(nullptr), EAssertionFailed);
}

// The caches follow every change of the matrix, however the changes mix
// with reads: a move after a new matrix lands on the new matrix's box.
TEST_F(BuildPlatformTree, BoxesAndVolumesFollowEveryMatrixChange) {
  TQGM_Part* Part = AddCube(Platform->GetRootGroup(), 0);
  const TMMatrix Stretched = TMMatrix::CreateScaling(1, 3, 1);
  Part->SetMatrix(&Stretched);
  // No read lies between the new matrix and this move, so the old box must not simply be shifted.
  // The right result is the stretched box, y 0..30, moved to x 5..15.
  Part->MoveBy(5, 0, 0);
  ExpectBox(Part->GetOutbox(), {5, 0, 0}, {15, 30, 10});
  EXPECT_NEAR(Part->GetCentre()[1], 15, 1e-4);
  EXPECT_NEAR(Part->GetVolume(), 3000, 1e-2);
  Part->MoveBy(0, 0, 2);  // on a box already read
  ExpectBox(Part->GetOutbox(), {5, 0, 2}, {15, 30, 12});
  const TMMatrix Moved = TMMatrix::CreateTranslation(-10, 0, 0);
  Part->SetMatrix(&Moved);
  // The stretch went with the old matrix: six faces of 10 * 10 give 600 again.
  EXPECT_NEAR(Part->GetArea(), 600, 1e-2);
  ExpectBox(Part->GetOutbox(), {-10, 0, 0}, {0, 10, 10});
  // Applied after the existing translation, so x -10..0 becomes -20..0. In the opposite order the
  // result would be -10..10.
  Part->ApplyMatrix(TMMatrix::CreateScaling(2, 1, 1));
  ExpectBox(Part->GetOutbox(), {-20, 0, 0}, {0, 10, 10});
  EXPECT_NEAR(Part->GetVolume(), 2000, 1e-2);
}

TEST_F(BuildPlatformTree, PropertiesInheritByLevel) {
  TQGM_PartGroup* Group = Platform->GetRootGroup()->AddGroup();
  TQGM_Part* Part = AddCube(Group, 0);
  // Property 1 is the colour. The group has none yet, so the entry is created here, at level 0.
  auto* GroupColour = static_cast<TPropertyEntryColor*>(Group->Properties.GetOrCreate(1));
  GroupColour->Color = 0x0000FF;
  EXPECT_EQ(Part->GetColor(), 0x112233);  // all levels 0: own wins
  GroupColour->Level = 1;
  EXPECT_EQ(Part->GetColor(), 0x0000FF);  // higher level wins
  // Both entries are at level 1 now, and with equal levels the part's own colour wins again.
  Part->Properties.Find(1)->Level = 1;
  EXPECT_EQ(Part->GetColor(), 0x112233);
  GroupColour->Level = 2;
  EXPECT_EQ(Part->GetColor(), 0x0000FF);  // level 2 always wins
  // An id without a property type yields null, so callers have to check the result.
  EXPECT_EQ(Part->Properties.GetOrCreate(9), nullptr);
  // For a property that exists, the same entry comes back and is not replaced.
  EXPECT_EQ(Part->Properties.GetOrCreate(1), Part->Properties.Find(1));
}

TEST_F(BuildPlatformTree, PartWithoutColourAnywhereIsGrey) {
  TQGM_PlatformHandler Own;
  TQGM_BuildPlatform* P = Own.GetPlatform(nullptr);
  // Built directly instead of through AddPart, so no colour is set on the part, and its group has
  // none either. It is declared after the handler, so it is destroyed before the platform it
  // points to.
  TQGM_Part Loose(P->GetRootGroup(), Cube, nullptr, false, nullptr);
  EXPECT_EQ(Loose.GetColor(), 0x808080);
  EXPECT_THROW(TQGM_Part(nullptr, Cube, nullptr, false, nullptr), EAssertionFailed);
  EXPECT_THROW(P->GetRootGroup()->AddPart(nullptr, "", 0, true, nullptr, nullptr), EAssertionFailed);
}

TEST_F(BuildPlatformTree, RigidGroupIsTheOutermostOne) {
  TQGM_PartGroup* Root = Platform->GetRootGroup();
  TQGM_PartGroup* Outer = Root->AddGroup();
  TQGM_PartGroup* Inner = Outer->AddGroup();
  TQGM_Part* Part = AddCube(Inner, 0);
  // Without a rigid group on the way up the answer is null.
  EXPECT_EQ(Part->GetRigidGroup(), nullptr);
  Inner->Rigid = true;
  EXPECT_EQ(Part->GetRigidGroup(), Inner);
  Outer->Rigid = true;
  // The search does not stop at the nearest rigid group, since an outer one moves the inner one
  // along with it.
  EXPECT_EQ(Part->GetRigidGroup(), Outer);
  Root->Rigid = true;  // the root never counts
  EXPECT_EQ(Part->GetRigidGroup(), Outer);
}

TEST_F(BuildPlatformTree, PartsOutboxFallsBackToAllPartsWhenNoneIsMarked) {
  ExpectBox(Platform->GetPartsOutbox(false, false), {0, 0, 0}, {0, 0, 0});
  TQGM_PartGroup* Root = Platform->GetRootGroup();
  AddCube(Root, 0);
  TQGM_Part* Far = AddCube(Root, 40);
  // The first argument restricts the box to marked parts. None is marked yet, so both parts count:
  // 0..10 and 40..50 give 0..50.
  ExpectBox(Platform->GetPartsOutbox(true, false), {0, 0, 0}, {50, 10, 10});
  Far->Marked = true;
  ExpectBox(Platform->GetPartsOutbox(true, false), {40, 0, 0}, {50, 10, 10});
  Far->Packable = false;
  // The second argument leaves out parts that are not packable, so the far cube drops out even
  // though it is marked.
  ExpectBox(Platform->GetPartsOutbox(false, true), {0, 0, 0}, {10, 10, 10});
  EXPECT_EQ(Root->CountMarkedParts(), 1);
}

TEST_F(BuildPlatformTree, MeshOutboxComesFromTheCacheUntilTheMatrixMoves) {
  TQGM_Part* Part = AddCube(Platform->GetRootGroup(), 0);
  // The first call computes the box and stores it under the part's UUID together with the matrix.
  ExpectBox(Platform->GetMeshOutbox(false), {0, 0, 0}, {10, 10, 10});
  TQGM_MeshOutboxCache& Cache = Platform->GetMeshOutboxCache();
  ASSERT_EQ(Cache.Count(), 1);
  // A planted box shows which answers come from the cache.
  TOutbox Planted{};
  Planted.Upper[0] = Planted.Upper[1] = Planted.Upper[2] = 1;
  // Stored under the same UUID and matrix, this box takes the place of the computed one. It is
  // deliberately wrong, so a result of 0..1 can only have come from the cache.
  Cache.Store(Part->GetUUID(), &Part->GetMatrix(), Planted);
  ExpectBox(Platform->GetMeshOutbox(false), {0, 0, 0}, {1, 1, 1});
  TMMatrix Nudged = Part->GetMatrix();
  // A shift of 2e-6 is enough for the stored matrix to count as different, and the lookup misses.
  Nudged.SetField(0, 3, 2e-6f);
  EXPECT_EQ(Cache.Lookup(Part->GetUUID(), &Nudged), nullptr);
  Part->SetMatrix(&Nudged);
  // The upper corner of 10 instead of the planted 1 proves the recomputation; the shift itself is
  // below the tolerance of ExpectBox.
  ExpectBox(Platform->GetMeshOutbox(false), {2e-6f, 0, 0}, {10, 10, 10});
  // The new box replaced the stale one, so the cache does not grow as a part moves.
  EXPECT_EQ(Cache.Count(), 1);
  ExpectBox(Platform->GetMeshOutbox(true), {0, 0, 0}, {0, 0, 0});
}

TEST_F(BuildPlatformTree, ContainerGetsOneColouredEntryPerPart) {
  TQGM_PartGroup* Root = Platform->GetRootGroup();
  AddCube(Root, 0);
  TQGM_Part* Inner = AddCube(Root->AddGroup(), 20);
  auto Container = TMeshContainer::Create();
  Root->AddToMeshContainer(Container.get());
  // Stops the test on a wrong count, because the entry is used right after.
  ASSERT_EQ(Container->GetEntryCount(), 2);
  TMeshContainerEntry* First = Container->GetEntry(0);  // subgroups come first
  EXPECT_TRUE(First->GetUUID()->Equals(Inner->GetUUID()));
  EXPECT_EQ(First->GetColor(), 0x112233);
  // The entry carries the part's placement, here the x translation of 20.
  EXPECT_FLOAT_EQ(First->GetMatrix().GetField(0, 3), 20);
  EXPECT_THROW(Root->AddToMeshContainer(nullptr), EAssertionFailed);
}

}  // namespace

namespace {

TEST(BuildPlatformLights, TheThreeAxisLightsTakeTheSliceColours) {
  TQGM_PlatformHandler Handler;
  const TQGM_BuildPlatform* Platform = Handler.GetPlatform(nullptr);
  for (int I = 0; I < 3; ++I) {
    // Copied into a plain variable first: EXPECT_EQ takes references, and a field of a packed
    // record may not be aligned for one.
    const int Kind = Platform->Lights[I].KindFlag;
    EXPECT_EQ(Kind, 1);
    for (int C = 0; C < 3; ++C) {
      const double Direction = Platform->Lights[I].Position[C];  // packed record: read by value
      EXPECT_EQ(Direction, C == I ? -1.0 : 0.0);
    }
  }
  // "slices_x" 0xE88517: red 0x17 in the low byte.
  const float Red = Platform->Lights[0].Colour[0];
  // The colour has blue in the high byte, so 0xE8 / 255 is about 0.91, while the red 0x17 / 255 is
  // about 0.09.
  const float Blue = Platform->Lights[0].Colour[2];
  EXPECT_NEAR(Red, 0x17 / 255.0, 1e-6);
  EXPECT_NEAR(Blue, 0xE8 / 255.0, 1e-6);
  // The slot after the three axis lights is switched off.
  const int Off = Platform->Lights[3].KindFlag;
  EXPECT_EQ(Off, 0);
}

}  // namespace
