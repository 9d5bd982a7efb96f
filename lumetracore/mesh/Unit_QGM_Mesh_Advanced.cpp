/*
 * Wraps a basic triangle mesh with a list of edges per node and builds on it the adding, deleting,
 * splitting, welding and hole closing that repair a mesh. A node's tag is its index into the list
 * heads, so lookups go wrong once a tag is overwritten. Deleted faces and edges keep their records
 * and indices, point at sentinels and wait on free stacks for reuse; loops therefore test
 * validity, and counts do not shrink. Face and edge tags are scratch space that several passes
 * overwrite. The lists are built at creation, adopted from a caller or deferred until needed.
 */
#include "Unit_QGM_Mesh_Advanced.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_QGM_STLTree.h"
#include "Unit_RepeatSearch.h"

namespace {
constexpr const char* kModule = "Unit_QGM_Mesh_Advanced";

// Returns null for a border edge. When F lies on both sides of E the answer is F itself, and when
// F is not on E it is face0, so F must be one of E's faces.
TQGM_Face* OtherFace(const TQGM_Edge* E, const TQGM_Face* F) { return E->face0 == F ? E->face1 : E->face0; }
TQGM_Face* AnyFace(const TQGM_Edge* E) { return E->face0 != nullptr ? E->face0 : E->face1; }

std::int32_t EdgePosition(const TQGM_Face* F, const TQGM_Edge* E) {
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(F, k) == E) return k;
  }
  return -1;
}

bool FaceHasEdge(const TQGM_Face* F, const TQGM_Edge* E) { return EdgePosition(F, E) >= 0; }

// Changes the face's edge slots only; the face slots of From and To have to be updated separately
// with UnlinkFaceFromEdge and LinkFaceToEdge.
void ReplaceFaceEdge(TQGM_Face* F, const TQGM_Edge* From, TQGM_Edge* To) {
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(F, k) == From) QGM_SetFaceEdge(F, k, To);
  }
}

// The barycentric position of corner c of a face.
TQGM_BarycentricPosition CornerPosition(std::int32_t Corner) {
  // u and v weigh corners 1 and 2, and corner 0 takes the rest, so the middle of the side between
  // corners 1 and 2 is (0.5, 0.5). An index of -1 also falls to the default, so a failed corner
  // search must be caught before the call.
  switch (Corner) {
    case 1:
      return {1.0f, 0.0f};
    case 2:
      return {0.0f, 1.0f};
    default:
      return {0.0f, 0.0f};
  }
}

// Coordinate key of the node welding: round(10000 x) with the product in
// single precision and the rounding in double (ties to even).
float WeldKey(float X) { return static_cast<float>(std::nearbyint(static_cast<double>(X * 10000.0f))); }

struct TFaceNodeKey {
  std::int32_t n[3];
  TQGM_Face* face;
};

// True when two keys have the same sorted node tags (a hash grouping, no
// full sort).
bool HasRepeatedNodeSet(const std::vector<TFaceNodeKey>& Keys) {
  std::vector<std::array<std::int32_t, 3>> Sets(Keys.size());
  std::vector<std::uint32_t> Buckets(Keys.size());
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    const TFaceNodeKey& K = Keys[i];
    Sets[i] = {K.n[0], K.n[1], K.n[2]};
    // Equal sorted sets give equal hashes and so share a bucket; different sets may share one too.
    // The shift by 38 keeps the top 26 bits, so bucket numbers stay below 67108864.
    std::uint64_t H = 0x9E3779B97F4A7C15ull;
    for (const std::int32_t T : K.n) H = (H ^ static_cast<std::uint32_t>(T)) * 0xFF51AFD7ED558CCDull;
    H ^= H >> 29;
    Buckets[i] = static_cast<std::uint32_t>(H >> 38);
  }
  return HasRepeatedValue(Sets, Buckets);
}

// True when two nodes of Mesh have keys the position table takes as one
// (-0 as +0; keys with a NaN never match): the keys are made in blocks on
// several threads and grouped by a hash.
template <typename TKeyOf>
bool SomeNodesShareKey(TQGM_Mesh_Advanced& Mesh, const TKeyOf& KeyOf) {
  const std::int32_t Count = Mesh.GetNodeCount();
  std::vector<std::array<std::uint32_t, 3>> Keys(static_cast<std::size_t>(Count));
  std::vector<std::uint32_t> Buckets(static_cast<std::size_t>(Count));
  // char rather than bool: blocks write their slots from several threads, and std::vector<bool>
  // would pack neighbouring flags into shared words.
  std::vector<char> Usable(static_cast<std::size_t>(Count));
  ForBlocks(Count, 32768, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      const TSTLKey Key = KeyOf(Mesh.GetNode(i));
      const float C[3] = {Key.x, Key.y, Key.z};
      const auto Slot = static_cast<std::size_t>(i);
      Usable[Slot] = !std::isnan(C[0]) && !std::isnan(C[1]) && !std::isnan(C[2]);
      std::uint64_t H = 0x9E3779B97F4A7C15ull;
      for (int k = 0; k < 3; ++k) {
        // The keys are kept as bit patterns, so -0 is turned into +0 first: the two are equal as
        // floats but differ in the sign bit.
        Keys[Slot][static_cast<std::size_t>(k)] = std::bit_cast<std::uint32_t>(C[k] == 0.0f ? 0.0f : C[k]);
        H = (H ^ Keys[Slot][static_cast<std::size_t>(k)]) * 0xFF51AFD7ED558CCDull;
      }
      H ^= H >> 29;
      Buckets[Slot] = static_cast<std::uint32_t>(H >> 38);
    }
  });
  std::size_t Kept = 0;
  // Squeezes out the keys with a NaN in place. Kept never exceeds i, so no key is overwritten
  // before it has been read.
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    if (Usable[i] == 0) continue;
    Keys[Kept] = Keys[i];
    Buckets[Kept] = Buckets[i];
    ++Kept;
  }
  Keys.resize(Kept);
  Buckets.resize(Kept);
  return HasRepeatedValue(Keys, Buckets);
}
}  // namespace

TQGM_Mesh_Advanced::TQGM_Mesh_Advanced(TQGM_BasicMesh* Basic, bool Owns) : _basic(Basic), _owns(Owns) {}

std::unique_ptr<TQGM_Mesh_Advanced> TQGM_Mesh_Advanced::CreateFromBasicMesh(TQGM_BasicMesh* Basic, bool Owns) {
  LUM_ASSERT(Basic != nullptr, kModule);
  std::unique_ptr<TQGM_Mesh_Advanced> Mesh(new TQGM_Mesh_Advanced(Basic, Owns));
  Mesh->BuildNodeEdgeLists();
  return Mesh;
}

