/*
 * Measures, checks and changes a triangle mesh of linked records: a face points to three edges, an
 * edge to two nodes and up to two faces. QGM_GetFaceNodes derives the ordered corners of a face
 * from its edges, and the geometric routines build on that order. The mesh methods apply these
 * record routines by index over the whole mesh, or walk from face to face across shared edges.
 * Tags are shared working state: AddMesh expects node tags to be indices, while the shell methods
 * overwrite face tags. IsOK joins the separate checks into one verdict, and several of them run in
 * blocks on more than one thread.
 */
#include "Unit_QGM_Mesh.h"
#include "Unit_QGM_PinchedNodes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_FastPointerList.h"
#include "Unit_QGM_MeshInformation.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_RepeatSearch.h"

namespace {
constexpr const char* kModule = "Unit_QGM_Mesh";

// Works on a copy of the position, so the node itself stays where it is; a null matrix means no
// transformation.
TVector3f Transformed(const TQGM_Node* N, const TMMatrix* M) {
  TVector3f P = QGM_NodePosition(N);
  if (M != nullptr) M->TransformPoint(P[0], P[1], P[2]);
  return P;
}

// memcpy is used because the target is a plain byte buffer with no promise of float alignment.
void PutFloat(unsigned char* P, float V) { std::memcpy(P, &V, 4); }

}  // namespace

TQGM_Node QGM_DeletedNodeRecord = {0.0f, 0.0f, 0.0f, -1};
// Both ends point at the deleted node record instead of null, so code that follows the node
// pointers of this edge still reads a real record with index tag -1.
TQGM_Edge QGM_DeletedEdgeRecord = {&QGM_DeletedNodeRecord, &QGM_DeletedNodeRecord, -1, nullptr, nullptr, -1};

// ---------------------------------------------------------------------------
// Record routines

bool QGM_NextEdgeTouches(const TQGM_Face* Face, const TQGM_Edge* Edge, const TQGM_Node* Node) {
  // Finds the edge's slot in the face and tests the edge in the following slot, with slot 2
  // followed by slot 0. An edge that is not in the face gives false, the same answer as a next
  // edge that misses the node.
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(Face, k) == Edge) return QGM_EdgeTouchesNode(QGM_GetFaceEdge(Face, (k + 1) % 3), Node);
  }
  return false;
}

// The node shared by edge0 and edge1 becomes corner 1, the other end of edge0 corner 0 and the
// other end of edge1 corner 2. So edge0 runs from corner 0 to 1 and edge1 from 1 to 2, whichever
// way the edge records store their ends. With edge0 = (5, 7) and edge1 = (9, 7) the second case
// matches and gives 5, 7, 9. edge2 is not read, and the last return assumes that the two edges do
// meet; QGM_IsFaceSane checks the closing edge.
TQGM_FaceNodes QGM_GetFaceNodes(const TQGM_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  const TQGM_Edge* E0 = Face->edge0;
  const TQGM_Edge* E1 = Face->edge1;
  if (E0->node1 == E1->node0) return {E0->node0, E0->node1, E1->node1};
  if (E0->node1 == E1->node1) return {E0->node0, E0->node1, E1->node0};
  if (E0->node0 == E1->node0) return {E0->node1, E0->node0, E1->node1};
  return {E0->node1, E0->node0, E1->node0};
}

TQGM_FaceNeighbours QGM_GetFaceNeighbours(const TQGM_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  TQGM_FaceNeighbours R{};
  for (std::int32_t k = 0; k < 3; ++k) {
    const TQGM_Edge* E = QGM_GetFaceEdge(Face, k);
    // Entry k is the face across edge k, and null where that edge has no second face.
    R[k] = E->face0 == Face ? E->face1 : E->face0;
  }
  return R;
}

std::int32_t QGM_GetNodeIndexInFace(const TQGM_Node* Node, const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  for (std::int32_t k = 0; k < 3; ++k) {
    if (N[k] == Node) return k;
  }
  return -1;
}

bool QGM_IsFaceCorner(const TQGM_Face* Face, const TQGM_Node* Node) {
  LUM_ASSERT(Face != nullptr && Node != nullptr, kModule);
  return QGM_GetNodeIndexInFace(Node, Face) >= 0;
}

std::int32_t QGM_CountCommonCorners(const TQGM_Face* A, const TQGM_Face* B) {
  const TQGM_FaceNodes NA = QGM_GetFaceNodes(A);
  const TQGM_FaceNodes NB = QGM_GetFaceNodes(B);
  std::int32_t Count = 0;
  for (TQGM_Node* a : NA) {
    // With three different corners per face, neighbours across one edge give 2 and faces on the
    // same three nodes give 3, in whatever order the corners come.
    for (TQGM_Node* b : NB) Count += a == b ? 1 : 0;
  }
  return Count;
}

TQGM_Node* QGM_GetCommonNode(const TQGM_Edge* A, const TQGM_Edge* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kModule);
  // If the edges share both nodes, the node0 of A wins, so the result then depends on the order of
  // the arguments.
  if (QGM_EdgeTouchesNode(B, A->node0)) return A->node0;
  if (QGM_EdgeTouchesNode(B, A->node1)) return A->node1;
  return nullptr;
}

bool QGM_EdgesShareNodes(const TQGM_Edge* A, const TQGM_Edge* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kModule);
  return (A->node0 == B->node0 && A->node1 == B->node1) || (A->node0 == B->node1 && A->node1 == B->node0);
}

bool QGM_GetEdgePositions(const TQGM_Edge* Edge, std::int32_t& Pos0, std::int32_t& Pos1) {
  LUM_ASSERT(Edge != nullptr, kModule);
  // With a face missing on either side the positions are left as the caller had them. Past this
  // point they are overwritten, and -1 marks a face that does not list the edge.
  if (Edge->face0 == nullptr || Edge->face1 == nullptr) return false;
  Pos0 = -1;
  Pos1 = -1;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (QGM_GetFaceEdge(Edge->face0, k) == Edge && Pos0 < 0) Pos0 = k;
    if (QGM_GetFaceEdge(Edge->face1, k) == Edge && Pos1 < 0) Pos1 = k;
  }
  return Pos0 >= 0 && Pos1 >= 0;
}

