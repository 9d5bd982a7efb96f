/*
 * Stores a triangle mesh as node, edge and face records that refer to each other by pointer, and
 * copies, analyses, orients and serialises it. A node carries its own index in tag, and an edge
 * has two face slots, so a node pair with more adjoining faces needs several edge records. Deleted
 * edges and faces stay in place and point at marker records. Edge and face tags are shared scratch
 * space: loop tracing, shell search and orientation overwrite them. Linking, unlinking or
 * inverting faces sets _modified, which makes GetShellCount search again. QCM files hold corner
 * nodes, from which the reader rebuilds the edges.
 */
#include "Unit_QGM_Mesh_Basic.h"

#include <nettle/md5.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_PortableZLib.h"
#include "Unit_QGM_MeshInformation_Displacement.h"
#include "Unit_QGM_MeshInformation_NodeColor.h"
#include "Unit_QGM_MeshInformation_TexCoords.h"
#include "Unit_QGM_MeshBuilder.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_QGM_STL.h"

namespace {
constexpr const char* kModule = "Unit_QGM_Mesh_Basic";

template <typename TRecord>
TRecord* BlockRecord(const std::vector<std::unique_ptr<TRecord[]>>& Blocks, std::int32_t Count, std::int32_t Index) {
  // Count is the number of records in use, not the capacity, so an index into the unused tail of
  // the last block is refused as well.
  if (Index < 0 || Index >= Count) throw EGeneralException("invalid array index");
  return &Blocks[static_cast<std::size_t>(Index / TQGM_BasicMesh::kBlockSize)][Index % TQGM_BasicMesh::kBlockSize];
}

// The next record (zeroed when its block is new), count + 1.
template <typename TRecord>
TRecord* NextRecord(std::vector<std::unique_ptr<TRecord[]>>& Blocks, std::int32_t& Count) {
  // Growing adds a block and leaves the existing ones where they are. The node, edge and face
  // pointers held in other records therefore stay valid while the mesh grows.
  if (Count >= static_cast<std::int32_t>(Blocks.size()) * TQGM_BasicMesh::kBlockSize) {
    Blocks.emplace_back(new TRecord[TQGM_BasicMesh::kBlockSize]());
  }
  // Count is already incremented on return, which is why callers take Count - 1 as the index of
  // the record they just received.
  const std::int32_t Index = Count++;
  return &Blocks[static_cast<std::size_t>(Index / TQGM_BasicMesh::kBlockSize)][Index % TQGM_BasicMesh::kBlockSize];
}

// round(100000 x) in single precision, ties to even, low 32 bits of the
// int64 value; NaN and values outside the int64 range give INT32_MIN.
std::int32_t HashCoordinate(float X) {
  const float Scaled = std::nearbyint(X * 100000.0f);
  // The negated comparison also catches NaN, for which both tests are false. The check has to come
  // before the cast, because converting an out-of-range float to an integer is undefined.
  if (!(Scaled >= -9.223372036854775808e18f && Scaled < 9.223372036854775808e18f)) return INT32_MIN;
  const auto Wide = static_cast<std::int64_t>(Scaled);
  // Going through unsigned types wraps instead of clamping. For example X = 30000 gives
  // 3000000000, which is stored as -1294967296.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(Wide)));
}

// Face is on the ring around a node when it passes the filter.
bool FaceUsable(const TQGM_Face* F, bool OnlyTagged, std::int32_t Tag) {
  return F != nullptr && (!OnlyTagged || F->tag == Tag);
}

// Whether f and n, two faces of edge E, run it in opposite directions.
bool ConsistentAt(const TQGM_Face* F, const TQGM_Face* N, const TQGM_Edge* E) {
  // The first call asks whether F leaves E at node0, the second whether N leaves it at node1. Both
  // true means F runs node1 to node0 and N the other way; both false means the reverse. In either
  // case the directions are opposite, as two faces with matching orientation require.
  return QGM_NextEdgeTouches(F, E, E->node0) == QGM_NextEdgeTouches(N, E, E->node1);
}

// F must be one of the two faces of E. A face that is not on E would get face0 back without any
// error.
TQGM_Face* OtherFace(const TQGM_Edge* E, const TQGM_Face* F) { return E->face0 == F ? E->face1 : E->face0; }

// Visit(edge, other face) for each edge of F that has exactly two faces.
template <typename TVisit>
void ForEachTwoFaceNeighbour(TQGM_Face* F, TVisit Visit) {
  for (std::int32_t k = 0; k < 3; ++k) {
    const TQGM_Edge* E = QGM_GetFaceEdge(F, k);
    // Border edges are skipped, so walks built on this visitor stop at them. Faces that meet at a
    // node pair through different edge records are not neighbours here either.
    if (QGM_GetEdgeFaceCount(E) == 2) Visit(E, OtherFace(E, F));
  }
}
}  // namespace

TQGM_BasicMesh::TQGM_BasicMesh() = default;
TQGM_BasicMesh::~TQGM_BasicMesh() = default;

// Makes a compacted copy: deleted edges and faces and nodes without a valid edge are left out, so
// indices can change. CreateExactCopy is the variant that keeps them. A basic mesh, or the one
// inside an advanced mesh, takes the direct record copy; other sources go through AddMesh.
std::unique_ptr<TQGM_BasicMesh> TQGM_BasicMesh::CreateFromMesh(TQGM_VirtualMesh* Source) {
  LUM_ASSERT(Source != nullptr, kModule);
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  TQGM_BasicMesh* Store = dynamic_cast<TQGM_BasicMesh*>(Source);
  if (auto* Advanced = dynamic_cast<TQGM_Mesh_Advanced*>(Source)) Store = Advanced->GetBasicMesh();
  if (Store != nullptr) {
    Mesh->CopyValidRecordsFrom(*Store);
  } else {
    Mesh->AddMesh(Source, nullptr, false, false);
  }
  return Mesh;
}

