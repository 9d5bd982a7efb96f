// Oriented boxes: the overlap test and the fitted box of a point set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "Unit_OBB.h"
#include "Unit_OBBCalculation.h"

namespace {

TOBB AxisBox(const TVector3f& centre, const TVector3f& size) {
  return TOBB{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, centre, size};
}

// The unit cube turned 45 degrees about z, then 45 degrees about x.
TOBB TurnedCube(const TVector3f& centre) {
  const float h = std::sqrt(0.5f);
  return TOBB{{h, 0.5f, 0.5f}, {-h, 0.5f, 0.5f}, {0, -h, h}, centre, {1, 1, 1}};
}

TEST(OBB, OverlapDecidedByFaceAndCrossAxes) {
  const TOBB cube = AxisBox({0, 0, 0}, {1, 1, 1});
  struct Case {
    const char* name;
    TOBB other;
    bool overlaps;
  };
  const Case cases[] = {
      {"touching along a face", AxisBox({1, 0, 0}, {1, 1, 1}), true},
      {"touching along an edge", AxisBox({1, 1, 0}, {1, 1, 1}), true},
      {"a gap along x", AxisBox({1.01f, 0, 0}, {1, 1, 1}), false},
      {"a gap along z", AxisBox({0, 0, -1.6f}, {1, 1, 2}), false},
      {"inside", AxisBox({0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}), true},
      {"flat box crossing", AxisBox({0, 0, 0}, {3, 3, 0}), true},
      // Only a cross product of edge directions separates these two.
      {"apart along an edge-edge axis", TurnedCube({1.06f, 1.06f, 0}), false},
      {"turned and overlapping", TurnedCube({0.95f, 0.95f, 0}), true},
      // Parallel axes: the nine cross products are skipped.
      {"quarter-turned neighbour", TOBB{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0.9f, 0, 0}, {1, 1, 1}}, true},
      {"quarter-turned apart", TOBB{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1.2f, 0, 0}, {1, 1, 1}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OBBOverlap(cube, c.other, 0.01f), c.overlaps) << c.name;
    EXPECT_EQ(OBBOverlap(c.other, cube, 0.01f), c.overlaps) << c.name;
  }
  // Without the edge-edge axes the turned cube would count as overlapping.
  const TOBB turned = TurnedCube({1.06f, 1.06f, 0});
  for (const TVector3f& axis : {cube.Axis0, cube.Axis1, cube.Axis2, turned.Axis0, turned.Axis1, turned.Axis2})
    EXPECT_TRUE(OBBOverlapOnAxis(cube, turned, axis));
}

// The verdict of the fifteen axes, each decided by the corners.
bool OverlapByCorners(const TOBB& a, const TOBB& b) {
  const TVector3f axesA[3] = {a.Axis0, a.Axis1, a.Axis2}, axesB[3] = {b.Axis0, b.Axis1, b.Axis2};
  for (int i = 0; i < 3; ++i)
    if (!OBBOverlapOnAxis(a, b, axesA[i]) || !OBBOverlapOnAxis(a, b, axesB[i])) return false;
  for (const TVector3f& u : axesA)
    for (const TVector3f& v : axesB) {
      TVector3f c = VectorCross3f(u, v);
      if (VectorLength3f(c) <= 0.01f) continue;
      VectorNormalize3f(c);
      if (!OBBOverlapOnAxis(a, b, c)) return false;
    }
  return true;
}

// Boxes with square axes take a short form; it must give the corners'
// verdict also at a touch: random turned boxes (some nearly parallel) are
// moved to where the verdict flips, found by halving, and just around it.
TEST(OBB, SquareBoxesGetTheVerdictOfTheCorners) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), size(0.05f, 3.0f);
  const auto turned = [&](float angle, const TVector3f& centre) {
    const TMMatrix m = TMMatrix::CreateRotationXYZAngle(unit(random), unit(random), unit(random) + 1.5f, angle);
    TOBB box = OBBTransform(AxisBox({0, 0, 0}, {size(random), size(random), size(random)}), m);
    box.Centre = centre;
    return box;
  };
  int overlapping = 0, apart = 0;
  for (int round = 0; round < 300; ++round) {
    const TVector3f base{100 * unit(random), 100 * unit(random), 100 * unit(random)};
    const TOBB a = turned(3.0f * unit(random), base);
    // Every third pair nearly parallel: the cross axes are skipped or short.
    TOBB b = turned(round % 3 == 0 ? 0.02f * unit(random) : 3.0f * unit(random), base);
    ASSERT_TRUE(OBBAxesSquare(a) && OBBAxesSquare(b)) << round;
    TVector3f direction{unit(random), unit(random), unit(random)};
    VectorNormalize3f(direction);
    const auto at = [&](double t) {
      TOBB moved = b;
      for (int k = 0; k < 3; ++k) moved.Centre[k] = static_cast<float>(base[k] + t * direction[k]);
      return moved;
    };
    double in = 0.0, out = 20.0;
    for (int step = 0; step < 60; ++step) {
      const double mid = 0.5 * (in + out);
      (OverlapByCorners(a, at(mid)) ? in : out) = mid;
    }
    for (double t : {0.0, 0.5 * in, in * (1 - 1e-4), in, out, out * (1 + 1e-6), out * (1 + 1e-4), 1.5 * out}) {
      const TOBB moved = at(t);
      const bool expected = OverlapByCorners(a, moved);
      (expected ? overlapping : apart)++;
      EXPECT_EQ(OBBOverlapSquare(a, moved, 0.01f), expected) << round << " at " << t;
      EXPECT_EQ(OBBOverlapSquare(moved, a, 0.01f), OverlapByCorners(moved, a)) << round << " at " << t;
      EXPECT_EQ(OBBOverlap(a, moved, 0.01f), expected) << round << " at " << t;
    }
  }
  EXPECT_GT(overlapping, 600);
  EXPECT_GT(apart, 600);
  // A box whose axes are not square is reported so.
  EXPECT_FALSE(OBBAxesSquare(TOBB{{1, 0, 0}, {0.1f, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}}));
  EXPECT_FALSE(OBBAxesSquare(TOBB{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}}));
}

