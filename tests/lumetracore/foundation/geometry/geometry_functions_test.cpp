/*
 * Checks the free vector, angle, polygon, matrix and linear-solve functions against small cases
 * worked out by hand. Outputs are often filled beforehand with a marker such as 7 or 99, so a case
 * can tell a result left untouched from one that was written. The cases share no state and can run
 * in any order. They also pin the matrix layouts, since the single and double rotations store the
 * same turn transposed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "Unit_Exceptions.h"
#include "Unit_GeometryFunctions.h"

namespace {

void ExpectNear3(const TVector3f& a, const TVector3f& b, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

TMatrix4d Identity4d() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

}  // namespace

TEST(GeometryFunctions, NormalizeRespectsThreshold) {
  struct Case {
    TVector3f in, out;
  } cases[] = {
      {{0, 0, 5e-5f}, {0, 0, 5e-5f}},  // too short: unchanged
      {{0, 0, 2e-4f}, {0, 0, 1}},
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
  };
  // The limit lies between 5e-5 and 2e-4. Below it the in-place form keeps the vector, while the
  // form with a separate output leaves that output alone instead of copying the input, hence the
  // two checks.
  for (const auto& c : cases) {
    TVector3f v = c.in;
    VectorNormalize3f(v);
    ExpectNear3(v, c.out, 1e-6f);
    TVector3f r{7, 7, 7};
    VectorNormalized3f(c.in, r);
    if (VectorLength3f(c.in) > 1e-4f)
      ExpectNear3(r, c.out, 1e-6f);
    else
      EXPECT_EQ(r, (TVector3f{7, 7, 7})) << "short vector must not be written";
  }
  TVector3d d{0, 0, 5e-5};
  VectorNormalize3d(d);
  EXPECT_EQ(d[2], 5e-5);
  TVector3d rd{9, 9, 9};
  VectorNormalized3d({0, 2e-4, 0}, rd);
  EXPECT_DOUBLE_EQ(rd[1], 1.0);
}

TEST(GeometryFunctions, RobustNormalizationSurvivesUnderflow) {
  // The squared length of (1e-30, 0, 0) underflows to 0 in single.
  TVector3f r{9, 9, 9};
  // A squared length of zero must not be taken for a zero vector here: the x direction is still
  // there and has to come out with length 1.
  VectorNormalizedRobust3f({1e-30f, 0, 0}, r);
  ExpectNear3(r, {1, 0, 0}, 1e-6f);

  // Length between 0 and 1.2e-19: divided by the length, then normalised again.
  const TVector3f tiny{1e-20f, 1e-20f, 0};
  // These two checks stop the test if the input misses the intended range. The squares of 1e-20
  // are 1e-40, subnormal in single, so the length of about 1.41e-20 carries fewer exact digits and
  // one division may miss length 1.
  ASSERT_GT(VectorLength3f(tiny), 0.0f);
  ASSERT_LT(VectorLength3f(tiny), 1.2e-19f);
  VectorNormalizedRobust3f(tiny, r);
  ExpectNear3(r, {0.70710678f, 0.70710678f, 0}, 1e-6f);

  r = {9, 9, 9};
  VectorNormalizedRobust3f({0, 0, 0}, r);
  EXPECT_EQ(r, (TVector3f{9, 9, 9}));
  TVector3f z{0, 0, 0};
  VectorNormalizeRobust3f(z);
  EXPECT_EQ(z, (TVector3f{0, 0, 0}));
  TVector3f big{0, -6, 8};
  VectorNormalizeRobust3f(big);
  ExpectNear3(big, {0, -0.6f, 0.8f}, 1e-6f);
}

TEST(GeometryFunctions, AnglesAndArcCos) {
  // The vectors are parallel, with a true cosine of 1, but a length of 1e-5 counts as no direction
  // and gives exactly 0.
  EXPECT_EQ(VectorCosAngle3f({1e-5f, 0, 0}, {1, 0, 0}), 0.0f);
  EXPECT_NEAR(VectorCosAngle3f({2, 0, 0}, {1, 1, 0}), std::sqrt(0.5), 1e-6);
  // Arguments outside -1 to 1 are pulled to the nearest end, so rounding in a cosine cannot
  // produce the NaN that std::acos would return.
  EXPECT_EQ(SafeArcCos(1.0000001), 0.0);
  EXPECT_EQ(SafeArcCos(-2.0), M_PI);
  EXPECT_NEAR(SafeArcCos(0.5), M_PI / 3, 1e-15);
  EXPECT_NEAR(RadToDeg(DegToRad(37.5)), 37.5, 1e-12);
}

TEST(GeometryFunctions, ArithmeticFollowsComponentRules) {
  const TVector3i big{INT_MAX, 0, INT_MIN};
  // Integer components wrap: INT_MAX + 1 becomes INT_MIN and INT_MIN - 1 becomes INT_MAX. Signed
  // overflow is undefined in C++, so the functions must not rely on a plain int sum.
  EXPECT_EQ(VectorAdd3i(big, {1, 0, 0}), (TVector3i{INT_MIN, 0, INT_MIN}));
  EXPECT_EQ(VectorSub3i(big, {0, 0, 1}), (TVector3i{INT_MAX, 0, INT_MAX}));
  EXPECT_EQ(VectorCross3f({1, 0, 0}, {0, 1, 0}), (TVector3f{0, 0, 1}));
  EXPECT_EQ(VectorCombine3f({1, 2, 3}, {10, 20, 30}, 2, 0.5f), (TVector3f{7, 14, 21}));
  // The fourth component is combined like the others.
  EXPECT_EQ(VectorCombine4f({1, 1, 1, 2}, {0, 0, 0, 4}, 3.0, 0.25), (TVector4f{3, 3, 3, 7}));
  EXPECT_EQ(VectorLength2f(3, 4), 5.0f);
  EXPECT_EQ(Vector3fFromHomogeneous4f({2, 4, 6, 2}), (TVector3f{1, 2, 3}));
  EXPECT_EQ(Vector4fFrom3f({1, 2, 3}), (TVector4f{1, 2, 3, 1}));
  const double three[3] = {0.1, 0.2, 0.3};
  EXPECT_EQ(Vector3fFromDoubles(three), (TVector3f{0.1f, 0.2f, 0.3f}));
}

TEST(GeometryFunctions, PointInPolygonHalfOpenRule) {
  // The corners are (0,0), (1,0), (1,1), (0,1), and the edge from the last back to the first is
  // implied. Under the half-open rule a point on the edge between two stacked squares belongs to
  // the upper one alone.
  const std::vector<float> xs{0, 1, 1, 0}, ys{0, 0, 1, 1};
  struct Case {
    float x, y;
    bool inside;
  } cases[] = {
      {0.5f, 0.5f, true}, {0.5f, 0.0f, true},  // bottom edge counts
      {0.5f, 1.0f, false},                      // top edge does not
      {1.5f, 0.5f, false}, {-0.1f, 0.5f, false}, {0.5f, -0.01f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(PointInPolygon2f(xs, ys, c.x, c.y), c.inside) << c.x << ", " << c.y;
  const std::vector<float> short_ys{0, 0, 1};
  EXPECT_FALSE(PointInPolygon2f(xs, short_ys, 0.5f, 0.5f));
  EXPECT_FALSE(PointInPolygon2f({}, {}, 0, 0));
  // Concave "L": the notch is outside.
  const std::vector<float> lx{0, 2, 2, 1, 1, 0}, ly{0, 0, 1, 1, 2, 2};
  EXPECT_TRUE(PointInPolygon2f(lx, ly, 0.5f, 1.5f));
  // (1.5, 1.5) lies within the bounding box of the L, so a plain range check would get this wrong.
  EXPECT_FALSE(PointInPolygon2f(lx, ly, 1.5f, 1.5f));
}

TEST(GeometryFunctions, TriangleNormalAndDeterminant) {
  EXPECT_EQ(TriangleNormal3f({0, 0, 0}, {1, 1, 1}, {2, 2, 2}), (TVector3f{0, 0, 0}));
  EXPECT_EQ(TriangleNormal3f({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), (TVector3f{0, 0, 1}));
  // Too small to normalise: the raw cross product comes back.
  const TVector3f n = TriangleNormal3f({0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0});
  EXPECT_NEAR(n[2], 1e-6f, 1e-9f);
  EXPECT_EQ(Determinant3x3f({2, 0, 0, 0, 3, 0, 0, 0, 4}), 24.0f);
  EXPECT_EQ(Determinant3x3f({1, 2, 3, 4, 5, 6, 7, 8, 10}), -3.0f);
}

TEST(GeometryFunctions, Invert4dRoundTripAndSingular) {
  TMatrix4d r{};
  EXPECT_EQ(MatrixInvert4d(r, Identity4d()), 1.0);
  EXPECT_EQ(r, Identity4d());

  const TMatrix4d m{2, 1, 0, 3, 0, 1, 4, -1, 1, 0, 1, 2, 0, 0, 0, 1};
  const double det = MatrixInvert4d(r, m);
  // The last row is 0, 0, 0, 1, so the determinant is that of the upper left 3x3 block: 2 + 4 = 6.
  EXPECT_NEAR(det, 2 * (1 - 0) - 1 * (0 - 4), 1e-12);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[4 * i + k] * r[4 * k + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }

  for (int zero_row = 0; zero_row < 4; ++zero_row) {
    TMatrix4d s = m;
    for (int j = 0; j < 4; ++j) s[4 * zero_row + j] = 0;
    TMatrix4d out = Identity4d();
    out[1] = 42;
    // A try block in place of EXPECT_THROW lets the message be checked as well; ADD_FAILURE
    // reports a call that returns normally.
    try {
      MatrixInvert4d(out, s);
      ADD_FAILURE() << "no exception for zero row " << zero_row;
    } catch (const EGeneralException& e) {
      EXPECT_STREQ(e.what(), "Singular matrix");
    }
    EXPECT_EQ(out[1], 42.0) << "R must not be written";
  }
}

TEST(GeometryFunctions, AxisRotations) {
  TMatrix4f r;
  // The axis has length 2, so it need not be a unit vector. A quarter turn about +z takes (1, 0,
  // 0) to (0, 1, 0).
  RotationMatrix4f(r, {0, 0, 2}, static_cast<float>(M_PI / 2));
  const TVector4f p = MatrixMulVector4f(r, {1, 0, 0, 1});
  EXPECT_NEAR(p[0], 0, 1e-7);
  EXPECT_NEAR(p[1], 1, 1e-7);
  EXPECT_NEAR(p[2], 0, 1e-7);
  EXPECT_EQ(p[3], 1.0f);

  TMatrix4d rd;
  RotationMatrix4d(rd, {0, 0, 2}, M_PI / 2);
  // rd is read by row and r by column: the two functions store transposed matrices, so their
  // arrays cannot be exchanged directly.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(rd[4 * i + j], r[4 * j + i], 1e-7) << i << "," << j;
  TMatrix4d rf;
  RotationMatrix4dFrom3f(rf, {0, 0, 2}, M_PI / 2);
  EXPECT_EQ(rf, rd);

  // A zero axis is a broken precondition.
  EXPECT_THROW(RotationMatrix4f(r, {0, 0, 0}, 1.0f), EGeneralException);
  EXPECT_THROW(RotationMatrix4d(rd, {0, 0, 0}, 1.0), EGeneralException);
}

TEST(GeometryFunctions, ProjectiveTransforms) {
  TMatrix4f m{};
  m[0] = m[5] = m[10] = 1;
  m[3] = 5;   // translation x
  m[15] = 2;  // w scale
  // w becomes 2, so x = (1 + 5) / 2 = 3, y = 2 / 2 = 1 and z = 3 / 2 = 1.5.
  EXPECT_EQ(MatrixTransformProjective4f(m, {1, 2, 3, 1}), (TVector3f{3, 1, 1.5f}));
  TMatrix4d md{};
  for (int i = 0; i < 16; ++i) md[i] = m[i];
  const TVector3d q = MatrixTransformPoint4d(md, {1, 2, 3});
  EXPECT_EQ(q, (TVector3d{3, 1, 1.5}));
  // Transposed use: row 3 acts as the translation.
  TMatrix4d t = Identity4d();
  t[12] = 1;
  t[13] = 2;
  t[14] = 3;
  EXPECT_EQ(MatrixTransposedTransformPoint3f(t, {1, 1, 1}), (TVector3f{2, 3, 4}));
}

TEST(GeometryFunctions, FrameFromDirection) {
  TMatrix4d m;
  MatrixFromDirection4d(m, {0, 0, 1}, {1, 2, 3}, 2.0);
  // Rows 0 to 2 hold the axes W, U and Dir, each multiplied by the scale 2; row 3 holds the
  // origin, which is not scaled.
  const TMatrix4d expected{-2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i] + 0.0, expected[i]) << i;  // + 0.0 folds -0
  // Local (a, b, c) maps to a·W + b·U + c·Dir + Origin.
  const TVector3f p = MatrixTransposedTransformPoint3f(m, {1, 1, 1});
  EXPECT_EQ(p, (TVector3f{-1, 4, 5}));

  // A general direction gives an orthogonal frame with Dir as third axis.
  MatrixFromDirection4d(m, {1, 2, 2}, {0, 0, 0}, 1.0);
  const TVector3d w{m[0], m[1], m[2]}, u{m[4], m[5], m[6]}, d{m[8], m[9], m[10]};
  EXPECT_NEAR(VectorDot3d(w, u), 0, 1e-7);
  EXPECT_NEAR(VectorDot3d(u, d), 0, 1e-6);
  EXPECT_NEAR(VectorDot3d(w, d), 0, 1e-6);
  EXPECT_NEAR(VectorLength3d(u), 1, 1e-6);
  // Dir keeps its length of 3 while U is a unit vector, so the frame is orthogonal but not
  // orthonormal.
  EXPECT_EQ(d, (TVector3d{1, 2, 2}));

  // Degenerate direction: identity axes, origin kept.
  MatrixFromDirection4d(m, {0, 0, 0}, {4, 5, 6}, 3.0);
  EXPECT_EQ(m, (TMatrix4d{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}));
}

TEST(GeometryFunctions, LinearSolves) {
  // a and b belong to x, c and d to y, so the determinant is a · d - c · b = 0 · 3 - 2 · 1 = -2.
  // Swapping the equations must not flip its sign.
  double x = 99, y = 99;
  // a = 0, b = 1: the first equation has no x, so the two are swapped.
  // 0x + 2y = 4, 1x + 3y = 5  ->  y = 2, x = -1.
  EXPECT_EQ(SolveLinear2x2d(0, 1, 2, 3, 4, 5, x, y), -2.0);
  EXPECT_DOUBLE_EQ(x, -1.0);
  EXPECT_DOUBLE_EQ(y, 2.0);
  // A singular system is reported by the return value 0, not by an exception as in MatrixInvert4d,
  // and x and y keep their values.
  x = y = 99;
  EXPECT_EQ(SolveLinear2x2d(1, 2, 2, 4, 1, 1, x, y), 0.0);  // a·d = c·b
  EXPECT_EQ(x, 99.0);
  EXPECT_EQ(y, 99.0);

  const std::array<TVector3d, 3> cols{TVector3d{1, 0, 0}, TVector3d{1, 2, 0}, TVector3d{0, 1, 4}};
  TVector3d X{};
  // 1·c0 + 2·c1 + 3·c2 = (3, 7, 12).
  const double det = SolveLinear3x3d(cols, {3, 7, 12}, X);
  EXPECT_DOUBLE_EQ(det, 8.0);
  EXPECT_NEAR(X[0], 1, 1e-12);
  EXPECT_NEAR(X[1], 2, 1e-12);
  EXPECT_NEAR(X[2], 3, 1e-12);
  // The flat array lists the columns one after another, so it is the same system and must give
  // identical results.
  const double flat[9] = {1, 0, 0, 1, 2, 0, 0, 1, 4};
  TVector3d X2{};
  EXPECT_EQ(SolveLinear3x3d(flat, {3, 7, 12}, X2), det);
  EXPECT_EQ(X2, X);
  TVector3d untouched{5, 5, 5};
  EXPECT_EQ(SolveLinear3x3d({TVector3d{1, 2, 3}, TVector3d{2, 4, 6}, TVector3d{0, 0, 1}}, {1, 1, 1}, untouched), 0.0);
  EXPECT_EQ(untouched, (TVector3d{5, 5, 5}));
}
