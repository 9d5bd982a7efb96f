// Contour booleans: unions, differences and normalisation of slice layers on
// small fixtures, the cutting of long segments and the snapping, bad input,
// result contours that cannot be walked, the winding property of results on
// random overlapping polygons, also after normalising them again, and the
// boundary-only split against the full split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_BoolOps.h"
#include "Unit_BoolOpsSlice.h"
#include "contour_test_support.h"
#include "slice_contour_support.h"

using namespace slice_test;

namespace {

struct Input {
  std::vector<Poly> contours;
  bool reversed = false;
};

std::vector<Poly> Normalise(const std::vector<Input>& inputs, double resolution = 0.001) {
  TBoolOpsSlice ops(resolution);
  std::vector<TQGS_Slice> layers(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    AddContours(layers[i], inputs[i].contours);
    ops.AddSlice(&layers[i], inputs[i].reversed, 0);
  }
  TQGS_Slice target;
  ops.Execute(&target, 0, 1);
  return ContoursOf(target);
}

std::vector<double> SortedAreas(const std::vector<Poly>& contours) {
  std::vector<double> areas;
  for (const Poly& c : contours) areas.push_back(SignedArea(c));
  std::sort(areas.begin(), areas.end());
  return areas;
}

bool HasPoint(const std::vector<Poly>& contours, double x, double y) {
  for (const Poly& c : contours)
    for (const P& p : c)
      if (std::fabs(p.x - x) < 1e-6 && std::fabs(p.y - y) < 1e-6) return true;
  return false;
}

// Beside every long enough edge of the result: winding 1 on its left and 0
// on its right, at the distance nearEdge, where no other edge is nearer.
void ExpectInsideOnTheLeft(const std::vector<Poly>& result, double nearEdge) {
  for (const Poly& c : result)
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
      const P a = c[i], b = c[i + 1];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      if (len < 4 * nearEdge) continue;
      const P mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
      const double nx = -(b.y - a.y) / len * nearEdge, ny = (b.x - a.x) / len * nearEdge;
      const P left{mid.x + nx, mid.y + ny}, right{mid.x - nx, mid.y - ny};
      if (DistanceToContours(result, left) < 0.999 * nearEdge) continue;
      if (DistanceToContours(result, right) < 0.999 * nearEdge) continue;
      EXPECT_EQ(Winding(result, left.x, left.y), 1);
      EXPECT_EQ(Winding(result, right.x, right.y), 0);
    }
}

}  // namespace

TEST(ContourBooleans, SmallFixtures) {
  const Poly a = Square(0, 0, 10, 10);
  // Figure-eight: its left lobe runs counter-clockwise, its right lobe clockwise.
  const Poly eight = Closed({{0, 0}, {10, 10}, {10, 0}, {0, 10}});
  struct Case {
    const char* what;
    std::vector<Input> inputs;
    std::vector<double> areas;  // signed, ascending
  } cases[] = {
      {"empty layer", {{}}, {}},
      {"overlapping squares: union", {{{a, Square(5, 5, 15, 15)}}}, {175}},
      {"overlapping squares in two layers", {{{a}}, {{Square(5, 5, 15, 15)}}}, {175}},
      {"square minus overlapping square", {{{a}}, {{Square(5, 5, 15, 15)}, true}}, {75}},
      {"square with a square inside", {{{a, Square(2, 2, 4, 4)}}}, {100}},
      {"square minus inner square", {{{a}}, {{Square(2, 2, 4, 4)}, true}}, {-4, 100}},
      {"lone clockwise contour", {{{Reversed(a)}}}, {}},
      {"figure-eight", {{{eight}}}, {25}},
      // The highest-id rule walks on into the second square at the common corner.
      {"squares touching at a corner", {{{a, Square(10, 10, 20, 20)}}}, {200}},
      {"open contour is closed", {{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}}}, {100}},
      {"all points on one grid point", {{{Closed({{1, 1}, {1.0002, 1}, {1, 1.0001}})}}}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Poly> result = Normalise(c.inputs);
    const std::vector<double> areas = SortedAreas(result);
    ASSERT_EQ(areas.size(), c.areas.size()) << c.what;
    for (std::size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], c.areas[i], 1e-3) << c.what;
    for (const Poly& r : result) EXPECT_TRUE(IsExplicitlyClosed(r)) << c.what;
    ExpectInsideOnTheLeft(result, 0.01);
  }
}

