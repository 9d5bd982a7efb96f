/*
 * Builds a triangulation over a scene, with nodes defined as the meeting points of three planes,
 * edges as node pairs and faces as edge triples. The constructor makes one node per used scene
 * vertex and sorts them; later points are searched there first, then in a tree, and appended only
 * if their position is new. A working copy made from a main triangulation reads the main's nodes
 * and numbers its own after them. Edges are found through a hash table that can be dropped and
 * rebuilt from the edge records. ExportToMesh finally writes the selected edges and faces into an
 * empty mesh.
 */
#include "Unit_TB_Triangulation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "Unit_Assert.h"
#include "Unit_ParallelBlocks.h"
#include "Unit_QGM_TriangleFrame.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_Triangulation";
constexpr std::int32_t kBlockSize = 16384;
constexpr float kSnap = 0.0001f;
// A float holds every integer up to this magnitude exactly; the next one, 16777217, already
// rounds.
constexpr std::int32_t kExactFloatInteger = 1 << 24;

// Frame coordinates within kSnap of 0 or 1 are taken as 0 or 1.
float SnapFrameCoordinate(float Value) {
  if (std::fabs(Value) < kSnap) return 0.0f;
  if (std::fabs(Value - 1.0f) < kSnap) return 1.0f;
  return Value;
}

}  // namespace

// Orders nodes by position, x before y before z; two nodes at the same position are equal, neither
// being less. Nodes with an index below IntegerNodes have exact coordinates in Approx and need no
// predicates. A search candidate carries index -1, so it takes the full comparison.
bool TTB_Triangulation::TNodeOrder::operator()(const TTB_TriangulationNode* A,
                                               const TTB_TriangulationNode* B) const {
  if (A->Index >= 0 && A->Index < IntegerNodes && B->Index >= 0 && B->Index < IntegerNodes) {
    for (std::int32_t axis = 0; axis < 3; ++axis)
      if (A->Approx[axis] != B->Approx[axis]) return A->Approx[axis] < B->Approx[axis];
    return false;
  }
  for (std::int32_t axis = 0; axis < 3; ++axis) {
    const float a = A->Approx[axis];
    const float b = B->Approx[axis];
    // Approximations at least 2 apart settle the order without exact work, which is right as long
    // as each is within 1 of the true coordinate. 10.0 and 12.5 are decided here, 10.0 and 11.5 go
    // to the exact comparison. An Approx supplied by a caller has to keep to this as well.
    if (std::fabs(a - b) >= 2.0f) return a < b;
    const int c = Predicates->CompareVertexCoordinate(A->Point, B->Point, axis);
    if (c != 0) return c < 0;
  }
  return false;
}

TTB_Triangulation::TTB_Triangulation(TTB_Scene* Scene, bool OwnsScene, TTB_IntersectionContainer* Intersections,
                                     bool OwnsIntersections, TTB_Interface* Predicates)
    : TTB_Triangulation(Scene, OwnsScene, Intersections, OwnsIntersections, Predicates, nullptr) {}

// The caller owns the returned object. Main must outlive it, because the copy reads shared nodes
// through its pointer to Main.
TTB_Triangulation* TTB_Triangulation::CreateFromMain(TTB_Scene* Scene, bool OwnsScene,
                                                     TTB_IntersectionContainer* Intersections, bool OwnsIntersections,
                                                     TTB_Interface* Predicates, const TTB_Triangulation* Main) {
  LUM_ASSERT(Main != nullptr, kUnit);
  return new TTB_Triangulation(Scene, OwnsScene, Intersections, OwnsIntersections, Predicates, Main);
}

