// TQGM_Mesh_Advanced: the editing layer over a TQGM_BasicMesh, and the
// topological repair primitives built on it.
//
// The layer keeps, for every node, the list of edges that end at it (entries
// taken from 512-entry chunks cut from a few doubling blocks, freed
// together), and two last-in first-out
// stacks of deleted face and edge records that AddFace and AddEdge reuse, so
// a face deleted and re-added keeps its record and index. Node records are
// never deleted or reused.
//
// Requirements: node tags equal node indices while the layer is used. Code
// that overwrites node tags calls BuildNodeEdgeLists before using the layer.
// A layer made by CreateFromBasicMeshLazily builds its lists on their first
// use (any list query or edit, GetChunkCount included) instead of at once:
// the lists of the mesh as it was made, provided its edges were only changed
// through this layer meanwhile; node tags set meanwhile are kept.
// Ownership: the basic mesh is freed with this object while it owns it.
// Errors: null records and broken invariants are assertion failures naming
// this module; "deleted edge is part of a face!", "advanced mesh does not own
// basic mesh for extraction" and "faces are not identical!" are
// EGeneralException and leave the mesh unchanged. Hole searches poll the
// cancel check and raise ECalculationTerminated.
// Repair primitives scan records up to the counts taken at their start and
// leave the face and edge tags documented per operation; node tags stay.
// Cost: neighbourhood queries are proportional to the node's degree; the
// primitives are linear in the record counts (double faces: one sort).
// Threads: none; one thread at a time per mesh.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_FastIntegerList.h"
#include "Unit_PackedBitArray.h"
#include "Unit_Progress.h"
#include "Unit_QGM_Mesh_Basic.h"
#include "Unit_QGM_MeshHole.h"

struct TQGM_NodeEdgeEntry {
  TQGM_Edge* edge;
  TQGM_NodeEdgeEntry* next;  // null at the end of the node's list
};

inline constexpr std::int32_t QGM_NodeEdgeChunkSize = 512;

// TQGM_NodeEdgeEntryStore: node edge entries handed out from 512-entry
// chunks. The chunks are cut from blocks that double with the entries held
// (one block when Reserve is told the count), so a large mesh takes a few
// allocations instead of one per chunk; all are freed together. Entries are
// not zero filled: they are written before they are linked.
class TQGM_NodeEdgeEntryStore {
 public:
  TQGM_NodeEdgeEntry* New() {
    if (_usedInChunk >= QGM_NodeEdgeChunkSize) NextChunk();
    return &_chunk[_usedInChunk++];
  }
  // Room for at least Entries more entries without a further allocation.
  void Reserve(std::int64_t Entries);
  // Chunks begun so far (the count one allocation per chunk would make).
  std::int32_t GetChunkCount() const { return _chunkCount; }
  void Clear() { *this = TQGM_NodeEdgeEntryStore(); }

 private:
  void NextChunk();

  std::vector<std::unique_ptr<TQGM_NodeEdgeEntry[]>> _blocks;
  TQGM_NodeEdgeEntry* _chunk = nullptr;
  std::int32_t _usedInChunk = QGM_NodeEdgeChunkSize;
  TQGM_NodeEdgeEntry* _blockRest = nullptr;  // the next chunk of the last block
  std::int64_t _chunksLeft = 0;              // chunks left in the last block
  std::int64_t _chunksAllocated = 0;
  std::int32_t _chunkCount = 0;
};

// TQGM_NodeEdgeLists: node edge lists made alongside the edges by a reader
// whose nodes carry their indices in their tags and which only appends
// edges: the entries, chunks and list order BuildNodeEdgeLists would make
// on the finished mesh, without a second pass over it. A reader that
// deletes an edge afterwards discards them. CreateFromBasicMesh takes them
// only when they cover the mesh it wraps, and builds its own otherwise.
// Threads: one thread at a time.
class TQGM_NodeEdgeLists {
 public:
  // Empty lists for nodes 0 .. NodeCount - 1, with room for about
  // EdgeHint edges (a guess; more are taken too).
  void Start(std::int32_t NodeCount, std::int64_t EdgeHint = 0);
  // An empty list for the node just added (the next index).
  void AddNode() { _heads.push_back(nullptr); }
  // Links the edge just added between nodes Node0 and Node1 (indices
  // below the count given to Start; assertion), node0 first.
  void LinkEdge(TQGM_Edge* Edge, std::int32_t Node0, std::int32_t Node1) {
    LUM_ASSERT(Node0 >= 0 && Node1 >= 0 && static_cast<std::size_t>(std::max(Node0, Node1)) < _heads.size(),
               "Unit_QGM_Mesh_Advanced");
    Link(Edge, Node0);
    Link(Edge, Node1);
    ++_edges;
  }
  void Discard();
  // Fetches the list head of Node (an edge to it is linked soon).
  [[gnu::always_inline]] void Prefetch(std::int32_t Node) const {
    if (static_cast<std::size_t>(Node) < _heads.size()) __builtin_prefetch(&_heads[static_cast<std::size_t>(Node)], 1);
  }

