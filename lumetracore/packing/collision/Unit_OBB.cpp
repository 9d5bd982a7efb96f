/*
 * Decides whether two oriented boxes overlap by looking for a direction on which their projections
 * are apart; the first one found ends the search. OBBOverlap projects both boxes afresh on each
 * axis, while OBBOverlapSquare reuses one table of dot products and needs both boxes to pass
 * OBBAxesSquare, which it does not check itself. Both try a cheap centre-and-reach estimate first
 * and leave results too close to call to OBBOverlapOnAxis, which projects the corners.
 */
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
  // Only a proven gap separates: NaN bounds fail both comparisons, and the boxes count as
  // overlapping.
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
  // The farthest corner takes each half edge with the sign that adds, hence the absolute values.
  // Sizes 2, 4, 6 on world axes along (0.6, 0.8, 0) give 0.5 * (1.2 + 3.2) = 2.2.
  p.Radius = 0.5f * (std::fabs(VectorDot3f(Box.Axis0, Direction)) * Box.Size[0] +
                     std::fabs(VectorDot3f(Box.Axis1, Direction)) * Box.Size[1] +
                     std::fabs(VectorDot3f(Box.Axis2, Direction)) * Box.Size[2]);
  // The terms are summed as absolutes because a centre's products can cancel to near zero while
  // their rounding error stays large.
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
  // Scales adding up to 100 give a slack of 0.01; gaps from -0.01 to 0.01, and NaN, fall through
  // to the corners.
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
      // For unit axes this length is the sine of their angle, so an Epsilon of 0.01 skips edges
      // within about 0.57 degrees. Skipping can only leave a pair reported as overlapping; it
      // never hides an overlap.
      if (VectorLength3f(c) <= Epsilon) continue;
      VectorNormalize3f(c);
      if (!OverlapOnAxisFast(A, B, c)) return false;
    }
  }
  return true;
}

// Scale in Matrix ends up in the axis lengths: doubling an edge of 3 leaves Size 3 on an axis of
// length 2. OBBCorner multiplies the two, so corners stay right, but the box no longer passes
// OBBAxesSquare.
TOBB OBBTransform(const TOBB& Box, const TMMatrix& Matrix) {
  TOBB r = Box;
  Matrix.TransformPoint(r.Centre[0], r.Centre[1], r.Centre[2]);
  Matrix.RotatePoint(r.Axis0[0], r.Axis0[1], r.Axis0[2]);
  Matrix.RotatePoint(r.Axis1[0], r.Axis1[1], r.Axis1[2]);
  Matrix.RotatePoint(r.Axis2[0], r.Axis2[1], r.Axis2[2]);
  return r;
}

bool OBBAxesSquare(const TOBB& Box) {
  const TVector3f* axes[3] = {&Box.Axis0, &Box.Axis1, &Box.Axis2};
  // Starting j at i checks each length and each pair once. The negated <= makes NaN fail.
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j)
      if (!(std::fabs(VectorDot3f(*axes[i], *axes[j]) - (i == j ? 1.0f : 0.0f)) <= 2e-6f)) return false;
  return true;
}

bool OBBOverlapSquare(const TOBB& A, const TOBB& B, float Epsilon) {
  LUM_ASSERT(Epsilon > 0.0f, "Unit_OBB");
  const TVector3f* axesA[3] = {&A.Axis0, &A.Axis1, &A.Axis2};
  const TVector3f* axesB[3] = {&B.Axis0, &B.Axis1, &B.Axis2};
  const TVector3f d = VectorSub3f(B.Centre, A.Centre);
  const float a[3] = {0.5f * A.Size[0], 0.5f * A.Size[1], 0.5f * A.Size[2]};
  const float b[3] = {0.5f * B.Size[0], 0.5f * B.Size[1], 0.5f * B.Size[2]};
  // Both forms round with the magnitudes of centres and sizes: a gap or an
  // overlap beyond this slack is decided here, a closer one by the corners.
  float scale = 0.0f;
  for (int k = 0; k < 3; ++k)
    scale += std::fabs(A.Centre[k]) + std::fabs(B.Centre[k]) + A.Size[k] + B.Size[k];
  const float slack = 2e-4f * scale;
  const auto decide = [&](float gap, const TVector3f& direction) {
    if (gap > slack) return false;
    if (gap < -slack) return true;
    return OBBOverlapOnAxis(A, B, direction);
  };
  float r[3][3], absR[3][3], t[3];
  for (int i = 0; i < 3; ++i) {
    // With A's axes square, t is the centre offset in A's frame and r holds B's axes there, so the
    // reaches and distances below need no further projections.
    t[i] = VectorDot3f(*axesA[i], d);
    for (int j = 0; j < 3; ++j) {
      r[i][j] = VectorDot3f(*axesA[i], *axesB[j]);
      absR[i][j] = std::fabs(r[i][j]);
    }
  }
  // Face axes in the order of OBBOverlap: A's i, then B's i.
  for (int i = 0; i < 3; ++i) {
    const float reachB = b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2];
    if (!decide(std::fabs(t[i]) - (a[i] + reachB), *axesA[i])) return false;
    const float reachA = a[0] * absR[0][i] + a[1] * absR[1][i] + a[2] * absR[2][i];
    const float distance = std::fabs(t[0] * r[0][i] + t[1] * r[1][i] + t[2] * r[2][i]);
    if (!decide(distance - (reachA + b[i]), *axesB[i])) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      TVector3f c = VectorCross3f(*axesA[i], *axesB[j]);
      const float length = VectorLength3f(c);
      if (length <= Epsilon) continue;
      if (length < 0.1f) {  // the short form would magnify its rounding
        VectorNormalize3f(c);
        if (!OverlapOnAxisFast(A, B, c)) return false;
        continue;
      }
      // Along the cross product A's edge i adds nothing, and edge i1 projects as much as axis i2
      // does on B's axis j; hence the swapped indices. For i = 1, i1 is 2 and i2 is 0.
      const float reachA = a[i1] * absR[i2][j] + a[i2] * absR[i1][j];
      const float reachB = b[j1] * absR[i][j2] + b[j2] * absR[i][j1];
      const float distance = std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]);
      // c is not normalised yet, so the raw gap is scaled by its length: at length 0.5 a raw 0.1
      // is a true 0.2, comparable with slack.
      const float gap = (distance - (reachA + reachB)) / length;
      if (gap > slack) return false;
      if (gap < -slack) continue;
      VectorNormalize3f(c);
      if (!OBBOverlapOnAxis(A, B, c)) return false;
    }
  }
  return true;
}
