// The exact contour graph: number comparison, side test, merging of points
// and lines, id reuse, tree switches, the coordinate range and the block
// stores behind it.
#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "Unit_Assert.h"
#include "Unit_GraphContainer.h"
#include "Unit_GraphStores.h"
#include "Unit_GraphUtils.h"
#include "contour_test_support.h"

using namespace contour_test;

namespace {

// A number written as whole + n/d (d = 0: the integer whole). Fractions live
// in the case so that the pointers stay valid.
struct Num {
  // The fraction is added to the whole part, below zero too: {-3, 1, 2} stands for -2.5, not -3.5.
  std::int64_t whole, n, d;
};

// Holds the storage for one fractional number. The number from Make points into f, so the holder
// must outlive it, and a second fractional Make on the same holder changes the first number as
// well.
struct NumHolder {
  TGraphFraction f{};
  TGraphNumber Make(const Num& v) {
    if (v.d == 0) return GraphInteger(v.whole);
    f = TGraphFraction{v.whole, v.n, v.d};
    return GraphFractionNumber(&f);
  }
};

TEST(ContourGraphNumbers, CompareIsExactAndAntisymmetric) {
  // With this value the cross products of the first large case are (2^41-1)^2 and 2^41 * (2^41-2).
  // They lie near 2^82 and differ by exactly 1, so neither 64-bit products nor floating point
  // could tell them apart.
  const std::int64_t big = std::int64_t{1} << 41;
  struct Case {
    Num a, b;
    int expected;
  } cases[] = {
      {{5, 0, 0}, {5, 1, 3}, -1},
      {{5, 1, 3}, {5, 2, 6}, 0},
      {{-3, 1, 2}, {-3, 0, 0}, 1},
      {{5, 1, 3}, {6, 0, 0}, -1},
      {{5, 1, 3}, {5, 1, 2}, -1},
      {{-1, 0, 0}, {-2, 9, 10}, 1},
      {{7, 0, 0}, {7, 0, 0}, 0},
      {{-4, 0, 0}, {3, 0, 0}, -1},
      // Cross products beyond 64 bits: (2^41-1)/2^41 against (2^41-2)/(2^41-1).
      {{0, big - 1, big}, {0, big - 2, big - 1}, 1},
      {{0, big - 1, big}, {0, 2 * (big - 1), 2 * big}, 0},
  };
  for (const Case& c : cases) {
    NumHolder ha, hb;
    const TGraphNumber a = ha.Make(c.a), b = hb.Make(c.b);
    EXPECT_EQ(CompareGraphNumbers(a, b), c.expected) << c.a.whole << "+" << c.a.n << "/" << c.a.d;
    // Swapping the arguments must flip the sign, which also runs the integer against fraction
    // cases with the fraction on the other side.
    EXPECT_EQ(CompareGraphNumbers(b, a), -c.expected);
  }
}

// One integer point per line end, so that a test can build lines on them.
struct LineFixture {
  // Both trees are off, so equal points are not merged: the lines that start at (0,0) each get a
  // point of their own.
  TGraphContainer g{false, false};
  TGraphLine* Line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    std::uint32_t a, b, id;
    g.AddPoint(a, GraphInteger(x0), GraphInteger(y0), -1);
    g.AddPoint(b, GraphInteger(x1), GraphInteger(y1), -1);
    g.AddLine(id, a, b);
    TGraphLine* l = g.GetLine(id);
    // PointSideOfLine refuses a line without valid deltas, so each line is made ready here before
    // a test sees it.
    g.ComputeLineDelta(l);
    return l;
  }
};