TTB_Triangulation::TTB_Triangulation(TTB_Scene* Scene, bool OwnsScene, TTB_IntersectionContainer* Intersections,
                                     bool OwnsIntersections, TTB_Interface* Predicates, const TTB_Triangulation* Main)
    : _predicates(Predicates),
      _scene(Scene),
      _ownsScene(OwnsScene),
      _intersections(Intersections),
      _ownsIntersections(OwnsIntersections),
      _nodeStore(sizeof(TTB_TriangulationNode), kBlockSize),
      _nodeTree(TNodeOrder{Predicates}),
      _edgeStore(sizeof(TTB_TriangulationEdge), kBlockSize),
      _faceStore(sizeof(TTB_TriangulationFace), kBlockSize) {
  LUM_ASSERT(Predicates != nullptr && Scene != nullptr && Intersections != nullptr, kUnit);
  if (Main != nullptr) {
    // The main triangulation made its vertex nodes from the same planes and
    // checked them: a working copy reads them there and numbers its own
    // nodes after them.
    LUM_ASSERT(Main->_main == nullptr && Main->_scene == Scene, kUnit);
    _main = Main;
    _sharedNodes = Main->GetNodeCount();
    // Shared nodes keep their indices, so Main's IntegerNodes limit still applies to them. The
    // return leaves _vertexNodes and _vertexOrder unfilled: GetVertexNode asks _main instead.
    _nodeTree = decltype(_nodeTree)(TNodeOrder{Predicates, Main->_nodeTree.key_comp().IntegerNodes});
    return;
  }
  // The three planes of a corner meet in the scene vertex itself: below
  // 2^24 its integer coordinates are its exact single-precision position.
  bool integral = true;
  // One coordinate of magnitude 2^24 or more turns the shortcut off for the whole scene; all
  // vertex nodes then take their approximation from the predicates and are sorted by the full node
  // order.
  for (std::int32_t v = 0; v < Scene->GetVertexCount() && integral; ++v)
    for (const std::int32_t c : *Scene->GetVertex(v)) integral = integral && c > -kExactFloatInteger && c < kExactFloatInteger;
  // A vertex that no triangle uses keeps its null entry, and GetVertexNode returns that null.
  _vertexNodes.assign(static_cast<std::size_t>(Scene->GetVertexCount()), nullptr);
  // Vertices in the order of their first use (which numbers their nodes),
  // each with the planes of that corner; the planes are checked side by
  // side, the first failure in that order raises.
  struct TFirstUse {
    std::int32_t Vertex;
    TTB_PlanePoint Point;
  };
  std::vector<TFirstUse> firsts;
  firsts.reserve(_vertexNodes.size());
  {
    std::vector<char> seen(_vertexNodes.size(), 0);
    for (std::int32_t t = 0; t < Scene->GetTriangleCount(); ++t) {
      const TTB_SceneTriangle* T = Scene->GetTriangle(t);
      for (std::int32_t k = 0; k < 3; ++k) {
        const std::int32_t vertex = T->Vertices[k];
        if (seen[static_cast<std::size_t>(vertex)]) continue;
        seen[static_cast<std::size_t>(vertex)] = 1;
        // Corner k takes the triangle's plane and the planes of edges k and (k + 2) % 3, the two
        // edges that meet there: corner 0 uses edges 0 and 2, corner 1 uses edges 1 and 0.
        const TTB_Plane* a = Scene->GetPlane(T->Plane);
        const TTB_Plane* b = Scene->GetPlane(T->EdgePlanes[k]);
        const TTB_Plane* c = Scene->GetPlane(T->EdgePlanes[(k + 2) % 3]);
        LUM_ASSERT(a != nullptr && b != nullptr && c != nullptr, kUnit);
        firsts.push_back(TFirstUse{vertex, TTB_PlanePoint{a, b, c}});
      }
    }
  }
  const auto firstCount = static_cast<std::int32_t>(firsts.size());
  // One char per entry, not vector<bool>: the blocks write neighbouring entries at the same time,
  // and packed bits would share a byte.
  std::vector<char> isVertex(firsts.size(), 0);
  ForBlocks(firstCount, 16384, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t i = Begin; i < End; ++i)
      isVertex[static_cast<std::size_t>(i)] = _predicates->IsVertex(firsts[static_cast<std::size_t>(i)].Point) ? 1 : 0;
  });
  for (std::int32_t i = 0; i < firstCount; ++i) {
    if (!isVertex[static_cast<std::size_t>(i)]) throw ETBException(15);
    const auto& [vertex, point] = firsts[static_cast<std::size_t>(i)];
    // -1 marks a node without a source mesh node; ExportToMesh then keeps its computed position.
    std::int32_t meshNode = -1;
    if (!Scene->GetVertexNode(vertex, meshNode)) meshNode = -1;
    const TInt32Vector& p = *Scene->GetVertex(vertex);
    const TVector3f approx = integral ? TVector3f{static_cast<float>(p[0]), static_cast<float>(p[1]),
                                                 static_cast<float>(p[2])}
                                      : _predicates->GetVertexSingle(point);
    _vertexNodes[static_cast<std::size_t>(vertex)] = AppendNode(point, approx, meshNode);
  }
  // Vertex nodes are distinct positions: the search reads them from one
  // sorted list; the nodes added later go into the tree.
  _nodeTree = decltype(_nodeTree)(TNodeOrder{Predicates, integral ? _nodeStore.Count : 0});
  _vertexOrder.reserve(static_cast<std::size_t>(_nodeStore.Count));
  if (integral) {
    // Integral vertex nodes compare by Approx alone: sorted with their
    // positions beside them (the same comparisons, without reading the
    // records).
    struct TKeyed {
      TVector3f Approx;
      PTB_TriangulationNode Node;
    };
    std::vector<TKeyed> keyed;
    keyed.reserve(static_cast<std::size_t>(_nodeStore.Count));
    for (std::int32_t i = 0; i < _nodeStore.Count; ++i) {
      PTB_TriangulationNode node = GetNode(i);
      keyed.push_back(TKeyed{node->Approx, node});
    }
    std::sort(keyed.begin(), keyed.end(), [](const TKeyed& A, const TKeyed& B) {
      for (std::int32_t axis = 0; axis < 3; ++axis)
        if (A.Approx[axis] != B.Approx[axis]) return A.Approx[axis] < B.Approx[axis];
      return false;
    });
    for (const TKeyed& k : keyed) _vertexOrder.push_back(k.Node);
  } else {
    for (std::int32_t i = 0; i < _nodeStore.Count; ++i) _vertexOrder.push_back(GetNode(i));
    std::sort(_vertexOrder.begin(), _vertexOrder.end(), _nodeTree.key_comp());
  }
}