bool QGM_IsEdgeForwardInFace(const TQGM_Edge* Edge, const TQGM_Face* Face) {
  LUM_ASSERT(Edge != nullptr && Face != nullptr, kModule);
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  for (std::int32_t k = 0; k < 3; ++k) {
    // Forward means that the face's corner order passes from node0 to node1. False covers both the
    // backward direction and an edge that does not belong to the face.
    if (Edge->node0 == N[k] && Edge->node1 == N[(k + 1) % 3]) return true;
  }
  return false;
}

std::int32_t QGM_GetEdgeFaceCount(const TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  return (Edge->face0 != nullptr ? 1 : 0) + (Edge->face1 != nullptr ? 1 : 0);
}

// The corners come from edge0 and edge1 alone, so edge2 has to be compared with them: it must join
// corners 2 and 0 in either direction. Different edges do not yet guarantee different corners,
// hence both tests.
bool QGM_IsFaceSane(const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TQGM_Edge* E2 = Face->edge2;
  const bool Closes = (E2->node0 == N[0] && E2->node1 == N[2]) || (E2->node0 == N[2] && E2->node1 == N[0]);
  const bool EdgesDiffer = Face->edge0 != Face->edge1 && Face->edge1 != Face->edge2 && Face->edge0 != Face->edge2;
  const bool CornersDiffer = N[0] != N[1] && N[1] != N[2] && N[0] != N[2];
  return Closes && EdgesDiffer && CornersDiffer;
}

TVector3f QGM_GetFaceNormal(const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TVector3f C0 = QGM_NodePosition(N[0]);
  // The direction follows the corner order by the right-hand rule, so QGM_InvertFaceRecord
  // reverses it.
  TVector3f R = VectorCross3f(VectorSub3f(QGM_NodePosition(N[1]), C0), VectorSub3f(QGM_NodePosition(N[2]), C0));
  VectorNormalize3f(R);
  return R;
}

TVector3f QGM_GetFaceNormalTransformed(const TQGM_Face* Face, const TMMatrix* Matrix) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TVector3f C0 = QGM_NodePosition(N[0]);
  TVector3f P = VectorSub3f(QGM_NodePosition(N[1]), C0);
  TVector3f Q = VectorSub3f(QGM_NodePosition(N[2]), C0);
  // The matrix is applied to the edge vectors and not to the corners, as a translation would
  // cancel out in the differences anyway.
  if (Matrix != nullptr) {
    Matrix->RotatePoint(P[0], P[1], P[2]);
    Matrix->RotatePoint(Q[0], Q[1], Q[2]);
  }
  // Very short sides are lengthened before the cross product, which would otherwise become tiny
  // and hard to normalise. A side of 0.0005 becomes 5; scaling by a positive factor does not
  // change the direction of the normal.
  if (static_cast<double>(VectorLength3f(P)) < 0.001) VectorScale3f(P, 10000.0f);
  if (static_cast<double>(VectorLength3f(Q)) < 0.001) VectorScale3f(Q, 10000.0f);
  TVector3f R = VectorCross3f(P, Q);
  VectorNormalize3f(R);
  return R;
}

TVector3f QGM_GetFaceCenter(const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  TVector3f S = VectorAdd3f(VectorAdd3f(QGM_NodePosition(N[0]), QGM_NodePosition(N[1])), QGM_NodePosition(N[2]));
  return VectorScaled3f(S, 0.33333334f);
}

// Intersects the perpendicular bisectors of sides AB and AC. Crossing a side with the face normal
// gives a direction that lies in the face's plane and is perpendicular to that side, and each line
// starts at the middle of its side. Center is given in the space of the matrix, and the return
// value is the one LineLineDistance3f yields for the two lines.
double QGM_GetFaceCircumcenter(const TQGM_Face* Face, const TMMatrix* Matrix, TVector3f& Center) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  TVector3f A = QGM_NodePosition(N[0]);
  TVector3f B = QGM_NodePosition(N[1]);
  TVector3f C = QGM_NodePosition(N[2]);
  if (Matrix != nullptr) {
    Matrix->TransformVector3f(A);
    Matrix->TransformVector3f(B);
    Matrix->TransformVector3f(C);
  }
  const TVector3f AB = VectorSub3f(B, A);
  const TVector3f AC = VectorSub3f(C, A);
  TVector3f Nrm = VectorCross3f(AB, AC);
  VectorNormalize3f(Nrm);
  const TVector3f D1 = VectorCross3f(AB, Nrm);
  const TVector3f D2 = VectorCross3f(AC, Nrm);
  const TVector3f M1 = VectorAdd3f(A, VectorScaled3f(AB, 0.5f));
  const TVector3f M2 = VectorAdd3f(A, VectorScaled3f(AC, 0.5f));
  TVector3f Other;
  return LineLineDistance3f(M1, VectorAdd3f(M1, D1), M2, VectorAdd3f(M2, D2), Center, Other);
}

float QGM_GetEdgeLength(const TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  return VectorLength3f(VectorSub3f(QGM_NodePosition(Edge->node1), QGM_NodePosition(Edge->node0)));
}

namespace {
float TriangleArea(const TVector3f& A, const TVector3f& B, const TVector3f& C) {
  // Half the length of the cross product, so the area is never negative and does not depend on the
  // orientation.
  return VectorLength3f(VectorCross3f(VectorSub3f(B, A), VectorSub3f(C, A))) * 0.5f;
}
}  // namespace

float QGM_GetFaceArea(const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  return TriangleArea(QGM_NodePosition(N[0]), QGM_NodePosition(N[1]), QGM_NodePosition(N[2]));
}

float QGM_GetFaceAreaTransformed(const TQGM_Face* Face, const TMMatrix* Matrix) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  return TriangleArea(Transformed(N[0], Matrix), Transformed(N[1], Matrix), Transformed(N[2], Matrix));
}

// The volume is that of the tetrahedron between the reference point and the face, signed by the
// corner order. With corners (1,0,0), (0,1,0), (0,0,1) relative to the reference the triple
// product is 1 and the volume 1/6; swapping two corners gives -1/6. Single values mean little
// alone: summed over a closed, consistently oriented surface they give its volume, whatever the
// reference.
void QGM_GetFaceVolumeAndArea(const TQGM_Face* Face, const TMMatrix* Matrix, const TVector3f& Reference,
                              float& Volume, float& Area) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  // The reference is given in untransformed coordinates and is subtracted before the matrix is
  // applied. The faces of one sum must all use the same reference.
  TVector3f A = VectorSub3f(QGM_NodePosition(N[0]), Reference);
  TVector3f B = VectorSub3f(QGM_NodePosition(N[1]), Reference);
  TVector3f C = VectorSub3f(QGM_NodePosition(N[2]), Reference);
  if (Matrix != nullptr) {
    Matrix->TransformPoint(A[0], A[1], A[2]);
    Matrix->TransformPoint(B[0], B[1], B[2]);
    Matrix->TransformPoint(C[0], C[1], C[2]);
  }
  Area = TriangleArea(A, B, C);
  const float Triple = VectorDot3f(A, VectorCross3f(B, C));
  Volume = static_cast<float>(static_cast<double>(Triple) * (1.0 / 6.0));
}

