// Single-slice calculations: the clean 2D offset of a layer, point reduction
// with the Ramer-Douglas-Peucker simplifier, refinement of contours and
// hatches, layer ownership, and bad input that must leave the target with
// complete contours only.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_Offset2D.h"
#include "Unit_QGS_SingleSlice_Offset2D.h"
#include "Unit_QGS_SingleSlice_PointReduction.h"
#include "Unit_QGS_SingleSlice_Refinement.h"
#include "Unit_RDPAlgorithm2.h"
#include "slice_contour_support.h"

using namespace slice_test;

namespace {

std::vector<Poly> Offset(const std::vector<Poly>& source, float offset, float roundness, bool inner) {
  TQGS_Slice src, dst;
  AddContours(src, source);
  TQGS_SingleSliceOffset2D calc(&src, false, &dst, false, offset, roundness, inner);
  calc.Calculate();
  return ContoursOf(dst);
}

std::vector<Poly> Reduce(const std::vector<Poly>& source, float tolerance) {
  TQGS_Slice src, dst;
  AddContours(src, source);
  TQGS_SingleSlicePointReduction calc(&src, false, &dst, false, tolerance);
  calc.Calculate();
  return ContoursOf(dst);
}

void ExpectPolysNear(const std::vector<Poly>& got, const std::vector<Poly>& expected, const char* what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (std::size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), expected[c].size()) << what << " contour " << c;
    for (std::size_t i = 0; i < got[c].size(); ++i) {
      EXPECT_NEAR(got[c][i].x, expected[c][i].x, 1e-5) << what << " point " << i;
      EXPECT_NEAR(got[c][i].y, expected[c][i].y, 1e-5) << what << " point " << i;
    }
  }
}

}  // namespace

TEST(SingleSliceOffset, SquareOutwardAndInward) {
  const Poly square = Square(0, 0, 10, 10);
  const std::vector<Poly> outer = Offset({square}, 1.0f, std::numbers::pi_v<float> / 4, false);
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_TRUE(IsExplicitlyClosed(outer[0]));
  const double area = SignedArea(outer[0]);
  EXPECT_GT(area, 140.0);
  EXPECT_LT(area, 140.0 + std::numbers::pi);
  for (const P& p : outer[0]) EXPECT_NEAR(DistanceToContours({square}, p), 1.0, 0.002);

  const std::vector<Poly> inner = Offset({square}, 1.0f, std::numbers::pi_v<float> / 4, true);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_TRUE(IsExplicitlyClosed(inner[0]));
  EXPECT_NEAR(SignedArea(inner[0]), 64.0, 1e-3);
  for (const P& p : inner[0]) EXPECT_NEAR(DistanceToContours({square}, p), 1.0, 1e-5);

  // Shrunk by more than half its width the square vanishes.
  EXPECT_TRUE(Offset({square}, 6.0f, std::numbers::pi_v<float> / 4, true).empty());
}

TEST(SingleSliceOffset, HolesShrinkAndOverlapsMerge) {
  // A frame (square with a clockwise hole) and a square beside it: grown by
  // 1 with straight-cut corners, the hole shrinks from 6x6 to 4x4 and the gap
  // of 1.5 between the shapes closes, leaving a notch where the two cut
  // corners meet, top and bottom (triangles of base 1.5 and height 0.75).
  const std::vector<Poly> result =
      Offset({Square(0, 0, 10, 10), Reversed(Square(2, 2, 8, 8)), Square(11.5, 0, 15, 10)}, 1.0f, 45.0f, false);
  ASSERT_EQ(result.size(), 2u);
  double outer = 0, hole = 0;
  for (const Poly& c : result) (SignedArea(c) > 0 ? outer : hole) = SignedArea(c);
  EXPECT_NEAR(hole, -16.0, 1e-3);
  // Bounding box 17 x 12 minus the four cut corners of 0.5 each and the notches.
  EXPECT_NEAR(outer, 17.0 * 12.0 - 4 * 0.5 - 2 * 0.5625, 1e-3);
}