TEST(ContourGraphNumbers, PointSideOfLine) {
  LineFixture f;
  TGraphLine* horizontal = f.Line(0, 0, 10, 0);
  TGraphLine* vertical = f.Line(0, 0, 0, 10);
  TGraphLine* rising = f.Line(0, 0, 3, 1);
  TGraphLine* falling = f.Line(0, 10, 3, 8);  // dy < 0: products of fractions get negative remainders
  struct Case {
    const char* what;
    TGraphLine* line;
    Num x, y;
    // Seen from p0 towards p1, 1 means left of the line, -1 right and 0 on the supporting line,
    // even outside the segment. For the upward vertical, x = 1 is therefore -1.
    int expected;
  } cases[] = {
      {"above horizontal", horizontal, {0, 0, 0}, {1, 0, 0}, 1},
      {"below horizontal, beyond its end", horizontal, {20, 0, 0}, {-1, 0, 0}, -1},
      {"on the supporting line beyond p1", horizontal, {20, 0, 0}, {0, 0, 0}, 0},
      {"end point p0", horizontal, {0, 0, 0}, {0, 0, 0}, 0},
      {"end point p1", horizontal, {10, 0, 0}, {0, 0, 0}, 0},
      {"right of the upward vertical", vertical, {1, 0, 0}, {5, 0, 0}, -1},
      {"on the vertical", vertical, {0, 0, 0}, {5, 0, 0}, 0},
      {"vertical p1", vertical, {0, 0, 0}, {10, 0, 0}, 0},
      {"fractional point on a rising line", rising, {1, 3, 6}, {0, 1, 2}, 0},
      {"fractional point just above it", rising, {1, 3, 6}, {0, 500001, 1000000}, 1},
      {"fractional point just below it", rising, {1, 1, 2}, {0, 499999, 1000000}, -1},
      {"fractional point on a falling line", falling, {1, 1, 3}, {9, 1, 9}, 0},
      {"same value, unreduced", falling, {1, 1, 3}, {9, 2, 18}, 0},
      {"fractional point above a falling line", falling, {1, 1, 3}, {9, 2, 17}, 1},
      {"fractional point below a falling line", falling, {1, 1, 3}, {9, 1, 10}, -1},
      {"quick test above the y range", falling, {2, 1, 2}, {10, 1, 3}, 1},
      {"quick test below the y range", falling, {2, 1, 2}, {7, 2, 3}, -1},
      {"beyond p1, below its y range but above the line", falling, {4, 0, 0}, {7, 1, 2}, 1},
  };
  // The last case guards the quick test on the y range: at x = 4 the falling line has sunk to 10 -
  // 8/3 = 7 1/3, so y = 7 1/2 is above it although it is below the end point's y of 8. Comparing
  // with the range alone would give -1.
  for (const Case& c : cases) {
    NumHolder hx, hy;
    EXPECT_EQ(PointSideOfLine(hx.Make(c.x), hy.Make(c.y), c.line), c.expected) << c.what;
  }
}

TEST(ContourGraphNumbers, PointSideOfLineRejectsPointsLeftOfTheLine) {
  LineFixture f;
  TGraphLine* l = f.Line(0, 0, 10, 0);
  // The x of the point must not be smaller than that of p0. Here -1 lies before 0, and the call
  // throws even though the point is on the supporting line.
  EXPECT_THROW(PointSideOfLine(GraphInteger(-1), GraphInteger(0), l), EAssertionFailed);
  TGraphLine* noDelta = f.Line(0, 5, 10, 5);
  // The deltas were computed by the fixture, so the flag is cleared by hand to show that the flag
  // itself is checked.
  noDelta->DeltaValid = false;
  EXPECT_THROW(PointSideOfLine(GraphInteger(1), GraphInteger(0), noDelta), EAssertionFailed);
}

TEST(ContourGraph, EqualPointsMergeWithThePointTreeOn) {
  TGraphContainer g(true, true);
  std::uint32_t a, b, c;
  EXPECT_TRUE(g.AddPoint(a, GraphInteger(3), GraphInteger(4), 7));
  EXPECT_TRUE(g.AddPoint(b, GraphInteger(3), GraphInteger(5), -1));
  // A merge returns false and hands back the existing id. The first tag stays: 7 is kept and the 9
  // of the second call is dropped.
  EXPECT_FALSE(g.AddPoint(c, GraphInteger(3), GraphInteger(4), 9));
  EXPECT_EQ(c, a);
  EXPECT_EQ(g.PointCount(), 2u);
  EXPECT_EQ(g.GetPoint(a)->Tag, 7);
  // A fraction equal in value to an existing fraction merges as well.
  TGraphFraction* f1 = g.AllocFraction();
  TGraphFraction* f2 = g.AllocFraction();
  *f1 = TGraphFraction{1, 1, 2};
  *f2 = TGraphFraction{1, 3, 6};
  std::uint32_t d, e;
  EXPECT_TRUE(g.AddPoint(d, GraphFractionNumber(f1), GraphInteger(0), -1));
  // 1 3/6 and 1 1/2 differ in their stored numbers but not in value, so the tree has to compare by
  // value and not field by field.
  EXPECT_FALSE(g.AddPoint(e, GraphFractionNumber(f2), GraphInteger(0), -1));
  EXPECT_EQ(d, e);
}