// Relates the area to the sum of the squared side lengths, scaled so that an equilateral triangle
// gives 1 and collinear corners give 0. A right triangle with legs of 1 has area 0.5 and sum 4, so
// the result is 4 * 0.5 * 1.732 / 4 = 0.866.
float QGM_GetFaceQuality(const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TVector3f A = VectorSub3f(QGM_NodePosition(N[1]), QGM_NodePosition(N[0]));
  const TVector3f B = VectorSub3f(QGM_NodePosition(N[2]), QGM_NodePosition(N[0]));
  const TVector3f C = VectorSub3f(QGM_NodePosition(N[2]), QGM_NodePosition(N[1]));
  const float Area = VectorLength3f(VectorCross3f(A, B)) * 0.5f;
  const double S = static_cast<double>(VectorSquaredLength3f(A)) + static_cast<double>(VectorSquaredLength3f(B)) +
                   static_cast<double>(VectorSquaredLength3f(C));
  // Written as a negation so that a sum that is not a number also returns 0, along with faces too
  // small to divide by.
  if (!(S > 1e-4)) return 0.0f;
  return static_cast<float>(static_cast<double>(4.0f * Area) * 1.7320508075688772 / S);
}

// Solves Origin + t * Direction = C0 + u * E1 + v * E2 in double precision for u, v and t. It
// meets the plane of the face, not just the triangle: hits outside the corners or behind the
// origin also return true. A caller that needs a real hit has to check the weights and the side
// itself.
bool QGM_IntersectRayFace(const TQGM_Face* Face, const TVector3f& Origin, const TVector3f& Direction,
                          TVector3f& Hit, double& W0, double& W1) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TVector3d C0 = Vector3dFrom3f(QGM_NodePosition(N[0]));
  const TVector3d E1 = VectorSub3d(Vector3dFrom3f(QGM_NodePosition(N[1])), C0);
  const TVector3d E2 = VectorSub3d(Vector3dFrom3f(QGM_NodePosition(N[2])), C0);
  const TVector3d D = Vector3dFrom3f(Direction);
  const std::array<TVector3d, 3> Columns = {E1, E2, VectorScaled3d(D, -1.0)};
  TVector3d X{};
  if (SolveLinear3x3d(Columns, VectorSub3d(Vector3dFrom3f(Origin), C0), X) == 0.0) return false;
  const float L = static_cast<float>(X[2]);
  Hit = VectorAdd3f(Origin, VectorScaled3f(Direction, L));
  // W0 and W1 are the weights of corners 0 and 1, and that of corner 2 is 1 - W0 - W1. The hit
  // lies within the triangle when all three are at least 0.
  W0 = 1.0 - X[0] - X[1];
  W1 = X[0];
  return true;
}

bool QGM_IsEdgeConvex(const TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr && Edge->face0 != nullptr && Edge->face1 != nullptr, kModule);
  const TQGM_FaceNodes F0 = QGM_GetFaceNodes(Edge->face0);
  const TQGM_FaceNodes F1 = QGM_GetFaceNodes(Edge->face1);
  for (std::int32_t i = 0; i < 3; ++i) {
    for (std::int32_t j = 0; j < 3; ++j) {
      // Looks for the shared side run through in opposite directions by the two faces. Faces that
      // both run through it the same way find no match here and end in the final false.
      if (F0[i] != F1[j] || F0[(i + 1) % 3] != F1[(j + 2) % 3]) continue;
      const TVector3f A0 = QGM_NodePosition(F0[i]);
      const TVector3f A1 = QGM_NodePosition(F0[(i + 1) % 3]);
      const TVector3f A2 = QGM_NodePosition(F0[(i + 2) % 3]);
      const TVector3f B2 = QGM_NodePosition(F1[(j + 1) % 3]);
      const bool Joins = (Edge->node0 == F0[i] && Edge->node1 == F0[(i + 1) % 3]) ||
                         (Edge->node1 == F0[i] && Edge->node0 == F0[(i + 1) % 3]);
      // The matching corners must also be the ends of this edge, as the two faces may share some
      // other side.
      if (!Joins) return false;
      // The sign tells on which side of the second face the far corner A2 lies. With A0 = (0,0,0),
      // A1 = (1,0,0), A2 = (0,1,0) and B2 = (0,-1,-1), the second face bends down, the product is
      // -1 and the edge is convex. Coplanar faces give 0 and count as not convex.
      return VectorDot3f(VectorSub3f(A2, A0), VectorCross3f(VectorSub3f(B2, A0), VectorSub3f(A1, A0))) < 0.0f;
    }
  }
  return false;
}

// Fills a 50-byte binary STL facet: the normal in bytes 0 to 11, three corners of 12 bytes each
// from byte 12, then two attribute bytes set to 0. The y of corner 1, for example, lies at 12 + 12
// + 4 = 28.
void QGM_FaceToSTLFacet(const TQGM_Face* Face, unsigned char (&Facet)[50], const TMMatrix* Matrix) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TVector3f Normal = QGM_GetFaceNormalTransformed(Face, Matrix);
  for (std::int32_t c = 0; c < 3; ++c) PutFloat(Facet + 4 * c, Normal[c]);
  for (std::int32_t k = 0; k < 3; ++k) {
    const TVector3f P = Transformed(N[k], Matrix);
    for (std::int32_t c = 0; c < 3; ++c) PutFloat(Facet + 12 + 12 * k + 4 * c, P[c]);
  }
  Facet[48] = 0;
  Facet[49] = 0;
}

