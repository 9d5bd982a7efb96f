/*
 * Implements the larger vector, matrix and linear-solve routines on top of the header's inline
 * arithmetic. Projective transforms go through the matrix-vector products, and the frame builder
 * relies on the robust normalisation. Nothing is kept between calls. Normalisation, inversion and
 * the solves test for short vectors or a zero determinant before dividing, while the projective
 * transforms divide by w as it comes.
 */
#include "Unit_GeometryFunctions.h"

#include <cmath>
#include <string>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

#define GEOMETRY_CHECK(cond) LUM_ASSERT(cond, "Unit_GeometryFunctions")

void VectorNormalizedRobust3f(const TVector3f& V, TVector3f& R) {
  const float L = VectorLength3f(V);
  if (static_cast<double>(L) > 1.2e-19) {
    R = VectorScaled3f(V, 1.0f / L);
    return;
  }
  // Squares of tiny components underflow, so L may be 0 for a nonzero vector; the sum of absolute
  // values then serves as scale. For (3e-30, 4e-30, 0), s = 7e-30 gives about (0.43, 0.57, 0),
  // which the second normalisation turns into (0.6, 0.8, 0).
  const float s = L == 0.0f ? std::fabs(V[0]) + std::fabs(V[1]) + std::fabs(V[2]) : L;
  if (s > 0.0f) {
    R = VectorScaled3f(V, 1.0f / s);
    VectorNormalize3f(R);
  }
}

void VectorNormalizeRobust3f(TVector3f& V) {
  TVector3f R = V;
  VectorNormalizedRobust3f(V, R);
  V = R;
}

float VectorCosAngle3f(const TVector3f& A, const TVector3f& B) {
  const float la = VectorLength3f(A);
  const float lb = VectorLength3f(B);
  if (static_cast<double>(la) > 1e-4 && static_cast<double>(lb) > 1e-4) return VectorDot3f(A, B) / (la * lb);
  return 0.0f;
}

double SafeArcCos(double x) {
  // Rounding can push a cosine slightly past 1 or -1, where std::acos would return NaN.
  if (x >= 1.0) return 0.0;
  if (x <= -1.0) return M_PI;
  return std::acos(x);
}

TVector3f TriangleNormal3f(const TVector3f& P1, const TVector3f& P2, const TVector3f& P3) {
  TVector3f N = VectorCross3f(VectorSub3f(P2, P1), VectorSub3f(P3, P1));
  VectorNormalize3f(N);
  return N;
}

bool PointInPolygon2f(std::span<const float> Xs, std::span<const float> Ys, float X, float Y) {
  if (Xs.size() != Ys.size() || Xs.empty()) return false;
  bool result = false;
  std::size_t j = Xs.size() - 1;
  for (std::size_t i = 0; i < Xs.size(); ++i) {
    // The half-open ranges skip horizontal edges, so the division below never sees equal Y values.
    // In the unit square, (0.5, 0.5) has only the edge at x = 1 to its right: one toggle, hence
    // inside.
    if ((Ys[i] <= Y && Y < Ys[j]) || (Ys[j] <= Y && Y < Ys[i])) {
      const float xc = (Y - Ys[i]) * (Xs[j] - Xs[i]) / (Ys[j] - Ys[i]) + Xs[i];
      if (xc > X) result = !result;
    }
    j = i;
  }
  return result;
}

TVector4f MatrixMulVector4f(const TMatrix4f& M, const TVector4f& V) {
  TVector4f R;
  for (int i = 0; i < 4; ++i) R[i] = M[4 * i] * V[0] + M[4 * i + 1] * V[1] + M[4 * i + 2] * V[2] + M[4 * i + 3] * V[3];
  return R;
}

TVector4d MatrixMulVector4d(const TMatrix4d& M, const TVector4d& V) {
  TVector4d R;
  for (int i = 0; i < 4; ++i) R[i] = M[4 * i] * V[0] + M[4 * i + 1] * V[1] + M[4 * i + 2] * V[2] + M[4 * i + 3] * V[3];
  return R;
}

