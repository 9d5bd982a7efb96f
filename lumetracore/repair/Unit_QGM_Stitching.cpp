/*
 * Closes gaps along mesh borders in two passes: it welds border nodes closer together than a
 * tolerance, then splits border edges at border nodes lying close to them. The constructor tags
 * the participating faces with 1 and puts the end nodes of their border edges into a TKDTree,
 * which serves the box queries of both passes. Stitch queues candidates by distance and takes them
 * one by one; Weld and Insert withdraw outdated candidates, change the mesh and collect new ones
 * around the change. Chains per node and per edge lead to those candidates, so chains, queue and
 * tree must be kept in step with the mesh.
 */
#include "Unit_QGM_Stitching.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"

namespace {
constexpr const char* kModule = "Unit_QGM_Stitching";

// Lexicographic order of two positions in the axis order Axis, Axis + 1,
// Axis + 2 (mod 3); coordinates that cannot be ordered count as equal.
std::int32_t ComparePoints(const TVector3f& P, const TVector3f& Q, std::int32_t Axis) {
  // With Axis 1, (0, 5, 2) and (9, 5, 3) tie on y and are ordered by z, 2 < 3, which gives -1; x
  // would be asked last.
  for (std::int32_t k = 0; k < 3; ++k) {
    const auto a = static_cast<std::size_t>((Axis + k) % 3);
    if (P[a] < Q[a]) return -1;
    if (P[a] > Q[a]) return 1;
  }
  return 0;
}

bool IsFinite(const TQGM_Node* N) { return std::isfinite(N->x) && std::isfinite(N->y) && std::isfinite(N->z); }

TQGM_Face* AnyFace(const TQGM_Edge* E) { return E->face0 != nullptr ? E->face0 : E->face1; }
// N must be an end of E; for a foreign node the result is simply node0.
TQGM_Node* OtherEnd(const TQGM_Edge* E, const TQGM_Node* N) { return E->node0 == N ? E->node1 : E->node0; }

// Closest point X of P on the segment S-T, its parameter t (0 at S, 1 at T)
// and the distance |P - X|.
float PointSegmentDistance(const TVector3f& P, const TVector3f& S, const TVector3f& T, TVector3f& X, float& Param) {
  const TVector3f D = VectorSub3f(T, S);
  const float DD = VectorSquaredLength3f(D);
  // A segment of length zero has no direction; t = 0 then makes X equal to S.
  Param = DD > 0.0f ? VectorDot3f(VectorSub3f(P, S), D) / DD : 0.0f;
  Param = std::clamp(Param, 0.0f, 1.0f);
  X = VectorAdd3f(S, VectorScaled3f(D, Param));
  return VectorLength3f(VectorSub3f(P, X));
}

// Barycentric position (u, v) of X in the triangle C0, C1, C2: the
// least-squares solution of X = C0 + u (C1 - C0) + v (C2 - C0).
TQGM_BarycentricPosition BarycentricInTriangle(const TVector3f& X, const TVector3f& C0, const TVector3f& C1,
                                               const TVector3f& C2) {
  const TVector3d E1 = Vector3dFrom3f(VectorSub3f(C1, C0));
  const TVector3d E2 = Vector3dFrom3f(VectorSub3f(C2, C0));
  const TVector3d R = Vector3dFrom3f(VectorSub3f(X, C0));
  auto Dot = [](const TVector3d& A, const TVector3d& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; };
  const double A11 = Dot(E1, E1), A12 = Dot(E1, E2), A22 = Dot(E2, E2);
  const double B1 = Dot(R, E1), B2 = Dot(R, E2);
  // Determinant of the normal equations; when it is zero the triangle is degenerate and corner 0
  // is returned. For C0 = (0, 0, 0), C1 = (2, 0, 0), C2 = (0, 2, 0) and X = (1, 0.5, 0) it is 16,
  // so u = 2 * 4 / 16 = 0.5 and v = 4 * 1 / 16 = 0.25.
  const double Det = A11 * A22 - A12 * A12;
  if (!(std::fabs(Det) > 0.0)) return {0.0f, 0.0f};
  return {static_cast<float>((B1 * A22 - B2 * A12) / Det), static_cast<float>((A11 * B2 - A12 * B1) / Det)};
}

TQGM_BarycentricPosition CornerPosition(std::int32_t Corner) {
  if (Corner == 1) return {1.0f, 0.0f};
  if (Corner == 2) return {0.0f, 1.0f};
  return {0.0f, 0.0f};
}
}  // namespace

