// Closest-point kernels between points, lines and segments (double), their
// single-precision entry points, and the ray-triangle test (single).
#include <cmath>
#include <limits>

#include "Unit_Matrix.h"

namespace {

// The segment kernels return this when the parameter is not a number: all their range tests then
// fail, and the segment parameter is left unwritten.
constexpr double kNotANumberDistance = 10000.0;

TVector3f RoundTo3f(const TVector3d& V) { return Vector3fFrom3d(V); }

TVector3f NotANumber3f() {
  const float n = std::numeric_limits<float>::quiet_NaN();
  return {n, n, n};
}

}  // namespace

// The origin is the midpoint and the direction has unit length, so parameters are signed distances
// from the middle: (0,0,0) and (4,0,0) give origin (2,0,0), with the points at -2 and 2. Points no
// more than 1e-4 apart give 1 and a zero direction, which maps every finite parameter to the
// midpoint.
std::int32_t LineFromPoints3d(TLine3d& L, const TVector3d& A, const TVector3d& B) {
  L.Origin = VectorScaled3d(VectorAdd3d(A, B), 0.5);
  const TVector3d diff = VectorSub3d(B, A);
  const double len = VectorLength3d(diff);
  if (len > 1e-4) {
    L.Direction = {diff[0] / len, diff[1] / len, diff[2] / len};
    return 0;
  }
  L.Direction = {0.0, 0.0, 0.0};
  return 1;
}

std::int32_t SegmentFromPoints3d(TSegment3d& S, const TVector3d& A, const TVector3d& B) {
  S.Center = VectorScaled3d(VectorAdd3d(A, B), 0.5);
  const TVector3d diff = VectorSub3d(B, A);
  const double len = VectorLength3d(diff);
  if (len > 1e-4) {
    S.Direction = {diff[0] / len, diff[1] / len, diff[2] / len};
    // Half the length, so a parameter t lies on the segment exactly when |t| <= Extent. The
    // degenerate case below keeps this rule with Extent 0.
    S.Extent = len * 0.5;
    return 0;
  }
  S.Direction = {0.0, 0.0, 0.0};
  S.Extent = 0.0;
  return 1;
}

TVector3d PointOnLine3d(const TVector3d& Origin, const TVector3d& Direction, double T) {
  return VectorAdd3d(Origin, VectorScaled3d(Direction, T));
}

double PointLineDistance3d(const TVector3d& P, const TLine3d& L, double& T) {
  const TVector3d diff = VectorSub3d(P, L.Origin);
  // The dot product is the projection only because Direction has unit length. With a zero
  // direction T becomes 0 and the result is the distance to the origin.
  T = VectorDot3d(diff, L.Direction);
  return VectorLength3d(VectorSub3d(VectorScaled3d(L.Direction, T), diff));
}

// Minimises the distance between the two points over both parameters. For the x axis from the
// origin and a line through (3,5,2) along y, b0 = -3, b1 = 5 and det = 1, so S0 = 3, S1 = -5 and
// the distance is 2.
double LineLineDistance3d(const TLine3d& L0, const TLine3d& L1, double& S0, double& S1) {
  const TVector3d diff = VectorSub3d(L0.Origin, L1.Origin);
  const double a01 = -VectorDot3d(L0.Direction, L1.Direction);
  const double b0 = VectorDot3d(L0.Direction, diff);
  const double det = 1.0 - a01 * a01;
  // For unit directions det is the squared sine of the angle between the lines. Near zero the
  // division would blow up rounding errors. A zero direction gives det = 1 and still works as a
  // point.
  if (std::fabs(det) > 1e-5) {
    const double b1 = -VectorDot3d(L1.Direction, diff);
    const double inv = 1.0 / det;
    S0 = (a01 * b1 - b0) * inv;
    S1 = (a01 * b0 - b1) * inv;
  } else {
    // Nearly parallel lines have no distinct closest pair, so L1's origin is chosen and projected
    // onto L0.
    S0 = -b0;
    S1 = 0.0;
  }
  const TVector3d C0 = PointOnLine3d(L0.Origin, L0.Direction, S0);
  const TVector3d C1 = PointOnLine3d(L1.Origin, L1.Direction, S1);
  return VectorLength3d(VectorSub3d(C0, C1));
}

