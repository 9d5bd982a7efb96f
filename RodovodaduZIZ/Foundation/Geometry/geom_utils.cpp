/*
 * Answers geometric queries on points, segments, triangles and polygons with stateless functions
 * that hand results back through return values and reference arguments. Float input is often
 * widened to double before products are formed. Larger routines build on smaller ones:
 * closest_point_on_triangle projects p, asks point_in_triangle, and otherwise compares three
 * closest_point_on_segment calls. fit_plane takes its orientation from polygon_normal, and
 * map_point_between_triangles branches on the result code of solve_2x2, so a change to those
 * helpers reaches their callers.
 */
#include "geom_utils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Math/matrix4d.h"
#include "Programming/message.h"

namespace Nomo {
namespace GeomUtils {

namespace {

V3d widen(const V3f& v) { return {v.x, v.y, v.z}; }
P3d widen(const P3f& p) { return {p.x, p.y, p.z}; }

double dist2(const P3f& p, const P3f& q) {
  double dx = double(p.x) - q.x, dy = double(p.y) - q.y, dz = double(p.z) - q.z;
  return dx * dx + dy * dy + dz * dz;
}

bool lex_less(const P3f& a, const P3f& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// Side vector of p against directed edge (e0, e1), taken from the
// lexicographically smaller endpoint so that both directions of one edge
// give exactly opposite vectors.
V3d side_vector(const P3f& e0, const P3f& e1, const P3f& p) {
  // In exact arithmetic (e0 - e1) x (p - e1) is the negative of (e1 - e0) x (p - e0), so negating
  // it gives the vector of the other branch, with rounding that does not depend on the edge's
  // direction.
  if (lex_less(e1, e0)) {
    V3d s = widen(e0 - e1).cross(widen(p - e1));
    return -s;
  }
  return widen(e1 - e0).cross(widen(p - e0));
}

// Solves the 2x2 normal equations by Cramer's rule, so the part of p off the plane drops out. With
// a = (0,0,0), b = (2,0,0), c = (0,4,0), p = (1,1,5): d11 = 4, d22 = 16, d12 = 0, w1 = 2, w2 = 4,
// det = 64, hence u = 32/64 = 0.5 and v = 16/64 = 0.25.
template <typename T>
void barycentric_impl(const GePoint3<T>& a, const GePoint3<T>& b, const GePoint3<T>& c, const GePoint3<T>& p, double& u,
                      double& v) {
  V3d e1(double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z);
  V3d e2(double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z);
  V3d w(double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z);
  double d11 = e1.dot(e1), d22 = e2.dot(e2), d12 = e1.dot(e2);
  double w1 = e1.dot(w), w2 = e2.dot(w);
  double det = d11 * d22 - d12 * d12;
  if (det != 0.0) {
    u = (w1 * d22 - w2 * d12) / det;
    v = (w2 * d11 - w1 * d12) / det;
    return;
  }
  if (d11 == 0.0 && d22 == 0.0) {
    u = v = 0.0;
    return;
  }
  // The corners are collinear here, so p is measured along each side alone, and the side whose
  // parameter strays less from [0, 1] wins, ab on a tie. On the x axis with a = 0, b = 1, c = 3, p
  // = 2, s = 2 strays by 1 and t = 6/9 by 0, giving u = 0, v = 2/3.
  double s = d11 != 0.0 ? w1 / d11 : 0.0;
  double t = d22 != 0.0 ? w2 / d22 : 0.0;
  auto excess = [](double x) { return x < 0.0 ? -x : (x > 1.0 ? x - 1.0 : 0.0); };
  if (d11 == 0.0 || (d22 != 0.0 && excess(t) < excess(s))) {
    u = 0.0;
    v = t;
  } else {
    u = s;
    v = 0.0;
  }
}

// Swapping two components and negating one makes the dot product with v cancel. Picking a pair
// that holds the largest component keeps u from vanishing for a nonzero v: (0, 0, 2) gives (0, 2,
// 0) before normalizing.
template <typename T>
void perpendicular_impl(const GeVector3<T>& v, GeVector3<T>& u, GeVector3<T>& w) {
  T ax = std::abs(v.x), ay = std::abs(v.y), az = std::abs(v.z);
  if (ax >= ay && ax >= az)
    u = GeVector3<T>(v.y, -v.x, T(0));
  else
    u = GeVector3<T>(T(0), v.z, -v.y);
  u.normalize();
  w = v.cross(u);
  w.normalize();
}

// n / m accepted when in [low - tol, high + tol] (tested as products with m).
bool accept_root(double n, double m, double low, double high, double tol, double& root) {
  if (m == 0.0) return false;
  // A negative m reverses the inequalities, hence the mirrored test. Comparing products first
  // means the division runs only for an accepted root.
  bool inside = m > 0.0 ? (n >= (low - tol) * m && n <= (high + tol) * m) : (n <= (low - tol) * m && n >= (high + tol) * m);
  if (!inside) return false;
  root = std::clamp(n / m, low, high);
  return true;
}

}  // namespace

P3f centroid(int n, const P3f* points) {
  double sx = 0, sy = 0, sz = 0;
  for (int i = 0; i < n; ++i) {
    sx += points[i].x;
    sy += points[i].y;
    sz += points[i].z;
  }
  float fn = static_cast<float>(n);
  return {static_cast<float>(sx) / fn, static_cast<float>(sy) / fn, static_cast<float>(sz) / fn};
}

void bounding_box(int n, const P3f* points, P3f& lowest, P3f& highest) {
  NOMO_ASSERT(n > 0);
  // For an empty list lowest and highest keep the caller's values.
  if (n <= 0) return;
  lowest = highest = points[0];
  for (int i = 1; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      lowest[k] = std::min(lowest[k], points[i][k]);
      highest[k] = std::max(highest[k], points[i][k]);
    }
}

double point_line_distance(const P3f& p, const P3f& a, const V3f& d) {
  V3f w = p - a;
  float ww = w.dot(w), wd = w.dot(d), dd = d.dot(d);
  double ddd = dd == 0.0f ? 1.0 : double(dd);
  // Pythagoras without needing a unit d: p = (3,4,0), a at the origin and d = (2,0,0) give ww =
  // 25, wd = 6, dd = 4, so r = 25 - 36/4 = 16 and the distance is 4. Rounding can push r just
  // below zero, hence the test before the root.
  double r = double(ww) - double(wd) * double(wd) / ddd;
  return r > 0.0 ? std::sqrt(r) : 0.0;
}

double point_line_distance2(const P3d& p, const P3d& a, const V3d& d) {
  V3d w = p - a;
  double dd = d.dot(d);
  if (dd == 0.0) dd = 1.0;
  double wd = w.dot(d);
  double r = w.dot(w) - wd * wd / dd;
  return r > 0.0 ? r : 0.0;
}

double point_segment_distance2(const P3f& p, const P3f& a, const P3f& b, double& t) {
  P3f q;
  V3d e = widen(b - a);
  double s = widen(p - a).dot(e);
  double ee = e.dot(e);
  // Testing s before dividing also covers a = b, where s and ee are both 0 and a is returned. For
  // a = (0,0,0), b = (4,0,0), p = (1,3,0), s = 4 and ee = 16 give t = 0.25, q = (1,0,0) and a
  // result of 9.
  if (s <= 0.0) {
    t = 0.0;
    q = a;
  } else if (s >= ee) {
    t = 1.0;
    q = b;
  } else {
    t = s / ee;
    q = P3f(static_cast<float>((1.0 - t) * a.x + t * b.x), static_cast<float>((1.0 - t) * a.y + t * b.y),
            static_cast<float>((1.0 - t) * a.z + t * b.z));
  }
  return dist2(p, q);
}

double closest_point_on_segment(const P3f& p, const P3f& a, const P3f& b, P3f& closest) {
  double t;
  point_segment_distance2(p, a, b, t);
  if (t <= 0.0)
    closest = a;
  else if (t >= 1.0)
    closest = b;
  else
    closest = P3f(static_cast<float>((1.0 - t) * a.x + t * b.x), static_cast<float>((1.0 - t) * a.y + t * b.y),
                  static_cast<float>((1.0 - t) * a.z + t * b.z));
  return dist2(p, closest);
}

double closest_point_on_triangle(const P3f& p, const P3f& a, const P3f& b, const P3f& c, P3f& closest) {
  V3f n = (b - a).cross(c - a);
  double nn = widen(n).dot(widen(n));
  // nn is four times the squared area; a sliver below the threshold goes straight to the side
  // search.
  if (nn > 1e-30) {
    P3f center = (a + b + c) * 0.33333334f;
    // Dividing by the squared length spares normalizing n: with n = (0,0,2) and p 3 above the
    // plane, k = 6/4 = 1.5 and n * k = (0,0,3).
    double k = widen(p - center).dot(widen(n)) / nn;
    P3f q(static_cast<float>(p.x - n.x * k), static_cast<float>(p.y - n.y * k), static_cast<float>(p.z - n.z * k));
    if (point_in_triangle(q, a, b, c)) {
      closest = q;
      return dist2(p, q);
    }
  }
  P3f qab, qbc, qca;
  double dab = closest_point_on_segment(p, a, b, qab);
  double dbc = closest_point_on_segment(p, b, c, qbc);
  double dca = closest_point_on_segment(p, c, a, qca);
  if (dab <= dbc && dab <= dca) {
    closest = qab;
    return dab;
  }
  if (dbc <= dca) {
    closest = qbc;
    return dbc;
  }
  closest = qca;
  return dca;
}

// Inside, the three side vectors point the same way, whichever the winding. All three products are
// needed: a p on the line through ab but beyond the side makes s1 zero, which passes two tests,
// and only s3 . s2 rejects it.
bool point_in_triangle(const P3f& p, const P3f& a, const P3f& b, const P3f& c) {
  V3d s1 = side_vector(a, b, p);
  V3d s2 = side_vector(b, c, p);
  V3d s3 = side_vector(c, a, p);
  return s1.dot(s2) >= 0.0 && s3.dot(s1) >= 0.0 && s3.dot(s2) >= 0.0;
}

double point_box_distance2(const P3f& p, const P3f& lowest, const P3f& highest) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    double e = 0.0;
    if (p[k] < lowest[k])
      e = double(lowest[k]) - p[k];
    else if (p[k] > highest[k])
      e = double(p[k]) - highest[k];
    sum += e * e;
  }
  return sum;
}

V3f triangle_normal(const P3f& a, const P3f& b, const P3f& c) {
  V3f n = (b - a).cross(c - a);
  n.normalize();
  return n;
}

V3d triangle_normal(const P3d& a, const P3d& b, const P3d& c) {
  V3d n = (b - a).cross(c - a);
  n.normalize();
  return n;
}

float triangle_area(const P3f& a, const P3f& b, const P3f& c) { return 0.5f * (b - a).cross(c - a).length(); }

V3f polygon_normal(int n, const P3f* points) {
  V3d sum;
  P3d p0 = widen(points[0]);
  // Fan triangles that turn against the polygon contribute opposite vectors, so a planar concave
  // outline still gets the right direction.
  for (int k = 1; k + 1 < n; ++k) sum += (widen(points[k]) - p0).cross(widen(points[k + 1]) - p0);
  double l = sum.length();
  if (!(l > 1.1754943508222875e-38)) return {};
  return V3f(static_cast<float>(sum.x / l), static_cast<float>(sum.y / l), static_cast<float>(sum.z / l));
}

double polygon_area(int n, const P3f* points) {
  V3d sum;
  for (int i = 0; i < n; ++i) {
    int j = i + 1 == n ? 0 : i + 1;
    // Each cross product depends on the origin, but their sum round the closed loop does not,
    // which is why j must wrap to 0. The unit square gives 0 + 1 + 1 + 0 = 2, halved to 1.
    sum += widen(points[i]).as_vector().cross(widen(points[j]).as_vector());
  }
  return 0.5 * sum.length();
}

void barycentric_coordinates(const P3f& a, const P3f& b, const P3f& c, const P3f& p, double& u, double& v) {
  barycentric_impl(a, b, c, p, u, v);
}

void barycentric_coordinates(const P3d& a, const P3d& b, const P3d& c, const P3d& p, double& u, double& v) {
  barycentric_impl(a, b, c, p, u, v);
}

void barycentric_coordinates_2d(const P2d& a, const P2d& b, const P2d& c, const P2d& p, double& u, double& v) {
  P2d ab = b - a, ac = c - a, ap = p - a;
  double det = ab.cross(ac);
  u = ap.cross(ac) / det;
  v = ab.cross(ap) / det;
}

P3f interpolate_in_triangle(const P3f& a, const P3f& b, const P3f& c, double u, double v) {
  double w = 1.0 - u - v;
  P3f r;
  for (int k = 0; k < 3; ++k) {
    float pa = static_cast<float>(w * a[k]);
    float pb = static_cast<float>(u * b[k]);
    float pc = static_cast<float>(v * c[k]);
    r[k] = pa + pb + pc;
  }
  return r;
}

double smallest_angle_cos2(const P3f& a, const P3f& b, const P3f& c) {
  double l = dist2(a, b), t = dist2(b, c), r = dist2(c, a);
  double s, x, y;
  if (l <= t && l <= r) {
    s = l, x = t, y = r;
  } else if (t <= r) {
    s = t, x = l, y = r;
  } else {
    s = r, x = l, y = t;
  }
  // s is the shortest squared side, and the smallest angle lies opposite it; the law of cosines
  // gives cos^2 = (x + y - s)^2 / (4xy). Sides 3, 4, 5 give s = 9, x = 16, y = 25, w = 32, q =
  // 1600 and 1024/1600 = 0.64.
  double w = x + y - s;
  double q = 4.0 * x * y;
  // Catches q = 0 from coinciding corners before the division and caps rounding at 1.
  if (q <= w * w) return 1.0;
  return w * w / q;
}

void perpendicular_frame(const V3f& v, V3f& u, V3f& w) { perpendicular_impl(v, u, w); }
void perpendicular_frame(const V3d& v, V3d& u, V3d& w) { perpendicular_impl(v, u, w); }

bool fit_plane(int n, const P3f* points, V3f& normal, double& offset, double& rms) {
  double m[16] = {};
  for (int i = 0; i < n; ++i) {
    const double h[4] = {points[i].x, points[i].y, points[i].z, 1.0};
    for (int r = 0; r < 4; ++r)
      for (int c = r; c < 4; ++c) m[r * 4 + c] += h[r] * h[c];
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < r; ++c) m[r * 4 + c] = m[c * 4 + r];
  double h[4];
  if (!solve_homogeneous_4x4(m, h)) return false;
  normal = V3f(static_cast<float>(h[0]), static_cast<float>(h[1]), static_cast<float>(h[2]));
  double L = normal.length();
  normal.normalize();
  offset = h[3] / L;
  // h and -h describe the same plane, so the polygon's winding settles the sign; normal and offset
  // must flip together.
  if (n >= 3 && normal.dot(polygon_normal(n, points)) < 0.0f) {
    normal = -normal;
    offset = -offset;
  }
  // The product h M h sums the squared residuals of the unscaled h, hence the division by L * L as
  // well as n. Rounding may leave it slightly negative.
  double hmh = 0.0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) hmh += h[r] * m[r * 4 + c] * h[c];
  if (hmh < 0.0) hmh = 0.0;
  rms = std::sqrt(hmh / (L * L * n));
  return true;
}

