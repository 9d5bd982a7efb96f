// The Int64 priority queue and the integer mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_Assert.h"
#include "Unit_Int64PriorityQueue.h"
#include "Unit_QGB_IntegerMesh.h"
#include "Unit_QGM_DegenerateFaceRemoval.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"

namespace {

std::int64_t KeyOf(void* Element) { return *static_cast<std::int64_t*>(Element); }

TEST(Int64PriorityQueue, EmptyTopIsNilAndAbsentRemoveFollowsMustExist) {
  TInt64PriorityQueue Queue(KeyOf);
  EXPECT_EQ(Queue.Top(), nullptr);
  EXPECT_EQ(Queue.Count(), 0);
  EXPECT_NO_THROW(Queue.Remove(7, false));
  EXPECT_NO_THROW(Queue.Remove(-1, false));
  try {
    Queue.Remove(7, true);
    FAIL() << "no exception";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "node not found");
  }
}

TEST(Int64PriorityQueue, OrdersByKeyThenAddressAndRemovesById) {
  // Keys reach past the Int32 range; two elements share key -2.
  std::vector<std::int64_t> Keys = {5, -2, std::int64_t{1} << 40, -2, -4, 0};
  TInt64PriorityQueue Queue(KeyOf);
  for (std::size_t i = 0; i < Keys.size(); ++i) Queue.Push(&Keys[i], static_cast<std::int32_t>(10 * i));
  EXPECT_EQ(Queue.Count(), 6);
  // Keys are taken once at push: a later change does not reorder.
  Keys[0] = -100;
  std::vector<void*> Order;
  while (void* Top = Queue.Top()) {
    Order.push_back(Top);
    Queue.Remove(static_cast<std::int32_t>(10 * (static_cast<std::int64_t*>(Top) - Keys.data())), true);
  }
  const std::vector<void*> Expected = {&Keys[4], &Keys[1], &Keys[3], &Keys[5], &Keys[0], &Keys[2]};
  EXPECT_EQ(Order, Expected);
  EXPECT_EQ(Queue.Count(), 0);
}

// Equal keys come out by id, whatever the elements' addresses: an order by
// address made degenerate-face removal depend on the allocator's history.
TEST(Int64PriorityQueue, EqualKeysFollowTheIds) {
  std::vector<std::int64_t> Keys = {1, 1, 1};
  TInt64PriorityQueue Queue(KeyOf);
  Queue.Push(&Keys[0], 5);
  Queue.Push(&Keys[1], 9);
  Queue.Push(&Keys[2], 2);
  std::vector<void*> Order;
  for (const std::int32_t Id : {2, 5, 9}) {
    Order.push_back(Queue.Top());
    Queue.Remove(Id, true);
  }
  const std::vector<void*> Expected = {&Keys[2], &Keys[0], &Keys[1]};
  EXPECT_EQ(Order, Expected);
}

TEST(Int64PriorityQueue, SameElementUnderTwoIdsIsQueuedTwice) {
  std::int64_t Key = 3;
  TInt64PriorityQueue Queue(KeyOf);
  Queue.Push(&Key, 1);
  Queue.Push(&Key, 2);
  EXPECT_EQ(Queue.Count(), 2);
  Queue.Remove(1, true);
  EXPECT_EQ(Queue.Top(), &Key);
  Queue.Remove(2, true);
  EXPECT_EQ(Queue.Top(), nullptr);
  // A removed id may be pushed again.
  Queue.Push(&Key, 1);
  EXPECT_EQ(Queue.Count(), 1);
}

TEST(Int64PriorityQueue, MisuseIsAnAssertion) {
  std::int64_t Key = 0;
  EXPECT_THROW(TInt64PriorityQueue(nullptr), EAssertionFailed);
  TInt64PriorityQueue Queue(KeyOf);
  EXPECT_THROW(Queue.Push(&Key, -1), EAssertionFailed);
  Queue.Push(&Key, 0);
  EXPECT_THROW(Queue.Push(&Key, 0), EAssertionFailed);
}

std::string BuildError(const std::vector<TVector3f>& Points, const std::vector<TTriangle>& Triangles, float Unit) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, Points, Triangles);
  try {
    TIntegerMesh Integer(&Mesh, Unit);
  } catch (const EGeneralException& E) {
    return E.what();
  }
  return "";
}

