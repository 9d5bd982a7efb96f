// Exact sweep-line segment intersection: the degenerate configurations
// (crossings, T-junctions, collinear overlaps, several lines through a
// point, vertical lines) on small fixtures, and a property check of random
// segments against brute force in exact rationals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "Unit_NULineSegmentIntersection.h"

namespace {

using Segment = std::pair<std::pair<std::int32_t, std::int32_t>, std::pair<std::int32_t, std::int32_t>>;

// Records the hook calls.
class RecordingIntersection : public TNULineSegmentIntersection {
 public:
  using TNULineSegmentIntersection::TNULineSegmentIntersection;
  // Both lists keep call order, so a test can match pieces to the split that made them: with two
  // pieces a split, the first split owns entries 0 and 1, the second 2 and 3.
  std::vector<std::int32_t> split, pieces;
  std::vector<std::pair<std::int32_t, std::int32_t>> tagged;
  // Starts well away from the tag -1 that the fixture gives its own points, and rises by one per
  // call, so a point's tag tells when its crossing was found.
  std::int32_t nextTag = 500;

 protected:
  void LineWillBeSplit(std::int32_t line) override { split.push_back(line); }
  void LinePieceAdded(std::int32_t line) override { pieces.push_back(line); }
  std::int32_t IntersectionPointTag(std::int32_t a, std::int32_t b) override {
    tagged.emplace_back(a, b);
    return nextTag++;
  }
};

class SegmentIntersection : public ::testing::Test {
 protected:
  // A repeated coordinate pair yields the index of the point already there, which lets lines share
  // ends: the twelve ends in the square test below make four points.
  std::int32_t Point(std::int32_t x, std::int32_t y) {
    std::int32_t index = -1;
    graph.AddPointFromInts(x, y, -1, index);
    return index;
  }
  std::int32_t Line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t tag) {
    std::int32_t index = -1;
    // C++ leaves the order of the two Point calls open, so which end gets the lower index is not
    // fixed. The tests therefore rely on indices only for points that come after the input.
    graph.AddLine(Point(x0, y0), Point(x1, y1), tag, index);
    return index;
  }
  // The order matters: finding needs an attached graph and merely collects the crossings, and
  // applying then splits the lines and adds the points.
  void Run() {
    lsi.SetGraph(&graph);
    lsi.FindIntersections();
    lsi.ApplyIntersections();
  }
  // Lines in use as sorted ((x0, y0), (x1, y1)) integer pairs with tags;
  // every point must be an integer point.
  std::multimap<Segment, std::int32_t> Lines() {
    // A multimap keeps a line that is present twice as two entries, so a duplicate piece shows up
    // as a mismatch instead of vanishing.
    std::multimap<Segment, std::int32_t> lines;
    for (std::int32_t i = 0; i < graph.LineCount(); ++i) {
      // LineCount spans free slots as well, and a line that has been split must not be counted
      // beside its pieces.
      if ((graph.GetLineFlags(i) & kGraphSlotInUse) == 0) continue;
      const TNUGraphLineData* d = graph.GetLineData(i);
      auto at = [&](const TNUGraphPoint* p) {
        // The cast truncates, so a crossing at 3/2 would read as 1; fixtures with fractional
        // crossings have to compare the approximations directly.
        return std::make_pair(static_cast<std::int32_t>(p->X.approx), static_cast<std::int32_t>(p->Y.approx));
      };
      // PMin and PMax are ordered by x, then y, whatever direction the line was entered in: (10,
      // 10) to (0, 10) comes back as (0, 10), (10, 10).
      lines.emplace(Segment{at(d->PMin), at(d->PMax)}, graph.GetLineTag(i));
    }
    return lines;
  }

  // Declared first because the graph and the intersection hold numbers of this universe; members
  // are destroyed in reverse, so it outlives both.
  TNumberUniverse64 u;
  TNUGraphContainer graph{u, true};
  RecordingIntersection lsi{u};
};

