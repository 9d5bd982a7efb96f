/*
 * Files points, segments, faces and data points in a tree of boxes and answers nearest, ray, line,
 * radius and projection queries on it. Insertion goes from the root towards the depth limit and
 * splits nodes on demand: points and data points end in the deepest nodes, whereas segments and
 * faces stop at the first node where their corners fall into different children. Queries therefore
 * look for segments and faces in split nodes too. Searches cut branches by comparing a child's box
 * with the best result so far. A derived constructor must call InitRoot before any other use,
 * since the methods go through _root.
 */
#include "Unit_Tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_Conversions.h"

namespace {
constexpr const char* kModule = "Unit_Tree";
constexpr double kBig = 1.7e308;
constexpr std::int32_t kStoreBlock = 128;
constexpr std::int32_t kDataBlock = 32;

double Distance3f(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }

bool HasNaN(const TVector3f& P) { return std::isnan(P[0]) || std::isnan(P[1]) || std::isnan(P[2]); }

// Flags bits 2 (ahead of Origin) and 1 (facing Reference) of the ray tests.
bool PassesRayFlags(const TQGM_Face* Face, const TVector3f& Hit, const TVector3f& Origin, const TVector3f& Direction,
                    const TVector3f& Reference, std::int32_t Flags) {
  // Written as a negated comparison so that a NaN product is rejected as well. With Flags 3 a hit
  // must pass both tests; with 0 neither applies.
  if ((Flags & 2) != 0 && !(static_cast<double>(VectorDot3f(Direction, VectorSub3f(Hit, Origin))) > 1e-4)) return false;
  if ((Flags & 1) != 0 && !(static_cast<double>(VectorDot3f(Reference, QGM_GetFaceNormal(Face))) > 1e-4)) return false;
  return true;
}

// Distance from P to the bounding box of the three corners (double).
double CornerBoxDistance(const TLocalizationTriangle& T, const TVector3f& P) {
  double Sum = 0.0;
  for (std::int32_t k = 0; k < 3; ++k) {
    const double Lo = std::min({T[0][k], T[1][k], T[2][k]});
    const double Hi = std::max({T[0][k], T[1][k], T[2][k]});
    // Gap on this axis, zero inside the range. With corners spanning x 2..5, y 0..4, z 0..1 and P
    // = (1, 2, 4) the gaps are 1, 0 and 3, giving sqrt(10), a lower bound for the distance to the
    // triangle.
    const double D = P[k] < Lo ? Lo - P[k] : (P[k] > Hi ? P[k] - Hi : 0.0);
    Sum += D * D;
  }
  return std::sqrt(Sum);
}

// False only when the line through P along D surely misses the triangle
// widened by the barycentric tolerance: the corners' box, grown by 1e-3 of
// its extent plus a rounding margin, lies beside the line (slab test in
// double). NaN input never rejects.
bool LineMayMeetTriangle(const TLocalizationTriangle& T, const TVector3f& P, const TVector3f& D) {
  // The interval starts unbounded on both sides because a line is tested, not a ray; each axis
  // then narrows it to the parameters at which the line is inside that slab.
  double T0 = -std::numeric_limits<double>::infinity();
  double T1 = std::numeric_limits<double>::infinity();
  for (std::int32_t k = 0; k < 3; ++k) {
    double Lo = std::min({T[0][k], T[1][k], T[2][k]});
    double Hi = std::max({T[0][k], T[1][k], T[2][k]});
    // For a range of 10..20 this gives 0.01 + 0.0003 = 0.0103. The last term keeps the margin
    // above zero for a range of 0..0.
    const double Margin = 1e-3 * (Hi - Lo) + 1e-5 * (std::fabs(Lo) + std::fabs(Hi)) + 1e-30;
    Lo -= Margin;
    Hi += Margin;
    const double Pk = P[k];
    const double Dk = D[k];
    // Parallel to the slab, where a division would give infinities or NaN: the line is either
    // outside for good or this axis sets no limit.
    if (Dk == 0.0) {
      if (Pk < Lo || Pk > Hi) return false;
      continue;
    }
    double A = (Lo - Pk) / Dk;
    double B = (Hi - Pk) / Dk;
    if (A > B) std::swap(A, B);
    // A NaN fails both comparisons and leaves the interval as it was, so it cannot cause a
    // rejection.
    if (A > T0) T0 = A;
    if (B < T1) T1 = B;
  }
  // Margins aside, slabs x 1..2 and y 5..6 with P at the origin and D = (1, 1, 0) give the
  // intervals 1..2 and 5..6, so T0 = 5 exceeds T1 = 2 and the line misses.
  return !(T0 > T1);
}

template <class T>
T* Item(TFastPointerList* List, std::int32_t i) {
  // The cast is unchecked: T must be the type that the matching insert method stored in this list.
  return static_cast<T*>(List->GetItem(i));
}

// The generic nearest search: scan the node's own store, then the children
// in visiting order, skipping a child whose bound is not below the best.
// ScanStore(node, best, bestDistance) offers the store's items; Bound(child)
// is the child's pruning bound; Distance(item) an item's distance.
// Shared: the children continue from the best found so far (valid when the
// bound never exceeds the distance of an item inside the child). Otherwise
// each child is searched on its own and its result compared by recomputing
// its distance.
template <class T, class Scan, class Bound, class Measure>
void Nearest(const TTreeNode& Node, const TVector3f& OrderFrom, bool Shared, Scan&& ScanStore, Bound&& ChildBound,
             Measure&& Distance, T*& Best, double& BestDistance) {
  ScanStore(Node, Best, BestDistance);
  if (!Node.IsSplit()) return;
  const TTreeIndexMap Order = Node.VisitingOrder(OrderFrom);
  for (std::int32_t i = 0; i < Node.ChildCount(); ++i) {
    const TTreeNode& Child = *Node.Child(Order[static_cast<std::size_t>(i)]);
    // While Best is null BestDistance has no meaning, so no child may be skipped. A bound equal to
    // the best is skipped too, as only a strictly smaller distance could replace it.
    if (Best != nullptr && !(ChildBound(Child) < BestDistance)) continue;
    if (Shared) {
      Nearest<T>(Child, OrderFrom, Shared, ScanStore, ChildBound, Distance, Best, BestDistance);
      continue;
    }
    // Starts without a best, so the bounds inside this child are compared only with distances
    // found there, not with the outer best.
    T* Found = nullptr;
    double FoundDistance = 0.0;
    Nearest<T>(Child, OrderFrom, Shared, ScanStore, ChildBound, Distance, Found, FoundDistance);
    if (Found == nullptr) continue;
    const double D = Distance(Found);
    if (Best == nullptr || D < BestDistance) {
      Best = Found;
      BestDistance = D;
    }
  }
}

template <class T, class Scan, class Bound, class Measure>
T* Nearest(const TTreeNode& Root, const TVector3f& OrderFrom, bool Shared, Scan&& ScanStore, Bound&& ChildBound,
           Measure&& Distance) {
  T* Best = nullptr;
  double BestDistance = 0.0;
  Nearest<T>(Root, OrderFrom, Shared, ScanStore, ChildBound, Distance, Best, BestDistance);
  return Best;
}

// Replaces Best when Candidate is strictly nearer or there is no best yet.
template <class T>
void Offer(T* Candidate, double D, T*& Best, double& BestDistance) {
  if (Best == nullptr || D < BestDistance) {
    Best = Candidate;
    BestDistance = D;
  }
}

template <class Fn>
void ForEachNode(const TTreeNode& Node, Fn&& Visit) {
  Visit(Node);
  if (!Node.IsSplit()) return;
  for (std::int32_t c = 0; c < Node.ChildCount(); ++c) ForEachNode(*Node.Child(c), Visit);
}

}  // namespace

