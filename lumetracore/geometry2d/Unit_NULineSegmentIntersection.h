// Exact sweep-line segment intersection on a TNUGraphContainer: makes the
// lines of an exact planar graph non-crossing before it is triangulated.
// Predicates decide on the double approximations when they are more than
// 2.0 apart and on the rationals of the universe otherwise; crossing points
// are reduced rationals.
//
// Use: construct on the graph's universe, SetGraph(graph) (the graph must
// keep line data), FindIntersections, ApplyIntersections. Afterwards no two
// lines cross inside both, no point lies inside a line and every crossing
// point exists once; pieces carry the tags of the lines they came from.
// Subclasses may override the hooks LineWillBeSplit, LinePieceAdded and
// IntersectionPointTag (the tag of the graph point made for a crossing of
// two lines; -1 here).
// Cost O((n + k) log n) predicate calls for n lines with k crossings.
// Thread safety: none; the object, its graph and its universe share a thread.
#pragma once

#include "Unit_LineSegmentIntersectionImpl.h"
#include "Unit_NUGraphContainer.h"
#include "Unit_NULSI_EventListNodeHeap.h"

struct TNULineSegmentIntersectionTraits {
  using TGraph = TNUGraphContainer;
  using TCoord = TNUCoordType;
  using TEvent = TNULSIEvent;
  using TEventHeap = TNULSIEventHeap;
  using TEventListNode = TNULSIEventListNode;
  using TEventListNodeHeap = TNULSIeventListNodeHeap;
};

class TNULineSegmentIntersection : public TLineSegmentIntersectionImpl<TNULineSegmentIntersectionTraits> {
 public:
  explicit TNULineSegmentIntersection(TNumberUniverse64& universe);
  ~TNULineSegmentIntersection() override;

  std::int32_t CompareCoord(const TNUCoordType& a, const TNUCoordType& b) override;
  std::int32_t PointLineSide(const TNUCoordType& x, const TNUCoordType& y, std::int32_t line) override;
  void Reset() override;

 protected:
  void TestIntersection(TStatusNode a, TStatusNode b) override;
  void ReleaseEventCoords(TNULSIEvent* e) override;
  virtual std::int32_t IntersectionPointTag(std::int32_t lineA, std::int32_t lineB);

 private:
  // 0 < n / d < 1 strictly.
  bool InOpenUnitInterval(const TNumberUniverseQ& n, const TNumberUniverseQ& d);
  void SubReduced(TNumberUniverseQ& r, const TNumberUniverseQ& a, const TNumberUniverseQ& b);
  void CrossReduced(TNumberUniverseQ& r, const TNumberUniverseQ& a, const TNumberUniverseQ& b,
                    const TNumberUniverseQ& c, const TNumberUniverseQ& d);

  TNumberUniverse64& fUniverse;
  // Scratch rationals, reused by every predicate and crossing.
  TNumberUniverseQ fDAx, fDAy, fDBx, fDBy, fDen, fS0, fS1, fNum, fT, fM1, fM2, fX, fY;
};