std::unique_ptr<TQGM_Mesh_Advanced> TQGM_Mesh_Advanced::CreateFromBasicMesh(TQGM_BasicMesh* Basic, bool Owns,
                                                                        TQGM_NodeEdgeLists&& Lists) {
  LUM_ASSERT(Basic != nullptr, kModule);
  std::unique_ptr<TQGM_Mesh_Advanced> Mesh(new TQGM_Mesh_Advanced(Basic, Owns));
  // Lists that do not fit the mesh are not an error; the full build replaces them.
  if (!Mesh->AdoptNodeEdgeLists(Lists)) Mesh->BuildNodeEdgeLists();
  return Mesh;
}

std::unique_ptr<TQGM_Mesh_Advanced> TQGM_Mesh_Advanced::CreateFromBasicMeshLazily(TQGM_BasicMesh* Basic, bool Owns) {
  LUM_ASSERT(Basic != nullptr, kModule);
  std::unique_ptr<TQGM_Mesh_Advanced> Mesh(new TQGM_Mesh_Advanced(Basic, Owns));
  const std::int32_t NodeCount = Basic->GetNodeCount();
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    TQGM_Node* N = Basic->GetNode(i);
    // Tags are set now although the lists come later, because lookups index by tag. A tag that is
    // already right is not written again.
    if (N->tag != i) N->tag = i;
  }
  Mesh->_listsDeferred.store(true, std::memory_order_release);
  return Mesh;
}

std::unique_ptr<TQGM_Mesh_Advanced> TQGM_Mesh_Advanced::Create() {
  auto Basic = std::make_unique<TQGM_BasicMesh>();
  auto Mesh = CreateFromBasicMesh(Basic.get(), true);
  Basic.release();
  return Mesh;
}

TQGM_Mesh_Advanced::~TQGM_Mesh_Advanced() {
  ClearNodeEdgeLists();
  if (_owns) delete _basic;
}

TQGM_BasicMesh* TQGM_Mesh_Advanced::ExtractBasicMesh() {
  if (!_owns) throw EGeneralException("advanced mesh does not own basic mesh for extraction");
  // The wrapper keeps its pointer, so the caller, now the owner, must keep the mesh alive as long
  // as the wrapper is used. A second call raises, since _owns is already false.
  _owns = false;
  return _basic;
}

// ---------------------------------------------------------------------------
// Node edge lists

void TQGM_NodeEdgeEntryStore::Reserve(std::int64_t Entries) {
  const std::int64_t InChunk = _chunk != nullptr ? QGM_NodeEdgeChunkSize - _usedInChunk : 0;
  if (Entries <= InChunk) return;
  // Rounds the shortfall up to whole chunks. With chunks of 1000 entries, 300 free in the current
  // one and 2500 wanted, 2200 are missing and (2200 + 999) / 1000 gives 3 chunks.
  const std::int64_t Chunks = (Entries - InChunk + QGM_NodeEdgeChunkSize - 1) / QGM_NodeEdgeChunkSize;
  if (Chunks <= _chunksLeft) return;
  // The rest of the last block stays unused (never written, so never paged in).
  _blocks.emplace_back(new TQGM_NodeEdgeEntry[static_cast<std::size_t>(Chunks * QGM_NodeEdgeChunkSize)]);
  _blockRest = _blocks.back().get();
  // Replaces the count instead of adding to it, because the unused chunks of the previous block
  // are given up when _blockRest moves to the new one.
  _chunksLeft = Chunks;
  _chunksAllocated += Chunks;
}

void TQGM_NodeEdgeEntryStore::NextChunk() {
  if (_chunksLeft == 0) {
    // Double what is held, up to 64 MB a block.
    constexpr std::int64_t kMaxBlockChunks = (std::int64_t{64} << 20) / (QGM_NodeEdgeChunkSize * sizeof(TQGM_NodeEdgeEntry));
    // In a store that fills up without an earlier Reserve, the blocks hold 1, 1, 2 and 4 chunks
    // and so on until the cap.
    Reserve(std::clamp<std::int64_t>(_chunksAllocated, 1, kMaxBlockChunks) * QGM_NodeEdgeChunkSize);
  }
  _chunk = _blockRest;
  _blockRest += QGM_NodeEdgeChunkSize;
  --_chunksLeft;
  ++_chunkCount;
  _usedInChunk = 0;
}

// The heads point into _entries, so both are emptied together. Resetting the flag also cancels a
// pending deferred build.
void TQGM_Mesh_Advanced::ClearNodeEdgeLists() {
  _listsDeferred.store(false, std::memory_order_release);
  _entries.Clear();
  _heads.clear();
}

void TQGM_Mesh_Advanced::BuildNodeEdgeLists() {
  ClearNodeEdgeLists();
  const std::int32_t NodeCount = GetNodeCount();
  for (std::int32_t i = 0; i < NodeCount; ++i) _basic->GetNode(i)->tag = i;
  LinkAllEdges();
}

void TQGM_Mesh_Advanced::BuildDeferredNodeEdgeLists() const {
  std::lock_guard<std::mutex> Lock(_listsMutex);
  // Another thread may have finished the build while this one waited for the mutex. A relaxed load
  // is enough because the mutex already orders the two threads.
  if (!_listsDeferred.load(std::memory_order_relaxed)) return;
  // The lists are indexed by node index; tags the caller set since the
  // creation are put back afterwards.
  const std::int32_t NodeCount = _basic->GetNodeCount();
  std::vector<std::int32_t> Tags;
  // Looks for the first tag that differs from its index, and then saves and renumbers the tags of
  // the whole mesh. If none differs, Tags stays empty and the restoring loop below does nothing.
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    if (_basic->GetNode(i)->tag == i) continue;
    Tags.resize(static_cast<std::size_t>(NodeCount));
    for (std::int32_t k = 0; k < NodeCount; ++k) {
      TQGM_Node* N = _basic->GetNode(k);
      Tags[static_cast<std::size_t>(k)] = N->tag;
      N->tag = k;
    }
    break;
  }
  LinkAllEdges();
  for (std::size_t k = 0; k < Tags.size(); ++k) _basic->GetNode(static_cast<std::int32_t>(k))->tag = Tags[k];
  // Stored last and with release order, so a thread that reads false with an acquire load also
  // sees the finished lists and the restored tags.
  _listsDeferred.store(false, std::memory_order_release);
}

