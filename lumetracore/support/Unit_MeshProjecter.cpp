/*
 * Thickens a surface patch in the mesh that holds it, in two passes over shared index maps. The
 * first pass copies faces, nodes and edges and records which copy belongs to which source; the
 * second uses those maps to find border edges and to join them to their copies. An object serves
 * one Execute: its counts are taken at construction and its lists and node map are not cleared.
 */
#include "Unit_MeshProjecter.h"

#include "Unit_Assert.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_Mesh_Basic.h"

namespace {
constexpr const char* kModule = "Unit_MeshProjecter";
}  // namespace

TMeshProjecter::TMeshProjecter(TQGM_VirtualMesh* Mesh) : _mesh(Mesh), _basic(nullptr) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  if (auto* B = dynamic_cast<TQGM_BasicMesh*>(Mesh)) {
    _basic = B;
  } else if (auto* A = dynamic_cast<TQGM_Mesh_Advanced*>(Mesh)) {
    _basic = A->GetBasicMesh();
  }
  LUM_ASSERT(_basic != nullptr, kModule);
  StartEdgeCount = Mesh->GetEdgeCount();
  StartNodeCount = Mesh->GetNodeCount();
}

void TMeshProjecter::ProjectOntoMesh(TQGM_VirtualMesh* Mesh, const TVector3f& Vector) {
  TMeshProjecter Projecter(Mesh);
  Projecter.Execute(Vector);
}

void TMeshProjecter::Execute(const TVector3f& Vector) {
  TQGM_MeshInformationHandler* Handler = _mesh->GetInformationHandler();
  TIntMapRBTree EdgeMap;      // source edge -> copy edge
  TIntMapRBTree SideEdgeMap;  // source node -> its side edge

  const std::int32_t FaceCount = _mesh->GetFaceCount();
  // The source faces are listed before anything is added, so the loop below cannot pick up its own
  // copies.
  for (std::int32_t i = 0; i < FaceCount; ++i)
    if (QGM_IsFaceValid(_mesh->GetFace(i))) SourceFaces.Add(i);

  // Reversed copies.
  for (std::int32_t s = 0; s < SourceFaces.Count(); ++s) {
    TQGM_Face* F = _mesh->GetFace(SourceFaces.GetItem(s));
    for (TQGM_Node* N : QGM_GetFaceNodes(F)) {
      std::int32_t Copy = 0;
      // Neighbouring faces share nodes, and later faces must reuse the first copy or the copied
      // surface would fall apart into loose triangles.
      if (NodeMap.Find(N->tag, Copy)) continue;
      TQGM_Node* C = _mesh->AddNode();
      C->x = N->x + Vector[0];
      C->y = N->y + Vector[1];
      C->z = N->z + Vector[2];
      NodeMap.Insert(N->tag, C->tag);
    }
    TQGM_Edge* CopyEdges[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      std::int32_t Copy = 0;
      if (EdgeMap.Find(E->index, Copy)) {
        CopyEdges[k] = _mesh->GetEdge(Copy);
        continue;
      }
      std::int32_t N0 = 0, N1 = 0;
      // Both lookups succeed because the nodes of this face, which include the ends of its edges,
      // were mapped just above.
      NodeMap.Find(E->node0->tag, N0);
      NodeMap.Find(E->node1->tag, N1);
      CopyEdges[k] = _mesh->AddEdge(_mesh->GetNode(N0), _mesh->GetNode(N1));
      EdgeMap.Insert(E->index, CopyEdges[k]->index);
    }
    // Swapping the last two edges reverses the winding, so the copy faces the opposite way to its
    // source.
    TQGM_Face* C = _mesh->AddFace(CopyEdges[0], CopyEdges[2], CopyEdges[1]);
    NewFaces.Add(C->index);
    if (Handler != nullptr) Handler->CopyFace(C->index, Handler, F->index);
  }

  // Side walls along the border.
  for (std::int32_t i = 0; i < StartEdgeCount; ++i) {
    TQGM_Edge* E = _mesh->GetEdge(i);
    std::int32_t CopyIndex = 0;
    // An edge missing from EdgeMap belongs to no source face, and one with two faces is interior.
    // Two triangles sharing a diagonal have five edges; the diagonal is skipped and the other four
    // get walls, giving 2 + 2 + 4 x 2 = 12 triangles.
    if (!QGM_IsEdgeValid(E) || !EdgeMap.Find(E->index, CopyIndex) || QGM_GetEdgeFaceCount(E) >= 2) continue;
    TQGM_Edge* CopyEdge = _mesh->GetEdge(CopyIndex);
    TQGM_Edge* Side[2];
    TQGM_Node* Nodes[2] = {E->node0, E->node1};
    for (std::int32_t k = 0; k < 2; ++k) {
      std::int32_t SideIndex = 0;
      TQGM_Edge* S = SideEdgeMap.Find(Nodes[k]->tag, SideIndex) ? _mesh->GetEdge(SideIndex) : nullptr;
      // Two walls meeting at a border node share one side edge. Where borders touch at a node,
      // more than two walls can arrive there; a fresh side edge then keeps any one of them from
      // getting a third face.
      if (S == nullptr || QGM_GetEdgeFaceCount(S) >= 2) {
        std::int32_t NodeCopy = 0;
        NodeMap.Find(Nodes[k]->tag, NodeCopy);
        S = _mesh->AddEdge(Nodes[k], _mesh->GetNode(NodeCopy));
        SideEdgeMap.Insert(Nodes[k]->tag, S->index);
      }
      LUM_ASSERT(QGM_GetEdgeFaceCount(S) <= 1, kModule);
      Side[k] = S;
    }
    // The faces the border edge and its copy had before the wall.
    TQGM_Face* Own = E->face0 != nullptr ? E->face0 : E->face1;
    TQGM_Face* CopyOwn = CopyEdge->face0 != nullptr ? CopyEdge->face0 : CopyEdge->face1;
    TQGM_Face* F1 = nullptr;
    TQGM_Face* F2 = nullptr;
    QGM_AddQuadFaces(_mesh, Side[1], E, Side[0], CopyEdge, F1, F2);
    if (F1 == nullptr || F2 == nullptr) continue;
    if (Handler != nullptr) {
      Handler->CopyFace(F1->index, Handler, Own->index);
      Handler->CopyFace(F2->index, Handler, CopyOwn->index);
    }
    // Consistently oriented neighbours run along their common edge in opposite directions. If the
    // wall runs along E the same way as the face already there, both wall triangles are flipped
    // together, so they stay consistent with each other.
    if (QGM_IsEdgeForwardInFace(E, Own) == QGM_IsEdgeForwardInFace(E, F1)) {
      _basic->InvertFace(F1);
      _basic->InvertFace(F2);
    }
  }
}
