/*
 * Keeps a triangle mesh on an integer grid, where length and collinearity tests need no rounding,
 * and repairs it by local rewiring before it goes back to a float mesh. The constructor snaps
 * source nodes to cells and refuses broken topology. RemoveDegenerateFaces flips or deletes faces
 * without area, and SeparateMultipleEdges splits edges that join the same two nodes; both first
 * merge used nodes on one cell. Records point at each other and keep their index when deleted, so
 * their containers must not move elements. Node lists and the position map are built by a repair
 * and cleared when it ends.
 */
#include "Unit_QGB_IntegerMesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Int64PriorityQueue.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshInformation.h"

namespace {
constexpr const char* kModule = "Unit_QGB_IntegerMesh";

// Deleted records point here instead of to null, so following a stale edge or face still reads
// valid memory. The three are shared by all meshes, and their index -1 must not be used as a
// subscript.
TQGB_Node DeletedNodeRecord{0, 0, 0, -1};
TQGB_Edge DeletedEdgeRecord{&DeletedNodeRecord, &DeletedNodeRecord, -1, 0, nullptr, nullptr};
TQGB_Face DeletedFaceRecord{&DeletedEdgeRecord, &DeletedEdgeRecord, &DeletedEdgeRecord, -1};

// Node must be an end of Edge; for a stranger the answer is Node0, without an error.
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

TQGB_Edge* FaceEdge(const TQGB_Face* Face, std::int32_t k) {
  return k == 0 ? Face->Edge0 : (k == 1 ? Face->Edge1 : Face->Edge2);
}

std::int32_t EdgePosition(const TQGB_Face* Face, const TQGB_Edge* Edge) {
  for (std::int32_t k = 0; k < 3; ++k)
    if (FaceEdge(Face, k) == Edge) return k;
  return -1;
}

// Null when Face is alone on the edge. Face must be linked to the edge, or the answer is not its
// neighbour.
TQGB_Face* OtherFace(const TQGB_Edge* Edge, const TQGB_Face* Face) {
  return Edge->Face0 == Face ? Edge->Face1 : Edge->Face0;
}

// Position 0, 1 or 2 of the longest edge; ties keep the lower position.
std::int32_t LongestEdge(const TQGB_Face* Face) {
  std::int32_t Best = 0;
  for (std::int32_t k = 1; k < 3; ++k)
    if (QGB_EdgeSquaredLength(FaceEdge(Face, k)) > QGB_EdgeSquaredLength(FaceEdge(Face, Best))) Best = k;
  return Best;
}

// The edge of Face joining A and B.
TQGB_Edge* SideJoining(const TQGB_Face* Face, const TQGB_Node* A, const TQGB_Node* B) {
  for (std::int32_t k = 0; k < 3; ++k)
    if (QGB_EdgeJoins(FaceEdge(Face, k), A, B)) return FaceEdge(Face, k);
  LUM_ASSERT(false, kModule);
  return nullptr;
}

// Changes the face's side only; the caller must also unlink the face from From and link it to To,
// or faces and edges disagree.
void ReplaceFaceEdge(TQGB_Face* Face, const TQGB_Edge* From, TQGB_Edge* To) {
  if (Face->Edge0 == From) Face->Edge0 = To;
  else if (Face->Edge1 == From) Face->Edge1 = To;
  else if (Face->Edge2 == From) Face->Edge2 = To;
  else LUM_ASSERT(false, kModule);
}

// Runs Action at scope exit, also when an exception leaves the scope.
template <typename TAction>
struct TScopeExit {
  TAction Action;
  ~TScopeExit() { Action(); }
};
template <typename TAction>
TScopeExit(TAction) -> TScopeExit<TAction>;

// The three points lie on one line (coincident points included); exact.
bool Collinear(const TQGB_Node* A, const TQGB_Node* B, const TQGB_Node* C) {
  // Compares the two products of each cross product component. (0,0,0), (2,2,0), (5,5,0) gives 2 *
  // 5 == 2 * 5 and is collinear; with (5,6,0) as the third point the last test is 12 == 10 and
  // fails.
  const TInt64Vector U = Difference(B, A);
  const TInt64Vector V = Difference(C, A);
  return U[1] * V[2] == U[2] * V[1] && U[2] * V[0] == U[0] * V[2] && U[0] * V[1] == U[1] * V[0];
}

// By default nearbyint takes halves to the even side: 2.5 gives 2 and 3.5 gives 4. The upper bound
// is strict because 2^31 is a float but no Int32.
std::int32_t RoundToGrid(float Value) {
  const float R = std::nearbyint(Value);
  LUM_ASSERT(R >= -2147483648.0f && R < 2147483648.0f, kModule);
  return static_cast<std::int32_t>(R);
}

// Rounds down, not to nearest: with a unit of 0.5, 1.3 gives cell 2 and -0.1 gives cell -1. The
// negated range test also refuses a NaN, for which each comparison is false.
std::int32_t GridCoordinate(float Value, float GridUnit) {
  const double Cell = std::floor(static_cast<double>(Value / GridUnit));
  if (!(Cell >= -2147483648.0 && Cell <= 2147483647.0)) throw EGeneralException("invalid node position");
  return static_cast<std::int32_t>(Cell);
}

// Parameter of corner k of a face: (0, 0), (1, 0), (0, 1).
TQGM_BarycentricPosition CornerAt(std::int32_t k) {
  if (k == 1) return {1.0f, 0.0f};
  if (k == 2) return {0.0f, 1.0f};
  return {0.0f, 0.0f};
}

std::int32_t CornerIndex(const TQGB_FaceNodes& C, const TQGB_Node* N) {
  for (std::int32_t k = 0; k < 3; ++k)
    if (C.Corner[k] == N) return k;
  return -1;
}

// (1 - t) x parameter of corner i + t x parameter of corner j.
TQGM_BarycentricPosition AlongSide(std::int32_t i, std::int32_t j, float t) {
  // Between corners 1 and 2 at t = 0.25 this gives 0.75 x (1, 0) + 0.25 x (0, 1) = (0.75, 0.25).
  const TQGM_BarycentricPosition P = CornerAt(i), Q = CornerAt(j);
  return {(1 - t) * P.u + t * Q.u, (1 - t) * P.v + t * Q.v};
}

}  // namespace

TQGB_Node* QGB_DeletedNode() { return &DeletedNodeRecord; }
TQGB_Edge* QGB_DeletedEdge() { return &DeletedEdgeRecord; }
TQGB_Face* QGB_DeletedFace() { return &DeletedFaceRecord; }

