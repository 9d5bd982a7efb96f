// Record routines and the whole-mesh algorithms of the abstract mesh.
#include <gtest/gtest.h>

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_FastPointerList.h"
#include "mesh_test_support.h"

namespace {

// One triangle a(0,0,0) b(1,0,0) c(0,1,0) whose edge records are stored in
// the given directions; the face chain is always ab, bc, ca.
struct TriangleCase {
  const char* name;
  // When reverse[k] is set, edge record k is added from its end node to its start node, so for k =
  // 0 the record runs b to a.
  bool reverse[3];
  // Passes bc, ab, ca to AddFace instead of ab, bc, ca.
  bool swapFirstTwo;
  // Expected corner order, as indices into a, b, c.
  std::array<std::int32_t, 3> corners;
};

// Corner order must come from which node neighbouring edges share, not from the direction of a
// record. Corner 0 is shared by edge2 and edge0, corner 1 by edge0 and edge1, corner 2 by edge1
// and edge2. With bc, ab, ca that gives c, b, a, hence {2, 1, 0}.
TEST(MeshRecords, CornerOrderFollowsTheEdgeChain) {
  const TriangleCase Cases[] = {
      {"forward records", {false, false, false}, false, {0, 1, 2}},
      {"reversed records", {true, true, true}, false, {0, 1, 2}},
      {"mixed records", {true, false, true}, false, {0, 1, 2}},
      {"edge0 and edge1 swapped", {false, false, false}, true, {2, 1, 0}},
      {"swapped, reversed records", {true, true, false}, true, {2, 1, 0}},
  };
  for (const TriangleCase& C : Cases) {
    SCOPED_TRACE(C.name);
    TQGM_BasicMesh Mesh;
    TQGM_Node* N[3];
    for (auto& n : N) n = Mesh.AddNode();
    N[1]->x = 1;
    N[2]->y = 1;
    TQGM_Edge* E[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Node* A = N[k];
      TQGM_Node* B = N[(k + 1) % 3];
      E[k] = C.reverse[k] ? Mesh.AddEdge(B, A) : Mesh.AddEdge(A, B);
    }
    TQGM_Face* F = C.swapFirstTwo ? Mesh.AddFace(E[1], E[0], E[2]) : Mesh.AddFace(E[0], E[1], E[2]);
    const TQGM_FaceNodes Corners = QGM_GetFaceNodes(F);
    for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(Corners[k], N[C.corners[k]]);
    EXPECT_TRUE(QGM_IsFaceSane(F));
    // The order a, b, c turns counter-clockwise seen from +z, since (1,0,0) x (0,1,0) = (0,0,1).
    // Walking c, b, a flips the sign.
    EXPECT_FLOAT_EQ(QGM_GetFaceNormal(F)[2], C.swapFirstTwo ? -1.0f : 1.0f);
    for (std::int32_t k = 0; k < 3; ++k) {
      // An edge is forward when its record runs along the corner walk. Swapping turns the walk
      // round, so a reversed record becomes the forward one: the walk c, b, a passes b to a, which
      // is how the reversed edge 0 is stored.
      EXPECT_EQ(QGM_IsEdgeForwardInFace(E[k], F), C.reverse[k] == C.swapFirstTwo);
      EXPECT_EQ(QGM_GetNodeIndexInFace(N[C.corners[k]], F), k);
    }
  }
}

// Deletion is a marker inside the record, not a removal: a face is deleted when edge0 is the
// deleted edge, an edge when node0 is the deleted node. The validity checks accept null and answer
// false, while the routines that read a record raise EAssertionFailed on it.
TEST(MeshRecords, ValidityAndDeletedMarkers) {
  EXPECT_FALSE(QGM_IsFaceValid(nullptr));
  EXPECT_FALSE(QGM_IsEdgeValid(nullptr));
  EXPECT_EQ(QGM_DeletedNode()->tag, -1);
  EXPECT_EQ(QGM_DeletedEdge()->node0, QGM_DeletedNode());
  EXPECT_EQ(QGM_DeletedEdge()->index, -1);
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, TetraPoints(), {{0, 1, 2}});
  TQGM_Face* F = Mesh.GetFace(0);
  TQGM_Edge* E = Mesh.GetEdge(0);
  EXPECT_TRUE(QGM_IsFaceValid(F));
  EXPECT_TRUE(QGM_IsEdgeValid(E));
  F->edge0 = QGM_DeletedEdge();
  E->node0 = QGM_DeletedNode();
  EXPECT_FALSE(QGM_IsFaceValid(F));
  EXPECT_FALSE(QGM_IsEdgeValid(E));
  EXPECT_THROW(QGM_GetFaceNodes(nullptr), EAssertionFailed);
  EXPECT_THROW(QGM_GetEdgeFaceCount(nullptr), EAssertionFailed);
}

