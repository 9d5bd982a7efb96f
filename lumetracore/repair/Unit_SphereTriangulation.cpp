/*
 * Closes a loop of mesh edges by triangulating it in a plane. AddBoundaryEdge wraps mesh nodes and
 * edges in linked objects and sums up a direction; Project turns that sum into a plane and gives
 * each node integer coordinates there. IsSimple tests those integers exactly, without rounding
 * error, and Triangulate feeds them to the Delaunay algorithm. The Data pointers set on Delaunay
 * vertices and edges lead from a finished triangle back to the mesh edges its face is built from.
 */
#include "Unit_SphereTriangulation.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_IncrementalDelaunay.h"

namespace {
constexpr const char* kModule = "Unit_SphereTriangulation";
constexpr std::int32_t kFrame = 10000;
constexpr std::int32_t kHalfFrame = 5000;

// (N on the closed segment A B): collinear and within the segment's box.
bool OnSegment(const TSphereTriangulationNode* n, const TSphereTriangulationNode* a,
               const TSphereTriangulationNode* b) {
  // The cross product is zero exactly when the three points are collinear. With A (0,0) and B
  // (4,2), N (2,1) gives 4*1 - 2*2 = 0 and lies in the box; (6,3) also gives 0 but fails the box
  // test.
  const std::int64_t cross = (std::int64_t(b->PlaneU) - a->PlaneU) * (std::int64_t(n->PlaneW) - a->PlaneW) -
                             (std::int64_t(b->PlaneW) - a->PlaneW) * (std::int64_t(n->PlaneU) - a->PlaneU);
  if (cross != 0) return false;
  return n->PlaneU >= std::min(a->PlaneU, b->PlaneU) && n->PlaneU <= std::max(a->PlaneU, b->PlaneU) &&
         n->PlaneW >= std::min(a->PlaneW, b->PlaneW) && n->PlaneW <= std::max(a->PlaneW, b->PlaneW);
}
}  // namespace

TSphereTriangulationNode::TSphereTriangulationNode(TQGM_Node* meshNode) : MeshNode(meshNode) {
  LUM_ASSERT(meshNode != nullptr, kModule);
}

bool TSphereTriangulationNode::IsRegular() const {
  if (Edges.size() != 2) return false;
  // Two edges that both start or both end here are refused, since the loop would change direction
  // at this node.
  return (Edges[0]->Start == this && Edges[1]->End == this) || (Edges[0]->End == this && Edges[1]->Start == this);
}

TSphereTriangulationEdge::TSphereTriangulationEdge(TSphereTriangulationNode* start, TSphereTriangulationNode* end,
                                                   TQGM_Edge* meshEdge)
    : Start(start), End(end), MeshEdge(meshEdge) {
  LUM_ASSERT(start != nullptr && end != nullptr && start != end && meshEdge != nullptr, kModule);
  // Both nodes keep this raw address, so an edge must not move afterwards; the triangulation
  // therefore holds its edges through unique_ptr.
  start->Edges.push_back(this);
  end->Edges.push_back(this);
}

// A node at distance radius maps to at most 4900 grid units, which leaves room for small
// deviations and rounding below the limit of 4999 checked in Project.
TSphereTriangulation::TSphereTriangulation(const TVector3f& centre, float radius, TQGM_VirtualMesh* mesh)
    : _radius(radius), _centre(centre), _gridUnit(radius / 4900.0f), _mesh(mesh) {
  LUM_ASSERT(radius > 0.0f && std::isfinite(radius), kModule);
  LUM_ASSERT(mesh != nullptr, kModule);
}

TSphereTriangulation::~TSphereTriangulation() = default;

TSphereTriangulationNode* TSphereTriangulation::NodeForMeshNode(TQGM_Node* meshNode) {
  LUM_ASSERT(meshNode != nullptr, kModule);
  auto it = _nodeMap.find(meshNode->tag);
  if (it != _nodeMap.end()) {
    // Two mesh nodes with one tag would silently merge corners.
    LUM_ASSERT(it->second->MeshNode == meshNode, kModule);
    return it->second;
  }
  _nodes.push_back(std::make_unique<TSphereTriangulationNode>(meshNode));
  _nodeMap.emplace(meshNode->tag, _nodes.back().get());
  return _nodes.back().get();
}

TSphereTriangulationEdge* TSphereTriangulation::NewEdge(TSphereTriangulationNode* start,
                                                        TSphereTriangulationNode* end, TQGM_Edge* meshEdge) {
  _edges.push_back(std::make_unique<TSphereTriangulationEdge>(start, end, meshEdge));
  return _edges.back().get();
}

