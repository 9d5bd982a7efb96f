// Contour segment intersection: split results on small fixtures, windings,
// and brute-force checks on random segment sets and random closed contours.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_LineSegIntxn.h"
#include "contour_test_support.h"

using namespace contour_test;

namespace {

// Feeds integer segments into a contour graph, runs the intersection and compares the pieces left
// in the graph with an expected set. Fixed cases take their expectations from tables; the random
// ones work them out with ExpectedPieces and BruteWinding, which count from the lines as they
// stood before the cut. For that reason IntegerLines and IntegerPoints have to run between
// AddSegments and Intersect: afterwards a coordinate may be a fraction. Both sides are maps keyed
// by the two end points, so the order in which the graph stores its pieces does not matter.
struct ExpectedPiece {
  Q x0, y0, x1, y1;
  std::int32_t weight;
};

// Used for failure messages only; gtest evaluates the streamed text when a check fails, so passing
// runs do not pay for it.
std::string Describe(const std::map<PieceKey, Piece>& pieces) {
  std::string s;
  for (const auto& [k, p] : pieces)
    s += "(" + p.p0.x.Text() + "," + p.p0.y.Text() + ")-(" + p.p1.x.Text() + "," + p.p1.y.Text() +
         ") w" + std::to_string(p.weight) + " [" + std::to_string(p.windings.Left) + "," +
         std::to_string(p.windings.Right) + "]\n";
  return s;
}

// A piece on which opposite lines cancel stays in the result with weight 0, as in the overlapping
// verticals: +1 up to y = 10 and -1 from y = 5 leave 0 between 5 and 10. A whole line that already
// has weight 0 and then gets a split point leaves no pieces, yet its two end points still count as
// live.
TEST(ContourIntersection, SplitsLinesAtCrossingsTouchesAndOverlaps) {
  const Q h(1, 2);
  struct Case {
    const char* what;
    std::vector<Seg> segs;
    std::vector<ExpectedPiece> pieces;
    std::uint32_t points;
  } cases[] = {
      {"proper crossing off the grid",
       {{0, 0, 3, 1}, {0, 1, 3, 0}},
       {{0, 0, Q(3, 2), h, 1}, {Q(3, 2), h, 3, 1, 1}, {0, 1, Q(3, 2), h, 1}, {Q(3, 2), h, 3, 0, 1}},
       5},
      {"crossing on a grid point",
       {{0, 0, 2, 2}, {0, 2, 2, 0}},
       {{0, 0, 1, 1, 1}, {1, 1, 2, 2, 1}, {0, 2, 1, 1, 1}, {1, 1, 2, 0, 1}},
       5},
      {"collinear overlap", {{0, 0, 10, 0}, {5, 0, 15, 0}}, {{0, 0, 5, 0, 1}, {5, 0, 10, 0, 2}, {10, 0, 15, 0, 1}}, 4},
      {"collinear, common start", {{0, 0, 10, 0}, {0, 0, 4, 0}}, {{0, 0, 4, 0, 2}, {4, 0, 10, 0, 1}}, 3},
      {"opposite overlapping verticals",
       {{0, 0, 0, 10}, {0, 15, 0, 5}},
       {{0, 0, 0, 5, 1}, {0, 5, 0, 10, 0}, {0, 10, 0, 15, -1}},
       4},
      {"T-junction", {{0, 0, 10, 0}, {5, 0, 5, 5}}, {{0, 0, 5, 0, 1}, {5, 0, 10, 0, 1}, {5, 0, 5, 5, 1}}, 4},
      {"three lines through one crossing",
       {{0, 0, 3, 1}, {0, 1, 3, 0}, {1, 0, 2, 1}},
       {{0, 0, Q(3, 2), h, 1},
        {Q(3, 2), h, 3, 1, 1},
        {0, 1, Q(3, 2), h, 1},
        {Q(3, 2), h, 3, 0, 1},
        {1, 0, Q(3, 2), h, 1},
        {Q(3, 2), h, 2, 1, 1}},
       7},
      {"vertical crosses a sloped line", {{5, 0, 5, 10}, {0, 3, 10, 7}},
       {{5, 0, 5, 5, 1}, {5, 5, 5, 10, 1}, {0, 3, 5, 5, 1}, {5, 5, 10, 7, 1}}, 5},
      {"weight-0 line with split points disappears",
       {{0, 0, 10, 0}, {10, 0, 0, 0}, {5, -5, 5, 5}},
       {{5, -5, 5, 0, 1}, {5, 0, 5, 5, 1}},
       5},
      {"a split line keeps its multiplicity",
       {{0, 0, 10, 0}, {0, 0, 10, 0}, {5, -5, 5, 5}},
       {{0, 0, 5, 0, 2}, {5, 0, 10, 0, 2}, {5, -5, 5, 0, 1}, {5, 0, 5, 5, 1}},
       5},
      {"parallel lines", {{0, 0, 10, 0}, {0, 1, 10, 1}}, {{0, 0, 10, 0, 1}, {0, 1, 10, 1, 1}}, 4},
      {"touching at a shared end point", {{0, 0, 5, 5}, {5, 5, 10, 0}}, {{0, 0, 5, 5, 1}, {5, 5, 10, 0, 1}}, 3},
      {"ranges touch but lines miss", {{0, 0, 4, 4}, {4, 0, 6, 4}}, {{0, 0, 4, 4, 1}, {4, 0, 6, 4, 1}}, 4},
  };
  for (const Case& c : cases) {
    TGraphContainer g(true, true);
    AddSegments(g, c.segs);
    Intersect(g, false);
    const auto pieces = Pieces(g);
    std::map<PieceKey, std::int32_t> expected;
    for (const ExpectedPiece& e : c.pieces) {
      QPoint a{e.x0, e.y0}, b{e.x1, e.y1};
      // Brings the key into the graph's order, lower end first. The weight is not negated along
      // with it, so a table row has to give the weight for the direction from the lower to the
      // higher end.
      if (b < a) std::swap(a, b);
      expected[{a, b}] = e.weight;
    }
    std::map<PieceKey, std::int32_t> actual;
    for (const auto& [k, p] : pieces) actual[k] = p.weight;
    EXPECT_EQ(actual, expected) << c.what << "\n" << Describe(pieces);
    EXPECT_EQ(LivePoints(g), c.points) << c.what;
  }
}

TEST(ContourIntersection, CrossingPointsAreExactAndUnreduced) {
  // The new point's coordinates as whole, numerator, denominator (0: integer).
  struct Case {
    const char* what;
    std::vector<Seg> segs;
    // The fractions pin the raw denominator, so reducing them would fail the test. The vertical of
    // height 9 against the line of width 3 gives 27, and y = 14/3 is expected as 4 + 18/27. For
    // the falling line, y = 3 - 33/17 is 2 - 16/17, normalised to 1 + 1/17.
    std::int64_t x[3], y[3];
  } cases[] = {
      {"off the grid, not reduced", {{0, 0, 3, 1}, {0, 1, 3, 0}}, {1, 3, 6}, {0, 3, 6}},
      {"on the grid", {{0, 0, 2, 2}, {0, 2, 2, 0}}, {1, 0, 0}, {1, 0, 0}},
      // Computed along the falling line: a negative remainder becomes whole - 1.
      {"negative remainder normalised", {{0, 3, 4, 0}, {1, 0, 4, 2}}, {2, 10, 17}, {1, 1, 17}},
      {"vertical against sloped", {{2, 0, 2, 9}, {0, 0, 3, 7}}, {2, 0, 0}, {4, 18, 27}},
  };
  for (const Case& c : cases) {
    TGraphContainer g(true, true);
    AddSegments(g, c.segs);
    Intersect(g, false);
    // The four distinct end points take indices 0 to 3, so the crossing must be the point at index
    // 4.
    ASSERT_EQ(g.PointCount(), 5u) << c.what;
    const TGraphPt* p = g.GetPoint(4);
    EXPECT_EQ(p->Tag, -1);
    const std::pair<const TGraphNumber*, const std::int64_t*> coords[] = {{&p->X, c.x}, {&p->Y, c.y}};
    for (auto [n, e] : coords) {
      // The Kind assertion comes first in both branches because Fraction may be read only from a
      // number of kind ntFraction.
      if (e[2] == 0) {
        ASSERT_EQ(n->Kind, ntInteger) << c.what;
        EXPECT_EQ(n->Value, e[0]) << c.what;
      } else {
        ASSERT_EQ(n->Kind, ntFraction) << c.what;
        EXPECT_EQ(n->Fraction->Whole, e[0]) << c.what;
        EXPECT_EQ(n->Fraction->Numerator, e[1]) << c.what;
        EXPECT_EQ(n->Fraction->Denominator, e[2]) << c.what;
      }
    }
  }
}

// Windings are requested here as well, so deltas, sweep and split all have to cope with an empty
// line list, once with two loose points and once with no points.
TEST(ContourIntersection, GraphWithoutLinesIsUnchanged) {
  TGraphContainer g(true, true);
  std::uint32_t id;
  g.AddPoint(id, GraphInteger(2), GraphInteger(2), 5);
  g.AddPoint(id, GraphInteger(-1), GraphInteger(7), 6);
  Intersect(g, true);
  EXPECT_EQ(g.PointCount(), 2u);
  EXPECT_EQ(g.LineCount(), 0u);
  EXPECT_EQ(g.GetPoint(0)->Tag, 5);

  TGraphContainer empty(false, true);
  Intersect(empty, true);
  EXPECT_EQ(empty.PointCount(), 0u);
}

TEST(ContourIntersection, TagsFollowThePieces) {
  TGraphContainer g(true, true);
  AddSegments(g, {{0, 0, 2, 2}, {0, 2, 2, 0}});
  g.GetLine(0)->Tag = 40;
  g.GetLine(1)->Tag = 41;
  Intersect(g, false);
  std::map<std::int32_t, int> tags;
  // GetLine may return null for an id below LineCount, so walks over the ids have to test each
  // result.
  for (std::uint32_t i = 0; i < g.LineCount(); ++i)
    if (const TGraphLine* l = g.GetLine(i)) ++tags[l->Tag];
  EXPECT_EQ(tags, (std::map<std::int32_t, int>{{40, 2}, {41, 2}}));
}

// The split records name line ids that the first call turned into pieces.
TEST(ContourIntersection, ApplyingTwiceDoesNotSplitThePiecesAgain) {
  // The steps of Intersect are written out because the same TLineSegIntxn must still exist for the
  // second call. Each of the three lines is crossed by the other two, at (2, 2), (1, 1) and (3,
  // 1), which makes three pieces per line and nine in total.
  TGraphContainer g(true, true);
  AddSegments(g, {{0, 0, 4, 4}, {0, 4, 4, 0}, {0, 1, 4, 1}});
  g.SetPointTreeEnabled(false);
  g.ComputeAllLineDeltas();
  TLineSegIntxn x(&g, true);
  x.ApplyIntersections();
  const auto once = Pieces(g);
  const std::uint32_t points = g.PointCount();
  x.ApplyIntersections();
  const auto twice = Pieces(g);
  EXPECT_EQ(once.size(), 9u) << Describe(once);
  EXPECT_EQ(twice.size(), once.size()) << Describe(twice);
  EXPECT_EQ(g.PointCount(), points);
  // With equal sizes already checked, finding each earlier key again shows that the two sets of
  // pieces are the same.
  for (const auto& [k, p] : once) {
    ASSERT_TRUE(twice.count(k));
    EXPECT_EQ(twice.at(k).weight, p.weight);
  }
}

TEST(ContourIntersection, MisuseIsAnAssertion) {
  // A null graph passes the constructor and is reported only by FindIntersections, whereas
  // uncomputed deltas already stop the constructor.
  TLineSegIntxn none(nullptr, false);
  EXPECT_THROW(none.FindIntersections(), EAssertionFailed);
  // Deltas not computed.
  TGraphContainer g(true, true);
  AddSegments(g, {{0, 0, 2, 2}, {0, 2, 2, 0}});
  g.SetPointTreeEnabled(false);
  EXPECT_THROW(TLineSegIntxn(&g, true), EAssertionFailed);
}

// Left and Right are seen when going from the lower to the higher end, and in each row Left -
// Right equals the weight. The bottom of the clockwise square has weight -1 and windings -1 above,
// 0 below.
TEST(ContourWindings, SquaresGetTheWindingsOfBothSides) {
  struct Expect {
    Seg piece;  // from p0 to p1
    std::int32_t weight;
    TGraphWNum windings;
  };
  struct Case {
    const char* what;
    std::vector<Seg> segs;
    std::vector<Expect> checks;
    // For the two overlapping squares, the crossings at (10, 5) and (5, 10) each cut two of the
    // eight sides, giving 8 + 4 = 12.
    std::size_t pieces;
  } cases[] = {
      {"counter-clockwise square",
       {{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 10}, {0, 10, 0, 0}},
       {{{0, 0, 10, 0}, 1, {1, 0}}, {{10, 0, 10, 10}, 1, {1, 0}}, {{0, 10, 10, 10}, -1, {0, 1}},
        {{0, 0, 0, 10}, -1, {0, 1}}},
       4},
      {"clockwise square (a hole)",
       {{0, 0, 0, 10}, {0, 10, 10, 10}, {10, 10, 10, 0}, {10, 0, 0, 0}},
       {{{0, 0, 10, 0}, -1, {-1, 0}}, {{0, 10, 10, 10}, 1, {0, -1}}},
       4},
      {"two overlapping counter-clockwise squares",
       {{0, 0, 10, 0}, {10, 0, 10, 10}, {10, 10, 0, 10}, {0, 10, 0, 0},
        {5, 5, 15, 5}, {15, 5, 15, 15}, {15, 15, 5, 15}, {5, 15, 5, 5}},
       {{{0, 0, 10, 0}, 1, {1, 0}},
        {{5, 10, 10, 10}, -1, {1, 2}},
        {{5, 5, 5, 10}, -1, {1, 2}},
        {{5, 5, 10, 5}, 1, {2, 1}},
        {{10, 5, 10, 10}, 1, {2, 1}},
        {{5, 10, 5, 15}, -1, {0, 1}}},
       12},
  };
  for (const Case& c : cases) {
    TGraphContainer g(true, true);
    AddSegments(g, c.segs);
    Intersect(g, true);
    const auto pieces = Pieces(g);
    EXPECT_EQ(pieces.size(), c.pieces) << c.what << "\n" << Describe(pieces);
    for (const Expect& e : c.checks) {
      // The ends are not swapped here, so a table row must name its lower end first or the lookup
      // finds nothing.
      const auto it = pieces.find({QPoint{e.piece.x0, e.piece.y0}, QPoint{e.piece.x1, e.piece.y1}});
      ASSERT_NE(it, pieces.end()) << c.what << "\n" << Describe(pieces);
      EXPECT_EQ(it->second.weight, e.weight) << c.what;
      EXPECT_EQ(it->second.windings.Left, e.windings.Left) << c.what << "\n" << Describe(pieces);
      EXPECT_EQ(it->second.windings.Right, e.windings.Right) << c.what << "\n" << Describe(pieces);
    }
  }
}

// --- brute force ------------------------------------------------------------

struct ILine {
  std::int64_t x0, y0, x1, y1;  // p0 < p1
  std::int32_t weight;
};

// Reads Value directly, which holds the coordinate only while the points are integers, that is
// before the graph is intersected.
std::vector<ILine> IntegerLines(const TGraphContainer& g) {
  std::vector<ILine> out;
  for (std::uint32_t i = 0; i < g.LineCount(); ++i)
    if (const TGraphLine* l = g.GetLine(i))
      out.push_back({l->P0->X.Value, l->P0->Y.Value, l->P1->X.Value, l->P1->Y.Value, l->Weight});
  return out;
}

// The pieces every line must be cut into: at every graph point inside it and
// at every proper crossing with another line; pieces on one place add up.
std::map<PieceKey, std::int32_t> ExpectedPieces(const std::vector<ILine>& lines,
                                                const std::vector<std::pair<std::int64_t, std::int64_t>>& points) {
  std::map<PieceKey, std::int32_t> out;
  for (const ILine& l : lines) {
    const std::int64_t dx = l.x1 - l.x0, dy = l.y1 - l.y0;
    std::set<QPoint> cuts;
    for (auto [px, py] : points) {
      // The cross product is zero exactly when the point lies on the infinite line through l. The
      // ordering test below then keeps points strictly between the ends; it works for verticals
      // too, since QPoint compares x first and y on a tie.
      if (dx * (py - l.y0) - dy * (px - l.x0) != 0) continue;
      const QPoint p{px, py};
      if (QPoint{l.x0, l.y0} < p && p < QPoint{l.x1, l.y1}) cuts.insert(p);
    }
    for (const ILine& m : lines) {
      const std::int64_t mdx = m.x1 - m.x0, mdy = m.y1 - m.y0;
      std::int64_t den = dx * mdy - dy * mdx;
      // Skips l itself and its parallels. Collinear overlaps need no crossing, as their end points
      // are graph points and were cut in by the loop above.
      if (den == 0) continue;
      const std::int64_t ex = m.x0 - l.x0, ey = m.y0 - l.y0;
      // t / den is the position of the crossing along l, u / den the one along m. For (0,0)-(3,1)
      // against (0,1)-(3,0), den = -6 and t = u = -3; after the sign flip t / den = 3/6, which
      // gives the cut (3/2, 1/2).
      std::int64_t t = ex * mdy - ey * mdx, u = ex * dy - ey * dx;
      if (den < 0) den = -den, t = -t, u = -u;
      // The bounds differ on purpose: a crossing at an end of l does not cut l, but an end of m
      // that lies inside l does. Q is reduced, so several lines through one point add a single cut
      // to the set.
      if (t > 0 && t < den && u >= 0 && u <= den) cuts.insert({Q(l.x0 * den + dx * t, den), Q(l.y0 * den + dy * t, den)});
    }
    // An uncut line is listed even with weight 0, so this test must come before the one that drops
    // cut lines of weight 0.
    if (cuts.empty()) {
      out[{QPoint{l.x0, l.y0}, QPoint{l.x1, l.y1}}] += l.weight;
      continue;
    }
    if (l.weight == 0) continue;
    QPoint prev{l.x0, l.y0};
    // The upper end closes the last piece. The set's order runs along the line from its lower end,
    // so consecutive cuts bound one piece each.
    cuts.insert(QPoint{l.x1, l.y1});
    for (const QPoint& p : cuts) {
      out[{prev, p}] += l.weight;
      prev = p;
    }
  }
  return out;
}

// Winding number just beside (X, Y): the weights of the lines crossed by a
// ray straight down. sx shifts the ray by an infinitesimal to the right (+1)
// or left (-1); sy lifts the point above (+1) or below (-1) lines through it
// by more than that.
std::int32_t BruteWinding(const std::vector<ILine>& lines, const Q& X, const Q& Y, int sx, int sy) {
  using i128 = __int128;
  std::int32_t w = 0;
  for (const ILine& l : lines) {
    // A ray pointing straight down and shifted off X never crosses a vertical line.
    if (l.x0 == l.x1) continue;
    const i128 a = X.n, b = X.d;
    // The half-open range counts just one of two lines that meet at X. With lines over 0..5 and
    // 5..10 and X = 5, sx = 1 takes the second and sx = -1 the first.
    const bool covered = sx > 0 ? (l.x0 * b <= a && a < l.x1 * b) : (l.x0 * b < a && a <= l.x1 * b);
    if (!covered) continue;
    const i128 dx = l.x1 - l.x0, dy = l.y1 - l.y0;
    // y of the line at X: num / den with den > 0, against Y.
    const i128 num = i128{l.y0} * dx * b + (a - i128{l.x0} * b) * dy;
    const i128 den = dx * b;
    // Both denominators are positive, so cross-multiplying keeps the order without a division. The
    // products can outgrow 64 bits, as X and Y may be midpoints with large denominators.
    const i128 lhs = num * Y.d, rhs = i128{Y.n} * den;
    bool below = lhs < rhs;
    // On a tie the line passes through (X, Y). With sy = 0 its slope decides: a falling line is
    // below just right of the point, a rising one just left of it.
    if (lhs == rhs) below = sy != 0 ? sy > 0 : dy * sx < 0;
    // In a counter-clockwise square the bottom weighs +1 and the top -1, so a point inside counts
    // 1 and a point above counts 0.
    if (below) w += l.weight;
  }
  return w;
}

struct RandomSet {
  std::mt19937 rng;
  explicit RandomSet(unsigned seed) : rng(seed) {}
  // The seed fixes the generator's output, but the standard leaves the distribution's algorithm to
  // the library, so another standard library may draw other segments from the same seed.
  std::int64_t Uniform(std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  }
  // Turning about half of the segments round yields negative weights and overlaps that cancel.
  Seg Oriented(Seg s) {
    if (Uniform(0, 1)) return {s.x1, s.y1, s.x0, s.y0};
    return s;
  }
};

// Shared end points, collinear overlapping pieces, verticals and horizontals.
std::vector<Seg> RandomContourSegments(unsigned seed, int count, std::int64_t range) {
  RandomSet r(seed);
  std::vector<std::pair<std::int64_t, std::int64_t>> pool;
  for (int i = 0; i < count / 2; ++i) pool.push_back({r.Uniform(-range, range), r.Uniform(-range, range)});
  std::vector<Seg> segs;
  while (static_cast<int>(segs.size()) < count) {
    // Draws 3 and 4 both reach the default, so free segments come up in two of five draws.
    switch (r.Uniform(0, 4)) {
      case 0: {  // two pool points
        // Both draws may hit the same point. AddSegments then adds the point without a line, and
        // that point still has to cut any line passing through it.
        auto a = pool[r.Uniform(0, pool.size() - 1)], b = pool[r.Uniform(0, pool.size() - 1)];
        segs.push_back(r.Oriented({a.first, a.second, b.first, b.second}));
        break;
      }
      case 1: {  // a family of collinear pieces on one line
        const std::int64_t dx = r.Uniform(0, 4), dy = r.Uniform(-4, 4);
        if (dx == 0 && dy == 0) break;
        // Keeps the pieces within the range: for 1000, steps is 125, so a multiple moves at most
        // 125 * 4 = 500 away from a base that is itself at most 500 from zero.
        const std::int64_t steps = range / 8;
        const std::int64_t bx = r.Uniform(-range / 2, range / 2), by = r.Uniform(-range / 2, range / 2);
        for (int k = 0; k < 4; ++k) {
          std::int64_t k0 = r.Uniform(-steps, steps), k1 = r.Uniform(-steps, steps);
          if (k0 == k1) continue;
          segs.push_back(r.Oriented({bx + k0 * dx, by + k0 * dy, bx + k1 * dx, by + k1 * dy}));
        }
        break;
      }
      case 2: {  // vertical or horizontal through a pool point
        auto a = pool[r.Uniform(0, pool.size() - 1)];
        const std::int64_t len = r.Uniform(-range, range);
        if (r.Uniform(0, 1))
          segs.push_back({a.first, a.second, a.first, std::clamp(a.second + len, -range, range)});
        else
          segs.push_back({a.first, a.second, std::clamp(a.first + len, -range, range), a.second});
        break;
      }
      default:
        segs.push_back({r.Uniform(-range, range), r.Uniform(-range, range), r.Uniform(-range, range),
                        r.Uniform(-range, range)});
    }
  }
  // The collinear case can add up to four segments at once and overshoot the count.
  segs.resize(static_cast<std::size_t>(count));
  return segs;
}

std::vector<std::pair<std::int64_t, std::int64_t>> IntegerPoints(const TGraphContainer& g) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::uint32_t i = 0; i < g.PointCount(); ++i)
    if (const TGraphPt* p = g.GetPoint(i)) out.push_back({p->X.Value, p->Y.Value});
  return out;
}

