// Packed platform and items: exclusion, voxelising with progress and
// cancellation, check-in into the platform raster, collisions, boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "../orientation/orientation_test_support.h"
#include "Unit_PackedPlatform.h"
#include "Unit_QGM_MeshTree.h"
#include "Unit_QMS_ModuleOptionMeshContainer.h"

namespace {

// A build platform whose parts share a 0.5..9.5 cube mesh or an empty one.
class PackedPlatform : public ::testing::Test {
 protected:
  PackedPlatform() : Manager(TQGM_MeshManager::Create(true)) {
    Cube = Manager->AddMesh(BoxMesh({0.5f, 0.5f, 0.5f}, {9.5f, 9.5f, 9.5f}), nullptr, false);
    Cube->AddRef();
    Empty = Manager->AddMesh(std::make_unique<TQGM_BasicMesh>(), nullptr, false);
    Empty->AddRef();
    Platform = Handler.GetPlatform(TUUID::CreateNew().get());
  }
  ~PackedPlatform() override {
    Cube->Release();
    Empty->Release();
  }
  TQGM_Part* Add(TQGM_MeshManagerEntry* Entry, float X, float Y = 0) {
    TMMatrix M = TMMatrix::CreateTranslation(X, Y, 0);
    return Platform->GetRootGroup()->AddPart(Entry, "part", 0x112233, true, nullptr, &M);
  }

  std::unique_ptr<TQGM_MeshManager> Manager;
  TQGM_MeshManagerEntry* Cube = nullptr;
  TQGM_MeshManagerEntry* Empty = nullptr;
  TQGM_PlatformHandler Handler;
  TQGM_BuildPlatform* Platform = nullptr;
};

void ExpectPackedBox(const TOutbox& Box, const TVector3f& Lo, const TVector3f& Hi) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(Box.Lower[a], Lo[a], 1e-4) << "axis " << a;
    EXPECT_NEAR(Box.Upper[a], Hi[a], 1e-4) << "axis " << a;
  }
}

}  // namespace

TEST_F(PackedPlatform, ExcludedPartsAreNeverVoxelisedNorCheckedIn) {
  TQGM_Part* a = Add(Cube, 0);
  TQGM_Part* faceless = Add(Empty, 50);
  TQGM_Part* unpackable = Add(Cube, 100);
  unpackable->Packable = false;
  TQGM_Part* b = Add(Cube, 20);
  TQGM_Part* nan = Add(Cube, 40);
  TMMatrix bad = TMMatrix::CreateTranslation(std::numeric_limits<float>::quiet_NaN(), 0, 0);
  nan->SetMatrix(&bad);
  TPackedPlatform platform({a, faceless, unpackable, b, nan});
  ASSERT_EQ(platform.GetItemCount(), 5);
  EXPECT_EQ(platform.GetActiveItemCount(), 2);
  const bool excluded[] = {false, true, true, false, true};
  for (std::int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(platform.GetItem(i)->GetIndex(), i);
    EXPECT_EQ(platform.GetItem(i)->IsExcluded(), excluded[i]) << i;
  }
  EXPECT_EQ(platform.FindItem(b), platform.GetItem(3));
  EXPECT_EQ(platform.FindItem(nullptr), nullptr);

  std::vector<std::vector<std::int32_t>> progress;
  std::int32_t changes = 0;
  platform.OnProgress = [&](std::int32_t p, std::int32_t i, std::int32_t n) { progress.push_back({p, i, n}); };
  platform.OnChange = [&] { ++changes; };
  EXPECT_THROW(platform.VoxelizeAll(), EAssertionFailed);  // no voxel size yet
  platform.SetVoxelSize(1.0f);
  platform.VoxelizeAll();
  EXPECT_TRUE(platform.IsVoxelised());
  EXPECT_EQ(changes, 2);
  for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(platform.GetItem(i)->IsVoxelised(), !excluded[i]) << i;
  EXPECT_EQ(platform.GetItem(0)->GetVoxelList()->Count(), 488);

  ASSERT_TRUE(platform.CheckInAll());
  ASSERT_TRUE(platform.HasRaster());
  TPackedRaster* raster = platform.GetRaster();
  for (std::int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(platform.GetItem(i)->IsCheckedIn(), !excluded[i]) << i;
    if (!excluded[i]) {
      EXPECT_EQ(platform.GetItem(i)->GetRaster(), raster);
    }
  }
  // The cells name the items by index.
  std::int32_t cells[2] = {0, 0};
  for (std::int32_t l = 0; l < raster->GetVoxelCount(); ++l) {
    const std::int16_t c = raster->GetCell(l);
    ASSERT_TRUE(c == -1 || c == 0 || c == 3) << c;
    if (c == 0) ++cells[0];
    if (c == 3) ++cells[1];
  }
  EXPECT_EQ(cells[0], 488);
  EXPECT_EQ(cells[1], 488);
  // Progress: phase 0 and phase 1 once per item, in order.
  ASSERT_EQ(progress.size(), 10u);
  for (std::int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(progress[static_cast<std::size_t>(i)], (std::vector<std::int32_t>{0, i, 5}));
    EXPECT_EQ(progress[static_cast<std::size_t>(5 + i)], (std::vector<std::int32_t>{1, i, 5}));
  }
  // The union box of the active items' voxels.
  ExpectPackedBox(platform.GetOutbox(0), {0, 0, 0}, {30, 10, 10});

  // A second check-in drops the old raster and checks into a fresh one.
  ASSERT_TRUE(platform.CheckInAll());
  EXPECT_EQ(platform.GetItem(0)->GetRaster(), platform.GetRaster());
  platform.CheckOutAll();
  EXPECT_FALSE(platform.HasRaster());
  EXPECT_FALSE(platform.GetItem(0)->IsCheckedIn());
}