// Derives the corners from Edge0 and Edge1 alone. In a sane face edge k then joins Corner[k] and
// Corner[(k + 1) % 3], and Corner[(k + 2) % 3] lies opposite; flips and splits rely on this order.
// The corners are null when the two edges share no node.
TQGB_FaceNodes QGB_GetFaceNodes(const TQGB_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  TQGB_Node* C1 = CommonNode(Face->Edge0, Face->Edge1);
  if (C1 == nullptr) return {{nullptr, nullptr, nullptr}};
  return {{OtherEnd(Face->Edge0, C1), C1, OtherEnd(Face->Edge1, C1)}};
}

// The corners come from the first two edges, so the last test checks that Edge2 closes the loop.
// Two different edges between the same nodes are caught by corner 0 being equal to corner 2.
bool QGB_IsFaceSane(const TQGB_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  if (Face->Edge0 == Face->Edge1 || Face->Edge1 == Face->Edge2 || Face->Edge0 == Face->Edge2) return false;
  const TQGB_FaceNodes N = QGB_GetFaceNodes(Face);
  if (N.Corner[1] == nullptr) return false;
  if (N.Corner[0] == N.Corner[1] || N.Corner[1] == N.Corner[2] || N.Corner[0] == N.Corner[2]) return false;
  return QGB_EdgeJoins(Face->Edge2, N.Corner[2], N.Corner[0]);
}

// Cross product of the sides leaving corner 0, not normalised: its length is twice the area and
// its direction follows the edge order. Corners (0,0,0), (4,0,0), (0,3,0) give (0, 0, 12).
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

// Both slots are tested because unlinking does not move Face1 into an empty Face0.
std::int32_t QGB_GetEdgeFaceCount(const TQGB_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  return (Edge->Face0 != nullptr ? 1 : 0) + (Edge->Face1 != nullptr ? 1 : 0);
}

// Builds nodes, edges and faces in this order, since each step looks up the records of the one
// before. Invalid source edges and faces are skipped, so their indices may differ from the source,
// while node indices stay the same.
TIntegerMesh::TIntegerMesh(TQGM_VirtualMesh* Mesh, float GridUnit) : _gridUnit(GridUnit) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  LUM_ASSERT(GridUnit > 0, kModule);
  const std::int32_t NodeCount = Mesh->GetNodeCount();
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    const TQGM_Node* N = Mesh->GetNode(i);
    AddNode(GridCoordinate(N->x, GridUnit), GridCoordinate(N->y, GridUnit), GridCoordinate(N->z, GridUnit));
  }
  // Indexed by source edge index; an entry left null marks an edge skipped as invalid, and a valid
  // face that uses it is refused.
  std::vector<TQGB_Edge*> EdgeOf(static_cast<std::size_t>(std::max(Mesh->GetEdgeCount(), 0)), nullptr);
  auto NodeOf = [&](const TQGM_Node* N) {
    // The tag of each source node must hold its index in the source mesh when the constructor is
    // called. Only its range is tested here.
    if (N->tag < 0 || N->tag >= NodeCount) throw EGeneralException("topology is not sane");
    return &_nodes[static_cast<std::size_t>(N->tag)];
  };
  for (std::int32_t i = 0; i < Mesh->GetEdgeCount(); ++i) {
    const TQGM_Edge* E = Mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    TQGB_Node* A = NodeOf(E->node0);
    TQGB_Node* B = NodeOf(E->node1);
    const TInt64Vector D = Difference(A, B);
    // The squares are taken in double, because the square of a 33-bit difference can exceed an
    // Int64.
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
  TQGM_MeshInformationHandler* Source = Mesh->GetInformationHandler();
  // The handler must exist before the first AddFace, which raises its face count along with the
  // faces.
  if (Source != nullptr) {
    _handler = std::make_unique<TQGM_MeshInformationHandler>();
    _handler->AppendFrom(Source, 0);
  }
  for (std::int32_t i = 0; i < Mesh->GetFaceCount(); ++i) {
    const TQGM_Face* F = Mesh->GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    TQGB_Edge* E0 = EdgeFor(F->edge0);
    TQGB_Edge* E1 = EdgeFor(F->edge1);
    TQGB_Edge* E2 = EdgeFor(F->edge2);
    // A third face on an edge is broken topology, not a programming error.
    for (TQGB_Edge* E : {E0, E1, E2})
      if (QGB_GetEdgeFaceCount(E) == 2) throw EGeneralException("topology is not sane");
    TQGB_Face* Added = AddFace(E0, E1, E2);
    // Skipped source faces shift the numbering, hence two indices: source face 5 becomes face 4 if
    // one earlier face was invalid.
    if (_handler) _handler->CopyFace(Added->Index, Source, F->index);
  }
  // AddFace does not check that its three edges meet, so the whole mesh is tested once at the end.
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

// Found may run for several blocks at once, so it must only read. The flag goes from false to true
// and never back, so a late relaxed read merely costs a few more tests.
bool TIntegerMesh::AnyFace(bool (*Found)(const TQGB_Face&)) const {
  std::atomic<bool> Any{false};
  ForBlocks(static_cast<std::int32_t>(_faces.size()), 32768, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End && !Any.load(std::memory_order_relaxed); ++i)
      if (Found(_faces[static_cast<std::size_t>(i)])) Any = true;
  });
  return Any.load();
}

// Deleted faces must be skipped: their three sides are the same deleted edge, which the sanity
// test refuses.
bool TIntegerMesh::IsTopologySane() const {
  return !AnyFace([](const TQGB_Face& F) { return QGB_IsFaceValid(&F) && !QGB_IsFaceSane(&F); });
}

bool TIntegerMesh::HasDegenerateFaces() const {
  return AnyFace([](const TQGB_Face& F) { return QGB_IsFaceValid(&F) && QGB_IsFaceDegenerate(&F); });
}

// Covers nodes that no edge uses as well; without nodes both corners are the origin.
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

// Writes every node, so that NodeOf can be read by node index, but drops edges without a face. A
// coordinate comes back as the lower side of its cell: with a unit of 0.5, 1.3 became cell 2 and
// is written as 1.0.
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
  TQGM_MeshInformationHandler* Handler = nullptr;
  // The records are appended at the target's present face count, so this must happen before the
  // loop below adds faces to it.
  if (_handler) {
    Handler = Target->GetOrCreateInformationHandler();
    Handler->AppendFrom(_handler.get(), Target->GetFaceCount());
  }
  for (const TQGB_Face& F : _faces) {
    if (!QGB_IsFaceValid(&F)) continue;
    TQGM_Face* Written = Target->AddFace(EdgeOf[static_cast<std::size_t>(F.Edge0->Index)], EdgeOf[static_cast<std::size_t>(F.Edge1->Index)],
                    EdgeOf[static_cast<std::size_t>(F.Edge2->Index)]);
    if (Handler != nullptr) Handler->CopyFace(Written->index, _handler.get(), F.Index);
  }
}