TEST(IntegerMesh, BuildFloorsToTheGridAndWritesBackInNodeOrder) {
  // The unit cube moved by (-0.55, 0.25, 2.05), on a grid of 0.1.
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& X : P) X = {X[0] - 0.55f, X[1] + 0.25f, X[2] + 2.05f};
  TQGM_BasicMesh Source;
  AddTriangles(Source, P, CubeTriangles());
  TIntegerMesh Integer(&Source, 0.1f);
  EXPECT_EQ(Integer.GetNodeCount(), 8);
  EXPECT_EQ(Integer.GetEdgeCount(), 18);
  EXPECT_EQ(Integer.GetFaceCount(), 12);
  EXPECT_TRUE(Integer.IsTopologySane());
  EXPECT_FALSE(Integer.HasDegenerateFaces());
  EXPECT_EQ(Integer.GetNode(8), nullptr);
  EXPECT_EQ(Integer.GetFace(-1), nullptr);
  for (std::int32_t i = 0; i < 8; ++i) {
    const TQGB_Node* N = Integer.GetNode(i);
    EXPECT_EQ(N->Index, i);
    EXPECT_EQ(N->X, static_cast<std::int32_t>(std::floor(static_cast<double>(P[i][0] / 0.1f))));
    EXPECT_EQ(N->Y, static_cast<std::int32_t>(std::floor(static_cast<double>(P[i][1] / 0.1f))));
    EXPECT_EQ(N->Z, static_cast<std::int32_t>(std::floor(static_cast<double>(P[i][2] / 0.1f))));
  }
  TInt32Vector Min, Max;
  Integer.GetOutbox(Min, Max);
  EXPECT_EQ(Max[0] - Min[0], Integer.GetNode(1)->X - Integer.GetNode(0)->X);
  EXPECT_EQ(Min[0], Integer.GetNode(0)->X);

  TQGM_BasicMesh Target;
  Integer.WriteToMesh(&Target);
  ASSERT_EQ(Target.GetNodeCount(), 8);
  EXPECT_EQ(Target.GetEdgeCount(), 18);
  EXPECT_EQ(Target.GetFaceCount(), 12);
  ExpectLinked(Target);
  for (std::int32_t i = 0; i < 8; ++i) {
    const TQGB_Node* N = Integer.GetNode(i);
    EXPECT_EQ(Target.GetNode(i)->x, static_cast<float>(N->X) * 0.1f);
    EXPECT_EQ(Target.GetNode(i)->z, static_cast<float>(N->Z) * 0.1f);
  }
  // Corner order survives the round trip.
  for (std::int32_t f = 0; f < 12; ++f) {
    const TQGB_FaceNodes C = QGB_GetFaceNodes(Integer.GetFace(f));
    const TQGM_FaceNodes T = QGM_GetFaceNodes(Target.GetFace(f));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(T[k]->tag, C.Corner[k]->Index);
  }
}

TEST(IntegerMesh, BuildRefusesLongEdgesAndPositionsOffTheGrid) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct TCase {
    const char* Name;
    std::vector<TVector3f> Points;
    const char* Error;
  };
  // The third corner lies half way, so only the edge 0-1 is long.
  const std::vector<TCase> Cases = {
      {"31999 units", {{0, 0, 0}, {31999, 0, 0}, {16000, 1, 0}}, ""},
      {"32000 units", {{0, 0, 0}, {32000, 0, 0}, {16000, 1, 0}}, "invalid edge length"},
      {"diagonal over 31999", {{0, 0, 0}, {22700, 22700, 0}, {11350, 11350, 1}}, "invalid edge length"},
      {"NaN", {{0, 0, 0}, {1, NaN, 0}, {0, 1, 0}}, "invalid node position"},
      {"beyond Int32", {{0, 0, 0}, {3e9f, 0, 0}, {0, 1, 0}}, "invalid node position"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(BuildError(C.Points, {{0, 1, 2}}, 1.0f), C.Error) << C.Name;
}

TEST(IntegerMesh, BuildRefusesBrokenTopology) {
  // A face whose third edge does not close the triangle.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {});
  TQGM_Edge* A = Mesh.AddEdge(Mesh.GetNode(0), Mesh.GetNode(1));
  TQGM_Edge* B = Mesh.AddEdge(Mesh.GetNode(1), Mesh.GetNode(2));
  TQGM_Edge* C = Mesh.AddEdge(Mesh.GetNode(2), Mesh.GetNode(3));
  Mesh.AddFace(A, B, C);
  try {
    TIntegerMesh Integer(&Mesh, 1.0f);
    FAIL() << "no exception";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "topology is not sane");
  }
}

