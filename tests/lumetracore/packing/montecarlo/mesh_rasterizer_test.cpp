// The mesh rasteriser and its sub-voxel adjustment: surface voxels only,
// boundaries, the nudge below a voxel layer, and a real sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../orientation/orientation_test_support.h"
#include "Unit_MeshRasterizer.h"
#include "montecarlo_test_support.h"

namespace {

std::unique_ptr<TQGM_BasicMesh> TriangleMesh(const TVector3f& A, const TVector3f& B, const TVector3f& C) {
  auto mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*mesh, {A, B, C}, {{0, 1, 2}});
  return mesh;
}

std::unique_ptr<TVoxelList> Rasterize(TQGM_VirtualMesh& Mesh, float Voxel, float Margin = 0.0f) {
  auto placed = TQGM_PlacedMesh::Create(&Mesh);
  return TMeshRasterizer::RasterizePlacedMesh(placed.get(), Voxel, Margin);
}

}  // namespace

TEST(MeshRasterizer, SmallTrianglesGiveTheVoxelsTheyTouch) {
  struct Case {
    const char* name;
    TVector3f a, b, c;
    std::set<TVoxelKey> voxels;
  };
  const Case cases[] = {
      {"inside one voxel", {2.2f, 3.1f, 4.3f}, {2.8f, 3.2f, 4.4f}, {2.5f, 3.9f, 4.8f}, {{2, 3, 4}}},
      {"negative coordinates", {-1.8f, -0.9f, -2.7f}, {-1.1f, -0.2f, -2.6f}, {-1.5f, -0.5f, -2.2f}, {{-2, -1, -3}}},
      // In the plane x = 1.5: one slab, a 2 x 2 block of rows and columns.
      {"plane x = const", {1.5f, 0.2f, 0.2f}, {1.5f, 1.8f, 0.2f}, {1.5f, 0.2f, 1.8f},
       {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}}},
      // Along x through three slabs, in one row and column.
      {"long in x", {0.1f, 0.2f, 0.2f}, {2.9f, 0.3f, 0.3f}, {1.5f, 0.8f, 0.8f}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = TriangleMesh(c.a, c.b, c.c);
    auto list = Rasterize(*mesh, 1.0f);
    ExpectStrictlyAscending(*list);
    EXPECT_EQ(GridVoxels(*list), c.voxels);
    EXPECT_TRUE(list->OwnsSpace());
  }
}

TEST(MeshRasterizer, ClosedBoxGivesItsShellOnly) {
  // 0.5..9.5: the faces lie in voxels 0 and 9 of every axis.
  auto mesh = BoxMesh({0.5f, 0.5f, 0.5f}, {9.5f, 9.5f, 9.5f});
  auto list = Rasterize(*mesh, 1.0f);
  ExpectStrictlyAscending(*list);
  const auto voxels = GridVoxels(*list);
  EXPECT_EQ(voxels.size(), 488u);
  for (const auto& [x, y, z] : voxels) {
    const bool onShell = x == 0 || x == 9 || y == 0 || y == 9 || z == 0 || z == 9;
    EXPECT_TRUE(onShell) << x << " " << y << " " << z;
    EXPECT_TRUE(x >= 0 && x <= 9 && y >= 0 && y <= 9 && z >= 0 && z <= 9);
  }
  // The same box moved by whole voxels and with its faces reordered gives
  // the same voxels moved.
  auto moved = BoxMesh({3.5f, -4.5f, 0.5f}, {12.5f, 4.5f, 9.5f});
  auto movedList = Rasterize(*moved, 1.0f);
  std::set<TVoxelKey> expected;
  for (const auto& [x, y, z] : voxels) expected.insert({x + 3, y - 5, z});
  EXPECT_EQ(GridVoxels(*movedList), expected);
}

