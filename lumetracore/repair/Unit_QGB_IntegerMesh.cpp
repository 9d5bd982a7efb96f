#include "Unit_QGB_IntegerMesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_QGM_Mesh.h"

namespace {
constexpr const char* kModule = "Unit_QGB_IntegerMesh";

TQGB_Node DeletedNodeRecord{0, 0, 0, -1};
TQGB_Edge DeletedEdgeRecord{&DeletedNodeRecord, &DeletedNodeRecord, -1, 0, nullptr, nullptr};
TQGB_Face DeletedFaceRecord{&DeletedEdgeRecord, &DeletedEdgeRecord, &DeletedEdgeRecord, -1};

TQGB_Node* OtherEnd(const TQGB_Edge* Edge, const TQGB_Node* Node) {
  return Edge->Node0 == Node ? Edge->Node1 : Edge->Node0;
}

TQGB_Node* CommonNode(const TQGB_Edge* A, const TQGB_Edge* B) {
  if (A->Node0 == B->Node0 || A->Node0 == B->Node1) return A->Node0;
  if (A->Node1 == B->Node0 || A->Node1 == B->Node1) return A->Node1;
  return nullptr;
}

// Exact difference of two grid points (each component fits 33 bits).
TInt64Vector Difference(const TQGB_Node* A, const TQGB_Node* B) {
  return {std::int64_t{A->X} - B->X, std::int64_t{A->Y} - B->Y, std::int64_t{A->Z} - B->Z};
}

std::int32_t GridCoordinate(float Value, float GridUnit) {
  const double Cell = std::floor(static_cast<double>(Value / GridUnit));
  if (!(Cell >= -2147483648.0 && Cell <= 2147483647.0)) throw EGeneralException("invalid node position");
  return static_cast<std::int32_t>(Cell);
}
}  // namespace

TQGB_Node* QGB_DeletedNode() { return &DeletedNodeRecord; }
TQGB_Edge* QGB_DeletedEdge() { return &DeletedEdgeRecord; }
TQGB_Face* QGB_DeletedFace() { return &DeletedFaceRecord; }

TQGB_FaceNodes QGB_GetFaceNodes(const TQGB_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  TQGB_Node* C1 = CommonNode(Face->Edge0, Face->Edge1);
  if (C1 == nullptr) return {{nullptr, nullptr, nullptr}};
  return {{OtherEnd(Face->Edge0, C1), C1, OtherEnd(Face->Edge1, C1)}};
}

bool QGB_IsFaceSane(const TQGB_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  if (Face->Edge0 == Face->Edge1 || Face->Edge1 == Face->Edge2 || Face->Edge0 == Face->Edge2) return false;
  const TQGB_FaceNodes N = QGB_GetFaceNodes(Face);
  if (N.Corner[1] == nullptr) return false;
  if (N.Corner[0] == N.Corner[1] || N.Corner[1] == N.Corner[2] || N.Corner[0] == N.Corner[2]) return false;
  return QGB_EdgeJoins(Face->Edge2, N.Corner[2], N.Corner[0]);
}