// The four edges must follow each other around the quad. The diagonal runs from the node between
// E3 and E0 to the node between E1 and E2, and both faces keep the direction of the circuit. If
// either node is missing, null is returned before anything is added, and Face1 and Face2 stay
// unchanged.
TQGM_Face* QGM_AddQuadFaces(TQGM_VirtualMesh* Mesh, TQGM_Edge* E0, TQGM_Edge* E1, TQGM_Edge* E2, TQGM_Edge* E3,
                            TQGM_Face*& Face1, TQGM_Face*& Face2) {
  LUM_ASSERT(Mesh != nullptr && E0 != nullptr && E1 != nullptr && E2 != nullptr && E3 != nullptr, kModule);
  TQGM_Node* Na = QGM_GetCommonNode(E3, E0);
  TQGM_Node* Nb = QGM_GetCommonNode(E1, E2);
  if (Na == nullptr || Nb == nullptr) return nullptr;
  TQGM_Edge* D = Mesh->AddEdge(Na, Nb);
  Face1 = Mesh->AddFace(E0, E1, D);
  Face2 = Mesh->AddFace(D, E2, E3);
  return Face2;
}

TQGM_Face* QGM_AddQuad(TQGM_VirtualMesh* Mesh, TQGM_Edge* E0, TQGM_Edge* E1, TQGM_Edge* E2, TQGM_Edge* E3) {
  TQGM_Face* F1 = nullptr;
  TQGM_Face* F2 = nullptr;
  return QGM_AddQuadFaces(Mesh, E0, E1, E2, E3, F1, F2);
}

void QGM_InvertFaceRecord(TQGM_Face* Face, TQGM_MeshInformationHandler* Handler) {
  LUM_ASSERT(Face != nullptr, kModule);
  TQGM_Edge* E = Face->edge0;
  // Swapping the first two edges turns the corners a, b, c into c, b, a; edge2 still joins the
  // outer two. The per-corner data must follow with the same order 2, 1, 0.
  Face->edge0 = Face->edge1;
  Face->edge1 = E;
  if (Handler != nullptr) Handler->PermuteFaceCorners(Face->index, 2, 1, 0);
}

// ---------------------------------------------------------------------------
// Whole-mesh algorithms

void TQGM_VirtualMesh::AddMesh(TQGM_VirtualMesh* Source, const TMMatrix* Matrix, bool Invert, bool MarkSourceEdges) {
  // Copies the used nodes, then the edges, then the faces, each step translating source indices
  // through the map built by the step before. Nodes that no valid edge touches are left out. The
  // source's node tags must equal its node indices, and AddNode must have given each new node its
  // index as tag, since the map is filled from it.
  LUM_ASSERT(Source != nullptr, kModule);
  const std::int32_t NodeCount = Source->GetNodeCount();
  const std::int32_t EdgeCount = Source->GetEdgeCount();
  std::vector<std::int32_t> NodeMap(static_cast<std::size_t>(NodeCount), 0);
  auto Use = [&](const TQGM_Node* N) {
    // This check runs over all valid edges before the first AddNode, so a bad tag throws while
    // this mesh is still unchanged.
    if (N->tag < 0 || N->tag >= NodeCount) {
      throw EGeneralException("AddMesh: a node tag of the source mesh is not a node index");
    }
    ++NodeMap[static_cast<std::size_t>(N->tag)];
  };
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    const TQGM_Edge* E = Source->GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    Use(E->node0);
    Use(E->node1);
  }
  for (std::int32_t i = 0; i < NodeCount; ++i) {
    // NodeMap first holds use counts and is turned in place into the map of new indices. A node
    // used by three edge ends goes from 3 to its new index, an unused one from 0 to -1.
    std::int32_t& Entry = NodeMap[static_cast<std::size_t>(i)];
    if (Entry < 1) {
      Entry = -1;
      continue;
    }
    const TQGM_Node* S = Source->GetNode(i);
    TQGM_Node* N = AddNode();
    const TVector3f P = Transformed(S, Matrix);
    N->x = P[0];
    N->y = P[1];
    N->z = P[2];
    Entry = N->tag;
  }
  std::vector<std::int32_t> EdgeMap(static_cast<std::size_t>(EdgeCount), -1);
  for (std::int32_t i = 0; i < EdgeCount; ++i) {
    TQGM_Edge* E = Source->GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    TQGM_Edge* NewEdge = AddEdge(GetNode(NodeMap[static_cast<std::size_t>(E->node0->tag)]),
                                 GetNode(NodeMap[static_cast<std::size_t>(E->node1->tag)]));
    EdgeMap[static_cast<std::size_t>(i)] = NewEdge->index;
    // Leaves the new edge's index in the source edge, so that the caller can find the copy of each
    // source edge afterwards.
    if (MarkSourceEdges) E->tag = NewEdge->index;
  }
  TQGM_MeshInformationHandler* Handler = GetOrCreateInformationHandler();
  TQGM_MeshInformationHandler* SourceHandler = Source->GetInformationHandler();
  // Has to come before the loop below: at this point GetFaceCount is still the number of faces
  // without the source's.
  if (SourceHandler != nullptr) Handler->AppendFrom(SourceHandler, GetFaceCount());
  const std::int32_t FaceCount = Source->GetFaceCount();
  for (std::int32_t i = 0; i < FaceCount; ++i) {
    const TQGM_Face* F = Source->GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    auto Mapped = [&](const TQGM_Edge* E) {
      const std::int32_t Index = EdgeMap[static_cast<std::size_t>(E->index)];
      LUM_ASSERT(Index >= 0, kModule);
      return GetEdge(Index);
    };
    TQGM_Face* NewFace = AddFace(Mapped(F->edge0), Mapped(F->edge1), Mapped(F->edge2));
    NewFace->tag = 0;
    // The handler is left out here because the face's data has not been copied yet; the corners
    // are permuted after CopyFace, once there is something to permute.
    if (Invert) QGM_InvertFaceRecord(NewFace, nullptr);
    if (SourceHandler != nullptr) {
      Handler->CopyFace(NewFace->index, SourceHandler, F->index);
      if (Invert) Handler->PermuteFaceCorners(NewFace->index, 2, 1, 0);
    }
  }
}

// Transforms each corner and not the finished box, so the box fits closely under a rotation too.
// Nodes used by no valid face do not count, and a mesh without faces gives a default box.
void TQGM_VirtualMesh::GetOutbox(TOutbox& Box, const TMMatrix* Matrix) {
  Box = TOutbox{};
  const std::int32_t Count = GetFaceCount();
  if (Count <= 0) return;
  for (std::int32_t c = 0; c < 3; ++c) {
    Box.Lower[c] = 1e20f;
    Box.Upper[c] = -1e20f;
  }
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    for (TQGM_Node* N : QGM_GetFaceNodes(F)) {
      const TVector3f P = Transformed(N, Matrix);
      for (std::int32_t c = 0; c < 3; ++c) {
        if (P[c] < Box.Lower[c]) Box.Lower[c] = P[c];
        if (P[c] > Box.Upper[c]) Box.Upper[c] = P[c];
      }
    }
  }
}