// Lays all lists in one pool, a slice per node: rooms 3, 0 and 4 start at 0, 3 and 3 and take 7
// entries.
void TIntegerMesh::TNodeEdgeLists::Build(const std::vector<std::uint32_t>& Room) {
  _lists.resize(Room.size());
  std::size_t Total = 0;
  for (std::size_t i = 0; i < Room.size(); ++i) {
    _lists[i] = {static_cast<std::uint32_t>(Total), 0, Room[i]};
    Total += Room[i];
  }
  if (Total > UINT32_MAX / 2) throw std::bad_alloc();
  _pool.assign(Total, nullptr);
}

void TIntegerMesh::TNodeEdgeLists::clear() {
  _lists.clear();
  _pool.clear();
}

void TIntegerMesh::TNodeEdgeLists::Add(std::size_t Node, TQGB_Edge* Edge) {
  TList& L = _lists[Node];
  // A full list moves to a larger slice at the end of the pool and abandons the old one: room 3
  // becomes 8, room 0 becomes 2. The resize may move the whole pool, so iterators into it do not
  // survive an Add.
  if (L.Size == L.Room) {
    const std::size_t Start = _pool.size();
    const std::uint32_t Room = 2 * L.Room + 2;
    if (Start + Room > UINT32_MAX) throw std::bad_alloc();
    _pool.resize(Start + Room, nullptr);
    std::copy_n(_pool.begin() + L.Start, L.Size, _pool.begin() + static_cast<std::ptrdiff_t>(Start));
    L.Start = static_cast<std::uint32_t>(Start);
    L.Room = Room;
  }
  _pool[L.Start + L.Size++] = Edge;
}

// Drops every occurrence and keeps the order of the rest; an unlisted edge changes nothing. An
// edge is listed twice at one node once a merge has put both its ends there.
void TIntegerMesh::TNodeEdgeLists::Remove(std::size_t Node, const TQGB_Edge* Edge) {
  TList& L = _lists[Node];
  const auto First = _pool.begin() + L.Start;
  L.Size = static_cast<std::uint32_t>(std::remove(First, First + L.Size, Edge) - First);
}

// Empty node lists mean that none are built. While a repair has them, a new node needs its list
// and its position entry at once, or the size checks fail and PlaceNode could offer its cell
// again.
TQGB_Node* TIntegerMesh::AddNode(std::int32_t X, std::int32_t Y, std::int32_t Z) {
  _nodes.push_back(TQGB_Node{X, Y, Z, GetNodeCount()});
  if (!_nodeEdges.empty()) _nodeEdges.AddList();
  if (_hasPositions) _positions.Assign({X, Y, Z}, &_nodes.back());
  return &_nodes.back();
}

// Leaves the node lists alone; repairs go through AddListedEdge. Unlike faces, slots of deleted
// edges are not reused.
TQGB_Edge* TIntegerMesh::AddEdge(TQGB_Node* Node0, TQGB_Node* Node1) {
  LUM_ASSERT(Node0 != nullptr && Node1 != nullptr, kModule);
  _edges.push_back(TQGB_Edge{Node0, Node1, GetEdgeCount(), 0, nullptr, nullptr});
  return &_edges.back();
}

// Reuses the slot deleted last together with its index, so a pointer kept to a deleted face may
// later show another face. The information handler grows only with a new slot.
TQGB_Face* TIntegerMesh::AddFace(TQGB_Edge* Edge0, TQGB_Edge* Edge1, TQGB_Edge* Edge2) {
  LUM_ASSERT(Edge0 != nullptr && Edge1 != nullptr && Edge2 != nullptr, kModule);
  TQGB_Face* F;
  if (!_freedFaces.empty()) {
    F = _freedFaces.back();
    _freedFaces.pop_back();
    F->Edge0 = Edge0;
    F->Edge1 = Edge1;
    F->Edge2 = Edge2;
  } else {
    _faces.push_back(TQGB_Face{Edge0, Edge1, Edge2, GetFaceCount()});
    F = &_faces.back();
    if (_handler) _handler->SetFaceCount(GetFaceCount());
  }
  LinkFaceToEdge(F, Edge0);
  LinkFaceToEdge(F, Edge1);
  LinkFaceToEdge(F, Edge2);
  return F;
}

// Takes the first empty slot. A third face is an assertion failure, so code that moves a face to
// another edge must first free a slot there.
void TIntegerMesh::LinkFaceToEdge(TQGB_Face* Face, TQGB_Edge* Edge) {
  LUM_ASSERT(Face != nullptr && Edge != nullptr, kModule);
  if (Edge->Face0 == nullptr) {
    Edge->Face0 = Face;
  } else {
    LUM_ASSERT(Edge->Face1 == nullptr, kModule);
    Edge->Face1 = Face;
  }
}

// Does nothing for a face that is not linked, which lets CollapseEdge unlink a neighbour from one
// side and still delete it afterwards.
void TIntegerMesh::UnlinkFaceFromEdge(TQGB_Face* Face, TQGB_Edge* Edge) {
  LUM_ASSERT(Face != nullptr && Edge != nullptr, kModule);
  if (Edge->Face0 == Face) Edge->Face0 = nullptr;
  if (Edge->Face1 == Face) Edge->Face1 = nullptr;
}

// Frees the face's slots on its edges but keeps the edges, even those left without a face. Corners
// and sides must be read before this call.
void TIntegerMesh::DeleteFace(TQGB_Face* Face) {
  LUM_ASSERT(Face != nullptr && QGB_IsFaceValid(Face), kModule);
  for (std::int32_t k = 0; k < 3; ++k) UnlinkFaceFromEdge(Face, FaceEdge(Face, k));
  Face->Edge0 = Face->Edge1 = Face->Edge2 = QGB_DeletedEdge();
  _freedFaces.push_back(Face);
}

// The edge must have lost its faces already. Its ends are needed for the node lists before they
// are overwritten with the deleted node, which has no list.
void TIntegerMesh::DeleteEdge(TQGB_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr && QGB_IsEdgeValid(Edge), kModule);
  LUM_ASSERT(Edge->Face0 == nullptr && Edge->Face1 == nullptr, kModule);
  if (!_nodeEdges.empty()) {
    RemoveEdgeFromNodeList(Edge, Edge->Node0);
    RemoveEdgeFromNodeList(Edge, Edge->Node1);
  }
  Edge->Node0 = Edge->Node1 = QGB_DeletedNode();
  Edge->Tag = 0;
  ++_freedEdgeCount;
}

TIntegerMesh::~TIntegerMesh() = default;