TEST(IntegerMesh, EmptyMeshAndCollinearFaces) {
  TQGM_BasicMesh Empty;
  TIntegerMesh Integer(&Empty, 0.5f);
  TInt32Vector Min, Max;
  Integer.GetOutbox(Min, Max);
  EXPECT_EQ(Min, (TInt32Vector{0, 0, 0}));
  EXPECT_EQ(Max, (TInt32Vector{0, 0, 0}));
  TQGM_BasicMesh Target;
  Integer.WriteToMesh(&Target);
  EXPECT_EQ(Target.GetNodeCount() + Target.GetEdgeCount() + Target.GetFaceCount(), 0);

  // Two triangles over the edge 0-2; the second is a sliver on the grid
  // (node 3 floors onto the line through 0 and 2) but not in floating point.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {2, 0, 0}, {4, 4, 0}, {2.2f, 2.7f, 0}}, {{0, 1, 2}, {0, 2, 3}});
  TIntegerMesh Sliver(&Mesh, 1.0f);
  EXPECT_FALSE(QGB_IsFaceDegenerate(Sliver.GetFace(0)));
  EXPECT_TRUE(QGB_IsFaceDegenerate(Sliver.GetFace(1)));
  EXPECT_TRUE(Sliver.HasDegenerateFaces());
  EXPECT_EQ(QGB_EdgeSquaredLength(Sliver.GetEdge(0)), 4);
  EXPECT_EQ(QGB_GetEdgeFaceCount(Sliver.GetFace(0)->Edge2), 2);
}

struct TRemovalResult {
  std::int32_t Faces = 0, BorderEdges = 0, NodesWritten = 0, EdgesWritten = 0;
  bool Degenerate = false, Oriented = true, Sane = false;
  std::int64_t MinNormalZ = 0;
};

// Removes the degenerate faces and reads off the invariants.
TRemovalResult RemoveDegenerate(const std::vector<TVector3f>& Points, const std::vector<TTriangle>& Triangles,
                                float Unit) {
  TQGM_BasicMesh Source;
  AddTriangles(Source, Points, Triangles);
  TIntegerMesh Integer(&Source, Unit);
  Integer.RemoveDegenerateFaces();
  TRemovalResult R;
  R.Sane = Integer.IsTopologySane();
  R.Degenerate = Integer.HasDegenerateFaces();
  R.MinNormalZ = std::numeric_limits<std::int64_t>::max();
  for (std::int32_t f = 0; f < Integer.GetFaceCount(); ++f) {
    const TQGB_Face* F = Integer.GetFace(f);
    if (!QGB_IsFaceValid(F)) continue;
    ++R.Faces;
    R.MinNormalZ = std::min(R.MinNormalZ, QGB_CalcFaceNormal(F)[2]);
  }
  for (std::int32_t e = 0; e < Integer.GetEdgeCount(); ++e) {
    const TQGB_Edge* E = Integer.GetEdge(e);
    if (!QGB_IsEdgeValid(E)) continue;
    const std::int32_t n = QGB_GetEdgeFaceCount(E);
    R.BorderEdges += n == 1 ? 1 : 0;
    if (n != 2) continue;
    // Two faces run the edge in opposite directions.
    auto Forward = [&](const TQGB_Face* F) {
      const TQGB_FaceNodes C = QGB_GetFaceNodes(F);
      for (int k = 0; k < 3; ++k)
        if (C.Corner[k] == E->Node0 && C.Corner[(k + 1) % 3] == E->Node1) return true;
      return false;
    };
    R.Oriented = R.Oriented && Forward(E->Face0) != Forward(E->Face1);
  }
  TQGM_BasicMesh Target;
  Integer.WriteToMesh(&Target);
  R.NodesWritten = Target.GetNodeCount();
  // Edges left without faces are not written.
  R.EdgesWritten = Target.GetEdgeCount();
  return R;
}