// ---------------------------------------------------------------------------
// TTreeNode

TTreeNode::TTreeNode(std::int32_t ChildCount, std::int32_t Depth, std::int32_t MaxDepth, const TVector3f& MinCorner,
                     const TVector3f& MaxCorner)
    : _centre(VectorAdd3f(VectorScaled3f(MinCorner, 0.5f), VectorScaled3f(MaxCorner, 0.5f))),
      _min(MinCorner),
      _max(MaxCorner),
      _depth(Depth),
      _maxDepth(MaxDepth),
      _childCount(ChildCount) {
  // Eight is the room in the fixed arrays of VisitingOrder and MaxProjectionNode, which are filled
  // per child.
  LUM_ASSERT(ChildCount >= 1 && ChildCount <= 8, kModule);
}

TTreeNode* TTreeNode::Child(std::int32_t Index) const {
  LUM_ASSERT(_split && Index >= 0 && Index < _childCount, kModule);
  return _children[static_cast<std::size_t>(Index)].get();
}

// Nearest point of the box to P, or P itself when inside: in a box 0..10 on all axes, (12, 5, -3)
// becomes (10, 5, 0), and BoxDistance returns sqrt(13), about 3.61.
TVector3f TTreeNode::Clamp(const TVector3f& P) const {
  TVector3f C = P;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (C[k] < _min[k]) C[k] = _min[k];
    if (C[k] > _max[k]) C[k] = _max[k];
  }
  return C;
}

float TTreeNode::BoxDistance(const TVector3f& P) const { return VectorLength3f(VectorSub3f(Clamp(P), P)); }