// Gives a new face its part of the record saved from an old one: each corner is expressed as a
// parameter in the old face, Extra being the corner that face did not have. When (A, B, O) is
// split at the middle q of A-B, the face (A, q, O) gets (0, 0), (0.5, 0) and (0, 1).
void TIntegerMesh::InterpolateFace(TQGB_Face* Face, TQGM_MeshInformationBackupObject* Backup,
                                   const TQGB_FaceNodes& Old, const TQGB_Node* Extra,
                                   const TQGM_BarycentricPosition& ExtraAt) {
  if (!_handler || Backup == nullptr) return;
  const TQGB_FaceNodes C = QGB_GetFaceNodes(Face);
  TQGM_BarycentricPosition At[3];
  for (std::int32_t c = 0; c < 3; ++c) {
    if (C.Corner[c] == Extra) {
      At[c] = ExtraAt;
      continue;
    }
    const std::int32_t k = CornerIndex(Old, C.Corner[c]);
    LUM_ASSERT(k >= 0, kModule);
    At[c] = CornerAt(k);
  }
  _handler->SplitFace(Face->Index, Backup, At[0], At[1], At[2]);
}

void TIntegerMesh::BuildNodeEdgeLists() {
  // Each list gets the degree plus room for a few later edges.
  std::vector<std::uint32_t> Degree(_nodes.size(), 0);
  for (const TQGB_Edge& E : _edges) {
    if (!QGB_IsEdgeValid(&E)) continue;
    ++Degree[static_cast<std::size_t>(E.Node0->Index)];
    ++Degree[static_cast<std::size_t>(E.Node1->Index)];
  }
  // A node with 5 edges gets room 7; unused nodes keep room 0 and take nothing from the pool.
  for (std::uint32_t& Room : Degree)
    if (Room != 0) Room += 2;
  _nodeEdges.Build(Degree);
  for (TQGB_Edge& E : _edges) {
    if (!QGB_IsEdgeValid(&E)) continue;
    LUM_ASSERT(E.Node0 != E.Node1, kModule);
    AddEdgeToNodeList(&E, E.Node0);
    AddEdgeToNodeList(&E, E.Node1);
  }
}

void TIntegerMesh::AddEdgeToNodeList(TQGB_Edge* Edge, TQGB_Node* Node) {
  LUM_ASSERT(static_cast<std::size_t>(Node->Index) < _nodeEdges.size(), kModule);
  _nodeEdges.Add(static_cast<std::size_t>(Node->Index), Edge);
}

void TIntegerMesh::RemoveEdgeFromNodeList(TQGB_Edge* Edge, TQGB_Node* Node) {
  LUM_ASSERT(static_cast<std::size_t>(Node->Index) < _nodeEdges.size(), kModule);
  _nodeEdges.Remove(static_cast<std::size_t>(Node->Index), Edge);
}

// The first used node on a cell stays and takes over the edges of later ones. Those remain in
// _nodes with an empty list, so node indices do not shift.
void TIntegerMesh::MergeCoincidentNodes() {
  LUM_ASSERT(_nodeEdges.size() == _nodes.size(), kModule);
  TGridPointMap<TQGB_Node*> First;
  First.Reserve(_nodes.size());
  for (TQGB_Node& N : _nodes) {
    const auto Index = static_cast<std::size_t>(N.Index);
    if (_nodeEdges.Count(Index) == 0) continue;
    auto [Slot, Added] = First.TryEmplace(TInt32Vector{N.X, N.Y, N.Z}, &N);
    if (Added) continue;
    _changed = true;
    TQGB_Node* Keep = *Slot;
    // Adding to Keep's list may move the pool: read N's list by position.
    for (std::uint32_t k = 0; k < _nodeEdges.Count(Index); ++k) {
      TQGB_Edge* E = _nodeEdges.At(Index, k);
      if (E->Node0 == &N) E->Node0 = Keep;
      if (E->Node1 == &N) E->Node1 = Keep;
      AddEdgeToNodeList(E, Keep);
    }
    _nodeEdges.Empty(Index);
  }
  // Collapsing edits the node lists, so it waits until the loop above has read them. The validity
  // test is needed because deleted edges have equal ends too, and a collapse can delete edges that
  // this loop reaches later.
  for (TQGB_Edge& E : _edges)
    if (QGB_IsEdgeValid(&E) && E.Node0 == E.Node1) CollapseEdge(&E);
}

// Both ends of Edge must be one node X, so a face on it is X, X, Y and its two other sides both
// join X and Y. Each pass deletes such a face and closes the gap: S2 goes, and the face beyond it
// is attached to S1.
void TIntegerMesh::CollapseEdge(TQGB_Edge* Edge) {
  _changed = true;
  while (Edge->Face0 != nullptr || Edge->Face1 != nullptr) {
    TQGB_Face* F = Edge->Face0 != nullptr ? Edge->Face0 : Edge->Face1;
    const std::int32_t k = EdgePosition(F, Edge);
    LUM_ASSERT(k >= 0, kModule);
    TQGB_Edge* S1 = FaceEdge(F, (k + 1) % 3);
    TQGB_Edge* S2 = FaceEdge(F, (k + 2) % 3);
    LUM_ASSERT(QGB_EdgeJoins(S1, S2->Node0, S2->Node1), kModule);
    TQGB_Face* G = OtherFace(S2, F);
    // Must come before the relinking below: it frees F's slot on S1, which G may take.
    DeleteFace(F);
    if (G != nullptr) {
      UnlinkFaceFromEdge(G, S2);
      // G has both S1 and S2 as sides, so it would use one edge twice. It goes as well, with S1
      // and, if no face is left on it, the third side. Edge is excluded there because the end of
      // the method deletes it.
      if (EdgePosition(G, S1) >= 0) {
        TQGB_Edge* Third = nullptr;
        for (std::int32_t j = 0; j < 3; ++j)
          if (FaceEdge(G, j) != S1 && FaceEdge(G, j) != S2) Third = FaceEdge(G, j);
        DeleteFace(G);
        DeleteEdge(S1);
        if (Third != nullptr && Third != Edge && QGB_IsEdgeValid(Third) && QGB_GetEdgeFaceCount(Third) == 0)
          DeleteEdge(Third);
      } else {
        ReplaceFaceEdge(G, S2, S1);
        LinkFaceToEdge(G, S1);
      }
    } else if (QGB_GetEdgeFaceCount(S1) == 0) {
      // Nothing lies beyond S2 and F was the last face on S1, so S1 would stay behind without a
      // face.
      DeleteEdge(S1);
    }
    DeleteEdge(S2);
  }
  // Both ends are one node: take it out of that node's list by hand.
  RemoveEdgeFromNodeList(Edge, Edge->Node0);
  DeleteEdge(Edge);
}

