/*
 * Holds a scene's planes, vertices and triangles in vectors addressed by index, beside the
 * single-precision positions of the source nodes. The constructor fixes the sizes, and the records
 * are filled through the pointers the getters return. BuildPlaneLists then links the triangles by
 * plane; until it has run, GetFirstTriangleOfPlane returns null. The plane and corner queries
 * compute no coordinates: they hand out the three planes that define a point.
 */
#include "Unit_TB_Scene.h"

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"

namespace {
constexpr const char* kUnit = "Unit_TB_Scene";
}

// The plane, vertex and triangle vectors are not resized after this, so pointers from the getters
// stay valid while the scene lives.
TTB_Scene::TTB_Scene(std::int32_t PlaneCount, std::int32_t VertexCount, std::int32_t TriangleCount,
                     std::int32_t NodeCount) {
  LUM_ASSERT(PlaneCount >= 0 && VertexCount >= 0 && TriangleCount >= 0 && NodeCount >= 0, kUnit);
  _planes.resize(static_cast<std::size_t>(PlaneCount));
  _vertices.resize(static_cast<std::size_t>(VertexCount));
  _vertexNode.assign(static_cast<std::size_t>(VertexCount), -1);
  _vertexHasNode.assign(static_cast<std::size_t>(VertexCount), 0);
  _triangles.resize(static_cast<std::size_t>(TriangleCount));
  _firstOnPlane.assign(static_cast<std::size_t>(PlaneCount), -1);
  _nodePositions.assign(static_cast<std::size_t>(NodeCount), TVector3f{0, 0, 0});
}

TTB_Scene::~TTB_Scene() = default;

TTB_Plane* TTB_Scene::GetPlane(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < GetPlaneCount(), kUnit);
  return &_planes[static_cast<std::size_t>(Index)];
}

const TTB_Plane* TTB_Scene::GetPlane(std::int32_t Index) const { return const_cast<TTB_Scene*>(this)->GetPlane(Index); }

TInt32Vector* TTB_Scene::GetVertex(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < GetVertexCount(), kUnit);
  return &_vertices[static_cast<std::size_t>(Index)];
}

const TInt32Vector* TTB_Scene::GetVertex(std::int32_t Index) const {
  return const_cast<TTB_Scene*>(this)->GetVertex(Index);
}

TTB_SceneTriangle* TTB_Scene::GetTriangle(std::int32_t Index) {
  LUM_ASSERT(Index >= 0 && Index < GetTriangleCount(), kUnit);
  return &_triangles[static_cast<std::size_t>(Index)];
}

const TTB_SceneTriangle* TTB_Scene::GetTriangle(std::int32_t Index) const {
  return const_cast<TTB_Scene*>(this)->GetTriangle(Index);
}

void TTB_Scene::GetVertexPlanes(TTB_PlanePoint& Planes, const TTB_SceneTriangle* A, const TTB_SceneTriangle* B,
                                std::int32_t Type) const {
  LUM_ASSERT(A != nullptr && B != nullptr, kUnit);
  // With a shared plane only two distinct planes are left, too few to fix a point. Such a pair
  // raises 13 whatever its type.
  if (A->Plane == B->Plane) throw ETBException(13);
  if (Type < 0 || Type > 5) throw ETBException(11);
  // Type 4, for example, belongs to B and picks its edge plane 4 % 3 = 1.
  const TTB_SceneTriangle* Owner = Type < 3 ? A : B;
  Planes = {GetPlane(A->Plane), GetPlane(B->Plane), GetPlane(Owner->EdgePlanes[Type % 3])};
}

// Corner k ends edge k - 1 and starts edge k, so corner 0 takes edge planes 2 and 0. Adding 2
// instead of subtracting 1 keeps the remainder from going negative.
void TTB_Scene::GetCornerPlanes(TTB_PlanePoint& Planes, const TTB_SceneTriangle* T, std::int32_t Corner) const {
  LUM_ASSERT(T != nullptr && Corner >= 0 && Corner < 3, kUnit);
  Planes = {GetPlane(T->Plane), GetPlane(T->EdgePlanes[(Corner + 2) % 3]), GetPlane(T->EdgePlanes[Corner])};
}

// Each triangle goes in front of its plane's chain: triangles 4, 5 and 6 on one plane give 6, 5,
// 4, -1. The links are indices, so Index must equal the triangle's position in the vector. Heads
// and links are all rewritten, so the call can be repeated.
void TTB_Scene::BuildPlaneLists() {
  _firstOnPlane.assign(_planes.size(), -1);
  for (TTB_SceneTriangle& T : _triangles) {
    LUM_ASSERT(T.Plane >= 0 && T.Plane < GetPlaneCount(), kUnit);
    T.NextOnPlane = _firstOnPlane[static_cast<std::size_t>(T.Plane)];
    _firstOnPlane[static_cast<std::size_t>(T.Plane)] = T.Index;
  }
}