void TQGM_VirtualMesh::Transform(const TMMatrix* Matrix) {
  LUM_ASSERT(Matrix != nullptr, kModule);
  const std::int32_t Count = GetNodeCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Node* N = GetNode(i);
    // Only positions move. A mirroring matrix leaves the corner order as it is, so the sign of the
    // mesh's volume changes with it.
    Matrix->TransformPoint(N->x, N->y, N->z);
  }
}

void TQGM_VirtualMesh::SetAllFaceTags(std::int32_t Value) {
  const std::int32_t Count = GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = GetFace(i);
    if (QGM_IsFaceValid(F)) F->tag = Value;
  }
}

void TQGM_VirtualMesh::SetAllEdgeTags(std::int32_t Value) {
  const std::int32_t Count = GetEdgeCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Edge* E = GetEdge(i);
    if (QGM_IsEdgeValid(E)) E->tag = Value;
  }
}

void TQGM_VirtualMesh::SetAllNodeTags(std::int32_t Value) {
  const std::int32_t Count = GetNodeCount();
  // This also replaces tags that hold node indices. AddMesh needs those in its source mesh, and
  // FansByNodeTags falls back to the slower grouping without them.
  for (std::int32_t i = 0; i < Count; ++i) GetNode(i)->tag = Value;
}

void TQGM_VirtualMesh::InvertAllFaces() {
  TQGM_MeshInformationHandler* Handler = GetOrCreateInformationHandler();
  const std::int32_t Count = GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = GetFace(i);
    if (QGM_IsFaceValid(F)) QGM_InvertFaceRecord(F, Handler);
  }
}

// Tests every valid face and keeps the nearest hit; between equal distances the first face in face
// order stays. Without a hit the result is null and Distance is 1e10. Node is written only when an
// accepted hit reports a corner from 1 to 3, and otherwise keeps its former value, so callers
// should set it beforehand.
TQGM_Face* TQGM_VirtualMesh::CastRay(const TMRay& Ray, double& Distance, TQGM_Node*& Node, bool IgnoreNear,
                                     const TMMatrix* Matrix) {
  Distance = 1e10;
  TQGM_Face* Result = nullptr;
  const std::int32_t Count = GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    float T = 0.0f;
    std::int32_t Corner = 0;
    if (!IntersectRayTriangle(Ray, Transformed(N[0], Matrix), Transformed(N[1], Matrix), Transformed(N[2], Matrix), T,
                              Corner)) {
      continue;
    }
    // IgnoreNear drops hits up to 0.01 along the ray, for instance the face a ray starts on. The
    // negated comparisons also reject a distance that is not a number.
    if (!(static_cast<double>(T) < Distance) || (IgnoreNear && !(T > 0.01f))) continue;
    Distance = T;
    Result = F;
    if (Corner >= 1 && Corner <= 3) Node = N[static_cast<std::size_t>(Corner - 1)];
  }
  return Result;
}

bool TQGM_VirtualMesh::CastRayTwoNearest(const TMRay& Ray, float& Nearest, float& Second) {
  Nearest = 1e10f;
  Second = 1e10f;
  bool Result = false;
  const std::int32_t Count = GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    float T = 0.0f;
    std::int32_t Corner = 0;
    if (!IntersectRayTriangle(Ray, QGM_NodePosition(N[0]), QGM_NodePosition(N[1]), QGM_NodePosition(N[2]), T, Corner)) {
      continue;
    }
    // Keeps the two smallest distances in order. For hits at 5, 3 and 4 the pair goes from (5,
    // 1e10) to (3, 5) and then (3, 4). Two equal hits fill both places, as when a ray meets the
    // common edge of two faces; with a single hit Second stays at 1e10.
    if (Second > T) {
      if (Nearest > T) {
        Second = Nearest;
        Nearest = T;
      } else {
        Second = T;
      }
    }
    Result = true;
  }
  return Result;
}

void TQGM_VirtualMesh::CalcVolumeAndArea(float& Volume, float& Area, const TMMatrix* Matrix) {
  Volume = 0.0f;
  Area = 0.0f;
  const std::int32_t Count = GetFaceCount();
  bool HaveReference = false;
  TVector3f Reference{};
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    if (!HaveReference) {
      // A corner of the mesh serves as reference so that the summed products stay small for a mesh
      // far from the origin, where float rounding would otherwise swamp the volume. For a closed
      // mesh the choice does not affect the sum mathematically.
      Reference = QGM_NodePosition(QGM_GetFaceNodes(F)[0]);
      HaveReference = true;
    }
    float V = 0.0f;
    float A = 0.0f;
    QGM_GetFaceVolumeAndArea(F, Matrix, Reference, V, A);
    Volume += V;
    Area += A;
  }
}

namespace {

// Two valid faces on the same three nodes, in either orientation (grouped
// by 26 bits of a hash of their sorted node addresses).
bool HasRepeatedFace(TQGM_VirtualMesh& Mesh) {
  using TTriple = std::array<std::uintptr_t, 3>;
  const std::int32_t Count = Mesh.GetFaceCount();
  std::vector<TTriple> Triples;
  std::vector<std::uint32_t> Buckets;
  Triples.reserve(static_cast<std::size_t>(Count));
  Buckets.reserve(static_cast<std::size_t>(Count));
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* F = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    TTriple C{reinterpret_cast<std::uintptr_t>(N[0]), reinterpret_cast<std::uintptr_t>(N[1]),
              reinterpret_cast<std::uintptr_t>(N[2])};
    // Sorting makes the triple independent of corner order, so a face and its inverted twin
    // compare equal.
    std::sort(C.begin(), C.end());
    std::uint64_t H = 0x9E3779B97F4A7C15ull;
    for (const std::uintptr_t A : C) H = (H ^ static_cast<std::uint64_t>(A)) * 0xFF51AFD7ED558CCDull;
    H ^= H >> 29;
    // Keeps the top 26 bits of the hash. Different triples may share a bucket, which is why the
    // full triples are passed along for comparison.
    Buckets.push_back(static_cast<std::uint32_t>(H >> 38));
    Triples.push_back(C);
  }
  return HasRepeatedValue(Triples, Buckets);
}

}  // namespace

