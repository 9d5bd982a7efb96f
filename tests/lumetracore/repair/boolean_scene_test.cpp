// The boolean scene: collection checks, the builder on hand-made triangles
// and on meshes, and the plane-based form of every corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Assert.h"
#include "Unit_TB_Interface_Implementation.h"
#include "scene_test_support.h"
#include "tb_test_support.h"

namespace {

// Expresses a grid point as the meeting point of three axis planes. For (5, 2, -5) these are x - 5
// = 0, y - 2 = 0 and z + 5 = 0. The result points into Storage, so the caller must keep that array
// alive while using it.
TTB_PlanePoint AxisPlanes(const TInt32Vector& P, TTB_Plane (&Storage)[3]) {
  for (int i = 0; i < 3; ++i) {
    // The coordinate is widened to 64 bits before the sign changes, so negating the smallest
    // 32-bit value cannot overflow.
    Storage[i] = TTB_Plane{{i == 0, i == 1, i == 2}, -std::int64_t{P[i]}};
  }
  return {&Storage[0], &Storage[1], &Storage[2]};
}

// The scene's invariants: planes in normal form; triangles sorted by plane
// with index = position; every corner is exactly the meeting point of the
// triangle's plane and the edge planes of its two edges; plane chains list
// every triangle once, from the highest index down.
void ExpectSceneInvariants(const TTB_Scene& Scene) {
  TNumberUniverse64 Universe;
  TTB_Interface_Implementation Predicates(&Universe);
  for (std::int32_t p = 0; p < Scene.GetPlaneCount(); ++p) EXPECT_TRUE(TTB_PlaneIsNormalized(*Scene.GetPlane(p)));
  // Starts below the lowest plane index. Equal neighbours are allowed because several triangles
  // may lie on one plane.
  std::int32_t LastPlane = -1;
  for (std::int32_t t = 0; t < Scene.GetTriangleCount(); ++t) {
    const TTB_SceneTriangle* T = Scene.GetTriangle(t);
    ASSERT_EQ(T->Index, t);
    EXPECT_GE(T->Plane, LastPlane);
    LastPlane = T->Plane;
    for (std::int32_t k = 0; k < 3; ++k) {
      // If an edge plane were the triangle's own plane, the three planes would no longer meet in a
      // single point.
      EXPECT_NE(T->EdgePlanes[k], T->Plane);
      TTB_PlanePoint Corner;
      Scene.GetCornerPlanes(Corner, T, k);
      // Asserted first, since comparing positions has a meaning only when the three planes meet in
      // one point.
      ASSERT_TRUE(Predicates.IsVertex(Corner));
      TTB_Plane Storage[3];
      // Both points are given as planes and compared by the predicates, so a corner that is merely
      // close to its grid vertex does not pass.
      EXPECT_EQ(Predicates.CompareVertices(Corner, AxisPlanes(*Scene.GetVertex(T->Vertices[k]), Storage)), 0);
    }
  }
  std::int32_t Listed = 0;
  for (std::int32_t p = 0; p < Scene.GetPlaneCount(); ++p) {
    // Starts above the highest index, so the first triangle passes. The strict descent afterwards
    // rules out duplicates and loops within a chain.
    std::int32_t Previous = Scene.GetTriangleCount();
    for (const TTB_SceneTriangle* T = Scene.GetFirstTriangleOfPlane(p); T; T = Scene.GetNextTriangleOnPlane(T)) {
      EXPECT_EQ(T->Plane, p);
      EXPECT_LT(T->Index, Previous);
      Previous = T->Index;
      ++Listed;
    }
  }
  // Each chain holds distinct triangles of its own plane, so an equal total means that none is
  // missing.
  EXPECT_EQ(Listed, Scene.GetTriangleCount());
}

// Collects the planes that triangles lie on. The scene's plane count would not do for this, as it
// includes the edge planes.
std::set<std::int32_t> SupportingPlanes(const TTB_Scene& Scene) {
  std::set<std::int32_t> R;
  for (std::int32_t t = 0; t < Scene.GetTriangleCount(); ++t) R.insert(Scene.GetTriangle(t)->Plane);
  return R;
}

TEST(TriangleCollection, RangeChecksAndCollinearTriangles) {
  TTB_TriangleCollection C;
  // An extent of 32000 is the largest accepted and 32001 is refused. The third corner lies one
  // unit off the line, which is enough to keep the triangle.
  EXPECT_NE(C.AddTriangle({0, 0, 0}, {32000, 0, 0}, {16000, 1, 0}, nullptr, 0, 0, 1, 2), nullptr);
  ExpectTBError(2, [&] { C.AddTriangle({0, 0, 0}, {32001, 0, 0}, {16000, 1, 0}, nullptr, 1, 0, 1, 2); });
  // This triangle also has a repeated corner, which alone would return null. The error shows that
  // the range is checked first.
  ExpectTBError(2, [&] { C.AddTriangle({0, 0, 0}, {0, 0, 0}, {0, 0, 40000}, nullptr, 1, 0, 1, 2); });
  EXPECT_EQ(C.AddTriangle({0, 0, 0}, {5, 5, 5}, {10, 10, 10}, nullptr, 2, 0, 1, 2), nullptr);  // collinear
  EXPECT_EQ(C.AddTriangle({1, 2, 3}, {1, 2, 3}, {4, 2, 3}, nullptr, 3, 0, 1, 2), nullptr);     // repeated corner
  // The refused and the degenerate triangles leave no entry behind.
  ASSERT_EQ(C.GetCount(), 1);
  EXPECT_EQ(C.GetTriangle(0)->SourceFaceIndex, 0);
  EXPECT_EQ(C.GetTriangle(1), nullptr);
}

TEST(BooleanScene, CoplanarTrianglesShareOnePlaneAndTheirEdgePlane) {
  // The square (0,0)-(100,100) in z = 0 as two triangles, and a third
  // triangle on the same plane facing down.
  const auto Scene = BuildScene({{{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}}},
                                 {{{100, 0, 0}, {100, 100, 0}, {0, 100, 0}}},
                                 {{{0, 0, 0}, {-100, 0, 0}, {0, 100, 0}}}});
  ASSERT_EQ(Scene->GetTriangleCount(), 3);
  EXPECT_EQ(SupportingPlanes(*Scene).size(), 1u);
  // Nine corners fall on five points: the square's four and (-100, 0, 0).
  EXPECT_EQ(Scene->GetVertexCount(), 5);
  ExpectSceneInvariants(*Scene);
  // The two square triangles use one constructed plane for the diagonal.
  std::multiset<std::int32_t> EdgePlanes;
  for (std::int32_t t = 0; t < 3; ++t)
    for (std::int32_t P : Scene->GetTriangle(t)->EdgePlanes) EdgePlanes.insert(P);
  const TTB_Plane* Diagonal = nullptr;
  // Looks for the edge plane through both ends of the diagonal. The plane z = 0 contains them too
  // but is not an edge plane of these triangles.
  for (std::int32_t P : EdgePlanes)
    if (TTB_PointOnPlane(*Scene->GetPlane(P), {100, 0, 0}) && TTB_PointOnPlane(*Scene->GetPlane(P), {0, 100, 0}))
      Diagonal = Scene->GetPlane(P);
  ASSERT_NE(Diagonal, nullptr);
  std::int32_t Users = 0;
  for (std::int32_t t = 0; t < 3; ++t)
    for (std::int32_t P : Scene->GetTriangle(t)->EdgePlanes) Users += Scene->GetPlane(P) == Diagonal;
  // Plane pointers are compared, so two equal planes stored separately would not give 2.
  EXPECT_EQ(Users, 2);
  // Orientation relative to the shared normal (0, 0, 1).
  for (std::int32_t t = 0; t < 3; ++t) {
    const TTB_SceneTriangle* T = Scene->GetTriangle(t);
    // Recognised by its source index, because the scene sorts its triangles and the position need
    // not follow the input order. The cross product of its edges (-100, 0, 0) and (0, 100, 0)
    // points to -z.
    const bool FacesDown = T->SourceFaceIndex == 2;
    EXPECT_EQ(Scene->IsPositivelyOriented(T), !FacesDown);
  }
}