TEST(IntegerMesh, RemoveDegenerateFaces) {
  // Flat cases lie in z = 0 with upward normals; the cube is closed.
  std::vector<TVector3f> Cube = CubePoints();
  Cube.push_back({0.5f, 0.5f, 1});  // 8: on the top diagonal 4-6
  std::vector<TTriangle> CubeFaces = CubeTriangles();
  CubeFaces[2] = {4, 5, 8};
  CubeFaces.push_back({5, 6, 8});
  CubeFaces.push_back({4, 8, 6});  // zero area
  struct TCase {
    const char* Name;
    std::vector<TVector3f> Points;
    std::vector<TTriangle> Triangles;
    float Unit;
    std::int32_t Faces, BorderEdges;
    bool Flat;
  };
  const std::vector<TCase> Cases = {
      // 1 lies 0.3 from 0: one grid point. The faces over 0-1 go; their
      // other two sides become one edge.  2 above, 3 below, 4 to the right.
      {"merged nodes",
       {{0, 0, 0}, {0.3f, 0, 0}, {0.2f, 5, 0}, {0.2f, -5, 0}, {5, 0, 0}},
       {{0, 1, 2}, {1, 0, 3}, {2, 1, 4}, {1, 3, 4}},
       1.0f, 2, 4, true},
      // 3 continues the line 2-1: the sliver (2, 1, 3) has its longest
      // side on the border and is deleted.
      {"border sliver", {{0, 0, 0}, {4, 0, 0}, {2, 2, 0}, {6, -2, 0}}, {{0, 1, 2}, {2, 1, 3}}, 1.0f, 1, 3, true},
      // 3 lies on the diagonal 0-2: the sliver is flipped to 1-3.
      {"inner sliver", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 2, 0}}, {{0, 1, 2}, {0, 2, 3}}, 1.0f, 2, 4, true},
      // Node 8 splits the top diagonal; the zero-area face (4, 8, 6) goes
      // by a flip and the cube stays closed.
      {"closed cube", Cube, CubeFaces, 0.25f, 14, 0, false},
  };
  for (const TCase& C : Cases) {
    const TRemovalResult R = RemoveDegenerate(C.Points, C.Triangles, C.Unit);
    EXPECT_TRUE(R.Sane) << C.Name;
    EXPECT_FALSE(R.Degenerate) << C.Name;
    EXPECT_TRUE(R.Oriented) << C.Name;
    EXPECT_EQ(R.EdgesWritten, (3 * C.Faces + C.BorderEdges) / 2) << C.Name;
    EXPECT_EQ(R.Faces, C.Faces) << C.Name;
    EXPECT_EQ(R.BorderEdges, C.BorderEdges) << C.Name;
    EXPECT_EQ(R.NodesWritten, static_cast<std::int32_t>(C.Points.size())) << C.Name;
    if (C.Flat) {
      EXPECT_GT(R.MinNormalZ, 0) << C.Name;
    }
  }
}

TEST(IntegerMesh, SeparateMultipleEdgesKeepsTheHighestAndSplitsAtThirds) {
  // Three edges join 0 = (0, 0, 0) and 1 = (9, 0, 0); each carries one face
  // towards its own corner 2, 3 or 4. The middle edge runs 1 -> 0.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {9, 0, 0}, {4, 5, 0}, {4, -5, 0}, {4, 0, 5}}, {});
  auto N = [&](std::int32_t i) { return Mesh.GetNode(i); };
  TQGM_Edge* Low = Mesh.AddEdge(N(0), N(1));
  TQGM_Edge* Middle = Mesh.AddEdge(N(1), N(0));
  TQGM_Edge* High = Mesh.AddEdge(N(0), N(1));
  Mesh.AddFace(Low, Mesh.AddEdge(N(1), N(2)), Mesh.AddEdge(N(2), N(0)));
  Mesh.AddFace(Middle, Mesh.AddEdge(N(0), N(3)), Mesh.AddEdge(N(3), N(1)));
  Mesh.AddFace(High, Mesh.AddEdge(N(1), N(4)), Mesh.AddEdge(N(4), N(0)));
  TIntegerMesh Integer(&Mesh, 1.0f);
  EXPECT_TRUE(Integer.SeparateMultipleEdges(5));
  EXPECT_TRUE(Integer.IsTopologySane());
  EXPECT_FALSE(Integer.HasDegenerateFaces());
  ASSERT_EQ(Integer.GetNodeCount(), 7);
  // 1/3 of the way from the kept edge's first node for the middle edge,
  // 2/3 for the lowest.
  const TQGB_Node* Third = Integer.GetNode(5);
  const TQGB_Node* TwoThirds = Integer.GetNode(6);
  EXPECT_EQ((TInt32Vector{Third->X, Third->Y, Third->Z}), (TInt32Vector{3, 0, 0}));
  EXPECT_EQ((TInt32Vector{TwoThirds->X, TwoThirds->Y, TwoThirds->Z}), (TInt32Vector{6, 0, 0}));
  std::int32_t Joining01 = 0, Faces = 0;
  for (std::int32_t e = 0; e < Integer.GetEdgeCount(); ++e) {
    const TQGB_Edge* E = Integer.GetEdge(e);
    if (QGB_IsEdgeValid(E) && QGB_EdgeJoins(E, Integer.GetNode(0), Integer.GetNode(1))) {
      ++Joining01;
      EXPECT_EQ(E->Index, 2);
    }
  }
  for (std::int32_t f = 0; f < Integer.GetFaceCount(); ++f) Faces += QGB_IsFaceValid(Integer.GetFace(f)) ? 1 : 0;
  EXPECT_EQ(Joining01, 1);
  EXPECT_EQ(Faces, 5);
  // The split faces keep the turn of their source faces (both z > 0).
  for (std::int32_t f = 0; f < Integer.GetFaceCount(); ++f) {
    const TQGB_Face* F = Integer.GetFace(f);
    if (!QGB_IsFaceValid(F)) continue;
    const TQGB_FaceNodes C = QGB_GetFaceNodes(F);
    for (const TQGB_Node* Corner : C.Corner) {
      if (Corner->Index == 2 || Corner->Index == 3) {
        EXPECT_GT(QGB_CalcFaceNormal(F)[2], 0);
      }
    }
  }
}

