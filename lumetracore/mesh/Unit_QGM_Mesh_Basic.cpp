#include "Unit_QGM_Mesh_Basic.h"

#include <nettle/md5.h>

#include <cmath>
#include <cstring>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_QGM_Mesh_Basic";

template <typename TRecord>
TRecord* BlockRecord(const std::vector<std::unique_ptr<TRecord[]>>& Blocks, std::int32_t Count, std::int32_t Index) {
  if (Index < 0 || Index >= Count) throw EGeneralException("invalid array index");
  return &Blocks[static_cast<std::size_t>(Index / TQGM_BasicMesh::kBlockSize)][Index % TQGM_BasicMesh::kBlockSize];
}

// The next record (zeroed when its block is new), count + 1.
template <typename TRecord>
TRecord* NextRecord(std::vector<std::unique_ptr<TRecord[]>>& Blocks, std::int32_t& Count) {
  if (Count >= static_cast<std::int32_t>(Blocks.size()) * TQGM_BasicMesh::kBlockSize) {
    Blocks.emplace_back(new TRecord[TQGM_BasicMesh::kBlockSize]());
  }
  const std::int32_t Index = Count++;
  return &Blocks[static_cast<std::size_t>(Index / TQGM_BasicMesh::kBlockSize)][Index % TQGM_BasicMesh::kBlockSize];
}

// round(100000 x) in single precision, ties to even, low 32 bits of the
// int64 value; NaN and values outside the int64 range give INT32_MIN.
std::int32_t HashCoordinate(float X) {
  const float Scaled = std::nearbyint(X * 100000.0f);
  if (!(Scaled >= -9.223372036854775808e18f && Scaled < 9.223372036854775808e18f)) return INT32_MIN;
  const auto Wide = static_cast<std::int64_t>(Scaled);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(Wide)));
}

// Face is on the ring around a node when it passes the filter.
bool FaceUsable(const TQGM_Face* F, bool OnlyTagged, std::int32_t Tag) {
  return F != nullptr && (!OnlyTagged || F->tag == Tag);
}

// Whether f and n, two faces of edge E, run it in opposite directions.
bool ConsistentAt(const TQGM_Face* F, const TQGM_Face* N, const TQGM_Edge* E) {
  return QGM_NextEdgeTouches(F, E, E->node0) == QGM_NextEdgeTouches(N, E, E->node1);
}

TQGM_Face* OtherFace(const TQGM_Edge* E, const TQGM_Face* F) { return E->face0 == F ? E->face1 : E->face0; }

// Visit(edge, other face) for each edge of F that has exactly two faces.
template <typename TVisit>
void ForEachTwoFaceNeighbour(TQGM_Face* F, TVisit Visit) {
  for (std::int32_t k = 0; k < 3; ++k) {
    const TQGM_Edge* E = QGM_GetFaceEdge(F, k);
    if (QGM_GetEdgeFaceCount(E) == 2) Visit(E, OtherFace(E, F));
  }
}
}  // namespace

TQGM_BasicMesh::TQGM_BasicMesh() = default;
TQGM_BasicMesh::~TQGM_BasicMesh() = default;

std::unique_ptr<TQGM_BasicMesh> TQGM_BasicMesh::CreateFromMesh(TQGM_VirtualMesh* Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  Mesh->AddMesh(Source, nullptr, false, false);
  return Mesh;
}