TEST(BooleanScene, GroupsDefaultToOneUntilSet) {
  const auto Scene = BuildScene({{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}}, {{{0, 0, 5}, {10, 0, 5}, {0, 10, 5}}}});
  EXPECT_EQ(Scene->GetGroup(0), 1);
  EXPECT_EQ(Scene->GetGroup(1), 1);
  Scene->SetGroup(1, 4);
  EXPECT_EQ(Scene->GetGroup(0), 1);
  EXPECT_EQ(Scene->GetGroup(1), 4);
  // The scene has two triangles, so index 2 is the first one out of range.
  EXPECT_THROW(Scene->SetGroup(2, 1), EAssertionFailed);
  EXPECT_THROW(Scene->GetGroup(-1), EAssertionFailed);
  // The handler comes into being on the first request, and later requests return the same one.
  EXPECT_FALSE(Scene->HasInformationHandler());
  TQGM_MeshInformationHandler* H = Scene->GetInformationHandler();
  EXPECT_NE(H, nullptr);
  EXPECT_EQ(Scene->GetInformationHandler(), H);
}

TEST(BooleanScene, EmptySceneHasNoCountsAndAZeroBox) {
  const auto Scene = BuildScene({});
  EXPECT_EQ(Scene->GetPlaneCount(), 0);
  EXPECT_EQ(Scene->GetVertexCount(), 0);
  EXPECT_EQ(Scene->GetTriangleCount(), 0);
  // Without vertices the box is zero and not an inverted or infinite range.
  EXPECT_EQ(Scene->GetMinimum(), (TVector3f{0, 0, 0}));
  EXPECT_EQ(Scene->GetMaximum(), (TVector3f{0, 0, 0}));
  // The scene asserts on a bad index, whereas the triangle collection returns null.
  EXPECT_THROW(Scene->GetTriangle(0), EAssertionFailed);
}

