// TIntegerMesh: a triangle mesh whose node coordinates are Int32 points of a
// cubic grid, built from a floating-point mesh and written back into one.
//
// Create floors every source node to the grid (coordinate / GridUnit), keeps
// the valid source edges and faces in index order (numbered densely) and
// checks the topology. WriteToMesh appends every node in index order (so
// target node i is integer node i), the valid edges that carry a face and the
// valid faces.
// Records: deleted records point at three shared markers; records live in
// deques and are never moved, so references stay valid while the mesh grows.
// Errors: "invalid edge length" for an edge over 31999 grid units,
// "invalid node position" for a coordinate that is not finite or does not
// fit an Int32 on the grid, "topology is not sane" when a face's edges do not
// close a triangle of three distinct corners; a missing mesh or a grid unit
// that is not positive is an assertion failure.
// RemoveDegenerateFaces merges nodes on one grid point (an edge between them
// goes with its faces; their two other sides become one edge), then removes
// every zero-area face, smallest key first: border slivers are deleted, the
// others flipped at their longest edge (ties to the lower edge position).
// SeparateMultipleEdges keeps the highest-index edge of each node pair and
// splits the others at new nodes on free grid points within SearchRadius
// cells (per axis) of their share of the way; the points are drawn from the
// mesh's own generator (fixed seed), so results do not depend on other threads.
// Per-face information of the source mesh travels with its faces: copied on
// building and writing, interpolated from the old face when a flip, a split
// or a node insertion makes new faces. A flip with information between two
// regular faces raises "face is not degenerate!".
// Cost: O(n) to build and to write. Threads: none.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "Unit_GridPointMap.h"
#include "Unit_IntegerGeometry.h"

class TQGM_VirtualMesh;
class TQGM_MeshInformationHandler;
class TQGM_MeshInformationBackupObject;
struct TQGM_BarycentricPosition;
class TInt64PriorityQueue;

struct TQGB_Face;

struct TQGB_Node {
  std::int32_t X, Y, Z;
  std::int32_t Index;
};

struct TQGB_Edge {
  TQGB_Node* Node0;
  TQGB_Node* Node1;
  std::int32_t Index;
  std::int32_t Tag;
  TQGB_Face* Face0;
  TQGB_Face* Face1;
};

struct TQGB_Face {
  TQGB_Edge* Edge0;
  TQGB_Edge* Edge1;
  TQGB_Edge* Edge2;
  std::int32_t Index;
};

TQGB_Node* QGB_DeletedNode();
TQGB_Edge* QGB_DeletedEdge();
TQGB_Face* QGB_DeletedFace();

struct TQGB_FaceNodes {
  TQGB_Node* Corner[3];
};

// Corner 1 is shared by Edge0 and Edge1, corner 0 the other end of Edge0,
// corner 2 the other end of Edge1.
TQGB_FaceNodes QGB_GetFaceNodes(const TQGB_Face* Face);
bool QGB_IsFaceSane(const TQGB_Face* Face);
// (corner1 - corner0) x (corner2 - corner0), exact.
TInt64Vector QGB_CalcFaceNormal(const TQGB_Face* Face);
bool QGB_IsFaceDegenerate(const TQGB_Face* Face);
inline bool QGB_IsFaceValid(const TQGB_Face* Face) { return Face->Edge0 != QGB_DeletedEdge(); }
inline bool QGB_IsEdgeValid(const TQGB_Edge* Edge) { return Edge->Node0 != QGB_DeletedNode(); }
std::int64_t QGB_EdgeSquaredLength(const TQGB_Edge* Edge);
bool QGB_EdgeJoins(const TQGB_Edge* Edge, const TQGB_Node* A, const TQGB_Node* B);
std::int32_t QGB_GetEdgeFaceCount(const TQGB_Edge* Edge);

class TIntegerMesh {
 public:
  static constexpr double kMaxEdgeLength = 31999.0;

  TIntegerMesh(TQGM_VirtualMesh* Mesh, float GridUnit);
  ~TIntegerMesh();
  TIntegerMesh(const TIntegerMesh&) = delete;
  TIntegerMesh& operator=(const TIntegerMesh&) = delete;

  // Per-face information; nil when the source mesh had none.
  TQGM_MeshInformationHandler* GetInformationHandler() const { return _handler.get(); }

  float GridUnit() const { return _gridUnit; }
  std::int32_t GetNodeCount() const { return static_cast<std::int32_t>(_nodes.size()); }
  std::int32_t GetEdgeCount() const { return static_cast<std::int32_t>(_edges.size()); }
  std::int32_t GetFaceCount() const { return static_cast<std::int32_t>(_faces.size()); }
  // Nil for an index outside 0 .. count-1.
  TQGB_Node* GetNode(std::int32_t Index);
  TQGB_Edge* GetEdge(std::int32_t Index);
  TQGB_Face* GetFace(std::int32_t Index);