std::unique_ptr<TQGM_BasicMesh> TQGM_BasicMesh::CreateExactCopy(TQGM_VirtualMesh* Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  const std::int32_t NodeCount = Source->GetNodeCount();
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    const TQGM_Node* S = Source->GetNode(i);
    TQGM_Node* N = Mesh->AddNode();
    N->x = S->x;
    N->y = S->y;
    N->z = S->z;
    LUM_ASSERT(S->tag == N->tag, kModule);
  }
  const std::int32_t EdgeCount = Source->GetEdgeCount();
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    const TQGM_Edge* S = Source->GetEdge(i);
    TQGM_Edge* E = nullptr;
    if (QGM_IsEdgeValid(S)) {
      E = Mesh->AddEdge(Mesh->GetNode(S->node0->tag), Mesh->GetNode(S->node1->tag));
    } else {
      E = Mesh->AllocEdge();
      E->node0 = QGM_DeletedNode();
      E->node1 = QGM_DeletedNode();
    }
    E->tag = S->tag;
    LUM_ASSERT(E->index == S->index, kModule);
  }
  TQGM_MeshInformationHandler* Handler = Mesh->GetOrCreateInformationHandler();
  TQGM_MeshInformationHandler* SourceHandler = Source->GetInformationHandler();
  if (SourceHandler != nullptr) Handler->AppendFrom(SourceHandler, 0);
  const std::int32_t FaceCount = Source->GetFaceCount();
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    const TQGM_Face* S = Source->GetFace(i);
    TQGM_Face* F = nullptr;
    if (QGM_IsFaceValid(S)) {
      F = Mesh->AddFace(Mesh->GetEdge(S->edge0->index), Mesh->GetEdge(S->edge1->index),
                        Mesh->GetEdge(S->edge2->index));
      if (SourceHandler != nullptr) Handler->CopyFace(F->index, SourceHandler, S->index);
    } else {
      F = Mesh->AllocFace();
      F->edge0 = QGM_DeletedEdge();
      F->edge1 = QGM_DeletedEdge();
      F->edge2 = QGM_DeletedEdge();
    }
    F->tag = S->tag;
    LUM_ASSERT(F->index == S->index, kModule);
  }
  return Mesh;
}

// ---------------------------------------------------------------------------
// Record store

TQGM_Node* TQGM_BasicMesh::GetNode(std::int32_t Index) { return BlockRecord(_nodeBlocks, _nodeCount, Index); }
TQGM_Edge* TQGM_BasicMesh::GetEdge(std::int32_t Index) { return BlockRecord(_edgeBlocks, _edgeCount, Index); }
TQGM_Face* TQGM_BasicMesh::GetFace(std::int32_t Index) { return BlockRecord(_faceBlocks, _faceCount, Index); }

TQGM_Node* TQGM_BasicMesh::AddNode() {
  TQGM_Node* N = NextRecord(_nodeBlocks, _nodeCount);
  *N = TQGM_Node{0.0f, 0.0f, 0.0f, _nodeCount - 1};
  return N;
}

TQGM_Edge* TQGM_BasicMesh::AllocEdge() {
  TQGM_Edge* E = NextRecord(_edgeBlocks, _edgeCount);
  *E = TQGM_Edge{nullptr, nullptr, _edgeCount - 1, nullptr, nullptr, 0};
  return E;
}

TQGM_Edge* TQGM_BasicMesh::AddEdge(TQGM_Node* Node0, TQGM_Node* Node1) {
  LUM_ASSERT(Node0 != nullptr && Node1 != nullptr, kModule);
  TQGM_Edge* E = AllocEdge();
  E->node0 = Node0;
  E->node1 = Node1;
  return E;
}

TQGM_Face* TQGM_BasicMesh::AllocFace() {
  TQGM_Face* F = NextRecord(_faceBlocks, _faceCount);
  *F = TQGM_Face{nullptr, nullptr, nullptr, 0, _faceCount - 1};
  if (_handler) _handler->SetFaceCount(_faceCount);
  _modified = true;
  return F;
}

TQGM_Face* TQGM_BasicMesh::AddFace(TQGM_Edge* Edge0, TQGM_Edge* Edge1, TQGM_Edge* Edge2) {
  LUM_ASSERT(Edge0 != nullptr && Edge1 != nullptr && Edge2 != nullptr, kModule);
  TQGM_Face* F = AllocFace();
  F->edge0 = Edge0;
  F->edge1 = Edge1;
  F->edge2 = Edge2;
  LinkFaceToEdge(F, Edge0);
  LinkFaceToEdge(F, Edge1);
  LinkFaceToEdge(F, Edge2);
  return F;
}

