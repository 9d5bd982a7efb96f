// Raw 2D offset: grid snapping of the contours, the corner construction
// (edge points, arc points, concave corners), the arc limit for tiny
// roundness, writing into a layer, the virtual corner and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_BoolOpsOffset2D.h"
#include "Unit_Offset2D.h"
#include "slice_contour_support.h"

using namespace slice_test;

namespace {

using GridPoly = std::vector<std::pair<std::int32_t, std::int32_t>>;

// GetOffsetContour fills a flat list of alternating x and y in grid units, so the points are read
// in pairs; the test on k + 1 keeps a lone last value from being read as a point.
GridPoly RawPolygon(const TRawOffset2D& raw, std::int32_t index) {
  TFastIntegerList list;
  raw.GetOffsetContour(index, list);
  GridPoly out;
  for (std::int32_t k = 0; k + 1 < list.Count(); k += 2) out.emplace_back(list.GetItem(k), list.GetItem(k + 1));
  return out;
}

// Gives the snapped contour before any offset. The contours share one point sequence, and Start
// and Count mark out the part that belongs to this one.
GridPoly GridContour(const TRawOffset2D& raw, std::int32_t index) {
  const TRawOffset2DContour& c = raw.GetContour(index);
  GridPoly out;
  for (std::int32_t i = 0; i < c.Count; ++i) out.emplace_back(raw.GetPoint(c.Start + i).x, raw.GetPoint(c.Start + i).y);
  return out;
}

// Passes one offset for both offset arguments. The layer is a local that is gone when the caller
// uses the result, so the raw offset must not depend on it after construction.
TRawOffset2D FromPolys(const std::vector<Poly>& polys, float offset, float roundness, bool inner,
                       float resolution = 0.001f) {
  TQGS_Slice layer;
  AddContours(layer, polys);
  return TRawOffset2D::CreateFromSlice(resolution, &layer, offset, offset, roundness, inner);
}

// Counter-clockwise square (0,0)-(10,10): its vertex (0,0) comes first.
const Poly kSquare = Square(0, 0, 10, 10);

}  // namespace

// At a resolution of 0.001 a side of 10 becomes 10000 grid units and the offset of 1 becomes 1000.
// Each corner gives two edge points and three arc points, hence 4 * 5 = 20.
TEST(RawOffset2D, OuterSquareCornersGetArcPoints) {
  const TRawOffset2D raw = FromPolys({kSquare}, 1.0f, 0.5f, false);
  ASSERT_EQ(raw.ContourCount(), 1);
  EXPECT_EQ(GridContour(raw, 0), (GridPoly{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}));
  const GridPoly poly = RawPolygon(raw, 0);
  // Floor(90 degrees / 0.5) = 3 arc points at 22.5, 45 and 67.5 degrees.
  ASSERT_EQ(poly.size(), 20u);
  // Runs from the end of the shifted left edge to the start of the shifted bottom edge, on a
  // circle of radius 1000 about (0, 0). At 22.5 degrees, 1000 * cos and 1000 * sin are 923.9 and
  // 382.7, rounded to 924 and 383.
  const GridPoly firstCorner{{-1000, 0}, {-924, -383}, {-707, -707}, {-383, -924}, {0, -1000}};
  EXPECT_EQ(GridPoly(poly.begin(), poly.begin() + 5), firstCorner);
  // Every further corner is the previous one turned by 90 degrees about the centre.
  for (std::size_t i = 5; i < poly.size(); ++i)
    EXPECT_EQ(poly[i], std::make_pair(10000 - poly[i - 5].second, poly[i - 5].first)) << i;
}

// With the offset pointing inwards, a convex corner gives the end of one shifted edge, the vertex
// itself and the start of the next shifted edge: 3 points for each of 4 vertices. The raw polygon
// therefore crosses itself near the corners.
TEST(RawOffset2D, InnerSquareGoesBackThroughEveryVertex) {
  const TRawOffset2D raw = FromPolys({kSquare}, 1.0f, 0.5f, true);
  const GridPoly poly = RawPolygon(raw, 0);
  ASSERT_EQ(poly.size(), 12u);
  EXPECT_EQ(GridPoly(poly.begin(), poly.begin() + 6),
            (GridPoly{{1000, 0}, {0, 0}, {0, 1000}, {10000, 1000}, {10000, 0}, {9000, 0}}));
}