TEST(SingleSliceOffset, AppendsAndRejectsBadInputWithoutWriting) {
  TQGS_Slice src, dst;
  AddContours(dst, {Square(0, 0, 1, 1)});
  AddContours(src, {Square(0, 0, 10, 10), Closed({{0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1, 1}})});
  TQGS_SingleSliceOffset2D calc(&src, false, &dst, false, 1.0f, 0.5f, false);
  EXPECT_THROW(calc.Calculate(), ERawOffset2D);
  EXPECT_EQ(dst.GetContourCount(), 1);

  TQGS_Slice good;
  AddContours(good, {Square(0, 0, 10, 10)});
  TQGS_SingleSliceOffset2D ok(&good, false, &dst, false, 1.0f, 0.5f, true);
  ok.Calculate();
  ASSERT_EQ(dst.GetContourCount(), 2);
  EXPECT_NEAR(SignedArea(ContourOf(dst, 1)), 64.0, 1e-3);
  EXPECT_THROW(TQGS_SingleSliceOffset2D(nullptr, false, &dst, false, 1, 1, false), EAssertionFailed);
}

TEST(SingleSlicePointReduction, Cases) {
  const P a{0, 0};
  struct Case {
    const char* what;
    std::vector<Poly> source;
    float tolerance;
    std::vector<Poly> expected;
  } cases[] = {
      {"three collinear open points", {{{0, 0}, {1, 0}, {2, 0}}}, 0.01f, {{{0, 0}, {2, 0}}}},
      {"closed square with edge midpoints",
       {Closed({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}})},
       0.01f,
       {Square(0, 0, 10, 10)}},
      {"point exactly at the tolerance", {{{0, 0}, {2, 0.5}, {4, 0}}}, 0.5f, {{{0, 0}, {2, 0.5}, {4, 0}}}},
      {"point slightly closer", {{{0, 0}, {2, 0.49f}, {4, 0}}}, 0.5f, {{{0, 0}, {4, 0}}}},
      {"all points coincide", {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}, 0.1f, {{{1, 1}, {1, 1}, {1, 1}}}},
      {"two points are copied", {{{0, 0}, {3, 4}}}, 10.0f, {{{0, 0}, {3, 4}}}},
      {"one point is dropped", std::vector<Poly>{Poly{a}}, 0.1f, {}},
      {"tall contour splits at its y extremes",
       {Closed({{0, 0}, {1, 5}, {0, 10}, {-0.001f, 5}})},
       0.01f,
       {Closed({{0, 0}, {1, 5}, {0, 10}})}},
  };
  for (const Case& c : cases) ExpectPolysNear(Reduce(c.source, c.tolerance), c.expected, c.what);
}

TEST(SingleSlicePointReduction, OpenLoopKeepsItsShape) {
  // An open contour returning to its start: its chord has no length, so the
  // distance is measured to its end point and the loop is not collapsed.
  TQGS_Slice src, dst;
  AddContours(src, {Closed({{0, 0}, {5, 0}, {5, 5}})});
  src.GetContour(0)->type = QGS_CONTOUR_OPEN;
  TQGS_SingleSlicePointReduction calc(&src, false, &dst, false, 0.1f);
  calc.Calculate();
  ExpectPolysNear(ContoursOf(dst), {Closed({{0, 0}, {5, 0}, {5, 5}})}, "open loop");
}

