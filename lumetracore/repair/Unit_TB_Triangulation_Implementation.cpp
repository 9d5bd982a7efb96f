/*
 * Turns the triangles of a scene plane into faces of the triangulation. TriangulatePlane either
 * copies a lone uncrossed triangle or projects the plane into a 2D graph, has its lines split at
 * their crossings, triangulates it, works out which scene triangles cover each piece and emits the
 * covered pieces. Graph, line sets and coverage lookup belong to one plane and are dropped by
 * ClearPlaneState, while the two kernels and the node point table carry over. The segment
 * intersection calls back through its hooks to make crossing nodes and to pass triangle sets to
 * line pieces. Apart from this, a hashed density grid gathers the source faces along crossing
 * segments, from which crowded small faces are deleted or flagged.
 */
#include "Unit_TB_Triangulation_Implementation.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Unit_Assert.h"
#include "Unit_PackedBitArray.h"
#include "Unit_QGM_Mesh_Advanced.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_Triangulation_Implementation";
// Both frame tags are negative so that they cannot be taken for a node index or a plane index,
// which start at 0. EmitFaces and IntersectionPointTag rely on that sign.
constexpr std::int32_t kFrameCornerTag = -2;
constexpr std::int32_t kFrameLineTag = -3;

// An exact integer coordinate of the universe.
TNUCoordType IntCoord(TNumberUniverse64& U, std::int64_t Value) {
  // Builds Value / 1. The caller owns the exact number in the result and must release it or pass
  // it on, as AddBoundingFrame does through AddGraphPoint; the two temporary integers are given
  // back here.
  TNUCoordType c;
  U.InitQ(c.exact);
  TNumberUniverseZ n, d;
  U.InitZ(n);
  U.InitZ(d);
  U.SetZFromInt64(n, Value);
  U.SetZFromInt(d, 1);
  U.SetQFromZ(c.exact, n, d);
  U.ReleaseZ(n);
  U.ReleaseZ(d);
  c.approx = static_cast<double>(Value);
  return c;
}

// Lets the pointer be checked inside the initializer list: the base class of the segment
// intersection takes a reference and is built before the constructor body could assert anything.
TNumberUniverse64& RequiredUniverse(TNumberUniverse64* Universe) {
  LUM_ASSERT(Universe != nullptr, kUnit);
  return *Universe;
}

}  // namespace

TTB_Triangulator_Implementation::TTB_Triangulator_Implementation(TTB_Triangulation* Triangulation,
                                                                 TNumberUniverse64* Universe,
                                                                 const TTB_IntersectionMap* SharedMap)
    : TTB_Triangulator(Triangulation), _universe(Universe), _intersectionMap(SharedMap) {
  LUM_ASSERT(Universe != nullptr, kUnit);
  if (_intersectionMap == nullptr) {
    _ownMap = std::make_unique<TTB_IntersectionMap>(Triangulation->GetIntersections(), Triangulation->GetScene());
    _intersectionMap = _ownMap.get();
  }
}

TTB_Triangulator_Implementation::~TTB_Triangulator_Implementation() {
  // Runs first because it detaches the graph from the kernels and returns the graph's numbers to
  // the universe; both need the objects still alive.
  ClearPlaneState();
  _tria.reset();
  _crossings.reset();
}

void TTB_Triangulator_Implementation::CollectPlaneEntries(std::int32_t Plane,
                                                          std::vector<const TTB_IntersectionEntry*>& Entries) const {
  // Pairs on one plane are never recorded, so every entry comes once.
  const TTB_Scene* scene = Triangulation->GetScene();
  for (const TTB_SceneTriangle* t = scene->GetFirstTriangleOfPlane(Plane); t != nullptr;
       t = scene->GetNextTriangleOnPlane(t))
    _intersectionMap->CollectIntersections(t->Index, &Entries);
}

TTB_TriangulationFaceData TTB_Triangulator_Implementation::SignedGroup(const TTB_SceneTriangle* Triangle) const {
  const TTB_Scene* scene = Triangulation->GetScene();
  const std::int32_t group = scene->GetGroup(Triangle->Index);
  // The sign carries the orientation: a triangle of group 3 gives a winding step of 3 when
  // positively oriented and -3 otherwise.
  return {Triangle->Index, scene->IsPositivelyOriented(Triangle) ? group : -group};
}

