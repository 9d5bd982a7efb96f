/*
 * Finds the downward-facing regions of a triangle mesh and outlines each one by its border loops.
 * SetParameters writes a class for each face into the face tags; Calculate then starts from a
 * critical face, grows a connected group, fills it out, trims it and keeps it if its area is in
 * range. A kept group becomes a TCluster, which derives its contours from a scratch mesh and files
 * faces and contour edges in a quadtree for nearest-edge queries. Face tags, and edge tags during
 * contour building, are shared working state on the mesh, so classification, growth, retagging and
 * contour building depend on their order.
 */
#include "Unit_Support_Cluster.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"
#include "Unit_CalculationThread.h"
#include "Unit_QGM_MeshInformation_FaceGroups.h"
#include "Unit_StringResources.h"

namespace {

constexpr const char* kModule = "Unit_Support_Cluster";
constexpr double kMinFaceQuality = 0.003;
constexpr double kNeverAngle = 1.2566370614359172;  // 72 degrees
constexpr std::int32_t kClusterTreeDepth = 5;
constexpr double kStackGap = 0.4;
constexpr double kStackHeight = 0.5;
constexpr std::int32_t kWalkSteps = 20;

// The low three bits come out as 0, so a finished cluster's face does not look critical,
// non-critical or visited to the flag tests. Index 2 gives 2 * 16 + 8 = 40.
std::int32_t ClusterTag(std::int32_t Index) { return Index * 16 + CLUSTER_TAG_MEMBER; }

// The box starts inverted, so the first Widen sets both bounds to that point without a special
// case.
TOutbox EmptyBox() {
  TOutbox B;
  B.Lower = {3.4e38f, 3.4e38f, 3.4e38f, 1.0f};
  B.Upper = {-3.4e38f, -3.4e38f, -3.4e38f, 1.0f};
  return B;
}

void Widen(TOutbox& B, const TQGM_Node* N) {
  const float P[3] = {N->x, N->y, N->z};
  for (int k = 0; k < 3; ++k) {
    B.Lower[k] = std::min(B.Lower[k], P[k]);
    B.Upper[k] = std::max(B.Upper[k], P[k]);
  }
}

// A quadtree over Box, grown a little so that flat or tiny boxes stay valid.
std::unique_ptr<TQuadTree> TreeOver(const TOutbox& Box, std::int32_t Depth) {
  TVector3f Lo = {Box.Lower[0], Box.Lower[1], Box.Lower[2]};
  TVector3f Hi = {Box.Upper[0], Box.Upper[1], Box.Upper[2]};
  // An x range still inverted means nothing was added; the tree then gets a small box around the
  // origin. The negated test also catches NaN in x.
  if (!(Lo[0] <= Hi[0])) Lo = Hi = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    // The relative part keeps the margin from vanishing in float rounding at large coordinates:
    // with Lo 100 and Hi 100 it is 0.001 + 0.00001 * 200 = 0.003.
    const float Margin = 1e-3f + 1e-5f * (std::fabs(Lo[k]) + std::fabs(Hi[k]));
    Lo[k] -= Margin;
    Hi[k] += Margin;
  }
  return std::make_unique<TQuadTree>(Depth, Lo, Hi);
}

TVector3f Flat(const TQGM_Node* N) { return {N->x, N->y, 0.0f}; }

// The neighbour of Face across edge k; null at a border or when deleted.
TQGM_Face* Neighbour(const TQGM_Face* Face, std::int32_t k) {
  const TQGM_Edge* E = QGM_GetFaceEdge(Face, k);
  TQGM_Face* N = E->face0 == Face ? E->face1 : E->face0;
  return QGM_IsFaceValid(N) ? N : nullptr;
}

// Edges are compared by pointer, so faces that merely coincide in space do not count as joined.
bool SharesEdge(const TQGM_Face* A, const TQGM_Face* B) {
  for (std::int32_t i = 0; i < 3; ++i)
    for (std::int32_t j = 0; j < 3; ++j)
      if (QGM_GetFaceEdge(A, i) == QGM_GetFaceEdge(B, j)) return true;
  return false;
}

TVector3f FlatCentroid(const TQGM_Face* F) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
  return {(N[0]->x + N[1]->x + N[2]->x) / 3.0f, (N[0]->y + N[1]->y + N[2]->y) / 3.0f, 0.0f};
}

double Length2D(double x, double y) { return std::sqrt(x * x + y * y); }

// Cancellation travels as an exception, so callers in the middle of growth need no return codes;
// Calculate's scratch guard does the cleanup.
void Check(const TCancelQuery& Cancel) {
  if (Cancel && Cancel()) throw ECalculationTerminated();
}

}  // namespace

// Number of valid neighbours across the three edges whose tag equals Value.
std::int32_t ClusterCountNeighboursWithTag(const TQGM_Face* Face, std::int32_t Value) {
  std::int32_t n = 0;
  for (std::int32_t k = 0; k < 3; ++k) {
    const TQGM_Face* N = Neighbour(Face, k);
    if (N != nullptr && N->tag == Value) ++n;
  }
  return n;
}

