// Planar graph containers, exact and double: point and line matching,
// index reuse, line data and triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Unit_Assert.h"
#include "Unit_DGraphContainer.h"
#include "Unit_Exceptions.h"
#include "Unit_NUGraphContainer.h"

namespace {

// Builds the rational num/den in the pool of u and derives the approximation from it, so the two
// fields agree. The words must end up either in a graph that accepts the point or back in the pool
// through ReleaseQ.
TNUCoordType Coord(TNumberUniverse64& u, std::int32_t num, std::int32_t den = 1) {
  TNUCoordType c;
  u.InitQ(c.exact);
  u.SetQFromInts(c.exact, num, den);
  c.approx = u.QToDouble(c.exact);
  return c;
}

class ExactGraph : public ::testing::Test {
 protected:
  // Returns the index of the point, new or already present. When AddPoint returns false the graph
  // has not taken the coordinates, so their words are released here.
  std::int32_t Point(std::int32_t x, std::int32_t y, std::int32_t den = 1) {
    std::int32_t index = -1;
    TNUCoordType cx = Coord(u, x, den), cy = Coord(u, y, den);
    // The tag is derived from the number of points before the insertion: the first point gets 100,
    // the second 101.
    if (!graph.AddPoint(cx, cy, 100 + graph.PointCount(), index)) {
      u.ReleaseQ(cx.exact);
      u.ReleaseQ(cy.exact);
    }
    return index;
  }
  // Returns the index of the new line or of the one that already joins the two points, and -1 when
  // both ends are the same point.
  std::int32_t Line(std::int32_t p0, std::int32_t p1, std::int32_t tag = 7) {
    std::int32_t index = -1;
    graph.AddLine(p0, p1, tag, index);
    return index;
  }

