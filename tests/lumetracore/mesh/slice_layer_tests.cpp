// Slice layer: contours, the hatch group, growth rules and geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Unit_QGS_SliceFile.h"

namespace {

// Builds small slice layers by hand and compares their counts, lengths, signed areas, orientation
// and bounds with values that can be worked out on paper. Many tests feed a point list through
// AddPolyline, which makes one finished contour, and use ExpectThrowsText to pin the exact message
// of a refused call. The order of building matters: once a later contour has received points, an
// earlier one that already has some can no longer grow. Each test makes its own layers, so no
// state passes between them.
struct Pt {
  float x, y;
};

// Fills the contour before returning, so the caller is free to start another one. It does not
// close the outline: a closed shape needs its first point repeated at the end of the list. The
// layer owns the result.
TQGS_SlicePolyline* AddPolyline(TQGS_Slice& layer, const std::vector<Pt>& pts) {
  TQGS_SlicePolyline* c = layer.AddContour();
  for (const Pt& p : pts) layer.AddContourPoint(c, p.x, p.y);
  return c;
}

// 3 +---+ 2     square of side 2, counter-clockwise, first point repeated
//   |   |
// 0 +---+ 1
const std::vector<Pt> kSquare{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}};
// The same corners walked clockwise, so the signed area is -4 instead of 4.
const std::vector<Pt> kSquareReversed{{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}};

// Compares the whole message, not a part of it. An exception of another type is not caught here
// and fails the running test instead.
void ExpectThrowsText(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected \"" << text << "\"";
  } catch (const EGeneralException& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

}  // namespace

TEST(SliceLayer, EmptyLayer) {
  TQGS_Slice layer;
  EXPECT_EQ(layer.GetPointCount(), 0);
  EXPECT_EQ(layer.GetContourCount(), 0);
  EXPECT_EQ(layer.GetHatchCount(), 0);
  TOutbox box;
  // The box starts with fives so that the zeros below prove GetOutbox wrote all four components,
  // even for a layer with no content.
  box.Lower = {5, 5, 5, 5};
  box.Upper = {5, 5, 5, 5};
  layer.GetOutbox(box, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(box.Lower[i], 0.0f);
    EXPECT_EQ(box.Upper[i], 0.0f);
  }
  EXPECT_FALSE(layer.IsPointInside(0, 0));
  // A missing hatch is answered with null, while a missing contour throws (see IndexChecks).
  EXPECT_EQ(layer.GetHatch(0), nullptr);
}

TEST(SliceLayer, SquareGeometryBothOrientations) {
  struct Case {
    const std::vector<Pt>* points;
    float area;
    bool clockwise;
  };
  // The area is half the sum of the edge cross products: 0 + 4 + 4 + 0 = 8 gives 4, and walking
  // backwards flips the sign. Length and the inside test must not depend on direction.
  for (const Case& c : {Case{&kSquare, 4.0f, false}, Case{&kSquareReversed, -4.0f, true}}) {
    TQGS_Slice layer;
    const TQGS_SlicePolyline* contour = AddPolyline(layer, *c.points);
    EXPECT_FLOAT_EQ(layer.GetContourLength(contour), 8.0f);
    EXPECT_FLOAT_EQ(layer.GetTotalContourLength(), 8.0f);
    EXPECT_FLOAT_EQ(layer.GetContourArea(contour), c.area);
    EXPECT_FLOAT_EQ(layer.GetTotalArea(), c.area);
    EXPECT_EQ(layer.IsContourClockwise(contour), c.clockwise);
    EXPECT_TRUE(layer.IsPointInside(1, 1));
    EXPECT_FALSE(layer.IsPointInside(3, 1));
    TOutbox box;
    layer.GetContourOutbox(box, contour, nullptr);
    EXPECT_EQ(box.Lower[0], 0.0f);
    EXPECT_EQ(box.Upper[0], 2.0f);
    EXPECT_EQ(box.Upper[1], 2.0f);
    EXPECT_EQ(box.Upper[2], 0.0f);
  }
}

TEST(SliceLayer, HoleOfOppositeOrientationIsOutside) {
  TQGS_Slice layer;
  // The outer square has side 6 and runs counter-clockwise. At (1, 1) its winding of +1 and the
  // hole's -1 cancel, while (3, 3) lies in the outer square alone.
  AddPolyline(layer, {{-2, -2}, {4, -2}, {4, 4}, {-2, 4}, {-2, -2}});
  AddPolyline(layer, kSquareReversed);
  EXPECT_FALSE(layer.IsPointInside(1, 1));
  EXPECT_TRUE(layer.IsPointInside(3, 3));
  EXPECT_FLOAT_EQ(layer.GetTotalArea(), 36.0f - 4.0f);
}

