// TMVector and the core of TMMatrix: construction, products, inverse,
// transforms and the text form.
#include "Unit_Matrix.h"

#include "Unit_Conversions.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

// ---------------------------------------------------------------------------
// TMVector

float TMVector::GetField(std::int32_t Index) const {
  switch (Index) {
    case 0: return X;
    case 1: return Y;
    case 2: return Z;
    default: throw EVectorError("GetField out of range");
  }
}

void TMVector::SetField(std::int32_t Index, float Value) {
  switch (Index) {
    case 0: X = Value; break;
    case 1: Y = Value; break;
    case 2: Z = Value; break;
    default: throw EVectorError("GetField out of range");
  }
}

void TMVector::Normalize() {
  const float L = std::sqrt(Z * Z + (Y * Y + X * X));
  if (L == 0.0f) throw EVectorError("tried to normalize Zero vector");
  X /= L;
  Y /= L;
  Z /= L;
}

// ---------------------------------------------------------------------------
// TMMatrix constructors

namespace {

// Rotation entries shared by CreateRotationAxis and CreateRotationXYZAngle;
// (x, y, z) is the unit axis.
TMMatrix RotationAboutUnitAxis(float x, float y, float z, float Angle) {
  const float s = static_cast<float>(std::sin(static_cast<double>(Angle)));
  const float c = static_cast<float>(std::cos(static_cast<double>(Angle)));
  const float t = 1.0f - c;
  TMMatrix R;
  // Clears the identity set by the default constructor, so that column 3 and row 3 hold zeros
  // apart from the final 1.
  R.SetZero();
  // For axis (0, 0, 1) and a quarter turn, s = 1 and c is about 0, so m[0][1] = 1 and m[1][0] =
  // -1.
  R.m[0][0] = x * x * t + c;
  R.m[0][1] = x * y * t + z * s;
  R.m[0][2] = x * z * t - y * s;
  R.m[1][0] = x * y * t - z * s;
  R.m[1][1] = y * y * t + c;
  R.m[1][2] = y * z * t + x * s;
  R.m[2][0] = x * z * t + y * s;
  R.m[2][1] = y * z * t - x * s;
  R.m[2][2] = z * z * t + c;
  R.m[3][3] = 1.0f;
  return R;
}

}  // namespace

TMMatrix TMMatrix::CreateTransposed(const TMMatrix& M) {
  TMMatrix R = M;
  R.Transpose();
  return R;
}

TMMatrix TMMatrix::CreateFromColumnMajor(std::span<const float, 16> A) {
  TMMatrix R;
  R.SetColumnMajor(A);
  return R;
}

TMMatrix TMMatrix::CreateScaling(float Sx, float Sy, float Sz) {
  TMMatrix R;
  R.SetZero();
  R.m[0][0] = Sx;
  R.m[1][1] = Sy;
  R.m[2][2] = Sz;
  R.m[3][3] = 1.0f;
  return R;
}

TMMatrix TMMatrix::CreateScalingVector(const TMVector& V) { return CreateScaling(V.X, V.Y, V.Z); }

TMMatrix TMMatrix::CreateTranslation(float Dx, float Dy, float Dz) {
  // The new matrix is already the identity, so only column 3 has to be written.
  TMMatrix R;
  R.m[0][3] = Dx;
  R.m[1][3] = Dy;
  R.m[2][3] = Dz;
  return R;
}

TMMatrix TMMatrix::CreateTranslationVector(const TMVector& V) { return CreateTranslation(V.X, V.Y, V.Z); }

TMMatrix TMMatrix::CreateRotationAxis(const TMVector& Axis, float Angle) {
  TMVector unit = Axis;
  unit.Normalize();
  return RotationAboutUnitAxis(unit.X, unit.Y, unit.Z, Angle);
}

TMMatrix TMMatrix::CreateRotationXYZAngle(float X, float Y, float Z, float Angle) {
  const TVector3f axis{X, Y, Z};
  // The negated comparison also sends a NaN length to the identity.
  if (!(static_cast<double>(VectorLength3f(axis)) > 1e-4)) return TMMatrix();
  TVector3f unit = axis;
  VectorNormalized3f(axis, unit);
  return RotationAboutUnitAxis(unit[0], unit[1], unit[2], Angle);
}