// Scene and intersections are deleted only if ownership was handed over; _main is never deleted
// here.
TTB_Triangulation::~TTB_Triangulation() {
  if (_ownsScene) delete _scene;
  if (_ownsIntersections) delete _intersections;
}

// Indices run through the shared nodes first: with 100 shared nodes, index 99 is read from _main
// and index 100 is record 0 of this object's store.
PTB_TriangulationNode TTB_Triangulation::GetNode(std::int32_t Index) const {
  if (Index < 0) return nullptr;
  if (Index < _sharedNodes) return _main->GetNode(Index);
  return static_cast<PTB_TriangulationNode>(_nodeStore.GetRecord(Index - _sharedNodes));
}

PTB_TriangulationEdge TTB_Triangulation::GetEdge(std::int32_t Index) const {
  return static_cast<PTB_TriangulationEdge>(_edgeStore.GetRecord(Index));
}

PTB_TriangulationFace TTB_Triangulation::GetFace(std::int32_t Index) const {
  return static_cast<PTB_TriangulationFace>(_faceStore.GetRecord(Index));
}

PTB_TriangulationNode TTB_Triangulation::GetVertexNode(std::int32_t Vertex) const {
  if (_main != nullptr) return _main->GetVertexNode(Vertex);
  LUM_ASSERT(Vertex >= 0 && Vertex < static_cast<std::int32_t>(_vertexNodes.size()), kUnit);
  return _vertexNodes[static_cast<std::size_t>(Vertex)];
}

// Planes that fail the vertex test raise ETBException 15 before any record is made. The point
// holds plane pointers, not copies, so the planes must stay in place as long as the nodes are
// used.
TTB_PlanePoint TTB_Triangulation::CheckedPoint(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C) {
  LUM_ASSERT(A != nullptr && B != nullptr && C != nullptr, kUnit);
  const TTB_PlanePoint point{A, B, C};
  if (!_predicates->IsVertex(point)) throw ETBException(15);
  return point;
}

PTB_TriangulationNode TTB_Triangulation::AppendNode(const TTB_PlanePoint& Point, const TVector3f& Approx,
                                                    std::int32_t MeshNode) {
  auto* node = static_cast<PTB_TriangulationNode>(_nodeStore.NewRecord());
  *node = TTB_TriangulationNode{_sharedNodes + _nodeStore.Count - 1, Point, Approx, MeshNode};
  return node;
}

