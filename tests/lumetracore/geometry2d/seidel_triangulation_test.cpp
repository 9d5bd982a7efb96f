// Seidel triangulation, exact and double instances: convex polygons in both
// directions, nested and separate contours, random non-crossing lines in a
// frame (full cover check), concave contours without a frame, degenerate
// input, the stage flags, the insertion order and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Unit_DSeidelTria.h"
#include "Unit_NULineSegmentIntersection.h"
#include "Unit_NUSeidelTria.h"

namespace {

using SeidelIPoint = std::pair<std::int32_t, std::int32_t>;
using Contour = std::vector<SeidelIPoint>;

double PointX(const TNUGraphPoint* p) { return p->X.approx; }
double PointY(const TNUGraphPoint* p) { return p->Y.approx; }
double PointX(const TDGraphPoint* p) { return p->X; }
double PointY(const TDGraphPoint* p) { return p->Y; }

// An exact graph with its triangulator.
struct ExactKit {
  ExactKit() = default;
  // A second graph on the universe of another kit.
  explicit ExactKit(ExactKit* share) : universe(share->universe) {}
  TNumberUniverse64 own;
  TNumberUniverse64& universe = own;
  TNUGraphContainer graph{universe, true};
  TNUSeidelTria tria{universe};
  std::int32_t Point(std::int32_t x, std::int32_t y) {
    std::int32_t index = -1;
    graph.AddPointFromInts(x, y, -1, index);
    return index;
  }
};

// A double graph (importers' tolerance) with its triangulator.
struct DoubleKit {
  DoubleKit() = default;
  explicit DoubleKit(DoubleKit*) {}
  TDGraphContainer graph{1e-5, true};
  TDSeidelTria tria;
  std::int32_t Point(double x, double y) {
    std::int32_t index = -1;
    graph.AddPoint(x, y, -1, index);
    return index;
  }
};

template <class Kit>
void AddContour(Kit& kit, const Contour& contour, std::int32_t tag) {
  std::vector<std::int32_t> points;
  for (const SeidelIPoint& p : contour) points.push_back(kit.Point(p.first, p.second));
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::int32_t index = -1;
    kit.graph.AddLine(points[i], points[(i + 1) % points.size()], tag, index);
  }
}

template <class Graph>
std::int32_t SharedPoint(Graph& graph, std::int32_t a, std::int32_t b) {
  const TPlanarGraphLine* la = graph.GetLine(a);
  const TPlanarGraphLine* lb = graph.GetLine(b);
  if (la->P0 == lb->P0 || la->P0 == lb->P1) return la->P0;
  if (la->P1 == lb->P0 || la->P1 == lb->P1) return la->P1;
  return -1;
}

// A triangle by the points its lines share, in the order first/second,
// second/third, third/first.
struct Corners {
  std::int32_t v[3];
};

template <class Graph>
std::vector<Corners> TriangleCorners(Graph& graph) {
  std::vector<Corners> result;
  for (std::int32_t t = 0; t < graph.TriangleCount(); ++t) {
    const TGraphTriangle* tri = graph.GetTriangle(t);
    Corners c{};
    for (int k = 0; k < 3; ++k) {
      c.v[k] = SharedPoint(graph, tri->Lines[k], tri->Lines[(k + 1) % 3]);
      EXPECT_GE(c.v[k], 0) << "triangle " << t << " lines do not close";
    }
    EXPECT_TRUE(c.v[0] != c.v[1] && c.v[1] != c.v[2] && c.v[0] != c.v[2]) << "triangle " << t;
    result.push_back(c);
  }
  return result;
}

template <class Graph>
double TwiceArea(Graph& graph, const Corners& c) {
  const auto* a = graph.GetPoint(c.v[0]);
  const auto* b = graph.GetPoint(c.v[1]);
  const auto* d = graph.GetPoint(c.v[2]);
  return (PointX(b) - PointX(a)) * (PointY(d) - PointY(a)) - (PointY(b) - PointY(a)) * (PointX(d) - PointX(a));
}