// ---------------------------------------------------------------------------
// TKDTree

void TKDTree::Clear() {
  _records.clear();
  _leaves.clear();
  _root = nullptr;
}

// Makes a leaf record (kind 3) that joins the tree only at the next Build. Leaves and tree links
// are raw pointers into _records, so that container must keep its elements in place while it
// grows.
void TKDTree::AddPoint(TQGM_Node* Point) {
  LUM_ASSERT(Point != nullptr, kModule);
  _records.push_back(TRecord{3, {0, 0, 0}, nullptr, nullptr, nullptr, Point});
  _leaves.push_back(&_records.back());
}

void TKDTree::Build() {
  _root = BuildRange(_leaves, 0, _leaves.size(), 0);
  if (_root != nullptr) _root->Parent = nullptr;
  _leaves.clear();
  _leaves.shrink_to_fit();
}

TKDTree::TRecord* TKDTree::BuildRange(std::vector<TRecord*>& Leaves, std::size_t Begin, std::size_t End,
                                      std::int32_t Axis) {
  if (Begin == End) return nullptr;
  if (End - Begin == 1) return Leaves[Begin];
  std::sort(Leaves.begin() + static_cast<std::ptrdiff_t>(Begin), Leaves.begin() + static_cast<std::ptrdiff_t>(End),
            [Axis](const TRecord* A, const TRecord* B) {
              return ComparePoints(QGM_NodePosition(A->Point), QGM_NodePosition(B->Point), Axis) < 0;
            });
  // From two leaves on, both halves are non-empty, so the Parent assignments below have a target;
  // 5 leaves split into 2 and 3. Split is the position of the second half's first leaf: First
  // holds points <= Split and Second points >= Split, so equal positions can end up on both sides.
  const std::size_t Middle = Begin + (End - Begin) / 2;
  _records.push_back(TRecord{Axis, QGM_NodePosition(Leaves[Middle]->Point), nullptr, nullptr, nullptr, nullptr});
  TRecord* Inner = &_records.back();
  Inner->First = BuildRange(Leaves, Begin, Middle, (Axis + 1) % 3);
  Inner->Second = BuildRange(Leaves, Middle, End, (Axis + 1) % 3);
  Inner->First->Parent = Inner;
  Inner->Second->Parent = Inner;
  return Inner;
}

// The leaf is found through the node's position, so a node in the tree must not have moved since
// Build.
void TKDTree::RemovePoint(const TQGM_Node* Point) {
  LUM_ASSERT(Point != nullptr, kModule);
  if (_root != nullptr) RemoveBelow(_root, Point);
}

bool TKDTree::RemoveBelow(TRecord* R, const TQGM_Node* Point) {
  if (R == nullptr) return false;
  if (R->Kind >= 3) {
    if (R->Kind != 3 || R->Point != Point) return false;
    R->Kind = 4;
    R->Point = nullptr;
    Prune(R);
    return true;
  }
  const std::int32_t Order = ComparePoints(QGM_NodePosition(Point), R->Split, R->Kind);
  // Equal positions may sit on either side.
  if (Order <= 0 && RemoveBelow(R->First, Point)) return true;
  return Order >= 0 && RemoveBelow(R->Second, Point);
}