void TTB_Triangulator_Implementation::CopySingleTriangle(const TTB_SceneTriangle* Triangle) {
  PTB_TriangulationNode n[3];
  for (std::int32_t k = 0; k < 3; ++k) {
    n[k] = Triangulation->GetVertexNode(Triangle->Vertices[k]);
    LUM_ASSERT(n[k] != nullptr, kUnit);
  }
  PTB_TriangulationEdge e[3];
  // Edge k runs from corner k to the next one: 0-1, 1-2, 2-0. Handing them to AddFace in reverse
  // order for a negatively oriented triangle turns the face round, so that it runs positively
  // about the plane as the faces from EmitFaces do.
  for (std::int32_t k = 0; k < 3; ++k) e[k] = Triangulation->AddEdge(n[k], n[(k + 1) % 3]);
  const bool positive = Triangulation->GetScene()->IsPositivelyOriented(Triangle);
  PTB_TriangulationFace face = positive ? Triangulation->AddFace(e[0], e[1], e[2], Triangle->Plane)
                                        : Triangulation->AddFace(e[2], e[1], e[0], Triangle->Plane);
  face->Data = SignedGroup(Triangle);
}

void TTB_Triangulator_Implementation::ReleaseKernels() {
  // The kernels must let go of the graph before they are destroyed, and the graph's numbers go
  // back to the universe on the way.
  ClearPlaneState();
  // The node points stay: made again for the next planes they would cost a
  // fresh, zero-filled block of the whole node count each time.
  _tria.reset();
  _crossings.reset();
}

void TTB_Triangulator_Implementation::ClearPlaneState() {
  // A plane that failed half-way may leave the kernels attached.
  if (_crossings != nullptr) _crossings->SetGraph(nullptr);
  // From here the order matters little except that the kernels are already detached: they hold
  // plain pointers to a graph that is about to be freed. Calling this with nothing left to clear
  // is harmless, since each member is tested or reset on its own.
  if (_tria != nullptr) _tria->SetGraph(nullptr);
  _lookup.reset();
  _lineSets.reset();
  if (_graph == nullptr) return;
  // The graph keeps its points' numbers; give them back for the next plane.
  for (std::int32_t i = 0; i < _graph->PointCount(); ++i) {
    TNUGraphPoint* p = _graph->GetPoint(i);
    if (p == nullptr) continue;
    _universe->ReleaseQ(p->X.exact);
    _universe->ReleaseQ(p->Y.exact);
  }
  _graph.reset();
}

void TTB_Triangulator_Implementation::AddGraphPoint(TNUCoordType X, TNUCoordType Y, std::int32_t Tag,
                                                    std::int32_t& Index, bool& IsNew) {
  // X and Y are handed over by the caller. A new point keeps their exact numbers until
  // ClearPlaneState; if the graph already has a point there, Index names that one and the
  // duplicates are released here, so the caller must not use or release them afterwards.
  IsNew = _graph->AddPoint(X, Y, Tag, Index);
  if (IsNew) return;
  _universe->ReleaseQ(X.exact);
  _universe->ReleaseQ(Y.exact);
}

std::int32_t TTB_Triangulator_Implementation::PointOfNode(std::int32_t Node) const {
  const auto i = static_cast<std::size_t>(Node);
  // The stamp test makes entries of earlier planes read as absent without clearing the table for
  // each plane. A negative Node becomes a huge unsigned index, fails the size test and also gives
  // -1.
  return i < _nodePoints.size() && _nodePointStamps[i] == _planeStamp ? _nodePoints[i] : -1;
}

void TTB_Triangulator_Implementation::SetPointOfNode(std::int32_t Node, std::int32_t Point) {
  LUM_ASSERT(Node >= 0 && Point >= 0, kUnit);
  const auto i = static_cast<std::size_t>(Node);
  if (i >= _nodePoints.size()) {
    // Room for every node so far and some to come, so that a plane's first
    // corners do not grow the table step by step.
    const std::size_t nodes = static_cast<std::size_t>(Triangulation->GetNodeCount());
    // The first term guarantees that slot i exists, the others keep regrowth rare. With 1000 nodes
    // and an empty table, node 0 asks for max(1, 0, 1250) = 1250 slots. New slots get stamp 0,
    // which is never the current stamp while a plane is being worked on.
    const std::size_t size = std::max({i + 1, 2 * _nodePoints.size(), nodes + nodes / 4});
    _nodePoints.resize(size, -1);
    _nodePointStamps.resize(size, 0);
  }
  _nodePoints[i] = Point;
  _nodePointStamps[i] = _planeStamp;
}