TEST(SingleSlicePointReduction, RdpReportsClosedContoursAndKeptIndices) {
  TQGS_Slice layer;
  AddContours(layer, {Closed({{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}})});
  TQGS_RDPAlgorithm rdp(&layer, layer.GetContour(0), 0.01f);
  rdp.Execute();
  EXPECT_FALSE(rdp.Open());
  std::vector<int> kept;
  for (int i = 0; i < rdp.Kept().Count(); ++i) kept.push_back(rdp.Kept().GetItem(i));
  EXPECT_EQ(kept, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_THROW(TQGS_RDPAlgorithm(&layer, nullptr, 1), EAssertionFailed);
}

TEST(SingleSliceRefinement, ContoursAndHatches) {
  TQGS_Slice src, dst;
  AddContours(src, {{{0, 0}, {2.5, 0}}, Square(0, 0, 2, 2), {{0, 0}, {1, 0}, {1, 1}}, {{7, 7}}});
  src.AddHatch(0, 0, 2.5, 0, nullptr);
  src.AddHatch(0, 1, 1, 1, nullptr);  // exactly the maximum length
  src.AddHatch(3, 3, 3, 3, nullptr);  // no length
  TQGS_SingleSliceRefinement calc(&src, false, &dst, false, 1.0f);
  calc.Calculate();
  const float third = 2.5f / 3;
  ExpectPolysNear(ContoursOf(dst),
                  {{{0, 0}, {third, 0}, {2 * third, 0}, {2.5, 0}},
                   Closed({{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}),
                   {{0, 0}, {1, 0}, {1, 1}}},
                  "contours");
  ASSERT_EQ(dst.GetHatchCount(), 5);
  const float expected[5][4] = {
      {0, 0, third, 0}, {third, 0, 2 * third, 0}, {2 * third, 0, 2.5, 0}, {0, 1, 1, 1}, {3, 3, 3, 3}};
  for (int i = 0; i < 5; ++i) {
    const TQGS_SliceHatch* h = dst.GetHatch(i);
    EXPECT_NEAR(h->x1, expected[i][0], 1e-6) << i;
    EXPECT_NEAR(h->y1, expected[i][1], 1e-6) << i;
    EXPECT_NEAR(h->x2, expected[i][2], 1e-6) << i;
    EXPECT_NEAR(h->y2, expected[i][3], 1e-6) << i;
  }
}

TEST(SingleSliceRefinement, BadInputKeepsOnlyCompleteContours) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    Poly bad;
    float maximumLength;
  } cases[] = {
      {"NaN coordinate", {{0, 0}, {nan, 1}, {2, 2}}, 1.0f},
      {"too many pieces", {{0, 0}, {1, 0}, {1000, 0}}, 1e-4f},
  };
  for (const Case& c : cases) {
    TQGS_Slice src, dst;
    AddContours(src, {Square(0, 0, 1, 1), c.bad});
    TQGS_SingleSliceRefinement calc(&src, false, &dst, false, c.maximumLength);
    EXPECT_THROW(calc.Calculate(), EQGS_SingleSliceCalculation) << c.what;
    EXPECT_EQ(dst.GetContourCount(), 1) << c.what;
  }
  TQGS_Slice layer;
  EXPECT_THROW(TQGS_SingleSliceRefinement(&layer, false, &layer, false, 0.0f), EAssertionFailed);
  EXPECT_THROW(TQGS_SingleSliceRefinement(&layer, false, &layer, false, std::nanf("")), EAssertionFailed);
}

TEST(SingleSliceCalculation, OwnedLayersAreFreed) {
  // Freed with the calculation (the sanitizer build reports a leak or a
  // double free); one layer as both source and target is freed once.
  auto* src = new TQGS_Slice;
  AddContours(*src, {Square(0, 0, 10, 10)});
  {
    TQGS_SingleSlicePointReduction calc(src, true, new TQGS_Slice, true, 0.1f);
    calc.Calculate();
    EXPECT_EQ(calc.Target()->GetContourCount(), 1);
  }
  auto* both = new TQGS_Slice;
  AddContours(*both, {Square(0, 0, 10, 10)});
  TQGS_SingleSliceRefinement calc(both, true, both, true, 20.0f);
  calc.Calculate();
  EXPECT_EQ(both->GetContourCount(), 2);
}
