// Double-precision Seidel triangulation: the predicates with the graph's
// epsilon.
#include "Unit_DSeidelTria.h"

#include <cmath>

std::int32_t TDSeidelTria::CompareCoord(const double& a, const double& b) {
  if (std::fabs(a - b) < TDGraphContainer::kEpsilon) return 0;
  return a < b ? -1 : 1;
}

std::int32_t TDSeidelTria::PointLineSide(const TDGraphPoint& q, const TPlanarGraphLine* line) {
  const TDGraphLineData& d = LineData(line);
  // Positive when q lies left of the direction PMin to PMax: with PMin (0,0), Dx 2, Dy 0 and q
  // (1,1) the product is 2, giving 1.
  const double side = (q.Y - d.PMin->Y) * d.Dx - (q.X - d.PMin->X) * d.Dy;
  if (std::fabs(side) < TDGraphContainer::kEpsilon) return 0;
  return side > 0 ? 1 : -1;
}
