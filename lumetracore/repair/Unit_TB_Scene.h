// TTB_Scene: the exact, immutable input of the boolean engine. Each triangle
// lies on a supporting plane and is bounded by three edge planes; corner k
// is the meeting point of (plane, edge plane (k + 2) mod 3, edge plane k).
// Planes are in normal form, so one plane serves both orientations;
// IsPositivelyOriented tells a triangle's side. Triangles are sorted by
// plane, and each plane's triangles form a chain from the highest index
// down. The box covers every vertex and the origin.
//
// Built by TTB_SceneBuilder_Implementation; afterwards only the groups (a
// weight per triangle, 1 until SetGroup) and the lazily created information
// handler change, so finished scenes can be read from several threads as
// long as nobody sets groups or asks for the handler meanwhile.
// Index and count checks are assertions naming Unit_TB_Scene; GetVertexPlanes
// raises ETBException 13 for two triangles on one plane and 11 for a type
// outside the six intersection types.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_TB_Plane.h"

// Natural alignment: the record is never stored, and a packed pointer field
// cannot be bound to a reference.
struct TTB_SceneTriangle {
  std::int32_t Index;
  std::int32_t SourceFaceIndex;
  std::int32_t Plane;
  std::int32_t EdgePlanes[3];  // plane bounding edge k, corner k to corner (k + 1) mod 3
  std::int32_t Vertices[3];    // corner vertex indices in the face's traversal order
  TQGM_Face* SourceFace;
  std::int32_t NextOnPlane;  // -1 at the end of the plane's chain
};
using PTB_SceneTriangle = TTB_SceneTriangle*;

class TTB_Scene {
 public:
  TTB_Scene(std::int32_t PlaneCount, std::int32_t VertexCount, std::int32_t TriangleCount, std::int32_t NodeCount);
  ~TTB_Scene();
  TTB_Scene(const TTB_Scene&) = delete;
  TTB_Scene& operator=(const TTB_Scene&) = delete;

  std::int32_t GetPlaneCount() const { return static_cast<std::int32_t>(_planes.size()); }
  std::int32_t GetVertexCount() const { return static_cast<std::int32_t>(_vertices.size()); }
  std::int32_t GetTriangleCount() const { return static_cast<std::int32_t>(_triangles.size()); }
  TTB_Plane* GetPlane(std::int32_t Index);
  const TTB_Plane* GetPlane(std::int32_t Index) const;
  TInt32Vector* GetVertex(std::int32_t Index);
  const TInt32Vector* GetVertex(std::int32_t Index) const;
  TTB_SceneTriangle* GetTriangle(std::int32_t Index);
  const TTB_SceneTriangle* GetTriangle(std::int32_t Index) const;

  // The three planes of the crossing point of A and B of the given type:
  // A's plane, B's plane and the edge plane (type 0..2 of A, 3..5 of B).
  void GetVertexPlanes(TTB_PlanePoint& Planes, const TTB_SceneTriangle* A, const TTB_SceneTriangle* B,
                       std::int32_t Type) const;
  // A corner's three planes: plane, edge plane (k + 2) mod 3, edge plane k.
  void GetCornerPlanes(TTB_PlanePoint& Planes, const TTB_SceneTriangle* T, std::int32_t Corner) const;

  void BuildPlaneLists();
  // Null when the plane has no triangle / at the end of the chain.
  const TTB_SceneTriangle* GetFirstTriangleOfPlane(std::int32_t Plane) const;
  const TTB_SceneTriangle* GetNextTriangleOnPlane(const TTB_SceneTriangle* Triangle) const;

  // (v1 - v0) x (v2 - v0) is lexicographically positive: the triangle faces
  // the way its plane's normal points.
  bool IsPositivelyOriented(const TTB_SceneTriangle* Triangle) const;

  void SetGroup(std::int32_t Triangle, std::int32_t Group);
  std::int32_t GetGroup(std::int32_t Triangle) const;

  TQGM_MeshInformationHandler* GetInformationHandler();
  bool HasInformationHandler() const { return _information != nullptr; }

  // Single-precision positions of every mesh node (after Matrix when given),
  // by node index; GetNodePosition asserts the number is in range.
  void SetNodePositions(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix);
  TVector3f GetNodePosition(std::int32_t Node) const;
  std::int32_t GetNodeCount() const { return static_cast<std::int32_t>(_nodePositions.size()); }
  // The source node whose corner created the vertex; false when none.
  bool GetVertexNode(std::int32_t Vertex, std::int32_t& Node) const;
  void SetVertexNode(std::int32_t Vertex, std::int32_t Node);

  // Widens the box (which starts at the origin) by the vertex.
  void AddToBox(const TInt32Vector& Vertex);
  const TVector3f& GetMinimum() const { return _minimum; }
  const TVector3f& GetMaximum() const { return _maximum; }

 private:
  std::vector<TTB_Plane> _planes;
  std::vector<TInt32Vector> _vertices;
  std::vector<TTB_SceneTriangle> _triangles;
  bool _groupsSet = false;
  std::vector<std::int32_t> _groups;
  std::vector<std::int32_t> _firstOnPlane;
  std::unique_ptr<TQGM_MeshInformationHandler> _information;
  TVector3f _minimum{0, 0, 0};
  TVector3f _maximum{0, 0, 0};
  // By vertex index: the source node, and whether one was set.
  std::vector<std::int32_t> _vertexNode;
  std::vector<std::uint8_t> _vertexHasNode;
  std::vector<TVector3f> _nodePositions;
};
