#include "Unit_TB_Interface_Implementation.h"

#include <cmath>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_Int192.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_Interface_Implementation";

// Products and differences of plane coefficients. For planes of valid
// triangles they fit 64 bits; anything else wraps instead of overflowing.
std::int64_t Mul64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t Sub64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The system a_i x + b_i y + c_i z = e_i of three planes, e_i = -d_i.
struct TSystem {
  std::int64_t M[3][3];
  std::int64_t E[3];
};

TSystem SystemOf(const TTB_PlanePoint& Planes) {
  TSystem S;
  for (int i = 0; i < 3; ++i) {
    LUM_ASSERT(Planes[i] != nullptr, kUnit);
    for (int j = 0; j < 3; ++j) S.M[i][j] = Planes[i]->Normal[j];
    S.E[i] = Sub64(0, Planes[i]->D);
  }
  return S;
}

void SwapRows(TSystem& S, int a, int b) {
  for (int j = 0; j < 3; ++j) std::swap(S.M[a][j], S.M[b][j]);
  std::swap(S.E[a], S.E[b]);
}

void SwapColumns(TSystem& S, int a, int b) {
  for (auto& Row : S.M) std::swap(Row[a], Row[b]);
}

// The coordinate Axis of the vertex as N / Q (Cramer after eliminating the
// third unknown with row 2).
void FixedCoordinate(const TTB_PlanePoint& Planes, std::int32_t Axis, TInt192& N, TInt128& Q) {
  TSystem S = SystemOf(Planes);
  SwapColumns(S, 0, Axis);
  auto& m = S.M;
  if (m[2][2] == 0) SwapRows(S, m[1][2] == 0 ? 0 : 1, 2);
  if (Sub64(Mul64(m[2][2], m[1][1]), Mul64(m[2][1], m[1][2])) == 0) SwapRows(S, 0, 1);
  const std::int64_t A = Sub64(Mul64(m[2][2], m[0][0]), Mul64(m[2][0], m[0][2]));
  const std::int64_t B = Sub64(Mul64(m[2][2], m[0][1]), Mul64(m[2][1], m[0][2]));
  const std::int64_t C = Sub64(Mul64(m[2][2], m[1][0]), Mul64(m[2][0], m[1][2]));
  const std::int64_t D = Sub64(Mul64(m[2][2], m[1][1]), Mul64(m[2][1], m[1][2]));
  TInt128 T1, T2, F0, F1;
  Int128MultiplyInt64(T1, S.E[0], m[2][2]);
  Int128MultiplyInt64(T2, S.E[2], m[0][2]);
  Int128Subtract(F0, T1, T2);
  Int128MultiplyInt64(T1, S.E[1], m[2][2]);
  Int128MultiplyInt64(T2, S.E[2], m[1][2]);
  Int128Subtract(F1, T1, T2);
  TInt192 N1, N2;
  Int192MultiplyInt128ByInt64(N1, F0, D);
  Int192MultiplyInt128ByInt64(N2, F1, B);
  Int192Subtract(N, N1, N2);
  Int128MultiplyInt64(T1, A, D);
  Int128MultiplyInt64(T2, B, C);
  Int128Subtract(Q, T1, T2);
  LUM_ASSERT(Int128Sign(Q) != 0, kUnit);
}

// N / Q within 7e-16 of its magnitude: each word converted and the words
// added in rounded doubles (scaling by powers of two is exact), then one
// rounded division; nothing overflows or underflows at these widths.
double ApproxQuotient(const TInt192& N, const TInt128& Q) {
  TInt192 n = N;
  TInt128 q = Q;
  const bool negative = (Int192Sign(n) < 0) != (Int128Sign(q) < 0);
  if (Int192Sign(n) < 0) Int192Negate(n, n);
  if (Int128Sign(q) < 0) Int128Negate(q, q);
  const double top = std::ldexp(static_cast<double>(n.Hi), 128) + std::ldexp(static_cast<double>(n.Mid), 64);
  const double numerator = top + static_cast<double>(n.Lo);
  const double denominator = std::ldexp(static_cast<double>(q.Hi), 64) + static_cast<double>(q.Lo);
  const double value = numerator / denominator;
  return negative ? -value : value;
}