void TQGM_Mesh_Advanced::LinkAllEdges() const {
  const std::int32_t NodeCount = _basic->GetNodeCount();
  _heads.assign(static_cast<std::size_t>(NodeCount), nullptr);
  _entries.Reserve(2 * static_cast<std::int64_t>(_basic->GetEdgeCount()));
  // LinkEdgeToNode for node0 and node1 of every valid edge, inlined: the
  // node tags were just set to the indices. The edges lie side by side in
  // blocks of the basic mesh, walked block by block.
  const std::int32_t EdgeCount = _basic->GetEdgeCount();
  constexpr std::int32_t kBlock = TQGM_BasicMesh::kBlockSize;
  for (std::int32_t Start = 0; Start < EdgeCount; Start += kBlock) {
    TQGM_Edge* Block = _basic->GetEdge(Start);
    const std::int32_t Length = std::min(kBlock, EdgeCount - Start);
    TQGM_Edge* Following = Start + kBlock < EdgeCount ? _basic->GetEdge(Start + kBlock) : nullptr;
    // Finds the edge k places after the start of this block, reaching into the next block if
    // needed. Length is short only in the last block, where Start + k is then past EdgeCount, so
    // Following is not used while it is null.
    const auto Ahead = [&](std::int32_t k) -> const TQGM_Edge* {
      if (k < Length) return Block + k;
      return Start + k < EdgeCount ? Following + (k - kBlock) : nullptr;
    };
    for (std::int32_t k = 0; k < Length; ++k) {
      // Nodes 16 edges ahead, then their list heads 8 edges ahead (the node
      // records fetched by then).
      if (const TQGM_Edge* A = Ahead(k + 16)) {
        __builtin_prefetch(A->node0);
        __builtin_prefetch(A->node1);
      }
      if (const TQGM_Edge* A = Ahead(k + 8)) {
        for (const TQGM_Node* N : {A->node0, A->node1}) {
          // A deleted edge points at the sentinel node, whose tag need not be a valid index, so
          // the tag is tested before an address is formed from it.
          if (N != nullptr && N->tag >= 0 && N->tag < NodeCount) __builtin_prefetch(&_heads[static_cast<std::size_t>(N->tag)]);
        }
      }
      TQGM_Edge* E = Block + k;
      if (!QGM_IsEdgeValid(E)) continue;
      for (const TQGM_Node* N : {E->node0, E->node1}) {
        LUM_ASSERT(N != nullptr && N->tag >= 0 && N->tag < NodeCount, kModule);
        // New entries go to the front, so a list runs from the latest edge to the earliest. An
        // edge from a node to itself gets two entries in the same list.
        TQGM_NodeEdgeEntry*& H = _heads[static_cast<std::size_t>(N->tag)];
        TQGM_NodeEdgeEntry* Entry = _entries.New();
        Entry->edge = E;
        Entry->next = H;
        H = Entry;
      }
    }
  }
}

bool TQGM_Mesh_Advanced::AdoptNodeEdgeLists(TQGM_NodeEdgeLists& Lists) {
  const std::int32_t NodeCount = GetNodeCount();
  const std::int32_t EdgeCount = GetEdgeCount();
  // Lists made for another number of nodes or edges cannot describe this mesh. On a refusal, here
  // or at the tag test, neither Lists nor the mesh has been changed.
  if (Lists._discarded || static_cast<std::int32_t>(Lists._heads.size()) != NodeCount || Lists._edges != EdgeCount)
    return false;
  // Every node carries its index, every edge is valid: the lists are those
  // the whole build would make.
  for (std::int32_t i = 0; i < NodeCount; ++i)
    if (_basic->GetNode(i)->tag != i) return false;
  ClearNodeEdgeLists();
  _heads = std::move(Lists._heads);
  _entries = std::move(Lists._entries);
  // The moves leave the other fields of Lists behind, so a fresh object replaces it and the caller
  // cannot go on with half-emptied lists.
  Lists = TQGM_NodeEdgeLists();
  return true;
}

void TQGM_NodeEdgeLists::Start(std::int32_t NodeCount, std::int64_t EdgeHint) {
  *this = TQGM_NodeEdgeLists();
  // A negative count is taken as 0. An edge needs two entries, one for each end, hence twice the
  // hint below.
  _heads.assign(static_cast<std::size_t>(std::max(NodeCount, 0)), nullptr);
  if (EdgeHint > 0) _entries.Reserve(2 * EdgeHint);
}

void TQGM_NodeEdgeLists::Discard() {
  *this = TQGM_NodeEdgeLists();
  // Set after the reset, which replaces the whole object and would wipe the flag.
  // AdoptNodeEdgeLists then refuses these lists.
  _discarded = true;
}

// Returns the slot itself so that callers can relink the list through it. AddNode may move _heads,
// so the reference must not be held across that call. The size assertion catches nodes added
// directly to the basic mesh, which have no slot.
TQGM_NodeEdgeEntry*& TQGM_Mesh_Advanced::Head(const TQGM_Node* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  EnsureNodeEdgeLists();
  LUM_ASSERT(static_cast<std::int32_t>(_heads.size()) == GetNodeCount(), kModule);
  LUM_ASSERT(Node->tag >= 0 && Node->tag < GetNodeCount(), kModule);
  return _heads[static_cast<std::size_t>(Node->tag)];
}

TQGM_NodeEdgeEntry* TQGM_Mesh_Advanced::GetNodeEdges(const TQGM_Node* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  EnsureNodeEdgeLists();
  LUM_ASSERT(Node->tag >= 0 && Node->tag < static_cast<std::int32_t>(_heads.size()), kModule);
  return _heads[static_cast<std::size_t>(Node->tag)];
}

// Adds an entry without looking for an existing one, and leaves setting node0 or node1 of the edge
// to the caller.
TQGM_NodeEdgeEntry* TQGM_Mesh_Advanced::LinkEdgeToNode(TQGM_Node* Node, TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  TQGM_NodeEdgeEntry*& H = Head(Node);
  TQGM_NodeEdgeEntry* Entry = _entries.New();
  Entry->edge = Edge;
  Entry->next = H;
  H = Entry;
  return Entry;
}

void TQGM_Mesh_Advanced::UnlinkEdgeFromNode(TQGM_Node* Node, TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  // Link points at the pointer that leads to the current entry, so removing the head needs no
  // special case. The walk goes on after a hit because an edge with both ends on this node has two
  // entries.
  TQGM_NodeEdgeEntry** Link = &Head(Node);
  while (*Link != nullptr) {
    if ((*Link)->edge == Edge) {
      *Link = (*Link)->next;
    } else {
      Link = &(*Link)->next;
    }
  }
}

// ---------------------------------------------------------------------------
// Adding and deleting records

TQGM_Node* TQGM_Mesh_Advanced::AddNode() {
  TQGM_Node* N = _basic->AddNode();
  // Deferred lists are made for every node there is when they are built.
  if (!_listsDeferred.load(std::memory_order_acquire)) _heads.push_back(nullptr);
  return N;
}

