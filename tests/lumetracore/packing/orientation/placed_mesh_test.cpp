// Placed meshes: the cached box under placement edits; the mesh never changes.
#include <gtest/gtest.h>

#include "Unit_QGM_Mesh_Placed.h"
#include "orientation_test_support.h"

namespace {

// Compares the x, y and z components of both corners and leaves the fourth one out. The default
// tolerance of 0 asks for exact equality, which these tests can afford where the coordinates are
// exact in binary.
void ExpectBox(const TOutbox& b, const TVector3f& lo, const TVector3f& hi, float tol = 0.0f) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.Lower[a], lo[a], tol) << a;
    EXPECT_NEAR(b.Upper[a], hi[a], tol) << a;
  }
}

}  // namespace

TEST(PlacedMesh, IdentityPlacementReportsTheMeshBox) {
  auto mesh = BoxMesh({1, 2, 3}, {4, 6, 11});
  // Without a matrix argument the placed mesh makes one of its own, and it starts as the exact
  // identity.
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  EXPECT_TRUE(placed->OwnsMatrix());
  EXPECT_TRUE(placed->Matrix().IsIdentity(0.0f));
  EXPECT_EQ(placed->GetNodeCount(), 8);
  TOutbox b;
  placed->GetOutbox(b);
  ExpectBox(b, {1, 2, 3}, {4, 6, 11});
  // The corners carry a fourth component that stays 1; ExpectBox does not look at it.
  EXPECT_EQ(b.Lower[3], 1.0f);
  EXPECT_EQ(b.Upper[3], 1.0f);
  TVector3f c;
  placed->GetCenter(c);
  // The centre is the midpoint of the box: (1 + 4) / 2 = 2.5, (2 + 6) / 2 = 4, (3 + 11) / 2 = 7.
  EXPECT_EQ(c, (TVector3f{2.5f, 4, 7}));
}

TEST(PlacedMesh, TranslateKeepsTheCacheOtherEditsRefreshIt) {
  auto mesh = BoxMesh({0, 0, 0}, {2, 2, 2});
  // Declared outside the block so that it is still there to be read after the placed mesh is
  // destroyed.
  TMMatrix borrowed;
  {
    TQGM_PlacedMesh placed(mesh.get(), &borrowed, false);
    TOutbox b;
    placed.GetOutbox(b);
    // The read before this filled the cache, so the move can shift the cached corners directly: x
    // 0..2 becomes 1.5..3.5 and no recomputation is due.
    placed.Translate(1.5f, -2, 0.25f);
    EXPECT_FALSE(placed.OutboxDirty());
    placed.GetOutbox(b);
    ExpectBox(b, {1.5f, -2, 0.25f}, {3.5f, 0, 2.25f});
    TVector3f c;
    placed.GetCenter(c);
    EXPECT_EQ(c, (TVector3f{2.5f, -1, 1.25f}));

    // Each of these marks the cache; the next read recomputes it.
    placed.Rotate({0, 0, 0}, {5, 5, 5});
    // The angles are all zero and the box stays as it was, yet the cache is marked: the edit
    // counts, not its effect.
    EXPECT_TRUE(placed.OutboxDirty());
    placed.GetOutbox(b);
    ExpectBox(b, {1.5f, -2, 0.25f}, {3.5f, 0, 2.25f});
    // Replaces the whole placement, so the earlier translation is gone and the box starts at 0
    // again, with x reaching 2 * 2 = 4.
    placed.SetMatrix(TMMatrix::CreateScaling(2, 1, 1));
    EXPECT_TRUE(placed.OutboxDirty());
    placed.GetOutbox(b);
    ExpectBox(b, {0, 0, 0}, {4, 2, 2});
    // Works on top of the current matrix: the scaled x range 0..4 stays and z goes from 0..2 to
    // -1..1.
    placed.ApplyMatrix(TMMatrix::CreateTranslation(0, 0, -1));
    placed.GetOutbox(b);
    ExpectBox(b, {0, 0, -1}, {4, 2, 1});
    // A translation while dirty stays dirty and lands in the matrix.
    placed.ApplyMatrix(TMMatrix::CreateTranslation(0, 0, 0));
    // There is no read between the two edits. The box must therefore come from the matrix, where z
    // is -1 + 1 = 0.
    placed.Translate(0, 0, 1);
    EXPECT_TRUE(placed.OutboxDirty());
    placed.GetOutbox(b);
    ExpectBox(b, {0, 0, 0}, {4, 2, 2});
  }
  // The borrowed matrix outlives the placed mesh and carries its last placement.
  EXPECT_EQ(borrowed.GetField(0, 0), 2.0f);
  // The mesh itself never moved.
  EXPECT_EQ(MeshBox(*mesh).Upper[0], 2.0f);
}

TEST(PlacedMesh, QuarterTurnAboutTheCentreKeepsTheCentre) {
  auto mesh = BoxMesh({0, 0, 0}, {4, 2, 1});
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  TVector3f c;
  placed->GetCenter(c);
  // The pivot is the box centre (2, 1, 0.5), so the turn about z swaps the extents 4 and 2 but
  // leaves the centre in place.
  placed->Rotate({0, 0, 1.5707964f}, c);
  TVector3f after;
  placed->GetCenter(after);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(after[a], c[a], 1e-5f);
  const TVector3f e = Extents(*placed);
  EXPECT_NEAR(e[0], 2, 1e-5f);
  EXPECT_NEAR(e[1], 4, 1e-5f);
  // The rotation as a matrix constructor: same box.
  auto turned = TQGM_PlacedMesh::CreateWithRotation(mesh.get(), {0, 0, 1.5707964f});
  // No pivot is given here, so the box may lie elsewhere and the extents alone are compared.
  const TVector3f e2 = Extents(*turned);
  EXPECT_NEAR(e2[0], 2, 1e-5f);
  EXPECT_NEAR(e2[1], 4, 1e-5f);
}

TEST(PlacedMesh, TransformedCopyAndNodesFollowTheMatrix) {
  auto mesh = BoxMesh({0, 0, 0}, {1, 1, 1});
  auto placed = TQGM_PlacedMesh::Create(mesh.get());
  placed->ApplyMatrix(TMMatrix::CreateScaling(3, 1, 1));
  // The translation comes after the scaling and is not scaled itself: x = 1 ends at 1 * 3 + 10 =
  // 13, not at 33.
  placed->Translate(10, 0, 0);
  auto copy = placed->CreateTransformedMesh();
  ExpectBox(MeshBox(*copy), {10, 0, 0}, {13, 1, 1});
  for (std::int32_t i = 0; i < placed->GetNodeCount(); ++i) {
    TVector3f p;
    placed->GetTransformedNode(i, p);
    const TQGM_Node* n = mesh->GetNode(i);
    EXPECT_EQ(p, (TVector3f{n->x * 3 + 10, n->y, n->z}));
  }
  ExpectBox(MeshBox(*mesh), {0, 0, 0}, {1, 1, 1});
}