namespace {

// A node with the first of its faces in face order and the number of its
// corners.
struct TNodeFan {
  // Faces counts one per corner at the node, which equals the number of faces there as long as no
  // face uses a node twice.
  const TQGM_Node* Node;
  TQGM_Face* First;
  std::int64_t Faces;
};

// The fans of the nodes of valid faces when every node's tag is its index
// (one pass, no sort); false when some tag is not, or a face uses a node that
// is not the mesh's node of that index.
bool FansByNodeTags(TQGM_VirtualMesh& Mesh, std::vector<TNodeFan>& Fans) {
  const std::int32_t NodeCount = Mesh.GetNodeCount();
  std::vector<TNodeFan> ByIndex(static_cast<std::size_t>(NodeCount));
  std::atomic<bool> Fails{false};
  ForBlocks(NodeCount, 32768, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End && !Fails.load(std::memory_order_relaxed); ++i) {
      const TQGM_Node* N = Mesh.GetNode(i);
      if (N->tag != i) Fails = true;
      ByIndex[static_cast<std::size_t>(i)] = {N, nullptr, 0};
    }
  });
  // The first pass must be finished before the second, which relies on every ByIndex entry naming
  // its node.
  if (Fails.load()) return false;
  // Blocks of faces on several threads: each node keeps the lowest index of
  // its faces (so the first in face order, whatever the thread count) and
  // counts its corners.
  constexpr std::int32_t kNoFace = INT32_MAX;
  std::vector<std::int32_t> FirstFace(static_cast<std::size_t>(NodeCount), kNoFace);
  const std::int32_t Count = Mesh.GetFaceCount();
  ForBlocks(Count, 16384, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End && !Fails.load(std::memory_order_relaxed); ++i) {
      const TQGM_Face* F = Mesh.GetFace(i);
      if (!QGM_IsFaceValid(F)) continue;
      for (const TQGM_Node* N : QGM_GetFaceNodes(F)) {
        // The range test comes first because the tag is used as an index right after it. Comparing
        // the pointer catches a node whose tag is valid but which is not the mesh's own node of
        // that index.
        if (N->tag < 0 || N->tag >= NodeCount || ByIndex[static_cast<std::size_t>(N->tag)].Node != N) {
          Fails = true;
          break;
        }
        const auto Slot = static_cast<std::size_t>(N->tag);
        std::atomic_ref<std::int64_t>(ByIndex[Slot].Faces).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<std::int32_t> First(FirstFace[Slot]);
        std::int32_t Seen = First.load(std::memory_order_relaxed);
        // An atomic minimum: a failed exchange reloads Seen, and the loop ends as soon as a lower
        // index is stored. If faces 7 and 2 arrive in either order, 2 remains.
        while (i < Seen && !First.compare_exchange_weak(Seen, i, std::memory_order_relaxed)) {
        }
      }
    }
  });
  if (Fails.load()) return false;
  Fans.clear();
  for (std::size_t n = 0; n < ByIndex.size(); ++n) {
    TNodeFan& Fan = ByIndex[n];
    // Nodes without a valid face have no first face to start a walk from and are dropped.
    if (Fan.Faces == 0) continue;
    Fan.First = Mesh.GetFace(FirstFace[n]);
    Fans.push_back(Fan);
  }
  return true;
}

// The fans of the nodes of valid faces in general: every corner as (node,
// face), grouped by node with a stable radix sort of the node addresses.
void FansByNodeAddresses(TQGM_VirtualMesh& Mesh, std::vector<TNodeFan>& Fans) {
  struct TCorner {
    std::uintptr_t Node;
    TQGM_Face* Face;
  };
  const std::int32_t Count = Mesh.GetFaceCount();
  std::vector<TCorner> Corners;
  Corners.reserve(static_cast<std::size_t>(Count) * 3);
  std::uintptr_t Low = UINTPTR_MAX;
  std::uintptr_t High = 0;
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = Mesh.GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    for (const TQGM_Node* N : QGM_GetFaceNodes(F)) {
      const auto Address = reinterpret_cast<std::uintptr_t>(N);
      Low = std::min(Low, Address);
      High = std::max(High, Address);
      Corners.push_back({Address, F});
    }
  }
  Fans.clear();
  if (Corners.empty()) return;
  {
    constexpr int kDigit = 11;
    constexpr std::uintptr_t kMask = (std::uintptr_t{1} << kDigit) - 1;
    // Distinct nodes lie at least a node's size apart: address offsets in
    // units of the largest power of two not above that size stay distinct.
    int Unit = 0;
    while ((std::size_t{2} << Unit) <= sizeof(TQGM_Node)) ++Unit;
    const std::uintptr_t Span = (High - Low) >> Unit;
    std::vector<TCorner> Scratch(Corners.size());
    std::vector<std::size_t> Start(std::size_t{1} << kDigit);
    // Sorts from the lowest digit upwards, 11 bits a pass, and stops once no higher bits of the
    // range are left. A Span of 65536 takes two passes, since 65536 >> 11 is 32 and >> 22 is 0.
    // With a single node Span is 0 and no pass is needed.
    for (int Shift = Unit; Shift < 64 && (Span >> (Shift - Unit)) != 0; Shift += kDigit) {
      std::fill(Start.begin(), Start.end(), 0);
      for (const TCorner& C : Corners) ++Start[((C.Node - Low) >> Shift) & kMask];
      std::size_t Sum = 0;
      // Turns the counts into start positions: 3, 1, 2 become 0, 3, 4.
      for (std::size_t& S : Start) Sum += std::exchange(S, Sum);
      // Going through the corners in order keeps equal digits in their former order. The later
      // passes depend on this, and it leaves each node's corners in face order, so the first of a
      // group belongs to the node's first face.
      for (const TCorner& C : Corners) Scratch[Start[((C.Node - Low) >> Shift) & kMask]++] = C;
      Corners.swap(Scratch);
    }
  }
  for (std::size_t i = 0; i < Corners.size(); ++i) {
    if (i == 0 || Corners[i].Node != Corners[i - 1].Node)
      Fans.push_back({reinterpret_cast<const TQGM_Node*>(Corners[i].Node), Corners[i].Face, 0});
    ++Fans.back().Faces;
  }
}

}  // namespace

