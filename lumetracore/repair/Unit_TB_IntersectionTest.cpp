#include "Unit_TB_IntersectionTest.h"

#include <algorithm>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_IntersectionTest";
constexpr std::int64_t kMaxEdgeComponent = 32000;
constexpr std::int64_t kMaxSquaredEdge = 1024000000;

// Wrapping 32-bit difference (exact for corners in range).
TInt32Vector Minus(const TInt32Vector& p, const TInt32Vector& q) {
  TInt32Vector r;
  for (int i = 0; i < 3; ++i)
    r[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(p[i]) - static_cast<std::int64_t>(q[i]));
  return r;
}

// Every edge within the range of valid scene triangles (components within
// 32000, squared length within 1024000000), from the original corners.
bool EdgesInRange(const TInt32Vector& p, const TInt32Vector& q, const TInt32Vector& r) {
  const TInt32Vector* corners[3] = {&p, &q, &r};
  for (int k = 0; k < 3; ++k) {
    const TInt32Vector& from = *corners[k];
    const TInt32Vector& to = *corners[(k + 1) % 3];
    std::int64_t squared = 0;
    for (int i = 0; i < 3; ++i) {
      const std::int64_t d = static_cast<std::int64_t>(to[i]) - from[i];
      if (d > kMaxEdgeComponent || d < -kMaxEdgeComponent) return false;
      squared += d * d;
    }
    if (squared > kMaxSquaredEdge) return false;
  }
  return true;
}

// Here for the exact test to inline: it asks for every pair that reaches
// the other plane.
inline std::int32_t CountSharedCorners(const TInt32Vector A[3], const TInt32Vector B[3], std::int32_t& IndexA,
                                       std::int32_t& IndexB) {
  std::int32_t count = 0, lastA = 0, lastB = 0;
  // Component by component (comparing the arrays whole calls memcmp) and
  // without branches: which corners meet varies from pair to pair.
  for (std::int32_t i = 0; i < 3; ++i)
    for (std::int32_t j = 0; j < 3; ++j) {
      const bool equal = (A[i][0] == B[j][0]) & (A[i][1] == B[j][1]) & (A[i][2] == B[j][2]);
      count += equal;
      lastA = equal ? i : lastA;
      lastB = equal ? j : lastB;
    }
  if (count > 0) {
    IndexA = lastA;
    IndexB = lastB;
  }
  return count;
}

// GI3D_Cross, GI3D_DotWide and GI_Sign for the test's first steps, where
// most candidate pairs end: the same arithmetic (the dot product wraps
// modulo 2^64), without the calls.
inline void Cross(const TInt32Vector& a, const TInt32Vector& b, TInt64Vector& r) {
  const std::int64_t ax = a[0], ay = a[1], az = a[2];
  const std::int64_t bx = b[0], by = b[1], bz = b[2];
  r = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
}

inline std::int64_t DotWide(const TInt64Vector& a, const TInt32Vector& b) {
  auto mul = [](std::int64_t x, std::int32_t y) {
    return static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(static_cast<std::int64_t>(y));
  };
  return static_cast<std::int64_t>(mul(a[0], b[0]) + mul(a[1], b[1]) + mul(a[2], b[2]));
}

inline int Sign(std::int64_t v) { return (v > 0) - (v < 0); }

bool IsZero64(const TInt64Vector& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// Position of the crossing of the edge from corner 0 (distance d0) to the
// odd corner 1 (distance d1): (p0 (d0 - d1) + (p1 - p0) d0) / (d0 - d1).
TTB_IntervalEnd EdgeCrossing(std::int64_t p0, std::int64_t p1, std::int64_t d0, std::int64_t d1, std::uint8_t type) {
  TTB_IntervalEnd r;
  TInt128 first, second;
  Int128MultiplyInt64(first, p0, d0 - d1);
  Int128MultiplyInt64(second, p1 - p0, d0);
  Int128Add(r.N, first, second);
  r.Q = d0 - d1;
  r.Type = type;
  return r;
}

// Moves the odd corner to position 1 and gives the two crossing types.
void Reorder(std::int32_t odd, std::int64_t p[3], std::int64_t d[3], std::uint8_t base, std::uint8_t& t0,
             std::uint8_t& t1) {
  if (odd == 1) {
    t0 = base;
    t1 = base + 1;
  } else if (odd == 0) {
    std::swap(p[0], p[1]);
    std::swap(d[0], d[1]);
    t0 = base;
    t1 = base + 2;
  } else {
    std::swap(p[1], p[2]);
    std::swap(d[1], d[2]);
    t0 = base + 2;
    t1 = base + 1;
  }
}

bool TwoWithSameNonZeroSign(const int s[3]) {
  return (s[0] != 0 && s[0] == s[1]) || (s[0] != 0 && s[0] == s[2]) || (s[1] != 0 && s[1] == s[2]);
}

int ZeroCount(const int s[3]) { return (s[0] == 0) + (s[1] == 0) + (s[2] == 0); }

// The zero-distance corner other than Shared.
std::int32_t OtherZero(const int s[3], std::int32_t shared) {
  for (std::int32_t i = 0; i < 3; ++i)
    if (i != shared && s[i] == 0) return i;
  LUM_ASSERT(false, kUnit);
  return -1;
}

}  // namespace

