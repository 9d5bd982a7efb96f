// Monte-Carlo platform, items, groups and their shifters on build-platform
// parts made of 10 mm cubes in a 256 x 256 x 100 region.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "../orientation/orientation_test_support.h"
#include "Unit_MonteCarloPackerGroup.h"
#include "Unit_MonteCarloPackerGroupShifter.h"
#include "Unit_MonteCarloPackerItem.h"
#include "Unit_MonteCarloPackerItemShifter.h"
#include "Unit_MonteCarloPackerPlatform.h"
#include "Unit_QGM_MeshTree.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

namespace {

constexpr const char* kFactorText = "Cannot change VoxelSizeFactor while items are checked in.";

class MonteCarloRun : public ::testing::Test {
 protected:
  MonteCarloRun() : Manager(TQGM_MeshManager::Create(true)) {
    Cube = Manager->AddMesh(BoxMesh({0, 0, 0}, {10, 10, 10}), nullptr, false);
    Cube->AddRef();
    Build = Handler.GetPlatform(TUUID::CreateNew().get());
  }
  ~MonteCarloRun() override {
    Run.reset();
    Cube->Release();
  }

  // A cube with its minimum corner at (X, Y, Z), not turned by the packer.
  TQGM_Part* Add(float X, float Y, float Z = 0, TQGM_PartGroup* Group = nullptr) {
    TMMatrix m = TMMatrix::CreateTranslation(X, Y, Z);
    TQGM_PartGroup* g = Group != nullptr ? Group : Build->GetRootGroup();
    TQGM_Part* part = g->AddPart(Cube, "cube", 0x112233, true, nullptr, &m);
    part->PackingOptions.Rotate = proForbidden;
    return part;
  }

  static TMonteCarloPackerParameters Params(std::int32_t Quality, float Distance, bool Keep) {
    TMonteCarloPackerParameters p;
    p.PlatformHeight = 100;
    p.PackingRegion = TOutbox{{0, 0, 0, 1}, {256, 256, 100, 1}};
    p.PackQuality = Quality;
    p.Distance = Distance;
    p.KeepPlacedItems = Keep;
    return p;
  }

  // A run over Parts, or over every part when none are given.
  TMonteCarloPackerPlatform& Make(const TMonteCarloPackerParameters& P, std::vector<TQGM_Part*> Parts = {}) {
    std::vector<TQGM_Part*> parts = std::move(Parts);
    if (parts.empty())
      for (std::int32_t i = 0; i < Build->GetPartCount(); ++i) parts.push_back(Build->GetPart(i));
    Run = std::make_unique<TMonteCarloPackerPlatform>(parts, nullptr);
    Run->SetParameters(P);
    return *Run;
  }

  TMonteCarloPackerItem& Item(std::int32_t I) { return *Run->GetMonteCarloItem(I); }

  std::set<std::int32_t> RasterIds() {
    std::set<std::int32_t> ids;
    TMonteCarloPackerRaster* raster = Run->GetMonteCarloRaster();
    for (std::int32_t l = 0; l < raster->GetVoxelCount(); ++l) ids.insert(raster->GetCell(l));
    return ids;
  }

  std::unique_ptr<TQGM_MeshManager> Manager;
  TQGM_MeshManagerEntry* Cube = nullptr;
  TQGM_PlatformHandler Handler;
  TQGM_BuildPlatform* Build = nullptr;
  std::unique_ptr<TMonteCarloPackerPlatform> Run;
};

}  // namespace

