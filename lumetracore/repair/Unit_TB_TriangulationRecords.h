// Records of the re-triangulated boolean scene and the read access that the
// structures built over a finished triangulation use (topology, components).
// Nodes are exact: the single common point of three scene planes. Records are
// handed out as pointers and never move while their triangulation lives.
// TTB_TriangulationRecordSource is implemented by the triangulation; reading
// it is safe from several threads once the triangulation is finished.
#pragma once

#include <cstdint>

#include "Unit_GeometryFunctions.h"
#include "Unit_TB_Plane.h"

struct TTB_TriangulationNode {
  std::int32_t Index;
  TTB_PlanePoint Point;  // the three scene planes meeting in the node
  TVector3f Approx;      // single-precision position in grid units
  std::int32_t MeshNode;  // source mesh node of a scene vertex, else -1
};
using PTB_TriangulationNode = TTB_TriangulationNode*;

struct TTB_TriangulationEdge {
  std::int32_t Index;
  PTB_TriangulationNode Nodes[2];
};
using PTB_TriangulationEdge = TTB_TriangulationEdge*;

struct TTB_TriangulationFaceData {
  std::int32_t SourceTriangle;  // -2 until set
  std::int32_t WindingStep;     // 0 until set
};

struct TTB_TriangulationFace {
  PTB_TriangulationEdge Edges[3];
  std::int32_t Index;
  std::int32_t Plane;
  TTB_TriangulationFaceData Data;
};
using PTB_TriangulationFace = TTB_TriangulationFace*;

class TTB_TriangulationRecordSource {
 public:
  virtual ~TTB_TriangulationRecordSource() = default;
  virtual std::int32_t GetNodeCount() const = 0;
  virtual std::int32_t GetEdgeCount() const = 0;
  virtual std::int32_t GetFaceCount() const = 0;
  // Records by index 0 .. count - 1.
  virtual PTB_TriangulationEdge GetEdge(std::int32_t Index) const = 0;
  virtual PTB_TriangulationFace GetFace(std::int32_t Index) const = 0;
};
