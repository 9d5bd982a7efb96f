// TBoolOps: chains the lines of an intersected contour graph whose windings
// straddle two thresholds into closed, oriented contours. A line belongs to
// the result's boundary when one side has winding >= B (inside) and the other
// <= A (outside); it is travelled with the inside on its left, so outer
// contours run counter-clockwise and holes clockwise (y up). Where several
// kept lines leave a point, NextLine prefers the one whose windings lie
// nearest the thresholds; on ties the highest line id, which splits contours
// that touch at a point into separate loops.
// Input: a graph (not owned) split by TLineSegIntxn with windings.
// Output: contours as cyclic lists of links (start point, line), valid until
//   the next Execute or destruction.
// Also here, shared by TBoolOpsSlice and TBoolOpsOffset2D: the cutting of
// long segments into graph lines and the writing of the result contours.
// Cost: linear in the graph's lines. Thread safety: none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_GraphContainer.h"
#include "Unit_Object.h"
#include "Unit_QGS_SliceFile.h"

struct TBoolOpsLineLink {
  TGraphLine* Line;
  TBoolOpsLineLink* Next;
};

struct TBoolOpsContourLink {
  TGraphPt* StartPoint;  // where the line is entered
  TGraphLine* Line;
  TBoolOpsContourLink* Prev;
  TBoolOpsContourLink* Next;
};

class TBoolOps : public TObject {
 public:
  explicit TBoolOps(TGraphContainer* graph) : _graph(graph) {}

  // Builds the contours for outsideMax A < insideMin B.
  void Execute(std::int32_t outsideMax, std::int32_t insideMin);
  // 0 <= index < ContourCount (assertion).
  TBoolOpsContourLink* GetContour(std::int32_t index) const;
  std::int32_t ContourCount() const { return static_cast<std::int32_t>(_contours.size()); }

 private:
  TGraphLine* NextLine(const TGraphPt* at, std::int32_t outsideMax, std::int32_t insideMin) const;

  TGraphContainer* _graph;
  std::vector<std::uint8_t> _lineStates;  // 0 not kept, 1 kept, 2 used
  std::vector<TBoolOpsLineLink> _lineLinks;
  std::vector<TBoolOpsLineLink*> _pointLists;
  std::vector<TBoolOpsContourLink> _contourLinks;
  std::vector<TBoolOpsContourLink*> _contours;
};

// Longest graph line per axis, in grid units.
constexpr std::int64_t kBoolOpsMaxSegment = std::int64_t{1} << 20;

// The point that the boolean and the offset loaders snap to the grid.
struct TBoolOpsGridPoint {
  std::int64_t x;
  std::int64_t y;
};

// Joins graph points a and b (grid coordinates ga, gb; no line when a = b):
// one line, or pieces of at most kBoolOpsMaxSegment grid units per axis whose
// intermediate points pieceAt(j, h) gives for j = 1 .. h. Lines run a to b,
// or b to a when reversed.
template <class PieceAt>
void AddCutSegment(TGraphContainer& graph, std::uint32_t a, std::uint32_t b, const TBoolOpsGridPoint& ga,
                   const TBoolOpsGridPoint& gb, bool reversed, std::int32_t tag, PieceAt pieceAt) {
  if (a == b) return;
  std::uint32_t id = 0;
  const std::int64_t l = std::max(std::llabs(gb.x - ga.x), std::llabs(gb.y - ga.y));
  if (l <= kBoolOpsMaxSegment) {
    if (reversed)
      graph.AddLineTagged(id, b, a, tag);
    else
      graph.AddLineTagged(id, a, b, tag);
    return;
  }
  const std::int64_t h = l / kBoolOpsMaxSegment;
  std::uint32_t prev = a;
  for (std::int64_t j = 1; j <= h + 1; ++j) {
    std::uint32_t cur = b;
    if (j <= h) {
      const TBoolOpsGridPoint g = pieceAt(j, h);
      graph.AddPoint(cur, GraphInteger(g.x), GraphInteger(g.y), -1);
    }
    if (cur != prev) {
      if (reversed)
        graph.AddLineTagged(id, cur, prev, tag);
      else
        graph.AddLineTagged(id, prev, cur, tag);
    }
    prev = cur;
  }
}

