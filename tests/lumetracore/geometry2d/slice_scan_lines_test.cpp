// Scan rows over the contours of a slice layer: squares, holes, overlaps,
// phase, rotation, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_QGS_SliceScanLines.h"

namespace {

struct TInterval {
  float x0, x1, y;
};

using TPoints = std::vector<std::array<float, 2>>;

// Adds the contour as given; Close repeats the first point at the end.
TQGS_SlicePolyline* AddSliceContour(TQGS_Slice& Slice, const TPoints& Points, bool Close = true) {
  TQGS_SlicePolyline* C = Slice.AddContour();
  for (const auto& P : Points) Slice.AddPoint(C, P[0], P[1], nullptr);
  if (Close) Slice.AddPoint(C, Points[0][0], Points[0][1], nullptr);
  return C;
}

TPoints Square(float X0, float Y0, float X1, float Y1, bool Clockwise = false) {
  if (Clockwise) return {{X0, Y0}, {X0, Y1}, {X1, Y1}, {X1, Y0}};
  return {{X0, Y0}, {X1, Y0}, {X1, Y1}, {X0, Y1}};
}

std::vector<TInterval> Intervals(const TQGS_SliceScanLines& Lines) {
  std::vector<TInterval> Out;
  Lines.ForEachInterval([&](float X0, float X1, float Y) { Out.push_back({X0, X1, Y}); });
  return Out;
}

void ExpectIntervals(const std::vector<TInterval>& Got, const std::vector<TInterval>& Want, float Tol = 1e-4f) {
  ASSERT_EQ(Got.size(), Want.size());
  for (std::size_t i = 0; i < Got.size(); ++i) {
    EXPECT_NEAR(Got[i].x0, Want[i].x0, Tol) << "interval " << i;
    EXPECT_NEAR(Got[i].x1, Want[i].x1, Tol) << "interval " << i;
    EXPECT_NEAR(Got[i].y, Want[i].y, Tol) << "interval " << i;
  }
}

// Rows 1 unit apart (resolution 0.1, 10 steps, 1 bit) over (0, 0) .. (10, 10):
// rows at y = 0 .. 9; row 0 lies on the lower ends and crosses nothing.
std::vector<TInterval> UnitRows(const TQGS_Slice& Slice) {
  TQGS_SliceScanLines Lines(&Slice, 0, 10, 0, 10, 10, 0.1f, 0, 0, 1);
  EXPECT_EQ(Lines.RowCount(), 10);
  return Intervals(Lines);
}

// Rows at y = Y0 .. Y1 with the crossings PerRow[y - Y0] (one entry: every
// row alike), taken in pairs.
std::vector<TInterval> RowsOf(int Y0, int Y1, const std::vector<std::vector<float>>& PerRow) {
  std::vector<TInterval> Out;
  for (int y = Y0; y <= Y1; ++y) {
    const auto& X = PerRow[PerRow.size() == 1 ? 0 : static_cast<std::size_t>(y - Y0)];
    for (std::size_t i = 0; i + 1 < X.size(); i += 2) Out.push_back({X[i], X[i + 1], static_cast<float>(y)});
  }
  return Out;
}

TEST(SliceScanLines, SquareOnTheRowLattice) {
  TQGS_Slice Slice;
  AddSliceContour(Slice, Square(0, 0, 10, 10));
  // Rows 10 apart: over [0, 10] only the row at y = 0, through the lower
  // ends, which are excluded.
  TQGS_SliceScanLines Short(&Slice, 0, 10, 0, 10, 100, 0.1f, 0, 0, 1);
  EXPECT_EQ(Short.RowCount(), 1);
  EXPECT_FLOAT_EQ(Short.RowSpacing(), 10.0f);
  EXPECT_TRUE(Intervals(Short).empty());
  // Over [0, 20] the row at y = 10 passes the upper corners.
  TQGS_SliceScanLines Tall(&Slice, 0, 10, 0, 20, 100, 0.1f, 0, 0, 1);
  EXPECT_EQ(Tall.RowCount(), 2);
  ExpectIntervals(Intervals(Tall), {{0, 10, 10}});
}

TEST(SliceScanLines, WindingsOfSeveralContours) {
  struct Case {
    const char* name;
    std::vector<TPoints> contours;
    std::vector<TInterval> expected;
  };
  const std::vector<float> Full = {0, 10};
  const std::vector<float> Gap = {0, 3, 7, 10};
  const Case Cases[] = {
      {"square", {Square(0, 0, 10, 10)}, RowsOf(1, 9, {Full})},
      // A clockwise hole cuts a gap into the rows above its lower edge up to
      // its upper edge.
      {"hole",
       {Square(0, 0, 10, 10), Square(3, 3, 7, 7, true)},
       RowsOf(1, 9, {Full, Full, Full, Gap, Gap, Gap, Gap, Full, Full})},
      {"overlapping squares", {Square(0, 0, 6, 10), Square(4, 0, 10, 10)}, RowsOf(1, 9, {Full})},
      {"clockwise alone", {Square(0, 0, 10, 10, true)}, {}},
      // A square inside another counts twice and is not reported apart.
      {"nested counter-clockwise", {Square(0, 0, 10, 10), Square(3, 3, 7, 7)}, RowsOf(1, 9, {Full})},
      // Touching squares merge into one interval.
      {"touching squares", {Square(0, 0, 5, 10), Square(5, 0, 10, 10)}, RowsOf(1, 9, {Full})},
      // A contour reaching below the area is still cut by row 0.
      {"below the area", {Square(0, -5, 10, 10)}, RowsOf(0, 9, {Full})},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    TQGS_Slice Slice;
    for (const TPoints& P : C.contours) AddSliceContour(Slice, P);
    ExpectIntervals(UnitRows(Slice), C.expected);
  }
}

TEST(SliceScanLines, OpenShortAndRepeatedContours) {
  // Open contours and those of at most 2 points are skipped.
  {
    TQGS_Slice Slice;
    AddSliceContour(Slice, Square(0, 0, 10, 10), false);  // last point far from the first
    AddSliceContour(Slice, {{0, 0}, {10, 10}}, false);
    TQGS_SlicePolyline* Open = AddSliceContour(Slice, Square(2, 2, 8, 8));
    Open->type = QGS_CONTOUR_OPEN;
    TQGS_SliceScanLines Lines(&Slice, 0, 10, 0, 10, 10, 0.1f, 0, 0, 1);
    EXPECT_EQ(Lines.CrossingCount(), 0);
    EXPECT_TRUE(Intervals(Lines).empty());
  }
  // A contour whose last point repeats the first gives the same crossings as
  // one closed by its type: the zero-length closing edge adds none.
  TQGS_Slice Repeated, Implicit;
  const TPoints Diamond = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  AddSliceContour(Repeated, Diamond, true);
  AddSliceContour(Implicit, Diamond, false)->type = QGS_CONTOUR_CLOSED;
  TQGS_SliceScanLines A(&Repeated, 0, 10, 0, 10, 10, 0.1f, 0, 0, 1);
  TQGS_SliceScanLines B(&Implicit, 0, 10, 0, 10, 10, 0.1f, 0, 0, 1);
  EXPECT_EQ(A.CrossingCount(), 18);  // two per row at y = 1 .. 9
  EXPECT_EQ(A.CrossingCount(), B.CrossingCount());
  const auto IA = Intervals(A);
  ExpectIntervals(IA, Intervals(B), 0);
  ASSERT_EQ(IA.size(), 9u);
  EXPECT_NEAR(IA[4].x0, 0.0f, 1e-4);  // y = 5: the widest row
  EXPECT_NEAR(IA[4].x1, 10.0f, 1e-4);
  EXPECT_NEAR(IA[0].x0, 4.0f, 1e-4);  // y = 1
  EXPECT_NEAR(IA[0].x1, 6.0f, 1e-4);
}

TEST(SliceScanLines, PhaseStepsAndAngle) {
  TQGS_Slice Slice;
  AddSliceContour(Slice, Square(0, 0, 10, 10));
  struct Case {
    const char* name;
    float phase;
    std::int32_t steps, bits;
    float origin, spacing;
    std::vector<TInterval> expected;
  };
  const Case Cases[] = {
      {"phase 2.5", 2.5f, 100, 1, -2.5f, 10, {{0, 10, 7.5f}}},
      // A negative phase lays the rows at -phase modulo the spacing.
      {"phase -2.5", -2.5f, 100, 1, -7.5f, 10, {{0, 10, 2.5f}}},
      {"phase of a whole spacing", 10, 100, 1, 0, 10, {}},
      // 2 bits: 100 div 3 = 33 lattice steps between rows.
      {"2 bits", 0, 100, 2, 0, 3.3f, {{0, 10, 3.3f}, {0, 10, 6.6f}, {0, 10, 9.9f}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    TQGS_SliceScanLines Lines(&Slice, 0, 10, 0, 10, C.steps, 0.1f, 0, C.phase, C.bits);
    EXPECT_NEAR(Lines.RowOrigin(), C.origin, 1e-5);
    EXPECT_NEAR(Lines.RowSpacing(), C.spacing, 1e-5);
    ExpectIntervals(Intervals(Lines), C.expected);
  }

  // The square turned by -30 degrees, scanned at +30 degrees: in the rotated
  // frame the rows see the upright square again, to the lattice step.
  const float Angle = 0.5235988f;
  const float c = std::cos(Angle), s = std::sin(Angle);
  TQGS_Slice Turned;
  TPoints P;
  for (const auto& Q : Square(0, 0, 10, 10)) P.push_back({Q[0] * c + Q[1] * s, -Q[0] * s + Q[1] * c});
  AddSliceContour(Turned, P);
  TOutbox Box;
  Turned.GetOutbox(Box, nullptr);
  TQGS_SliceScanLines Lines(&Turned, Box.Lower[0], Box.Upper[0], Box.Lower[1], Box.Upper[1], 10, 0.1f, Angle, 0.5f, 1);
  const auto Got = Intervals(Lines);
  ASSERT_EQ(Got.size(), 10u);  // y = 0.5 .. 9.5
  for (std::size_t i = 0; i < Got.size(); ++i) {
    EXPECT_NEAR(Got[i].y, 0.5f + static_cast<float>(i), 1e-4);
    EXPECT_NEAR(Got[i].x0, 0.0f, 0.15f);
    EXPECT_NEAR(Got[i].x1, 10.0f, 0.15f);
  }
}

TEST(SliceScanLines, BadInput) {
  TQGS_Slice Slice;
  AddSliceContour(Slice, Square(0, 0, 10, 10));
  EXPECT_THROW(TQGS_SliceScanLines(nullptr, 0, 10, 0, 10, 10, 0.1f, 0, 0, 1), EAssertionFailed);
  EXPECT_THROW(TQGS_SliceScanLines(&Slice, 0, 10, 0, 10, 0, 0.1f, 0, 0, 1), EAssertionFailed);
  EXPECT_THROW(TQGS_SliceScanLines(&Slice, 0, 10, 0, 10, 10, 0.0f, 0, 0, 1), EAssertionFailed);
  EXPECT_THROW(TQGS_SliceScanLines(&Slice, 0, 10, 0, 10, 10, std::nanf(""), 0, 0, 1), EAssertionFailed);
  EXPECT_THROW(TQGS_SliceScanLines(&Slice, 0, 10, 0, 10, 10, 0.1f, 0, 0, 0), EAssertionFailed);
  {
    TQGS_SliceScanLines Lines(&Slice, 0, 10, 0, 10, 10, 0.1f, 0, 0, 1);
    EXPECT_THROW(Lines.ForEachInterval(nullptr), EAssertionFailed);
  }

  const float NaN = std::nanf("");
  const float Inf = INFINITY;
  struct Case {
    const char* name;
    float minY, maxY, resolution, angle, phase;
    std::int32_t steps, bits;
  };
  const Case Cases[] = {
      // Fewer steps than 2^bits - 1 leave no distance between rows.
      {"row step 0", 0, 10, 0.1f, 0, 0, 2, 2},
      {"row step 0 with many bits", 0, 10, 0.1f, 0, 0, 100, 40},
      {"NaN area", 0, NaN, 0.1f, 0, 0, 10, 1},
      {"infinite area", -Inf, 10, 0.1f, 0, 0, 10, 1},
      {"NaN angle", 0, 10, 0.1f, NaN, 0, 10, 1},
      {"infinite phase", 0, 10, 0.1f, 0, Inf, 10, 1},
      {"too many rows", -1e30f, 1e30f, 0.1f, 0, 0, 10, 1},
      {"too many rows for a fine resolution", 0, 1e4f, 1e-6f, 0, 0, 1, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    EXPECT_THROW(TQGS_SliceScanLines(&Slice, 0, 10, C.minY, C.maxY, C.steps, C.resolution, C.angle, C.phase, C.bits),
                 EQGS_SliceScanLines);
  }

  // A contour point far outside the lattice of a fine resolution.
  TQGS_Slice Far;
  AddSliceContour(Far, Square(0, 0, 1e30f, 10));
  EXPECT_THROW(TQGS_SliceScanLines(&Far, 0, 10, 0, 10, 10, 0.1f, 0, 0, 1), EQGS_SliceScanLines);
}

}  // namespace