TInt64Vector QGB_CalcFaceNormal(const TQGB_Face* Face) {
  const TQGB_FaceNodes N = QGB_GetFaceNodes(Face);
  LUM_ASSERT(N.Corner[1] != nullptr, kModule);
  const TInt64Vector A = Difference(N.Corner[1], N.Corner[0]);
  const TInt64Vector B = Difference(N.Corner[2], N.Corner[0]);
  // Components stay below 2^32 for edges of at most 31999 cells; wider
  // meshes are refused when built.
  return {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
}

bool QGB_IsFaceDegenerate(const TQGB_Face* Face) {
  const TInt64Vector N = QGB_CalcFaceNormal(Face);
  return N[0] == 0 && N[1] == 0 && N[2] == 0;
}

std::int64_t QGB_EdgeSquaredLength(const TQGB_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  const TInt64Vector D = Difference(Edge->Node0, Edge->Node1);
  return D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
}

bool QGB_EdgeJoins(const TQGB_Edge* Edge, const TQGB_Node* A, const TQGB_Node* B) {
  LUM_ASSERT(Edge != nullptr, kModule);
  return (Edge->Node0 == A && Edge->Node1 == B) || (Edge->Node0 == B && Edge->Node1 == A);
}

std::int32_t QGB_GetEdgeFaceCount(const TQGB_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  return (Edge->Face0 != nullptr ? 1 : 0) + (Edge->Face1 != nullptr ? 1 : 0);
}

TIntegerMesh::TIntegerMesh(TQGM_VirtualMesh* Mesh, float GridUnit) : _gridUnit(GridUnit) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  LUM_ASSERT(GridUnit > 0, kModule);
  const std::int32_t NodeCount = Mesh->GetNodeCount();
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    const TQGM_Node* N = Mesh->GetNode(i);
    AddNode(GridCoordinate(N->x, GridUnit), GridCoordinate(N->y, GridUnit), GridCoordinate(N->z, GridUnit));
  }
  std::vector<TQGB_Edge*> EdgeOf(static_cast<std::size_t>(std::max(Mesh->GetEdgeCount(), 0)), nullptr);
  auto NodeOf = [&](const TQGM_Node* N) {
    if (N->tag < 0 || N->tag >= NodeCount) throw EGeneralException("topology is not sane");
    return &_nodes[static_cast<std::size_t>(N->tag)];
  };
  for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    TQGB_Node* A = NodeOf(E->node0);
    TQGB_Node* B = NodeOf(E->node1);
    const TInt64Vector D = Difference(A, B);
    const double Length = std::sqrt(static_cast<double>(D[0]) * D[0] + static_cast<double>(D[1]) * D[1] +
                                    static_cast<double>(D[2]) * D[2]);
    if (Length > kMaxEdgeLength) throw EGeneralException("invalid edge length");
    EdgeOf[static_cast<std::size_t>(i)] = AddEdge(A, B);
  }
  auto EdgeFor = [&](const TQGM_Edge* E) {
    const std::int32_t k = E->index;
    if (k < 0 || k >= static_cast<std::int32_t>(EdgeOf.size()) || EdgeOf[static_cast<std::size_t>(k)] == nullptr)
      throw EGeneralException("topology is not sane");
    return EdgeOf[static_cast<std::size_t>(k)];
  };
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    const TQGM_Face* F = Mesh->GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    TQGB_Edge* E0 = EdgeFor(F->edge0);
    TQGB_Edge* E1 = EdgeFor(F->edge1);
    TQGB_Edge* E2 = EdgeFor(F->edge2);
    // A third face on an edge is broken topology, not a programming error.
    for (TQGB_Edge* E : {E0, E1, E2})
      if (QGB_GetEdgeFaceCount(E) == 2) throw EGeneralException("topology is not sane");
    AddFace(E0, E1, E2);
  }
  if (!IsTopologySane()) throw EGeneralException("topology is not sane");
}

TQGB_Node* TIntegerMesh::GetNode(std::int32_t Index) {
  return Index >= 0 && Index < GetNodeCount() ? &_nodes[static_cast<std::size_t>(Index)] : nullptr;
}
TQGB_Edge* TIntegerMesh::GetEdge(std::int32_t Index) {
  return Index >= 0 && Index < GetEdgeCount() ? &_edges[static_cast<std::size_t>(Index)] : nullptr;
}
TQGB_Face* TIntegerMesh::GetFace(std::int32_t Index) {
  return Index >= 0 && Index < GetFaceCount() ? &_faces[static_cast<std::size_t>(Index)] : nullptr;
}

bool TIntegerMesh::IsTopologySane() const {
  return std::all_of(_faces.begin(), _faces.end(),
                     [](const TQGB_Face& F) { return !QGB_IsFaceValid(&F) || QGB_IsFaceSane(&F); });
}