TVector4d MatrixTransposedMulVector4d(const TMatrix4d& M, const TVector4d& V) {
  TVector4d R;
  for (int i = 0; i < 4; ++i) R[i] = M[i] * V[0] + M[4 + i] * V[1] + M[8 + i] * V[2] + M[12 + i] * V[3];
  return R;
}

TVector3f MatrixTransformProjective4f(const TMatrix4f& M, const TVector4f& V) {
  const TVector4f W = MatrixMulVector4f(M, V);
  return {W[0] / W[3], W[1] / W[3], W[2] / W[3]};
}

TVector3d MatrixTransformProjective4d(const TMatrix4d& M, const TVector4d& V) {
  const TVector4d W = MatrixMulVector4d(M, V);
  return {W[0] / W[3], W[1] / W[3], W[2] / W[3]};
}

TVector3d MatrixTransformPoint4d(const TMatrix4d& M, const TVector3d& P) {
  return MatrixTransformProjective4d(M, {P[0], P[1], P[2], 1.0});
}

TVector3f MatrixTransposedTransformPoint3f(const TMatrix4d& M, const TVector3f& P) {
  const TVector4d W = MatrixTransposedMulVector4d(M, {P[0], P[1], P[2], 1.0});
  return {static_cast<float>(W[0]), static_cast<float>(W[1]), static_cast<float>(W[2])};
}

double MatrixInvert4d(TMatrix4d& R, const TMatrix4d& M) {
  const double* m = M.data();
  double c0[4];
  for (int i = 0; i < 4; ++i) c0[i] = geometry_detail::Cofactor4(m, i, 0);
  const double det = m[0] * c0[0] + m[4] * c0[1] + m[8] * c0[2] + m[12] * c0[3];
  if (det == 0.0) throw EGeneralException("Singular matrix");
  const double inv = 1.0 / det;
  // The inverse is the transposed cofactor matrix over det, hence the swapped indices j, i.
  // Building it in a local lets R and M be the same matrix, because m still points into M during
  // the loop.
  TMatrix4d out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = (i == 0 ? c0[j] : geometry_detail::Cofactor4(m, j, i)) * inv;
  R = out;
  return det;
}

void RotationMatrix4f(TMatrix4f& R, const TVector3f& Axis, float Angle) {
  const float s = static_cast<float>(std::sin(static_cast<double>(Angle)));
  const float c = static_cast<float>(std::cos(static_cast<double>(Angle)));
  const float L = VectorLength3f(Axis);
  GEOMETRY_CHECK(L > 0.0f);
  const float x = Axis[0] / L, y = Axis[1] / L, z = Axis[2] / L;
  const float t = 1.0f - c;
  R.fill(0.0f);
  R[0] = t * x * x + c;
  // With axis (0, 0, 1) and 90 degrees, R[1] = -1 and R[4] = 1, so M·(1, 0, 0) gives about (0, 1,
  // 0).
  R[1] = t * x * y - z * s;
  R[2] = t * x * z + y * s;
  R[4] = t * x * y + z * s;
  R[5] = t * y * y + c;
  R[6] = t * y * z - x * s;
  R[8] = t * x * z - y * s;
  R[9] = t * y * z + x * s;
  R[10] = t * z * z + c;
  R[15] = 1.0f;
}

void RotationMatrix4d(TMatrix4d& R, const TVector3d& Axis, double Angle) {
  const double s = std::sin(Angle);
  const double c = std::cos(Angle);
  const double L = VectorLength3d(Axis);
  GEOMETRY_CHECK(L > 0.0);
  const double x = Axis[0] / L, y = Axis[1] / L, z = Axis[2] / L;
  const double t = 1.0 - c;
  R.fill(0.0);
  R[0] = t * x * x + c;
  // The sine terms have the opposite sign to RotationMatrix4f, so apply this matrix through the
  // transposed product; MatrixMulVector4d would turn the other way.
  R[1] = t * x * y + z * s;
  R[2] = t * x * z - y * s;
  R[4] = t * x * y - z * s;
  R[5] = t * y * y + c;
  R[6] = t * y * z + x * s;
  R[8] = t * x * z + y * s;
  R[9] = t * y * z - x * s;
  R[10] = t * z * z + c;
  R[15] = 1.0;
}

