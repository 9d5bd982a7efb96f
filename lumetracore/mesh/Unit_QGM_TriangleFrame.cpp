/*
 * Converts between points and (u, v) with a matrix of the two edges leaving P0 and its inverse.
 * QGM_TriangleFrameInit must run first, and again after a corner changes, since the other
 * functions use the stored matrices. The 3D case drops one axis and then takes the same path.
 */
#include "Unit_QGM_TriangleFrame.h"

#include <cmath>

void QGM_TriangleFrameInit(TQGM_TriangleFrame& Frame, const TGF2DPoint& P0, const TGF2DPoint& P1,
                           const TGF2DPoint& P2) {
  Frame.P0 = P0;
  Frame.P1 = P1;
  Frame.P2 = P2;
  const TGF2DPoint A = Point2DSub(P1, P0);
  const TGF2DPoint B = Point2DSub(P2, P0);
  // Corners (1,1), (3,1), (1,5) give M = {2, 0, 0, 4}; position (0.5, 0.25) then maps to (1,1) +
  // (1,1) = (2,2).
  Frame.M = {A[0], B[0], A[1], B[1]};
  InvertMatrix2x2(Frame.Inverse, Frame.M, false);
}

TGF2DPoint QGM_TriangleFramePointAt(const TQGM_TriangleFrame& Frame, const TQGM_BarycentricPosition& Position) {
  return Point2DAdd(Frame.P0, MulMatrix2x2Point(Frame.M, {Position.u, Position.v}));
}

TQGM_BarycentricPosition QGM_TriangleFrameGetBarycentric(const TQGM_TriangleFrame& Frame, const TGF2DPoint& Q) {
  const TGF2DPoint R = MulMatrix2x2Point(Frame.Inverse, Point2DSub(Q, Frame.P0));
  return {R[0], R[1]};
}

TGF2DPointDouble QGM_TriangleFrameGetBarycentricDouble(const TQGM_TriangleFrame& Frame, const TGF2DPointDouble& Q) {
  // Widened before subtracting, so the digits of Q beyond single precision survive; the inverse
  // itself remains single.
  const double dx = Q[0] - static_cast<double>(Frame.P0[0]);
  const double dy = Q[1] - static_cast<double>(Frame.P0[1]);
  const TMatrix2f& I = Frame.Inverse;
  return {static_cast<double>(I[0]) * dx + static_cast<double>(I[1]) * dy,
          static_cast<double>(I[2]) * dx + static_cast<double>(I[3]) * dy};
}

TQGM_BarycentricPosition QGM_GetBarycentricInTriangle3D(const TVector3f& P1, const TVector3f& P2,
                                                        const TVector3f& P3, const TVector3f& Q) {
  const TVector3f N = TriangleNormal3f(P1, P2, P3);
  std::size_t D = 0;
  for (std::size_t k = 1; k < 3; ++k) {
    // Dropping the largest normal component keeps the projected triangle's area as large as
    // possible, so an upright triangle does not collapse to a line. For a normal of (0, 0, 5), D
    // is 2 and the x and y axes remain.
    if (std::fabs(N[k]) > std::fabs(N[D])) D = k;
  }
  const std::size_t A = (D + 1) % 3;
  const std::size_t B = (D + 2) % 3;
  TQGM_TriangleFrame Frame;
  QGM_TriangleFrameInit(Frame, {P1[A], P1[B]}, {P2[A], P2[B]}, {P3[A], P3[B]});
  return QGM_TriangleFrameGetBarycentric(Frame, {Q[A], Q[B]});
}
