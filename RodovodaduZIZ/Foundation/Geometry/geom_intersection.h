// geom_intersection: tolerant face-face and triangle-triangle intersection
// tests on float points, with the two helpers they use.
//
// triangles_intersect(P0, P1, P2, Q0, Q1, Q2, tp, tr) reports whether the
// triangles cut through each other. It is not symmetric: T1 = (P0, P1, P2),
// T2 = (Q0, Q1, Q2), and the intersection tolerance is scaled by T2's
// longest edge.
//   tp  relative tolerance for planarity: fraction of a triangle's longest
//       edge within which the triangle counts as flat and a vertex as lying
//       on the other plane; must be >= 0 (only tp^2 is used; a negative
//       value trips the toolkit assertion).
//   tr  relative intersection tolerance: the crossing segment of T2 is grown
//       (tr > 0) or shrunk (tr < 0) by tr times T2's longest edge before the
//       overlap test.
// Degenerate triangles, pairs with one triangle on one side of the other's
// plane (touching within tolerance at most) and coplanar pairs never
// intersect; neither do triangles with a coordinate that is not finite.
//
// polygons_intersect fans both polygons from their first point and tests
// every triangle of A (as T1) against every triangle of B (as T2); a polygon
// of fewer than three points never intersects.
//
// Cost: O(1) per triangle pair, O(count A * count B) per polygon pair; no
// allocation; thread-safe.
#pragma once

#include "Math/ge_point.h"

namespace Nomo {
namespace GeomUtils {

bool triangles_intersect(const GePoint3<float>& p0, const GePoint3<float>& p1, const GePoint3<float>& p2,
                         const GePoint3<float>& q0, const GePoint3<float>& q1, const GePoint3<float>& q2,
                         double relative_tolerance_for_planarity, double relative_intersection_tolerance);

bool polygons_intersect(int count_a, const GePoint3<float>* points_a, int count_b, const GePoint3<float>* points_b,
                        double relative_tolerance_for_planarity, double relative_intersection_tolerance);

// The points where triangle (v0, v1, v2) crosses a plane, given the
// vertices' signed plane values s0, s1, s2: edges are visited (v0, v1),
// (v1, v2), (v2, v0); an edge gives its first vertex when that vertex's value
// is exactly 0, or the interpolated point when the values have opposite
// signs. The first point found is x1, the second x2. Returns true when
// exactly two points arose (the toolkit assertion checks it).
bool triangle_plane_crossings(const GePoint3<float>& v0, const GePoint3<float>& v1, const GePoint3<float>& v2,
                              double s0, double s1, double s2, GePoint3<float>& x1, GePoint3<float>& x2);

// Overlap length of [a, b] and [c, d] (ends in either order), the second
// interval widened by tolerance at both ends (shrunk when negative); >= 0.
double interval_overlap(double a, double b, double c, double d, double tolerance);

}  // namespace GeomUtils
}  // namespace Nomo