// A node is pinched when its faces form more than one fan, as where two solids touch at a corner.
// For two tetrahedra meeting in one node the fan has 6 corners, but the walk is back at its first
// face after 3 steps, and 3 differs from 6. In a single tetrahedron the count at each node is 3
// and matches. IsOK calls this after IsClosed, so each edge it crosses then has a face on both
// sides.
bool QGM_HasPinchedNode(TQGM_VirtualMesh& Mesh) {
  std::vector<TNodeFan> Fans;
  if (!FansByNodeTags(Mesh, Fans)) FansByNodeAddresses(Mesh, Fans);
  // From the node's first face, walk across the edges at the node: a single
  // fan comes back to the first face after meeting every face at the node.
  // The walks only read and mostly wait on memory: a block walks sixteen
  // fans side by side, one step of each in turn, so that their reads
  // overlap; a walk that ends hands its lane to the block's next fan.
  struct TWalk {
    // Came is the edge the walk entered F by, null at the start; Steps counts the edges crossed so
    // far.
    const TNodeFan* Fan;
    TQGM_Face* F;
    const TQGM_Edge* Came;
    std::int64_t Steps;
  };
  enum class TStep { Going, Single, Pinched };
  auto Step = [](TWalk& W) {
    const TNodeFan& Fan = *W.Fan;
    const TQGM_Edge* Next = nullptr;
    for (std::int32_t k = 0; k < 3 && Next == nullptr; ++k) {
      const TQGM_Edge* E = QGM_GetFaceEdge(W.F, k);
      // Two sides of a face meet at the node. Leaving out the one the walk came by keeps it going
      // round in one direction; the first step may take either.
      if (E != W.Came && QGM_IsEdgeValid(E) && QGM_EdgeTouchesNode(E, Fan.Node)) Next = E;
    }
    if (Next == nullptr) return TStep::Pinched;
    W.F = Next->face0 == W.F ? Next->face1 : Next->face0;
    W.Came = Next;
    // The step limit ends a walk that circles without meeting its first face again, which would
    // otherwise not stop.
    if (!QGM_IsFaceValid(W.F) || ++W.Steps > Fan.Faces) return TStep::Pinched;
    if (W.F != Fan.First) return TStep::Going;
    return W.Steps == Fan.Faces ? TStep::Single : TStep::Pinched;
  };
  constexpr std::int32_t kBlock = 8192;
  constexpr std::int32_t kLanes = 16;
  const auto FanCount = static_cast<std::int32_t>(Fans.size());
  std::atomic<bool> Any{false};
  ForBlocks(FanCount, kBlock, [&](std::int32_t Begin, std::int32_t End) {
    std::array<TWalk, kLanes> Lanes;
    std::int32_t Live = 0;
    std::int32_t NextFan = Begin;
    while (!Any.load(std::memory_order_relaxed)) {
      // Fills free lanes up to sixteen; when no fans remain and all lanes are empty, the block is
      // done.
      while (Live < kLanes && NextFan < End) {
        const TNodeFan& Fan = Fans[static_cast<std::size_t>(NextFan++)];
        Lanes[static_cast<std::size_t>(Live++)] = {&Fan, Fan.First, nullptr, 0};
      }
      if (Live == 0) return;
      for (std::int32_t l = 0; l < Live;) {
        const TStep S = Step(Lanes[static_cast<std::size_t>(l)]);
        if (S == TStep::Pinched) {
          Any = true;
          return;
        }
        // The last live walk moves into the freed lane and l stays put, so the moved walk still
        // gets its step in this round.
        if (S == TStep::Single)
          Lanes[static_cast<std::size_t>(l)] = Lanes[static_cast<std::size_t>(--Live)];
        else
          ++l;
      }
    }
  });
  return Any.load();
}

// Also no pinched node: a mesh of two solids touching at one corner is
// closed and conflict-free but no 2-manifold.
bool TQGM_VirtualMesh::IsOK() {
  // The checks run from left to right and stop at the first failure. The pinch walk comes last
  // because it crosses edges and relies on the closedness established by the first.
  if (!IsClosed() || HasOrientationConflict() || HasRepeatedFace(*this) || QGM_HasPinchedNode(*this)) return false;
  float Volume = 0.0f;
  float Area = 0.0f;
  CalcVolumeAndArea(Volume, Area, nullptr);
  // A volume that is not a finite number (coordinates too large) is no
  // sound closed mesh either.
  return std::isfinite(Volume) && !(Volume < 0.0f);
}

namespace {
// True when Found(i) holds for some i in [0, Count): blocks of indices on
// several threads, all stopping once one has found it. Found only reads.
template <typename TFound>
bool AnyInBlocks(std::int32_t Count, TFound&& Found) {
  constexpr std::int32_t kBlock = 32768;
  std::atomic<bool> Any{false};
  ForBlocks(Count, kBlock, [&](std::int32_t Begin, std::int32_t End) {
    // The flag is polled without ordering because it only saves work; the result is read after the
    // blocks have run.
    for (std::int32_t i = Begin; i < End && !Any.load(std::memory_order_relaxed); ++i)
      if (Found(i)) Any = true;
  });
  return Any.load();
}
}  // namespace

bool TQGM_VirtualMesh::IsClosed() {
  return !AnyInBlocks(GetEdgeCount(), [this](std::int32_t i) {
    const TQGM_Edge* E = GetEdge(i);
    // Valid edges with no face at all count as open too, not just those with one.
    return QGM_IsEdgeValid(E) && QGM_GetEdgeFaceCount(E) != 2;
  });
}

// Neighbouring faces agree when they run through their common edge in opposite directions. If
// face0 goes from node0 to node1, its next edge touches node1 and F0 is false; if face1 goes back,
// its next edge touches node0 and F1 is false as well. Equal flags mean agreement, different ones
// a conflict. Edges with fewer than two faces are passed over here and left to IsClosed.
bool TQGM_VirtualMesh::HasOrientationConflict() {
  return AnyInBlocks(GetEdgeCount(), [this](std::int32_t i) {
    const TQGM_Edge* E = GetEdge(i);
    if (!QGM_IsEdgeValid(E) || E->face0 == nullptr || E->face1 == nullptr) return false;
    const bool F0 = QGM_NextEdgeTouches(E->face0, E, E->node0);
    const bool F1 = QGM_NextEdgeTouches(E->face1, E, E->node1);
    return F0 != F1;
  });
}