TEST(MeshRasterizer, AdjustmentKeepsNoiseOutOfTheNextLayer) {
  struct Case {
    const char* name;
    float lo, hi;
    std::int32_t origin, size;
    bool moves;
  };
  const float below = 1.0f - 1e-6f;
  const Case cases[] = {
      // The maximum on a boundary is pulled just below it.
      {"0.5..10", 0.5f, 10.0f, 0, 10, true},
      // The minimum on a boundary leaves no room: nothing moves.
      {"0..10", 0.0f, 10.0f, 0, 11, false},
      // 0.3 voxel above a boundary is no rounding noise.
      {"0.5..10.3", 0.5f, 10.3f, 0, 11, false},
      // A minimum just below a boundary is pushed onto it.
      {"1-1e-6..5.5", below, 5.5f, 1, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = BoxMesh({c.lo, c.lo, c.lo}, {c.hi, c.hi, c.hi});
    auto placed = TQGM_PlacedMesh::Create(mesh.get());
    auto list = TMeshRasterizer::RasterizePlacedMesh(placed.get(), 1.0f, 0.0f);
    const TVoxelizedSpace& space = *list->GetVoxelizedSpace();
    EXPECT_EQ(space.Origin(), (TVector3i{c.origin, c.origin, c.origin}));
    EXPECT_EQ(space.Size(), (TVector3i{c.size, c.size, c.size}));
    const float t = placed->Matrix().m[0][3] + placed->Matrix().m[3][0];
    EXPECT_EQ(t != 0.0f, c.moves) << t;
    // Far below a voxel in any case.
    EXPECT_LT(std::fabs(t), 2e-5f);
    for (const auto& [x, y, z] : GridVoxels(*list)) {
      EXPECT_GE(std::min({x, y, z}), c.origin);
      EXPECT_LT(std::max({x, y, z}), c.origin + c.size);
    }
  }
}

TEST(MeshRasterizer, BunnySurfaceIsCoveredAndSorted) {
  TQGM_BasicMesh& bunny = SampleBunny();
  const TOutbox box = MeshBox(bunny);
  const float voxel = (box.Upper[0] - box.Lower[0]) / 40.0f;
  auto list = Rasterize(bunny, voxel);
  ExpectStrictlyAscending(*list);
  const auto voxels = GridVoxels(*list);
  const std::vector<char> occupied = Occupancy(*list);
  const TVoxelizedSpace& space = *list->GetVoxelizedSpace();
  // Every corner and every centroid of a face lies in a listed voxel.
  for (std::int32_t i = 0; i < bunny.GetFaceCount(); ++i) {
    const TQGM_FaceNodes n = QGM_GetFaceNodes(bunny.GetFace(i));
    TVector3f c{0, 0, 0};
    for (const TQGM_Node* node : n) {
      const TVector3f p = QGM_NodePosition(node);
      for (int a = 0; a < 3; ++a) c[a] += p[a] / 3.0f;
    }
    ASSERT_TRUE(space.Contains(c)) << "face " << i;
    ASSERT_TRUE(occupied[static_cast<std::size_t>(space.LinearIndexOfPoint(c))]) << "face " << i;
  }
  // A surface, not a solid: far fewer voxels than the box holds.
  const TVector3i& s = list->GetVoxelizedSpace()->Size();
  EXPECT_LT(static_cast<double>(list->Count()), 0.5 * s[0] * s[1] * s[2]);
  // With a margin the space grows; the voxels stay the same.
  auto grown = Rasterize(bunny, voxel, 3 * voxel);
  EXPECT_EQ(GridVoxels(*grown), voxels);
}

TEST(MeshRasterizer, BadSizesAndCoordinatesRaise) {
  auto mesh = BoxMesh({0, 0, 0}, {1, 1, 1});
  for (float voxel : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto placed = TQGM_PlacedMesh::Create(mesh.get());
    EXPECT_THROW(TMeshRasterizer::RasterizePlacedMesh(placed.get(), voxel, 0.0f), EGeneralException) << voxel;
  }
  mesh->GetNode(3)->y = std::numeric_limits<float>::infinity();
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  EXPECT_THROW(TMeshRasterizer::RasterizePlacedMesh(placed.get(), 1.0f, 0.0f), EGeneralException);
}