void TTB_Triangulator_Implementation::TriangulatePlane(std::int32_t Plane) {
  TTB_Scene* scene = Triangulation->GetScene();
  const TTB_SceneTriangle* first = scene->GetFirstTriangleOfPlane(Plane);
  if (first == nullptr) return;
  // A lone triangle belongs to one group only, so its pieces can share one face record and need
  // neither frame nor coverage.
  const bool single = scene->GetNextTriangleOnPlane(first) == nullptr;
  std::vector<const TTB_IntersectionEntry*> entries;
  CollectPlaneEntries(Plane, entries);
  if (single && entries.empty()) {
    CopySingleTriangle(first);
    return;
  }

  const TTB_Plane* planeRecord = scene->GetPlane(Plane);
  const std::int32_t axis = TTB_DominantAxis(planeRecord->Normal);
  // The plane is projected by dropping the coordinate axis; the other two follow in cyclic order,
  // so axis 1 gives u = 2 and v = 0. That order keeps the turning sense when the normal's
  // component along axis is positive and mirrors it when negative, which EmitFaces undoes.
  const std::int32_t u = (axis + 1) % 3;
  const std::int32_t v = (axis + 2) % 3;
  const bool negative = planeRecord->Normal[axis] < 0;
  // Needed although the plane ends with the same call: an exception in an earlier plane skips that
  // one and leaves its graph behind.
  ClearPlaneState();
  if (++_planeStamp == 0) {  // wrapped: no stamp of an earlier plane may match
    std::fill(_nodePointStamps.begin(), _nodePointStamps.end(), 0u);
    _planeStamp = 1;
  }
  _lineSets = std::make_unique<TIntegerSetCollection>();
  _graph = std::make_unique<TNUGraphContainer>(*_universe, true);

  // Scene triangles: corner points tagged with their nodes, edge lines
  // tagged with the edge planes and carrying the triangles along them.
  std::map<std::int32_t, std::int32_t> vertexPoints;
  std::int64_t minU = 0, minV = 0, maxU = 0, maxV = 0;
  for (const TTB_SceneTriangle* t = first; t != nullptr; t = scene->GetNextTriangleOnPlane(t)) {
    std::int32_t points[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      const std::int32_t vertex = t->Vertices[k];
      // Neighbouring triangles share corners, so a vertex is put into the graph once and looked up
      // afterwards. The exception below therefore means that two different vertices project to one
      // point.
      const auto found = vertexPoints.find(vertex);
      if (found != vertexPoints.end()) {
        points[k] = found->second;
        continue;
      }
      const TTB_TriangulationNode* node = Triangulation->GetVertexNode(vertex);
      LUM_ASSERT(node != nullptr, kUnit);
      const TInt32Vector& c = *scene->GetVertex(vertex);
      if (!_graph->AddPointFromInts(c[u], c[v], node->Index, points[k])) throw ETBException(16);
      SetPointOfNode(node->Index, points[k]);
      // The first vertex seeds the box, so this test must come before the vertex is entered in the
      // map. Starting from the zeros instead would stretch the box to the origin.
      if (vertexPoints.empty()) {
        minU = maxU = c[u];
        minV = maxV = c[v];
      }
      vertexPoints.emplace(vertex, points[k]);
      minU = std::min<std::int64_t>(minU, c[u]);
      maxU = std::max<std::int64_t>(maxU, c[u]);
      minV = std::min<std::int64_t>(minV, c[v]);
      maxV = std::max<std::int64_t>(maxV, c[v]);
    }
    for (std::int32_t k = 0; k < 3; ++k) {
      std::int32_t line = -1;
      _graph->AddLine(points[k], points[(k + 1) % 3], t->EdgePlanes[k], line);
      LUM_ASSERT(line >= 0, kUnit);
      // The set kept under the line's number names the triangles bounded by it. It follows the
      // line through splitting and becomes the edge labels in BuildCoverage.
      _lineSets->AddToSet(line, t->Index);
    }
  }

  // Crossing segments, tagged with the plane of the other triangle.
  for (const TTB_IntersectionEntry* entry : entries) {
    const TTB_SceneTriangle* a = scene->GetTriangle(entry->A);
    const TTB_SceneTriangle* b = scene->GetTriangle(entry->B);
    // Exactly one of the two triangles lies on this plane. The other one's plane cuts the segment
    // out of it and serves as the line tag from which crossing nodes are made.
    LUM_ASSERT((a->Plane == Plane) != (b->Plane == Plane), kUnit);
    const std::int32_t tag = a->Plane == Plane ? b->Plane : a->Plane;
    std::int32_t ends[2];
    const std::int32_t types[2] = {entry->TypeA, entry->TypeB};
    for (std::int32_t k = 0; k < 2; ++k) {
      TTB_PlanePoint planes;
      scene->GetVertexPlanes(planes, a, b, types[k]);
      PTB_TriangulationNode node = Triangulation->AddNode(planes[0], planes[1], planes[2]);
      LUM_ASSERT(node != nullptr, kUnit);
      // An end shared with an earlier segment: its projection was found then.
      ends[k] = PointOfNode(node->Index);
      if (ends[k] >= 0) continue;
      TNUCoordType cu, cv;
      _universe->InitQ(cu.exact);
      _universe->InitQ(cv.exact);
      // The end is computed exactly from its three planes and brought to lowest terms; the double
      // is derived from the exact value afterwards. Ownership of both numbers then passes to
      // AddGraphPoint.
      Triangulation->GetPredicates()->GetVertexProjection(planes, axis, cu.exact, cv.exact);
      _universe->ReduceQ(cu.exact);
      _universe->ReduceQ(cv.exact);
      cu.approx = _universe->QToDouble(cu.exact);
      cv.approx = _universe->QToDouble(cv.exact);
      bool isNew = false;
      AddGraphPoint(cu, cv, node->Index, ends[k], isNew);
      // The end may fall on a point that another node already put into the graph. The point then
      // keeps its first tag, and this entry leads the later node to the same point.
      SetPointOfNode(node->Index, ends[k]);
    }
    // Triangles that merely touch in one point on this plane give no line. A crossing segment gets
    // no triangle set: it cuts faces apart but does not change which triangles cover them.
    if (ends[0] != ends[1]) {
      std::int32_t line = -1;
      _graph->AddLine(ends[0], ends[1], tag, line);
    }
  }

  if (!single) AddBoundingFrame(minU, minV, maxU, maxV);
  SplitAndTriangulate(planeRecord);
  // The -2 is a marker that must not reach a face. With several triangles EmitFaces takes the data
  // from the coverage instead, and it asserts a source of at least 0.
  TTB_TriangulationFaceData data{-2, 0};
  if (single) {
    data = SignedGroup(first);
  } else {
    BuildCoverage();
  }
  EmitFaces(Plane, negative, data);
  ClearPlaneState();
}