 private:
  friend class TQGM_Mesh_Advanced;
  void Link(TQGM_Edge* Edge, std::int32_t Node) {
    TQGM_NodeEdgeEntry*& H = _heads[static_cast<std::size_t>(Node)];
    TQGM_NodeEdgeEntry* Entry = _entries.New();
    Entry->edge = Edge;
    Entry->next = H;
    H = Entry;
  }

  std::vector<TQGM_NodeEdgeEntry*> _heads;
  TQGM_NodeEdgeEntryStore _entries;
  std::int32_t _edges = 0;
  bool _discarded = false;
};

class TQGM_Mesh_Advanced : public TQGM_VirtualMesh {
 public:
  static constexpr std::int32_t kChunkSize = QGM_NodeEdgeChunkSize;

  // Basic is required; with Owns the basic mesh is freed with this object.
  static std::unique_ptr<TQGM_Mesh_Advanced> CreateFromBasicMesh(TQGM_BasicMesh* Basic, bool Owns);
  // The same, taking the lists a reader made for Basic where they cover it
  // (Lists is left empty then).
  static std::unique_ptr<TQGM_Mesh_Advanced> CreateFromBasicMesh(TQGM_BasicMesh* Basic, bool Owns,
                                                                 TQGM_NodeEdgeLists&& Lists);
  // The same, with the node edge lists built on their first use: a mesh
  // that is only read, moved or written out never pays for them. Node tags
  // are set to the indices at once. The first use may come from several
  // threads at a time (one builds, the others wait).
  static std::unique_ptr<TQGM_Mesh_Advanced> CreateFromBasicMeshLazily(TQGM_BasicMesh* Basic, bool Owns);
  // Around a new empty basic mesh that it owns.
  static std::unique_ptr<TQGM_Mesh_Advanced> Create();
  ~TQGM_Mesh_Advanced() override;
  TQGM_Mesh_Advanced(const TQGM_Mesh_Advanced&) = delete;
  TQGM_Mesh_Advanced& operator=(const TQGM_Mesh_Advanced&) = delete;

  TQGM_BasicMesh* GetBasicMesh() const { return _basic; }
  bool OwnsBasicMesh() const { return _owns; }
  // Hands the store to the caller (who frees it); raises when not owned.
  TQGM_BasicMesh* ExtractBasicMesh();

  TQGM_Node* GetNode(std::int32_t Index) override { return _basic->GetNode(Index); }
  TQGM_Edge* GetEdge(std::int32_t Index) override { return _basic->GetEdge(Index); }
  TQGM_Face* GetFace(std::int32_t Index) override { return _basic->GetFace(Index); }
  std::int32_t GetNodeCount() override { return _basic->GetNodeCount(); }
  std::int32_t GetEdgeCount() override { return _basic->GetEdgeCount(); }
  std::int32_t GetFaceCount() override { return _basic->GetFaceCount(); }
  TQGM_Node* AddNode() override;
  // Reuses the last deleted edge record when there is one.
  TQGM_Edge* AddEdge(TQGM_Node* Node0, TQGM_Node* Node1) override;
  // Reuses the last deleted face record (index, tag and its information
  // records as the deletion left them) when there is one.
  TQGM_Face* AddFace(TQGM_Edge* Edge0, TQGM_Edge* Edge1, TQGM_Edge* Edge2) override;
  void SaveToStream(TStream* Stream, const TMMatrix* Matrix) override { _basic->SaveToStream(Stream, Matrix); }
  void SaveToQCMStream(TStream* Stream, bool WithTextures, const TMMatrix* Matrix) override {
    _basic->SaveToQCMStream(Stream, WithTextures, Matrix);
  }
  void SaveToSTLStream(TSTLWriter* Writer, const TMMatrix* Matrix, const TProgressEvent& Progress,
                       bool WithColours) override {
    _basic->SaveToSTLStream(Writer, Matrix, Progress, WithColours);
  }
  void CalcGeometryHash(unsigned char (&Digest)[16]) override { _basic->CalcGeometryHash(Digest); }
  TQGM_MeshInformation* GetInformation(std::int32_t Kind) override { return _basic->GetInformation(Kind); }
  TQGM_MeshInformationHandler* GetInformationHandler() override { return _basic->GetInformationHandler(); }
  TQGM_MeshInformationHandler* GetOrCreateInformationHandler() override {
    return _basic->GetOrCreateInformationHandler();
  }
  void FreeInformationHandler() override { _basic->FreeInformationHandler(); }

  // Node edge lists. Build resets node tags to indices and links every valid
  // edge (node0, then node1) in edge index order.
  void BuildNodeEdgeLists();
  void ClearNodeEdgeLists();
  TQGM_NodeEdgeEntry* LinkEdgeToNode(TQGM_Node* Node, TQGM_Edge* Edge);
  // Removes every entry of Edge from Node's list; nothing when absent.
  void UnlinkEdgeFromNode(TQGM_Node* Node, TQGM_Edge* Edge);
  // The first entry of Node's list (by its tag), null when empty.
  TQGM_NodeEdgeEntry* GetNodeEdges(const TQGM_Node* Node) const;
  std::int32_t GetChunkCount() const {
    EnsureNodeEdgeLists();
    return _entries.GetChunkCount();
  }