int solve_2x2(double a, double b, double c, double d, double e, double f, double out[3]) {
  const double kBound = 1e30;
  double det = a * e - b * d;
  double scale = std::max({std::abs(a), std::abs(b), std::abs(d), std::abs(e)});
  if (std::abs(det) > 1e-5 * scale) {
    double nx = c * e - b * f;
    double ny = a * f - c * d;
    if (det < 0.0) {
      det = -det;
      nx = -nx;
      ny = -ny;
    }
    bool okx = nx > -kBound * det && nx < kBound * det;
    bool oky = ny > -kBound * det && ny < kBound * det;
    if (okx && oky) {
      out[0] = nx / det;
      out[1] = ny / det;
      out[2] = 0.0;
      return 0;
    }
  }
  double p, q, r;
  // No single point was accepted, so the two rows are merged into one line. Taking the larger of
  // sum and difference avoids cancelling: X + Y = 1 and -X - Y = -1 sum to nothing, while their
  // difference 2X + 2Y = 2 becomes out = (1, 1, -1).
  if (std::max(std::abs(a - d), std::abs(b - e)) <= std::max(std::abs(a + d), std::abs(b + e))) {
    p = a + d, q = b + e, r = c + f;
  } else {
    p = a - d, q = b - e, r = c - f;
  }
  auto bounded = [&](double num, double den) { return std::abs(num) < kBound * std::abs(den); };
  if (std::abs(p) > std::abs(q)) {
    if (!bounded(q, p) || !bounded(r, p)) return 2;
    out[0] = 1.0;
    out[1] = q / p;
    out[2] = -r / p;
  } else {
    // Here |q| >= |p|, so q = 0 means both vanish. Dividing by the larger one leaves a coefficient
    // of exactly 1 in out, which map_point_between_triangles relies on as a divisor.
    if (q == 0.0 || !bounded(p, q) || !bounded(r, q)) return 2;
    out[0] = p / q;
    out[1] = 1.0;
    out[2] = -r / q;
  }
  return 1;
}