TEST_F(MonteCarloRun, ParametersFactorAndAttachment) {
  TQGM_Part* floor = Add(20, 20, 30);
  TQGM_Part* top = Add(50, 20, 30);
  floor->PackingOptions.AttachedTo = paFloor;
  top->PackingOptions.AttachedTo = paTop;
  TMonteCarloPackerParameters p = Params(0, 2, true);
  p.PackingRegion.Lower[2] = 5;
  TMonteCarloPackerPlatform& run = Make(p);
  EXPECT_FLOAT_EQ(run.GetVoxelSize(), 2.0f);
  EXPECT_FLOAT_EQ(run.GetHalfDistance(), 1.0f);
  EXPECT_EQ(run.GetFailureLevel(), 2);
  run.SetFailureLevel(1);
  EXPECT_EQ(run.GetFailureLevel(), 2);
  for (std::int32_t n : {0, -2, 1}) {
    run.SetVoxelSizeFactor(n);
    EXPECT_EQ(run.GetVoxelSizeFactor(), 1) << n;
  }
  run.SetVoxelSizeFactor(3);
  EXPECT_FLOAT_EQ(run.GetEffectiveVoxelSize(), 6.0f);
  run.SetVoxelSizeFactor(1);

  EXPECT_NEAR(Item(0).GetShifter()->GetOutbox().Lower[2], 5.0f, 1e-4f);
  const float topZ = Item(1).GetShifter()->GetOutbox().Upper[2];
  EXPECT_LT(topZ, 100.0f);
  EXPECT_NEAR(topZ, 100.0f * 0.99999994f, 2e-5f);
}

TEST_F(MonteCarloRun, RegionWithoutAreaMakesItemsNotPackable) {
  Add(20, 20);
  Add(50, 20);
  TMonteCarloPackerParameters p = Params(0, 2, false);
  p.PackingRegion.Upper[0] = p.PackingRegion.Lower[0];  // walls meeting in the middle
  TMonteCarloPackerPlatform& run = Make(p);
  run.VoxelizeAll();
  EXPECT_EQ(run.CountState(psNotPackable), 2);
  EXPECT_FALSE(Item(0).IsVoxelised());
  EXPECT_EQ(run.GetActiveItemCount(), 0);
}

TEST_F(MonteCarloRun, AnalysisOfFixedAndKeptItems) {
  struct TCase {
    float X;
    bool Marked;
    TPackingRestriction Restriction;
    bool Keep;
    TPackingState State;
    bool Fixed;
    bool Inside;
  };
  const TCase cases[] = {
      {20, true, prNoRestriction, false, psIndefinite, true, false},  // marked, inside
      {-5, true, prNoRestriction, false, psColliding, true, false},   // marked, partly outside
      {-50, true, prNoRestriction, false, psExcluded, true, false},   // marked, wholly outside
      {-5, false, prLocked, false, psIndefinite, true, false},        // locked: may overlap
      {-5, false, prNoRestriction, false, psIndefinite, false, false},
      {20, false, prNoRestriction, true, psIndefinite, false, true},  // kept in place
      {-5, false, prNoRestriction, true, psColliding, false, true},   // kept, partly outside
      {-50, false, prNoRestriction, true, psIndefinite, false, false},
  };
  for (const TCase& c : cases) {
    Run.reset();
    TQGM_Part* part = Add(c.X, 20);
    part->Marked = c.Marked;
    part->PackingOptions.Restriction = c.Restriction;
    TMonteCarloPackerParameters p = Params(0, 2, c.Keep);
    p.KeepMarkedParts = true;
    Make(p, {part});
    Item(0).Analyse();
    EXPECT_EQ(Item(0).GetState(), c.State) << "x " << c.X;
    EXPECT_EQ(Item(0).IsFixedFlag(), c.Fixed) << "x " << c.X;
    EXPECT_EQ(Item(0).IsInsideFlag(), c.Inside) << "x " << c.X;
  }
}