TQGM_Edge* TQGM_Mesh_Advanced::AddEdge(TQGM_Node* Node0, TQGM_Node* Node1) {
  LUM_ASSERT(Node0 != nullptr && Node1 != nullptr, kModule);
  // Deferred lists are built before the new record exists, so it is linked once.
  EnsureNodeEdgeLists();
  TQGM_Edge* E;
  // A reused record keeps its index and starts without faces, since DeleteEdge cleared both face
  // slots.
  if (!_freeEdges.empty()) {
    E = _freeEdges.back();
    _freeEdges.pop_back();
    E->node0 = Node0;
    E->node1 = Node1;
  } else {
    E = _basic->AddEdge(Node0, Node1);
  }
  LinkEdgeToNode(Node0, E);
  LinkEdgeToNode(Node1, E);
  return E;
}

TQGM_Face* TQGM_Mesh_Advanced::AddFace(TQGM_Edge* Edge0, TQGM_Edge* Edge1, TQGM_Edge* Edge2) {
  LUM_ASSERT(Edge0 != nullptr && Edge1 != nullptr && Edge2 != nullptr, kModule);
  if (_freeFaces.empty()) return _basic->AddFace(Edge0, Edge1, Edge2);
  // Checked before the record leaves the stack, so a refused face leaves no
  // half-linked record behind.
  for (const TQGM_Edge* E : {Edge0, Edge1, Edge2}) {
    // An edge has room for two faces, and one passed several times needs a side for each use. An
    // edge that has one face and is passed twice offers 1 side for 2 uses and is refused.
    const std::int32_t Uses = (E == Edge0) + (E == Edge1) + (E == Edge2);
    LUM_ASSERT(2 - QGM_GetEdgeFaceCount(E) >= Uses, kModule);
  }
  TQGM_Face* F = _freeFaces.back();
  _freeFaces.pop_back();
  F->edge0 = Edge0;
  F->edge1 = Edge1;
  F->edge2 = Edge2;
  _basic->LinkFaceToEdge(F, Edge0);
  _basic->LinkFaceToEdge(F, Edge1);
  _basic->LinkFaceToEdge(F, Edge2);
  return F;
}

void TQGM_Mesh_Advanced::DeleteFace(TQGM_Face* Face) {
  LUM_ASSERT(QGM_IsFaceValid(Face), kModule);
  // Unlinked while the face still names its edges; after the next line they could no longer be
  // found from it. The edges stay in the mesh even if this was their last face.
  for (std::int32_t k = 0; k < 3; ++k) _basic->UnlinkFaceFromEdge(Face, QGM_GetFaceEdge(Face, k));
  Face->edge0 = Face->edge1 = Face->edge2 = QGM_DeletedEdge();
  _freeFaces.push_back(Face);
  if (TQGM_MeshInformationHandler* H = GetInformationHandler()) H->DeleteFace(Face->index);
}

void TQGM_Mesh_Advanced::DeleteFaceWithEdges(TQGM_Face* Face) {
  LUM_ASSERT(QGM_IsFaceValid(Face), kModule);
  // Copied first because DeleteFace overwrites the slots. The validity test below keeps an edge
  // that fills two slots from being deleted twice.
  TQGM_Edge* Edges[3] = {Face->edge0, Face->edge1, Face->edge2};
  DeleteFace(Face);
  for (TQGM_Edge* E : Edges) {
    if (QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 0) DeleteEdge(E);
  }
}

void TQGM_Mesh_Advanced::DeleteEdge(TQGM_Edge* Edge) {
  LUM_ASSERT(QGM_IsEdgeValid(Edge), kModule);
  if (QGM_GetEdgeFaceCount(Edge) > 0) throw EGeneralException("deleted edge is part of a face!");
  // For an edge with both ends on one node, the first call removes both entries and the second
  // finds none.
  UnlinkEdgeFromNode(Edge->node0, Edge);
  UnlinkEdgeFromNode(Edge->node1, Edge);
  Edge->node0 = Edge->node1 = QGM_DeletedNode();
  Edge->face0 = Edge->face1 = nullptr;
  _freeEdges.push_back(Edge);
}

void TQGM_Mesh_Advanced::DeleteUnusedEdges() {
  const std::int32_t Count = GetEdgeCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Edge* E = GetEdge(i);
    if (QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 0) DeleteEdge(E);
  }
}

std::unique_ptr<TMeshHoleList> TQGM_Mesh_Advanced::FindHoles(const TCancelQuery& Cancel) {
  return _basic->FindHoles(Cancel);
}

// ---------------------------------------------------------------------------
// Geometry

void TQGM_Mesh_Advanced::GetNodeNormal(TVector3f& Normal, const TQGM_Node* Node) {
  LUM_ASSERT(Node != nullptr, kModule);
  // A face is reached through two of its edges at this node, so tags are cleared first and set to
  // 1 once the face is counted. The call therefore overwrites the tags of the surrounding faces
  // and must not run inside a pass that relies on them.
  for (TQGM_NodeEdgeEntry* P = GetNodeEdges(Node); P != nullptr; P = P->next) {
    if (P->edge->face0 != nullptr) P->edge->face0->tag = 0;
    if (P->edge->face1 != nullptr) P->edge->face1->tag = 0;
  }
  Normal = {0.0f, 0.0f, 0.0f};
  for (TQGM_NodeEdgeEntry* P = GetNodeEdges(Node); P != nullptr; P = P->next) {
    for (TQGM_Face* F : {P->edge->face0, P->edge->face1}) {
      if (F == nullptr || F->tag != 0) continue;
      const TVector3f N = QGM_GetFaceNormal(F);
      for (std::size_t i = 0; i < 3; ++i) Normal[i] += N[i];
      F->tag = 1;
    }
  }
  // A node without faces, or one whose normals cancel out, keeps the zero vector, which has no
  // direction to normalise.
  if (Normal[0] != 0.0f || Normal[1] != 0.0f || Normal[2] != 0.0f) VectorNormalize3f(Normal);
}