TEST_F(SegmentIntersection, SquareWithDiagonalsGainsItsCentre) {
  Line(0, 0, 10, 0, 1);
  Line(10, 0, 10, 10, 2);
  Line(10, 10, 0, 10, 3);
  Line(0, 10, 0, 0, 4);
  Line(0, 0, 10, 10, 5);
  Line(10, 0, 0, 10, 6);
  Run();
  // Four shared corners take indices 0 to 3, and the one crossing follows as index 4.
  ASSERT_EQ(graph.PointCount(), 5);
  const TNUGraphPoint* centre = graph.GetPoint(4);
  EXPECT_EQ(centre->X.approx, 5.0);
  EXPECT_EQ(centre->Y.approx, 5.0);
  EXPECT_EQ(graph.GetPointTag(4), 500);
  EXPECT_EQ(lsi.tagged.size(), 1u);
  const std::multimap<Segment, std::int32_t> expected = {
      {{{0, 0}, {10, 0}}, 1},  {{{10, 0}, {10, 10}}, 2}, {{{0, 10}, {10, 10}}, 3}, {{{0, 0}, {0, 10}}, 4},
      {{{0, 0}, {5, 5}}, 5},   {{{5, 5}, {10, 10}}, 5},  {{{0, 10}, {5, 5}}, 6},   {{{5, 5}, {10, 0}}, 6},
  };
  EXPECT_EQ(Lines(), expected);
  // Split from the highest line down, two pieces each.
  EXPECT_EQ(lsi.split, (std::vector<std::int32_t>{5, 4}));
  EXPECT_EQ(lsi.pieces.size(), 4u);
}