TEST_F(PackedPlatform, OverlappingItemStaysCheckedOut) {
  TQGM_Part* a = Add(Cube, 0);
  TQGM_Part* b = Add(Cube, 5);
  TQGM_Part* c = Add(Cube, 0, 20);
  TPackedPlatform platform({a, b, c});
  platform.SetVoxelSize(1.0f);
  platform.VoxelizeAll();
  EXPECT_FALSE(platform.CheckInAll());
  EXPECT_TRUE(platform.GetItem(0)->IsCheckedIn());
  EXPECT_FALSE(platform.GetItem(1)->IsCheckedIn());
  EXPECT_TRUE(platform.GetItem(2)->IsCheckedIn());
  // The blocked item left no cell behind.
  TPackedRaster* raster = platform.GetRaster();
  for (std::int32_t l = 0; l < raster->GetVoxelCount(); ++l) ASSERT_NE(raster->GetCell(l), 1);
  // Its own check-in reports the blocker.
  EXPECT_EQ(platform.GetItem(1)->CheckIn(raster), 0);
  // Checking an item out with release frees its cells.
  platform.GetItem(2)->CheckOut(true);
  for (std::int32_t l = 0; l < raster->GetVoxelCount(); ++l) ASSERT_NE(raster->GetCell(l), 2);
}

TEST_F(PackedPlatform, CancelStopsVoxelising) {
  TPackedPlatform platform({Add(Cube, 0), Add(Cube, 20), Add(Cube, 40)});
  platform.SetVoxelSize(1.0f);
  platform.OnProgress = [&](std::int32_t, std::int32_t i, std::int32_t) {
    if (i == 0) platform.SetCancelled(true);
  };
  platform.VoxelizeAll();
  EXPECT_FALSE(platform.IsVoxelised());
  EXPECT_TRUE(platform.GetItem(0)->IsVoxelised());
  EXPECT_FALSE(platform.GetItem(1)->IsVoxelised());
  // A new run clears the flag and finishes.
  platform.OnProgress = nullptr;
  platform.VoxelizeAll();
  EXPECT_TRUE(platform.IsVoxelised());
  EXPECT_TRUE(platform.GetItem(2)->IsVoxelised());
}

TEST_F(PackedPlatform, BoxesOfItemsAndPlatforms) {
  TPackedPlatform none({Add(Empty, 0)});
  ExpectPackedBox(none.GetOutbox(0), {0, 0, 0}, {0, 0, 0});
  ExpectPackedBox(none.GetOutbox(2), {0, 0, 0}, {0, 0, 0});

  TQGM_Part* part = Add(Cube, 0.25f);
  TPackedPlatform platform({part});
  TPackedItem* item = platform.GetItem(0);
  // Not voxelised: the part's box, or the voxels of that size it touches.
  ExpectPackedBox(item->GetOutboxAt(0), {0.75f, 0.5f, 0.5f}, {9.75f, 9.5f, 9.5f});
  ExpectPackedBox(item->GetOutboxAt(2), {0, 0, 0}, {10, 10, 10});
  EXPECT_EQ(item->GetVoxelSize(), 0.0f);
  ExpectPackedBox(item->GetVoxelOutbox(), {0, 0, 0}, {0, 0, 0});
  platform.SetVoxelSize(0.5f);
  platform.VoxelizeAll();
  EXPECT_EQ(item->GetVoxelSize(), 0.5f);
  // y and z lie on boundaries from 0.5 to 9.5: the voxel above 9.5 counts.
  ExpectPackedBox(item->GetOutboxAt(0), {0.5f, 0.5f, 0.5f}, {10, 10, 10});
  ExpectPackedBox(item->GetOutboxAt(0.5f), {0.5f, 0.5f, 0.5f}, {10, 10, 10});
  ExpectPackedBox(item->GetOutboxAt(3), {0, 0, 0}, {12, 12, 12});
  ExpectPackedBox(platform.GetOutbox(3), {0, 0, 0}, {12, 12, 12});
}

TEST_F(PackedPlatform, VoxelisingAdjustsThePartMatrix) {
  // The cube mesh 0.5..9.5 moved by 0.5 in x: with voxels of 2 its maximum
  // 10 lies on a boundary and is pulled just below it, so the part spans
  // voxels 0..4 in x, not 0..5.
  TQGM_Part* part = Add(Cube, 0.5f);
  TPackedPlatform platform({part});
  platform.SetVoxelSize(2.0f);
  platform.VoxelizeAll();
  const TMMatrix& m = part->GetMatrix();
  const float tx = m.m[0][3] + m.m[3][0];
  EXPECT_LT(tx, 0.5f);
  EXPECT_GT(tx, 0.5f - 2e-5f);
  EXPECT_LT(part->GetOutbox().Upper[0], 10.0f);
  EXPECT_EQ(platform.GetItem(0)->GetVoxelList()->GetVoxelizedSpace()->Size()[0], 5);
}