void TTB_Triangulator_Implementation::AddBoundingFrame(std::int64_t MinU, std::int64_t MinV, std::int64_t MaxU,
                                                       std::int64_t MaxV) {
  // The frame lies one unit outside the box of the corners, so no scene edge touches it: a box of
  // 0..10 by 0..5 gives (-1, -1), (11, -1), (11, 6), (-1, 6). The 64-bit arithmetic keeps the
  // extra unit from overflowing at the ends of the 32-bit range.
  const std::int64_t corners[4][2] = {
      {MinU - 1, MinV - 1}, {MaxU + 1, MinV - 1}, {MaxU + 1, MaxV + 1}, {MinU - 1, MaxV + 1}};
  std::int32_t points[4];
  for (std::int32_t k = 0; k < 4; ++k) {
    bool isNew = false;
    AddGraphPoint(IntCoord(*_universe, corners[k][0]), IntCoord(*_universe, corners[k][1]), kFrameCornerTag,
                  points[k], isNew);
    if (!isNew) throw ETBException(16);
  }
  for (std::int32_t k = 0; k < 4; ++k) {
    std::int32_t line = -1;
    _graph->AddLine(points[k], points[(k + 1) % 4], kFrameLineTag, line);
  }
}

void TTB_Triangulator_Implementation::SplitAndTriangulate(const TTB_Plane* PlaneRecord) {
  // The two kernels are made and released together, so testing one is enough.
  if (_crossings == nullptr) {
    _crossings = std::make_unique<TTB_NULineSegmentIntersection>(_universe, this, PlaneRecord, _lineSets.get());
    _tria = std::make_unique<TNUSeidelTria>(*_universe);
  }
  // The crossings object holds plain pointers to the plane and its line sets, and the sets of the
  // previous plane are gone by now, so they are renewed before the graph is attached.
  _crossings->SetPlane(PlaneRecord, _lineSets.get());
  _crossings->SetGraph(_graph.get());
  _crossings->FindIntersections();
  _crossings->ApplyIntersections();  // detaches the graph
  // The triangulation must come after the crossings have been applied, when lines that crossed
  // have been split at common points. With the shuffle off, equal input gives equal triangles.
  _tria->SetGraph(_graph.get());
  _tria->SetRandomized(false);
  _tria->Triangulate();
  _tria->SetGraph(nullptr);
}