// Unlinks R and then each ancestor left without children, stopping at the first that still has
// one. If the root itself is reached, the tree becomes empty. An inner record with one child
// stays, so First or Second may be null after a removal.
void TKDTree::Prune(TRecord* R) {
  while (R != nullptr && R->First == nullptr && R->Second == nullptr && (R->Kind < 3 || R->Kind == 4)) {
    TRecord* Parent = R->Parent;
    if (Parent == nullptr) {
      if (_root == R) _root = nullptr;
      return;
    }
    if (Parent->First == R) Parent->First = nullptr;
    if (Parent->Second == R) Parent->Second = nullptr;
    R->Parent = nullptr;
    R = Parent;
  }
}

template <class Descend, class Visit>
void TKDTree::Walk(Descend&& DescendInto, Visit&& VisitLeaf) const {
  std::vector<const TRecord*> Stack;
  if (_root != nullptr) Stack.push_back(_root);
  while (!Stack.empty()) {
    const TRecord* R = Stack.back();
    Stack.pop_back();
    if (R->Kind == 3) VisitLeaf(R->Point);
    if (R->Kind >= 3) continue;
    // Right pushed first, so the left subtree comes out first.
    if (R->Second != nullptr && DescendInto(R, false)) Stack.push_back(R->Second);
    if (R->First != nullptr && DescendInto(R, true)) Stack.push_back(R->First);
  }
}

void TKDTree::QueryBox(const TVector3f& Minimum, const TVector3f& Maximum, std::vector<TQGM_Node*>& List) const {
  List.clear();
  Walk(
      [&](const TRecord* R, bool Left) {
        // A point in the box is at least Minimum in each coordinate and so never sorts before it,
        // whatever the axis order. Points in First are <= Split, hence that side matters only if
        // Minimum <= Split; Maximum and Second mirror this. The leaf test below then decides
        // exactly, bounds included.
        return Left ? ComparePoints(Minimum, R->Split, R->Kind) <= 0 : ComparePoints(Maximum, R->Split, R->Kind) >= 0;
      },
      [&](TQGM_Node* P) {
        if (P->x >= Minimum[0] && P->x <= Maximum[0] && P->y >= Minimum[1] && P->y <= Maximum[1] &&
            P->z >= Minimum[2] && P->z <= Maximum[2]) {
          List.push_back(P);
        }
      });
}

void TKDTree::CollectAll(std::vector<TQGM_Node*>& List) const {
  List.clear();
  Walk([](const TRecord*, bool) { return true; }, [&](TQGM_Node* P) { List.push_back(P); });
}

// ---------------------------------------------------------------------------
// Pools

TQGM_Mesh_Stitcher::TPairCandidate* TQGM_Mesh_Stitcher::NewPairCandidate() {
  // A reused record keeps the Id taken from its place in _pairs; the caller sets the other fields.
  // The queue knows candidates by this Id, so a record may be freed only after it has left the
  // queue.
  if (!_freePairs.empty()) {
    TPairCandidate* C = _freePairs.back();
    _freePairs.pop_back();
    return C;
  }
  _pairs.push_back(TPairCandidate{static_cast<std::int32_t>(_pairs.size()), nullptr, nullptr, -1.0f});
  return &_pairs.back();
}

void TQGM_Mesh_Stitcher::FreePairCandidate(TPairCandidate* C) {
  LUM_ASSERT(C != nullptr, kModule);
  C->A = C->B = nullptr;
  C->Priority = 0.0f;
  _freePairs.push_back(C);
}

TQGM_Mesh_Stitcher::TPairLink* TQGM_Mesh_Stitcher::NewLink() {
  if (!_freeLinks.empty()) {
    TPairLink* L = _freeLinks.back();
    _freeLinks.pop_back();
    return L;
  }
  _links.push_back(TPairLink{nullptr, nullptr});
  return &_links.back();
}

TQGM_Mesh_Stitcher::TEdgeCandidate* TQGM_Mesh_Stitcher::NewEdgeCandidate() {
  if (!_freeEdgeCandidates.empty()) {
    TEdgeCandidate* C = _freeEdgeCandidates.back();
    _freeEdgeCandidates.pop_back();
    return C;
  }
  _edgeCandidates.push_back(
      TEdgeCandidate{static_cast<std::int32_t>(_edgeCandidates.size()), nullptr, nullptr, -1.0f, nullptr});
  return &_edgeCandidates.back();
}

