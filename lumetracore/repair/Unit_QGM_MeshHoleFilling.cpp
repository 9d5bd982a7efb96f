/*
 * Closes a hole by building a small separate mesh over it and then copying that mesh's faces into
 * the target. BuildPatch lays down the loop's nodes and rim edges first and then turns the
 * triangulator's triangles into faces, so low patch indices equal loop positions. ApplyPatch
 * relies on this numbering to map rim nodes and edges back to the hole's own, adds the inner edges
 * to the target and finally the faces. Changing the mesh or the hole discards the patch, since its
 * numbering belongs to one loop only.
 */
#include "Unit_QGM_MeshHoleFilling.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_MeshHoleFilling";

// N must be an end of E: for a node that is not on the edge this answers node0 without notice.
TQGM_Node* OtherEnd(const TQGM_Edge* E, const TQGM_Node* N) { return E->node0 == N ? E->node1 : E->node0; }
bool HasFreeSlot(const TQGM_Edge* E) { return E->face0 == nullptr || E->face1 == nullptr; }

// Patch faces in rim-inward order: each face has at least two sides on the
// rim or on faces placed before it; after a face, its first suitable
// neighbour comes next. Uses the patch's face tags (left 0).
std::vector<TQGM_Face*> RimInwardOrder(TQGM_Mesh_Advanced& Patch) {
  const std::int32_t Count = Patch.GetFaceCount();
  // A side counts as free when it has no neighbour (the rim) or a neighbour already placed (tag
  // not 0). In a hexagon cut into a centre triangle and three ears, each ear has two rim sides and
  // can start; the centre has to wait until two ears are placed. The order is then ear, ear,
  // centre, ear.
  auto Placeable = [](const TQGM_Face* F) {
    std::int32_t Free = 0;
    for (const TQGM_Face* N : QGM_GetFaceNeighbours(F)) Free += (N == nullptr || N->tag != 0) ? 1 : 0;
    return Free >= 2;
  };
  std::vector<TQGM_Face*> Order;
  Order.reserve(static_cast<std::size_t>(Count));
  TQGM_Face* Last = nullptr;
  std::int32_t Valid = 0;
  for (std::int32_t i = 0; i < Count; ++i) Valid += QGM_IsFaceValid(Patch.GetFace(i)) ? 1 : 0;
  // The index scan restarts where no earlier face was left unplaceable.
  std::int32_t ScanStart = 0;
  while (static_cast<std::int32_t>(Order.size()) < Valid) {
    TQGM_Face* Next = nullptr;
    if (Last != nullptr) {
      // Placing a face frees a side only for its neighbours, so they are tried before the scan
      // over all faces.
      for (TQGM_Face* N : QGM_GetFaceNeighbours(Last)) {
        if (N != nullptr && N->tag == 0 && Placeable(N)) {
          Next = N;
          break;
        }
      }
    }
    if (Next == nullptr) {
      bool Skipped = false;
      for (std::int32_t i = ScanStart; i < Count && Next == nullptr; ++i) {
        TQGM_Face* F = Patch.GetFace(i);
        if (!QGM_IsFaceValid(F) || F->tag != 0) {
          // ScanStart moves only over an unbroken run of invalid or placed faces. Once an
          // unplaceable face was skipped it stays put, because that face may become placeable
          // later and must be seen again.
          if (!Skipped) ScanStart = i + 1;
          continue;
        }
        if (Placeable(F)) {
          Next = F;
        } else {
          Skipped = true;
        }
      }
    }
    // A patch over a loop without inner nodes has faces joined like a tree, so among the unplaced
    // ones there is one with at most one unplaced neighbour. A closed ring of unplaced faces would
    // have none and stops here.
    LUM_ASSERT(Next != nullptr, kModule);
    Next->tag = 1;
    Order.push_back(Next);
    Last = Next;
  }
  for (TQGM_Face* F : Order) F->tag = 0;
  return Order;
}

// Squared length of the diagonal of a box, in double.
double SquaredDiagonal(const double* Lower, const double* Upper) {
  double S = 0.0;
  for (std::size_t a = 0; a < 3; ++a) S += (Upper[a] - Lower[a]) * (Upper[a] - Lower[a]);
  return S;
}

