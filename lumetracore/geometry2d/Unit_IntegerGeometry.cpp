// Integer vector routines. Wrapping arithmetic is done on unsigned values
// and converted back (modular since C++20).
#include "Unit_IntegerGeometry.h"

#include <cmath>

#include "Unit_Assert.h"

namespace {

// Wraps modulo 2^32 without signed overflow; the result is exact when the true difference fits in
// 32 bits.
std::int32_t Sub32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The products may wrap, yet the result is exact when the true difference fits in 32 bits: 65536 *
// 65536 - 65536 * 65535 gives 0 - 4294901760, which wraps to 65536.
std::int32_t CrossTerm32(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  // a * b - c * d modulo 2^32
  const std::uint32_t ab = static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b);
  const std::uint32_t cd = static_cast<std::uint32_t>(c) * static_cast<std::uint32_t>(d);
  return static_cast<std::int32_t>(ab - cd);
}

// Converting to unsigned keeps the low 64 bits of the signed product, so a sum of such terms is
// right whenever its true value fits in 64 bits.
std::uint64_t Mul64(std::int64_t a, std::int64_t b) {
  return static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b);
}

std::int64_t CrossTerm64(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  return static_cast<std::int64_t>(Mul64(a, b) - Mul64(c, d));
}

// Square of a 32-bit value, exact in 64 bits (at most 2^62).
std::uint64_t Square(std::int32_t v) { return Mul64(v, v); }

}  // namespace

void GI2D_Subtract(TGI2D_Int32Vector& r, const TGI2D_Int32Vector& a, const TGI2D_Int32Vector& b) {
  r = {Sub32(a[0], b[0]), Sub32(a[1], b[1])};
}

float GI2D_Length(const TGI2D_Int32Vector& v) {
  // Two squares can add up to 2^63, which fits in the unsigned sum but not in a signed one.
  return static_cast<float>(std::sqrt(static_cast<double>(Square(v[0]) + Square(v[1]))));
}

float IntDistance2D(const TGI2D_Int32Vector& a, const TGI2D_Int32Vector& b) {
  TGI2D_Int32Vector d;
  // Each coordinate difference must fit in 32 bits, or it wraps and the length belongs to another
  // vector.
  GI2D_Subtract(d, a, b);
  return GI2D_Length(d);
}

void GI3D_Set(TInt32Vector& v, std::int32_t x, std::int32_t y, std::int32_t z) { v = {x, y, z}; }

void GI3D_Subtract(TInt32Vector& r, const TInt32Vector& a, const TInt32Vector& b) {
  r = {Sub32(a[0], b[0]), Sub32(a[1], b[1]), Sub32(a[2], b[2])};
}

std::int64_t GI3D_Dot(const TInt32Vector& a, const TInt32Vector& b) {
  // Three products can reach 3 * 2^62, beyond the signed range; the sum then wraps modulo 2^64.
  return static_cast<std::int64_t>(Mul64(a[0], b[0]) + Mul64(a[1], b[1]) + Mul64(a[2], b[2]));
}

std::int64_t GI3D_DotWide(const TInt64Vector& a, const TInt32Vector& b) {
  return static_cast<std::int64_t>(Mul64(a[0], b[0]) + Mul64(a[1], b[1]) + Mul64(a[2], b[2]));
}

double GI3D_Length(const TInt32Vector& v) {
  // The sum is at most 3 * 2^62 and fits in 64 unsigned bits; only the conversion to double and
  // the root round.
  return std::sqrt(static_cast<double>(Square(v[0]) + Square(v[1]) + Square(v[2])));
}

void GI3D_Cross(const TInt32Vector& a, const TInt32Vector& b, TInt64Vector& r) {
  // Each term is a difference of two products of at most 2^62: exact.
  const std::int64_t ax = a[0], ay = a[1], az = a[2];
  // The components are widened before multiplying, since a product of two 32-bit values would
  // overflow.
  const std::int64_t bx = b[0], by = b[1], bz = b[2];
  r = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
}

void GI3D_Cross32(const TInt32Vector& a, const TInt32Vector& b, TInt32Vector& r) {
  // All three terms are computed before r is assigned, so r may be a or b.
  r = {CrossTerm32(a[1], b[2], a[2], b[1]), CrossTerm32(a[2], b[0], a[0], b[2]),
       CrossTerm32(a[0], b[1], a[1], b[0])};
}

void GI3D_CrossWide(const TInt64Vector& a, const TInt64Vector& b, TInt64Vector& r) {
  r = {CrossTerm64(a[1], b[2], a[2], b[1]), CrossTerm64(a[2], b[0], a[0], b[2]),
       CrossTerm64(a[0], b[1], a[1], b[0])};
}

