// Vector records and free geometry functions of the mesh library.
//
// Computes: component arithmetic, lengths, three levels of normalisation,
// angles, triangle normals, a crossing-number point-in-polygon test, 4x4
// single and double matrix products, inversion and axis rotations, a frame
// built from a direction, and 2x2 / 3x3 linear solves.
// Input: any finite values; degenerate input (short vectors, zero
// determinants) is handled as each function says. Matrices are stored row by
// row: entry m[i][j] at index 4i + j (3x3: 3i + j).
// Precision: the "3f"/"4f" forms compute every intermediate in single, the
// "3d"/"4d" forms in double; single lengths are widened to double before they
// are compared with the thresholds 1e-4 and 1.2e-19.
// Cost: O(1) each, no allocation.
// Threads: stateless; safe to call from any number of threads.
// Failures: MatrixInvert4d raises EGeneralException "Singular matrix"; the
// axis rotations raise an assertion error for a zero axis (programming error).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

using TVector3f = std::array<float, 3>;
using TVector3i = std::array<std::int32_t, 3>;
using TVector3d = std::array<double, 3>;
using TVector4f = std::array<float, 4>;
using TVector4d = std::array<double, 4>;
using TMatrix4f = std::array<float, 16>;
using TMatrix4d = std::array<double, 16>;
using TMatrix3f = std::array<float, 9>;
using TIntArray = std::vector<std::int32_t>;

// Records embed these types byte for byte (a face normal record is three
// TVector3f, 36 bytes).
static_assert(sizeof(TVector3f) == 12 && sizeof(TVector3d) == 24 && sizeof(TMatrix4f) == 64);

// ---------------------------------------------------------------------------
// Construction and conversion

inline void SetVector3f(TVector3f& V, float x, float y, float z) { V = {x, y, z}; }
inline void InitVector3f(TVector3f& V, float x, float y, float z) { V = {x, y, z}; }
inline void SetVector3i(TVector3i& V, std::int32_t x, std::int32_t y, std::int32_t z) { V = {x, y, z}; }
inline void SetVector3d(TVector3d& V, double x, double y, double z) { V = {x, y, z}; }
inline void SetVector4f(TVector4f& V, float x, float y, float z, float w) { V = {x, y, z, w}; }
inline TVector3f Vector3f(float x, float y, float z) { return {x, y, z}; }
inline TVector3i Vector3i(std::int32_t x, std::int32_t y, std::int32_t z) { return {x, y, z}; }

inline TVector3f Vector3fFrom3d(const TVector3d& V) {
  return {static_cast<float>(V[0]), static_cast<float>(V[1]), static_cast<float>(V[2])};
}
// Reads three consecutive doubles.
inline TVector3f Vector3fFromDoubles(const double* D) {
  return {static_cast<float>(D[0]), static_cast<float>(D[1]), static_cast<float>(D[2])};
}
inline TVector3d Vector3dFrom3f(const TVector3f& V) { return {V[0], V[1], V[2]}; }
inline void SetVector3dFrom3f(TVector3d& R, const TVector3f& V) { R = {V[0], V[1], V[2]}; }
inline TVector4f Vector4fFrom4d(const TVector4d& V) {
  return {static_cast<float>(V[0]), static_cast<float>(V[1]), static_cast<float>(V[2]), static_cast<float>(V[3])};
}
inline TVector3f Vector3fFrom4f(const TVector4f& V) { return {V[0], V[1], V[2]}; }
inline TVector4f Vector4fFrom3f(const TVector3f& V) { return {V[0], V[1], V[2], 1.0f}; }
// w must not be 0.
inline TVector3f Vector3fFromHomogeneous4f(const TVector4f& V) { return {V[0] / V[3], V[1] / V[3], V[2] / V[3]}; }
inline TVector3d Vector3dFromHomogeneous4d(const TVector4d& V) { return {V[0] / V[3], V[1] / V[3], V[2] / V[3]}; }

// ---------------------------------------------------------------------------
// Component arithmetic (integer forms wrap on overflow)