// Returns the node at this position or appends one. An existing node is returned unchanged, so the
// given planes and Approx count only for a new position. lower_bound yields the first entry not
// less than the candidate; if the candidate is not less than that entry either, the two positions
// are equal.
PTB_TriangulationNode TTB_Triangulation::FindOrAppend(const TTB_PlanePoint& Point, const TVector3f& Approx) {
  const TTB_TriangulationNode candidate{-1, Point, Approx, -1};
  const TNodeOrder less = _nodeTree.key_comp();
  const auto vertex = std::lower_bound(_vertexOrder.begin(), _vertexOrder.end(), &candidate, less);
  if (vertex != _vertexOrder.end() && !less(&candidate, *vertex)) return *vertex;
  // One search: the place found is where a new node goes.
  const auto it = _nodeTree.lower_bound(&candidate);
  if (it != _nodeTree.end() && !_nodeTree.key_comp()(&candidate, it->first)) return it->second;
  PTB_TriangulationNode node = AppendNode(Point, Approx, -1);
  // The key is the stored node, not the candidate, which is a local that ends with this call.
  _nodeTree.emplace_hint(it, node, node);
  return node;
}

// The result depends on the order of the planes, so AddNode sorts them first. It is made from
// addresses and can differ between runs: use it for lookup only, never to decide an order.
std::size_t TTB_Triangulation::TPlaneTripleHash::operator()(const TTB_PlanePoint& Planes) const {
  std::uint64_t h = 0;
  for (const TTB_Plane* p : Planes) {
    h ^= reinterpret_cast<std::uintptr_t>(p) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 32));
}

PTB_TriangulationNode TTB_Triangulation::AddNode(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C) {
  // The same three planes meet in the same point whatever their order, and
  // the search would find the node made for it: the exact work is done once.
  TTB_PlanePoint key{A, B, C};
  // std::less orders pointers totally even across separate allocations, which a plain < does not
  // promise.
  std::sort(key.begin(), key.end(), std::less<const TTB_Plane*>());
  if (const auto known = _nodesByPlanes.find(key); known != _nodesByPlanes.end()) return known->second;
  const TTB_PlanePoint point = CheckedPoint(A, B, C);
  PTB_TriangulationNode node = FindOrAppend(point, _predicates->GetVertexSingle(point));
  _nodesByPlanes.emplace(key, node);
  return node;
}

PTB_TriangulationNode TTB_Triangulation::AddNodeWithApprox(const TTB_Plane* A, const TTB_Plane* B,
                                                           const TTB_Plane* C, const TVector3f& Approx) {
  return FindOrAppend(CheckedPoint(A, B, C), Approx);
}

// Always appends a node, then makes the searches return it for its position. A node already found
// there keeps its record and index, but its entry in the sorted list or the tree is overwritten.
// The position is equal, so the sort order holds.
PTB_TriangulationNode TTB_Triangulation::AddVertexNode(const TTB_Plane* A, const TTB_Plane* B, const TTB_Plane* C,
                                                       std::int32_t MeshNode) {
  const TTB_PlanePoint point = CheckedPoint(A, B, C);
  PTB_TriangulationNode node = AppendNode(point, _predicates->GetVertexSingle(point), MeshNode);
  _nodesByPlanes.clear();  // the search now finds this node for its position
  const TNodeOrder less = _nodeTree.key_comp();
  const auto vertex = std::lower_bound(_vertexOrder.begin(), _vertexOrder.end(), node, less);
  if (vertex != _vertexOrder.end() && !less(node, *vertex))
    *vertex = node;
  else
    _nodeTree[node] = node;
  return node;
}

// Appends only: the node enters neither the sorted list nor the tree, so a later AddNode at the
// same position does not find it.
PTB_TriangulationNode TTB_Triangulation::AddVertexNodeWithApprox(const TTB_Plane* A, const TTB_Plane* B,
                                                                 const TTB_Plane* C, const TVector3f& Approx,
                                                                 std::int32_t MeshNode) {
  return AppendNode(CheckedPoint(A, B, C), Approx, MeshNode);
}

namespace {

// The slot hash of an unordered node pair: its two indices, mixed.
std::size_t NodePairHash(std::int32_t A, std::int32_t B) {
  if (B < A) std::swap(A, B);
  std::uint64_t x = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(A)) << 32) | static_cast<std::uint32_t>(B);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

}  // namespace