// The records AddMesh(Source, nullptr, false, false) makes in an empty mesh,
// in the same order with the same fields, without the per-record calls.
void TQGM_BasicMesh::CopyValidRecordsFrom(TQGM_BasicMesh& Source) {
  // The copy relies on starting empty: new indices count from 0, and the shortcut in CopyOf treats
  // a source edge index as an index into this mesh.
  LUM_ASSERT(_nodeCount == 0 && _edgeCount == 0 && _faceCount == 0, kModule);
  auto At = [](auto& Blocks, std::int32_t Index) {
    return &Blocks[static_cast<std::size_t>(Index / kBlockSize)][Index % kBlockSize];
  };
  const std::int32_t NodeCount = Source._nodeCount;
  const std::int32_t EdgeCount = Source._edgeCount;
  const std::int32_t FaceCount = Source._faceCount;
  // The end node tags of each valid edge, read once (-1 for a deleted edge).
  std::vector<std::array<std::int32_t, 2>> Ends(static_cast<std::size_t>(EdgeCount));
  // This table has two uses in turn. The edge pass marks referenced nodes with 1, then the node
  // pass replaces each mark by the new node index, or by -1 for a node that is dropped.
  std::vector<std::int32_t> NodeMap(static_cast<std::size_t>(NodeCount), 0);
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    const TQGM_Edge* E = At(Source._edgeBlocks, i);
    std::array<std::int32_t, 2>& End = Ends[static_cast<std::size_t>(i)];
    End = {-1, -1};
    if (!QGM_IsEdgeValid(E)) continue;
    // A prefetch does not fault on a bad address, so the edge ahead needs no validity check here.
    if (i + 16 < EdgeCount) {
      const TQGM_Edge* Ahead = At(Source._edgeBlocks, i + 16);
      __builtin_prefetch(Ahead->node0);
      __builtin_prefetch(Ahead->node1);
    }
    for (std::int32_t k = 0; k < 2; ++k) {
      const TQGM_Node* N = k == 0 ? E->node0 : E->node1;
      // The tag serves as an index into NodeMap, so it is checked before the first write through
      // it.
      if (N->tag < 0 || N->tag >= NodeCount) {
        throw EGeneralException("AddMesh: a node tag of the source mesh is not a node index");
      }
      NodeMap[static_cast<std::size_t>(N->tag)] = 1;
      End[static_cast<std::size_t>(k)] = N->tag;
    }
  }
  _nodeBlocks.reserve(static_cast<std::size_t>(NodeCount / kBlockSize + 1));
  // Used nodes keep their relative order and close up over the gaps. If nodes 0, 2 and 3 of four
  // are used, the map becomes 0, -1, 1, 2.
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    std::int32_t& Entry = NodeMap[static_cast<std::size_t>(i)];
    if (Entry < 1) {
      Entry = -1;
      continue;
    }
    const TQGM_Node* S = At(Source._nodeBlocks, i);
    TQGM_Node* N = NextRecord(_nodeBlocks, _nodeCount);
    *N = TQGM_Node{S->x, S->y, S->z, _nodeCount - 1};
    Entry = N->tag;
  }
  std::vector<TQGM_Edge*> EdgeMap(static_cast<std::size_t>(EdgeCount), nullptr);
  _edgeBlocks.reserve(static_cast<std::size_t>(EdgeCount / kBlockSize + 1));
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    const std::array<std::int32_t, 2>& End = Ends[static_cast<std::size_t>(i)];
    // Both ends are set together in the first pass, so testing one of them is enough to recognise
    // a deleted edge.
    if (End[0] < 0) continue;
    // The face slots start empty and are filled by the face loop below. Copying the source
    // pointers would tie this mesh to the faces of the other one.
    TQGM_Edge* E = NextRecord(_edgeBlocks, _edgeCount);
    *E = TQGM_Edge{At(_nodeBlocks, NodeMap[static_cast<std::size_t>(End[0])]),
                   At(_nodeBlocks, NodeMap[static_cast<std::size_t>(End[1])]), _edgeCount - 1, nullptr, nullptr, 0};
    EdgeMap[static_cast<std::size_t>(i)] = E;
  }
  // Swapping with an empty vector gives the memory back before the faces are allocated, which
  // clear() would not do.
  std::vector<std::array<std::int32_t, 2>>().swap(Ends);
  // The handler must exist before the first AllocFace, which passes the growing face count on to
  // it. CopyFace below then finds the new face already counted.
  TQGM_MeshInformationHandler* Handler = GetOrCreateInformationHandler();
  TQGM_MeshInformationHandler* SourceHandler = Source.GetInformationHandler();
  if (SourceHandler != nullptr) Handler->AppendFrom(SourceHandler, 0);
  _faceBlocks.reserve(static_cast<std::size_t>(FaceCount / kBlockSize + 1));
  // Without deleted edges the copy of edge i is edge i.
  const bool SameEdgeIndices = _edgeCount == EdgeCount;
  auto CopyOf = [&](std::int32_t Index) {
    return SameEdgeIndices ? At(_edgeBlocks, Index) : EdgeMap[static_cast<std::size_t>(Index)];
  };
  // The edge records are reached in face order, far apart: the source edges
  // of a face some way ahead and their copies nearer ahead are prefetched.
  constexpr std::int32_t kEdgesAhead = 32, kCopiesAhead = 16;
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    if (i + kEdgesAhead < FaceCount) {
      const TQGM_Face* Ahead = At(Source._faceBlocks, i + kEdgesAhead);
      if (QGM_IsFaceValid(Ahead)) {
        for (std::int32_t k = 0; k < 3; ++k) __builtin_prefetch(QGM_GetFaceEdge(Ahead, k));
      }
    }
    if (i + kCopiesAhead < FaceCount) {
      const TQGM_Face* Ahead = At(Source._faceBlocks, i + kCopiesAhead);
      if (QGM_IsFaceValid(Ahead)) {
        for (std::int32_t k = 0; k < 3; ++k) {
          // The asserts further down have not yet run for a face this far ahead, so its edge index
          // is range-checked here before CopyOf uses it. A null result for a deleted edge does no
          // harm in a prefetch.
          const std::int32_t Index = QGM_GetFaceEdge(Ahead, k)->index;
          if (Index >= 0 && Index < EdgeCount) __builtin_prefetch(CopyOf(Index), 1);
        }
      }
    }
    const TQGM_Face* S = At(Source._faceBlocks, i);
    if (!QGM_IsFaceValid(S)) continue;
    TQGM_Face* F = AllocFace();
    TQGM_Edge* Edges[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* SourceEdge = QGM_GetFaceEdge(S, k);
      LUM_ASSERT(SourceEdge->index >= 0 && SourceEdge->index < EdgeCount, kModule);
      // A valid face must not use a deleted edge, since such an edge has no copy to link to.
      LUM_ASSERT(EdgeMap[static_cast<std::size_t>(SourceEdge->index)] != nullptr, kModule);
      TQGM_Edge* E = CopyOf(SourceEdge->index);
      LUM_ASSERT(E->face0 == nullptr || E->face1 == nullptr, kModule);
      // Does the work of LinkFaceToEdge inline. The slots fill in face order, so face0 of a copied
      // edge is the face with the lower index even where the source holds the two the other way
      // round.
      if (E->face0 == nullptr) {
        E->face0 = F;
      } else {
        E->face1 = F;
      }
      Edges[k] = E;
    }
    F->edge0 = Edges[0];
    F->edge1 = Edges[1];
    F->edge2 = Edges[2];
    if (SourceHandler != nullptr) Handler->CopyFace(F->index, SourceHandler, S->index);
  }
  // Discards any shell list, which GetShellCount will build anew.
  _modified = true;
}