PTB_TriangulationNode TTB_Triangulator_Implementation::AddCrossingNode(const TTB_Plane* PlaneRecord,
                                                                       std::int32_t PlaneA, std::int32_t PlaneB) {
  const TTB_Scene* scene = Triangulation->GetScene();
  // PlaneRecord is the plane being triangulated; a line in it is fixed by the second plane through
  // it, so two lines and the plane give the three planes of their common point.
  return Triangulation->AddNode(PlaneRecord, scene->GetPlane(PlaneA), scene->GetPlane(PlaneB));
}

void TTB_Triangulator_Implementation::BuildCoverage() {
  LUM_ASSERT(_lookup == nullptr, kUnit);
  _lookup = std::make_unique<TTB_PlanarTriangulationLookup>();
  // Lookup edges are added in line order, so that a line's number also finds its edge further
  // down. Frame lines and crossing segments have no set and stay without labels.
  for (std::int32_t i = 0; i < _graph->LineCount(); ++i) {
    TTB_LookupEdge* edge = _lookup->AddEdge(i);
    TIntRBTree* set = _lineSets->GetSet(i, false);
    if (set == nullptr) continue;
    for (auto* n = set->First(); n != nullptr; n = set->Next(n)) _lookup->AddEdgeLabel(edge, n->Data);
  }
  TTB_LookupTriangle* start = nullptr;
  for (std::int32_t i = 0; i < _graph->TriangleCount(); ++i) {
    const TGraphTriangle* t = _graph->GetTriangle(i);
    TTB_LookupTriangle* entry =
        _lookup->AddTriangle(_lookup->GetEdge(t->Lines[0]), _lookup->GetEdge(t->Lines[1]), _lookup->GetEdge(t->Lines[2]));
    // The search for a start ends here but the loop goes on, since each graph triangle needs its
    // lookup entry; EmitFaces fetches them by the same index i.
    if (start != nullptr) continue;
    // Two sides are enough, because any two sides of a triangle together touch all three corners.
    // A triangle at a frame corner lies outside the scene triangles, which makes it a start whose
    // coverage is known to be empty.
    for (std::int32_t k = 0; k < 2 && start == nullptr; ++k) {
      const TPlanarGraphLine* line = _graph->GetLine(t->Lines[k]);
      if (_graph->GetPointTag(line->P0) == kFrameCornerTag || _graph->GetPointTag(line->P1) == kFrameCornerTag)
        start = entry;
    }
  }
  LUM_ASSERT(start != nullptr, kUnit);
  _lookup->Propagate(start);
}

TTB_TriangulationFaceData TTB_Triangulator_Implementation::SumCoverage(const TTB_LookupTriangle* Triangle) const {
  const TTB_Scene* scene = Triangulation->GetScene();
  // Covered by triangle 4 (group 1, positive) and triangle 9 (group 2, negative), a piece gets
  // source 9 and winding step 1 - 2 = -1. Opposite triangles of one group cancel to 0 yet the
  // piece still becomes a face.
  TTB_TriangulationFaceData data{TTB_PlanarTriangulationLookup::MaxLabel(Triangle), 0};
  for (const TTB_LookupLabel* l = Triangle->Labels; l != nullptr; l = l->Next)
    data.WindingStep += SignedGroup(scene->GetTriangle(l->Label)).WindingStep;
  return data;
}