TEST_F(SegmentIntersection, DegenerateConfigurations) {
  // Input order sets the line indices and so the order of splitting, which decides whose tag a
  // shared piece keeps. Reordering the input of an overlap case can change its expected tags.
  struct Case {
    const char* name;
    std::vector<std::pair<Segment, std::int32_t>> input;
    std::multimap<Segment, std::int32_t> output;
    // Points added beyond the input ends. A T-junction splits at an end that already exists and so
    // counts 0.
    std::int32_t newPoints;
  } cases[] = {
      {"T-junction splits without a new point",
       {{{{0, 0}, {10, 0}}, 1}, {{{5, 0}, {5, 5}}, 2}},
       {{{{0, 0}, {5, 0}}, 1}, {{{5, 0}, {10, 0}}, 1}, {{{5, 0}, {5, 5}}, 2}},
       0},
      {"T-junction from below on a vertical line",
       {{{{3, -4}, {3, 4}}, 1}, {{{-2, 1}, {3, 0}}, 2}},
       {{{{3, -4}, {3, 0}}, 1}, {{{3, 0}, {3, 4}}, 1}, {{{-2, 1}, {3, 0}}, 2}},
       0},
      {"collinear overlap leaves the common piece once",
       {{{{0, 0}, {10, 0}}, 1}, {{{5, 0}, {15, 0}}, 2}},
       {{{{0, 0}, {5, 0}}, 1}, {{{5, 0}, {10, 0}}, 2}, {{{10, 0}, {15, 0}}, 2}},
       0},
      {"vertical collinear overlap",
       {{{{0, 0}, {0, 10}}, 1}, {{{0, 5}, {0, 15}}, 2}, {{{0, 2}, {0, 3}}, 3}},
       {{{{0, 0}, {0, 2}}, 1}, {{{0, 2}, {0, 3}}, 3}, {{{0, 3}, {0, 5}}, 1}, {{{0, 5}, {0, 10}}, 2},
        {{{0, 10}, {0, 15}}, 2}},
       0},
      {"three lines through one point",
       {{{{0, 0}, {10, 10}}, 1}, {{{0, 10}, {10, 0}}, 2}, {{{5, 0}, {5, 10}}, 3}},
       {{{{0, 0}, {5, 5}}, 1}, {{{5, 5}, {10, 10}}, 1}, {{{0, 10}, {5, 5}}, 2}, {{{5, 5}, {10, 0}}, 2},
        {{{5, 0}, {5, 5}}, 3}, {{{5, 5}, {5, 10}}, 3}},
       1},
      {"four lines through one point, one horizontal",
       {{{{0, 0}, {4, 4}}, 1}, {{{0, 4}, {4, 0}}, 2}, {{{0, 2}, {4, 2}}, 3}, {{{1, 3}, {3, 1}}, 4}},
       // The pieces common to lines 2 and 4 keep the tag of line 4, split first.
       {{{{0, 0}, {2, 2}}, 1}, {{{2, 2}, {4, 4}}, 1}, {{{0, 4}, {1, 3}}, 2}, {{{1, 3}, {2, 2}}, 4},
        {{{2, 2}, {3, 1}}, 4}, {{{3, 1}, {4, 0}}, 2}, {{{0, 2}, {2, 2}}, 3}, {{{2, 2}, {4, 2}}, 3}},
       1},
      {"touching ends and parallel lines change nothing",
       {{{{0, 0}, {5, 5}}, 1}, {{{5, 5}, {10, 0}}, 2}, {{{0, 1}, {5, 6}}, 3}, {{{0, -3}, {10, -3}}, 4}},
       {{{{0, 0}, {5, 5}}, 1}, {{{5, 5}, {10, 0}}, 2}, {{{0, 1}, {5, 6}}, 3}, {{{0, -3}, {10, -3}}, 4}},
       0},
      {"collinear lines that only touch",
       {{{{0, 0}, {2, 1}}, 1}, {{{2, 1}, {6, 3}}, 2}},
       {{{{0, 0}, {2, 1}}, 1}, {{{2, 1}, {6, 3}}, 2}},
       0},
  };
  // A fresh universe and graph per case keep indices and free slots of one case from influencing
  // the next. The plain base class is used here, so the default hooks are covered too.
  for (const auto& c : cases) {
    TNumberUniverse64 universe;
    TNUGraphContainer g(universe, true);
    TNULineSegmentIntersection intersection(universe);
    std::int32_t index = -1;
    auto point = [&](std::pair<std::int32_t, std::int32_t> p) {
      std::int32_t i = -1;
      g.AddPointFromInts(p.first, p.second, -1, i);
      return i;
    };
    for (const auto& [s, tag] : c.input) g.AddLine(point(s.first), point(s.second), tag, index);
    // Taken after the input lines are in, since their ends are points as well.
    const std::int32_t before = g.PointCount();
    intersection.SetGraph(&g);
    intersection.FindIntersections();
    intersection.ApplyIntersections();
    std::multimap<Segment, std::int32_t> lines;
    for (std::int32_t i = 0; i < g.LineCount(); ++i) {
      if ((g.GetLineFlags(i) & kGraphSlotInUse) == 0) continue;
      const TNUGraphLineData* d = g.GetLineData(i);
      auto at = [](const TNUGraphPoint* p) {
        return std::make_pair(static_cast<std::int32_t>(p->X.approx), static_cast<std::int32_t>(p->Y.approx));
      };
      lines.emplace(Segment{at(d->PMin), at(d->PMax)}, g.GetLineTag(i));
    }
    EXPECT_EQ(lines, c.output) << c.name;
    EXPECT_EQ(g.PointCount() - before, c.newPoints) << c.name;
  }
}

TEST_F(SegmentIntersection, OverlapReportsTheExistingPiece) {
  const std::int32_t a = Line(0, 0, 10, 0, 1);
  const std::int32_t b = Line(5, 0, 15, 0, 2);
  Run();
  // Line b is split first (at 10), then line a (at 5): a's piece (5, 10)
  // is b's existing piece.
  EXPECT_EQ(lsi.split, (std::vector<std::int32_t>{b, a}));
  ASSERT_EQ(lsi.pieces.size(), 4u);
  // Pieces are reported from the high end down: b gives (10, 15) then (5, 10), a gives (5, 10)
  // then (0, 5). Entries 1 and 2 are thus the same line, and a hook user may see one index twice.
  EXPECT_EQ(lsi.pieces[2], lsi.pieces[1]);
  // The shared piece was created while splitting b, so it keeps b's tag although a covers it too.
  EXPECT_EQ(graph.GetLineTag(lsi.pieces[2]), 2);
}