// Bit k of the child number chooses the half on axis k. With AxisCount 2, child 2 (binary 10) gets
// the lower half in x, the upper half in y and the full z range; ChildIndex overrides must use the
// same numbering.
void TTreeNode::SplitHalves(std::int32_t AxisCount) {
  if (_split) return;
  LUM_ASSERT(_childCount == 1 << AxisCount, kModule);
  _children.reserve(static_cast<std::size_t>(_childCount));
  for (std::int32_t c = 0; c < _childCount; ++c) {
    TVector3f Lo = _min;
    TVector3f Hi = _max;
    for (std::int32_t k = 0; k < AxisCount; ++k) {
      if ((c >> k & 1) != 0) {
        Lo[k] = _centre[k];
      } else {
        Hi[k] = _centre[k];
      }
    }
    _children.push_back(Create(_depth + 1, _maxDepth, Lo, Hi));
  }
  _split = true;
}

TTreeNode* TTreeNode::DescendFor(const TVector3f& P) {
  if (!_split) Split();
  return Child(ChildIndex(P));
}

void TTreeNode::InsertPoint(TVector3f* Point) {
  // Goes down to _maxDepth every time, so a split node holds no points, and the counting and
  // radius code relies on that. With _maxDepth 0 the root itself keeps them.
  TTreeNode* Node = this;
  while (Node->_depth < Node->_maxDepth) Node = Node->DescendFor(*Point);
  if (!Node->_points) Node->_points = std::make_unique<TFastPointerList>(kStoreBlock);
  Node->_points->Add(Point);
}

TLocalizationDataPoint* TTreeNode::InsertDataPoint(const TVector3f& Point, void* Data) {
  TTreeNode* Node = this;
  while (Node->_depth < Node->_maxDepth) Node = Node->DescendFor(Point);
  if (!Node->_dataPoints) {
    Node->_dataPoints = std::make_unique<TGenericRecordBuffer>(static_cast<std::int32_t>(sizeof(TLocalizationDataPoint)),
                                                               kDataBlock);
  }
  auto* Record = static_cast<TLocalizationDataPoint*>(Node->_dataPoints->NewRecord());
  Record->Point = Point;
  Record->Data = Data;
  return Record;
}

void TTreeNode::InsertSegment(TLocalizationSegment* Segment) {
  TTreeNode* Node = this;
  while (Node->_depth < Node->_maxDepth) {
    const std::int32_t Ia = Node->ChildIndex(*Segment->A);
    // Both ends must fall into the same child. With the centre at x = 5, ends at x = 4 and x = 6
    // pick different children and the segment stays here. The question is asked before DescendFor,
    // so a staying segment does not cause a split.
    if (Ia != Node->ChildIndex(*Segment->B)) break;
    Node = Node->DescendFor(*Segment->A);
  }
  if (!Node->_segments) Node->_segments = std::make_unique<TFastPointerList>(kStoreBlock);
  Node->_segments->Add(Segment);
}

void TTreeNode::InsertFace(TQGM_Face* Face, const TQGM_FaceNodes& Corners) {
  const TVector3f C0 = QGM_NodePosition(Corners[0]);
  const TVector3f C1 = QGM_NodePosition(Corners[1]);
  const TVector3f C2 = QGM_NodePosition(Corners[2]);
  TTreeNode* Node = this;
  while (Node->_depth < Node->_maxDepth) {
    const std::int32_t I = Node->ChildIndex(C0);
    // All three corners must agree, which puts the whole triangle in that child's box, since a box
    // is convex. The distance pruning in the searches depends on this.
    if (I != Node->ChildIndex(C1) || I != Node->ChildIndex(C2)) break;
    Node = Node->DescendFor(C0);
  }
  if (!Node->_faces) Node->_faces = std::make_unique<TFastPointerList>(kStoreBlock);
  Node->_faces->Add(Face);
}

// Bounds and depth stay, so the node can be filled again. Records returned by InsertDataPoint go
// with their buffer and must not be used afterwards.
void TTreeNode::Reset() {
  _children.clear();
  _split = false;
  _points.reset();
  _segments.reset();
  _faces.reset();
  _dataPoints.reset();
}

// Child indices from nearest to farthest box; the node must be split, as Child asserts it.
// Distances 0, 3, 3, 1 for children 0 to 3 give the order 0, 3, 2, 1. Slots beyond the child count
// stay zero and carry no meaning.
TTreeIndexMap TTreeNode::VisitingOrder(const TVector3f& P) const {
  TTreeIndexMap Order{};
  std::array<float, 8> D{};
  for (std::int32_t c = 0; c < _childCount; ++c) {
    Order[static_cast<std::size_t>(c)] = c;
    D[static_cast<std::size_t>(c)] = Child(c)->BoxDistance(P);
  }
  LUM_ASSERT(_childCount <= static_cast<std::int32_t>(Order.size()), kModule);
  const auto N = static_cast<std::size_t>(_childCount);
  // Each pair compared once; on equal distances the higher child comes first.
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      const float Di = D[static_cast<std::size_t>(Order[i])];
      const float Dj = D[static_cast<std::size_t>(Order[j])];
      if (Dj < Di || (Dj == Di && Order[j] > Order[i])) std::swap(Order[i], Order[j]);
    }
  }
  return Order;
}

// ---------------------------------------------------------------------------
// TTree: construction and bookkeeping