// The expected quality equals 4 x sqrt(3) x area over the sum of the squared side lengths. That is
// 1 for the equilateral triangle and 2 x 1.732 / (1 + 1 + 2) = 0.866 for the right-angled one.
TEST(MeshRecords, MeasuresOfSingleFaces) {
  struct Case {
    const char* name;
    std::vector<TVector3f> points;
    float area;
    // The third case has the shape of the second and would score 0.866 too, but its area of 8e-6
    // is small enough for the quality to be cut to 0.
    float quality;
  };
  const float S3 = std::sqrt(3.0f);
  const Case Cases[] = {
      {"equilateral", {{0, 0, 0}, {1, 0, 0}, {0.5f, S3 / 2, 0}}, S3 / 4, 1.0f},
      {"right angle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.5f, static_cast<float>(4 * 0.5 * std::sqrt(3.0) / 4)},
      {"below the quality threshold", {{0, 0, 0}, {0.004f, 0, 0}, {0, 0.004f, 0}}, 8e-6f, 0.0f},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0.0f, 0.0f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    TQGM_BasicMesh Mesh;
    AddTriangles(Mesh, C.points, {{0, 1, 2}});
    const TQGM_Face* F = Mesh.GetFace(0);
    EXPECT_NEAR(QGM_GetFaceArea(F), C.area, 1e-6);
    EXPECT_NEAR(QGM_GetFaceQuality(F), C.quality, 1e-6);
    const TMMatrix Twice = TMMatrix::CreateScaling(2, 2, 2);
    // Doubling lengths multiplies area by four; the tolerance is wider because the error grows
    // with it.
    EXPECT_NEAR(QGM_GetFaceAreaTransformed(F, &Twice), 4 * C.area, 1e-5);
  }
}

// The cross product of the two sides is (0, 0, 1e-5). The plain form hands it back at that length,
// so code needing a unit vector for thin faces must call the transformed form, which normalises
// even with a null matrix.
TEST(MeshRecords, ThinFaceGetsAUnitNormalOnlyFromTheTransformedForm) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1e-5f, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  const TQGM_Face* F = Mesh.GetFace(0);
  EXPECT_NEAR(VectorLength3f(QGM_GetFaceNormal(F)), 1e-5, 1e-9);
  const TVector3f N = QGM_GetFaceNormalTransformed(F, nullptr);
  EXPECT_NEAR(N[2], 1.0f, 1e-6);
  EXPECT_NEAR(VectorLength3f(N), 1.0f, 1e-6);
}