void TSphereTriangulation::AddBoundaryEdge(TQGM_Edge* meshEdge, bool reversed) {
  LUM_ASSERT(meshEdge != nullptr, kModule);
  TSphereTriangulationNode* start = NodeForMeshNode(reversed ? meshEdge->node1 : meshEdge->node0);
  TSphereTriangulationNode* end = NodeForMeshNode(reversed ? meshEdge->node0 : meshEdge->node1);
  const TVector3f a = QGM_NodePosition(start->MeshNode);
  const TVector3f b = QGM_NodePosition(end->MeshNode);
  const TVector3f d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  NewEdge(start, end, meshEdge);
  for (const TQGM_Face* face : {meshEdge->face0, meshEdge->face1}) {
    if (face == nullptr) continue;
    // The cross product lies in the face's plane at right angles to the edge. For d = (2,0,0) and
    // normal (0,0,1) it is (0,-2,0), added as (0,-1,0), so long edges weigh no more than short
    // ones.
    TVector3f s = VectorCross3f(d, QGM_GetFaceNormal(face));
    const float length = VectorLength3f(s);
    // Written as a negation so that a NaN length is skipped too, as are tiny edges and degenerate
    // normals.
    if (!(length > 0.001f)) continue;
    for (int k = 0; k < 3; ++k) _capDirection[k] += s[k] / length;
  }
}

bool TSphereTriangulation::IsClosedLoop() const {
  // With no nodes the answer is true; Project then refuses the empty loop because its direction
  // sum is still zero.
  for (const auto& node : _nodes)
    if (!node->IsRegular()) return false;
  return true;
}

bool TSphereTriangulation::Project() {
  const float length = VectorLength3f(_capDirection);
  // Contributions that cancel one another leave no usable direction to project along.
  if (!(length > 0.01f)) return false;
  for (int k = 0; k < 3; ++k) _capDirection[k] /= length;
  _axisU = _capDirection;
  // The helper axis must not be nearly parallel to U, or the cross product would vanish: U =
  // (1,0,0) takes the Y axis and gives V = (0,0,1).
  _axisV = std::fabs(_axisU[0]) < 0.9f ? VectorCross3f(_axisU, {1, 0, 0}) : VectorCross3f(_axisU, {0, 1, 0});
  _axisW = VectorCross3f(_axisU, _axisV);
  VectorNormalize3f(_axisV);
  VectorNormalize3f(_axisW);
  for (const auto& node : _nodes) {
    const TVector3f p = QGM_NodePosition(node->MeshNode);
    const TVector3f d{p[0] - _centre[0], p[1] - _centre[1], p[2] - _centre[2]};
    LUM_ASSERT(VectorLength3f(d) < 5000.0f * _gridUnit, kModule);
    // With radius 4.9 a grid unit is 0.001, so an offset of 1.2344 along V becomes 1234.
    const float u = std::nearbyint(VectorDot3f(d, _axisV) / _gridUnit);
    const float w = std::nearbyint(VectorDot3f(d, _axisW) / _gridUnit);
    LUM_ASSERT(std::fabs(u) <= 4999.0f && std::fabs(w) <= 4999.0f, kModule);
    node->PlaneU = static_cast<std::int32_t>(u);
    node->PlaneW = static_cast<std::int32_t>(w);
  }
  return true;
}

bool TSphereTriangulation::EdgesCross(const TSphereTriangulationEdge* p, const TSphereTriangulationEdge* q) {
  LUM_ASSERT(p != nullptr && q != nullptr && p != q, kModule);
  // Neighbouring edges of the loop meet at their common node, which must not count as a crossing.
  if (p->Start == q->Start || p->Start == q->End || p->End == q->Start || p->End == q->End) return false;
  const std::int64_t dpu = std::int64_t(p->End->PlaneU) - p->Start->PlaneU;
  const std::int64_t dpw = std::int64_t(p->End->PlaneW) - p->Start->PlaneW;
  const std::int64_t dqu = std::int64_t(q->End->PlaneU) - q->Start->PlaneU;
  const std::int64_t dqw = std::int64_t(q->End->PlaneW) - q->Start->PlaneW;
  // The lines meet at fraction f / den along p and g / den along q. For p (0,0)-(4,4) and q
  // (0,4)-(4,0), den is 32 and f and g are both 16, so they cross halfway along each.
  const std::int64_t den = dpw * dqu - dpu * dqw;
  if (den == 0) return false;
  const std::int64_t eu = std::int64_t(q->Start->PlaneU) - p->Start->PlaneU;
  const std::int64_t ew = std::int64_t(q->Start->PlaneW) - p->Start->PlaneW;
  const std::int64_t f = ew * dqu - eu * dqw;
  const std::int64_t g = ew * dpu - eu * dpw;
  // Comparing f and g with den avoids the division; a negative den turns the inequalities round.
  if (den > 0) return f >= 0 && f <= den && g >= 0 && g <= den;
  return f <= 0 && f >= den && g <= 0 && g >= den;
}

