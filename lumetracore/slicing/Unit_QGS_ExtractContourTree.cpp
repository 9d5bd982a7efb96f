/*
 * Turns the flat contour list of a layer into nested relations by a recursive sweep over boxes
 * sorted by their left edge. The constructor copies the points and enters each contour in both
 * mark maps; BuildTree starts a subtree at each contour still unvisited, and BuildSubtree claims
 * what lies inside it. The visited marks are not reset, so a second BuildTree returns a bare root.
 */
#include "Unit_QGS_ExtractContourTree.h"

#include "Unit_Assert.h"
#include "Unit_GeometryFunctions.h"

namespace {
constexpr const char* kModule = "Unit_QGS_ExtractContourTree";

std::int32_t ByMinimumX(void*, void* a, void* b) {
  const float xa = static_cast<const ContourPolygon*>(a)->MinX;
  const float xb = static_cast<const ContourPolygon*>(b)->MinX;
  return xa < xb ? -1 : (xa > xb ? 1 : 0);
}
}  // namespace

// Goes down two levels per call, so the node must be the root or a hole; started at an outer
// contour it would list holes.
void TContourRelation::CollectOuter(const TContourRelation* node, std::vector<const TContourRelation*>& list) {
  for (const auto& c : node->Children) {
    list.push_back(c.get());
    for (const auto& hole : c->Children) CollectOuter(hole.get(), list);
  }
}

ContourPolygon::ContourPolygon(std::int32_t pointCount) {
  Xs.reserve(static_cast<std::size_t>(pointCount));
  Ys.reserve(static_cast<std::size_t>(pointCount));
}

void ContourPolygon::AddPoint(float x, float y) {
  Xs.push_back(x);
  Ys.push_back(y);
  ++Count;
  if (x < MinX) MinX = x;
  if (x > MaxX) MaxX = x;
  if (y < MinY) MinY = y;
  if (y > MaxY) MaxY = y;
}

bool ContourPolygon::BoxStrictlyContains(const ContourPolygon& other) const {
  return MinX < other.MinX && MinY < other.MinY && MaxX > other.MaxX && MaxY > other.MaxY;
}

bool ContourPolygon::ContainsFirstPointOf(const ContourPolygon& other) const {
  // The count test guards Xs[0]: an empty contour has no first point and counts as outside.
  return other.Count > 0 && PointInPolygon2f(Xs, Ys, other.Xs[0], other.Ys[0]);
}

TSweepLayer::TSweepLayer(const TQGS_Slice* layer) : _cluster(64) {
  LUM_ASSERT(layer != nullptr, kModule);
  const std::int32_t n = layer->GetContourCount();
  for (std::int32_t i = 0; i < n; ++i) {
    const TQGS_SlicePolyline* contour = layer->GetContour(i);
    auto p = std::make_unique<ContourPolygon>(contour->count);
    p->ContourIndex = i;
    for (std::int32_t k = 0; k < contour->count; ++k) {
      const TQGS_SlicePoint* q = layer->GetContourPoint(contour, k);
      p->AddPoint(q->x, q->y);
    }
    _visited.Insert(i, 0);
    _inProgress.Insert(i, 0);
    _cluster.Add(p.get());
    _polygons.push_back(std::move(p));
  }
  _cluster.Sort(&ByMinimumX);
}

TSweepLayer::~TSweepLayer() = default;

std::int32_t TSweepLayer::MapValue(TIntMapRBTree& map, std::int32_t key) {
  std::int32_t value = 0;
  const bool found = map.Find(key, value);
  LUM_ASSERT(found, kModule);
  return value;
}

std::unique_ptr<TContourRelation> TSweepLayer::BuildTree() {
  auto root = std::make_unique<TContourRelation>(-1);
  // A container starts strictly left of its contents, so it sorts before them and has claimed them
  // by the time this loop reaches them.
  for (std::int32_t i = 0; i < _cluster.Count(); ++i) {
    auto* p = static_cast<ContourPolygon*>(_cluster.GetItem(i));
    if (MapValue(_visited, p->ContourIndex) != 0) continue;
    ++_depth;
    root->Children.push_back(BuildSubtree(p));
    --_depth;
  }
  return root;
}

std::unique_ptr<TContourRelation> TSweepLayer::BuildSubtree(ContourPolygon* p) {
  auto relation = std::make_unique<TContourRelation>(p->ContourIndex);
  // _depth is 1 for outermost contours: three nested squares get 1, 2 and 3, and only the middle
  // one is a Hole.
  relation->Hole = _depth % 2 == 0;
  MapValue(_inProgress, p->ContourIndex);
  _inProgress.Insert(p->ContourIndex, 1);
  for (std::int32_t i = 0; i < _cluster.Count(); ++i) {
    auto* q = static_cast<ContourPolygon*>(_cluster.GetItem(i));
    if (q->MinX < p->MinX) continue;
    // The list is sorted by MinX, so no later box can start within p either.
    if (q->MinX > p->MaxX) break;
    const std::int32_t inProgress = MapValue(_inProgress, q->ContourIndex);
    const std::int32_t visited = MapValue(_visited, q->ContourIndex);
    if (inProgress != 1 && visited != 1 && p->BoxStrictlyContains(*q) && p->ContainsFirstPointOf(*q)) {
      ++_depth;
      // Recursing at once keeps children direct: with A around B around C, B sorts before C and
      // its subtree marks C visited before A's loop gets there.
      relation->Children.push_back(BuildSubtree(q));
      --_depth;
    }
  }
  MapValue(_inProgress, p->ContourIndex);
  MapValue(_visited, p->ContourIndex);
  _inProgress.Insert(p->ContourIndex, 0);
  _visited.Insert(p->ContourIndex, 1);
  return relation;
}
