/*
 * Measures distances between points, segments, lines, faces and boxes, and mostly reports the
 * closest points through reference arguments. The face queries for rays and segments first ask
 * whether the carrying line passes through the face, and only on a miss compare the face's edges
 * one by one. Point-to-face queries project onto the plane and fall back to the border in the same
 * way. Inputs are single precision; the projections and linear systems are worked in double. No
 * state is kept between calls.
 */
#include "Unit_Local.h"

#include <algorithm>

#include "Unit_Assert.h"

namespace {
constexpr const char* kModule = "Unit_Local";
// Start value for minimum searches: larger than any distance between single-precision points, so
// the first ordinary candidate replaces it, while a NaN candidate never does.
constexpr double kBig = 1.7e308;

double Distance3f(const TVector3f& A, const TVector3f& B) { return VectorLength3f(VectorSub3f(A, B)); }

TLocalizationTriangle FaceCorners(const TQGM_Face* Face) {
  const TQGM_FaceNodes N = QGM_GetFaceNodes(Face);
  return {QGM_NodePosition(N[0]), QGM_NodePosition(N[1]), QGM_NodePosition(N[2])};
}

// Distance from P to the segment [A, B] in double; a segment of length 0
// is its point A.
double PointSegmentDistance3d(const TVector3d& P, const TVector3d& A, const TVector3d& B, TVector3d& Closest) {
  const TVector3d U = VectorSub3d(B, A);
  const double UU = VectorDot3d(U, U);
  double t = UU > 0.0 ? VectorDot3d(VectorSub3d(P, A), U) / UU : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  // At t == 1 the end B is taken as it is, because A + (B - A) can round to a slightly different
  // point.
  Closest = t == 1.0 ? B : VectorAdd3d(A, VectorScaled3d(U, t));
  return VectorLength3d(VectorSub3d(P, Closest));
}

}  // namespace

// Tests the whole line, not one side of Origin, so a caller that cares must check the direction of
// Hit itself. The weights get a slack of 1e-4, which lets a line through a shared edge count for
// the face: W0 = 0.6 and W1 = 0.40005 still pass. Use Hit only when the result is true.
bool LocalizationLineHitsFace(const TQGM_Face* Face, const TVector3f& Origin, const TVector3f& Direction,
                              TVector3f& Hit) {
  double W0 = 0.0;
  double W1 = 0.0;
  if (!QGM_IntersectRayFace(Face, Origin, Direction, Hit, W0, W1)) return false;
  return W0 >= -1e-4 && W1 >= -1e-4 && W0 + W1 <= 1.0001;
}

// U is normalized, so t is a length along the segment and is clamped to 0..L. With A = (0,0,0), B
// = (4,0,0) and P = (6,3,0), t = 6 becomes 4, Closest is B and the distance is about 3.61.
double TLocalization::PointSegmentDistance(const TVector3f& P, const TVector3f& A, const TVector3f& B,
                                           TVector3f& Closest) {
  TVector3f U = VectorSub3f(B, A);
  const float L = VectorLength3f(U);
  VectorNormalize3f(U);
  float t = VectorDot3f(VectorSub3f(P, A), U);
  if (t < 0.0f) t = 0.0f;
  if (t > L) t = L;
  Closest = VectorAdd3f(A, VectorScaled3f(U, t));
  return Distance3f(P, Closest);
}

// Segment and both of its end pointers are dereferenced untested, so they must be set.
double TLocalization::PointSegmentRecordDistance(const TVector3f& P, const TLocalizationSegment* Segment,
                                                 TVector3f& Closest) {
  return PointSegmentDistance(P, *Segment->A, *Segment->B, Closest);
}

