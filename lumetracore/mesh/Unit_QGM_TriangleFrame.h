// Triangle frames: conversions between points of a triangle and barycentric
// positions (u, v), where (u, v) means P0 + u (P1 - P0) + v (P2 - P0), that
// is weight 1 - u - v on P0, u on P1 and v on P2.
//
// TQGM_TriangleFrame keeps the corners, the matrix M whose columns are
// P1 - P0 and P2 - P0 (row by row: (P1 - P0).x, (P2 - P0).x, (P1 - P0).y,
// (P2 - P0).y) and its inverse. A degenerate triangle (determinant exactly
// 0) gets the identity as inverse, so its positions are Q - P0; nothing
// raises. QGM_GetBarycentricInTriangle3D projects a 3D triangle onto the
// coordinate plane that drops the axis d of its largest absolute normal
// component (the first of equal ones, x, y, z) and uses the axes
// (d + 1) mod 3 and (d + 2) mod 3 in this order.
// Cost: O(1), no allocation. Threads: stateless, safe from any thread.
#pragma once

#include "Unit_GeometryFunctions2D.h"
#include "Unit_QGM_MeshInformation.h"

struct TQGM_TriangleFrame {
  TGF2DPoint P0, P1, P2;
  TMatrix2f M;
  TMatrix2f Inverse;
};

void QGM_TriangleFrameInit(TQGM_TriangleFrame& Frame, const TGF2DPoint& P0, const TGF2DPoint& P1,
                           const TGF2DPoint& P2);
// P0 + M (u, v).
TGF2DPoint QGM_TriangleFramePointAt(const TQGM_TriangleFrame& Frame, const TQGM_BarycentricPosition& Position);
// inverse(M) (Q - P0) in single precision.
TQGM_BarycentricPosition QGM_TriangleFrameGetBarycentric(const TQGM_TriangleFrame& Frame, const TGF2DPoint& Q);
// The same for a point in doubles, computed in double.
TGF2DPointDouble QGM_TriangleFrameGetBarycentricDouble(const TQGM_TriangleFrame& Frame, const TGF2DPointDouble& Q);
// The position of Q in the triangle P1, P2, P3 by projection on a coordinate plane.
TQGM_BarycentricPosition QGM_GetBarycentricInTriangle3D(const TVector3f& P1, const TVector3f& P2,
                                                        const TVector3f& P3, const TVector3f& Q);