TMMatrix TMMatrix::CreateRotationVector(const TVector3f& V) {
  const float L = VectorLength3f(V);
  if (L == 0.0f) return CreateRotationXYZAngle(0.0f, 0.0f, 1.0f, 0.0f);
  // The length serves as the angle. Dividing by it first keeps short vectors clear of the 1e-4
  // axis limit: (0, 0, 0.00005) becomes axis (0, 0, 1) with angle 0.00005, not the identity.
  return CreateRotationXYZAngle(V[0] / L, V[1] / L, V[2] / L, L);
}

TMMatrix TMMatrix::CreateRotationVectorXYZ(float X, float Y, float Z) { return CreateRotationVector({X, Y, Z}); }

TMMatrix TMMatrix::CreateInverse(const TMMatrix& M) {
  // Views the matrix as sixteen floats row after row, so m[r][c] is a[4r + c].
  const float* a = &M.m[0][0];
  float c0[4];
  for (int i = 0; i < 4; ++i) c0[i] = geometry_detail::Cofactor4(a, i, 0);
  // Expands the determinant along column 0, whose entries are a[0], a[4], a[8] and a[12].
  const float det = a[0] * c0[0] + a[4] * c0[1] + a[8] * c0[2] + a[12] * c0[3];
  TMMatrix R;
  if (det == 0.0f) return R;
  const float inv = 1.0f / det;
  // Entry (i, j) takes the cofactor of (j, i), with indices swapped, divided by the determinant;
  // row 0 reuses the cofactors in c0. For a scaling by (2, 4, 5) the determinant is 40 and the
  // first cofactor 20, so R.m[0][0] = 0.5.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) R.m[i][j] = (i == 0 ? c0[j] : geometry_detail::Cofactor4(a, j, i)) * inv;
  return R;
}

// ---------------------------------------------------------------------------
// TMMatrix operations

void TMMatrix::SetIdentity() {
  SetZero();
  m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1.0f;
}

void TMMatrix::SetZero() { std::memset(m, 0, sizeof(m)); }

float TMMatrix::GetField(std::int32_t Row, std::int32_t Col) const {
  if (Row < 0 || Row > 3 || Col < 0 || Col > 3) throw EMatrixError("GetField out of range");
  return m[Row][Col];
}

void TMMatrix::SetField(std::int32_t Row, std::int32_t Col, float Value) {
  if (Row < 0 || Row > 3 || Col < 0 || Col > 3) throw EMatrixError("SetField out of range");
  m[Row][Col] = Value;
}

void TMMatrix::GetColumnMajor(std::span<float, 16> A) const {
  // The translation lands in A[12] to A[14]: m[0][3] goes to 4 * 3 + 0 = 12.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) A[4 * j + i] = m[i][j];
}

void TMMatrix::SetColumnMajor(std::span<const float, 16> A) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = A[4 * j + i];
}

void TMMatrix::Transpose() {
  // Starting j above the diagonal swaps each pair once; a full loop would swap every pair back.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) std::swap(m[i][j], m[j][i]);
}

void TMMatrix::Multiply(const TMMatrix& M) {
  // Products are collected in r because each row of the result needs the whole old row, and M may
  // be this same matrix.
  float r[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r[i][j] = ((m[i][0] * M.m[0][j] + m[i][1] * M.m[1][j]) + m[i][2] * M.m[2][j]) + m[i][3] * M.m[3][j];
  std::memcpy(m, r, sizeof(m));
}

void TMMatrix::MultiplyLeft(const TMMatrix& M) {
  // Multiply overwrites its left operand, so the product is built in a copy of M and then stored
  // here.
  TMMatrix left = M;
  left.Multiply(*this);
  *this = left;
}

void TMMatrix::AddTranslation(float Dx, float Dy, float Dz) {
  m[0][3] += Dx;
  m[1][3] += Dy;
  m[2][3] += Dz;
}

void TMMatrix::AddTranslationVector(const TVector3f& V) { AddTranslation(V[0], V[1], V[2]); }

void TMMatrix::ScaleRows(const TVector3f& S) {
  // j runs to column 3, so the translation is scaled too: S[0] = 2 turns m[0][3] = 5 into 10.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] *= S[i];
}

void TMMatrix::TransformPoint(float& X, float& Y, float& Z) const {
  // The inputs are copied first because X and Y are overwritten while later rows still need their
  // old values. Row 3 is not used and there is no division by w.
  const float x = X, y = Y, z = Z;
  X = ((m[0][0] * x + m[0][1] * y) + m[0][2] * z) + m[0][3];
  Y = ((m[1][0] * x + m[1][1] * y) + m[1][2] * z) + m[1][3];
  Z = ((m[2][0] * x + m[2][1] * y) + m[2][2] * z) + m[2][3];
}

void TMMatrix::TransformVector3f(TVector3f& V) const { TransformPoint(V[0], V[1], V[2]); }

void TMMatrix::RotatePoint(float& X, float& Y, float& Z) const {
  const float x = X, y = Y, z = Z;
  // Column 3 is left out, which suits directions and offsets that must not move with the
  // translation.
  X = (m[0][0] * x + m[0][1] * y) + m[0][2] * z;
  Y = (m[1][0] * x + m[1][1] * y) + m[1][2] * z;
  Z = (m[2][0] * x + m[2][1] * y) + m[2][2] * z;
}

float TMMatrix::Determinant3x3() const {
  return Determinant3x3f({m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]});
}