TEST(MeshRecords, RayMeetsThePlaneAlsoOutsideTheTriangle) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, TetraPoints(), {{0, 1, 2}});
  const TQGM_Face* F = Mesh.GetFace(0);
  TVector3f Hit{};
  double W0 = 0;
  double W1 = 0;
  // The ray goes straight down from (2, 3, 5) and meets the plane z = 0 at (2, 3, 0), outside the
  // triangle. The call still succeeds, so a caller wanting a hit inside has to look at the
  // weights.
  ASSERT_TRUE(QGM_IntersectRayFace(F, {2, 3, 5}, {0, 0, -1}, Hit, W0, W1));
  EXPECT_FLOAT_EQ(Hit[0], 2);
  EXPECT_FLOAT_EQ(Hit[1], 3);
  EXPECT_FLOAT_EQ(Hit[2], 0);
  // W0 and W1 weigh corners 0 and 1; the third weight is 1 - W0 - W1. Here they are -4, 2 and 3,
  // and the negative one shows that the point is outside.
  EXPECT_DOUBLE_EQ(W0, 1 - 2 - 3);
  EXPECT_DOUBLE_EQ(W1, 2);
  // 42 is a sentinel: a ray parallel to the plane must return false without writing W0.
  W0 = 42;
  EXPECT_FALSE(QGM_IntersectRayFace(F, {0, 0, 1}, {1, 0, 0}, Hit, W0, W1));
  EXPECT_EQ(W0, 42);
}

// Convexity is judged from the face normals, so the same tetrahedron has convex edges while its
// faces point outward and none once they are inverted.
TEST(MeshRecords, TetrahedronEdgesAreConvexAndTheCircumcentreIsFound) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) EXPECT_TRUE(QGM_IsEdgeConvex(Mesh.GetEdge(i))) << i;
  Mesh.InvertAllFaces();
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) EXPECT_FALSE(QGM_IsEdgeConvex(Mesh.GetEdge(i))) << i;
  TVector3f C{};
  EXPECT_NEAR(QGM_GetFaceCircumcenter(Mesh.GetFace(0), nullptr, C), 0.0, 1e-6);
  // Face 0 has its right angle at the origin, so its circumcentre is the middle of the longest
  // side, (0.5, 0.5, 0).
  EXPECT_NEAR(C[0], 0.5f, 1e-6);
  EXPECT_NEAR(C[1], 0.5f, 1e-6);
  EXPECT_EQ(QGM_CountCommonCorners(Mesh.GetFace(0), Mesh.GetFace(1)), 2);
  const TQGM_FaceNeighbours Around = QGM_GetFaceNeighbours(Mesh.GetFace(0));
  // The tetrahedron is closed, so there is a neighbour across every side.
  for (const TQGM_Face* N : Around) EXPECT_NE(N, nullptr);
}

TEST(MeshRecords, StlFacetHoldsNormalCornersAndZeroAttribute) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, TetraPoints(), {{0, 1, 2}});
  unsigned char Facet[50];
  // Filling with 0xEE makes a byte the routine fails to write show up, in particular the two
  // attribute bytes at 48 and 49.
  std::memset(Facet, 0xEE, sizeof(Facet));
  const TMMatrix Move = TMMatrix::CreateTranslation(10, 0, 0);
  QGM_FaceToSTLFacet(Mesh.GetFace(0), Facet, &Move);
  float V[12];
  std::memcpy(V, Facet, sizeof(V));
  // The translation moves the three corners by 10 in x but must leave the normal at (0, 0, 1),
  // because a normal is a direction.
  const float Expected[12] = {0, 0, 1, 10, 0, 0, 11, 0, 0, 10, 1, 0};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(V[i], Expected[i]) << i;
  EXPECT_EQ(Facet[48], 0);
  EXPECT_EQ(Facet[49], 0);
}