// Grades a face by what its longest edge offers: -2 has no neighbour there and can be deleted, -1
// has a neighbour with area, so one flip resolves it, and a positive key means that the neighbour
// is degenerate too. Among those, a longer shared edge gives a smaller key.
std::int64_t TIntegerMesh::DegenerateFaceKey(const TQGB_Face* Face) const {
  if (!QGB_IsFaceDegenerate(Face)) return -4;
  for (std::int32_t k = 0; k < 3; ++k)
    if (QGB_EdgeSquaredLength(FaceEdge(Face, k)) == 0) return -3;
  const TQGB_Edge* E = FaceEdge(Face, LongestEdge(Face));
  const TQGB_Face* G = OtherFace(E, Face);
  if (G == nullptr) return -2;
  if (!QGB_IsFaceDegenerate(G)) return -1;
  // In a box of 3 x 4 x 0 cells the limit is 100 + 9 + 16 = 125. An edge along the diagonal has
  // squared length 25 and gets key 100; no edge is longer, so these keys stay clear of the
  // negative ones.
  const std::int64_t Key = _degenerateKeyLimit - QGB_EdgeSquaredLength(E);
  LUM_ASSERT(Key >= 1, kModule);
  return Key;
}

// Works through a queue of faces without area and flips the longest edge of each. For corners s =
// (0,0), e = (10,0), a = (4,0) and a neighbour corner b = (5,5), edge s-e becomes a-b and both new
// faces have area. Where no neighbour exists, the face is deleted.
void TIntegerMesh::RemoveDegenerateFaces() {
  if (!IsTopologySane()) throw EGeneralException("topology is not sane");
  TInt32Vector Min, Max;
  GetOutbox(Min, Max);
  // Must be set before any key is computed. Merges and flips add no new positions, so the limit
  // holds for the whole run.
  _degenerateKeyLimit = 100;
  for (int k = 0; k < 3; ++k) {
    const std::int64_t D = std::int64_t{Max[k]} - Min[k];
    _degenerateKeyLimit += D * D;
  }
  TScopeExit FreeLists{[this] { _nodeEdges.clear(); }};
  // The node lists serve the merge only (flips keep them when present);
  // without two used nodes on one point the merge would change nothing.
  if (HasCoincidentUsedNodes()) {
    BuildNodeEdgeLists();
    MergeCoincidentNodes();
  }
  TInt64PriorityQueue Queue([this](void* Element) { return DegenerateFaceKey(static_cast<TQGB_Face*>(Element)); });
  for (TQGB_Face& F : _faces) {
    if (!QGB_IsFaceValid(&F)) continue;
    LUM_ASSERT(F.Edge0 != F.Edge1 && F.Edge1 != F.Edge2 && F.Edge0 != F.Edge2, kModule);
    if (QGB_IsFaceDegenerate(&F)) Queue.Push(&F, F.Index);
  }
  while (auto* F = static_cast<TQGB_Face*>(Queue.Top())) {
    // Taken out before the mesh changes, as F's index may go to a new face that FlipEdge queues
    // under the same number.
    Queue.Remove(F->Index, true);
    if (!QGB_IsFaceValid(F) || !QGB_IsFaceDegenerate(F)) continue;
    _changed = true;
    // After the merge used nodes lie on different cells, so no side has length zero.
    for (std::int32_t k = 0; k < 3; ++k) LUM_ASSERT(QGB_EdgeSquaredLength(FaceEdge(F, k)) > 0, kModule);
    // The case is read from the mesh again, not from the key: earlier flips or deletions may have
    // changed the neighbour since F was queued.
    TQGB_Edge* E = FaceEdge(F, LongestEdge(F));
    TQGB_Face* G = OtherFace(E, F);
    LUM_ASSERT(G != F, kModule);
    if (G == nullptr) {
      DeleteFace(F);
    } else {
      FlipEdge(E, &Queue);
    }
  }
  // Frees the lists before the final check; the scope exit then runs the same action once more on
  // empty lists, which changes nothing.
  FreeLists.Action();
  if (!IsTopologySane()) throw EGeneralException("topology is not sane");
}

// Replaces the diagonal s-e of two faces by a-b, where a and b are their far corners. The edge
// record is kept and given new ends, while both faces are deleted and made anew. Two different
// faces must lie on the edge.
void TIntegerMesh::FlipEdge(TQGB_Edge* Edge, TInt64PriorityQueue* Queue) {
  TQGB_Face* A = Edge->Face0;
  TQGB_Face* B = Edge->Face1;
  LUM_ASSERT(A != nullptr && B != nullptr && A != B, kModule);
  const std::int32_t k = EdgePosition(A, Edge);
  LUM_ASSERT(k >= 0, kModule);
  const TQGB_FaceNodes CA = QGB_GetFaceNodes(A);
  TQGB_Node* s = CA.Corner[k];
  TQGB_Node* e = CA.Corner[(k + 1) % 3];
  TQGB_Node* a = CA.Corner[(k + 2) % 3];
  const TQGB_FaceNodes CB = QGB_GetFaceNodes(B);
  TQGB_Node* b = nullptr;
  for (TQGB_Node* N : CB.Corner)
    if (N != s && N != e) b = N;
  LUM_ASSERT(b != nullptr && QGB_EdgeJoins(Edge, s, e), kModule);
  TQGB_Edge* SA = SideJoining(A, s, a);
  TQGB_Edge* EA = SideJoining(A, e, a);
  TQGB_Edge* SB = SideJoining(B, s, b);
  TQGB_Edge* EB = SideJoining(B, e, b);
  if (Queue != nullptr) {
    // Both faces vanish and their indices are reused, so their entries must go. They may be
    // absent: the face being handled has left the queue already, and the other may have area.
    Queue->Remove(A->Index, false);
    Queue->Remove(B->Index, false);
  }
  // With information, the degenerate face's far corner is projected onto E
  // and the new faces take their records from the other face.
  std::unique_ptr<TQGM_MeshInformationBackupObject> Backup;
  TQGB_FaceNodes Old{};
  const TQGB_Node* Extra = nullptr;
  TQGM_BarycentricPosition ExtraAt{0.0f, 0.0f};
  if (_handler) {
    const bool ADegenerate = QGB_IsFaceDegenerate(A);
    // The new faces take their records from one face, so the other must have no area of its own.
    // The test stands before any change to the mesh.
    if (!ADegenerate && !QGB_IsFaceDegenerate(B)) throw EGeneralException("face is not degenerate!");
    TQGB_Face* Kept = ADegenerate ? B : A;
    Extra = ADegenerate ? a : b;
    Backup.reset(_handler->BackupFace(Kept->Index, 0));
    Old = QGB_GetFaceNodes(Kept);
    const TInt64Vector P = Difference(Extra, s), D = Difference(e, s);
    const double Dot = static_cast<double>(P[0]) * static_cast<double>(D[0]) +
                       static_cast<double>(P[1]) * static_cast<double>(D[1]) +
                       static_cast<double>(P[2]) * static_cast<double>(D[2]);
    const double Squared = static_cast<double>(D[0]) * static_cast<double>(D[0]) +
                           static_cast<double>(D[1]) * static_cast<double>(D[1]) +
                           static_cast<double>(D[2]) * static_cast<double>(D[2]);
    // Fraction of the way from s to e: for s = (0,0,0), e = (10,0,0) and Extra = (4,0,0) it is 40
    // / 100 = 0.4. The ends must lie on different cells, or Squared is zero.
    const float t = static_cast<float>(Dot / Squared);
    ExtraAt = AlongSide(CornerIndex(Old, s), CornerIndex(Old, e), t);
  }
  // Corners, sides and the backup were read above because the faces lose them here, and the new
  // faces reuse these two slots.
  DeleteFace(A);
  DeleteFace(B);
  // With one common far corner the flipped edge would join a node to itself, so this case makes no
  // new faces.
  if (a == b) {
    // Mirror images: the faces beyond B's sides move onto A's sides.
    for (auto [From, To] : {std::pair{SB, SA}, std::pair{EB, EA}}) {
      LUM_ASSERT(QGB_GetEdgeFaceCount(From) <= 1 && QGB_GetEdgeFaceCount(To) <= 1, kModule);
      TQGB_Face* Outer = From->Face0 != nullptr ? From->Face0 : From->Face1;
      if (Outer == nullptr || From == To) continue;
      UnlinkFaceFromEdge(Outer, From);
      ReplaceFaceEdge(Outer, From, To);
      LUM_ASSERT(Outer->Edge0 != Outer->Edge1 && Outer->Edge1 != Outer->Edge2 && Outer->Edge0 != Outer->Edge2,
                 kModule);
      LinkFaceToEdge(Outer, To);
    }
    // Edge stays behind without a face, as does a side of B that was emptied; WriteToMesh leaves
    // such edges out.
    return;
  }
  if (!_nodeEdges.empty()) {
    RemoveEdgeFromNodeList(Edge, s);
    RemoveEdgeFromNodeList(Edge, e);
  }
  // The ends must change before the faces are checked, because corners are found through the nodes
  // that edges share.
  Edge->Node0 = a;
  Edge->Node1 = b;
  if (!_nodeEdges.empty()) {
    AddEdgeToNodeList(Edge, a);
    AddEdgeToNodeList(Edge, b);
  }
  // With A running s, e, a, the first face runs e, a, b and the second s, b, a. The outer sides of
  // A keep their direction, from e to a and from a to s.
  TQGB_Face* First = AddFace(EA, Edge, EB);
  TQGB_Face* Second = AddFace(SB, Edge, SA);
  LUM_ASSERT(QGB_IsFaceSane(First) && QGB_IsFaceSane(Second), kModule);
  InterpolateFace(First, Backup.get(), Old, Extra, ExtraAt);
  InterpolateFace(Second, Backup.get(), Old, Extra, ExtraAt);
  // Flipping between two faces without area can give such faces again; they go back into the
  // queue.
  for (TQGB_Face* F : {First, Second})
    if (Queue != nullptr && QGB_IsFaceDegenerate(F)) Queue->Push(F, F->Index);
}

