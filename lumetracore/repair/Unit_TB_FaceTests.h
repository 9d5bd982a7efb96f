// Tests of two triangles meeting on coordinates that are single precision
// values: orientation signs from rounded determinants where they decide,
// exact otherwise.
// FacesConflict: two faces of non-zero area (IsFlat false for both) cross
// or touch beyond the nodes they share: faces that share no node must not
// meet at all, faces that share a node or an edge must not meet beyond it
// (faces on one edge only when folded flat onto each other). Nodes are
// told apart by index only: callers that treat nodes at one position as
// one give them one index. Shared by the boolean result's clean-up and the
// crossing check of finished meshes; no state, safe from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TB_FaceTests {

using TPoint = std::array<double, 3>;
using TTri = std::array<std::int32_t, 3>;

inline TPoint Sub(const TPoint& A, const TPoint& B) { return {A[0] - B[0], A[1] - B[1], A[2] - B[2]}; }
inline TPoint Cross(const TPoint& A, const TPoint& B) {
  return {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]};
}
inline double Dot(const TPoint& A, const TPoint& B) { return A[0] * B[0] + A[1] * B[1] + A[2] * B[2]; }

inline int Sign(double V) { return V > 0.0 ? 1 : (V < 0.0 ? -1 : 0); }

// An exact sum of products of doubles, for the signs the rounded
// determinants cannot decide: every product is split into doubles without
// error (fused multiply-add) and added to a non-overlapping expansion kept
// in increasing magnitude, whose largest part gives the sign.
class TExactSum {
 public:
  void AddProduct(double A, double B) {
    const double p = A * B;
    Add(std::fma(A, B, -p));
    Add(p);
  }
  void AddProduct(double A, double B, double C) {
    const double p = A * B, e = std::fma(A, B, -p);
    for (const double x : {e, p}) {
      const double r = x * C;
      Add(std::fma(x, C, -r));
      Add(r);
    }
  }
  int Sign() const { return _count == 0 ? 0 : (_parts[_count - 1] > 0.0 ? 1 : -1); }

 private:
  void Add(double B) {
    if (B == 0.0) return;
    double q = B;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < _count; ++i) {
      const double x = q + _parts[i], bv = x - q, av = x - bv;
      const double h = (q - av) + (_parts[i] - bv);
      q = x;
      if (h != 0.0) _parts[kept++] = h;
    }
    if (q != 0.0) _parts[kept++] = q;
    _count = kept;
  }
  // Each addition adds at most one part: 6 x 8 products of 4 parts at most.
  std::array<double, 200> _parts;
  std::size_t _count = 0;
};

// B - A as a high and a low double, exactly.
inline std::array<double, 2> ExactDifference(double B, double A) {
  const double x = B - A, bv = B - x, av = x + bv;
  return {x, (B - av) + (bv - A)};
}

// Expansions of the products of differences (sums of non-overlapping
// doubles in increasing magnitude, zeros left out), merged in linear time:
// the fast stage of the exact signs when every difference is a double.
namespace Expansion {

inline void TwoSum(double A, double B, double& X, double& Y) {
  X = A + B;
  const double bv = X - A, av = X - bv;
  Y = (A - av) + (B - bv);
}

// |A| >= |B| (or A zero).
inline void FastTwoSum(double A, double B, double& X, double& Y) {
  X = A + B;
  Y = B - (X - A);
}

inline void TwoProduct(double A, double B, double& X, double& Y) {
  X = A * B;
  Y = std::fma(A, B, -X);
}

// A1 + A0 - B1 - B0 (each pair non-overlapping) as four parts.
inline int TwoTwoDiff(double A1, double A0, double B1, double B0, double* H) {
  double i, j, z;
  TwoSum(A0, -B0, i, H[0]);
  TwoSum(A1, i, j, z);
  TwoSum(z, -B1, i, H[1]);
  TwoSum(j, i, H[3], H[2]);
  return 4;
}

// E times B; H has room for 2 * Count parts.
inline int Scale(const double* E, int Count, double B, double* H) {
  int n = 0;
  double q, h;
  TwoProduct(E[0], B, q, h);
  if (h != 0.0) H[n++] = h;
  for (int i = 1; i < Count; ++i) {
    double p1, p0, sum;
    TwoProduct(E[i], B, p1, p0);
    TwoSum(q, p0, sum, h);
    if (h != 0.0) H[n++] = h;
    FastTwoSum(p1, sum, q, h);
    if (h != 0.0) H[n++] = h;
  }
  if (q != 0.0 || n == 0) H[n++] = q;
  return n;
}

// E plus F (both non-empty); H has room for ECount + FCount parts.
inline int Sum(const double* E, int ECount, const double* F, int FCount, double* H) {
  int e = 0, f = 0, n = 0;
  auto smaller = [&] { return f == FCount || (e < ECount && (F[f] > E[e]) == (F[f] > -E[e])); };
  double q = smaller() ? E[e++] : F[f++];
  double h;
  while (e < ECount || f < FCount) {
    const double next = smaller() ? E[e++] : F[f++];
    TwoSum(q, next, q, h);
    if (h != 0.0) H[n++] = h;
  }
  if (q != 0.0 || n == 0) H[n++] = q;
  return n;
}

}  // namespace Expansion