TEST(MeshRecords, QuadNeedsCommonCorners) {
  TQGM_BasicMesh Mesh;
  TQGM_Node* N[4];
  for (auto& n : N) n = Mesh.AddNode();
  TQGM_Edge* E[4];
  for (std::int32_t k = 0; k < 4; ++k) E[k] = Mesh.AddEdge(N[k], N[(k + 1) % 4]);
  TQGM_Face* F1 = nullptr;
  TQGM_Face* F2 = nullptr;
  // Edge 2 is passed twice, so the ring does not close. The refusal has to come before anything is
  // added: the mesh still has four edges, with no diagonal left over, and no faces.
  EXPECT_EQ(QGM_AddQuadFaces(&Mesh, E[0], E[1], E[2], E[2], F1, F2), nullptr);
  EXPECT_EQ(Mesh.GetEdgeCount(), 4);
  EXPECT_EQ(Mesh.GetFaceCount(), 0);
  TQGM_Face* Second = QGM_AddQuadFaces(&Mesh, E[0], E[1], E[2], E[3], F1, F2);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Second, F2);
  EXPECT_EQ(Mesh.GetFaceCount(), 2);
  EXPECT_TRUE(QGM_IsFaceSane(F1));
  EXPECT_TRUE(QGM_IsFaceSane(F2));
  // The two faces run along the new diagonal in opposite directions, as neighbours with matching
  // orientation do.
  EXPECT_FALSE(Mesh.HasOrientationConflict());
  ExpectLinked(Mesh);
}

// ---------------------------------------------------------------------------
// Whole-mesh algorithms

TEST(VirtualMesh, TetrahedronVolumeAreaAndOrientation) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  ExpectLinked(Mesh);
  float Volume = 0;
  float Area = 0;
  EXPECT_TRUE(Mesh.IsOK());
  EXPECT_TRUE(Mesh.IsClosed());
  EXPECT_TRUE(Mesh.IsConsistentlyOriented());
  EXPECT_FALSE(Mesh.HasOrientationConflict());
  EXPECT_TRUE(Mesh.IsTopologySane());
  Mesh.CalcVolumeAndArea(Volume, Area, nullptr);
  EXPECT_NEAR(Volume, 0.1666667f, 1e-6);
  // Three right triangles of area 0.5 and one equilateral triangle of side sqrt(2), area
  // 0.8660254.
  EXPECT_NEAR(Area, 2.3660254f, 1e-6);

  Mesh.InvertAllFaces();
  Mesh.CalcVolumeAndArea(Volume, Area, nullptr);
  EXPECT_NEAR(Volume, -0.1666667f, 1e-6);
  // A mesh turned inside out stays closed and free of conflicts, yet its volume is negative and
  // IsOK rejects it.
  EXPECT_FALSE(Mesh.IsOK());
  EXPECT_TRUE(Mesh.IsClosed());
  EXPECT_FALSE(Mesh.HasOrientationConflict());

  // The result counts the shells that were turned. Their faces are left with tag 2, so earlier
  // face tags do not survive the call.
  EXPECT_EQ(Mesh.OrientShellsOutward(), 1);
  Mesh.CalcVolumeAndArea(Volume, Area, nullptr);
  EXPECT_NEAR(Volume, 0.1666667f, 1e-6);
  EXPECT_TRUE(Mesh.IsOK());
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) EXPECT_EQ(Mesh.GetFace(i)->tag, 2);

  // Moved and scaled by a matrix, without touching the records.
  const TMMatrix Scale = TMMatrix::CreateScaling(2, 2, 2);
  Mesh.CalcVolumeAndArea(Volume, Area, &Scale);
  EXPECT_NEAR(Volume, 8 * 0.1666667f, 1e-5);
}

TEST(VirtualMesh, OneFlippedFaceIsAConflict) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  // Turning one record makes face 3 run along its three edges in the same direction as its
  // neighbours.
  QGM_InvertFaceRecord(Mesh.GetFace(3), nullptr);
  EXPECT_TRUE(Mesh.HasOrientationConflict());
  EXPECT_FALSE(Mesh.IsConsistentlyOriented());
  EXPECT_FALSE(Mesh.IsOK());
}

TEST(VirtualMesh, SingleTriangleIsOpen) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, TetraPoints(), {{0, 1, 2}});
  EXPECT_FALSE(Mesh.IsClosed());
  // Consistent orientation fails on an open mesh even without a conflict, so the two queries are
  // not opposites.
  EXPECT_FALSE(Mesh.IsConsistentlyOriented());
  EXPECT_FALSE(Mesh.HasOrientationConflict());
  EXPECT_EQ(Mesh.OrientShellsOutward(), 0);
}

