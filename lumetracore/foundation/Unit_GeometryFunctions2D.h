// Planar points, 2x2 and 3x3 single matrices, and integer 2D vectors.
//
// Computes: 2D point arithmetic, affine transforms of the plane (a TMatrix3f
// whose first two rows are (m00, m01, m02) and (m10, m11, m12)), 2x2
// products and inverses, 3x3 products and rotations, and the ordering of
// integer 2D vectors.
// Input: any values; a 2x2 matrix is four singles m00, m01, m10, m11 (row by
// row). Precision: single unless a function says double.
// Cost: O(1) each, no allocation.
// Threads: stateless; safe to call from any number of threads.
// Failures: InvertMatrix2x2 raises EGeneralException "Singular Matrix" for a
// singular matrix when asked to; nothing else fails.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "Unit_GeometryFunctions.h"

using TGF2DPoint = std::array<float, 2>;
using TGF2DPointDouble = std::array<double, 2>;
// m00, m01, m10, m11.
using TMatrix2f = std::array<float, 4>;
using TIntegerVector = std::array<std::int32_t, 2>;

struct TGF2DRect {
  float x1, y1, x2, y2;
};

inline void SetPoint2D(TGF2DPoint& P, float x, float y) { P = {x, y}; }
inline void SetPoint2DDouble(TGF2DPointDouble& P, double x, double y) { P = {x, y}; }
inline TGF2DPoint Point2DAdd(const TGF2DPoint& A, const TGF2DPoint& B) { return {A[0] + B[0], A[1] + B[1]}; }
inline TGF2DPoint Point2DSub(const TGF2DPoint& A, const TGF2DPoint& B) { return {A[0] - B[0], A[1] - B[1]}; }
inline void Point2DAddTo(TGF2DPoint& A, const TGF2DPoint& B) { A = Point2DAdd(A, B); }
inline void Point2DSubFrom(TGF2DPoint& A, const TGF2DPoint& B) { A = Point2DSub(A, B); }
inline TGF2DPoint Point2DScaled(const TGF2DPoint& P, float S) { return {S * P[0], S * P[1]}; }
inline void Point2DScale(TGF2DPoint& P, float S) { P = Point2DScaled(P, S); }
inline float Point2DDot(const TGF2DPoint& A, const TGF2DPoint& B) { return A[1] * B[1] + A[0] * B[0]; }
inline float Point2DLength(const TGF2DPoint& P) { return std::sqrt(P[1] * P[1] + P[0] * P[0]); }
// P := P / |P| when |P| > 1e-4; otherwise unchanged.
inline void Point2DNormalize(TGF2DPoint& P) {
  const float L = Point2DLength(P);
  if (static_cast<double>(L) > 1e-4) Point2DScale(P, 1.0f / L);
}
inline TGF2DPoint RectSize2D(const TGF2DRect& R) { return {R.x2 - R.x1, R.y2 - R.y1}; }

// (m00·x + m01·y + m02, m10·x + m11·y + m12); the third row is not read.
inline TGF2DPoint TransformPoint2D(const TMatrix3f& M, const TGF2DPoint& P) {
  return {(M[0] * P[0] + M[1] * P[1]) + M[2], (M[3] * P[0] + M[4] * P[1]) + M[5]};
}
inline TGF2DPoint MulMatrix2x2Point(const TMatrix2f& M, const TGF2DPoint& P) {
  return {M[0] * P[0] + M[1] * P[1], M[2] * P[0] + M[3] * P[1]};
}
// R := A·B.
TMatrix3f MulMatrix3x3f(const TMatrix3f& A, const TMatrix3f& B);
void IdentityMatrix3f(TMatrix3f& M);
// Counter-clockwise rotation by Angle radians; sin and cos taken in double.
void RotationMatrix3f(TMatrix3f& M, float Angle);
// Transposes the upper-left 2x2 part of M into R; R's other five entries
// are left as they are.
void TransposeLinear3f(TMatrix3f& R, const TMatrix3f& M);
// R := M⁻¹, divided in double. For a determinant of exactly 0 it raises
// "Singular Matrix" (R unwritten) or, when RaiseOnSingular is false, writes
// the identity.
void InvertMatrix2x2(TMatrix2f& R, const TMatrix2f& M, bool RaiseOnSingular);
// -1, 0 or +1 ordering by x, then y.
std::int32_t CompareIntegerVectors(const TIntegerVector& A, const TIntegerVector& B);