// Sign of the orientation of a triangle in exact rationals.
int ExactOrientation(TNumberUniverse64& u, TNUGraphContainer& graph, const Corners& c) {
  const TNUGraphPoint* a = graph.GetPoint(c.v[0]);
  const TNUGraphPoint* b = graph.GetPoint(c.v[1]);
  const TNUGraphPoint* d = graph.GetPoint(c.v[2]);
  TNumberUniverseQ t[6];
  for (auto& q : t) u.InitQ(q);
  u.SubQ(t[0], b->X.exact, a->X.exact);
  u.SubQ(t[1], d->Y.exact, a->Y.exact);
  u.MulQ(t[2], t[0], t[1]);
  u.SubQ(t[0], b->Y.exact, a->Y.exact);
  u.SubQ(t[1], d->X.exact, a->X.exact);
  u.MulQ(t[3], t[0], t[1]);
  const int sign = u.CompareQ(t[2], t[3]);
  for (auto& q : t) u.ReleaseQ(q);
  return sign;
}

struct Summary {
  std::int32_t triangles = 0;
  std::int32_t diagonals = 0;  // lines in use with tag -1
  double area = 0;
  std::int32_t clockwise = 0;  // triangles not strictly counter-clockwise
  // Directed edges of the counter-clockwise triangles, per line.
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> directedEdges;
};

template <class Kit>
Summary Summarize(Kit& kit) {
  Summary s;
  auto& g = kit.graph;
  for (std::int32_t i = 0; i < g.LineCount(); ++i)
    if ((g.GetLineFlags(i) & kGraphSlotInUse) != 0 && g.GetLineTag(i) == -1) ++s.diagonals;
  for (const Corners& c : TriangleCorners(g)) {
    ++s.triangles;
    const double a2 = TwiceArea(g, c);
    s.area += a2 / 2;
    bool ccw = a2 > 0;
    if constexpr (std::is_same_v<Kit, ExactKit>) ccw = ExactOrientation(kit.universe, g, c) > 0;
    if (!ccw) ++s.clockwise;
    for (int k = 0; k < 3; ++k) ++s.directedEdges[{c.v[k], c.v[(k + 1) % 3]}];
  }
  return s;
}

// The triangles as sets of corner coordinates, independent of order.
template <class Graph>
std::set<std::vector<std::pair<double, double>>> TriangleSet(Graph& graph) {
  std::set<std::vector<std::pair<double, double>>> result;
  for (const Corners& c : TriangleCorners(graph)) {
    std::vector<std::pair<double, double>> v;
    for (std::int32_t p : c.v) v.emplace_back(PointX(graph.GetPoint(p)), PointY(graph.GetPoint(p)));
    std::sort(v.begin(), v.end());
    result.insert(v);
  }
  return result;
}

// Every line is used by triangles in both directions at most once; lines
// with a tag in `border` once, all others twice: with all triangles
// counter-clockwise this is an exact cover of the region inside the border.
template <class Graph>
void ExpectManifoldCover(Graph& graph, const Summary& s, const std::set<std::int32_t>& border) {
  for (const auto& [edge, count] : s.directedEdges) EXPECT_EQ(count, 1) << edge.first << "->" << edge.second;
  for (std::int32_t i = 0; i < graph.LineCount(); ++i) {
    if ((graph.GetLineFlags(i) & kGraphSlotInUse) == 0) continue;
    const TPlanarGraphLine* l = graph.GetLine(i);
    const int uses = static_cast<int>(s.directedEdges.count({l->P0, l->P1}) + s.directedEdges.count({l->P1, l->P0}));
    EXPECT_EQ(uses, border.count(graph.GetLineTag(i)) ? 1 : 2) << "line " << i << " tag " << graph.GetLineTag(i);
  }
}