void TQGM_Mesh_Stitcher::FreeEdgeCandidate(TEdgeCandidate* C) {
  LUM_ASSERT(C != nullptr, kModule);
  C->Node = nullptr;
  C->Edge = nullptr;
  C->Priority = 0.0f;
  C->Next = nullptr;
  _freeEdgeCandidates.push_back(C);
}

// ---------------------------------------------------------------------------
// Construction and the two phases

TQGM_Mesh_Stitcher::TQGM_Mesh_Stitcher(TQGM_Mesh_Advanced* Mesh, float Tolerance, bool StrictOrientation,
                                       const TPackedBitArray* FaceSelection)
    : _mesh(Mesh), _tolerance(Tolerance), _strict(StrictOrientation), _hasSelection(FaceSelection != nullptr) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  const std::int32_t FaceCount = _mesh->GetFaceCount();
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    TQGM_Face* F = _mesh->GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    // Tag 1 marks a participating face. Weld and Insert clear it on a face they delete, and Insert
    // sets it on the faces it creates.
    F->tag = FaceSelection == nullptr ? 1 : (FaceSelection->GetBit(static_cast<std::uint32_t>(i)) ? 1 : 0);
  }
  _edgeChains.assign(static_cast<std::size_t>(_mesh->GetEdgeCount()), nullptr);
  _nodeChains.assign(static_cast<std::size_t>(_mesh->GetNodeCount()), nullptr);
  _mesh->MergeDuplicateNodes();
  _tree.Clear();
  // The ends of the selected border edges, found in one pass over the edges
  // (node tags are the node indices here), go into the tree in node order.
  const std::int32_t NodeCount = _mesh->GetNodeCount();
  std::vector<char> OnBorder(static_cast<std::size_t>(NodeCount), 0);
  const std::int32_t EdgeCount = _mesh->GetEdgeCount();
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    const TQGM_Edge* E = _mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(E) || QGM_GetEdgeFaceCount(E) != 1 || AnyFace(E)->tag != 1) continue;
    for (const TQGM_Node* N : {E->node0, E->node1}) {
      LUM_ASSERT(N->tag >= 0 && N->tag < NodeCount, kModule);
      OnBorder[static_cast<std::size_t>(N->tag)] = 1;
    }
  }
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    TQGM_Node* N = _mesh->GetNode(i);
    LUM_ASSERT(N->tag >= 0 && N->tag < NodeCount, kModule);
    // A point without a finite position cannot be within any tolerance.
    if (OnBorder[static_cast<std::size_t>(N->tag)] != 0 && IsFinite(N)) _tree.AddPoint(N);
  }
  _tree.Build();
}

