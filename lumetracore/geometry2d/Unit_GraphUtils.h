// Exact comparisons of the contour graph, without division and without
// tolerances.
// CompareGraphNumbers (a, b): -1, 0 or +1 for a < b, a = b, a > b; fraction
//   parts compare by unsigned 128-bit cross products.
// CompareGraphCoordinates (ax, ay, bx, by): x first, then y.
// PointSideOfLine (x, y, line): +1 when (x, y) lies left of the line directed
//   from p0 to p1 (above a non-vertical line), -1 right of it, 0 on its
//   supporting line. Requires a valid delta, integer end points and
//   x >= p0.x (assertions); the point may have fractional coordinates.
// Thread safety: pure functions.
#pragma once

#include <cstdint>

#include "Unit_Assert.h"
#include "Unit_GraphTypes.h"

std::int32_t CompareGraphNumbersSlow(const TGraphNumber& a, const TGraphNumber& b);

inline std::int32_t CompareGraphNumbers(const TGraphNumber& a, const TGraphNumber& b) {
  if (a.Kind == ntInteger && b.Kind == ntInteger) return (a.Value > b.Value) - (a.Value < b.Value);
  return CompareGraphNumbersSlow(a, b);
}

inline std::int32_t CompareGraphCoordinates(const TGraphNumber& ax, const TGraphNumber& ay, const TGraphNumber& bx,
                                            const TGraphNumber& by) {
  const std::int32_t c = CompareGraphNumbers(ax, bx);
  return c != 0 ? c : CompareGraphNumbers(ay, by);
}

std::int32_t PointSideOfLine(const TGraphNumber& x, const TGraphNumber& y, const TGraphLine* line);

// Checks a number's record: an integer, or a fraction record with a
// numerator and a denominator of at least 1 (assertion naming module).
inline void CheckGraphNumber(const TGraphNumber& n, const char* module) {
  if (n.Kind == ntInteger) return;
  LUM_ASSERT(n.Kind == ntFraction && n.Fraction != nullptr, module);
  LUM_ASSERT(n.Fraction->Numerator >= 1 && n.Fraction->Denominator >= 1, module);
}