// Number of valid neighbours whose tag has any bit of Mask.
std::int32_t ClusterCountNeighboursWithFlags(const TQGM_Face* Face, std::int32_t Mask) {
  std::int32_t n = 0;
  for (std::int32_t k = 0; k < 3; ++k) {
    const TQGM_Face* N = Neighbour(Face, k);
    if (N != nullptr && (N->tag & Mask) != 0) ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// TClusterContour

TClusterContour::TClusterContour(TCluster* Cluster, std::int32_t Index)
    : Index(Index), Outbox(EmptyBox()), _cluster(Cluster) {}

// The per-edge arrays are copied rather than recomputed, because ClassifyEdges depends on the face
// tags of the moment, which may have changed since the source was built.
std::unique_ptr<TClusterContour> TClusterContour::CreateCopy(const TClusterContour& Source, TCluster* Cluster) {
  auto C = std::make_unique<TClusterContour>(Cluster, Source.Index);
  C->ConcaveFlags = Source.ConcaveFlags;
  C->InwardDirections = Source.InwardDirections;
  C->EdgeDirections = Source.EdgeDirections;
  C->MostlyConcave = Source.MostlyConcave;
  C->Perimeter = Source.Perimeter;
  C->MostlyConvex = Source.MostlyConvex;
  C->Outbox = Source.Outbox;
  C->_edges = Source._edges;
  return C;
}

TQGM_Edge* TClusterContour::GetEdge(std::int32_t Position) const {
  LUM_ASSERT(Position >= 0 && Position < EdgeCount(), kModule);
  return _edges[static_cast<std::size_t>(Position)];
}

bool TClusterContour::IsConcave(std::int32_t Position) const {
  LUM_ASSERT(Position >= 0 && Position < static_cast<std::int32_t>(ConcaveFlags.size()), kModule);
  return ConcaveFlags[static_cast<std::size_t>(Position)] != 0;
}

// Edges must arrive in loop order, since the classification and direction passes treat the
// previous and next positions as neighbours. The per-edge arrays are not extended here; they match
// the edges only after those passes have run.
void TClusterContour::AddEdge(TQGM_Edge* Edge) {
  LUM_ASSERT(Edge != nullptr, kModule);
  _edges.push_back(Edge);
  Widen(Outbox, Edge->node0);
  Widen(Outbox, Edge->node1);
  Perimeter += QGM_GetEdgeLength(Edge);
}

// The cluster's faces must already carry its own tag, because that is how the inner side of each
// edge is told from the outer side.
void TClusterContour::ClassifyEdges() {
  const std::size_t n = _edges.size();
  ConcaveFlags.assign(n, 0);
  InwardDirections.assign(n, {0, 0, 0});
  const std::int32_t Own = ClusterTag(_cluster->Index);
  double ConcaveLength = 0;
  for (std::size_t i = 0; i < n; ++i) {
    TQGM_Edge* E = _edges[i];
    TQGM_Face* Inner = E->face0 != nullptr && E->face0->tag == Own ? E->face0 : E->face1;
    TQGM_Face* Outer = Inner == E->face0 ? E->face1 : E->face0;
    if (!QGM_IsFaceValid(Outer)) Outer = nullptr;
    TVector3f Inward = {0, 0, 0};
    if (Inner != nullptr) {
      // The cross product lies in the inner face's plane at right angles to the edge, but its sign
      // depends on the order of the edge's nodes. The test against the face centre below turns it
      // towards the cluster.
      Inward = VectorCross3f(QGM_GetFaceNormal(Inner), VectorSub3f(QGM_NodePosition(E->node0), QGM_NodePosition(E->node1)));
      VectorNormalize3f(Inward);
      if (VectorDot3f(Inward, VectorSub3f(QGM_GetFaceCenter(Inner), QGM_NodePosition(E->node0))) < 0)
        Inward = VectorScaled3f(Inward, -1.0f);
    }
    InwardDirections[i] = Inward;
    std::uint8_t Flag = 0;
    if (Outer == nullptr) {
      Flag = 0;
    } else if (QGM_GetFaceArea(Outer) < 0.0005f) {
      // A face this small gives no dependable normal, so the edge follows the flag of the edge
      // before it.
      Flag = ConcaveFlags[i == 0 ? n - 1 : i - 1];
    } else {
      // For a flat underside with inward direction (1,0,0), a wall rising from the edge has normal
      // (-1,0,0), so d = -1 and the edge is convex. A wall dropping below it has normal (1,0,0),
      // so d = 1 and the edge is concave.
      const double d = VectorDot3f(QGM_GetFaceNormal(Outer), Inward);
      // Nearly coplanar faces give no usable sign; the edge then counts as concave if the
      // cluster's surface climbs away from it.
      Flag = d < -1e-4 ? 0 : d > 1e-4 ? 1 : (Inward[2] > 0 ? 1 : 0);
    }
    ConcaveFlags[i] = Flag;
    if (Flag != 0) ConcaveLength += QGM_GetEdgeLength(E);
  }
  if (Perimeter > 0) {
    // The shares are by length, not by edge count. With perimeter 40, a concave length of 32 gives
    // 0.8 and sets MostlyConcave, while 24 gives 0.6 and sets neither flag.
    MostlyConcave = ConcaveLength / Perimeter > 0.75;
    MostlyConvex = 1.0 - ConcaveLength / Perimeter > 0.75;
  } else {
    MostlyConcave = MostlyConvex = false;
  }
  // Short edges blend in the directions of their neighbours.
  const std::vector<TVector3f> Raw = InwardDirections;
  for (std::size_t i = 0; i < n; ++i) {
    // Only edges up to length 1 are smoothed. Reading from the unsmoothed copy keeps the result
    // independent of the order in which edges are visited.
    if (QGM_GetEdgeLength(_edges[i]) > 1.0f) continue;
    const TVector3f& Prev = Raw[i == 0 ? n - 1 : i - 1];
    const TVector3f& Next = Raw[(i + 1) % n];
    const TVector3f Blend = VectorAdd3f(Raw[i], VectorScaled3f(VectorAdd3f(Prev, Next), 0.5f));
    // Opposed neighbours can cancel the edge's own direction: (1,0,0) plus half of two times
    // (-1,0,0) is zero. The unsmoothed direction is kept in that case.
    if (VectorLength3f(Blend) > 1e-4f) InwardDirections[i] = Blend;
  }
  for (TVector3f& D : InwardDirections) VectorNormalize3f(D);
}

// Gives each edge a unit vector along the loop's travel, whatever order its two nodes are stored
// in.
void TClusterContour::ComputeEdgeDirections() {
  const std::size_t n = _edges.size();
  EdgeDirections.assign(n, {0, 0, 0});
  for (std::size_t i = 0; i < n; ++i) {
    const TQGM_Edge* E = _edges[i];
    const TQGM_Edge* Prev = _edges[i == 0 ? n - 1 : i - 1];
    // The node shared with the previous edge is where this edge starts. If the previous edge
    // touches both nodes or neither, the stored order node0 to node1 is used.
    const bool StartsAt1 = QGM_EdgeTouchesNode(Prev, E->node1) && !QGM_EdgeTouchesNode(Prev, E->node0);
    const TQGM_Node* From = StartsAt1 ? E->node1 : E->node0;
    const TQGM_Node* To = StartsAt1 ? E->node0 : E->node1;
    TVector3f D = VectorSub3f(QGM_NodePosition(To), QGM_NodePosition(From));
    VectorNormalize3f(D);
    EdgeDirections[i] = D;
  }
}

// ---------------------------------------------------------------------------
// TCluster

TCluster::TCluster(TQGM_Mesh_Advanced* Mesh) : Outbox(EmptyBox()), _mesh(Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
}

TCluster::~TCluster() = default;

// Faces and edges are shared with the source by pointer; contours, records and the tree are the
// copy's own. With no record map, FindContourEdgeRecord returns null on a copy, while
// FindContourPosition still works because it builds its own maps.
std::unique_ptr<TCluster> TCluster::CreateCopy(const TCluster& Source) {
  auto C = std::make_unique<TCluster>(Source._mesh);
  C->Area = Source.Area;
  C->FaceGroup = Source.FaceGroup;
  C->Index = Source.Index;
  C->Outbox = Source.Outbox;
  for (std::int32_t i = 0; i < Source.FaceCount(); ++i) C->_faces.Add(Source.GetFace(i));
  for (const auto& Contour : Source._contours) {
    C->_contours.push_back(TClusterContour::CreateCopy(*Contour, C.get()));
    // The pointer must lead to the copy's contour, or it would dangle once the source is
    // destroyed.
    if (Contour.get() == Source.OuterContour) C->OuterContour = C->_contours.back().get();
  }
  C->BuildTree(false);
  return C;
}

TQGM_Face* TCluster::GetFace(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < _faces.Count(), kModule);
  return static_cast<TQGM_Face*>(const_cast<TFastPointerList&>(_faces).GetItem(Index));
}

TClusterContour* TCluster::GetContour(std::int32_t Index) const {
  LUM_ASSERT(Index >= 0 && Index < ContourCount(), kModule);
  return _contours[static_cast<std::size_t>(Index)].get();
}

// Restores the tags that ClassifyEdges looks for after something else, such as a new face
// classification, has overwritten them.
void TCluster::RetagFaces() {
  for (std::int32_t i = 0; i < FaceCount(); ++i) GetFace(i)->tag = ClusterTag(Index);
}

void TCluster::AddFace(TQGM_Face* Face) {
  _faces.Add(Face);
  for (const TQGM_Node* N : QGM_GetFaceNodes(Face)) Widen(Outbox, N);
}

// Edges between the cluster and the rest of the mesh have a single face in the scratch mesh, so
// its hole loops are exactly the cluster's borders, both outer and inner. Edge tags of the source
// mesh must be 0 on entry.
void TCluster::BuildContours() {
  // A scratch copy of the cluster's faces in index order (what a copy of the
  // faces carrying this cluster's tag gives, without a pass over the whole
  // mesh); each copied edge remembers its source edge.
  std::vector<TQGM_Face*> Faces;
  Faces.reserve(static_cast<std::size_t>(FaceCount()));
  for (std::int32_t i = 0; i < FaceCount(); ++i) Faces.push_back(GetFace(i));
  // Faces were gathered in growth order; sorting by index makes the scratch mesh, and so the loops
  // found in it, independent of how the cluster grew.
  std::sort(Faces.begin(), Faces.end(), [](const TQGM_Face* a, const TQGM_Face* b) { return a->index < b->index; });
  TQGM_BasicMesh Scratch;
  std::unordered_map<const TQGM_Node*, TQGM_Node*> NodeCopy;
  NodeCopy.reserve(Faces.size() + 16);
  // The copy of a source edge is noted in the source edge's tag (index + 1);
  // the analysis keeps edge tags at 0, so they are put back afterwards.
  std::vector<TQGM_Edge*> SourceEdge;
  SourceEdge.reserve(Faces.size() * 2 + 16);
  const auto MapNode = [&](const TQGM_Node* N) {
    TQGM_Node*& C = NodeCopy[N];
    if (C == nullptr) {
      C = Scratch.AddNode();
      C->x = N->x, C->y = N->y, C->z = N->z;
    }
    return C;
  };
  for (const TQGM_Face* F : Faces) {
    TQGM_Edge* Mapped[3];
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Edge* E = QGM_GetFaceEdge(F, k);
      // A tag of 0 means the edge has no copy yet. The second face on the same edge finds the tag
      // set and reuses the copy, which is what joins the two faces in the scratch mesh.
      if (E->tag <= 0) {
        TQGM_Node* N0 = MapNode(E->node0);
        TQGM_Node* N1 = MapNode(E->node1);
        // The offset of 1 keeps scratch index 0 distinct from an untouched edge. Each AddEdge is
        // paired with one push to SourceEdge, so scratch edge i leads back to SourceEdge[i].
        E->tag = Scratch.AddEdge(N0, N1)->index + 1;
        SourceEdge.push_back(E);
      }
      Mapped[k] = Scratch.GetEdge(E->tag - 1);
    }
    Scratch.AddFace(Mapped[0], Mapped[1], Mapped[2]);
  }
  // A later cluster may border on the same edges; a leftover tag would make it look up an edge of
  // a scratch mesh that no longer exists.
  for (TQGM_Edge* E : SourceEdge) E->tag = 0;
  std::unique_ptr<TMeshHoleList> Loops = Scratch.FindHoles({});
  for (std::int32_t h = 0; h < Loops->Count(); ++h) {
    TMeshHole* Loop = Loops->GetHole(h);
    auto Contour = std::make_unique<TClusterContour>(this, ContourCount());
    for (std::int32_t k = 0; k < Loop->EdgeCount(); ++k)
      Contour->AddEdge(SourceEdge[static_cast<std::size_t>(Loop->GetEdge(k)->edge->index)]);
    // Loops with fewer than three edges enclose nothing and are dropped. Since the index is taken
    // from the current count, the kept contours stay numbered without gaps.
    if (Contour->EdgeCount() >= 3) AddContour(std::move(Contour));
  }
}