// The exact sign of (B - A) x (C - A) . (D - A).
[[gnu::noinline]] inline int ExactOrient3(const TPoint& A, const TPoint& B, const TPoint& C, const TPoint& D) {
  std::array<double, 2> x[3][3];  // the differences B - A, C - A, D - A exactly
  bool doubles = true;            // each difference is one double
  for (int k = 0; k < 3; ++k) {
    x[0][k] = ExactDifference(B[k], A[k]);
    x[1][k] = ExactDifference(C[k], A[k]);
    x[2][k] = ExactDifference(D[k], A[k]);
    doubles = doubles && x[0][k][1] == 0.0 && x[1][k][1] == 0.0 && x[2][k][1] == 0.0;
  }
  if (doubles) {
    // w . (u x v): each 2x2 minor of u and v exactly, times its w; terms
    // that are zero (flat or axis-parallel faces) left out.
    double minor[4], scaled[3][8], pair[16], det[24];
    int counts[3], terms = 0;
    for (int k = 0; k < 3; ++k) {
      const double w = x[2][k][0];
      if (w == 0.0) continue;
      const int a = (k + 1) % 3, b = (k + 2) % 3;
      double p1, p0, q1, q0;
      Expansion::TwoProduct(x[0][a][0], x[1][b][0], p1, p0);
      Expansion::TwoProduct(x[0][b][0], x[1][a][0], q1, q0);
      if (p1 == 0.0 && q1 == 0.0) continue;
      Expansion::TwoTwoDiff(p1, p0, q1, q0, minor);
      int parts = 0;
      for (const double m : minor)
        if (m != 0.0) minor[parts++] = m;
      if (parts == 0) continue;
      counts[terms] = Expansion::Scale(minor, parts, w, scaled[terms]);
      ++terms;
    }
    if (terms == 0) return 0;
    if (terms == 1) return Sign(scaled[0][counts[0] - 1]);
    const int n = Expansion::Sum(scaled[0], counts[0], scaled[1], counts[1], pair);
    if (terms == 2) return Sign(pair[n - 1]);
    const int m = Expansion::Sum(pair, n, scaled[2], counts[2], det);
    return Sign(det[m - 1]);
  }
  // w . (u x v) as six signed products of three differences.
  static constexpr int terms[6][4] = {{1, 2, 0, 1}, {2, 1, 0, -1}, {2, 0, 1, 1}, {0, 2, 1, -1}, {0, 1, 2, 1}, {1, 0, 2, -1}};
  TExactSum sum;
  for (const auto& t : terms)
    for (const double p : x[0][t[0]])
      for (const double q : x[1][t[1]])
        for (const double r : x[2][t[2]])
          if (p != 0.0 && q != 0.0 && r != 0.0) sum.AddProduct(t[3] * p, q, r);
  return sum.Sign();
}