TEST(VirtualMesh, OnlyTheInvertedCubeIsTurned) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, CubePoints(), CubeTriangles());
  std::vector<TVector3f> Moved = CubePoints();
  for (auto& P : Moved) P[0] += 3;
  std::vector<TTriangle> Inverted = CubeTriangles();
  // Swapping the first and last corner reverses the winding, which gives this cube a volume of -1.
  for (auto& T : Inverted) std::swap(T[0], T[2]);
  AddTriangles(Mesh, Moved, Inverted);
  EXPECT_EQ(Mesh.OrientShellsOutward(), 1);
  // Tag 1 marks a shell left as it was, tag 2 a turned one. The first cube owns faces 0 to 11, the
  // second 12 to 23.
  for (std::int32_t i = 0; i < 24; ++i) EXPECT_EQ(Mesh.GetFace(i)->tag, i < 12 ? 1 : 2) << i;
  float Volume = 0;
  float Area = 0;
  Mesh.CalcVolumeAndArea(Volume, Area, nullptr);
  // Left unturned, the two cubes would cancel to a volume of 0.
  EXPECT_NEAR(Volume, 2.0f, 1e-5);
  EXPECT_NEAR(Area, 12.0f, 1e-5);
  EXPECT_TRUE(Mesh.IsOK());
}

TEST(VirtualMesh, AddMeshDropsUnusedNodesAndCanInvert) {
  TQGM_BasicMesh Source;
  Source.AddNode();  // used by no edge
  AddTetraByRecords(Source);
  TQGM_BasicMesh Copy;
  Copy.AddMesh(&Source, nullptr, false, true);
  EXPECT_EQ(Copy.GetNodeCount(), 4);
  EXPECT_EQ(Copy.GetEdgeCount(), 6);
  EXPECT_EQ(Copy.GetFaceCount(), 4);
  // The spare node came first in the source, so the copied nodes are renumbered from 0 without a
  // gap.
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(Copy.GetNode(i)->tag, i);
  for (std::int32_t i = 0; i < 6; ++i) EXPECT_EQ(Source.GetEdge(i)->tag, i);
  ExpectLinked(Copy);
  EXPECT_TRUE(Copy.IsOK());
  ASSERT_NE(Copy.GetInformationHandler(), nullptr);

  const TMMatrix Move = TMMatrix::CreateTranslation(0, 0, 5);
  Copy.AddMesh(&Source, &Move, true, false);
  float Volume = 0;
  float Area = 0;
  TQGM_BasicMesh Inverted;
  Inverted.AddMesh(&Source, &Move, true, false);
  Inverted.CalcVolumeAndArea(Volume, Area, nullptr);
  EXPECT_NEAR(Volume, -0.1666667f, 1e-6);
  EXPECT_FLOAT_EQ(Inverted.GetNode(0)->z, 5);
  for (std::int32_t i = 0; i < 4; ++i) {
    for (std::int32_t k = 0; k < 3; ++k) {
      const TVector3f A = Corner(Inverted.GetFace(i), k);
      // Inverting reverses the corner order, so corner k of the copy is corner 2 - k of the source
      // face, raised by 5 in z.
      const TVector3f B = Corner(Source.GetFace(i), 2 - k);
      EXPECT_FLOAT_EQ(A[2], B[2] + 5);
      EXPECT_FLOAT_EQ(A[0], B[0]);
    }
  }
}

TEST(VirtualMesh, AddMeshRefusesNodeTagsThatAreNoIndices) {
  // AddMesh uses the source node tags as indices. The values lie below the range, just past the
  // last index 3, and far beyond it. The target must still be empty after the exception.
  for (const std::int32_t BadTag : {-1, 4, 1000000}) {
    TQGM_BasicMesh Source;
    AddTetraByRecords(Source);
    Source.GetNode(2)->tag = BadTag;
    TQGM_BasicMesh Copy;
    EXPECT_THROW(Copy.AddMesh(&Source, nullptr, false, false), EGeneralException) << BadTag;
    EXPECT_EQ(Copy.GetNodeCount(), 0);
    EXPECT_EQ(Copy.GetFaceCount(), 0);
  }
}

