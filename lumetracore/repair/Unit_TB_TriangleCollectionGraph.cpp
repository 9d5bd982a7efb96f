#include "Unit_TB_TriangleCollectionGraph.h"

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_TriangleCollectionGraph";
constexpr std::int32_t kBlockSize = 256;

template <class TRecord>
const TRecord* Rec(void* const* P) {
  return static_cast<const TRecord*>(*P);
}

std::int32_t CompareNodes(void*, void* const* A, void* const* B) {
  return GI3D_CompareLex(Rec<TTriangleCollectionNode>(A)->Position, Rec<TTriangleCollectionNode>(B)->Position);
}

std::int32_t ComparePlanes(void*, void* const* A, void* const* B) {
  return TTB_ComparePlanes(&Rec<TTriangleCollectionPlane>(A)->Plane, &Rec<TTriangleCollectionPlane>(B)->Plane);
}

std::int32_t CompareEdges(void*, void* const* A, void* const* B) {
  const TTriangleCollectionEdge* EA = Rec<TTriangleCollectionEdge>(A);
  const TTriangleCollectionEdge* EB = Rec<TTriangleCollectionEdge>(B);
  if (EA->NodeA->Index != EB->NodeA->Index) return EA->NodeA->Index < EB->NodeA->Index ? -1 : 1;
  if (EA->NodeB->Index != EB->NodeB->Index) return EA->NodeB->Index < EB->NodeB->Index ? -1 : 1;
  return 0;
}

// The stored record equal to Probe, or null.
void* FindEqual(TPointerRBTree& Map, void* Probe) {
  auto* Node = Map.FindNode(Probe);
  return Node ? Node->Data : nullptr;
}

}  // namespace

TTriangleCollectionGraph::TTriangleCollectionGraph()
    : _nodes(sizeof(TTriangleCollectionNode), kBlockSize),
      _planes(sizeof(TTriangleCollectionPlane), kBlockSize),
      _edges(sizeof(TTriangleCollectionEdge), kBlockSize),
      _triangles(sizeof(TTriangleCollectionTriangle), kBlockSize),
      _nodeMap(std::make_unique<TPointerRBTree>(&CompareNodes)),
      _planeMap(std::make_unique<TPointerRBTree>(&ComparePlanes)),
      _edgeMap(std::make_unique<TPointerRBTree>(&CompareEdges)) {}

TTriangleCollectionGraph::~TTriangleCollectionGraph() = default;

TTriangleCollectionNode* TTriangleCollectionGraph::GetNode(std::int32_t Index) const {
  return static_cast<TTriangleCollectionNode*>(_nodes.GetRecord(Index));
}

TTriangleCollectionPlane* TTriangleCollectionGraph::GetPlane(std::int32_t Index) const {
  return static_cast<TTriangleCollectionPlane*>(_planes.GetRecord(Index));
}

TTriangleCollectionEdge* TTriangleCollectionGraph::GetEdge(std::int32_t Index) const {
  return static_cast<TTriangleCollectionEdge*>(_edges.GetRecord(Index));
}

TTriangleCollectionTriangle* TTriangleCollectionGraph::GetTriangle(std::int32_t Index) const {
  return static_cast<TTriangleCollectionTriangle*>(_triangles.GetRecord(Index));
}

TTriangleCollectionNode* TTriangleCollectionGraph::FindOrAddNode(const TInt32Vector& Position, std::int32_t Tag) {
  TTriangleCollectionNode Probe{Position, -1, Tag};
  if (void* Found = FindEqual(*_nodeMap, &Probe)) return static_cast<TTriangleCollectionNode*>(Found);
  auto* Node = static_cast<TTriangleCollectionNode*>(_nodes.NewRecord());
  *Node = TTriangleCollectionNode{Position, _nodes.Count - 1, Tag};
  _nodeMap->Add(Node);
  return Node;
}

TTriangleCollectionPlane* TTriangleCollectionGraph::FindOrAddPlane(const TTB_Plane& Plane) {
  LUM_ASSERT(TTB_PlaneIsNormalized(Plane), kUnit);
  TTriangleCollectionPlane Probe{Plane, -1};
  if (void* Found = FindEqual(*_planeMap, &Probe)) return static_cast<TTriangleCollectionPlane*>(Found);
  auto* Record = static_cast<TTriangleCollectionPlane*>(_planes.NewRecord());
  *Record = TTriangleCollectionPlane{Plane, _planes.Count - 1};
  _planeMap->Add(Record);
  return Record;
}

