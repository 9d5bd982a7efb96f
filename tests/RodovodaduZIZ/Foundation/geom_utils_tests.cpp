/*
 * Checks the geometry and small numeric helpers against values that can be worked out by hand.
 * Most tests run a table of cases through one function, mixing regular input with degenerate
 * triangles, collinear points and singular systems. Many functions return a status, count or
 * squared distance and write their other results through reference or array arguments, so the
 * tests look at both. The last test also watches printed messages and thrown assertions, using
 * scope objects that restore the global settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Geometry/geom_utils.h"
#include "Math/matrix4d.h"
#include "Math/numeric_utils.h"
#include "capture.h"

using namespace Nomo;
namespace GU = Nomo::GeomUtils;
using P3 = GePoint3<float>;
using V3 = GeVector3<float>;
using P2 = GePoint2<double>;

// normalize() returns the length from before the call, and a zero vector stays zero instead of
// being divided by it.
TEST(GeomUtils, VectorNormalizeAndNumericHelpers) {
  V3 zero;
  EXPECT_EQ(zero.normalize(), 0.0f);
  EXPECT_EQ(zero, V3(0, 0, 0));
  GeVector3<double> v(3, 0, 4);
  EXPECT_DOUBLE_EQ(v.normalize(), 5.0);
  EXPECT_DOUBLE_EQ(v.x, 0.6);

  struct Case { double a, b, tol; bool close; };
  // The tolerance is absolute near zero and grows with the values: at 1000 it allows 1000 * 1e-4 =
  // 0.1, so a gap of 0.05 passes and 0.2 does not.
  const Case cases[] = {{0, 1e-5, 1e-4, true}, {0, 2e-4, 1e-4, false}, {1000, 1000.05, 1e-4, true}, {1000, 1000.2, 1e-4, false}};
  for (const auto& c : cases) EXPECT_EQ(NumericUtils::numerically_close(c.a, c.b, c.tol), c.close) << c.a << " " << c.b;
  EXPECT_EQ(NumericUtils::prev_wrap(0, 4), 3);
  EXPECT_EQ(NumericUtils::prev_wrap(2, 4), 1);
  EXPECT_EQ(NumericUtils::next_wrap(3, 4), 0);
  EXPECT_EQ(NumericUtils::next_wrap(1, 4), 2);
  EXPECT_TRUE(GU::is_same_edge(1, 2, 2, 1));
  EXPECT_FALSE(GU::is_same_edge(1, 2, 1, 3));
  // Edges have no direction, and the closing edge from the last corner to the first counts as
  // well.
  EXPECT_TRUE(GU::triangle_contains_edge(4, 5, 6, 6, 4));
  EXPECT_FALSE(GU::triangle_contains_edge(4, 5, 6, 6, 7));
}

TEST(GeomUtils, Distances) {
  const P3 a(0, 0, 0), b(2, 0, 0);
  struct Case { P3 p; double d2, t; };
  // Distances are squared and t is clamped to the segment. For (5, 0, 3) the nearest point is the
  // end b, giving 3 * 3 + 3 * 3 = 18 with t = 1.
  const Case seg[] = {{{1, 1, 0}, 1.0, 0.5}, {{-1, 0, 0}, 1.0, 0.0}, {{5, 0, 3}, 18.0, 1.0}, {{0.5, 0, 0}, 0.0, 0.25}};
  for (const auto& c : seg) {
    double t = -1;
    EXPECT_DOUBLE_EQ(GU::point_segment_distance2(c.p, a, b, t), c.d2);
    EXPECT_DOUBLE_EQ(t, c.t);
    P3 q;
    EXPECT_DOUBLE_EQ(GU::closest_point_on_segment(c.p, a, b, q), c.d2);
  }
  // Distance from the x axis: the root of 3 * 3 + 4 * 4. The form ending in 2 returns the square,
  // as in 2 * 2 + 2 * 2 = 8 below.
  EXPECT_DOUBLE_EQ(GU::point_line_distance(P3(5, 3, 4), a, V3(1, 0, 0)), 5.0);
  EXPECT_DOUBLE_EQ(GU::point_line_distance(P3(3, 4, 0), a, V3(0, 0, 0)), 5.0);  // zero direction: d.d = 1
  EXPECT_DOUBLE_EQ(GU::point_line_distance2(GePoint3<double>(1, 2, 2), GePoint3<double>(), GeVector3<double>(1, 0, 0)), 8.0);
  // Box distance: inside, face, corner.
  EXPECT_EQ(GU::point_box_distance2(P3(0.5f, 0.5f, 0.5f), P3(0, 0, 0), P3(1, 1, 1)), 0.0);
  // Only the axes on which the point lies outside contribute: (3 - 1) squared = 4 here, and 1 + 1
  // + 1 = 3 at the corner.
  EXPECT_DOUBLE_EQ(GU::point_box_distance2(P3(0.5f, 3, 0.5f), P3(0, 0, 0), P3(1, 1, 1)), 4.0);
  EXPECT_DOUBLE_EQ(GU::point_box_distance2(P3(2, 2, 2), P3(0, 0, 0), P3(1, 1, 1)), 3.0);
}

TEST(GeomUtils, ClosestPointOnTriangle) {
  const P3 a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
  struct Case { P3 p, expected; double d2; };
  // One case for each kind of nearest feature. For (3, 3, 0) the foot on edge bc is (2, 2, 0), at
  // squared distance 1 + 1 = 2.
  const Case cases[] = {
      {{1, 1, 3}, {1, 1, 0}, 9.0},    // above the interior: orthogonal projection
      {{-2, -2, 0}, {0, 0, 0}, 8.0},  // beyond corner a
      {{6, -1, 0}, {4, 0, 0}, 5.0},   // beyond corner b
      {{2, -3, 1}, {2, 0, 0}, 10.0},  // beyond edge ab
      {{3, 3, 0}, {2, 2, 0}, 2.0},    // beyond edge bc
  };
  for (const auto& cs : cases) {
    P3 q;
    EXPECT_NEAR(GU::closest_point_on_triangle(cs.p, a, b, c, q), cs.d2, 1e-5);
    EXPECT_NEAR(q.x, cs.expected.x, 1e-6);
    EXPECT_NEAR(q.y, cs.expected.y, 1e-6);
    EXPECT_NEAR(q.z, cs.expected.z, 1e-6);
  }
  P3 q;
  const P3 s(1, 2, 3);
  // With the three corners in one place the triangle acts as a point: the result is (5 - 3)
  // squared, and q is that point.
  EXPECT_DOUBLE_EQ(GU::closest_point_on_triangle(P3(1, 2, 5), s, s, s, q), 4.0);
  EXPECT_EQ(q, s);
  EXPECT_TRUE(GU::point_in_triangle(P3(1, 1, 0), a, b, c));
  EXPECT_TRUE(GU::point_in_triangle(P3(2, 0, 0), a, b, c));  // on the border
  EXPECT_FALSE(GU::point_in_triangle(P3(3, 3, 0), a, b, c));
}

TEST(GeomUtils, NormalsAreasAndCentroid) {
  const P3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  // Counter-clockwise corners seen from +z give +z, and the reversed order below gives -z.
  // Repeated or collinear points give the zero vector, so callers can detect them.
  EXPECT_EQ(GU::triangle_normal(a, b, c), V3(0, 0, 1));
  EXPECT_EQ(GU::triangle_normal(a, b, b), V3(0, 0, 0));
  EXPECT_EQ(GU::triangle_normal(GePoint3<double>(0, 0, 0), GePoint3<double>(0, 1, 0), GePoint3<double>(1, 0, 0)),
            GeVector3<double>(0, 0, -1));
  EXPECT_FLOAT_EQ(GU::triangle_area(a, b, c), 2.0f);
  const P3 square[] = {{0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}};
  EXPECT_EQ(GU::polygon_normal(4, square), V3(0, 0, 1));
  EXPECT_DOUBLE_EQ(GU::polygon_area(4, square), 4.0);
  const P3 line[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_EQ(GU::polygon_normal(3, line), V3(0, 0, 0));
  EXPECT_EQ(GU::centroid(4, square), P3(1, 1, 1));
  P3 lo, hi;
  GU::bounding_box(4, square, lo, hi);
  EXPECT_EQ(lo, P3(0, 0, 1));
  EXPECT_EQ(hi, P3(2, 2, 1));
  // Equilateral: smallest angle 60 degrees; right isosceles: 45; degenerate: 1.
  EXPECT_NEAR(GU::smallest_angle_cos2(P3(0, 0, 0), P3(1, 0, 0), P3(0.5f, std::sqrt(3.0f) / 2, 0)), 0.25, 1e-6);
  EXPECT_NEAR(GU::smallest_angle_cos2(a, b, c), 0.5, 1e-12);
  // The third point lies between the other two, so the smallest angle is 0 and its squared cosine
  // is 1. Larger values therefore mean thinner triangles.
  EXPECT_EQ(GU::smallest_angle_cos2(a, b, P3(1, 0, 0)), 1.0);
  // u and w must be unit length and perpendicular to v and to each other, even when v is not a
  // unit vector, as in the third case.
  for (V3 v : {V3(1, 0, 0), V3(0, 1, 0), V3(0.3f, -0.5f, 2)}) {
    V3 u, w;
    GU::perpendicular_frame(v, u, w);
    EXPECT_NEAR(u.length(), 1.0f, 1e-6);
    EXPECT_NEAR(w.length(), 1.0f, 1e-6);
    EXPECT_NEAR(u.dot(v), 0.0f, 1e-6);
    EXPECT_NEAR(w.dot(v), 0.0f, 1e-6);
    EXPECT_NEAR(u.dot(w), 0.0f, 1e-6);
  }
}

TEST(GeomUtils, BarycentricCoordinates) {
  const P3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  struct Case { P3 a, b, c, p; double u, v; };
  // u is the weight of b and v the weight of c, with 1 - u - v left for a. Nothing is clamped, so
  // points outside yield values beyond the range 0 to 1.
  const Case cases[] = {
      {a, b, c, {0.25f, 0.5f, 0}, 0.25, 0.5},
      {a, b, c, {0.25f, 0.5f, 7}, 0.25, 0.5},  // off the plane: least squares
      {a, b, a, {3, 0, 0}, 3.0, 0.0},          // c equals a: unclamped along ab
      {a, a, c, {0, 0.5f, 0}, 0.0, 0.5},       // b equals a: along ac
      {a, a, a, {1, 1, 1}, 0.0, 0.0},          // all corners equal
      {a, b, {2, 0, 0}, {0.5f, 0, 0}, 0.5, 0.0},  // collinear: the parameter inside [0, 1] wins
  };
  for (const auto& cs : cases) {
    double u, v;
    GU::barycentric_coordinates(cs.a, cs.b, cs.c, cs.p, u, v);
    EXPECT_NEAR(u, cs.u, 1e-12);
    EXPECT_NEAR(v, cs.v, 1e-12);
  }
  double u, v;
  // 0.25 * (2, 0) + 0.5 * (0, 2) = (0.5, 1).
  GU::barycentric_coordinates_2d(P2(0, 0), P2(2, 0), P2(0, 2), P2(0.5, 1), u, v);
  EXPECT_DOUBLE_EQ(u, 0.25);
  EXPECT_DOUBLE_EQ(v, 0.5);
  // The reverse direction, from weights to a point: 0.25 * (4, 0, 0) + 0.5 * (0, 4, 2) = (1, 2,
  // 1).
  P3 q = GU::interpolate_in_triangle(P3(0, 0, 0), P3(4, 0, 0), P3(0, 4, 2), 0.25, 0.5);
  EXPECT_EQ(q, P3(1, 2, 1));
}

TEST(GeomUtils, FitPlane) {
  const P3 ccw[] = {{0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}};
  V3 n;
  double offset = 0, rms = -1;
  ASSERT_TRUE(GU::fit_plane(4, ccw, n, offset, rms));
  EXPECT_NEAR(n.x, 0.0f, 1e-6);
  EXPECT_NEAR(n.y, 0.0f, 1e-6);
  EXPECT_NEAR(n.z, 1.0f, 1e-6);
  // The plane is stored as normal . p + offset = 0, so z = 2 with normal +z has offset -2. Turning
  // the normal round flips the sign of the offset too.
  EXPECT_NEAR(offset, -2.0, 1e-9);
  EXPECT_NEAR(rms, 0.0, 1e-9);
  // Listed clockwise: the normal follows the polygon.
  const P3 cw[] = {{0, 0, 2}, {0, 1, 2}, {1, 1, 2}, {1, 0, 2}};
  ASSERT_TRUE(GU::fit_plane(4, cw, n, offset, rms));
  EXPECT_NEAR(n.z, -1.0f, 1e-6);
  EXPECT_NEAR(offset, 2.0, 1e-9);
  // Five points of the tilted plane x + z = 1.
  const P3 tilted[] = {{0, 0, 1}, {1, 0, 0}, {1, 1, 0}, {0.5f, 2, 0.5f}, {0, 1, 1}};
  ASSERT_TRUE(GU::fit_plane(5, tilted, n, offset, rms));
  EXPECT_NEAR(n.x, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(n.y, 0.0f, 1e-6);
  EXPECT_NEAR(n.z, std::sqrt(0.5f), 1e-6);
  // Dividing x + z = 1 by the root of 2 makes the normal a unit vector and the offset -sqrt(0.5).
  EXPECT_NEAR(offset, -std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(rms, 0.0, 1e-6);
  // A single point leaves rank 1: no plane.
  const P3 one[] = {{1, 2, 3}};
  EXPECT_FALSE(GU::fit_plane(1, one, n, offset, rms));
  double zero[16] = {};
  double h[4];
  // An all-zero matrix is solved by any vector, so there is no single direction to return.
  EXPECT_FALSE(solve_homogeneous_4x4(zero, h));
}

TEST(GeomUtils, Solve2x2) {
  struct Case { double a, b, c, d, e, f; int code; double o0, o1, o2; };
  // The system is aX + bY = c, dX + eY = f. Code 0 means one solution in out[0] and out[1], code 1
  // a whole line with out[0] X + out[1] Y + out[2] = 0, and code 2 no usable result. In the
  // regular case 2 * 1 + 3 = 5 and 1 + 3 * 3 = 10. When the rows are opposite their sum vanishes,
  // so the line has to come from their difference.
  const Case cases[] = {
      {1, 0, 3, 0, 1, 4, 0, 3, 4, 0},      // identity
      {2, 1, 5, 1, 3, 10, 0, 1, 3, 0},     // regular
      {1, 1, 2, 2, 2, 4, 1, 1, 1, -2},     // singular: the line X + Y - 2 = 0
      {0, 0, 1, 0, 0, 1, 2, 0, 0, 0},      // nothing usable
      {1, -1, 0, -1, 1, 0, 1, -1, 1, 0},   // singular, rows opposite: difference row
  };
  for (const auto& cs : cases) {
    double out[3] = {9, 9, 9};
    int code = GU::solve_2x2(cs.a, cs.b, cs.c, cs.d, cs.e, cs.f, out);
    EXPECT_EQ(code, cs.code) << cs.a << " " << cs.b << " " << cs.d << " " << cs.e;
    // With code 2 the contents of out are left unchecked, and out[2] is compared only when a line
    // was returned.
    if (code == 2) continue;
    EXPECT_NEAR(out[0], cs.o0, 1e-12);
    EXPECT_NEAR(out[1], cs.o1, 1e-12);
    if (code == 1) {
      EXPECT_NEAR(out[2], cs.o2, 1e-12);
    }
  }
}

TEST(GeomUtils, SolveQuadraticInRange) {
  struct Case { double a, b, c, low, high; int n; double r0, r1; };
  // Returns how many roots lie in the range, in ascending order, with a double root counted once.
  // In the clamping case the root 1 lies 5e-7 below the lower end, which is within the tolerance
  // of 1e-6, so the end itself is returned.
  const Case cases[] = {
      {1, 0, -1, 0, 2, 1, 1.0, 0},
      {1, 0, -1, -2, 2, 2, -1.0, 1.0},
      {-1, 0, 1, -2, 2, 2, -1.0, 1.0},  // negative leading term: still ascending
      {1, 0, 1, -5, 5, 0, 0, 0},        // no real root
      {1, -2, 1, 0, 5, 1, 1.0, 0},      // double root
      {0, 2, -1, 0, 1, 1, 0.5, 0},      // linear
      {1, 0, -1, 1.0000005, 2, 1, 1.0000005, 0},  // within tolerance: clamped to the range
      {1, 0, -1, 1.1, 2, 0, 0, 0},
  };
  for (const auto& cs : cases) {
    double out[2] = {0, 0};
    int n = GU::solve_quadratic_in_range(cs.a, cs.b, cs.c, cs.low, cs.high, out, 1e-6);
    ASSERT_EQ(n, cs.n) << cs.a << " " << cs.b << " " << cs.c << " [" << cs.low << ", " << cs.high << "]";
    if (n >= 1) {
      EXPECT_DOUBLE_EQ(out[0], cs.r0);
    }
    if (n >= 2) {
      EXPECT_DOUBLE_EQ(out[1], cs.r1);
    }
  }
  double out[2] = {7, 7};
  // With a and b zero and c within the tolerance, any x is a solution. The count is still 0, but
  // out receives both ends of the range, replacing the 7s.
  EXPECT_EQ(GU::solve_quadratic_in_range(0, 0, 1e-9, -1, 3, out, 1e-6), 0);
  EXPECT_EQ(out[0], -1.0);
  EXPECT_EQ(out[1], 3.0);
}

TEST(GeomUtils, ClipSegmentToBox) {
  struct Case { Pt2 p0, p1; bool inside; double t0, t1; };
  // t0 and t1 are fractions of the way from p0 to p1. Going from x = -1 to 2, the segment enters
  // at x = 0 after 1/3 and leaves at x = 1 after 2/3.
  const Case cases[] = {
      {{-1, 0.5f}, {2, 0.5f}, true, 1.0 / 3, 2.0 / 3},
      {{0.2f, 0.2f}, {0.8f, 0.8f}, true, 0, 1},
      {{-1, 2}, {2, 2}, false, 0, 0},   // parallel to a side, outside
      {{2, 2}, {3, 3}, false, 0, 0},
      {{0.5f, -1}, {0.5f, 1}, true, 0.5, 1},
  };
  for (const auto& cs : cases) {
    double t0, t1;
    ASSERT_EQ(GU::clip_line_segment_to_unit_box(cs.p0, cs.p1, t0, t1), cs.inside);
    if (!cs.inside) continue;
    EXPECT_NEAR(t0, cs.t0, 1e-7);
    EXPECT_NEAR(t1, cs.t1, 1e-7);
  }
  double t0, t1;
  EXPECT_TRUE(GU::clip_line_segment_to_box(Pt2(0, 0), Pt2(10, 0), Pt2(2, -1), Pt2(4, 1), t0, t1));
  // The box spans x from 2 to 4 on a segment of length 10, hence 0.2 and 0.4.
  EXPECT_NEAR(t0, 0.2, 1e-7);
  EXPECT_NEAR(t1, 0.4, 1e-7);
  Nomo::Matrix4d m;
  m.set(0, 3, 5.0);
  m.set(1, 0, 2.0);
  double x, y;
  // The entries not set behave as identity, and set() takes row, then column: x = 1 + 5 and y = 2
  // * 1 + 2.
  m.transform_point_2d(1.0, 2.0, x, y);
  EXPECT_EQ(x, 6.0);
  EXPECT_EQ(y, 4.0);
}

TEST(GeomUtils, MapPointBetweenTriangles) {
  foundation_test::Capture capture;
  // Makes a failed assertion throw an int that can be expected below; its destructor restores the
  // former setting.
  foundation_test::ThrowingAsserts throwing;
  const P2 a(0, 0), b(1, 0), c(0, 1);
  struct Case { P2 p, expected; };
  const Case cases[] = {
      {{0.2, 0.3}, {0.2, 0.3}},
      {{0.5, -0.001}, {0.5, 0.0}},   // 0.001 outside: clamped onto the edge
      {{0.6, 0.4005}, {0.6, 0.4}},   // just beyond the hypotenuse
  };
  for (const auto& cs : cases) {
    // Source and destination are the same triangle, so any change in the point comes from
    // clamping.
    P2 q = GU::map_point_between_triangles(a, b, c, a, b, c, cs.p);
    EXPECT_NEAR(q.x, cs.expected.x, 1e-12);
    EXPECT_NEAR(q.y, cs.expected.y, 1e-12);
  }
  // Into a half-size destination triangle.
  P2 q = GU::map_point_between_triangles(a, b, c, P2(0, 0), P2(0.5, 0), P2(0, 0.5), P2(0.5, 0.5));
  EXPECT_NEAR(q.x, 0.25, 1e-12);
  EXPECT_NEAR(q.y, 0.25, 1e-12);
  // Small overshoots are corrected silently; nothing may have been printed so far.
  EXPECT_TRUE(capture.lines().empty());
  // 0.01 outside fails a verification assertion.
  EXPECT_THROW(GU::map_point_between_triangles(a, b, c, a, b, c, P2(0.5, -0.01)), int);
  auto lines = capture.lines();
  // Must be fatal, because the next line reads the first entry.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].second.find("-verification_tol <= y && y <= 1.0 + verification_tol"), std::string::npos);
  // A degenerate source (all on a line) maps to the midpoint of the line's run in the unit triangle.
  capture.clear();
  // On this line the point satisfies u + 2v = 1, which runs from (1, 0) to (0, 0.5) in the unit
  // triangle, so the weights are not unique. The checks ask only that the result lies inside the
  // destination.
  q = GU::map_point_between_triangles(P2(0, 0), P2(1, 0), P2(2, 0), a, b, c, P2(1, 0));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_GE(q.x, 0.0);
  EXPECT_GE(q.y, 0.0);
  EXPECT_LE(q.x + q.y, 1.0);
}