TEST_F(MonteCarloRun, RotationModeAndStates) {
  Add(20, 20)->PackingOptions.Rotate = proDefault;
  Add(50, 20);
  TMonteCarloPackerParameters p = Params(0, 2, true);
  p.DefaultRotation = proZAxis;
  TMonteCarloPackerPlatform& run = Make(p);
  EXPECT_EQ(Item(0).GetRotationMode(), proZAxis);
  EXPECT_EQ(Item(1).GetRotationMode(), proForbidden);

  run.VoxelizeAll();
  ASSERT_TRUE(run.CheckInAll());
  EXPECT_EQ(RasterIds(), (std::set<std::int32_t>{-1, 0, 1}));
  run.Measure();
  ASSERT_FALSE(run.IsVolumeDirty());

  // Leaving the active states checks the item out and frees its cells.
  Item(0).SetState(psLeftover);
  EXPECT_FALSE(Item(0).IsCheckedIn());
  EXPECT_TRUE(run.IsVolumeDirty());
  EXPECT_EQ(RasterIds(), (std::set<std::int32_t>{-1, 1}));
  Item(0).SetState(psPacked);
  EXPECT_TRUE(Item(0).IsActive());
  EXPECT_FALSE(Item(0).IsCheckedIn());
  EXPECT_EQ(run.CountState(psPacked), 1);
  EXPECT_EQ(run.CountIndefiniteParts(), 1);
}

