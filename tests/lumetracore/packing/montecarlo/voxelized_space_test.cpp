// Voxelised spaces: the grid's floor rule, snapping, indices and boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../orientation/orientation_test_support.h"
#include "Unit_QGM_Mesh_Placed.h"
#include "Unit_VoxelizedSpace.h"

TEST(VoxelizedSpace, FloorRuleAndBoundaries) {
  struct Case {
    float voxel, x;
    std::int32_t grid;
  };
  // The row {0.1f, -0.3f, -3} is the delicate one: -0.3f lies a hair below three times -0.1f, so
  // flooring the exact quotient would give -4. The index has to absorb float rounding at a
  // boundary, yet still take -5.1 / 2.5 = -2.04 down to -3.
  const Case cases[] = {{1, 3.0f, 3},     {1, -0.5f, -1},   {1, -1.0f, -1}, {1, 0.0f, 0},  {1, 2.999f, 2},
                        {0.1f, 0.3f, 3},  {0.1f, -0.3f, -3}, {2.5f, 5.0f, 2}, {2.5f, -5.0f, -2}, {2.5f, -5.1f, -3}};
  for (const Case& c : cases) {
    TVoxelizedSpace space(MakeBox(0, 0, 0, 1, 1, 1), c.voxel, 0);
    EXPECT_EQ(space.GridIndexOf(c.x), c.grid) << c.voxel << " " << c.x;
  }
  // A box whose maximum lies on a boundary includes the voxel above it.
  TVoxelizedSpace space(MakeBox(-1, 0, 0.5f, 2, 3, 1.5f), 1, 0);
  // On x, -1 and 2 lie on boundaries and give indices -1 to 2, hence four voxels. On z, 0.5 to 1.5
  // touches only indices 0 and 1, so the count is 4 * 4 * 2 = 32.
  EXPECT_EQ(space.Origin(), (TVector3i{-1, 0, 0}));
  EXPECT_EQ(space.Size(), (TVector3i{4, 4, 2}));
  EXPECT_EQ(space.GetVoxelCount(), 32);
  // With a margin the box grows on every side.
  TVoxelizedSpace grown(MakeBox(0, 0, 0, 0.5f, 0.5f, 0.5f), 1, 1);
  // The box alone fills just voxel 0 on each axis; a margin of one voxel makes that -1 to 1.
  EXPECT_EQ(grown.Origin(), (TVector3i{-1, -1, -1}));
  EXPECT_EQ(grown.Size(), (TVector3i{3, 3, 3}));
}

// Both snaps rewrite the coordinate passed to them, so that a later GridIndexOf falls on a
// definite side of the boundary.
TEST(VoxelizedSpace, SnappingNamesTheVoxelOnEachSide) {
  for (float voxel : {1.0f, 0.1f, 0.37f}) {
    TVoxelizedSpace space(MakeBox(-10, -10, -10, 10, 10, 10), voxel, 0);
    for (std::int32_t g : {-7, -1, 0, 1, 5}) {
      SCOPED_TRACE(testing::Message() << voxel << " " << g);
      // This product is rounded, so for 0.1 and 0.37 it may miss the true boundary slightly on
      // either side.
      const float boundary = static_cast<float>(g) * voxel;
      float down = boundary, up = boundary;
      const std::int32_t a = space.SnapDown(0, down);
      const std::int32_t b = space.SnapUp(0, up);
      // Down: the voxel above the boundary; up: the voxel below it.
      EXPECT_EQ(a - b, 1);
      EXPECT_EQ(space.GridIndexOf(down), g);
      EXPECT_EQ(space.GridIndexOf(up), g - 1);
      EXPECT_NEAR(down, boundary, 1e-5f);
      EXPECT_NEAR(up, boundary, 1e-5f);
      // Near a boundary both snap onto it.
      float near = boundary + 0.3f * voxel;
      // An offset of 0.3 voxel is under half a voxel, so the nearest boundary is still g and the
      // index must equal the one found on it.
      EXPECT_EQ(space.SnapDown(0, near), a);
      near = boundary - 0.3f * voxel;
      EXPECT_EQ(space.SnapUp(0, near), b);
    }
  }
}