// For corners (0,0,0), (4,0,0), (0,4,0) and P = (1,1,5), s = t = 0.25, the foot is (1,1,0) and the
// distance 5. For P = (4,4,0), s + t = 2, so the edges decide: (2,2,0) at about 2.83.
double TLocalization::PointTriangleDistance(const TVector3f& P, const TLocalizationTriangle& T, TVector3f& Closest) {
  const TVector3d A = Vector3dFrom3f(T[0]);
  const TVector3d E1 = VectorSub3d(Vector3dFrom3f(T[1]), A);
  const TVector3d E2 = VectorSub3d(Vector3dFrom3f(T[2]), A);
  const TVector3d W = VectorSub3d(Vector3dFrom3f(P), A);
  const TVector3d N = VectorCross3d(E1, E2);
  const double NN = VectorDot3d(N, N);
  // NN is zero when the corners span no area; the divisions below need this guard.
  if (NN > 0.0) {
    // Barycentric weights of the foot of P on the plane.
    const double s = VectorDot3d(VectorCross3d(W, E2), N) / NN;
    const double t = VectorDot3d(VectorCross3d(E1, W), N) / NN;
    if (s >= 0.0 && t >= 0.0 && s + t <= 1.0) {
      const TVector3d Foot = VectorAdd3d(A, VectorAdd3d(VectorScaled3d(E1, s), VectorScaled3d(E2, t)));
      Closest = Vector3fFrom3d(Foot);
      // Measured to the foot in double, before its rounding into Closest, so it can differ
      // slightly from the distance to Closest.
      return VectorLength3d(VectorSub3d(Vector3dFrom3f(P), Foot));
    }
  }
  // The foot lies outside (or the corners are collinear): the nearest
  // point is on the border, the nearest of the three edges (earliest on
  // ties).
  double Best = kBig;
  const std::array<std::array<std::int32_t, 2>, 3> Edges = {{{0, 1}, {1, 2}, {2, 0}}};
  for (std::size_t k = 0; k < Edges.size(); ++k) {
    TVector3d C{};
    const double D = PointSegmentDistance3d(Vector3dFrom3f(P), Vector3dFrom3f(T[Edges[k][0]]),
                                            Vector3dFrom3f(T[Edges[k][1]]), C);
    // The first edge is stored unconditionally, so Closest is set even if D is NaN.
    if (k == 0 || D < Best) {
      Best = D;
      Closest = Vector3fFrom3d(C);
    }
  }
  return Best;
}

double TLocalization::PointFaceDistance(const TVector3f& P, const TQGM_Face* Face, TVector3f& Closest) {
  LUM_ASSERT(Face != nullptr, kModule);
  return PointTriangleDistance(P, FaceCorners(Face), Closest);
}

// Finds the point of segment AB nearest to an endless line by solving A + x0*E + x2*C = Origin +
// x1*Direction, with C perpendicular to both. Direction must have length 1, since the returned
// cross product scales with it. A remains the answer for a very short or nearly parallel segment,
// an unsolved system, or x0 below 0.
double SegmentLineClosestPoint3d(TVector3d& Closest, const TVector3d& Origin, const TVector3d& Direction,
                                 const TVector3d& A, const TVector3d& B) {
  const TVector3d E = VectorSub3d(B, A);
  Closest = A;
  if (VectorLength3d(E) > 1e-4) {
    TVector3d U = E;
    VectorNormalize3d(U);
    TVector3d C = VectorCross3d(U, Direction);
    // For unit vectors this is the squared sine of the angle, so lines within about 0.57 degrees
    // count as parallel.
    if (VectorSquaredLength3d(C) >= 1e-4) {
      VectorNormalize3d(C);
      const std::array<TVector3d, 3> Columns = {E, VectorScaled3d(Direction, -1.0), C};
      TVector3d X{};
      if (SolveLinear3x3d(Columns, VectorSub3d(Origin, A), X) != 0.0) {
        // E is not normalized, so X[0] is a fraction of the segment: above 1 lies past B.
        if (X[0] > 1.0) {
          Closest = B;
        } else if (X[0] >= 0.0) {
          Closest = VectorAdd3d(A, VectorScaled3d(E, X[0]));
        }
      }
    }
  }
  return VectorLength3d(VectorCross3d(Direction, VectorSub3d(Closest, Origin)));
}

// The result has two meanings: on a hit it is the distance from Origin to the hit point, on a miss
// the gap between the line and the nearest edge. Direction must have length 1 for the second.
double TLocalization::RayFaceDistance(const TVector3f& Origin, const TVector3f& Direction, const TQGM_Face* Face,
                                      TVector3f& Closest) {
  if (LocalizationLineHitsFace(Face, Origin, Direction, Closest)) return Distance3f(Closest, Origin);
  const TVector3d O = Vector3dFrom3f(Origin);
  const TVector3d D = Vector3dFrom3f(Direction);
  double Best = 0.0;
  for (std::int32_t k = 0; k < 3; ++k) {
    const TQGM_Edge* E = QGM_GetFaceEdge(Face, k);
    TVector3d C{};
    const double Dist =
        SegmentLineClosestPoint3d(C, O, D, Vector3dFrom3f(QGM_NodePosition(E->node0)),
                                  Vector3dFrom3f(QGM_NodePosition(E->node1)));
    if (k == 0 || Dist < Best) {
      Best = Dist;
      Closest = Vector3fFrom3d(C);
    }
  }
  return Best;
}