TTree::TTree(std::int32_t MaxDepth, const TVector3f& MinCorner, const TVector3f& MaxCorner) : _maxDepth(MaxDepth) {
  std::int32_t Wide = 0;
  for (std::int32_t k = 0; k < 3; ++k) {
    // Counts the axes with a real extent. One may be flat, so a 10 x 10 x 0 box is accepted while
    // 10 x 0 x 0 fails the assertion below.
    if (std::fabs(static_cast<double>(MaxCorner[k]) - static_cast<double>(MinCorner[k])) > 1e-4) ++Wide;
  }
  LUM_ASSERT(Wide >= 2, kModule);
  // A negative depth would never stop splitting.
  LUM_ASSERT(MaxDepth >= 0, kModule);
}

void TTree::InitRoot(const TVector3f& MinCorner, const TVector3f& MaxCorner) {
  _root = CreateRootNode(_maxDepth, MinCorner, MaxCorner);
}

TOutbox TTree::MeshBox(TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  TOutbox Box{};
  Mesh->GetOutbox(Box, nullptr);
  return Box;
}

double TTree::Diagonal() const { return Distance3f(_root->MaxCorner(), _root->MinCorner()); }

void TTree::GetOutbox(TOutbox& Box) const { Box = _root->Box(); }

std::int32_t TTree::FaceCount() const {
  std::int32_t N = 0;
  ForEachNode(*_root, [&](const TTreeNode& Node) {
    // Split nodes are asked as well, since faces that straddle a centre plane stay in them.
    if (Node.Faces() != nullptr) N += Node.Faces()->Count();
  });
  return N;
}

std::int32_t TTree::PointCount() const {
  std::int32_t N = 0;
  ForEachNode(*_root, [&](const TTreeNode& Node) {
    if (!Node.IsSplit() && Node.Points() != nullptr) N += Node.Points()->Count();
  });
  return N;
}

std::int32_t TTree::DataPointCount() const {
  std::int32_t N = 0;
  ForEachNode(*_root, [&](const TTreeNode& Node) {
    if (!Node.IsSplit() && Node.DataPoints() != nullptr) N += Node.DataPoints()->Count;
  });
  return N;
}

void TTree::Clear() { _root->Reset(); }

// ---------------------------------------------------------------------------
// Insertion

void TTree::CheckRange(const TVector3f& P) const {
  const TVector3f& Lo = _root->MinCorner();
  const TVector3f& Hi = _root->MaxCorner();
  for (std::int32_t k = 0; k < 3; ++k) {
    // Checked first, because both range comparisons are false for NaN and would let it pass. The
    // bounds themselves are allowed: in a range 0..10 the value 10 passes and 10.5 throws.
    if (std::isnan(P[k])) throw ELocalizationException("Bad Value of Node: NaN");
    if (Lo[k] > P[k]) throw ELocalizationException("Value of Node is to low for OctreeNode: " + FloatToStr(P[k]));
    if (Hi[k] < P[k]) throw ELocalizationException("Value of Node is to heigh for OctreeNode: " + FloatToStr(P[k]));
  }
}

void TTree::AddPoint(TVector3f* Point) {
  LUM_ASSERT(Point != nullptr, kModule);
  CheckRange(*Point);
  // Only the pointer is stored. The point must stay alive while the tree refers to it, and moving
  // it later would leave it filed in a box that no longer fits.
  _root->InsertPoint(Point);
}

void TTree::AddSegment(TLocalizationSegment* Segment) {
  LUM_ASSERT(Segment != nullptr && Segment->A != nullptr && Segment->B != nullptr, kModule);
  // Both ends are checked before anything is inserted, so a throw leaves the tree as it was.
  CheckRange(*Segment->A);
  CheckRange(*Segment->B);
  _root->InsertSegment(Segment);
}

void TTree::AddFace(TQGM_Face* Face) {
  LUM_ASSERT(Face != nullptr, kModule);
  const TQGM_FaceNodes Corners = QGM_GetFaceNodes(Face);
  for (const TQGM_Node* N : Corners) CheckRange(QGM_NodePosition(N));
  _root->InsertFace(Face, Corners);
}

TLocalizationDataPoint* TTree::AddDataPoint(const TVector3f& Point, void* Data) {
  LUM_ASSERT(_root != nullptr, kModule);
  return _root->InsertDataPoint(Point, Data);
}

// ---------------------------------------------------------------------------
// Nearest searches

TVector3f* TTree::NearestPoint(const TVector3f& P) const {
  // With NaN every distance comparison would fail and the first point met would win, so the answer
  // is null instead.
  if (HasNaN(P)) return nullptr;
  auto Scan = [&](const TTreeNode& Node, TVector3f*& Best, double& BestDistance) {
    TFastPointerList* L = Node.Points();
    if (L == nullptr) return;
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TVector3f* Q = Item<TVector3f>(L, i);
      Offer(Q, Distance3f(*Q, P), Best, BestDistance);
    }
  };
  // A point in a child is never nearer than the child's box, so one best can be shared by the
  // whole search.
  return Nearest<TVector3f>(
      *_root, P, true, Scan, [&](const TTreeNode& C) { return static_cast<double>(C.BoxDistance(P)); },
      [&](const TVector3f* Q) { return Distance3f(*Q, P); });
}