void TQGM_Mesh_Stitcher::Stitch(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  if (!_mesh->IsTopologySane()) throw EGeneralException("invalid mesh topology (stitch start)");
  auto SetProgress = [&](std::int32_t Percent) {
    if (Progress != nullptr) Progress->SetProgress(Percent, "");
  };
  auto Push = [&](float End) {
    if (Progress != nullptr) Progress->PushInterval(End);
  };
  auto Pop = [&] {
    if (Progress != nullptr) Progress->PopInterval();
  };
  // Reports |start - count| / start x 100, rounded to the nearest (ties even).
  auto Advance = [&](std::int32_t Start) {
    if (Progress == nullptr || Start == 0) return;
    const double Done = std::fabs(static_cast<double>(Start - _queue->Count())) / Start * 100.0;
    Progress->SetProgress(static_cast<std::int32_t>(std::nearbyint(Done)), "");
  };

  SetProgress(0);
  _mesh->MergeDoubleBorderEdges(_hasSelection, _strict);
  RaiseIfCancelled(Cancel);
  SetProgress(10);
  Push(30.0f);

  // Phase 1: weld close pairs of border nodes.
  _queue = std::make_unique<TPriorityQueue>([](void* C) { return static_cast<TPairCandidate*>(C)->Priority; });
  std::vector<TQGM_Node*> Points;
  _tree.CollectAll(Points);
  for (TQGM_Node* P : Points) CollectPairCandidates(P);
  RaiseIfCancelled(Cancel);
  SetProgress(10);
  Push(100.0f);
  std::int32_t Start = _queue->Count();
  while (_queue->Count() > 0) {
    auto* C = static_cast<TPairCandidate*>(_queue->First());
    _queue->Remove(C->Id, true);
    Advance(Start);
    if (C->A != nullptr && C->B != nullptr) Weld(C);
    RaiseIfCancelled(Cancel);
  }
  Pop();
  Pop();
  _queue.reset();
  _mesh->MergeDoubleBorderEdges(_hasSelection, _strict);

  // Phase 2: insert border nodes into close border edges.
  SetProgress(40);
  Push(90.0f);
  // The priority callback casts to one candidate type and each pool numbers its records from 0, so
  // the two passes cannot share a queue.
  _queue = std::make_unique<TPriorityQueue>([](void* C) { return static_cast<TEdgeCandidate*>(C)->Priority; });
  if (_edgeChains.size() < static_cast<std::size_t>(_mesh->GetEdgeCount())) {
    _edgeChains.resize(static_cast<std::size_t>(_mesh->GetEdgeCount()), nullptr);
  }
  const std::int32_t EdgeCount = _mesh->GetEdgeCount();
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    TQGM_Edge* E = _mesh->GetEdge(i);
    if (QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 1) CollectEdgeCandidates(E);
  }
  SetProgress(10);
  Push(100.0f);
  Start = _queue->Count();
  while (_queue->Count() > 0) {
    auto* C = static_cast<TEdgeCandidate*>(_queue->First());
    _queue->Remove(C->Id, true);
    Advance(Start);
    if (C->Node != nullptr && QGM_IsEdgeValid(C->Edge)) Insert(C);
  }
  Pop();
  Pop();
  _queue.reset();
  _mesh->MergeDoubleBorderEdges(_hasSelection, _strict);
  _mesh->DeleteUnusedEdges();
  SetProgress(100);
  if (!_mesh->IsTopologySane()) throw EGeneralException("invalid mesh topology (stitch end)");
}

// ---------------------------------------------------------------------------
// Phase 1

void TQGM_Mesh_Stitcher::CollectPairCandidates(TQGM_Node* P) {
  LUM_ASSERT(P != nullptr, kModule);
  const TVector3f Position = QGM_NodePosition(P);
  const TVector3f Lo{P->x - _tolerance, P->y - _tolerance, P->z - _tolerance};
  const TVector3f Hi{P->x + _tolerance, P->y + _tolerance, P->z + _tolerance};
  // _found is shared with CollectEdgeCandidates and emptied by each query, so the loop over it
  // must not start another one.
  _tree.QueryBox(Lo, Hi, _found);
  for (TQGM_Node* Q : _found) {
    // In the first collection a pair is met from both of its nodes and queued twice; welding it
    // withdraws both entries.
    if (Q == P) continue;
    const float D = VectorLength3f(VectorSub3f(Position, QGM_NodePosition(Q)));
    // The box reaches beyond the ball: with tolerance 1, an offset of (0.8, 0.8, 0) is inside the
    // box but about 1.13 away. The negated form also drops a NaN distance.
    if (!(D < _tolerance)) continue;
    TPairCandidate* C = NewPairCandidate();
    C->A = P;
    C->B = Q;
    // The candidate hangs in the chains of both nodes, so that welding either of them finds it.
    for (TQGM_Node* N : {P, Q}) {
      LUM_ASSERT(N->tag >= 0 && N->tag < static_cast<std::int32_t>(_nodeChains.size()), kModule);
      TPairLink* L = NewLink();
      L->Candidate = C;
      L->Next = _nodeChains[static_cast<std::size_t>(N->tag)];
      _nodeChains[static_cast<std::size_t>(N->tag)] = L;
    }
    C->Priority = D;
    // The queue reads the priority through the record, so it has to be set before this call.
    _queue->Insert(C, C->Id);
  }
}