TEST(ContourIntersectionProperty, NoCrossingOrInnerPointRemains) {
  struct Case {
    unsigned seed;
    std::int64_t range;
  } cases[] = {{1, 1000}, {2, 1000}, {3, 1000}, {4, 40}, {5, 12}};
  for (const Case& c : cases) {
    for (bool windings : {false, true}) {
      TGraphContainer g(true, true);
      AddSegments(g, RandomContourSegments(c.seed, 300, c.range));
      // Must be computed before Intersect, from the uncut integer lines and points.
      const auto expected = ExpectedPieces(IntegerLines(g), IntegerPoints(g));
      Intersect(g, windings);
      const auto pieces = Pieces(g);
      std::map<PieceKey, std::int32_t> actual;
      for (const auto& [k, p] : pieces) actual[k] = p.weight;
      if (windings) {
        // Weights then follow the windings; the pieces are the same.
        ASSERT_EQ(actual.size(), expected.size()) << "seed " << c.seed;
        // Both maps are sorted by the same key and have equal size, so they can be walked in step
        // without e running past the end.
        auto e = expected.begin();
        for (const auto& a : actual) EXPECT_TRUE(a.first == (e++)->first) << "seed " << c.seed;
      } else {
        EXPECT_EQ(actual, expected) << "seed " << c.seed;
      }
    }
  }
}

