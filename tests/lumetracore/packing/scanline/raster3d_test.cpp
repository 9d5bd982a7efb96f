// Voxel raster: sizes and limits, solid closing by fill and by axis
// visibility, dilation, coarsening, and bad boxes and meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "Unit_Assert.h"
#include "Unit_QGM_Raster3D.h"
#include "scanline_test_support.h"

namespace {

// Counts inner voxels with a value other than 0, so a marker such as 3 counts like a 1. The border
// layer at -1 and Size is left out, which is why tests pair this count with ExpectFreeBorder.
std::int64_t CountOccupied(const TRaster3D& R) {
  std::int64_t n = 0;
  for (std::int32_t x = 0; x < R.SizeX(); ++x)
    for (std::int32_t y = 0; y < R.SizeY(); ++y)
      for (std::int32_t z = 0; z < R.SizeZ(); ++z) n += R.GetValue(x, y, z) != 0;
  return n;
}

// Walks the bordered range, -1 to Size on each axis, and checks the outer shell. A failed
// ASSERT_EQ leaves this helper at the first bad voxel but does not stop the calling test.
void ExpectFreeBorder(const TRaster3D& R) {
  for (std::int32_t x = -1; x <= R.SizeX(); ++x)
    for (std::int32_t y = -1; y <= R.SizeY(); ++y)
      for (std::int32_t z = -1; z <= R.SizeZ(); ++z) {
        // A raster with one inner voxel gives coordinates -1..1, so 26 of the 27 cells count as
        // border.
        const bool Border = x < 0 || y < 0 || z < 0 || x == R.SizeX() || y == R.SizeY() || z == R.SizeZ();
        if (Border) {
          ASSERT_EQ(R.GetValueBordered(x, y, z), 0) << x << " " << y << " " << z;
        }
      }
}

// A speck in the corner voxel; with a box reaching further it leaves a raster
// of free voxels to shape by hand.
std::unique_ptr<TQGM_BasicMesh> Speck() { return BoxMesh({0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}); }

TEST(Raster3D, SizesAndOrigin) {
  struct Case {
    const char* name;
    TOutbox box;
    float voxel;
    std::int32_t origin[3], stored[3];
  };
  // Stored size is last minus first voxel index, plus 1, plus 2 for the border. In the negative
  // corner case x runs from floor(-2.5) = -3 to floor(1.5) = 1, so 5 inner and 7 stored voxels.
  // With half voxels, 2 / 0.5 = 4 gives indices 0..4 and again 7 stored. The second box starts at
  // z = 3, away from the speck, so a mesh outside its box is accepted there.
  const Case Cases[] = {
      {"inside one voxel", MakeBox(0.1f, 0.1f, 0.1f, 0.2f, 0.2f, 0.2f), 1.0f, {0, 0, 0}, {3, 3, 3}},
      {"negative corner", MakeBox(-2.5f, -0.5f, 3.0f, 1.5f, 0.5f, 3.5f), 1.0f, {-3, -1, 3}, {7, 4, 3}},
      {"half voxels", MakeBox(0, 0, 0, 2, 1, 0.4f), 0.5f, {0, 0, 0}, {7, 5, 3}},
  };
  auto Mesh = Speck();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    TRaster3D R(Mesh.get(), nullptr, C.voxel, C.box, 0, false);
    EXPECT_EQ(R.OriginX, C.origin[0]);
    EXPECT_EQ(R.OriginY, C.origin[1]);
    EXPECT_EQ(R.OriginZ, C.origin[2]);
    EXPECT_EQ(R.StoredSizeX, C.stored[0]);
    EXPECT_EQ(R.StoredSizeY, C.stored[1]);
    EXPECT_EQ(R.StoredSizeZ, C.stored[2]);
    // The first factor is widened before multiplying, so the expected product is formed in 64
    // bits.
    EXPECT_EQ(R.VoxelCount, static_cast<std::int64_t>(C.stored[0]) * C.stored[1] * C.stored[2]);
    EXPECT_EQ(R.SizeX(), C.stored[0] - 2);
    ExpectFreeBorder(R);
  }
}

