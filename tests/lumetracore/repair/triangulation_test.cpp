// Exact triangulation records: vertex nodes, node and edge identity, face
// corner order and well-formedness.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "Unit_TB_Interface_Implementation.h"
#include "Unit_TB_Triangulation.h"
#include "scene_test_support.h"
#include "tb_test_support.h"

namespace {

struct TTriangulationFixture {
  explicit TTriangulationFixture(std::unique_ptr<TTB_Scene> S)
      : Scene(std::move(S)), Predicates(&Universe), Triangulation(Scene.get(), false, &Container, false, &Predicates) {}

  std::unique_ptr<TTB_Scene> Scene;
  TTB_IntersectionContainer Container;
  TNumberUniverse64 Universe;
  TTB_Interface_Implementation Predicates;
  TTB_Triangulation Triangulation;
};

}  // namespace

// One triangle: (0,0,0) (100,0,0) (0,100,0).
TEST(Triangulation, IsolatedTriangleNodesAreExactAndShared) {
  TTriangulationFixture F(BuildScene({{TInt32Vector{0, 0, 0}, TInt32Vector{100, 0, 0}, TInt32Vector{0, 100, 0}}}));
  TTB_Triangulation& T = F.Triangulation;
  const TTB_SceneTriangle* S = F.Scene->GetTriangle(0);
  ASSERT_EQ(T.GetNodeCount(), 3);
  for (std::int32_t k = 0; k < 3; ++k) EXPECT_EQ(T.GetVertexNode(S->Vertices[k]), T.GetNode(k));

  const TTB_Plane* P = F.Scene->GetPlane(S->Plane);
  const TTB_Plane* E0 = F.Scene->GetPlane(S->EdgePlanes[0]);
  const TTB_Plane* E1 = F.Scene->GetPlane(S->EdgePlanes[1]);
  // Corner 1 lies on edges 0 and 1: any triple through it is the same node.
  PTB_TriangulationNode n1 = T.AddNode(P, E0, E1);
  EXPECT_EQ(n1, T.GetVertexNode(S->Vertices[1]));
  EXPECT_EQ(T.AddNode(E1, P, E0), n1);
  EXPECT_EQ(T.GetNodeCount(), 3);
  ExpectTBError(15, [&] { T.AddNode(P, E0, P); });
  EXPECT_EQ(T.GetNodeCount(), 3);

  PTB_TriangulationNode n0 = T.GetVertexNode(S->Vertices[0]);
  PTB_TriangulationNode n2 = T.GetVertexNode(S->Vertices[2]);
  PTB_TriangulationEdge ba = T.AddEdge(n1, n0);
  EXPECT_EQ(T.AddEdge(n0, n1), ba);
  EXPECT_EQ(ba->Nodes[0], n1);
  PTB_TriangulationEdge bc = T.AddEdge(n1, n2);
  PTB_TriangulationEdge ca = T.AddEdge(n2, n0);
  EXPECT_EQ(T.GetEdgeCount(), 3);

  // Edge 0 runs (1, 0) against the chain 0 -> 1 -> 2.
  PTB_TriangulationFace face = T.AddFace(ba, bc, ca, S->Plane);
  EXPECT_EQ(face->Data.SourceTriangle, -2);
  EXPECT_EQ(face->Data.WindingStep, 0);
  const auto corners = TB_GetFaceNodes(face);
  EXPECT_EQ(corners[0], n0);
  EXPECT_EQ(corners[1], n1);
  EXPECT_EQ(corners[2], n2);
  EXPECT_TRUE(TB_IsFaceWellFormed(face));
  EXPECT_TRUE(TB_FaceHasDirectedEdge(bc, face));
  EXPECT_FALSE(TB_FaceHasDirectedEdge(ba, face));
  EXPECT_TRUE(T.IsConsistent());

  PTB_TriangulationFace twice = T.AddFace(ba, ba, ca, S->Plane);
  EXPECT_FALSE(TB_IsFaceWellFormed(twice));
  EXPECT_EQ(T.GetFace(2), nullptr);
  EXPECT_EQ(T.GetNode(-1), nullptr);
}

// Two unit cubes at grid unit 0.0001: 16 vertex nodes standing for the 16
// input nodes; a working copy made from it agrees node by node.
TEST(Triangulation, VertexNodesOfTwoCubesAndWorkingCopy) {
  auto Mesh = TwoCubes();
  TTriangulationFixture F(BuildSceneFromMesh(*Mesh, 0.0001f));
  TTB_Triangulation& T = F.Triangulation;
  ASSERT_EQ(T.GetNodeCount(), 16);
  std::set<std::int32_t> meshNodes;
  for (std::int32_t i = 0; i < 16; ++i) meshNodes.insert(T.GetNode(i)->MeshNode);
  EXPECT_EQ(meshNodes.size(), 16u);
  EXPECT_EQ(*meshNodes.begin(), 0);

  std::unique_ptr<TTB_Triangulation> copy(
      TTB_Triangulation::CreateFromMain(F.Scene.get(), false, &F.Container, false, &F.Predicates, &T));
  ASSERT_EQ(copy->GetNodeCount(), 16);
  for (std::int32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(copy->GetNode(i)->MeshNode, T.GetNode(i)->MeshNode);
    EXPECT_EQ(copy->GetNode(i)->Approx[0], T.GetNode(i)->Approx[0]);
  }
  EXPECT_FLOAT_EQ(T.GetNode(0)->Approx[0] * 0.0001f, F.Scene->GetNodePosition(T.GetNode(0)->MeshNode)[0]);
}

