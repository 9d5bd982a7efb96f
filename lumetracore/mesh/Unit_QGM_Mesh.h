// Triangle-mesh records, the record routines and the abstract mesh.
//
// A mesh is made of three small records linked by plain pointers:
// TQGM_Node (a vertex), TQGM_Edge (an undirected edge with up to two faces)
// and TQGM_Face (a triangle given by three edges). Corners are not stored:
// corner 1 is the node that edge0 and edge1 share, corner 0 the other node
// of edge0, corner 2 the other node of edge1 (QGM_GetFaceNodes). A face's
// normal is (c1 - c0) x (c2 - c0); inverting a face swaps edge0 and edge1.
//
// Deleted records stay in their mesh and keep their index: an edge is
// deleted when node0 is QGM_DeletedNode(), a face when edge0 is
// QGM_DeletedEdge(). Both markers are process-wide, constant-initialised and
// never freed. Every whole-mesh loop skips invalid records.
//
// TQGM_VirtualMesh is the abstract mesh through which every algorithm reads
// and edits a mesh: record access and creation are abstract, the whole-mesh
// algorithms (copying, boxes, rays, volume, closedness, orientation, shells)
// are written once here over record access. Those algorithms leave their
// marks in the records' tag fields as documented per operation.
//
// Requirements: node tags equal node indices when AddMesh runs (AddMesh
// refuses a source whose used node tags lie outside its node range).
// Errors: missing required records or arguments are assertion failures
// (EAssertionFailed naming this module and the line).
// Cost: whole-mesh algorithms are linear in the record counts.
// Threads: a mesh is not guarded; one thread at a time. The record routines
// are stateless and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Unit_GeometryFunctions.h"
#include "Unit_Matrix.h"
#include "Unit_Progress.h"
#include "Unit_Stream.h"

struct TQGM_Edge;
struct TQGM_Face;
class TQGM_VirtualMesh;
class TQGM_MeshInformation;
class TQGM_MeshInformationHandler;
class TFastPointerList;
class TSTLWriter;

struct TQGM_Node {
  float x, y, z;
  std::int32_t tag;  // the node's index in its mesh unless used as a scratch mark
};

#pragma pack(push, 1)
struct TQGM_Edge {
  TQGM_Node* node0;
  TQGM_Node* node1;
  std::int32_t index;
  TQGM_Face* face0;
  TQGM_Face* face1;
  std::int32_t tag;
};
#pragma pack(pop)
static_assert(sizeof(TQGM_Edge) == 40, "edge records are packed");

struct TQGM_Face {
  TQGM_Edge* edge0;
  TQGM_Edge* edge1;
  TQGM_Edge* edge2;
  std::int32_t tag;
  std::int32_t index;
};

using TQGM_FaceNodes = std::array<TQGM_Node*, 3>;
using TQGM_FaceNeighbours = std::array<TQGM_Face*, 3>;

// The shared markers of deleted records.
extern TQGM_Node QGM_DeletedNodeRecord;
extern TQGM_Edge QGM_DeletedEdgeRecord;
inline TQGM_Node* QGM_DeletedNode() { return &QGM_DeletedNodeRecord; }
inline TQGM_Edge* QGM_DeletedEdge() { return &QGM_DeletedEdgeRecord; }

inline TVector3f QGM_NodePosition(const TQGM_Node* N) { return {N->x, N->y, N->z}; }
inline TQGM_Edge* QGM_GetFaceEdge(const TQGM_Face* F, std::int32_t k) {
  return k == 0 ? F->edge0 : (k == 1 ? F->edge1 : F->edge2);
}
inline void QGM_SetFaceEdge(TQGM_Face* F, std::int32_t k, TQGM_Edge* E) {
  (k == 0 ? F->edge0 : (k == 1 ? F->edge1 : F->edge2)) = E;
}
inline bool QGM_EdgeTouchesNode(const TQGM_Edge* E, const TQGM_Node* N) { return E->node0 == N || E->node1 == N; }

// ---------------------------------------------------------------------------
// Record routines. "Matrix" is optional (null for none) and transforms
// positions as points, translation included, unless said otherwise.