int solve_quadratic_in_range(double a, double b, double c, double low, double high, double out[2], double tolerance) {
  int count = 0;
  double root;
  if (a != 0.0) {
    // Scaling by the largest coefficient makes the tolerance on disc independent of the equation's
    // overall size; a != 0 keeps the divisor nonzero.
    double s = 1.0 / std::max({std::abs(a), std::abs(b), std::abs(c)});
    a *= s;
    b *= s;
    c *= s;
    double disc = b * b - 4.0 * a * c;
    if (disc < -tolerance) return 0;
    if (disc > 0.0) {
      double sq = std::sqrt(disc);
      if (accept_root(-b - sq, 2.0 * a, low, high, tolerance, root)) out[count++] = root;
      if (accept_root(-b + sq, 2.0 * a, low, high, tolerance, root)) out[count++] = root;
    } else {
      if (accept_root(-b, 2.0 * a, low, high, tolerance, root)) out[count++] = root;
    }
  } else if (b != 0.0) {
    if (accept_root(-c, b, low, high, tolerance, root)) out[count++] = root;
  } else {
    if (std::abs(c) <= tolerance) {
      out[0] = low;
      out[1] = high;
    }
    return 0;
  }
  // A negative a yields the larger root first: -t^2 + t = 0 gives 1, then 0.
  if (count == 2 && out[1] < out[0]) std::swap(out[0], out[1]);
  return count;
}

