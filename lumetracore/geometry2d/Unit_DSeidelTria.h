// Double-precision Seidel triangulation of a TDGraphContainer (see
// Unit_SeidelTriaImpl.h for what it computes): the importers' polygon
// faces. Coordinates within the graph's epsilon (1e-9) compare equal; a
// point is on a line when the cross product (q - PMin) x (dx, dy) is within
// that epsilon. The insertion order is always shuffled on a fresh
// triangulator (SetGraph with a second graph switches it off).
//
// Use: TDSeidelTria tria; tria.SetGraph(&graph) (a graph with line data and
// no crossing lines); tria.Triangulate(); then read the graph's triangles.
// Thread safety: none; the triangulator and its graph share a thread.
// Triangulators on different threads are independent.
#pragma once

#include "Unit_DGraphContainer.h"
#include "Unit_DST_NodeHeap.h"
#include "Unit_DST_TrapHeap.h"
#include "Unit_SeidelTriaImpl.h"

struct TDSeidelTriaTraits {
  using TGraph = TDGraphContainer;
  using TNodeHeap = TDSTriaNodeHeap;
  using TTrapHeap = TDSTriaTrapHeap;
};

class TDSeidelTria final : public TSeidelTriaImpl<TDSeidelTriaTraits> {
 public:
  std::int32_t CompareCoord(const double& a, const double& b) override;
  std::int32_t PointLineSide(const TDGraphPoint& q, const TPlanarGraphLine* line) override;
};