// The sides of points against the plane of A, B and C: Side(D) is
// Orient3(A, B, C, D), with the cross product of B - A and C - A and the
// sums of its terms' magnitudes formed once for all the points asked.
// The rounded determinant's error stays below 7.8e-16 of the permanent
// (both rounded, the differences too) while nothing underflows: a
// permanent above 1e-250 keeps underflow far below that.
class TPlaneSides {
 public:
  TPlaneSides(const TPoint& A, const TPoint& B, const TPoint& C) : _a(A), _b(B), _c(C) {
    const TPoint u = Sub(B, A), v = Sub(C, A);
    const double a = u[1] * v[2], b = u[2] * v[1], c = u[2] * v[0], d = u[0] * v[2], e = u[0] * v[1], f = u[1] * v[0];
    _n = {a - b, c - d, e - f};
    _m = {std::fabs(a) + std::fabs(b), std::fabs(c) + std::fabs(d), std::fabs(e) + std::fabs(f)};
  }
  int Side(const TPoint& D) const {
    const TPoint w = Sub(D, _a);
    const double det = w[0] * _n[0] + w[1] * _n[1] + w[2] * _n[2];
    const double permanent = std::fabs(w[0]) * _m[0] + std::fabs(w[1]) * _m[1] + std::fabs(w[2]) * _m[2];
    if (std::fabs(det) > 1e-15 * permanent && permanent > 1e-250) return Sign(det);
    return ExactOrient3(_a, _b, _c, D);
  }

 private:
  TPoint _a, _b, _c, _n, _m;
};

inline int Orient3(const TPoint& A, const TPoint& B, const TPoint& C, const TPoint& D) {
  return TPlaneSides(A, B, C).Side(D);
}

// The exact sign of the 2D orientation in the plane that drops axis Drop.
[[gnu::noinline, gnu::cold]] inline int ExactOrient2(const TPoint& A, const TPoint& B, const TPoint& C, int u, int v) {
  const std::array<double, 2> bu = ExactDifference(B[u], A[u]), bv = ExactDifference(B[v], A[v]);
  const std::array<double, 2> cu = ExactDifference(C[u], A[u]), cv = ExactDifference(C[v], A[v]);
  TExactSum sum;
  for (const double p : bu)
    for (const double q : cv)
      if (p != 0.0 && q != 0.0) sum.AddProduct(p, q);
  for (const double p : bv)
    for (const double q : cu)
      if (p != 0.0 && q != 0.0) sum.AddProduct(-p, q);
  return sum.Sign();
}

// Orientation in the coordinate plane that drops axis Drop.
inline int Orient2(const TPoint& A, const TPoint& B, const TPoint& C, int Drop) {
  const int u = (Drop + 1) % 3, v = (Drop + 2) % 3;
  const double a = (B[u] - A[u]) * (C[v] - A[v]), b = (B[v] - A[v]) * (C[u] - A[u]);
  // Error below 3.4e-16 of |a| + |b| without underflow.
  const double sum = std::fabs(a) + std::fabs(b);
  if (std::fabs(a - b) > 1e-15 * sum && sum > 1e-250) return Sign(a - b);
  return ExactOrient2(A, B, C, u, v);
}

inline TPoint Normal(const TPoint& A, const TPoint& B, const TPoint& C) { return Cross(Sub(B, A), Sub(C, A)); }

inline int DominantAxis(const TPoint& N) {
  const double x = std::fabs(N[0]), y = std::fabs(N[1]), z = std::fabs(N[2]);
  return x >= y && x >= z ? 0 : (y >= z ? 1 : 2);
}

// Closed 2D segments in the plane that drops axis Drop.
inline bool Segments2Meet(const TPoint& P, const TPoint& Q, const TPoint& A, const TPoint& B, int Drop) {
  const int o1 = Orient2(P, Q, A, Drop), o2 = Orient2(P, Q, B, Drop);
  const int o3 = Orient2(A, B, P, Drop), o4 = Orient2(A, B, Q, Drop);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  const int u = (Drop + 1) % 3, v = (Drop + 2) % 3;
  auto within = [&](const TPoint& S, const TPoint& T, const TPoint& X) {
    return std::min(S[u], T[u]) <= X[u] && X[u] <= std::max(S[u], T[u]) && std::min(S[v], T[v]) <= X[v] &&
           X[v] <= std::max(S[v], T[v]);
  };
  return (o1 == 0 && within(P, Q, A)) || (o2 == 0 && within(P, Q, B)) || (o3 == 0 && within(A, B, P)) ||
         (o4 == 0 && within(A, B, Q));
}

