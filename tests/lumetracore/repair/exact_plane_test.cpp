// Integer planes, triangle range tests and 256-bit integers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_NU_Universe64.h"
#include "Unit_TB_Int256.h"
#include "tb_test_support.h"

namespace {

// In normal form the common factor is divided out and the first non-zero component of the normal
// is positive. Points of the plane satisfy Normal * p + D = 0, which is why z = 5 has D = -5.
TEST(ExactPlane, PlaneOfTriangleIsInNormalFormWhateverTheCornerOrder) {
  struct Case {
    TInt32Vector A, B, C;
    TInt32Vector Normal;
    std::int64_t D;
  };
  const std::vector<Case> Cases = {
      {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}, 0},    // cross product (0,0,4) divided by 4
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, -1},
      {{0, 0, 5}, {3, 0, 5}, {0, 7, 5}, {0, 0, 1}, -5},   // z = 5
      {{4, 0, 0}, {4, 6, 0}, {4, 0, 6}, {1, 0, 0}, -4},   // x = 4
      {{0, 0, 0}, {6, 0, -6}, {0, 6, -6}, {1, 1, 1}, 0},  // gcd 36
      {{10, -3, 7}, {12, 1, 9}, {9, 4, -2}, {-25, 8, 9}, 211},  // made positive below
  };
  for (const Case& C : Cases) {
    const TTB_Triangle Forward = MakeTriangle(C.A, C.B, C.C);
    // Swapping the first and last corner reverses the cross product, so both orders agree just
    // because the sign is normalised.
    const TTB_Triangle Backward = MakeTriangle(C.C, C.B, C.A);
    const TTB_Plane P = TTB_PlaneFromTriangle(&Forward);
    const TTB_Plane Q = TTB_PlaneFromTriangle(&Backward);
    EXPECT_TRUE(TTB_PlaneIsNormalized(P));
    EXPECT_EQ(TTB_ComparePlanes(&P, &Q), 0);
    for (const TInt32Vector& Corner : {C.A, C.B, C.C}) EXPECT_TRUE(TTB_PointOnPlane(P, Corner));
    // The last case lists its normal as the cross product gives it: (2,4,2) x (-1,7,-9) =
    // (-50,16,18), halved to (-25,8,9). The expected plane is then (25,-8,-9) with D = -211, as
    // normal and D change sign together. Cases whose first component is 0 are listed in normal
    // form already.
    if (C.Normal[0] >= 0) {
      EXPECT_EQ(P.Normal, C.Normal);
      EXPECT_EQ(P.D, C.D);
    } else {
      EXPECT_EQ(P.Normal, (TInt32Vector{-C.Normal[0], -C.Normal[1], -C.Normal[2]}));
      EXPECT_EQ(P.D, -C.D);
    }
  }
}

TEST(ExactPlane, RangeLimitsAndInvalidTriangles) {
  // InRange concerns the edge lengths alone; Valid also needs corners that span a plane. A
  // collinear triangle can thus be in range and still be invalid.
  struct Case {
    TInt32Vector A, B, C;
    bool InRange, Valid;
  };
  // 32000^2 = 1024000000 = 19200^2 + 25600^2.
  const std::vector<Case> Cases = {
      {{0, 0, 0}, {32000, 0, 0}, {0, 1, 0}, false, false},  // third edge longer than 32000
      {{0, 0, 0}, {32000, 0, 0}, {32000, 1, 0}, false, false},
      {{0, 0, 0}, {16000, 0, 0}, {32000, 0, 1}, false, false},
      {{0, 0, 0}, {32000, 0, 0}, {16000, 1, 0}, true, true},   // component and length exactly 32000
      {{0, 0, 0}, {32001, 0, 0}, {16000, 1, 0}, false, false},  // one more
      {{0, 0, 0}, {19200, 25600, 0}, {0, 1, 0}, true, true},   // squared length exactly 1024000000
      {{0, 0, 0}, {19200, 25601, 0}, {0, 1, 0}, false, false},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, true, false},          // collinear
      {{5, 5, 5}, {5, 5, 5}, {6, 5, 5}, true, false},          // two equal corners
      {{2147483000, 0, 0}, {-2147483000, 0, 0}, {0, 1, 0}, false, false},  // far apart, no overflow
  };
  for (const Case& C : Cases) {
    const TTB_Triangle T = MakeTriangle(C.A, C.B, C.C);
    // In the last case the corners differ by 4294966000 in x, more than 32 bits can hold as a
    // signed value, so the difference has to be taken in a wider type.
    EXPECT_EQ(TTB_TriangleInRange(&T), C.InRange) << C.B[0] << " " << C.B[1];
    EXPECT_EQ(TTB_TriangleIsValid(&T), C.Valid);
    if (!C.Valid) ExpectTBError(1, [&] { TTB_PlaneFromTriangle(&T); });
  }
}

