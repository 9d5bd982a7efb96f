// The mesh projecter: a patch becomes a closed solid by a reversed, moved
// copy and side walls along its border.
#include <gtest/gtest.h>

#include "../mesh/mesh_test_support.h"
#include "Unit_MeshProjecter.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_QGM_Mesh_Advanced.h"

namespace {

std::int32_t ValidFaces(TQGM_VirtualMesh& M) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < M.GetFaceCount(); ++i) n += QGM_IsFaceValid(M.GetFace(i)) ? 1 : 0;
  return n;
}

bool EveryEdgeHasTwoFacesRunningOppositely(TQGM_VirtualMesh& M) {
  for (std::int32_t i = 0; i < M.GetEdgeCount(); ++i) {
    TQGM_Edge* E = M.GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    if (E->face0 == nullptr || E->face1 == nullptr) return false;
    if (QGM_IsEdgeForwardInFace(E, E->face0) == QGM_IsEdgeForwardInFace(E, E->face1)) return false;
  }
  return true;
}

}  // namespace

TEST(SupportProjecter, OneUpwardTriangleBecomesAPrismOfItsArea) {
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}});
  TMeshProjecter Projecter(&Mesh);
  Projecter.Execute({0, 0, -1});
  EXPECT_EQ(Mesh.GetNodeCount(), 6);
  EXPECT_EQ(Mesh.GetEdgeCount(), 12);  // 3 source, 3 copy, 3 side, 3 diagonals
  EXPECT_EQ(Mesh.GetFaceCount(), 8);
  EXPECT_TRUE(Mesh.IsClosed());
  EXPECT_TRUE(EveryEdgeHasTwoFacesRunningOppositely(Mesh));
  float Volume = 0, Area = 0;
  Mesh.CalcVolumeAndArea(Volume, Area);
  EXPECT_NEAR(Volume, 2.0f, 1e-5);
  // The copy's nodes are appended in first-use order, moved by the vector.
  EXPECT_EQ(Projecter.StartNodeCount, 3);
  for (std::int32_t i = 0; i < 3; ++i) {
    std::int32_t Copy = -1;
    ASSERT_TRUE(Projecter.NodeMap.Find(i, Copy));
    EXPECT_EQ(Copy, 3 + i);
    EXPECT_FLOAT_EQ(Mesh.GetNode(Copy)->z, -1.0f);
  }
  ASSERT_EQ(Projecter.NewFaces.Count(), 1);
  EXPECT_EQ(Projecter.NewFaces.GetItem(0), 1);
  EXPECT_EQ(Projecter.SourceFaces.Count(), 1);
}

TEST(SupportProjecter, AClosedMeshGetsOnlyReversedCopies) {
  TQGM_BasicMesh Mesh;
  AddTetraByRecords(Mesh);
  TMeshProjecter::ProjectOntoMesh(&Mesh, {0, 0, 0});
  EXPECT_EQ(Mesh.GetFaceCount(), 8);
  EXPECT_EQ(Mesh.GetEdgeCount(), 12);
  float Volume = 0, Area = 0;
  Mesh.CalcVolumeAndArea(Volume, Area);
  EXPECT_NEAR(Volume, 0.0f, 1e-6);
}

TEST(SupportProjecter, TwoLoopsTouchingAtANodeGetOwnSideEdges) {
  // Two triangles meeting only at node 0: the four border edges there need
  // two side edges at that node.
  TQGM_BasicMesh Mesh;
  AddTriangles(Mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
  TMeshProjecter::ProjectOntoMesh(&Mesh, {0, 0, -1});
  EXPECT_TRUE(EveryEdgeHasTwoFacesRunningOppositely(Mesh));
  float Volume = 0, Area = 0;
  Mesh.CalcVolumeAndArea(Volume, Area);
  EXPECT_NEAR(Volume, 1.0f, 1e-5);  // two prisms of area 0.5
  std::int32_t SideEdgesAtNode0 = 0;
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) {
    TQGM_Edge* E = Mesh.GetEdge(i);
    const bool Vertical = E->node0->x == E->node1->x && E->node0->y == E->node1->y;
    if (Vertical && E->node0 == Mesh.GetNode(0)) ++SideEdgesAtNode0;
  }
  EXPECT_EQ(SideEdgesAtNode0, 2);
}

TEST(SupportProjecter, FacesCarryTheInformationOfTheirSources) {
  auto* Basic = new TQGM_BasicMesh();
  AddTriangles(*Basic, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  auto* Groups = new TQGM_MeshInformation_FaceGroups(2);
  Basic->AddInformation(Groups);
  auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
  Groups->GetRecord(0)->GroupId = Groups->AddGroup("a");
  Groups->GetRecord(1)->GroupId = Groups->AddGroup("b");
  TMeshProjecter::ProjectOntoMesh(Mesh.get(), {0, 0, -2});
  ASSERT_EQ(ValidFaces(*Mesh), 2 + 2 + 8);
  EXPECT_TRUE(EveryEdgeHasTwoFacesRunningOppositely(*Mesh));
  EXPECT_EQ(Groups->GetRecord(2)->GroupId, 1);
  EXPECT_EQ(Groups->GetRecord(3)->GroupId, 2);
  // Every side face has the group of a face on the border it closes.
  for (std::int32_t i = 4; i < Mesh->GetFaceCount(); ++i) {
    const std::int32_t G = Groups->GetRecord(i)->GroupId;
    EXPECT_TRUE(G == 1 || G == 2) << i;
  }
}