// A hit of the carrying line is placed by t, its signed fraction of AB. For A = (0,0,0), B =
// (0,0,2) and a hit at z = 5, t = 2.5, so B is the nearest point of the segment and only its
// distance to the face is needed.
double TLocalization::SegmentFaceDistance(const TVector3f& A, const TVector3f& B, const TQGM_Face* Face,
                                          TVector3f& SegmentPoint, TVector3f& FacePoint) {
  const TVector3f AB = VectorSub3f(B, A);
  const float L = VectorLength3f(AB);
  TVector3f U = AB;
  VectorNormalize3f(U);
  if (LocalizationLineHitsFace(Face, A, U, FacePoint)) {
    const TVector3f AF = VectorSub3f(FacePoint, A);
    float t = VectorLength3f(AF) / L;
    // The length ratio has no sign; a hit behind A is made negative here.
    if (VectorDot3f(AF, AB) < 0.0f) t = -t;
    if (t >= -1e-4f && static_cast<double>(t) <= 1.0001) {
      SegmentPoint = FacePoint;
      return 0.0;
    }
    if (t < 0.0f) {
      SegmentPoint = A;
      return PointFaceDistance(A, Face, FacePoint);
    }
    if (static_cast<double>(t) > 1.0001) {
      SegmentPoint = B;
      return PointFaceDistance(B, Face, FacePoint);
    }
    // t is not a number (a segment of length 0): measured as a miss below.
  }
  double Best = kBig;
  for (std::int32_t k = 0; k < 3; ++k) {
    const TQGM_Edge* E = QGM_GetFaceEdge(Face, k);
    TVector3f S;
    TVector3f F;
    const double D = SegmentSegmentDistance(A, B, QGM_NodePosition(E->node0), QGM_NodePosition(E->node1), S, F);
    if (D < Best) {
      Best = D;
      SegmentPoint = S;
      FacePoint = F;
    }
  }
  // Edge pairs alone are not enough: a segment hovering parallel over the inside of the face is
  // nearest to it at its ends, not at the border.
  for (const TVector3f* End : {&A, &B}) {
    TVector3f F;
    const double D = PointFaceDistance(*End, Face, F);
    if (D < Best) {
      Best = D;
      SegmentPoint = *End;
      FacePoint = F;
    }
  }
  return Best;
}

// Skew segments are solved as A + w*E1 + z*N = C + u*E2. If both w and u lie in 0..1 the pair is
// inside both segments; otherwise the nearest pair includes an end, so the four ends are tried. P1
// belongs to AB, P2 to CD.
double TLocalization::SegmentSegmentDistance(const TVector3f& A, const TVector3f& B, const TVector3f& C,
                                             const TVector3f& D, TVector3f& P1, TVector3f& P2) {
  const TVector3f E1 = VectorSub3f(B, A);
  const TVector3f E2 = VectorSub3f(D, C);
  TVector3f N = VectorCross3f(E1, E2);
  if (static_cast<double>(VectorSquaredLength3f(N)) >= 1e-4) {
    VectorNormalize3f(N);
    const std::array<TVector3d, 3> Columns = {Vector3dFrom3f(E1), VectorScaled3d(Vector3dFrom3f(E2), -1.0),
                                              Vector3dFrom3f(N)};
    // The start values lie outside 0..1, so if the solver leaves X untouched the ends are tried.
    TVector3d X = {-1.0, -1.0, 0.0};
    SolveLinear3x3d(Columns, Vector3dFrom3f(VectorSub3f(C, A)), X);
    const double w = X[0];
    const double u = X[1];
    if (w >= 0.0 && w <= 1.0 && u >= 0.0 && u <= 1.0) {
      P1 = VectorAdd3f(A, VectorScaled3f(E1, static_cast<float>(w)));
      P2 = VectorAdd3f(C, VectorScaled3f(E2, static_cast<float>(u)));
    } else {
      // Candidates in this order; each distance rounded to single, a strictly
      // smaller one replaces (A and C stand when every distance is NaN).
      double Best = kBig;
      P1 = A;
      P2 = C;
      // QOnFirst tells which segment Q belongs to, which keeps P1 and P2 from being swapped.
      auto Try = [&](const TVector3f& Q, const TVector3f& S0, const TVector3f& S1, bool QOnFirst) {
        TVector3f Closest;
        const double Dist = static_cast<float>(PointSegmentDistance(Q, S0, S1, Closest));
        if (Dist < Best) {
          Best = Dist;
          P1 = QOnFirst ? Q : Closest;
          P2 = QOnFirst ? Closest : Q;
        }
      };
      Try(A, C, D, true);
      Try(B, C, D, true);
      Try(C, A, B, false);
      Try(D, A, B, false);
    }
  } else {
    const float L1 = VectorLength3f(E1);
    const float L2 = VectorLength3f(E2);
    TVector3f C2 = C;
    // C2 is the end of CD that comes first along E1. For A = (0,0,0), B = (2,0,0), C = (8,1,0), D
    // = (5,1,0) it is D; Dc = 5 is cut to L1 = 2, giving P1 = B and a distance of about 3.16.
    if (VectorDot3f(E1, E2) < 0.0f) C2 = D;
    TVector3f U = E1;
    VectorNormalize3f(U);
    const float Dc = VectorDot3f(VectorSub3f(C2, A), U);
    if (VectorDot3f(A, U) < VectorDot3f(C2, U)) {
      P2 = C2;
      P1 = VectorAdd3f(A, VectorScaled3f(U, std::min(L1, Dc)));
    } else {
      P1 = A;
      P2 = VectorAdd3f(C2, VectorScaled3f(U, std::min(L2, VectorDot3f(VectorSub3f(A, C2), U))));
    }
  }
  return Distance3f(P1, P2);
}