const TTB_SceneTriangle* TTB_Scene::GetFirstTriangleOfPlane(std::int32_t Plane) const {
  LUM_ASSERT(Plane >= 0 && Plane < GetPlaneCount(), kUnit);
  const std::int32_t First = _firstOnPlane[static_cast<std::size_t>(Plane)];
  return First < 0 ? nullptr : GetTriangle(First);
}

const TTB_SceneTriangle* TTB_Scene::GetNextTriangleOnPlane(const TTB_SceneTriangle* Triangle) const {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  return Triangle->NextOnPlane < 0 ? nullptr : GetTriangle(Triangle->NextOnPlane);
}

bool TTB_Scene::IsPositivelyOriented(const TTB_SceneTriangle* Triangle) const {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  TTB_Triangle T;
  TTB_SetTriangle(T, *GetVertex(Triangle->Vertices[0]), *GetVertex(Triangle->Vertices[1]),
                  *GetVertex(Triangle->Vertices[2]), 0, 0, 0);
  const TInt64Vector N = TTB_TriangleNormal(&T);
  LUM_ASSERT(N[0] != 0 || N[1] != 0 || N[2] != 0, kUnit);
  // The first component that is not zero decides: a normal of (0, -3, 5) gives false through its
  // Y. A triangle without area has no such component and fails the assertion above.
  if (N[0] != 0) return N[0] > 0;
  if (N[1] != 0) return N[1] > 0;
  return N[2] > 0;
}

void TTB_Scene::SetGroup(std::int32_t Triangle, std::int32_t Group) {
  LUM_ASSERT(Triangle >= 0 && Triangle < GetTriangleCount(), kUnit);
  if (!_groupsSet) {
    _groups.assign(_triangles.size(), 1);
    _groupsSet = true;
  }
  _groups[static_cast<std::size_t>(Triangle)] = Group;
}

std::int32_t TTB_Scene::GetGroup(std::int32_t Triangle) const {
  LUM_ASSERT(Triangle >= 0 && Triangle < GetTriangleCount(), kUnit);
  return _groupsSet ? _groups[static_cast<std::size_t>(Triangle)] : 1;
}

TQGM_MeshInformationHandler* TTB_Scene::GetInformationHandler() {
  if (!_information) _information = std::make_unique<TQGM_MeshInformationHandler>();
  return _information.get();
}

void TTB_Scene::SetNodePositions(TQGM_VirtualMesh* Mesh, const TMMatrix* Matrix) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  const std::int32_t Count = Mesh->GetNodeCount();
  // The mesh's node count replaces the one given to the constructor.
  _nodePositions.assign(static_cast<std::size_t>(Count), TVector3f{0, 0, 0});
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Node* N = Mesh->GetNode(i);
    LUM_ASSERT(N != nullptr, kUnit);
    float X = N->x, Y = N->y, Z = N->z;
    if (Matrix) Matrix->TransformPoint(X, Y, Z);
    _nodePositions[static_cast<std::size_t>(i)] = {X, Y, Z};
  }
}

TVector3f TTB_Scene::GetNodePosition(std::int32_t Node) const {
  LUM_ASSERT(Node >= 0 && Node < GetNodeCount(), kUnit);
  return _nodePositions[static_cast<std::size_t>(Node)];
}

// An index out of range counts as a vertex without a node here, where the other getters assert. On
// false, Node is left as it was.
bool TTB_Scene::GetVertexNode(std::int32_t Vertex, std::int32_t& Node) const {
  if (Vertex < 0 || Vertex >= GetVertexCount() || !_vertexHasNode[static_cast<std::size_t>(Vertex)]) return false;
  Node = _vertexNode[static_cast<std::size_t>(Vertex)];
  return true;
}

void TTB_Scene::SetVertexNode(std::int32_t Vertex, std::int32_t Node) {
  LUM_ASSERT(Vertex >= 0 && Vertex < GetVertexCount(), kUnit);
  _vertexNode[static_cast<std::size_t>(Vertex)] = Node;
  _vertexHasNode[static_cast<std::size_t>(Vertex)] = 1;
}

// Starting from the origin, a vertex (5, -3, 0) gives the minimum (0, -3, 0) and the maximum (5,
// 0, 0).
void TTB_Scene::AddToBox(const TInt32Vector& Vertex) {
  for (int i = 0; i < 3; ++i) {
    const float C = static_cast<float>(Vertex[i]);
    if (C < _minimum[i]) _minimum[i] = C;
    if (C > _maximum[i]) _maximum[i] = C;
  }
}
