// Exact Seidel triangulation of a TNUGraphContainer (see
// Unit_SeidelTriaImpl.h for what it computes). Coordinates compare, and
// points are tested against lines, on the double approximations when those
// decide by more than 2.0 and on the rationals of the universe otherwise.
//
// Use: TNUSeidelTria tria(universe); tria.SetGraph(&graph) (a graph with
// line data on the same universe, lines made non-crossing by
// TNULineSegmentIntersection where they may cross);
// tria.SetRandomized(false) for the insertion in ascending line index,
// which gives the same lines and triangles on every run; tria.Triangulate();
// then read the graph's triangles.
// The universe must outlive the triangulator.
// Thread safety: none; the triangulator, its graph and its universe share a
// thread. Triangulators on different threads are independent.
#pragma once

#include "Unit_NUGraphContainer.h"
#include "Unit_NUST_NodeHeap.h"
#include "Unit_NUST_TrapHeap.h"
#include "Unit_SeidelTriaImpl.h"

struct TNUSeidelTriaTraits {
  using TGraph = TNUGraphContainer;
  using TNodeHeap = TNUSTriaNodeHeap;
  using TTrapHeap = TNUSTriaTrapHeap;
};

class TNUSeidelTria final : public TSeidelTriaImpl<TNUSeidelTriaTraits> {
 public:
  explicit TNUSeidelTria(TNumberUniverse64& universe);
  ~TNUSeidelTria() override;

  // The graph must live on this triangulator's universe.
  void SetGraph(TNUGraphContainer* graph);
  // Shuffled (true, the default) or ascending line index insertion.
  void SetRandomized(bool on) { SetRandomizedFlag(on); }

  std::int32_t CompareCoord(const TNUCoordType& a, const TNUCoordType& b) override;
  std::int32_t PointLineSide(const TNUGraphPoint& q, const TPlanarGraphLine* line) override;

 private:
  TNumberUniverse64& fUniverse;
  // Scratch rationals of PointLineSide.
  TNumberUniverseQ fDiffA, fDiffB, fProductA, fProductB;
};
