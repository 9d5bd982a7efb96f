/*
 * Decides on which side of a graph line a point lies, and orders graph numbers, in exact integer
 * arithmetic. The side test settles all-integer points with at most one pair of 64-bit products; a
 * point with a fraction goes through the same cases by scaled differences and number comparisons.
 * Intermediate fractions live in records on the stack, so no graph store is touched. The line's
 * delta must be computed before the test.
 */
#include "Unit_GraphUtils.h"

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_GraphUtils";

std::int32_t Sign(std::int64_t v) { return (v > 0) - (v < 0); }

// (c - base) x delta exactly, as a number of the graph's kind; the fraction
// record of a fractional result is written to scratch.
TGraphNumber ScaledDifference(const TGraphNumber& c, std::int64_t base, std::int64_t delta, TGraphFraction& scratch) {
  if (c.Kind == ntInteger) return GraphInteger((c.Value - base) * delta);
  const TGraphFraction* f = c.Fraction;
  LUM_ASSERT(f != nullptr && f->Numerator >= 1 && f->Numerator < f->Denominator, kModule);
  const std::int64_t whole = (f->Whole - base) * delta;
  const std::int64_t t = delta * f->Numerator;
  LUM_ASSERT(delta < 0 || t >= 0, kModule);
  const std::int64_t q = t / f->Denominator;
  const std::int64_t r = t % f->Denominator;
  // C++ division truncates toward zero, so r takes the sign of delta. A negative r borrows one
  // from the whole to keep the numerator positive: for c = 3 + 1/4, base 5 and delta -3, whole is
  // 6, q is 0 and r is -3, which becomes 5 + 1/4.
  if (r == 0) return GraphInteger(whole + q);
  if (r > 0) {
    scratch = TGraphFraction{whole + q, r, f->Denominator};
  } else {
    scratch = TGraphFraction{whole + q - 1, r + f->Denominator, f->Denominator};
  }
  return GraphFractionNumber(&scratch);
}
}  // namespace

std::int32_t CompareGraphNumbersSlow(const TGraphNumber& a, const TGraphNumber& b) {
  CheckGraphNumber(a, kModule);
  CheckGraphNumber(b, kModule);
  if (a.Kind == ntInteger && b.Kind == ntInteger) return (a.Value > b.Value) - (a.Value < b.Value);
  // A proper fraction lies strictly between Whole and Whole + 1, so it never equals an integer and
  // the wholes alone decide: 3 + 1/2 is below 4 but above 3.
  if (b.Kind == ntInteger) return a.Fraction->Whole < b.Value ? -1 : 1;
  if (a.Kind == ntInteger) return b.Fraction->Whole < a.Value ? 1 : -1;
  const TGraphFraction& fa = *a.Fraction;
  const TGraphFraction& fb = *b.Fraction;
  if (fa.Whole != fb.Whole) return fa.Whole < fb.Whole ? -1 : 1;
  using u128 = unsigned __int128;
  // Denominators reach 2^42, so a cross product can need 84 bits.
  const u128 l = static_cast<u128>(static_cast<std::uint64_t>(fa.Numerator)) * static_cast<std::uint64_t>(fb.Denominator);
  const u128 r = static_cast<u128>(static_cast<std::uint64_t>(fb.Numerator)) * static_cast<std::uint64_t>(fa.Denominator);
  return (l > r) - (l < r);
}

std::int32_t PointSideOfLine(const TGraphNumber& x, const TGraphNumber& y, const TGraphLine* line) {
  LUM_ASSERT(line != nullptr && line->DeltaValid, kModule);
  const TGraphPt* p0 = line->P0;
  const TGraphPt* p1 = line->P1;
  LUM_ASSERT(p0->X.Kind == ntInteger && p0->Y.Kind == ntInteger, kModule);
  LUM_ASSERT(p1->X.Kind == ntInteger && p1->Y.Kind == ntInteger, kModule);
  const std::int64_t x0 = p0->X.Value, y0 = p0->Y.Value;
  const std::int64_t dx = line->Dx, dy = line->Dy;
  LUM_ASSERT(CompareGraphNumbers(x, p0->X) >= 0, kModule);

  if (x.Kind == ntInteger && y.Kind == ntInteger) {
    // Every coordinate is an integer: one pair of 64-bit products.
    if (dx != 0 && dy != 0) {
      // Up to p1.x the line stays between its end points' y values, so a point above or below that
      // band needs no products. Beyond p1.x the band says nothing.
      if (x.Value <= p1->X.Value) {
        const std::int64_t hi = dy > 0 ? p1->Y.Value : y0;
        const std::int64_t lo = dy > 0 ? y0 : p1->Y.Value;
        if (y.Value > hi) return 1;
        if (y.Value < lo) return -1;
      }
      // P0 is the smaller point, so dx is positive here and the comparison keeps its direction.
      // For the line (0,0) to (4,2), point (2,2) gives 8 against 4, hence +1, and (2,1) gives 4
      // against 4, hence 0.
      const std::int64_t a = (y.Value - y0) * dx;
      const std::int64_t b = (x.Value - x0) * dy;
      return (a > b) - (a < b);
    }
    if (dx != 0) return Sign(y.Value - y0);
    LUM_ASSERT(dy != 0, kModule);
    // A vertical line runs upward from P0, so a larger x is on its right and gives -1.
    return Sign(x0 - x.Value);
  }

  if (CompareGraphCoordinates(x, y, p0->X, p0->Y) == 0 || CompareGraphCoordinates(x, y, p1->X, p1->Y) == 0)
    return 0;
  if (dx != 0 && dy != 0) {
    if (CompareGraphNumbers(x, p1->X) <= 0) {
      const TGraphNumber& hi = dy > 0 ? p1->Y : p0->Y;
      const TGraphNumber& lo = dy > 0 ? p0->Y : p1->Y;
      if (CompareGraphNumbers(y, hi) > 0) return 1;
      if (CompareGraphNumbers(y, lo) < 0) return -1;
    }
    // The scaled numbers may point into these records, which must therefore outlive the
    // comparison.
    TGraphFraction sa, sb;
    const TGraphNumber a = ScaledDifference(y, y0, dx, sa);
    const TGraphNumber b = ScaledDifference(x, x0, dy, sb);
    return CompareGraphNumbers(a, b);
  }
  if (dx != 0) return CompareGraphNumbers(y, p0->Y);
  LUM_ASSERT(dy != 0, kModule);
  return CompareGraphNumbers(p0->X, x);
}
