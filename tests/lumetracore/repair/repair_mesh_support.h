// Advanced meshes built from point and triangle lists, and the invariants
// that every repair must leave behind.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_QGM_Mesh_Advanced.h"

inline std::unique_ptr<TQGM_Mesh_Advanced> MakeAdvanced(const std::vector<TVector3f>& Points,
                                                        const std::vector<TTriangle>& Triangles) {
  auto Basic = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Basic, Points, Triangles);
  auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic.get(), true);
  Basic.release();
  return Mesh;
}

inline std::unique_ptr<TQGM_Mesh_Advanced> LoadAdvanced(const std::string& Name) {
  auto Basic = LoadSampleMesh(Name);
  auto Mesh = TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic.get(), true);
  Basic.release();
  return Mesh;
}

inline std::int32_t ValidFaces(TQGM_VirtualMesh& Mesh) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) n += QGM_IsFaceValid(Mesh.GetFace(i)) ? 1 : 0;
  return n;
}

inline std::int32_t ValidEdges(TQGM_VirtualMesh& Mesh) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) n += QGM_IsEdgeValid(Mesh.GetEdge(i)) ? 1 : 0;
  return n;
}

// Sane faces, linked records, no edge without a face.
inline void ExpectSaneWithoutLooseEdges(TQGM_VirtualMesh& Mesh) {
  EXPECT_TRUE(Mesh.IsTopologySane());
  ExpectLinked(Mesh);
  for (std::int32_t i = 0; i < Mesh.GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Mesh.GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    EXPECT_GT(QGM_GetEdgeFaceCount(E), 0) << "edge " << i << " has no face";
    EXPECT_NE(E->node0, E->node1) << "edge " << i << " joins a node to itself";
  }
}

// Closed, consistently oriented, sane: what a finished hole closing leaves.
inline void ExpectClosedAndOriented(TQGM_VirtualMesh& Mesh) {
  ExpectSaneWithoutLooseEdges(Mesh);
  EXPECT_TRUE(Mesh.IsClosed());
  EXPECT_FALSE(Mesh.HasOrientationConflict());
}

// A cylinder of radius R and height 1 over a regular N-gon: side walls and a
// top cap fanned around a centre node (index 2N); the bottom stays open, an
// N-edge hole. Without OpenTopTriangle the top is closed; with it, top fan
// triangle 0 is left out, a 3-edge hole.
inline std::unique_ptr<TQGM_Mesh_Advanced> OpenCylinder(std::int32_t N, float R, bool OpenTopTriangle) {
  std::vector<TVector3f> P;
  for (std::int32_t z = 0; z < 2; ++z) {
    for (std::int32_t i = 0; i < N; ++i) {
      const double a = 2.0 * std::numbers::pi * i / N;
      P.push_back({R * static_cast<float>(std::cos(a)), R * static_cast<float>(std::sin(a)), static_cast<float>(z)});
    }
  }
  P.push_back({0, 0, 1});
  std::vector<TTriangle> T;
  for (std::int32_t i = 0; i < N; ++i) {
    const std::int32_t j = (i + 1) % N;
    T.push_back({i, j, N + j});
    T.push_back({i, N + j, N + i});
    if (i > 0 || !OpenTopTriangle) T.push_back({2 * N, N + i, N + j});
  }
  return MakeAdvanced(P, T);
}
