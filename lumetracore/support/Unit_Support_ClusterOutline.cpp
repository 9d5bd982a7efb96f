// The outline offset and the support volume of an overhang cluster.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "Unit_Assert.h"
#include "Unit_BoolOpsOffset2D.h"
#include "Unit_CalculationThread.h"
#include "Unit_MeshProjecter.h"
#include "Unit_MeshRefiner.h"
#include "Unit_Offset2D.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SingleSlice_PointReduction.h"
#include "Unit_QGS_SingleSlice_Refinement.h"
#include "Unit_QGS_SliceFile.h"
#include "Unit_StringResources.h"
#include "Unit_Support_Cluster.h"

namespace {

// Shrinks the outline of an overhang cluster and measures the volume between the cluster and
// whatever lies beneath it. The volume path copies the cluster's faces into a new mesh, refines
// it, pulls border nodes onto a slightly shrunken outline, doubles the mesh by projection and
// drops the second half of the nodes vertically onto the model or the platform at z = 0. The
// outline path converts the cluster's contours to polygons, grows and simplifies them, then
// offsets them inward with a distance per side. Vertical lookups go through a grid over the
// model's faces, which is built once and shared by the clusters of a run.
constexpr const char* kModule = "Unit_Support_Cluster";
// The raw offset works in integer grid units of this size: a distance of 0.15 becomes 150 units.
constexpr float kResolution = 0.001f;
constexpr float kGrowRoundness = 0.7853981852531433f;  // pi / 4
constexpr float kOffsetRoundness = 0.39269909262657166f;  // pi / 8

std::vector<const TQGS_SlicePolyline*> AllContours(const TQGS_Slice& Layer) {
  std::vector<const TQGS_SlicePolyline*> Contours;
  for (std::int32_t i = 0; i < Layer.GetContourCount(); ++i) Contours.push_back(Layer.GetContour(i));
  return Contours;
}

// The closed contours of a layer (closed within 0.01) as segments sorted
// into horizontal bands: a point's winding number counts the crossings of
// the ray to +x with the segments of its band only.
class TInsideTest {
 public:
  explicit TInsideTest(const TQGS_Slice& Layer) {
    for (std::int32_t c = 0; c < Layer.GetContourCount(); ++c) {
      const TQGS_SlicePolyline* Poly = Layer.GetContour(c);
      if (!Layer.IsContourClosed(Poly, 0.01f)) continue;
      for (std::int32_t i = 0; i + 1 < Poly->count; ++i) {
        const TQGS_SlicePoint* a = Layer.GetContourPoint(Poly, i);
        const TQGS_SlicePoint* b = Layer.GetContourPoint(Poly, i + 1);
        _segments.push_back({a->x, a->y, b->x, b->y});
      }
    }
    if (_segments.empty()) return;
    _y0 = _y1 = _segments[0][1];
    for (const auto& S : _segments) {
      _y0 = std::min({_y0, S[1], S[3]});
      _y1 = std::max({_y1, S[1], S[3]});
    }
    // About four segments per band on average: 100 segments give 25 bands. The lower limit of 1
    // keeps Band() valid for very small outlines.
    _bands = static_cast<std::int32_t>(std::clamp<std::size_t>(_segments.size() / 4, 1, 4096));
    _perBand.assign(static_cast<std::size_t>(_bands), {});
    for (std::size_t k = 0; k < _segments.size(); ++k) {
      const auto& S = _segments[k];
      const std::int32_t b0 = Band(std::min(S[1], S[3])), b1 = Band(std::max(S[1], S[3]));
      // A segment is entered in each band its height range touches. Band() never decreases with y,
      // so a query at a height between the segment's ends lands in one of these bands.
      for (std::int32_t b = b0; b <= b1; ++b) _perBand[static_cast<std::size_t>(b)].push_back(k);
    }
  }

  // Non-zero winding; what the angle sum of the layer reports away from the
  // outline itself.
  bool Inside(float x, float y) const {
    // Written as a negated range test so that a NaN height is rejected too, before it reaches
    // Band().
    if (_segments.empty() || !(y >= _y0 && y <= _y1)) return false;
    std::int32_t Winding = 0;
    for (const std::size_t k : _perBand[static_cast<std::size_t>(Band(y))]) {
      const auto& S = _segments[k];
      const double ax = S[0], ay = S[1], bx = S[2], by = S[3];
      // Positive when the point lies left of the directed segment. For the segment (1,0) to (1,2)
      // and the point (0,1) this gives 0 * 1 - (-1) * 2 = 2, so the upward segment is crossed by
      // the ray to +x and counts +1.
      const double Side = (bx - ax) * (double(y) - ay) - (double(x) - ax) * (by - ay);
      // The lower end belongs to a segment and the upper end does not. A ray through a vertex
      // shared by two rising segments therefore counts one crossing, and horizontal segments count
      // none.
      if (ay <= y) {
        if (by > y && Side > 0) ++Winding;
      } else if (by <= y && Side < 0) {
        --Winding;
      }
    }
    return Winding != 0;
  }