bool TSphereTriangulation::IsSimple() const {
  for (std::size_t i = 0; i < _edges.size(); ++i) {
    const TSphereTriangulationEdge* e = _edges[i].get();
    // Rounding to the grid can put both ends of a short edge on one point. Before Project all
    // nodes sit at (0,0), so any edge fails here.
    if (e->Start->PlaneU == e->End->PlaneU && e->Start->PlaneW == e->End->PlaneW) return false;
    for (std::size_t j = i + 1; j < _edges.size(); ++j)
      if (EdgesCross(e, _edges[j].get())) return false;
  }
  // A node on another edge (collinear overlap, a flat spike, two nodes on one
  // grid point) would put a point inside a constraint of the triangulation.
  for (const auto& e : _edges) {
    for (const auto& n : _nodes) {
      if (n.get() == e->Start || n.get() == e->End) continue;
      if (OnSegment(n.get(), e->Start, e->End)) return false;
    }
  }
  return true;
}

void TSphereTriangulation::Triangulate() {
  TIncrementalDelaunayAlgorithm delaunay(kFrame, kFrame);
  std::vector<TIDVertex*> vertices;
  vertices.reserve(_nodes.size());
  std::map<const TSphereTriangulationNode*, TIDVertex*> vertexOf;
  for (const auto& node : _nodes) {
    // The shift takes coordinates from -4999..4999 to 1..9999, strictly inside the frame.
    TIDVertex* v = delaunay.InsertPoint(node->PlaneU + kHalfFrame, node->PlaneW + kHalfFrame);
    // Data already set would mean that two nodes landed on one vertex, which IsSimple rules out
    // beforehand.
    LUM_ASSERT(v != nullptr && v->Data == nullptr, kModule);
    v->Data = node.get();
    vertexOf[node.get()] = v;
  }
  const std::size_t boundaryCount = _edges.size();
  for (std::size_t i = 0; i < boundaryCount; ++i) {
    TSphereTriangulationEdge* e = _edges[i].get();
    TIDEdge* d = delaunay.InsertConstraint(vertexOf[e->Start], vertexOf[e->End]);
    LUM_ASSERT(d != nullptr, kModule);
    d->Data = e;
    e->DelaunayEdge = d;
  }
  // Only the inside of the loop is the cap: drop the frame triangles and the
  // triangles between the loop and the convex hull.
  delaunay.RemoveOuterTriangles();
  for (std::int32_t i = 0; i < delaunay.GetEdgeCount(); ++i) {
    TIDEdge* d = delaunay.GetEdge(i);
    // Edges with Data are the boundary and already have a mesh edge; a null Data at either end
    // marks a vertex that is no boundary node.
    if (d->Alive == 0 || d->Data != nullptr || d->A->Data == nullptr || d->B->Data == nullptr) continue;
    if (d->Side1 == nullptr && d->Side2 == nullptr) continue;
    auto* a = static_cast<TSphereTriangulationNode*>(d->A->Data);
    auto* b = static_cast<TSphereTriangulationNode*>(d->B->Data);
    // NewEdge also registers the diagonal with its two nodes, so IsRegular no longer holds for
    // them and IsClosedLoop has to be asked before this point.
    TSphereTriangulationEdge* e = NewEdge(a, b, _mesh->AddEdge(a->MeshNode, b->MeshNode));
    e->DelaunayEdge = d;
    d->Data = e;
  }
  for (std::int32_t i = 0; i < delaunay.GetTriangleCount(); ++i) {
    const TIDTriangle* t = delaunay.GetTriangle(i);
    if (t->Alive == 0) continue;
    TQGM_Edge* mesh[3];
    bool usable = true;
    for (int k = 0; k < 3 && usable; ++k) {
      const auto* e = static_cast<const TSphereTriangulationEdge*>(t->E[k]->Data);
      // A triangle is left out when one of its edges already carries two faces, since a third
      // would make that edge non-manifold. The count is read afresh for each triangle, so faces
      // added earlier in this loop are included.
      usable = e != nullptr && QGM_GetEdgeFaceCount(e->MeshEdge) < 2;
      if (usable) mesh[k] = e->MeshEdge;
    }
    if (usable) _mesh->AddFace(mesh[0], mesh[1], mesh[2]);
  }
}
