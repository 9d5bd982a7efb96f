#include "Unit_GeometryFunctions2D.h"

#include <cmath>

#include "Unit_Exceptions.h"

TMatrix3f MulMatrix3x3f(const TMatrix3f& A, const TMatrix3f& B) {
  TMatrix3f R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[3 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
  return R;
}

void IdentityMatrix3f(TMatrix3f& M) { M = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}; }

void RotationMatrix3f(TMatrix3f& M, float Angle) {
  const float s = static_cast<float>(std::sin(static_cast<double>(Angle)));
  const float c = static_cast<float>(std::cos(static_cast<double>(Angle)));
  M = {c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f};
}

void TransposeLinear3f(TMatrix3f& R, const TMatrix3f& M) {
  // Both off-diagonal entries are read before R is written, so R and M may be the same matrix.
  const float m01 = M[1], m10 = M[3];
  R[0] = M[0];
  R[1] = m10;
  R[3] = m01;
  R[4] = M[4];
}

void InvertMatrix2x2(TMatrix2f& R, const TMatrix2f& M, bool RaiseOnSingular) {
  // The determinant is formed in single and only then widened, so nearly equal products can cancel
  // to exactly 0 and count as singular.
  const double det = static_cast<double>(M[0] * M[3] - M[1] * M[2]);
  if (det == 0.0) {
    if (RaiseOnSingular) throw EGeneralException("Singular Matrix");
    R = {1.0f, 0.0f, 0.0f, 1.0f};
    return;
  }
  R = {static_cast<float>(M[3] / det), static_cast<float>(-M[1] / det), static_cast<float>(-M[2] / det),
       static_cast<float>(M[0] / det)};
}

std::int32_t CompareIntegerVectors(const TIntegerVector& A, const TIntegerVector& B) {
  // Comparing instead of subtracting avoids overflow for distant values; (1, 9) sorts before (2,
  // 0).
  if (A[0] != B[0]) return A[0] < B[0] ? -1 : 1;
  if (A[1] != B[1]) return A[1] < B[1] ? -1 : 1;
  return 0;
}