// Stricter than HasOrientationConflict: an edge with a missing face makes the result false. Equal
// answers for both faces mean the same direction, or an edge that neither face contains in its
// corner order.
bool TQGM_VirtualMesh::IsConsistentlyOriented() {
  const std::int32_t Count = GetEdgeCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Edge* E = GetEdge(i);
    if (!QGM_IsEdgeValid(E)) continue;
    if (E->face0 == nullptr || E->face1 == nullptr) return false;
    if (QGM_IsEdgeForwardInFace(E, E->face0) == QGM_IsEdgeForwardInFace(E, E->face1)) return false;
  }
  return true;
}

TQGM_MeshInformation* TQGM_VirtualMesh::GetInformation(std::int32_t) { return nullptr; }
// The base mesh carries no face information, so code that reads a source's handler must allow for
// null, as AddMesh does.
TQGM_MeshInformationHandler* TQGM_VirtualMesh::GetInformationHandler() { return nullptr; }

// Floods from the seed across shared edges, tags each face reached with Value, and returns the
// signed volume of that shell. No face of the shell may carry Value beforehand, or the flood stops
// there and its volume is missing from the sum. Closed turns false at the first edge without a
// second face, and the volume then depends on the reference corner.
float TQGM_VirtualMesh::MarkShell(TQGM_Face* Seed, std::int32_t Value, const TMMatrix* Matrix, bool& Closed,
                                  TFastPointerList* List) {
  LUM_ASSERT(Seed != nullptr, kModule);
  Closed = true;
  float Volume = 0.0f;
  const TVector3f Reference = QGM_NodePosition(QGM_GetFaceNodes(Seed)[0]);
  Seed->tag = Value;
  std::vector<TQGM_Face*> Stack{Seed};
  while (!Stack.empty()) {
    TQGM_Face* F = Stack.back();
    Stack.pop_back();
    if (List != nullptr) List->Add(F);
    float V = 0.0f;
    float A = 0.0f;
    QGM_GetFaceVolumeAndArea(F, Matrix, Reference, V, A);
    Volume += V;
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      for (TQGM_Face* N : {E->face0, E->face1}) {
        if (N == nullptr) {
          Closed = false;
        } else if (N->tag != Value) {
          // Tagging at the push, not at the pop, puts each face on the stack once, so its volume
          // is added and it is listed once.
          N->tag = Value;
          Stack.push_back(N);
        }
      }
    }
  }
  return Volume;
}

// Like MarkShell without the measuring, but a face is tagged when it is popped. It may thus be
// stacked more than once, which is harmless here because nothing is summed. The seed is expanded
// even if it already has the tag.
void TQGM_VirtualMesh::SetShellFaceTags(TQGM_Face* Seed, std::int32_t Value) {
  LUM_ASSERT(Seed != nullptr, kModule);
  std::vector<TQGM_Face*> Stack{Seed};
  while (!Stack.empty()) {
    TQGM_Face* F = Stack.back();
    Stack.pop_back();
    F->tag = Value;
    if (!QGM_IsFaceValid(F)) continue;
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      for (TQGM_Face* N : {E->face0, E->face1}) {
        if (N != nullptr && N->tag != Value) Stack.push_back(N);
      }
    }
  }
}

// Uses face tags as states: 0 not visited, 1 visited, 2 to be inverted; they stay on the faces
// afterwards. Each shell is judged by its own signed volume, regardless of shells around it, and
// open shells keep their orientation because their volume has no reliable sign. The result is the
// number of shells inverted, not of faces.
std::int32_t TQGM_VirtualMesh::OrientShellsOutward() {
  SetAllFaceTags(0);
  std::int32_t Inverted = 0;
  const std::int32_t Count = GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F) || F->tag != 0) continue;
    bool Closed = false;
    const float Volume = MarkShell(F, 1, nullptr, Closed, nullptr);
    if (Closed && Volume < 0.0f) {
      // The second value has to differ from 1, as this walk spreads only to faces whose tag is not
      // yet the new one.
      SetShellFaceTags(F, 2);
      ++Inverted;
    }
  }
  TQGM_MeshInformationHandler* Handler = GetOrCreateInformationHandler();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = GetFace(i);
    if (QGM_IsFaceValid(F) && F->tag == 2) QGM_InvertFaceRecord(F, Handler);
  }
  return Inverted;
}

// Averages the face centers weighted by area, so it gives the balance point of the surface and not
// of the enclosed solid. A face of area 1 centered at x = 0 and one of area 3 at x = 4 give (0 +
// 12) / 4 = 3. Without valid faces Center stays at the origin.
void TQGM_VirtualMesh::CalcCenterOfGravity(TVector3f& Center, const TMMatrix* Matrix) {
  double Sum[3] = {0.0, 0.0, 0.0};
  double Total = 0.0;
  const std::int32_t Count = GetFaceCount();
  Center = {0.0f, 0.0f, 0.0f};
  if (Count <= 0) return;
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* F = GetFace(i);
    if (!QGM_IsFaceValid(F)) continue;
    double Area = Matrix != nullptr ? QGM_GetFaceAreaTransformed(F, Matrix) : QGM_GetFaceArea(F);
    // The lower limit gives faces without area a small weight, so a mesh made up of nothing else
    // still gets a center instead of a division by 0.
    if (Area < 1e-4) Area = 1e-4;
    Total += Area;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    const TVector3f A = Transformed(N[0], Matrix);
    const TVector3f B = Transformed(N[1], Matrix);
    const TVector3f C = Transformed(N[2], Matrix);
    for (std::int32_t c = 0; c < 3; ++c) Sum[c] += static_cast<double>((A[c] + B[c] + C[c]) / 3.0f) * Area;
  }
  if (Total > 0.0) {
    for (std::int32_t c = 0; c < 3; ++c) Center[c] = static_cast<float>(Sum[c] / Total);
  }
}

bool TQGM_VirtualMesh::IsTopologySane() {
  return !AnyInBlocks(GetFaceCount(), [this](std::int32_t i) {
    const TQGM_Face* F = GetFace(i);
    // Deleted faces are passed over, so a mesh with gaps in its face list can still be sane;
    // HasDeletedFaces reports those gaps.
    return QGM_IsFaceValid(F) && !QGM_IsFaceSane(F);
  });
}

bool TQGM_VirtualMesh::HasDeletedFaces() {
  const std::int32_t Count = GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    if (!QGM_IsFaceValid(GetFace(i))) return true;
  }
  return false;
}