void TQGM_BasicMesh::LinkFaceToEdge(TQGM_Face* Face, TQGM_Edge* Edge) {
  LUM_ASSERT(Face != nullptr && Edge != nullptr, kModule);
  LUM_ASSERT(Edge->face0 == nullptr || Edge->face1 == nullptr, kModule);
  if (Edge->face0 == nullptr) {
    Edge->face0 = Face;
  } else {
    Edge->face1 = Face;
  }
  _modified = true;
}

void TQGM_BasicMesh::UnlinkFaceFromEdge(TQGM_Face* Face, TQGM_Edge* Edge) {
  LUM_ASSERT(Face != nullptr && Edge != nullptr, kModule);
  if (Edge->face0 == Face) Edge->face0 = nullptr;
  if (Edge->face1 == Face) Edge->face1 = nullptr;
  _modified = true;
}

void TQGM_BasicMesh::SaveToStream(TStream*, const TMMatrix*) {
  throw EGeneralException("TQGM_BasicMesh: the native mesh stream is not available");
}

void TQGM_BasicMesh::SaveToQCMStream(TStream*, bool, const TMMatrix*) {
  throw EGeneralException("TQGM_BasicMesh: the QCM stream is not available");
}

void TQGM_BasicMesh::SaveToSTLStream(TSTLWriter*, const TMMatrix*, const TProgressEvent&, bool) {
  throw EGeneralException("TQGM_BasicMesh: the STL writer is not available");
}

void TQGM_BasicMesh::CalcGeometryHash(unsigned char (&Digest)[16]) {
  std::memset(Digest, 0, sizeof(Digest));
  if (_faceBlocks.empty()) return;
  md5_ctx Context;
  md5_init(&Context);
  for (std::int32_t i = 0; i < _edgeCount; ++i) {
    const TQGM_Edge* E = GetEdge(i);
    std::int32_t Values[6];
    std::int32_t k = 0;
    for (const TQGM_Node* N : {E->node0, E->node1}) {
      Values[k++] = HashCoordinate(N->x);
      Values[k++] = HashCoordinate(N->y);
      Values[k++] = HashCoordinate(N->z);
    }
    unsigned char Bytes[sizeof(Values)];
    std::memcpy(Bytes, Values, sizeof(Values));  // memory order is little-endian here
    md5_update(&Context, sizeof(Bytes), Bytes);
  }
  md5_digest(&Context, MD5_DIGEST_SIZE, Digest);
}

// ---------------------------------------------------------------------------
// Information

TQGM_MeshInformation* TQGM_BasicMesh::GetInformation(std::int32_t Kind) {
  return _handler ? _handler->GetInformation(Kind) : nullptr;
}

TQGM_MeshInformationHandler* TQGM_BasicMesh::GetOrCreateInformationHandler() {
  if (!_handler) _handler = std::make_unique<TQGM_MeshInformationHandler>();
  return _handler.get();
}

void TQGM_BasicMesh::FreeInformationHandler() { _handler.reset(); }

void TQGM_BasicMesh::AddInformation(TQGM_MeshInformation* Information) {
  LUM_ASSERT(Information != nullptr, kModule);
  GetOrCreateInformationHandler()->AddInformation(Information);
}

// ---------------------------------------------------------------------------
// Shells

std::int32_t TQGM_BasicMesh::GetShellCount() {
  if (_shells.empty() || _modified) FindShells();
  return static_cast<std::int32_t>(_shells.size());
}

TQGM_Face* TQGM_BasicMesh::GetShellSeedFace(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < static_cast<std::int32_t>(_shells.size()), kModule);
  return _shells[static_cast<std::size_t>(Index)];
}