TEST(BooleanScene, VertexPlanesOfCrossingPoints) {
  // A floor triangle in z = 0 and a wall triangle in x = 5 crossing it.
  const auto Scene = BuildScene({{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}}, {{{5, 2, -5}, {5, 8, -5}, {5, 2, 5}}}});
  const TTB_SceneTriangle* A = Scene->GetTriangle(0);
  const TTB_SceneTriangle* B = Scene->GetTriangle(1);
  for (std::int32_t Type = 0; Type < 6; ++Type) {
    TTB_PlanePoint P;
    Scene->GetVertexPlanes(P, A, B, Type);
    EXPECT_EQ(P[0], Scene->GetPlane(A->Plane));
    EXPECT_EQ(P[1], Scene->GetPlane(B->Plane));
    // Types 0 to 2 take an edge plane of A and 3 to 5 one of B: type 4 is B's edge 1. The two
    // supporting planes come first in either case.
    EXPECT_EQ(P[2], Scene->GetPlane((Type < 3 ? A : B)->EdgePlanes[Type % 3]));
  }
  TTB_PlanePoint P;
  ExpectTBError(11, [&] { Scene->GetVertexPlanes(P, A, B, 6); });
  ExpectTBError(11, [&] { Scene->GetVertexPlanes(P, A, B, -1); });
  // A triangle cannot cross itself; its plane given twice would not define a point.
  ExpectTBError(13, [&] { Scene->GetVertexPlanes(P, A, A, 0); });
}

TEST(BooleanScene, TwoOverlappingCubesFromAMesh) {
  auto Mesh = TwoCubes();
  const auto Scene = BuildSceneFromMesh(*Mesh, 0.0001f);
  EXPECT_EQ(Scene->GetTriangleCount(), 24);
  // Two cubes with six sides each. No side of one lies in the plane of a side of the other, so
  // none of the planes are shared.
  EXPECT_EQ(SupportingPlanes(*Scene).size(), 12u);
  EXPECT_EQ(Scene->GetVertexCount(), 16);
  EXPECT_EQ(Scene->GetMinimum(), (TVector3f{0, 0, 0}));
  // The grid unit is 0.0001, so the far corner at 1.5 becomes 15000.
  EXPECT_EQ(Scene->GetMaximum(), (TVector3f{15000, 15000, 15000}));
  ExpectSceneInvariants(*Scene);
  std::set<std::int32_t> Faces;
  for (std::int32_t t = 0; t < Scene->GetTriangleCount(); ++t) {
    const TTB_SceneTriangle* T = Scene->GetTriangle(t);
    EXPECT_EQ(T->SourceFace, Mesh->GetFace(T->SourceFaceIndex));
    Faces.insert(T->SourceFaceIndex);
    // Outward faces: the plane's normal form points outward on the far sides.
    const TTB_Plane& P = *Scene->GetPlane(T->Plane);
    const TInt32Vector& V = *Scene->GetVertex(T->Vertices[0]);
    // The cube sides are perpendicular to an axis, so the dominant axis of the normal is the one
    // on which the side has a fixed coordinate.
    const int Axis = TTB_DominantAxis(P.Normal);
    // Sides at 0 and 5000 are the near ones. Their outward direction is negative along the axis,
    // against the plane's normal form, so they count as not positively oriented.
    const bool FarSide = V[Axis] == 10000 || V[Axis] == 15000;
    EXPECT_EQ(Scene->IsPositivelyOriented(T), FarSide);
    // Each corner's vertex maps back to the mesh node that made it.
    for (std::int32_t k = 0; k < 3; ++k) {
      std::int32_t Node = -1;
      ASSERT_TRUE(Scene->GetVertexNode(T->Vertices[k], Node));
      EXPECT_EQ(SnapToGrid(Mesh->GetNode(Node), 0.0001f, nullptr), *Scene->GetVertex(T->Vertices[k]));
    }
  }
  // With 24 triangles, 24 different source indices mean that each mesh face was used exactly once.
  EXPECT_EQ(Faces.size(), 24u);
  ASSERT_EQ(Scene->GetNodeCount(), 16);
  // Node 9 is the second node of the second cube. Node positions stay in mesh units and are not
  // snapped to grid units.
  EXPECT_EQ(Scene->GetNodePosition(9), (TVector3f{1.5f, 0.5f, 0.5f}));
  EXPECT_THROW(Scene->GetNodePosition(16), EAssertionFailed);
}

