// geom_utils: the toolkit's free geometric routines.
//
// Distances from points to lines, segments, triangles and boxes; barycentric
// coordinates; normals and areas of triangles and polygons; a least-squares
// plane; a robust 2x2 solver; a quadratic solver on an interval; segment
// clipping against a box; and the mapping of a point between two triangles'
// parameter domains.
//
// Inputs: float points unless noted; "2" in a name means a squared distance
// (returned in double). Polygons have at least three points. Degenerate
// inputs follow documented rules (zero normals, collapsed barycentrics,
// result codes); the only other failure signal is the toolkit assertion.
//
// Cost: O(1) per call (O(n) for point lists). Allocation-free, pure,
// thread-safe.
#pragma once

#include "Math/ge_point.h"

namespace Nomo {
namespace GeomUtils {

using P3f = GePoint3<float>;
using V3f = GeVector3<float>;
using P3d = GePoint3<double>;
using V3d = GeVector3<double>;
using P2d = GePoint2<double>;

// True when {a0, a1} equals {b0, b1} in either order.
inline bool is_same_edge(int a0, int a1, int b0, int b1) {
  return (a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0);
}

// True when both v0 and v1 are corners of the triangle.
inline bool triangle_contains_edge(int face_v0, int face_v1, int face_v2, int v0, int v1) {
  auto has = [&](int v) { return v == face_v0 || v == face_v1 || v == face_v2; };
  return has(v0) && has(v1);
}

// Mean of n points (sums in double, rounded to float, divided by n in float).
P3f centroid(int n, const P3f* points);

// Per-axis minimum and maximum of n > 0 points.
void bounding_box(int n, const P3f* points, P3f& lowest, P3f& highest);

// Distance from p to the infinite line through a with direction d (a zero
// direction counts as d.d = 1).
double point_line_distance(const P3f& p, const P3f& a, const V3f& d);
double point_line_distance2(const P3d& p, const P3d& a, const V3d& d);

// Squared distance from p to segment [a, b]; t in [0, 1] locates the closest point.
double point_segment_distance2(const P3f& p, const P3f& a, const P3f& b, double& t);
double closest_point_on_segment(const P3f& p, const P3f& a, const P3f& b, P3f& closest);

// Closest point of triangle (a, b, c) to p and its squared distance.
double closest_point_on_triangle(const P3f& p, const P3f& a, const P3f& b, const P3f& c, P3f& closest);

// p, taken in the triangle's plane, lies inside or on the border.
bool point_in_triangle(const P3f& p, const P3f& a, const P3f& b, const P3f& c);

// Squared distance from p to the axis-aligned box; 0 inside.
double point_box_distance2(const P3f& p, const P3f& lowest, const P3f& highest);

// Unit normal of (b - a) x (c - a); zero for a degenerate triangle.
V3f triangle_normal(const P3f& a, const P3f& b, const P3f& c);
V3d triangle_normal(const P3d& a, const P3d& b, const P3d& c);

float triangle_area(const P3f& a, const P3f& b, const P3f& c);

// Unit fan-sum normal of a polygon of n >= 3 points; zero when degenerate.
V3f polygon_normal(int n, const P3f* points);
double polygon_area(int n, const P3f* points);

// u, v with p close to a + u (b - a) + v (c - a) (least squares in the
// plane; collapsed triangles give an unclamped parameter along one side).
void barycentric_coordinates(const P3f& a, const P3f& b, const P3f& c, const P3f& p, double& u, double& v);
void barycentric_coordinates(const P3d& a, const P3d& b, const P3d& c, const P3d& p, double& u, double& v);
// Exact 2-D solution; no degenerate handling.
void barycentric_coordinates_2d(const P2d& a, const P2d& b, const P2d& c, const P2d& p, double& u, double& v);

// (1 - u - v) a + u b + v c.
P3f interpolate_in_triangle(const P3f& a, const P3f& b, const P3f& c, double u, double v);

// Squared cosine of the smallest angle; 1 for a degenerate triangle.
double smallest_angle_cos2(const P3f& a, const P3f& b, const P3f& c);

// Two unit vectors perpendicular to v and to each other.
void perpendicular_frame(const V3f& v, V3f& u, V3f& w);
void perpendicular_frame(const V3d& v, V3d& u, V3d& w);

// Least-squares plane normal . p + offset = 0 of n points, normal oriented
// like the polygon normal; rms is the root mean square residual. False when
// no plane can be found.
bool fit_plane(int n, const P3f* points, V3f& normal, double& offset, double& rms);

// Solves a X + b Y = c, d X + e Y = f. Code 0: out = (X, Y). Code 1: the
// system is one line out[0] X + out[1] Y + out[2] = 0. Code 2: no usable
// answer.
int solve_2x2(double a, double b, double c, double d, double e, double f, double out[3]);

// Roots of a t^2 + b t + c = 0 in [low, high] (with tolerance), clamped and
// sorted ascending in out; returns their number.
int solve_quadratic_in_range(double a, double b, double c, double low, double high, double out[2], double tolerance);

// Parameter interval [t0, t1] of segment p0 -> p1 inside the box; false when empty.
bool clip_line_segment_to_box(const Pt2& p0, const Pt2& p1, const Pt2& lo, const Pt2& hi, double& t0, double& t1);
bool clip_line_segment_to_unit_box(const Pt2& p0, const Pt2& p1, double& t0, double& t1);

// The point with p's coordinates in (a, b, c) placed in (a2, b2, c2), all in
// the unit parameter triangle; the result is clamped into it.
P2d map_point_between_triangles(const P2d& a, const P2d& b, const P2d& c, const P2d& a2, const P2d& b2, const P2d& c2,
                                const P2d& p);

}  // namespace GeomUtils
}  // namespace Nomo
