#include "Unit_TB_Plane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "Unit_Assert.h"
#include "Unit_TB_Exception.h"

namespace {

constexpr const char* kUnit = "Unit_TB_Plane";
constexpr std::int32_t kMaxEdgeComponent = 32000;
constexpr std::int64_t kMaxSquaredEdge = 1024000000;

// Edge vector in 64 bits, so that corners anywhere in Int32 cannot overflow.
TInt64Vector EdgeVector(const TInt32Vector& From, const TInt32Vector& To) {
  return {std::int64_t{To[0]} - From[0], std::int64_t{To[1]} - From[1], std::int64_t{To[2]} - From[2]};
}

bool EdgeInRange(const TInt64Vector& E) {
  for (std::int64_t c : E)
    if (c > kMaxEdgeComponent || c < -kMaxEdgeComponent) return false;
  return E[0] * E[0] + E[1] * E[1] + E[2] * E[2] <= kMaxSquaredEdge;
}

}  // namespace

void TTB_SetTriangle(TTB_Triangle& T, const TInt32Vector& C0, const TInt32Vector& C1, const TInt32Vector& C2,
                     std::int32_t V0, std::int32_t V1, std::int32_t V2) {
  T.Corners[0] = C0;
  T.Corners[1] = C1;
  T.Corners[2] = C2;
  T.Vertices[0] = V0;
  T.Vertices[1] = V1;
  T.Vertices[2] = V2;
}

bool TTB_TriangleInRange(const TTB_Triangle* T) {
  LUM_ASSERT(T != nullptr, kUnit);
  for (int i = 0; i < 3; ++i)
    if (!EdgeInRange(EdgeVector(T->Corners[i], T->Corners[(i + 1) % 3]))) return false;
  return true;
}

TInt64Vector TTB_TriangleNormal(const TTB_Triangle* T) {
  LUM_ASSERT(T != nullptr, kUnit);
  // Products of differences wider than 32000 may pass 64 bits; they are only
  // used for triangles in range, so wrap instead of overflowing.
  const TInt64Vector U = EdgeVector(T->Corners[0], T->Corners[1]);
  const TInt64Vector V = EdgeVector(T->Corners[0], T->Corners[2]);
  auto Mul = [](std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
  };
  auto Diff = [](std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
  };
  return {Diff(Mul(U[1], V[2]), Mul(U[2], V[1])), Diff(Mul(U[2], V[0]), Mul(U[0], V[2])),
          Diff(Mul(U[0], V[1]), Mul(U[1], V[0]))};
}

bool TTB_TriangleIsNonDegenerate(const TTB_Triangle* T) {
  const TInt64Vector N = TTB_TriangleNormal(T);
  return N[0] != 0 || N[1] != 0 || N[2] != 0;
}

bool TTB_TriangleIsValid(const TTB_Triangle* T) { return TTB_TriangleInRange(T) && TTB_TriangleIsNonDegenerate(T); }

std::int64_t GcdInt64(std::int64_t A, std::int64_t B) {
  while (B != 0) {
    // A rem -1 is 0; written out because INT64_MIN % -1 traps.
    const std::int64_t R = (B == -1) ? 0 : A % B;
    A = B;
    B = R;
  }
  return A;
}

namespace {

std::uint64_t Magnitude(std::int64_t A) {
  return A < 0 ? 0 - static_cast<std::uint64_t>(A) : static_cast<std::uint64_t>(A);
}

// The greatest common divisor (binary method: no division; 0 when both are 0).
std::uint64_t UnsignedGcd(std::uint64_t U, std::uint64_t V) {
  if (U == 0) return V;
  if (V == 0) return U;
  const int Shift = __builtin_ctzll(U | V);
  U >>= __builtin_ctzll(U);
  V >>= __builtin_ctzll(V);
  // Both odd. The smaller and the difference without branches (their
  // outcome is random: mispredicted branches would cost more than the
  // steps); V - U and U - V have the same trailing zeros, so counting them
  // need not wait for the choice.
  for (;;) {
    const std::uint64_t Difference = V - U;
    if (Difference == 0) break;
    const int Zeros = __builtin_ctzll(Difference);
    const std::uint64_t Low = std::min(U, V);
    V = (U > V ? U - V : Difference) >> Zeros;
    U = Low;
  }
  return U << Shift;
}

// gcd(|A|, |B|, |C|, |D|): the small normal components first, the large
// offset D reduced by one division before it joins.
std::uint64_t Gcd4(std::int64_t A, std::int64_t B, std::int64_t C, std::int64_t D) {
  std::uint64_t G = UnsignedGcd(Magnitude(A), Magnitude(B));
  if (G == 1) return 1;
  G = UnsignedGcd(G, Magnitude(C));
  if (G <= 1) return G == 0 ? Magnitude(D) : 1;
  return UnsignedGcd(G, Magnitude(D) % G);
}

}  // namespace

