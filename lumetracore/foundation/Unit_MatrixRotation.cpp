// Rotation tools of TMMatrix: nearest-rotation fit, rotation vectors and
// planar-motion analysis.
#include <cmath>

#include "Unit_Matrix.h"

namespace {

constexpr float kIdentityTolerance = 2.4e-7f;
// π/2 rounded to single.
constexpr float kHalfPiSingle = 1.5707963705062866f;

}  // namespace

bool TMMatrix::IsIdentity(float Tol) const {
  // Tolerances below the floor are raised to it, since single rounding alone can cause deviations
  // of that size.
  const float tol = Tol > kIdentityTolerance ? Tol : kIdentityTolerance;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const float expected = i == j ? 1.0f : 0.0f;
      // Negated so that an entry that is not a number fails the test.
      if (!(std::fabs(m[i][j] - expected) <= tol)) return false;
    }
  return true;
}

// Drops translation and the bottom row, removes a reflection, then iterates until the columns are
// orthonormal. It throws when the input is too far from a rotation or six rounds are not enough.
TMMatrix TMMatrix::CreateRotationMatrix(const TMMatrix& M) {
  TMMatrix R = M;
  R.m[0][3] = R.m[1][3] = R.m[2][3] = 0.0f;
  R.m[3][0] = R.m[3][1] = R.m[3][2] = 0.0f;
  R.m[3][3] = 1.0f;
  // Negating all nine entries flips the sign of a 3x3 determinant, so a mirrored input continues
  // as a proper rotation.
  if (R.Determinant3x3() < 0.0f)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R.m[i][j] = -R.m[i][j];

  // Orthonormalisation R := R·(1.5·I - 0.5·RᵀR), quadratic near a rotation.
  for (int k = 0; k <= 5; ++k) {
    TMMatrix T = CreateTransposed(R);
    T.Multiply(R);
    if (T.IsIdentity(kIdentityTolerance)) return R;
    float worst = 0.0f;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        float dev;
        if (i == j) {
          // T is turned in place from RᵀR into the correction factor. A uniform scale of 1.1 gives
          // 1.21, then 0.895, and R's scale becomes 0.9845; a scale of 1.2 gives 0.78, which
          // deviates by 0.22 and is refused.
          T.m[i][i] = 1.5f - 0.5f * T.m[i][i];
          dev = std::fabs(T.m[i][i] - 1.0f);
        } else {
          T.m[i][j] = -0.5f * T.m[i][j];
          dev = std::fabs(T.m[i][j]);
        }
        // The negated test also refuses entries that are not numbers.
        if (!(static_cast<double>(dev) <= 0.2)) throw EGeneralException("CreateRotationMatrix: Invalid input matrix");
        if (dev > worst) worst = dev;
      }
    if (worst > 0.0f) R.Multiply(T);
    // The correction just applied was within rounding, so another round would gain nothing.
    if (static_cast<double>(worst) < 2.4e-7) return R;
  }
  throw EGeneralException("CreateRotationMatrix: No convergence detected");
}

// The result points along the axis and its length is the angle in radians. The trace gives the
// cosine, and the antisymmetric part gives the axis times the sine.
void TMMatrix::GetRotationVector(TVector3f& V) const {
  const TMMatrix R = CreateRotationMatrix(*this);
  const auto& r = R.m;
  const float cosA = (r[0][0] + r[1][1] + r[2][2] - 1.0f) * 0.5f;
  TVector3f v{(r[1][2] - r[2][1]) * 0.5f, (r[2][0] - r[0][2]) * 0.5f, (r[0][1] - r[1][0]) * 0.5f};
  const float sinA = VectorLength3f(v);
  // For such small angles sine and angle agree to single precision, and returning v avoids
  // normalising a vector that may be zero.
  if (static_cast<double>(sinA) <= 0.00119 && cosA >= 0.0f) {
    V = v;
    return;
  }
  float angle;
  // Arccosine is inaccurate near 0 and π, arcsine near π/2, so each is used where it is well
  // conditioned, switching at 45 and 135 degrees. At 150 degrees the sine is 0.5 and the angle is
  // π - 0.5236 = 2.618.
  if (static_cast<double>(sinA) >= 0.707107)
    angle = static_cast<float>(std::acos(static_cast<double>(cosA)));
  else if (cosA < 0.0f)
    angle = static_cast<float>(M_PI - std::asin(static_cast<double>(sinA)));
  else
    angle = static_cast<float>(std::asin(static_cast<double>(sinA)));

  if (cosA < 0.0f) {
    // Beyond 90 degrees the antisymmetric part loses precision: take the
    // axis from the symmetric part, signed like the antisymmetric estimate.
    const TVector3f v0 = v;
    const float k = 1.0f - cosA;
    const TVector3f D{r[0][0], r[1][1], r[2][2]};
    float s[3][3];
    s[0][1] = s[1][0] = r[0][1] + r[1][0];
    s[0][2] = s[2][0] = r[0][2] + r[2][0];
    s[1][2] = s[2][1] = r[1][2] + r[2][1];
    int c;
    // The largest diagonal entry belongs to the largest axis component, which keeps the division
    // by v[c] below well away from zero.
    if (D[2] >= D[0] && D[2] >= D[1])
      c = 2;
    else if (D[1] >= D[0] && D[1] >= D[2])
      c = 1;
    else
      c = 0;
    // Each diagonal entry is cosA + k·v[c]². A half turn about z has diagonal (-1,-1,1), cosA = -1
    // and k = 2, so v[2] = 1.
    v[c] = std::sqrt((D[c] - cosA) / k);
    for (int e = 0; e < 3; ++e)
      if (e != c) v[e] = 0.5f * s[c][e] / (v[c] * k);
    // The symmetric part cannot tell an axis from its opposite. At exactly a half turn both
    // describe the same rotation.
    if (VectorDot3f(v, v0) < 0.0f) v = {-v[0], -v[1], -v[2]};
  }
  VectorNormalize3f(v);
  V = VectorScaled3f(v, angle);
}