 private:
  // Building and querying must both use this mapping. The clamp puts the top height, where t is 1,
  // into the last band, and an outline without height falls into band 0.
  std::int32_t Band(float y) const {
    const double t = _y1 > _y0 ? (double(y) - _y0) / (double(_y1) - _y0) : 0.0;
    return std::clamp(static_cast<std::int32_t>(t * _bands), 0, _bands - 1);
  }

  std::vector<std::array<float, 4>> _segments;
  float _y0 = 0, _y1 = 0;
  std::int32_t _bands = 1;
  std::vector<std::vector<std::size_t>> _perBand;
};

// Gathers the faces of a node before descending, since a split node may hold faces of its own
// besides those of its children.
void CollectTreeFaces(const TTreeNode* Node, std::vector<TQGM_Face*>& Faces) {
  if (Node == nullptr) return;
  if (TFastPointerList* L = Node->Faces())
    for (std::int32_t i = 0; i < L->Count(); ++i) Faces.push_back(static_cast<TQGM_Face*>(L->GetItem(i)));
  if (!Node->IsSplit()) return;
  for (std::int32_t c = 0; c < Node->ChildCount(); ++c) CollectTreeFaces(Node->Child(c), Faces);
}

}  // namespace

// Builds a uniform xy grid in compressed form: one array of faces ordered by cell, and one array
// with the start of each cell. Faces with huge boxes or boxes over too many cells go to _wide,
// which Collect tests on each query.
TVerticalFaceIndex::TVerticalFaceIndex(const TTree& Tree) {
  std::vector<TQGM_Face*> Faces;
  CollectTreeFaces(Tree.Root(), Faces);
  if (Faces.empty()) return;
  struct TBox {
    double x0, y0, x1, y1;
  };
  std::vector<TBox> Boxes(Faces.size());
  double Extent = 0;
  double X0 = 1e300, Y0 = 1e300, X1 = -1e300, Y1 = -1e300;
  for (std::size_t i = 0; i < Faces.size(); ++i) {
    const TQGM_FaceNodes N = QGM_GetFaceNodes(Faces[i]);
    TBox B{std::min({N[0]->x, N[1]->x, N[2]->x}), std::min({N[0]->y, N[1]->y, N[2]->y}),
           std::max({N[0]->x, N[1]->x, N[2]->x}), std::max({N[0]->y, N[1]->y, N[2]->y})};
    // The tree's line test admits points a little outside a face.
    const double Grow = 1e-3 * std::max(B.x1 - B.x0, B.y1 - B.y0) + 1e-5;
    B = {B.x0 - Grow, B.y0 - Grow, B.x1 + Grow, B.y1 + Grow};
    Boxes[i] = B;
    // A huge or non-finite box would ruin the average size and the grid bounds, so it takes no
    // part in either; Cells() later sends the face to _wide.
    if (!(B.x1 - B.x0 < 1e30 && B.y1 - B.y0 < 1e30)) continue;
    Extent += std::max(B.x1 - B.x0, B.y1 - B.y0);
    X0 = std::min(X0, B.x0), Y0 = std::min(Y0, B.y0), X1 = std::max(X1, B.x1), Y1 = std::max(Y1, B.y1);
  }
  // The bounds were never set, so no box was usable for a grid and each query has to test the
  // faces directly.
  if (!(X0 <= X1 && Y0 <= Y1)) {
    _wide = Faces;
    return;
  }
  // The cell size is the average of the larger box sides: five faces with sides adding up to 10
  // give cells of 2. The next line enlarges the cells where needed, so that neither direction gets
  // more than 4097 of them.
  _cell = std::max(Extent / static_cast<double>(Faces.size()), 1e-6);
  _cell = std::max(_cell, std::max(X1 - X0, Y1 - Y0) / 4096.0);
  _x0 = X0, _y0 = Y0;
  _nx = static_cast<std::int32_t>((X1 - X0) / _cell) + 1;
  _ny = static_cast<std::int32_t>((Y1 - Y0) / _cell) + 1;
  // Gives the cell range of a box and returns true if the face belongs in _wide. The counting pass
  // and the filling pass must get the same answer for a face, otherwise the counts would not match
  // the items written.
  const auto Cells = [&](const TBox& B, std::int32_t& i0, std::int32_t& i1, std::int32_t& j0, std::int32_t& j1) {
    i0 = std::clamp(static_cast<std::int32_t>((B.x0 - _x0) / _cell), 0, _nx - 1);
    i1 = std::clamp(static_cast<std::int32_t>((B.x1 - _x0) / _cell), 0, _nx - 1);
    j0 = std::clamp(static_cast<std::int32_t>((B.y0 - _y0) / _cell), 0, _ny - 1);
    j1 = std::clamp(static_cast<std::int32_t>((B.y1 - _y0) / _cell), 0, _ny - 1);
    return !(B.x1 - B.x0 < 1e30 && B.y1 - B.y0 < 1e30) || std::int64_t(i1 - i0 + 1) * (j1 - j0 + 1) > 1024;
  };
  _start.assign(static_cast<std::size_t>(_nx) * static_cast<std::size_t>(_ny) + 1, 0);
  for (const TBox& B : Boxes) {
    std::int32_t i0, i1, j0, j1;
    if (Cells(B, i0, i1, j0, j1)) continue;
    // Counts are stored one slot late, so that the running sum turns them into start positions:
    // counts of 2, 0 and 3 become 0, 2, 2, 5, and cell k owns the items from _start[k] up to
    // _start[k + 1].
    for (std::int32_t i = i0; i <= i1; ++i)
      for (std::int32_t j = j0; j <= j1; ++j) ++_start[static_cast<std::size_t>(i) * _ny + j + 1];
  }
  for (std::size_t k = 1; k < _start.size(); ++k) _start[k] += _start[k - 1];
  _items.resize(static_cast<std::size_t>(_start.back()));
  // A write cursor per cell, advanced as faces are placed; _start itself must stay unchanged for
  // the queries.
  std::vector<std::int32_t> Fill(_start.begin(), _start.end() - 1);
  for (std::size_t f = 0; f < Faces.size(); ++f) {
    std::int32_t i0, i1, j0, j1;
    if (Cells(Boxes[f], i0, i1, j0, j1)) {
      _wide.push_back(Faces[f]);
      continue;
    }
    for (std::int32_t i = i0; i <= i1; ++i)
      for (std::int32_t j = j0; j <= j1; ++j)
        _items[static_cast<std::size_t>(Fill[static_cast<std::size_t>(i) * _ny + j]++)] = Faces[f];
  }
}