void TQGM_Mesh_Advanced::SplitEdge(TQGM_Edge* Edge, float T) {
  LUM_ASSERT(QGM_IsEdgeValid(Edge), kModule);
  TQGM_Node* N0 = Edge->node0;
  TQGM_Node* N1 = Edge->node1;
  LUM_ASSERT(N0 != N1, kModule);
  TQGM_Node* P = AddNode();
  // T counts from node0: with x running from 0 to 8, T = 0.25 puts the new node at 2.
  P->x = N0->x * (1.0f - T) + N1->x * T;
  P->y = N0->y * (1.0f - T) + N1->y * T;
  P->z = N0->z * (1.0f - T) + N1->z * T;
  TQGM_Edge* A0 = AddEdge(N0, P);
  TQGM_Edge* A1 = AddEdge(N1, P);
  TQGM_MeshInformationHandler* Handler = GetInformationHandler();
  for (std::int32_t Slot = 0; Slot < 2; ++Slot) {
    TQGM_Face* F = Slot == 0 ? Edge->face0 : Edge->face1;
    if (F == nullptr) continue;
    const std::int32_t SplitPos = EdgePosition(F, Edge);
    LUM_ASSERT(SplitPos >= 0, kModule);
    TQGM_Edge* E0 = nullptr;
    TQGM_Edge* E1 = nullptr;
    std::int32_t Pos0 = -1;
    // Sorts the face's two other edges by the end they meet: E0 at N0 and E1 at N1. The assertions
    // refuse a face where one of them is doubled or absent.
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      if (k == SplitPos) continue;
      if (QGM_EdgeTouchesNode(E, N0)) {
        LUM_ASSERT(E0 == nullptr, kModule);
        E0 = E;
        Pos0 = k;
      } else if (QGM_EdgeTouchesNode(E, N1)) {
        LUM_ASSERT(E1 == nullptr, kModule);
        E1 = E;
      }
    }
    LUM_ASSERT(E0 != nullptr && E1 != nullptr, kModule);
    // Forward means the face lists E0, the split edge and E1 in that cyclic order. With the split
    // edge at 0, E0 at 2 gives (2 + 1) % 3 = 0, so forward; E0 at 1 gives 2, so backward. The
    // halves list their edges in the matching order and keep the face's winding.
    const bool Forward = (Pos0 + 1) % 3 == SplitPos;
    const TQGM_FaceNodes Corners = QGM_GetFaceNodes(F);
    TQGM_Node* O = nullptr;
    for (TQGM_Node* C : Corners) {
      if (C != N0 && C != N1) {
        LUM_ASSERT(O == nullptr, kModule);
        O = C;
      }
    }
    LUM_ASSERT(O != nullptr, kModule);
    TQGM_MeshInformationBackupObject* Backup = nullptr;
    TQGM_BarycentricPosition BO{}, B0{}, B1{};
    // Taken before DeleteFace, which clears the corners and puts the record on the free stack.
    // Half0 then takes that same record and index, so the old data has to be held in the backup.
    if (Handler != nullptr) {
      Backup = Handler->BackupFace(F->index, 0);
      BO = CornerPosition(QGM_GetNodeIndexInFace(O, F));
      B0 = CornerPosition(QGM_GetNodeIndexInFace(N0, F));
      B1 = CornerPosition(QGM_GetNodeIndexInFace(N1, F));
    }
    std::unique_ptr<TQGM_MeshInformationBackupObject> BackupOwner(Backup);
    // The new node's place in F: at T along the edge from N0 (the midpoint
    // for T = 0.5), so interpolated corner data matches its position.
    const TQGM_BarycentricPosition BP{B0.u * (1.0f - T) + B1.u * T, B0.v * (1.0f - T) + B1.v * T};
    // Comes before the halves are added: E0 and E1 may have faces on both sides, and AddFace needs
    // a free one on each.
    DeleteFace(F);
    TQGM_Edge* D = AddEdge(O, P);
    TQGM_Face* Half0;
    TQGM_Face* Half1;
    if (Forward) {
      Half0 = AddFace(E0, A0, D);  // corners O, N0, P
      Half1 = AddFace(D, A1, E1);  // corners O, P, N1
      if (Handler != nullptr) {
        Handler->SplitFace(Half0->index, Backup, BO, B0, BP);
        Handler->SplitFace(Half1->index, Backup, BO, BP, B1);
      }
    } else {
      Half0 = AddFace(D, A0, E0);  // corners O, P, N0
      Half1 = AddFace(E1, A1, D);  // corners O, N1, P
      if (Handler != nullptr) {
        Handler->SplitFace(Half0->index, Backup, BO, BP, B0);
        Handler->SplitFace(Half1->index, Backup, BO, B1, BP);
      }
    }
  }
  // Done last because DeleteEdge raises while a face still uses the edge.
  DeleteEdge(Edge);
}

// ---------------------------------------------------------------------------
// Repair primitives

void TQGM_Mesh_Advanced::DeleteDegenerateFaces() {
  const std::int32_t Count = GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    // Repeated edges are tested first; the corners are worked out only when the three edges
    // differ. Edges that lose their last face here stay in the mesh until something like
    // DeleteUnusedEdges takes them.
    bool Degenerate = F->edge0 == F->edge1 || F->edge1 == F->edge2 || F->edge0 == F->edge2;
    if (!Degenerate) {
      const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
      Degenerate = N[0] == N[1] || N[1] == N[2] || N[0] == N[2];
    }
    if (Degenerate) DeleteFace(F);
  }
}

