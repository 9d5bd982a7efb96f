// Hatch graph: hatches chained into polylines on a snapping grid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Unit_QGS_HatchGraph.h"
#include "slice_contour_support.h"

using slice_test::ContoursOf;
using slice_test::P;
using slice_test::Poly;

namespace {

// Direction counts: x1, y1 is the start and x2, y2 the end, and some cases below feed a hatch from
// its far end.
struct H {
  float x1, y1, x2, y2;
};

// Hatches go into a layer in list order, which fixes the hatch numbers that consecutive-only
// chaining compares. The graph is built over that layer and writes into a second slice, so the
// result holds nothing but polylines. The edge count is taken before writing.
std::vector<Poly> Chain(const std::vector<H>& hatches, float precision, std::uint8_t sortMode, bool join,
                        bool consecutive, std::int32_t* edges = nullptr) {
  TQGS_Slice layer;
  for (const H& h : hatches) layer.AddHatch(h.x1, h.y1, h.x2, h.y2, nullptr);
  TQGS_HatchGraph graph(&layer, precision, sortMode, join, consecutive);
  if (edges) *edges = graph.EdgeCount();
  TQGS_Slice target;
  graph.WritePolylines(&target);
  return ContoursOf(target);
}

// Compares polyline order and point order too, so a chain walked the other way fails. The size
// checks are ASSERTs because the loops index got by the sizes of want; a failed one leaves this
// helper but not the calling test.
void ExpectPolylines(const std::vector<Poly>& got, const std::vector<Poly>& want, const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << name << " polyline " << i;
    for (std::size_t k = 0; k < want[i].size(); ++k) {
      EXPECT_NEAR(got[i][k].x, want[i][k].x, 1e-6) << name << " polyline " << i << " point " << k;
      EXPECT_NEAR(got[i][k].y, want[i][k].y, 1e-6) << name << " polyline " << i << " point " << k;
    }
  }
}

}  // namespace

TEST(HatchGraph, ChainsFollowTheStraightestFreeHatch) {
  struct Case {
    const char* name;
    std::vector<H> hatches;
    std::uint8_t sortMode;
    bool join, consecutive;
    std::vector<Poly> want;
  };
  // At precision 0.01 the end at 1.004 is 100.4 grid units and snaps to 100, the same point as
  // 1.0. In the three-way case the chain arrives along (1, 0): the hatch to (1, 0.1) turns by
  // about 6 degrees, the one to (0, 1) by 90, so the first continues and the other is written
  // alone. Sort mode 0 puts lengths 3, 1, 2 out as 1, 2, 3.
  const std::vector<Case> cases = {
      {"shared grid end", {{0, 0, 1, 0}, {1.004f, 0, 2, 0}}, 1, true, false, {{{0, 0}, {1, 0}, {2, 0}}}},
      {"reversed second hatch", {{0, 0, 1, 0}, {2, 0, 1.003f, 0.002f}}, 1, true, false, {{{0, 0}, {1, 0}, {2, 0}}}},
      {"three-way point: the straightest continues",
       {{-1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0.1f}},
       1, true, false,
       {{{-1, 0}, {0, 0}, {1, 0.1}}, {{0, 0}, {0, 1}}}},
      {"tie: the first of the node's list (the newest) wins",
       {{-1, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, -1}},
       1, true, false,
       {{{-1, 0}, {0, 0}, {1, -1}}, {{0, 0}, {1, 1}}}},
      {"loop ends on its first point",
       {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}},
       1, true, false,
       {{{1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}}}},
      {"no joining: one polyline per hatch",
       {{0, 0, 1, 0}, {1, 0, 2, 0}},
       1, false, false,
       {{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}}},
      {"sort by length without joining",
       {{0, 0, 3, 0}, {5, 0, 6, 0}, {8, 0, 10, 0}},
       0, false, false,
       {{{5, 0}, {6, 0}}, {{8, 0}, {10, 0}}, {{0, 0}, {3, 0}}}},
      {"consecutive only, by hatch order: every hatch alone",
       {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}},
       1, true, true,
       {{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}, {{2, 0}, {3, 0}}}},
  };
  for (const Case& c : cases) {
    ExpectPolylines(Chain(c.hatches, 0.01f, c.sortMode, c.join, c.consecutive), c.want, c.name);
  }
  // Hatch 3 of three chained backwards to 2 and 1 when it starts first.
  const std::vector<Poly> back = Chain({{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 2.5f, 0}}, 0.01f, 0, true, true);
  // The lengths are 1, 1 and 0.5, so the third hatch starts, yet the finished polyline still runs
  // from (0, 0) to (2.5, 0).
  ExpectPolylines(back, {{{0, 0}, {1, 0}, {2, 0}, {2.5, 0}}}, "consecutive chain from the shortest hatch");
}

