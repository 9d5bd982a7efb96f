// TTB_Triangulation: the re-triangulated boolean scene as exact nodes (the
// single meeting point of three scene planes), edges (one per unordered node
// pair, first requested order kept) and faces (plane, source triangle,
// winding step). Vertex nodes of the scene are made first, in triangle and
// corner order, so two triangulations of one scene agree on their indices.
// Node-creating calls raise ETBException 15 when the planes do not meet in
// one point. Records never move while the triangulation lives. Predicates
// are never owned; scene and container only when the flags say so.
// Cost: AddNode O(log n), O(1) expected for three planes it was given
// before (in any order), AddEdge O(1) expected. Thread safety: one thread at
// a time.
// TTB_Triangulator: the abstract plane-by-plane filler of a triangulation,
// with a density grid of crossing segments (TTB_Triangulator_Implementation).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Unit_GenericRecordBuffer.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_TB_TriangulationExportMap.h"
#include "Unit_TB_Interface.h"
#include "Unit_TB_Intersection.h"
#include "Unit_TB_Scene.h"
#include "Unit_TB_TriangulationRecords.h"

class TPackedBitArray;
class TQGM_Mesh_Advanced;

class TTB_Triangulation : public TTB_TriangulationRecordSource {
 public:
  // Scene, Intersections and Predicates required (assertion).
  TTB_Triangulation(TTB_Scene* Scene, bool OwnsScene, TTB_IntersectionContainer* Intersections,
                    bool OwnsIntersections, TTB_Interface* Predicates);
  // A working copy: its nodes 0 .. Main's node count - 1 (at the time of
  // the call) are Main's own records (read, never changed), its new nodes
  // are numbered after them. Main (a triangulation of the same scene that
  // is not a working copy itself) must outlive the copy and must not change
  // while the copy is being filled; it may grow afterwards (records never
  // move).
  static TTB_Triangulation* CreateFromMain(TTB_Scene* Scene, bool OwnsScene, TTB_IntersectionContainer* Intersections,
                                           bool OwnsIntersections, TTB_Interface* Predicates,
                                           const TTB_Triangulation* Main);
  ~TTB_Triangulation() override;
  TTB_Triangulation(const TTB_Triangulation&) = delete;
  TTB_Triangulation& operator=(const TTB_Triangulation&) = delete;

  std::int32_t GetNodeCount() const override { return _sharedNodes + _nodeStore.Count; }
  std::int32_t GetEdgeCount() const override { return _edgeStore.Count; }
  std::int32_t GetFaceCount() const override { return _faceStore.Count; }
  // Null outside 0 .. count - 1.
  PTB_TriangulationNode GetNode(std::int32_t Index) const;
  PTB_TriangulationEdge GetEdge(std::int32_t Index) const override;
  PTB_TriangulationFace GetFace(std::int32_t Index) const override;
  // 0 <= Vertex < scene vertex count (assertion); null for an unused vertex.
  PTB_TriangulationNode GetVertexNode(std::int32_t Vertex) const;

  TTB_Scene* GetScene() const { return _scene; }
  TTB_IntersectionContainer* GetIntersections() const { return _intersections; }
  TTB_Interface* GetPredicates() const { return _predicates; }

  PTB_TriangulationNode AddNode(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C);
  PTB_TriangulationNode AddNodeWithApprox(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C,
                                          const TVector3f& Approx);
  PTB_TriangulationNode AddVertexNode(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C,
                                      std::int32_t MeshNode);
  PTB_TriangulationNode AddVertexNodeWithApprox(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C,
                                                const TVector3f& Approx, std::int32_t MeshNode);
  // Distinct, set nodes (assertion).
  PTB_TriangulationEdge AddEdge(PTB_TriangulationNode A, PTB_TriangulationNode B);
  // AddEdge of the nodes with these indices (distinct, below the node
  // count: assertion); finding an edge reads neither node record.
  PTB_TriangulationEdge AddEdgeBetween(std::int32_t A, std::int32_t B);
  // Frees the edge lookup of a finished triangulation (most of its memory
  // beside the records) and AddNode's answers by planes; a later AddEdge
  // builds the lookup again.
  void ReleaseEdgeLookup();
  // Room in the edge lookup for Count edges in all (no other effect).
  void ReserveEdges(std::size_t Count);
  // Brings the lookup's slot of the edge between nodes A and B (indices)
  // into the cache ahead of its AddEdge (no other effect).
  void PrefetchEdge(std::int32_t A, std::int32_t B) const;
  // Source triangle -2, winding step 0 until the caller sets them.
  PTB_TriangulationFace AddFace(PTB_TriangulationEdge E0, PTB_TriangulationEdge E1, PTB_TriangulationEdge E2,
                                std::int32_t Plane);

  static std::array<PTB_TriangulationNode, 3> GetFaceNodes(const TTB_TriangulationFace* Face);
  // The strict order of the node search: by exact position, axis by axis.
  // Nodes of working copies of this triangulation's scene compare too.
  bool IsNodeBefore(const TTB_TriangulationNode* A, const TTB_TriangulationNode* B) const {
    return _nodeTree.key_comp()(A, B);
  }
  // Every face's plane is in normal form.
  bool IsConsistent() const;
  // Writes every node (Approx x Scale; nodes of input mesh nodes at their
  // input position), or with UsedNodesOnly only those of the map's edges (in
  // the same order), the map's output edges and faces (tagged) into the
  // empty Target (assertion). When the scene carries information, each face
  // gets its source triangle's records, interpolated at its corners.
  void ExportToMesh(TQGM_VirtualMesh* Target, float Scale, const TTB_TriangulationExportMap* Map,
                    bool UsedNodesOnly = false) const;