// Copies record by record so that every node, edge and face keeps its index and edges and faces
// keep their tags. Deleted records are reproduced as placeholders, and nodes without edges are
// kept. Use this where indices held elsewhere must remain valid for the copy.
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
    // The edge loop finds its end nodes through the source tags, which works only while each tag
    // equals the node's index.
    LUM_ASSERT(S->tag == N->tag, kModule);
  }
  const std::int32_t EdgeCount = Source->GetEdgeCount();
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    const TQGM_Edge* S = Source->GetEdge(i);
    TQGM_Edge* E = nullptr;
    if (QGM_IsEdgeValid(S)) {
      E = Mesh->AddEdge(Mesh->GetNode(S->node0->tag), Mesh->GetNode(S->node1->tag));
    } else {
      // The placeholder takes up the index of the deleted edge. Without it the later edges would
      // move down and the faces would pick wrong ones.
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
      // AddFace also links the face into its edges, so the slots are rebuilt in face order and not
      // copied from the source.
      F = Mesh->AddFace(Mesh->GetEdge(S->edge0->index), Mesh->GetEdge(S->edge1->index),
                        Mesh->GetEdge(S->edge2->index));
      if (SourceHandler != nullptr) Handler->CopyFace(F->index, SourceHandler, S->index);
    } else {
      // Keeps the numbering in step like the edge placeholder, but is linked to no edge and gets
      // no face information.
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

// The new node lies at the origin with its own index as tag. Copying, saving and bucketing read
// the tag as the node index, so callers must not use it for marks as they may with edge and face
// tags.
TQGM_Node* TQGM_BasicMesh::AddNode() {
  TQGM_Node* N = NextRecord(_nodeBlocks, _nodeCount);
  *N = TQGM_Node{0.0f, 0.0f, 0.0f, _nodeCount - 1};
  return N;
}

// Returns an edge whose end nodes are still null. The caller must set them, to real nodes or to
// the deleted marker, before other methods look at the edge.
TQGM_Edge* TQGM_BasicMesh::AllocEdge() {
  TQGM_Edge* E = NextRecord(_edgeBlocks, _edgeCount);
  *E = TQGM_Edge{nullptr, nullptr, _edgeCount - 1, nullptr, nullptr, 0};
  return E;
}

// Does not look for an existing edge between the two nodes. Several edges on one node pair are
// legitimate and are the way more than two faces can meet there.
TQGM_Edge* TQGM_BasicMesh::AddEdge(TQGM_Node* Node0, TQGM_Node* Node1) {
  LUM_ASSERT(Node0 != nullptr && Node1 != nullptr, kModule);
  TQGM_Edge* E = AllocEdge();
  E->node0 = Node0;
  E->node1 = Node1;
  return E;
}

// Returns a face without edges and without links from any edge; the caller supplies both. An
// existing information handler is told the new count at once, so that it stays in step with the
// face records.
TQGM_Face* TQGM_BasicMesh::AllocFace() {
  TQGM_Face* F = NextRecord(_faceBlocks, _faceCount);
  *F = TQGM_Face{nullptr, nullptr, nullptr, 0, _faceCount - 1};
  if (_handler) _handler->SetFaceCount(_faceCount);
  _modified = true;
  return F;
}

// The order of the edges fixes the direction in which the face runs around, so passing them in
// another order can turn the face over. Each edge must still have a free slot.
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

// Writes the edge's side of the link and leaves the face's own edge pointer to the caller. Face0
// is filled first, and an edge that already has two faces is refused.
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

// Clears the edge's side only; the face still points to the edge until QGM_SetFaceEdge replaces
// it. Face0 may end up empty while face1 is in use, so readers of the slots must not assume that
// face0 comes first.
void TQGM_BasicMesh::UnlinkFaceFromEdge(TQGM_Face* Face, TQGM_Edge* Edge) {
  LUM_ASSERT(Face != nullptr && Edge != nullptr, kModule);
  if (Edge->face0 == Face) Edge->face0 = nullptr;
  if (Edge->face1 == Face) Edge->face1 = nullptr;
  _modified = true;
}

// Digests the rounded end positions of the edges, 24 bytes per edge, in storage order. Equal
// shapes with differently ordered edges therefore give different digests, and the faces themselves
// do not enter. Deleted edges are not skipped but contribute the coordinates of the marker node.
void TQGM_BasicMesh::CalcGeometryHash(unsigned char (&Digest)[16]) {
  std::memset(Digest, 0, sizeof(Digest));
  // A mesh that has never had a face keeps the all-zero digest, even if it has nodes and edges.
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

// Pointers obtained earlier through GetInformation or the handler are dangling after this call.
void TQGM_BasicMesh::FreeInformationHandler() { _handler.reset(); }

void TQGM_BasicMesh::AddInformation(TQGM_MeshInformation* Information) {
  LUM_ASSERT(Information != nullptr, kModule);
  GetOrCreateInformationHandler()->AddInformation(Information);
}

// ---------------------------------------------------------------------------
// Shells

std::int32_t TQGM_BasicMesh::GetShellCount() {
  // A new search overwrites the tags of all faces, so marks that a caller keeps there may be lost
  // by merely asking for the count. An empty list also triggers it, which covers the first call.
  if (_shells.empty() || _modified) FindShells();
  return static_cast<std::int32_t>(_shells.size());
}

// Does not refresh the list. Call GetShellCount first after any change, or the seeds may belong to
// an earlier state of the mesh.
TQGM_Face* TQGM_BasicMesh::GetShellSeedFace(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < static_cast<std::int32_t>(_shells.size()), kModule);
  return _shells[static_cast<std::size_t>(Index)];
}

// Flood-fills over two-face edges from the first untagged face of each shell, with an explicit
// stack so that large shells cannot exhaust the call stack. Besides the shell, the tag records
// which of two orientation classes a face is in relative to the seed.
void TQGM_BasicMesh::FindShells() {
  _shells.clear();
  SetAllFaceTags(0);
  std::vector<TQGM_Face*> Stack;
  for (std::int32_t i = 0; i < _faceCount; ++i) {
    TQGM_Face* Seed = GetFace(i);
    if (!QGM_IsFaceValid(Seed) || Seed->tag != 0) continue;
    _shells.push_back(Seed);
    const std::int32_t K = static_cast<std::int32_t>(_shells.size());
    // Shell 1 uses tags 1 and 2, shell 2 uses 3 and 4, and so on. The shell number is (tag + 1) /
    // 2 in integer division, and odd tags are the faces oriented like the seed.
    const std::int32_t ClassA = 2 * K - 1;
    const std::int32_t ClassB = 2 * K;
    Stack.push_back(Seed);
    while (!Stack.empty()) {
      TQGM_Face* F = Stack.back();
      Stack.pop_back();
      // A face is pushed once for each neighbour that finds it untagged, so it can turn up again
      // after it has been dealt with.
      if (F->tag != 0) continue;
      if (F == Seed) F->tag = ClassA;
      ForEachTwoFaceNeighbour(F, [&](const TQGM_Edge* E, TQGM_Face* N) {
        if (N->tag == 0) {
          Stack.push_back(N);
        } else if (F->tag == 0) {
          // A face other than the seed was pushed by a neighbour that has its tag by now, so at
          // least one visit gets here and settles the class. The first tagged neighbour decides;
          // later contradictions are not examined.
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
  // Marks border edges with 0 and edges with another face count with -1, the tags that the walk
  // below takes as open and closed. Deleted edges keep their old tag, and the tracer tests
  // validity before it reads one.
  for (std::int32_t i = 0; i < _edgeCount; ++i) {
    TQGM_Edge* E = GetEdge(i);
    if (QGM_IsEdgeValid(E)) E->tag = QGM_GetEdgeFaceCount(E) == 1 ? 0 : -1;
  }
  RaiseIfCancelled(Cancel);
  return TraceLoops(nullptr, 0, 1, false, 0, &Cancel);
}

std::unique_ptr<TMeshHoleList> TQGM_BasicMesh::TraceTaggedBorderLoops(std::int32_t Value,
                                                                      const std::vector<TQGM_Edge*>& Edges) {
  // Open edges carry the even tag and finished ones the odd tag above it; Value 3 gives 6 and 7.
  // The faces of the region must already be tagged with Value. An edge outside the list that
  // happens to carry the even tag would stop the walk like a border edge.
  for (TQGM_Edge* E : Edges) {
    LUM_ASSERT(E != nullptr, kModule);
    E->tag = 2 * Value;
  }
  return TraceLoops(&Edges, 2 * Value, 2 * Value + 1, true, Value, nullptr);
}

// Collects closed loops of edges tagged StartTag. From each open edge it turns around a node from
// face to face until it meets the next open edge, records that edge, and goes on at its far end
// until it is back at the start. Turning through faces keeps two loops that touch in one node
// apart.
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
    // With OnlyTagged the edge may have a second face outside the region, so the walk has to set
    // out from the face that passes the filter.
    TQGM_Face* F = FaceUsable(Start->face1, OnlyTagged, FaceTag) ? Start->face1 : Start->face0;
    LUM_ASSERT(FaceUsable(F, OnlyTagged, FaceTag), kModule);
    // Picks the end of Start that the face's next edge does not touch, so the loop runs against
    // the face's own direction. In a face a, b, c with Start running a to b, the walk begins at a,
    // and the loop passes Start from b to a.
    TQGM_Node* Cur = QGM_NextEdgeTouches(F, Start, Start->node0) ? Start->node1 : Start->node0;
    TMeshHole* Hole = Holes->AddHole();
    TMeshHoleEdge* Previous = nullptr;
    TQGM_Edge* Current = Start;
    // Start is not recorded on departure but as the last edge, when the walk returns to it. For a
    // lone triangle with Start ab, the loop lists the edges ca, bc and ab with the start nodes a,
    // c and b.
    for (;;) {
      // Rotate around Cur to the next border edge that is still open.
      const TQGM_Face* Left = nullptr;
      std::int64_t Rotation = 0;
      do {
        TQGM_Face* Next = nullptr;
        // Leaving out the face just crossed keeps the rotation going one way. Left is reset at
        // each new node, because the border edge reached there must be entered through the same
        // face again.
        for (TQGM_Face* Candidate : {Current->face0, Current->face1}) {
          if (Next == nullptr && Candidate != Left && FaceUsable(Candidate, OnlyTagged, FaceTag)) Next = Candidate;
        }
        LUM_ASSERT(Next != nullptr, kModule);
        TQGM_Edge* Other = nullptr;
        // A triangle has two edges at each corner, so the one that is not Current leads on around
        // Cur.
        for (std::int32_t k = 0; k < 3 && Other == nullptr; ++k) {
          TQGM_Edge* E = QGM_GetFaceEdge(Next, k);
          if (E != Current && QGM_EdgeTouchesNode(E, Cur)) Other = E;
        }
        LUM_ASSERT(Other != nullptr, kModule);
        Left = Next;
        Current = Other;
        // Counts rotation steps over all loops, so cancellation is also noticed inside one very
        // long loop, where the check per start edge would not be reached.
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
      // An edge ends where the next one starts, so its end is filled in one round later. The last
      // edge is closed onto the first node after the loop.
      if (Previous != nullptr) Previous->end = NodeRecord;
      Previous = EdgeRecord;
      // Closing the edge keeps the outer loop from starting the same border again. Start stays
      // open until the walk gets back to it, and that is what lets the rotation stop there.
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

// True when every valid face agrees with each neighbour across its two-face
// edges: then the orientation below flips nothing. Reads only, in blocks of
// faces on several threads.
bool TQGM_BasicMesh::AgreesWithAllNeighbours() {
  // The flag only ever changes from false to true, so relaxed reads in the loop are enough: a late
  // view of it costs some extra faces but cannot alter the result.
  std::atomic<bool> Disagrees{false};
  ForBlocks(_faceCount, 16384, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End && !Disagrees.load(std::memory_order_relaxed); ++i) {
      TQGM_Face* F = GetFace(i);
      if (!QGM_IsFaceValid(F)) continue;
      ForEachTwoFaceNeighbour(F, [&](const TQGM_Edge* E, TQGM_Face* N) {
        if (!ConsistentAt(F, N, E)) Disagrees = true;
      });
    }
  });
  return !Disagrees.load();
}

// Handles one shell at a time. A first flood sorts the faces into classes 1 and 2 of opposite
// orientation and sums their areas; a second flood inverts the class with the smaller area.
// Finished faces carry tag 3. Earlier face tags are lost, including those of the shell search.
void TQGM_BasicMesh::OrientFacesConsistently(const TPackedBitArray* Selection) {
  // Nothing to flip: the faces end tagged as the walk below leaves them.
  if (AgreesWithAllNeighbours()) {
    SetAllFaceTags(3);
    return;
  }
  SetAllFaceTags(0);
  std::vector<TQGM_Face*> Stack;
  for (std::int32_t i = 0; i < _faceCount; ++i) {
    TQGM_Face* Seed = GetFace(i);
    if (!QGM_IsFaceValid(Seed) || Seed->tag != 0) continue;
    // Indexed directly by the class tag, so entry 0 stays unused.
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
        // A neighbour that agrees demands its own class and one that disagrees demands the other:
        // 3 - 1 = 2 and 3 - 2 = 1.
        const std::int32_t Demanded = ConsistentAt(F, N, E) ? N->tag : 3 - N->tag;
        if (F->tag == 0) {
          F->tag = Demanded;
          Areas[Demanded] += QGM_GetFaceArea(F);
        } else if (F->tag != Demanded) {
          // Two neighbours demand different classes, as on a Moebius strip, so no choice of flips
          // can make this shell consistent.
          Consistent = false;
        }
      });
    }
    // Such a shell is left as it is, and its faces keep tags 1 and 2 instead of ending with 3.
    if (!Consistent) continue;
    // Areas of 5 and 3 flip class 2. With equal areas class 2 is flipped as well, so the seed face
    // keeps its orientation.
    const std::int32_t Flip = Areas[1] < Areas[2] ? 1 : 2;
    Stack.push_back(Seed);
    while (!Stack.empty()) {
      TQGM_Face* F = Stack.back();
      Stack.pop_back();
      if (F->tag >= 3) continue;
      // Faces outside the selection are still walked and tagged but not turned, so the shell can
      // remain mixed where the selection cuts through it.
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

// Merges two single-face edges on the same node pair into one two-face edge, so that A and B
// become neighbours. If several edge pairs qualify, the last one found is used; if none does,
// nothing changes.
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
  // A slot on EB is released and one on EA taken before the pointer in B is switched, so that all
  // three records agree at the end. Leaving out one step would make the edge and the face disagree
  // about their link.
  UnlinkFaceFromEdge(B, EB);
  LinkFaceToEdge(B, EA);
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(B, k) == EB) {
      QGM_SetFaceEdge(B, k, EA);
      break;
    }
  }
  // EB has lost its last face. It becomes a deleted record and is not removed, since removal would
  // shift the indices of later edges.
  if (QGM_GetEdgeFaceCount(EB) == 0) {
    EB->node0 = QGM_DeletedNode();
    EB->node1 = QGM_DeletedNode();
  }
}

void TQGM_BasicMesh::CopyTaggedFacesTo(TQGM_VirtualMesh* Target, std::int32_t Value, const TMMatrix* Matrix) {
  CopyFacesTo(Target, [Value](const TQGM_Face* F) { return F->tag == Value; }, Matrix);
}

// Appends the faces that Keep accepts, with their edges and nodes, to Target. Nodes and edges are
// created when a kept face first needs them, so unused ones are not copied, and nothing is merged
// with what Target already holds. An edge between a kept and a dropped face becomes a border edge
// in the copy.
void TQGM_BasicMesh::CopyFacesTo(TQGM_VirtualMesh* Target, const std::function<bool(const TQGM_Face*)>& Keep,
                                 const TMMatrix* Matrix) {
  LUM_ASSERT(Target != nullptr, kModule);
  // Must run before faces are added, because the current face count tells the handler where the
  // appended faces begin.
  if (_handler) Target->GetOrCreateInformationHandler()->AppendFrom(_handler.get(), Target->GetFaceCount());
  std::vector<TQGM_Node*> Nodes(static_cast<std::size_t>(_nodeCount), nullptr);
  std::vector<TQGM_Edge*> EdgeMap(static_cast<std::size_t>(_edgeCount), nullptr);
  auto MapNode = [&](const TQGM_Node* N) {
    if (N->tag < 0 || N->tag >= _nodeCount) throw EGeneralException("CopyFacesTo: a node tag is not a node index");
    TQGM_Node*& Mapped = Nodes[static_cast<std::size_t>(N->tag)];
    // Position and transformation are applied once, on first use; later edges at this node receive
    // the same target node.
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
    if (!QGM_IsFaceValid(F) || !Keep(F)) continue;
    TQGM_Edge* Mapped[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      TQGM_Edge*& Copy = EdgeMap[static_cast<std::size_t>(E->index)];
      if (Copy == nullptr) {
        TQGM_Node* N0 = MapNode(E->node0);
        TQGM_Node* N1 = MapNode(E->node1);
        Copy = Target->AddEdge(N0, N1);
        // The copied edges and faces carry the index of their source record as tag, which lets the
        // caller trace them back.
        Copy->tag = E->index;
      }
      Mapped[k] = Copy;
    }
    TQGM_Face* NewFace = Target->AddFace(Mapped[0], Mapped[1], Mapped[2]);
    NewFace->tag = F->index;
    if (_handler) Target->GetInformationHandler()->CopyFace(NewFace->index, _handler.get(), F->index);
  }
}

// Counts whole blocks, including unused records at their end. The information handler, the shell
// list and the block tables are not included.
std::int64_t TQGM_BasicMesh::GetMemorySize() const {
  return static_cast<std::int64_t>(kBlockSize) *
         (static_cast<std::int64_t>(_nodeBlocks.size()) * static_cast<std::int64_t>(sizeof(TQGM_Node)) +
          static_cast<std::int64_t>(_edgeBlocks.size()) * static_cast<std::int64_t>(sizeof(TQGM_Edge)) +
          static_cast<std::int64_t>(_faceBlocks.size()) * static_cast<std::int64_t>(sizeof(TQGM_Face)));
}

// ---------------------------------------------------------------------------
// Native "MESH" layout, QCM format and STL facets

namespace {
constexpr std::int32_t kMeshHeaderSize = 384;
constexpr std::int32_t kQCMHeaderSize = 88;
constexpr std::int32_t kQCMAdditionalSize = 100;
// Bound for the scaled coordinates: 21000 x 100000 = 2100000000 still fits a signed 32-bit
// integer, whose limit is 2147483647.
constexpr float kQCMRange = 21000.0f;
constexpr std::int32_t kSTLChunk = 1024;
// Records per read or write piece: pieces bound what a damaged count can allocate.
constexpr std::int32_t kPiece = 8192;

// Copies bytes because header fields need not be aligned for their type, such as the 64-bit values
// at offsets 20 and 28 of the additional header. The byte order is that of the machine.
template <typename T>
void PutValue(unsigned char* Buffer, std::size_t Offset, T Value) {
  std::memcpy(Buffer + Offset, &Value, sizeof(T));
}

template <typename T>
T GetValue(const unsigned char* Buffer, std::size_t Offset) {
  T Value;
  std::memcpy(&Value, Buffer + Offset, sizeof(T));
  return Value;
}

TVector3f TransformedNode(const TQGM_Node* N, const TMMatrix* Matrix) {
  TVector3f P = QGM_NodePosition(N);
  if (Matrix != nullptr) Matrix->TransformPoint(P[0], P[1], P[2]);
  return P;
}

[[noreturn]] void InvalidQCM(const std::string& What) { throw EGeneralException("Invalid QCM File: " + What); }

// Count bytes of the inflated data, or the error naming What when they do not arrive.
void ReadQCM(TStream* Stream, void* Buffer, std::int64_t Count, const char* What) {
  auto* Bytes = static_cast<unsigned char*>(Buffer);
  // Read may deliver less than asked for, so the loop continues until the count is met. Requests
  // are capped at 1 MiB, which also keeps a 64-bit count within the int32 parameter.
  while (Count > 0) {
    const auto Want = static_cast<std::int32_t>(std::min<std::int64_t>(Count, 1 << 20));
    const std::int32_t Got = Stream->Read(Bytes, Want);
    if (Got <= 0) InvalidQCM(std::string("truncated ") + What);
    Bytes += Got;
    Count -= Got;
  }
}

// Up to Count bytes (fewer only at the end of the data).
std::int64_t ReadQCMUpTo(TStream* Stream, void* Buffer, std::int64_t Count) {
  auto* Bytes = static_cast<unsigned char*>(Buffer);
  std::int64_t Done = 0;
  while (Done < Count) {
    const std::int32_t Got = Stream->Read(Bytes + Done, static_cast<std::int32_t>(Count - Done));
    if (Got <= 0) break;
    Done += Got;
  }
  return Done;
}

// Size bytes of the inflated data copied into memory piece by piece.
std::unique_ptr<TFastMemoryStream> ReadQCMSection(TStream* Stream, std::int64_t Size, const char* What) {
  auto Section = std::make_unique<TFastMemoryStream>();
  // Copying through a small buffer lets memory grow with the bytes that arrive, and not with the
  // size a header claims.
  std::vector<unsigned char> Piece(65536);
  for (std::int64_t Left = Size; Left > 0;) {
    const auto N = std::min<std::int64_t>(Left, static_cast<std::int64_t>(Piece.size()));
    ReadQCM(Stream, Piece.data(), N, What);
    Section->WriteBuffer(Piece.data(), N);
    Left -= N;
  }
  Section->SetPosition(0);
  return Section;
}

// round((Value - Move) / Scale x 100000) as an int32, formed in double.
std::int32_t QuantiseCoordinate(float Value, float Move, double Scale) {
  const double Q = std::nearbyint((static_cast<double>(Value) - static_cast<double>(Move)) / Scale * 100000.0);
  // Written as a negation so that NaN fails too. It also guards the cast below, which is undefined
  // outside the int32 range.
  if (!(Q >= -2147483648.0 && Q < 2147483648.0)) {
    throw EGeneralException("QCM writer: a node coordinate is not finite or lies outside the stored range");
  }
  return static_cast<std::int32_t>(Q);
}

// The stored frame of a QCM file: positions are kept as (p - Move) / Scale
// on the grid 0.00001. Move is 0 on an axis where the nodes' box holds the
// origin (0 stays exact) and the box's centre on the others; Scale is the
// power of two that brings the largest |p - Move| into (10500, 21000]. The
// grid step is then below 5e-10 of the model's extent, whatever its size.
struct TQCMFrame {
  float Scale = 1.0f;
  TVector3f Move = {0.0f, 0.0f, 0.0f};
};

TQCMFrame QCMFrameOf(const std::vector<TVector3f>& Points) {
  TQCMFrame Frame;
  if (Points.empty()) return Frame;
  TVector3f Low = Points.front();
  TVector3f High = Points.front();
  for (const TVector3f& P : Points) {
    for (std::size_t c = 0; c < 3; ++c) {
      Low[c] = std::min(Low[c], P[c]);
      High[c] = std::max(High[c], P[c]);
    }
  }
  double Half = 0.0;
  for (std::size_t c = 0; c < 3; ++c) {
    // An axis from 100 to 300 gets Move 200 and a half extent of 100, while one from -1 to 300
    // keeps Move 0.
    if (Low[c] > 0.0f || High[c] < 0.0f) {
      Frame.Move[c] = static_cast<float>((static_cast<double>(Low[c]) + static_cast<double>(High[c])) / 2.0);
    }
    // Measured from Move after its rounding to float, not from the exact centre, so that the
    // farthest point really fits the range.
    Half = std::max({Half, static_cast<double>(High[c]) - Frame.Move[c], Frame.Move[c] - static_cast<double>(Low[c])});
  }
  // Not finite (the quantisation refuses it) or all at the origin: no scaling.
  if (!std::isfinite(Half) || !std::isfinite(Frame.Move[0] + Frame.Move[1] + Frame.Move[2])) return TQCMFrame{};
  // Reached with a zero extent, for instance by a single node: Move alone holds its position and
  // the scale stays 1.
  if (!(Half > 0.0)) return Frame;
  int Exponent = 0;
  // Gives a first guess that the two loops then correct. Half = 100 yields exponent -7, and 100 /
  // 2^-7 = 12800 lies in the range. Half = 21000 yields 1, since frexp returns 0.5 x 2^1 for a
  // ratio of 1, and the first loop lowers it to 0.
  std::frexp(Half / static_cast<double>(kQCMRange), &Exponent);
  while (Exponent > -120 && std::ldexp(static_cast<double>(kQCMRange), Exponent - 1) >= Half) --Exponent;
  while (std::ldexp(static_cast<double>(kQCMRange), Exponent) < Half) ++Exponent;
  // The lower limit keeps the scale a normal float, so tiny models end up below the usual range
  // instead of losing the scale to underflow.
  Frame.Scale = static_cast<float>(std::ldexp(1.0, std::max(Exponent, -120)));
  return Frame;
}

// b / 8 rounded to nearest, ties to even, limited to 31.
std::uint16_t FiveBits(std::uint32_t Byte) {
  const std::uint32_t Down = Byte / 8;
  const std::uint32_t Rest = Byte % 8;
  // 12 is a tie at 1.5 and goes up to 2, 20 is a tie at 2.5 and goes down to 2, and 255 would
  // round to 32, hence the limit.
  const std::uint32_t Rounded = Rest > 4 || (Rest == 4 && (Down & 1u) != 0) ? Down + 1 : Down;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(Rounded, 31));
}

// Edges grouped by their smaller node: Start[n] .. Start[n + 1] - 1 index
// Other/Item for the node pairs (n, Other) in the order they were added.
struct TNodePairBuckets {
  std::vector<std::int32_t> Start;
  std::vector<std::int32_t> Other;
  std::vector<std::int64_t> Item;
};

// Pairs (A[i], B[i]) for i = 0..Count - 1 (A != B), Items in order of i.
template <typename TPairAt>
TNodePairBuckets BucketNodePairs(std::int32_t NodeCount, std::int64_t Count, const TPairAt& PairAt) {
  // A counting sort: count per smaller node, turn the counts into start offsets, then place the
  // items. PairAt runs twice per item and must give the same answer both times; a negative first
  // node leaves the item out. The pairs (2,0), (1,2), (0,1) on three nodes give Start 0, 2, 3, 3,
  // Other 2, 1, 2 and Item 0, 2, 1.
  TNodePairBuckets Buckets;
  Buckets.Start.assign(static_cast<std::size_t>(NodeCount) + 1, 0);
  for (std::int64_t i = 0; i < Count; ++i) {
    const auto [A, B] = PairAt(i);
    if (A >= 0) ++Buckets.Start[static_cast<std::size_t>(std::min(A, B)) + 1];
  }
  for (std::size_t n = 1; n < Buckets.Start.size(); ++n) Buckets.Start[n] += Buckets.Start[n - 1];
  Buckets.Other.resize(static_cast<std::size_t>(Buckets.Start.back()));
  Buckets.Item.resize(static_cast<std::size_t>(Buckets.Start.back()));
  // Holds the next free position of each bucket, so that Start itself remains unchanged for the
  // caller.
  std::vector<std::int32_t> Fill(Buckets.Start.begin(), Buckets.Start.end() - 1);
  for (std::int64_t i = 0; i < Count; ++i) {
    const auto [A, B] = PairAt(i);
    if (A < 0) continue;
    const auto At = static_cast<std::size_t>(Fill[static_cast<std::size_t>(std::min(A, B))]++);
    Buckets.Other[At] = std::max(A, B);
    Buckets.Item[At] = i;
  }
  return Buckets;
}

// Texture streams read from a file, each held by one reference until released.
class TLoadedStreams {
 public:
  TLoadedStreams() = default;
  // A copy would release the same references a second time.
  TLoadedStreams(const TLoadedStreams&) = delete;
  TLoadedStreams& operator=(const TLoadedStreams&) = delete;
  ~TLoadedStreams() { ReleaseAll(); }
  void Hold(TQGM_TextureStream* Stream) {
    if (Stream == nullptr) return;
    _uuids.push_back(Stream->GetUUID());
    GetTextureStreamManager()->AddReference(&_uuids.back());
  }
  // Clearing the list makes a second call harmless, so the destructor can follow an explicit
  // release. When reading throws, the destructor alone does the work.
  void ReleaseAll() {
    for (const TUUID& UUID : _uuids) GetTextureStreamManager()->ReleaseReference(&UUID);
    _uuids.clear();
  }

 private:
  std::vector<TUUID> _uuids;
};

}  // namespace

// Writes a 384-byte header, 12 bytes per node, 8 per edge and 12 per face, uncompressed. With 4
// nodes and 6 edges the edges start at 432 and the faces at 480. Deleted records are written as
// -1, so that stored indices match those in memory.
void TQGM_BasicMesh::SaveToStream(TStream* Stream, const TMMatrix* Matrix) {
  LUM_ASSERT(Stream != nullptr, kModule);
  const std::int64_t N = _nodeCount;
  const std::int64_t E = _edgeCount;
  unsigned char Header[kMeshHeaderSize] = {};
  std::memcpy(Header, "MESH", 4);
  PutValue<std::int32_t>(Header, 4, 1);
  PutValue<std::int32_t>(Header, 8, kMeshHeaderSize);
  PutValue<std::int32_t>(Header, 12, _nodeCount);
  PutValue<std::int32_t>(Header, 16, static_cast<std::int32_t>(kMeshHeaderSize + 12 * N));
  PutValue<std::int32_t>(Header, 20, _edgeCount);
  PutValue<std::int32_t>(Header, 24, static_cast<std::int32_t>(kMeshHeaderSize + 12 * N + 8 * E));
  PutValue<std::int32_t>(Header, 28, _faceCount);
  Stream->WriteBuffer(Header, sizeof(Header));
  std::vector<std::int32_t> Piece;
  Piece.reserve(3 * kPiece);
  auto Flush = [&] {
    Stream->WriteBuffer(Piece.data(), static_cast<std::int64_t>(Piece.size() * sizeof(std::int32_t)));
    Piece.clear();
  };
  for (std::int32_t i = 0; i < _nodeCount; ++i) {
    const TVector3f P = TransformedNode(GetNode(i), Matrix);
    for (const float C : P) {
      // The float's bit pattern travels through the integer buffer unchanged, so that all three
      // sections can share one buffer and one Flush.
      std::int32_t Bits;
      std::memcpy(&Bits, &C, 4);
      Piece.push_back(Bits);
    }
    if (Piece.size() >= 3 * kPiece) Flush();
  }
  Flush();
  for (std::int32_t i = 0; i < _edgeCount; ++i) {
    const TQGM_Edge* Edge = GetEdge(i);
    const bool Valid = QGM_IsEdgeValid(Edge);
    Piece.push_back(Valid ? Edge->node0->tag : -1);
    Piece.push_back(Valid ? Edge->node1->tag : -1);
    if (Piece.size() >= 3 * kPiece) Flush();
  }
  Flush();
  for (std::int32_t i = 0; i < _faceCount; ++i) {
    const TQGM_Face* Face = GetFace(i);
    const bool Valid = QGM_IsFaceValid(Face);
    for (std::int32_t k = 0; k < 3; ++k) Piece.push_back(Valid ? QGM_GetFaceEdge(Face, k)->index : -1);
    if (Piece.size() >= 3 * kPiece) Flush();
  }
  Flush();
}

// Writes the compressed sections in a fixed order: header, node positions, corner nodes,
// additional header, face pairs, their slots, textures, information. Edges are not stored. The
// reader forms them from the corners, and the face pairs tell it which faces belong together where
// several two-face edges lie on one node pair.
void TQGM_BasicMesh::SaveToQCMStream(TStream* Stream, bool WithTextures, const TMMatrix* Matrix) {
  LUM_ASSERT(Stream != nullptr, kModule);
  // The positions as written, and the frame that stores them on a grid
  // relative to their extent.
  std::vector<TVector3f> Points(static_cast<std::size_t>(_nodeCount));
  for (std::int32_t i = 0; i < _nodeCount; ++i) Points[static_cast<std::size_t>(i)] = TransformedNode(GetNode(i), Matrix);
  const TQCMFrame Frame = QCMFrameOf(Points);
  TPortableZCompressionStream Z(Stream, 3);

  unsigned char Header[kQCMHeaderSize] = {};
  std::memcpy(Header, "tGcm", 4);
  PutValue<std::int32_t>(Header, 4, 1);
  PutValue<std::int32_t>(Header, 8, kQCMHeaderSize);
  PutValue<std::int32_t>(Header, 12, _nodeCount);
  PutValue<std::int32_t>(Header, 16, static_cast<std::int32_t>(kQCMHeaderSize + 12 * static_cast<std::int64_t>(_nodeCount)));
  PutValue<std::int32_t>(Header, 20, _faceCount);
  Z.WriteBuffer(Header, sizeof(Header));

  std::vector<std::int32_t> Piece;
  Piece.reserve(3 * kPiece);
  auto Flush = [&] {
    Z.WriteBuffer(Piece.data(), static_cast<std::int64_t>(Piece.size() * sizeof(std::int32_t)));
    Piece.clear();
  };
  for (const TVector3f& P : Points) {
    for (std::size_t c = 0; c < 3; ++c) Piece.push_back(QuantiseCoordinate(P[c], Frame.Move[c], Frame.Scale));
    if (Piece.size() >= 3 * kPiece) Flush();
  }
  Flush();
  std::vector<TVector3f>().swap(Points);
  for (std::int32_t i = 0; i < _faceCount; ++i) {
    const TQGM_Face* Face = GetFace(i);
    // The format has no notation for a deleted face, so the mesh must have none. CreateFromMesh
    // yields such a compacted copy.
    LUM_ASSERT(QGM_IsFaceValid(Face), kModule);
    const TQGM_FaceNodes Nodes = QGM_GetFaceNodes(Face);
    LUM_ASSERT(Nodes[0] != Nodes[1] && Nodes[1] != Nodes[2] && Nodes[0] != Nodes[2], kModule);
    for (const TQGM_Node* N : Nodes) Piece.push_back(N->tag);
    if (Piece.size() >= 3 * kPiece) Flush();
  }
  Flush();

  // Face pairs: every group of two-face edges on one node pair.
  SetAllEdgeTags(0);
  // Edges that do not have two faces return -1 and stay out of the buckets. The edge tags were
  // cleared beforehand because they serve below as the mark that a record has been written.
  const TNodePairBuckets Buckets = BucketNodePairs(_nodeCount, _edgeCount, [this](std::int64_t i) {
    const TQGM_Edge* Edge = GetEdge(static_cast<std::int32_t>(i));
    if (!QGM_IsEdgeValid(Edge) || QGM_GetEdgeFaceCount(Edge) != 2) return std::pair<std::int32_t, std::int32_t>{-1, -1};
    return std::pair<std::int32_t, std::int32_t>{Edge->node0->tag, Edge->node1->tag};
  });
  std::vector<std::int32_t> Pairs;
  std::vector<unsigned char> Positions;
  auto AddRecord = [&](const TQGM_Edge* Edge) {
    std::int32_t Pos0 = 0;
    std::int32_t Pos1 = 0;
    QGM_GetEdgePositions(Edge, Pos0, Pos1);
    Pairs.push_back(Edge->face0->index);
    Pairs.push_back(Edge->face1->index);
    // Packs both edge slots into one byte: slots 2 and 1 give 33, which the reader splits into 33
    // / 16 = 2 and 33 % 16 = 1.
    Positions.push_back(static_cast<unsigned char>(Pos0 * 16 + Pos1));
  };
  // FirstOf[e]: the first two-face edge of e's node pair when that is not e.
  std::vector<std::int32_t> FirstOf(static_cast<std::size_t>(_edgeCount), -1);
  std::vector<std::pair<std::int32_t, std::int64_t>> Bucket;
  for (std::int32_t n = 0; n < _nodeCount; ++n) {
    const auto First = static_cast<std::size_t>(Buckets.Start[static_cast<std::size_t>(n)]);
    const auto Last = static_cast<std::size_t>(Buckets.Start[static_cast<std::size_t>(n) + 1]);
    // A group needs two edges on the same node pair, so smaller buckets cannot contain one.
    if (Last - First < 2) continue;
    Bucket.clear();
    for (std::size_t b = First; b < Last; ++b) Bucket.emplace_back(Buckets.Other[b], Buckets.Item[b]);
    // Brings equal node pairs together and, within a pair, orders the edges by index, so that the
    // first of a run is the lowest edge.
    std::sort(Bucket.begin(), Bucket.end());
    for (std::size_t b = 1; b < Bucket.size(); ++b) {
      if (Bucket[b].first != Bucket[b - 1].first) continue;
      // Passes the first edge along the run. With edges 4, 9 and 12 on one node pair, 9 and 12
      // both point to 4, while 4 itself keeps -1.
      const std::size_t Run = FirstOf[static_cast<std::size_t>(Bucket[b - 1].second)] >= 0
                                  ? static_cast<std::size_t>(FirstOf[static_cast<std::size_t>(Bucket[b - 1].second)])
                                  : static_cast<std::size_t>(Bucket[b - 1].second);
      FirstOf[static_cast<std::size_t>(Bucket[b].second)] = static_cast<std::int32_t>(Run);
    }
  }
  for (std::int32_t i = 0; i < _edgeCount; ++i) {
    if (FirstOf[static_cast<std::size_t>(i)] < 0) continue;
    TQGM_Edge* First = GetEdge(FirstOf[static_cast<std::size_t>(i)]);
    // The first edge of a group has no entry of its own, so its record is written when the second
    // one is met. The tag prevents a repeat at the third.
    if (First->tag == 0) {
      First->tag = 1;
      AddRecord(First);
    }
    AddRecord(GetEdge(i));
  }
  const std::int64_t M = static_cast<std::int64_t>(Positions.size());

  // Textures (only those with a stored image) and the information block.
  TQGM_MeshInformationHandler* Handler = _handler.get();
  std::vector<TQGM_TextureStream*> Textures;
  if (Handler != nullptr && WithTextures) {
    if (auto* Coords = Handler->GetInformationOf<TQGM_MeshInformation_TexCoords>()) {
      for (std::int32_t t = 0; t < Coords->GetTextureCount(); ++t) {
        if (TQGM_TextureStream* S = Coords->GetTexture(t)->GetTextureStream()) Textures.push_back(S);
      }
    }
  }
  // The relief streams go along always: the displacement cannot be read without them.
  if (auto* Displacement = Handler != nullptr ? Handler->GetInformationOf<TQGM_MeshInformation_Displacement>() : nullptr) {
    // Reliefs are numbered from 1. A stream that is already in the list as a texture is not added
    // a second time.
    for (std::int32_t r = 1; r <= Displacement->GetReliefCount(); ++r) {
      const TQGM_DisplacementReliefInfo* Relief = Displacement->GetRelief(r);
      TQGM_TextureStream* S = GetTextureStreamManager()->FindTextureStreamByUUID(&Relief->GetUUID());
      if (Relief->IsUsed() && S != nullptr && std::find(Textures.begin(), Textures.end(), S) == Textures.end()) {
        Textures.push_back(S);
      }
    }
  }
  std::int64_t TextureSize = 0;
  // The sizes are needed in advance, because the additional header with all offsets is written
  // before the sections it describes.
  for (const TQGM_TextureStream* S : Textures) TextureSize += S->GetStreamSize();
  // Offsets count uncompressed bytes from the start of the data. With 4 nodes and 4 faces, H is 88
  // + 48 + 48 = 184 and the face pairs begin at 284. A pair takes 8 bytes and its slots take one.
  const std::int64_t H = Z.Position();
  const std::int64_t PairOffset = H + kQCMAdditionalSize;
  const std::int64_t PositionsOffset = PairOffset + 8 * M;
  const std::int64_t T = Handler != nullptr ? PositionsOffset + M : 0;
  const std::int64_t I = Handler != nullptr ? T + TextureSize : 0;
  const std::int64_t L = Handler != nullptr ? Handler->GetStreamSize() : 0;
  unsigned char Additional[kQCMAdditionalSize] = {};
  std::memcpy(Additional, "tGca", 4);
  PutValue<std::int32_t>(Additional, 4, 3);
  PutValue<std::int64_t>(Additional, 8, PairOffset);
  PutValue<std::int32_t>(Additional, 16, static_cast<std::int32_t>(M));
  PutValue<std::int64_t>(Additional, 20, I);
  PutValue<std::int64_t>(Additional, 28, L);
  PutValue<std::int64_t>(Additional, 36, PositionsOffset);
  PutValue<std::int64_t>(Additional, 44, T);
  PutValue<std::int64_t>(Additional, 52, TextureSize);
  PutValue<std::int32_t>(Additional, 60, static_cast<std::int32_t>(Textures.size()));
  PutValue<float>(Additional, 64, Frame.Scale);
  for (std::size_t c = 0; c < 3; ++c) PutValue<float>(Additional, 68 + 4 * c, Frame.Move[c]);
  Z.WriteBuffer(Additional, sizeof(Additional));
  Z.WriteBuffer(Pairs.data(), static_cast<std::int64_t>(Pairs.size() * sizeof(std::int32_t)));
  Z.WriteBuffer(Positions.data(), M);
  if (Handler != nullptr) {
    for (TQGM_TextureStream* S : Textures) S->WriteToStream(&Z);
    // The offsets are already in the file at this point, so a stream that wrote more or less than
    // its announced size would make them wrong.
    LUM_ASSERT(Z.Position() == T + TextureSize, kModule);
    Handler->WriteToStream(&Z);
    LUM_ASSERT(Z.Position() == I + L, kModule);
  }
  Z.Finish();
}

// Reads the sections in the order in which they were written, since the data arrives as one
// inflated stream. Nodes and corners come first, edges are then formed from the corners, and
// pairs, textures and information follow. Edges are rejoined and the scale applied last. Invalid
// content ends in an exception, and the partly built mesh is freed.
std::unique_ptr<TQGM_BasicMesh> TQGM_BasicMesh::CreateFromQCMStream(TStream* Stream) {
  LUM_ASSERT(Stream != nullptr, kModule);
  auto Mesh = std::make_unique<TQGM_BasicMesh>();
  TPortableZDecompressionStream Z(Stream);

  unsigned char Header[kQCMHeaderSize];
  if (ReadQCMUpTo(&Z, Header, sizeof(Header)) < static_cast<std::int64_t>(sizeof(Header)) ||
      std::memcmp(Header, "tGcm", 4) != 0 || GetValue<std::int32_t>(Header, 4) != 1) {
    InvalidQCM("no QCM header");
  }
  const std::int32_t N = GetValue<std::int32_t>(Header, 12);
  const std::int32_t F = GetValue<std::int32_t>(Header, 20);
  if (GetValue<std::int32_t>(Header, 8) != kQCMHeaderSize) InvalidQCM("wrong header size");
  if (N < 0 || F < 0) InvalidQCM("negative node or face count");
  // Calculated in 64 bits, so that a huge node count cannot wrap around to a matching offset.
  if (GetValue<std::int32_t>(Header, 16) != static_cast<std::int64_t>(kQCMHeaderSize) + 12 * static_cast<std::int64_t>(N)) {
    InvalidQCM("wrong face data offset");
  }

  // Nodes and faces, piece by piece: memory grows only with the data that
  // arrives. The stored values are kept until the scale and translation are
  // known, so the position is formed in double and rounded once.
  std::vector<std::int32_t> Piece(3 * static_cast<std::size_t>(kPiece));
  std::vector<std::int32_t> Stored;
  for (std::int32_t Done = 0; Done < N;) {
    const std::int32_t Count = std::min(kPiece, N - Done);
    ReadQCM(&Z, Piece.data(), 12 * static_cast<std::int64_t>(Count), "node data");
    Stored.insert(Stored.end(), Piece.begin(), Piece.begin() + 3 * Count);
    for (std::int32_t i = 0; i < Count; ++i) {
      TQGM_Node* Node = Mesh->AddNode();
      Node->x = static_cast<float>(static_cast<double>(Piece[3 * static_cast<std::size_t>(i)]) / 100000.0);
      Node->y = static_cast<float>(static_cast<double>(Piece[3 * static_cast<std::size_t>(i) + 1]) / 100000.0);
      Node->z = static_cast<float>(static_cast<double>(Piece[3 * static_cast<std::size_t>(i) + 2]) / 100000.0);
    }
    Done += Count;
  }
  std::vector<std::int32_t> Corners;
  for (std::int32_t Done = 0; Done < F;) {
    const std::int32_t Count = std::min(kPiece, F - Done);
    ReadQCM(&Z, Piece.data(), 12 * static_cast<std::int64_t>(Count), "face data");
    // Corners are checked before they are used as indices. A repeated node must be refused as
    // well, because the bucketing expects two different nodes on each side.
    for (std::int32_t i = 0; i < 3 * Count; i += 3) {
      const std::int32_t* C = &Piece[static_cast<std::size_t>(i)];
      for (std::int32_t k = 0; k < 3; ++k) {
        if (C[k] < 0 || C[k] >= N) InvalidQCM("a face names a node that does not exist");
      }
      if (C[0] == C[1] || C[1] == C[2] || C[0] == C[2]) InvalidQCM("a face names a node twice");
    }
    Corners.insert(Corners.end(), Piece.begin(), Piece.begin() + 3 * Count);
    Done += Count;
  }

  // Edges: the face sides grouped by node pair; a pair used by more than two
  // sides gets one edge per side.
  const std::int64_t Sides = 3 * static_cast<std::int64_t>(F);
  // Side s belongs to face s / 3 and joins corner k = s % 3 to the next one, with corner 2 leading
  // back to corner 0.
  auto SideNodes = [&Corners](std::int64_t s) {
    const std::int64_t f = s / 3;
    const std::int64_t k = s % 3;
    return std::pair<std::int32_t, std::int32_t>{Corners[static_cast<std::size_t>(3 * f + k)],
                                                 Corners[static_cast<std::size_t>(3 * f + (k + 1) % 3)]};
  };
  TNodePairBuckets Buckets = BucketNodePairs(N, Sides, SideNodes);
  std::vector<std::int32_t> SideGroup(static_cast<std::size_t>(Sides));
  std::vector<std::int32_t> GroupUses;
  std::vector<std::pair<std::int32_t, std::int64_t>> Bucket;
  for (std::int32_t n = 0; n < N; ++n) {
    const auto First = static_cast<std::size_t>(Buckets.Start[static_cast<std::size_t>(n)]);
    const auto Last = static_cast<std::size_t>(Buckets.Start[static_cast<std::size_t>(n) + 1]);
    Bucket.clear();
    for (std::size_t b = First; b < Last; ++b) Bucket.emplace_back(Buckets.Other[b], Buckets.Item[b]);
    std::sort(Bucket.begin(), Bucket.end());
    // After sorting, sides on the same node pair are adjacent, and each change of the other node
    // opens a new group. The groups are numbered in the order in which they are opened.
    for (std::size_t b = 0; b < Bucket.size(); ++b) {
      if (b == 0 || Bucket[b].first != Bucket[b - 1].first) GroupUses.push_back(0);
      ++GroupUses.back();
      SideGroup[static_cast<std::size_t>(Bucket[b].second)] = static_cast<std::int32_t>(GroupUses.size()) - 1;
    }
  }
  Buckets = TNodePairBuckets();
  std::vector<TQGM_Edge*> GroupEdge(GroupUses.size(), nullptr);
  // Creates the edges in the order in which the faces first use them, not in group order, and
  // takes the node direction from that first side.
  for (std::int64_t s = 0; s < Sides; ++s) {
    const auto g = static_cast<std::size_t>(SideGroup[static_cast<std::size_t>(s)]);
    if (GroupEdge[g] != nullptr) continue;
    const auto [A, B] = SideNodes(s);
    GroupEdge[g] = Mesh->AddEdge(Mesh->GetNode(A), Mesh->GetNode(B));
    GroupEdge[g]->tag = GroupUses[g];
  }
  for (std::int32_t f = 0; f < F; ++f) {
    TQGM_Edge* Edges[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      const std::int64_t s = 3 * static_cast<std::int64_t>(f) + k;
      const auto g = static_cast<std::size_t>(SideGroup[static_cast<std::size_t>(s)]);
      // An edge has room for two faces, so in a larger group each side gets its own edge and the
      // face pairs decide later which of them are joined. Four sides make four such edges plus the
      // unused group edge.
      if (GroupUses[g] > 2) {
        const auto [A, B] = SideNodes(s);
        Edges[k] = Mesh->AddEdge(Mesh->GetNode(A), Mesh->GetNode(B));
        Edges[k]->tag = 1;
      } else {
        Edges[k] = GroupEdge[g];
      }
    }
    Mesh->AddFace(Edges[0], Edges[1], Edges[2]);
  }
  // These group edges never received a face. They are marked as deleted and keep their place,
  // since later edges already have their indices.
  for (std::size_t g = 0; g < GroupEdge.size(); ++g) {
    if (GroupUses[g] > 2) {
      GroupEdge[g]->node0 = QGM_DeletedNode();
      GroupEdge[g]->node1 = QGM_DeletedNode();
    }
  }
  std::vector<std::int32_t>().swap(SideGroup);
  std::vector<std::int32_t>().swap(Corners);

  // Additional header; files without one are valid.
  unsigned char Additional[kQCMAdditionalSize] = {};
  const std::int64_t H = Z.Position();
  if (ReadQCMUpTo(&Z, Additional, sizeof(Additional)) < static_cast<std::int64_t>(sizeof(Additional))) return Mesh;
  if (std::memcmp(Additional, "tGca", 4) != 0) throw EGeneralException("Invalid additional header");
  const std::int32_t Version = GetValue<std::int32_t>(Additional, 4);
  if (Version < 1) throw EGeneralException("Invalid additional version");
  const std::int64_t PairOffset = GetValue<std::int64_t>(Additional, 8);
  const std::int32_t M = GetValue<std::int32_t>(Additional, 16);
  const std::int64_t I = GetValue<std::int64_t>(Additional, 20);
  const std::int64_t L = GetValue<std::int64_t>(Additional, 28);
  const std::int64_t PositionsOffset = GetValue<std::int64_t>(Additional, 36);
  const std::int64_t T = GetValue<std::int64_t>(Additional, 44);
  const std::int64_t S = GetValue<std::int64_t>(Additional, 52);
  const std::int32_t TextureCount = GetValue<std::int32_t>(Additional, 60);
  const float Scale = GetValue<float>(Additional, 64);
  const float Move[3] = {GetValue<float>(Additional, 68), GetValue<float>(Additional, 72), GetValue<float>(Additional, 76)};
  // The stream is read strictly forwards, so an offset can only confirm the current position and
  // not seek to another one. The other section offsets are checked in the same way.
  if (PairOffset != H + kQCMAdditionalSize) InvalidQCM("wrong face pair offset");
  if (M < 0 || L < 0 || S < 0 || TextureCount < 0) InvalidQCM("negative section size");
  // Files of version 1 are exempt, because their scale and translation fields are not applied
  // below either.
  if (Version >= 2 && !(std::isfinite(Scale) && Scale > 0.0f && std::isfinite(Move[0]) && std::isfinite(Move[1]) &&
                        std::isfinite(Move[2]))) {
    InvalidQCM("scale or translation not usable");
  }

  std::vector<std::int32_t> Pairs;
  for (std::int32_t Done = 0; Done < M;) {
    const std::int32_t Count = std::min(kPiece, M - Done);
    ReadQCM(&Z, Piece.data(), 8 * static_cast<std::int64_t>(Count), "face pairs");
    for (std::int32_t i = 0; i < 2 * Count; ++i) {
      if (Piece[static_cast<std::size_t>(i)] < 0 || Piece[static_cast<std::size_t>(i)] >= F) {
        InvalidQCM("a face pair names a face that does not exist");
      }
    }
    Pairs.insert(Pairs.end(), Piece.begin(), Piece.begin() + 2 * Count);
    Done += Count;
  }
  std::vector<unsigned char> PairSlots;
  if (PositionsOffset > 0) {
    if (PositionsOffset != Z.Position()) InvalidQCM("wrong face pair position offset");
    for (std::int32_t Done = 0; Done < M;) {
      const std::int32_t Count = std::min(kPiece, M - Done);
      const std::size_t At = PairSlots.size();
      PairSlots.resize(At + static_cast<std::size_t>(Count));
      ReadQCM(&Z, PairSlots.data() + At, Count, "face pair positions");
      Done += Count;
    }
  }
  // One reference on every loaded stream until the information block is
  // read (or has failed), so no release made while reading drops them.
  TLoadedStreams Loaded;
  if (S > 0) {
    if (T != Z.Position()) InvalidQCM("wrong texture offset");
    // Bounds the loop below by what the section can hold, at the minimum size of one record.
    if (TextureCount > S / QGM_TEXTURE_RECORD_OVERHEAD) InvalidQCM("more textures than the texture section holds");
    // Loading from a separate copy keeps a texture record from reading on into the sections that
    // follow.
    const std::unique_ptr<TFastMemoryStream> Section = ReadQCMSection(&Z, S, "texture section");
    for (std::int32_t t = 0; t < TextureCount; ++t) {
      try {
        Loaded.Hold(GetTextureStreamManager()->LoadTextureStreamFromStream(Section.get()));
      } catch (const EReadError&) {
        InvalidQCM("truncated texture record");
      }
    }
  }
  if (L > 0) {
    if (I != Z.Position()) InvalidQCM("wrong information offset");
    const std::unique_ptr<TFastMemoryStream> Section = ReadQCMSection(&Z, L, "information section");
    Mesh->GetOrCreateInformationHandler()->ReadFromStream(Section.get(), F);
  }
  Loaded.ReleaseAll();

  // Rejoin the edges that the face pairs name.
  if (PositionsOffset > 0) {
    for (std::int32_t r = 0; r < M; ++r) {
      TQGM_Face* A = Mesh->GetFace(Pairs[2 * static_cast<std::size_t>(r)]);
      TQGM_Face* B = Mesh->GetFace(Pairs[2 * static_cast<std::size_t>(r) + 1]);
      const std::int32_t SlotA = PairSlots[static_cast<std::size_t>(r)] / 16;
      const std::int32_t SlotB = PairSlots[static_cast<std::size_t>(r)] % 16;
      if (SlotA >= 3 || SlotB >= 3) InvalidQCM("a face pair names a slot beyond 2");
      TQGM_Edge* EA = QGM_GetFaceEdge(A, SlotA);
      TQGM_Edge* EB = QGM_GetFaceEdge(B, SlotB);
      // At this stage both sides must still be single. This also rejects a pair that is listed
      // twice, since after the first time the two slots name the same edge.
      if (EA == EB || QGM_GetEdgeFaceCount(EA) != 1 || QGM_GetEdgeFaceCount(EB) != 1 || !QGM_EdgesShareNodes(EA, EB)) {
        InvalidQCM("a face pair does not name two single-face edges of one node pair");
      }
      // The same relinking as in JoinFacesAtCommonEdge, but the slots say exactly which edges are
      // meant, so there is no search that could choose a different pair.
      Mesh->UnlinkFaceFromEdge(B, EB);
      Mesh->LinkFaceToEdge(B, EA);
      QGM_SetFaceEdge(B, SlotB, EA);
      EB->node0 = QGM_DeletedNode();
      EB->node1 = QGM_DeletedNode();
    }
  } else {
    // Without slots the common edge has to be searched for. Faces with exactly two common corners
    // have one possible node pair and go first; the others, such as two faces on the same three
    // nodes, wait until fewer single edges are left to choose from.
    std::vector<std::int32_t> Later;
    for (std::int32_t r = 0; r < M; ++r) {
      TQGM_Face* A = Mesh->GetFace(Pairs[2 * static_cast<std::size_t>(r)]);
      TQGM_Face* B = Mesh->GetFace(Pairs[2 * static_cast<std::size_t>(r) + 1]);
      if (QGM_CountCommonCorners(A, B) == 2) {
        Mesh->JoinFacesAtCommonEdge(A, B);
      } else {
        Later.push_back(r);
      }
    }
    for (auto It = Later.rbegin(); It != Later.rend(); ++It) {
      Mesh->JoinFacesAtCommonEdge(Mesh->GetFace(Pairs[2 * static_cast<std::size_t>(*It)]),
                                  Mesh->GetFace(Pairs[2 * static_cast<std::size_t>(*It) + 1]));
    }
  }
  // With scale 1 and no translation the positions set while reading are already final.
  if (Version >= 2 && (Scale != 1.0f || Move[0] != 0.0f || Move[1] != 0.0f || Move[2] != 0.0f)) {
    for (std::int32_t i = 0; i < N; ++i) {
      TQGM_Node* Node = Mesh->GetNode(i);
      const std::int32_t* Q = &Stored[3 * static_cast<std::size_t>(i)];
      float* Position[3] = {&Node->x, &Node->y, &Node->z};
      for (std::size_t c = 0; c < 3; ++c) {
        // A stored 1280000000 with scale 2^-7 and translation 200 gives 12800 x 0.0078125 + 200 =
        // 300.
        const double P = static_cast<double>(Q[c]) / 100000.0 * static_cast<double>(Scale) + static_cast<double>(Move[c]);
        if (!(std::fabs(P) <= std::numeric_limits<float>::max())) InvalidQCM("a node lies beyond the single range");
        *Position[c] = static_cast<float>(P);
      }
    }
  }
  return Mesh;
}

// Passes the valid faces to the writer as 50-byte STL facets in chunks of 1024, with one progress
// call per chunk.
void TQGM_BasicMesh::SaveToSTLStream(TSTLWriter* Writer, const TMMatrix* Matrix, const TProgressEvent& Progress,
                                     bool WithColours) {
  LUM_ASSERT(Writer != nullptr, kModule);
  const float Unit = 1.0f;  // the library's length unit factor
  TMMatrix Transform = TMMatrix::CreateScaling(1.0f / Unit, 1.0f / Unit, 1.0f / Unit);
  if (Matrix != nullptr) Transform.Multiply(*Matrix);
  auto* Colors = GetOrCreateInformationHandler()->GetInformationOf<TQGM_MeshInformation_ColoredNodes>();
  const bool Coloured = WithColours && Colors != nullptr;
  std::vector<TSTLFacet> Facets(kSTLChunk);
  // Counts the full chunks; the loop runs once more for the remainder. 2500 faces give n = 2 and
  // chunks of 1024, 1024 and 452, and progress reports 33, 66 and 100. The remainder may be empty,
  // in which case only progress is reported.
  const std::int32_t n = _faceCount / kSTLChunk;
  for (std::int32_t k = 0; k <= n; ++k) {
    const std::int32_t First = k * kSTLChunk;
    const std::int32_t Count = k < n ? kSTLChunk : _faceCount % kSTLChunk;
    std::int32_t Filled = 0;
    for (std::int32_t i = First; i < First + Count; ++i) {
      const TQGM_Face* Face = GetFace(i);
      if (!QGM_IsFaceValid(Face)) continue;
      unsigned char Bytes[50];
      QGM_FaceToSTLFacet(Face, Bytes, &Transform);
      // Filled advances only for valid faces, so deleted ones leave no gap in the chunk. The
      // colour lookup still uses the face index i.
      TSTLFacet& Facet = Facets[static_cast<std::size_t>(Filled++)];
      std::memcpy(&Facet, Bytes, sizeof(Bytes));
      Facet.Attribute = 0;
      if (Coloured) {
        if (const std::uint32_t* C = Colors->GetColors(i)) {
          const std::uint32_t Mean = TQGM_MeshInformation_ColoredNodes::MeanColor(C[0], C[1], C[2]);
          // Packs three 5-bit values, with the lowest byte of the colour in bits 0 to 4, the
          // second in 5 to 9 and the third in 10 to 14. Bytes 255, 128 and 0 give 31 + 32 x 16 + 0
          // = 543.
          Facet.Attribute = static_cast<std::uint16_t>(FiveBits(Mean & 0xFFu) + 32 * FiveBits((Mean >> 8) & 0xFFu) +
                                                       1024 * FiveBits((Mean >> 16) & 0xFFu));
        }
      }
    }
    if (Filled > 0) Writer->WriteFacets(Facets.data(), Filled);
    if (Progress) Progress(static_cast<std::int32_t>((100 * static_cast<std::int64_t>(k) + 100) / (n + 1)), "");
  }
}