void TQGM_BasicMesh::FindShells() {
  _shells.clear();
  SetAllFaceTags(0);
  std::vector<TQGM_Face*> Stack;
  for (std::int32_t i = 0; i < _faceCount; ++i) {
    TQGM_Face* Seed = GetFace(i);
    if (!QGM_IsFaceValid(Seed) || Seed->tag != 0) continue;
    _shells.push_back(Seed);
    const std::int32_t K = static_cast<std::int32_t>(_shells.size());
    const std::int32_t ClassA = 2 * K - 1;
    const std::int32_t ClassB = 2 * K;
    Stack.push_back(Seed);
    while (!Stack.empty()) {
      TQGM_Face* F = Stack.back();
      Stack.pop_back();
      if (F->tag != 0) continue;
      if (F == Seed) F->tag = ClassA;
      ForEachTwoFaceNeighbour(F, [&](const TQGM_Edge* E, TQGM_Face* N) {
        if (N->tag == 0) {
          Stack.push_back(N);
        } else if (F->tag == 0) {
          F->tag = ConsistentAt(F, N, E) ? N->tag : (N->tag == ClassA ? ClassB : ClassA);
        }
      });
    }
  }
  _modified = false;
}

// ---------------------------------------------------------------------------
// Holes and border loops

std::unique_ptr<TMeshHoleList> TQGM_BasicMesh::FindHoles(const TCancelQuery& Cancel) {
  for (std::int32_t i = 0; i < _edgeCount; ++i) {
    TQGM_Edge* E = GetEdge(i);
    if (QGM_IsEdgeValid(E)) E->tag = QGM_GetEdgeFaceCount(E) == 1 ? 0 : -1;
  }
  RaiseIfCancelled(Cancel);
  return TraceLoops(nullptr, 0, 1, false, 0, &Cancel);
}

std::unique_ptr<TMeshHoleList> TQGM_BasicMesh::TraceTaggedBorderLoops(std::int32_t Value,
                                                                      const std::vector<TQGM_Edge*>& Edges) {
  for (TQGM_Edge* E : Edges) {
    LUM_ASSERT(E != nullptr, kModule);
    E->tag = 2 * Value;
  }
  return TraceLoops(&Edges, 2 * Value, 2 * Value + 1, true, Value, nullptr);
}

std::unique_ptr<TMeshHoleList> TQGM_BasicMesh::TraceLoops(const std::vector<TQGM_Edge*>* Edges,
                                                          std::int32_t StartTag, std::int32_t DoneTag,
                                                          bool OnlyTagged, std::int32_t FaceTag,
                                                          const TCancelQuery* Cancel) {
  auto Holes = std::make_unique<TMeshHoleList>();
  std::int32_t Steps = 0;
  // A rotation around one node never passes more faces than the mesh has.
  const std::int64_t RotationLimit = 2 * static_cast<std::int64_t>(_faceCount) + 4;
  const std::int32_t Count = Edges != nullptr ? static_cast<std::int32_t>(Edges->size()) : _edgeCount;
  for (std::int32_t i = 0; i < Count; ++i) {
    if (Cancel != nullptr && i % 100 == 0) RaiseIfCancelled(*Cancel);
    TQGM_Edge* Start = Edges != nullptr ? (*Edges)[static_cast<std::size_t>(i)] : GetEdge(i);
    if (!QGM_IsEdgeValid(Start) || Start->tag != StartTag) continue;
    TQGM_Face* F = FaceUsable(Start->face1, OnlyTagged, FaceTag) ? Start->face1 : Start->face0;
    LUM_ASSERT(FaceUsable(F, OnlyTagged, FaceTag), kModule);
    TQGM_Node* Cur = QGM_NextEdgeTouches(F, Start, Start->node0) ? Start->node1 : Start->node0;
    TMeshHole* Hole = Holes->AddHole();
    TMeshHoleEdge* Previous = nullptr;
    TQGM_Edge* Current = Start;
    for (;;) {
      // Rotate around Cur to the next border edge that is still open.
      const TQGM_Face* Left = nullptr;
      std::int64_t Rotation = 0;
      do {
        TQGM_Face* Next = nullptr;
        for (TQGM_Face* Candidate : {Current->face0, Current->face1}) {
          if (Next == nullptr && Candidate != Left && FaceUsable(Candidate, OnlyTagged, FaceTag)) Next = Candidate;
        }
        LUM_ASSERT(Next != nullptr, kModule);
        TQGM_Edge* Other = nullptr;
        for (std::int32_t k = 0; k < 3 && Other == nullptr; ++k) {
          TQGM_Edge* E = QGM_GetFaceEdge(Next, k);
          if (E != Current && QGM_EdgeTouchesNode(E, Cur)) Other = E;
        }
        LUM_ASSERT(Other != nullptr, kModule);
        Left = Next;
        Current = Other;
        if (++Steps > 10000) {
          Steps = 0;
          if (Cancel != nullptr) RaiseIfCancelled(*Cancel);
        }
        if (++Rotation > RotationLimit) throw EGeneralException("mesh border walk does not end");
      } while (Current->tag != StartTag);
      TMeshHoleNode* NodeRecord = Hole->AddNode();
      NodeRecord->node = Cur;
      TMeshHoleEdge* EdgeRecord = Hole->AddEdge();
      EdgeRecord->edge = Current;
      EdgeRecord->start = NodeRecord;
      if (Previous != nullptr) Previous->end = NodeRecord;
      Previous = EdgeRecord;
      Current->tag = DoneTag;
      Cur = Current->node0 == Cur ? Current->node1 : Current->node0;
      if (Current == Start) break;
    }
    Previous->end = Hole->GetNode(0);
  }
  return Holes;
}