TEST(ContourGraph, LineWeightsCountOrientedEdges) {
  struct Case {
    const char* what;
    bool lineTree;
    // The direction matters: an edge from the smaller to the larger point counts +1 and the
    // opposite one -1, while the stored line runs from the smaller point in both cases.
    std::vector<std::pair<int, int>> edges;  // point ids: 0 = (0,0), 1 = (5,2)
    std::vector<std::int32_t> weights;       // of the registered lines, by id
  } cases[] = {
      {"one edge", true, {{0, 1}}, {1}},
      {"from the larger point", true, {{1, 0}}, {-1}},
      {"opposite edges cancel", true, {{0, 1}, {1, 0}}, {0}},
      {"equal edges add", true, {{0, 1}, {0, 1}}, {2}},
      {"three edges", true, {{1, 0}, {0, 1}, {1, 0}}, {-1}},
      {"line tree off keeps both", false, {{0, 1}, {0, 1}}, {1, 1}},
      {"line tree off, opposite", false, {{0, 1}, {1, 0}}, {1, -1}},
  };
  for (const Case& c : cases) {
    TGraphContainer g(true, c.lineTree);
    // Translates the point numbers of the cases into graph ids, which are the other way round
    // because of the order of registration.
    std::uint32_t p[2];
    g.AddPoint(p[1], GraphInteger(5), GraphInteger(2), -1);  // registered first: id order differs from point order
    g.AddPoint(p[0], GraphInteger(0), GraphInteger(0), -1);
    for (auto [a, b] : c.edges) {
      std::uint32_t id;
      g.AddLine(id, p[a], p[b]);
    }
    // Opposite edges that cancel leave one registered line of weight 0; the line is not removed.
    ASSERT_EQ(g.LineCount(), c.weights.size()) << c.what;
    for (std::uint32_t i = 0; i < g.LineCount(); ++i) {
      const TGraphLine* l = g.GetLine(i);
      EXPECT_EQ(l->Weight, c.weights[i]) << c.what;
      EXPECT_EQ(l->P0->Id, p[0]) << c.what;  // p0 is always the smaller point
      EXPECT_EQ(l->P1->Id, p[1]) << c.what;
    }
  }
}

TEST(ContourGraph, AddLineRejectsDegenerateLines) {
  TGraphContainer g(false, true);
  std::uint32_t a, b, id;
  g.AddPoint(a, GraphInteger(1), GraphInteger(1), -1);
  g.AddPoint(b, GraphInteger(1), GraphInteger(1), -1);  // same place, tree off
  EXPECT_THROW(g.AddLine(id, a, a), EAssertionFailed);
  // The ids differ but the coordinates are equal, so the check has to look at the place of the
  // points and not just at their ids.
  EXPECT_THROW(g.AddLine(id, a, b), EAssertionFailed);
  EXPECT_THROW(g.AddLine(id, a, 99), EAssertionFailed);
  // A refused line must not use up an id or leave a half-made entry behind.
  EXPECT_EQ(g.LineCount(), 0u);
}