TEST(IntegerMesh, SeparateMultipleEdgesAroundAMirroredPair) {
  // The triangle (0, 1, 2) twice, back to back on one edge 0-1, with its
  // own sides: the three node pairs each carry two edges, and the shared
  // edge's faces have the same opposite corner, so a face gets a new inner
  // node first. A third face over a second 0-1 edge reaches 3 above.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {30, 0, 0}, {10, 20, 0}, {10, 5, 20}}, {});
  auto N = [&](std::int32_t i) { return Mesh.GetNode(i); };
  TQGM_Edge* Shared = Mesh.AddEdge(N(0), N(1));
  Mesh.AddFace(Shared, Mesh.AddEdge(N(1), N(2)), Mesh.AddEdge(N(2), N(0)));
  Mesh.AddFace(Mesh.AddEdge(N(0), N(2)), Mesh.AddEdge(N(2), N(1)), Shared);
  Mesh.AddFace(Mesh.AddEdge(N(0), N(1)), Mesh.AddEdge(N(1), N(3)), Mesh.AddEdge(N(3), N(0)));
  TIntegerMesh Integer(&Mesh, 1.0f);
  EXPECT_TRUE(Integer.SeparateMultipleEdges(5));
  EXPECT_TRUE(Integer.IsTopologySane());
  EXPECT_FALSE(Integer.HasDegenerateFaces());
  // Three split nodes and the inner one.
  EXPECT_EQ(Integer.GetNodeCount(), 8);
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> Pairs;
  for (std::int32_t e = 0; e < Integer.GetEdgeCount(); ++e) {
    const TQGB_Edge* E = Integer.GetEdge(e);
    if (!QGB_IsEdgeValid(E) || QGB_GetEdgeFaceCount(E) == 0) continue;
    const std::int32_t A = E->Node0->Index, B = E->Node1->Index;
    const std::int32_t Seen = ++Pairs[std::pair{std::min(A, B), std::max(A, B)}];
    EXPECT_EQ(Seen, 1) << A << "-" << B;
  }
}

}  // namespace

namespace {

TEST(DegenerateFaceRemoval, CleanMeshKeepsNodesAndPositions) {
  // A cube moved off the grid plus an unused node at the end.
  std::vector<TVector3f> P = CubePoints();
  for (TVector3f& X : P) X = {X[0] * 0.7f + 0.00013f, X[1] * 0.9f - 0.31f, X[2] + 0.5f};
  P.push_back({5, 5, 5});
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, P, CubeTriangles());
  for (const float Length : {0.0f, 0.002f}) {
    TDegenerateFaceRemoval Removal(&Mesh, Length);
    EXPECT_GE(Removal.MinEdgeLength(), 0.0001f);
    Removal.Execute();
    const std::unique_ptr<TQGM_BasicMesh> Result = Removal.ExtractResult();
    ASSERT_EQ(Result->GetNodeCount(), 9);
    EXPECT_EQ(Result->GetFaceCount(), 12);
    for (std::int32_t i = 0; i < 9; ++i) EXPECT_EQ(QGM_NodePosition(Result->GetNode(i)), P[i]) << i;
  }
  // The caller's mesh is left as it was.
  EXPECT_EQ(Mesh.GetNodeCount(), 9);
  EXPECT_EQ(Mesh.GetFaceCount(), 12);
}

