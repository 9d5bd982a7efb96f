// TQGM_QuadrangleTriangulation: splits a four-edged face of a mesh under
// construction into two triangles along one of its diagonals.
//
// The face is projected into the coordinate plane its Newell normal points
// out of most (QGM_ChooseFaceProjection). The diagonal that cuts off the
// corners e0/e1 and e2/e3 is used when both corners turn the same way;
// else the one cutting off e1/e2 and e3/e0 when those two turn the same
// way; else nothing is emitted (a degenerate or bow-tie face is dropped).
//
// Input: the mesh (not owned) and the four edges in the order of the
// face's boundary (consecutive edges share a node, the last with the
// first). The edge callback returns an edge of the mesh joining two nodes
// (the reader's get-or-create); the face callback adds a triangle from
// three edges in the given order. Broken input (no mesh, not four edges,
// edges without a shared node, missing callbacks) is an assertion failure.
// Cost: O(1). Thread safety: none; one face at a time on one thread.
#pragma once

#include <cstdint>
#include <functional>

#include "Unit_FastPointerList.h"
#include "Unit_QGM_Mesh.h"

using TQGM_FaceTriaEdgeCallback = std::function<TQGM_Edge*(TQGM_Node* first, TQGM_Node* second)>;
using TQGM_FaceTriaFaceCallback = std::function<void(TQGM_Edge* e1, TQGM_Edge* e2, TQGM_Edge* e3)>;

// The projection plane of a closed edge ring: dominant := the axis of the
// largest absolute component of the Newell normal (the lower axis on ties),
// u := (dominant + 1) mod 3, v := (dominant + 2) mod 3.
void QGM_ChooseFaceProjection(TFastPointerList* edges, std::int32_t& dominant, std::int32_t& u, std::int32_t& v);
// A node's coordinate by axis 0..2.
inline float QGM_NodeCoord(const TQGM_Node* node, std::int32_t axis) {
  return axis == 0 ? node->x : (axis == 1 ? node->y : node->z);
}

class TQGM_QuadrangleTriangulation {
 public:
  TQGM_QuadrangleTriangulation(TQGM_VirtualMesh* mesh, TFastPointerList* edges);

  // Emits two faces or none.
  void Triangulate(const TQGM_FaceTriaEdgeCallback& edgeCallback, const TQGM_FaceTriaFaceCallback& faceCallback);
  // The turn at the node where a and b meet: 1 when (p - S) x (q - S) > 0
  // in the projection plane, 2 when < 0, 0 otherwise; p and q are the other
  // nodes of a and b.
  std::uint8_t CornerOrientation(TQGM_Edge* a, TQGM_Edge* b, TQGM_Node*& p, TQGM_Node*& q) const;

  std::int32_t Dominant() const { return fDominant; }
  std::int32_t U() const { return fU; }
  std::int32_t V() const { return fV; }

 private:
  std::int32_t fDominant = 2;
  std::int32_t fU = 0;
  std::int32_t fV = 1;
  TQGM_VirtualMesh* fMesh;
  TQGM_Edge* fEdges[4];
};