void TQGM_Mesh_Advanced::MergeDuplicateNodes(bool ExactPositions) {
  const std::int32_t NodeCount = GetNodeCount();
  auto KeyOf = [ExactPositions](const TQGM_Node* N) {
    // Rounded keys form a grid of 0.0001, not a distance test: 0.12336 and 0.12344 both give 1234
    // and merge, while 0.12344 and 0.12346 give 1234 and 1235 and stay apart although they lie
    // closer.
    return ExactPositions ? TSTLKey{N->x, N->y, N->z} : TSTLKey{WeldKey(N->x), WeldKey(N->y), WeldKey(N->z)};
  };
  // Nothing merges when no two nodes share a key: the table is then skipped.
  if (SomeNodesShareKey(*this, KeyOf)) {
    TSTLBinaryTree Tree;
    Tree.Reserve(NodeCount);
    // The table is far larger than the caches: its slots are fetched a few
    // nodes ahead.
    constexpr std::int32_t kAhead = 16;
    for (std::int32_t i = 0; i < std::min(kAhead, NodeCount); ++i) Tree.Prefetch(KeyOf(GetNode(i)));
    for (std::int32_t i = 0; i < NodeCount; ++i) {
      if (i + kAhead < NodeCount) Tree.Prefetch(KeyOf(GetNode(i + kAhead)));
      TQGM_Node* N = GetNode(i);
      const TSTLKey Key = KeyOf(N);
      auto* Keeper = static_cast<TQGM_Node*>(Tree.FindOrInsert(Key, N));
      if (Keeper == nullptr || Keeper == N) continue;
      TQGM_NodeEdgeEntry*& From = Head(N);
      TQGM_NodeEdgeEntry*& To = Head(Keeper);
      // Moves the list entries of N over to Keeper and redirects the edge ends with them. An edge
      // that ran between the two now has both ends on Keeper and is handled by the next loop. N
      // stays in the mesh without edges.
      while (From != nullptr) {
        TQGM_NodeEdgeEntry* Entry = From;
        From = Entry->next;
        Entry->next = To;
        To = Entry;
        if (Entry->edge->node0 == N) Entry->edge->node0 = Keeper;
        if (Entry->edge->node1 == N) Entry->edge->node1 = Keeper;
      }
    }
  }
  auto DeleteIfUnused = [this](TQGM_Edge* E) {
    if (QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 0) DeleteEdge(E);
  };
  const std::int32_t EdgeCount = GetEdgeCount();
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    TQGM_Edge* C = GetEdge(i);
    if (!QGM_IsEdgeValid(C) || C->node0 != C->node1) continue;
    // A face on a collapsed edge is flat: its other two edges, A and B, now join the same two
    // nodes. If corner b of a face a, b, c was merged into a, both run between a and c. The face
    // goes and A takes B's place in the neighbour G. DeleteFace also unlinks the face from C,
    // which moves the loop on.
    while (TQGM_Face* F = AnyFace(C)) {
      const std::int32_t Pos = EdgePosition(F, C);
      LUM_ASSERT(Pos >= 0, kModule);
      TQGM_Edge* A = QGM_GetFaceEdge(F, (Pos + 1) % 3);
      TQGM_Edge* B = QGM_GetFaceEdge(F, (Pos + 2) % 3);
      LUM_ASSERT(A != nullptr && B != nullptr && QGM_EdgesShareNodes(A, B), kModule);
      TQGM_Face* G = OtherFace(B, F);
      DeleteFace(F);
      if (G != nullptr && G != F && A != B) {
        _basic->UnlinkFaceFromEdge(G, B);
        // If G holds A as well, it has two edges on the same nodes and is flat too. It goes along
        // with F, and its third edge H follows if no face is left on it; C itself waits until its
        // loop is done.
        if (FaceHasEdge(G, A)) {
          TQGM_Edge* H = nullptr;
          for (std::int32_t k = 0; k < 3 && H == nullptr; ++k) {
            TQGM_Edge* E = QGM_GetFaceEdge(G, k);
            if (E != A && E != B) H = E;
          }
          DeleteFace(G);
          DeleteIfUnused(A);
          if (H != nullptr && H != C) DeleteIfUnused(H);
        } else {
          ReplaceFaceEdge(G, B, A);
          // A has a free side for G because F was taken off it above.
          _basic->LinkFaceToEdge(G, A);
        }
      } else {
        DeleteIfUnused(A);
      }
      DeleteIfUnused(B);
    }
    DeleteIfUnused(C);
  }
}

std::int32_t TQGM_Mesh_Advanced::RemoveDoubleFaces() {
  // Nodes are welded first, so that faces in the same place name the same nodes and can be
  // compared by node tag.
  MergeDuplicateNodes();
  const std::int32_t FaceCount = GetFaceCount();
  std::vector<TFaceNodeKey> Keys;
  Keys.reserve(static_cast<std::size_t>(FaceCount));
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    TQGM_Face* F = GetFace(i);
    F->tag = 0;
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    TFaceNodeKey K{{N[0]->tag, N[1]->tag, N[2]->tag}, F};
    // Sorting drops the winding: corners 7, 2, 5 and 5, 2, 7 both give 2, 5, 7, so faces lying
    // back to back count as double.
    std::sort(K.n, K.n + 3);
    Keys.push_back(K);
  }
  if (!HasRepeatedNodeSet(Keys)) {
    MergeDoubleBorderEdges(false, false);
    return 0;
  }
  // Identical faces in index order, so of those with equal values the later
  // index survives.
  std::sort(Keys.begin(), Keys.end(), [](const TFaceNodeKey& A, const TFaceNodeKey& B) {
    if (A.n[0] != B.n[0]) return A.n[0] < B.n[0];
    if (A.n[1] != B.n[1]) return A.n[1] < B.n[1];
    if (A.n[2] != B.n[2]) return A.n[2] < B.n[2];
    return A.face->index < B.face->index;
  });
  TQGM_MeshInformationHandler* Handler = GetInformationHandler();
  std::int32_t Deleted = 0;
  for (std::size_t k = 0; k + 1 < Keys.size(); ++k) {
    const TFaceNodeKey& A = Keys[k];
    const TFaceNodeKey& B = Keys[k + 1];
    if (A.n[0] != B.n[0] || A.n[1] != B.n[1] || A.n[2] != B.n[2]) continue;
    // Must run before A is deleted. In a run of equal faces the last one survives, and the
    // information with the higher value is handed on from pair to pair.
    if (Handler != nullptr && Handler->GetFaceValue(A.face->index) > Handler->GetFaceValue(B.face->index)) {
      CopyFaceInformation(A.face, B.face);
    }
    DeleteFaceWithEdges(A.face);
    ++Deleted;
  }
  MergeDoubleBorderEdges(false, false);
  return Deleted;
}

void TQGM_Mesh_Advanced::CopyFaceInformation(TQGM_Face* Source, TQGM_Face* Target) {
  LUM_ASSERT(Source != nullptr && Target != nullptr, kModule);
  TQGM_MeshInformationHandler* Handler = GetInformationHandler();
  if (Source == Target || Handler == nullptr) return;
  const TQGM_FaceNodes T = QGM_GetFaceNodes(Target);
  TQGM_BarycentricPosition P[3];
  for (std::size_t c = 0; c < 3; ++c) {
    // P[c] is the place of Target's corner c within Source, so the data follows the node and not
    // the corner number. With Source corners b, c, a and Target corners a, b, c the positions are
    // (0, 1), (0, 0) and (1, 0).
    const std::int32_t S = QGM_GetNodeIndexInFace(T[c], Source);
    if (S < 0) throw EGeneralException("faces are not identical!");
    P[c] = CornerPosition(S);
  }
  std::unique_ptr<TQGM_MeshInformationBackupObject> Backup(Handler->BackupFace(Source->index, 0));
  Handler->SplitFace(Target->index, Backup.get(), P[0], P[1], P[2]);
}

void TQGM_Mesh_Advanced::MergeBorderEdgePair(TQGM_Edge* Kept, TQGM_Edge* Removed) {
  LUM_ASSERT(Kept != nullptr && Removed != nullptr && Kept != Removed, kModule);
  LUM_ASSERT(QGM_GetEdgeFaceCount(Kept) == 1 && QGM_GetEdgeFaceCount(Removed) == 1, kModule);
  LUM_ASSERT(QGM_EdgesShareNodes(Kept, Removed), kModule);
  TQGM_Face* F = AnyFace(Removed);
  // The face keeps its corners, since both edges join the same nodes. It has to be off Removed
  // before DeleteEdge, which raises for an edge in use.
  _basic->UnlinkFaceFromEdge(F, Removed);
  _basic->LinkFaceToEdge(F, Kept);
  ReplaceFaceEdge(F, Removed, Kept);
  DeleteEdge(Removed);
}