bool TB_BoxesOverlap(const TInt32Vector A[3], const TInt32Vector B[3]) {
  for (int axis = 0; axis < 3; ++axis) {
    const std::int32_t aMin = std::min({A[0][axis], A[1][axis], A[2][axis]});
    const std::int32_t aMax = std::max({A[0][axis], A[1][axis], A[2][axis]});
    const std::int32_t bMin = std::min({B[0][axis], B[1][axis], B[2][axis]});
    const std::int32_t bMax = std::max({B[0][axis], B[1][axis], B[2][axis]});
    if (bMax < aMin || aMax < bMin) return false;
  }
  return true;
}

std::int32_t TB_CountSharedCorners(const TInt32Vector A[3], const TInt32Vector B[3], std::int32_t& IndexA,
                                   std::int32_t& IndexB) {
  return CountSharedCorners(A, B, IndexA, IndexB);
}

std::int32_t TB_OddSignIndex(int S0, int S1, int S2) {
  LUM_ASSERT(!(S0 == S1 && S1 == S2), kUnit);
  if (S0 == S1) return 2;
  if (S0 == S2) return 1;
  if (S1 == S2) return 0;
  return S0 > 0 ? 0 : (S1 > 0 ? 1 : 2);
}

int TB_CompareFractions(const TTB_IntervalEnd& X, const TTB_IntervalEnd& Y) {
  LUM_ASSERT(X.Q != 0 && Y.Q != 0, kUnit);
  const int sX = Int128Sign(X.N) * GI_Sign(X.Q);
  const int sY = Int128Sign(Y.N) * GI_Sign(Y.Q);
  if (sX != sY) return sY < sX ? 1 : -1;
  if (sX == 0) return 0;
  // sign(X.N / X.Q - Y.N / Y.Q) = sign(X.N Y.Q - Y.N X.Q) * sign(X.Q Y.Q).
  TInt192 left, right, difference;
  Int192MultiplyInt128ByInt64(left, X.N, Y.Q);
  Int192MultiplyInt128ByInt64(right, Y.N, X.Q);
  Int192Subtract(difference, left, right);
  return Int192Sign(difference) * GI_Sign(X.Q) * GI_Sign(Y.Q);
}

void TB_SortFractions(TTB_IntervalEnd& X, TTB_IntervalEnd& Y) {
  if (TB_CompareFractions(X, Y) > 0) std::swap(X, Y);
}

bool TB_OverlapIntervals(TTB_IntervalEnd ALo, TTB_IntervalEnd AHi, TTB_IntervalEnd BLo, TTB_IntervalEnd BHi,
                         std::uint8_t& T1, std::uint8_t& T2) {
  if (TB_CompareFractions(ALo, AHi) == 0) ALo.Type = AHi.Type;
  if (TB_CompareFractions(BLo, BHi) == 0) BLo.Type = BHi.Type;
  const int s = TB_CompareFractions(ALo, BLo);
  const int t = TB_CompareFractions(ALo, BHi);
  const int u = TB_CompareFractions(AHi, BHi);
  const int v = TB_CompareFractions(AHi, BLo);
  auto set = [&](const TTB_IntervalEnd& first, const TTB_IntervalEnd& second) {
    T1 = first.Type;
    T2 = second.Type;
    return true;
  };
  if (v < 0) return false;
  if (v == 0) return set(AHi, AHi);
  if (s < 0 && u < 0) return set(BLo, AHi);
  if (s >= 0 && u < 0) return set(ALo, AHi);
  if (s < 0 && u == 0) return set(BLo, BHi);
  if (s >= 0 && u == 0) return set(ALo, AHi);
  if (s <= 0 && u > 0) return set(BLo, BHi);
  // s > 0, u > 0
  if (t < 0) return set(ALo, BHi);
  if (t == 0) return set(ALo, ALo);
  return false;
}

std::int32_t TB_TriangleTriangleIntersection(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c,
                                             const TInt32Vector& d, const TInt32Vector& e, const TInt32Vector& f,
                                             std::uint8_t& T1, std::uint8_t& T2) {
  T1 = 0;
  T2 = 1;
  // Boxes on the given corners: the same answer as on the moved ones, and
  // no wrapped difference can fake an overlap.
  const TInt32Vector givenA[3] = {a, b, c};
  const TInt32Vector givenB[3] = {d, e, f};
  if (!TB_BoxesOverlap(givenA, givenB)) return 0;
  if (!EdgesInRange(a, b, c) || !EdgesInRange(d, e, f)) throw ETBException(2);
  return TB_OverlappingTriangleIntersection(a, b, c, d, e, f, T1, T2);
}

