/*
 * Decides whether two triangles cut through each other, and extends the test to polygons by
 * fanning them. Flat triangles are dropped first; then the vertices of each triangle are measured
 * against the plane of the other, and a pair goes on only if both planes have vertices on both
 * sides. Only then are the two crossing segments computed and compared axis by axis. The signed
 * plane values serve both the side tests and the interpolation, so they must stay in vertex order.
 */
#include "geom_intersection.h"

#include <algorithm>
#include <cmath>

#include "Programming/message.h"

namespace Nomo {
namespace GeomUtils {

namespace {

using P3 = GePoint3<float>;
using V3 = GeVector3<float>;

float longest_edge2(const P3& a, const P3& b, const P3& c) {
  const float e0 = (b - a).length_squared();
  const float e1 = (c - b).length_squared();
  const float e2 = (a - c).length_squared();
  return std::max(e0, std::max(e1, e2));
}

// Sum of the corners in float, scaled by a third in double, back in float.
P3 centroid3(const P3& a, const P3& b, const P3& c) {
  constexpr double kThird = 0.33333333333333;
  P3 r;
  for (int k = 0; k < 3; ++k) {
    const float sum = a[k] + b[k] + c[k];
    r[k] = static_cast<float>(sum * kThird);
  }
  return r;
}

// Dot product of a float vector and a float point, in float.
float dotf(const V3& n, const P3& p) { return n.x * p.x + n.y * p.y + n.z * p.z; }

}  // namespace

double interval_overlap(double a, double b, double c, double d, double tolerance) {
  if (a > b) std::swap(a, b);
  if (c > d) std::swap(c, d);
  // For [0, 1] and [1.2, 2] with tolerance 0.3, hi is 1 and lo is 0.9, an overlap of 0.1. Separate
  // intervals give a negative difference, which the last line turns into 0.
  const double hi = std::min(b, d + tolerance);
  const double lo = std::max(a, c - tolerance);
  return std::max(0.0, hi - lo);
}

bool triangle_plane_crossings(const P3& v0, const P3& v1, const P3& v2, double s0, double s1, double s2, P3& x1,
                              P3& x2) {
  const P3* v[3] = {&v0, &v1, &v2};
  const double s[3] = {s0, s1, s2};
  int num_points_out = 0;
  for (int k = 0; k < 3; ++k) {
    const P3& first = *v[k];
    const P3& second = *v[(k + 1) % 3];
    const double sf = s[k], ss = s[(k + 1) % 3];
    P3 point;
    // A vertex on the plane is reported only by the edge that starts there. For the edge ending
    // there the product is 0, not negative, so the point does not appear twice.
    if (sf == 0.0) {
      point = first;
    } else if (sf * ss < 0.0) {
      // Values 1 and -3 give w = 0.25, a quarter of the way from the first vertex to the second.
      const double w = (0.0 - sf) / (ss - sf);
      const float wf = static_cast<float>(w);
      const float vf = static_cast<float>(1.0 - w);
      point = P3(vf * first.x + wf * second.x, vf * first.y + wf * second.y, vf * first.z + wf * second.z);
    } else {
      continue;
    }
    if (num_points_out == 0)
      x1 = point;
    else if (num_points_out == 1)
      x2 = point;
    ++num_points_out;
  }
  NOMO_ASSERT(num_points_out == 2);
  return num_points_out == 2;
}

bool triangles_intersect(const P3& p0, const P3& p1, const P3& p2, const P3& q0, const P3& q1, const P3& q2,
                         double relative_tolerance_for_planarity, double relative_intersection_tolerance) {
  NOMO_ASSERT(relative_tolerance_for_planarity >= 0.0);
  const double tp2 = relative_tolerance_for_planarity * relative_tolerance_for_planarity;

  const double l1 = longest_edge2(p0, p1, p2);
  const double l2 = longest_edge2(q0, q1, q2);
  // Squared height below which a triangle counts as flat, with a floor for tiny ones. A longest
  // edge of 2 and a tolerance of 0.01 give 0.0004, a height of 0.02.
  const double e1 = std::max(4e-12, tp2 * l1);
  const double e2 = std::max(4e-12, tp2 * l2);
  const double tau = relative_intersection_tolerance * std::sqrt(l2);

  const V3 n1 = (p1 - p0).cross(p2 - p0);
  const V3 n2 = (q1 - q0).cross(q2 - q0);
  const double nn1 = n1.length_squared();
  const double nn2 = n2.length_squared();
  // A coordinate that is not finite leaves nothing to decide.
  if (!std::isfinite(l1) || !std::isfinite(l2) || !std::isfinite(nn1) || !std::isfinite(nn2)) return false;

  // Flat (degenerate) triangles.
  if (e1 * l1 >= nn1 || e2 * l2 >= nn2) return false;

  const double d2 = -static_cast<double>(dotf(n2, centroid3(q0, q1, q2)));

  // T1's vertices against T2's plane first: either side condition already
  // decides (coplanar or one-sided pairs are never reported).
  const double s[3] = {dotf(n2, p0) + d2, dotf(n2, p1) + d2, dotf(n2, p2) + d2};
  const double sl = std::min(s[0], std::min(s[1], s[2]));
  const double sh = std::max(s[0], std::max(s[1], s[2]));
  // The plane distances carry the other triangle's normal length: T2's
  // tolerance pairs with |N1|^2 and T1's with |N2|^2.
  const bool a = sl >= 0.0 || sl * sl <= e2 * nn1;
  const bool b = sh <= 0.0 || sh * sh <= e2 * nn1;
  if (a || b) return false;
  const double d1 = -static_cast<double>(dotf(n1, centroid3(p0, p1, p2)));
  const double t[3] = {dotf(n1, q0) + d1, dotf(n1, q1) + d1, dotf(n1, q2) + d1};
  const double tl = std::min(t[0], std::min(t[1], t[2]));
  const double th = std::max(t[0], std::max(t[1], t[2]));
  const bool c = tl >= 0.0 || tl * tl <= e1 * nn2;
  const bool d = th <= 0.0 || th * th <= e1 * nn2;
  if (c || d) return false;  // coplanar within tolerance, or one side touching at most

  // Past the side tests each triangle has one positive and one negative value, the condition for
  // exactly two crossing points.
  P3 x1, x2, y1, y2;
  if (!triangle_plane_crossings(p0, p1, p2, s[0], s[1], s[2], x1, x2)) return false;
  if (!triangle_plane_crossings(q0, q1, q2, t[0], t[1], t[2], y1, y2)) return false;
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    // Both segments follow the line where the planes meet, so a positive overlap on one axis is
    // enough for a hit.
    const double o = interval_overlap(x1[k], x2[k], y1[k], y2[k], tau);
    sum += o * o;
  }
  return sum > 0.0;
}

bool polygons_intersect(int count_a, const P3* points_a, int count_b, const P3* points_b,
                        double relative_tolerance_for_planarity, double relative_intersection_tolerance) {
  // Four points give i = 1 and 2, the triangles (0, 1, 2) and (0, 2, 3); the first pair that
  // intersects ends the search.
  for (int i = 1; i + 1 < count_a; ++i)
    for (int j = 1; j + 1 < count_b; ++j)
      if (triangles_intersect(points_a[0], points_a[i], points_a[i + 1], points_b[0], points_b[j], points_b[j + 1],
                              relative_tolerance_for_planarity, relative_intersection_tolerance))
        return true;
  return false;
}

}  // namespace GeomUtils
}  // namespace Nomo