// Adds a polygon of n vertices, gridAt(i) giving vertex i on the grid:
// its points (equal ones merge through the point tree), a cut segment from
// each vertex to the next, and one from the last back to the first unless
// they are the same point. pieceAt(ia, ib, j, h) gives the intermediate
// point j of h on the segment from vertex ia to vertex ib.
template <class GridAt, class PieceAt>
void AddGraphPolygon(TGraphContainer& graph, std::int64_t n, GridAt gridAt, bool reversed, std::int32_t tag,
                     PieceAt pieceAt) {
  if (n <= 0) return;
  const auto addPoint = [&](const TBoolOpsGridPoint& g) {
    std::uint32_t id = 0;
    graph.AddPoint(id, GraphInteger(g.x), GraphInteger(g.y), -1);
    return id;
  };
  const auto join = [&](std::int64_t ia, const TBoolOpsGridPoint& a, std::uint32_t ida, std::int64_t ib,
                        const TBoolOpsGridPoint& b, std::uint32_t idb) {
    AddCutSegment(graph, ida, idb, a, b, reversed, tag,
                  [&](std::int64_t j, std::int64_t h) { return pieceAt(ia, ib, j, h); });
  };
  const TBoolOpsGridPoint first = gridAt(0);
  const std::uint32_t firstId = addPoint(first);
  TBoolOpsGridPoint prev = first;
  std::uint32_t prevId = firstId;
  for (std::int64_t i = 1; i < n; ++i) {
    const TBoolOpsGridPoint g = gridAt(i);
    const std::uint32_t id = addPoint(g);
    join(i - 1, prev, prevId, i, g, id);
    prev = g;
    prevId = id;
  }
  if (prevId != firstId) join(n - 1, prev, prevId, 0, first, firstId);
}

// The point at fraction j / (h + 1) from a to b, in double precision.
inline double CutPieceAt(double a, double b, std::int64_t j, std::int64_t h) {
  const double s = static_cast<double>(h + 1);
  return a * (static_cast<double>(h + 1 - j) / s) + b * (static_cast<double>(j) / s);
}

// A graph coordinate in slice units: (whole + numerator / denominator) x
// resolution, in double, stored as single.
float GraphNumberToSlice(const TGraphNumber& n, double resolution);

// Appends the contours of ops to target, each explicitly closed (its first
// point repeated). A contour is appended only when complete: a link without
// a successor raises E("Illegal contour."), a walk longer than the graph's
// line count E("Contour sub loop detected"); the target then holds exactly
// the contours written before.
template <class E>
void WriteBoolOpsContours(const TBoolOps& ops, const TGraphContainer& graph, double resolution, TQGS_Slice* target) {
  LUM_ASSERT(target != nullptr, "Unit_BoolOps");
  std::vector<float> xy;
  for (std::int32_t i = 0; i < ops.ContourCount(); ++i) {
    const TBoolOpsContourLink* first = ops.GetContour(i);
    LUM_ASSERT(first != nullptr, "Unit_BoolOps");
    xy.clear();
    std::uint32_t steps = 1;
    const TBoolOpsContourLink* link = first;
    for (;;) {
      LUM_ASSERT(link->StartPoint != nullptr, "Unit_BoolOps");
      xy.push_back(GraphNumberToSlice(link->StartPoint->X, resolution));
      xy.push_back(GraphNumberToSlice(link->StartPoint->Y, resolution));
      link = link->Next;
      if (link == nullptr) throw E("Illegal contour.");
      if (link == first) break;
      if (++steps > graph.LineCount()) throw E("Contour sub loop detected");
    }
    TQGS_SlicePolyline* contour = target->AddContour();
    LUM_ASSERT(contour != nullptr, "Unit_BoolOps");
    for (std::size_t k = 0; k < xy.size(); k += 2) target->AddPoint(contour, xy[k], xy[k + 1], nullptr);
    target->AddPoint(contour, xy[0], xy[1], nullptr);
  }
}

// Splits the graph's lines at their crossings and gives every piece its
// windings (deltas valid, point tree off).
void IntersectWithWindings(TGraphContainer& graph);

// The same, keeping only the pieces with windings <= A on one side and >= B
// on the other (TLineSegIntxn's boundary mode): TBoolOps then builds the same
// contours as after IntersectWithWindings, with memory for the input and the
// result only.
void IntersectKeepingBoundary(TGraphContainer& graph, std::int32_t outsideMax, std::int32_t insideMin);

// The common tail of both loaders: intersect, classify with A, B and write
// the contours.
template <class E>
void IntersectClassifyWrite(TGraphContainer& graph, double resolution, TQGS_Slice* target, std::int32_t outsideMax,
                            std::int32_t insideMin) {
  IntersectKeepingBoundary(graph, outsideMax, insideMin);
  TBoolOps ops(&graph);
  ops.Execute(outsideMax, insideMin);
  WriteBoolOpsContours<E>(ops, graph, resolution, target);
}