TEST(VirtualMesh, BoxesOfEmptyFullAndDeletedMeshes) {
  TQGM_BasicMesh Mesh;
  TOutbox Box{};
  // A stale value shows that an empty mesh really gets a zero box instead of leaving the argument
  // alone.
  Box.Lower[0] = 7;
  Mesh.GetOutbox(Box, nullptr);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Box.Lower[c], 0);
  TVector3f Centre{1, 1, 1};
  Mesh.CalcCenterOfGravity(Centre, nullptr);
  EXPECT_EQ(Centre, (TVector3f{0, 0, 0}));
  float Volume = 1;
  float Area = 1;
  Mesh.CalcVolumeAndArea(Volume, Area, nullptr);
  EXPECT_EQ(Volume, 0);
  EXPECT_TRUE(Mesh.IsOK());

  AddTriangles(Mesh, CubePoints(), CubeTriangles());
  const TMMatrix Move = TMMatrix::CreateTranslation(1, 2, 3);
  Mesh.GetOutbox(Box, &Move);
  EXPECT_EQ(Box.Lower[0], 1);
  EXPECT_EQ(Box.Upper[2], 4);
  EXPECT_EQ(Box.Upper[3], 0);
  Mesh.CalcCenterOfGravity(Centre, nullptr);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(Centre[c], 0.5f, 1e-6);

  // Deleted faces still count in GetFaceCount, so the mesh is not treated as empty. With no corner
  // to include, the box keeps its starting bounds, Lower above Upper, which callers must expect.
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) Mesh.GetFace(i)->edge0 = QGM_DeletedEdge();
  EXPECT_TRUE(Mesh.HasDeletedFaces());
  Mesh.GetOutbox(Box, nullptr);
  EXPECT_EQ(Box.Lower[0], 1e20f);
  EXPECT_EQ(Box.Upper[0], -1e20f);
}

TEST(VirtualMesh, ZeroAreaFaceStillWeighsInTheCentre) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}}, {{0, 1, 2}});
  TVector3f Centre{};
  Mesh.CalcCenterOfGravity(Centre, nullptr);
  // Weighting by area alone would divide zero by zero here; the expected value is the plain corner
  // mean (0 + 3 + 6) / 3.
  EXPECT_NEAR(Centre[0], 3.0f, 1e-5);
}

TEST(VirtualMesh, RaysFindTheNearestFaces) {
  TQGM_BasicMesh Mesh;
  // Two unit squares at z = 0.005 and z = 2 under a ray going up from z = 0.
  AddTriangles(Mesh, {{-1, -1, 0.005f}, {1, -1, 0.005f}, {1, 1, 0.005f}, {-1, 1, 0.005f}}, {{0, 1, 2}, {0, 2, 3}});
  AddTriangles(Mesh, {{-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}}, {{0, 1, 2}, {0, 2, 3}});
  TMRay Ray;
  // The point (0.2, 0.1) lies off the squares' diagonal, so exactly one triangle of each square is
  // hit and the expected face is unambiguous.
  Ray.Origin = TMVector(0.2f, 0.1f, 0);
  Ray.Direction = TMVector(0, 0, 1);
  double Distance = 0;
  TQGM_Node* Node = nullptr;
  EXPECT_EQ(Mesh.CastRay(Ray, Distance, Node, false, nullptr), Mesh.GetFace(0));
  EXPECT_NEAR(Distance, 0.005, 1e-6);
  // With the fourth argument true the hit at 0.005 is passed over and the next one, at 2, is
  // returned.
  EXPECT_EQ(Mesh.CastRay(Ray, Distance, Node, true, nullptr), Mesh.GetFace(2));
  EXPECT_NEAR(Distance, 2.0, 1e-6);
  ASSERT_NE(Node, nullptr);
  EXPECT_TRUE(QGM_IsFaceCorner(Mesh.GetFace(2), Node));
  float Nearest = 0;
  float Second = 0;
  EXPECT_TRUE(Mesh.CastRayTwoNearest(Ray, Nearest, Second));
  EXPECT_NEAR(Nearest, 0.005f, 1e-6);
  EXPECT_NEAR(Second, 2.0f, 1e-6);

  TQGM_BasicMesh Empty;
  EXPECT_EQ(Empty.CastRay(Ray, Distance, Node, false, nullptr), nullptr);
  // 1e10 is the distance reported when nothing is hit.
  EXPECT_EQ(Distance, 1e10);
  EXPECT_FALSE(Empty.CastRayTwoNearest(Ray, Nearest, Second));
}