TEST(DegenerateFaceRemoval, ZeroAreaFaceOnAClosedCube) {
  // Node 8 halves the top diagonal 4-6 and closes the zero-area face (4, 8, 6).
  std::vector<TVector3f> P = CubePoints();
  P.push_back({0.5f, 0.5f, 1});
  std::vector<TTriangle> T = CubeTriangles();
  T[2] = {4, 5, 8};
  T.push_back({5, 6, 8});
  T.push_back({4, 8, 6});
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, P, T);
  TDegenerateFaceRemoval Removal(&Mesh, 0.002f);
  Removal.Execute();
  const std::unique_ptr<TQGM_BasicMesh> Result = Removal.ExtractResult();
  ASSERT_EQ(Result->GetNodeCount(), 9);
  EXPECT_EQ(Result->GetFaceCount(), 14);
  ExpectLinked(*Result);
  for (std::int32_t i = 0; i < 9; ++i) EXPECT_EQ(QGM_NodePosition(Result->GetNode(i)), P[i]) << i;
  for (std::int32_t f = 0; f < Result->GetFaceCount(); ++f) {
    EXPECT_GT(QGM_GetFaceArea(Result->GetFace(f)), 0.1f) << f;
  }
  for (std::int32_t e = 0; e < Result->GetEdgeCount(); ++e) EXPECT_EQ(QGM_GetEdgeFaceCount(Result->GetEdge(e)), 2);
}

TEST(DegenerateFaceRemoval, InsertedNodesPutEveryNodeOnTheGrid) {
  // Two edges join 0 and 1 (0.9 apart), each with its own face; the lower
  // one is split at a new node, so no refined position is put back.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {0.9f, 0, 0}, {0.4f, 0.5f, 0}, {0.4f, -0.5f, 0.0031f}}, {});
  auto N = [&](std::int32_t i) { return Mesh.GetNode(i); };
  TQGM_Edge* Low = Mesh.AddEdge(N(0), N(1));
  TQGM_Edge* High = Mesh.AddEdge(N(1), N(0));
  Mesh.AddFace(Low, Mesh.AddEdge(N(1), N(2)), Mesh.AddEdge(N(2), N(0)));
  Mesh.AddFace(High, Mesh.AddEdge(N(0), N(3)), Mesh.AddEdge(N(3), N(1)));
  TDegenerateFaceRemoval Removal(&Mesh, 0.002f);
  Removal.Execute();
  const std::unique_ptr<TQGM_BasicMesh> Result = Removal.ExtractResult();
  ASSERT_EQ(Result->GetNodeCount(), 5);
  EXPECT_EQ(Result->GetFaceCount(), 3);
  for (std::int32_t i = 0; i < 5; ++i) {
    const TVector3f X = QGM_NodePosition(Result->GetNode(i));
    for (int k = 0; k < 3; ++k) {
      const float Cells = X[k] / 0.002f;
      EXPECT_NEAR(Cells, std::round(Cells), 1e-2f) << i << " " << k;
    }
  }
  // Node 3 was off the grid in z: it now sits on it.
  EXPECT_NE(Result->GetNode(3)->z, 0.0031f);
}

// Texture coordinates that are a linear function of the position, so that
// every interpolation can be checked against the corner's place.
std::array<float, 2> IntegerMeshUVAt(const TVector3f& P) {
  return {0.2f + 0.3f * P[0] + 0.2f * P[2], 0.1f + 0.5f * P[1] + 0.3f * P[2]};
}

void AddLinearTexCoords(TQGM_BasicMesh& Mesh) {
  auto* Coords = new TQGM_MeshInformation_TexCoords(Mesh.GetFaceCount());
  Mesh.AddInformation(Coords);
  for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) {
    TQGM_TexCoordRecord* R = Coords->GetRecord(f);
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh.GetFace(f));
    for (int k = 0; k < 3; ++k) {
      const auto UV = IntegerMeshUVAt(QGM_NodePosition(N[static_cast<std::size_t>(k)]));
      R->UV[k][0] = UV[0];
      R->UV[k][1] = UV[1];
    }
  }
}