TLocalizationSegment* TTree::NearestSegment(const TVector3f& P) const {
  if (HasNaN(P)) return nullptr;
  // Compared in single precision.
  auto Measure = [&](const TLocalizationSegment* S) {
    TVector3f C;
    return static_cast<double>(static_cast<float>(PointSegmentRecordDistance(P, S, C)));
  };
  auto Scan = [&](const TTreeNode& Node, TLocalizationSegment*& Best, double& BestDistance) {
    TFastPointerList* L = Node.Segments();
    if (L == nullptr) return;
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TLocalizationSegment* S = Item<TLocalizationSegment>(L, i);
      Offer(S, Measure(S), Best, BestDistance);
    }
  };
  return Nearest<TLocalizationSegment>(
      *_root, P, true, Scan, [&](const TTreeNode& C) { return static_cast<double>(C.BoxDistance(P)); }, Measure);
}

TQGM_Face* TTree::NearestFace(const TVector3f& P) const {
  if (HasNaN(P)) return nullptr;
  auto Measure = [&](const TQGM_Face* F) {
    TVector3f C;
    return PointFaceDistance(P, F, C);
  };
  auto Scan = [&](const TTreeNode& Node, TQGM_Face*& Best, double& BestDistance) {
    TFastPointerList* L = Node.Faces();
    if (L == nullptr) return;
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TQGM_Face* F = Item<TQGM_Face>(L, i);
      const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
      const TLocalizationTriangle T = {QGM_NodePosition(N[0]), QGM_NodePosition(N[1]), QGM_NodePosition(N[2])};
      // A face whose box is clearly farther than the best cannot replace it
      // (the margin covers the rounding of the single-precision kernel).
      if (Best != nullptr && CornerBoxDistance(T, P) > BestDistance * (1.0 + 1e-5) + 1e-30) continue;
      TVector3f C;
      Offer(F, PointTriangleDistance(P, T, C), Best, BestDistance);
    }
  };
  return Nearest<TQGM_Face>(
      *_root, P, true, Scan, [&](const TTreeNode& C) { return static_cast<double>(C.BoxDistance(P)); }, Measure);
}

TQGM_Face* TTree::NearestFaceToLine(const TVector3f& Origin, const TVector3f& Direction) const {
  if (HasNaN(Origin) || HasNaN(Direction)) return nullptr;
  auto Measure = [&](const TQGM_Face* F) {
    TVector3f C;
    return RayFaceDistance(Origin, Direction, F, C);
  };
  auto Scan = [&](const TTreeNode& Node, TQGM_Face*& Best, double& BestDistance) {
    TFastPointerList* L = Node.Faces();
    if (L == nullptr) return;
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TQGM_Face* F = Item<TQGM_Face>(L, i);
      Offer(F, Measure(F), Best, BestDistance);
    }
  };
  // Shared is false: each child is searched afresh, and its winner is measured a second time
  // before it can replace the best. Children are ordered by their distance from Origin, but
  // skipped by the distance of the line to their box.
  return Nearest<TQGM_Face>(
      *_root, Origin, false, Scan, [&](const TTreeNode& C) { return LineOutboxDistance(Origin, Direction, C.Box()); },
      Measure);
}

namespace {

// Both data-point searches: distance strictly above MinDistance, then nearer
// than the best (single precision), then the filter.
template <class Accept>
void* NearestData(const TTreeNode& Root, const TVector3f& P, float MinDistance, Accept&& Accepts) {
  using TRecord = TLocalizationDataPoint;
  auto Measure = [&](const TRecord* R) { return static_cast<double>(static_cast<float>(Distance3f(R->Point, P))); };
  auto Scan = [&](const TTreeNode& Node, TRecord*& Best, double& BestDistance) {
    TGenericRecordBuffer* L = Node.DataPoints();
    if (L == nullptr) return;
    for (std::int32_t i = 0; i < L->Count; ++i) {
      auto* R = static_cast<TRecord*>(L->GetRecord(i));
      const double D = Measure(R);
      // Strict, so MinDistance 0 leaves out records lying exactly at P.
      if (!(D > static_cast<double>(MinDistance))) continue;
      if (Best != nullptr && !(D < BestDistance)) continue;
      // Asked last, so the filter sees only records that would become the new best; it must not
      // expect to be called for each record.
      if (!Accepts(R->Data)) continue;
      Best = R;
      BestDistance = D;
    }
  };
  TRecord* Found = Nearest<TRecord>(
      Root, P, true, Scan, [&](const TTreeNode& C) { return static_cast<double>(C.BoxDistance(P)); }, Measure);
  // Null can mean that nothing qualified or that the winning record was filed with null Data.
  return Found != nullptr ? Found->Data : nullptr;
}

}  // namespace