TTB_Plane TTB_PlaneFromTriangle(const TTB_Triangle* T) {
  LUM_ASSERT(T != nullptr, kUnit);
  if (!TTB_TriangleIsValid(T)) throw ETBException(1);
  TInt64Vector N = TTB_TriangleNormal(T);
  // |N| <= 32000^2 and |corner| < 2^31 * sqrt(3): every term and sum fits.
  std::int64_t D = -(N[0] * T->Corners[0][0] + N[1] * T->Corners[0][1] + N[2] * T->Corners[0][2]);
  const auto G = static_cast<std::int64_t>(Gcd4(N[0], N[1], N[2], D));
  if (G > 1) {
    for (std::int64_t& c : N) c /= G;
    D /= G;
  }
  const std::int64_t First = N[0] != 0 ? N[0] : (N[1] != 0 ? N[1] : N[2]);
  const std::int64_t S = First < 0 ? -1 : 1;
  TTB_Plane P;
  for (int i = 0; i < 3; ++i) P.Normal[i] = static_cast<std::int32_t>(S * N[i]);
  P.D = S * D;
  // Divided by their greatest common divisor, the terms have none but 1.
  LUM_ASSERT(S * First > 0, kUnit);
  return P;
}

bool TTB_PlaneIsNormalized(const TTB_Plane& Plane) {
  const TInt32Vector& N = Plane.Normal;
  const std::int32_t First = N[0] != 0 ? N[0] : (N[1] != 0 ? N[1] : N[2]);
  if (First <= 0) return false;
  return Gcd4(N[0], N[1], N[2], Plane.D) == 1;
}

int TTB_ComparePlanes(const TTB_Plane* A, const TTB_Plane* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kUnit);
  for (int i = 0; i < 3; ++i)
    if (A->Normal[i] != B->Normal[i]) return A->Normal[i] < B->Normal[i] ? -1 : 1;
  if (A->D != B->D) return A->D < B->D ? -1 : 1;
  return 0;
}

bool TTB_PlanesHaveSameNormal(const TTB_Plane* A, const TTB_Plane* B) {
  LUM_ASSERT(A != nullptr && B != nullptr, kUnit);
  return A->Normal == B->Normal;
}

bool TTB_PointOnPlane(const TTB_Plane& Plane, const TInt32Vector& Point) {
  // Exact in 128 bits for any plane and point.
  __int128 Sum = 0;
  for (int i = 0; i < 3; ++i) Sum += static_cast<__int128>(Plane.Normal[i]) * Point[i];
  return Sum == -static_cast<__int128>(Plane.D);
}

int TTB_DominantAxis(const TInt32Vector& V) {
  int Best = 0;
  for (int i = 1; i < 3; ++i)
    if (std::llabs(V[i]) > std::llabs(V[Best])) Best = i;
  return Best;
}

TTB_Plane TTB_PlaneThroughSegment(const TTB_Plane& Plane, const TInt32Vector& A, const TInt32Vector& B) {
  if (!TTB_PlaneIsNormalized(Plane)) throw ETBException(8);
  if (!TTB_PointOnPlane(Plane, A) || !TTB_PointOnPlane(Plane, B)) throw ETBException(6);
  const TInt64Vector E = EdgeVector(A, B);
  if (E[0] == 0 && E[1] == 0 && E[2] == 0) throw ETBException(4);
  const double L = std::sqrt(static_cast<double>(E[0]) * E[0] + static_cast<double>(E[1]) * E[1] +
                             static_cast<double>(E[2]) * E[2]);
  if (L > 32000.0) throw ETBException(2);
  std::int32_t H = static_cast<std::int32_t>(std::floor(L * 0.5));
  if (H < 10) H = 10;
  const int K = TTB_DominantAxis(Plane.Normal);
  LUM_ASSERT(Plane.Normal[K] != 0, kUnit);
  if (Plane.Normal[K] < 0) H = -H;
  TInt32Vector C;
  for (int i = 0; i < 3; ++i) C[i] = static_cast<std::int32_t>((std::int64_t{A[i]} + B[i]) / 2);
  // The segment is at most 32000 long, so the shifted point stays near A and B;
  // a segment at the very end of the Int32 range cannot take the shift.
  const std::int64_t Shifted = std::int64_t{C[K]} + H;
  LUM_ASSERT(Shifted >= INT32_MIN && Shifted <= INT32_MAX, kUnit);
  C[K] = static_cast<std::int32_t>(Shifted);
  TTB_Triangle T;
  TTB_SetTriangle(T, A, B, C, 0, 0, 0);
  LUM_ASSERT(TTB_TriangleIsValid(&T), kUnit);
  return TTB_PlaneFromTriangle(&T);
}