TQGB_Edge* TIntegerMesh::AddListedEdge(TQGB_Node* Node0, TQGB_Node* Node1) {
  TQGB_Edge* E = AddEdge(Node0, Node1);
  if (!_nodeEdges.empty()) {
    AddEdgeToNodeList(E, Node0);
    AddEdgeToNodeList(E, Node1);
  }
  return E;
}

// Needs current node lists, which tell the used nodes: an unused one does not block its cell.
// AddNode keeps the map up to date from here on.
void TIntegerMesh::BuildPositionTree(bool CheckDuplicates) {
  LUM_ASSERT(_nodeEdges.size() == _nodes.size(), kModule);
  _positions.Clear();
  _positions.Reserve(_nodes.size());
  _hasPositions = true;
  for (TQGB_Node& N : _nodes) {
    if (_nodeEdges.Count(static_cast<std::size_t>(N.Index)) == 0) continue;
    const bool Added = _positions.TryEmplace(TInt32Vector{N.X, N.Y, N.Z}, &N).second;
    if (!Added && CheckDuplicates) throw EGeneralException("duplicate node in position tree!");
  }
}

// Marks used nodes in an array of its own, because it runs before the node lists exist and decides
// whether they are needed.
bool TIntegerMesh::HasCoincidentUsedNodes() const {
  std::vector<char> Used(_nodes.size(), 0);
  for (const TQGB_Edge& E : _edges) {
    if (!QGB_IsEdgeValid(&E)) continue;
    Used[static_cast<std::size_t>(E.Node0->Index)] = 1;
    Used[static_cast<std::size_t>(E.Node1->Index)] = 1;
  }
  TGridPointMap<char> Seen;
  Seen.Reserve(_nodes.size());
  for (const TQGB_Node& N : _nodes)
    if (Used[static_cast<std::size_t>(N.Index)] != 0 && !Seen.TryEmplace(TInt32Vector{N.X, N.Y, N.Z}, 0).second)
      return true;
  return false;
}

std::vector<std::vector<TQGB_Edge*>> TIntegerMesh::EdgesSharingTheirEnds() const {
  // Edges by node pair (pairs ascending), highest index first in a pair: a
  // stable radix sort of the pair keys in edge order, ties then put in index
  // order.
  struct TPairEdge {
    std::uint64_t Pair;
    TQGB_Edge* Edge;
  };
  const auto Count = static_cast<std::uint64_t>(_nodes.size());
  std::vector<TPairEdge> ByPair;
  ByPair.reserve(_edges.size());
  for (const TQGB_Edge& E : _edges) {
    if (!QGB_IsEdgeValid(&E)) continue;
    const auto A = static_cast<std::uint64_t>(std::min(E.Node0->Index, E.Node1->Index));
    const auto B = static_cast<std::uint64_t>(std::max(E.Node0->Index, E.Node1->Index));
    // The smaller index leads, so both directions of an edge give one key: among 100 nodes, edge
    // 7-3 gives 3 * 100 + 7 = 307. With Int32 indices the keys fit 64 bits.
    ByPair.push_back({A * Count + B, const_cast<TQGB_Edge*>(&E)});
  }
  // Limits the passes to the bits of the largest possible key: 100 nodes give 9999, 14 bits, hence
  // two passes of 13. Without nodes the subtraction wraps and Bits becomes 64, but there is
  // nothing to sort then.
  int Bits = 0;
  while (Bits < 64 && (Count * Count - 1) >> Bits != 0) ++Bits;
  constexpr int kDigit = 13;
  std::vector<TPairEdge> Scratch(ByPair.size());
  std::vector<std::size_t> Start(std::size_t{1} << kDigit);
  for (int Shift = 0; Shift < Bits; Shift += kDigit) {
    std::fill(Start.begin(), Start.end(), 0);
    const std::uint64_t Mask = (std::uint64_t{1} << kDigit) - 1;
    for (const TPairEdge& P : ByPair) ++Start[(P.Pair >> Shift) & Mask];
    std::size_t Sum = 0;
    // Turns counts into start positions: 2, 0, 3 becomes 0, 2, 2. The scatter below then keeps
    // equal digits in their order, on which the later passes depend.
    for (std::size_t& S : Start) Sum += std::exchange(S, Sum);
    for (const TPairEdge& P : ByPair) Scratch[Start[(P.Pair >> Shift) & Mask]++] = P;
    ByPair.swap(Scratch);
  }
  std::vector<std::vector<TQGB_Edge*>> Groups;
  for (std::size_t i = 0; i < ByPair.size();) {
    std::size_t j = i + 1;
    while (j < ByPair.size() && ByPair[j].Pair == ByPair[i].Pair) ++j;
    if (j - i >= 2) {
      std::sort(ByPair.begin() + static_cast<std::ptrdiff_t>(i), ByPair.begin() + static_cast<std::ptrdiff_t>(j),
                [](const TPairEdge& L, const TPairEdge& R) { return L.Edge->Index < R.Edge->Index; });
      std::vector<TQGB_Edge*>& Group = Groups.emplace_back();
      for (std::size_t k = j; k-- > i;) Group.push_back(ByPair[k].Edge);
    }
    i = j;
  }
  return Groups;
}