TEST(Raster3D, AccessorsOutsideTheRange) {
  auto Mesh = Speck();
  // The box reaches voxel floor(1.5) = 1, so the inner indices are 0 and 1, and 2 is the first one
  // outside.
  TRaster3D R(Mesh.get(), nullptr, 1.0f, MakeBox(0, 0, 0, 1.5f, 1.5f, 1.5f), 0, false);
  EXPECT_EQ(R.GetValue(0, 0, 0), 1);
  // Indices -1 and 2 exist in storage as border voxels. The bordered reads below prove that these
  // writes did not land there.
  R.SetValue(-1, 0, 0, 7);  // ignored
  R.SetValue(2, 0, 0, 7);   // ignored
  EXPECT_EQ(R.GetValue(-1, 0, 0), 0);
  EXPECT_EQ(R.GetValue(R.SizeX(), 0, 0), 0);
  EXPECT_EQ(R.GetValueBordered(-1, 0, 0), 0);
  EXPECT_EQ(R.GetValueBordered(R.SizeX(), 0, 0), 0);
  // The bordered setter does reach index -1, yet GetValue still reports 0 there because it answers
  // for the inner range alone. Index -2 lies beyond the stored border and reads as 0.
  R.SetValueBordered(-1, 0, 0, 5);
  EXPECT_EQ(R.GetValueBordered(-1, 0, 0), 5);
  EXPECT_EQ(R.GetValue(-1, 0, 0), 0);
  EXPECT_EQ(R.GetValueBordered(-2, 0, 0), 0);
}

TEST(Raster3D, ClosedCubeIsSolidAndTunnelStaysFree) {
  // Closed cube 0.5..8.5: both closings fill it completely.
  auto Cube = BoxMesh({0.5f, 0.5f, 0.5f}, {8.5f, 8.5f, 8.5f});
  // The constructor's last flag picks the closing method: false fills from outside, true uses axis
  // visibility.
  for (bool Axis : {false, true}) {
    SCOPED_TRACE(Axis ? "axis" : "fill");
    TRaster3D R(Cube.get(), nullptr, 1.0f, MeshBox(*Cube), 0, Axis);
    EXPECT_EQ(R.SizeX(), 9);
    // The cube touches voxels 0..8 on each axis. Its shell alone would be 729 - 343 = 386 voxels,
    // so 729 shows that the inside was closed too.
    EXPECT_EQ(CountOccupied(R), 9 * 9 * 9);
    ExpectFreeBorder(R);
  }
  auto Block = TunnelBlock();
  for (bool Axis : {false, true}) {
    SCOPED_TRACE(Axis ? "axis" : "fill");
    TRaster3D R(Block.get(), nullptr, 1.0f, MeshBox(*Block), 0, Axis);
    // The block spans 0.5..12.5, which is voxels 0..12. The loops below rely on this size, hence
    // the assertion.
    ASSERT_EQ(R.SizeX(), 13);
    for (std::int32_t z = 0; z < 13; ++z) {
      // The tunnel walls at 4.5 and 8.5 occupy voxels 4 and 8, which leaves 5..7 free in x and y.
      // The tunnel is open at both ends, so this holds in every z layer.
      for (std::int32_t x = 5; x <= 7; ++x)
        for (std::int32_t y = 5; y <= 7; ++y) EXPECT_EQ(R.GetValue(x, y, z), 0) << x << " " << y << " " << z;
      EXPECT_EQ(R.GetValue(2, 2, z), 1);
      EXPECT_EQ(R.GetValue(10, 6, z), 1);
      EXPECT_EQ(R.GetValue(4, 6, z), 1);  // tunnel wall
    }
    // Nine free voxels in each of 13 layers: 2197 - 117 = 2080.
    EXPECT_EQ(CountOccupied(R), 13 * 13 * 13 - 9 * 13);
  }
}

// A cavity with one open side must survive both closings, since the fill enters from the top and
// each cavity voxel has a straight line out along +z.
TEST(Raster3D, CupOpenToTheTopStaysFree) {
  auto Mesh = Cup();
  for (bool Axis : {false, true}) {
    SCOPED_TRACE(Axis ? "axis" : "fill");
    TRaster3D R(Mesh.get(), nullptr, 1.0f, MeshBox(*Mesh), 0, Axis);
    ASSERT_EQ(R.SizeX(), 11);
    EXPECT_EQ(R.GetValue(5, 5, 5), 0);
    EXPECT_EQ(R.GetValue(5, 5, 10), 0);
    EXPECT_EQ(R.GetValue(5, 5, 0), 1);   // bottom
    EXPECT_EQ(R.GetValue(0, 5, 10), 1);  // wall
    // The walls take voxels 0 and 10 and the bottom takes z = 0. The free space is 9 by 9 over z =
    // 1..10, so 1331 - 810 = 521 voxels are occupied.
    EXPECT_EQ(CountOccupied(R), 11 * 11 * 11 - 9 * 9 * 10);
  }
}

