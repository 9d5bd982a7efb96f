// The rotated raster over a box and the plane cutter.
#include <gtest/gtest.h>

#include <cmath>

#include "../mesh/mesh_test_support.h"
#include "Unit_FastPointerList.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_SimplePlaneCutter.h"
#include "Unit_SimplePositionCalculation.h"

namespace {

// Checks how a box is divided into a rotated grid and how a plane cuts a triangle mesh. The raster
// cases compare counts, grid points and corners with values worked out by hand, first unrotated
// and then turned by a quarter. The cutter cases build a small mesh, cut it and examine the faces
// and nodes. The last one welds a cut mesh again, since neighbouring faces are split separately.
TOutbox RasterBox(float x0, float y0, float x1, float y1) {
  TOutbox B{};
  B.Lower = {x0, y0, 0, 1};
  B.Upper = {x1, y1, 5, 1};
  return B;
}

void ExpectPoint(const TVector3f& P, float x, float y, const char* What) {
  EXPECT_NEAR(P[0], x, 1e-4) << What;
  EXPECT_NEAR(P[1], y, 1e-4) << What;
  EXPECT_NEAR(P[2], 0, 1e-4) << What;
}

std::int32_t ValidRasterFaces(TQGM_VirtualMesh& M) {
  std::int32_t N = 0;
  for (std::int32_t f = 0; f < M.GetFaceCount(); ++f) N += QGM_IsFaceValid(M.GetFace(f)) ? 1 : 0;
  return N;
}

}  // namespace

TEST(SupportRaster, CountsRoundTheExtentOverTheSpacing) {
  const struct {
    TOutbox B;
    float SU, SV;
    std::int32_t CU, CV;
  } Cases[] = {
      {RasterBox(0, 0, 10, 4), 2, 1, 5, 4},
      {RasterBox(0, 0, 10, 4), 4, 1.6f, 2, 2},  // 2.5 and 2.5 round to the even 2
      {RasterBox(0, 0, 0.4f, 3), 1, 1, 0, 3},   // below half a spacing: 0
      {RasterBox(-3, -3, -3, 5), 1, 2, 0, 4},   // a flat box
  };
  for (const auto& C : Cases) {
    TSimplePositionCalculation R(C.B, C.SU, C.SV, 0);
    EXPECT_EQ(R.CountU, C.CU);
    EXPECT_EQ(R.CountV, C.CV);
    ExpectPoint(R.GridPoint(0, 0), C.B.Lower[0], C.B.Lower[1], "grid point (0, 0) is the start corner");
    ExpectPoint(R.StartCorner(), C.B.Lower[0], C.B.Lower[1], "start corner");
    // The corners come from the box, not from count times spacing: in the second case 2 steps of 4
    // reach only x = 8, yet the u corner is at 10.
    ExpectPoint(R.UCorner(), C.B.Upper[0], C.B.Lower[1], "u corner");
    ExpectPoint(R.VCorner(), C.B.Lower[0], C.B.Upper[1], "v corner");
  }
  TSimplePositionCalculation R(RasterBox(0, 0, 10, 4), 2, 1, 0);
  ExpectPoint(R.GridPoint(3, 2), 6, 2, "inside");
  ExpectPoint(R.GridPoint(-1, 7), -2, 7, "outside the range is computed all the same");
}

TEST(SupportRaster, ARotationByNinetyDegreesSwapsUAndVOverTheSameBox) {
  TSimplePositionCalculation Plain(RasterBox(0, 0, 10, 4), 1, 1, 0);
  // With U along +y and V along -x, the start corner has to be (10, 0), the u corner (10, 4) and
  // the v corner (0, 0) for all three to stay on the box.
  TSimplePositionCalculation Turned(RasterBox(0, 0, 10, 4), 1, 1, static_cast<float>(M_PI / 2));
  EXPECT_EQ(Turned.CountU, Plain.CountV);
  EXPECT_EQ(Turned.CountV, Plain.CountU);
  // The U axis now runs along y, the V axis against x; the corners stay on the box.
  const TVector3f S = Turned.StartCorner(), U = Turned.UCorner(), V = Turned.VCorner();
  const TVector3f DU = VectorSub3f(U, S), DV = VectorSub3f(V, S);
  EXPECT_NEAR(DU[0], 0, 1e-4);
  EXPECT_NEAR(DU[1], 4, 1e-4);
  EXPECT_NEAR(DV[0], -10, 1e-4);
  EXPECT_NEAR(DV[1], 0, 1e-4);
  for (const TVector3f& P : {S, U, V}) {
    EXPECT_TRUE(std::fabs(P[0]) < 1e-4 || std::fabs(P[0] - 10) < 1e-4) << P[0];
    EXPECT_TRUE(std::fabs(P[1]) < 1e-4 || std::fabs(P[1] - 4) < 1e-4) << P[1];
  }
  const TVector3f Q = Turned.Rotate({1, 0, 0});
  EXPECT_NEAR(Q[0], 0, 1e-6);
  EXPECT_NEAR(Q[1], 1, 1e-6);
}