// The contour must be complete on arrival, because classification and directions are computed here
// once over the whole loop.
void TCluster::AddContour(std::unique_ptr<TClusterContour> Contour) {
  TClusterContour* C = Contour.get();
  _contours.push_back(std::move(Contour));
  if (OuterContour == nullptr) OuterContour = C;
  // The outer contour is the one whose plan box reaches furthest. If a hole spanning 3 to 5 came
  // first and a loop spanning 0 to 10 follows, 3 > 0 moves the role to the new loop; in the
  // opposite order nothing changes.
  for (int k = 0; k < 2; ++k)
    if (OuterContour->Outbox.Lower[k] > C->Outbox.Lower[k] || OuterContour->Outbox.Upper[k] < C->Outbox.Upper[k])
      OuterContour = C;
  C->ClassifyEdges();
  C->ComputeEdgeDirections();
}

void TCluster::BuildSearchIndex() { BuildTree(true); }

void TCluster::BuildTree(bool WithEdgeRecords) {
  // The tree refers to segments stored inside the edge records, so it has to go before the records
  // are cleared.
  _tree.reset();
  _edgeRecords.clear();
  _edgeRecordMap.clear();
  for (const auto& C : _contours)
    for (std::int32_t p = 0; p < C->EdgeCount(); ++p) {
      Widen(Outbox, C->GetEdge(p)->node0);
      Widen(Outbox, C->GetEdge(p)->node1);
    }
  _tree = TreeOver(Outbox, kClusterTreeDepth);
  for (std::int32_t i = 0; i < FaceCount(); ++i) _tree->AddFace(GetFace(i));
  for (const auto& C : _contours)
    for (std::int32_t p = 0; p < C->EdgeCount(); ++p) {
      TQGM_Edge* E = C->GetEdge(p);
      // Growing a deque at its end does not move existing elements, so the addresses of A, B and
      // Segment handed out below stay valid. A vector would invalidate them when it reallocates.
      TClusterEdgeRecord& R = _edgeRecords.emplace_back();
      R.A = QGM_NodePosition(E->node0);
      R.B = QGM_NodePosition(E->node1);
      R.Segment = {&R.A, &R.B};
      R.Position = p;
      R.Edge = E;
      R.Contour = C.get();
      _tree->AddSegment(&R.Segment);
      // The map is filled only on request; without it the tree still finds the nearest segment,
      // but FindContourEdgeRecord has nothing to return.
      if (WithEdgeRecords) _edgeRecordMap[E->index] = &R;
    }
}