// Swapping with empty containers gives the memory back, which clear() would not do for the vector.
// The edge records stay, and the next AddEdge rebuilds the table from them.
void TTB_Triangulation::ReleaseEdgeLookup() {
  std::vector<TEdgeSlot>().swap(_edgeSlots);
  _edgeSlotCount = 0;
  _edgeMapReleased = true;
  decltype(_nodesByPlanes)().swap(_nodesByPlanes);
}

// For an edge known to be absent: it takes the first free slot without comparing, and the caller
// must have left one free.
void TTB_Triangulation::InsertEdgeSlot(PTB_TriangulationEdge Edge) {
  const std::size_t mask = _edgeSlots.size() - 1;
  const std::int32_t a = Edge->Nodes[0]->Index, b = Edge->Nodes[1]->Index;
  std::size_t i = NodePairHash(a, b) & mask;
  while (_edgeSlots[i].Edge >= 0) i = (i + 1) & mask;
  _edgeSlots[i] =
      TEdgeSlot{static_cast<std::uint32_t>(std::min(a, b)), static_cast<std::uint32_t>(std::max(a, b)), Edge->Index};
  ++_edgeSlotCount;
}

// SlotCount must be a power of two with room for the present edges. The count restarts at 0
// because InsertEdgeSlot counts each edge again.
void TTB_Triangulation::GrowEdgeSlots(std::size_t SlotCount) {
  std::vector<TEdgeSlot> old(SlotCount, TEdgeSlot{0, 0, -1});
  old.swap(_edgeSlots);
  _edgeSlotCount = 0;
  for (const TEdgeSlot& e : old)
    if (e.Edge >= 0) InsertEdgeSlot(GetEdge(e.Edge));
}

void TTB_Triangulation::PrefetchEdge(std::int32_t A, std::int32_t B) const {
  if (_edgeSlots.empty()) return;
  __builtin_prefetch(&_edgeSlots[NodePairHash(A, B) & (_edgeSlots.size() - 1)]);
}

// Count is the total number of edges expected, not an addition: 100 gives 2 * 101 = 202, hence 256
// slots. The table never shrinks here.
void TTB_Triangulation::ReserveEdges(std::size_t Count) {
  if (_edgeMapReleased) return;  // built at the next AddEdge, at the right size
  std::size_t slots = 16;
  while (slots < 2 * (Count + 1)) slots *= 2;
  if (slots > _edgeSlots.size()) GrowEdgeSlots(slots);
}

PTB_TriangulationEdge TTB_Triangulation::AddEdge(PTB_TriangulationNode A, PTB_TriangulationNode B) {
  LUM_ASSERT(A != nullptr && B != nullptr && A != B, kUnit);
  return FindOrAddEdge(A->Index, B->Index, A, B);
}

// Passes null nodes, so the node records are read only if the edge turns out to be new.
PTB_TriangulationEdge TTB_Triangulation::AddEdgeBetween(std::int32_t A, std::int32_t B) {
  LUM_ASSERT(A >= 0 && B >= 0 && A != B && A < GetNodeCount() && B < GetNodeCount(), kUnit);
  return FindOrAddEdge(A, B, nullptr, nullptr);
}