TQGM_FaceNodes QGM_GetFaceNodes(const TQGM_Face* Face);
// The face across each edge k; null across a border edge.
TQGM_FaceNeighbours QGM_GetFaceNeighbours(const TQGM_Face* Face);
// Corner position 0..2 of Node in Face, or -1.
std::int32_t QGM_GetNodeIndexInFace(const TQGM_Node* Node, const TQGM_Face* Face);
bool QGM_IsFaceCorner(const TQGM_Face* Face, const TQGM_Node* Node);
// Pairs (corner i of A, corner j of B) that are the same node.
std::int32_t QGM_CountCommonCorners(const TQGM_Face* A, const TQGM_Face* B);
// The first node of A (node0, then node1) that B also has; null when none.
TQGM_Node* QGM_GetCommonNode(const TQGM_Edge* A, const TQGM_Edge* B);
bool QGM_EdgesShareNodes(const TQGM_Edge* A, const TQGM_Edge* B);
// False when a face slot is empty; else Pos0/Pos1 := the slot (0..2) at which
// face0/face1 holds the edge, true when found in both.
bool QGM_GetEdgePositions(const TQGM_Edge* Edge, std::int32_t& Pos0, std::int32_t& Pos1);
bool QGM_IsEdgeForwardInFace(const TQGM_Edge* Edge, const TQGM_Face* Face);
std::int32_t QGM_GetEdgeFaceCount(const TQGM_Edge* Edge);
// Null is invalid.
inline bool QGM_IsFaceValid(const TQGM_Face* Face) { return Face != nullptr && Face->edge0 != QGM_DeletedEdge(); }
inline bool QGM_IsEdgeValid(const TQGM_Edge* Edge) { return Edge != nullptr && Edge->node0 != QGM_DeletedNode(); }
// edge2 joins c0 and c2, the edges are pairwise different, the corners too.
bool QGM_IsFaceSane(const TQGM_Face* Face);
// (c1 - c0) x (c2 - c0) normalised; a cross product not longer than 1e-4 is
// returned as it is.
TVector3f QGM_GetFaceNormal(const TQGM_Face* Face);
// Both legs rotated by the matrix's 3x3 part; legs shorter than 0.001 are
// scaled by 10000 before the cross product.
TVector3f QGM_GetFaceNormalTransformed(const TQGM_Face* Face, const TMMatrix* Matrix);
TVector3f QGM_GetFaceCenter(const TQGM_Face* Face);
// Centre := closest point of the first perpendicular bisector to the second;
// returns the distance of the two bisector lines (0 for a proper triangle).
double QGM_GetFaceCircumcenter(const TQGM_Face* Face, const TMMatrix* Matrix, TVector3f& Center);
float QGM_GetEdgeLength(const TQGM_Edge* Edge);
float QGM_GetFaceArea(const TQGM_Face* Face);
float QGM_GetFaceAreaTransformed(const TQGM_Face* Face, const TMMatrix* Matrix);
// Signed volume of the tetrahedron (Reference, c0, c1, c2) and the area.
void QGM_GetFaceVolumeAndArea(const TQGM_Face* Face, const TMMatrix* Matrix, const TVector3f& Reference,
                              float& Volume, float& Area);
// 4 sqrt(3) A / (sum of squared edge lengths), 0 when that sum <= 1e-4.
float QGM_GetFaceQuality(const TQGM_Face* Face);
// Intersects the face's plane: false (outputs untouched) for a parallel
// direction; else Hit and the weights of corner 0 (W0) and corner 1 (W1).
bool QGM_IntersectRayFace(const TQGM_Face* Face, const TVector3f& Origin, const TVector3f& Direction,
                          TVector3f& Hit, double& W0, double& W1);
// Both faces required; true when face1's far corner lies below face0's plane.
bool QGM_IsEdgeConvex(const TQGM_Edge* Edge);
// One binary STL facet (normal, three corners, attribute 0), little-endian.
void QGM_FaceToSTLFacet(const TQGM_Face* Face, unsigned char (&Facet)[50], const TMMatrix* Matrix);
// Adds the diagonal from the node of e3/e0 to the node of e1/e2 and the faces
// (e0, e1, d) and (d, e2, e3); null and nothing added when a corner is missing.
TQGM_Face* QGM_AddQuadFaces(TQGM_VirtualMesh* Mesh, TQGM_Edge* E0, TQGM_Edge* E1, TQGM_Edge* E2, TQGM_Edge* E3,
                            TQGM_Face*& Face1, TQGM_Face*& Face2);
TQGM_Face* QGM_AddQuad(TQGM_VirtualMesh* Mesh, TQGM_Edge* E0, TQGM_Edge* E1, TQGM_Edge* E2, TQGM_Edge* E3);

// True when the edge after Edge in Face's edge chain touches Node: with Node
// = Edge->node0 the face runs the edge from node1 to node0. False when Edge
// is not an edge of Face.
bool QGM_NextEdgeTouches(const TQGM_Face* Face, const TQGM_Edge* Edge, const TQGM_Node* Node);

// Swaps edge0 and edge1 and permutes the face's information records with
// (2, 1, 0) when a handler is given.
void QGM_InvertFaceRecord(TQGM_Face* Face, TQGM_MeshInformationHandler* Handler);

