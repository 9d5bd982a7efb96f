// Contour tree of a layer and thin walls through the polygon-tools stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Unit_QGS_ExtractContourTree.h"
#include "Unit_QGS_SingleSlice_ThinWallsFromMedialAxis.h"
#include "Unit_SingletonHandler.h"
#include "slice_contour_support.h"

using slice_test::AddContours;
using slice_test::Poly;
using slice_test::Reversed;
using slice_test::Square;

namespace {

// The tree as text: "index(hole)" with children in brackets, e.g. "0[1h[2]]".
std::string Describe(const TContourRelation& r) {
  // Only the children are written, so the root with index -1 never shows. Siblings are separated
  // by a space: two top-level contours give "1 0", while nesting gives "1[2h[0]]".
  std::string s;
  for (std::size_t i = 0; i < r.Children.size(); ++i) {
    const TContourRelation& c = *r.Children[i];
    s += (i ? " " : "") + std::to_string(c.ContourIndex) + (c.Hole ? "h" : "");
    if (!c.Children.empty()) s += "[" + Describe(c) + "]";
  }
  return s;
}

// Keeps the order in which CollectOuter appends. For the island case this is {1, 0}: the big
// square, then the island inside its hole, with hole 2 and the root left out.
std::vector<std::int32_t> OuterOf(const TContourRelation& root) {
  std::vector<const TContourRelation*> list;
  TContourRelation::CollectOuter(&root, list);
  std::vector<std::int32_t> out;
  for (const TContourRelation* r : list) out.push_back(r->ContourIndex);
  return out;
}

}  // namespace

TEST(ContourTree, NestsByBoxAndFirstPoint) {
  struct Case {
    const char* name;
    std::vector<Poly> contours;
    std::string tree;
    std::vector<std::int32_t> outer;
  };
  // An L shape whose box holds the small square at (6, 6) outside the L.
  const Poly lShape = slice_test::Closed({{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}});
  // Indices follow the order in which contours are added, not their place in the tree. In the
  // disjoint case contour 1 starts at x = 0 and contour 0 at x = 20, so the text reads "1 0". The
  // touching boxes share only the edge x = 10, which is enough to make them siblings. In the L
  // case (6, 6) is within the box 0..10 but beyond both arms, which are 4 wide, so the box test
  // alone would nest it wrongly.
  const std::vector<Case> cases = {
      {"one square", {Square(0, 0, 10, 10)}, "0", {0}},
      {"square in square", {Square(0, 0, 10, 10), Reversed(Square(2, 2, 8, 8))}, "0[1h]", {0}},
      {"island in the hole",
       {Square(4, 4, 6, 6), Square(0, 0, 10, 10), Reversed(Square(2, 2, 8, 8))},
       "1[2h[0]]",
       {1, 0}},
      {"two disjoint squares by minimum x", {Square(20, 0, 30, 10), Square(0, 0, 10, 10)}, "1 0", {1, 0}},
      {"touching boxes do not nest", {Square(0, 0, 10, 10), Square(5, 2, 10, 8)}, "0 1", {0, 1}},
      {"first point outside", {lShape, Square(6, 6, 8, 8)}, "0 1", {0, 1}},
      {"short contours stay in the tree", {Square(0, 0, 10, 10), {{3, 3}, {4, 4}}}, "0[1h]", {0}},
  };
  for (const Case& c : cases) {
    TQGS_Slice layer;
    AddContours(layer, c.contours);
    TSweepLayer sweep(&layer);
    const std::unique_ptr<TContourRelation> root = sweep.BuildTree();
    EXPECT_EQ(root->ContourIndex, -1) << c.name;
    EXPECT_FALSE(root->Hole) << c.name;
    EXPECT_EQ(Describe(*root), c.tree) << c.name;
    EXPECT_EQ(OuterOf(*root), c.outer) << c.name;
  }
}

namespace {

struct Seg {
  double x1, y1, x2, y2;
};

// The ends are copied into plain values because the hatches belong to the local target layer,
// which is gone once this returns.
std::vector<Seg> RunThinWalls(const std::vector<Poly>& contours, float widthA, TQlo2dPolygonToolsLibrary* library) {
  TQGS_Slice source, target;
  AddContours(source, contours);
  TQGS_SingleSliceThinWallsFromMedialAxis walls(&source, false, &target, false, widthA, 0.1f, library);
  walls.Calculate();
  std::vector<Seg> out;
  for (std::int32_t i = 0; i < target.GetHatchCount(); ++i) {
    const TQGS_SliceHatch* h = target.GetHatch(i);
    out.push_back({h->x1, h->y1, h->x2, h->y2});
  }
  return out;
}

// The x range covered by the hatches that run along y = yMid (within tol).
double SpanAlong(const std::vector<Seg>& hatches, double yMid, double tol) {
  // The limits start inverted, so a list without a matching hatch ends with hi < lo and gives 0.
  // The result is the outermost range, not the summed length: pieces 1..3 and 7..9 give 8.
  double lo = 1e30, hi = -1e30;
  for (const Seg& s : hatches) {
    // Both ends must lie near the line, which drops slanted branches that merely touch it.
    if (std::fabs(s.y1 - yMid) > tol || std::fabs(s.y2 - yMid) > tol) continue;
    lo = std::min({lo, s.x1, s.x2});
    hi = std::max({hi, s.x1, s.x2});
  }
  return hi > lo ? hi - lo : 0.0;
}

class ThinWalls : public ::testing::Test {
 protected:
  TQlo2dPolygonToolsLibrary Library{POLYGON_TOOLS_STANDIN_PATH};
};

}  // namespace