// Both directions are normalized first, so X[0] and X[1] are lengths along the lines and the
// inputs need not be unit vectors. Nearly parallel lines have no unique pair: P1 is kept and
// projected onto the second line. P1 = (0,0,0), D1 = (1,0,0), P2 = (3,4,0) gives Q2 = (0,4,0),
// distance 4.
double TLocalization::LineLineClosestPoints(const TVector3f& P1, const TVector3f& D1, const TVector3f& P2,
                                            const TVector3f& D2, TVector3f& Q1, TVector3f& Q2) {
  TVector3f U1 = D1;
  TVector3f U2 = D2;
  VectorNormalize3f(U1);
  VectorNormalize3f(U2);
  TVector3f N = VectorCross3f(U1, U2);
  if (static_cast<double>(VectorSquaredLength3f(N)) >= 1e-4) {
    VectorNormalize3f(N);
    const std::array<TVector3d, 3> Columns = {Vector3dFrom3f(U1), VectorScaled3d(Vector3dFrom3f(U2), -1.0),
                                              Vector3dFrom3f(N)};
    TVector3d X{};
    SolveLinear3x3d(Columns, Vector3dFrom3f(VectorSub3f(P2, P1)), X);
    Q1 = VectorAdd3f(P1, VectorScaled3f(U1, static_cast<float>(X[0])));
    Q2 = VectorAdd3f(P2, VectorScaled3f(U2, static_cast<float>(X[1])));
  } else {
    Q1 = P1;
    Q2 = VectorSub3f(P2, VectorScaled3f(U1, VectorDot3f(VectorSub3f(P2, P1), U1)));
  }
  return Distance3f(Q1, Q2);
}

// A line that misses the box reaches its smallest distance on one of the twelve edges, so
// comparing those is enough.
double TLocalization::LineOutboxDistance(const TVector3f& P, const TVector3f& Direction, const TOutbox& Box) {
  if (LineIntersectsOutbox(Box, P, Direction)) return 0.0;
  // The edge distance takes the line as two points, so Direction must not be zero.
  const TVector3f L2 = VectorAdd3f(P, Direction);
  const float Lo[3] = {Box.Lower[0], Box.Lower[1], Box.Lower[2]};
  const float Hi[3] = {Box.Upper[0], Box.Upper[1], Box.Upper[2]};
  double Best = kBig;
  // Edges parallel to z, then y, then x.
  for (std::int32_t Axis = 2; Axis >= 0; --Axis) {
    const std::int32_t U = (Axis + 1) % 3;
    const std::int32_t V = (Axis + 2) % 3;
    for (std::int32_t k = 0; k < 4; ++k) {
      TVector3f S1;
      // The two bits of k pick the edge's place on the other axes: for Axis = 2 and k = 1 it
      // stands at upper x and lower y, running along z.
      S1[U] = (k & 1) != 0 ? Hi[U] : Lo[U];
      S1[V] = (k & 2) != 0 ? Hi[V] : Lo[V];
      S1[Axis] = Lo[Axis];
      TVector3f S2 = S1;
      S2[Axis] = Hi[Axis];
      TVector3f CL;
      TVector3f CS;
      const double D = SegmentLineDistance3f(S1, S2, P, L2, CL, CS);
      if (D < Best) Best = D;
    }
  }
  return Best;
}
