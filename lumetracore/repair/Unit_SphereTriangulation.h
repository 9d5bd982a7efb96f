// TSphereTriangulation: closes the hole that the arc ends of several wedges
// leave around a mesh node (a hole lying on the sphere of Radius around
// Centre) with a cap of flat triangles over the boundary nodes only.
//
// Use: AddBoundaryEdge for every arc edge (Reversed so the loop runs one
// way), then IsClosedLoop, Project and IsSimple; when all three hold,
// Triangulate writes the cap's new edges and faces into Mesh (no node is
// added). When one of them answers false the caller falls back to fans and
// a sphere. Project maps the nodes onto the tangent plane of the cap
// direction on an integer grid of Radius / 4900 (all nodes must lie within
// 5000 grid units of Centre, assertion); Triangulate runs the constrained
// Delaunay triangulation on a 10000 x 10000 frame and keeps only the
// triangles inside the loop.
// IsSimple also refuses loops where a node lies on another edge (collinear
// overlaps, flat spikes, two nodes on one grid point): the triangulation
// cannot take a point inside a constraint.
// Mesh is required and not owned; boundary mesh edges must stay alive.
// Cost: O(edges^2) for IsSimple, O(nodes x triangles) for Triangulate.
// Thread safety: single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_QGM_Mesh.h"

struct TIDEdge;
class TSphereTriangulationEdge;

class TSphereTriangulationNode {
 public:
  explicit TSphereTriangulationNode(TQGM_Node* meshNode);
  std::int32_t GetEdgeCount() const { return static_cast<std::int32_t>(Edges.size()); }
  TSphereTriangulationEdge* GetEdge(std::int32_t index) const { return Edges.at(static_cast<std::size_t>(index)); }
  // Exactly two edges, starting one and ending the other.
  bool IsRegular() const;

  TQGM_Node* const MeshNode;
  std::vector<TSphereTriangulationEdge*> Edges;  // not owned
  std::int32_t PlaneU = 0;
  std::int32_t PlaneW = 0;
};

class TSphereTriangulationEdge {
 public:
  TSphereTriangulationEdge(TSphereTriangulationNode* start, TSphereTriangulationNode* end, TQGM_Edge* meshEdge);

  TSphereTriangulationNode* const Start;
  TSphereTriangulationNode* const End;
  TQGM_Edge* const MeshEdge;
  TIDEdge* DelaunayEdge = nullptr;
};

class TSphereTriangulation {
 public:
  // Radius > 0 and Mesh set (assertions).
  TSphereTriangulation(const TVector3f& centre, float radius, TQGM_VirtualMesh* mesh);
  ~TSphereTriangulation();
  TSphereTriangulation(const TSphereTriangulation&) = delete;
  TSphereTriangulation& operator=(const TSphereTriangulation&) = delete;

  void AddBoundaryEdge(TQGM_Edge* meshEdge, bool reversed);
  bool IsClosedLoop() const;
  bool Project();
  bool IsSimple() const;
  void Triangulate();

  std::int32_t GetNodeCount() const { return static_cast<std::int32_t>(_nodes.size()); }
  TSphereTriangulationNode* GetNode(std::int32_t index) const { return _nodes.at(static_cast<std::size_t>(index)).get(); }
  std::int32_t GetEdgeCount() const { return static_cast<std::int32_t>(_edges.size()); }
  TSphereTriangulationEdge* GetEdge(std::int32_t index) const { return _edges.at(static_cast<std::size_t>(index)).get(); }
  // Creates the node on first use, keyed by the mesh node's tag.
  TSphereTriangulationNode* NodeForMeshNode(TQGM_Node* meshNode);
  const TVector3f& GetCapDirection() const { return _capDirection; }
  float GetGridUnit() const { return _gridUnit; }

  // Crossing or touching (not sharing a node); parallel edges never count.
  static bool EdgesCross(const TSphereTriangulationEdge* p, const TSphereTriangulationEdge* q);

 private:
  TSphereTriangulationEdge* NewEdge(TSphereTriangulationNode* start, TSphereTriangulationNode* end,
                                    TQGM_Edge* meshEdge);

  float _radius;
  TVector3f _centre;
  float _gridUnit;
  std::vector<std::unique_ptr<TSphereTriangulationNode>> _nodes;
  std::map<std::int32_t, TSphereTriangulationNode*> _nodeMap;
  std::vector<std::unique_ptr<TSphereTriangulationEdge>> _edges;
  TVector3f _capDirection{0.0f, 0.0f, 0.0f};
  TVector3f _axisU{0.0f, 0.0f, 0.0f};
  TVector3f _axisV{0.0f, 0.0f, 0.0f};
  TVector3f _axisW{0.0f, 0.0f, 0.0f};
  TQGM_VirtualMesh* _mesh;
};