// Runs once, at the first position lookup, so all contours have to be in place by then.
void TCluster::BuildContourMaps() {
  if (_mapsBuilt) return;
  for (const auto& C : _contours)
    for (std::int32_t p = 0; p < C->EdgeCount(); ++p) {
      _edgeContour[C->GetEdge(p)->index] = C.get();
      _edgePosition[C->GetEdge(p)->index] = p;
    }
  _mapsBuilt = true;
}

// Takes the nearest contour edge from the tree, then picks whichever of its two loop neighbours is
// closer to the point, giving the pair of consecutive positions around it.
void TCluster::FindContourPosition(const TVector3f& Point, std::int32_t& Before, std::int32_t& After,
                                   TClusterContour*& Contour) {
  Before = After = -1;
  Contour = nullptr;
  BuildContourMaps();
  const TLocalizationSegment* S = _tree != nullptr ? _tree->NearestSegment(Point) : nullptr;
  if (S == nullptr) return;
  // Valid because Segment is the first member of the record and BuildTree is what puts segments
  // into this tree.
  const auto* R = reinterpret_cast<const TClusterEdgeRecord*>(S);
  const auto C = _edgeContour.find(R->Edge->index);
  const auto P = _edgePosition.find(R->Edge->index);
  if (C == _edgeContour.end() || P == _edgePosition.end()) return;
  const std::int32_t n = C->second->EdgeCount();
  const std::int32_t p = P->second;
  // Adding n before the remainder keeps position 0 from going negative: with n = 5 and p = 0, Prev
  // is 4 and Next is 1.
  const std::int32_t Prev = (p + n - 1) % n;
  const std::int32_t Next = (p + 1) % n;
  TVector3f Q = Point;
  // The point is moved to the edge's height so that its own z does not blur the comparison of the
  // two neighbours.
  Q[2] = R->Edge->node0->z;
  TVector3f Closest;
  const auto Distance = [&](std::int32_t Position) {
    const TQGM_Edge* E = C->second->GetEdge(Position);
    return TLocalization::PointSegmentDistance(Q, QGM_NodePosition(E->node0), QGM_NodePosition(E->node1), Closest);
  };
  // With n = 5 and p = 0, distances of 1 to edge 4 and 3 to edge 1 give Before = 4 and After = 0.
  // A tie goes to the next edge.
  if (Distance(Next) > Distance(Prev)) {
    Before = Prev;
    After = p;
  } else {
    Before = p;
    After = Next;
  }
  Contour = C->second;
}

const TClusterEdgeRecord* TCluster::FindContourEdgeRecord(const TVector3f& Point) const {
  const TLocalizationSegment* S = _tree != nullptr ? _tree->NearestSegment(Point) : nullptr;
  if (S == nullptr) return nullptr;
  const auto* R = reinterpret_cast<const TClusterEdgeRecord*>(S);
  const auto It = _edgeRecordMap.find(R->Edge->index);
  return It != _edgeRecordMap.end() ? It->second : nullptr;
}

bool TCluster::IsLocalLowNode(const TQGM_Node* Node, TQGM_Mesh_Advanced* Mesh) {
  LUM_ASSERT(Node != nullptr && Mesh != nullptr, kModule);
  TVector3f Normal = {0, 0, 0};
  std::vector<const TQGM_Face*> Seen;
  for (const TQGM_NodeEdgeEntry* X = Mesh->GetNodeEdges(Node); X != nullptr; X = X->next) {
    const TQGM_Edge* E = X->edge;
    // One end of the edge is Node itself, so being above the midpoint means being above the other
    // end. Level edges pass, which lets nodes of a flat underside qualify.
    if (Node->z > 0.5f * (E->node0->z + E->node1->z)) return false;
    for (const TQGM_Face* F : {E->face0, E->face1}) {
      // Two edges at the node can share a face, so without this list its normal would be added
      // twice and tilt the sum.
      if (!QGM_IsFaceValid(F) || std::find(Seen.begin(), Seen.end(), F) != Seen.end()) continue;
      Seen.push_back(F);
      VectorAddTo3f(Normal, QGM_GetFaceNormal(F));
    }
  }
  VectorNormalize3f(Normal);
  return Normal[2] < 0;
}