TEST(SupportRaster, TheCutterSplitsCrossingsOnlyAndKeepsOrientation) {
  // Two triangles of the square (0,0)-(2,2) and planes that cross or touch them.
  const struct {
    TVector3f Point, Normal;
    std::int32_t Faces;  // valid faces after the cut
  } Cases[] = {
      {{1, 0, 0}, {1, 0, 0}, 6},          // crosses two edges of each triangle
      {{0.5f, 0, 0}, {1, 0, 0}, 6},
      {{0, 0, 0}, {1, 0, 0}, 2},          // touches the corners only
      {{2, 0, 0}, {1, 0, 0}, 2},
      {{0, 0, 0}, {0.7071f, -0.7071f, 0}, 2},  // runs along the diagonal through two corners
      {{0, 3, 0}, {0, 1, 0}, 2},          // misses the square
  };
  for (const auto& C : Cases) {
    auto Basic = new TQGM_BasicMesh();
    AddTriangles(*Basic, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}});
    auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
    Mesh->BuildNodeEdgeLists();
    TPlaneCutter Cutter(Mesh.get());
    TFastPointerList New(32);
    Cutter.Cut(C.Point, C.Normal, &New);
    const float X = VectorDot3f(C.Point, C.Normal);
    EXPECT_EQ(ValidRasterFaces(*Mesh), C.Faces) << X;
    // Each crossed triangle falls into three, so two become 6 faces and the list gets 6 entries; a
    // cut that splits nothing leaves it empty.
    EXPECT_EQ(New.Count(), C.Faces == 2 ? 0 : 6) << X;
    float Area = 0;
    for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
      TQGM_Face* F = Mesh->GetFace(f);
      if (!QGM_IsFaceValid(F)) continue;
      EXPECT_GT(QGM_GetFaceNormal(F)[2], 0.99f) << "orientation kept at " << X;
      Area += QGM_GetFaceArea(F);
      // No face straddles the plane.
      float Lo = 1e9f, Hi = -1e9f;
      // With the plane at x = 1, an uncut triangle would have corner distances of -1 and 1 and
      // fail here. Corners on the plane give about 0, which the tolerance accepts.
      for (int k = 0; k < 3; ++k) {
        const float D = VectorDot3f(Corner(F, k), C.Normal) - X;
        Lo = std::min(Lo, D);
        Hi = std::max(Hi, D);
      }
      EXPECT_FALSE(Lo < -1e-5f && Hi > 1e-5f) << X;
    }
    EXPECT_NEAR(Area, 4.0f, 1e-4) << X;
    ExpectLinked(*Mesh);
  }
}

TEST(SupportRaster, ParallelAndShortEdgesAreNeverSplit) {
  auto Basic = new TQGM_BasicMesh();
  AddTriangles(*Basic, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0.00005f}}, {{0, 1, 2}, {0, 3, 1}});
  auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
  Mesh->BuildNodeEdgeLists();
  TPlaneCutter Cutter(Mesh.get());
  Cutter.Cut({0, 0, 0}, {0, 0, 1}, nullptr);  // the plane holds the first triangle
  // SplitEdge is given no plane, so it works with the one from the last Cut. The edges of this
  // face lie in that plane and have no single crossing point, hence null.
  EXPECT_EQ(Cutter.SplitEdge(Mesh->GetFace(0)->edge0), nullptr);
  Cutter.Cut({0, 0, 0.00002f}, {0, 0, 1}, nullptr);  // crosses an edge of 5e-5 only
  EXPECT_EQ(ValidRasterFaces(*Mesh), 2);
  EXPECT_EQ(Mesh->GetNodeCount(), 4);
}

TEST(SupportRaster, ACutLeavesCoincidentNodesThatWeldBackIntoOneSurface) {
  auto Basic = new TQGM_BasicMesh();
  AddTriangles(*Basic, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2}, {0, 2, 3}});
  auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
  Mesh->BuildNodeEdgeLists();
  TPlaneCutter Cutter(Mesh.get());
  Cutter.Cut({0, 0.5f, 0}, {0, 1, 0}, nullptr);
  // The shared diagonal got a node from each face.
  std::int32_t OnPlane = 0;
  // The four corners hold indices 0 to 3, so the count starts with the nodes the cut added: one on
  // each outer side and two at (0.5, 0.5) on the diagonal.
  for (std::int32_t n = 4; n < Mesh->GetNodeCount(); ++n) OnPlane += std::fabs(Mesh->GetNode(n)->y - 0.5f) < 1e-5f;
  EXPECT_EQ(OnPlane, 4);
  // Nodes are merged first, so that the two copies of each diagonal piece share their end nodes
  // when the border edges are joined.
  Mesh->MergeDuplicateNodes();
  Mesh->MergeDoubleBorderEdges(false, false);
  std::int32_t Border = 0;
  for (std::int32_t e = 0; e < Mesh->GetEdgeCount(); ++e) {
    TQGM_Edge* E = Mesh->GetEdge(e);
    // An edge with a single face is border. Left unwelded, the two diagonal pieces would add two
    // border edges each and give 10 instead of 6.
    if (QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 1) ++Border;
  }
  EXPECT_EQ(Border, 6);  // the square's four sides, two of them split
  EXPECT_EQ(ValidRasterFaces(*Mesh), 6);
}