inline bool Point2InTriangle(const TPoint& P, const TPoint& A, const TPoint& B, const TPoint& C, int Drop) {
  const int s0 = Orient2(A, B, P, Drop), s1 = Orient2(B, C, P, Drop), s2 = Orient2(C, A, P, Drop);
  return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

// The closed segment PQ meets the closed triangle ABC (of non-zero area);
// Sp and Sq are the signs of P and Q against its plane, Orient3(A, B, C, .).
inline bool SegmentMeetsTriangle(const TPoint& P, const TPoint& Q, const TPoint& A, const TPoint& B, const TPoint& C,
                                 int sp, int sq) {
  if (sp * sq > 0) return false;
  if (sp != 0 || sq != 0) {
    const int e0 = Orient3(P, Q, A, B), e1 = Orient3(P, Q, B, C), e2 = Orient3(P, Q, C, A);
    return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
  }
  const int drop = DominantAxis(Normal(A, B, C));
  return Point2InTriangle(P, A, B, C, drop) || Point2InTriangle(Q, A, B, C, drop) ||
         Segments2Meet(P, Q, A, B, drop) || Segments2Meet(P, Q, B, C, drop) || Segments2Meet(P, Q, C, A, drop);
}

inline bool SegmentMeetsTriangle(const TPoint& P, const TPoint& Q, const TPoint& A, const TPoint& B, const TPoint& C) {
  const TPlaneSides plane(A, B, C);
  return SegmentMeetsTriangle(P, Q, A, B, C, plane.Side(P), plane.Side(Q));
}

inline bool IsFlat(const TPoint& A, const TPoint& B, const TPoint& C) {
  const TPoint N = Normal(A, B, C);
  return N[0] == 0.0 && N[1] == 0.0 && N[2] == 0.0;
}

// Two faces of non-zero area cross or touch beyond the nodes they share.
inline bool FacesConflict(const TTri& F, const TTri& G, const std::vector<TPoint>& P) {
  // The shared corners without branches (their number varies from pair to
  // pair): each pair is written, and kept when its nodes are one.
  int shared = 0;
  int fi[10], gi[10];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      fi[shared] = i;
      gi[shared] = j;
      shared += F[i] == G[j];
    }
  const TPoint &a0 = P[F[0]], &a1 = P[F[1]], &a2 = P[F[2]];
  const TPoint &b0 = P[G[0]], &b1 = P[G[1]], &b2 = P[G[2]];
  if (shared == 0) {
    // Faces apart when one lies wholly on one side of the other's plane;
    // else each side of one against the other, the corners' signs once.
    const TPlaneSides planeB(b0, b1, b2);
    const int sa[3] = {planeB.Side(a0), planeB.Side(a1), planeB.Side(a2)};
    if (sa[0] != 0 && sa[0] == sa[1] && sa[1] == sa[2]) return false;
    const TPlaneSides planeA(a0, a1, a2);
    const int sb[3] = {planeA.Side(b0), planeA.Side(b1), planeA.Side(b2)};
    if (sb[0] != 0 && sb[0] == sb[1] && sb[1] == sb[2]) return false;
    return SegmentMeetsTriangle(a0, a1, b0, b1, b2, sa[0], sa[1]) || SegmentMeetsTriangle(a1, a2, b0, b1, b2, sa[1], sa[2]) ||
           SegmentMeetsTriangle(a2, a0, b0, b1, b2, sa[2], sa[0]) || SegmentMeetsTriangle(b0, b1, a0, a1, a2, sb[0], sb[1]) ||
           SegmentMeetsTriangle(b1, b2, a0, a1, a2, sb[1], sb[2]) || SegmentMeetsTriangle(b2, b0, a0, a1, a2, sb[2], sb[0]);
  }
  if (shared == 1) {
    // Beyond the shared node, the meeting would reach an opposite side.
    const TPoint& fa = P[F[(fi[0] + 1) % 3]];
    const TPoint& fb = P[F[(fi[0] + 2) % 3]];
    const TPoint& ga = P[G[(gi[0] + 1) % 3]];
    const TPoint& gb = P[G[(gi[0] + 2) % 3]];
    return SegmentMeetsTriangle(fa, fb, b0, b1, b2) || SegmentMeetsTriangle(ga, gb, a0, a1, a2);
  }
  if (shared == 2) {
    // Faces on one edge overlap only when folded flat onto each other.
    const int fo = 3 - fi[0] - fi[1], go = 3 - gi[0] - gi[1];
    const TPoint &u = P[F[fi[0]]], &w = P[F[fi[1]]], &x = P[F[fo]], &y = P[G[go]];
    if (Orient3(u, w, x, y) != 0) return false;
    const int drop = DominantAxis(Normal(u, w, x));
    return Orient2(u, w, x, drop) * Orient2(u, w, y, drop) > 0;
  }
  return true;  // the same nodes
}

}  // namespace TB_FaceTests