TEST(VirtualMesh, MarkShellCollectsOneShellAndTellsWhetherItIsClosed) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  std::vector<TTriangle> Open = CubeTriangles();
  // Dropping one triangle opens the cube: eleven faces remain, at indices 4 to 14, and three edges
  // have a single face.
  Open.pop_back();
  std::vector<TVector3f> Moved = CubePoints();
  for (auto& P : Moved) P[2] += 4;
  AddTriangles(Mesh, Moved, Open);
  Mesh.SetAllFaceTags(0);
  TFastPointerList List(16);
  bool Closed = false;
  // The return value is the signed volume of the shell reached from the given face. Face 4, still
  // tagged 0 below, shows that marking stops at the shell's limits.
  EXPECT_NEAR(Mesh.MarkShell(Mesh.GetFace(0), 7, nullptr, Closed, &List), 0.1666667f, 1e-6);
  EXPECT_TRUE(Closed);
  EXPECT_EQ(List.Count(), 4);
  EXPECT_EQ(Mesh.GetFace(4)->tag, 0);
  Mesh.MarkShell(Mesh.GetFace(9), 8, nullptr, Closed, nullptr);
  EXPECT_FALSE(Closed);
  for (std::int32_t i = 4; i < Mesh.GetFaceCount(); ++i) EXPECT_EQ(Mesh.GetFace(i)->tag, 8) << i;
  Mesh.SetShellFaceTags(Mesh.GetFace(2), 3);
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(Mesh.GetFace(i)->tag, 3) << i;
  EXPECT_THROW(Mesh.MarkShell(nullptr, 1, nullptr, Closed, nullptr), EAssertionFailed);

  std::int32_t P0 = -1;
  std::int32_t P1 = -1;
  ASSERT_TRUE(QGM_GetEdgePositions(Mesh.GetEdge(0), P0, P1));
  // P0 and P1 are the edge's slots in its face0 and face1, so looking them up must lead back to
  // the same edge.
  EXPECT_EQ(QGM_GetFaceEdge(Mesh.GetEdge(0)->face0, P0), Mesh.GetEdge(0));
  EXPECT_EQ(QGM_GetFaceEdge(Mesh.GetEdge(0)->face1, P1), Mesh.GetEdge(0));
}

TEST(VirtualMesh, TransformAndTagSetters) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  const TMMatrix Move = TMMatrix::CreateTranslation(1, 0, 0);
  Mesh.Transform(&Move);
  EXPECT_FLOAT_EQ(Mesh.GetNode(0)->x, 1);
  EXPECT_THROW(Mesh.Transform(nullptr), EAssertionFailed);
  // The deleted node is one shared record whose tag has to stay -1, so tagging edges must not
  // write through a deleted edge to it.
  Mesh.GetEdge(1)->node0 = QGM_DeletedNode();
  Mesh.SetAllEdgeTags(9);
  EXPECT_EQ(Mesh.GetEdge(0)->tag, 9);
  EXPECT_EQ(QGM_DeletedNode()->tag, -1);
  Mesh.SetAllNodeTags(5);
  EXPECT_EQ(Mesh.GetNode(3)->tag, 5);
}

}  // namespace