bool TB_TriangleEdgesInRange(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c) {
  return EdgesInRange(a, b, c);
}

std::int32_t TB_OverlappingTriangleIntersection(const TInt32Vector& a, const TInt32Vector& b, const TInt32Vector& c,
                                                const TInt32Vector& d, const TInt32Vector& e, const TInt32Vector& f,
                                                std::uint8_t& T1, std::uint8_t& T2) {
  T1 = 0;
  T2 = 1;
  const TInt32Vector A[3] = {TInt32Vector{0, 0, 0}, Minus(b, a), Minus(c, a)};
  const TInt32Vector B[3] = {Minus(d, a), Minus(e, a), Minus(f, a)};

  // A's corners against B's plane first: most candidate pairs have A wholly
  // on one side, which the steps below would answer with 0 as well (a
  // shared corner or a degenerate A puts a corner on the plane or makes
  // every sign 0).
  TInt64Vector NB;
  Cross(Minus(B[1], B[0]), Minus(B[2], B[0]), NB);
  const std::int64_t DB = -DotWide(NB, B[0]);
  std::int64_t dA[3];
  int sA[3];
  for (int i = 0; i < 3; ++i) {
    dA[i] = DotWide(NB, A[i]) + DB;
    sA[i] = Sign(dA[i]);
  }
  if ((sA[0] > 0 && sA[1] > 0 && sA[2] > 0) || (sA[0] < 0 && sA[1] < 0 && sA[2] < 0)) return 0;

  std::int32_t sharedA = 0, sharedB = 0;
  const std::int32_t shared = CountSharedCorners(A, B, sharedA, sharedB);
  if (shared >= 2) return 4;

  TInt64Vector NA;
  Cross(A[1], A[2], NA);
  if (IsZero64(NA) || IsZero64(NB)) return 0;

  const std::int64_t DA = -DotWide(NA, A[0]);
  std::int64_t dB[3];
  int sB[3];
  for (int i = 0; i < 3; ++i) {
    dB[i] = DotWide(NA, B[i]) + DA;
    sB[i] = Sign(dB[i]);
  }
  if (sA[0] == 0 && sA[1] == 0 && sA[2] == 0) return 2;

  if (shared == 1) {
    if (TwoWithSameNonZeroSign(sA) || TwoWithSameNonZeroSign(sB)) return 0;
    if (ZeroCount(sA) == 2 && ZeroCount(sB) == 2) {
      const TInt32Vector U = Minus(A[sharedA], A[OtherZero(sA, sharedA)]);
      const TInt32Vector V = Minus(B[sharedB], B[OtherZero(sB, sharedB)]);
      if (GI3D_IsParallel(U, V)) {
        for (int axis = 0; axis < 3; ++axis)
          if (U[axis] != 0 && IntSign(U[axis]) != IntSign(V[axis])) return 0;
      }
    }
  }
  for (const int* s : {sA, sB})
    if ((s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0)) return 0;

  const std::int32_t oddA = TB_OddSignIndex(sA[0], sA[1], sA[2]);
  const std::int32_t oddB = TB_OddSignIndex(sB[0], sB[1], sB[2]);

  TInt64Vector L;
  GI3D_CrossWide(NA, NB, L);
  auto magnitude = [](std::int64_t x) { return x < 0 ? -static_cast<__int128>(x) : static_cast<__int128>(x); };
  int axis = 0;
  if (magnitude(L[1]) >= magnitude(L[0]) && magnitude(L[1]) >= magnitude(L[2])) axis = 1;
  if (magnitude(L[2]) >= magnitude(L[0]) && magnitude(L[2]) >= magnitude(L[1])) axis = 2;

  std::int64_t pA[3], pB[3];
  for (int i = 0; i < 3; ++i) {
    pA[i] = A[i][axis];
    pB[i] = B[i][axis];
  }
  std::uint8_t typeA0, typeA1, typeB0, typeB1;
  Reorder(oddA, pA, dA, 0, typeA0, typeA1);
  Reorder(oddB, pB, dB, 3, typeB0, typeB1);

  TTB_IntervalEnd ALo = EdgeCrossing(pA[0], pA[1], dA[0], dA[1], typeA0);
  TTB_IntervalEnd AHi = EdgeCrossing(pA[2], pA[1], dA[2], dA[1], typeA1);
  TTB_IntervalEnd BLo = EdgeCrossing(pB[0], pB[1], dB[0], dB[1], typeB0);
  TTB_IntervalEnd BHi = EdgeCrossing(pB[2], pB[1], dB[2], dB[1], typeB1);
  TB_SortFractions(ALo, AHi);
  TB_SortFractions(BLo, BHi);

  std::int32_t result = 0;
  if (TB_OverlapIntervals(ALo, AHi, BLo, BHi, T1, T2)) result = 1;
  if (shared == 1 && T1 == T2) result = 3;
  return result;
}