TEST(ContourGraph, FreedLineIdsComeBackFirstFreedFirst) {
  TGraphContainer g(false, true);
  std::vector<std::uint32_t> pts(12);
  // Points on a parabola are all distinct, and ascending in x, so every line of the chain below
  // runs from its smaller point.
  for (std::uint32_t i = 0; i < 12; ++i) g.AddPoint(pts[i], GraphInteger(i), GraphInteger(i * i), -1);
  std::uint32_t id;
  for (std::uint32_t i = 0; i < 10; ++i) g.AddLine(id, pts[i], pts[i + 1]);
  g.RemoveLine(5);
  g.RemoveLine(2);
  // If the second removal queued the id again, 2 would be handed out twice and the third line
  // below would get it instead of 10.
  g.RemoveLine(2);  // a freed id is a no-op
  EXPECT_EQ(g.GetLine(5), nullptr);
  EXPECT_EQ(g.GetLine(2), nullptr);
  // None of these pairs is in the chain, so the line tree cannot merge them and each call needs an
  // id.
  const std::pair<int, int> next[] = {{0, 2}, {0, 3}, {0, 4}};
  // The freed ids 5 and 2 come back in the order of their removal; then the count goes on at 10,
  // after the ids 0 to 9 of the chain.
  const std::uint32_t expected[] = {5, 2, 10};
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(g.AddLine(id, pts[next[k].first], pts[next[k].second]));
    EXPECT_EQ(id, expected[k]);
    EXPECT_EQ(g.GetLine(id)->Id, id);
  }
  // The removed line left the line tree: adding it again makes a new line.
  EXPECT_TRUE(g.AddLine(id, pts[5], pts[6]));
  // The line cannot get its old id 5 back, since that now belongs to the line from point 0 to
  // point 2.
  EXPECT_EQ(id, 11u);
  // The reversed edge finds the new line in the tree and merges with it: 1 - 1 gives weight 0.
  EXPECT_FALSE(g.AddLine(id, pts[6], pts[5]));
  EXPECT_EQ(g.GetLine(11)->Weight, 0);
}

// Without the line tree, equal lines stay apart and removing a line that
// was in the tree is sound.
TEST(ContourGraph, DroppedLineTreeKeepsLinesApart) {
  TGraphContainer g(false, true);
  std::uint32_t a, b, first, second, third;
  g.AddPoint(a, GraphInteger(0), GraphInteger(0), -1);
  g.AddPoint(b, GraphInteger(3), GraphInteger(1), -1);
  EXPECT_TRUE(g.AddLine(first, a, b));
  EXPECT_FALSE(g.AddLine(second, b, a));
  EXPECT_EQ(second, first);
  g.DropLineTree();
  g.DropLineTree();  // no change
  EXPECT_FALSE(g.LineTreeEnabled());
  EXPECT_TRUE(g.AddLine(third, a, b));
  EXPECT_NE(third, first);
  // The first line keeps the +1 and -1 merged before the drop; the later edge counts only on the
  // third line.
  EXPECT_EQ(g.GetLine(first)->Weight, 0);
  EXPECT_EQ(g.GetLine(third)->Weight, 1);
  g.RemoveLine(first);
  EXPECT_EQ(g.GetLine(first), nullptr);
  // LineCount still includes the removed line's slot. A loop over the ids must therefore expect
  // null from GetLine.
  EXPECT_EQ(g.LineCount(), 2u);
}

TEST(ContourGraph, SwitchingThePointTreeOnLeavesOlderPointsOut) {
  TGraphContainer g(true, true);
  std::uint32_t a, b, c, d;
  g.AddPoint(a, GraphInteger(1), GraphInteger(2), -1);
  g.SetPointTreeEnabled(false);
  EXPECT_TRUE(g.AddPoint(b, GraphInteger(1), GraphInteger(2), -1));
  g.SetPointTreeEnabled(true);
  g.SetPointTreeEnabled(true);  // no change
  // The tree starts empty when switched on again, so neither a nor b is found although both lie at
  // this place. Only c is in it, and d merges with c.
  EXPECT_TRUE(g.AddPoint(c, GraphInteger(1), GraphInteger(2), -1));
  EXPECT_FALSE(g.AddPoint(d, GraphInteger(1), GraphInteger(2), -1));
  EXPECT_EQ(d, c);
  EXPECT_EQ(g.PointCount(), 3u);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
}