TEST(HatchGraph, DegenerateHatchIsNotWrittenButCountsInTheIndices) {
  // Hatch 2 snaps to one grid point. Hatch 3 is the shortest and starts; with
  // consecutive-only it may continue only with hatch 2, so hatch 1 stays apart.
  const std::vector<H> hatches = {{0, 0, 2, 0}, {5, 5, 5.001f, 5.002f}, {2, 0, 3, 0}};
  // The ends of hatch 2 are at 500, 500 and 500.1, 500.2 grid units and both snap to 500, 500,
  // which leaves two edges from three hatches.
  std::int32_t edges = 0;
  ExpectPolylines(Chain(hatches, 0.01f, 0, true, false, &edges), {{{0, 0}, {2, 0}, {3, 0}}}, "free chaining");
  EXPECT_EQ(edges, 2);
  ExpectPolylines(Chain(hatches, 0.01f, 0, true, true), {{{2, 0}, {3, 0}}, {{0, 0}, {2, 0}}}, "consecutive only");
}

TEST(HatchGraph, OutputIsGridSnappedWithTiesToEven) {
  // 0.014 is 1.4 grid units and becomes 1, written as 0.01; 0.016 is 1.6 and becomes 2, written as
  // 0.02. The output therefore carries the snapped ends, not the original ones.
  const std::vector<Poly> snapped = Chain({{0.014f, 0.0f, 1.0f, 0.016f}}, 0.01f, 1, true, false);
  ASSERT_EQ(snapped.size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(snapped[0][0].x), 0.01f);
  EXPECT_FLOAT_EQ(static_cast<float>(snapped[0][1].y), 0.02f);
  // 0.25 / 0.5 and 0.75 / 0.5 are exact halves: 0 and 2 grid units.
  ExpectPolylines(Chain({{0.25f, 0.75f, 3, 3}}, 0.5f, 1, false, false), {{{0, 1}, {3, 3}}}, "ties to even");
}

// A second pass must find every hatch free again and give the same chain of three points. There
// are three nodes for four hatch ends, because the ends at (1, 0) share one.
TEST(HatchGraph, WritePolylinesRenumbersOnEveryCall) {
  TQGS_Slice layer;
  layer.AddHatch(0, 0, 1, 0, nullptr);
  layer.AddHatch(1, 0, 2, 0, nullptr);
  TQGS_HatchGraph graph(&layer, 0.01f, 1, true, false);
  TQGS_Slice first, second;
  graph.WritePolylines(&first);
  graph.WritePolylines(&second);
  EXPECT_EQ(ContoursOf(first).size(), 1u);
  EXPECT_EQ(ContoursOf(second).size(), 1u);
  EXPECT_EQ(second.GetPointCount(), 3);
  EXPECT_EQ(graph.NodeCount(), 3);
}

TEST(HatchGraph, EndsBeyondTheGridRaise) {
  // 1e30 divided by 0.001 is about 1e33, far past any integer grid index. NaN is listed separately
  // since it compares false with every limit.
  for (const float bad : {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN()}) {
    TQGS_Slice layer;
    layer.AddHatch(0, 0, bad, 0, nullptr);
    EXPECT_THROW(TQGS_HatchGraph(&layer, 0.001f, 1, true, false), EQGS_HatchGraph) << bad;
  }
  TQGS_Slice layer;
  EXPECT_THROW(TQGS_HatchGraph(&layer, 0.0f, 1, true, false), EAssertionFailed);
  EXPECT_THROW(TQGS_HatchGraph(nullptr, 0.01f, 1, true, false), EAssertionFailed);
}