// Replaces the content of Faces with those hit by the vertical line through (X, Y), at any height;
// the caller picks the ones below its point. A query reads a single cell, so a face entered in
// several cells is not reported several times.
void TVerticalFaceIndex::Collect(float X, float Y, std::vector<TQGM_Face*>& Faces) const {
  Faces.clear();
  const TVector3f Origin = {X, Y, 0.0f};
  const TVector3f Up = {0, 0, 1};
  TVector3f Hit;
  for (TQGM_Face* F : _wide)
    if (LocalizationLineHitsFace(F, Origin, Up, Hit)) Faces.push_back(F);
  if (_nx == 0) return;
  const double i = (X - _x0) / _cell, j = (Y - _y0) / _cell;
  // Compared as doubles before the conversion to an index, because truncation would turn -0.5 into
  // cell 0. A point outside the grid is also outside the grown boxes of the faces stored in it.
  if (!(i >= 0 && j >= 0 && i < _nx && j < _ny)) return;
  const std::size_t Cell = static_cast<std::size_t>(i) * _ny + static_cast<std::size_t>(j);
  for (std::int32_t k = _start[Cell]; k < _start[Cell + 1]; ++k) {
    TQGM_Face* F = _items[static_cast<std::size_t>(k)];
    if (LocalizationLineHitsFace(F, Origin, Up, Hit)) Faces.push_back(F);
  }
}

// The inward raw offset of a cluster outline with a distance per side: the
// concave distance where the nearest contour edge is concave, else the convex
// distance (also when no contour edge is found).
class TContourOffset : public TRawOffset2D {
 public:
  TContourOffset(const TQGS_Slice* Layer, TCluster* Cluster, double ConvexDistance, double ConcaveDistance)
      : TRawOffset2D(kResolution, Layer, AllContours(*Layer), static_cast<float>(ConvexDistance),
                     static_cast<float>(ConvexDistance), kOffsetRoundness, true, TRawOffset2DTransform()),
        _cluster(Cluster),
        _convexDistance(ConvexDistance),
        _concaveDistance(ConcaveDistance) {}