TEST(RawOffset2D, ZeroOffsetRepeatsEachVertex) {
  // Convex corners twice, the concave corner (2,2) of the notched square three times.
  const Poly notched = Closed({{0, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}});
  // An arc of radius 0 has no length, so no arc points appear between the two edge points despite
  // the roundness of 0.5. Four convex corners give 8 points and the concave one 3, together 11.
  const GridPoly poly = RawPolygon(FromPolys({notched}, 0.0f, 0.5f, false), 0);
  ASSERT_EQ(poly.size(), 11u);
  const GridPoly expected{{0, 0},       {0, 0},       {4000, 0},    {4000, 0},    {4000, 4000}, {4000, 4000},
                          {2000, 2000}, {2000, 2000}, {2000, 2000}, {0, 4000},    {0, 4000}};
  EXPECT_EQ(poly, expected);
}

TEST(RawOffset2D, GridContourDoesNotDependOnHowItIsClosed) {
  TQGS_Slice layer;
  AddContours(layer, {kSquare,                                                      // closing repeat
                      {{0, 0}, {10, 0}, {10, 10}, {0, 10}},                         // always closed, no repeat
                      {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {0.0001, 0}},    // repeat twice, within the grid
                      {{0, 0}, {10, 0}, {10, 10}, {0, 10}},                         // open: ignored
                      {{0, 0}, {0.0001, 0}, {0.0002, 0.0001}, {0, 0}},              // one grid point: dropped
                      {{0, 0}, {10, 0}, {0, 0}}});                                  // 2 grid points, kept
  // Contours 1 and 3 have the same points and no closing repeat; only this type makes contour 1
  // count as closed.
  layer.GetContour(1)->type = QGS_CONTOUR_CLOSED;
  const TRawOffset2D raw = TRawOffset2D::CreateFromSlice(0.001f, &layer, 1, 1, 0.5f, false);
  ASSERT_EQ(raw.ContourCount(), 4);
  for (std::int32_t i = 1; i < 3; ++i) EXPECT_EQ(GridContour(raw, i), GridContour(raw, 0)) << i;
  // Dropped contours leave no gap in the numbering: layer contours 3 and 4 are gone, so the last
  // one, layer contour 5, has index 3 here.
  EXPECT_EQ(GridContour(raw, 3), (GridPoly{{0, 0}, {10000, 0}}));
  // Three squares of 4 points and the contour of 2; closing repeats are not stored.
  EXPECT_EQ(raw.PointCount(), 14);
}

TEST(RawOffset2D, TinyRoundnessIsLimitedByTheArcLength) {
  // 1000 grid units of offset: a quarter arc is 1570 grid units long.
  const GridPoly poly = RawPolygon(FromPolys({kSquare}, 1.0f, 1e-9f, false), 0);
  // By roundness alone a corner would get about 1.57 billion points. The limit is one per grid
  // unit of arc, floor(1000 * pi / 2) = 1570, plus the two edge points.
  ASSERT_EQ(poly.size(), 4u * (1570 + 2));
  // Only the first corner is checked: its vertex is the origin, so hypot is directly the distance
  // from the vertex. Rounding both coordinates shifts a point by at most 0.71.
  for (std::size_t i = 0; i < 1572; ++i) {
    const double r = std::hypot(poly[i].first, poly[i].second);
    EXPECT_NEAR(r, 1000.0, 1.0) << i;
  }
}

TEST(RawOffset2D, WriteToSliceWritesClosedContoursInSliceUnits) {
  const TRawOffset2D raw = FromPolys({kSquare, Square(20, 0, 30, 10)}, 1.0f, 0.5f, true);
  TQGS_Slice target;
  raw.WriteToSlice(&target);
  ASSERT_EQ(target.GetContourCount(), 2);
  const Poly c = ContourOf(target, 1);
  // The 12 raw points of an inner square plus the repeated first point that closes the contour.
  ASSERT_EQ(c.size(), 13u);
  EXPECT_TRUE(IsExplicitlyClosed(c));
  EXPECT_NEAR(c[0].x, 21.0, 1e-5);
  EXPECT_NEAR(c[0].y, 0.0, 1e-5);
  EXPECT_NEAR(c[1].x, 20.0, 1e-5);
}

TEST(RawOffset2D, TransformAppliesBeforeSnapping) {
  TQGS_Slice layer;
  AddContours(layer, {kSquare});
  // Entries not set below keep their defaults. The shift of 3 ends up as 3000 grid units, so the
  // matrix works in slice units: (10, 10) goes to (-7, 10) and then to (-7000, 10000).
  TRawOffset2DTransform t;
  t.m[0][0] = 0;
  t.m[0][1] = -1;  // x' = -y + 3
  t.m[0][2] = 3;
  t.m[1][0] = 1;  // y' = x
  t.m[1][1] = 0;
  const TRawOffset2D raw(0.001f, &layer, {layer.GetContour(0)}, 1, 1, 0.5f, false, t);
  EXPECT_EQ(GridContour(raw, 0), (GridPoly{{3000, 0}, {3000, 10000}, {-7000, 10000}, {-7000, 0}}));
}