void TQGM_Mesh_Advanced::MergeDoubleBorderEdges(bool OnlyTaggedFaces, bool CheckPairs) {
  const std::int32_t EdgeCount = GetEdgeCount();
  // Each block tags its own edges.
  ForBlocks(EdgeCount, 32768, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i) {
      TQGM_Edge* E = GetEdge(i);
      const bool Border = QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) == 1;
      // Tag 1 marks an edge still to be grouped, and 2 will mark one already taken. AnyFace is
      // asked only for a border edge, so its result is not null.
      E->tag = Border && (!OnlyTaggedFaces || AnyFace(E)->tag == 1) ? 1 : 0;
    }
  });
  auto LargerArea = [](const TQGM_Edge* E) {
    const float A0 = E->face0 != nullptr ? QGM_GetFaceArea(E->face0) : 0.0f;
    const float A1 = E->face1 != nullptr ? QGM_GetFaceArea(E->face1) : 0.0f;
    return std::max(A0, A1);
  };
  std::vector<TQGM_Edge*> Group;
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    TQGM_Edge* E = GetEdge(i);
    if (E->tag != 1 || !QGM_IsEdgeValid(E)) continue;
    Group.clear();
    for (TQGM_NodeEdgeEntry* P = GetNodeEdges(E->node0); P != nullptr; P = P->next) {
      if (P->edge->tag == 1 && QGM_EdgesShareNodes(P->edge, E) && QGM_IsEdgeValid(P->edge)) {
        // The new tag keeps an edge from entering the group twice, as one with both ends on this
        // node would, and keeps the group's other edges from starting it again.
        P->edge->tag = 2;
        Group.push_back(P->edge);
      }
    }
    // Groups of more than 15 are left unmerged; their edges keep tag 2 and are not looked at
    // again.
    if (Group.size() < 2 || Group.size() > 15) continue;
    std::stable_sort(Group.begin(), Group.end(),
                     [&](const TQGM_Edge* A, const TQGM_Edge* B) { return LargerArea(A) < LargerArea(B); });
    // Two edges leave no choice of partner, so their winding is tested only if CheckPairs asks for
    // it.
    const bool Check = Group.size() > 2 || CheckPairs;
    while (Group.size() >= 2) {
      // The edge with the largest face is at the back and will be the one kept. It looks for a
      // partner from the next largest down: with 4 edges it tries positions 2, 1 and 0.
      TQGM_Edge* L = Group.back();
      std::size_t Found = Group.size();
      for (std::size_t d = Group.size() - 1; d-- > 0;) {
        TQGM_Edge* D = Group[d];
        if (!Check) {
          Found = d;
          break;
        }
        TQGM_Face* FL = AnyFace(L);
        TQGM_Face* FD = AnyFace(D);
        LUM_ASSERT(FL != nullptr && FD != nullptr, kModule);
        const bool LF = QGM_IsEdgeForwardInFace(L, FL);
        const bool DF = QGM_IsEdgeForwardInFace(D, FD);
        // Two faces fit when they run along the common line in opposite directions. If L goes from
        // a to b and D from b to a, and both are forward in their faces, the faces run a to b and
        // b to a, which passes.
        const bool Pass = L->node0 == D->node0 ? LF != DF : LF == DF;
        if (Pass) {
          Found = d;
          break;
        }
      }
      // L leaves the group with or without a partner, so the loop ends. When nothing fitted, Found
      // still holds the old size and fails the test below. Taking L off the back does not shift
      // the position of D.
      Group.pop_back();
      if (Found < Group.size()) {
        TQGM_Edge* D = Group[Found];
        Group.erase(Group.begin() + static_cast<std::ptrdiff_t>(Found));
        MergeBorderEdgePair(L, D);
      }
    }
  }
}

bool TQGM_Mesh_Advanced::CloseTrivialHole(TMeshHole* Hole, TFastIntegerList* FaceIndices) {
  LUM_ASSERT(Hole != nullptr, kModule);
  if (Hole->EdgeCount() == 2) {
    // The second edge's face moves onto the first edge.
    MergeBorderEdgePair(Hole->GetEdge(0)->edge, Hole->GetEdge(1)->edge);
    return true;
  }
  if (Hole->EdgeCount() == 3) {
    TQGM_Face* F = AddFace(Hole->GetEdge(0)->edge, Hole->GetEdge(1)->edge, Hole->GetEdge(2)->edge);
    if (TQGM_MeshInformationHandler* Handler = GetInformationHandler()) Handler->InitNewFace(F);
    // A hole with three edges yields a new face, whose index is reported; the case with two edges
    // adds none and leaves FaceIndices alone.
    if (FaceIndices != nullptr) FaceIndices->Add(F->index);
    return true;
  }
  return false;
}

std::int32_t TQGM_Mesh_Advanced::CloseTrivialHoles(const TPackedBitArray* Selection,
                                                   TFastIntegerList* FaceIndices,
                                                   const TCancelQuery& Cancel) {
  std::unique_ptr<TMeshHoleList> Holes = FindHoles(Cancel);
  Holes->SplitHoles(Cancel);
  std::int32_t Closed = 0;
  // Runs backwards so that DeleteHole does not shift the holes still to be visited.
  for (std::int32_t i = Holes->Count() - 1; i >= 0; --i) {
    TMeshHole* Hole = Holes->GetHole(i);
    if (Selection != nullptr && !Hole->IsInsideSelection(Selection)) continue;
    if (CloseTrivialHole(Hole, FaceIndices)) {
      Holes->DeleteHole(i);
      ++Closed;
    }
  }
  // The holes hold pointers to mesh edges, so they are freed before edges are deleted.
  Holes.reset();
  DeleteUnusedEdges();
  return Closed;
}

std::unique_ptr<TMeshHoleList> TQGM_Mesh_Advanced::FindHolesByPerimeter(float Minimum, float Maximum,
                                                                         const TCancelQuery& Cancel) {
  // A Maximum below 0 means no upper limit, so Minimum 5 with Maximum -1 still searches, while 5
  // with 3 can match nothing. With both at 0 or below, no hole is filtered out.
  if (Minimum > Maximum && Maximum >= 0) return std::make_unique<TMeshHoleList>();
  std::unique_ptr<TMeshHoleList> Holes = FindHoles(Cancel);
  if (Maximum > 0 || Minimum > 0) {
    for (std::int32_t i = Holes->Count() - 1; i >= 0; --i) {
      const TMeshHole* Hole = Holes->GetHole(i);
      float Perimeter = 0.0f;
      for (std::int32_t k = 0; k < Hole->EdgeCount(); ++k) {
        const TMeshHoleEdge* E = Hole->GetEdge(k);
        const TQGM_Node* A = E->start->node;
        const TQGM_Node* B = E->end->node;
        Perimeter += VectorLength3f({B->x - A->x, B->y - A->y, B->z - A->z});
      }
      // Both limits are inclusive: with 10 and 12, a hole with sides 3, 4 and 5 stays.
      if ((Maximum > 0 && Perimeter > Maximum) || (Minimum > 0 && Perimeter < Minimum)) Holes->DeleteHole(i);
    }
  }
  return Holes;
}