TEST(OBB, CornersProjectionsAndTransforms) {
  const TOBB box = AxisBox({1, 2, 3}, {2, 4, 6});
  const TVector3f corner = OBBCorner(box, 0.5f, -0.5f, 0.5f);
  EXPECT_EQ(corner, (TVector3f{2, 0, 6}));
  float least = 0, greatest = 0;
  OBBProjectionInterval(box, {0, 0, 1}, least, greatest);
  EXPECT_EQ(least, 0.0f);
  EXPECT_EQ(greatest, 6.0f);

  TMMatrix m = TMMatrix::CreateRotationXYZAngle(0, 0, 1, -static_cast<float>(M_PI) / 2);
  m.AddTranslation(10, 0, 0);
  const TOBB moved = OBBTransform(box, m);
  EXPECT_NEAR(moved.Centre[0], 8, 1e-5);
  EXPECT_NEAR(moved.Centre[1], 1, 1e-5);
  EXPECT_NEAR(moved.Centre[2], 3, 1e-5);
  EXPECT_NEAR(moved.Axis0[1], 1, 1e-6);  // x turned onto y, not moved
  EXPECT_EQ(moved.Size, box.Size);
}

TEST(OBBCalculation, DegeneratePointSetsKeepTheWorldFrame) {
  {
    TOBBCalculation one(1, 0.01f);
    one.AddPoint({3, -2, 5});
    const TOBB box = one.Compute();
    EXPECT_EQ(box.Size, (TVector3f{0, 0, 0}));
    EXPECT_EQ(box.Centre, (TVector3f{3, -2, 5}));
    EXPECT_EQ(box.Axis0, (TVector3f{1, 0, 0}));
    EXPECT_EQ(one.GetCandidateCount(), 1);
  }
  {
    // Collinear points: the base triangle fails, the axis-aligned box remains.
    TOBBCalculation line(10, 0.01f);
    for (int i = 0; i < 10; ++i) line.AddPoint({1.0f * i, 2.0f * i, 0});
    const TOBB box = line.Compute();
    EXPECT_EQ(line.GetCandidateCount(), 1);
    EXPECT_EQ(box.Size, (TVector3f{9, 18, 0}));
    EXPECT_EQ(box.Centre, (TVector3f{4.5f, 9, 0}));
  }
  TOBBCalculation full(2, 0.01f);
  full.AddPoint({0, 0, 0});
  full.AddPoint({1, 0, 0});
  try {
    full.AddPoint({2, 0, 0});
    ADD_FAILURE() << "no overflow raised";
  } catch (const EGeneralException& e) {
    EXPECT_EQ(e.Message(), "obb calculation point count overflow");
  }
}

TEST(OBBCalculation, FitsTurnedBoxesAndFlatSets) {
  // The corners of a 4 x 2 x 1 box under a few rotations: the fitted box is
  // that box again (sizes in some order), never larger than the world one.
  const TVector3f axes[] = {{0, 0, 1}, {1, 1, 0}, {1, 2, 3}, {-2, 1, 0.5f}};
  for (const TVector3f& axis : axes) {
    const TMMatrix turn = TMMatrix::CreateRotationXYZAngle(axis[0], axis[1], axis[2], 0.7f);
    TOBBCalculation calculation(8, 0.01f);
    for (float x : {-2.0f, 2.0f})
      for (float y : {-1.0f, 1.0f})
        for (float z : {-0.5f, 0.5f}) {
          TVector3f p{x, y, z};
          turn.TransformVector3f(p);
          p = VectorAdd3f(p, {5, 6, 7});
          calculation.AddPoint(p);
        }
    const TOBB box = calculation.Compute();
    TVector3f size = box.Size;
    std::sort(size.begin(), size.end());
    EXPECT_NEAR(size[0], 1, 1e-3) << axis[0] << axis[1] << axis[2];
    EXPECT_NEAR(size[1], 2, 1e-3);
    EXPECT_NEAR(size[2], 4, 1e-3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(box.Centre[k], 5.0f + k, 1e-4);
    EXPECT_NEAR(VectorDot3f(box.Axis0, box.Axis1), 0, 1e-5);
    EXPECT_NEAR(VectorLength3f(box.Axis2), 1, 1e-5);
  }
  // A turned flat square: a flat box of the square's size.
  TOBBCalculation flat(4, 0.01f);
  const TMMatrix turn = TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.5f);
  for (float x : {0.0f, 3.0f})
    for (float y : {0.0f, 3.0f}) {
      TVector3f p{x, y, 1};
      turn.TransformVector3f(p);
      flat.AddPoint(p);
    }
  TVector3f size = flat.Compute().Size;
  std::sort(size.begin(), size.end());
  EXPECT_NEAR(size[0], 0, 1e-5);
  EXPECT_NEAR(size[1], 3, 1e-4);
  EXPECT_NEAR(size[2], 3, 1e-4);
}

}  // namespace
