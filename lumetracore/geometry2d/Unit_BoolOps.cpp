/*
 * Selects the graph lines that separate low from high winding and threads them end to start into
 * rings. Execute files each kept line under the point where it is entered, then starts a walk at
 * each line still unused and asks NextLine for the continuation at the current end point. The line
 * states they share let a line join at most one walk. The intersection helpers prepare the graph
 * beforehand, and GraphNumberToSlice turns its points into output coordinates.
 */
#include "Unit_BoolOps.h"

#include "Unit_LineSegIntxn.h"

namespace {
constexpr const char* kModule = "Unit_BoolOps";

// A kept line is entered where its inside lies on the left of travel: from
// p0 when the left winding is the larger. (Its weight, left minus right
// winding plus the signs of pieces merged into it, may have the other sign.)
TGraphPt* StartOf(const TGraphLine* l) { return l->Windings.Left > l->Windings.Right ? l->P0 : l->P1; }
TGraphPt* EndOf(const TGraphLine* l) { return l->Windings.Left > l->Windings.Right ? l->P1 : l->P0; }
}  // namespace

void TBoolOps::Execute(std::int32_t outsideMax, std::int32_t insideMin) {
  _contours.clear();
  _contourLinks.clear();
  if (_graph == nullptr) return;
  LUM_ASSERT(outsideMax < insideMin, kModule);
  const std::uint32_t lineCount = _graph->LineCount();
  _lineStates.assign(lineCount, 0);
  // Both link tables get their full size before linking starts, because the lists and contours
  // hold pointers into them; growing them later would leave those pointers dangling.
  _lineLinks.assign(lineCount, TBoolOpsLineLink{nullptr, nullptr});
  _pointLists.assign(_graph->PointCount(), nullptr);
  _contourLinks.assign(lineCount, TBoolOpsContourLink{nullptr, nullptr, nullptr, nullptr});

  for (std::uint32_t id = 0; id < lineCount; ++id) {
    TGraphLine* l = _graph->GetLine(id);
    if (l == nullptr) continue;
    if (!GraphWindingsStraddle(l->Windings, outsideMax, insideMin)) continue;
    _lineStates[id] = 1;
    TGraphPt* start = StartOf(l);
    LUM_ASSERT(start != nullptr && start->Id < _pointLists.size(), kModule);
    // Pushing at the head while ids rise leaves each point's list in descending id order, which
    // gives NextLine its tie rule.
    _lineLinks[id] = TBoolOpsLineLink{l, _pointLists[start->Id]};
    _pointLists[start->Id] = &_lineLinks[id];
  }

  for (std::uint32_t id = 0; id < lineCount; ++id) {
    if (_lineStates[id] != 1) continue;
    TGraphLine* line = _graph->GetLine(id);
    TBoolOpsContourLink* first = &_contourLinks[id];
    *first = TBoolOpsContourLink{StartOf(line), line, nullptr, nullptr};
    TBoolOpsContourLink* last = first;
    std::uint32_t links = 1;
    const TGraphPt* end = EndOf(line);
    bool closed = false;
    for (;;) {
      // The starting line keeps state 1 during the walk, so NextLine can still return it; that is
      // how closure is detected.
      TGraphLine* next = NextLine(end, outsideMax, insideMin);
      if (next == nullptr) break;
      if (next == line) {
        closed = true;
        break;
      }
      if (links >= lineCount) break;
      TBoolOpsContourLink* link = &_contourLinks[next->Id];
      *link = TBoolOpsContourLink{StartOf(next), next, last, nullptr};
      last->Next = link;
      last = link;
      _lineStates[next->Id] = 2;
      ++links;
      end = EndOf(next);
    }
    _lineStates[id] = 2;
    // An open chain yields no contour, yet its lines stay at 2 and are not tried again.
    if (!closed) continue;
    first->Prev = last;
    last->Next = first;
    _contours.push_back(first);
  }

  // _contourLinks is kept, since _contours points into it.
  _lineStates = {};
  _lineLinks = {};
  _pointLists = {};
}

TBoolOpsContourLink* TBoolOps::GetContour(std::int32_t index) const {
  LUM_ASSERT(index >= 0 && index < ContourCount(), kModule);
  return _contours[static_cast<std::size_t>(index)];
}

TGraphLine* TBoolOps::NextLine(const TGraphPt* at, std::int32_t outsideMax, std::int32_t insideMin) const {
  TGraphLine* hiLine = nullptr;
  TGraphLine* loLine = nullptr;
  std::int32_t hiMin = 0, loMax = 0;
  for (const TBoolOpsLineLink* k = _pointLists[at->Id]; k; k = k->Next) {
    TGraphLine* l = k->Line;
    if (_lineStates[l->Id] != 1) continue;
    const std::int32_t hi = std::max(l->Windings.Left, l->Windings.Right);
    const std::int32_t lo = std::min(l->Windings.Left, l->Windings.Right);
    LUM_ASSERT(hi >= insideMin && lo <= outsideMax, kModule);
    if (hiLine == nullptr || hi < hiMin) {
      hiLine = l;
      hiMin = hi;
    }
    if (loLine == nullptr || lo > loMax) {
      loLine = l;
      loMax = lo;
    }
  }
  if (hiLine == nullptr) return nullptr;
  // Distances beyond the thresholds. With A = 0 and B = 1, lines with windings 3/0 and 2/-1 give
  // hiMin 2 and loMax 0, so dHi = 1, dLo = 0 and the 3/0 line is taken. Equal distances take
  // hiLine.
  const std::int64_t dHi = std::int64_t{hiMin} - insideMin;
  const std::int64_t dLo = std::int64_t{outsideMax} - loMax;
  LUM_ASSERT(dHi >= 0 && dLo >= 0, kModule);
  return dLo < dHi ? loLine : hiLine;
}

// A fraction with whole 3, numerator 1 and denominator 4 at resolution 0.5 gives 3.25 x 0.5 =
// 1.625.
float GraphNumberToSlice(const TGraphNumber& n, double resolution) {
  if (n.Kind == ntInteger) return static_cast<float>(static_cast<double>(n.Value) * resolution);
  LUM_ASSERT(n.Kind == ntFraction && n.Fraction != nullptr, kModule);
  const TGraphFraction& f = *n.Fraction;
  return static_cast<float>((static_cast<double>(f.Numerator) / static_cast<double>(f.Denominator) +
                             static_cast<double>(f.Whole)) *
                            resolution);
}

void IntersectWithWindings(TGraphContainer& graph) {
  LUM_ASSERT(!graph.PointTreeEnabled(), kModule);
  TLineSegIntxn intersection(&graph, true);
  intersection.ApplyIntersections();
}

void IntersectKeepingBoundary(TGraphContainer& graph, std::int32_t outsideMax, std::int32_t insideMin) {
  LUM_ASSERT(!graph.PointTreeEnabled(), kModule);
  TLineSegIntxn intersection(&graph, outsideMax, insideMin);
  intersection.ApplyIntersections();
}