bool clip_line_segment_to_box(const Pt2& p0, const Pt2& p1, const Pt2& lo, const Pt2& hi, double& t0, double& t1) {
  t0 = 0.0;
  t1 = 1.0;
  const double dx = double(p1.x) - p0.x, dy = double(p1.y) - p0.y;
  // Each side as m t >= o along p(t) = p0 + t (p1 - p0).
  const double sides[4][2] = {
      {dy, double(lo.y) - p0.y},   // bottom: y >= lo.y
      {-dx, double(p0.x) - hi.x},  // right: x <= hi.x
      {-dy, double(p0.y) - hi.y},  // top: y <= hi.y
      {dx, double(lo.x) - p0.x},   // left: x >= lo.x
  };
  for (const auto& side : sides) {
    double m = side[0], o = side[1];
    if (m == 0.0) {
      if (o > 0.0) return false;
      continue;
    }
    if (!(std::abs(o) < 1e30 * std::abs(m))) continue;
    double r = o / m;
    // Positive m means the segment enters across this side and raises t0; negative m means it
    // leaves and lowers t1. From (-1, 0.5) to (3, 0.5) in the unit box, left gives t0 = 1/4 and
    // right t1 = -2/-4 = 0.5.
    if (m > 0.0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
  }
  return t1 >= t0;
}

bool clip_line_segment_to_unit_box(const Pt2& p0, const Pt2& p1, double& t0, double& t1) {
  return clip_line_segment_to_box(p0, p1, Pt2(0.0f, 0.0f), Pt2(1.0f, 1.0f), t0, t1);
}

P2d map_point_between_triangles(const P2d& a, const P2d& b, const P2d& c, const P2d& a2, const P2d& b2, const P2d& c2,
                                const P2d& p) {
  const double verification_tol = 0.002;
  double out[3];
  P2d ab = b - a, ac = c - a, ap = p - a;
  int code = solve_2x2(ab.x, ac.x, ap.x, ab.y, ac.y, ap.y, out);
  double x = 0.0, y = 0.0;
  bool corner = false;
  if (code == 0) {
    x = out[0];
    y = out[1];
  } else if (code == 2) {
    NOMO_ASSERT(false);
    return {0.0, 0.0};
  } else {
    // Degenerate source: the solutions form the line out0 X + out1 Y + out2 = 0.
    P2d base = std::abs(out[0]) <= std::abs(out[1]) ? P2d(0.0, -out[2] / out[1]) : P2d(-out[2] / out[0], 0.0);
    P2d dir(out[1], -out[0]);
    // Clip the line parameter against X >= 0, Y >= 0, 1 - X - Y >= 0.
    double lo = -1e300, hi = 1e300;
    // The slopes sum to zero without all being zero, so s is bounded from below and from above.
    // For out = (1, 1, -0.5), base = (0, 0.5) and dir = (1, -1) give s in [0, 0.5], whose middle
    // is the point (0.25, 0.25).
    const double cons[3][2] = {{dir.x, base.x}, {dir.y, base.y}, {-dir.x - dir.y, 1.0 - base.x - base.y}};
    bool empty = false;
    for (const auto& k : cons) {
      double m = k[0], o = k[1];  // o + m s >= 0
      if (m == 0.0) {
        if (o < 0.0) empty = true;
      } else if (m > 0.0) {
        lo = std::max(lo, -o / m);
      } else {
        hi = std::min(hi, -o / m);
      }
    }
    if (!empty && lo <= hi) {
      double s = 0.5 * (lo + hi);
      x = base.x + s * dir.x;
      y = base.y + s * dir.y;
    } else {
      corner = true;
      // The line misses the unit triangle, so the corner with the smallest residual is taken, the
      // first on a tie.
      const P2d corners[3] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
      double best = 1e300;
      int found = -1;
      for (int i = 0; i < 3; ++i) {
        double r = std::abs(out[0] * corners[i].x + out[1] * corners[i].y + out[2]);
        if (r < best) {
          best = r;
          found = i;
        }
      }
      if (found < 0) {
        NOMO_ASSERT(false);
        return {0.0, 0.0};
      }
      x = corners[found].x;
      y = corners[found].y;
    }
  }
  if (!corner) {
    Message::assert_condition(-verification_tol <= x && x <= 1.0 + verification_tol,
                              "-verification_tol <= x && x <= 1.0 + verification_tol", __FILE__, __LINE__);
    Message::assert_condition(-verification_tol <= y && y <= 1.0 + verification_tol,
                              "-verification_tol <= y && y <= 1.0 + verification_tol", __FILE__, __LINE__);
    Message::assert_condition(-verification_tol <= x + y && x + y <= 1.0 + verification_tol,
                              "-verification_tol <= x+y && x+y <= 1.0 + verification_tol", __FILE__, __LINE__);
  }
  double xc = std::clamp(x, 0.0, 1.0);
  // x is clamped first and y gets what is left, which keeps the sum at most 1: (0.8, 0.3) becomes
  // (0.8, 0.2).
  double yc = std::clamp(y, 0.0, 1.0 - xc);
  P2d q = a2 + (b2 - a2) * xc + (c2 - a2) * yc;
  double x_out = q.x, y_out = q.y;
  Message::assert_condition(-verification_tol <= x_out && x_out <= 1.0 + verification_tol,
                            "-verification_tol <= x_out && x_out <= 1.0 + verification_tol", __FILE__, __LINE__);
  Message::assert_condition(-verification_tol <= y_out && y_out <= 1.0 + verification_tol,
                            "-verification_tol <= y_out && y_out <= 1.0 + verification_tol", __FILE__, __LINE__);
  Message::assert_condition(-verification_tol <= x_out + y_out && x_out + y_out <= 1.0 + verification_tol,
                            "-verification_tol <= x_out+y_out && x_out+y_out <= 1.0 + verification_tol", __FILE__,
                            __LINE__);
  x_out = std::clamp(x_out, 0.0, 1.0);
  y_out = std::clamp(y_out, 0.0, 1.0 - x_out);
  return {x_out, y_out};
}

}  // namespace GeomUtils
}  // namespace Nomo
