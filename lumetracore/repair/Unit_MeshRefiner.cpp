/*
 * Refines a mesh by repeated edge splits driven by a priority queue. Refine fills the queue and
 * takes edges from it; SplitEdge changes the mesh and feeds new edges back, whatever their length,
 * so the length test in the loop decides when to end. Face tags carry the selection through the
 * splits, since faces made on the way have no bit of their own in it. Attributes follow by backing
 * up a face before it is deleted and interpolating its replacements from the backup.
 */
#include "Unit_MeshRefiner.h"

#include <memory>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_MeshRefiner";

// The pair holds the weights of corners 1 and 2; corner 0 has what remains to 1.
TQGM_BarycentricPosition CornerPosition(std::int32_t Corner) {
  if (Corner == 1) return {1.0f, 0.0f};
  if (Corner == 2) return {0.0f, 1.0f};
  return {0.0f, 0.0f};
}

// The midpoint of the face's edge from corner K to corner K + 1.
TQGM_BarycentricPosition EdgeMidPosition(std::int32_t K) {
  if (K == 0) return {0.5f, 0.0f};
  if (K == 1) return {0.5f, 0.5f};
  return {0.0f, 0.5f};
}
}  // namespace

TMeshRefiner::TMeshRefiner(TQGM_Mesh_Advanced* Mesh) : _mesh(Mesh) { LUM_ASSERT(Mesh != nullptr, kModule); }

float TMeshRefiner::EdgePriority(void* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  // Negation puts the longest edge first in a queue led by its smallest value: lengths 2 and 5
  // become -2 and -5.
  return -QGM_GetEdgeLength(static_cast<const TQGM_Edge*>(Edge));
}

void TMeshRefiner::Refine(float MaximumLength, TProgressHandler* Progress) {
  LUM_ASSERT(MaximumLength > 0.0f, kModule);
  TPriorityQueue Queue(&TMeshRefiner::EdgePriority);
  const std::int32_t FaceCount = _mesh->GetFaceCount();
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    _mesh->GetFace(i)->tag = FaceSelection == nullptr ? 1 : (FaceSelection->GetBit(static_cast<std::uint32_t>(i)) ? 1 : 0);
  }
  auto Tagged = [](const TQGM_Face* F) { return F != nullptr && F->tag != 0; };
  const std::int32_t EdgeCount = _mesh->GetEdgeCount();
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    TQGM_Edge* E = _mesh->GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    // Without a selection the face test is skipped, so an edge without faces can be queued as
    // well.
    if (FaceSelection != nullptr && !Tagged(E->face0) && !Tagged(E->face1)) continue;
    if (QGM_GetEdgeLength(E) >= MaximumLength) Queue.Insert(E, E->index);
  }
  const std::int32_t Initial = Queue.Count();
  std::int32_t Lowest = Initial;
  std::int32_t Reported = 0;
  while (Queue.Count() > 0) {
    auto* E = static_cast<TQGM_Edge*>(Queue.First());
    // The first edge is the longest, so once it is short enough the rest are too. With a maximum
    // of 1, an edge of 3 becomes two of 1.5 and then four of 0.75, which stay queued when the loop
    // ends.
    if (QGM_GetEdgeLength(E) < MaximumLength) break;
    // The entry goes before the split, because SplitEdge ends by deleting the edge the entry
    // refers to.
    Queue.Remove(E->index, true);
    if (QGM_IsEdgeValid(E)) SplitEdge(E, &Queue);
    // Splits also add entries, so the queue can grow. Progress counts new low points only and thus
    // never runs backward; Initial is at least 1 once the loop is entered.
    if (Progress != nullptr && Queue.Count() < Lowest) {
      Lowest = Queue.Count();
      const std::int32_t Percent =
          static_cast<std::int32_t>((static_cast<std::int64_t>(Initial - Lowest) * 100) / Initial);
      if (Percent != Reported) {
        Reported = Percent;
        Progress->SetProgress(Percent, "");
      }
    }
  }
}