TEST(ContourGraph, DeltasAndWindings) {
  TGraphContainer g(false, true);
  std::uint32_t a, b, c, l0, l1;
  TGraphFraction* f = g.AllocFraction();
  *f = TGraphFraction{2, 1, 3};
  g.AddPoint(a, GraphInteger(-4), GraphInteger(7), -1);
  g.AddPoint(b, GraphInteger(6), GraphInteger(-1), -1);
  g.AddPoint(c, GraphFractionNumber(f), GraphInteger(0), -1);
  // Given from b to a, but stored from a, which has the smaller x. So Dx = 6 - (-4) = 10, Dy = -1
  // - 7 = -8, and the weight is -1.
  g.AddLine(l0, b, a);
  g.AddLine(l1, a, c);
  g.ComputeAllLineDeltas();
  const TGraphLine* line = g.GetLine(l0);
  EXPECT_TRUE(line->DeltaValid);
  EXPECT_EQ(line->Dx, 10);
  EXPECT_EQ(line->Dy, -8);
  EXPECT_EQ(line->Weight, -1);
  EXPECT_FALSE(g.GetLine(l1)->DeltaValid);  // a fractional end point has no delta
  g.SetLineWindings(l0, TGraphWNum{3, 1});
  // Setting the windings replaces the weight by left minus right, 3 - 1 = 2; the -1 counted from
  // the edge is gone.
  EXPECT_EQ(g.GetLine(l0)->Weight, 2);
  EXPECT_EQ(g.GetLineWindings(l0).Left, 3);
  EXPECT_EQ(g.GetLineWindings(l0).Right, 1);
}

// Every product of a coordinate difference and a delta must fit in 64 bits:
// coordinates beyond +-2^41 and deltas beyond 2^20 are refused.
TEST(ContourGraph, CoordinatesAndDeltasStayInTheExactRange) {
  // Two coordinates in range differ by at most 2^42; times a delta of at most 2^20 this is 2^62,
  // which still fits a signed 64-bit number. The limit itself is accepted and one more is refused,
  // on both sides.
  const std::int64_t limit = std::int64_t{1} << 41;
  TGraphContainer g(false, true);
  std::uint32_t id;
  EXPECT_TRUE(g.AddPoint(id, GraphInteger(limit), GraphInteger(-limit), -1));
  EXPECT_THROW(g.AddPoint(id, GraphInteger(limit + 1), GraphInteger(0), -1), EAssertionFailed);
  EXPECT_THROW(g.AddPoint(id, GraphInteger(0), GraphInteger(-limit - 1), -1), EAssertionFailed);
  TGraphFraction* f = g.AllocFraction();
  *f = TGraphFraction{0, 1, (std::int64_t{1} << 42) + 1};
  // A denominator of 2^42 + 1 is refused even though the value is tiny: the size of the parts
  // counts, not only that of the number.
  EXPECT_THROW(g.AddPoint(id, GraphFractionNumber(f), GraphInteger(0), -1), EAssertionFailed);
  *f = TGraphFraction{0, 3, 3};  // not a proper fraction
  EXPECT_THROW(g.AddPoint(id, GraphFractionNumber(f), GraphInteger(0), -1), EAssertionFailed);
  // A number set by neither GraphInteger nor GraphFractionNumber is refused as well.
  const TGraphNumber none{};
  EXPECT_THROW(g.AddPoint(id, none, GraphInteger(0), -1), EAssertionFailed);
  // Only the very first point was registered; the refused ones left nothing.
  EXPECT_EQ(g.PointCount(), 1u);

  const std::int64_t maxDelta = std::int64_t{1} << 20;
  std::uint32_t a, b, c, l;
  g.AddPoint(a, GraphInteger(0), GraphInteger(0), -1);
  g.AddPoint(b, GraphInteger(maxDelta), GraphInteger(-maxDelta), -1);
  g.AddPoint(c, GraphInteger(0), GraphInteger(maxDelta + 1), -1);
  g.AddLine(l, a, b);
  g.ComputeAllLineDeltas();
  EXPECT_EQ(g.GetLine(l)->Dx, maxDelta);
  g.AddLine(l, a, c);
  // The length of a line is checked when its delta is computed, not in AddLine, which took this
  // line with Dy = 2^20 + 1 without complaint.
  EXPECT_THROW(g.ComputeAllLineDeltas(), EAssertionFailed);
}

TEST(ContourGraph, FractionsAreRecycledOldestFirst) {
  TGraphContainer g(false, false);
  TGraphFraction* a = g.AllocFraction();
  TGraphFraction* b = g.AllocFraction();
  TGraphFraction* c = g.AllocFraction();
  EXPECT_NE(a, b);
  g.FreeFraction(b);
  g.FreeFraction(a);
  // b was freed before a, so it comes back first, whatever the order of allocation was.
  EXPECT_EQ(g.AllocFraction(), b);
  EXPECT_EQ(g.AllocFraction(), a);
  // The free list is empty again and c is still in use, so a new fraction has to be made.
  EXPECT_NE(g.AllocFraction(), c);
  EXPECT_THROW(g.FreeFraction(nullptr), EAssertionFailed);
}