// ---------------------------------------------------------------------------
// Orientation

void TQGM_BasicMesh::InvertFace(TQGM_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  QGM_InvertFaceRecord(Face, GetOrCreateInformationHandler());
  _modified = true;
}

void TQGM_BasicMesh::OrientFacesConsistently(const TPackedBitArray* Selection) {
  SetAllFaceTags(0);
  std::vector<TQGM_Face*> Stack;
  for (std::int32_t i = 0; i < _faceCount; ++i) {
    TQGM_Face* Seed = GetFace(i);
    if (!QGM_IsFaceValid(Seed) || Seed->tag != 0) continue;
    float Areas[3] = {0.0f, 0.0f, 0.0f};
    bool Consistent = true;
    Stack.push_back(Seed);
    while (!Stack.empty()) {
      TQGM_Face* F = Stack.back();
      Stack.pop_back();
      if (F->tag != 0) continue;
      if (F == Seed) {
        F->tag = 1;
        Areas[1] += QGM_GetFaceArea(F);
      }
      ForEachTwoFaceNeighbour(F, [&](const TQGM_Edge* E, TQGM_Face* N) {
        if (N->tag == 0) {
          Stack.push_back(N);
          return;
        }
        const std::int32_t Demanded = ConsistentAt(F, N, E) ? N->tag : 3 - N->tag;
        if (F->tag == 0) {
          F->tag = Demanded;
          Areas[Demanded] += QGM_GetFaceArea(F);
        } else if (F->tag != Demanded) {
          Consistent = false;
        }
      });
    }
    if (!Consistent) continue;
    const std::int32_t Flip = Areas[1] < Areas[2] ? 1 : 2;
    Stack.push_back(Seed);
    while (!Stack.empty()) {
      TQGM_Face* F = Stack.back();
      Stack.pop_back();
      if (F->tag >= 3) continue;
      if (F->tag == Flip && (Selection == nullptr || Selection->GetBit(static_cast<std::uint32_t>(F->index)))) {
        InvertFace(F);
      }
      F->tag = 3;
      ForEachTwoFaceNeighbour(F, [&](const TQGM_Edge*, TQGM_Face* N) {
        if (N->tag < 3) Stack.push_back(N);
      });
    }
  }
}

