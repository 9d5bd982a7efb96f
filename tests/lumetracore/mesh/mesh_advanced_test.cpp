// The editing layer (node edge lists, record reuse, deletion, splitting,
// node normals) and the repair primitives, on small record-built meshes,
// STL images through the builder and the holes sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Unit_CalculationThread.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_PinchedNodes.h"
#include "mesh_test_support.h"
#include "stl_test_support.h"
#include "test_support.h"

namespace {

std::unique_ptr<TQGM_Mesh_Advanced> Own(std::unique_ptr<TQGM_BasicMesh> Basic) {
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic.release(), true);
}

std::unique_ptr<TQGM_Mesh_Advanced> FromTriangles(const std::vector<TVector3f>& Points,
                                                  const std::vector<TTriangle>& Triangles) {
  auto Basic = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Basic, Points, Triangles);
  return Own(std::move(Basic));
}

std::unique_ptr<TQGM_Mesh_Advanced> Cube() { return FromTriangles(CubePoints(), CubeTriangles()); }

std::int32_t ValidFaces(TQGM_VirtualMesh& M) {
  std::int32_t N = 0;
  for (std::int32_t i = 0; i < M.GetFaceCount(); ++i) N += QGM_IsFaceValid(M.GetFace(i)) ? 1 : 0;
  return N;
}
std::int32_t ValidEdges(TQGM_VirtualMesh& M) {
  std::int32_t N = 0;
  for (std::int32_t i = 0; i < M.GetEdgeCount(); ++i) N += QGM_IsEdgeValid(M.GetEdge(i)) ? 1 : 0;
  return N;
}

std::int32_t CountInList(TQGM_Mesh_Advanced& M, const TQGM_Node* Node, const TQGM_Edge* E) {
  std::int32_t N = 0;
  for (TQGM_NodeEdgeEntry* P = M.GetNodeEdges(Node); P != nullptr; P = P->next) N += P->edge == E ? 1 : 0;
  return N;
}

// The layer's invariants: node tags are indices, every valid edge is in the
// lists of both its nodes, the lists hold nothing else, records are linked,
// no valid face repeats a node.
void ExpectLayerSound(TQGM_Mesh_Advanced& M) {
  ExpectLinked(M);
  std::int32_t Entries = 0;
  for (std::int32_t i = 0; i < M.GetNodeCount(); ++i) {
    const TQGM_Node* N = M.GetNode(i);
    ASSERT_EQ(N->tag, i);
    for (TQGM_NodeEdgeEntry* P = M.GetNodeEdges(N); P != nullptr; P = P->next) {
      EXPECT_TRUE(QGM_IsEdgeValid(P->edge));
      EXPECT_TRUE(QGM_EdgeTouchesNode(P->edge, N));
      ++Entries;
    }
  }
  EXPECT_EQ(Entries, 2 * ValidEdges(M));
  for (std::int32_t i = 0; i < M.GetEdgeCount(); ++i) {
    TQGM_Edge* E = M.GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    EXPECT_EQ(CountInList(M, E->node0, E), E->node0 == E->node1 ? 2 : 1);
    EXPECT_EQ(CountInList(M, E->node1, E), E->node0 == E->node1 ? 2 : 1);
  }
  for (std::int32_t i = 0; i < M.GetFaceCount(); ++i) {
    if (QGM_IsFaceValid(M.GetFace(i))) {
      EXPECT_TRUE(QGM_IsFaceSane(M.GetFace(i))) << "face " << i;
    }
  }
}