// The power of two by which the hole is weighed: 1 for a model whose box
// diagonal is at least 1, else the one that brings it there (capped so that
// coordinates stay far from the single range). The model's box is only
// scanned for a hole smaller than 1 and only until it reaches 1.
float EnlargementFor(TQGM_Mesh_Advanced& Mesh, const TMeshHole& Hole) {
  // Starts as an inverted, infinite box. A hole without nodes leaves it so: the squared diagonal
  // is infinite, the face scan does not run and the factor is 1.
  double Lower[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double Upper[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  const auto Add = [&](const TQGM_Node* N) {
    const double P[3] = {N->x, N->y, N->z};
    for (std::size_t a = 0; a < 3; ++a) {
      // The argument order matters: with the coordinate second, a NaN loses the comparison and the
      // bound so far is kept.
      Lower[a] = std::min(Lower[a], P[a]);
      Upper[a] = std::max(Upper[a], P[a]);
    }
  };
  for (std::int32_t p = 0; p < Hole.NodeCount(); ++p) Add(Hole.GetNode(p)->node);
  for (std::int32_t i = 0; i < Mesh.GetFaceCount() && SquaredDiagonal(Lower, Upper) < 1.0; ++i) {
    const TQGM_Face* F = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    for (const TQGM_Node* N : QGM_GetFaceNodes(F)) Add(N);
  }
  const double Diagonal = std::sqrt(SquaredDiagonal(Lower, Upper));
  // A box without size can never be doubled up to 1, and an infinite one needs no enlarging; both
  // keep the factor 1.
  if (!(Diagonal > 0.0) || !std::isfinite(Diagonal)) return 1.0f;
  double Extent = 0.0;
  // The largest absolute coordinate, not the size, limits the factor: a tiny model far from the
  // origin would otherwise be scaled to huge coordinates.
  for (std::size_t a = 0; a < 3; ++a) Extent = std::max({Extent, std::fabs(Lower[a]), std::fabs(Upper[a])});
  // Doubling from 1 takes a diagonal of 0.3 over 0.6 to 1.2, which gives a factor of 4. A power of
  // two changes only the exponent of a coordinate, so scaling adds no rounding in the normal
  // range.
  float Factor = 1.0f;
  while (Diagonal * Factor < 1.0 && Extent * Factor < 1e30 && Factor < 0x1p100f) Factor *= 2.0f;
  return Factor;
}
}  // namespace

// Drops the hole too, so SetHole has to be called again after each SetMesh.
void TMeshHoleFilling::SetMesh(TQGM_Mesh_Advanced* Mesh) {
  _mesh = Mesh;
  _hole = nullptr;
  _patch.reset();
}

void TMeshHoleFilling::SetHole(TMeshHole* Hole) {
  _hole = Hole;
  _patch.reset();
}

void TMeshHoleFilling::BuildPatch(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  LUM_ASSERT(_mesh != nullptr, kModule);
  LUM_ASSERT(_hole != nullptr, kModule);
  _patch.reset();
  _patch = TQGM_Mesh_Advanced::Create();
  TQGM_Mesh_Advanced& Patch = *_patch;
  const std::int32_t N = _hole->NodeCount();
  for (std::int32_t p = 0; p < N; ++p) {
    const TQGM_Node* Source = _hole->GetNode(p)->node;
    TQGM_Node* Node = Patch.AddNode();
    // The patch keeps the unscaled coordinates; the enlargement is given to the triangulator
    // alone.
    Node->x = Source->x;
    Node->y = Source->y;
    Node->z = Source->z;
  }
  // The rim edges must come before any inner edge, as ApplyPatch takes the first patch edges for
  // the hole's own. The modulo closes the loop: with N = 5, edge 4 joins node 4 to node 0.
  for (std::int32_t p = 0; p < N; ++p) Patch.AddEdge(Patch.GetNode(p), Patch.GetNode((p + 1) % N));

  _triangulator.SetHole(_hole);
  _triangulator.SetEnlargement(EnlargementFor(*_mesh, *_hole));
  _triangulator.Triangulate(Progress, Cancel);

  for (std::int32_t t = 0; t < _triangulator.TriangleCount(); ++t) {
    const TMeshHoleTria::TTriangle& T = _triangulator.GetTriangle(t);
    TQGM_Edge* Sides[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Node* S = Patch.GetNode(T[static_cast<std::size_t>(k)]);
      TQGM_Node* E = Patch.GetNode(T[static_cast<std::size_t>((k + 1) % 3)]);
      TQGM_Edge* Chosen = nullptr;
      TQGM_NodeEdgeEntry* Entry = Patch.GetNodeEdges(S);
      LUM_ASSERT(Entry != nullptr, kModule);
      // Looks for an edge between S and E that can still take a face, so that neighbouring
      // triangles share it. In a loop of four with triangles (0, 1, 2) and (0, 2, 3), the first
      // finds rim edges 0 and 1 and adds the inner edge 2-0; the second finds that edge again from
      // node 0.
      for (; Entry != nullptr && Chosen == nullptr; Entry = Entry->next) {
        const TQGM_Edge* Candidate = Entry->edge;
        LUM_ASSERT(Candidate != nullptr, kModule);
        LUM_ASSERT(Candidate->node0 != nullptr && Candidate->node1 != nullptr, kModule);
        if (OtherEnd(Candidate, S) == E && HasFreeSlot(Candidate)) Chosen = Entry->edge;
      }
      if (Chosen == nullptr) Chosen = Patch.AddEdge(S, E);
      LUM_ASSERT(Chosen != nullptr, kModule);
      LUM_ASSERT(HasFreeSlot(Chosen), kModule);
      Sides[k] = Chosen;
    }
    const TQGM_Face* F = Patch.AddFace(Sides[0], Sides[1], Sides[2]);
    if (!QGM_IsFaceSane(F)) throw EGeneralException("patching mesh is not sane");
  }
  if (!Patch.IsTopologySane()) throw EGeneralException("patching mesh is not sane");
}

void TMeshHoleFilling::ApplyPatch(TFastIntegerList* NewFaceIds) {
  LUM_ASSERT(_mesh != nullptr && _hole != nullptr && _patch != nullptr, kModule);
  TQGM_Mesh_Advanced& Patch = *_patch;
  TQGM_Mesh_Advanced& Mesh = *_mesh;
  TQGM_MeshInformationHandler* Handler = Mesh.GetInformationHandler();
  const std::int32_t FaceCount = Patch.GetFaceCount();
  // RimInwardOrder reads a tag other than 0 as placed, so leftover tags would spoil both its count
  // and its order.
  for (std::int32_t i = 0; i < FaceCount; ++i) Patch.GetFace(i)->tag = 0;
  std::vector<TQGM_Face*> Order;
  // The order matters only for the records: InitNewFace is called right after each face is added,
  // when the faces placed before it are already in the target. Without a handler, index order will
  // do.
  if (Handler != nullptr) {
    Order = RimInwardOrder(Patch);
  } else {
    Order.reserve(static_cast<std::size_t>(FaceCount));
    for (std::int32_t i = 0; i < FaceCount; ++i) {
      if (QGM_IsFaceValid(Patch.GetFace(i))) Order.push_back(Patch.GetFace(i));
    }
  }
  if (!Patch.IsTopologySane()) throw EGeneralException("patching mesh is not sane!");

  std::vector<TQGM_Edge*> AddedEdges;
  // Frees the patch and deletes the added edges that no face uses (inner
  // edges of faces left out); the hole's own edges keep their faces.
  auto Finish = [&] {
    // Order points into the patch, so its faces must not be used after this.
    _patch.reset();
    for (TQGM_Edge* E : AddedEdges) {
      if (QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 0) Mesh.DeleteEdge(E);
    }
  };
  try {
    const std::int32_t NodeCount = Patch.GetNodeCount();
    std::vector<TQGM_Node*> NodeMap(static_cast<std::size_t>(NodeCount), nullptr);
    for (std::int32_t p = 0; p < NodeCount; ++p) {
      if (p < _hole->NodeCount()) {
        NodeMap[static_cast<std::size_t>(p)] = _hole->GetNode(p)->node;
      } else {
        const TQGM_Node* Source = Patch.GetNode(p);
        TQGM_Node* Node = Mesh.AddNode();
        Node->x = Source->x;
        Node->y = Source->y;
        Node->z = Source->z;
        NodeMap[static_cast<std::size_t>(p)] = Node;
      }
    }
    const std::int32_t EdgeCount = Patch.GetEdgeCount();
    std::vector<TQGM_Edge*> EdgeMap(static_cast<std::size_t>(EdgeCount), nullptr);
    for (std::int32_t e = 0; e < EdgeCount; ++e) {
      // Rim edges map to the hole's existing edges, which is what joins the new faces to the old
      // mesh. They never enter AddedEdges, so Finish cannot delete them.
      if (e < _hole->EdgeCount()) {
        EdgeMap[static_cast<std::size_t>(e)] = _hole->GetEdge(e)->edge;
        continue;
      }
      const TQGM_Edge* Source = Patch.GetEdge(e);
      LUM_ASSERT(QGM_IsEdgeValid(Source), kModule);
      TQGM_Node* A = NodeMap[static_cast<std::size_t>(Source->node0->tag)];
      TQGM_Node* B = NodeMap[static_cast<std::size_t>(Source->node1->tag)];
      // Two patch nodes can stand for one mesh node: if the loop passes a node at positions 1 and
      // 4, patch edge 1-4 would join it to itself. Its map entry stays null.
      if (A == B) continue;
      TQGM_Edge* Added = Mesh.AddEdge(A, B);
      AddedEdges.push_back(Added);
      EdgeMap[static_cast<std::size_t>(e)] = Added;
    }
    for (const TQGM_Face* F : Order) {
      LUM_ASSERT(QGM_IsFaceValid(F), kModule);
      TQGM_Edge* E[3];
      bool Complete = true;
      for (std::int32_t k = 0; k < 3; ++k) {
        E[k] = EdgeMap[static_cast<std::size_t>(QGM_GetFaceEdge(F, k)->index)];
        Complete = Complete && E[k] != nullptr;
      }
      // A face with a dropped edge is left out; its other inner edges may then have no face, and
      // Finish deletes those.
      if (!Complete) continue;
      TQGM_Face* Added = Mesh.AddFace(E[0], E[1], E[2]);
      if (!QGM_IsFaceSane(Added)) {
        // An insane face is not left in the target.
        Mesh.DeleteFace(Added);
        throw EGeneralException("mesh sanity failed while applying patch");
      }
      if (Handler != nullptr) Handler->InitNewFace(Added);
      if (NewFaceIds != nullptr) NewFaceIds->Add(Added->index);
    }
  } catch (...) {
    // Cleans up before passing the error on, so that a patch broken off halfway leaves none of its
    // unused inner edges in the target.
    Finish();
    throw;
  }
  Finish();
}