  void OffsetVertex(TFastIntegerList& out, const TRawOffset2DPoint& current, const TRawOffset2DPoint& previous,
                    const TRawOffset2DPoint& next) const override {
    OffsetCorner(out, current, previous, next);
  }

  // Emits the corner's part of the raw curve: the end of the shifted incoming side, then the
  // corner itself or arc points, then the start of the shifted outgoing side. Sides may have
  // different distances. Neighbours must differ from the corner, since the side lengths are
  // divisors.
  void OffsetCorner(TFastIntegerList& Points, const TRawOffset2DPoint& Corner, const TRawOffset2DPoint& Previous,
                    const TRawOffset2DPoint& Next) const {
    BuildMaps();
    const double dPrev = SideDistance(Corner, Previous);
    const double dNext = SideDistance(Corner, Next);
    const double d1x = double(Corner.x) - Previous.x, d1y = double(Corner.y) - Previous.y;
    const double d2x = double(Next.x) - Corner.x, d2y = double(Next.y) - Corner.y;
    const double l1 = std::hypot(d1x, d1y), l2 = std::hypot(d2x, d2y);
    LUM_ASSERT(l1 > 0 && l2 > 0, kModule);
    // Right-hand normals, negated for the inward offset.
    const double Nx = -d1y / l1, Ny = d1x / l1;
    const double Mx = -d2y / l2, My = d2x / l2;
    const double Cross = -(d1x * d2y - d2x * d1y);
    // Concave is meant as seen from the offset side, the left of the direction of travel. Going
    // along (1,0) and then (0,1) gives Cross = -1: the shifted sides overlap there, and the path
    // is led back through the corner. An exact reversal is treated the same way, while a straight
    // continuation goes to the arc branch with angle 0.
    const bool Concave = Cross < 0 || (Cross == 0 && d1x * d2x + d1y * d2y <= 0);
    const auto Emit = [&](double x, double y) {
      Points.Add(static_cast<std::int32_t>(std::nearbyint(x)));
      Points.Add(static_cast<std::int32_t>(std::nearbyint(y)));
    };
    Emit(Corner.x + Nx * dPrev, Corner.y + Ny * dPrev);
    if (Concave) {
      Emit(Corner.x, Corner.y);
    } else {
      // The clamp keeps rounding from pushing the cosine outside the range of acos, which would
      // give NaN.
      const double a = std::acos(std::clamp(Nx * Mx + Ny * My, -1.0, 1.0));
      // N turned by a right angle towards M.
      double Px = Ny, Py = -Nx;
      if (Px * Mx + Py * My < 0) Px = -Px, Py = -Py;
      // The first limit keeps arc steps near pi / 8, the second compares with the arc length in
      // grid units so that tiny arcs get no needless points. For a right angle at 150 units the
      // limits are 3 and 235, as the float constant lies just above pi / 8; k = 3 puts points at
      // 22.5, 45 and 67.5 degrees.
      const double Steps = std::min(std::floor(a / kOffsetRoundness), std::floor(a * std::max(dPrev, dNext)));
      const std::int32_t k = static_cast<std::int32_t>(std::max(0.0, Steps));
      for (std::int32_t i = 1; i <= k; ++i) {
        const double t = i * a / (k + 1);
        // With equal distances this is a circular arc. With unequal ones the radius passes
        // gradually from dPrev to dNext; both end points are emitted separately and so do not
        // depend on the blend.
        Emit(Corner.x + std::cos(t) * Nx * dPrev + std::sin(t) * Px * dNext,
             Corner.y + std::cos(t) * Ny * dPrev + std::sin(t) * Py * dNext);
      }
    }
    Emit(Corner.x + Mx * dNext, Corner.y + My * dNext);
  }

 private:
  // Maps an edge index to its place in the cluster's contours, once, at the first corner. The
  // contours must not change while this object is in use, or the stored positions would no longer
  // fit.
  void BuildMaps() const {
    if (_mapsBuilt) return;
    for (std::int32_t c = 0; c < _cluster->ContourCount(); ++c) {
      const TClusterContour* C = _cluster->GetContour(c);
      for (std::int32_t p = 0; p < C->EdgeCount(); ++p) {
        _position[C->GetEdge(p)->index] = p;
        _contour[C->GetEdge(p)->index] = c;
      }
    }
    _mapsBuilt = true;
  }