void TTB_Triangulator_Implementation::EmitFaces(std::int32_t Plane, bool Negative,
                                                const TTB_TriangulationFaceData& Data) {
  // Taken after splitting, so the crossing nodes are included in the range check below.
  const std::int32_t nodeCount = Triangulation->GetNodeCount();
  for (std::int32_t i = 0; i < _graph->TriangleCount(); ++i) {
    const TTB_LookupTriangle* covered = _lookup != nullptr ? _lookup->GetTriangle(i) : nullptr;
    // Without labels the piece lies in a gap between the scene triangles or between them and the
    // frame. When there is no lookup, each piece belongs to the single triangle and is kept.
    if (_lookup != nullptr && !TTB_PlanarTriangulationLookup::HasLabels(covered)) continue;
    const TGraphTriangle* t = _graph->GetTriangle(i);
    PTB_TriangulationEdge edges[3] = {nullptr, nullptr, nullptr};
    bool complete = true;
    for (std::int32_t k = 0; k < 3 && complete; ++k) {
      const TPlanarGraphLine* line = _graph->GetLine(t->Lines[k]);
      const std::int32_t a = _graph->GetPointTag(line->P0);
      const std::int32_t b = _graph->GetPointTag(line->P1);
      // Point tags are node indices except at frame corners, where they are negative.
      complete = a >= 0 && b >= 0;
      if (!complete) break;
      LUM_ASSERT(a < nodeCount && b < nodeCount && a != b, kUnit);
      edges[k] = Triangulation->AddEdgeBetween(a, b);
    }
    if (!complete) continue;  // a triangle on the frame
    // Reversing the edge order makes up for the mirrored projection of a plane whose normal is
    // negative along the dropped axis.
    PTB_TriangulationFace face = Negative ? Triangulation->AddFace(edges[2], edges[1], edges[0], Plane)
                                          : Triangulation->AddFace(edges[0], edges[1], edges[2], Plane);
    face->Data = covered != nullptr ? SumCoverage(covered) : Data;
    LUM_ASSERT(face->Data.SourceTriangle >= 0 && TB_IsFaceWellFormed(face), kUnit);
  }
}

// Density grid.

std::int32_t TTB_Triangulator_Implementation::DensityCellCoordinate(double Value, double Minimum, double CellSize) {
  const double cell = std::floor((Value - Minimum) / CellSize);
  // Checked before the cast, because converting a NaN or an out-of-range double to an integer is
  // undefined. The one cell of slack on either side takes up rounding at the box faces. With
  // minimum 10 and cell size 0.5, the value 12.3 gives 4.6 and so cell 4.
  LUM_ASSERT(cell >= -1.0 && cell <= kDensityCells, kUnit);
  const auto index = static_cast<std::int32_t>(cell);
  if (index == kDensityCells) return kDensityCells - 1;
  return index < 0 ? 0 : index;
}

std::int32_t TTB_Triangulator_Implementation::DensityCellHash(std::int32_t X, std::int32_t Y, std::int32_t Z) {
  // The products need 64 bits: 1023 * 83492791 is far beyond 32. Cell coordinates are not
  // negative, so the remainder is a valid bucket from 0 to 99999; cell (1, 0, 0) goes to 56093.
  // Different cells can share a bucket, which then counts their entries together.
  const std::int64_t h = (static_cast<std::int64_t>(X) * 73856093) ^ (static_cast<std::int64_t>(Y) * 19349663) ^
                         (static_cast<std::int64_t>(Z) * 83492791);
  return static_cast<std::int32_t>(h % kDensityBuckets);
}

const std::vector<std::int32_t>* TTB_Triangulator_Implementation::GetDensityBucket(std::int32_t Bucket) const {
  if (Bucket < 0 || Bucket >= static_cast<std::int32_t>(_density.size())) return nullptr;
  return _density[static_cast<std::size_t>(Bucket)].get();
}