void TQGM_Mesh_Stitcher::UnlinkPair(TQGM_Node* Node, const TPairCandidate* Candidate) {
  TPairLink** Link = &_nodeChains[static_cast<std::size_t>(Node->tag)];
  while (*Link != nullptr) {
    if ((*Link)->Candidate == Candidate) {
      TPairLink* Gone = *Link;
      *Link = Gone->Next;
      Gone->Candidate = nullptr;
      Gone->Next = nullptr;
      _freeLinks.push_back(Gone);
      return;
    }
    Link = &(*Link)->Next;
  }
}

void TQGM_Mesh_Stitcher::RemovePairCandidatesOf(TQGM_Node* Node) {
  LUM_ASSERT(Node->tag >= 0 && Node->tag < static_cast<std::int32_t>(_nodeChains.size()), kModule);
  TPairLink*& Head = _nodeChains[static_cast<std::size_t>(Node->tag)];
  while (Head != nullptr) {
    TPairLink* L = Head;
    Head = L->Next;
    TPairCandidate* C = L->Candidate;
    LUM_ASSERT(C != nullptr && (C->A == Node || C->B == Node), kModule);
    // The candidate being welded has already left the queue, so with false Remove has to accept an
    // Id that is not queued.
    _queue->Remove(C->Id, false);
    // The other node's chain must let go of the candidate before it is freed, or the chain would
    // lead to a reused record.
    UnlinkPair(C->A == Node ? C->B : C->A, C);
    L->Candidate = nullptr;
    L->Next = nullptr;
    _freeLinks.push_back(L);
    FreePairCandidate(C);
  }
}

// Merges B into A: A keeps its position and takes over B's edges, while B stays behind without
// edges. The candidates of both go, since only A's position counts from now on. With tolerance 1
// and A at 0, B at 0.4 and Q at 1.2 on a line, B and Q were a pair, but A and Q are 1.2 apart and
// form none.
void TQGM_Mesh_Stitcher::Weld(TPairCandidate* Candidate) {
  LUM_ASSERT(Candidate != nullptr, kModule);
  // Both ends are read first, because withdrawing A's candidates frees this one and clears its
  // fields.
  TQGM_Node* A = Candidate->A;
  TQGM_Node* B = Candidate->B;
  RemovePairCandidatesOf(A);
  RemovePairCandidatesOf(B);
  // Edges between the two collapse, with their faces.
  std::vector<TQGM_Edge*> Joining;
  // The edges are gathered before any is deleted, since deletion changes the list walked here; B's
  // edges are copied below for the same reason.
  for (const TQGM_NodeEdgeEntry* P = _mesh->GetNodeEdges(A); P != nullptr; P = P->next) {
    if (OtherEnd(P->edge, A) == B && std::find(Joining.begin(), Joining.end(), P->edge) == Joining.end()) {
      Joining.push_back(P->edge);
    }
  }
  for (TQGM_Edge* E : Joining) {
    if (!QGM_IsEdgeValid(E)) continue;
    if (QGM_GetEdgeFaceCount(E) == 0) {
      _mesh->DeleteEdge(E);
      continue;
    }
    // Deleting a face can take this edge along, so its validity is asked again before each look at
    // its faces.
    while (QGM_IsEdgeValid(E) && AnyFace(E) != nullptr) {
      TQGM_Face* F = AnyFace(E);
      F->tag = 0;
      _mesh->DeleteFaceWithEdges(F);
    }
  }
  // B's edges move to A.
  std::vector<TQGM_Edge*> Moving;
  for (const TQGM_NodeEdgeEntry* P = _mesh->GetNodeEdges(B); P != nullptr; P = P->next) Moving.push_back(P->edge);
  for (TQGM_Edge* E : Moving) {
    LUM_ASSERT(OtherEnd(E, B) != A, kModule);
    _mesh->UnlinkEdgeFromNode(B, E);
    if (E->node0 == B) E->node0 = A;
    if (E->node1 == B) E->node1 = A;
    _mesh->LinkEdgeToNode(A, E);
  }
  // B has to leave the tree before the new search; it still lies within the tolerance of A and
  // would be paired with it again.
  _tree.RemovePoint(B);
  CollectPairCandidates(A);
}