TEST(ExactPlane, GcdKeepsTheSignOfTruncatingRemainders) {
  struct Case {
    std::int64_t A, B, Gcd;
  };
  // For (12, -18) the remainders run 12 % -18 = 12, -18 % 12 = -6, 12 % -6 = 0, which leaves -6.
  // For (-12, 18) they run -12, 6, 0, which leaves 6. INT64_MIN with -1 is listed because that
  // remainder overflows in C++ if it is computed directly.
  const std::vector<Case> Cases = {{-12, 18, 6},  {12, -18, -6}, {12, 18, 6}, {7, 0, 7},
                                   {0, 0, 0},     {0, -5, -5},   {INT64_MIN, -1, -1},
                                   {INT64_MIN, 2, 2}};
  for (const Case& C : Cases) EXPECT_EQ(GcdInt64(C.A, C.B), C.Gcd) << C.A << " " << C.B;
}

TEST(ExactPlane, ComparisonsAndDominantAxis) {
  const TTB_Plane A{{1, 2, 3}, 4}, B{{1, 2, 3}, 5}, C{{1, 3, 0}, -9};
  EXPECT_EQ(TTB_ComparePlanes(&A, &B), -1);
  EXPECT_EQ(TTB_ComparePlanes(&B, &A), 1);
  // The normals are compared first, component by component, and D just breaks ties: 3 > 2 in the
  // second component decides, although C has the smaller D.
  EXPECT_EQ(TTB_ComparePlanes(&C, &A), 1);
  EXPECT_EQ(TTB_ComparePlanes(&A, &A), 0);
  EXPECT_TRUE(TTB_PlanesHaveSameNormal(&A, &B));
  EXPECT_FALSE(TTB_PlanesHaveSameNormal(&A, &C));
  EXPECT_THROW(TTB_ComparePlanes(&A, nullptr), EAssertionFailed);
  // The first plane still has the factor 2 in it, and the second starts with a negative component.
  // In the third, the -1 is allowed because the 1 before it sets the sign.
  EXPECT_FALSE(TTB_PlaneIsNormalized(TTB_Plane{{2, 4, 6}, 8}));
  EXPECT_FALSE(TTB_PlaneIsNormalized(TTB_Plane{{0, -1, 0}, 3}));
  EXPECT_TRUE(TTB_PlaneIsNormalized(TTB_Plane{{0, 1, -1}, 3}));
  struct AxisCase {
    TInt32Vector V;
    int Axis;
  };
  // The largest magnitude wins and a tie goes to the lower axis: (1,-5,5) gives 1, and the zero
  // vector gives 0.
  for (const AxisCase& C : std::vector<AxisCase>{{{3, -3, 2}, 0}, {{0, 0, 0}, 0}, {{1, -5, 5}, 1}, {{0, 2, -7}, 2}})
    EXPECT_EQ(TTB_DominantAxis(C.V), C.Axis);
}

