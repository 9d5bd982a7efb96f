/*
 * Cuts mesh triangles along a plane by replacing each face that has exactly two crossed edges with
 * three smaller ones. Cut stores the plane in the object, lists the valid faces, and asks
 * SplitEdge for a node on each edge of a face; the pattern of null and non-null nodes decides
 * whether the face is rebuilt.
 */
#include "Unit_SimplePlaneCutter.h"

#include <cmath>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_FastPointerList.h"
#include "Unit_QGM_Mesh_Advanced.h"

namespace {
constexpr const char* kModule = "Unit_SimplePlaneCutter";
constexpr double kEps = 1e-4;
}  // namespace

TPlaneCutter::TPlaneCutter(TQGM_Mesh_Advanced* Mesh) : Mesh(Mesh) { LUM_ASSERT(Mesh != nullptr, kModule); }

// Works on the plane stored by the last Cut. The position is T = n.(PlanePoint - Q0) / n.W: for
// the plane z = 0 with normal (0, 0, 1) and an edge from z = -1 to z = 3, T = 1 / 4 = 0.25.
TQGM_Node* TPlaneCutter::SplitEdge(const TQGM_Edge* Edge) {
  const TVector3f Q0 = QGM_NodePosition(Edge->node0);
  const TVector3f W = VectorSub3f(QGM_NodePosition(Edge->node1), Q0);
  const double NW = VectorDot3f(PlaneNormal, W);
  // The negated comparisons also reject NaN. NW grows with the length of the normal, so this
  // threshold assumes a normal of about unit length.
  if (!(VectorLength3f(W) > kEps) || !(std::fabs(NW) > kEps)) return nullptr;
  const double T = VectorDot3f(PlaneNormal, VectorSub3f(PlanePoint, Q0)) / NW;
  if (!(T > 0 && T < 1)) return nullptr;
  TQGM_Node* N = Mesh->AddNode();
  N->x = static_cast<float>(Q0[0] + T * W[0]);
  N->y = static_cast<float>(Q0[1] + T * W[1]);
  N->z = static_cast<float>(Q0[2] + T * W[2]);
  return N;
}

void TPlaneCutter::Cut(const TVector3f& Point, const TVector3f& Normal, TFastPointerList* NewFaces) {
  PlanePoint = Point;
  PlaneNormal = Normal;
  // Indices are collected first because AddFace and DeleteFace change the mesh during the loop
  // below.
  std::vector<std::int32_t> Examined;
  for (std::int32_t f = 0; f < Mesh->GetFaceCount(); ++f)
    if (QGM_IsFaceValid(Mesh->GetFace(f))) Examined.push_back(f);
  for (const std::int32_t f : Examined) {
    TQGM_Face* Face = Mesh->GetFace(f);
    if (!QGM_IsFaceValid(Face)) continue;
    // Nodes and edges are copied before DeleteFace, so the rebuilding does not read the deleted
    // face. E[k] is taken to join P[k] and P[k+1].
    const TQGM_FaceNodes P = QGM_GetFaceNodes(Face);
    TQGM_Edge* const E[3] = {Face->edge0, Face->edge1, Face->edge2};
    TQGM_Node* const K[3] = {SplitEdge(E[0]), SplitEdge(E[1]), SplitEdge(E[2])};
    for (int k = 0; k < 3; ++k) {
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      // Looks for the rotation where edges k and k+1 are split and the third is not; one match is
      // possible at most.
      if (K[k] == nullptr || K[k1] == nullptr || K[k2] != nullptr) continue;
      Mesh->DeleteFace(Face);
      TQGM_Edge* A = Mesh->AddEdge(P[k], K[k]);
      TQGM_Edge* B = Mesh->AddEdge(K[k], P[k1]);
      TQGM_Edge* C = Mesh->AddEdge(P[k1], K[k1]);
      TQGM_Edge* D = Mesh->AddEdge(K[k1], P[k2]);
      TQGM_Edge* Ek = Mesh->AddEdge(K[k], K[k1]);
      TQGM_Edge* F = Mesh->AddEdge(K[k], P[k2]);
      // With k = 0 the faces are (K0, P1, K1), the corner cut off, then (K0, K1, P2) and (P0, K0,
      // P2), the remaining quad divided by the diagonal F.
      TQGM_Face* New[3] = {Mesh->AddFace(B, C, Ek), Mesh->AddFace(Ek, D, F), Mesh->AddFace(A, F, E[k2])};
      if (NewFaces != nullptr)
        for (TQGM_Face* N : New) NewFaces->Add(N);
      break;
    }
  }
}
