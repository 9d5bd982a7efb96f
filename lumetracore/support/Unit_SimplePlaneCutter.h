// TPlaneCutter: splits the triangles of an edge-based mesh along a plane so
// that the mesh gets edges on the plane.
//
// Cut examines only the faces valid when it starts (faces it creates are not
// cut again). An edge is split where the plane crosses it strictly inside
// (0 < t < 1); an edge shorter than 1e-4 or parallel to the plane (|n . w| at
// most 1e-4) is never split, so a triangle the plane only touches at a corner
// stays whole. A face with two split edges becomes three faces of the same
// orientation. Every split creates a node of its own: an edge shared by two
// faces gets two coincident nodes, and the cut leaves double border edges
// along the plane that the caller welds (MergeDuplicateNodes,
// MergeDoubleBorderEdges).
// Input: a TQGM_Mesh_Advanced (not owned, required: assertion naming
// Unit_SimplePlaneCutter). Cost: linear in the faces. Threads: edits the mesh.
#pragma once

#include "Unit_GeometryFunctions.h"
#include "Unit_Object.h"

class TFastPointerList;
class TQGM_Mesh_Advanced;
struct TQGM_Edge;
struct TQGM_Node;

class TPlaneCutter : public TObject {
 public:
  explicit TPlaneCutter(TQGM_Mesh_Advanced* Mesh);

  // The plane through Point with normal Normal; the faces created are
  // appended to NewFaces when given.
  void Cut(const TVector3f& Point, const TVector3f& Normal, TFastPointerList* NewFaces);
  // A new node where the current plane crosses Edge, or null.
  TQGM_Node* SplitEdge(const TQGM_Edge* Edge);

  TQGM_Mesh_Advanced* Mesh;
  TVector3f PlanePoint{0, 0, 0};
  TVector3f PlaneNormal{0, 0, 1};
};