TEST(VoxelizedSpace, LinearIndicesRoundTripAndRefuseOutside) {
  TVoxelizedSpace space(MakeBox(0.5f, -3, 2, 4.5f, 1, 4), 1, 0);
  const TVector3i s = space.Size();
  for (std::int32_t z = 0; z < s[2]; ++z)
    for (std::int32_t y = 0; y < s[1]; ++y)
      for (std::int32_t x = 0; x < s[0]; ++x) {
        // LinearIndex takes indices relative to the origin, here (0, -3, 2), so they start at zero
        // although y has negative grid indices.
        const std::int32_t l = space.LinearIndex(x, y, z);
        EXPECT_EQ(space.SplitLinearIndex(l), (TVector3i{x, y, z}));
      }
  // Each triple leaves the 5 x 5 x 3 raster on one axis only, so every bound listed is tested by
  // itself.
  for (const TVector3i& outside : {TVector3i{s[0], 0, 0}, TVector3i{-1, 0, 0}, TVector3i{0, s[1], 0},
                                    TVector3i{0, 0, s[2]}, TVector3i{0, 0, -1}})
    EXPECT_EQ(MessageOf([&] { space.LinearIndex(outside); }), "The 3D index is outside the raster.");
  // The arguments after the index are the axis and the signed step: axis 2, step 1 goes from z = 1
  // to z = 2, the last layer.
  EXPECT_EQ(space.NeighbourIndex(space.LinearIndex(1, 1, 1), 2, 1), space.LinearIndex(1, 1, 2));
  EXPECT_EQ(MessageOf([&] { space.NeighbourIndex(space.LinearIndex(0, 0, 0), 0, -1); }),
            "The 3D index is outside the raster.");
  // A point and the voxel that holds it.
  const TVector3f p{2.2f, -0.5f, 3.9f};
  // The point has grid indices (2, -1, 3), which are (2, 2, 1) relative to the origin.
  const std::int32_t l = space.LinearIndexOfPoint(p);
  const TVector3f lo = space.VoxelLower(l), hi = space.VoxelUpper(l), c = space.VoxelCenter(l);
  for (int a = 0; a < 3; ++a) {
    // A voxel owns its lower face but not its upper one, hence LE here and GT for the upper
    // corner.
    EXPECT_LE(lo[a], p[a]);
    EXPECT_GT(hi[a], p[a]);
    EXPECT_EQ(c[a], (lo[a] + hi[a]) / 2);
  }
}

TEST(VoxelizedSpace, MovesByWholeVoxels) {
  TVoxelizedSpace space(MakeBox(0, 0, 0, 3, 3, 3), 0.5f, 0);
  const TVector3i origin = space.Origin();
  space.Translate({1.0f, -1.5f, 0.0f});
  // With voxels of 0.5, a move of 1.0 is two steps and -1.5 is three steps back.
  EXPECT_EQ(space.Origin(), (TVector3i{origin[0] + 2, origin[1] - 3, origin[2]}));
  EXPECT_EQ(space.OriginCoordinate(), (TVector3f{1.0f, -1.5f, 0.0f}));
  space.ShiftOrigin(2, 4);
  EXPECT_EQ(space.OriginCoordinate()[2], 2.0f);
  // Relative indices keep their meaning relative to the moved space.
  EXPECT_EQ(space.VoxelLower(0, 0, 0), space.OriginCoordinate());
  // A quarter is half a voxel here, and the origin can only hold whole grid steps.
  EXPECT_THROW(space.Translate({0.25f, 0, 0}), EGeneralException);
  // The result is an absolute grid index, unaffected by the moves above: -0.76 / 0.5 = -1.52
  // rounds to -2, and 0.74 / 0.5 = 1.48 to 1.
  EXPECT_EQ(space.NearestGridIndex(-0.76f), -2);
  EXPECT_EQ(space.NearestGridIndex(0.74f), 1);
}