// A solid block 1..5 with a cavity at (3, 3, 3) that reaches the outside only
// by a bent channel: up to (3, 3, 4), then along +y to (3, 5, 4).
TEST(Raster3D, BentChannelClosesOnlyByAxisVisibility) {
  auto Mesh = Speck();
  for (bool Axis : {false, true}) {
    SCOPED_TRACE(Axis ? "axis" : "fill");
    // Built with the default closing on a throwaway speck; the closing under test is run by hand
    // below, after the voxels have been shaped.
    TRaster3D R(Mesh.get(), nullptr, 1.0f, MakeBox(0, 0, 0, 6.5f, 6.5f, 6.5f), 0, false);
    ASSERT_EQ(R.SizeX(), 7);
    for (std::int32_t x = 0; x < 7; ++x)
      for (std::int32_t y = 0; y < 7; ++y)
        for (std::int32_t z = 0; z < 7; ++z) {
          // The block stops one voxel short of the raster's inner range 0..6, so a free layer
          // surrounds it. Writing all inner voxels also erases the speck.
          const bool Block = x >= 1 && x <= 5 && y >= 1 && y <= 5 && z >= 1 && z <= 5;
          R.SetValue(x, y, z, Block ? 1 : 0);
        }
    for (auto [x, y, z] : {std::array{3, 3, 3}, {3, 3, 4}, {3, 4, 4}, {3, 5, 4}}) R.SetValue(x, y, z, 0);
    if (Axis) {
      R.MarkAxisVisibility();
      R.BinariseAtMost(3);
    } else {
      // The fill turns reachable free voxels from 0 into 2. What is not 2 afterwards, solid or
      // enclosed, becomes occupied, and the reached voxels become free again.
      R.FloodFill(0, 2);
      R.BinariseNotEqual(2);
    }
    // From (3, 3, 3) the way along +z ends at the solid voxel (3, 3, 5), and the other five
    // directions are blocked at once. No straight line leaves the block, so axis visibility closes
    // the voxel, while the fill follows the bend and keeps it free.
    EXPECT_EQ(R.GetValue(3, 3, 3), Axis ? 1 : 0);
    EXPECT_EQ(R.GetValue(3, 4, 4), 0);
    EXPECT_EQ(R.GetValue(3, 3, 4), 0);  // seen along y through the channel
    EXPECT_EQ(R.GetValue(0, 0, 0), 0);
    EXPECT_EQ(R.GetValue(2, 2, 2), 1);
    ExpectFreeBorder(R);
  }
}

TEST(Raster3D, DilateSetsTheCubeAroundAVoxel) {
  struct Case {
    const char* name;
    std::int32_t x, y, z;
    // Number of voxels that must take the new value. Inside that is 3^3 - 1 = 26; at the corner
    // only offsets 0 and 1 stay in range, so 2^3 - 1 = 7.
    std::int64_t grown;
  };
  const Case Cases[] = {{"inside", 3, 3, 3, 26}, {"corner, clipped to the inner range", 0, 0, 0, 7}};
  auto Mesh = Speck();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    TRaster3D R(Mesh.get(), nullptr, 1.0f, MakeBox(0, 0, 0, 6.5f, 6.5f, 6.5f), 0, false);
    // Clears the whole storage, border included, so that a value found later can only come from
    // the next two calls.
    for (std::int32_t i = 0; i < R.VoxelCount; ++i) R.Voxels[i] = 0;
    R.SetValue(C.x, C.y, C.z, 1);
    // Voxels near a 1 become 3. A new value different from the source value lets the loop below
    // tell grown voxels from the original.
    R.Dilate(1, 3, 1);
    std::int64_t Grown = 0;
    for (std::int32_t x = -1; x <= 7; ++x)
      for (std::int32_t y = -1; y <= 7; ++y)
        for (std::int32_t z = -1; z <= 7; ++z) {
          // Reading with the border matters: growth that spilled to index -1 would raise the
          // corner count above 7.
          const std::uint8_t v = R.GetValueBordered(x, y, z);
          const bool Near = std::abs(x - C.x) <= 1 && std::abs(y - C.y) <= 1 && std::abs(z - C.z) <= 1;
          if (x == C.x && y == C.y && z == C.z)
            EXPECT_EQ(v, 1);
          else if (v == 3)
            EXPECT_TRUE(Near) << x << " " << y << " " << z;
          else
            EXPECT_EQ(v, 0);
          Grown += v == 3;
        }
    EXPECT_EQ(Grown, C.grown);
  }
  TRaster3D R(Mesh.get(), nullptr, 1.0f, MakeBox(0, 0, 0, 2, 2, 2), 0, false);
  // A radius of 0 is refused by an assertion instead of being treated as no growth.
  EXPECT_THROW(R.Dilate(1, 3, 0), EAssertionFailed);
}