  TNumberUniverse64 u;
  // The graph is built on u, so u has to be declared first: members are constructed in this order
  // and destroyed in reverse. The second argument turns line data on.
  TNUGraphContainer graph{u, true};
};

TEST_F(ExactGraph, EqualPointsAreOneAndTheCallerKeepsItsWords) {
  TNUCoordType x = Coord(u, 1, 3), y = Coord(u, -2, 7);
  std::int32_t first = -1, second = -1;
  EXPECT_TRUE(graph.AddPoint(x, y, 5, first));
  EXPECT_EQ(first, 0);
  // 2/6 equals 1/3 exactly, though the records differ.
  TNUCoordType x2 = Coord(u, 2, 6), y2 = Coord(u, -4, 14);
  EXPECT_FALSE(graph.AddPoint(x2, y2, 9, second));
  EXPECT_EQ(second, first);
  // The stored point still uses the words of the first call, so the refused record shares nothing
  // with the graph.
  EXPECT_NE(graph.GetPoint(first)->X.exact.num.words, x2.exact.num.words);
  u.ReleaseQ(x2.exact);  // still the caller's: releasing is sound
  u.ReleaseQ(y2.exact);
  EXPECT_EQ(graph.GetPointTag(first), 5);
  EXPECT_EQ(graph.GetPointFlags(first) & kGraphSlotInUse, kGraphSlotInUse);

  // A value a hair away from 1/3 is a new point: the approximations are
  // too close to decide, the rationals do.
  EXPECT_EQ(Point(1000000, -2000000, 3000001), 1);
  EXPECT_EQ(graph.PointCount(), 2);
}

TEST_F(ExactGraph, LinesMatchInEitherDirectionAndReuseFreedIndices) {
  std::int32_t p[10];
  for (std::int32_t i = 0; i < 10; ++i) p[i] = Point(i, i * i);
  std::int32_t index = -1;
  EXPECT_TRUE(graph.AddLine(p[3], p[7], 11, index));
  const std::int32_t first = index;
  // The same pair with its ends swapped finds the existing line, and the old tag 11 stays; tag 12
  // is ignored.
  EXPECT_FALSE(graph.AddLine(p[7], p[3], 12, index));
  EXPECT_EQ(index, first);
  EXPECT_EQ(graph.GetLineTag(first), 11);
  EXPECT_FALSE(graph.AddLine(p[4], p[4], 13, index));
  EXPECT_EQ(index, -1);
  // The overload without a tag stores -1.
  EXPECT_TRUE(graph.AddLine(p[0], p[1], index));
  EXPECT_EQ(graph.GetLineTag(index), -1);

  for (std::int32_t i = 2; i < 8; ++i) Line(p[i], p[i + 1]);  // lines 2..7
  EXPECT_EQ(graph.LineCount(), 8);
  graph.DeleteLine(5);
  graph.DeleteLine(2);
  EXPECT_EQ(graph.GetLine(5), nullptr);
  EXPECT_EQ(graph.GetLineFlags(2), 0);
  EXPECT_EQ(graph.GetLineData(5), nullptr);
  // Index 5, freed first, is handed out first, then 2. Only when both are taken again does the
  // table give the fresh index 8.
  EXPECT_EQ(Line(p[0], p[9]), 5);
  EXPECT_EQ(Line(p[1], p[9]), 2);
  EXPECT_EQ(Line(p[2], p[9]), 8);
  // The deleted line's end pair can be entered again.
  EXPECT_GE(Line(p[2], p[3]), 0);

  // Tag and data lookups answer an index outside the table with 0 or a null pointer, whereas
  // GetLine, GetPoint, DeleteLine and AddLine assert on one.
  EXPECT_EQ(graph.GetLineTag(-1), 0);
  EXPECT_EQ(graph.GetLineTag(graph.LineCount()), 0);
  EXPECT_EQ(graph.GetLineData(graph.LineCount()), nullptr);
  EXPECT_THROW(graph.GetLine(graph.LineCount()), EAssertionFailed);
  EXPECT_THROW(graph.GetPoint(-1), EAssertionFailed);
  EXPECT_THROW(graph.DeleteLine(5000), EAssertionFailed);
  EXPECT_THROW(Line(p[0], 99), EAssertionFailed);
}

TEST_F(ExactGraph, TablesGrowPastOneStep) {
  for (std::int32_t i = 0; i < 5000; ++i) EXPECT_EQ(Point(i, -i), i);
  for (std::int32_t i = 0; i + 1 < 5000; ++i) EXPECT_EQ(Line(i, i + 1, i), i);
  EXPECT_EQ(graph.GetLineTag(4998), 4998);
  EXPECT_EQ(graph.GetLineData(4998)->PMin, graph.GetPoint(4998));
}

// PMin and PMax are ordered by x, PLower and PUpper by y, and a tie is settled by the other
// coordinate. On the falling diagonal from (2,8) to (5,0) the left end is therefore PMin but also
// PUpper.
TEST_F(ExactGraph, LineDataOrdersEndPoints) {
  const std::int32_t a = Point(2, 8), b = Point(2, 1), c = Point(9, 4), d = Point(0, 4), e = Point(5, 0);
  struct Case {
    std::int32_t p0, p1;
    TLineOrientation orientation;
    std::int32_t pMin, pMax, pLower, pUpper;
  } cases[] = {
      {a, b, loVertical, b, a, b, a},    // vertical: PMin and PLower at the lower end
      {c, d, loHorizontal, d, c, d, c},  // horizontal: PMin = PLower at the left end
      {a, e, loNone, a, e, e, a},        // falling diagonal
      {d, a, loNone, d, a, d, a},        // rising diagonal
  };
  for (const auto& k : cases) {
    const TNUGraphLineData* data = graph.GetLineData(Line(k.p0, k.p1));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Orientation, k.orientation);
    EXPECT_EQ(data->PMin->Index, k.pMin);
    EXPECT_EQ(data->PMax->Index, k.pMax);
    EXPECT_EQ(data->PLower->Index, k.pLower);
    EXPECT_EQ(data->PUpper->Index, k.pUpper);
    EXPECT_EQ(data->Flag, 0);
  }
  // A second graph on the same universe, built without line data.
  TNUGraphContainer plain(u, false);
  EXPECT_FALSE(plain.HasLineData());
}

TEST_F(ExactGraph, TrianglesAndTheirCorners) {
  const std::int32_t a = Point(0, 0), b = Point(4, 0), c = Point(0, 3);
  // A triangle is entered by its lines, not its points, so the three sides have to exist first.
  const std::int32_t ab = Line(a, b), bc = Line(b, c), ca = Line(c, a);
  EXPECT_EQ(graph.AddTriangle(ab, bc, ca), 0);
  EXPECT_EQ(graph.AddTriangle(ab, bc, ca), 1);  // not de-duplicated
  EXPECT_EQ(graph.TriangleCount(), 2);
  std::int32_t x, y, z;
  // The corners follow from the lines: y is the point shared by the first two lines, x the other
  // end of the first and z the other end of the second. Entering the same sides as ca, ab, bc thus
  // rotates the answer to c, a, b.
  graph.GetTriangleCorners(0, x, y, z);  // first lines share b
  EXPECT_EQ(x, a);
  EXPECT_EQ(y, b);
  EXPECT_EQ(z, c);
  graph.AddTriangle(ca, ab, bc);  // first lines share a
  graph.GetTriangleCorners(2, x, y, z);
  EXPECT_EQ(x, c);
  EXPECT_EQ(y, a);
  EXPECT_EQ(z, b);
  EXPECT_EQ(graph.GetTriangle(3), nullptr);
  EXPECT_EQ(graph.GetTriangle(0)->Lines[2], ca);
  graph.ClearTriangleLinks();
  graph.DeleteLine(bc);
  // The index bc still lies within the table but its line is deleted, and a triangle must not
  // refer to it.
  EXPECT_THROW(graph.AddTriangle(ab, bc, ca), EAssertionFailed);
}