// Node tags serve as node indices here to visit each shared corner once; a node whose tag is out
// of range is skipped.
void TCluster::CollectLowPoints(std::vector<TVector3f>* Buffer) const {
  LUM_ASSERT(Buffer != nullptr, kModule);
  std::vector<bool> Done(static_cast<std::size_t>(_mesh->GetNodeCount()), false);
  for (std::int32_t i = 0; i < FaceCount(); ++i)
    for (const TQGM_Node* N : QGM_GetFaceNodes(GetFace(i))) {
      if (N->tag < 0 || N->tag >= _mesh->GetNodeCount() || Done[static_cast<std::size_t>(N->tag)]) continue;
      Done[static_cast<std::size_t>(N->tag)] = true;
      if (IsLocalLowNode(N, _mesh)) Buffer->push_back(QGM_NodePosition(N));
    }
  // The whole buffer is sorted, including points that were in it before the call. Points of equal
  // height keep the order in which they were found.
  std::stable_sort(Buffer->begin(), Buffer->end(), [](const TVector3f& a, const TVector3f& b) { return a[2] > b[2]; });
}

// ---------------------------------------------------------------------------
// TClusterAnalyzer

TClusterAnalyzer::TClusterAnalyzer(TQGM_Mesh_Advanced* Mesh) : _mesh(Mesh) { LUM_ASSERT(Mesh != nullptr, kModule); }

TClusterAnalyzer::~TClusterAnalyzer() = default;

TCluster* TClusterAnalyzer::GetCluster(std::int32_t Index) const {
  if (Index < 0 || Index >= ClusterCount()) return nullptr;
  return _clusters[static_cast<std::size_t>(Index)].get();
}

// Has to run before each Calculate, since a run overwrites the face tags it works from.
void TClusterAnalyzer::SetParameters(double MinArea, double MaxArea, double CriticalAngle, double NonCriticalAngle) {
  _minArea = MinArea;
  _maxArea = MaxArea;
  _criticalAngle = CriticalAngle;
  _nonCriticalAngle = NonCriticalAngle;
  ClassifyFaces();
}

// The tests run from strongest to weakest: exclusion, contact with the base plane, size, then
// direction. The first three end the classification of a face, so its angle is not consulted.
void TClusterAnalyzer::ClassifyFaces() {
  _mesh->SetAllFaceTags(0);
  const std::int32_t Count = _mesh->GetFaceCount();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* F = _mesh->GetFace(i);
    // The bit array may be shorter than the face list; faces beyond its capacity count as not
    // excluded.
    if (_excludedFaces != nullptr && static_cast<std::uint32_t>(i) < _excludedFaces->Capacity() &&
        _excludedFaces->GetBit(static_cast<std::uint32_t>(i))) {
      F->tag = CLUSTER_TAG_NEVER;
      continue;
    }
    if (!QGM_IsFaceValid(F)) continue;
    const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
    if (std::max({N[0]->z, N[1]->z, N[2]->z}) <= 1e-4f) {
      F->tag = CLUSTER_TAG_NEVER;
      continue;
    }
    const double Area = QGM_GetFaceArea(F);
    const TVector3f Normal = QGM_GetFaceNormal(F);
    const double Quality = QGM_GetFaceQuality(F);
    // The normal of such a face says little, so it gets no angle class. TINY lets ExtendCluster
    // take it in as a filler between better faces.
    if (MinFaceArea >= Area) {
      F->tag = CLUSTER_TAG_TINY;
      continue;
    }
    if (Normal[2] >= -1e-4f) {
      // A sliver's normal can point the wrong way, so a badly shaped face that seems to look up or
      // sideways may still join a cluster, while a well-shaped one is barred.
      F->tag = Quality < kMinFaceQuality ? CLUSTER_TAG_POOR : CLUSTER_TAG_NEVER;
      continue;
    }
    // The angle is measured from straight down: a normal z of -1 gives 0 and -0.8 gives about
    // 0.64, which is critical if _criticalAngle is 0.7. Angles between the non-critical limit and
    // 72 degrees keep tag 0.
    const double Angle = SafeArcCos(-static_cast<double>(Normal[2]));
    std::int32_t Tag = 0;
    if (Angle <= _criticalAngle) {
      Tag = CLUSTER_TAG_CRITICAL;
    } else if (Angle <= _nonCriticalAngle) {
      Tag = CLUSTER_TAG_NONCRITICAL;
    } else if (Angle >= kNeverAngle) {
      Tag = CLUSTER_TAG_NEVER;
    }
    // A critical sliver becomes 1 | 64 = 65. It still passes the bit tests for critical faces but
    // fails the equality test in Calculate, so it can join a cluster but not start one.
    if (Quality < kMinFaceQuality) Tag = (Tag | CLUSTER_TAG_POOR) & ~CLUSTER_TAG_NEVER;
    F->tag = Tag;
  }
}

std::int32_t TClusterAnalyzer::FaceGroupOf(const TQGM_Face* Face) const {
  return _faceGroups != nullptr ? _faceGroups->GetRecord(Face->index)->GroupId : 0;
}

// Members are added through here so that the stacking grid sees them. RemoveSpurFaces leaves the
// grid alone, as no stacking check follows before the next seed clears it.
void TClusterAnalyzer::AddToCurrent(TQGM_Face* Face) {
  _current.push_back(Face);
  if (!SkipStackingCheck) GridAdd(Face);
}

namespace {
struct TFlatBox {
  double x0, y0, x1, y1;
};
TFlatBox FlatBox(const TQGM_Face* F, double Grow) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
  return {std::min({N[0]->x, N[1]->x, N[2]->x}) - Grow, std::min({N[0]->y, N[1]->y, N[2]->y}) - Grow,
          std::max({N[0]->x, N[1]->x, N[2]->x}) + Grow, std::max({N[0]->y, N[1]->y, N[2]->y}) + Grow};
}
std::int64_t GridCoordinate(double v, double Cell) {
  const double c = std::floor(v / Cell);
  // Clamping avoids an undefined conversion to integer, and the negated test sends NaN to the
  // lower limit too.
  if (!(c > -1e9)) return -1000000000;
  return c < 1e9 ? static_cast<std::int64_t>(c) : 1000000000;
}
// Coordinates are clamped to a billion either way and fit in 32 bits, so each cell has its own
// key. The mask stops a negative iy from flipping the half that holds ix: (1, -1) gives
// 0x1FFFFFFFF.
std::int64_t GridKey(std::int64_t ix, std::int64_t iy) { return (ix << 32) ^ (iy & 0xFFFFFFFF); }
}  // namespace