TEST(ContourBooleans, ClosedContourGetsNoSecondClosingLine) {
  TBoolOpsSlice ops(0.001);
  TQGS_Slice layer;
  AddContours(layer, {Square(0, 0, 10, 10), {{20, 0}, {30, 0}, {30, 10}}});
  ops.AddSlice(&layer, false, 0);
  ops.AddSlice(nullptr, false, 0);
  EXPECT_EQ(ops.Graph()->LineCount(), 7u);
}

TEST(ContourBooleans, LongSegmentsAreCut) {
  // 3 000 000 grid units: 3000000 div 2^20 = 2 intermediate points per long side.
  const std::vector<Poly> result = Normalise({{{Square(0, 0, 3000, 1)}}});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].size(), 9u);
  EXPECT_NEAR(SignedArea(result[0]), 3000.0, 1e-3);
  for (const double x : {1000.0, 2000.0}) {
    EXPECT_TRUE(HasPoint(result, x, 0)) << x;
    EXPECT_TRUE(HasPoint(result, x, 1)) << x;
  }
}

TEST(ContourBooleans, HalvesSnapToEven) {
  const std::vector<Poly> result = Normalise({{{Square(0.5, -2.5, 2.5, 3.5)}}}, 1.0);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(SignedArea(result[0]), 12.0);  // (0,-2) to (2,4)
  EXPECT_TRUE(HasPoint(result, 0, -2));
  EXPECT_TRUE(HasPoint(result, 2, 4));
}

TEST(ContourBooleans, BadInputAddsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Poly& bad : {Closed({{0, 0}, {nan, 0}, {1, 1}}), Closed({{0, 0}, {1, -inf}, {1, 1}}),
                          Closed({{0, 0}, {2e6, 0}, {1, 1}})}) {
    TBoolOpsSlice ops(0.001);
    TQGS_Slice layer;
    AddContours(layer, {Square(0, 0, 10, 10), bad});
    EXPECT_THROW(ops.AddSlice(&layer, false, 0), EBoolOpsSlice);
    EXPECT_EQ(ops.Graph()->PointCount(), 0u);
    EXPECT_EQ(ops.Graph()->LineCount(), 0u);
  }
  for (const double resolution : {0.0, -1.0, std::nan(""), 1e-320})
    EXPECT_THROW(TBoolOpsSlice ops(resolution), EBoolOpsSlice) << resolution;
  TBoolOpsSlice ops(0.001);
  EXPECT_THROW(ops.Execute(nullptr, 0, 1), EAssertionFailed);
}

namespace {
class ETestContour : public EGeneralException {
 public:
  using EGeneralException::EGeneralException;
};

// Two disjoint squares, intersected and classified.
struct TwoSquares {
  TGraphContainer graph{true, true};
  TBoolOps ops{&graph};
  TwoSquares() {
    for (const Poly& poly : {Square(0, 0, 10, 10), Square(20, 0, 30, 10)}) {
      AddGraphPolygon(
          graph, 4,
          [&](std::int64_t i) {
            return TBoolOpsGridPoint{std::llround(poly[static_cast<std::size_t>(i)].x),
                                     std::llround(poly[static_cast<std::size_t>(i)].y)};
          },
          false, -1, [](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return TBoolOpsGridPoint{0, 0}; });
    }
    graph.ComputeAllLineDeltas();
    graph.SetPointTreeEnabled(false);
    IntersectWithWindings(graph);
    ops.Execute(0, 1);
  }
};
}  // namespace