  // The distance of the side from A to B in grid units.
  double SideDistance(const TRawOffset2DPoint& A, const TRawOffset2DPoint& B) const {
    // Looks up the cluster edge nearest to the side's midpoint. The midpoint is the same from
    // either end, so both corners of a side get the same distance and the side moves parallel to
    // itself.
    double D = _convexDistance;
    const TVector3f Mid = {static_cast<float>(0.5 * (double(A.x) + B.x) * _resolution),
                           static_cast<float>(0.5 * (double(A.y) + B.y) * _resolution), _cluster->Outbox.Lower[2]};
    const TLocalizationSegment* S = _cluster->Tree() != nullptr ? _cluster->Tree()->NearestSegment(Mid) : nullptr;
    if (S != nullptr) {
      // Relies on the segments in the cluster's tree being the leading part of TClusterEdgeRecord
      // objects; a plain segment added to that tree would make this cast invalid.
      const auto* R = reinterpret_cast<const TClusterEdgeRecord*>(S);
      const auto P = _position.find(R->Edge->index);
      const auto C = _contour.find(R->Edge->index);
      if (P != _position.end() && C != _contour.end() && _cluster->GetContour(C->second)->IsConcave(P->second))
        D = _concaveDistance;
    }
    return std::nearbyint(D / _resolution);
  }

  TCluster* _cluster;
  double _convexDistance;
  double _concaveDistance;
  mutable bool _mapsBuilt = false;
  mutable std::map<std::int32_t, std::int32_t> _position;
  mutable std::map<std::int32_t, std::int32_t> _contour;
};

// Writes the outline, moved inward by the given offsets, to Target. A and B take turns as source
// and destination, so each is cleared before it is filled again.
void TCluster::OffsetContours(TQGS_Slice* Target, double ConvexOffset, double ConcaveOffset, double Tolerance,
                              std::int32_t SmoothIterations) {
  LUM_ASSERT(Target != nullptr, kModule);
  TQGS_Slice A, B;
  // The outline as polygons through the nodes that consecutive edges share.
  for (const auto& C : _contours) {
    TQGS_SlicePolyline* Poly = A.AddContour();
    const std::int32_t n = C->EdgeCount();
    for (std::int32_t i = 0; i < n; ++i) {
      const TQGM_Edge* E = C->GetEdge(i);
      const TQGM_Edge* F = C->GetEdge((i + 1) % n);
      // An edge pair without a common node adds no point, and the polygon then runs straight on to
      // the next shared node.
      const TQGM_Node* Shared = QGM_GetCommonNode(E, F);
      if (Shared != nullptr) A.AddContourPoint(Poly, Shared->x, Shared->y);
    }
    if (Poly->count > 0) {
      const TQGS_SlicePoint First = *A.GetContourPoint(Poly, 0);
      A.AddContourPoint(Poly, First.x, First.y);
    }
    // Outer contour counter-clockwise, the others clockwise; the closing pair
    // stays in place.
    const bool WantClockwise = C.get() != OuterContour;
    if (Poly->count >= 3 && A.IsContourClockwise(Poly) != WantClockwise) {
      // With five points, 0 and 4 being the closing pair, points 1 and 3 change places and 2
      // stays.
      for (std::int32_t i = 1; i <= (Poly->count - 1) / 2; ++i)
        std::swap(*A.GetContourPoint(Poly, i), *A.GetContourPoint(Poly, Poly->count - 1 - i));
    }
  }
  // Grow by 0.1 and simplify: closes gaps narrower than about 0.2.
  TQGS_SingleSliceOffset2D(&A, false, &B, false, 0.1f, kGrowRoundness, false).Calculate();
  A.Clear();
  TQGS_SingleSlicePointReduction(&B, false, &A, false, static_cast<float>(0.8 * Tolerance)).Calculate();
  B.Clear();
  {
    // The added 0.1 takes back the growth from above: a requested offset of 0.05 shrinks by 0.15
    // and leaves the outline 0.05 inside its original position. The block ends the life of Offset,
    // which was built on A's contours, before A is cleared for smoothing.
    TContourOffset Offset(&A, this, 0.1 + ConvexOffset, 0.1 + ConcaveOffset);
    TBoolOpsOffset2D(&Offset).Execute(&B, 0, 1);
  }
  TQGS_Slice* Last = &B;
  if (SmoothIterations > 0) {
    A.Clear();
    TQGS_SingleSliceRefinement(&B, false, &A, false, 0.5f).Calculate();
    // The closing point repeats the first: the distinct points are smoothed
    // cyclically and the contour is closed again, so it stays a closed outline.
    for (std::int32_t c = 0; c < A.GetContourCount(); ++c) {
      TQGS_SlicePolyline* Poly = A.GetContour(c);
      const bool Closed = Poly->count > 1 && A.GetContourPoint(Poly, 0)->x == A.GetContourPoint(Poly, Poly->count - 1)->x &&
                          A.GetContourPoint(Poly, 0)->y == A.GetContourPoint(Poly, Poly->count - 1)->y;
      // The repeated closing point is left out, as it would otherwise act as its own neighbour and
      // count twice in the average.
      const std::int32_t n = Closed ? Poly->count - 1 : Poly->count;
      if (n < 3) continue;
      std::vector<TQGS_SlicePoint> P(static_cast<std::size_t>(n));
      for (std::int32_t i = 0; i < n; ++i) P[static_cast<std::size_t>(i)] = *A.GetContourPoint(Poly, i);
      std::vector<TQGS_SlicePoint> Q = P;
      // Each pass reads P and writes Q, so a point never sees neighbours already smoothed in the
      // same pass. Neighbours at 0 pull a point at 4 down to 2. After the swap the latest result
      // is in P again.
      for (std::int32_t it = 0; it < SmoothIterations; ++it) {
        for (std::int32_t i = 0; i < n; ++i) {
          const TQGS_SlicePoint& Pr = P[static_cast<std::size_t>((i + n - 1) % n)];
          const TQGS_SlicePoint& Nx = P[static_cast<std::size_t>((i + 1) % n)];
          const TQGS_SlicePoint& Me = P[static_cast<std::size_t>(i)];
          Q[static_cast<std::size_t>(i)].x = 0.25f * Pr.x + 0.5f * Me.x + 0.25f * Nx.x;
          Q[static_cast<std::size_t>(i)].y = 0.25f * Pr.y + 0.5f * Me.y + 0.25f * Nx.y;
        }
        std::swap(P, Q);
      }
      // For a closed contour the last index equals n and wraps to 0, so the closing point receives
      // exactly the coordinates of the first.
      for (std::int32_t i = 0; i < Poly->count; ++i) {
        const TQGS_SlicePoint& S = P[static_cast<std::size_t>(i % n)];
        A.GetContourPoint(Poly, i)->x = S.x;
        A.GetContourPoint(Poly, i)->y = S.y;
      }
    }
    Last = &A;
  }
  TQGS_SingleSlicePointReduction(Last, false, Target, false, static_cast<float>(Tolerance)).Calculate();
}