TEST_F(SegmentIntersection, CrossingPointsEnterInReverseOrderOfDiscovery) {
  // Two crossings found left to right: (2, 2) then (6, 2).
  Line(0, 0, 4, 4, 1);
  Line(0, 2, 8, 2, 2);
  Line(4, 4, 8, 0, 3);
  Run();
  // Five distinct input ends, as (4, 4) is shared, plus two crossings. Each crossing got its tag
  // when found, so (2, 2) holds 500 although it is entered last, at index 6.
  ASSERT_EQ(graph.PointCount(), 7);
  EXPECT_EQ(graph.GetPoint(5)->X.approx, 6.0);
  EXPECT_EQ(graph.GetPoint(6)->X.approx, 2.0);
  EXPECT_EQ(graph.GetPointTag(5), 501);
  EXPECT_EQ(graph.GetPointTag(6), 500);
}

TEST_F(SegmentIntersection, RationalCrossingsAndReuse) {
  // (0,0)-(3,1) and (0,1)-(3,0) cross at (3/2, 1/2); a later run on the
  // same object with the graph changed finds nothing more.
  Line(0, 0, 3, 1, 1);
  Line(0, 1, 3, 0, 2);
  Line(1, 0, 1, 3, 3);  // crosses both at (1, 1/3) and (1, 2/3)
  Run();
  EXPECT_EQ(graph.PointCount(), 9);
  // A set of coordinates makes the check independent of the order in which the crossings enter the
  // graph.
  std::set<std::pair<double, double>> added;
  for (std::int32_t i = 6; i < graph.PointCount(); ++i)
    added.emplace(double{graph.GetPoint(i)->X.approx}, double{graph.GetPoint(i)->Y.approx});
  EXPECT_EQ(added, (std::set<std::pair<double, double>>{{1.0, 1.0 / 3.0}, {1.0, 2.0 / 3.0}, {1.5, 0.5}}));
  const std::int32_t lines = graph.LineCount();
  // After the first run the pieces meet at common end points, which are no crossings, so a repeat
  // must leave the counts as they are.
  Run();
  EXPECT_EQ(graph.PointCount(), 9);
  EXPECT_EQ(graph.LineCount(), lines);
  // An isolated point and an empty graph are fine.
  Point(100, 100);
  Run();
  TNUGraphContainer empty(u, true);
  lsi.SetGraph(&empty);
  lsi.FindIntersections();
  lsi.ApplyIntersections();
  EXPECT_EQ(empty.LineCount(), 0);
}

TEST_F(SegmentIntersection, UnappliedCrossingsAreReleasedOnReset) {
  Line(0, 0, 10, 10, 1);
  Line(0, 10, 10, 0, 2);
  lsi.SetGraph(&graph);
  lsi.FindIntersections();
  // Read between finding and resetting, while the pending crossing still holds its words; the rise
  // afterwards shows that they went back to the universe.
  const std::int64_t freeBefore = u.FreeCount(1);
  lsi.Reset();  // the crossing (5, 5) is dropped with its words
  EXPECT_GT(u.FreeCount(1), freeBefore);
  // Finding alone leaves the graph untouched: these are still the four input ends.
  EXPECT_EQ(graph.PointCount(), 4);
  EXPECT_EQ(lsi.Graph(), nullptr);
}

}  // namespace