TEST(Raster3D, DilationRadiusGrowsTheSolid) {
  auto Cube = BoxMesh({2.5f, 2.5f, 2.5f}, {4.5f, 4.5f, 4.5f});
  const TOutbox Box = MakeBox(0, 0, 0, 6.5f, 6.5f, 6.5f);
  for (bool Axis : {false, true}) {
    SCOPED_TRACE(Axis ? "axis" : "fill");
    // The cube occupies voxels 2..4 and radius 1 extends it to 1..5, hence 125 voxels. The box is
    // larger than the mesh so that the growth is not clipped and layers 0 and 6 stay free.
    TRaster3D R(Cube.get(), nullptr, 1.0f, Box, 1, Axis);
    EXPECT_EQ(CountOccupied(R), 5 * 5 * 5);
    EXPECT_EQ(R.GetValue(1, 1, 1), 1);
    EXPECT_EQ(R.GetValue(0, 3, 3), 0);
  }
}

TEST(Raster3D, CoarseCopiesAndMergesBlocks) {
  auto Mesh = Speck();
  // In x the voxels run from floor(-1.2 / 0.5) = -3 to floor(3.4 / 0.5) = 6, so the inner size is
  // 10 and local index 5 is global index 2.
  TRaster3D R(Mesh.get(), nullptr, 0.5f, MakeBox(-1.2f, 0, 0, 3.4f, 2, 2), 0, false);
  for (std::int32_t i = 0; i < R.VoxelCount; ++i) R.Voxels[i] = 0;
  R.SetValue(5, 2, 1, 1);  // global voxel (2, 2, 1)
  auto Copy = TRaster3D::CreateCoarse(&R, 1);
  EXPECT_EQ(Copy->OriginX, R.OriginX);
  EXPECT_EQ(Copy->StoredSizeX, R.StoredSizeX);
  EXPECT_EQ(Copy->StoredSizeZ, R.StoredSizeZ);
  EXPECT_EQ(Copy->VoxelSize, R.VoxelSize);
  for (std::int64_t i = 0; i < R.VoxelCount; ++i) ASSERT_EQ(Copy->Voxels[i], R.Voxels[i]);

  auto Coarse = TRaster3D::CreateCoarse(&R, 2);
  EXPECT_EQ(Coarse->VoxelSize, 1.0f);
  // Rounding must go down: plain integer division would give -1 and shift blocks at negative
  // coordinates.
  EXPECT_EQ(Coarse->OriginX, -2);  // floor(-3 / 2)
  EXPECT_EQ(Coarse->OriginY, 0);
  // The end is (-3 + 10) / 2 = 3, so the coarse voxels run from -2 to 3 and the size is 6.
  EXPECT_EQ(Coarse->SizeX(), (R.OriginX + R.SizeX()) / 2 - (-2) + 1);
  EXPECT_EQ(CountOccupied(*Coarse), 1);
  EXPECT_EQ(Coarse->GetValue(1 - Coarse->OriginX, 1, 0), 1);  // global (1, 1, 0) holds (2, 2, 1)
  EXPECT_THROW(TRaster3D::CreateCoarse(nullptr, 2), EAssertionFailed);
  EXPECT_THROW(TRaster3D::CreateCoarse(&R, 0), EAssertionFailed);
}