void TClusterAnalyzer::GridAdd(TQGM_Face* Face) {
  const TFlatBox B = FlatBox(Face, 0);
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const TGridEntry Entry{Face,
                         std::min({N[0]->z, N[1]->z, N[2]->z}),
                         std::max({N[0]->z, N[1]->z, N[2]->z}),
                         static_cast<float>(B.x0), static_cast<float>(B.y0),
                         static_cast<float>(B.x1), static_cast<float>(B.y1)};
  const std::int64_t x0 = GridCoordinate(B.x0, _cell), x1 = GridCoordinate(B.x1, _cell);
  const std::int64_t y0 = GridCoordinate(B.y0, _cell), y1 = GridCoordinate(B.y1, _cell);
  // A face wider than the grid's reach is filed once in a shared cell.
  if ((x1 - x0 + 1) * (y1 - y0 + 1) > 4096) {
    // INT32_MIN lies outside the clamped coordinate range, so this key cannot collide with a real
    // cell. GridCollect looks here on each call.
    _grid[GridKey(INT32_MIN, INT32_MIN)].push_back(Entry);
    return;
  }
  for (std::int64_t ix = x0; ix <= x1; ++ix)
    for (std::int64_t iy = y0; iy <= y1; ++iy) _grid[GridKey(ix, iy)].push_back(Entry);
}

void TClusterAnalyzer::GridCollect(const TQGM_Face* Face, float Gap, float Height) {
  _found.clear();
  // A new stamp value per call marks faces as already seen without clearing the array. Before the
  // counter runs out, the array is zeroed and counting restarts at 1.
  if (++_stampValue == INT32_MAX) {
    std::fill(_stamp.begin(), _stamp.end(), 0);
    _stampValue = 1;
  }
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  const float Low = std::min({N[0]->z, N[1]->z, N[2]->z});
  const float High = std::max({N[0]->z, N[1]->z, N[2]->z});
  const TFlatBox B = FlatBox(Face, Gap);
  const auto Take = [&](std::int64_t Key) {
    const auto It = _grid.find(Key);
    if (It == _grid.end()) return;
    for (const TGridEntry& E : It->second) {
      // Only faces clearly above or below are kept. For a face from z 2.0 to 2.2 and Height 0.5,
      // one starting at 3.0 is kept because 2.7 < 3.0, while one starting at 2.5 is skipped.
      if (!(High + Height < E.ZLow || Low - Height > E.ZHigh)) continue;
      if (E.X0 >= B.x1 || E.X1 <= B.x0 || E.Y0 >= B.y1 || E.Y1 <= B.y0) continue;
      std::int32_t& S = _stamp[static_cast<std::size_t>(E.Face->index)];
      // A face is filed in each cell its box covers, so it can turn up several times in one query.
      if (S == _stampValue) continue;
      S = _stampValue;
      _found.push_back(E.Face);
    }
  };
  Take(GridKey(INT32_MIN, INT32_MIN));
  const std::int64_t x0 = GridCoordinate(B.x0, _cell), x1 = GridCoordinate(B.x1, _cell);
  const std::int64_t y0 = GridCoordinate(B.y0, _cell), y1 = GridCoordinate(B.y1, _cell);
  // When the query box covers too many cells, walking the existing ones is the bounded choice; the
  // stamps absorb the repeats.
  if ((x1 - x0 + 1) * (y1 - y0 + 1) > 4096) {
    for (const auto& Cell : _grid) Take(Cell.first);
    return;
  }
  for (std::int64_t ix = x0; ix <= x1; ++ix)
    for (std::int64_t iy = y0; iy <= y1; ++iy) Take(GridKey(ix, iy));
}

// Takes seeds in face order, so for a given mesh and parameters the cluster numbering follows the
// face indices of the seeds.
void TClusterAnalyzer::Calculate(TProgressHandler* Progress, const TCancelQuery& Cancel) {
  _clusters.clear();
  _calculated = false;
  _cancel = Cancel;
  TQGM_MeshInformationHandler* Handler = _mesh->GetInformationHandler();
  _faceGroups = Handler != nullptr ? Handler->GetInformationOf<TQGM_MeshInformation_FaceGroups>() : nullptr;
  _mesh->SetAllEdgeTags(0);
  CurrentFaceGroup = -1;

  struct TScratch {
    TClusterAnalyzer* Owner;
    // Runs on the normal exit and when a cancel throws, so no half-built group is left behind.
    ~TScratch() {
      Owner->_queue.clear();
      Owner->_current.clear();
      Owner->_grid.clear();
      Owner->_found.clear();
    }
  } Scratch{this};
  // Grid cells about twice the mean flat face extent, at least the check's reach.
  _stamp.assign(static_cast<std::size_t>(_mesh->GetFaceCount()), 0);
  _stampValue = 0;
  if (!SkipStackingCheck) {
    double Extent = 0;
    std::int32_t Faces = 0;
    for (std::int32_t i = 0; i < _mesh->GetFaceCount(); ++i) {
      const TQGM_Face* F = _mesh->GetFace(i);
      if (!QGM_IsFaceValid(F)) continue;
      const TFlatBox B = FlatBox(F, 0);
      const double e = std::max(B.x1 - B.x0, B.y1 - B.y0);
      // A single face with non-finite coordinates would otherwise spoil the mean and with it the
      // cell size.
      if (std::isfinite(e)) Extent += e, ++Faces;
    }
    // A mean extent of 0.3 gives 0.6, which is raised to 2 * 0.4 = 0.8; a mean of 3 gives cells of
    // 6.
    _cell = std::max(2 * kStackGap, Faces > 0 ? 2 * Extent / Faces : 1.0);
  }

  const std::int32_t Count = _mesh->GetFaceCount();
  // Starts far below zero so that the first seed reports and polls for cancellation at once; after
  // that more than 1000 face indices must pass.
  std::int32_t LastReport = -1000000;
  const std::string Text = Progress != nullptr ? GetResourceText("GRIPSUPPORT_CLUSTER_CALCULATION") : std::string();
  for (std::int32_t i = 0; i < Count; ++i) {
    TQGM_Face* Seed = _mesh->GetFace(i);
    // The equality test leaves out critical faces that were already visited, belong to a cluster
    // or are marked poor.
    if (Seed->tag != CLUSTER_TAG_CRITICAL || !QGM_IsFaceValid(Seed)) continue;
    if (i - LastReport > 1000) {
      if (Progress != nullptr)
        Progress->SetProgress(static_cast<std::int32_t>(std::nearbyint(static_cast<double>(i) * 100.0 / Count)), Text);
      Check(_cancel);
      LastReport = i;
    }
    _queue.clear();
    _current.clear();
    _grid.clear();
    if (_faceGroups != nullptr && FaceGroupAware) CurrentFaceGroup = FaceGroupOf(Seed);
    Seed->tag |= CLUSTER_TAG_VISITED;
    _queue.push_back(Seed);
    GrowCluster();
    // Each extension that grows past the old border can expose new candidates, so passes repeat
    // until one finds no further critical faces to reach.
    while (ExtendCluster()) {
    }
    while (RemoveSpurFaces()) {
    }
    double Area = 0;
    for (const TQGM_Face* F : _current) Area += QGM_GetFaceArea(F);
    // Faces of a rejected group keep their visited bit, so they neither seed another group nor
    // join one.
    if (_current.empty() || Area < _minArea || Area > _maxArea) continue;
    auto Cluster = std::make_unique<TCluster>(_mesh);
    Cluster->Area = Area;
    Cluster->Index = ClusterCount();
    Cluster->FaceGroup = CurrentFaceGroup;
    TCluster* C = Cluster.get();
    _clusters.push_back(std::move(Cluster));
    for (TQGM_Face* F : _current) {
      // Retagging must come before BuildContours, which identifies the inner side of each border
      // edge by this tag.
      F->tag = ClusterTag(C->Index);
      C->AddFace(F);
    }
    C->BuildContours();
    C->BuildSearchIndex();
  }
  _calculated = true;
}

