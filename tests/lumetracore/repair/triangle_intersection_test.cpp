// The exact triangle/triangle test: the documented cases, the fraction
// comparison, and random pairs against an independent orientation test.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Unit_TB_IntersectionTest.h"
#include "tb_test_support.h"

namespace {

using V = TInt32Vector;

struct TriangleCase {
  const char* Name;
  V A[3];
  V B[3];
  std::int32_t Result;
  int T1, T2;  // -1: not checked
};

// A is the floor triangle (0,0,0), (10,0,0), (0,10,0) in z = 0 unless noted.
const TriangleCase kCases[] = {
    {"wall crossing the floor", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{2, 2, -5}, {2, 2, 5}, {8, 2, -1}}, 1, 3, 4},
    {"coplanar overlapping", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{1, 1, 0}, {9, 1, 0}, {1, 5, 0}}, 2, 0, 1},
    {"coplanar apart, boxes touching", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{10, 10, 0}, {10, 6, 0}, {6, 10, 0}}, 2, 0, 1},
    {"shared edge", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{10, 0, 0}, {0, 0, 0}, {3, 3, 7}}, 4, 0, 1},
    {"shared corner, rest above", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 0, 0}, {5, 5, 5}, {-5, 5, 5}}, 0, 0, 1},
    {"shared corner, segment from it", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 0, 0}, {5, 5, 5}, {5, 5, -5}}, 1, -1, -1},
    {"shared corner, only the corner", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 0, 0}, {-5, -5, 5}, {-5, -5, -5}}, 3, -1, -1},
    {"shared corner, edges on the line, opposite", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 0, 0}, {-6, 0, 0}, {-3, 0, 4}}, 0, 0, 1},
    {"boxes apart", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{20, 20, -5}, {20, 20, 5}, {25, 20, 0}}, 0, 0, 1},
    {"below the plane", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{2, 2, -5}, {2, 2, -1}, {8, 2, -1}}, 0, 0, 1},
    {"crossing the plane beside the triangle", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{9, 9, -5}, {9, 9, 5}, {12, 9, 0}}, 0, 0, 1},
    {"degenerate A", {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {{2, 2, -5}, {2, 2, 5}, {8, 2, -1}}, 0, 0, 1},
    {"degenerate B", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{2, 2, -5}, {2, 2, 5}, {2, 2, 0}}, 0, 0, 1},
};

TEST(TriangleIntersection, DocumentedCases) {
  for (const TriangleCase& C : kCases) {
    SCOPED_TRACE(C.Name);
    std::uint8_t T1 = 9, T2 = 9;
    EXPECT_EQ(TB_TriangleTriangleIntersection(C.A[0], C.A[1], C.A[2], C.B[0], C.B[1], C.B[2], T1, T2), C.Result);
    if (C.T1 >= 0) {
      EXPECT_EQ(T1, C.T1);
      EXPECT_EQ(T2, C.T2);
    }
    if (C.Result == 3) {
      EXPECT_EQ(T1, T2);
    }
    if (C.Result == 1) {
      EXPECT_NE(T1, T2);
    }
  }
}

