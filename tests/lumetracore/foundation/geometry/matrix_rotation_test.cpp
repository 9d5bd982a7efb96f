/*
 * Checks the rotation side of TMMatrix: fitting a rotation to a slightly distorted matrix,
 * converting between matrices and rotation vectors (axis times angle in radians), composing such
 * vectors, and reading a turn in the xy plane back out. GetRotationVector passes on the errors of
 * the fit, so the limits on the fit's input apply to it too. The random cases use fixed seeds, so
 * a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "Unit_Matrix.h"

namespace {

void ExpectNear3(const TVector3f& a, const TVector3f& b, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Hands the message back so that the text can be compared; the fallback matches no expected
// message, so a call that goes through fails the check.
std::string RaisedBy(const TMMatrix& m) {
  try {
    (void)TMMatrix::CreateRotationMatrix(m);
  } catch (const EGeneralException& e) {
    return e.what();
  }
  return "<nothing raised>";
}

TMMatrix Scaled(TMMatrix m, float s) {
  m.ScaleRows({s, s, s});
  return m;
}

// RᵀR within tol of the identity and det +1.
void ExpectRotation(const TMMatrix& r, float tol) {
  TMMatrix t = TMMatrix::CreateTransposed(r);
  t.Multiply(r);
  EXPECT_TRUE(t.IsIdentity(tol));
  // A mirror also satisfies RᵀR = identity; only the determinant of +1 rules it out.
  EXPECT_NEAR(r.Determinant3x3(), 1.0f, 4 * tol);
}

const float kPi = static_cast<float>(M_PI);

}  // namespace

TEST(MatrixRotation, NearestRotationFit) {
  const TMMatrix rot = TMMatrix::CreateRotationXYZAngle(1, -2, 0.5f, 0.9f);
  EXPECT_LT(TMMatrix::CreateRotationMatrix(rot).DistanceTo(rot), 1e-6f);

  // Uniform scalings inside the accepted band converge within the step bound.
  for (float s : {0.8f, 0.9f, 1.05f, 1.1f, 1.18f}) {
    const TMMatrix fit = TMMatrix::CreateRotationMatrix(Scaled(rot, s));
    ExpectRotation(fit, 1e-6f);
    EXPECT_LT(fit.DistanceTo(rot), 1e-5f) << "scale " << s;
  }
  // Outside the band the input is refused.
  for (float s : {1.3f, 0.7f, 0.0f})
    EXPECT_EQ(RaisedBy(Scaled(rot, s)), "CreateRotationMatrix: Invalid input matrix") << "scale " << s;
  TMMatrix bad = rot;
  // NaN compares false with every number, so a range test has to be written in a way that also
  // refuses it.
  bad.m[1][1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(RaisedBy(bad), "CreateRotationMatrix: Invalid input matrix");

  // A little shear and a translation: translation dropped, rotation returned.
  TMMatrix sheared = rot;
  sheared.m[0][1] += 0.05f;
  sheared.AddTranslation(3, 4, 5);
  // The bottom row is disturbed as well; both it and the translation must come back as in the
  // identity.
  sheared.m[3][0] = 2;
  const TMMatrix fit = TMMatrix::CreateRotationMatrix(sheared);
  ExpectRotation(fit, 1e-6f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fit.m[i][3], 0.0f);
    EXPECT_EQ(fit.m[3][i], 0.0f);
  }
  EXPECT_EQ(fit.m[3][3], 1.0f);

  // A mirror becomes the half turn about z.
  const TMMatrix mirror = TMMatrix::CreateScaling(1, 1, -1);
  const TMMatrix half = TMMatrix::CreateRotationMatrix(mirror);
  // diag(1, 1, -1) has determinant -1 and is no rotation; the expected diag(-1, -1, 1) is its
  // negative, with determinant +1.
  EXPECT_LT(half.DistanceTo(TMMatrix::CreateScaling(-1, -1, 1)), 1e-7f);
}

TEST(MatrixRotation, NearRotationsNeverExhaustTheSteps) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n = 0; n < 500; ++n) {
    TMMatrix m = TMMatrix::CreateRotationVector({3 * u(rng), 3 * u(rng), 3 * u(rng)});
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m.m[i][j] += 0.04f * u(rng);
    TMMatrix fit;
    ASSERT_NO_THROW(fit = TMMatrix::CreateRotationMatrix(m)) << m.SaveToString();
    ExpectRotation(fit, 1e-6f);
  }
}

TEST(MatrixRotation, RotationVectorRoundTrip) {
  // The lengths stay below π, the longest being about 3.108. A longer vector describes the same
  // rotation as a shorter one along the opposite axis, so it could not be expected back unchanged.
  const TVector3f cases[] = {
      {0, 0, 0.3f}, {0, 2.5f, 0},  // beyond 90 degrees
      {0.0005f, 0, 0},             // small-angle shortcut
      {1, -1, 0.5f}, {-2, 1.5f, 1}, {0.1f, 0.2f, -3.1f},
  };
  for (const auto& v : cases) {
    TVector3f back{9, 9, 9};
    TMMatrix::CreateRotationVector(v).GetRotationVector(back);
    ExpectNear3(back, v, 2e-5f);
  }
  TVector3f zero{9, 9, 9};
  TMMatrix().GetRotationVector(zero);
  EXPECT_EQ(zero, (TVector3f{0, 0, 0}));
  // A half turn: the length is π, the axis ±z.
  TVector3f half;
  TMMatrix::CreateScaling(-1, -1, 1).GetRotationVector(half);
  // Half turns about +z and -z are the same matrix, so the sign is left open.
  EXPECT_NEAR(std::fabs(half[2]), kPi, 1e-6);
  EXPECT_NEAR(half[0], 0, 1e-6);
  EXPECT_NEAR(half[1], 0, 1e-6);
  // Fit errors pass through.
  TVector3f dummy;
  EXPECT_THROW(TMMatrix::CreateScaling(2, 2, 2).GetRotationVector(dummy), EGeneralException);

  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int n = 0; n < 300; ++n) {
    TVector3f axis{u(rng), u(rng), u(rng)};
    VectorNormalize3f(axis);
    // The angle is at most 3.1, just under π. Near π a tiny error can turn the vector to the
    // opposite end, so matrices are compared below, not vectors.
    const TVector3f v = VectorScaled3f(axis, 3.1f * std::fabs(u(rng)));
    TVector3f back;
    TMMatrix::CreateRotationVector(v).GetRotationVector(back);
    // Compare as rotations: the same matrix.
    EXPECT_LT(TMMatrix::CreateRotationVector(back).DistanceTo(TMMatrix::CreateRotationVector(v)), 1e-5f);
  }
}

TEST(MatrixRotation, ComposeBetweenAndRotate) {
  ExpectNear3(TMMatrix::ComposeRotationVectors({0, 0, 0.5f}, {0, 0, 0.25f}), {0, 0, 0.75f}, 1e-6f);
  // First A, then B.
  const TVector3f a{0.3f, 0, 0}, b{0, 0.4f, 0};
  const TVector3f ab = TMMatrix::ComposeRotationVectors(a, b);
  TVector3f p{0.2f, 0.5f, 1}, q = p;
  TMMatrix::RotateByRotationVector(a, p);
  TMMatrix::RotateByRotationVector(b, p);
  TMMatrix::RotateByRotationVector(ab, q);
  ExpectNear3(p, q, 1e-6f);
  TVector3f inplace = a;
  TMMatrix::ComposeRotationVectorsInPlace(inplace, b);
  EXPECT_EQ(inplace, ab);

  // The result lies along a × b and its length is the angle, whatever the lengths of a and b. For
  // opposite vectors that product vanishes and gives no axis; the expected values then match a ×
  // z, or a × x when a lies along z. So x × z = -y gives (0, -π, 0).
  struct Case {
    TVector3f a, b, expected;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, kPi / 2}},
      {{1, 0, 0}, {2, 0, 0}, {0, 0, 0}},
      {{1, 0, 0}, {-1, 0, 0}, {0, -kPi, 0}},
      {{0, 0, 1}, {0, 0, -1}, {0, kPi, 0}},  // falls back to the x axis
      {{1, 0, 0}, {1, 1, 0}, {0, 0, kPi / 4}},
      {{1, 0, 0}, {-1, 1, 0}, {0, 0, 3 * kPi / 4}},
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}},  // zero input gives zero
  };
  for (const auto& c : cases) ExpectNear3(TMMatrix::RotationVectorBetween(c.a, c.b), c.expected, 1e-6f);
}

TEST(MatrixRotation, PlanarMotion) {
  TVector3f t{-1, -1, -1}, s{-1, -1, -1};
  float angle = -9;
  EXPECT_TRUE(TMMatrix::CreateTranslation(5, 6, 0).GetPlanarMotion(TMMatrix(), t, s, angle));
  EXPECT_EQ(t, (TVector3f{5, 6, 0}));
  EXPECT_EQ(s, (TVector3f{1, 1, 1}));
  EXPECT_EQ(angle, 0.0f);

  EXPECT_TRUE(TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.5f).GetPlanarMotion(TMMatrix(), t, s, angle));
  // A turn built with 0.5 is reported as -0.5: the two functions count angles in opposite senses.
  EXPECT_NEAR(angle, -0.5f, 1e-6);
  ExpectNear3(s, {1, 1, 1}, 1e-6f);

  t = {-1, -1, -1};
  EXPECT_FALSE(TMMatrix::CreateRotationXYZAngle(1, 0, 0, 0.5f).GetPlanarMotion(TMMatrix(), t, s, angle));
  EXPECT_EQ(t, (TVector3f{-1, -1, -1}));

  EXPECT_TRUE(TMMatrix::CreateRotationXYZAngle(0, 0, 1, kPi).GetPlanarMotion(TMMatrix(), t, s, angle));
  // A half turn comes back as angle 0 with both scales -1, the same matrix described another way,
  // so angle and scales must be used together.
  EXPECT_NEAR(angle, 0.0f, 1e-6);
  ExpectNear3(s, {-1, -1, 1}, 1e-6f);

  // Relative to a placement B: A = B · (turn by 0.25 and shift).
  TMMatrix b = TMMatrix::CreateRotationXYZAngle(0, 0, 1, 1.0f);
  b.AddTranslation(10, 0, 2);
  TMMatrix motion = TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.25f);
  motion.AddTranslation(1, 2, 0);
  TMMatrix a = b;
  a.Multiply(motion);
  // B's own turn of 1 and its shift do not show up: the motion is given in B's axes, hence t = (1,
  // 2, 0).
  EXPECT_TRUE(a.GetPlanarMotion(b, t, s, angle));
  EXPECT_NEAR(angle, -0.25f, 1e-5);
  ExpectNear3(t, {1, 2, 0}, 1e-5f);

  // Quarter turns take the branch without a usable m00.
  EXPECT_TRUE(TMMatrix::CreateRotationXYZAngle(0, 0, 1, kPi / 2).GetPlanarMotion(TMMatrix(), t, s, angle));
  EXPECT_EQ(angle, -1.5707963705062866f);
  ExpectNear3(s, {1, 1, 1}, 1e-6f);
  EXPECT_TRUE(TMMatrix::CreateRotationXYZAngle(0, 0, 1, -kPi / 2).GetPlanarMotion(TMMatrix(), t, s, angle));
  EXPECT_EQ(angle, 1.5707963705062866f);

  // A collapsed plane is not a motion.
  EXPECT_FALSE(TMMatrix::CreateScaling(0, 0, 1).GetPlanarMotion(TMMatrix(), t, s, angle));
  // Here the scales are written although the result is false, so callers must test the result
  // first.
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[1], 0.0f);
}

TEST(MatrixRotation, IsIdentityTolerance) {
  TMMatrix m;
  m.m[2][1] = 2e-7f;
  EXPECT_TRUE(m.IsIdentity(0));  // the floor of 2.4e-7 holds
  m.m[2][1] = 1e-6f;
  EXPECT_FALSE(m.IsIdentity(0));
  EXPECT_TRUE(m.IsIdentity(1e-6f));
  // The bottom row is part of the test: 1.01 at m33 is 0.01 off, ten times the tolerance.
  m.m[3][3] = 1.01f;
  EXPECT_FALSE(m.IsIdentity(1e-3f));
}
