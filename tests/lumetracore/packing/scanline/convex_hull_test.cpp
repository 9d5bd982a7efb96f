// Convex hull on the 1e-4 grid and the rotating calipers on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_GrahamScan.h"

namespace {

using TPoints = std::vector<std::pair<float, float>>;

// The capacity is raised to at least 1 because the constructor asserts on 0, and the empty point
// set is one of the tested cases.
std::unique_ptr<TConvexHullCalculator> HullOf(const TPoints& Points) {
  auto H = std::make_unique<TConvexHullCalculator>(static_cast<std::int32_t>(std::max<std::size_t>(Points.size(), 1)));
  for (auto [x, y] : Points) H->AddPoint(x, y);
  H->Calculate();
  return H;
}

// Copies the coordinates out of the records in hull order, so two hulls can be compared with ==
// including their starting vertex and direction.
TPoints HullPoints(const TConvexHullCalculator& H) {
  TPoints P;
  for (const T2DPointRecord* R : H.Hull) P.push_back({R->X, R->Y});
  return P;
}

// Twice the signed area of the triangle O, A, B in grid units: positive for a left turn, 0 for
// points on one line. The operands are widened before subtracting. With coordinates up to 50 the
// grid differences reach 1e6 and the products 1e12, too much for 32 bits.
std::int64_t Cross(const T2DPointRecord* O, const T2DPointRecord* A, const T2DPointRecord* B) {
  return (static_cast<std::int64_t>(A->IX) - O->IX) * (static_cast<std::int64_t>(B->IY) - O->IY) -
         (static_cast<std::int64_t>(A->IY) - O->IY) * (static_cast<std::int64_t>(B->IX) - O->IX);
}

TEST(ConvexHull, SmallPointSets) {
  struct Case {
    const char* name;
    TPoints points;
    TPoints hull;
  };
  // Expected hulls start at the leftmost, then lowest point and run counter-clockwise, without
  // repeated points or points inside a side. Three or more points on one line give their two ends,
  // but an input of just two points gives an empty hull.
  const Case Cases[] = {
      {"square corners twice and the centre",
       {{2, 2}, {0, 0}, {0, 2}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {0, 0}, {2, 0}},
       {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
      {"rectangle with side midpoints",
       {{0, 1}, {2, 0}, {4, 1}, {2, 2}, {0, 0}, {4, 0}, {4, 2}, {0, 2}},
       {{0, 0}, {4, 0}, {4, 2}, {0, 2}}},
      {"points on one line", {{2, 2}, {0, 0}, {3, 3}, {1, 1}}, {{0, 0}, {3, 3}}},
      {"vertical line", {{1, 3}, {1, 0}, {1, 1}}, {{1, 0}, {1, 3}}},
      {"two points", {{0, 0}, {1, 0}}, {}},
      {"one point on the grid", {{0.00001f, 0}, {0.00004f, 0}, {0.00004f, 0}}, {}},
      {"triangle with a point on an edge", {{0, 0}, {2, 0}, {1, 0}, {1, 3}}, {{0, 0}, {2, 0}, {1, 3}}},
      {"no points", {}, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.name);
    auto H = HullOf(C.points);
    EXPECT_EQ(HullPoints(*H), C.hull);
    EXPECT_EQ(H->HullCount, static_cast<std::int32_t>(C.hull.size()));
  }
  // A grid: every extreme direction is a tie along a side or a corner.
  TPoints Grid;
  for (int x = 0; x <= 10; ++x)
    for (int y = 0; y <= 10; ++y) Grid.push_back({static_cast<float>(x), static_cast<float>(y)});
  std::shuffle(Grid.begin(), Grid.end(), std::mt19937(3));
  auto G = HullOf(Grid);
  EXPECT_EQ(HullPoints(*G), (TPoints{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // PointCount covers all 11 x 11 = 121 distinct points, while Points holds only those kept for
  // the hull calculation. The two must not be used for each other.
  EXPECT_EQ(G->PointCount(), 121);
  EXPECT_LT(G->Points.Count(), 121);  // the inner points were never filed

  // Scaled by 10000 the two x values are 0.1 and 0.4, which both round to grid position 0.
  auto H = HullOf({{0.00001f, 0}, {0.00004f, 0}});
  ASSERT_EQ(H->PointCount(), 1);  // one grid point; the first record stays
  EXPECT_EQ(static_cast<const T2DPointRecord*>(H->Points.GetItem(0))->X, 0.00001f);
  // On the grid these are 0.5 and 1.5. Rounding halves up would give 1 and 2, so the x value is
  // the one that reveals the rule.
  auto Half = HullOf({{0.00005f, 0.00015f}});
  const auto* R = static_cast<const T2DPointRecord*>(Half->Points.GetItem(0));
  EXPECT_EQ(R->IX, 0);  // halves to even
  EXPECT_EQ(R->IY, 2);
}

// Points added after a calculation join the next one; a repeated point
// counts once across batches.
TEST(ConvexHull, LaterBatchesExtendTheHull) {
  // Five points go into a calculator made for four, so the capacity is a starting size and not a
  // limit.
  TConvexHullCalculator H(4);
  for (auto [x, y] : TPoints{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}) H.AddPoint(x, y);
  H.Calculate();
  EXPECT_EQ(HullPoints(H), (TPoints{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
  // Only (3, 1) is new. It lies outside the side from (2, 0) to (2, 2) and becomes a vertex
  // between them; the other two are repeats, so the count goes from 5 to 6.
  for (auto [x, y] : TPoints{{1, 1}, {3, 1}, {0, 0}}) H.AddPoint(x, y);
  H.Calculate();
  EXPECT_EQ(HullPoints(H), (TPoints{{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}}));
  EXPECT_EQ(H.PointCount(), 6);
}

TEST(ConvexHull, RandomCloudsGiveAStrictlyConvexCounterClockwiseHull) {
  std::mt19937 Random(99);
  std::uniform_real_distribution<float> Coord(-50, 50);
  for (int Trial = 0; Trial < 20; ++Trial) {
    TPoints P;
    const int n = 3 + Trial * 37;
    // Rounding x, to whole numbers in odd trials and to eighths in even ones, produces many points
    // with equal x and so exercises the ties in the ordering. The cloud grows from 3 points to
    // 706.
    for (int i = 0; i < n; ++i) P.push_back({std::round(Coord(Random)) / (Trial % 2 ? 1.0f : 8.0f), Coord(Random)});
    auto H = HullOf(P);
    ASSERT_GE(H->HullCount, 3);
    const auto& V = H->Hull;
    const std::size_t h = V.size();
    for (std::size_t i = 0; i < h; ++i) {
      // The comparison is strict, so a vertex lying in the middle of a straight side would fail.
      // The indices wrap round to cover the closing corners too.
      EXPECT_GT(Cross(V[i], V[(i + 1) % h], V[(i + 2) % h]), 0) << "strictly convex at " << i;
      EXPECT_TRUE(std::make_pair(V[0]->IX, V[0]->IY) <= std::make_pair(V[i]->IX, V[i]->IY)) << "starts leftmost";
      for (auto [x, y] : P) {  // every input point, not only those filed
        // The grid position is worked out again here from the raw input, because points dropped
        // early have no record in the calculator. Each must lie on or to the left of every hull
        // edge.
        const T2DPointRecord Q{x, y, static_cast<std::int32_t>(std::nearbyint(x * 10000.0f)),
                               static_cast<std::int32_t>(std::nearbyint(y * 10000.0f))};
        EXPECT_GE(Cross(V[i], V[(i + 1) % h], &Q), 0);
      }
    }
    // Any input order gives the same hull.
    std::shuffle(P.begin(), P.end(), Random);
    // Plain equality is enough because the starting vertex and the direction are fixed; no
    // rotation of the list has to be tried.
    EXPECT_EQ(HullPoints(*HullOf(P)), HullPoints(*H));
  }
}

// The three inputs give hulls of 2, 0 and 0 points. The functions take the last index, not the
// count, so an empty hull is passed as -1.
TEST(ConvexHull, CalipersOnDegenerateHulls) {
  for (const TPoints& P : {TPoints{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, TPoints{{0, 0}, {1, 0}}, TPoints{}}) {
    auto H = HullOf(P);
    EXPECT_TRUE(AntipodalPairs(H->HullData(), H->HullCount - 1).empty());
    TVector3f D;
    MinimumWidthDirection(D, H->HullData(), H->HullCount - 1);
    // With no antipodal pairs to measure, the x axis is the fallback direction.
    EXPECT_EQ(D, (TVector3f{1, 0, 0}));
    TOutbox Box;
    HullBounds(Box, H->HullData(), H->HullCount - 1, nullptr);
    if (H->HullCount == 2) {
      EXPECT_EQ(Box.Lower, (TVector4f{0, 0, 0, 1}));
      EXPECT_EQ(Box.Upper, (TVector4f{3, 3, 0, 1}));
    } else {
      // Without hull points the box keeps its inverted start values, lower above upper, so a
      // caller can recognise it as empty.
      EXPECT_EQ(Box.Lower, (TVector4f{1e20f, 1e20f, 0, 1}));
      EXPECT_EQ(Box.Upper, (TVector4f{-1e20f, -1e20f, 0, 1}));
    }
  }
}

TEST(ConvexHull, HullBoundsUnderAQuarterTurn) {
  auto H = HullOf({{0, 0}, {2, 0}, {2, 1}, {0, 1}});
  TMMatrix Turn;  // counter-clockwise about z: (x, y) -> (-y, x)
  Turn.m[0][0] = 0;
  Turn.m[0][1] = -1;
  Turn.m[1][0] = 1;
  Turn.m[1][1] = 0;
  TOutbox Box;
  // The corners (0,0), (2,0), (2,1), (0,1) turn into (0,0), (0,2), (-1,2), (-1,0), so x runs from
  // -1 to 0 and y from 0 to 2.
  HullBounds(Box, H->HullData(), H->HullCount - 1, &Turn);
  EXPECT_EQ(Box.Lower[0], -1.0f);
  EXPECT_EQ(Box.Upper[0], 0.0f);
  EXPECT_EQ(Box.Lower[1], 0.0f);
  EXPECT_EQ(Box.Upper[1], 2.0f);
  EXPECT_EQ(Box.Lower[2], 0.0f);
}

// Width of the points across the unit normal of D.
double WidthAcross(const TPoints& P, double dx, double dy) {
  // Dividing by the length lets callers pass a direction of any length except zero, such as a
  // whole hull edge.
  const double L = std::hypot(dx, dy);
  double Lo = 1e300, Hi = -1e300;
  for (auto [x, y] : P) {
    const double v = (-dy * x + dx * y) / L;
    Lo = std::min(Lo, v);
    Hi = std::max(Hi, v);
  }
  return Hi - Lo;
}

TEST(ConvexHull, MinimumWidthDirection) {
  // A 10 x 2 rectangle turned by 30 degrees: the long side's direction.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  TPoints Rect;
  // The fifth point is the centre of the rectangle. It must not become a vertex, so the hull still
  // has 4 points.
  for (auto [x, y] : TPoints{{0, 0}, {10, 0}, {10, 2}, {0, 2}, {5, 1}})
    Rect.push_back({static_cast<float>(c * x - s * y), static_cast<float>(s * x + c * y)});
  auto H = HullOf(Rect);
  ASSERT_EQ(H->HullCount, 4);
  TVector3f D;
  MinimumWidthDirection(D, H->HullData(), H->HullCount - 1);
  EXPECT_EQ(D[2], 0.0f);
  EXPECT_NEAR(std::hypot(D[0], D[1]), 10.0, 1e-3);  // unnormalised: a whole side
  // This is the cross product with the long side's direction (c, s), which is 0 when the two are
  // parallel. The absolute value accepts either sense.
  EXPECT_NEAR(std::fabs(D[0] * s - D[1] * c), 0.0, 1e-3);
  EXPECT_NEAR(WidthAcross(Rect, D[0], D[1]), 2.0, 1e-3);

  // Random clouds: the returned edge is as narrow as the narrowest edge.
  std::mt19937 Random(5);
  std::normal_distribution<float> Coord(0, 10);
  for (int Trial = 0; Trial < 20; ++Trial) {
    TPoints P;
    for (int i = 0; i < 200; ++i) P.push_back({Coord(Random) * 2, Coord(Random)});
    auto Cloud = HullOf(P);
    MinimumWidthDirection(D, Cloud->HullData(), Cloud->HullCount - 1);
    double Best = 1e300;
    const TPoints V = HullPoints(*Cloud);
    for (std::size_t i = 0; i < V.size(); ++i) {
      const auto [x0, y0] = V[i];
      const auto [x1, y1] = V[(i + 1) % V.size()];
      // The narrowest strip around a convex polygon always lies flush with one of its edges, so
      // trying each edge in turn gives a full reference value.
      Best = std::min(Best, WidthAcross(V, x1 - x0, y1 - y0));
    }
    EXPECT_NEAR(WidthAcross(V, D[0], D[1]), Best, 1e-3 * Best);
    // Pairs come two references at a time, each a hull vertex.
    const auto Pairs = AntipodalPairs(Cloud->HullData(), Cloud->HullCount - 1);
    EXPECT_EQ(Pairs.size() % 2, 0u);
    // The bound amounts to at least as many references as there are vertices, that is, half as
    // many pairs.
    EXPECT_GE(Pairs.size(), 2 * V.size() / 2);
  }
}

TEST(ConvexHull, BadInput) {
  EXPECT_THROW(TConvexHullCalculator(0), EAssertionFailed);
  TConvexHullCalculator H(4);
  EXPECT_THROW(H.AddPoint(std::numeric_limits<float>::quiet_NaN(), 0), EGeneralException);
  EXPECT_THROW(H.AddPoint(0, std::numeric_limits<float>::infinity()), EGeneralException);
  // 3e5 * 10000 is 3e9, above the int32 limit of 2147483647. The count of 0 below shows that
  // refused points leave nothing behind.
  EXPECT_THROW(H.AddPoint(3e5f, 0), EGeneralException);  // key beyond int32
  EXPECT_EQ(H.PointCount(), 0);
  // Far apart but within the key range: exact orientation tests still hold.
  for (auto [x, y] : TPoints{{-214000, -214000}, {214000, -214000}, {214000, 214000}, {-214000, 214000}, {0, 213999.9f}})
    H.AddPoint(x, y);
  H.Calculate();
  EXPECT_EQ(H.HullCount, 4);
}

}  // namespace