// Spreads breadth-first from the queue. A neighbour qualifies if it is critical, if it is
// non-critical and touches a critical face, or if all three of its neighbours are overhanging.
void TClusterAnalyzer::GrowCluster() {
  while (!_queue.empty()) {
    TQGM_Face* F = _queue.front();
    _queue.pop_front();
    // The face was accepted when queued, but the cluster has grown since then, so it may now lie
    // over or under a newer member.
    if (!AcceptFace(F)) continue;
    AddToCurrent(F);
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Face* N = Neighbour(F, k);
      if (N == nullptr || (N->tag & (CLUSTER_TAG_VISITED | CLUSTER_TAG_MEMBER | CLUSTER_TAG_NEVER)) != 0) continue;
      const bool Candidate =
          (N->tag & CLUSTER_TAG_CRITICAL) != 0 ||
          ((N->tag & CLUSTER_TAG_NONCRITICAL) != 0 && ClusterCountNeighboursWithFlags(N, CLUSTER_TAG_CRITICAL) >= 1) ||
          ClusterCountNeighboursWithFlags(N, CLUSTER_TAG_CRITICAL | CLUSTER_TAG_NONCRITICAL) == 3;
      if (Candidate && AcceptFace(N)) {
        // Marked when queued, so that a second neighbour does not queue it again. A face refused
        // above keeps its tag and can be offered again from another side.
        N->tag |= CLUSTER_TAG_VISITED;
        _queue.push_back(N);
      }
    }
  }
}

bool TClusterAnalyzer::ExtendCluster() {
  bool Grown = false;
  // The count is fixed on entry because both branches below append to _current; new members are
  // examined only if another pass follows.
  const std::size_t Count = _current.size();
  for (std::size_t i = 0; i < Count; ++i) {
    TQGM_Face* F = _current[i];
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Face* N = Neighbour(F, k);
      if (N == nullptr || (N->tag & (CLUSTER_TAG_VISITED | CLUSTER_TAG_MEMBER | CLUSTER_TAG_NEVER)) != 0) continue;
      // An exact tag match means a critical face not yet visited. The face between acts as a
      // bridge, and growth restarts from it to reach the critical face behind.
      if (ClusterCountNeighboursWithTag(N, CLUSTER_TAG_CRITICAL) > 0) {
        if (AcceptFace(N)) {
          _queue.clear();
          N->tag |= CLUSTER_TAG_VISITED;
          _queue.push_back(N);
          GrowCluster();
          Grown = true;
        }
      } else if ((N->tag & CLUSTER_TAG_CRITICAL) != 0 ||
                 ((N->tag & (CLUSTER_TAG_NONCRITICAL | CLUSTER_TAG_TINY | CLUSTER_TAG_POOR)) != 0 &&
                  ClusterCountNeighboursWithFlags(N, CLUSTER_TAG_CRITICAL | CLUSTER_TAG_NONCRITICAL |
                                                         CLUSTER_TAG_VISITED) >= 2)) {
        // These faces only fill gaps and notches, so they join without restarting growth and do
        // not ask for another pass.
        if (AcceptFace(N)) {
          AddToCurrent(N);
          N->tag |= CLUSTER_TAG_VISITED;
        }
      }
    }
  }
  return Grown;
}

// Trims faces that hang on by one side. Taking one away can leave its neighbour hanging in turn,
// so Calculate calls this until nothing is removed.
bool TClusterAnalyzer::RemoveSpurFaces() {
  bool Removed = false;
  // Going backwards, an erase shifts only entries already examined.
  for (std::size_t i = _current.size(); i-- > 0;) {
    TQGM_Face* F = _current[i];
    if ((F->tag & CLUSTER_TAG_CRITICAL) != 0) continue;
    std::int32_t Plain = 0, Outside = 0;
    for (std::int32_t k = 0; k < 3; ++k) {
      const TQGM_Face* N = Neighbour(F, k);
      if (N != nullptr && (N->tag == 0 || N->tag == CLUSTER_TAG_MEMBER)) ++Plain;
      if (N == nullptr || (N->tag & CLUSTER_TAG_VISITED) == 0) ++Outside;
    }
    if (Plain == 2 || Outside == 2) {
      // Without the visited bit the face is free again for a later cluster.
      F->tag &= ~CLUSTER_TAG_VISITED;
      _current.erase(_current.begin() + static_cast<std::ptrdiff_t>(i));
      Removed = true;
    }
  }
  return Removed;
}