TEST(SliceLayer, OpenContourHasNoAreaAndNoInside) {
  TQGS_Slice layer;
  // The corners of kSquare without the repeated first point. The gap of 2 between the ends leaves
  // the contour open.
  const TQGS_SlicePolyline* c = AddPolyline(layer, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  EXPECT_EQ(layer.GetContourArea(c), 0.0f);
  EXPECT_FALSE(layer.IsPointInside(1, 1));
}

TEST(SliceLayer, PointForAnOlderContourIsRefusedAndAddsNothing) {
  TQGS_Slice layer;
  TQGS_SlicePolyline* a = AddPolyline(layer, {{0, 0}, {1, 0}});
  // Created before b but still without points, which is what lets it grow later.
  TQGS_SlicePolyline* empty = layer.AddContour();
  TQGS_SlicePolyline* b = AddPolyline(layer, {{5, 5}});
  // A contour is a start and a count into the layer's points. Once b's point follows a's two,
  // another point for a would not be adjacent to them, so the call must fail before any count
  // changes.
  ExpectThrowsText([&] { layer.AddContourPoint(a, 9, 9); }, "tried to add slice point at an already finished contour");
  EXPECT_EQ(a->count, 2);
  EXPECT_EQ(layer.GetPointCount(), 3);
  // An empty contour made earlier may still take its first point, then it grows.
  layer.AddContourPoint(empty, 7, 7);
  layer.AddContourPoint(empty, 8, 8);
  // The start is settled by the first point, not by AddContour: two points of a and one of b come
  // before it, hence 3.
  EXPECT_EQ(empty->start, 3);
  EXPECT_EQ(empty->count, 2);
  // b held the newest points until the other contour took over, so it is now finished as well.
  EXPECT_THROW(layer.AddContourPoint(b, 1, 1), EGeneralException);
  EXPECT_EQ(layer.GetContourPoint(empty, 1)->x, 8.0f);
}

TEST(SliceLayer, IndexChecks) {
  TQGS_Slice layer;
  const TQGS_SlicePolyline* c = AddPolyline(layer, kSquare);
  ExpectThrowsText([&] { layer.GetContourPoint(c, -1); }, "invalid point index");
  // The repeated corner counts as a point, so valid indices run from 0 to 4 and 5 is the first one
  // past the end.
  ExpectThrowsText([&] { layer.GetContourPoint(c, 5); }, "invalid point index");
  ExpectThrowsText([&] { layer.GetContour(1); }, "invalid array index");
  const TQGS_SlicePolyline* single = AddPolyline(layer, {{1, 1}});
  // One point has no direction. The call reports a bad index instead of answering false.
  ExpectThrowsText([&] { layer.IsContourClockwise(single); }, "invalid point index");
}

TEST(SliceLayer, ClosednessByTypeAndTolerance) {
  TQGS_Slice layer;
  TQGS_SlicePolyline* c = AddPolyline(layer, {{0, 0}, {1, 0}, {1, 1}, {0, 0.5f}});
  EXPECT_FALSE(layer.IsContourClosed(c, 0.5f));  // exactly the tolerance away: open
  // The ends are 0.5 apart and this tolerance is about 0.5005, just enough to count as closed.
  EXPECT_TRUE(layer.IsContourClosed(c, 0.5f / 0.999f));
  // An explicit type overrides the distance: closed holds even at tolerance 0, and open holds even
  // at 100.
  c->type = QGS_CONTOUR_CLOSED;
  EXPECT_TRUE(layer.IsContourClosed(c, 0.0f));
  c->type = QGS_CONTOUR_OPEN;
  EXPECT_FALSE(layer.IsContourClosed(c, 100.0f));
  c->type = QGS_HATCHGROUP;
  ExpectThrowsText([&] { layer.IsContourClosed(c, 1.0f); }, "invalid contour type");
  EXPECT_FALSE(layer.IsContourClosed(layer.AddContour(), 1.0f));
}

TEST(SliceLayer, Circles) {
  struct Case {
    float radius, segment;
    int points;
  };
  // Radius 10 has a circumference of 62.8, which gives 63 segments of about 1 plus the closing
  // point. Radius 0.5 would need less than one segment of 10 but still gets four, so 5 points. The
  // tiny radius adds nothing, not even an empty contour.
  for (const Case& c : {Case{10, 1, 64}, Case{0.5f, 10, 5}, Case{0.005f, 1, 0}}) {
    for (bool clockwise : {false, true}) {
      TQGS_Slice layer;
      layer.AddCircle(1, 2, c.radius, c.segment, nullptr, clockwise);
      EXPECT_EQ(layer.GetPointCount(), c.points) << c.radius;
      if (c.points == 0) {
        EXPECT_EQ(layer.GetContourCount(), 0);
        continue;
      }
      const TQGS_SlicePolyline* contour = layer.GetContour(0);
      const TQGS_SlicePoint* first = layer.GetContourPoint(contour, 0);
      const TQGS_SlicePoint* last = layer.GetContourPoint(contour, c.points - 1);
      // Compared exactly, so the closing point has to equal the first one bit for bit, without
      // rounding error from a full turn.
      EXPECT_EQ(first->x, last->x);
      EXPECT_EQ(first->y, last->y);
      EXPECT_FLOAT_EQ(first->x, 1 + c.radius);
      EXPECT_EQ(layer.IsContourClockwise(contour), clockwise);
      for (int i = 0; i < c.points; ++i) {
        const TQGS_SlicePoint* p = layer.GetContourPoint(contour, i);
        EXPECT_NEAR(std::hypot(p->x - 1, p->y - 2), c.radius, 1e-4);
      }
    }
  }
}

TEST(SliceLayer, CircleWithAbsurdSegmentCountIsRefused) {
  TQGS_Slice layer;
  // About 6e60 segments fit no integer. The refusal has to come before the contour is added, or an
  // empty one would stay behind.
  EXPECT_THROW(layer.AddCircle(0, 0, 1e30f, 1e-30f, nullptr, false), EGeneralException);
  EXPECT_EQ(layer.GetContourCount(), 0);
  // A NaN radius is ignored quietly rather than thrown on.
  layer.AddCircle(0, 0, std::nanf(""), 1, nullptr, false);
  EXPECT_EQ(layer.GetContourCount(), 0);
}

TEST(SliceLayer, ContourEdgesBecomeHatches) {
  TQGS_Slice source;
  AddPolyline(source, kSquare);
  AddPolyline(source, {{5, 0}, {6, 0}, {6, 1}});
  TQGS_Slice layer;
  layer.AddContourEdgesAsHatches(&source);
  // Five points give the square 4 edges. The open polyline gives 2, because its last point is not
  // joined back to its first.
  ASSERT_EQ(layer.GetHatchCount(), 4 + 2);
  EXPECT_FLOAT_EQ(layer.GetTotalHatchLength(), 8.0f + 2.0f);
  // The square's closing edge, from (0, 2) to (0, 0), which shows that edges keep the order and
  // direction of the contour.
  const TQGS_SliceHatch* h = layer.GetHatch(3);
  EXPECT_EQ(h->x1, 0.0f);
  EXPECT_EQ(h->y1, 2.0f);
  EXPECT_EQ(h->x2, 0.0f);
  EXPECT_EQ(h->y2, 0.0f);
  TOutbox box;
  layer.GetOutbox(box, nullptr);
  EXPECT_EQ(box.Upper[0], 6.0f);
}

TEST(SliceLayer, HatchGroupIsOnePerLayerAndRestartsAfterClear) {
  TQGS_Slice layer;
  layer.AddHatch(0, 0, 1, 0, nullptr);
  layer.AddHatch(0, 1, 1, 1, nullptr);
  EXPECT_EQ(layer.GetHatchCount(), 2);
  // A contour between two hatches must not start a second group, so the count goes on to 3.
  layer.AddContour();
  layer.AddHatch(0, 2, 1, 2, nullptr);
  EXPECT_EQ(layer.GetHatchCount(), 3);
  layer.Clear();
  EXPECT_EQ(layer.GetHatchCount(), 0);
  EXPECT_EQ(layer.GetContourCount(), 0);
  // A 3-4-5 hatch. If the three cleared hatches of length 1 were still counted, the total would be
  // 8.
  layer.AddHatch(0, 0, 3, 4, nullptr);
  EXPECT_FLOAT_EQ(layer.GetTotalHatchLength(), 5.0f);
}

TEST(SliceLayer, LineThroughSquareMeetsBothSides) {
  TQGS_Slice layer;
  AddPolyline(layer, kSquare);
  TGenericRecordBuffer points(sizeof(TVector3f), 16);
  EXPECT_EQ(layer.CollectLineIntersections({-5, 1, 0}, {1, 0, 0}, points), 2);
  std::vector<float> xs;
  for (int i = 0; i < points.Count; ++i) {
    const auto* p = static_cast<const TVector3f*>(points.GetRecord(i));
    EXPECT_NEAR((*p)[1], 1.0f, 1e-6);
    xs.push_back((*p)[0]);
  }
  // The order of the hits is not part of the contract, so they are sorted before the comparison.
  std::sort(xs.begin(), xs.end());
  EXPECT_NEAR(xs[0], 0.0f, 1e-6);
  EXPECT_NEAR(xs[1], 2.0f, 1e-6);
  // Earlier content counts in the answer.
  EXPECT_EQ(layer.CollectLineIntersections({-5, 10, 0}, {1, 0, 0}, points), 2);
}

TEST(SliceLayer, CopiesKeepOrderOrReverse) {
  TQGS_Slice source;
  AddPolyline(source, kSquare);
  AddPolyline(source, {{5, 0}, {6, 0}, {6, 1}});
  AddPolyline(source, {{7, 0}, {7, 0}});  // closed but only two points: counts as open
  source.AddHatch(0, 0, 1, 1, nullptr);

  TQGS_Slice all;
  source.CopyTo(&all, true);
  ASSERT_EQ(all.GetContourCount(), 3);
  EXPECT_EQ(all.GetHatchCount(), 1);
  // Reversal turns each contour around but keeps the contours in their order: the second one now
  // starts at its old last point, (6, 1).
  EXPECT_EQ(all.GetContourPoint(all.GetContour(1), 0)->x, 6.0f);
  EXPECT_TRUE(all.IsContourClockwise(all.GetContour(0)));

  TQGS_Slice open, closed, reversed;
  source.CopyOpenContoursTo(&open, 0.01f);
  source.CopyClosedContoursTo(&closed, 0.01f);
  source.CopyClosedContoursReversedTo(&reversed, 0.01f);
  // A null target is accepted and does nothing.
  source.CopyOpenContoursTo(nullptr, 0.01f);
  EXPECT_EQ(open.GetContourCount(), 2);
  EXPECT_EQ(closed.GetContourCount(), 1);
  EXPECT_EQ(closed.GetHatchCount(), 0);
  EXPECT_FLOAT_EQ(closed.GetTotalArea(), 4.0f);
  EXPECT_FLOAT_EQ(reversed.GetTotalArea(), -4.0f);
}

TEST(SliceLayer, CopyIntoItselfCopiesWhatItHeld) {
  TQGS_Slice layer;
  AddPolyline(layer, kSquare);
  layer.AddHatch(0, 0, 1, 0, nullptr);
  // The copy has to stop at what the layer held on entry. Following the growing list would keep
  // finding its own copies.
  layer.CopyTo(&layer, false);
  EXPECT_EQ(layer.GetContourCount(), 2);
  EXPECT_EQ(layer.GetHatchCount(), 2);
}

TEST(SliceLayer, PointsAndHatchesMapThroughAPosition) {
  TQGS_Position pos;
  pos.Rotation = static_cast<float>(std::numbers::pi / 2);
  pos.Scaling = 2;
  pos.TranslationX = 10;
  TQGS_Slice layer;
  TQGS_SlicePolyline* c = layer.AddContour();
  const TQGS_SlicePoint* p = layer.AddPoint(c, 1, 0, &pos);
  // A quarter turn takes (1, 0) to (0, 1), scaling makes it (0, 2) and the shift gives (10, 2).
  // The stored point is already mapped.
  EXPECT_NEAR(p->x, 10.0f, 1e-5);
  EXPECT_NEAR(p->y, 2.0f, 1e-5);
  const TQGS_SliceHatch* h = layer.AddHatch(0, 0, 1, 0, &pos);
  EXPECT_NEAR(h->x1, 10.0f, 1e-5);
  EXPECT_NEAR(h->y2, 2.0f, 1e-5);
  TOutbox box;
  // The stored hatch runs from (10, 0) to (10, 2). Mapping again gives (10, 20) and (6, 20), hence
  // the lower x of 6.
  layer.GetOutbox(box, &pos);  // mapped once more
  EXPECT_NEAR(box.Lower[0], 6.0f, 1e-4);
  EXPECT_NEAR(box.Upper[1], 20.0f, 1e-4);
}

TEST(SliceLayer, ManyPointsCrossBlockBoundariesWithoutMoving) {
  TQGS_Slice layer;
  TQGS_SlicePolyline* c = layer.AddContour();
  const TQGS_SlicePoint* first = layer.AddContourPoint(c, 0, 0);
  for (int i = 1; i < 3000; ++i) layer.AddContourPoint(c, static_cast<float>(i), 0);
  // Compares addresses: pointers handed out earlier must stay valid while the layer grows.
  EXPECT_EQ(layer.GetContourPoint(c, 0), first);
  EXPECT_EQ(layer.GetContourPoint(c, 2999)->x, 2999.0f);
  EXPECT_FLOAT_EQ(layer.GetContourLength(c), 2999.0f);
}