namespace {

// Brute-force exact predicates on graph points.
class ExactCheck {
 public:
  // The four rationals are scratch space set up once and overwritten by each Orient call, so one
  // checker must not be used from two threads. Its universe has to outlive it, because the
  // destructor returns them there.
  explicit ExactCheck(TNumberUniverse64& u) : u(u) {
    for (auto* q : {&a, &b, &c, &d}) u.InitQ(*q);
  }
  ~ExactCheck() {
    for (auto* q : {&a, &b, &c, &d}) u.ReleaseQ(*q);
  }
  int Compare(const TNUGraphPoint& p, const TNUGraphPoint& q) {
    const int cx = u.CompareQ(p.X.exact, q.X.exact);
    return cx != 0 ? cx : u.CompareQ(p.Y.exact, q.Y.exact);
  }
  // Sign of (q - p) x (r - p).
  int Orient(const TNUGraphPoint& p, const TNUGraphPoint& q, const TNUGraphPoint& r) {
    // Compares the two products of the cross product instead of subtracting them. For p (0, 0), q
    // (2, 0), r (1, 1), c is 2 * 1 and d is 0 * 1, so the sign is positive: r lies to the left. a
    // and b can be reused once c is stored.
    u.SubQ(a, q.X.exact, p.X.exact);
    u.SubQ(b, r.Y.exact, p.Y.exact);
    u.MulQ(c, a, b);
    u.SubQ(a, q.Y.exact, p.Y.exact);
    u.SubQ(b, r.X.exact, p.X.exact);
    u.MulQ(d, a, b);
    return u.CompareQ(c, d);
  }
  bool StrictlyInside(const TNUGraphPoint& p, const TNUGraphPoint& s, const TNUGraphPoint& e) {
    // On the common line, p is between the ends when it sorts after one and before the other. The
    // y tie-break makes this work on vertical lines: (0, 4) sorts between (0, 0) and (0, 10).
    return Orient(s, e, p) == 0 && Compare(p, s) * Compare(p, e) < 0;
  }
  bool OnClosed(const TNUGraphPoint& p, const TNUGraphPoint& s, const TNUGraphPoint& e) {
    // Allowing zero admits the ends themselves, where one of the comparisons is 0.
    return Orient(s, e, p) == 0 && Compare(p, s) * Compare(p, e) <= 0;
  }
  bool ProperCross(const TNUGraphPoint& p, const TNUGraphPoint& q, const TNUGraphPoint& r, const TNUGraphPoint& s) {
    // A touching end or a collinear pair makes one of the products 0 and is not a proper crossing;
    // those cases are left to StrictlyInside.
    return Orient(p, q, r) * Orient(p, q, s) < 0 && Orient(r, s, p) * Orient(r, s, q) < 0;
  }