TEST(VoxelizedSpace, OuterAndInnerVoxelBoxes) {
  const TOutbox box = MakeBox(0.2f, 0.5f, -1.7f, 2.6f, 3.0f, 1.2f);
  const TOutbox outer = TVoxelizedSpace::OuterVoxelBox(box, 1);
  const TOutbox inner = TVoxelizedSpace::InnerVoxelBox(box, 1);
  // The upper y of 3.0 lies on a boundary: the outer box takes in the voxel above and ends at 4,
  // while the inner box ends at 3.
  const float outerLo[3] = {0, 0, -2}, outerHi[3] = {3, 4, 2}, innerLo[3] = {1, 1, -1}, innerHi[3] = {2, 3, 1};
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(outer.Lower[a], outerLo[a], 1e-6f) << a;
    EXPECT_NEAR(outer.Upper[a], outerHi[a], 1e-6f) << a;
    EXPECT_NEAR(inner.Lower[a], innerLo[a], 1e-6f) << a;
    EXPECT_NEAR(inner.Upper[a], innerHi[a], 1e-6f) << a;
  }
}

TEST(VoxelizedSpace, RasterMeshIsInSpaceCoordinates) {
  auto mesh = BoxMesh({1.2f, 2.5f, 3.0f}, {3.7f, 4.0f, 5.5f});
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  placed->Translate(10, 0, 0);
  TOutbox b;
  placed->GetOutbox(b);
  TVoxelizedSpace space(b, 1, 0);
  auto raster = space.CreateRasterMesh(*placed);
  const TOutbox r = MeshBox(*raster);
  const TVector3f o = space.OriginCoordinate();
  for (int a = 0; a < 3; ++a) {
    // On x the placed box runs from 11.2 to 13.7 and the origin is 11, so the raster mesh runs
    // from 0.2 to 2.7.
    EXPECT_NEAR(r.Lower[a], b.Lower[a] - o[a], 1e-5f) << a;
    EXPECT_NEAR(r.Upper[a], b.Upper[a] - o[a], 1e-5f) << a;
  }
  // Grid indices of node coordinates are the relative indices of the space.
  for (std::int32_t i = 0; i < raster->GetNodeCount(); ++i) {
    const TQGM_Node* n = raster->GetNode(i);
    // The top nodes at y = 4.0 become 2.0, exactly on a boundary, and fit only because the space
    // includes the voxel above its maximum.
    EXPECT_TRUE(space.Contains(space.GridIndexOf(n->x), space.GridIndexOf(n->y), space.GridIndexOf(n->z)));
  }
  // The source mesh keeps its own coordinates; neither the placement nor the raster mesh may write
  // back to it.
  EXPECT_EQ(MeshBox(*mesh).Lower[0], 1.2f);
}

// Sizes that cannot make a space are refused with a text, not a division by
// zero, a wrapped voxel count or an undefined conversion.
TEST(VoxelizedSpace, BadSizesAreRefused) {
  const TOutbox unit = MakeBox(0, 0, 0, 1, 1, 1);
  const float inf = std::numeric_limits<float>::infinity();
  // NaN compares false with everything, so a plain "voxel <= 0" test would let it through.
  for (float voxel : {0.0f, -1.0f, std::nanf(""), inf})
    EXPECT_EQ(MessageOf([&] { TVoxelizedSpace(unit, voxel, 0); }), "Invalid voxel size of the voxelized space.") << voxel;
  // Indices 0 to 2000 make 2001 voxels per axis, about 8.0e9 in all.
  EXPECT_EQ(MessageOf([&] { TVoxelizedSpace(MakeBox(0, 0, 0, 2000, 2000, 2000), 1, 0); }),
            "The voxelized space has more than 2147483647 voxels.");
  EXPECT_EQ(MessageOf([&] { TVoxelizedSpace(MakeBox(0, 0, std::nanf(""), 1, 1, 1), 1, 0); }),
            "The outbox of the voxelized space is not finite.");
  // 1e30 is finite, so it passes the outbox check and is refused only when turned into a grid
  // index.
  EXPECT_EQ(MessageOf([&] { TVoxelizedSpace(MakeBox(0, 0, 0, 1e30f, 1, 1), 1, 0); }),
            "The coordinate lies outside the voxel grid.");
  TVoxelizedSpace space(unit, 1, 0);
  EXPECT_EQ(MessageOf([&] { space.GridIndexOf(std::nanf("")); }), "The coordinate lies outside the voxel grid.");
  // 1290^3 voxels overflow 32 bits; 1000^3 fit.
  TVoxelizedSpace big(MakeBox(0, 0, 0, 999.5f, 999.5f, 999.5f), 1, 0);
  EXPECT_EQ(big.GetVoxelCount(), 1000000000);
}