void TQGM_BasicMesh::JoinFacesAtCommonEdge(TQGM_Face* A, TQGM_Face* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kModule);
  TQGM_Edge* EA = nullptr;
  TQGM_Edge* EB = nullptr;
  for (std::int32_t i = 0; i < 3; ++i) {
    for (std::int32_t j = 0; j < 3; ++j) {
      TQGM_Edge* X = QGM_GetFaceEdge(A, i);
      TQGM_Edge* Y = QGM_GetFaceEdge(B, j);
      if (QGM_EdgesShareNodes(X, Y) && QGM_GetEdgeFaceCount(X) == 1 && QGM_GetEdgeFaceCount(Y) == 1) {
        EA = X;
        EB = Y;
      }
    }
  }
  if (EA == nullptr || EA == EB || QGM_GetEdgeFaceCount(EA) != 1) return;
  UnlinkFaceFromEdge(B, EB);
  LinkFaceToEdge(B, EA);
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(B, k) == EB) {
      QGM_SetFaceEdge(B, k, EA);
      break;
    }
  }
  if (QGM_GetEdgeFaceCount(EB) == 0) {
    EB->node0 = QGM_DeletedNode();
    EB->node1 = QGM_DeletedNode();
  }
}

void TQGM_BasicMesh::CopyTaggedFacesTo(TQGM_VirtualMesh* Target, std::int32_t Value, const TMMatrix* Matrix) {
  LUM_ASSERT(Target != nullptr, kModule);
  if (_handler) Target->GetOrCreateInformationHandler()->AppendFrom(_handler.get(), Target->GetFaceCount());
  std::vector<TQGM_Node*> Nodes(static_cast<std::size_t>(_nodeCount), nullptr);
  std::vector<TQGM_Edge*> EdgeMap(static_cast<std::size_t>(_edgeCount), nullptr);
  auto MapNode = [&](const TQGM_Node* N) {
    if (N->tag < 0 || N->tag >= _nodeCount) throw EGeneralException("CopyTaggedFacesTo: a node tag is not a node index");
    TQGM_Node*& Mapped = Nodes[static_cast<std::size_t>(N->tag)];
    if (Mapped == nullptr) {
      Mapped = Target->AddNode();
      TVector3f P = QGM_NodePosition(N);
      if (Matrix != nullptr) Matrix->TransformPoint(P[0], P[1], P[2]);
      Mapped->x = P[0];
      Mapped->y = P[1];
      Mapped->z = P[2];
    }
    return Mapped;
  };
  for (std::int32_t i = 0; i < _faceCount; ++i) {
    const TQGM_Face* F = GetFace(i);
    if (F->tag != Value || !QGM_IsFaceValid(F)) continue;
    TQGM_Edge* Mapped[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      TQGM_Edge*& Copy = EdgeMap[static_cast<std::size_t>(E->index)];
      if (Copy == nullptr) {
        TQGM_Node* N0 = MapNode(E->node0);
        TQGM_Node* N1 = MapNode(E->node1);
        Copy = Target->AddEdge(N0, N1);
        Copy->tag = E->index;
      }
      Mapped[k] = Copy;
    }
    TQGM_Face* NewFace = Target->AddFace(Mapped[0], Mapped[1], Mapped[2]);
    NewFace->tag = F->index;
    if (_handler) Target->GetInformationHandler()->CopyFace(NewFace->index, _handler.get(), F->index);
  }
}

std::int64_t TQGM_BasicMesh::GetMemorySize() const {
  return static_cast<std::int64_t>(kBlockSize) *
         (static_cast<std::int64_t>(_nodeBlocks.size()) * static_cast<std::int64_t>(sizeof(TQGM_Node)) +
          static_cast<std::int64_t>(_edgeBlocks.size()) * static_cast<std::int64_t>(sizeof(TQGM_Edge)) +
          static_cast<std::int64_t>(_faceBlocks.size()) * static_cast<std::int64_t>(sizeof(TQGM_Face)));
}