// A finished triangulation frees its edge lookup; an edge asked for again
// afterwards is the one it holds (either node order), a new pair a new one.
TEST(Triangulation, EdgesAreFoundAfterTheLookupIsReleased) {
  auto Mesh = TwoCubes();
  TTriangulationFixture F(BuildSceneFromMesh(*Mesh, 0.0001f));
  TTB_Triangulation& T = F.Triangulation;
  const TTB_SceneTriangle* S = F.Scene->GetTriangle(0);
  PTB_TriangulationNode n[3];
  for (std::int32_t k = 0; k < 3; ++k) n[k] = T.GetVertexNode(S->Vertices[k]);
  PTB_TriangulationEdge a = T.AddEdge(n[0], n[1]);
  PTB_TriangulationEdge b = T.AddEdge(n[2], n[1]);
  T.ReleaseEdgeLookup();
  EXPECT_EQ(T.AddEdge(n[1], n[0]), a);
  T.ReleaseEdgeLookup();
  EXPECT_EQ(T.AddEdge(n[2], n[1]), b);
  EXPECT_EQ(T.GetEdgeCount(), 2);
  PTB_TriangulationEdge c = T.AddEdge(n[0], n[2]);
  EXPECT_EQ(c->Index, 2);
  EXPECT_EQ(T.AddEdge(n[2], n[0]), c);
  EXPECT_EQ(T.GetEdgeCount(), 3);
}

// Edges asked for by node index and by node are one lookup: every pair of
// the two cubes' 16 vertex nodes (120 edges, the table grows several times)
// by index, then by node in the other order, in a working copy whose nodes
// are the main triangulation's, and again after the lookup is released.
TEST(Triangulation, EdgesByNodeIndexAreTheEdgesByNode) {
  auto Mesh = TwoCubes();
  TTriangulationFixture F(BuildSceneFromMesh(*Mesh, 0.0001f));
  std::unique_ptr<TTB_Triangulation> copy(
      TTB_Triangulation::CreateFromMain(F.Scene.get(), false, &F.Container, false, &F.Predicates, &F.Triangulation));
  for (TTB_Triangulation* T : {&F.Triangulation, copy.get()}) {
    SCOPED_TRACE(T == copy.get() ? "working copy" : "main");
    ASSERT_EQ(T->GetNodeCount(), 16);
    std::vector<PTB_TriangulationEdge> made;
    for (std::int32_t a = 0; a < 16; ++a)
      for (std::int32_t b = a + 1; b < 16; ++b) {
        PTB_TriangulationEdge e = T->AddEdgeBetween(b, a);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Index, static_cast<std::int32_t>(made.size()));
        EXPECT_EQ(e->Nodes[0], T->GetNode(b));  // the first requested order
        EXPECT_EQ(e->Nodes[1], T->GetNode(a));
        made.push_back(e);
      }
    for (int pass = 0; pass < 2; ++pass) {
      std::size_t i = 0;
      for (std::int32_t a = 0; a < 16; ++a)
        for (std::int32_t b = a + 1; b < 16; ++b, ++i) {
          EXPECT_EQ(T->AddEdge(T->GetNode(a), T->GetNode(b)), made[i]);
          EXPECT_EQ(T->AddEdgeBetween(a, b), made[i]);
        }
      EXPECT_EQ(T->GetEdgeCount(), 120);
      T->ReleaseEdgeLookup();
    }
  }
}

// Export: every node becomes a target node, input corners at their input
// position, mapped faces on mapped edges with their tags.
TEST(Triangulation, ExportWritesNodesEdgesAndTaggedFaces) {
  auto Mesh = TwoCubes();
  TTriangulationFixture F(BuildSceneFromMesh(*Mesh, 0.0001f));
  TTB_Triangulation& T = F.Triangulation;
  {
    TTB_TriangulationExportMap empty;
    TQGM_BasicMesh target;
    T.ExportToMesh(&target, 0.0001f, &empty);
    EXPECT_EQ(target.GetNodeCount(), 16);
    EXPECT_EQ(target.GetFaceCount(), 0);
    for (std::int32_t i = 0; i < 16; ++i) {
      const TQGM_Node* in = Mesh->GetNode(T.GetNode(i)->MeshNode);
      const TQGM_Node* out = target.GetNode(i);
      EXPECT_EQ(out->x, in->x);
      EXPECT_EQ(out->y, in->y);
      EXPECT_EQ(out->z, in->z);
    }
  }
  // One face on three vertex nodes of the first scene triangle.
  const TTB_SceneTriangle* S = F.Scene->GetTriangle(0);
  PTB_TriangulationNode n[3];
  for (std::int32_t k = 0; k < 3; ++k) n[k] = T.GetVertexNode(S->Vertices[k]);
  PTB_TriangulationEdge e[3] = {T.AddEdge(n[0], n[1]), T.AddEdge(n[1], n[2]), T.AddEdge(n[2], n[0])};
  PTB_TriangulationFace face = T.AddFace(e[0], e[1], e[2], S->Plane);
  TTB_TriangulationExportMap map;
  for (std::int32_t k = 0; k < 3; ++k) {
    map.SetFaceEdge(e[k]->Index, face->Index, map.AddEdge(e[k]->Nodes[0]->Index, e[k]->Nodes[1]->Index));
  }
  map.AddFace(face->Index, e[0]->Index, e[1]->Index, e[2]->Index, 7);
  TQGM_BasicMesh target;
  T.ExportToMesh(&target, 0.0001f, &map);
  ASSERT_EQ(target.GetFaceCount(), 1);
  EXPECT_EQ(target.GetEdgeCount(), 3);
  EXPECT_EQ(target.GetFace(0)->tag, 7);

  map.AddFace(face->Index, e[0]->Index, e[1]->Index, e[2]->Index + 100, 7);
  TQGM_BasicMesh broken;
  EXPECT_THROW(T.ExportToMesh(&broken, 0.0001f, &map), EGeneralException);
}