// Moves nodes that lie outside the outline shrunken by 0.05 to the nearest place on it; nodes
// inside stay where they are. If the shrunken outline has no segments, the mesh is left unchanged.
void TCluster::SnapMeshToOutline(TQGM_VirtualMesh* Mesh) {
  LUM_ASSERT(Mesh != nullptr, kModule);
  TQGS_Slice Layer;
  OffsetContours(&Layer, 0.05, 0.05, 0.01, 0);
  const float Low = Outbox.Lower[2];
  // The layer's points, kept alive for the segment records of the tree.
  std::vector<TVector3f> Points;
  // Indices rather than pointers, because Points still grows here and may move its elements.
  std::vector<std::pair<std::int32_t, std::int32_t>> Pairs;
  for (std::int32_t c = 0; c < Layer.GetContourCount(); ++c) {
    const TQGS_SlicePolyline* Poly = Layer.GetContour(c);
    for (std::int32_t i = 0; i < Poly->count; ++i) {
      const TQGS_SlicePoint* P = Layer.GetContourPoint(Poly, i);
      Points.push_back({P->x, P->y, Low});
      // Only points of the same contour are linked; the first point of a contour starts a new
      // chain.
      if (i > 0) Pairs.emplace_back(static_cast<std::int32_t>(Points.size()) - 2, static_cast<std::int32_t>(Points.size()) - 1);
    }
  }
  if (Pairs.empty()) return;
  TOutbox Box = Outbox;
  for (const TVector3f& P : Points)
    for (int k = 0; k < 3; ++k) {
      Box.Lower[k] = std::min(Box.Lower[k], P[k]);
      Box.Upper[k] = std::max(Box.Upper[k], P[k]);
    }
  // The margin gives the box some thickness even where it is flat and keeps the outline points off
  // its border.
  for (int k = 0; k < 3; ++k) {
    Box.Lower[k] -= 1e-3f;
    Box.Upper[k] += 1e-3f;
  }
  TQuadTree Tree(4, {Box.Lower[0], Box.Lower[1], Box.Lower[2]}, {Box.Upper[0], Box.Upper[1], Box.Upper[2]});
  std::vector<TLocalizationSegment> Segments;
  // The tree is given pointers to the elements, so the vector must not reallocate while it is
  // filled.
  Segments.reserve(Pairs.size());
  for (const auto& [a, b] : Pairs) {
    Segments.push_back({&Points[static_cast<std::size_t>(a)], &Points[static_cast<std::size_t>(b)]});
    Tree.AddSegment(&Segments.back());
  }
  const TInsideTest Inside(Layer);
  for (std::int32_t i = 0; i < Mesh->GetNodeCount(); ++i) {
    TQGM_Node* N = Mesh->GetNode(i);
    if (Inside.Inside(N->x, N->y)) continue;
    // The segments lie at height Low, and so does the query point; the nearest segment is thus
    // chosen by xy distance alone, whatever the node's height.
    const TLocalizationSegment* S = Tree.NearestSegment({N->x, N->y, Low});
    if (S == nullptr) continue;
    TVector3f Closest;
    TLocalization::PointSegmentDistance({N->x, N->y, 0.0f}, {(*S->A)[0], (*S->A)[1], 0.0f},
                                        {(*S->B)[0], (*S->B)[1], 0.0f}, Closest);
    // Starts from the node's own height, which also remains its height when there is no _tree to
    // cast the vertical ray into.
    TVector3f Hit = {Closest[0], Closest[1], N->z};
    TVector3f Normal;
    if (_tree != nullptr) _tree->CastRay(Hit, Normal, {0, 0, 1}, Hit, 0);
    N->x = Hit[0];
    N->y = Hit[1];
    N->z = Hit[2];
  }
}