TEST_F(MonteCarloRun, JoiningItemsAndGroups) {
  TQGM_PartGroup* rigid = Build->GetRootGroup()->AddGroup();
  rigid->Rigid = true;
  Add(20, 20, 0, rigid);
  Add(40, 20, 0, rigid);
  Add(60, 20);
  Add(80, 20);
  Add(100, 20);
  TMonteCarloPackerPlatform& run = Make(Params(0, 2, true));

  // The rigid part group became one Monte-Carlo group.
  TMonteCarloPackerGroup* group = Item(0).GetMemberHelper()->Group();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Kind(), gkRigid);
  EXPECT_EQ(Item(1).GetMemberHelper()->Group(), group);
  EXPECT_EQ(Item(0).GetShifter(), group->GetShifter());
  EXPECT_EQ(Item(0).GetShifter(), Item(1).GetShifter());
  EXPECT_NE(Item(0).GetItemShifter(), Item(0).GetShifter());
  EXPECT_TRUE(Item(0).ContainsIndex(1));
  EXPECT_FALSE(Item(0).ContainsIndex(2));
  EXPECT_EQ(group->Indices(), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(MessageOf([&] { group->JoinWith(2); }), "Group kinds are incompartible");

  // Joining itself or nothing does nothing.
  Item(2).JoinWith(2);
  Item(2).JoinWith(-1);
  EXPECT_EQ(Item(2).GetMemberHelper()->Group(), nullptr);

  run.VoxelizeAll();
  ASSERT_TRUE(run.CheckInAll());
  // Two loose items join; a rigid group joins them as a whole.
  Item(3).JoinWith(2);
  TMonteCarloPackerGroup* joined = Item(3).GetMemberHelper()->GetTopGroup();
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->Kind(), gkJoined);
  Item(0).JoinWith(3);
  EXPECT_EQ(Item(0).GetMemberHelper()->GetTopGroup(), joined);
  EXPECT_EQ(joined->Indices(), (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(Item(1).ContainsIndex(2));  // answered by the outermost group
  Item(1).SetState(psPacked);             // every member of the outermost group
  EXPECT_EQ(run.CountState(psPacked), 4);

  // A transient group wraps the outermost group; its members cannot join
  // anything else, others join it.
  Item(0).MakeTransientGroup();
  EXPECT_TRUE(Item(0).IsInTransientGroup());
  EXPECT_FALSE(Item(0).OwnsTransientGroup());
  EXPECT_TRUE(joined->OwnsTransientGroup());
  EXPECT_TRUE(joined->IsTransientRoot());
  EXPECT_EQ(MessageOf([&] { Item(0).JoinWith(4); }), "Wrong transient grouping detected");
  Item(4).JoinWith(0);
  EXPECT_TRUE(Item(0).ContainsIndex(4));
  EXPECT_EQ(Item(4).GetShifter(), Item(0).GetShifter());
  joined->DissolveTransientGroup();
  EXPECT_EQ(Item(0).GetMemberHelper()->GetTopGroup(), joined);
  EXPECT_EQ(Item(4).GetMemberHelper()->Group(), nullptr);
  EXPECT_FALSE(Item(0).ContainsIndex(4));

  // Checking out leaves the joined group; the rigid one stays.
  run.CheckOutAll();
  EXPECT_EQ(Item(2).GetMemberHelper()->Group(), nullptr);
  EXPECT_EQ(Item(3).GetMemberHelper()->Group(), nullptr);
  EXPECT_EQ(Item(0).GetMemberHelper()->GetTopGroup(), group);
}

TEST_F(MonteCarloRun, EmptyGroupAnswersInactive) {
  Add(20, 20);
  Make(Params(0, 2, true));
  TMonteCarloPackerGroupMemberHelper* link = Item(0).GetMemberHelper();
  auto group = std::make_unique<TMonteCarloPackerGroup>(gkJoined, link);
  EXPECT_EQ(group->GetMemberCount(), 1);
  group->RemoveMember(link);
  EXPECT_EQ(link->Group(), nullptr);
  EXPECT_EQ(group->GetMemberCount(), 0);
  EXPECT_FALSE(group->IsActive());
  EXPECT_FALSE(group->IsVoxelised());
  EXPECT_FALSE(group->IsCheckedIn());
  EXPECT_EQ(group->GetPlatform(), nullptr);
  EXPECT_EQ(group->GetShifter()->GetPlacedMesh(), nullptr);
}

TEST_F(MonteCarloRun, ItemStepsIntoAWallAndRecordsIt) {
  Add(20, 20);
  TMonteCarloPackerPlatform& run = Make(Params(0, 2, true));
  run.SetCheckNeighbours(true);
  run.VoxelizeAll();
  ASSERT_TRUE(run.CheckInAll());
  TMonteCarloPackerItemShifter& s = *Item(0).GetItemShifter();
  // Along z the raster ends at the item: the wall is right there.
  EXPECT_EQ(s.ShiftAxis(2, 3, 0), 0);
  const TNeighbor* wall = s.GetNeighbour(2, +1, 0);
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->FItemId, -22);
  EXPECT_EQ(s.GetNeighbourCount(2, 0), 0);
  EXPECT_EQ(s.GetFailedShiftLevel(2, 0), -1);

  const std::int32_t moved = s.ShiftAxis(0, -100, 0);
  EXPECT_LT(moved, 0);
  EXPECT_GT(moved, -100);
  ASSERT_NE(s.GetNeighbour(0, -1, 0), nullptr);
  EXPECT_EQ(s.GetNeighbour(0, -1, 0)->FItemId, -10);
  EXPECT_NO_THROW(run.CheckAllNeighbours());
  // At the failure level the wall marks the direction as failed.
  EXPECT_EQ(s.ShiftAxis(0, -1, run.GetFailureLevel()), 0);
  EXPECT_EQ(s.GetFailedShiftLevel(0, -1), run.GetFailureLevel());
  EXPECT_FALSE(s.CanPush(0, -1, run.GetFailureLevel()));

  // The mesh follows the voxels: the box lies at the region's low x wall
  // (at most a voxel away); a kept item is placed, so its part follows.
  run.FlushShifters(true);
  const TOutbox box = Item(0).GetPart()->GetOutbox();
  EXPECT_GE(box.Lower[0], -1e-3f);
  EXPECT_LE(box.Lower[0], 2.0f + 1e-3f);
  EXPECT_NEAR(box.Upper[0] - box.Lower[0], 10.0f, 1e-3f);
}

TEST_F(MonteCarloRun, RasterStepsMoveSeveralItemVoxels) {
  Add(20, 20);
  TMonteCarloPackerPlatform& run = Make(Params(8, 2, true));
  ASSERT_FLOAT_EQ(run.GetVoxelSize(), 0.5f);
  run.VoxelizeAll();
  run.SetVoxelSizeFactor(4);
  ASSERT_TRUE(run.CheckInAll());
  EXPECT_EQ(MessageOf([&] { run.SetVoxelSizeFactor(2); }), kFactorText);
  TMonteCarloPackerItemShifter& s = *Item(0).GetItemShifter();
  EXPECT_EQ(s.VoxelRatio(), 4);
  const TVector3i before = Item(0).GetVoxelList()->GetVoxelizedSpace()->Origin();
  s.MoveVoxels(0, 1);
  const TVector3i after = Item(0).GetVoxelList()->GetVoxelizedSpace()->Origin();
  EXPECT_EQ(after[0] - before[0], 4);
  EXPECT_TRUE(s.IsMeshBehind());
  run.CheckOutAll();
  run.SetVoxelSizeFactor(2);
  EXPECT_EQ(run.GetVoxelSizeFactor(), 2);
}