void TMeshRefiner::SplitEdge(TQGM_Edge* Edge, TPriorityQueue* Queue) {
  LUM_ASSERT(Edge != nullptr, kModule);
  TQGM_Node* S = Edge->node0;
  TQGM_Node* T = Edge->node1;
  TQGM_Face* Faces[2] = {Edge->face0, Edge->face1};
  TQGM_Node* N = _mesh->AddNode();
  const TVector3f Mid = VectorScaled3f(VectorAdd3f(QGM_NodePosition(S), QGM_NodePosition(T)), 0.5f);
  N->x = Mid[0];
  N->y = Mid[1];
  N->z = Mid[2];
  TQGM_Edge* A = _mesh->AddEdge(S, N);
  TQGM_Edge* B = _mesh->AddEdge(T, N);
  if (Queue != nullptr) {
    Queue->Insert(A, A->index);
    Queue->Insert(B, B->index);
  }
  TQGM_MeshInformationHandler* Handler = _mesh->GetInformationHandler();
  for (TQGM_Face* F : Faces) {
    if (F == nullptr) continue;
    std::int32_t K = -1, PosA = -1;
    TQGM_Edge* EdgeA = nullptr;
    TQGM_Edge* EdgeB = nullptr;
    std::int32_t FoundA = 0, FoundB = 0;
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      if (E == Edge) {
        K = k;
      } else if (QGM_EdgeTouchesNode(E, S)) {
        EdgeA = E;
        PosA = k;
        ++FoundA;
      } else if (QGM_EdgeTouchesNode(E, T)) {
        EdgeB = E;
        ++FoundB;
      }
    }
    LUM_ASSERT(K >= 0 && FoundA == 1 && FoundB == 1, kModule);
    // True when the edge at S comes just before the split edge in the face's edge order. For
    // corners S, T, O the split edge is 0 and the edge O-S is 2, and (2 + 1) % 3 = 0. The two
    // branches below use this to keep the winding of the old face.
    const bool Follows = (PosA + 1) % 3 == K;
    const std::int32_t Tag = F->tag;
    const TQGM_FaceNodes Corners = QGM_GetFaceNodes(F);
    TQGM_Node* O = nullptr;
    std::int32_t Off = 0;
    for (TQGM_Node* C : Corners) {
      if (C != S && C != T) {
        O = C;
        ++Off;
      }
    }
    LUM_ASSERT(O != nullptr && Off == 1, kModule);
    std::unique_ptr<TQGM_MeshInformationBackupObject> Backup;
    // The backup and the corner positions have to be taken while the face still exists.
    if (Handler != nullptr) Backup.reset(Handler->BackupFace(F->index, 0));
    const TQGM_BarycentricPosition PO = CornerPosition(QGM_GetNodeIndexInFace(O, F));
    const TQGM_BarycentricPosition PS = CornerPosition(QGM_GetNodeIndexInFace(S, F));
    const TQGM_BarycentricPosition PT = CornerPosition(QGM_GetNodeIndexInFace(T, F));
    const TQGM_BarycentricPosition PM = EdgeMidPosition(K);
    _mesh->DeleteFace(F);
    TQGM_Edge* C = _mesh->AddEdge(O, N);
    if (Queue != nullptr && Tag == 1) Queue->Insert(C, C->index);
    TQGM_Face* G;
    TQGM_Face* H;
    if (!Follows) {
      G = _mesh->AddFace(C, A, EdgeA);
      H = _mesh->AddFace(EdgeB, B, C);
      if (Backup) {
        // The three positions follow the corner order of the new face, here O, N, S; a different
        // order would attach attributes to the wrong corners.
        Handler->SplitFace(G->index, Backup.get(), PO, PM, PS);
        Handler->SplitFace(H->index, Backup.get(), PO, PT, PM);
      }
    } else {
      G = _mesh->AddFace(EdgeA, A, C);
      H = _mesh->AddFace(C, B, EdgeB);
      if (Backup) {
        Handler->SplitFace(G->index, Backup.get(), PO, PS, PM);
        Handler->SplitFace(H->index, Backup.get(), PO, PM, PT);
      }
    }
    G->tag = Tag;
    H->tag = Tag;
  }
  // The old edge goes last, after the loop has removed the faces that used it.
  _mesh->DeleteEdge(Edge);
}