TEST(BooleanScene, MatrixMovesNodePositionsAndSnappedCorners) {
  auto Mesh = TwoCubes();
  const TMMatrix Move = TMMatrix::CreateTranslation(-0.5f, 1.0f, 2.0f);
  const auto Scene = BuildSceneFromMesh(*Mesh, 0.0001f, &Move);
  EXPECT_EQ(Scene->GetNodePosition(0), (TVector3f{-0.5f, 1.0f, 2.0f}));
  EXPECT_EQ(Scene->GetMinimum(), (TVector3f{-5000, 0, 0}));  // the box always holds the origin
  // The largest z is (1.5 + 2.0) / 0.0001 = 35000. A coordinate above 32000 is accepted here, as
  // the limit applies to the extent of a triangle and not to its distance from the origin.
  EXPECT_EQ(Scene->GetMaximum(), (TVector3f{10000, 25000, 35000}));
  ExpectSceneInvariants(*Scene);
}

TEST(BooleanScene, EdgesLongerThanTheRangeAreRefused) {
  // At the front end's grid unit (diagonal / 100000) the unrefined cube
  // edges are 38490 units long.
  auto Mesh = TwoCubes();
  const float Diagonal = std::sqrt(3.0f * 1.5f * 1.5f);
  // 38490 exceeds the limit of 32000, so the builder reports the same error as the collection.
  ExpectTBError(2, [&] { BuildSceneFromMesh(*Mesh, Diagonal / 100000.0f); });
}

TEST(BooleanScene, RealMeshKeepsEveryCornerExact) {
  auto Mesh = LoadSampleMesh("double-torus.obj");
  TOutbox Box;
  Mesh->GetOutbox(Box, nullptr);
  float Longest = 0;
  for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i) Longest = std::max(Longest, QGM_GetEdgeLength(Mesh->GetEdge(i)));
  const float Diagonal = std::sqrt((Box.Upper[0] - Box.Lower[0]) * (Box.Upper[0] - Box.Lower[0]) +
                                   (Box.Upper[1] - Box.Lower[1]) * (Box.Upper[1] - Box.Lower[1]) +
                                   (Box.Upper[2] - Box.Lower[2]) * (Box.Upper[2] - Box.Lower[2]));
  // The second term limits the longest edge to about 30000 units, which leaves room below 32000
  // for snapping. With a diagonal of 10 and a longest edge of 6 the terms are 0.0001 and 0.0002;
  // the larger one wins and the edge becomes 30000 units long.
  const float Grid = std::max(Diagonal / 100000.0f, Longest / 30000.0f);
  // Moves the lower corner of the box to the origin, so the snapped coordinates start near 0.
  const TMMatrix Move = TMMatrix::CreateTranslation(-Box.Lower[0], -Box.Lower[1], -Box.Lower[2]);
  const auto Scene = BuildSceneFromMesh(*Mesh, Grid, &Move);
  EXPECT_GT(Scene->GetTriangleCount(), 100);
  // Fewer triangles than faces are allowed because snapping can make small faces collinear, and
  // those are dropped. In the same way nodes that snap to one grid point become one vertex.
  EXPECT_LE(Scene->GetTriangleCount(), Mesh->GetFaceCount());
  EXPECT_LE(Scene->GetVertexCount(), Mesh->GetNodeCount());
  ExpectSceneInvariants(*Scene);
}

}  // namespace