void RotationMatrix4dFrom3f(TMatrix4d& R, const TVector3f& Axis, double Angle) {
  RotationMatrix4d(R, Vector3dFrom3f(Axis), Angle);
}

void MatrixFromDirection4d(TMatrix4d& M, const TVector3f& Dir, const TVector3f& Origin, double Scale) {
  M.fill(0.0);
  // Identity axes go in first so that each early return leaves a complete matrix with Origin set;
  // Scale is not applied in that case.
  M[0] = M[5] = M[10] = 1.0;
  M[12] = Origin[0];
  M[13] = Origin[1];
  M[14] = Origin[2];
  M[15] = 1.0;
  if (static_cast<double>(VectorLength3f(Dir)) < 1.2e-19) return;
  int k = 0;
  // The axis where Dir is smallest is the least parallel to it, which keeps the cross product away
  // from zero: (0, 0.6, 0.8) picks k = 0.
  for (int i = 1; i < 3; ++i)
    if (std::fabs(Dir[i]) < std::fabs(Dir[k])) k = i;
  TVector3f A{0.0f, 0.0f, 0.0f};
  A[k] = 1.0f;
  TVector3f U = VectorCross3f(Dir, A);
  VectorNormalizeRobust3f(U);
  if (static_cast<double>(VectorLength3f(U)) < 1.2e-19) return;
  TVector3f W = VectorCross3f(Dir, U);
  VectorNormalizeRobust3f(W);
  if (static_cast<double>(VectorLength3f(W)) < 1.2e-19) return;
  for (int j = 0; j < 3; ++j) {
    M[j] = static_cast<double>(W[j]) * Scale;
    M[4 + j] = static_cast<double>(U[j]) * Scale;
    // Dir is scaled as passed, while U and W are unit length, so a Dir of length 2 makes this row
    // twice as long.
    M[8 + j] = static_cast<double>(Dir[j]) * Scale;
  }
}

namespace {

// Determinant of the 3x3 matrix with columns a, b, c (Sarrus' rule).
double Det3Columns(const TVector3d& a, const TVector3d& b, const TVector3d& c) {
  return a[0] * b[1] * c[2] + b[0] * c[1] * a[2] + c[0] * a[1] * b[2] - c[0] * b[1] * a[2] - a[0] * c[1] * b[2] -
         b[0] * a[1] * c[2];
}

}  // namespace

double SolveLinear3x3d(const std::array<TVector3d, 3>& C, const TVector3d& B, TVector3d& X) {
  const double det = Det3Columns(C[0], C[1], C[2]);
  if (det == 0.0) return det;
  // B replaces the column of the unknown being solved. X must not share storage with B or C, since
  // X[0] is written before the later determinants read them.
  X[0] = Det3Columns(B, C[1], C[2]) / det;
  X[1] = Det3Columns(C[0], B, C[2]) / det;
  X[2] = Det3Columns(C[0], C[1], B) / det;
  return det;
}

double SolveLinear3x3d(const double* C, const TVector3d& B, TVector3d& X) {
  const std::array<TVector3d, 3> cols{TVector3d{C[0], C[1], C[2]}, TVector3d{C[3], C[4], C[5]},
                                      TVector3d{C[6], C[7], C[8]}};
  return SolveLinear3x3d(cols, B, X);
}

double SolveLinear2x2d(double a, double b, double c, double d, double e, double f, double& x, double& y) {
  const double det = a * d - c * b;
  if (det == 0.0) return det;
  // Swapping the equations puts the larger x coefficient in a, which cannot be 0 once det is
  // nonzero. For x + y = 3 and 2x - y = 0, the swap leads to r = 0.5, y = 2, x = 1.
  if (std::fabs(b) > std::fabs(a)) {
    std::swap(a, b);
    std::swap(c, d);
    std::swap(e, f);
  }
  const double r = b / a;
  const double yy = (f - r * e) / (d - r * c);
  x = (e - c * yy) / a;
  y = yy;
  return det;
}