bool TMMatrix::Mirrors() const {
  const auto e = [this](int r, int c) { return static_cast<double>(m[r][c]); };
  const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                     e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                     e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  // A zero or NaN determinant counts as not mirroring.
  return det < 0;
}

float TMMatrix::DistanceTo(const TMMatrix& M) const {
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const float d = M.m[i][j] - m[i][j];
      sum += d * d;
    }
  return std::sqrt(sum);
}

bool TMMatrix::DiffersOnlyByTranslation(const TMMatrix& M, TVector3f& Delta) const {
  // The negated test makes a NaN entry count as a difference. Row 3 is not compared.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!(std::fabs(static_cast<double>(M.m[i][j]) - static_cast<double>(m[i][j])) < 0.01)) return false;
  for (int i = 0; i < 3; ++i) Delta[i] = M.m[i][3] - m[i][3];
  return true;
}

// ---------------------------------------------------------------------------
// Text form

namespace {

// "d.ddddddddddddddE+ddd": 15 significant digits, exponent of at least three
// digits, "." whatever the locale.
void AppendScientific(std::string& out, double value) {
  // NaN and infinity are handled first because their text has no exponent for the steps below to
  // split.
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  char buf[64];
  // Precision 14 counts the digits after the point; with the one before it that makes 15.
  const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  out.append(text.substr(0, e));
  out += 'E';
  out += text[e + 1];  // exponent sign
  const std::string_view digits = text.substr(e + 2);
  // to_chars writes at least two exponent digits, so 1.5 arrives with "+00" and leaves as
  // "1.50000000000000E+000".
  for (std::size_t n = digits.size(); n < 3; ++n) out += '0';
  out.append(digits);
}


}  // namespace

void TMMatrix::SaveToString(std::string& S) const {
  S.clear();
  // A number takes at most 22 characters (sign, 16 for the mantissa, 5 for the exponent) plus its
  // blank.
  S.reserve(16 * 23);
  // The outer loop runs over columns, so the x translation m[0][3] is the thirteenth number.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      AppendScientific(S, static_cast<double>(m[i][j]));
      S += ' ';
    }
}

std::string TMMatrix::SaveToString() const {
  std::string S;
  SaveToString(S);
  return S;
}

void TMMatrix::LoadFromString(const std::string& S, bool RowMajor) {
  // The added blank ends the last number like the others.
  std::string text = S + ' ';
  std::string_view rest(text);
  for (int c = 0; c < 16; ++c) {
    // Every single blank ends a token, so two in a row pass an empty token to StrToFloat. Text
    // after the sixteenth number is ignored.
    const std::size_t p = rest.find(' ');
    const std::string_view token = rest.substr(0, p);
    // Numbers beyond the single range are refused rather than stored as infinity.
    const double value = StrToFloat(token);
    if (std::isinf(static_cast<float>(value))) throw EConvertError("\"" + std::string(token) + "\" is an invalid float");
    const float v = static_cast<float>(value);
    // For c = 6 the value goes to m[1][2] when RowMajor, otherwise to m[2][1].
    if (RowMajor)
      m[c / 4][c % 4] = v;
    else
      m[c % 4][c / 4] = v;
    // Once the blanks run out, rest stays empty and the remaining tokens are empty too.
    rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  }
}