 private:
  struct TNodeOrder {
    TTB_Interface* Predicates;
    // Nodes 0 .. IntegerNodes - 1 are scene vertices whose Approx is their
    // exact integer position: two of them compare by Approx alone.
    std::int32_t IntegerNodes = 0;
    bool operator()(const TTB_TriangulationNode* A, const TTB_TriangulationNode* B) const;
  };
  TTB_Triangulation(TTB_Scene* Scene, bool OwnsScene, TTB_IntersectionContainer* Intersections,
                    bool OwnsIntersections, TTB_Interface* Predicates, const TTB_Triangulation* Main);

  // Fills Face's records from SourceTriangle's, at the face's corners in the
  // triangle's frame (projected along its plane's dominant axis).
  void CopyFaceInformation(TQGM_MeshInformationHandler* Source, TQGM_MeshInformationHandler* Target,
                           std::int32_t SourceTriangle, TQGM_Face* Face, float Scale) const;
  TTB_PlanePoint CheckedPoint(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C);
  PTB_TriangulationNode AppendNode(const TTB_PlanePoint& Point, const TVector3f& Approx, std::int32_t MeshNode);
  PTB_TriangulationNode FindOrAppend(const TTB_PlanePoint& Point, const TVector3f& Approx);

  TTB_Interface* _predicates;
  TTB_Scene* _scene;
  bool _ownsScene;
  TTB_IntersectionContainer* _intersections;
  bool _ownsIntersections;
  TGenericRecordBuffer _nodeStore;
  std::map<const TTB_TriangulationNode*, PTB_TriangulationNode, TNodeOrder> _nodeTree;
  // AddNode's earlier answers by their three planes (sorted): the node of a
  // point never changes once found, except through AddVertexNode, which
  // empties this.
  struct TPlaneTripleHash {
    std::size_t operator()(const TTB_PlanePoint& Planes) const;
  };
  std::unordered_map<TTB_PlanePoint, PTB_TriangulationNode, TPlaneTripleHash> _nodesByPlanes;
  // The constructor's vertex nodes in the search order (the tree holds the
  // nodes added after them).
  std::vector<PTB_TriangulationNode> _vertexOrder;
  TGenericRecordBuffer _edgeStore;
  // Edges by their unordered node pair: an open-addressed table of edge
  // indices with their node indices, the smaller first (linear probing,
  // power-of-two size, at most half full; a lookup reads no record);
  // looked up only, never walked.
  struct TEdgeSlot {
    std::uint32_t Low, High;
    std::int32_t Edge;  // -1: empty
  };
  PTB_TriangulationEdge FindOrAddEdge(std::int32_t A, std::int32_t B, PTB_TriangulationNode NodeA,
                                      PTB_TriangulationNode NodeB);
  void InsertEdgeSlot(PTB_TriangulationEdge Edge);
  void GrowEdgeSlots(std::size_t SlotCount);
  std::vector<TEdgeSlot> _edgeSlots;
  std::size_t _edgeSlotCount = 0;
  bool _edgeMapReleased = false;
  TGenericRecordBuffer _faceStore;
  std::vector<PTB_TriangulationNode> _vertexNodes;  // empty in a working copy
  // A working copy's main triangulation and the number of its nodes the
  // copy shares; null and 0 otherwise.
  const TTB_Triangulation* _main = nullptr;
  std::int32_t _sharedNodes = 0;
};

// The corners of Face in the order its edge chain gives.
inline std::array<PTB_TriangulationNode, 3> TB_GetFaceNodes(const TTB_TriangulationFace* Face) {
  return TTB_Triangulation::GetFaceNodes(Face);
}
// Face runs Edge from its first node to its second.
bool TB_FaceHasDirectedEdge(const TTB_TriangulationEdge* Edge, const TTB_TriangulationFace* Face);
// The edges close a triangle on three distinct nodes with distinct edges.
bool TB_IsFaceWellFormed(const TTB_TriangulationFace* Face);

class TTB_Triangulator {
 public:
  // Triangulation required (assertion); not owned.
  explicit TTB_Triangulator(TTB_Triangulation* Triangulation);
  virtual ~TTB_Triangulator() = default;
  TTB_Triangulator(const TTB_Triangulator&) = delete;
  TTB_Triangulator& operator=(const TTB_Triangulator&) = delete;

  // Adds the faces of one scene plane to the triangulation.
  virtual void TriangulatePlane(std::int32_t Plane) = 0;
  // Adds the plane's crossing segments to the density grid.
  virtual void AddPlaneToDensityGrid(std::int32_t Plane) = 0;
  // Deletes (flags) the small mesh faces listed in crowded grid cells.
  virtual void DeleteCrowdedSmallFaces(TQGM_Mesh_Advanced* Mesh) = 0;
  virtual void FlagCrowdedSmallFaces(TQGM_VirtualMesh* Mesh, TPackedBitArray* Bits) = 0;

 protected:
  TTB_Triangulation* Triangulation;
};