// ---------------------------------------------------------------------------
// Phase 2

TQGM_Edge* TQGM_Mesh_Stitcher::AddEdge(TQGM_Node* A, TQGM_Node* B) {
  TQGM_Edge* E = _mesh->AddEdge(A, B);
  const auto Count = static_cast<std::size_t>(_mesh->GetEdgeCount());
  if (_edgeChains.size() < Count) _edgeChains.resize(Count, nullptr);
  LUM_ASSERT(_edgeChains.size() == Count, kModule);
  return E;
}

void TQGM_Mesh_Stitcher::CollectEdgeCandidates(TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  const bool Tagged = (Edge->face0 != nullptr && Edge->face0->tag == 1) ||
                      (Edge->face1 != nullptr && Edge->face1->tag == 1);
  if (!Tagged) return;
  const TVector3f S = QGM_NodePosition(Edge->node0);
  const TVector3f T = QGM_NodePosition(Edge->node1);
  TVector3f Lo, Hi;
  for (std::size_t a = 0; a < 3; ++a) {
    Lo[a] = std::min(S[a], T[a]) - _tolerance;
    Hi[a] = std::max(S[a], T[a]) + _tolerance;
  }
  _tree.QueryBox(Lo, Hi, _found);
  for (TQGM_Node* P : _found) {
    if (P == Edge->node0 || P == Edge->node1) continue;
    TVector3f X;
    float Param = 0.0f;
    const float D = PointSegmentDistance(QGM_NodePosition(P), S, T, X, Param);
    if (!(Param > 0.0f && Param < 1.0f && D < _tolerance)) continue;
    // Keeps the split point more than the tolerance away from both ends. With tolerance 1 and an
    // edge from (0, 0, 0) to (10, 0, 0), P = (4, 0.5, 0) has X = (4, 0, 0), 4 and 6 from the ends,
    // and is queued with priority 0.5; P = (0.8, 0.5, 0) is refused because its X is only 0.8 from
    // S.
    if (!(VectorLength3f(VectorSub3f(S, X)) > _tolerance && VectorLength3f(VectorSub3f(T, X)) > _tolerance)) continue;
    LUM_ASSERT(Edge->index >= 0 && Edge->index < static_cast<std::int32_t>(_edgeChains.size()), kModule);
    TEdgeCandidate* C = NewEdgeCandidate();
    C->Node = P;
    C->Edge = Edge;
    C->Priority = D;
    C->Next = _edgeChains[static_cast<std::size_t>(Edge->index)];
    _edgeChains[static_cast<std::size_t>(Edge->index)] = C;
    _queue->Insert(C, C->Id);
  }
}

void TQGM_Mesh_Stitcher::RemoveEdgeCandidatesOf(const TQGM_Edge* Edge) {
  LUM_ASSERT(Edge->index >= 0 && Edge->index < static_cast<std::int32_t>(_edgeChains.size()), kModule);
  TEdgeCandidate*& Head = _edgeChains[static_cast<std::size_t>(Edge->index)];
  while (Head != nullptr) {
    TEdgeCandidate* C = Head;
    Head = C->Next;
    _queue->Remove(C->Id, false);
    FreeEdgeCandidate(C);
  }
}