Contour RegularPolygon(int n, bool clockwise) {
  Contour c;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n * (clockwise ? -1 : 1) + 0.1;
    c.emplace_back(static_cast<std::int32_t>(std::lround(1000 * std::cos(a))),
                   static_cast<std::int32_t>(std::lround(1000 * std::sin(a))));
  }
  return c;
}

double ShoelaceArea(const Contour& c) {
  double a = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const SeidelIPoint& p = c[i];
    const SeidelIPoint& q = c[(i + 1) % c.size()];
    a += static_cast<double>(p.first) * q.second - static_cast<double>(q.first) * p.second;
  }
  return std::fabs(a) / 2;
}

template <class Kit>
class SeidelTria : public ::testing::Test {};
using Kits = ::testing::Types<ExactKit, DoubleKit>;
TYPED_TEST_SUITE(SeidelTria, Kits);

TYPED_TEST(SeidelTria, ConvexPolygonsInEitherDirection) {
  for (int n = 3; n <= 12; ++n) {
    for (const bool clockwise : {false, true}) {
      TypeParam kit;
      const Contour polygon = RegularPolygon(n, clockwise);
      AddContour(kit, polygon, 1);
      kit.tria.SetGraph(&kit.graph);
      kit.tria.Triangulate();
      const Summary s = Summarize(kit);
      const std::string name = std::to_string(n) + (clockwise ? " cw" : " ccw");
      EXPECT_EQ(s.diagonals, n - 3) << name;
      EXPECT_EQ(s.triangles, n - 2) << name;
      EXPECT_EQ(s.clockwise, 0) << name;
      EXPECT_NEAR(s.area, ShoelaceArea(polygon), 1e-6) << name;
      ExpectManifoldCover(kit.graph, s, {1});
      EXPECT_EQ(kit.tria.Flags() & 0x68, 0x68) << name;
      // Every stage has run: a second call adds nothing.
      const std::int32_t lines = kit.graph.LineCount();
      kit.tria.Triangulate();
      EXPECT_EQ(kit.graph.LineCount(), lines) << name;
      EXPECT_EQ(kit.graph.TriangleCount(), n - 2) << name;
    }
  }
}

TYPED_TEST(SeidelTria, NoLinesGiveOneUnboundedTrapezoid) {
  TypeParam kit;
  kit.Point(1, 2);
  kit.Point(3, 4);
  kit.tria.SetGraph(&kit.graph);
  kit.tria.Triangulate();
  EXPECT_EQ(kit.tria.TrapCount(), 1);
  EXPECT_EQ(kit.graph.LineCount(), 0);
  EXPECT_EQ(kit.graph.TriangleCount(), 0);
}

TYPED_TEST(SeidelTria, NestedSeparateAndConcaveContours) {
  struct Case {
    const char* name;
    std::vector<Contour> contours;
    double area;  // of the closed pieces
  } cases[] = {
      // A square inside a square: the ring and the inner square.
      {"nested squares", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{3, 3}, {3, 7}, {7, 7}, {7, 3}}}, 100},
      // Two squares side by side: the gap between them has no line above
      // or below and stays empty.
      {"separate squares", {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{6, 1}, {9, 1}, {9, 4}, {6, 4}}}, 25},
      // L-shapes whose notch opens outwards, in the four directions: only
      // the L itself is closed.
      {"L notch +x +y", {{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}}}, 75},
      {"L notch -x +y", {{{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 5}, {0, 5}}}, 75},
      {"L notch +x -y", {{{0, 0}, {5, 0}, {5, 5}, {10, 5}, {10, 10}, {0, 10}}}, 75},
      {"L notch -x -y", {{{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}, {5, 5}}}, 75},
      // A C opening towards -x: the triangle (0,7) (7,7) (7,3) of its mouth
      // is a closed piece outside the contour and is triangulated too.
      {"C mouth -x", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 7}, {7, 7}, {7, 3}, {0, 3}}}, 72 + 14},
      // A comb with teeth pointing up: nothing between the teeth is closed.
      {"comb", {{{0, 0}, {9, 0}, {9, 6}, {7, 6}, {7, 2}, {5, 3}, {5, 6}, {3, 6}, {3, 2}, {1, 3}, {1, 6}, {0, 6}}},
       54 - 2 * 7},
  };
  for (const Case& c : cases) {
    for (const bool reversed : {false, true}) {
      TypeParam kit;
      for (Contour contour : c.contours) {
        if (reversed) std::reverse(contour.begin(), contour.end());
        AddContour(kit, contour, 1);
      }
      kit.tria.SetGraph(&kit.graph);
      EXPECT_NO_THROW(kit.tria.Triangulate()) << c.name;
      const Summary s = Summarize(kit);
      EXPECT_EQ(s.clockwise, 0) << c.name;
      EXPECT_NEAR(s.area, c.area, 1e-9) << c.name << (reversed ? " reversed" : "");
      for (const auto& [edge, count] : s.directedEdges) EXPECT_EQ(count, 1) << c.name;
    }
  }
}