// The product of two magnitudes (words taken as unsigned), least
// significant word first.
void MagnitudeProduct(const TInt192& A, const TInt128& B, std::uint64_t (&Out)[5]) {
  const std::uint64_t a[3] = {A.Lo, A.Mid, A.Hi}, b[2] = {B.Lo, B.Hi};
  for (std::uint64_t& w : Out) w = 0;
  for (int j = 0; j < 2; ++j) {
    std::uint64_t carry = 0;
    for (int i = 0; i < 3; ++i) {
      const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) * b[j] + Out[i + j] + carry;
      Out[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    Out[j + 3] = carry;
  }
}

void Abs128(TInt128& a) {
  if (Int128Sign(a) < 0) Int128Negate(a, a);
}

void Abs192(TInt192& a) {
  if (Int192Sign(a) < 0) Int192Negate(a, a);
}

// A multi-word integer of the universe, given back when it goes out of scope.
class TZ {
 public:
  explicit TZ(TNumberUniverse64& U) : _u(U) { U.InitZ(Z); }
  TZ(TNumberUniverse64& U, std::int64_t Value) : TZ(U) { U.SetZFromInt64(Z, Value); }
  ~TZ() { _u.ReleaseZ(Z); }
  TZ(const TZ&) = delete;
  TZ& operator=(const TZ&) = delete;

  TNumberUniverseZ Z;

 private:
  TNumberUniverse64& _u;
};

// R := a b - c d.
void MulSub(TNumberUniverse64& U, TNumberUniverseZ& R, const TNumberUniverseZ& a, const TNumberUniverseZ& b,
            const TNumberUniverseZ& c, const TNumberUniverseZ& d) {
  TZ P(U), Q(U);
  U.MulZ(P.Z, a, b);
  U.MulZ(Q.Z, c, d);
  U.SubZ(R, P.Z, Q.Z);
  U.TrimZ(R);
}

// One row of a 3 x 3 system without the eliminated column: Out_j :=
// Row_j Pivot - PivotRow_j RowValue for its two kept coefficients and its
// right-hand side (Row and PivotRow in that order, RowValue the row's entry
// in the eliminated column, Pivot the pivot row's entry there).
void EliminateColumn(TNumberUniverse64& U, const TNumberUniverseZ& Pivot, const TNumberUniverseZ* const (&PivotRow)[3],
                     std::int64_t RowValue, const std::int64_t (&Row)[3], TNumberUniverseZ* const (&Out)[3]) {
  TZ K(U, RowValue);
  for (int j = 0; j < 3; ++j) {
    TZ X(U, Row[j]);
    MulSub(U, *Out[j], X.Z, Pivot, *PivotRow[j], K.Z);
  }
}

}  // namespace

TTB_Interface_Implementation::TTB_Interface_Implementation(TNumberUniverse64* Universe) : _universe(Universe) {
  LUM_ASSERT(Universe != nullptr, kUnit);
}

bool TTB_Interface_Implementation::IsVertex(const TTB_PlanePoint& Planes) {
  const TSystem S = SystemOf(Planes);
  const auto& m = S.M;  // columns a, b, c
  const std::int64_t M1 = Sub64(Mul64(m[2][2], m[1][1]), Mul64(m[2][1], m[1][2]));
  const std::int64_t M2 = Sub64(Mul64(m[2][2], m[0][1]), Mul64(m[2][1], m[0][2]));
  const std::int64_t M3 = Sub64(Mul64(m[1][2], m[0][1]), Mul64(m[1][1], m[0][2]));
  TInt128 P0, P1, P2, Det;
  Int128MultiplyInt64(P0, m[0][0], M1);
  Int128MultiplyInt64(P1, m[1][0], M2);
  Int128MultiplyInt64(P2, m[2][0], M3);
  Int128Subtract(Det, P0, P1);
  Int128Add(Det, Det, P2);
  return Int128Sign(Det) != 0;
}