TEST_F(MonteCarloRun, GroupStepsAllOrNothing) {
  TQGM_PartGroup* rigid = Build->GetRootGroup()->AddGroup();
  rigid->Rigid = true;
  Add(20, 20, 0, rigid);
  Add(40, 20, 0, rigid);
  Add(60, 20, 0, rigid);
  Add(60, 32);  // shells touching the third member's from +y
  TMonteCarloPackerPlatform& run = Make(Params(0, 2, true));
  run.SetCheckNeighbours(true);
  run.VoxelizeAll();
  ASSERT_TRUE(run.CheckInAll());
  ASSERT_EQ(Item(3).GetMemberHelper()->Group(), nullptr);  // no overlap joined it

  auto* g = dynamic_cast<TMonteCarloPackerGroupShifter*>(Item(0).GetShifter());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetItemCount(), 3);
  // The third member refuses: nobody keeps a prepared step.
  EXPECT_FALSE(g->PrepareStep(1, +1));
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_FALSE(Item(i).GetItemShifter()->HasPendingStep()) << i;
  g->UpdateNeighbours();  // takes the hit into the records
  EXPECT_TRUE(g->PrepareStep(1, -1));
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(Item(i).GetItemShifter()->HasPendingStep()) << i;
  g->CancelStep();

  // A level-0 shift towards the neighbour achieves nothing and records the
  // contact once for the group, on both sides.
  EXPECT_EQ(g->ShiftAxis(1, 3, 0), 0);
  ASSERT_EQ(g->GetNeighbourCount(1, +1), 1);
  EXPECT_EQ(g->GetNeighbour(1, +1, 0)->FItemId, 3);
  EXPECT_EQ(g->GetNeighbour(1, +1, 1), nullptr);
  EXPECT_EQ(Item(3).GetItemShifter()->GetNeighbourCount(1, -1), 1);
  EXPECT_EQ(g->ShiftAxis(1, 3, 0), 0);
  EXPECT_NO_THROW(run.CheckAllNeighbours());

  // Moving away drops the contact from both lists.
  EXPECT_EQ(g->ShiftAxis(1, -2, 0), -2);
  EXPECT_EQ(g->GetNeighbourCount(1, +1), 0);
  EXPECT_EQ(Item(3).GetItemShifter()->GetNeighbourCount(1, -1), 0);
  EXPECT_NO_THROW(run.CheckAllNeighbours());
}

