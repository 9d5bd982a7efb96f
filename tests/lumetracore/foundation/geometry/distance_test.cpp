/*
 * Runs the distance functions for points, segments and lines and the ray-triangle intersection on
 * small cases that can be worked out by hand. Results come back through reference parameters, so
 * several tests preset these with marker values such as 42 or 99 to tell a written result from an
 * untouched one. For input that is not a number the distance functions give 10000, while the
 * intersection reports no hit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Unit_Matrix.h"

namespace {

void ExpectNear3(const TVector3f& a, const TVector3f& b, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(DistanceKernels, PointToSegment) {
  // The flag is true when the foot of the perpendicular lies strictly between the ends. In the
  // second row the foot of (3, 1, 0) is at x = 3, past the end, so the closest point is clamped to
  // (2, 0, 0) and the distance is sqrt(1 + 1).
  struct Case {
    TVector3f a, b, p;
    float distance;
    TVector3f closest;
    bool inside;
  } cases[] = {
      {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, 1, {1, 0, 0}, true},
      {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, std::sqrt(2.0f), {2, 0, 0}, false},
      {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, 1, {2, 0, 0}, false},  // the end point is not strictly inside
      {{0, 0, 0}, {2, 0, 0}, {-1, 0, 0}, 1, {0, 0, 0}, false},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 4}, 3, {1, 1, 1}, false},  // A = B
  };
  for (const auto& c : cases) {
    TVector3f closest{9, 9, 9};
    float d = -1;
    EXPECT_EQ(PointSegmentDistance3f(c.a, c.b, c.p, closest, d), c.inside);
    EXPECT_FLOAT_EQ(d, c.distance);
    ExpectNear3(closest, c.closest, 1e-6f);
    double dd = -1;
    // The double variant takes the point first and then the segment ends, unlike the float variant
    // above.
    EXPECT_EQ(PointSegmentDistance3fDouble(c.p, c.a, c.b, closest, dd), c.inside);
    EXPECT_NEAR(dd, c.distance, 1e-6);
  }
}

TEST(DistanceKernels, NotANumberGivesTheSentinelDistance) {
  TSegment3d s;
  SegmentFromPoints3d(s, {0, 0, 0}, {2, 0, 0});
  double t = 42;
  EXPECT_EQ(PointSegmentDistance3d({std::nan(""), 0, 0}, s, t), 10000.0);
  EXPECT_EQ(t, 42.0);  // parameter not written

  TLine3d l;
  LineFromPoints3d(l, {0, 0, 1}, {0, 1, 1});
  double sl = 0, st = 42;
  EXPECT_EQ(LineSegmentDistance3d(l, TSegment3d{{std::nan(""), 0, 0}, {1, 0, 0}, 1}, sl, st), 10000.0);
  EXPECT_EQ(st, 42.0);

  TVector3f closest{0, 0, 0};
  float d = 0;
  EXPECT_FALSE(PointSegmentDistance3f({0, 0, 0}, {2, 0, 0}, {kNaN, 0, 0}, closest, d));
  EXPECT_EQ(d, 10000.0f);
  // The distance is replaced by 10000, but the closest point still carries the invalid number.
  EXPECT_TRUE(std::isnan(closest[0]));
  TVector3f cl, cs;
  EXPECT_EQ(SegmentLineDistance3f({kNaN, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, cl, cs), 10000.0);
  EXPECT_TRUE(std::isnan(cs[0]));
}

TEST(DistanceKernels, LinesAndSegments) {
  TVector3f foot;
  EXPECT_DOUBLE_EQ(PointLineDistance3f({0, 0, 0}, {1, 0, 0}, {5, 1, 0}, foot), 1.0);
  EXPECT_EQ(foot, (TVector3f{5, 0, 0}));  // the line is infinite
  // Degenerate line: distance to the midpoint.
  EXPECT_DOUBLE_EQ(PointLineDistance3f({1, 1, 1}, {1, 1, 1}, {1, 1, 3}, foot), 2.0);

  TVector3f c1, c2;
  // The second line passes x = 0, z = 1 along y. Its closest point has y = 0, outside the given
  // points at y = 1 and y = 2, because lines have no ends.
  EXPECT_NEAR(LineLineDistance3f({0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 2, 1}, c1, c2), 1.0, 1e-6);
  ExpectNear3(c1, {0, 0, 0}, 1e-6f);
  ExpectNear3(c2, {0, 0, 1}, 1e-6f);
  // Parallel lines: C2 is the midpoint of B1 and B2, C1 its projection.
  EXPECT_NEAR(LineLineDistance3f({0, 0, 0}, {1, 0, 0}, {3, 2, 0}, {5, 2, 0}, c1, c2), 2.0, 1e-6);
  ExpectNear3(c2, {4, 2, 0}, 1e-6f);
  ExpectNear3(c1, {4, 0, 0}, 1e-6f);

  TVector3f cline, cseg;
  // The line lies at x = 0, z = 1 and the segment starts at x = 2, so the nearest end gives sqrt(4
  // + 1).
  EXPECT_NEAR(SegmentLineDistance3f({2, 0, 0}, {3, 0, 0}, {0, 0, 1}, {0, 1, 1}, cline, cseg), std::sqrt(5.0), 1e-6);
  ExpectNear3(cseg, {2, 0, 0}, 1e-6f);  // clamped end
  ExpectNear3(cline, {0, 0, 1}, 1e-6f);
  // Crossing inside the segment.
  EXPECT_NEAR(SegmentLineDistance3f({-1, 0, 0}, {1, 0, 0}, {0.5f, -1, 2}, {0.5f, 1, 2}, cline, cseg), 2.0, 1e-6);
  ExpectNear3(cseg, {0.5f, 0, 0}, 1e-6f);
  ExpectNear3(cline, {0.5f, 0, 2}, 1e-6f);

  TLine3d l;
  // A length of 5e-5 counts as degenerate: the result is 1 and the direction stays zero instead of
  // being divided by a tiny length.
  EXPECT_EQ(LineFromPoints3d(l, {0, 0, 0}, {0, 0, 5e-5}), 1);
  EXPECT_EQ(l.Direction, (TVector3d{0, 0, 0}));
  TSegment3d s;
  EXPECT_EQ(SegmentFromPoints3d(s, {0, 0, 0}, {0, 0, 4}), 0);
  // Extent is half the length, measured from the centre: a segment of length 4 has extent 2.
  EXPECT_EQ(s.Extent, 2.0);
  EXPECT_EQ(s.Center, (TVector3d{0, 0, 2}));
}

TEST(DistanceKernels, RayTriangle) {
  const TVector3f v1{0, 0, 0}, v2{1, 0, 0}, v3{0, 1, 0};
  // t counts in lengths of the direction vector: from height 2 with direction length 2 it is 1.
  // The corner is 1 to 3, or 0 on a miss. A hit at (0.6, 0.3) has the weights 0.1, 0.6 and 0.3 for
  // the three corners and gives corner 2.
  struct Case {
    TVector3f origin, direction;
    bool hit;
    float t;
    int corner;
  } cases[] = {
      {{0.2f, 0.2f, 1}, {0, 0, -1}, true, 1, 1},
      {{0.2f, 0.2f, -1}, {0, 0, -1}, true, -1, 1},  // behind the origin still counts
      {{0.8f, 0.8f, 1}, {0, 0, -1}, false, 1, 0},   // u + v > 1
      {{0.6f, 0.3f, 2}, {0, 0, -2}, true, 1, 2},
      {{0.3f, 0.6f, 1}, {0, 0, -1}, true, 1, 3},
      {{0, 0, 1}, {0, 0, -1}, true, 1, 1},  // on a corner
      {{-0.1f, 0.5f, 1}, {0, 0, -1}, false, 1, 0},
  };
  for (const auto& c : cases) {
    float t = 99;
    std::int32_t corner = 0;
    const TMRay ray{TMVector(c.origin[0], c.origin[1], c.origin[2]), TMVector(c.direction[0], c.direction[1], c.direction[2])};
    EXPECT_EQ(IntersectRayTriangle(ray, v1, v2, v3, t, corner), c.hit) << c.origin[0] << " " << c.origin[1];
    EXPECT_FLOAT_EQ(t, c.t);  // written also on a miss
    EXPECT_EQ(corner, c.corner);
  }
  // Parallel ray and degenerate triangle: nothing written.
  float t = 99;
  std::int32_t corner = 0;
  // This ray runs parallel to the triangle's plane; in the next call the three corners lie on one
  // line.
  EXPECT_FALSE(IntersectRayTriangle(TMRay{TMVector(0, 0, 1), TMVector(1, 0, 0)}, v1, v2, v3, t, corner));
  EXPECT_FALSE(IntersectRayTriangle(TMRay{TMVector(0, 0, 1), TMVector(0, 0, -1)}, v1, v2, {2, 0, 0}, t, corner));
  EXPECT_EQ(t, 99.0f);
  EXPECT_EQ(corner, 0);
  EXPECT_FALSE(IntersectRayTriangle(TMRay{TMVector(kNaN, 0, 1), TMVector(0, 0, -1)}, v1, v2, v3, t, corner));

  // A moved and rotated copy gives the same answers.
  TMMatrix m = TMMatrix::CreateRotationXYZAngle(1, 2, 3, 0.8f);
  m.AddTranslation(5, -3, 2);
  // The point is taken by value because TransformVector3f changes its argument in place.
  auto tf = [&](TVector3f p) {
    m.TransformVector3f(p);
    return p;
  };
  // The start and a point on the triangle are both transformed, so the translation cancels in
  // their difference. The ray reaches that point after one direction length, hence t = 1.
  TVector3f o = tf({0.6f, 0.3f, 2}), e = tf({0.6f, 0.3f, 0});
  const TVector3f dir = VectorSub3f(e, o);
  ASSERT_TRUE(IntersectRayTriangle(TMRay{TMVector(o[0], o[1], o[2]), TMVector(dir[0], dir[1], dir[2])}, tf(v1), tf(v2),
                                   tf(v3), t, corner));
  EXPECT_NEAR(t, 1.0f, 1e-5);
  EXPECT_EQ(corner, 2);
}