// Finds the edge in either direction, since slots hold the lower and higher index. The record
// keeps the direction of the call that created it: after 7-3, a request for 3-7 returns the edge
// with Nodes[0] = 7. Callers that care about direction must compare the nodes.
PTB_TriangulationEdge TTB_Triangulation::FindOrAddEdge(std::int32_t A, std::int32_t B, PTB_TriangulationNode NodeA,
                                                       PTB_TriangulationNode NodeB) {
  if (_edgeMapReleased) {
    _edgeMapReleased = false;
    std::size_t slots = 16;
    while (slots < 2 * (static_cast<std::size_t>(_edgeStore.Count) + 1)) slots *= 2;
    _edgeSlots.assign(slots, TEdgeSlot{0, 0, -1});
    for (std::int32_t i = 0; i < _edgeStore.Count; ++i) InsertEdgeSlot(GetEdge(i));
  }
  // Growing before the probe keeps the table at most half full, so the loop below meets an empty
  // slot.
  if (2 * (_edgeSlotCount + 1) > _edgeSlots.size()) GrowEdgeSlots(_edgeSlots.empty() ? 16 : 2 * _edgeSlots.size());
  const std::size_t mask = _edgeSlots.size() - 1;
  const auto low = static_cast<std::uint32_t>(std::min(A, B)), high = static_cast<std::uint32_t>(std::max(A, B));
  for (std::size_t i = NodePairHash(A, B) & mask;; i = (i + 1) & mask) {
    TEdgeSlot& slot = _edgeSlots[i];
    if (slot.Edge < 0) {
      if (NodeA == nullptr) NodeA = GetNode(A);
      if (NodeB == nullptr) NodeB = GetNode(B);
      auto* edge = static_cast<PTB_TriangulationEdge>(_edgeStore.NewRecord());
      *edge = TTB_TriangulationEdge{_edgeStore.Count - 1, {NodeA, NodeB}};
      slot = TEdgeSlot{low, high, edge->Index};
      ++_edgeSlotCount;
      return edge;
    }
    if (slot.Low == low && slot.High == high) return GetEdge(slot.Edge);
  }
}

// Appends without looking for an equal face or checking that the edges close; TB_IsFaceWellFormed
// tests the latter. Data.SourceTriangle must name a scene triangle before an export that carries
// face information.
PTB_TriangulationFace TTB_Triangulation::AddFace(PTB_TriangulationEdge E0, PTB_TriangulationEdge E1,
                                                 PTB_TriangulationEdge E2, std::int32_t Plane) {
  LUM_ASSERT(E0 != nullptr && E1 != nullptr && E2 != nullptr, kUnit);
  auto* face = static_cast<PTB_TriangulationFace>(_faceStore.NewRecord());
  *face = TTB_TriangulationFace{{E0, E1, E2}, _faceStore.Count - 1, Plane, TTB_TriangulationFaceData{-2, 0}};
  return face;
}

// The node shared by edges 0 and 1 comes second, whatever way the edges are stored: (4, 9) with
// (9, 2) and (9, 4) with (9, 2) both give 4, 9, 2. Edge 2 is not read, so the result means little
// unless the face closes.
std::array<PTB_TriangulationNode, 3> TTB_Triangulation::GetFaceNodes(const TTB_TriangulationFace* Face) {
  LUM_ASSERT(Face != nullptr, kUnit);
  PTB_TriangulationNode a = Face->Edges[0]->Nodes[0];
  PTB_TriangulationNode b = Face->Edges[0]->Nodes[1];
  PTB_TriangulationNode c = Face->Edges[1]->Nodes[0];
  PTB_TriangulationNode d = Face->Edges[1]->Nodes[1];
  if (b == c) return {a, b, d};
  if (b == d) return {a, b, c};
  return {b, a, a == c ? d : c};
}

bool TTB_Triangulation::IsConsistent() const {
  // Blocks of faces side by side; a plane is checked once per run of faces
  // that lie in it.
  std::atomic<bool> consistent{true};
  const std::int32_t planes = _scene->GetPlaneCount();
  ForBlocks(GetFaceCount(), 8192, [&](std::int32_t Begin, std::int32_t End) {
    std::int32_t last = -1;
    // The flag is shared, so once one block clears it the others stop at their next face.
    for (std::int32_t i = Begin; i < End && consistent; ++i) {
      const std::int32_t plane = GetFace(i)->Plane;
      if (plane == last) continue;
      if (plane < 0 || plane >= planes || !TTB_PlaneIsNormalized(*_scene->GetPlane(plane))) consistent = false;
      last = plane;
    }
  });
  return consistent;
}