TEST(ExactPlane, PlaneThroughSegmentCrossesThePlaneBesideTheSegment) {
  // z = 0 (normal (0,0,1)) and x + y + z = 1 (dominant axis x).
  const TTB_Plane Z0{{0, 0, 1}, 0};
  struct Case {
    TTB_Plane Plane;
    TInt32Vector A, B;
    TInt32Vector Third;  // the point the new plane passes through beside the segment
  };
  // The third point is the midpoint of the segment, moved along the plane's dominant axis by half
  // the segment's length, but by at least 10. For x + y + z = 1 the midpoint (0.5, 0.5, 0)
  // truncates to the origin and moves 10 along x.
  const std::vector<Case> Cases = {
      {Z0, {0, 0, 0}, {15, 0, 0}, {7, 0, 10}},   // floor(7.5) raised to 10
      {Z0, {0, 0, 0}, {40, 0, 0}, {20, 0, 20}},  // half the length
      {Z0, {-3, 0, 0}, {0, 0, 0}, {-1, 0, 10}},  // midpoint truncated toward zero
      {TTB_Plane{{1, 1, 1}, -1}, {1, 0, 0}, {0, 1, 0}, {10, 0, 0}},
  };
  for (const Case& C : Cases) {
    const TTB_Plane P = TTB_PlaneThroughSegment(C.Plane, C.A, C.B);
    EXPECT_TRUE(TTB_PlaneIsNormalized(P));
    EXPECT_TRUE(TTB_PointOnPlane(P, C.A));
    EXPECT_TRUE(TTB_PointOnPlane(P, C.B));
    EXPECT_TRUE(TTB_PointOnPlane(P, C.Third));
    // With different normals the planes cross in a line, and as both hold A and B, that line is
    // the segment's.
    EXPECT_FALSE(TTB_PlanesHaveSameNormal(&P, &C.Plane));
  }
  // The codes in turn: a plane not in normal form, an end off the plane, two equal ends, and a
  // segment longer than 32000. Exactly 32000 is still accepted.
  ExpectTBError(8, [&] { TTB_PlaneThroughSegment(TTB_Plane{{0, 0, 2}, 0}, {0, 0, 0}, {1, 0, 0}); });
  ExpectTBError(6, [&] { TTB_PlaneThroughSegment(Z0, {0, 0, 0}, {1, 0, 1}); });
  ExpectTBError(4, [&] { TTB_PlaneThroughSegment(Z0, {3, 3, 0}, {3, 3, 0}); });
  ExpectTBError(2, [&] { TTB_PlaneThroughSegment(Z0, {0, 0, 0}, {32000, 1, 0}); });
  EXPECT_NO_THROW(TTB_PlaneThroughSegment(Z0, {0, 0, 0}, {32000, 0, 0}));
}

// ---------------------------------------------------------------------------

TInt128 I128(std::int64_t V) {
  TInt128 R;
  Int128FromInt64(R, V);
  return R;
}

TInt256 I256(std::int64_t V) {
  TInt256 R;
  Int256FromInt128(R, I128(V));
  return R;
}

bool Equal(const TInt256& A, const TInt256& B) {
  return A.Lo.Hi == B.Lo.Hi && A.Lo.Lo == B.Lo.Lo && A.Hi.Hi == B.Hi.Hi && A.Hi.Lo == B.Hi.Lo;
}

TEST(Int256, SumsDifferencesAndSigns) {
  TInt256 R;
  Int256Add(R, I256(-1), I256(-1));
  EXPECT_TRUE(Equal(R, I256(-2)));
  Int256Subtract(R, I256(-5), I256(3));
  EXPECT_TRUE(Equal(R, I256(-8)));
  // 2^128 - 1 plus 1 carries into the high half.
  const TInt256 Max128{{~0ull, ~0ull}, {0, 0}};
  Int256Add(R, Max128, I256(1));
  // The braces give the low half first and the high word first within a half, so this value is
  // 2^128.
  EXPECT_TRUE(Equal(R, (TInt256{{0, 0}, {0, 1}})));
  Int256Subtract(R, R, I256(1));  // aliasing result and operand
  EXPECT_TRUE(Equal(R, Max128));
  // Inverting zero and adding 1 carries through all four words and out at the top.
  Int256Negate(R, I256(0));
  EXPECT_TRUE(Equal(R, I256(0)));
  // Storage order: low half first, each half most significant word first.
  static_assert(offsetof(TInt256, Lo) == 0 && offsetof(TInt256, Hi) == 16);
  struct SignCase {
    TInt256 V;
    int Sign;
  };
  // The top bit of the low half is an ordinary digit in 256 bits; the sign sits in the top bit of
  // the high half.
  for (const SignCase& C : std::vector<SignCase>{{{{1ull << 63, 0}, {0, 0}}, 1},  // 2^127
                                                 {I256(0), 0},
                                                 {I256(-1), -1},
                                                 {{{0, 0}, {0, 1}}, 1},
                                                 {{{0, 0}, {1ull << 63, 0}}, -1}})
    EXPECT_EQ(Int256Sign(C.V), C.Sign);
  Int256Clear(R);
  EXPECT_EQ(Int256Sign(R), 0);
}