TEST(ContourBooleans, UnwalkableContourKeepsOnlyCompleteContours) {
  struct Case {
    const char* what;
    void (*corrupt)(TBoolOpsContourLink* second);
    const char* message;
  } cases[] = {
      {"broken chain", [](TBoolOpsContourLink* c) { c->Next->Next = nullptr; }, "Illegal contour."},
      {"loop that misses the start", [](TBoolOpsContourLink* c) { c->Prev->Next = c->Next; },
       "Contour sub loop detected"},
  };
  for (const Case& c : cases) {
    TwoSquares s;
    ASSERT_EQ(s.ops.ContourCount(), 2) << c.what;
    c.corrupt(s.ops.GetContour(1));
    TQGS_Slice target;
    AddContours(target, {Square(0, 0, 1, 1)});
    try {
      WriteBoolOpsContours<ETestContour>(s.ops, s.graph, 1.0, &target);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const ETestContour& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
    const std::vector<Poly> written = ContoursOf(target);
    ASSERT_EQ(written.size(), 2u) << c.what;
    EXPECT_EQ(written[1].size(), 5u) << c.what;
    EXPECT_NEAR(SignedArea(written[1]), 100.0, 1e-9) << c.what;
  }
  TwoSquares s;
  EXPECT_THROW(s.ops.GetContour(2), EAssertionFailed);
  EXPECT_THROW(s.ops.GetContour(-1), EAssertionFailed);
}

namespace {
// A random polygon around a centre: star-shaped when sorted, else crossing itself.
Poly RandomPolygon(std::mt19937& rng, bool selfCrossing) {
  std::uniform_real_distribution<double> centre(1, 9), radius(0.3, 2.5), angle(0, 2 * std::numbers::pi);
  std::uniform_int_distribution<int> count(3, 14);
  const double cx = centre(rng), cy = centre(rng);
  std::vector<double> angles(static_cast<std::size_t>(count(rng)));
  for (double& a : angles) a = angle(rng);
  if (!selfCrossing) std::sort(angles.begin(), angles.end());
  Poly poly;
  for (const double a : angles) {
    const double r = radius(rng);
    poly.push_back({static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
  }
  return Closed(poly);
}

// Points of the plane, away from every edge, where the result's membership
// must equal "input winding >= 1".
void ExpectSameInside(const std::vector<Poly>& input, const std::vector<Poly>& result, std::mt19937& rng) {
  std::uniform_real_distribution<double> coord(-2, 12);
  int checked = 0;
  for (int i = 0; i < 400; ++i) {
    const P p{coord(rng), coord(rng)};
    if (DistanceToContours(input, p) < 0.005 || DistanceToContours(result, p) < 0.005) continue;
    const int w = Winding(result, p.x, p.y);
    ASSERT_TRUE(w == 0 || w == 1) << p.x << " " << p.y;
    EXPECT_EQ(w, Winding(input, p.x, p.y) >= 1 ? 1 : 0) << p.x << " " << p.y;
    ++checked;
  }
  EXPECT_GT(checked, 300);
}
}  // namespace

TEST(ContourBooleans, RandomOverlappingPolygons) {
  const double resolution = 0.001;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Poly> added, subtracted;
    for (int i = 0; i < 14; ++i) added.push_back(RandomPolygon(rng, i % 3 == 0));
    for (int i = 0; i < 4; ++i) subtracted.push_back(RandomPolygon(rng, i % 2 == 0));
    std::vector<Poly> input = added;
    for (const Poly& s : subtracted) input.push_back(Reversed(s));

    const std::vector<Poly> first = Normalise({{added}, {subtracted, true}}, resolution);
    ASSERT_FALSE(first.empty());
    for (const Poly& c : first) ASSERT_TRUE(IsExplicitlyClosed(c));
    ExpectSameInside(input, first, rng);
    ExpectInsideOnTheLeft(first, 0.01);

    // Normalising the result again: its crossing points were stored in single
    // precision and snap anew.
    const std::vector<Poly> second = Normalise({{first}}, resolution);
    for (const Poly& c : second) ASSERT_TRUE(IsExplicitlyClosed(c));
    ExpectSameInside(first, second, rng);
    ExpectInsideOnTheLeft(second, 0.01);
    EXPECT_NEAR(TotalArea(second), TotalArea(first), Perimeter(first) * resolution);
    double farthest = 0;
    for (const Poly& c : second)
      for (const P& p : c) farthest = std::max(farthest, DistanceToContours(first, p));
    EXPECT_LE(farthest, resolution * 1.01);
  }
}

namespace {
using GridPolygon = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The grid polygons in a graph ready for the split (points merged, deltas).
void LoadPolygons(TGraphContainer& graph, const std::vector<GridPolygon>& polygons) {
  for (const GridPolygon& poly : polygons)
    AddGraphPolygon(
        graph, static_cast<std::int64_t>(poly.size()),
        [&](std::int64_t i) {
          const auto& [x, y] = poly[static_cast<std::size_t>(i)];
          return TBoolOpsGridPoint{x, y};
        },
        false, 7, [](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { return TBoolOpsGridPoint{0, 0}; });
  graph.ComputeAllLineDeltas();
  graph.SetPointTreeEnabled(false);
}

// The contours of ops in their order, each from its start point, exactly.
std::vector<std::vector<contour_test::QPoint>> ExactContours(const TBoolOps& ops) {
  std::vector<std::vector<contour_test::QPoint>> out;
  for (std::int32_t i = 0; i < ops.ContourCount(); ++i) {
    std::vector<contour_test::QPoint> c;
    const TBoolOpsContourLink* first = ops.GetContour(i);
    const TBoolOpsContourLink* link = first;
    do {
      c.push_back(contour_test::PointOf(link->StartPoint));
      link = link->Next;
    } while (link != nullptr && link != first && c.size() < 100000);
    out.push_back(std::move(c));
  }
  return out;
}

// A polygon wound `turns` times around the origin with n spikes.
GridPolygon Star(int n, int turns, double phase) {
  GridPolygon c;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * (turns * i + phase) / n, r = i % 2 ? 300.0 : 500.0;
    c.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
  }
  return c;
}
}  // namespace

// The boundary-only split stores only the pieces that bound the result, but
// must hand TBoolOps the same lines in the same order as the full split:
// the same contours, in the same order, from the same start points. Inputs
// with crossings, collinear overlaps (pieces that merge), opposite edges on
// the same segment (weight 0) and T-junctions, under several thresholds.
TEST(ContourBooleans, BoundaryOnlySplitGivesTheContoursOfTheFullSplit) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> cell(0, 6);
  std::vector<GridPolygon> rectangles;
  for (int i = 0; i < 14; ++i) {
    const std::int64_t x0 = cell(rng) * 10, y0 = cell(rng) * 10, x1 = x0 + 10 + cell(rng) / 2 * 10,
                       y1 = y0 + 10 + cell(rng) / 2 * 10;
    GridPolygon r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (i % 3 == 0) std::reverse(r.begin(), r.end());
    if (i % 4 == 0) r = {{x0, y0}, {x1, y1}, {x0, y1}};
    rectangles.push_back(r);
  }
  std::vector<GridPolygon> random;
  std::uniform_int_distribution<int> coordinate(0, 400);
  for (int i = 0; i < 8; ++i) {
    GridPolygon p;
    for (int k = 0; k < 7; ++k) p.push_back({coordinate(rng), coordinate(rng)});
    random.push_back(p);
  }
  const GridPolygon square{{0, 0}, {40, 0}, {40, 40}, {0, 40}};
  const GridPolygon backwards{{0, 40}, {40, 40}, {40, 0}, {0, 0}};
  const struct {
    const char* what;
    std::vector<GridPolygon> polygons;
  } inputs[] = {
      {"rectangles and triangles on a lattice", rectangles},
      {"random self-crossing heptagons", random},
      {"three stars turned against each other", {Star(31, 3, 0), Star(31, 3, 1.0 / 3), Star(31, 3, 2.0 / 3)}},
      {"a square, the same square backwards and an overlapping one",
       {square, backwards, {{20, 20}, {60, 20}, {60, 60}, {20, 60}}, {{0, 0}, {40, 0}, {40, 40}}}},
  };
  const std::pair<std::int32_t, std::int32_t> thresholds[] = {{0, 1}, {1, 2}, {-1, 0}, {0, 2}};
  for (const auto& input : inputs)
    for (const auto& [outsideMax, insideMin] : thresholds) {
      SCOPED_TRACE(std::string(input.what) + " A " + std::to_string(outsideMax) + " B " + std::to_string(insideMin));
      TGraphContainer full(true, true), boundary(true, true);
      LoadPolygons(full, input.polygons);
      LoadPolygons(boundary, input.polygons);
      IntersectWithWindings(full);
      full.DropLineTree();
      IntersectKeepingBoundary(boundary, outsideMax, insideMin);
      TBoolOps fullOps(&full), boundaryOps(&boundary);
      fullOps.Execute(outsideMax, insideMin);
      boundaryOps.Execute(outsideMax, insideMin);
      EXPECT_EQ(ExactContours(boundaryOps), ExactContours(fullOps));
      // Left: the full split's lines that bound, in the order of their ids.
      std::vector<const TGraphLine*> bounding;
      for (std::uint32_t id = 0; id < full.LineCount(); ++id) {
        const TGraphLine* l = full.GetLine(id);
        if (l && GraphWindingsStraddle(l->Windings, outsideMax, insideMin)) bounding.push_back(l);
      }
      ASSERT_EQ(boundary.LineCount(), bounding.size());
      for (std::uint32_t id = 0; id < boundary.LineCount(); ++id) {
        const TGraphLine* l = boundary.GetLine(id);
        const TGraphLine* e = bounding[id];
        EXPECT_TRUE(contour_test::PointOf(l->P0) == contour_test::PointOf(e->P0) &&
                    contour_test::PointOf(l->P1) == contour_test::PointOf(e->P1))
            << id;
        EXPECT_EQ(l->Weight, e->Weight) << id;
        EXPECT_EQ(l->Windings.Left, e->Windings.Left) << id;
        EXPECT_EQ(l->Windings.Right, e->Windings.Right) << id;
        EXPECT_EQ(l->Tag, 7) << id;
      }
    }
}

// After a boolean the graph holds the result's lines only, not every piece
// of the split: its memory follows the result, not the crossings.
TEST(ContourBooleans, GraphKeepsOnlyTheResultLines) {
  Poly star;
  for (const auto& [x, y] : Star(301, 3, 0)) star.push_back({x * 0.01, y * 0.01});
  star.push_back(star.front());
  TBoolOpsSlice ops(0.001);
  TQGS_Slice layer, target;
  AddContours(layer, {star});
  ops.AddSlice(&layer, false, 0);
  ops.Execute(&target, 0, 1);
  const std::vector<Poly> result = ContoursOf(target);
  ASSERT_FALSE(result.empty());
  std::size_t edges = 0;
  for (const Poly& c : result) edges += c.size() - 1;
  EXPECT_EQ(ops.Graph()->LineCount(), edges);
  EXPECT_LE(ops.Graph()->PointCount(), star.size() + edges);
}

// Where collinear edges of different weights overlap, the common piece's
// weight is left minus right winding plus the signs of the pieces merged
// into it, and may end up with the wrong sign. Here the overlap of A's
// bottom edge (weight +1) and the top edge of B, given twice (-2), bounds
// the region of winding >= 2 (B) from A's winding 1 above it: it must be
// travelled with B on its left whatever the order of the contours.
TEST(ContourBooleans, MergedCollinearPiecesKeepTheInsideOnTheLeft) {
  const Poly a = Square(0, 0, 10, 10), b = Square(5, -10, 15, 0);
  for (const std::vector<Poly>& contours : {std::vector<Poly>{a, b, b}, {b, a, b}, {b, b, a}}) {
    TBoolOpsSlice ops(1.0);
    TQGS_Slice layer, target;
    AddContours(layer, contours);
    ops.AddSlice(&layer, false, 0);
    ops.Execute(&target, 1, 2);
    const std::vector<Poly> result = ContoursOf(target);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(SignedArea(result[0]), 100.0);
    EXPECT_TRUE(HasPoint(result, 10, 0));
  }
}

// Rectangles on a 1 mm lattice, some clockwise, many sharing and overlapping
// edges: the result of thresholds A, A + 1 covers exactly the unit cells of
// winding > A (counted at their centres).
TEST(ContourBooleans, LatticeRectanglesCoverTheCellsOfTheirWindings) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> cell(0, 8), size(1, 3);
    std::vector<Poly> rectangles;
    for (int i = 0; i < 16; ++i) {
      const double x0 = cell(rng), y0 = cell(rng);
      Poly r = Square(x0, y0, x0 + size(rng), y0 + size(rng));
      rectangles.push_back(i % 3 == 0 ? Reversed(r) : r);
    }
    for (const std::int32_t outsideMax : {-1, 0, 1}) {
      double cells = 0;  // area of winding > A inside the lattice box, or of winding <= A for A < 0
      for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 12; ++y) {
          const int w = Winding(rectangles, x + 0.5, y + 0.5);
          cells += outsideMax >= 0 ? (w > outsideMax) : (w <= outsideMax);
        }
      TBoolOpsSlice ops(0.001);
      TQGS_Slice layer, target;
      AddContours(layer, rectangles);
      ops.AddSlice(&layer, false, 0);
      ops.Execute(&target, outsideMax, outsideMax + 1);
      const double area = TotalArea(ContoursOf(target));
      EXPECT_NEAR(area, outsideMax >= 0 ? cells : -cells, 1e-6) << "seed " << seed << " A " << outsideMax;
    }
  }
}