// Keeps the first edge of each group and leads the others over a new node each. Edge i of n is
// split at i / n, so of three edges one stays, one is split at 1/3 and one at 2/3. False means
// that at least one edge could not be split; the rest are still tried.
bool TIntegerMesh::SeparateMultipleEdges(std::int32_t SearchRadius) {
  LUM_ASSERT(SearchRadius >= 1, kModule);
  TScopeExit Free{[this] {
    _nodeEdges.clear();
    _positions = {};
    _hasPositions = false;
  }};
  // Without two used nodes at one position the node merge below would change
  // nothing, and without edges sharing their ends nothing is split: the
  // node lists and the position tree are then not needed.
  const bool Coincident = HasCoincidentUsedNodes();
  if (Coincident) {
    BuildNodeEdgeLists();
    MergeCoincidentNodes();
  }
  // Taken after the merge, which can itself bring edges onto the same two nodes. A split deletes
  // no edge but the one it splits, so the grouped pointers stay usable.
  const std::vector<std::vector<TQGB_Edge*>> Groups = EdgesSharingTheirEnds();
  if (Groups.empty()) return true;
  if (!Coincident) BuildNodeEdgeLists();
  BuildPositionTree(true);
  bool AllSplit = true;
  if (!Groups.empty()) _changed = true;
  for (auto& Group : Groups) {
    const TQGB_Edge* Head = Group.front();
    const float Count = static_cast<float>(Group.size());
    for (std::size_t i = 1; i < Group.size(); ++i) {
      TQGB_Edge* E = Group[i];
      LUM_ASSERT(QGB_EdgeJoins(E, Head->Node0, Head->Node1), kModule);
      const float t = static_cast<float>(i) / Count;
      // The fraction counts from the head's Node0 and is turned round for an edge running the
      // other way. Otherwise two edges of three could aim at one spot, as 1/3 from one end is 2/3
      // from the other.
      if (!SplitEdgeAt(E, E->Node0 == Head->Node0 ? t : 1 - t, SearchRadius)) AllSplit = false;
    }
  }
  return AllSplit;
}

// Adds a node on the nearest cube of cells around Wanted that has one both free and accepted, or
// returns null. Radius r tries (2r + 1)^3 cells, 27 for r = 1, in a fixed order and the inner ones
// again. The position map must be built, or occupied cells look free.
template <typename TAccept>
TQGB_Node* TIntegerMesh::PlaceNode(const TInt32Vector& Wanted, std::int32_t Radius, TAccept Accept) {
  LUM_ASSERT(Radius >= 0, kModule);
  for (std::int32_t r = 0; r <= Radius; ++r) {
    for (std::int32_t dx = -r; dx <= r; ++dx) {
      for (std::int32_t dy = -r; dy <= r; ++dy) {
        for (std::int32_t dz = -r; dz <= r; ++dz) {
          // Summed in 64 bits, so that a cell beyond the Int32 range is skipped and does not wrap
          // round.
          const std::int64_t X = std::int64_t{Wanted[0]} + dx, Y = std::int64_t{Wanted[1]} + dy,
                             Z = std::int64_t{Wanted[2]} + dz;
          if (X != static_cast<std::int32_t>(X) || Y != static_cast<std::int32_t>(Y) ||
              Z != static_cast<std::int32_t>(Z))
            continue;
          const TQGB_Node Q{static_cast<std::int32_t>(X), static_cast<std::int32_t>(Y), static_cast<std::int32_t>(Z),
                            -1};
          if (_positions.Find({Q.X, Q.Y, Q.Z}) != nullptr || !Accept(&Q)) continue;
          return AddNode(Q.X, Q.Y, Q.Z);
        }
      }
    }
  }
  return nullptr;
}

// Splits the edge and its faces at a node near fraction t, counted from Node0. On false the edge
// itself is unchanged.
bool TIntegerMesh::SplitEdgeAt(TQGB_Edge* Edge, float t, std::int32_t Radius) {
  const TQGB_Node* A = Edge->Node0;
  const TQGB_Node* B = Edge->Node1;
  const TInt32Vector Wanted = {RoundToGrid(static_cast<float>(A->X) * (1 - t) + static_cast<float>(B->X) * t),
                               RoundToGrid(static_cast<float>(A->Y) * (1 - t) + static_cast<float>(B->Y) * t),
                               RoundToGrid(static_cast<float>(A->Z) * (1 - t) + static_cast<float>(B->Z) * t)};
  std::vector<TQGB_Node*> Opposite;
  for (TQGB_Face* F : {Edge->Face0, Edge->Face1}) {
    if (F == nullptr) continue;
    const TQGB_FaceNodes C = QGB_GetFaceNodes(F);
    TQGB_Node* O = nullptr;
    for (TQGB_Node* N : C.Corner)
      if (N != A && N != B) O = N;
    LUM_ASSERT(O != nullptr, kModule);
    Opposite.push_back(O);
  }
  // Each opposite corner O will get the faces (A, q, O) and (q, B, O), so a cell in line with O
  // and either end would make one without area.
  TQGB_Node* Q = PlaceNode(Wanted, Radius, [&](const TQGB_Node* P) {
    return std::none_of(Opposite.begin(), Opposite.end(),
                        [&](const TQGB_Node* O) { return Collinear(P, A, O) || Collinear(P, B, O); });
  });
  if (Q == nullptr) return false;
  // Each face gets its own edge from q to its opposite corner. With one corner for both, these
  // would again be two edges with the same ends, so a node inside the second face first gives that
  // face a different corner.
  if (Opposite.size() == 2 && Opposite[0] == Opposite[1] && !InsertNodeInFace(Edge->Face1, Radius)) return false;
  SplitEdgeAtNode(Edge, Q, t);
  return true;
}