// The square with both diagonals, made non-crossing by the exact segment
// intersection: four triangles around the centre.
TEST(SeidelTriaExact, SquareWithCrossingDiagonals) {
  ExactKit kit;
  AddContour(kit, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1);
  std::int32_t index = -1;
  kit.graph.AddLine(0, 2, 2, index);
  kit.graph.AddLine(1, 3, 2, index);
  TNULineSegmentIntersection lsi(kit.universe);
  lsi.SetGraph(&kit.graph);
  lsi.FindIntersections();
  lsi.ApplyIntersections();
  kit.tria.SetGraph(&kit.graph);
  kit.tria.Triangulate();
  const Summary s = Summarize(kit);
  EXPECT_EQ(s.triangles, 4);
  EXPECT_EQ(s.diagonals, 0);
  EXPECT_EQ(s.clockwise, 0);
  EXPECT_DOUBLE_EQ(s.area, 100);
  ExpectManifoldCover(kit.graph, s, {1});
}

// 200 random lines inside a frame, made non-crossing by the exact segment
// intersection; the double instance gets a copy at the approximations.
class RandomLinesInFrame : public ::testing::Test {
 protected:
  static constexpr std::int32_t kSize = 1000;
  static constexpr std::int32_t kFrameTag = 7;

  // Built once for the suite and only read by the tests.
  static ExactKit& Source() {
    static ExactKit kit;
    static const bool built = [] {
      AddContour(kit, {{0, 0}, {kSize, 0}, {kSize, kSize}, {0, kSize}}, kFrameTag);
      std::mt19937 rng(2024);
      std::uniform_int_distribution<std::int32_t> coord(1, kSize - 1);
      for (int i = 0; i < 200; ++i) {
        std::int32_t index = -1;
        kit.graph.AddLine(kit.Point(coord(rng), coord(rng)), kit.Point(coord(rng), coord(rng)), 1, index);
      }
      TNULineSegmentIntersection lsi(kit.universe);
      lsi.SetGraph(&kit.graph);
      lsi.FindIntersections();
      lsi.ApplyIntersections();
      return true;
    }();
    (void)built;
    return kit;
  }