TEST_F(ThinWalls, StripGivesItsCentreLine) {
  const std::vector<Seg> hatches = RunThinWalls({Square(0, 0, 10, 0.4)}, 1.0f, &Library);
  ASSERT_FALSE(hatches.empty());
  for (const Seg& s : hatches) {
    for (const auto& [x, y] : {std::pair{s.x1, s.y1}, {s.x2, s.y2}}) {
      // The medial axis of a rectangle forks towards the corners near its short sides, so points
      // within 0.5 of either end may leave the centre line and are not checked.
      if (x > 0.5 && x < 9.5) {
        EXPECT_NEAR(y, 0.2, 0.05) << x;
      }
    }
  }
  // The loop above would also pass for a few short pieces in the middle; this requires the wall to
  // reach over at least 8 of the 10 units.
  EXPECT_GE(SpanAlong(hatches, 0.2, 0.05), 8.0);
  // The same strip placed elsewhere and given clockwise: the same wall.
  const std::vector<Seg> moved = RunThinWalls({Reversed(Square(-50, 7, -40, 7.4))}, 1.0f, &Library);
  EXPECT_GE(SpanAlong(moved, 7.2, 0.05), 8.0);
}

TEST_F(ThinWalls, WideShapesAndNarrowRings) {
  EXPECT_TRUE(RunThinWalls({Square(0, 0, 10, 10)}, 1.0f, &Library).empty());
  // A frame of wall width 0.4 round a hole: its walls run 0.2 inside the outer square.
  const std::vector<Seg> ring = RunThinWalls({Square(0, 0, 10, 10), Reversed(Square(0.4, 0.4, 9.6, 9.6))}, 1.0f, &Library);
  ASSERT_GE(ring.size(), 4u);
  for (const Seg& s : ring)
    for (const auto& [x, y] : {std::pair{s.x1, s.y1}, {s.x2, s.y2}}) {
      // Distance to the nearest side of the outer square, so one check serves all four walls: (5,
      // 9.8) gives min(5, 9.8, 5, 0.2) = 0.2.
      const double toOuter = std::min({x, y, 10.0 - x, 10.0 - y});
      EXPECT_NEAR(toOuter, 0.2, 0.05) << x << " " << y;
    }
  EXPECT_GE(SpanAlong(ring, 0.2, 0.05), 8.0);
  // Contours of two points give no path.
  EXPECT_TRUE(RunThinWalls({{{0, 0}, {5, 0}}}, 1.0f, &Library).empty());
}

TEST_F(ThinWalls, LibraryFailureRaises) {
  // The service refuses a contour with a coordinate that is not a number.
  const double nan = std::nan("");
  TQGS_Slice source, target;
  // The order matters: the valid strip is processed before the contour with the NaN, so its
  // hatches are already in the target when the exception leaves Calculate. Swapping the two would
  // break the last check.
  AddContours(source, {Square(0, 0, 10, 0.4), {{20, 0}, {nan, 0}, {21, 1}, {20, 0}}});
  TQGS_SingleSliceThinWallsFromMedialAxis walls(&source, false, &target, false, 1.0f, 0.1f, &Library);
  try {
    walls.Calculate();
    FAIL();
  } catch (const EPolygonToolsException& e) {
    EXPECT_STREQ(e.what(), "polygon tools error: #3");
  }
  EXPECT_GT(target.GetHatchCount(), 0);  // the strip came first
}

TEST(ThinWallsWithoutLibrary, TargetStaysUnchanged) {
  TQlo2dPolygonToolsLibrary missing("libqlo_2d_polygon_tools-missing.so");
  ASSERT_EQ(missing.InitState, 0);
  // Covers a library object that failed to load and no library at all. The cast gives both list
  // elements the same type, without which the loop's list could not be deduced.
  for (TQlo2dPolygonToolsLibrary* library : {&missing, static_cast<TQlo2dPolygonToolsLibrary*>(nullptr)}) {
    TQGS_Slice source, target;
    AddContours(source, {Square(0, 0, 10, 0.4)});
    // A hatch that is there beforehand shows that the target is neither cleared nor extended.
    target.AddHatch(1, 2, 3, 4, nullptr);
    TQGS_SingleSliceThinWallsFromMedialAxis walls(&source, false, &target, false, 1.0f, 0.1f, library);
    walls.Calculate();
    EXPECT_EQ(target.GetHatchCount(), 1);
  }
}

TEST(ThinWallsProcessWide, UsesTheSharedLibrary) {
  // The fresh handler replaces the process-wide one only for this test, and the old one is put
  // back at the end. The check in between is an EXPECT because a failing ASSERT would return early
  // and skip that restore. The inner block ends the lives of the layers and the calculation before
  // the handlers are swapped again.
  auto previous = InstallSingletonHandler(std::make_unique<TSingletonHandler>());
  {
    TQGS_Slice source, target;
    AddContours(source, {Square(0, 0, 10, 0.4)});
    TQGS_SingleSliceThinWallsFromMedialAxis walls(&source, false, &target, false, 1.0f, 0.1f);
    walls.Calculate();
    EXPECT_GT(target.GetHatchCount(), 0);
  }
  InstallSingletonHandler(std::move(previous));
}
