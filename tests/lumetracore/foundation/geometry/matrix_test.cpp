/*
 * Checks TMMatrix and TMVector: product order, the text form, range-checked access, rotations,
 * inverse and flat layouts. Entries are addressed as m[row][column] with the translation in column
 * 3, while the text form and the flat arrays run down the columns, so index arithmetic in the
 * cases has to switch between the two. Transformed shows what a matrix does to a point, and
 * ExpectRaised turns an exception into its message for comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "Unit_Matrix.h"

namespace {

// Takes the point by value because TransformPoint overwrites the three coordinates it is given.
TVector3f Transformed(const TMMatrix& m, TVector3f p) {
  m.TransformPoint(p[0], p[1], p[2]);
  return p;
}

void ExpectNear3(const TVector3f& a, const TVector3f& b, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

TMMatrix RandomMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  TMMatrix m;
  // Entries stay within about 1e12 in size, well inside single range. The inner cast to int comes
  // before the subtraction, since an unsigned 3 - 10 would wrap to a huge exponent.
  for (auto& row : m.m)
    for (auto& e : row) e = d(rng) * std::pow(10.0f, static_cast<float>(static_cast<int>(rng() % 20) - 10));
  return m;
}

bool SameEntries(const TMMatrix& a, const TMMatrix& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (a.m[i][j] != b.m[i][j]) return false;
  return true;
}

std::string ExpectRaised(const std::function<void()>& f) {
  try {
    f();
  } catch (const EGeneralException& e) {
    return e.what();
  }
  return "<nothing raised>";
}

}  // namespace

TEST(Matrix, ProductsApplyInTheDocumentedOrder) {
  // Multiply: the argument applies first; MultiplyLeft: the argument applies last.
  TMMatrix a = TMMatrix::CreateTranslation(1, 2, 3);
  // The point is scaled to (2, 2, 2) first, then moved to (3, 4, 5). With MultiplyLeft below it
  // moves first to (2, 3, 4) and is then scaled to (4, 6, 8).
  a.Multiply(TMMatrix::CreateScaling(2, 2, 2));
  EXPECT_EQ(Transformed(a, {1, 1, 1}), (TVector3f{3, 4, 5}));
  TMMatrix b = TMMatrix::CreateTranslation(1, 2, 3);
  b.MultiplyLeft(TMMatrix::CreateScaling(2, 2, 2));
  EXPECT_EQ(Transformed(b, {1, 1, 1}), (TVector3f{4, 6, 8}));

  // Self-multiplication reads a stable copy.
  TMMatrix r = TMMatrix::CreateRotationXYZAngle(1, 2, 3, 0.7f);
  r.AddTranslation(1, -2, 0.5f);
  TMMatrix expected = r;
  expected.Multiply(TMMatrix::CreateCopy(r));
  r.Multiply(r);
  EXPECT_TRUE(SameEntries(r, expected));
}

TEST(Matrix, TextFormIsExactAndLocaleFree) {
  const TMMatrix id = TMMatrix::Create();
  std::string expected;
  for (int k = 0; k < 16; ++k) expected += (k % 5 == 0 ? "1.00000000000000E+000 " : "0.00000000000000E+000 ");
  EXPECT_EQ(id.SaveToString(), expected);

  TMMatrix t;
  t.m[0][3] = -2.5f;
  t.m[1][0] = 1.0e-40f;  // subnormal: exponent of three digits
  std::string s;
  t.SaveToString(s);
  std::vector<std::string> tokens;
  // A token is kept only when a blank follows it, so the count of 16 also checks the closing
  // blank.
  for (std::size_t p = 0, q; (q = s.find(' ', p)) != std::string::npos; p = q + 1) tokens.push_back(s.substr(p, q - p));
  ASSERT_EQ(tokens.size(), 16u);
  // The text runs down the columns: m[0][3] is token 3 · 4 + 0 = 12 and m[1][0] is token 1.
  EXPECT_EQ(tokens[12], "-2.50000000000000E+000");
  ASSERT_EQ(tokens[1].size(), 21u) << tokens[1];
  // Only the start of the exponent is checked, because the subnormal nearest to 1e-40 is not
  // exactly 1e-40 and its last exponent digit may differ.
  EXPECT_EQ(tokens[1].substr(16, 3), "E-0");
  EXPECT_EQ(s.back(), ' ');
  EXPECT_EQ(s.find('\n'), std::string::npos);

  TMMatrix back;
  // A new matrix is the identity, so without this a load that wrote nothing would pass.
  back.SetZero();
  back.LoadFromString(expected, false);
  EXPECT_TRUE(back.IsIdentity(0));
}

TEST(Matrix, TextRoundTripIsExact) {
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) {
    const TMMatrix m = RandomMatrix(rng);
    TMMatrix col, row;
    // Fifteen significant digits are more than the nine a float needs, so equality holds exactly.
    // The flag true reads the same text row by row and so gives the transpose.
    col.LoadFromString(m.SaveToString(), false);
    EXPECT_TRUE(SameEntries(col, m)) << m.SaveToString();
    row.LoadFromString(m.SaveToString(), true);
    EXPECT_TRUE(SameEntries(row, TMMatrix::CreateTransposed(m)));
  }
  // Plain decimal tokens and trailing text are accepted.
  TMMatrix p;
  // A tab at the start is skipped, while a leading blank makes an empty token and is refused. The
  // last four numbers fill column 3.
  p.LoadFromString("\t1 0 0 0 0 1 0 0 0 0 1 0 .5 -2. +3e0 1\r\n trailing words", false);
  EXPECT_EQ(p.m[0][0], 1.0f);
  EXPECT_EQ(p.m[3][3], 1.0f);
  EXPECT_EQ(p.m[0][3], 0.5f);
  EXPECT_EQ(p.m[1][3], -2.0f);
  EXPECT_EQ(p.m[2][3], 3.0f);
}

TEST(Matrix, LoadFromStringRejectsBadTokens) {
  // Three numbers: m00, m10, m20 are written, then the empty token fails.
  TMMatrix m;
  EXPECT_EQ(ExpectRaised([&] { m.LoadFromString("1 2 3", false); }), "\"\" is an invalid float");
  EXPECT_EQ(m.m[0][0], 1.0f);
  EXPECT_EQ(m.m[1][0], 2.0f);
  EXPECT_EQ(m.m[2][0], 3.0f);
  // The failed load is not rolled back: entries it did not reach keep their earlier values, here
  // those of the identity.
  EXPECT_EQ(m.m[3][0], 0.0f);
  EXPECT_EQ(m.m[1][1], 1.0f);

  // One blank ends one token, so two in a row enclose an empty one. The inf, nan and hex forms,
  // which strtof would take, are refused, and 1e39 is above the single maximum of about 3.4e38.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"x 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "\"x\" is an invalid float"},
      {" 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "\"\" is an invalid float"},  // leading blank
      {"1  0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "\"\" is an invalid float"},  // two blanks
      {"1,5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "\"1,5\" is an invalid float"},
      {"1e 0", "\"1e\" is an invalid float"},
      {"inf 0", "\"inf\" is an invalid float"},
      {"nan 0", "\"nan\" is an invalid float"},
      {"0x10 0", "\"0x10\" is an invalid float"},
      {"1e39 0", "\"1e39\" is an invalid float"},  // beyond single range
      {"", "\"\" is an invalid float"},
  };
  for (const auto& c : cases) {
    TMMatrix k;
    EXPECT_EQ(ExpectRaised([&] { k.LoadFromString(c.text, false); }), c.message) << c.text;
  }
}

TEST(Matrix, FieldAccessIsRangeChecked) {
  TMMatrix m;
  m.SetField(2, 3, 7.5f);
  EXPECT_EQ(m.GetField(2, 3), 7.5f);
  const std::pair<int, int> bad[] = {{4, 0}, {0, 4}, {-1, 0}, {0, -1}};
  for (auto [r, c] : bad) {
    EXPECT_THROW(m.GetField(r, c), EMatrixError);
    EXPECT_EQ(ExpectRaised([&] { (void)m.GetField(r, c); }), "GetField out of range");
    EXPECT_EQ(ExpectRaised([&] { m.SetField(r, c, 1); }), "SetField out of range");
  }
  TMVector v = TMVector::CreateXYZ(1, 2, 3);
  EXPECT_EQ(v.GetField(2), 3.0f);
  v.SetField(0, 5);
  EXPECT_EQ(v.X, 5.0f);
  EXPECT_THROW(v.SetField(3, 1), EVectorError);
  EXPECT_EQ(ExpectRaised([&] { v.SetField(3, 1); }), "GetField out of range");
  EXPECT_EQ(ExpectRaised([&] { (void)v.GetField(-1); }), "GetField out of range");
  EXPECT_EQ(v.X, 5.0f);
}

TEST(Matrix, VectorObject) {
  TMVector v = TMVector::Create();
  EXPECT_EQ(v.AsVector3f(), (TVector3f{0, 0, 0}));
  EXPECT_EQ(ExpectRaised([&] { v.Normalize(); }), "tried to normalize Zero vector");
  TMVector tiny = TMVector::CreateXYZ(1e-10f, 0, 0);  // no lower threshold
  tiny.Normalize();
  EXPECT_EQ(tiny.X, 1.0f);
  TMVector a = TMVector::CreateCopy(TMVector::CreateXYZ(1, 2, 3));
  a.Add(TMVector::CreateXYZ(1, 1, 1));
  a.SetVector3f({a.X, a.Y, 10});
  EXPECT_EQ(a.AsVector3f(), (TVector3f{2, 3, 10}));
  // A default TMVector is zero, so the axis object raises, whereas the three-number form returns
  // the identity for an axis that is too short.
  EXPECT_THROW(TMMatrix::CreateRotationAxis(TMVector(), 1.0f), EVectorError);
}

TEST(Matrix, RotationsTurnClockwiseSeenFromTheAxis) {
  const float theta = 0.3f;
  // A positive angle takes x towards -y, hence the minus sign before the sine.
  ExpectNear3(Transformed(TMMatrix::CreateRotationXYZAngle(0, 0, 1, theta), {1, 0, 0}),
              {std::cos(theta), -std::sin(theta), 0}, 1e-7f);
  ExpectNear3(Transformed(TMMatrix::CreateRotationVector({0, 0, static_cast<float>(M_PI / 2)}), {1, 0, 0}),
              {0, -1, 0}, 1e-7f);
  EXPECT_TRUE(TMMatrix::CreateRotationVector({0, 0, 0}).IsIdentity(0));
  EXPECT_TRUE(TMMatrix::CreateRotationXYZAngle(0, 0, 1e-5f, 1.0f).IsIdentity(0));  // too short an axis
  // The axis object and the three numbers build the same rotation.
  const TMMatrix a = TMMatrix::CreateRotationAxis(TMVector(2, -1, 0.5f), 1.2f);
  const TMMatrix b = TMMatrix::CreateRotationXYZAngle(2, -1, 0.5f, 1.2f);
  EXPECT_LT(a.DistanceTo(b), 1e-6f);
  EXPECT_NEAR(a.Determinant3x3(), 1.0f, 1e-6);
  // RotatePoint ignores the translation; TransformVector3f equals TransformPoint.
  TMMatrix m = b;
  m.AddTranslationVector({10, 20, 30});
  TVector3f p{0.5f, -1, 2}, q = p, r = p;
  m.TransformVector3f(q);
  EXPECT_EQ(q, Transformed(m, p));
  m.RotatePoint(r[0], r[1], r[2]);
  // b is m before the translation was added, which makes it the reference for a pure rotation.
  EXPECT_EQ(r, Transformed(b, p));
}

TEST(Matrix, InverseAndTranslationCompare) {
  // A singular matrix gives the identity instead of an exception, so the result alone does not
  // tell a caller that the inversion failed.
  EXPECT_TRUE(TMMatrix::CreateInverse(TMMatrix::CreateScaling(0, 1, 1)).IsIdentity(0));
  TMMatrix m = TMMatrix::CreateRotationXYZAngle(1, 1, 0, 0.4f);
  // Different row scales make the matrix non-orthogonal, so a mere transpose would not pass as its
  // inverse.
  m.ScaleRows({2, 3, 4});
  m.AddTranslation(5, 6, 7);
  TMMatrix prod = TMMatrix::Inverted(m);
  prod.Multiply(m);
  EXPECT_TRUE(prod.IsIdentity(1e-5f));

  TVector3f delta{-1, -1, -1};
  EXPECT_TRUE(TMMatrix::CreateTranslation(1, 0, 0).DiffersOnlyByTranslation(TMMatrix::CreateTranslation(4, 5, 6), delta));
  // The difference is the argument minus this matrix: 4 - 1 = 3 in x.
  EXPECT_EQ(delta, (TVector3f{3, 5, 6}));
  delta = {-1, -1, -1};
  EXPECT_FALSE(TMMatrix::CreateTranslation(1, 0, 0).DiffersOnlyByTranslation(
      TMMatrix::CreateRotationXYZAngle(0, 0, 1, 0.1f), delta));
  EXPECT_EQ(delta, (TVector3f{-1, -1, -1}));
}

TEST(Matrix, LayoutHelpers) {
  float a[16];
  for (int k = 0; k < 16; ++k) a[k] = static_cast<float>(k);
  const TMMatrix m = TMMatrix::CreateFromColumnMajor(a);
  // Entry k goes to row k % 4 and column k / 4, so 4 lands in row 0, column 1.
  EXPECT_EQ(m.m[1][0], 1.0f);
  EXPECT_EQ(m.m[0][1], 4.0f);
  std::array<float, 16> out{};
  m.GetColumnMajor(out);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], a[k]);
  TMMatrix z;
  z.SetZero();
  // Four entries differ by 1, and the distance is the root of the summed squares, √4 = 2.
  EXPECT_FLOAT_EQ(z.DistanceTo(TMMatrix()), 2.0f);
  const TMMatrix s = TMMatrix::CreateScalingVector(TMVector(2, 3, 4));
  EXPECT_EQ(s.Determinant3x3(), 24.0f);
  EXPECT_EQ(Transformed(TMMatrix::CreateTranslationVector(TMVector(1, 2, 3)), {0, 0, 0}), (TVector3f{1, 2, 3}));
}