void* TTree::FindNearestDataPointBeyond(const TVector3f& P, float MinDistance,
                                        const TLocalizationPointerList* Excluded) const {
  if (HasNaN(P)) return nullptr;
  return NearestData(*_root, P, MinDistance, [&](void* Data) {
    return Excluded == nullptr || std::find(Excluded->begin(), Excluded->end(), Data) == Excluded->end();
  });
}

void* TTree::FindNearestDataPoint(const TVector3f& P, const TLocalizationFilter& Filter) const {
  if (HasNaN(P)) return nullptr;
  // The limit of -1 lies below zero, so a record exactly at P qualifies; an empty filter accepts
  // everything.
  return NearestData(*_root, P, -1.0f, [&](void* Data) { return !Filter || Filter(Data); });
}

// ---------------------------------------------------------------------------
// Rays and lines

namespace {

bool RayHitNode(const TTreeNode& Node, TVector3f& Hit, const TVector3f& Origin, const TVector3f& Direction,
                const TVector3f& Reference, std::int32_t Flags) {
  double Best = kBig;
  if ((Flags & 4) != 0) {
    // With bit 4 Hit is also an input: its distance from Origin is the limit to beat, so a Hit 10
    // away lets only hits nearer than 10 through. Without the bit Hit is set to Origin and stays
    // there if nothing is hit.
    Best = Distance3f(Hit, Origin);
  } else {
    Hit = Origin;
  }
  bool Result = false;
  if (TFastPointerList* L = Node.Faces()) {
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      const TQGM_Face* F = Item<TQGM_Face>(L, i);
      TVector3f H;
      if (!LocalizationLineHitsFace(F, Origin, Direction, H)) continue;
      const double D = Distance3f(H, Origin);
      if (!(D < Best) || !PassesRayFlags(F, H, Origin, Direction, Reference, Flags)) continue;
      Best = D;
      Hit = H;
      Result = true;
    }
  }
  if (!Node.IsSplit()) return Result;
  const TTreeIndexMap Order = Node.VisitingOrder(Origin);
  for (std::int32_t i = 0; i < Node.ChildCount(); ++i) {
    const TTreeNode& Child = *Node.Child(Order[static_cast<std::size_t>(i)]);
    const TVector3f C = Child.Clamp(Origin);
    // C is the child's nearest point to Origin; no hit inside the child can be nearer than that.
    if (!(Distance3f(C, Origin) < Best)) continue;
    // C differs from Origin on an axis only if the whole box lies to that side. A clearly negative
    // product thus means that on some axis the box lies opposite to Direction, where a forward ray
    // cannot go. The small tolerance keeps boxes that touch Origin.
    if ((Flags == 2 || Flags == 3) && !(static_cast<double>(VectorDot3f(Direction, VectorSub3f(C, Origin))) > -1e-4)) {
      continue;
    }
    if (!LineIntersectsOutbox(Child.Box(), Origin, Direction)) continue;
    // With bit 4 the copied Hit passes the current limit down. Without it the child starts from
    // kBig and may return a farther hit, hence the comparison below.
    TVector3f ChildHit = Hit;
    if (!RayHitNode(Child, ChildHit, Origin, Direction, Reference, Flags)) continue;
    const double D = Distance3f(ChildHit, Origin);
    if (D < Best) {
      Best = D;
      Hit = ChildHit;
      Result = true;
    }
  }
  return Result;
}

void CollectAlongLine(const TTreeNode& Node, const TVector3f& Origin, const TVector3f& Direction,
                      TFastPointerList* Faces) {
  if (TFastPointerList* L = Node.Faces()) {
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TQGM_Face* F = Item<TQGM_Face>(L, i);
      const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
      const TLocalizationTriangle T = {QGM_NodePosition(N[0]), QGM_NodePosition(N[1]), QGM_NodePosition(N[2])};
      if (!LineMayMeetTriangle(T, Origin, Direction)) continue;
      TVector3f H;
      if (LocalizationLineHitsFace(F, Origin, Direction, H)) Faces->Add(F);
    }
  }
  if (!Node.IsSplit()) return;
  for (std::int32_t c = 0; c < Node.ChildCount(); ++c) {
    const TTreeNode& Child = *Node.Child(c);
    if (LineIntersectsOutbox(Child.Box(), Origin, Direction)) CollectAlongLine(Child, Origin, Direction, Faces);
  }
}

TVector3f ProjectAlong(const TVector3f& P, const TVector3f& Direction) {
  // Removes the part along Direction, which must have length 1: with Direction (0, 0, 1), the
  // point (3, 4, 5) becomes (3, 4, 0).
  return VectorSub3f(P, VectorScaled3f(Direction, VectorDot3f(P, Direction)));
}