// Fills an empty mesh in a fixed order: nodes at scaled approximate positions, edges, faces with
// their tags and interpolated information, and last the positions taken from the source mesh. With
// UsedNodesOnly, nodes that no export edge touches are left out and stay null in the local table.
void TTB_Triangulation::ExportToMesh(TQGM_VirtualMesh* Target, float Scale, const TTB_TriangulationExportMap* Map,
                                     bool UsedNodesOnly) const {
  LUM_ASSERT(Target != nullptr && Map != nullptr, kUnit);
  LUM_ASSERT(Target->GetNodeCount() == 0 && Target->GetEdgeCount() == 0 && Target->GetFaceCount() == 0, kUnit);
  TQGM_MeshInformationHandler* sourceInfo =
      _scene->HasInformationHandler() ? _scene->GetInformationHandler() : nullptr;
  TQGM_MeshInformationHandler* targetInfo = nullptr;
  if (sourceInfo != nullptr) {
    targetInfo = Target->GetOrCreateInformationHandler();
    targetInfo->AppendFrom(sourceInfo, Target->GetFaceCount());
  }
  std::vector<TQGM_Node*> nodes(static_cast<std::size_t>(GetNodeCount()));
  std::vector<char> used(nodes.size(), UsedNodesOnly ? 0 : 1);
  if (UsedNodesOnly)
    for (std::int32_t j = 0; j < Map->EdgeCount(); ++j) {
      const TTB_ExportEdge* e = Map->GetEdge(j);
      LUM_ASSERT(e->NodeA >= 0 && e->NodeA < GetNodeCount() && e->NodeB >= 0 && e->NodeB < GetNodeCount(), kUnit);
      used[static_cast<std::size_t>(e->NodeA)] = 1;
      used[static_cast<std::size_t>(e->NodeB)] = 1;
    }
  for (std::int32_t i = 0; i < GetNodeCount(); ++i) {
    if (!used[static_cast<std::size_t>(i)]) continue;
    const TTB_TriangulationNode* n = GetNode(i);
    TQGM_Node* target = Target->AddNode();
    target->x = n->Approx[0] * Scale;
    target->y = n->Approx[1] * Scale;
    target->z = n->Approx[2] * Scale;
    nodes[static_cast<std::size_t>(i)] = target;
  }
  const auto nodeCount = static_cast<std::int32_t>(nodes.size());
  std::vector<TQGM_Edge*> edges(static_cast<std::size_t>(Map->EdgeCount()));
  for (std::int32_t j = 0; j < Map->EdgeCount(); ++j) {
    const TTB_ExportEdge* e = Map->GetEdge(j);
    LUM_ASSERT(e->NodeA >= 0 && e->NodeA < nodeCount && e->NodeB >= 0 && e->NodeB < nodeCount, kUnit);
    edges[static_cast<std::size_t>(j)] =
        Target->AddEdge(nodes[static_cast<std::size_t>(e->NodeA)], nodes[static_cast<std::size_t>(e->NodeB)]);
  }
  const auto edgeCount = static_cast<std::int32_t>(edges.size());
  for (std::int32_t f = 0; f < Map->FaceCount(); ++f) {
    const TTB_ExportFace* out = Map->GetFace(f);
    TQGM_Edge* corners[3];
    const std::int32_t ids[3] = {out->Edge0, out->Edge1, out->Edge2};
    for (std::int32_t k = 0; k < 3; ++k) {
      const std::int32_t j = Map->FindFaceEdge(ids[k], out->Face);
      LUM_ASSERT(j >= 0 && j < edgeCount, kUnit);
      corners[k] = edges[static_cast<std::size_t>(j)];
    }
    TQGM_Face* face = Target->AddFace(corners[0], corners[1], corners[2]);
    face->tag = out->Tag;
    // Without any record kind there is nothing to interpolate.
    if (targetInfo == nullptr || sourceInfo->GetInformationCount() == 0) continue;
    const TTB_TriangulationFace* own = GetFace(out->Face);
    LUM_ASSERT(own != nullptr, kUnit);
    CopyFaceInformation(sourceInfo, targetInfo, own->Data.SourceTriangle, face, Scale);
  }
  // Comes after the face loop because CopyFaceInformation reads node positions in scaled grid
  // units. Moving the nodes to their source mesh positions earlier would distort the coordinates
  // it computes.
  for (std::int32_t i = 0; i < nodeCount; ++i) {
    if (!used[static_cast<std::size_t>(i)]) continue;
    const std::int32_t meshNode = GetNode(i)->MeshNode;
    if (meshNode < 0) continue;
    const TVector3f p = _scene->GetNodePosition(meshNode);
    nodes[static_cast<std::size_t>(i)]->x = p[0];
    nodes[static_cast<std::size_t>(i)]->y = p[1];
    nodes[static_cast<std::size_t>(i)]->z = p[2];
  }
}

