// Exact Seidel triangulation: the filtered predicates.
#include "Unit_NUSeidelTria.h"

#include <cmath>

namespace {
constexpr const char* kUnit = "Unit_NUSeidelTria";
}

TNUSeidelTria::TNUSeidelTria(TNumberUniverse64& universe) : fUniverse(universe) {
  for (TNumberUniverseQ* q : {&fDiffA, &fDiffB, &fProductA, &fProductB}) fUniverse.InitQ(*q);
}

TNUSeidelTria::~TNUSeidelTria() {
  for (TNumberUniverseQ* q : {&fDiffA, &fDiffB, &fProductA, &fProductB}) fUniverse.ReleaseQ(*q);
}

void TNUSeidelTria::SetGraph(TNUGraphContainer* graph) {
  LUM_ASSERT(graph == nullptr || &graph->Universe() == &fUniverse, kUnit);
  TSeidelTriaImpl::SetGraph(graph);
}

// Delegates to the shared filtered comparison, so the sweep order of points rests on exact values
// wherever the approximations are too close.
std::int32_t TNUSeidelTria::CompareCoord(const TNUCoordType& a, const TNUCoordType& b) {
  return CompareNUCoord(fUniverse, a, b);
}

// Gives the sign of the cross product of PMin to PMax and PMin to q: 1 on the left, -1 on the
// right, 0 on the line.
std::int32_t TNUSeidelTria::PointLineSide(const TNUGraphPoint& q, const TPlanarGraphLine* line) {
  const TNUGraphLineData& d = LineData(line);
  const TNUGraphPoint& p1 = *d.PMin;
  const TNUGraphPoint& p2 = *d.PMax;
  const double side = (p2.X.approx - p1.X.approx) * (q.Y.approx - p1.Y.approx) -
                      (p2.Y.approx - p1.Y.approx) * (q.X.approx - p1.X.approx);
  // With PMin (0,0), PMax (4,0) and q (1,1) side is 4, so 1 returns here; q (1,0) gives 0 and
  // needs the rationals.
  if (std::fabs(side) > 2.0) return side > 0 ? 1 : -1;
  fUniverse.SubQ(fDiffA, p2.X.exact, p1.X.exact);
  fUniverse.SubQ(fDiffB, q.Y.exact, p1.Y.exact);
  // Must be finished before fDiffA and fDiffB are overwritten for the second product.
  fUniverse.MulQ(fProductA, fDiffA, fDiffB);
  fUniverse.SubQ(fDiffA, p2.Y.exact, p1.Y.exact);
  fUniverse.SubQ(fDiffB, q.X.exact, p1.X.exact);
  fUniverse.MulQ(fProductB, fDiffA, fDiffB);
  // Comparing the two products gives the sign of their difference without a further subtraction.
  return fUniverse.CompareQ(fProductA, fProductB);
}