// Replaces the face by three around a new node placed near a random point inside it. False leaves
// the face as it was.
bool TIntegerMesh::InsertNodeInFace(TQGB_Face* Face, std::int32_t Radius) {
  LUM_ASSERT(!QGB_IsFaceDegenerate(Face), kModule);
  auto Draw = [this](std::int32_t Hi) { return std::uniform_int_distribution<std::int32_t>(0, Hi)(_random); };
  std::int32_t w0, w1;
  // The range of the second draw depends on the first, so a coin decides which weight is drawn
  // first and neither corner is favoured.
  if (Draw(99) < 50) {
    w0 = Draw(549);
    w1 = Draw(549 - w0);
  } else {
    w1 = Draw(549);
    w0 = Draw(549 - w1);
  }
  // Keeps the aim away from the sides: w0 = 200 and w1 = 100 give 0.35, 0.25 and 0.40. As w0 + w1
  // is at most 549, u2 does not fall below about 0.15 either.
  const float u0 = static_cast<float>(w0) / 1000 + 0.15f, u1 = static_cast<float>(w1) / 1000 + 0.15f;
  const float u2 = 1 - u0 - u1;
  const TQGB_FaceNodes C = QGB_GetFaceNodes(Face);
  auto Mix = [&](auto Coordinate) {
    return RoundToGrid(static_cast<float>(Coordinate(C.Corner[0])) * u0 +
                       static_cast<float>(Coordinate(C.Corner[1])) * u1 +
                       static_cast<float>(Coordinate(C.Corner[2])) * u2);
  };
  const TInt32Vector Wanted = {Mix([](const TQGB_Node* N) { return N->X; }),
                               Mix([](const TQGB_Node* N) { return N->Y; }),
                               Mix([](const TQGB_Node* N) { return N->Z; })};
  // A cell in line with a side would leave the new face on that side without area.
  TQGB_Node* Q = PlaceNode(Wanted, Radius, [&](const TQGB_Node* P) {
    for (int k = 0; k < 3; ++k)
      if (Collinear(P, C.Corner[k], C.Corner[(k + 1) % 3])) return false;
    return true;
  });
  if (Q == nullptr) return false;
  TQGB_Edge* Spoke[3];
  for (int k = 0; k < 3; ++k) Spoke[k] = AddListedEdge(C.Corner[k], Q);
  // Copied now because DeleteFace redirects the face's own edge pointers.
  TQGB_Edge* Side[3] = {Face->Edge0, Face->Edge1, Face->Edge2};
  std::unique_ptr<TQGM_MeshInformationBackupObject> Backup;
  TQGM_BarycentricPosition At{0.0f, 0.0f};
  if (_handler) {
    Backup.reset(_handler->BackupFace(Face->Index, 0));
    // Barycentric coordinates of Q in the face, in double.
    const TInt64Vector V0 = Difference(C.Corner[1], C.Corner[0]), V1 = Difference(C.Corner[2], C.Corner[0]),
                       V2 = Difference(Q, C.Corner[0]);
    auto Dot = [](const TInt64Vector& X, const TInt64Vector& Y) {
      return static_cast<double>(X[0]) * static_cast<double>(Y[0]) +
             static_cast<double>(X[1]) * static_cast<double>(Y[1]) +
             static_cast<double>(X[2]) * static_cast<double>(Y[2]);
    };
    const double D00 = Dot(V0, V0), D01 = Dot(V0, V1), D11 = Dot(V1, V1), D20 = Dot(V2, V0), D21 = Dot(V2, V1);
    // Solves for the weights of corners 1 and 2. Corners (0,0), (10,0), (0,10) and Q = (2,3) give
    // D00 = D11 = 100, D01 = 0, D20 = 20, D21 = 30 and so (0.2, 0.3).
    const double Denominator = D00 * D11 - D01 * D01;
    if (Denominator != 0) {
      At = {static_cast<float>((D11 * D20 - D01 * D21) / Denominator),
            static_cast<float>((D00 * D21 - D01 * D20) / Denominator)};
    }
  }
  DeleteFace(Face);
  for (int k = 0; k < 3; ++k) {
    // Runs Q, corner k, corner k + 1, so the old side keeps its direction.
    TQGB_Face* Added = AddFace(Spoke[k], Side[k], Spoke[(k + 1) % 3]);
    InterpolateFace(Added, Backup.get(), C, Q, At);
  }
  return true;
}

// Replaces the edge by two halves, which its faces share, and each face by two. Here t serves the
// face information only; Node may lie some cells away from that point.
void TIntegerMesh::SplitEdgeAtNode(TQGB_Edge* Edge, TQGB_Node* Node, float t) {
  TQGB_Node* A = Edge->Node0;
  TQGB_Node* B = Edge->Node1;
  LUM_ASSERT(A != B && Node != A && Node != B, kModule);
  TQGB_Edge* HalfA = AddListedEdge(A, Node);
  TQGB_Edge* HalfB = AddListedEdge(B, Node);
  // Ends because DeleteFace unlinks F from Edge and the new faces use the halves.
  while (Edge->Face0 != nullptr || Edge->Face1 != nullptr) {
    TQGB_Face* F = Edge->Face0 != nullptr ? Edge->Face0 : Edge->Face1;
    const std::int32_t k = EdgePosition(F, Edge);
    const TQGB_FaceNodes C = QGB_GetFaceNodes(F);
    // Tells which way F runs along the edge, so that its two parts can keep that direction.
    const bool Forward = C.Corner[k] == A;
    TQGB_Node* O = C.Corner[(k + 2) % 3];
    TQGB_Edge* SideA = SideJoining(F, A, O);
    TQGB_Edge* SideB = SideJoining(F, B, O);
    std::unique_ptr<TQGM_MeshInformationBackupObject> Backup;
    if (_handler) Backup.reset(_handler->BackupFace(F->Index, 0));
    const TQGM_BarycentricPosition At = AlongSide(CornerIndex(C, A), CornerIndex(C, B), t);
    DeleteFace(F);
    TQGB_Edge* Spoke = AddListedEdge(Node, O);
    TQGB_Face* First;
    TQGB_Face* Second;
    if (Forward) {
      First = AddFace(HalfA, Spoke, SideA);   // (A, q, O)
      Second = AddFace(HalfB, SideB, Spoke);  // (q, B, O)
    } else {
      First = AddFace(HalfB, Spoke, SideB);   // (B, q, O)
      Second = AddFace(HalfA, SideA, Spoke);  // (q, A, O)
    }
    InterpolateFace(First, Backup.get(), C, Node, At);
    InterpolateFace(Second, Backup.get(), C, Node, At);
  }
  DeleteEdge(Edge);
}