double PointSegmentDistance3d(const TVector3d& P, const TSegment3d& S, double& T) {
  double t = 0.0;
  const double d = PointLineDistance3d(P, TLine3d{S.Center, S.Direction}, t);
  if (std::fabs(t) <= S.Extent) {
    T = t;
    return d;
  }
  // The foot lies before the start, so the nearest point is that end and the distance must be
  // measured again. With Extent 2, t = -3 gives T = -2.
  if (t < -S.Extent) {
    T = -S.Extent;
    return VectorLength3d(VectorSub3d(PointOnLine3d(S.Center, S.Direction, -S.Extent), P));
  }
  if (t > S.Extent) {
    T = S.Extent;
    return VectorLength3d(VectorSub3d(PointOnLine3d(S.Center, S.Direction, S.Extent), P));
  }
  return kNotANumberDistance;
}

// Solves for two infinite lines first and keeps that answer if it falls on the segment. Otherwise
// the nearer end is fixed and projected back onto the line, which replaces SL, because the first
// SL belonged to a point off the segment.
double LineSegmentDistance3d(const TLine3d& L, const TSegment3d& S, double& SL, double& ST) {
  double t = 0.0;
  const double d = LineLineDistance3d(L, TLine3d{S.Center, S.Direction}, SL, t);
  if (std::fabs(t) <= S.Extent) {
    ST = t;
    return d;
  }
  if (t < -S.Extent) {
    ST = -S.Extent;
    return PointLineDistance3d(PointOnLine3d(S.Center, S.Direction, -S.Extent), L, SL);
  }
  if (t > S.Extent) {
    ST = S.Extent;
    return PointLineDistance3d(PointOnLine3d(S.Center, S.Direction, S.Extent), L, SL);
  }
  return kNotANumberDistance;
}

// Returns true only when the closest point lies strictly between the ends. An end point, or a
// segment collapsed to Extent 0, gives false although Closest and Distance are still valid.
bool PointSegmentDistance3fDouble(const TVector3f& P, const TVector3f& A, const TVector3f& B, TVector3f& Closest,
                                  double& Distance) {
  TSegment3d S;
  SegmentFromPoints3d(S, Vector3dFrom3f(A), Vector3dFrom3f(B));
  // Preset so that a kernel that never writes T can be recognised afterwards.
  double T = std::numeric_limits<double>::quiet_NaN();
  Distance = PointSegmentDistance3d(Vector3dFrom3f(P), S, T);
  if (std::isnan(T)) {
    // No segment parameter: there is no closest point to report.
    Closest = NotANumber3f();
    return false;
  }
  Closest = RoundTo3f(PointOnLine3d(S.Center, S.Direction, T));
  return -S.Extent < T && T < S.Extent;
}

bool PointSegmentDistance3f(const TVector3f& A, const TVector3f& B, const TVector3f& P, TVector3f& Closest,
                            float& Distance) {
  double d = 0.0;
  // The argument order changes here: this entry takes P last, the double version takes it first.
  const bool inside = PointSegmentDistance3fDouble(P, A, B, Closest, d);
  Distance = static_cast<float>(d);
  return inside;
}

// The distance comes from the double kernel, before Foot is rounded. If A and B coincide, Foot is
// their midpoint.
double PointLineDistance3f(const TVector3f& A, const TVector3f& B, const TVector3f& P, TVector3f& Foot) {
  TLine3d L;
  LineFromPoints3d(L, Vector3dFrom3f(A), Vector3dFrom3f(B));
  double T = 0.0;
  const double d = PointLineDistance3d(Vector3dFrom3f(P), L, T);
  Foot = RoundTo3f(PointOnLine3d(L.Origin, L.Direction, T));
  return d;
}

double LineLineDistance3f(const TVector3f& A1, const TVector3f& A2, const TVector3f& B1, const TVector3f& B2,
                          TVector3f& C1, TVector3f& C2) {
  TLine3d L0, L1;
  LineFromPoints3d(L0, Vector3dFrom3f(A1), Vector3dFrom3f(A2));
  LineFromPoints3d(L1, Vector3dFrom3f(B1), Vector3dFrom3f(B2));
  double S0 = 0.0, S1 = 0.0;
  LineLineDistance3d(L0, L1, S0, S1);
  C1 = RoundTo3f(PointOnLine3d(L0.Origin, L0.Direction, S0));
  C2 = RoundTo3f(PointOnLine3d(L1.Origin, L1.Direction, S1));
  // Measured between the rounded points, so the result agrees with C1 and C2 as returned rather
  // than with the kernel's double value.
  return static_cast<double>(VectorLength3f(VectorSub3f(C1, C2)));
}

