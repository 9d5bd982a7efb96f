#include "Unit_OBB.h"

#include <cmath>

#include "Unit_Assert.h"

namespace {

constexpr float kCornerSigns[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                                      {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                                      {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};

const TVector3f& AxisOf(const TOBB& Box, int i) { return i == 0 ? Box.Axis0 : (i == 1 ? Box.Axis1 : Box.Axis2); }

}  // namespace

TVector3f OBBCorner(const TOBB& Box, float A, float B, float C) {
  TVector3f p = Box.Centre;
  VectorAddTo3f(p, VectorScaled3f(Box.Axis0, A * Box.Size[0]));
  VectorAddTo3f(p, VectorScaled3f(Box.Axis1, B * Box.Size[1]));
  VectorAddTo3f(p, VectorScaled3f(Box.Axis2, C * Box.Size[2]));
  return p;
}

void OBBProjectionInterval(const TOBB& Box, const TVector3f& Direction, float& Least, float& Greatest) {
  for (int k = 0; k < 8; ++k) {
    const float d =
        VectorDot3f(OBBCorner(Box, kCornerSigns[k][0], kCornerSigns[k][1], kCornerSigns[k][2]), Direction);
    if (k == 0 || d < Least) Least = d;
    if (k == 0 || d > Greatest) Greatest = d;
  }
}

bool OBBOverlapOnAxis(const TOBB& A, const TOBB& B, const TVector3f& Direction) {
  float leastA = 0.0f, greatestA = 0.0f, leastB = 0.0f, greatestB = 0.0f;
  OBBProjectionInterval(A, Direction, leastA, greatestA);
  OBBProjectionInterval(B, Direction, leastB, greatestB);
  return !(leastA > greatestB || greatestA < leastB);
}

namespace {

// The projection of a box on a direction as centre and half width: a few
// products instead of eight corners.
struct TProjection {
  float Centre;
  float Radius;
  float Scale;  // magnitude the rounding of either form grows with
};

TProjection ProjectionOf(const TOBB& Box, const TVector3f& Direction) {
  TProjection p;
  p.Centre = VectorDot3f(Box.Centre, Direction);
  p.Radius = 0.5f * (std::fabs(VectorDot3f(Box.Axis0, Direction)) * Box.Size[0] +
                     std::fabs(VectorDot3f(Box.Axis1, Direction)) * Box.Size[1] +
                     std::fabs(VectorDot3f(Box.Axis2, Direction)) * Box.Size[2]);
  p.Scale = std::fabs(Box.Centre[0] * Direction[0]) + std::fabs(Box.Centre[1] * Direction[1]) +
            std::fabs(Box.Centre[2] * Direction[2]) + Box.Size[0] + Box.Size[1] + Box.Size[2];
  return p;
}

// Same verdict as OBBOverlapOnAxis: the short form decides when the gap or
// overlap is well beyond what rounding of either form can move; near a
// touch the corners decide.
bool OverlapOnAxisFast(const TOBB& A, const TOBB& B, const TVector3f& Direction) {
  const TProjection a = ProjectionOf(A, Direction), b = ProjectionOf(B, Direction);
  const float gap = std::fabs(a.Centre - b.Centre) - (a.Radius + b.Radius);
  const float slack = 1e-4f * (a.Scale + b.Scale);
  if (gap > slack) return false;
  if (gap < -slack) return true;
  return OBBOverlapOnAxis(A, B, Direction);
}

}  // namespace

bool OBBOverlap(const TOBB& A, const TOBB& B, float Epsilon) {
  LUM_ASSERT(Epsilon > 0.0f, "Unit_OBB");
  for (int i = 0; i < 3; ++i) {
    if (!OverlapOnAxisFast(A, B, AxisOf(A, i))) return false;
    if (!OverlapOnAxisFast(A, B, AxisOf(B, i))) return false;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      TVector3f c = VectorCross3f(AxisOf(A, i), AxisOf(B, j));
      if (VectorLength3f(c) <= Epsilon) continue;
      VectorNormalize3f(c);
      if (!OverlapOnAxisFast(A, B, c)) return false;
    }
  }
  return true;
}

TOBB OBBTransform(const TOBB& Box, const TMMatrix& Matrix) {
  TOBB r = Box;
  Matrix.TransformPoint(r.Centre[0], r.Centre[1], r.Centre[2]);
  Matrix.RotatePoint(r.Axis0[0], r.Axis0[1], r.Axis0[2]);
  Matrix.RotatePoint(r.Axis1[0], r.Axis1[1], r.Axis1[2]);
  Matrix.RotatePoint(r.Axis2[0], r.Axis2[1], r.Axis2[2]);
  return r;
}