void TTB_Interface_Implementation::SolveVertex(const TTB_PlanePoint& Planes, TNumberUniverseQ& X,
                                               TNumberUniverseQ& Y, TNumberUniverseQ& Z) {
  TSystem S = SystemOf(Planes);
  int Pivot = 0;
  while (Pivot < 3 && S.M[Pivot][0] == 0) ++Pivot;
  if (Pivot == 3) throw ETBException(17);
  TSystem R;  // rows rotated so that the pivot row comes first
  for (int i = 0; i < 3; ++i) {
    const int From = (Pivot + i) % 3;
    for (int j = 0; j < 3; ++j) R.M[i][j] = S.M[From][j];
    R.E[i] = S.E[From];
  }
  TNumberUniverse64& U = *_universe;
  TZ a0(U, R.M[0][0]), b0(U, R.M[0][1]), c0(U, R.M[0][2]), e0(U, R.E[0]);
  // Rows 1 and 2 without x: row_i a0 - row_0 a_i.
  TZ b1(U), c1(U), e1(U), b2(U), c2(U), e2(U);
  EliminateColumn(U, a0.Z, {&b0.Z, &c0.Z, &e0.Z}, R.M[1][0], {R.M[1][1], R.M[1][2], R.E[1]}, {&b1.Z, &c1.Z, &e1.Z});
  EliminateColumn(U, a0.Z, {&b0.Z, &c0.Z, &e0.Z}, R.M[2][0], {R.M[2][1], R.M[2][2], R.E[2]}, {&b2.Z, &c2.Z, &e2.Z});
  TZ Det(U), YNum(U), ZNum(U);
  MulSub(U, Det.Z, b1.Z, c2.Z, c1.Z, b2.Z);
  if (U.IsZeroZ(Det.Z)) throw ETBException(17);
  MulSub(U, YNum.Z, e1.Z, c2.Z, c1.Z, e2.Z);
  MulSub(U, ZNum.Z, b1.Z, e2.Z, e1.Z, b2.Z);
  // x = (e0 Det - b0 YNum - c0 ZNum) / (a0 Det).
  TZ XNum(U), XDen(U);
  {
    TZ T(U);
    MulSub(U, T.Z, e0.Z, Det.Z, b0.Z, YNum.Z);
    TZ C(U);
    U.MulZ(C.Z, c0.Z, ZNum.Z);
    U.SubZ(XNum.Z, T.Z, C.Z);
    U.TrimZ(XNum.Z);
    U.MulZ(XDen.Z, a0.Z, Det.Z);
  }
  U.SetQFromZ(X, XNum.Z, XDen.Z);
  U.SetQFromZ(Y, YNum.Z, Det.Z);
  U.SetQFromZ(Z, ZNum.Z, Det.Z);
}

void TTB_Interface_Implementation::GetVertexDouble(double& X, double& Y, double& Z, const TTB_PlanePoint& Planes) {
  LUM_ASSERT(IsVertex(Planes), kUnit);
  TNumberUniverse64& U = *_universe;
  TNumberUniverseQ QX, QY, QZ;
  U.InitQ(QX);
  U.InitQ(QY);
  U.InitQ(QZ);
  try {
    SolveVertex(Planes, QX, QY, QZ);
    X = U.QToDouble(QX);
    Y = U.QToDouble(QY);
    Z = U.QToDouble(QZ);
  } catch (...) {
    U.ReleaseQ(QX);
    U.ReleaseQ(QY);
    U.ReleaseQ(QZ);
    throw;
  }
  U.ReleaseQ(QX);
  U.ReleaseQ(QY);
  U.ReleaseQ(QZ);
}

TVector3f TTB_Interface_Implementation::GetVertexSingle(const TTB_PlanePoint& Planes) {
  double X, Y, Z;
  GetVertexDouble(X, Y, Z, Planes);
  return {static_cast<float>(X), static_cast<float>(Y), static_cast<float>(Z)};
}

