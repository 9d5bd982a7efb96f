// Builds boolean scenes from meshes the way the boolean front end does:
// every valid face's corners, moved by the matrix, snapped to the grid
// (single-precision quotient, ties to even), then the scene builder.
#pragma once

#include <cmath>
#include <memory>

#include "../mesh/mesh_test_support.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_SceneBuilder_Implementation.h"

inline TInt32Vector SnapToGrid(const TQGM_Node* N, float GridUnit, const TMMatrix* Matrix) {
  float P[3] = {N->x, N->y, N->z};
  if (Matrix) Matrix->TransformPoint(P[0], P[1], P[2]);
  TInt32Vector R;
  for (int i = 0; i < 3; ++i) R[i] = static_cast<std::int32_t>(std::nearbyint(P[i] / GridUnit));
  return R;
}

inline std::unique_ptr<TTB_Scene> BuildSceneFromMesh(TQGM_VirtualMesh& Mesh, float GridUnit,
                                                     const TMMatrix* Matrix = nullptr) {
  auto* Collection = new TTB_TriangleCollection();
  TTB_SceneBuilder_Implementation Builder(Collection, true);
  for (std::int32_t i = 0; i < Mesh.GetFaceCount(); ++i) {
    TQGM_Face* F = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    Collection->AddTriangle(SnapToGrid(N[0], GridUnit, Matrix), SnapToGrid(N[1], GridUnit, Matrix),
                            SnapToGrid(N[2], GridUnit, Matrix), F, i, N[0]->tag, N[1]->tag, N[2]->tag);
  }
  Builder.Build(&Mesh, Matrix);
  return std::unique_ptr<TTB_Scene>(Builder.ExtractScene());
}

// A scene of the given grid triangles, without a source mesh.
inline std::unique_ptr<TTB_Scene> BuildScene(const std::vector<std::array<TInt32Vector, 3>>& Triangles) {
  auto* Collection = new TTB_TriangleCollection();
  TTB_SceneBuilder_Implementation Builder(Collection, true);
  std::int32_t Index = 0;
  for (const auto& T : Triangles) {
    Collection->AddTriangle(T[0], T[1], T[2], nullptr, Index, 3 * Index, 3 * Index + 1, 3 * Index + 2);
    ++Index;
  }
  Builder.Build(nullptr, nullptr);
  return std::unique_ptr<TTB_Scene>(Builder.ExtractScene());
}

// Two unit cubes, the second moved by (0.5, 0.5, 0.5).
inline std::unique_ptr<TQGM_BasicMesh> TwoCubes() {
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  AddTriangles(*Mesh, CubePoints(), CubeTriangles());
  std::vector<TVector3f> Moved;
  for (const TVector3f& P : CubePoints()) Moved.push_back({P[0] + 0.5f, P[1] + 0.5f, P[2] + 0.5f});
  AddTriangles(*Mesh, Moved, CubeTriangles());
  return Mesh;
}