// Expresses the corners of the new face in the frame of its source triangle and hands these
// coordinates to SplitFace. Both are projected to 2D by dropping one axis: for axis 0 the pair is
// (1, 2), for axis 1 it is (2, 0).
void TTB_Triangulation::CopyFaceInformation(TQGM_MeshInformationHandler* Source, TQGM_MeshInformationHandler* Target,
                                            std::int32_t SourceTriangle, TQGM_Face* Face, float Scale) const {
  LUM_ASSERT(SourceTriangle >= 0 && SourceTriangle < _scene->GetTriangleCount(), kUnit);
  const TTB_SceneTriangle* t = _scene->GetTriangle(SourceTriangle);
  const std::int32_t axis = TTB_DominantAxis(_scene->GetPlane(t->Plane)->Normal);
  const std::int32_t u = (axis + 1) % 3;
  const std::int32_t v = (axis + 2) % 3;
  TGF2DPoint p[3];
  for (std::int32_t k = 0; k < 3; ++k) {
    const TInt32Vector& c = *_scene->GetVertex(t->Vertices[k]);
    // Grid corners take the same Scale as the exported nodes, so that both lie in one unit.
    p[k] = {static_cast<float>(c[u]) * Scale, static_cast<float>(c[v]) * Scale};
  }
  TQGM_TriangleFrame frame;
  QGM_TriangleFrameInit(frame, p[0], p[1], p[2]);
  const TQGM_FaceNodes corners = QGM_GetFaceNodes(Face);
  TQGM_BarycentricPosition at[3];
  for (std::int32_t k = 0; k < 3; ++k) {
    const TVector3f q = QGM_NodePosition(corners[static_cast<std::size_t>(k)]);
    const TQGM_BarycentricPosition b = QGM_TriangleFrameGetBarycentric(frame, {q[u], q[v]});
    // Rounding leaves corners slightly off the triangle's border: 0.99995 becomes 1 and -0.00005
    // becomes 0, while 0.5 stays.
    at[k] = {SnapFrameCoordinate(b.u), SnapFrameCoordinate(b.v)};
  }
  std::unique_ptr<TQGM_MeshInformationBackupObject> backup(Source->BackupFace(SourceTriangle, 0));
  Target->SplitFace(Face->index, backup.get(), at[0], at[1], at[2]);
}

// True only if the face runs from Nodes[0] to Nodes[1]. For face nodes 4, 9, 2 the edges 4-9, 9-2
// and 2-4 match; 9-4 gives false, just like an edge that is not in the face.
bool TB_FaceHasDirectedEdge(const TTB_TriangulationEdge* Edge, const TTB_TriangulationFace* Face) {
  LUM_ASSERT(Edge != nullptr, "Unit_TB_Triangulation");
  const auto n = TB_GetFaceNodes(Face);
  for (std::int32_t k = 0; k < 3; ++k) {
    if (Edge->Nodes[0] == n[k] && Edge->Nodes[1] == n[(k + 1) % 3]) return true;
  }
  return false;
}

// Edges 0 and 1 determine the three nodes, so edge 2 must join the first and the last of them, in
// either direction. Edges and nodes are compared by address, which catches repeated records, not
// equal positions.
bool TB_IsFaceWellFormed(const TTB_TriangulationFace* Face) {
  const auto n = TB_GetFaceNodes(Face);
  const TTB_TriangulationEdge* e2 = Face->Edges[2];
  const bool closes = (e2->Nodes[0] == n[0] && e2->Nodes[1] == n[2]) || (e2->Nodes[0] == n[2] && e2->Nodes[1] == n[0]);
  const bool distinctEdges =
      Face->Edges[0] != Face->Edges[1] && Face->Edges[1] != Face->Edges[2] && Face->Edges[0] != Face->Edges[2];
  const bool distinctNodes = n[0] != n[1] && n[1] != n[2] && n[0] != n[2];
  return closes && distinctEdges && distinctNodes;
}

// In the body the name means the parameter, which hides the member set from it.
TTB_Triangulator::TTB_Triangulator(TTB_Triangulation* Triangulation) : Triangulation(Triangulation) {
  LUM_ASSERT(Triangulation != nullptr, "Unit_TB_Triangulation");
}