int TTB_Interface_Implementation::CompareVertices(const TTB_PlanePoint& A, const TTB_PlanePoint& B) {
  for (std::int32_t Axis = 0; Axis < 3; ++Axis)
    if (const int C = CompareVertexCoordinate(A, B, Axis); C != 0) return C;
  return 0;
}

void TTB_Interface_Implementation::GetVertexProjection(const TTB_PlanePoint& Planes, std::int32_t Axis,
                                                       TNumberUniverseQ& UOut, TNumberUniverseQ& VOut) {
  LUM_ASSERT(Axis >= 0 && Axis <= 2, kUnit);
  const TSystem Source = SystemOf(Planes);
  TSystem S;  // columns: (Axis + 1) mod 3, (Axis + 2) mod 3, Axis
  const int Column[3] = {(Axis + 1) % 3, (Axis + 2) % 3, Axis};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) S.M[i][j] = Source.M[i][Column[j]];
    S.E[i] = Source.E[i];
  }
  auto& m = S.M;
  if (m[2][2] == 0) SwapRows(S, m[1][2] != 0 ? 1 : 0, 2);
  if (static_cast<__int128>(m[1][1]) * m[2][2] - static_cast<__int128>(m[1][2]) * m[2][1] == 0) SwapRows(S, 0, 1);
  TNumberUniverse64& U = *_universe;
  TZ m22(U, m[2][2]), m20(U, m[2][0]), m21(U, m[2][1]), g2(U, S.E[2]);
  // Rows 0 and 1 without the Axis column: row_i m22 - row_2 m_i2.
  TZ r00(U), r01(U), g0(U), r10(U), r11(U), g1(U);
  EliminateColumn(U, m22.Z, {&m20.Z, &m21.Z, &g2.Z}, m[0][2], {m[0][0], m[0][1], S.E[0]}, {&r00.Z, &r01.Z, &g0.Z});
  EliminateColumn(U, m22.Z, {&m20.Z, &m21.Z, &g2.Z}, m[1][2], {m[1][0], m[1][1], S.E[1]}, {&r10.Z, &r11.Z, &g1.Z});
  TZ D(U), UNum(U), VNum(U);
  MulSub(U, D.Z, r00.Z, r11.Z, r01.Z, r10.Z);
  LUM_ASSERT(!U.IsZeroZ(D.Z), kUnit);
  MulSub(U, UNum.Z, g0.Z, r11.Z, r01.Z, g1.Z);
  MulSub(U, VNum.Z, r00.Z, g1.Z, r10.Z, g0.Z);
  U.SetQFromZ(UOut, UNum.Z, D.Z);
  U.SetQFromZ(VOut, VNum.Z, D.Z);
}

int TTB_Interface_Implementation::CompareVertexCoordinate(const TTB_PlanePoint& A, const TTB_PlanePoint& B,
                                                          std::int32_t Axis) {
  LUM_ASSERT(Axis >= 0 && Axis <= 2, kUnit);
  TInt192 NA, NB;
  TInt128 QA, QB;
  FixedCoordinate(A, Axis, NA, QA);
  FixedCoordinate(B, Axis, NB, QB);
  const int SA = Int192Sign(NA) * Int128Sign(QA);
  const int SB = Int192Sign(NB) * Int128Sign(QB);
  if (SA != SB) {
    if (SA != 0) return SA;
    return -SB;
  }
  if (SA == 0) return 0;
  // Coordinates apart by more than the error of their rounded quotients
  // compare by those; others by |NA| |QB| against |NB| |QA|.
  const double DA = ApproxQuotient(NA, QA), DB = ApproxQuotient(NB, QB);
  if (std::fabs(DA - DB) > 1e-14 * (std::fabs(DA) + std::fabs(DB))) return DA < DB ? -1 : 1;
  Abs192(NA);
  Abs192(NB);
  Abs128(QA);
  Abs128(QB);
  std::uint64_t PA[5], PB[5];
  MagnitudeProduct(NA, QB, PA);
  MagnitudeProduct(NB, QA, PB);
  for (int i = 4; i >= 0; --i)
    if (PA[i] != PB[i]) return PA[i] < PB[i] ? -SA : SA;
  return 0;
}