void ExpectLinearTexCoords(TQGM_BasicMesh& Mesh, float Tolerance) {
  ASSERT_NE(Mesh.GetInformationHandler(), nullptr);
  auto* Coords = Mesh.GetInformationHandler()->GetInformationOf<TQGM_MeshInformation_TexCoords>();
  ASSERT_NE(Coords, nullptr);
  for (std::int32_t f = 0; f < Mesh.GetFaceCount(); ++f) {
    const TQGM_TexCoordRecord* R = Coords->GetRecord(f);
    ASSERT_NE(R, nullptr);
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Mesh.GetFace(f));
    for (int k = 0; k < 3; ++k) {
      const auto UV = IntegerMeshUVAt(QGM_NodePosition(N[static_cast<std::size_t>(k)]));
      EXPECT_NEAR(R->UV[k][0], UV[0], Tolerance) << f << " " << k;
      EXPECT_NEAR(R->UV[k][1], UV[1], Tolerance) << f << " " << k;
    }
  }
}

TEST(DegenerateFaceRemoval, FaceInformationFollowsFlipsAndSplits) {
  {
    // The closed cube with the zero-area face: the flip's new faces take
    // their records from the regular face beside it.
    std::vector<TVector3f> P = CubePoints();
    P.push_back({0.5f, 0.5f, 1});
    std::vector<TTriangle> T = CubeTriangles();
    T[2] = {4, 5, 8};
    T.push_back({5, 6, 8});
    T.push_back({4, 8, 6});
    TQGM_BasicMesh Mesh;
    AddTriangles(Mesh, P, T);
    AddLinearTexCoords(Mesh);
    TDegenerateFaceRemoval Removal(&Mesh, 0.002f);
    Removal.Execute();
    const std::unique_ptr<TQGM_BasicMesh> Result = Removal.ExtractResult();
    EXPECT_EQ(Result->GetFaceCount(), 14);
    // The projection runs on grid positions, which floor by up to one cell.
    ExpectLinearTexCoords(*Result, 1e-3f);
  }
  {
    // A multiple edge split at a new node: both halves interpolate.
    TQGM_BasicMesh Mesh;
    AddTriangles(Mesh, {{0, 0, 0}, {0.9f, 0, 0}, {0.4f, 0.5f, 0}, {0.4f, -0.5f, 0.0031f}}, {});
    auto N = [&](std::int32_t i) { return Mesh.GetNode(i); };
    TQGM_Edge* Low = Mesh.AddEdge(N(0), N(1));
    TQGM_Edge* High = Mesh.AddEdge(N(1), N(0));
    Mesh.AddFace(Low, Mesh.AddEdge(N(1), N(2)), Mesh.AddEdge(N(2), N(0)));
    Mesh.AddFace(High, Mesh.AddEdge(N(0), N(3)), Mesh.AddEdge(N(3), N(1)));
    AddLinearTexCoords(Mesh);
    TDegenerateFaceRemoval Removal(&Mesh, 0.002f);
    Removal.Execute();
    const std::unique_ptr<TQGM_BasicMesh> Result = Removal.ExtractResult();
    EXPECT_EQ(Result->GetFaceCount(), 3);
    // Nodes moved onto the grid by up to one cell.
    ExpectLinearTexCoords(*Result, 3e-3f);
  }
}

TEST(IntegerMesh, FlipBetweenRegularFacesWithInformationIsRefused) {
  // Two regular faces on the diagonal 0-2 of a unit square.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {{0, 1, 2}, {0, 2, 3}});
  AddLinearTexCoords(Mesh);
  TIntegerMesh Integer(&Mesh, 1.0f);
  ASSERT_NE(Integer.GetInformationHandler(), nullptr);
  TQGB_Edge* Diagonal = nullptr;
  for (std::int32_t e = 0; e < Integer.GetEdgeCount(); ++e) {
    if (QGB_GetEdgeFaceCount(Integer.GetEdge(e)) == 2) Diagonal = Integer.GetEdge(e);
  }
  ASSERT_NE(Diagonal, nullptr);
  try {
    Integer.FlipEdge(Diagonal, nullptr);
    FAIL() << "no exception";
  } catch (const EGeneralException& E) {
    EXPECT_STREQ(E.what(), "face is not degenerate!");
  }
}

}  // namespace