 private:
  TNumberUniverse64& u;
  TNumberUniverseQ a, b, c, d;
};

struct Box {
  double x0, x1, y0, y1;
  bool Overlaps(const Box& o) const {
    // The boxes come from rounded coordinates. The slack can only let additional pairs through to
    // the exact test, so it costs time but not correctness.
    const double e = 1e-6;
    return x0 <= o.x1 + e && o.x0 <= x1 + e && y0 <= o.y1 + e && o.y0 <= y1 + e;
  }
};

Box BoxOf(const TNUGraphPoint& p, const TNUGraphPoint& q) {
  // y needs its own minimum and maximum: PMin is lowest in x first, and in a piece such as (0, 10)
  // to (5, 5) it has the larger y.
  return {std::min<double>(p.X.approx, q.X.approx), std::max<double>(p.X.approx, q.X.approx),
          std::min<double>(p.Y.approx, q.Y.approx), std::max<double>(p.Y.approx, q.Y.approx)};
}

using IPoint = std::pair<std::int64_t, std::int64_t>;

// Segments on a 2^20 grid with shared ends, collinear pieces, T-junctions
// and vertical lines.
std::vector<std::pair<IPoint, IPoint>> RandomSegments(std::uint32_t seed, int count, std::int64_t grid,
                                                     std::int64_t reach) {
  std::mt19937 rng(seed);
  auto clamp = [&](std::int64_t v) { return std::clamp<std::int64_t>(v, 0, grid - 1); };
  auto near = [&](IPoint p) {
    // Offsets run from -reach to reach - 1. The cast to signed precedes the subtraction, which
    // could otherwise wrap, and the braces fix the order of the two draws, so a seed reproduces
    // its segments.
    return IPoint{clamp(p.first + static_cast<std::int64_t>(rng() % (2 * reach)) - reach),
                  clamp(p.second + static_cast<std::int64_t>(rng() % (2 * reach)) - reach)};
  };
  std::vector<std::pair<IPoint, IPoint>> s;
  while (static_cast<int>(s.size()) < count) {
    // The first segment has no predecessor to build on and takes kind 0. Kinds 0 and 9 keep the
    // random pair, as do kinds 5 to 8 when o has no interior grid point.
    const int kind = s.empty() ? 0 : static_cast<int>(rng() % 10);
    IPoint a{static_cast<std::int64_t>(rng() % grid), static_cast<std::int64_t>(rng() % grid)};
    IPoint b = near(a);
    // The conditional yields a temporary copy whose life the reference extends, so o stays valid
    // when s grows.
    const auto& o = s.empty() ? std::pair<IPoint, IPoint>{} : s[rng() % s.size()];
    const std::int64_t dx = o.second.first - o.first.first, dy = o.second.second - o.first.second;
    // g is the number of equal grid steps along o, and (dx / g, dy / g) is one step. A g of 1
    // means that no grid point lies between the ends.
    const std::int64_t g = std::gcd(std::abs(dx), std::abs(dy));
    if (kind == 1 || kind == 2) {  // vertical
      b = {a.first, clamp(a.second + static_cast<std::int64_t>(rng() % (2 * reach)) - reach)};
    } else if (kind == 3 || kind == 4) {  // shared end
      a = (rng() & 1) ? o.first : o.second;
      b = near(a);
    } else if ((kind == 5 || kind == 6) && g > 1) {  // collinear with o
      // The steps reach past both ends of o: with g = 4, i runs from -2 to 5 while o covers 0 to
      // 4. This gives overlaps, containment and separate pieces. Clamping at the grid border may
      // bend the result off the line, which is still valid input.
      const std::int64_t i = static_cast<std::int64_t>(rng() % (2 * g)) - g / 2;
      const std::int64_t j = static_cast<std::int64_t>(rng() % (2 * g)) - g / 2;
      a = {clamp(o.first.first + i * dx / g), clamp(o.first.second + i * dy / g)};
      b = {clamp(o.first.first + j * dx / g), clamp(o.first.second + j * dy / g)};
    } else if ((kind == 7 || kind == 8) && g > 1) {  // T-junction on o
      // Steps 1 to g - 1 lie strictly between the ends, so no clamping is needed; g > 1 also keeps
      // the modulus from being zero.
      const std::int64_t i = 1 + static_cast<std::int64_t>(rng() % (g - 1));
      a = {o.first.first + i * dx / g, o.first.second + i * dy / g};
      b = near(a);
    }
    // Zero-length segments are dropped and the loop draws again. Equal segments may occur more
    // than once.
    if (a != b) s.emplace_back(a, b);
  }
  return s;
}

std::int64_t Gcd64(std::int64_t a, std::int64_t b) { return std::gcd(a < 0 ? -a : a, b < 0 ? -b : b); }

TEST(SegmentIntersectionProperty, RandomSegmentsAgainstBruteForce) {
  struct Run {
    std::uint32_t seed;
    int count;
    std::int64_t grid, reach;
    // A lower bound on the crossings that become new points, so that a run cannot pass merely
    // because its segments hardly meet.
    int minCrossings;
  } runs[] = {
      {1, 500, 1 << 20, 1 << 18, 1000},
      {2, 500, 1 << 20, 1 << 18, 1000},
      {3, 500, 1 << 20, 1 << 18, 1000},
      // A tiny grid: most crossings, ends and overlaps coincide.
      {4, 300, 16, 8, 10},
      {5, 300, 9, 9, 10},
  };
  for (const Run& run : runs) {
    const std::uint32_t seed = run.seed;
    TNumberUniverse64 u;
    TNUGraphContainer graph(u, true);
    // Builds num / den exactly and takes the approximation from it. The two integers are
    // temporary, while the rational's words belong to whoever receives the coordinate.
    auto coord = [&](std::int64_t num, std::int64_t den) {
      TNUCoordType c;
      u.InitQ(c.exact);
      TNumberUniverseZ n, d;
      u.InitZ(n);
      u.InitZ(d);
      u.SetZFromInt64(n, num);
      u.SetZFromInt64(d, den);
      u.SetQFromZ(c.exact, n, d);
      u.ReleaseZ(n);
      u.ReleaseZ(d);
      c.approx = u.QToDouble(c.exact);
      return c;
    };
    auto point = [&](std::int64_t xn, std::int64_t yn, std::int64_t den, bool& isNew) {
      TNUCoordType x = coord(xn, den), y = coord(yn, den);
      std::int32_t i = -1;
      isNew = graph.AddPoint(x, y, -1, i);
      // A new point takes over the words of its coordinates. For a known one the graph keeps its
      // own, and these must be released here.
      if (!isNew) {
        u.ReleaseQ(x.exact);
        u.ReleaseQ(y.exact);
      }
      return i;
    };
    const auto segments = RandomSegments(seed, run.count, run.grid, run.reach);
    std::vector<std::pair<std::int32_t, std::int32_t>> ends;  // by tag
    for (std::size_t t = 0; t < segments.size(); ++t) {
      bool isNew;
      const std::int32_t p = point(segments[t].first.first, segments[t].first.second, 1, isNew);
      const std::int32_t q = point(segments[t].second.first, segments[t].second.second, 1, isNew);
      // Tag t is the position in segments, so ends[tag] leads from a piece back to the original
      // end points.
      ends.emplace_back(p, q);
      std::int32_t index;
      graph.AddLine(p, q, static_cast<std::int32_t>(t), index);
    }
    // Isolated points (on a line or not) are events that touch nothing or
    // split a line as T-junctions do.
    std::mt19937 rng(seed);
    for (int i = 0; i < 40; ++i) {
      bool isNew;
      point(static_cast<std::int64_t>(rng() % run.grid), static_cast<std::int64_t>(rng() % run.grid), 1, isNew);
    }
    // Counted after the isolated points, so that indices from here on belong to points made by the
    // intersection.
    const std::int32_t originalPoints = graph.PointCount();

    // Proper crossings of the original segments, reduced, as exact points.
    std::set<std::pair<IPoint, std::int64_t>> crossings;  // ((x num, y num), den)
    for (std::size_t i = 0; i < segments.size(); ++i) {
      for (std::size_t j = i + 1; j < segments.size(); ++j) {
        const auto [a0, a1] = segments[i];
        const auto [b0, b1] = segments[j];
        auto orient = [](IPoint p, IPoint q, IPoint r) {
          const std::int64_t v = (q.first - p.first) * (r.second - p.second) - (q.second - p.second) * (r.first - p.first);
          return (v > 0) - (v < 0);
        };
        // A zero means touching, a T-junction or collinearity, none of which makes a new point.
        // What passes is not parallel, so den below is nonzero.
        if (orient(a0, a1, b0) * orient(a0, a1, b1) >= 0 || orient(b0, b1, a0) * orient(b0, b1, a1) >= 0) continue;
        const std::int64_t dax = a1.first - a0.first, day = a1.second - a0.second;
        const std::int64_t dbx = b1.first - b0.first, dby = b1.second - b0.second;
        std::int64_t den = dax * dby - day * dbx;
        const std::int64_t s0 = a0.first - b0.first, s1 = a0.second - b0.second;
        // The crossing is a0 + (na / den) * (a1 - a0). For (0, 0)-(3, 1) and (0, 1)-(3, 0), den is
        // -6 and na is -3, giving xn = -9 and yn = -3.
        const std::int64_t na = s1 * dbx - s0 * dby;
        __extension__ __int128 xn = static_cast<__int128>(a0.first) * den + static_cast<__int128>(na) * dax;
        __extension__ __int128 yn = static_cast<__int128>(a0.second) * den + static_cast<__int128>(na) * day;
        // A positive denominator, together with the reduction below, gives equal points equal
        // keys, so several lines through one point count once in the set.
        if (den < 0) {
          den = -den;
          xn = -xn;
          yn = -yn;
        }
        // gcd(xn % den, den) equals gcd(xn, den), and the remainder fits 64 bits. Continuing with
        // 9, 3 and 6, g is 3 and the key is (3, 1) over 2, the point (3/2, 1/2).
        const std::int64_t g = Gcd64(Gcd64(static_cast<std::int64_t>(xn % den), den), Gcd64(static_cast<std::int64_t>(yn % den), den));
        crossings.insert({{static_cast<std::int64_t>(xn / g), static_cast<std::int64_t>(yn / g)}, den / g});
      }
    }

    TNULineSegmentIntersection lsi(u);
    lsi.SetGraph(&graph);
    lsi.FindIntersections();
    lsi.ApplyIntersections();

    // Every crossing is a graph point; the new points are exactly the
    // crossings that are not end points.
    std::int32_t crossingsAtNewPoints = 0;
    for (const auto& [num, den] : crossings) {
      bool isNew = true;
      // Looks the crossing up by trying to add it. A missing one would be inserted, but the
      // assertion then ends the test, so the point count used below is unaffected.
      const std::int32_t i = point(num.first, num.second, den, isNew);
      ASSERT_FALSE(isNew) << "missing crossing, seed " << seed;
      crossingsAtNewPoints += i >= originalPoints ? 1 : 0;
    }
    // Distinct crossings are distinct points, so equal counts rule out surplus points as well.
    EXPECT_EQ(crossingsAtNewPoints, graph.PointCount() - originalPoints) << seed;
    EXPECT_GT(crossingsAtNewPoints, run.minCrossings) << seed;

    ExactCheck check(u);
    struct L {
      const TNUGraphPoint *p, *q;
      Box box;
      std::int32_t tag;
    };
    std::vector<L> lines;
    for (std::int32_t i = 0; i < graph.LineCount(); ++i) {
      if ((graph.GetLineFlags(i) & kGraphSlotInUse) == 0) continue;
      const TNUGraphLineData* d = graph.GetLineData(i);
      lines.push_back({d->PMin, d->PMax, BoxOf(*d->PMin, *d->PMax), graph.GetLineTag(i)});
    }
    // Sorting by the left edge lets the pair loop stop at the first piece that starts beyond the
    // right edge of the current one.
    std::sort(lines.begin(), lines.end(), [](const L& a, const L& b) { return a.box.x0 < b.box.x0; });
    std::vector<const TNUGraphPoint*> points;
    for (std::int32_t i = 0; i < graph.PointCount(); ++i) points.push_back(graph.GetPoint(i));
    std::sort(points.begin(), points.end(),
              [](const TNUGraphPoint* a, const TNUGraphPoint* b) { return a->X.approx < b->X.approx; });
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const L& l = lines[i];
      // Each piece lies on the original segment whose tag it carries.
      const auto [s, e] = ends[static_cast<std::size_t>(l.tag)];
      // Both ends on the closed original segment put the whole piece on it. This also relies on
      // the original point indices surviving the splits.
      ASSERT_TRUE(check.OnClosed(*l.p, *graph.GetPoint(s), *graph.GetPoint(e)) &&
                  check.OnClosed(*l.q, *graph.GetPoint(s), *graph.GetPoint(e)));
      for (std::size_t j = i + 1; j < lines.size() && lines[j].box.x0 <= l.box.x1 + 1e-6; ++j) {
        if (!l.box.Overlaps(lines[j].box)) continue;
        ASSERT_FALSE(check.ProperCross(*l.p, *l.q, *lines[j].p, *lines[j].q)) << "seed " << seed;
      }
      // Skips the points left of the piece; the loop then ends at the first point right of it, and
      // the exact test sees just those within the box.
      auto from = std::lower_bound(points.begin(), points.end(), l.box.x0 - 1e-6,
                                   [](const TNUGraphPoint* p, double x) { return p->X.approx < x; });
      for (auto it = from; it != points.end() && (*it)->X.approx <= l.box.x1 + 1e-6; ++it) {
        if ((*it)->Y.approx < l.box.y0 - 1e-6 || (*it)->Y.approx > l.box.y1 + 1e-6) continue;
        // Catches what ProperCross ignores: an unsplit T-junction, and a partial collinear
        // overlap, which leaves an end of one piece strictly inside the other.
        ASSERT_FALSE(check.StrictlyInside(**it, *l.p, *l.q)) << "seed " << seed;
      }
    }
  }
}

}  // namespace