TEST(TriangleIntersection, TouchingIntervalsGiveOneWithEqualEnds) {
  // B lies in y = 2 and meets z = 0 from x = 8 to 14; A's chord at y = 2
  // runs from x = 0 to 8 (its edge x + y = 10). They share the point (8, 2, 0).
  std::uint8_t T1 = 0, T2 = 0;
  EXPECT_EQ(TB_TriangleTriangleIntersection({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {8, 2, -5}, {8, 2, 5}, {14, 2, 0},
                                            T1, T2),
            1);
  EXPECT_EQ(T1, T2);
  // Seen from the other side (B first) the touch stays.
  EXPECT_EQ(TB_TriangleTriangleIntersection({8, 2, -5}, {8, 2, 5}, {14, 2, 0}, {0, 0, 0}, {10, 0, 0}, {0, 10, 0},
                                            T1, T2),
            1);
  EXPECT_EQ(T1, T2);
}

TEST(TriangleIntersection, TrianglesOutsideTheExactRangeAreRefused) {
  // Overlapping boxes, one triangle with an edge beyond the exact range: an
  // error instead of overflowing products. Boxes apart still give 0.
  const V Floor[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  struct {
    const char* Name;
    V B[3];
  } const kWide[] = {
      {"edge component 32001", {{2, 2, -5}, {2, 2, 5}, {32003, 2, 0}}},
      {"squared edge too long", {{2, 2, -5}, {2, 2, 5}, {-25000, -25000, 0}}},
      {"corners at the integer limits", {{INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, 2, 5}, {2, INT32_MAX, INT32_MAX}}},
  };
  for (const auto& C : kWide) {
    SCOPED_TRACE(C.Name);
    std::uint8_t T1 = 0, T2 = 0;
    ExpectTBError(2, [&] { TB_TriangleTriangleIntersection(Floor[0], Floor[1], Floor[2], C.B[0], C.B[1], C.B[2], T1, T2); });
    ExpectTBError(2, [&] { TB_TriangleTriangleIntersection(C.B[0], C.B[1], C.B[2], Floor[0], Floor[1], Floor[2], T1, T2); });
  }
  std::uint8_t T1 = 0, T2 = 0;
  EXPECT_EQ(TB_TriangleTriangleIntersection(Floor[0], Floor[1], Floor[2], {INT32_MAX - 9, 0, 0}, {INT32_MAX, 0, 0},
                                            {INT32_MAX, 9, 1}, T1, T2),
            0);
}

TEST(TriangleIntersection, OddSignIndex) {
  struct {
    int S[3];
    std::int32_t Odd;
  } const kSigns[] = {{{0, 0, 1}, 2}, {{1, -1, -1}, 0}, {{-1, 1, -1}, 1}, {{-1, 0, 1}, 2}, {{1, 0, -1}, 0},
                      {{0, 1, -1}, 1}, {{0, -1, 0}, 1}};
  for (const auto& C : kSigns) EXPECT_EQ(TB_OddSignIndex(C.S[0], C.S[1], C.S[2]), C.Odd);
}

// (Hi * 2^64 + N) / Q.
TTB_IntervalEnd Fraction(std::int64_t Hi, std::int64_t N, std::int64_t Q) {
  TTB_IntervalEnd R;
  TInt128 Quarter, Half, Whole, Low;
  Int128MultiplyInt64(Quarter, Hi, INT64_C(1) << 62);
  Int128Add(Half, Quarter, Quarter);
  Int128Add(Whole, Half, Half);
  Int128FromInt64(Low, N);
  Int128Add(R.N, Whole, Low);
  R.Q = Q;
  R.Type = 0;
  return R;
}

TEST(TriangleIntersection, FractionsCompareExactly) {
  struct {
    TTB_IntervalEnd X, Y;
    int Sign;
  } const kPairs[] = {
      {Fraction(0, 1, 2), Fraction(0, 2, 4), 0},
      {Fraction(0, -1, -2), Fraction(0, 1, 2), 0},
      {Fraction(0, 1, 3), Fraction(0, 1, 2), -1},
      {Fraction(0, -1, 2), Fraction(0, 1, -3), -1},
      {Fraction(0, 0, 5), Fraction(0, 0, -3), 0},
      {Fraction(0, 0, 5), Fraction(0, -1, 7), 1},
      // 2^64 / 3 against (2^64 + 1) / 3 and against a nearby value with a
      // large denominator: differences far below double precision.
      {Fraction(1, 0, 3), Fraction(1, 1, 3), -1},
      {Fraction(1, 0, INT64_C(3000000000000)), Fraction(1, 0, INT64_C(3000000000001)), 1},
      {Fraction(-1, 0, INT64_C(-7)), Fraction(1, 0, 7), 0},
  };
  for (const auto& C : kPairs) {
    EXPECT_EQ(TB_CompareFractions(C.X, C.Y), C.Sign);
    EXPECT_EQ(TB_CompareFractions(C.Y, C.X), -C.Sign);
  }
}

// Independent reference: for triangles in general position (no corner on
// the other plane, no edge meeting another edge's line), the triangles meet
// exactly where edges pierce the other triangle, decided by orientation
// signs in exact integers.
int Orient(const V& a, const V& b, const V& c, const V& d) {
  __int128 m[3][3];
  for (int i = 0; i < 3; ++i) {
    m[0][i] = b[i] - a[i];
    m[1][i] = c[i] - a[i];
    m[2][i] = d[i] - a[i];
  }
  const __int128 det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  return (det > 0) - (det < 0);
}

// Crossing types of the edges of P piercing triangle Q (Base 0 for A, 3 for
// B); false when the configuration is not in general position.
bool PiercingEdges(const V P[3], const V Q[3], int Base, std::set<int>& Types) {
  for (int k = 0; k < 3; ++k) {
    const V& p = P[k];
    const V& q = P[(k + 1) % 3];
    const int o1 = Orient(Q[0], Q[1], Q[2], p), o2 = Orient(Q[0], Q[1], Q[2], q);
    if (o1 == 0 || o2 == 0) return false;
    int s[3];
    for (int i = 0; i < 3; ++i) {
      s[i] = Orient(p, q, Q[i], Q[(i + 1) % 3]);
      if (s[i] == 0) return false;
    }
    if (o1 != o2 && s[0] == s[1] && s[1] == s[2]) Types.insert(Base + k);
  }
  return true;
}

void CompareWithReference(std::int32_t Side, int Samples, int& Crossing, int& Checked) {
  std::mt19937 Random(12345 + Side);
  std::uniform_int_distribution<std::int32_t> Coordinate(-Side / 2, Side / 2);
  for (int n = 0; n < Samples; ++n) {
    V A[3], B[3];
    for (V* T : {A, B})
      for (int i = 0; i < 3; ++i) T[i] = V{Coordinate(Random), Coordinate(Random), Coordinate(Random)};
    if (Orient(A[0], A[1], A[2], B[0]) == 0 && Orient(A[0], A[1], A[2], B[1]) == 0) continue;
    std::set<int> Expected;
    if (!PiercingEdges(A, B, 0, Expected) || !PiercingEdges(B, A, 3, Expected)) continue;
    ++Checked;
    std::uint8_t T1 = 0, T2 = 0;
    const std::int32_t Result = TB_TriangleTriangleIntersection(A[0], A[1], A[2], B[0], B[1], B[2], T1, T2);
    if (Expected.empty()) {
      ASSERT_EQ(Result, 0) << "sample " << n;
      continue;
    }
    ++Crossing;
    ASSERT_EQ(Result, 1) << "sample " << n;
    ASSERT_EQ(Expected, (std::set<int>{T1, T2})) << "sample " << n;
  }
}

TEST(TriangleIntersection, RandomPairsMatchAnExactReference) {
  // Side 18 000: every corner difference stays in the exact range. Side 12
  // gives many near-degenerate pairs (the general ones are compared).
  for (std::int32_t Side : {18000, 12}) {
    SCOPED_TRACE(Side);
    int Crossing = 0, Checked = 0;
    CompareWithReference(Side, 20000, Crossing, Checked);
    EXPECT_GT(Checked, 5000);
    EXPECT_GT(Crossing, 200);
  }
}

}  // namespace