  // Copies the exact graph, same indices, into another exact graph or into
  // a double graph at the approximations.
  void CopyTo(ExactKit& target) {
    for (std::int32_t i = 0; i < exact.graph.PointCount(); ++i) {
      const TNUGraphPoint* p = exact.graph.GetPoint(i);
      TNUCoordType c[2] = {p->X, p->Y};
      for (TNUCoordType& v : c) {
        const TNumberUniverseQ source = v.exact;
        target.universe.InitQ(v.exact);
        target.universe.AssignQ(v.exact, source);
      }
      std::int32_t index = -1;
      ASSERT_TRUE(target.graph.AddPoint(c[0], c[1], -1, index));
      ASSERT_EQ(index, i);
    }
    CopyLines(target.graph);
  }
  void CopyTo(TDGraphContainer& target) {
    for (std::int32_t i = 0; i < exact.graph.PointCount(); ++i) {
      const TNUGraphPoint* p = exact.graph.GetPoint(i);
      std::int32_t index = -1;
      ASSERT_TRUE(target.AddPoint(p->X.approx, p->Y.approx, -1, index));
      ASSERT_EQ(index, i);
    }
    CopyLines(target);
  }
  template <class Graph>
  void CopyLines(Graph& target) {
    for (std::int32_t i = 0; i < exact.graph.LineCount(); ++i) {
      if ((exact.graph.GetLineFlags(i) & kGraphSlotInUse) == 0) continue;
      const TPlanarGraphLine* l = exact.graph.GetLine(i);
      std::int32_t index = -1;
      ASSERT_TRUE(target.AddLine(l->P0, l->P1, exact.graph.GetLineTag(i), index));
    }
  }

  template <class Kit>
  void ExpectFrameCovered(Kit& kit) {
    kit.tria.SetGraph(&kit.graph);
    kit.tria.Triangulate();
    const Summary s = Summarize(kit);
    EXPECT_GT(s.triangles, 200);
    EXPECT_EQ(s.clockwise, 0);
    EXPECT_NEAR(s.area, 1e6, 1e-6);
    ExpectManifoldCover(kit.graph, s, {kFrameTag});
  }

  ExactKit& exact = Source();
};

TEST_F(RandomLinesInFrame, ExactTrianglesCoverTheFrameOnce) {
  for (const bool shuffle : {false, true}) {
    ExactKit copy;
    CopyTo(copy);
    copy.tria.SetRandomized(shuffle);
    ExpectFrameCovered(copy);
  }
}

TEST_F(RandomLinesInFrame, DoubleTrianglesCoverTheFrameOnce) {
  DoubleKit kit;
  CopyTo(kit.graph);
  ExpectFrameCovered(kit);
}

// Without the shuffle two runs give the same lines and triangles, index for
// index; with it the same triangles in another order.
TEST_F(RandomLinesInFrame, InsertionOrder) {
  auto run = [&](bool shuffle, std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>& triangles,
                 std::vector<std::pair<std::int32_t, std::int32_t>>& lines,
                 std::set<std::vector<std::pair<double, double>>>& set) {
    ExactKit kit;
    CopyTo(kit);
    kit.tria.SetRandomized(shuffle);
    EXPECT_EQ(kit.tria.GetRandomized(), shuffle);
    kit.tria.SetGraph(&kit.graph);
    kit.tria.Triangulate();
    for (std::int32_t t = 0; t < kit.graph.TriangleCount(); ++t) {
      const TGraphTriangle* tri = kit.graph.GetTriangle(t);
      triangles.emplace_back(std::int32_t{tri->Lines[0]}, std::int32_t{tri->Lines[1]}, std::int32_t{tri->Lines[2]});
    }
    for (std::int32_t i = 0; i < kit.graph.LineCount(); ++i) {
      const TPlanarGraphLine* l = kit.graph.GetLine(i);
      lines.emplace_back(std::int32_t{l->P0}, std::int32_t{l->P1});
    }
    set = TriangleSet(kit.graph);
  };
  std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> t1, t2, t3;
  std::vector<std::pair<std::int32_t, std::int32_t>> l1, l2, l3;
  std::set<std::vector<std::pair<double, double>>> s1, s2, s3;
  run(false, t1, l1, s1);
  run(false, t2, l2, s2);
  run(true, t3, l3, s3);
  EXPECT_EQ(t1, t2);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(s1, s3);
  EXPECT_NE(t1, t3);
}