std::vector<Seg> RandomContours(unsigned seed, int contours, std::int64_t range) {
  RandomSet r(seed);
  std::vector<Seg> segs;
  for (int c = 0; c < contours; ++c) {
    const int n = static_cast<int>(r.Uniform(3, 9));
    std::vector<std::pair<std::int64_t, std::int64_t>> pts;
    for (int i = 0; i < n; ++i) {
      if (!pts.empty() && r.Uniform(0, 3) == 0)  // axis-parallel step
        pts.push_back(r.Uniform(0, 1) ? std::make_pair(pts.back().first, r.Uniform(-range, range))
                                      : std::make_pair(r.Uniform(-range, range), pts.back().second));
      else
        pts.push_back({r.Uniform(-range, range), r.Uniform(-range, range)});
    }
    // The modulo joins the last point to the first. Closed contours are what give the regions on
    // both sides of an edge a well-defined winding number.
    for (int i = 0; i < n; ++i) {
      auto a = pts[i], b = pts[(i + 1) % n];
      segs.push_back({a.first, a.second, b.first, b.second});
    }
  }
  return segs;
}

TEST(ContourWindingsProperty, WindingsMatchABruteForceCount) {
  struct Case {
    unsigned seed;
    int contours;
    std::int64_t range;
  } cases[] = {{11, 6, 1000}, {12, 12, 1000}, {13, 8, 20}, {14, 15, 6}, {15, 30, 1000}};
  for (const Case& c : cases) {
    TGraphContainer g(true, true);
    AddSegments(g, RandomContours(c.seed, c.contours, c.range));
    // Windings are counted from the uncut lines, so the expected values do not depend on the split
    // being tested.
    const std::vector<ILine> original = IntegerLines(g);
    Intersect(g, true);
    int checked = 0;
    for (std::uint32_t i = 0; i < g.LineCount(); ++i) {
      const TGraphLine* l = g.GetLine(i);
      if (!l) continue;
      const QPoint a = PointOf(l->P0), b = PointOf(l->P1);
      // The midpoint lies inside the piece, away from the ends where other lines meet it. For ends
      // 0 and 3/2 this gives (0 * 2 + 3 * 1) / (2 * 1 * 2) = 3/4.
      const Q mx(a.x.n * b.x.d + b.x.n * a.x.d, 2 * a.x.d * b.x.d);
      const Q my(a.y.n * b.y.d + b.y.n * a.y.d, 2 * a.y.d * b.y.d);
      std::int32_t left, right;
      // A vertical piece runs upwards, so its left side is the smaller x and the ray is shifted
      // sideways. Any other piece runs to the right, so left means above: sy = 1 counts the lines
      // lying under the piece itself, sy = -1 leaves them out.
      if (a.x == b.x) {
        left = BruteWinding(original, mx, my, -1, 0);
        right = BruteWinding(original, mx, my, 1, 0);
      } else {
        left = BruteWinding(original, mx, my, 1, 1);
        right = BruteWinding(original, mx, my, 1, -1);
      }
      EXPECT_EQ(l->Windings.Left, left) << "seed " << c.seed << " line " << i;
      EXPECT_EQ(l->Windings.Right, right) << "seed " << c.seed << " line " << i;
      ++checked;
    }
    // Keeps the test from passing on a graph that has lost its lines; six contours, for example,
    // need more than 18 checked pieces.
    EXPECT_GT(checked, c.contours * 3);
  }
}

}  // namespace