std::int32_t TQGM_Mesh_Advanced::RemoveSmallShells(float Threshold, std::vector<TShellVolume>* Shells) {
  SetAllFaceTags(0);
  const std::int32_t FaceCount = GetFaceCount();
  std::int32_t Removed = 0;
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F) || F->tag != 0) continue;
    bool Closed = false;
    const float Volume = MarkShell(F, 1, nullptr, Closed, nullptr);
    // Removed shells are recorded as well, so the face in an entry may be a deleted record when
    // the method returns.
    if (Shells != nullptr) Shells->push_back({F, Volume, Closed});
    // The absolute value is compared because a shell that faces inwards can have a negative
    // volume. Open shells stay whatever their size, and a Threshold of 0 removes nothing.
    if (Closed && std::fabs(Volume) < Threshold) {
      SetShellFaceTags(F, 2);
      ++Removed;
    }
  }
  // Deletion waits until the shells have been measured, so the walk above does not run over faces
  // removed here.
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    TQGM_Face* F = GetFace(i);
    if (QGM_IsFaceValid(F) && F->tag == 2) DeleteFace(F);
  }
  DeleteUnusedEdges();
  return Removed;
}

std::int32_t TQGM_Mesh_Advanced::SeparateMultipleEdges() {
  std::int32_t Largest = 0;
  std::vector<TQGM_Edge*> Others;
  const std::int32_t EdgeCount = GetEdgeCount();
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    TQGM_Edge* E = GetEdge(i);
    // An edge from a node to itself cannot be split.
    if (!QGM_IsEdgeValid(E) || E->node0 == E->node1) continue;
    Others.clear();
    // The parallel edges are collected before one is split, because SplitEdge changes the lists
    // walked here.
    for (TQGM_NodeEdgeEntry* P = GetNodeEdges(E->node0); P != nullptr; P = P->next) {
      if (P->edge != E && QGM_EdgesShareNodes(P->edge, E) &&
          std::find(Others.begin(), Others.end(), P->edge) == Others.end()) {
        Others.push_back(P->edge);
      }
    }
    const auto K = static_cast<std::int32_t>(Others.size());
    Largest = std::max(Largest, K);
    TQGM_Node* Start = E->node0;
    for (std::int32_t k = 0; k < K; ++k) {
      // Spreads the new nodes so that they do not coincide: 3 other edges are split at 0.25, 0.5
      // and 0.75, and E stays whole. X is measured from Start, so an edge running the other way
      // uses 1 - X.
      const auto X = static_cast<float>(static_cast<double>(k + 1) / static_cast<double>(K + 1));
      SplitEdge(Others[static_cast<std::size_t>(k)], Others[static_cast<std::size_t>(k)]->node0 == Start ? X : 1.0f - X);
    }
  }
  return Largest;
}

void TQGM_Mesh_Advanced::SplitNonManifoldNodes() {
  const std::int32_t FaceCount = GetFaceCount();
  std::vector<TQGM_Face*> Collected;
  Collected.reserve(static_cast<std::size_t>(FaceCount));
  SetAllFaceTags(0);
  std::int32_t Counter = 1;
  std::vector<TQGM_Face*> Stack;
  std::vector<std::int32_t> FanStart;
  // Taken once, so the nodes added below for further fans are not visited themselves.
  const std::int32_t NodeCount = GetNodeCount();
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    TQGM_Node* V = GetNode(i);
    // Each node and each fan takes a fresh number, so tags left by earlier nodes cannot match and
    // need no clearing in between.
    const std::int32_t T = Counter++;
    Collected.clear();
    for (TQGM_NodeEdgeEntry* P = GetNodeEdges(V); P != nullptr; P = P->next) {
      for (TQGM_Face* F : {P->edge->face0, P->edge->face1}) {
        if (!QGM_IsFaceValid(F) || F->tag == T) continue;
        LUM_ASSERT(static_cast<std::int32_t>(Collected.size()) < FaceCount, kModule);
        F->tag = T;
        Collected.push_back(F);
      }
    }
    // Fans: edge-connected groups among the collected faces.
    FanStart.clear();
    for (TQGM_Face* Seed : Collected) {
      if (Seed->tag != T) continue;
      const std::int32_t Fan = Counter++;
      FanStart.push_back(Fan);
      Seed->tag = Fan;
      Stack.assign(1, Seed);
      // Spreads the fan over shared edges. A neighbour still tagged T touches V and has no fan
      // yet; other neighbours are passed over.
      while (!Stack.empty()) {
        TQGM_Face* F = Stack.back();
        Stack.pop_back();
        for (std::int32_t k = 0; k < 3; ++k) {
          TQGM_Edge* E = QGM_GetFaceEdge(F, k);
          if (!QGM_IsEdgeValid(E)) continue;
          TQGM_Face* N = OtherFace(E, F);
          if (N != nullptr && N->tag == T) {
            N->tag = Fan;
            Stack.push_back(N);
          }
        }
      }
    }
    // Starts at 1, so the first fan keeps V. Two cones that touch at their tips form two fans, and
    // the second gets a new node at the same position. Welding nodes by position afterwards would
    // join them again.
    for (std::size_t f = 1; f < FanStart.size(); ++f) {
      TQGM_Node* NewNode = AddNode();
      NewNode->x = V->x;
      NewNode->y = V->y;
      NewNode->z = V->z;
      for (TQGM_Face* F : Collected) {
        if (F->tag != FanStart[f]) continue;
        for (std::int32_t k = 0; k < 3; ++k) {
          TQGM_Edge* E = QGM_GetFaceEdge(F, k);
          // An edge between two faces of the fan was moved with the first of them and no longer
          // touches V. Both faces of an edge at V belong to one fan, so moving the edge takes
          // nothing from another fan.
          if (!QGM_EdgeTouchesNode(E, V)) continue;
          UnlinkEdgeFromNode(V, E);
          if (E->node0 == V) E->node0 = NewNode;
          if (E->node1 == V) E->node1 = NewNode;
          LinkEdgeToNode(NewNode, E);
          // An edge with both ends on V had two entries, and both were removed above, so it gets
          // its second one here.
          if (E->node0 == NewNode && E->node1 == NewNode) LinkEdgeToNode(NewNode, E);
        }
      }
    }
  }
}
