// Parts for the wall-support tests: axis-aligned slabs as one advanced mesh
// with its face tree, and small helpers over tagged support meshes.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "../mesh/mesh_test_support.h"
#include "Unit_QGM_MeshInformation_SupportInformation.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QuadTree.h"

namespace structuretest {

// Lo must lie below Hi on each axis. Swapping them on one axis mirrors the box and turns its faces
// inward.
struct TSlab {
  TVector3f Lo, Hi;
};

// Closed, outward boxes (one per slab) in one mesh.
inline std::unique_ptr<TQGM_Mesh_Advanced> SlabPart(const std::vector<TSlab>& Slabs) {
  auto* Basic = new TQGM_BasicMesh();
  std::vector<TVector3f> Points;
  std::vector<TTriangle> Triangles;
  for (const TSlab& S : Slabs) {
    // Taken before this slab's corners are appended, so its triangles point at its own copies.
    // With eight corners to a slab, the second one starts at index 8. Slabs never share a vertex,
    // even where they touch.
    const auto Base = static_cast<std::int32_t>(Points.size());
    for (const TVector3f& C : CubePoints())
      Points.push_back({S.Lo[0] + C[0] * (S.Hi[0] - S.Lo[0]), S.Lo[1] + C[1] * (S.Hi[1] - S.Lo[1]),
                        S.Lo[2] + C[2] * (S.Hi[2] - S.Lo[2])});
    for (TTriangle T : CubeTriangles()) {
      for (auto& I : T) I += Base;
      Triangles.push_back(T);
    }
  }
  AddTriangles(*Basic, Points, Triangles);
  return TQGM_Mesh_Advanced::CreateFromBasicMesh(Basic, true);
}

// Creating the tree does not fill it here; the faces are added one by one in index order.
inline std::unique_ptr<TQuadTree> FaceTree(TQGM_VirtualMesh* Mesh) {
  auto Tree = TQuadTree::CreateForMesh(8, Mesh);
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) Tree->AddFace(Mesh->GetFace(f));
  return Tree;
}

// The 20 x 20 slab at z 10..12.
inline std::vector<TSlab> OverhangSlab() { return {{{0, 0, 10}, {20, 20, 12}}}; }

// Null when the mesh carries no support information, which callers have to check.
inline TQGM_MeshInformation_SupportInformation* SupportInfo(TQGM_VirtualMesh* Mesh) {
  return dynamic_cast<TQGM_MeshInformation_SupportInformation*>(
      Mesh->GetInformation(TQGM_MeshInformation_SupportInformation::ClassKind()));
}

// Bounds, face count and tag counts of one mesh, so that a test can check a support without
// listing its triangles.
struct TMeshSummary {
  std::int32_t Faces = 0;
  // Starts inside out, so the first corner sets both ends. A mesh without valid faces keeps Lo
  // above Hi.
  TVector3f Lo{1e9f, 1e9f, 1e9f}, Hi{-1e9f, -1e9f, -1e9f};
  // Faces per (byte 0, byte 1) pair seen.
  std::vector<std::array<int, 3>> Tags;
  bool Finite = true;

  // A pair that never occurred counts as 0, as does any pair on a mesh without support
  // information.
  std::int32_t Count(int B0, int B1) const {
    for (const auto& T : Tags)
      if (T[0] == B0 && T[1] == B1) return T[2];
    return 0;
  }
};

inline TMeshSummary Summarise(TQGM_VirtualMesh* Mesh) {
  TMeshSummary S;
  auto* Info = SupportInfo(Mesh);
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f) {
    TQGM_Face* F = Mesh->GetFace(f);
    // Skipped faces still use up an index, so the record below is fetched with f and not with the
    // running face count.
    if (!QGM_IsFaceValid(F)) continue;
    ++S.Faces;
    for (int k = 0; k < 3; ++k) {
      const TVector3f P = Corner(F, k);
      for (int a = 0; a < 3; ++a) {
        // Tracked apart from the bounds because a NaN corner would not show there: the comparisons
        // in min and max fail and the old bound stays.
        S.Finite = S.Finite && std::isfinite(P[a]);
        S.Lo[a] = std::min(S.Lo[a], P[a]);
        S.Hi[a] = std::max(S.Hi[a], P[a]);
      }
    }
    if (Info == nullptr) continue;
    const auto* R = Info->GetRecord(f);
    bool Found = false;
    for (auto& T : S.Tags)
      if (T[0] == R->EntityType && T[1] == R->Flags) {
        ++T[2];
        Found = true;
      }
    // First face with this pair of bytes; later ones raise the count in the loop above.
    if (!Found) S.Tags.push_back({R->EntityType, R->Flags, 1});
  }
  return S;
}

}  // namespace structuretest