namespace {
// The highest of the faces below Q that the vertical line meets, else the
// platform below Q.
template <typename TFaces>
TVector3f LowestSupport(const TVector3f& Q, const TFaces& Faces, std::int32_t Count) {
  TVector3f Result = {Q[0], Q[1], 0.0f};
  // Starts with the distance to the platform, so a face has to be nearer than z = 0 to win. For Q
  // at height 10 and hits at 12, 3 and 7, the first is skipped as above Q, 3 is taken at distance
  // 7, and 7 replaces it at distance 3.
  double Best = std::fabs(double(Q[2]));
  for (std::int32_t i = 0; i < Count; ++i) {
    const TQGM_Face* F = Faces(i);
    TVector3f Hit;
    double W0 = 0, W1 = 0;
    if (!QGM_IntersectRayFace(F, Q, {0, 0, 1}, Hit, W0, W1)) continue;
    // The small negative tolerance accepts hits on an edge between two faces, which rounding could
    // otherwise place outside both.
    if (W0 < -1e-4 || W1 < -1e-4 || 1.0 - W0 - W1 < -1e-4) continue;
    if (!(Hit[2] < Q[2])) continue;
    const double D = double(Q[2]) - Hit[2];
    if (D < Best) {
      Best = D;
      Result = Hit;
    }
  }
  return Result;
}
}  // namespace

void TCluster::DropPointToPart(TVector3f& Result, const TVector3f& Point, TTree* ModelTree, TFastPointerList* Scratch) {
  LUM_ASSERT(ModelTree != nullptr && Scratch != nullptr, kModule);
  // Starting slightly lower keeps a face at the point's own height from being taken as its
  // support: from z = 5 the search starts at 4.995, and a face at 5 is no longer below it.
  const TVector3f Q = {Point[0], Point[1], Point[2] - 0.005f};
  Scratch->Clear();
  ModelTree->CollectFacesAlongLine(Q, {0, 0, 1}, Scratch);
  Result = LowestSupport(
      Q, [&](std::int32_t i) { return static_cast<const TQGM_Face*>(Scratch->GetItem(i)); }, Scratch->Count());
}

// Does the same as the tree variant but takes its candidates from the grid. Scratch is overwritten
// on each call and can be reused to save allocations.
void TCluster::DropPointToPart(TVector3f& Result, const TVector3f& Point, const TVerticalFaceIndex& Below,
                               std::vector<TQGM_Face*>& Scratch) {
  const TVector3f Q = {Point[0], Point[1], Point[2] - 0.005f};
  Below.Collect(Q[0], Q[1], Scratch);
  Result = LowestSupport(
      Q, [&](std::int32_t i) { return Scratch[static_cast<std::size_t>(i)]; }, static_cast<std::int32_t>(Scratch.size()));
}