// Each thread shuffles with its own generator: triangulations on two
// threads at once give the triangles of a run on one thread.
TEST_F(RandomLinesInFrame, ThreadsTriangulateIndependently) {
  DoubleKit reference;
  CopyTo(reference.graph);
  reference.tria.SetGraph(&reference.graph);
  reference.tria.Triangulate();
  const auto expected = TriangleSet(reference.graph);
  std::vector<std::set<std::vector<std::pair<double, double>>>> results(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 2; ++round) {
        DoubleKit local;
        CopyTo(local.graph);
        local.tria.SetGraph(&local.graph);
        local.tria.Triangulate();
        results[static_cast<std::size_t>(i)] = TriangleSet(local.graph);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(results[0], expected);
  EXPECT_EQ(results[1], expected);
}

// A vertex inside another line or two overlapping collinear lines: an
// ESTria naming the fault, whichever line goes in first (a vertex at the
// high end of the later line included); a second attempt fails the same
// way.
TYPED_TEST(SeidelTria, DegenerateInputRaises) {
  const std::vector<std::pair<SeidelIPoint, SeidelIPoint>> cases[] = {
      {{{0, 0}, {10, 0}}, {{5, 0}, {5, 5}}},     // vertex inside a horizontal line
      {{{0, 0}, {10, 5}}, {{4, 2}, {3, 8}}},     // vertex inside an inclined line
      {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}},    // horizontal overlap
      {{{0, 0}, {10, 0}}, {{2, 0}, {6, 0}}},     // one line inside another
      {{{0, 0}, {0, 10}}, {{0, 5}, {0, 15}}},    // vertical overlap
      {{{0, 0}, {0, 10}}, {{0, 0}, {0, 4}}},     // vertical lines from one point
      {{{0, 0}, {0, 10}}, {{0, 4}, {6, 4}}},     // vertex inside a vertical line
      {{{0, 0}, {6, 3}}, {{0, 0}, {4, 2}}},      // inclined lines from one point
  };
  for (const auto& lines : cases) {
    for (const bool swap : {false, true}) {
      TypeParam kit;
      for (int k = 0; k < 2; ++k) {
        const auto& l = lines[static_cast<std::size_t>(swap ? 1 - k : k)];
        std::int32_t index = -1;
        kit.graph.AddLine(kit.Point(l.first.first, l.first.second), kit.Point(l.second.first, l.second.second), 1, index);
      }
      // A second attach switches the shuffle off: the lines go in in order.
      kit.tria.SetGraph(&kit.graph);
      kit.tria.SetGraph(&kit.graph);
      ASSERT_FALSE(kit.tria.GetRandomized());
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          kit.tria.Triangulate();
          ADD_FAILURE() << "no error for case " << (&lines - cases) << " swap " << swap << " attempt " << attempt;
        } catch (const ESTria& e) {
          const std::string m = e.what();
          EXPECT_TRUE(m == "Point on line" || m == "Line on line") << m;
        }
      }
    }
  }
}

TYPED_TEST(SeidelTria, AnotherGraphResetsEverything) {
  TypeParam kit;
  AddContour(kit, RegularPolygon(7, false), 1);
  kit.tria.SetGraph(&kit.graph);
  EXPECT_TRUE(kit.tria.GetRandomized());
  kit.tria.Triangulate();
  EXPECT_EQ(kit.graph.TriangleCount(), 5);

  TypeParam other(&kit);
  AddContour(other, RegularPolygon(5, true), 1);
  kit.tria.SetGraph(&other.graph);
  EXPECT_EQ(kit.tria.Flags(), 0);  // nothing built, shuffle off
  EXPECT_FALSE(kit.tria.GetRandomized());
  EXPECT_EQ(kit.tria.TrapCount(), 0);
  kit.tria.Triangulate();
  EXPECT_EQ(other.graph.TriangleCount(), 3);
  EXPECT_EQ(kit.graph.TriangleCount(), 5);
  const Summary s = Summarize(other);
  EXPECT_EQ(s.clockwise, 0);
}

}  // namespace