TEST_F(MonteCarloRun, TwoCubesShiftedTogetherStayApart) {
  Add(20, 20);
  Add(60, 20);  // 30 mm apart
  TMonteCarloPackerPlatform& run = Make(Params(0, 2, true));
  run.SetCheckNeighbours(true);
  std::int32_t changes = 0;
  run.OnChange = [&] { ++changes; };
  run.VoxelizeAll();
  EXPECT_FLOAT_EQ(run.GetVoxelSize(), 2.0f);
  ASSERT_TRUE(run.CheckInAll());
  EXPECT_EQ(RasterIds(), (std::set<std::int32_t>{-1, 0, 1}));
  EXPECT_EQ(MessageOf([&] { run.SetVoxelSizeFactor(2); }), kFactorText);

  const std::int32_t before = changes;
  const float h = run.Measure();
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(run.Measure(), h);
  EXPECT_EQ(changes, before + 1);
  EXPECT_GT(run.GetFillRatio(), 0.0f);

  TMonteCarloPackerShifter* s = Item(0).GetShifter();
  std::int32_t moved = 0;
  ASSERT_NO_THROW(moved = s->ShiftAxis(0, 30, run.GetFailureLevel()));
  EXPECT_GT(moved, 0);
  EXPECT_NO_THROW(run.CheckAllNeighbours());
  EXPECT_EQ(RasterIds(), (std::set<std::int32_t>{-1, 0, 1}));

  // The mover slides its neighbour aside or stops at it: either way the
  // meshes keep at least the distance (less one voxel of rounding).
  const TOutbox a = Item(0).GetItemShifter()->GetOutbox();
  const TOutbox b = Item(1).GetItemShifter()->GetOutbox();
  float gap = -1e9f;
  for (int k = 0; k < 2; ++k) gap = std::max({gap, b.Lower[k] - a.Upper[k], a.Lower[k] - b.Upper[k]});
  EXPECT_GE(gap, 2.0f - 2.0f - 1e-3f);
  EXPECT_GT(a.Lower[0], 20.0f);
}

TEST_F(MonteCarloRun, FirstPlacementOfItemsThatAreNotKept) {
  Add(120, 140, 20);
  TQGM_Part* big = Add(0, 0);
  TMMatrix m = TMMatrix::CreateScaling(30, 1, 1);  // 300 mm long: wider than the region
  big->SetMatrix(&m);
  TMonteCarloPackerPlatform& run = Make(Params(0, 2, false));
  run.VoxelizeAll();
  EXPECT_EQ(Item(1).GetState(), psNotPackable);
  EXPECT_FALSE(Item(1).IsVoxelised());

  // Initialised, waiting for the initial placement: its voxels start at the
  // working box origin, its mesh near the region's minimum corner.
  TMonteCarloPackerItemShifter& s = *Item(0).GetItemShifter();
  EXPECT_TRUE(s.IsPlacementInitialised());
  EXPECT_FALSE(s.IsPlaced());
  const TOutbox voxels = Item(0).GetVoxelOutbox();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(voxels.Lower[k], 0.0f) << k;
  ASSERT_TRUE(run.CheckInAll());
  run.FlushShifters(true);
  EXPECT_FLOAT_EQ(Item(0).GetPart()->GetOutbox().Lower[0], 120.0f);  // not placed: not written
  s.SetPlaced(true);
  run.FlushShifters(true);
  const TOutbox box = Item(0).GetPart()->GetOutbox();
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(box.Lower[k], -1e-3f) << k;
    EXPECT_LE(box.Lower[k], 4.0f) << k;
    EXPECT_NEAR(box.Upper[k] - box.Lower[k], 10.0f, 1e-3f) << k;
  }
  EXPECT_FALSE(s.IsPartBehind());
}

TEST_F(MonteCarloRun, GroupMeshTurnsAboutOnePivot) {
  TQGM_PartGroup* rigid = Build->GetRootGroup()->AddGroup();
  rigid->Rigid = true;
  Add(20, 20, 0, rigid)->PackingOptions.Rotate = proZAxis;
  Add(40, 20, 0, rigid);
  Make(Params(0, 2, true));
  TMonteCarloPackerShifter* g = Item(0).GetShifter();
  EXPECT_EQ(Item(0).GetRotationMode(), proForbidden);  // the strictest member wins
  TQGM_PlacedMesh* combined = g->GetPlacedMesh();
  ASSERT_NE(combined, nullptr);
  TOutbox box;
  combined->GetOutbox(box);
  EXPECT_NEAR(box.Lower[0], 20.0f, 1e-4f);
  EXPECT_NEAR(box.Upper[0], 50.0f, 1e-4f);
  // Forbidden: nothing turns, the combined mesh stays until a turn applies.
  g->ApplyRotationMode();
  EXPECT_EQ(g->GetOutbox().Lower[0], 20.0f);
  EXPECT_NEAR(Item(1).GetItemShifter()->GetOutbox().Lower[0], 40.0f, 1e-4f);
}