void TTB_Triangulator_Implementation::AddPlaneToDensityGrid(std::int32_t Plane) {
  std::vector<const TTB_IntersectionEntry*> entries;
  CollectPlaneEntries(Plane, entries);
  if (entries.empty()) return;
  const TTB_Scene* scene = Triangulation->GetScene();
  const TVector3f& lo = scene->GetMinimum();
  const TVector3f& hi = scene->GetMaximum();
  // The longest side of the box sets one cell size for all three axes, so cells are cubes. With
  // sides of 100, 400 and 200 the size is 400 / 1024 = 0.390625, and the first axis spans just 256
  // cells.
  std::int32_t m = 0;
  for (std::int32_t k = 1; k < 3; ++k)
    if (hi[k] - lo[k] > hi[m] - lo[m]) m = k;
  const double cellSize = (static_cast<double>(hi[m]) - lo[m]) / kDensityCells;
  LUM_ASSERT(cellSize > 0.0, kUnit);  // the box of crossing triangles has an extent
  for (const TTB_IntersectionEntry* entry : entries) {
    const TTB_SceneTriangle* a = scene->GetTriangle(entry->A);
    const TTB_SceneTriangle* b = scene->GetTriangle(entry->B);
    TCell cells[2];
    const std::int32_t types[2] = {entry->TypeA, entry->TypeB};
    for (std::int32_t k = 0; k < 2; ++k) {
      TTB_PlanePoint planes;
      scene->GetVertexPlanes(planes, a, b, types[k]);
      double p[3];
      Triangulation->GetPredicates()->GetVertexDouble(p[0], p[1], p[2], planes);
      cells[k] = {DensityCellCoordinate(p[0], lo[0], cellSize), DensityCellCoordinate(p[1], lo[1], cellSize),
                  DensityCellCoordinate(p[2], lo[2], cellSize)};
    }
    // A crossing is found from either of its two planes, so it is entered twice once both planes
    // have been added. The crowding limit is compared with counts that include this.
    AddSegmentToDensityGrid(cells[0], cells[1], a->SourceFaceIndex, b->SourceFaceIndex);
  }
}

void TTB_Triangulator_Implementation::AddSegmentToDensityGrid(const TCell& From, const TCell& To,
                                                              std::int32_t FaceA, std::int32_t FaceB) {
  if (_density.empty()) _density.resize(kDensityBuckets);
  const std::int32_t d[3] = {To.X - From.X, To.Y - From.Y, To.Z - From.Z};
  const std::int32_t s[3] = {d[0] < 0 ? -1 : 1, d[1] < 0 ? -1 : 1, d[2] < 0 ? -1 : 1};
  const std::int32_t dx = std::abs(d[0]), dy = std::abs(d[1]), dz = std::abs(d[2]);
  // The signs of these differences tell which axis reaches its next cell border first; scaling by
  // 2 keeps the walk from cell centre to cell centre in integers.
  std::int32_t exy = dy - dx, exz = dz - dx, ezy = dy - dz;
  TCell c = From;
  // Each round moves along one axis, so the walk visits dx + dy + dz + 1 cells and misses none at
  // the corners. From (0, 0, 0) to (2, 1, 0) it visits (0, 0, 0), (1, 0, 0), (1, 1, 0) and (2, 1,
  // 0). The step after the last visit is not used.
  for (std::int32_t n = dx + dy + dz + 1; n > 0; --n) {
    auto& bucket = _density[static_cast<std::size_t>(DensityCellHash(c.X, c.Y, c.Z))];
    if (bucket == nullptr) bucket = std::make_unique<std::vector<std::int32_t>>();
    bucket->push_back(FaceA);
    bucket->push_back(FaceB);
    if (exy < 0 && exz < 0) {
      c.X += s[0];
      exy += 2 * dy;
      exz += 2 * dz;
    } else if (exy < 0 || ezy < 0) {
      c.Z += s[2];
      exz -= 2 * dx;
      ezy += 2 * dy;
    } else {
      c.Y += s[1];
      exy -= 2 * dx;
      ezy -= 2 * dz;
    }
  }
}