void CollectNearLine(const TTreeNode& Node, const TVector3f& Origin, const TVector3f& Direction, double MaxDistance,
                     TFastPointerList* Faces) {
  if (TFastPointerList* L = Node.Faces()) {
    // Seen along Direction the line shrinks to the point O, so the distance from line to face
    // becomes the distance from O to the projected triangle.
    const TVector3f O = ProjectAlong(Origin, Direction);
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TQGM_Face* F = Item<TQGM_Face>(L, i);
      const TQGM_FaceNodes N = QGM_GetFaceNodes(F);
      const TLocalizationTriangle T = {ProjectAlong(QGM_NodePosition(N[0]), Direction),
                                       ProjectAlong(QGM_NodePosition(N[1]), Direction),
                                       ProjectAlong(QGM_NodePosition(N[2]), Direction)};
      TVector3f C;
      if (TLocalization::PointTriangleDistance(O, T, C) <= MaxDistance) Faces->Add(F);
    }
  }
  if (!Node.IsSplit()) return;
  for (std::int32_t c = 0; c < Node.ChildCount(); ++c) {
    const TTreeNode& Child = *Node.Child(c);
    if (TLocalization::LineOutboxDistance(Origin, Direction, Child.Box()) <= MaxDistance) {
      CollectNearLine(Child, Origin, Direction, MaxDistance, Faces);
    }
  }
}

}  // namespace

bool TTree::RayHit(TVector3f& Hit, const TVector3f& Origin, const TVector3f& Direction, const TVector3f& Reference,
                   std::int32_t Flags) const {
  const TVector3f O = Origin;  // Hit may alias Origin
  return RayHitNode(*_root, Hit, O, Direction, Reference, Flags);
}

void TTree::CollectFacesAlongLine(const TVector3f& Origin, const TVector3f& Direction, TFastPointerList* Faces) const {
  LUM_ASSERT(Faces != nullptr, kModule);
  CollectAlongLine(*_root, Origin, Direction, Faces);
}

void TTree::CollectFacesNearLine(const TVector3f& Origin, const TVector3f& Direction, double MaxDistance,
                                 TFastPointerList* Faces) const {
  LUM_ASSERT(Faces != nullptr, kModule);
  CollectNearLine(*_root, Origin, Direction, MaxDistance, Faces);
}

bool TTree::CastRay(TVector3f& Hit, TVector3f& Normal, const TVector3f& Direction, const TVector3f& Reference,
                    std::int32_t Flags) const {
  // Hit comes in as the start point and is overwritten by the cast, so it is saved first.
  const TVector3f Origin = Hit;
  TFastPointerList Faces(1024);
  CollectFacesAlongLine(Origin, Direction, &Faces);
  return RayCastFaceList(Hit, Normal, Origin, Direction, Reference, &Faces, Flags, true);
}