TEST(Raster3D, BadBoxesAndMeshesRaiseClearErrors) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  const float Inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    TOutbox box;
    bool ok;
  };
  // The limits apply to stored sizes. 999997.5 gives 999998 inner voxels and exactly 1000000
  // stored; one more is refused. An upper y of -5.5 gives -6 - 0 + 1 + 2 = -3. A size allowed on
  // one axis still fails when all three have it, as that would need 10^18 voxels.
  const Case Cases[] = {
      {"1000000 stored voxels", MakeBox(0, 0, 0, 999997.5f, 0.5f, 0.5f), true},
      {"1000001 stored voxels", MakeBox(0, 0, 0, 999998.5f, 0.5f, 0.5f), false},
      {"negative stored size", MakeBox(0, 0, 0, 0.5f, -5.5f, 0.5f), false},
      {"10^6 on every axis", MakeBox(0, 0, 0, 999997.5f, 999997.5f, 999997.5f), false},
      {"NaN coordinate", MakeBox(0, NaN, 0, 1, 1, 1), false},
      {"infinite coordinate", MakeBox(0, 0, 0, 1, Inf, 1), false},
      {"origin beyond int32", MakeBox(3e9f, 0, 0, 3e9f, 1, 1), false},
  };
  auto Mesh = Speck();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    if (C.ok) {
      TRaster3D R(Mesh.get(), nullptr, 1.0f, C.box, 0, false);
      EXPECT_EQ(R.StoredSizeX, 1000000);
      EXPECT_EQ(R.GetValue(0, 0, 0), 1);
      continue;
    }
    // Caught by hand so that the message can be compared. An exception of another type passes this
    // handler and fails the test.
    try {
      TRaster3D R(Mesh.get(), nullptr, 1.0f, C.box, 0, false);
      ADD_FAILURE() << "no exception";
    } catch (const ERaster3D& E) {
      EXPECT_STREQ(E.what(), "Invalid raster size");
    }
  }

  auto Bad = BoxMesh({0, 0, 0}, {1, 1, 1});
  // The box passed below is valid, so the error has to come from the node itself and not from the
  // size check.
  Bad->GetNode(3)->y = NaN;
  EXPECT_THROW(TRaster3D(Bad.get(), nullptr, 1.0f, MakeBox(0, 0, 0, 1, 1, 1), 0, false), ERaster3D);
  // A face thousands of voxels long in a raster of three.
  auto Long = BoxMesh({0, 0, 0}, {1e6f, 1, 1});
  EXPECT_THROW(TRaster3D(Long.get(), nullptr, 1.0f, MakeBox(0, 0, 0, 1, 1, 1), 0, false), ERaster3D);
  // A missing mesh and a zero voxel size break the caller's contract and raise the assertion type,
  // not ERaster3D.
  EXPECT_THROW(TRaster3D(nullptr, nullptr, 1.0f, MakeBox(0, 0, 0, 1, 1, 1), 0, false), EAssertionFailed);
  EXPECT_THROW(TRaster3D(Mesh.get(), nullptr, 0.0f, MakeBox(0, 0, 0, 1, 1, 1), 0, false), EAssertionFailed);
}

TEST(Raster3D, MatrixPlacesTheMeshAndProgressRises) {
  auto Cube = BoxMesh({0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f});
  const TMMatrix Move = TMMatrix::CreateTranslation(10, 0, -4);
  TOutbox Box;
  // The box is taken with the same matrix as the raster. The moved cube spans 10.5..12.5 in x and
  // -3.5..-1.5 in z, which gives the origins 10 and -4.
  Cube->GetOutbox(Box, &Move);
  std::vector<std::int32_t> Reports;
  TRaster3D R(Cube.get(), &Move, 1.0f, Box, 0, false,
              [&](std::int32_t Percent, const std::string& Text) {
                EXPECT_TRUE(Text.empty());
                Reports.push_back(Percent);
              });
  EXPECT_EQ(R.OriginX, 10);
  EXPECT_EQ(R.OriginZ, -4);
  EXPECT_EQ(CountOccupied(R), 27);
  ASSERT_FALSE(Reports.empty());  // faces 10 of 12 reports 83
  // Strictly rising, so repeating a percentage would fail as well.
  for (std::size_t i = 1; i < Reports.size(); ++i) EXPECT_GT(Reports[i], Reports[i - 1]);
}

}  // namespace