TTriangleCollectionEdge* TTriangleCollectionGraph::FindOrAddEdge(TTriangleCollectionNode* A,
                                                                 TTriangleCollectionNode* B) {
  if (A == nullptr || B == nullptr) throw ETBException(5);
  if (A == B) throw ETBException(4);
  if (B->Index < A->Index) std::swap(A, B);
  TTriangleCollectionEdge Probe{A, B, -1, nullptr, nullptr};
  if (void* Found = FindEqual(*_edgeMap, &Probe)) return static_cast<TTriangleCollectionEdge*>(Found);
  auto* Edge = static_cast<TTriangleCollectionEdge*>(_edges.NewRecord());
  *Edge = TTriangleCollectionEdge{A, B, _edges.Count - 1, nullptr, nullptr};
  _edgeMap->Add(Edge);
  return Edge;
}

void TTriangleCollectionGraph::AttachPlane(TTriangleCollectionEdge* Edge, TTriangleCollectionPlane* Plane) {
  if (Edge == nullptr || Plane == nullptr) throw ETBException(5);
  if (!TTB_PointOnPlane(Plane->Plane, Edge->NodeA->Position) || !TTB_PointOnPlane(Plane->Plane, Edge->NodeB->Position))
    throw ETBException(6);
  if (Edge->FirstPlane == nullptr) {
    LUM_ASSERT(Edge->SecondPlane == nullptr, kUnit);
    Edge->FirstPlane = Plane;
  } else if (Edge->SecondPlane == nullptr && !TTB_PlanesHaveSameNormal(&Plane->Plane, &Edge->FirstPlane->Plane)) {
    Edge->SecondPlane = Plane;
  }
}

TTriangleCollectionTriangle* TTriangleCollectionGraph::AddTriangle(const TTB_Triangle* Triangle, void* Data,
                                                                   std::int32_t Value) {
  if (Triangle == nullptr) throw ETBException(5);
  if (!TTB_TriangleIsValid(Triangle)) throw ETBException(1);
  TTriangleCollectionNode* Nodes[3];
  for (int k = 0; k < 3; ++k) Nodes[k] = FindOrAddNode(Triangle->Corners[k], Triangle->Vertices[k]);
  TTriangleCollectionPlane* Plane = FindOrAddPlane(TTB_PlaneFromTriangle(Triangle));
  TTriangleCollectionEdge* Edges[3];
  for (int k = 0; k < 3; ++k) Edges[k] = FindOrAddEdge(Nodes[k], Nodes[(k + 1) % 3]);
  for (TTriangleCollectionEdge* Edge : Edges) AttachPlane(Edge, Plane);
  auto* Record = static_cast<TTriangleCollectionTriangle*>(_triangles.NewRecord());
  *Record = TTriangleCollectionTriangle{Plane, {Edges[0], Edges[1], Edges[2]}, Data, Value};
  return Record;
}

void TTriangleCollectionGraph::CompleteEdges() {
  for (std::int32_t i = 0; i < _edges.Count; ++i) {
    TTriangleCollectionEdge* Edge = GetEdge(i);
    if (Edge->FirstPlane == nullptr) throw ETBException(7);
    if (Edge->SecondPlane != nullptr) continue;
    const TTB_Plane Extra =
        TTB_PlaneThroughSegment(Edge->FirstPlane->Plane, Edge->NodeA->Position, Edge->NodeB->Position);
    AttachPlane(Edge, FindOrAddPlane(Extra));
  }
}

bool TTriangleCollectionGraph::IsComplete() const {
  for (std::int32_t i = 0; i < _edges.Count; ++i) {
    const TTriangleCollectionEdge* Edge = GetEdge(i);
    if (Edge->FirstPlane == nullptr || Edge->SecondPlane == nullptr) return false;
    if (TTB_PlanesHaveSameNormal(&Edge->FirstPlane->Plane, &Edge->SecondPlane->Plane)) return false;
  }
  return true;
}

void TTriangleCollectionGraph::TriangleNodes(const TTriangleCollectionTriangle* Triangle,
                                             TTriangleCollectionNode*& N0, TTriangleCollectionNode*& N1,
                                             TTriangleCollectionNode*& N2) {
  LUM_ASSERT(Triangle != nullptr, kUnit);
  const TTriangleCollectionEdge* E0 = Triangle->Edges[0];
  const TTriangleCollectionEdge* E1 = Triangle->Edges[1];
  if (E0->NodeB == E1->NodeA) {
    N0 = E0->NodeA, N1 = E0->NodeB, N2 = E1->NodeB;
  } else if (E0->NodeB == E1->NodeB) {
    N0 = E0->NodeA, N1 = E0->NodeB, N2 = E1->NodeA;
  } else if (E0->NodeA == E1->NodeA) {
    N0 = E0->NodeB, N1 = E0->NodeA, N2 = E1->NodeB;
  } else {
    N0 = E0->NodeB, N1 = E0->NodeA, N2 = E1->NodeA;
  }
}
