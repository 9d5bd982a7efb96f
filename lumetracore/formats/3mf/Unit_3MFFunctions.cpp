/*
 * Converts load vectors between a face's own frame and mesh coordinates, and rounds load values to
 * a fixed grid.
 */
#include "Unit_3MFFunctions.h"

#include <cmath>

#include "Unit_Assert.h"
#include "Unit_GeometryFunctions.h"

TLoadVector TransformFaceLocalVector(const TQGM_Face* Face, const TLoadVector& Vector, bool ToGlobal,
                                     const TMMatrix* Matrix) {
  LUM_ASSERT(Face != nullptr, "Unit_3MFFunctions");
  const TQGM_FaceNodes nodes = QGM_GetFaceNodes(Face);
  TVector3d p[3];
  for (int k = 0; k < 3; ++k) {
    TVector3f v = QGM_NodePosition(nodes[k]);
    // The corners are transformed before the edges are formed, so a translation cancels out and
    // the normal belongs to the transformed face.
    if (Matrix != nullptr) Matrix->TransformVector3f(v);
    p[k] = Vector3dFrom3f(v);
  }
  const TVector3d e1{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const TVector3d e2{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  TVector3d n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  VectorNormalize3d(n);
  // Row-major, columns e1, e2, n.
  TMatrix4d m{e1[0], e2[0], n[0], 0, e1[1], e2[1], n[1], 0, e1[2], e2[2], n[2], 0, 0, 0, 0, 1};
  // As built, m maps face coordinates to mesh coordinates. For corners (0,0,0), (2,0,0), (0,3,0)
  // the columns are (2,0,0), (0,3,0), (0,0,1), so the local vector (1,1,1) becomes (2,3,1). The
  // other direction needs the inverse.
  if (!ToGlobal) {
    TMatrix4d inverse{};
    MatrixInvert4d(inverse, m);
    m = inverse;
  }
  const double v[3] = {Vector.x, Vector.y, Vector.z};
  double r[3];
  for (int row = 0; row < 3; ++row) r[row] = m[row * 4] * v[0] + m[row * 4 + 1] * v[1] + m[row * 4 + 2] * v[2];
  return {r[0], r[1], r[2]};
}

// For example, 0.0123456 is 12.3456 steps, which rounds to 12 and gives 0.012.
float SnapToLoadGrid(double Value) {
  constexpr float kGrid = 0.001f;
  const double steps = std::nearbyint(Value / static_cast<double>(kGrid));
  return static_cast<float>(steps) * kGrid;
}
