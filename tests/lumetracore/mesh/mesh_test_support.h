// Small meshes built record by record, and invariant checks shared by the
// mesh-model tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Unit_QGM_Mesh_Basic.h"
#include "test_support.h"

using TTriangle = std::array<std::int32_t, 3>;

// Adds the points as nodes and each triangle (a, b, c) as a face with corners
// (a, b, c); an edge is made on first use, directed as first used.
inline void AddTriangles(TQGM_BasicMesh& Mesh, const std::vector<TVector3f>& Points,
                         const std::vector<TTriangle>& Triangles) {
  const std::int32_t Base = Mesh.GetNodeCount();
  for (const TVector3f& P : Points) {
    TQGM_Node* N = Mesh.AddNode();
    N->x = P[0];
    N->y = P[1];
    N->z = P[2];
  }
  std::map<std::pair<std::int32_t, std::int32_t>, TQGM_Edge*> Edges;
  auto Edge = [&](std::int32_t A, std::int32_t B) {
    TQGM_Edge*& E = Edges[{std::min(A, B), std::max(A, B)}];
    if (E == nullptr) E = Mesh.AddEdge(Mesh.GetNode(Base + A), Mesh.GetNode(Base + B));
    return E;
  };
  for (const TTriangle& T : Triangles) {
    TQGM_Edge* E0 = Edge(T[0], T[1]);
    TQGM_Edge* E1 = Edge(T[1], T[2]);
    TQGM_Edge* E2 = Edge(T[2], T[0]);
    Mesh.AddFace(E0, E1, E2);
  }
}

inline const std::vector<TVector3f>& TetraPoints() {
  static const std::vector<TVector3f> P = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return P;
}

// The unit-corner tetrahedron with edges (0,1),(1,2),(2,0),(0,3),(1,3),(2,3)
// in this order and four outward faces. Optionally with edge 0 reversed.
inline void AddTetraByRecords(TQGM_BasicMesh& Mesh, const TVector3f& Offset = {0, 0, 0}, bool ReverseFirst = false) {
  const std::int32_t Base = Mesh.GetNodeCount();
  for (const TVector3f& P : TetraPoints()) {
    TQGM_Node* N = Mesh.AddNode();
    N->x = P[0] + Offset[0];
    N->y = P[1] + Offset[1];
    N->z = P[2] + Offset[2];
  }
  auto Node = [&](std::int32_t i) { return Mesh.GetNode(Base + i); };
  TQGM_Edge* E[6] = {
      ReverseFirst ? Mesh.AddEdge(Node(1), Node(0)) : Mesh.AddEdge(Node(0), Node(1)),
      Mesh.AddEdge(Node(1), Node(2)),
      Mesh.AddEdge(Node(2), Node(0)),
      Mesh.AddEdge(Node(0), Node(3)),
      Mesh.AddEdge(Node(1), Node(3)),
      Mesh.AddEdge(Node(2), Node(3)),
  };
  Mesh.AddFace(E[2], E[1], E[0]);  // corners 0, 2, 1: bottom, normal -z
  Mesh.AddFace(E[0], E[4], E[3]);  // 0, 1, 3: normal -y
  Mesh.AddFace(E[3], E[5], E[2]);  // 0, 3, 2: normal -x
  Mesh.AddFace(E[1], E[5], E[4]);  // 1, 2, 3: normal (1, 1, 1)
}

// Unit cube, outward faces, two triangles per side; side k is triangles 2k, 2k+1.
inline const std::vector<TVector3f>& CubePoints() {
  static const std::vector<TVector3f> P = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  return P;
}
inline std::vector<TTriangle> CubeTriangles() {
  return {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
}

inline TVector3f Corner(const TQGM_Face* F, std::int32_t k) { return QGM_NodePosition(QGM_GetFaceNodes(F)[k]); }

// Every valid face sits in a face slot of each of its edges; indices equal
// positions; no edge holds a face that does not list it.
inline void ExpectLinked(TQGM_VirtualMesh& Mesh) {
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    const TQGM_Face* F = Mesh.GetFace(i);
    EXPECT_EQ(F->index, i);
    if (!QGM_IsFaceValid(F)) continue;
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      EXPECT_TRUE(E->face0 == F || E->face1 == F) << "face " << i << " edge " << k;
    }
  }
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Mesh.GetEdge(i);
    EXPECT_EQ(E->index, i);
    for (const TQGM_Face* F : {E->face0, E->face1}) {
      if (F == nullptr) continue;
      EXPECT_TRUE(F->edge0 == E || F->edge1 == E || F->edge2 == E) << "edge " << i;
    }
  }
}

// A sample of tests/data read by the plain test reader, polygons fanned into
// triangles, built face by face; the read sample is handed back when asked.
inline std::unique_ptr<TQGM_BasicMesh> LoadSampleMesh(const std::string& Name,
                                                      testsupport::SampleMesh* SampleOut = nullptr) {
  const testsupport::SampleMesh Sample = testsupport::read_obj(testsupport::data_path(Name));
  std::vector<TVector3f> Points;
  for (const auto& V : Sample.vertices)
    Points.push_back({static_cast<float>(V[0]), static_cast<float>(V[1]), static_cast<float>(V[2])});
  std::vector<TTriangle> Triangles;
  for (const auto& F : Sample.faces)
    for (std::size_t i = 1; i + 1 < F.size(); ++i) Triangles.push_back({F[0], F[i], F[i + 1]});
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, Points, Triangles);
  if (SampleOut != nullptr) *SampleOut = Sample;
  return Mesh;
}