TVector3f TMMatrix::ComposeRotationVectors(const TVector3f& A, const TVector3f& B) {
  // The product is B's matrix times A's; rotations do not commute, so swapping the arguments
  // changes the result.
  TMMatrix M = CreateRotationVector(B);
  M.Multiply(CreateRotationVector(A));
  TVector3f R{0.0f, 0.0f, 0.0f};
  M.GetRotationVector(R);
  return R;
}

void TMMatrix::ComposeRotationVectorsInPlace(TVector3f& A, const TVector3f& B) { A = ComposeRotationVectors(A, B); }

TVector3f TMMatrix::RotationVectorBetween(const TVector3f& A, const TVector3f& B) {
  TVector3f a = A, b = B;
  VectorNormalizeRobust3f(a);
  VectorNormalizeRobust3f(b);
  const float d = VectorDot3f(a, b);
  TVector3f R = VectorCross3f(a, b);
  const float s = VectorLength3f(R);
  float angle;
  if (s > 0.0f) {
    VectorNormalizeRobust3f(R);
    const double sd = s;
    // Uses the arcsine when the sine is smaller than the cosine's magnitude and the arccosine
    // otherwise, for accuracy.
    if (d > s)
      angle = static_cast<float>(std::asin(sd));
    else if (d < -s)
      angle = static_cast<float>(M_PI - std::asin(sd));
    else
      angle = static_cast<float>(std::acos(static_cast<double>(d)));
  } else if (d >= 0.0f) {
    angle = 0.0f;
  } else {
    // Opposite vectors leave the axis open, so any perpendicular serves. The cross product with z
    // vanishes when a lies along z, and x is used then.
    R = VectorCross3f(a, {0.0f, 0.0f, 1.0f});
    if (R[0] == 0.0f && R[1] == 0.0f && R[2] == 0.0f) R = VectorCross3f(a, {1.0f, 0.0f, 0.0f});
    VectorNormalizeRobust3f(R);
    angle = static_cast<float>(M_PI);
  }
  return VectorScaled3f(R, angle);
}

void TMMatrix::RotateByRotationVector(const TVector3f& RV, TVector3f& V) { CreateRotationVector(RV).TransformVector3f(V); }

// Splits the motion relative to B into translation, scale and an angle about z. It returns false
// with the outputs untouched if z mixes with x or y or the first two rows are not orthogonal;
// later failures leave some outputs written.
bool TMMatrix::GetPlanarMotion(const TMMatrix& B, TVector3f& Translation, TVector3f& Scale, float& Angle) const {
  TMMatrix R = Inverted(B);
  R.Multiply(*this);
  const auto& r = R.m;
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i)
    ok = std::fabs(static_cast<double>(r[i][2])) < 1e-6 && std::fabs(static_cast<double>(r[2][i])) < 1e-6;
  if (ok) ok = std::fabs(static_cast<double>(r[0][0] * r[1][0] + r[0][1] * r[1][1])) < 1e-6;
  if (!ok) return false;

  Translation = {r[0][3], r[1][3], r[2][3]};
  Scale[2] = r[2][2];
  if (std::fabs(static_cast<double>(r[0][0])) >= 1e-6) {
    // The arctangent only covers -π/2 to π/2, so a half turn comes out as angle 0 with both scales
    // negative.
    Angle = static_cast<float>(std::atan(static_cast<double>(-r[0][1] / r[0][0])));
    const double c = std::cos(static_cast<double>(Angle));
    Scale[0] = static_cast<float>(r[0][0] / c);
    Scale[1] = static_cast<float>(r[1][1] / c);
  } else if (std::fabs(static_cast<double>(r[0][1])) < 1e-6) {
    // The first row has vanished, so no angle can be derived and Angle keeps its old value.
    ok = false;
    Scale[0] = 0.0f;
  } else if (r[0][1] > 0.0f) {
    Scale[0] = r[0][1];
    Scale[1] = -r[1][0];
    Angle = -kHalfPiSingle;
  } else {
    Scale[0] = -r[0][1];
    Scale[1] = r[1][0];
    Angle = kHalfPiSingle;
  }
  if (std::fabs(static_cast<double>(r[1][1])) < 1e-6 && std::fabs(static_cast<double>(r[1][0])) < 1e-6) {
    ok = false;
    Scale[1] = 0.0f;
  }
  return ok;
}
