/*
 * Checks 2D point arithmetic, the inversion of 2 by 2 matrices, 3 by 3 transforms and the ordering
 * of integer pairs. A 3 by 3 matrix keeps its translation in elements 2 and 5. Inverses are tested
 * by a round trip, where a point sent through a matrix and its inverse must come back within a
 * tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Unit_Exceptions.h"
#include "Unit_GeometryFunctions2D.h"

TEST(GeometryFunctions2D, PointArithmetic) {
  TGF2DPoint p;
  SetPoint2D(p, 3, 4);
  EXPECT_EQ(Point2DLength(p), 5.0f);
  EXPECT_EQ(Point2DDot(p, {1, 2}), 11.0f);
  EXPECT_EQ(Point2DAdd(p, {1, 1}), (TGF2DPoint{4, 5}));
  EXPECT_EQ(Point2DSub(p, {1, 1}), (TGF2DPoint{2, 3}));
  Point2DAddTo(p, {1, 0});
  Point2DSubFrom(p, {0, 1});
  Point2DScale(p, 2);
  // The three calls change p in place: (3, 4) becomes (4, 4), then (4, 3), then (8, 6).
  EXPECT_EQ(p, (TGF2DPoint{8, 6}));
  EXPECT_EQ(Point2DScaled(p, 0.5f), (TGF2DPoint{4, 3}));
  TGF2DPointDouble d;
  SetPoint2DDouble(d, 0.1, 0.2);
  EXPECT_EQ(d, (TGF2DPointDouble{0.1, 0.2}));
  // The rectangle lists its low corner before its high corner: 4 - 1 = 3 and 7 - 2 = 5.
  EXPECT_EQ(RectSize2D({1, 2, 4, 7}), (TGF2DPoint{3, 5}));

  TGF2DPoint shortp{0, 5e-5f};
  Point2DNormalize(shortp);
  // A vector this short is left unchanged instead of being divided by its tiny length.
  EXPECT_EQ(shortp, (TGF2DPoint{0, 5e-5f}));
  TGF2DPoint q{3, 4};
  Point2DNormalize(q);
  EXPECT_NEAR(q[0], 0.6f, 1e-7);
  EXPECT_NEAR(q[1], 0.8f, 1e-7);
}

TEST(GeometryFunctions2D, InvertMatrix2x2) {
  TMatrix2f r{9, 9, 9, 9};
  InvertMatrix2x2(r, {2, 0, 0, 4}, true);
  EXPECT_EQ(r, (TMatrix2f{0.5f, 0, 0, 0.25f}));
  InvertMatrix2x2(r, {1, 2, 3, 4}, true);
  const TGF2DPoint back = MulMatrix2x2Point(r, MulMatrix2x2Point({1, 2, 3, 4}, {5, -7}));
  EXPECT_NEAR(back[0], 5, 1e-5);
  EXPECT_NEAR(back[1], -7, 1e-5);

  // The determinant is 1 * 4 - 2 * 2 = 0. With false a singular matrix yields the identity; with
  // true it throws.
  InvertMatrix2x2(r, {1, 2, 2, 4}, false);
  EXPECT_EQ(r, (TMatrix2f{1, 0, 0, 1}));
  r = {9, 9, 9, 9};
  try {
    InvertMatrix2x2(r, {1, 2, 2, 4}, true);
    ADD_FAILURE() << "no exception";
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "Singular Matrix");
  }
  // The failed call must leave the result matrix as it was.
  EXPECT_EQ(r, (TMatrix2f{9, 9, 9, 9}));
}

TEST(GeometryFunctions2D, ThreeByThreeTransforms) {
  TMatrix3f rot;
  RotationMatrix3f(rot, static_cast<float>(M_PI / 2));
  TGF2DPoint p = TransformPoint2D(rot, {1, 0});
  EXPECT_NEAR(p[0], 0, 1e-7);
  EXPECT_NEAR(p[1], 1, 1e-7);

  // The product applies the right factor first: rotate, then shift by 2 in x.
  TMatrix3f shift;
  IdentityMatrix3f(shift);
  shift[2] = 2;
  // (1, 0) turns into (0, 1) and then moves to (2, 1).
  p = TransformPoint2D(MulMatrix3x3f(shift, rot), {1, 0});
  EXPECT_NEAR(p[0], 2, 1e-7);
  EXPECT_NEAR(p[1], 1, 1e-7);
  // In the other order (1, 0) first moves to (3, 0) and then turns into (0, 3).
  p = TransformPoint2D(MulMatrix3x3f(rot, shift), {1, 0});
  EXPECT_NEAR(p[0], 0, 1e-6);
  EXPECT_NEAR(p[1], 3, 1e-6);

  // Transposing the linear part inverts a rotation; the rest of R stays.
  TMatrix3f inv{0, 0, 7, 0, 0, 8, 9, 10, 11};
  TransposeLinear3f(inv, rot);
  EXPECT_EQ(inv[2], 7.0f);
  EXPECT_EQ(inv[5], 8.0f);
  EXPECT_EQ(inv[6], 9.0f);
  EXPECT_EQ(inv[7], 10.0f);
  EXPECT_EQ(inv[8], 11.0f);
  // The old 7 and 8 would act as a translation, so they are cleared before the matrix is used.
  inv[2] = inv[5] = 0;
  const TGF2DPoint back = TransformPoint2D(inv, TransformPoint2D(rot, {0.3f, -0.4f}));
  EXPECT_NEAR(back[0], 0.3f, 1e-6);
  EXPECT_NEAR(back[1], -0.4f, 1e-6);
  // Transposing in place must read both off-diagonal elements before writing either. The second
  // transpose restores the rotation exactly, hence the tolerance of 0.
  TransposeLinear3f(inv, inv);  // R and M may be the same
  EXPECT_NEAR(inv[1], rot[1], 0);
}

TEST(GeometryFunctions2D, CompareIntegerVectors) {
  // The first elements decide, and the second ones count when the first are equal. The last row
  // holds the extreme values, where a comparison by subtraction would overflow.
  struct Case {
    TIntegerVector a, b;
    int expected;
  } cases[] = {
      {{1, 5}, {2, 0}, -1}, {{2, 1}, {2, 0}, 1}, {{-3, 4}, {-3, 4}, 0}, {{-2147483647 - 1, 0}, {2147483647, 0}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareIntegerVectors(c.a, c.b), c.expected);
    // Swapping the arguments must flip the sign, as sorting requires.
    EXPECT_EQ(CompareIntegerVectors(c.b, c.a), -c.expected);
  }
}