// ---------------------------------------------------------------------------
// The abstract mesh. Records are addressed by index 0..count - 1; the counts
// include deleted records.
class TQGM_VirtualMesh {
 public:
  virtual ~TQGM_VirtualMesh() = default;

  virtual TQGM_Node* GetNode(std::int32_t Index) = 0;
  virtual TQGM_Edge* GetEdge(std::int32_t Index) = 0;
  virtual TQGM_Face* GetFace(std::int32_t Index) = 0;
  virtual std::int32_t GetNodeCount() = 0;
  virtual std::int32_t GetEdgeCount() = 0;
  virtual std::int32_t GetFaceCount() = 0;
  // A new node at (0, 0, 0) whose tag is its index.
  virtual TQGM_Node* AddNode() = 0;
  virtual TQGM_Edge* AddEdge(TQGM_Node* Node0, TQGM_Node* Node1) = 0;
  // Links the new face into a free face slot of each edge.
  virtual TQGM_Face* AddFace(TQGM_Edge* Edge0, TQGM_Edge* Edge1, TQGM_Edge* Edge2) = 0;
  virtual void SaveToStream(TStream* Stream, const TMMatrix* Matrix) = 0;
  virtual void SaveToQCMStream(TStream* Stream, bool WithTextures, const TMMatrix* Matrix) = 0;
  // Appends a copy of the valid part of Source (nodes no valid edge uses are
  // dropped). Invert reverses every copied face; MarkSourceEdges leaves the
  // copy's edge index in each copied source edge's tag. Raises
  // EGeneralException when a used source node tag is outside the node range.
  virtual void AddMesh(TQGM_VirtualMesh* Source, const TMMatrix* Matrix, bool Invert, bool MarkSourceEdges);
  virtual void SaveToSTLStream(TSTLWriter* Writer, const TMMatrix* Matrix, const TProgressEvent& Progress,
                               bool WithColours) = 0;
  virtual void CalcGeometryHash(unsigned char (&Digest)[16]) = 0;
  // All zeros without faces; (1e20 .. -1e20) when every face is deleted.
  virtual void GetOutbox(TOutbox& Box, const TMMatrix* Matrix);
  // Every node, deleted ones included; nothing else changes.
  virtual void Transform(const TMMatrix* Matrix);
  virtual void SetAllFaceTags(std::int32_t Value);
  virtual void SetAllEdgeTags(std::int32_t Value);
  virtual void SetAllNodeTags(std::int32_t Value);
  virtual void InvertAllFaces();
  // Nearest hit (ray parameter below Distance, above 0.01 with IgnoreNear);
  // Distance starts at 1e10, Node := the stored corner nearest to the hit.
  virtual TQGM_Face* CastRay(const TMRay& Ray, double& Distance, TQGM_Node*& Node, bool IgnoreNear,
                             const TMMatrix* Matrix);
  virtual bool CastRayTwoNearest(const TMRay& Ray, float& Nearest, float& Second);
  // Sums over valid faces against corner 0 of the first valid face.
  virtual void CalcVolumeAndArea(float& Volume, float& Area, const TMMatrix* Matrix = nullptr);
  // Closed, conflict-free, no two faces on the same nodes and of volume >= 0.
  virtual bool IsOK();
  // IsClosed, HasOrientationConflict and IsTopologySane only read: they scan
  // blocks of records on up to one thread per processor.
  virtual bool IsClosed();
  virtual bool HasOrientationConflict();
  virtual bool IsConsistentlyOriented();
  // The registered information of that kind, null here.
  virtual TQGM_MeshInformation* GetInformation(std::int32_t Kind);
  virtual TQGM_MeshInformationHandler* GetInformationHandler();
  virtual TQGM_MeshInformationHandler* GetOrCreateInformationHandler() = 0;
  virtual void FreeInformationHandler() = 0;

  // Tags every face of the seed's shell with Value (appending it to List when
  // given) and returns the shell's signed volume; Closed := no empty slot met.
  float MarkShell(TQGM_Face* Seed, std::int32_t Value, const TMMatrix* Matrix, bool& Closed, TFastPointerList* List);
  void SetShellFaceTags(TQGM_Face* Seed, std::int32_t Value);
  // Inverts every closed shell of negative volume; returns how many. Leaves
  // tag 1 (kept) or 2 (inverted) on every valid face.
  std::int32_t OrientShellsOutward();
  // A shell as MarkShell finds it from its first face in face order.
  struct TShellVolume {
    TQGM_Face* Seed;
    float Volume;
    bool Closed;
  };
  void CalcCenterOfGravity(TVector3f& Center, const TMMatrix* Matrix);
  bool IsTopologySane();
  bool HasDeletedFaces();
};