  // Both read only, scanning blocks of faces on up to one thread per processor.
  bool IsTopologySane() const;
  bool HasDegenerateFaces() const;
  // Smallest and largest X, Y, Z over all nodes; all zero without nodes.
  void GetOutbox(TInt32Vector& Min, TInt32Vector& Max) const;
  void WriteToMesh(TQGM_VirtualMesh* Target) const;
  void RemoveDegenerateFaces();
  std::int64_t DegenerateFaceKey(const TQGB_Face* Face) const;
  // True when every split succeeded; a failed split leaves the mesh valid.
  bool SeparateMultipleEdges(std::int32_t SearchRadius);
  // True once MergeCoincidentNodes, RemoveDegenerateFaces or
  // SeparateMultipleEdges changed a node, edge or face.
  bool HasChanged() const { return _changed; }

  TQGB_Node* AddNode(std::int32_t X, std::int32_t Y, std::int32_t Z);
  TQGB_Edge* AddEdge(TQGB_Node* Node0, TQGB_Node* Node1);
  TQGB_Face* AddFace(TQGB_Edge* Edge0, TQGB_Edge* Edge1, TQGB_Edge* Edge2);
  void LinkFaceToEdge(TQGB_Face* Face, TQGB_Edge* Edge);
  void UnlinkFaceFromEdge(TQGB_Face* Face, TQGB_Edge* Edge);
  void DeleteFace(TQGB_Face* Face);
  void DeleteEdge(TQGB_Edge* Edge);
  void BuildNodeEdgeLists();
  void AddEdgeToNodeList(TQGB_Edge* Edge, TQGB_Node* Node);
  void RemoveEdgeFromNodeList(TQGB_Edge* Edge, TQGB_Node* Node);
  // Node edge lists required.
  void MergeCoincidentNodes();
  void FlipEdge(TQGB_Edge* Edge, TInt64PriorityQueue* Queue);
  // Raises "duplicate node in position tree!" when checking finds two used
  // nodes on one point. Node edge lists required.
  void BuildPositionTree(bool CheckDuplicates);
  bool SplitEdgeAt(TQGB_Edge* Edge, float t, std::int32_t Radius);
  bool InsertNodeInFace(TQGB_Face* Face, std::int32_t Radius);
  void SplitEdgeAtNode(TQGB_Edge* Edge, TQGB_Node* Node, float t);

 private:
  void CollapseEdge(TQGB_Edge* Edge);
  // Two nodes of valid edges lie on one grid point.
  bool HasCoincidentUsedNodes() const;
  // The valid edges joining the same two nodes, groups by node pair
  // ascending, each highest edge index first.
  std::vector<std::vector<TQGB_Edge*>> EdgesSharingTheirEnds() const;
  // With information: the records of the new face Face from Backup of an old
  // face with corners Old, the new node Extra (may be nil) at ExtraAt.
  void InterpolateFace(TQGB_Face* Face, TQGM_MeshInformationBackupObject* Backup, const TQGB_FaceNodes& Old,
                       const TQGB_Node* Extra, const TQGM_BarycentricPosition& ExtraAt);
  TQGB_Edge* AddListedEdge(TQGB_Node* Node0, TQGB_Node* Node1);
  // True when Found holds for some face (valid or not).
  bool AnyFace(bool (*Found)(const TQGB_Face&)) const;
  // The first free grid point near Wanted that Accept takes, as a new node;
  // nil when none lies within Radius.
  template <typename TAccept>
  TQGB_Node* PlaceNode(const TInt32Vector& Wanted, std::int32_t Radius, TAccept Accept);

  float _gridUnit;
  std::deque<TQGB_Node> _nodes;
  std::deque<TQGB_Edge> _edges;
  std::deque<TQGB_Face> _faces;
  std::vector<TQGB_Face*> _freedFaces;
  std::int32_t _freedEdgeCount = 0;
  std::int64_t _degenerateKeyLimit = 0;
  // The edges at each node, all lists in one pool: a list that outgrows its
  // room moves to the pool's end with twice the room.
  class TNodeEdgeLists {
   public:
    // Empty when not built.
    bool empty() const { return _lists.empty(); }
    std::size_t size() const { return _lists.size(); }
    // Lists of Room[i] slots each, all empty.
    void Build(const std::vector<std::uint32_t>& Room);
    void clear();
    void AddList() { _lists.push_back({static_cast<std::uint32_t>(_pool.size()), 0, 0}); }
    std::uint32_t Count(std::size_t Node) const { return _lists[Node].Size; }
    TQGB_Edge* At(std::size_t Node, std::uint32_t k) const { return _pool[_lists[Node].Start + k]; }
    void Add(std::size_t Node, TQGB_Edge* Edge);
    // Every entry Edge, the order of the others kept.
    void Remove(std::size_t Node, const TQGB_Edge* Edge);
    void Empty(std::size_t Node) { _lists[Node].Size = 0; }

   private:
    struct TList {
      std::uint32_t Start, Size, Room;
    };
    std::vector<TQGB_Edge*> _pool;
    std::vector<TList> _lists;
  };
  TNodeEdgeLists _nodeEdges;
  // Used node positions, while _hasPositions.
  TGridPointMap<TQGB_Node*> _positions;
  bool _hasPositions = false;
  bool _changed = false;
  std::mt19937 _random{20170801u};
  std::unique_ptr<TQGM_MeshInformationHandler> _handler;
};