namespace {
// A corner construction that emits the vertex alone: the raw polygon is the
// contour itself.
class TVertexOnlyOffset : public TRawOffset2D {
 public:
  explicit TVertexOnlyOffset(TRawOffset2D&& base) : TRawOffset2D(std::move(base)) {}
  // Called for one vertex at a time and appends x, then y. The neighbours and the offset are
  // ignored, so an offset of 1 has no effect on the polygon.
  void OffsetVertex(TFastIntegerList& out, const TRawOffset2DPoint& current, const TRawOffset2DPoint&,
                    const TRawOffset2DPoint&) const override {
    out.Add(current.x);
    out.Add(current.y);
  }
};
}  // namespace

TEST(RawOffset2D, CornerConstructionIsVirtual) {
  const TVertexOnlyOffset raw(FromPolys({kSquare}, 1.0f, 0.5f, false));
  EXPECT_EQ(RawPolygon(raw, 0), (GridPoly{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}));
  TBoolOpsOffset2D clean(&raw);
  TQGS_Slice target;
  clean.Execute(&target, 0, 1);
  ASSERT_EQ(target.GetContourCount(), 1);
  // The area shows that the clean-up also goes through the override: the base construction would
  // give 100 + 40 for the sides and about 3 for the corners. The positive sign means the contour
  // is still counter-clockwise.
  EXPECT_NEAR(SignedArea(ContourOf(target, 0)), 100.0, 1e-4);
}

TEST(RawOffset2D, BadInputIsRejected) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Poly contour;
    float offset;
  } cases[] = {
      {"NaN coordinate", Closed({{0, 0}, {nan, 0}, {1, 1}}), 1.0f},
      {"infinite coordinate", Closed({{0, 0}, {inf, 0}, {1, 1}}), 1.0f},
      {"beyond the grid range", Closed({{0, 0}, {2e6, 0}, {1, 1}}), 1.0f},
      {"infinite offset", kSquare, inf},
      {"offset beyond the grid range", kSquare, 1e6f},
  };
  // Values that cannot be put on the grid raise ERawOffset2D, while broken argument rules further
  // down raise EAssertionFailed. The coordinate 2e6 would be 2e9 grid units, which still fits 32
  // bits, so the accepted range is narrower than the integer type.
  for (const Case& c : cases) {
    TQGS_Slice layer;
    AddContours(layer, {c.contour});
    EXPECT_THROW(TRawOffset2D::CreateFromSlice(0.001f, &layer, c.offset, c.offset, 0.5f, false), ERawOffset2D)
        << c.what;
  }

  TQGS_Slice layer;
  AddContours(layer, {kSquare});
  // Returns the assertion text so that the checks below can tell which rule failed. Any other
  // exception type is not caught here and fails the test.
  const auto message = [&](float offset, float roundness) {
    try {
      TRawOffset2D::CreateFromSlice(0.001f, &layer, offset, offset, roundness, false);
    } catch (const EAssertionFailed& e) {
      return std::string(e.what());
    }
    return std::string("no assertion");
  };
  EXPECT_NE(message(-1.0f, 0.5f).find("offset is negative"), std::string::npos);
  // Comparisons with NaN are false, so a plain offset < 0 test would let it pass; the condition
  // has to demand offset >= 0.
  EXPECT_NE(message(nan, 0.5f).find("offset is negative"), std::string::npos);
  // Roundness must be above 0, unlike the offset, for which 0 is valid.
  EXPECT_NE(message(1.0f, 0.0f).find("roundness is negative"), std::string::npos);
  EXPECT_THROW(TRawOffset2D::CreateFromSlice(0.0f, &layer, 1, 1, 0.5f, false), EAssertionFailed);
  EXPECT_THROW(TRawOffset2D::CreateFromSlice(0.001f, nullptr, 1, 1, 0.5f, false), EAssertionFailed);
  const TRawOffset2D raw = TRawOffset2D::CreateFromSlice(0.001f, &layer, 1, 1, 0.5f, false);
  TFastIntegerList list;
  // The layer has one contour, so index 1 is the first one past the end.
  EXPECT_THROW(raw.GetOffsetContour(1, list), EAssertionFailed);
  EXPECT_THROW(raw.WriteToSlice(nullptr), EAssertionFailed);
}