inline TVector3f VectorAdd3f(const TVector3f& A, const TVector3f& B) { return {A[0] + B[0], A[1] + B[1], A[2] + B[2]}; }
inline TVector3d VectorAdd3d(const TVector3d& A, const TVector3d& B) { return {A[0] + B[0], A[1] + B[1], A[2] + B[2]}; }
inline TVector3i VectorAdd3i(const TVector3i& A, const TVector3i& B) {
  auto add = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return {add(A[0], B[0]), add(A[1], B[1]), add(A[2], B[2])};
}
inline TVector3f VectorSub3f(const TVector3f& A, const TVector3f& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }
inline TVector3d VectorSub3d(const TVector3d& A, const TVector3d& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }
inline TVector3i VectorSub3i(const TVector3i& A, const TVector3i& B) {
  auto sub = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  };
  return {sub(A[0], B[0]), sub(A[1], B[1]), sub(A[2], B[2])};
}
inline void VectorAddTo3f(TVector3f& A, const TVector3f& B) { A = VectorAdd3f(A, B); }
inline void VectorAddTo3d(TVector3d& A, const TVector3d& B) { A = VectorAdd3d(A, B); }
inline void VectorSubFrom3f(TVector3f& A, const TVector3f& B) { A = VectorSub3f(A, B); }
inline void VectorSubFrom3d(TVector3d& A, const TVector3d& B) { A = VectorSub3d(A, B); }
inline TVector3f VectorScaled3f(const TVector3f& V, float S) { return {S * V[0], S * V[1], S * V[2]}; }
inline TVector3d VectorScaled3d(const TVector3d& V, double S) { return {S * V[0], S * V[1], S * V[2]}; }
inline void VectorScale3f(TVector3f& V, float S) { V = VectorScaled3f(V, S); }
inline void VectorScale3d(TVector3d& V, double S) { V = VectorScaled3d(V, S); }
inline TVector3f VectorCombine3f(const TVector3f& A, const TVector3f& B, float S, float T) {
  return {S * A[0] + T * B[0], S * A[1] + T * B[1], S * A[2] + T * B[2]};
}
inline TVector3d VectorCombine3d(const TVector3d& A, const TVector3d& B, double S, double T) {
  return {S * A[0] + T * B[0], S * A[1] + T * B[1], S * A[2] + T * B[2]};
}
// All four components, each combined in double and rounded to single.
inline TVector4f VectorCombine4f(const TVector4f& A, const TVector4f& B, double S, double T) {
  TVector4f R;
  for (int i = 0; i < 4; ++i) R[i] = static_cast<float>(S * A[i] + T * B[i]);
  return R;
}
inline float VectorDot3f(const TVector3f& A, const TVector3f& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
inline double VectorDot3d(const TVector3d& A, const TVector3d& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }
inline std::int32_t VectorDot3i(const TVector3i& A, const TVector3i& B) {
  std::uint32_t s = 0;
  for (int i = 0; i < 3; ++i) s += static_cast<std::uint32_t>(A[i]) * static_cast<std::uint32_t>(B[i]);
  return static_cast<std::int32_t>(s);
}
inline TVector3f VectorCross3f(const TVector3f& A, const TVector3f& B) {
  return {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
}
inline TVector3d VectorCross3d(const TVector3d& A, const TVector3d& B) {
  return {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
}
inline float VectorSquaredLength3f(const TVector3f& V) { return V[2] * V[2] + (V[1] * V[1] + V[0] * V[0]); }
inline double VectorSquaredLength3d(const TVector3d& V) { return V[2] * V[2] + (V[1] * V[1] + V[0] * V[0]); }
inline float VectorLength3f(const TVector3f& V) { return std::sqrt(VectorSquaredLength3f(V)); }
inline double VectorLength3d(const TVector3d& V) { return std::sqrt(VectorSquaredLength3d(V)); }
inline float VectorLength2f(float a, float b) { return std::sqrt(b * b + a * a); }

// ---------------------------------------------------------------------------
// Normalisation

// V := V / |V| when |V| > 1e-4 (reciprocal in single); otherwise unchanged.
inline void VectorNormalize3f(TVector3f& V) {
  const float L = VectorLength3f(V);
  if (static_cast<double>(L) > 1e-4) VectorScale3f(V, 1.0f / L);
}
inline void VectorNormalize3d(TVector3d& V) {
  const double L = VectorLength3d(V);
  if (L > 1e-4) VectorScale3d(V, 1.0 / L);
}
// R := V / |V| when |V| > 1e-4; otherwise R is not written.
inline void VectorNormalized3f(const TVector3f& V, TVector3f& R) {
  const float L = VectorLength3f(V);
  if (static_cast<double>(L) > 1e-4) R = VectorScaled3f(V, 1.0f / L);
}
inline void VectorNormalized3d(const TVector3d& V, TVector3d& R) {
  const double L = VectorLength3d(V);
  if (L > 1e-4) R = VectorScaled3d(V, 1.0 / L);
}
// Normalisation that survives lengths whose squares underflow: below
// 1.2e-19 the vector is first brought to a safe scale. R is not written when
// every component is 0 (or the scale is not a number).
void VectorNormalizedRobust3f(const TVector3f& V, TVector3f& R);
// In place; the zero vector stays unchanged.
void VectorNormalizeRobust3f(TVector3f& V);

// ---------------------------------------------------------------------------
// Angles

// Cosine of the angle between A and B; 0 unless both are longer than 1e-4.
float VectorCosAngle3f(const TVector3f& A, const TVector3f& B);
// Arc cosine with x clamped to [-1, 1].
double SafeArcCos(double x);
inline double DegToRad(double x) { return x * 0.017453292519943295; }
inline double RadToDeg(double x) { return x * 57.29577951308232; }

// ---------------------------------------------------------------------------
// Triangles, polygons, determinants

// Unit normal of (P2 - P1) x (P3 - P1); the raw cross product when it is not
// longer than 1e-4.
TVector3f TriangleNormal3f(const TVector3f& P1, const TVector3f& P2, const TVector3f& P3);
// Crossing-number test of (X, Y) against the polygon (Xs[i], Ys[i]), closed
// implicitly. Arrays of different length or empty give false. Points on the
// boundary follow a half-open rule (bottom edges in, top edges out).
bool PointInPolygon2f(std::span<const float> Xs, std::span<const float> Ys, float X, float Y);
inline float Determinant3x3f(const TMatrix3f& M) {
  return M[0] * M[4] * M[8] + M[1] * M[5] * M[6] + M[2] * M[3] * M[7] - M[2] * M[4] * M[6] - M[0] * M[5] * M[7] -
         M[1] * M[3] * M[8];
}

// ---------------------------------------------------------------------------
// 4x4 matrices. Single forms map column vectors (M·p, translation in
// column 3). RotationMatrix4d, MatrixFromDirection4d and
// MatrixTransposedTransformPoint3f belong together (row-vector use).

TVector4f MatrixMulVector4f(const TMatrix4f& M, const TVector4f& V);
TVector4d MatrixMulVector4d(const TMatrix4d& M, const TVector4d& V);
TVector4d MatrixTransposedMulVector4d(const TMatrix4d& M, const TVector4d& V);
// M·V divided by its w (w must not be 0).
TVector3f MatrixTransformProjective4f(const TMatrix4f& M, const TVector4f& V);
TVector3d MatrixTransformProjective4d(const TMatrix4d& M, const TVector4d& V);
TVector3d MatrixTransformPoint4d(const TMatrix4d& M, const TVector3d& P);
// Mᵀ·(P, 1) in double, rounded to single, no division by w.
TVector3f MatrixTransposedTransformPoint3f(const TMatrix4d& M, const TVector3f& P);
// R := M⁻¹; returns det(M). A determinant of exactly 0 raises
// EGeneralException "Singular matrix" and leaves R unwritten.
double MatrixInvert4d(TMatrix4d& R, const TMatrix4d& M);
// Right-hand rotation about Axis by Angle radians (applied as M·p).
void RotationMatrix4f(TMatrix4f& R, const TVector3f& Axis, float Angle);
// The transpose of RotationMatrix4f's rotation, in double.
void RotationMatrix4d(TMatrix4d& R, const TVector3d& Axis, double Angle);
void RotationMatrix4dFrom3f(TMatrix4d& R, const TVector3f& Axis, double Angle);
// Frame with rows W·Scale, U·Scale, Dir·Scale and Origin in row 3, where U
// and W complete Dir to a right-handed basis; identity axes for |Dir| below
// 1.2e-19.
void MatrixFromDirection4d(TMatrix4d& M, const TVector3f& Dir, const TVector3f& Origin, double Scale);

// ---------------------------------------------------------------------------
// Linear solves (double)

// X0·C[0] + X1·C[1] + X2·C[2] = B by Cramer's rule; returns the determinant,
// X unwritten when it is exactly 0.
double SolveLinear3x3d(const std::array<TVector3d, 3>& C, const TVector3d& B, TVector3d& X);
// Reads the nine doubles of three consecutive columns.
double SolveLinear3x3d(const double* C, const TVector3d& B, TVector3d& X);
// a·x + c·y = e and b·x + d·y = f with pivoting; returns a·d - c·b, x and y
// unwritten when it is exactly 0.
double SolveLinear2x2d(double a, double b, double c, double d, double e, double f, double& x, double& y);

// ---------------------------------------------------------------------------
// Internal helpers shared with the matrix classes.
namespace geometry_detail {

// Cofactor C[i][j] of the row-major 4x4 matrix M.
template <typename T>
T Cofactor4(const T* M, int i, int j) {
  T s[9];
  int k = 0;
  for (int r = 0; r < 4; ++r) {
    if (r == i) continue;
    for (int c = 0; c < 4; ++c) {
      if (c == j) continue;
      s[k++] = M[4 * r + c];
    }
  }
  const T d = s[0] * s[4] * s[8] + s[1] * s[5] * s[6] + s[2] * s[3] * s[7] - s[2] * s[4] * s[6] - s[0] * s[5] * s[7] -
              s[1] * s[3] * s[8];
  return ((i + j) & 1) != 0 ? -d : d;
}

}  // namespace geometry_detail
