// Helpers of the 3MF writer's load cases.
//
// TransformFaceLocalVector: a vector given in a face's own frame (e1 = P1 -
// P0, e2 = P2 - P0, n = e1 x e2, normalised when longer than 1e-4) in mesh
// coordinates: x e1 + y e2 + z n (ToGlobal), or the inverse map (a singular
// frame raises "Singular matrix"). The corners are taken in traversal order
// and, when Matrix is given, transformed by it first. e1 and e2 are not
// normalised: a face-local vector scales with the face's edges.
// Face required (assertion).
//
// SnapToLoadGrid: Value / 0.001f rounded to the nearest integer (ties to
// even), times 0.001f in single precision.
#pragma once

#include "Unit_Matrix.h"
#include "Unit_QGM_Mesh.h"

struct TLoadVector {
  double x, y, z;
};

TLoadVector TransformFaceLocalVector(const TQGM_Face* Face, const TLoadVector& Vector, bool ToGlobal,
                                     const TMMatrix* Matrix);
float SnapToLoadGrid(double Value);