TEST(DoubleGraph, PointsWithinTheToleranceAreOne) {
  struct Case {
    double dx, dy;
    bool same;
  } cases[] = {
      {0.5e-5, 0.0, true},
      {-0.5e-5, 0.0, true},
      {0.0, 0.5e-5, true},
      {2e-5, 0.0, false},
      {0.8e-5, 0.8e-5, true},  // 1.13e-5 away, within tolerance^2 + 1e-9
      {-0.8e-5, -0.8e-5, true},
      {0.0, 2e-5, false},
      {1e-10, -1e-10, true},  // equal in the tree order itself
  };
  for (const auto& c : cases) {
    TDGraphContainer graph(1e-5, true);
    std::int32_t i0 = -1, i1 = -1, index = -1;
    graph.AddPoint(10.0, 20.0, 1, i0);
    // These two points share y or x with the first one, so matching on a single coordinate would
    // find the wrong point. They also take the indices 1 and 2, which makes 3 the index of a new
    // point.
    graph.AddPoint(-4.0, 20.0, 2, i1);
    graph.AddPoint(10.0, 25.0, 2, i1);
    const bool added = graph.AddPoint(10.0 + c.dx, 20.0 + c.dy, 3, index);
    EXPECT_EQ(added, !c.same) << c.dx << ' ' << c.dy;
    if (c.same) {
      EXPECT_EQ(index, i0);
    } else {
      EXPECT_EQ(index, 3);
    }
  }
}

TEST(DoubleGraph, NearPointsAreFoundAcrossManyNeighbours) {
  // Many points at almost the same x: the scan walks past those that are
  // far away in y.
  TDGraphContainer graph(1e-3, false);
  std::int32_t index = -1;
  // The x values span only 1.99e-4, less than the tolerance of 1e-3, so x cannot tell these points
  // apart; the y values lie a whole unit apart.
  for (std::int32_t i = 0; i < 200; ++i) graph.AddPoint(1.0 + i * 1e-6, i * 1.0, i, index);
  // The y value is 4e-4 from point 57 and so within the tolerance. The later probe at 57.5 is half
  // a unit from both 57 and 58 and must be added.
  EXPECT_FALSE(graph.AddPoint(1.0 + 57e-6, 57.0004, 0, index));
  EXPECT_EQ(index, 57);
  EXPECT_TRUE(graph.AddPoint(1.0 + 57e-6, 57.5, 0, index));
}

TEST(DoubleGraph, LineDataHasTheDirection) {
  TDGraphContainer graph(1e-5, true);
  std::int32_t a, b, c, l;
  graph.AddPoint(3.0, 4.0, 0, a);
  graph.AddPoint(0.0, 0.0, 0, b);
  graph.AddPoint(0.0, -2.0, 0, c);
  ASSERT_TRUE(graph.AddLine(a, b, 4, l));
  const TDGraphLineData* d = graph.GetLineData(l);
  // The line was entered from (3,4) to (0,0), but Dx, Dy and Direction run from PMin to PMax:
  // (3,4) divided by its length 5 gives (0.6, 0.8).
  EXPECT_EQ(d->PMin->Index, b);
  EXPECT_DOUBLE_EQ(d->Dx, 3.0);
  EXPECT_DOUBLE_EQ(d->Dy, 4.0);
  EXPECT_DOUBLE_EQ(d->Direction[0], 0.6);
  EXPECT_DOUBLE_EQ(d->Direction[1], 0.8);
  ASSERT_TRUE(graph.AddLine(b, c, 4, l));
  d = graph.GetLineData(l);
  EXPECT_EQ(d->Orientation, loVertical);
  // For a vertical line PMin is the lower end, here (0,-2), so the direction points up although
  // the line was entered downwards.
  EXPECT_DOUBLE_EQ(d->Direction[1], 1.0);
}

TEST(DoubleGraph, NonFiniteCoordinatesAreRejected) {
  TDGraphContainer graph(1e-5, true);
  std::int32_t index = -1;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with every number, so it has no place in an ordering of points.
  EXPECT_THROW(graph.AddPoint(nan, 0.0, 0, index), EGeneralException);
  EXPECT_THROW(graph.AddPoint(0.0, -inf, 0, index), EGeneralException);
  EXPECT_EQ(graph.PointCount(), 0);
  // The refused calls used up no index: the first valid point still gets 0.
  EXPECT_TRUE(graph.AddPoint(0.0, 0.0, 0, index));
  EXPECT_EQ(index, 0);
}

}  // namespace