template <class TVisit>
void TTB_Triangulator_Implementation::ForEachCrowdedFace(TQGM_VirtualMesh* Mesh, TVisit Visit) {
  LUM_ASSERT(Mesh != nullptr, kUnit);
  for (const auto& bucket : _density) {
    // Each visited cell adds two entries, so a bucket is crowded from its 101st visit on; exactly
    // 200 entries are not enough.
    if (bucket == nullptr || static_cast<std::int32_t>(bucket->size()) <= kCrowdedBucket) continue;
    for (const std::int32_t index : *bucket) {
      if (index < 0 || index >= Mesh->GetFaceCount()) continue;
      TQGM_Face* face = Mesh->GetFace(index);
      // A face is often listed several times, so Visit must bear repeated calls for it. Validity
      // is asked anew for each listing and before the area, because an earlier visit may have
      // deleted the face.
      if (QGM_IsFaceValid(face) && QGM_GetFaceArea(face) < kSmallFaceArea) Visit(face);
    }
  }
}

void TTB_Triangulator_Implementation::DeleteCrowdedSmallFaces(TQGM_Mesh_Advanced* Mesh) {
  // The loop runs over the buckets and not over the mesh, so deleting faces during it does not
  // disturb the iteration.
  ForEachCrowdedFace(Mesh, [Mesh](TQGM_Face* Face) { Mesh->DeleteFaceWithEdges(Face); });
}

void TTB_Triangulator_Implementation::FlagCrowdedSmallFaces(TQGM_VirtualMesh* Mesh, TPackedBitArray* Bits) {
  LUM_ASSERT(Mesh != nullptr && Bits != nullptr, kUnit);
  // Sized and cleared before the walk, so bits from an earlier use do not survive. Setting a bit
  // again for a face listed twice changes nothing.
  Bits->SetSize(static_cast<std::uint32_t>(Mesh->GetFaceCount()));
  Bits->ClearAll();
  ForEachCrowdedFace(Mesh, [Bits](TQGM_Face* Face) { Bits->SetBit(static_cast<std::uint32_t>(Face->index), true); });
}

// Segment intersection hooks.

TTB_NULineSegmentIntersection::TTB_NULineSegmentIntersection(TNumberUniverse64* Universe,
                                                             TTB_Triangulator_Implementation* Triangulator,
                                                             const TTB_Plane* PlaneRecord,
                                                             TIntegerSetCollection* LineSets)
    : TNULineSegmentIntersection(RequiredUniverse(Universe)), _triangulator(Triangulator), _planeRecord(PlaneRecord), _lineSets(LineSets) {
  LUM_ASSERT(Triangulator != nullptr && PlaneRecord != nullptr && LineSets != nullptr, kUnit);
}

void TTB_NULineSegmentIntersection::SetPlane(const TTB_Plane* PlaneRecord, TIntegerSetCollection* LineSets) {
  LUM_ASSERT(PlaneRecord != nullptr && LineSets != nullptr, kUnit);
  _planeRecord = PlaneRecord;
  _lineSets = LineSets;
}

std::int32_t TTB_NULineSegmentIntersection::IntersectionPointTag(std::int32_t LineA, std::int32_t LineB) {
  const TNUGraphContainer* graph = Graph();
  LUM_ASSERT(graph != nullptr && LineA >= 0 && LineA < graph->LineCount() && LineB >= 0 &&
                 LineB < graph->LineCount(),
             kUnit);
  const std::int32_t planeA = graph->GetLineTag(LineA);
  const std::int32_t planeB = graph->GetLineTag(LineB);
  // A frame line would fail here with its negative tag. It lies outside the box of the scene
  // triangles, so it takes part in no crossing.
  LUM_ASSERT(planeA >= 0 && planeB >= 0, kUnit);
  return _triangulator->AddCrossingNode(_planeRecord, planeA, planeB)->Index;
}

void TTB_NULineSegmentIntersection::LineWillBeSplit(std::int32_t Line) {
  LUM_ASSERT(Line >= 0, kUnit);
  // The scratch set still holds the triangles of the line split before. Without clearing it, a
  // crossing segment, which has no set, would pass those on to its pieces.
  _lineSets->RemoveSet(kScratchSet);
  _lineSets->MergeSet(Line, kScratchSet);
  _lineSets->RemoveSet(Line);
}

void TTB_NULineSegmentIntersection::LinePieceAdded(std::int32_t Line) {
  if (Line < 0) return;
  // Merging rather than replacing keeps the triangles a line already has when a piece falls on it.
  // The pieces of one line must be reported before the next LineWillBeSplit, which overwrites the
  // scratch set.
  _lineSets->MergeSet(kScratchSet, Line);
}