TQGM_Edge* FindEdge(TQGM_Mesh_Advanced& M, std::int32_t A, std::int32_t B) {
  for (TQGM_NodeEdgeEntry* P = M.GetNodeEdges(M.GetNode(A)); P != nullptr; P = P->next) {
    if (QGM_EdgeTouchesNode(P->edge, M.GetNode(B))) return P->edge;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Editing layer

TEST(MeshAdvanced, EmptyMeshAllocatesItsFirstChunkOnFirstLink) {
  auto M = TQGM_Mesh_Advanced::Create();
  EXPECT_EQ(M->GetChunkCount(), 0);
  TQGM_Node* A = M->AddNode();
  TQGM_Node* B = M->AddNode();
  EXPECT_EQ(M->GetChunkCount(), 0);
  M->AddEdge(A, B);
  EXPECT_EQ(M->GetChunkCount(), 1);
  // 512 entries per chunk: 256 edges fill it, the next one opens another.
  for (int i = 1; i < 256; ++i) M->AddEdge(A, B);
  EXPECT_EQ(M->GetChunkCount(), 1);
  M->AddEdge(A, B);
  EXPECT_EQ(M->GetChunkCount(), 2);
  ExpectLayerSound(*M);
}

TEST(MeshAdvanced, DeletedRecordsAreReusedLastInFirstOut) {
  auto M = Cube();
  TQGM_Face* F3 = M->GetFace(3);
  TQGM_Face* F7 = M->GetFace(7);
  TQGM_Edge* E[3] = {F7->edge0, F7->edge1, F7->edge2};
  M->DeleteFace(F3);
  M->DeleteFace(F7);
  EXPECT_FALSE(M->IsClosed());
  for (TQGM_Edge* Edge : E) EXPECT_TRUE(QGM_IsEdgeValid(Edge));  // edges stay with their face gone
  TQGM_Face* Added = M->AddFace(E[0], E[1], E[2]);
  EXPECT_EQ(Added, F7);
  EXPECT_EQ(Added->index, 7);
  EXPECT_EQ(M->GetFaceCount(), 12);
  ExpectLayerSound(*M);

  // With both top faces (2 and 3) gone, the top diagonal (4, 6) has no
  // face left; it is deleted and then reused by the next edge.
  TQGM_Edge* Diagonal = FindEdge(*M, 4, 6);
  M->DeleteFace(M->GetFace(2));
  const std::int32_t Before = ValidEdges(*M);
  M->DeleteUnusedEdges();
  EXPECT_EQ(ValidEdges(*M), Before - 1);
  EXPECT_FALSE(QGM_IsEdgeValid(Diagonal));
  ExpectLayerSound(*M);
  TQGM_Edge* Reused = M->AddEdge(M->GetNode(0), M->GetNode(6));
  EXPECT_EQ(Reused, Diagonal);
  EXPECT_EQ(M->GetEdgeCount(), 18);
  ExpectLayerSound(*M);
}

TEST(MeshAdvanced, DeleteEdgeWithAFaceRaisesAndChangesNothing) {
  auto M = Cube();
  TQGM_Edge* E = M->GetFace(0)->edge0;
  M->DeleteFace(M->GetFace(0));
  ASSERT_EQ(QGM_GetEdgeFaceCount(E), 1);
  try {
    M->DeleteEdge(E);
    FAIL() << "no exception";
  } catch (const EGeneralException& X) {
    EXPECT_STREQ(X.what(), "deleted edge is part of a face!");
  }
  EXPECT_TRUE(QGM_IsEdgeValid(E));
  EXPECT_EQ(CountInList(*M, E->node0, E), 1);
  EXPECT_EQ(CountInList(*M, E->node1, E), 1);
  ExpectLayerSound(*M);
}

TEST(MeshAdvanced, ExtractingTheStoreTwiceRaisesTheOwnershipText) {
  std::unique_ptr<TQGM_BasicMesh> Basic;
  {
    auto M = Cube();
    Basic.reset(M->ExtractBasicMesh());
    EXPECT_FALSE(M->OwnsBasicMesh());
    try {
      M->ExtractBasicMesh();
      FAIL() << "no exception";
    } catch (const EGeneralException& X) {
      EXPECT_STREQ(X.what(), "advanced mesh does not own basic mesh for extraction");
    }
  }
  // The advanced mesh is gone; the store lives on.
  EXPECT_TRUE(Basic->IsOK());
  EXPECT_EQ(Basic->GetFaceCount(), 12);
}

TEST(MeshAdvanced, NodeNormalCountsEachFaceOnce) {
  auto M = Cube();
  TVector3f N{};
  // Corner 0 touches two bottom, two front and one left face.
  M->GetNodeNormal(N, M->GetNode(0));
  EXPECT_NEAR(N[0], -1.0f / 3, 1e-6);
  EXPECT_NEAR(N[1], -2.0f / 3, 1e-6);
  EXPECT_NEAR(N[2], -2.0f / 3, 1e-6);
  TQGM_Node* Lonely = M->AddNode();
  M->GetNodeNormal(N, Lonely);
  EXPECT_EQ(N, (TVector3f{0, 0, 0}));
}

TEST(MeshAdvanced, SplittingABorderEdgeKeepsTheOrientation) {
  // Triangle 0 (0,0,0), 1 (2,0,0), 2 (0,2,0); edge (0,1) is a border edge.
  auto M = FromTriangles({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  const TVector3f Before = QGM_GetFaceNormal(M->GetFace(0));
  M->SplitEdge(FindEdge(*M, 0, 1), 0.25f);
  EXPECT_EQ(ValidFaces(*M), 2);
  EXPECT_EQ(ValidEdges(*M), 5);
  EXPECT_EQ(M->GetFaceCount(), 2);  // the first half reuses the split face
  EXPECT_EQ(QGM_NodePosition(M->GetNode(3)), (TVector3f{0.5f, 0, 0}));
  for (std::int32_t i = 0; i < 2; ++i) EXPECT_EQ(QGM_GetFaceNormal(M->GetFace(i)), Before);
  ExpectLayerSound(*M);
  EXPECT_FALSE(M->HasOrientationConflict());

  // An edge without a face: one node, two edges, the edge gone.
  TQGM_Edge* Loose = M->AddEdge(M->GetNode(1), M->GetNode(2));
  const std::int32_t Edges = ValidEdges(*M);
  M->SplitEdge(Loose, 0.5f);
  EXPECT_EQ(M->GetNodeCount(), 5);
  EXPECT_EQ(ValidEdges(*M), Edges + 1);
  EXPECT_FALSE(QGM_IsEdgeValid(Loose));
  ExpectLayerSound(*M);
}

TEST(MeshAdvanced, SplittingAnInnerEdgeKeepsAClosedMeshClosed) {
  auto M = Cube();
  for (TQGM_Edge* E : {FindEdge(*M, 0, 1), FindEdge(*M, 0, 2), FindEdge(*M, 6, 5)}) {
    M->SplitEdge(E, 0.3f);
    EXPECT_TRUE(M->IsOK());
    ExpectLayerSound(*M);
  }
  EXPECT_EQ(ValidFaces(*M), 18);
  float Volume = 0, Area = 0;
  M->CalcVolumeAndArea(Volume, Area);
  EXPECT_NEAR(Volume, 1.0f, 1e-5);
}

// Corner colours follow the new node's place on the edge.
TEST(MeshAdvanced, SplitInterpolatesCornerDataAtTheSplitParameter) {
  struct TCase {
    float t;
    std::uint32_t expected;
  };
  for (const TCase& C : {TCase{1.0f / 3, 0x000055AAu}, TCase{0.5f, 0x00008080u}, TCase{0.75f, 0x0000BF40u}}) {
    SCOPED_TRACE(C.t);
    auto Basic = std::make_unique<TQGM_BasicMesh>();
    AddTriangles(*Basic, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    auto* Info = new TQGM_MeshInformation_ColoredNodes(1);
    Basic->AddInformation(Info);
    Info->SetColors(0, 0x000000FF, 0x0000FF00, 0x00FF0000);
    auto M = Own(std::move(Basic));
    TQGM_Edge* E = FindEdge(*M, 0, 1);
    ASSERT_EQ(E->node0, M->GetNode(0));
    M->SplitEdge(E, C.t);
    const TQGM_Node* P = M->GetNode(3);
    EXPECT_NEAR(P->x, C.t, 1e-6);
    for (std::int32_t f = 0; f < 2; ++f) {
      const TQGM_Face* F = M->GetFace(f);
      const std::int32_t k = QGM_GetNodeIndexInFace(P, F);
      ASSERT_GE(k, 0);
      EXPECT_EQ(Info->GetColors(f)[k], C.expected) << std::hex << Info->GetColors(f)[k];
      // The old corners keep their colours.
      const std::int32_t o = QGM_GetNodeIndexInFace(M->GetNode(2), F);
      EXPECT_EQ(Info->GetColors(f)[o], 0x00FF0000u);
    }
  }
}

// ---------------------------------------------------------------------------
// Repair primitives

TEST(MeshRepair, DegenerateFacesAreDeletedAndTheirEdgesKept) {
  auto M = FromTriangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // A face that repeats an edge and one that repeats a node, on own edges.
  TQGM_Edge* E = M->AddEdge(M->GetNode(0), M->GetNode(1));
  M->AddFace(E, E, M->AddEdge(M->GetNode(1), M->GetNode(2)));
  TQGM_Edge* Loop = M->AddEdge(M->GetNode(0), M->GetNode(0));
  M->AddFace(Loop, M->AddEdge(M->GetNode(0), M->GetNode(2)), M->AddEdge(M->GetNode(2), M->GetNode(0)));
  ASSERT_EQ(ValidFaces(*M), 3);
  M->DeleteDegenerateFaces();
  EXPECT_EQ(ValidFaces(*M), 1);
  EXPECT_TRUE(QGM_IsFaceValid(M->GetFace(0)));
  EXPECT_TRUE(QGM_IsEdgeValid(Loop));
}

TEST(MeshRepair, WeldingRoundsToMultiplesOfOneTenThousandth) {
  struct TCase {
    float a, b;
    bool welded;
  };
  for (const TCase& C : {TCase{0.00004f, -0.00004f, true}, TCase{0.00004f, 0.00006f, false},
                         TCase{0.00014f, 0.00006f, true}}) {
    SCOPED_TRACE(C.a);
    // Two triangles over (a,0,0)/(b,0,0), (1,0,0), (0,1,0) with own records.
    auto Basic = std::make_unique<TQGM_BasicMesh>();
    AddTriangles(*Basic, {{C.a, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    AddTriangles(*Basic, {{C.b, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 1}});
    auto M = Own(std::move(Basic));
    M->MergeDuplicateNodes();
    std::set<const TQGM_Node*> Used;
    for (std::int32_t i = 0; i < M->GetEdgeCount(); ++i) {
      const TQGM_Edge* E = M->GetEdge(i);
      if (QGM_IsEdgeValid(E)) Used.insert({E->node0, E->node1});
    }
    EXPECT_EQ(Used.size(), C.welded ? 3u : 4u);
    EXPECT_EQ(M->GetNodeEdges(M->GetNode(4)), nullptr);  // its edges moved to the keeper
    ExpectLayerSound(*M);
  }
}

TEST(MeshRepair, WeldingRemovesCollapsedEdgesWithTheirFaces) {
  // Unit square 0 1 2 3 (counter-clockwise) with node 4 a hair from node 1;
  // slivers (0,1,4) and (1,2,4) collapse, (0,4,2) becomes (0,1,2).
  auto M = FromTriangles({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0.00001f, 0}},
                         {{0, 1, 4}, {1, 2, 4}, {0, 4, 2}, {0, 2, 3}});
  M->MergeDuplicateNodes();
  ExpectLayerSound(*M);
  EXPECT_EQ(ValidFaces(*M), 2);
  EXPECT_EQ(ValidEdges(*M), 5);
  EXPECT_EQ(M->GetNodeEdges(M->GetNode(4)), nullptr);
  float Volume = 0, Area = 0;
  M->CalcVolumeAndArea(Volume, Area);
  EXPECT_NEAR(Area, 1.0f, 1e-4);
  EXPECT_FALSE(M->HasOrientationConflict());
}

std::vector<TSTLFacet> CubeFacets() {
  std::vector<TSTLFacet> Facets;
  for (const TTriangle& T : CubeTriangles()) {
    Facets.push_back(MakeFacet(CubePoints()[T[0]], CubePoints()[T[1]], CubePoints()[T[2]]));
  }
  return Facets;
}

TEST(MeshRepair, RepeatedFacetThroughTheBuilderIsRemoved) {
  std::vector<TSTLFacet> Facets = CubeFacets();
  Facets.push_back(Facets[4]);
  auto M = Own(LoadBytes(BinarySTL("cube", Facets)));
  ASSERT_EQ(ValidFaces(*M), 13);
  EXPECT_EQ(M->RemoveDoubleFaces(), 1);
  EXPECT_EQ(ValidFaces(*M), 12);
  EXPECT_TRUE(M->IsOK());
  ExpectLayerSound(*M);
  EXPECT_EQ(M->RemoveDoubleFaces(), 0);
}

TEST(MeshRepair, DoubleFacesKeepTheLaterFaceAndTheGreaterValue) {
  struct TCase {
    std::uint32_t first, second;  // colour of every corner of each face
    std::uint32_t survivor;
  };
  for (const TCase& C : {TCase{0x00FFFFFF, 0x00000000, 0x00FFFFFF}, TCase{0x00000000, 0x00FFFFFF, 0x00FFFFFF},
                         TCase{0x00000010, 0x00100000, 0x00100000}}) {
    SCOPED_TRACE(C.survivor);
    // Two faces over the same nodes, opposite orientations, own edges.
    auto Basic = std::make_unique<TQGM_BasicMesh>();
    AddTriangles(*Basic, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    AddTriangles(*Basic, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 1}});
    auto* Info = new TQGM_MeshInformation_ColoredNodes(2);
    Basic->AddInformation(Info);
    Info->SetColors(0, C.first, C.first, C.first);
    Info->SetColors(1, C.second, C.second, C.second);
    auto M = Own(std::move(Basic));
    EXPECT_EQ(M->RemoveDoubleFaces(), 1);
    EXPECT_FALSE(QGM_IsFaceValid(M->GetFace(0)));
    ASSERT_TRUE(QGM_IsFaceValid(M->GetFace(1)));
    for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(Info->GetColors(1)[k], C.survivor);
    EXPECT_EQ(ValidEdges(*M), 3);
    ExpectLayerSound(*M);
  }
}

TEST(MeshRepair, CopiedFaceInformationFollowsTheTargetCorners) {
  auto Basic = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Basic, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  // Face 2: corners (2, 1, 0) on its own edges.
  auto Node = [&](std::int32_t i) { return Basic->GetNode(i); };
  Basic->AddFace(Basic->AddEdge(Node(2), Node(1)), Basic->AddEdge(Node(1), Node(0)), Basic->AddEdge(Node(0), Node(2)));
  auto* Info = new TQGM_MeshInformation_ColoredNodes(3);
  Basic->AddInformation(Info);
  auto M = Own(std::move(Basic));
  const TQGM_FaceNodes S = QGM_GetFaceNodes(M->GetFace(0));
  Info->SetColors(0, 0x10u + static_cast<std::uint32_t>(S[0]->tag), 0x10u + static_cast<std::uint32_t>(S[1]->tag),
                  0x10u + static_cast<std::uint32_t>(S[2]->tag));
  M->CopyFaceInformation(M->GetFace(0), M->GetFace(2));
  const TQGM_FaceNodes T = QGM_GetFaceNodes(M->GetFace(2));
  ASSERT_EQ(T[0], M->GetNode(2));
  for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(Info->GetColors(2)[k], 0x10u + static_cast<std::uint32_t>(T[k]->tag));
  try {
    M->CopyFaceInformation(M->GetFace(0), M->GetFace(1));
    FAIL() << "no exception";
  } catch (const EGeneralException& X) {
    EXPECT_STREQ(X.what(), "faces are not identical!");
  }
}

TEST(MeshRepair, DoubleBorderEdgePairsAndTheOrientationTest) {
  struct TCase {
    bool consistent, check, merged;
  };
  for (const TCase& C : {TCase{true, false, true}, TCase{false, false, true}, TCase{false, true, false},
                         TCase{true, true, true}}) {
    SCOPED_TRACE(C.consistent * 10 + C.check);
    // Triangles (0,1,2) and (1,0,3) or (0,1,3) on separate edges over 0-1.
    auto Basic = std::make_unique<TQGM_BasicMesh>();
    AddTriangles(*Basic, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    AddTriangles(*Basic, {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}}, {C.consistent ? TTriangle{1, 0, 2} : TTriangle{0, 1, 2}});
    auto M = Own(std::move(Basic));
    M->MergeDuplicateNodes();
    ASSERT_EQ(ValidEdges(*M), 6);
    M->MergeDoubleBorderEdges(false, C.check);
    EXPECT_EQ(ValidEdges(*M), C.merged ? 5 : 6);
    ExpectLayerSound(*M);
  }
}

TEST(MeshRepair, TrivialHolesOfTwoAndThreeEdgesAreClosed) {
  // A cube without one face: one 3-edge hole, closed by a face in the
  // deleted record.
  auto M = Cube();
  M->DeleteFace(M->GetFace(5));
  TFastIntegerList Added;
  EXPECT_EQ(M->CloseTrivialHoles(nullptr, &Added), 1);
  ASSERT_EQ(Added.Count(), 1);
  EXPECT_EQ(Added.GetItem(0), 5);
  EXPECT_EQ(M->GetFaceCount(), 12);
  EXPECT_TRUE(M->IsOK());
  ExpectLayerSound(*M);

  // A cube edge cut in two records: a 2-edge hole, merged without a face.
  TQGM_Edge* E = FindEdge(*M, 1, 2);
  TQGM_Face* F = E->face1;
  TQGM_Edge* Copy = M->AddEdge(E->node0, E->node1);
  M->GetBasicMesh()->UnlinkFaceFromEdge(F, E);
  M->GetBasicMesh()->LinkFaceToEdge(F, Copy);
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(F, k) == E) QGM_SetFaceEdge(F, k, Copy);
  }
  ASSERT_FALSE(M->IsClosed());
  EXPECT_EQ(M->CloseTrivialHoles(nullptr, nullptr), 1);
  EXPECT_EQ(ValidEdges(*M), 18);
  EXPECT_TRUE(M->IsOK());
  ExpectLayerSound(*M);

  // A whole side missing: a 4-edge hole is not closed.
  M->DeleteFace(M->GetFace(0));
  M->DeleteFace(M->GetFace(1));
  EXPECT_EQ(M->CloseTrivialHoles(nullptr, nullptr), 0);
  EXPECT_EQ(ValidFaces(*M), 10);
  EXPECT_EQ(ValidEdges(*M), 17);  // the side's diagonal went with its faces
  ExpectLayerSound(*M);
}

TEST(MeshRepair, HolesOfTheSampleAndThePerimeterFilter) {
  auto Basic = QGM_LoadSTLFile(testsupport::data_path("holes.stl"));
  ASSERT_NE(Basic, nullptr);
  auto M = Own(std::move(Basic));
  auto Holes = M->FindHoles();
  std::vector<std::int32_t> Sizes;
  for (std::int32_t i = 0; i < Holes->Count(); ++i) Sizes.push_back(Holes->GetHole(i)->EdgeCount());
  std::sort(Sizes.begin(), Sizes.end());
  EXPECT_EQ(Sizes, (std::vector<std::int32_t>{16, 28, 28, 28, 32, 36, 136}));
  EXPECT_EQ(M->FindHolesByPerimeter(5, 0)->Count(), 0);
  EXPECT_EQ(M->FindHolesByPerimeter(0, 0)->Count(), 7);
  EXPECT_EQ(M->FindHolesByPerimeter(-1, -1)->Count(), 7);
  // A bound splits the holes into two parts that add up to all seven.
  const std::int32_t Small = M->FindHolesByPerimeter(0, 1e-3f)->Count();
  EXPECT_EQ(Small, 0);
  EXPECT_EQ(M->FindHolesByPerimeter(1e30f, 0)->Count(), 0);
  EXPECT_EQ(M->FindHolesByPerimeter(0, 1e30f)->Count(), 7);
  EXPECT_THROW(M->FindHolesByPerimeter(0, 0, [] { return true; }), ECalculationTerminated);
}

std::vector<TVector3f> Scaled(const std::vector<TVector3f>& P, float S, const TVector3f& Offset) {
  std::vector<TVector3f> Out;
  for (const TVector3f& Q : P) Out.push_back({Q[0] * S + Offset[0], Q[1] * S + Offset[1], Q[2] * S + Offset[2]});
  return Out;
}

TEST(MeshRepair, SmallClosedShellsAreRemovedOpenOnesNever) {
  struct TCase {
    float threshold;
    std::int32_t removed;
  };
  for (const TCase& C : {TCase{0, 0}, TCase{0.001f, 0}, TCase{0.01f, 2}, TCase{2, 3}}) {
    SCOPED_TRACE(C.threshold);
    // A unit cube, a small cube (0.008), a small cube turned inside out and
    // a tiny open cube.
    auto Basic = std::make_unique<TQGM_BasicMesh>();
    AddTriangles(*Basic, CubePoints(), CubeTriangles());
    AddTriangles(*Basic, Scaled(CubePoints(), 0.2f, {5, 0, 0}), CubeTriangles());
    std::vector<TTriangle> Inverted = CubeTriangles();
    for (TTriangle& T : Inverted) std::swap(T[1], T[2]);
    AddTriangles(*Basic, Scaled(CubePoints(), 0.2f, {8, 0, 0}), Inverted);
    std::vector<TTriangle> Open = CubeTriangles();
    Open.pop_back();
    AddTriangles(*Basic, Scaled(CubePoints(), 0.01f, {12, 0, 0}), Open);
    auto M = Own(std::move(Basic));
    EXPECT_EQ(M->RemoveSmallShells(C.threshold), C.removed);
    EXPECT_EQ(ValidFaces(*M), 12 * 4 - 1 - 12 * C.removed);
    for (std::int32_t i = 0; i < M->GetFaceCount(); ++i) {
      if (QGM_IsFaceValid(M->GetFace(i))) {
        EXPECT_EQ(M->GetFace(i)->tag, 1);
      }
    }
    ExpectLayerSound(*M);
  }
}

TEST(MeshRepair, MultipleEdgesAreSplitAtEvenSteps) {
  // Three triangles fanning around the segment 0 (0,0,0) - 1 (3,0,0), each
  // with its own edge record; the third runs the other way.
  auto Basic = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Basic, {{0, 0, 0}, {3, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  AddTriangles(*Basic, {{0, 0, 0}, {3, 0, 0}, {0, -1, 0}}, {{1, 0, 2}});
  AddTriangles(*Basic, {{3, 0, 0}, {0, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
  auto M = Own(std::move(Basic));
  M->MergeDuplicateNodes();
  ExpectLayerSound(*M);
  // Two edges from node 0 to itself: they cannot be split and are left.
  M->AddEdge(M->GetNode(0), M->GetNode(0));
  M->AddEdge(M->GetNode(0), M->GetNode(0));
  const std::int32_t Nodes = M->GetNodeCount();
  EXPECT_EQ(M->SeparateMultipleEdges(), 2);
  ASSERT_EQ(M->GetNodeCount(), Nodes + 2);
  const float X0 = std::min(M->GetNode(Nodes)->x, M->GetNode(Nodes + 1)->x);
  const float X1 = std::max(M->GetNode(Nodes)->x, M->GetNode(Nodes + 1)->x);
  EXPECT_NEAR(X0, 1.0f, 1e-6);
  EXPECT_NEAR(X1, 2.0f, 1e-6);
  EXPECT_EQ(ValidFaces(*M), 5);
  EXPECT_EQ(M->SeparateMultipleEdges(), 0);
  ExpectLayerSound(*M);
  float Volume = 0, Area = 0;
  M->CalcVolumeAndArea(Volume, Area);
  EXPECT_NEAR(Area, 4.5f, 1e-5);
}

// Two unit cubes, the second's corner 0 on the first's corner 6 (1, 1, 1):
// 15 nodes, one of them pinched.
std::unique_ptr<TQGM_Mesh_Advanced> CubesSharingACorner() {
  std::vector<TVector3f> Points = CubePoints();
  for (const TVector3f& P : Scaled(CubePoints(), 1, {1, 1, 1})) {
    if (P != TVector3f{1, 1, 1}) Points.push_back(P);
  }
  std::vector<TTriangle> Triangles = CubeTriangles();
  for (TTriangle T : CubeTriangles()) {
    for (std::int32_t& v : T) v = v == 0 ? 6 : v + 7;
    Triangles.push_back(T);
  }
  return FromTriangles(Points, Triangles);
}

TEST(MeshRepair, CubesSharingACornerGetTheirOwnNodes) {
  auto M = CubesSharingACorner();
  ASSERT_EQ(M->GetNodeCount(), 15);
  M->SplitNonManifoldNodes();
  EXPECT_EQ(M->GetNodeCount(), 16);
  EXPECT_EQ(QGM_NodePosition(M->GetNode(15)), (TVector3f{1, 1, 1}));
  ExpectLayerSound(*M);
  EXPECT_TRUE(M->IsOK());
  // Each cube on its own is closed and outward.
  for (std::int32_t Half = 0; Half < 2; ++Half) {
    auto Part = TQGM_BasicMesh::CreateFromMesh(M.get());
    auto Only = Own(std::move(Part));
    for (std::int32_t i = 0; i < 12; ++i) Only->DeleteFace(Only->GetFace((1 - Half) * 12 + i));
    Only->DeleteUnusedEdges();
    EXPECT_TRUE(Only->IsOK()) << Half;
  }
  M->SplitNonManifoldNodes();
  EXPECT_EQ(M->GetNodeCount(), 16);
}

// Many fans walked side by side: six separate cubes and the two cubes
// sharing a corner, that pair before or after the six (its pinched corner
// among the first fans walked or long after them): pinched until split.
TEST(MeshRepair, APinchedNodeIsFoundAmongManyFans) {
  for (const bool PairFirst : {true, false}) {
    SCOPED_TRACE(PairFirst ? "pair first" : "pair last");
    std::vector<TVector3f> Points;
    std::vector<TTriangle> Triangles;
    auto add = [&](const std::vector<TVector3f>& P, const std::vector<TTriangle>& T, float Dx) {
      const auto Base = static_cast<std::int32_t>(Points.size());
      for (const TVector3f& Q : P) Points.push_back({Q[0] + Dx, Q[1], Q[2]});
      for (TTriangle U : T) {
        for (std::int32_t& v : U) v += Base;
        Triangles.push_back(U);
      }
    };
    const auto Pair = CubesSharingACorner();
    std::vector<TVector3f> PairPoints;
    for (std::int32_t i = 0; i < Pair->GetNodeCount(); ++i) {
      ASSERT_EQ(Pair->GetNode(i)->tag, i);
      PairPoints.push_back(QGM_NodePosition(Pair->GetNode(i)));
    }
    std::vector<TTriangle> PairTriangles;
    for (std::int32_t i = 0; i < Pair->GetFaceCount(); ++i) {
      const TQGM_FaceNodes N = QGM_GetFaceNodes(Pair->GetFace(i));
      PairTriangles.push_back({N[0]->tag, N[1]->tag, N[2]->tag});
    }
    if (PairFirst) add(PairPoints, PairTriangles, -10.0f);
    for (std::int32_t k = 0; k < 6; ++k) add(CubePoints(), CubeTriangles(), 3.0f * static_cast<float>(k));
    if (!PairFirst) add(PairPoints, PairTriangles, 30.0f);
    auto M = FromTriangles(Points, Triangles);
    ASSERT_EQ(M->GetNodeCount(), 63);
    for (std::int32_t i = 0; i < M->GetNodeCount(); ++i) M->GetNode(i)->tag = i;
    EXPECT_TRUE(QGM_HasPinchedNode(*M));
    M->SplitNonManifoldNodes();
    for (std::int32_t i = 0; i < M->GetNodeCount(); ++i) M->GetNode(i)->tag = i;
    EXPECT_FALSE(QGM_HasPinchedNode(*M));
  }
}

// The pinched-node check gives the same answer whether the node tags hold
// the node indices or scratch marks (indices, all equal, reversed).
TEST(MeshRepair, PinchedNodesAreFoundWhateverTheNodeTags) {
  auto M = CubesSharingACorner();
  for (const bool Split : {false, true}) {
    if (Split) {
      // The split reads the node lists, which follow the tags as indices.
      for (std::int32_t i = 0; i < M->GetNodeCount(); ++i) M->GetNode(i)->tag = i;
      M->SplitNonManifoldNodes();
    }
    const std::int32_t Nodes = M->GetNodeCount();
    for (const int Tags : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(Split) + " " + std::to_string(Tags));
      for (std::int32_t i = 0; i < Nodes; ++i) M->GetNode(i)->tag = Tags == 0 ? i : Tags == 1 ? 0 : Nodes - 1 - i;
      EXPECT_EQ(QGM_HasPinchedNode(*M), !Split);
      EXPECT_EQ(M->IsOK(), Split);
      // Two threads may ask at once (the check only reads).
      bool Answers[2] = {!Split, !Split};
      std::thread Other([&] { Answers[1] = M->IsOK(); });
      Answers[0] = M->IsOK();
      Other.join();
      EXPECT_EQ(Answers[0], Split);
      EXPECT_EQ(Answers[1], Split);
    }
  }
}

}  // namespace

namespace {

// A face over an edge that already has two faces is refused before a free
// record is taken, so the record is not lost half-linked.
TEST(MeshAdvanced, RefusedFaceKeepsTheFreeRecordForTheNextFace) {
  auto M = Cube();
  TQGM_Face* F = M->GetFace(4);
  TQGM_Edge* E[3] = {F->edge0, F->edge1, F->edge2};
  M->DeleteFace(F);
  TQGM_Edge* Full = FindEdge(*M, 4, 6);
  ASSERT_EQ(QGM_GetEdgeFaceCount(Full), 2);
  EXPECT_THROW(M->AddFace(E[0], E[1], Full), EAssertionFailed);
  for (TQGM_Edge* Edge : E) EXPECT_EQ(QGM_GetEdgeFaceCount(Edge), 1);
  EXPECT_EQ(M->AddFace(E[0], E[1], E[2]), F);
  EXPECT_TRUE(M->IsOK());
  ExpectLayerSound(*M);
}

}  // namespace

namespace {

// Edge indices of every node's list, in list order (node tags are indices).
std::vector<std::vector<std::int32_t>> ListsOf(TQGM_Mesh_Advanced& M) {
  std::vector<std::vector<std::int32_t>> Lists(static_cast<std::size_t>(M.GetNodeCount()));
  for (std::int32_t i = 0; i < M.GetNodeCount(); ++i)
    for (TQGM_NodeEdgeEntry* P = M.GetNodeEdges(M.GetNode(i)); P != nullptr; P = P->next)
      Lists[static_cast<std::size_t>(i)].push_back(P->edge->index);
  return Lists;
}

// Lists put off at creation are those the whole build would have made then,
// whatever happens before their first use: the caller's node tags stay,
// nodes added meanwhile get lists, an edge added through the layer is linked
// after the others, several threads asking at once get one build.
TEST(MeshAdvanced, ListsBuiltOnFirstUseMatchTheBuildAtCreation) {
  enum class TBefore { Nothing, TagsOverwritten, NodesAdded, EdgeAdded, ThreadsAtOnce };
  const struct {
    const char* Name;
    TBefore Before;
  } Cases[] = {{"first use is a query", TBefore::Nothing},
               {"node tags overwritten before the first use", TBefore::TagsOverwritten},
               {"nodes added before the first use", TBefore::NodesAdded},
               {"an edge added through the layer first", TBefore::EdgeAdded},
               {"first use from several threads", TBefore::ThreadsAtOnce}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Whole = Own(QGM_LoadSTLFile(testsupport::data_path("holes.stl")));
    auto Lazy = TQGM_Mesh_Advanced::CreateFromBasicMeshLazily(
        QGM_LoadSTLFile(testsupport::data_path("holes.stl")).release(), true);
    ASSERT_EQ(Lazy->GetNodeCount(), Whole->GetNodeCount());
    const std::int32_t Nodes = Lazy->GetNodeCount();
    for (std::int32_t i = 0; i < Nodes; ++i) ASSERT_EQ(Lazy->GetNode(i)->tag, i);
    switch (Case.Before) {
      case TBefore::Nothing:
        break;
      case TBefore::TagsOverwritten:
        Lazy->SetAllNodeTags(-7);
        EXPECT_GT(Lazy->GetChunkCount(), 0);  // builds the lists
        for (std::int32_t i = 0; i < Nodes; ++i) ASSERT_EQ(Lazy->GetNode(i)->tag, -7) << "node " << i;
        for (std::int32_t i = 0; i < Nodes; ++i) Lazy->GetNode(i)->tag = i;
        break;
      case TBefore::NodesAdded:
        for (auto* M : {Whole.get(), Lazy.get()}) {
          M->AddNode();
          M->AddNode();
        }
        break;
      case TBefore::EdgeAdded:
        for (auto* M : {Whole.get(), Lazy.get()}) M->AddEdge(M->GetNode(0), M->GetNode(Nodes - 1));
        break;
      case TBefore::ThreadsAtOnce: {
        std::vector<std::thread> Threads;
        std::vector<TQGM_NodeEdgeEntry*> Seen(6);
        for (std::size_t t = 0; t < Seen.size(); ++t)
          Threads.emplace_back([&, t] { Seen[t] = Lazy->GetNodeEdges(Lazy->GetNode(static_cast<std::int32_t>(t))); });
        for (std::thread& T : Threads) T.join();
        for (std::size_t t = 0; t < Seen.size(); ++t)
          EXPECT_EQ(Seen[t], Lazy->GetNodeEdges(Lazy->GetNode(static_cast<std::int32_t>(t))));
        break;
      }
    }
    EXPECT_EQ(ListsOf(*Lazy), ListsOf(*Whole));
    EXPECT_EQ(Lazy->GetChunkCount(), Whole->GetChunkCount());
    ExpectLayerSound(*Lazy);
  }
}

}  // namespace