bool TIntegerMesh::HasDegenerateFaces() const {
  return std::any_of(_faces.begin(), _faces.end(),
                     [](const TQGB_Face& F) { return QGB_IsFaceValid(&F) && QGB_IsFaceDegenerate(&F); });
}

void TIntegerMesh::GetOutbox(TInt32Vector& Min, TInt32Vector& Max) const {
  Min = Max = {0, 0, 0};
  for (std::size_t i = 0; i < _nodes.size(); ++i) {
    const TInt32Vector P = {_nodes[i].X, _nodes[i].Y, _nodes[i].Z};
    for (int k = 0; k < 3; ++k) {
      Min[k] = i == 0 ? P[k] : std::min(Min[k], P[k]);
      Max[k] = i == 0 ? P[k] : std::max(Max[k], P[k]);
    }
  }
}

void TIntegerMesh::WriteToMesh(TQGM_VirtualMesh* Target) const {
  LUM_ASSERT(Target != nullptr, kModule);
  std::vector<TQGM_Node*> NodeOf;
  NodeOf.reserve(_nodes.size());
  for (const TQGB_Node& N : _nodes) {
    TQGM_Node* T = Target->AddNode();
    T->x = static_cast<float>(N.X) * _gridUnit;
    T->y = static_cast<float>(N.Y) * _gridUnit;
    T->z = static_cast<float>(N.Z) * _gridUnit;
    NodeOf.push_back(T);
  }
  std::vector<TQGM_Edge*> EdgeOf(_edges.size(), nullptr);
  for (const TQGB_Edge& E : _edges) {
    if (!QGB_IsEdgeValid(&E) || QGB_GetEdgeFaceCount(&E) == 0) continue;
    EdgeOf[static_cast<std::size_t>(E.Index)] = Target->AddEdge(NodeOf[static_cast<std::size_t>(E.Node0->Index)],
                                                                NodeOf[static_cast<std::size_t>(E.Node1->Index)]);
  }
  for (const TQGB_Face& F : _faces) {
    if (!QGB_IsFaceValid(&F)) continue;
    Target->AddFace(EdgeOf[static_cast<std::size_t>(F.Edge0->Index)], EdgeOf[static_cast<std::size_t>(F.Edge1->Index)],
                    EdgeOf[static_cast<std::size_t>(F.Edge2->Index)]);
  }
}

TQGB_Node* TIntegerMesh::AddNode(std::int32_t X, std::int32_t Y, std::int32_t Z) {
  _nodes.push_back(TQGB_Node{X, Y, Z, GetNodeCount()});
  return &_nodes.back();
}

TQGB_Edge* TIntegerMesh::AddEdge(TQGB_Node* Node0, TQGB_Node* Node1) {
  LUM_ASSERT(Node0 != nullptr && Node1 != nullptr, kModule);
  _edges.push_back(TQGB_Edge{Node0, Node1, GetEdgeCount(), 0, nullptr, nullptr});
  return &_edges.back();
}

TQGB_Face* TIntegerMesh::AddFace(TQGB_Edge* Edge0, TQGB_Edge* Edge1, TQGB_Edge* Edge2) {
  LUM_ASSERT(Edge0 != nullptr && Edge1 != nullptr && Edge2 != nullptr, kModule);
  _faces.push_back(TQGB_Face{Edge0, Edge1, Edge2, GetFaceCount()});
  TQGB_Face* F = &_faces.back();
  LinkFaceToEdge(F, Edge0);
  LinkFaceToEdge(F, Edge1);
  LinkFaceToEdge(F, Edge2);
  return F;
}

void TIntegerMesh::LinkFaceToEdge(TQGB_Face* Face, TQGB_Edge* Edge) {
  LUM_ASSERT(Face != nullptr && Edge != nullptr, kModule);
  if (Edge->Face0 == nullptr) {
    Edge->Face0 = Face;
  } else {
    LUM_ASSERT(Edge->Face1 == nullptr, kModule);
    Edge->Face1 = Face;
  }
}