// Builds the face grid for this one call; for several clusters the overload that takes a ready
// index avoids repeating that work.
double TCluster::CalculateSupportVolume(TTree* ModelTree, TQGM_VirtualMesh* Collector, const TCancelQuery& Cancel) {
  LUM_ASSERT(ModelTree != nullptr, kModule);
  return CalculateSupportVolume(TVerticalFaceIndex(*ModelTree), Collector, Cancel);
}

double TCluster::CalculateSupportVolume(const TVerticalFaceIndex& Below, TQGM_VirtualMesh* Collector,
                                        const TCancelQuery& Cancel) {
  auto Solid = std::make_unique<TQGM_BasicMesh>();
  std::map<std::int32_t, TQGM_Node*> Nodes;
  std::map<std::int32_t, TQGM_Edge*> Edges;
  for (std::int32_t i = 0; i < FaceCount(); ++i) {
    const TQGM_Face* F = GetFace(i);
    const TQGM_FaceNodes C = QGM_GetFaceNodes(F);
    TQGM_Node* Copies[3];
    for (int k = 0; k < 3; ++k) {
      // Keyed by the node's tag, so that neighbouring faces share their copied nodes. The tags
      // must be distinct within the cluster, or separate nodes would be merged.
      TQGM_Node*& N = Nodes[C[static_cast<std::size_t>(k)]->tag];
      if (N == nullptr) {
        N = Solid->AddNode();
        N->x = C[static_cast<std::size_t>(k)]->x;
        N->y = C[static_cast<std::size_t>(k)]->y;
        N->z = C[static_cast<std::size_t>(k)]->z;
      }
      Copies[k] = N;
    }
    TQGM_Edge* E[3];
    for (int k = 0; k < 3; ++k) {
      TQGM_Edge*& Copy = Edges[QGM_GetFaceEdge(F, k)->index];
      // The first face to use an edge creates the copy and its neighbour reuses it, which keeps
      // the copied surface connected.
      if (Copy == nullptr) Copy = Solid->AddEdge(Copies[k], Copies[(k + 1) % 3]);
      E[k] = Copy;
    }
    // The edges are passed in reverse order compared with the source face.
    Solid->AddFace(E[0], E[2], E[1]);
    if (Cancel && Cancel()) throw ECalculationTerminated();
  }
  {
    auto Advanced = TQGM_Mesh_Advanced::CreateFromBasicMesh(Solid.get(), false);
    // Refinement has to precede the projection, because nodes added afterwards would upset the
    // split into halves that the drop loop relies on.
    TMeshRefiner(Advanced.get()).Refine(5.0f, nullptr);
  }
  SnapMeshToOutline(Solid.get());
  TMeshProjecter::ProjectOntoMesh(Solid.get(), {0, 0, 0});
  std::vector<TQGM_Face*> Scratch;
  const std::int32_t Count = Solid->GetNodeCount();
  // Expects the projection to have appended one node for each existing one: with 200 nodes, 0 to
  // 99 stay as the upper surface and 100 to 199 are dropped.
  for (std::int32_t i = Count / 2; i < Count; ++i) {
    TQGM_Node* N = Solid->GetNode(i);
    TVector3f Dropped;
    DropPointToPart(Dropped, QGM_NodePosition(N), Below, Scratch);
    N->x = Dropped[0];
    N->y = Dropped[1];
    N->z = Dropped[2];
  }
  float Volume = 0, Area = 0;
  Solid->CalcVolumeAndArea(Volume, Area);
  // The solid is handed over only when finished, so a cancellation while copying faces leaves
  // Collector untouched by this cluster.
  if (Collector != nullptr) Collector->AddMesh(Solid.get(), nullptr, false, false);
  return static_cast<double>(Volume);
}

// Sums the volumes over the clusters with one shared face index. Cancelling throws and loses the
// sum, but solids of clusters already finished remain in Collector.
double TClusterAnalyzer::CalculateSupportVolume(TTree* ModelTree, TQGM_VirtualMesh* Collector,
                                                TProgressHandler* Progress, const TCancelQuery& Cancel) {
  LUM_ASSERT(ModelTree != nullptr, kModule);
  double Sum = 0;
  const std::int32_t Count = ClusterCount();
  if (Count == 0) return 0;
  const TVerticalFaceIndex Below(*ModelTree);
  for (std::int32_t i = 0; i < Count; ++i) {
    // Reports the share done before the cluster starts: three clusters give 0, 33 and 66, and 100
    // is not reported here.
    if (Progress != nullptr) Progress->SetProgress(i * 100 / Count, "");
    if (Cancel && Cancel()) throw ECalculationTerminated();
    Sum += GetCluster(i)->CalculateSupportVolume(Below, Collector, Cancel);
  }
  return Sum;
}