bool GI3D_IsParallel(const TInt32Vector& a, const TInt32Vector& b) {
  const std::int64_t ax = a[0], ay = a[1], az = a[2];
  const std::int64_t bx = b[0], by = b[1], bz = b[2];
  // Comparing the products pairwise tests for a zero cross product without forming it. Opposite
  // vectors count as parallel, and a zero vector is parallel to every vector.
  return ay * bz == az * by && az * bx == ax * bz && ax * by == ay * bx;
}

bool GI3D_Collinear(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c) {
  TInt32Vector ab, ac;
  GI3D_Subtract(ab, b, a);
  GI3D_Subtract(ac, c, a);
  TInt64Vector n;
  // The edges from a are collinear when their cross product is zero, so coinciding points count as
  // collinear. The edge components must fit in 32 bits.
  GI3D_Cross(ab, ac, n);
  return n[0] == 0 && n[1] == 0 && n[2] == 0;
}

bool GI3D_IsZero(const TInt32Vector& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

int GI3D_CompareWide(const TInt32Vector& a, const TInt32Vector& b) {
  for (int i = 0; i < 3; ++i) {
    const int c = IntCompare(a[i], b[i]);
    if (c != 0) return c;
  }
  return 0;
}

// Gives the same order as GI3D_CompareWide: x decides first, then y, then z.
int GI3D_CompareLex(const TInt32Vector& a, const TInt32Vector& b) {
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
  if (a[2] != b[2]) return a[2] < b[2] ? -1 : 1;
  return 0;
}

int IntSign(std::int32_t v) { return (v > 0) - (v < 0); }
int GI_Sign(std::int64_t v) { return (v > 0) - (v < 0); }
// Compares instead of subtracting, because a difference such as 2147483647 - (-1) would overflow.
int IntCompare(std::int32_t a, std::int32_t b) { return (a > b) - (a < b); }
int Int64Compare(std::int64_t a, std::int64_t b) { return (a > b) - (a < b); }

// Sorts ascending and keeps equal values: 5, 2, 9 takes the second branch and gives 2, 5, 9.
void GI_OrderThree(TInt32Vector& r, std::int32_t a, std::int32_t b, std::int32_t c) {
  if (a <= b && a <= c) {
    r = b <= c ? TInt32Vector{a, b, c} : TInt32Vector{a, c, b};
  } else if (b <= a && b <= c) {
    r = a <= c ? TInt32Vector{b, a, c} : TInt32Vector{b, c, a};
  } else {
    // Reached only when c is strictly the smallest, since ties go to the branches above.
    LUM_ASSERT(c <= a && c <= b, "Unit_IntegerGeometry");
    r = a <= b ? TInt32Vector{c, a, b} : TInt32Vector{c, b, a};
  }
}

namespace {

bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return lo <= v && v <= hi; }

}  // namespace

bool GI3D_RangesOverlap(const TInt32Vector& aLo, const TInt32Vector& aHi, const TInt32Vector& bLo,
                        const TInt32Vector& bHi) {
  for (int i = 0; i < 3; ++i) {
    // Bounds are inclusive, so touching ranges overlap. Testing the ends both ways catches
    // containment: for 0..10 and 3..5 neither end of the first lies in the second, but 3 lies in
    // the first.
    const bool overlap = InRange(aLo[i], bLo[i], bHi[i]) || InRange(aHi[i], bLo[i], bHi[i]) ||
                         InRange(bLo[i], aLo[i], aHi[i]) || InRange(bHi[i], aLo[i], aHi[i]);
    // One separated axis is enough to keep the boxes apart.
    if (!overlap) return false;
  }
  return true;
}

bool GI3D_BoxesOverlap(const TInt32Outbox& a, const TInt32Outbox& b) {
  return GI3D_RangesOverlap(a.Lower, a.Upper, b.Lower, b.Upper);
}

void GI3D_BoxAddPoint(TInt32Outbox& box, const TInt32Vector& p) {
  for (int i = 0; i < 3; ++i) {
    // Two independent tests rather than an else: in a box that starts inverted, the first point
    // has to set both bounds.
    if (p[i] < box.Lower[i]) box.Lower[i] = p[i];
    if (p[i] > box.Upper[i]) box.Upper[i] = p[i];
  }
}

void GI3D_BoxOfTriangle(TInt32Outbox& box, const TInt32Vector& p0, const TInt32Vector& p1,
                        const TInt32Vector& p2) {
  // Starting from p0 discards the box's old content; the other corners can then only widen it.
  box.Lower = p0;
  box.Upper = p0;
  GI3D_BoxAddPoint(box, p1);
  GI3D_BoxAddPoint(box, p2);
}