bool TTree::RayCastFaceList(TVector3f& Hit, TVector3f& Normal, TVector3f Origin, const TVector3f& Direction,
                            const TVector3f& Reference, TFastPointerList* Faces, std::int32_t Flags,
                            bool HitPlatform) {
  LUM_ASSERT(Faces != nullptr, kModule);
  Hit = Origin;
  double Best = kBig;
  bool Result = false;
  // Seeds the search with the plane z = 0 for rays that go down: from (0, 0, 8) along (0.6, 0,
  // -0.8) the factor is 10 and Hit is (6, 0, 0) at distance 10. Faces farther away are then
  // ignored. Result stays false for a platform hit, though Hit and Normal describe it.
  if (HitPlatform && static_cast<double>(Direction[2]) < -1e-4) {
    Hit = VectorAdd3f(Origin, VectorScaled3f(Direction, -Origin[2] / Direction[2]));
    Best = Distance3f(Hit, Origin);
    Normal = {0.0f, 0.0f, 1.0f};
  }
  for (std::int32_t i = 0; i < Faces->Count(); ++i) {
    const TQGM_Face* F = Item<TQGM_Face>(Faces, i);
    LUM_ASSERT(F != nullptr, kModule);
    TVector3f H;
    double W0 = 0.0;
    double W1 = 0.0;
    if (!QGM_IntersectRayFace(F, Origin, Direction, H, W0, W1)) continue;
    const double D = Distance3f(H, Origin);
    if (!(D < Best) || !PassesRayFlags(F, H, Origin, Direction, Reference, Flags)) continue;
    Best = D;
    Hit = H;
    Normal = QGM_GetFaceNormal(F);
    Result = true;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Radius collections and projection

namespace {

void PointsInRadius(const TTreeNode& Node, const TVector3f& P, float Radius, TLocalizationPointerList& List,
                    bool Data) {
  // A split node keeps no points of its own, so only unsplit nodes are read below. Results are
  // appended; what List already holds stays.
  if (Node.IsSplit()) {
    for (std::int32_t c = 0; c < Node.ChildCount(); ++c) {
      const TTreeNode& Child = *Node.Child(c);
      if (Child.BoxDistance(P) < Radius) PointsInRadius(Child, P, Radius, List, Data);
    }
    return;
  }
  if (Data) {
    if (TGenericRecordBuffer* L = Node.DataPoints()) {
      for (std::int32_t i = 0; i < L->Count; ++i) {
        auto* R = static_cast<TLocalizationDataPoint*>(L->GetRecord(i));
        if (VectorLength3f(VectorSub3f(R->Point, P)) <= Radius) List.push_back(R->Data);
      }
    }
  } else if (TFastPointerList* L = Node.Points()) {
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TVector3f* Q = Item<TVector3f>(L, i);
      if (VectorLength3f(VectorSub3f(*Q, P)) <= Radius) List.push_back(Q);
    }
  }
}

void SegmentsInRadius(const TTreeNode& Node, const TVector3f& P, float Radius, TLocalizationPointerList& List) {
  if (Node.IsSplit()) {
    for (std::int32_t c = 0; c < Node.ChildCount(); ++c) {
      const TTreeNode& Child = *Node.Child(c);
      if (Child.BoxDistance(P) < Radius) SegmentsInRadius(Child, P, Radius, List);
    }
  }
  // Read for split nodes as well, because a segment crossing a centre plane is stored above the
  // children.
  if (TFastPointerList* L = Node.Segments()) {
    for (std::int32_t i = 0; i < L->Count(); ++i) {
      TLocalizationSegment* S = Item<TLocalizationSegment>(L, i);
      const float Da = VectorLength3f(VectorSub3f(*S->A, P));
      const float Db = VectorLength3f(VectorSub3f(*S->B, P));
      // The farther end decides, so only segments wholly inside the sphere count: with Radius 5
      // and ends 3 and 6 away the segment is left out, although part of it lies inside.
      if (std::max(Da, Db) <= Radius) List.push_back(S);
    }
  }
}

float ProjectionBound(const TTreeNode& Node, const TVector3f& D) {
  // Largest product of D with a point of the box, found by choosing the corner coordinate that
  // suits each sign. For D = (0.6, -0.8, 0) and a box from (0, 0, 0) to (10, 5, 2) it is 6 + 0 =
  // 6.
  float R = 0.0f;
  for (std::int32_t k = 0; k < 3; ++k) {
    if (D[k] > 0.0f) R += D[k] * Node.MaxCorner()[k];
    if (D[k] < 0.0f) R += D[k] * Node.MinCorner()[k];
  }
  return R;
}

float MaxProjectionNode(const TTreeNode& Node, const TVector3f& D, float Best) {
  if (!Node.IsSplit()) {
    if (TFastPointerList* L = Node.Points()) {
      for (std::int32_t i = 0; i < L->Count(); ++i) Best = std::max(Best, VectorDot3f(D, *Item<TVector3f>(L, i)));
    }
    return Best;
  }
  // At most eight children: the ratings stay on the stack.
  std::array<TTreeNodeRating, 8> Map;
  std::size_t Used = 0;
  for (std::int32_t c = 0; c < Node.ChildCount(); ++c) {
    const TTreeNode& Child = *Node.Child(c);
    const bool HoldsPoints = Child.Points() != nullptr && Child.Points()->Count() > 0;
    // An unsplit child without points can add nothing, yet its box could rate high and be visited
    // for no gain.
    if (!Child.IsSplit() && !HoldsPoints) continue;
    const float Rating = ProjectionBound(Child, D);
    if (Rating > Best) Map[Used++] = {c, Rating};
  }
  // Decreasing rating; equal ratings keep the lower child first.
  for (std::size_t i = 0; i < Used; ++i) {
    for (std::size_t j = i + 1; j < Used; ++j) {
      if (Map[j].Rating > Map[i].Rating) std::swap(Map[i], Map[j]);
    }
  }
  for (std::size_t i = 0; i < Used; ++i) {
    // Tested again, as an earlier child may have raised Best: with ratings 9 and 7, a first result
    // of 8 makes the second visit needless.
    if (!(Map[i].Rating > Best)) continue;
    const float R = MaxProjectionNode(*Node.Child(Map[i].Index), D, Best);
    if (R > Best) Best = R;
  }
  return Best;
}

}  // namespace

void TTree::CollectPointsInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const {
  PointsInRadius(*_root, P, Radius, List, false);
}

void TTree::CollectSegmentsInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const {
  SegmentsInRadius(*_root, P, Radius, List);
}

void TTree::CollectDataInRadius(const TVector3f& P, float Radius, TLocalizationPointerList& List) const {
  PointsInRadius(*_root, P, Radius, List, true);
}

float TTree::MaxProjection(const TVector3f& Direction, float StartValue) const {
  TVector3f D = {0.0f, 0.0f, 0.0f};
  VectorNormalizedRobust3f(Direction, D);
  // StartValue is the lowest possible answer: it comes back unchanged when no point projects
  // farther, and a high one prunes more of the tree.
  return MaxProjectionNode(*_root, D, StartValue);
}