// Replaces border edge E and its face by two faces meeting at P. With O the corner opposite E, the
// triangle EndA, EndB, O becomes EndA, O, P and P, O, EndB. P is not moved, so the border bends to
// it.
void TQGM_Mesh_Stitcher::Insert(TEdgeCandidate* Candidate) {
  LUM_ASSERT(Candidate != nullptr, kModule);
  // Read before RemoveEdgeCandidatesOf, which frees this candidate too, as a member of E's own
  // chain.
  TQGM_Edge* E = Candidate->Edge;
  TQGM_Node* P = Candidate->Node;
  LUM_ASSERT(E->index >= 0 && E->index < static_cast<std::int32_t>(_edgeChains.size()), kModule);
  RemoveEdgeCandidatesOf(E);
  if (P == E->node0 || P == E->node1) return;
  TQGM_Face* F = AnyFace(E);
  LUM_ASSERT(F != nullptr && F->tag == 1, kModule);
  std::int32_t K = -1;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(F, k) == E) K = k;
  }
  LUM_ASSERT(K >= 0, kModule);
  TQGM_Edge* EdgeA = QGM_GetFaceEdge(F, (K + 1) % 3);
  TQGM_Edge* EdgeB = QGM_GetFaceEdge(F, (K + 2) % 3);
  LUM_ASSERT(EdgeA != nullptr && EdgeB != nullptr, kModule);
  TQGM_Node* O = QGM_GetCommonNode(EdgeA, EdgeB);
  LUM_ASSERT(O != nullptr, kModule);
  TQGM_Node* EndA = OtherEnd(EdgeA, O);
  TQGM_Node* EndB = OtherEnd(EdgeB, O);
  TQGM_MeshInformationHandler* Handler = _mesh->GetInformationHandler();
  std::unique_ptr<TQGM_MeshInformationBackupObject> Backup;
  // Whatever is still needed of the face and the edge is taken before they are deleted: the
  // backup, the corners and the split point X.
  if (Handler != nullptr) Backup.reset(Handler->BackupFace(F->index, 0));
  const TQGM_FaceNodes Corners = QGM_GetFaceNodes(F);
  TVector3f X;
  float Param = 0.0f;
  PointSegmentDistance(QGM_NodePosition(P), QGM_NodePosition(E->node0), QGM_NodePosition(E->node1), X, Param);
  F->tag = 0;
  _mesh->DeleteFace(F);
  _mesh->DeleteEdge(E);
  if (QGM_EdgeTouchesNode(EdgeA, P)) {
    // P is the opposite corner: the face was a sliver.
    for (TQGM_Edge* Side : {EdgeA, EdgeB}) {
      // A side without another face is deleted, its candidates first, as they would otherwise
      // point to a deleted edge. A side that keeps a neighbouring face is now a border edge and is
      // searched for nodes close to it.
      if (QGM_GetEdgeFaceCount(Side) == 0) {
        RemoveEdgeCandidatesOf(Side);
        _mesh->DeleteEdge(Side);
      } else {
        CollectEdgeCandidates(Side);
      }
    }
    return;
  }
  // The split is expressed at X, which lies on the old edge, and not at P, which may lie off it.
  const TQGM_BarycentricPosition PX = BarycentricInTriangle(X, QGM_NodePosition(Corners[0]),
                                                            QGM_NodePosition(Corners[1]), QGM_NodePosition(Corners[2]));
  TQGM_Edge* E1 = AddEdge(O, P);
  TQGM_Edge* E2 = AddEdge(EndA, P);
  TQGM_Edge* E3 = AddEdge(EndB, P);
  TQGM_Face* G = _mesh->AddFace(EdgeA, E1, E2);
  // The tag has to be set before collecting, because CollectEdgeCandidates ignores an edge without
  // a face tagged 1. E1 is not searched, as it ends up between G and H.
  G->tag = 1;
  CollectEdgeCandidates(E2);
  // The positions give the new face's corners EndA, O and P in coordinates of the old face. With K
  // = 0 and X at 0.4 of the way from corner 0 to corner 1, G gets (1, 0), (0, 1), (0.4, 0) and H
  // below gets (0.4, 0), (0, 1), (0, 0).
  if (Backup) Handler->SplitFace(G->index, Backup.get(), CornerPosition((K + 1) % 3), CornerPosition((K + 2) % 3), PX);
  TQGM_Face* H = _mesh->AddFace(E1, EdgeB, E3);
  H->tag = 1;
  CollectEdgeCandidates(E3);
  if (Backup) Handler->SplitFace(H->index, Backup.get(), PX, CornerPosition((K + 2) % 3), CornerPosition(K));
}