TEST(ContourGraph, IndexesGrowPastOneBlock) {
  TGraphContainer g(false, false);
  const std::uint32_t n = 131072 + 5;
  std::uint32_t id = 0;
  for (std::uint32_t i = 0; i < n; ++i) g.AddPoint(id, GraphInteger(i), GraphInteger(0), -1);
  EXPECT_EQ(id, n - 1);
  EXPECT_EQ(g.PointCount(), n);
  EXPECT_EQ(g.GetPoint(n - 1)->X.Value, static_cast<std::int64_t>(n - 1));
  // The last id below 131072 and the ids after it must both resolve to their own points, so the
  // step into the next block loses and shifts nothing.
  EXPECT_EQ(g.GetPoint(131071)->Id, 131071u);
  EXPECT_THROW(g.GetPoint(n), EAssertionFailed);
}

TEST(ContourStores, ElementStoreGrowsInBlocksAndKeepsRecords) {
  TElementStore<std::int64_t> store(4, 2);
  std::vector<std::int64_t*> got;
  for (int i = 0; i < 9; ++i) {
    got.push_back(store.Alloc());
    *got.back() = i;
  }
  // Nine records in blocks of four need three blocks, so the capacity is 12 while only 9 are in
  // use.
  EXPECT_EQ(store.BlockCount(), 3);
  EXPECT_EQ(store.Capacity(), 12);
  EXPECT_EQ(store.Used(), 9);
  // The pointers from before the growth still reach their records: new blocks are added and old
  // ones do not move. Callers may keep such pointers until Clear.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(*got[i], i);
  store.Clear();
  EXPECT_EQ(store.BlockCount(), 0);
  EXPECT_EQ(store.Used(), 0);
  EXPECT_THROW(TElementStore<int>(0, 1), EAssertionFailed);
}

// A store serving a few records reserves a small block, not a large one:
// blocks start at 256 elements and double up to the block size given.
TEST(ContourStores, ElementStoreBlocksStartSmallAndDouble) {
  TElementStore<std::int64_t> store(131072, 512);
  store.Alloc();
  EXPECT_EQ(store.Capacity(), 256);
  std::int64_t expected = 256, block = 256;
  for (int b = 1; b < 12; ++b) {
    while (store.Used() < store.Capacity()) store.Alloc();
    // The store is full here, so this one record forces exactly one new block.
    store.Alloc();
    // The second block brings the capacity to 256 + 512 = 768. At b = 9 the block reaches 256 *
    // 2^9 = 131072, and the last two rounds check that it stops growing there.
    block = std::min<std::int64_t>(2 * block, 131072);
    expected += block;
    ASSERT_EQ(store.Capacity(), expected) << "block " << b;
  }
  EXPECT_EQ(block, 131072) << "the largest blocks hold the size given";
}

TEST(ContourStores, LinkedListQueueStackAndEmptyPop) {
  TGraphIdStack queue;
  for (std::uint32_t v : {4u, 8u, 15u}) queue.Push(v);
  // Without a Mode set, the list is first in, first out, in spite of the type's name. The freed
  // line ids above come back in such an order.
  EXPECT_EQ(queue.Pop(), 4u);
  // Pushed after a Pop, 16 must still queue up behind 8 and 15.
  queue.Push(16u);
  std::vector<std::uint32_t> rest;
  while (!queue.IsEmpty()) rest.push_back(queue.Pop());
  EXPECT_EQ(rest, (std::vector<std::uint32_t>{8u, 15u, 16u}));
  EXPECT_THROW(queue.Pop(), EAssertionFailed);

  TStoreLinkedList<int> stack(2);
  // Mode 1 turns the same list into a stack: the last value pushed is the first popped.
  stack.Mode = 1;
  for (int v : {1, 2, 3}) stack.Push(v);
  EXPECT_EQ(stack.Pop(), 3);
  EXPECT_EQ(stack.Pop(), 2);
  EXPECT_EQ(stack.Count(), 1);
  stack.Mode = 7;  // an unknown mode adds nothing
  stack.Push(9);
  EXPECT_EQ(stack.Count(), 1);
}

}  // namespace