// Reference product through the number universe's multi-word integers.
void ReferenceProduct(TNumberUniverse64& U, const TInt128& A, const TInt128& B, TInt256& R) {
  // The universe's integers are a magnitude with a separate sign, so a negative value is negated
  // before its words are handed over. Zero gets the sign 1.
  auto Load = [&](TNumberUniverseZ& Z, const TInt128& V) {
    TInt128 M = V;
    const bool Negative = Int128Sign(V) < 0;
    if (Negative) Int128Negate(M, V);
    U.SetZFromWords(Z, M.Hi, M.Lo);
    Z.sign = Negative ? -1 : 1;
  };
  TNumberUniverseZ ZA, ZB, ZP;
  U.InitZ(ZA);
  U.InitZ(ZB);
  U.InitZ(ZP);
  Load(ZA, A);
  Load(ZB, B);
  U.MulZ(ZP, ZA, ZB);
  std::uint64_t W[4] = {0, 0, 0, 0};
  // The product's words come least significant first. Words beyond its count stay 0, so a short
  // product is extended correctly.
  for (int i = 0; i < ZP.count && i < 4; ++i) W[i] = ZP.words[i];
  TInt256 M{{W[1], W[0]}, {W[3], W[2]}};
  // The words hold the magnitude, so two's complement is applied at the end.
  if (ZP.sign < 0) Int256Negate(M, M);
  R = M;
  U.ReleaseZ(ZA);
  U.ReleaseZ(ZB);
  U.ReleaseZ(ZP);
}

TEST(Int256, ProductsOf128BitFactorsMatchMultiWordProducts) {
  TNumberUniverse64 U;
  std::mt19937_64 Rng(17);
  auto Random128 = [&] {
    const int Bits = static_cast<int>(Rng() % 127);  // magnitude below 2^127
    TInt128 M{0, 0};
    // The bit length is drawn first, so short and long factors both occur. The branches keep the
    // shifts between 0 and 63; a length of 0 would need a shift by 64, which C++ leaves undefined,
    // and so keeps the zero set above.
    if (Bits > 64)
      M = {Rng() >> (128 - Bits), Rng()};
    else if (Bits > 0)
      M = {0, Rng() >> (64 - Bits)};
    if (Rng() & 1) Int128Negate(M, M);
    return M;
  };
  // The largest magnitude used; its square is below 2^254 and fits a signed 256-bit result.
  const TInt128 Big{(1ull << 63) - 1, ~0ull};  // 2^127 - 1
  TInt128 NegBig;
  Int128Negate(NegBig, Big);
  std::vector<std::pair<TInt128, TInt128>> Pairs = {
      {I128(0), Big}, {Big, Big}, {NegBig, Big}, {I128(-1), I128(-1)}, {I128(1ll << 62), NegBig}};
  for (int i = 0; i < 2000; ++i) Pairs.push_back({Random128(), Random128()});
  for (const auto& [A, B] : Pairs) {
    TInt256 Got, Want;
    Int256MultiplyInt128(Got, A, B);
    ReferenceProduct(U, A, B, Want);
    ASSERT_TRUE(Equal(Got, Want)) << A.Hi << ":" << A.Lo << " * " << B.Hi << ":" << B.Lo;
  }
}

}  // namespace