  // Deletion. DeleteFace keeps the edges; DeleteEdge raises for an edge with
  // a face.
  void DeleteFace(TQGM_Face* Face);
  void DeleteFaceWithEdges(TQGM_Face* Face);
  void DeleteEdge(TQGM_Edge* Edge);
  void DeleteUnusedEdges();

  void InvertFace(TQGM_Face* Face) { _basic->InvertFace(Face); }
  void OrientFacesConsistently(const TPackedBitArray* Selection = nullptr) {
    _basic->OrientFacesConsistently(Selection);
  }
  // The caller owns the list.
  std::unique_ptr<TMeshHoleList> FindHoles(const TCancelQuery& Cancel = {});

  // Sum of the unit normals of the faces around Node (each once), normalised;
  // (0, 0, 0) without faces. Leaves tag 1 on those faces.
  void GetNodeNormal(TVector3f& Normal, const TQGM_Node* Node);
  // Splits Edge at T (0..1 from node0) into two edges through a new node and
  // each face at it into two halves of the same orientation; per-corner data
  // of the new node is interpolated at T along the edge.
  void SplitEdge(TQGM_Edge* Edge, float T);

  // --- Repair primitives ---------------------------------------------------
  // Deletes faces that repeat an edge or a node (edges stay).
  void DeleteDegenerateFaces();
  // Welds nodes whose coordinates round to the same multiples of 1e-4
  // (ExactPositions: nodes at equal positions only) onto the lowest index,
  // then removes collapsed edges with their faces.
  void MergeDuplicateNodes(bool ExactPositions = false);
  // Welds, deletes all but one of the faces over the same three nodes
  // (the survivor carries the records of the greatest face value; on equal
  // values the later face's), merges double border edges. Returns the faces
  // deleted. Face tags end 0.
  std::int32_t RemoveDoubleFaces();
  // Target gets Source's per-face records in its own corner order.
  void CopyFaceInformation(TQGM_Face* Source, TQGM_Face* Target);
  // Merges border edges joining the same two nodes (groups of 2..15). Edge
  // tags end 0 (not a border), 1 (single) or 2 (grouped).
  void MergeDoubleBorderEdges(bool OnlyTaggedFaces, bool CheckPairs);
  // Moves Removed's face onto Kept and deletes Removed.
  void MergeBorderEdgePair(TQGM_Edge* Kept, TQGM_Edge* Removed);
  // Holes of 2 edges are merged, of 3 get one face (its index appended to
  // FaceIndices when given); others are not closed.
  bool CloseTrivialHole(TMeshHole* Hole, TFastIntegerList* FaceIndices);
  std::int32_t CloseTrivialHoles(const TPackedBitArray* Selection, TFastIntegerList* FaceIndices,
                                 const TCancelQuery& Cancel = {});
  // Holes of perimeter within [Minimum, Maximum]; a bound <= 0 does not filter.
  std::unique_ptr<TMeshHoleList> FindHolesByPerimeter(float Minimum, float Maximum, const TCancelQuery& Cancel = {});
  // Removes closed shells with |volume| < Threshold; returns how many. Kept
  // faces end with tag 1. Shells, when given, receives every shell found
  // (removed ones included) in face order.
  std::int32_t RemoveSmallShells(float Threshold, std::vector<TShellVolume>* Shells = nullptr);
  // Splits every extra edge between the same two nodes; returns the largest
  // number of extra edges beside one edge.
  std::int32_t SeparateMultipleEdges();
  // Gives every further edge-connected fan of faces at a node its own node.
  // Face tags end at fan numbers.
  void SplitNonManifoldNodes();

 private:
  TQGM_Mesh_Advanced(TQGM_BasicMesh* Basic, bool Owns);
  TQGM_NodeEdgeEntry*& Head(const TQGM_Node* Node);
  // Takes Lists when they cover this mesh; false (nothing changed) if not.
  bool AdoptNodeEdgeLists(TQGM_NodeEdgeLists& Lists);
  // Links every valid edge, node0 then node1, in edge index order into empty
  // lists indexed by node tag (the tags are the indices).
  void LinkAllEdges() const;
  // Builds the lists put off at creation, once.
  void EnsureNodeEdgeLists() const {
    if (_listsDeferred.load(std::memory_order_acquire)) BuildDeferredNodeEdgeLists();
  }
  void BuildDeferredNodeEdgeLists() const;

  TQGM_BasicMesh* _basic;
  // Built on first use when deferred (the const queries included).
  mutable TQGM_NodeEdgeEntryStore _entries;
  mutable std::vector<TQGM_NodeEdgeEntry*> _heads;
  mutable std::atomic<bool> _listsDeferred{false};
  mutable std::mutex _listsMutex;
  bool _owns;
  std::vector<TQGM_Face*> _freeFaces;
  std::vector<TQGM_Edge*> _freeEdges;
};