double SegmentLineDistance3f(const TVector3f& S1, const TVector3f& S2, const TVector3f& L1, const TVector3f& L2,
                             TVector3f& CLine, TVector3f& CSeg) {
  TSegment3d S;
  SegmentFromPoints3d(S, Vector3dFrom3f(S1), Vector3dFrom3f(S2));
  TLine3d L;
  LineFromPoints3d(L, Vector3dFrom3f(L1), Vector3dFrom3f(L2));
  double SL = 0.0;
  double ST = std::numeric_limits<double>::quiet_NaN();
  const double d = LineSegmentDistance3d(L, S, SL, ST);
  // SL is written even when the segment parameter is not, so CLine is computed before the test.
  CLine = RoundTo3f(PointOnLine3d(L.Origin, L.Direction, SL));
  if (std::isnan(ST)) {
    CSeg = NotANumber3f();
    return d;
  }
  CSeg = RoundTo3f(PointOnLine3d(S.Center, S.Direction, ST));
  return static_cast<double>(VectorLength3f(VectorSub3f(CLine, CSeg)));
}

// ---------------------------------------------------------------------------
// Ray against triangle

namespace {

// Determinant of the 3x3 single matrix with columns a, b, c.
inline float DetColumns(const TVector3f& a, const TVector3f& b, const TVector3f& c) {
  return Determinant3x3f({a[0], b[0], c[0], a[1], b[1], c[1], a[2], b[2], c[2]});
}

}  // namespace

// Solves O + t·D = V1 + u·E1 + v·E2 by Cramer's rule, first for t and then for u and v. Negative t
// is accepted, so hits behind the origin count. T is already written when the hit point misses the
// triangle; Corner is written only on a hit.
bool IntersectRayTriangle(const TMRay& Ray, const TVector3f& V1, const TVector3f& V2, const TVector3f& V3, float& T,
                          std::int32_t& Corner) {
  const TVector3f O = Ray.Origin.AsVector3f();
  const TVector3f D = Ray.Direction.AsVector3f();
  const TVector3f E1 = VectorSub3f(V2, V1);
  const TVector3f E2 = VectorSub3f(V3, V1);
  const TVector3f N = VectorCross3f(E1, E2);
  const float det = DetColumns(E1, E2, {-D[0], -D[1], -D[2]});
  // Zero when the direction is parallel to the plane or the triangle has no area.
  if (det == 0.0f) return false;
  const float t = DetColumns(E1, E2, VectorSub3f(O, V1)) / det;
  T = t;
  const TVector3f H{O[0] + t * D[0], O[1] + t * D[1], O[2] + t * D[2]};
  // Using N as the third column makes this the squared length of N and lets the third coordinate
  // absorb any rounding that puts H off the plane.
  const float det2 = DetColumns(E1, E2, N);
  if (det2 == 0.0f) return false;
  const TVector3f HV = VectorSub3f(H, V1);
  const float u = DetColumns(HV, E2, N) / det2;
  const float v = DetColumns(E1, HV, N) / det2;
  // Written as a negated condition so that u or v that is not a number counts as a miss.
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f && u <= 1.0f - v)) return false;
  // Squared distances in (u, v) space, where the corners are (0,0), (1,0) and (0,1), not true
  // lengths. For u = 0.7, v = 0.2 they are 0.53, 0.13 and 1.13, so Corner becomes 2; ties stay at
  // 1.
  const float d1 = u * u + v * v;
  const float d2 = (1.0f - u) * (1.0f - u) + v * v;
  const float d3 = u * u + (1.0f - v) * (1.0f - v);
  Corner = 1;
  if (d2 < d1 && d2 < d3) Corner = 2;
  if (d3 < d1 && d3 < d2) Corner = 3;
  return true;
}