// Group filters apply only if the mesh carries face group information. The stacking test then
// keeps one cluster from folding over itself, as on a spiral ramp, where the plan outline would
// overlap.
bool TClusterAnalyzer::AcceptFace(TQGM_Face* Face) {
  if (_faceGroups != nullptr) {
    const std::int32_t Group = FaceGroupOf(Face);
    if (FaceGroupAware && Group != CurrentFaceGroup) return false;
    if (AllowedFaceGroups.Count() > 0 && !AllowedFaceGroups.Contains(Group)) return false;
  }
  if (SkipStackingCheck) return true;
  Check(_cancel);

  // Faces of the cluster under construction that lie more than 0.5 above or
  // below, closer than 0.4 in plan, refuse the face unless the surface joins
  // them. The grid yields every face whose flat distance can be below 0.4.
  GridCollect(Face, static_cast<float>(kStackGap), static_cast<float>(kStackHeight));
  for (TQGM_Face* Other : _found) {
    if (Other == Face) continue;
    // The grid compares boxes only, so the true flat distance is measured here before the costlier
    // walk along the surface.
    if (TriangleDistance2D(Face, Other) < kStackGap && !IsConnectedAlongSurface(Face, Other)) return false;
  }
  return true;
}

// Walks from B towards A over overhanging or visited faces, following the straight plan line
// between their centroids, and reports whether it arrives at A or at a face sharing an edge with
// it.
bool TClusterAnalyzer::IsConnectedAlongSurface(TQGM_Face* A, TQGM_Face* B) const {
  LUM_ASSERT(A != nullptr && B != nullptr, kModule);
  const TVector3f CA = FlatCentroid(A);
  const TVector3f CB = FlatCentroid(B);
  const double dx = CA[0] - CB[0], dy = CA[1] - CB[1];
  const double Len = std::hypot(dx, dy);
  TVector3f Best = CB;
  TQGM_Face* Current = B;
  const auto Dist = [&](const TVector3f& Q) { return std::hypot(Q[0] - CA[0], Q[1] - CA[1]); };
  for (std::int32_t Step = 0; Step < kWalkSteps; ++Step) {
    if (Current == A || SharesEdge(Current, A)) return true;
    // With the centroids on top of each other in plan there is no direction to follow, so the
    // faces count as not connected.
    if (Len <= 1e-12) return false;
    const double ux = dx / Len, uy = dy / Len;
    TQGM_Face* Next = nullptr;
    for (std::int32_t k = 0; k < 3; ++k) {
      TQGM_Face* N = Neighbour(Current, k);
      if (N == nullptr ||
          (N->tag & (CLUSTER_TAG_CRITICAL | CLUSTER_TAG_NONCRITICAL | CLUSTER_TAG_VISITED | CLUSTER_TAG_POOR)) == 0)
        continue;
      for (std::int32_t j = 0; j < 3; ++j) {
        const TQGM_Edge* E = QGM_GetFaceEdge(N, j);
        const double ex = E->node1->x - E->node0->x, ey = E->node1->y - E->node0->y;
        const double EdgeLen = std::hypot(ex, ey);
        if (EdgeLen < 1e-4) continue;
        // This is the sine of the angle between the edge and the walking direction; edges nearly
        // parallel to the line have no stable crossing point.
        const double Across = (ex * uy - ey * ux) / EdgeLen;
        if (std::fabs(Across) <= 1e-4) continue;
        // E(t) = node0 + t (node1 - node0) on the line through CA along u.
        const double t = ((CA[0] - E->node0->x) * uy - (CA[1] - E->node0->y) * ux) / (ex * uy - ey * ux);
        if (!(t > 0 && t < 1)) continue;
        const TVector3f X = {static_cast<float>(E->node0->x + t * ex), static_cast<float>(E->node0->y + t * ey), 0};
        // Each step must end strictly nearer to A than the last, which keeps the walk from
        // circling back.
        if (Dist(X) < Dist(Best)) {
          Best = X;
          Next = N;
          if (N == A || SharesEdge(N, A)) return true;
        }
      }
    }
    if (Next == nullptr) return false;
    Current = Next;
  }
  return false;
}

double TClusterAnalyzer::PointSegmentDistance2D(const TVector3f& P, const TVector3f& A, const TVector3f& B) {
  const double vx = B[0] - A[0], vy = B[1] - A[1];
  const double L2 = vx * vx + vy * vy;
  // A segment of zero length would divide by zero below, so the distance to its end points is
  // taken.
  if (L2 <= 0) {
    return std::min(Length2D(P[0] - A[0], P[1] - A[1]), Length2D(P[0] - B[0], P[1] - B[1]));
  }
  double t = ((P[0] - A[0]) * vx + (P[1] - A[1]) * vy) / L2;
  // Limits the foot point to the segment: for A (0,0), B (4,0) and P (6,3), t = 24 / 16 = 1.5
  // becomes 1, and the distance is measured to B, about 3.61.
  t = std::clamp(t, 0.0, 1.0);
  return Length2D(P[0] - (A[0] + t * vx), P[1] - (A[1] + t * vy));
}

double TClusterAnalyzer::SegmentDistance2D(const TVector3f& A, const TVector3f& B, const TVector3f& C,
                                           const TVector3f& D) {
  const double ux = B[0] - A[0], uy = B[1] - A[1], vx = D[0] - C[0], vy = D[1] - C[1];
  const double Det = ux * (-vy) - uy * (-vx);
  // Near zero the segments are parallel or one has no length, so there is no single crossing to
  // solve for and the end point distances decide.
  if (std::fabs(Det) > 1e-20) {
    const double wx = C[0] - A[0], wy = C[1] - A[1];
    const double s = (wx * (-vy) - wy * (-vx)) / Det;
    const double t = (ux * wy - uy * wx) / Det;
    if (s >= 0 && s <= 1 && t >= 0 && t <= 1)
      return Length2D(A[0] + s * ux - (C[0] + t * vx), A[1] + s * uy - (C[1] + t * vy));
  }
  // When two segments do not cross, their shortest distance is reached at an end point of one of
  // them, so these four cases suffice.
  return std::min({PointSegmentDistance2D(A, C, D), PointSegmentDistance2D(B, C, D), PointSegmentDistance2D(C, A, B),
                   PointSegmentDistance2D(D, A, B)});
}

// Takes the smallest distance over the nine pairs of sides, so triangles whose outlines cross in
// plan give about 0 whatever their heights.
double TClusterAnalyzer::TriangleDistance2D(const TQGM_Face* A, const TQGM_Face* B) {
  const TQGM_FaceNodes NA = QGM_GetFaceNodes(A);
  const TQGM_FaceNodes NB = QGM_GetFaceNodes(B);
  double Best = 1e300;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      Best = std::min(Best, SegmentDistance2D(Flat(NA[i]), Flat(NA[(i + 1) % 3]), Flat(NB[j]), Flat(NB[(j + 1) % 3])));
  return Best;
}
