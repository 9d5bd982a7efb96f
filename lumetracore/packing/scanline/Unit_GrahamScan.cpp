#include "Unit_GrahamScan.h"

#include <algorithm>
#include <cmath>

#include "Unit_Assert.h"

namespace {

constexpr const char* kModule = "Unit_GrahamScan";
constexpr std::int32_t kMaxBlock = 16384;

std::int32_t Sign(__int128 V) { return V > 0 ? 1 : (V < 0 ? -1 : 0); }

// x times 10000 in single, to the nearest integer with halves to even (the
// default rounding mode).
std::int32_t GridKey(float V) {
  const float Scaled = V * 10000.0f;
  if (!(Scaled >= -2147483648.0f && Scaled < 2147483648.0f)) throw EGeneralException("Invalid hull point");
  return static_cast<std::int32_t>(std::nearbyint(Scaled));
}

__int128 Distance2(const T2DPointRecord* A, const T2DPointRecord* B) {
  const __int128 dx = static_cast<std::int64_t>(A->IX) - B->IX, dy = static_cast<std::int64_t>(A->IY) - B->IY;
  return dx * dx + dy * dy;
}

std::int32_t RequiredCount(std::int32_t Count) {
  LUM_ASSERT(Count >= 1, kModule);
  return Count;
}

}  // namespace

TConvexHullCalculator::TConvexHullCalculator(std::int32_t ExpectedCount)
    : Points(std::min(RequiredCount(ExpectedCount), kMaxBlock)), _expected(static_cast<std::size_t>(ExpectedCount)) {
  Tree = std::make_unique<T2DPointRBTree>(&ComparePoints);
  // The tree owns a heap of its own, in blocks of the expected count; only
  // points outside their batch's extremes are filed, so the blocks stop at
  // 16384 nodes.
  Tree->NodeHeap->SetElementsPerBlock(std::min(ExpectedCount, kMaxBlock));
}

std::int32_t TConvexHullCalculator::ComparePoints(void*, const T2DPointRecord* A, const T2DPointRecord* B) {
  if (A->IX != B->IX) return A->IX > B->IX ? 1 : -1;
  return A->IY > B->IY ? 1 : (A->IY < B->IY ? -1 : 0);
}

void TConvexHullCalculator::AddPoint(float X, float Y) {
  if (_pending.empty()) _pending.reserve(std::min<std::size_t>(_expected, std::size_t{1} << 22));
  _pending.push_back({X, Y, GridKey(X), GridKey(Y)});
}

std::int32_t TConvexHullCalculator::CompareAngles(const T2DPointRecord* A, const T2DPointRecord* B) const {
  if (B == Pivot) return A == Pivot ? 0 : 1;
  if (A == Pivot) return -1;
  const T2DPointRecord* P = Pivot;
  const __int128 C = static_cast<__int128>(static_cast<std::int64_t>(A->IY) - P->IY) * (static_cast<std::int64_t>(B->IX) - P->IX) -
                     static_cast<__int128>(static_cast<std::int64_t>(B->IY) - P->IY) * (static_cast<std::int64_t>(A->IX) - P->IX);
  if (C != 0 || Scanning) return Sign(C);
  if (A->IX != B->IX) return A->IX > B->IX ? 1 : -1;
  return B->IY > A->IY ? 1 : (B->IY < A->IY ? -1 : 0);
}

namespace {

// Twice the signed area of O, A, B: positive when B lies left of O -> A.
__int128 Turn(const T2DPointRecord* O, const T2DPointRecord* A, const T2DPointRecord* B) {
  return static_cast<__int128>(static_cast<std::int64_t>(A->IX) - O->IX) * (static_cast<std::int64_t>(B->IY) - O->IY) -
         static_cast<__int128>(static_cast<std::int64_t>(A->IY) - O->IY) * (static_cast<std::int64_t>(B->IX) - O->IX);
}

// The extreme points of Count records in eight directions, counter-clockwise
// from -x, as a strictly convex polygon (repeated and collinear corners
// dropped); empty when they do not form one. Points strictly inside it are
// strictly inside the hull.
std::vector<const T2DPointRecord*> ExtremePolygon(const T2DPointRecord* Records, std::size_t Count) {
  if (Count == 0) return {};
  std::int64_t Best[8];
  std::size_t Index[8] = {};
  auto Values = [](const T2DPointRecord& P, std::int64_t (&V)[8]) {
    const std::int64_t x = P.IX, y = P.IY;
    V[0] = -x, V[1] = -x - y, V[2] = -y, V[3] = x - y, V[4] = x, V[5] = x + y, V[6] = y, V[7] = y - x;
  };
  Values(Records[0], Best);
  for (std::size_t i = 1; i < Count; ++i) {
    std::int64_t V[8];
    Values(Records[i], V);
    for (int k = 0; k < 8; ++k)
      if (V[k] > Best[k]) {
        Best[k] = V[k];
        Index[k] = i;
      }
  }
  std::vector<const T2DPointRecord*> E;
  for (std::size_t i : Index) {
    const T2DPointRecord* P = &Records[i];
    if (E.empty() || E.back()->IX != P->IX || E.back()->IY != P->IY) E.push_back(P);
  }
  while (E.size() > 1 && E.front()->IX == E.back()->IX && E.front()->IY == E.back()->IY) E.pop_back();
  // Corners on a line between their neighbours add nothing; a corner turning
  // the wrong way means the polygon is not one to trust.
  for (std::size_t i = 0; E.size() >= 3 && i < E.size();) {
    const std::size_t h = E.size();
    const __int128 t = Turn(E[(i + h - 1) % h], E[i], E[(i + 1) % h]);
    if (t < 0) return {};
    if (t == 0) {
      E.erase(E.begin() + static_cast<std::ptrdiff_t>(i));
      i = 0;
    } else {
      ++i;
    }
  }
  if (E.size() < 3) return {};
  return E;
}

// A strict inside test against a convex polygon: a turn far from 0 in
// double decides at once, a turn near 0 is computed exactly.
class TInsideTest {
 public:
  explicit TInsideTest(std::vector<const T2DPointRecord*> Polygon) : _polygon(std::move(Polygon)) {
    const std::size_t h = _polygon.size();
    for (std::size_t k = 0; k < h; ++k) {
      const T2DPointRecord* O = _polygon[k];
      const T2DPointRecord* A = _polygon[(k + 1) % h];
      _edges.push_back({static_cast<double>(O->IX), static_cast<double>(O->IY),
                        static_cast<double>(A->IX) - O->IX, static_cast<double>(A->IY) - O->IY, O, A});
    }
  }
  bool StrictlyInside(const T2DPointRecord* P) const {
    if (_edges.empty()) return false;
    for (const TEdge& E : _edges) {
      const double l = E.ax * (P->IY - E.oy), r = E.ay * (P->IX - E.ox);
      const double Margin = (std::fabs(l) + std::fabs(r)) * 1e-14 + 1.0;
      if (l - r > Margin) continue;
      if (l - r < -Margin || Turn(E.O, E.A, P) <= 0) return false;
    }
    return true;
  }

 private:
  struct TEdge {
    double ox, oy, ax, ay;
    const T2DPointRecord* O;
    const T2DPointRecord* A;
  };
  std::vector<const T2DPointRecord*> _polygon;
  std::vector<TEdge> _edges;
};

}  // namespace

std::uint64_t OrderKey(std::int32_t IX, std::int32_t IY) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(IX) ^ 0x80000000u) << 32) |
         (static_cast<std::uint32_t>(IY) ^ 0x80000000u);
}

void TConvexHullCalculator::Flush() {
  const std::size_t n = _pending.size();
  if (n == 0) return;
  // Points strictly inside the extremes' polygon can never be hull vertices
  // (the hull only grows with later points): their keys are kept for the
  // count, the records are not filed.
  const TInsideTest Extremes(ExtremePolygon(_pending.data(), n));
  std::vector<std::pair<std::uint64_t, std::uint32_t>> Order;
  _keys.reserve(_keys.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    const T2DPointRecord& R = _pending[i];
    _keys.push_back(OrderKey(R.IX, R.IY));
    if (!Extremes.StrictlyInside(&R)) Order.push_back({_keys.back(), static_cast<std::uint32_t>(i)});
  }
  _keysSorted = false;
  // Key order (IX, then IY), first added first among equal keys.
  std::sort(Order.begin(), Order.end());
  std::vector<std::pair<std::uint32_t, const T2DPointRecord*>> Filed;
  for (const auto& [Key, Index] : Order) {
    T2DPointRBTree::TNodePtr Node = nullptr;
    if (Tree->AddGetNode(_pending[Index], Node)) Filed.push_back({Index, &Node->Data});
  }
  std::sort(Filed.begin(), Filed.end());
  for (const auto& [Index, R] : Filed) Points.Add(const_cast<T2DPointRecord*>(R));
  _pending.clear();
  _pending.shrink_to_fit();
}

std::int32_t TConvexHullCalculator::PointCount() {
  Flush();
  if (!_keysSorted) {
    std::sort(_keys.begin(), _keys.end());
    _keys.erase(std::unique(_keys.begin(), _keys.end()), _keys.end());
    _keysSorted = true;
  }
  return static_cast<std::int32_t>(_keys.size());
}

std::vector<const T2DPointRecord*> TConvexHullCalculator::SortPoints() {
  std::vector<const T2DPointRecord*> L;
  const T2DPointRBTree::TNodePtr First = Tree->First();
  if (First == nullptr) return L;
  Pivot = &First->Data;
  L.reserve(static_cast<std::size_t>(Points.Count()));
  for (std::int32_t i = 0; i < Points.Count(); ++i) L.push_back(static_cast<const T2DPointRecord*>(Points.GetItem(i)));
  std::sort(L.begin(), L.end(),
            [this](const T2DPointRecord* A, const T2DPointRecord* B) { return CompareAngles(A, B) < 0; });
  LUM_ASSERT(L.front() == Pivot, kModule);
  return L;
}

void TConvexHullCalculator::Calculate() {
  Flush();
  Hull.clear();
  HullCount = 0;
  const std::vector<const T2DPointRecord*> L = SortPoints();
  Scanning = true;
  const auto n = static_cast<std::int32_t>(L.size());
  std::vector<const T2DPointRecord*> Stack;
  if (n > 2) {
    Stack.reserve(static_cast<std::size_t>(n));
    Stack.push_back(L[0]);
    Stack.push_back(L[1]);
    std::int32_t i = 2;
    while (i < n) {
      const T2DPointRecord* T = Stack.back();
      Pivot = Stack[Stack.size() - 2];
      const std::int32_t c = CompareAngles(T, L[i]);
      if (c < 0) {
        Stack.push_back(L[i]);
        ++i;
      } else if (c == 0) {
        // On one line from Pivot keep the farther point: points on the
        // vertical line come farthest first, and a plain replacement would
        // end a vertical hull at its nearest point.
        if (Distance2(Pivot, L[i]) >= Distance2(Pivot, T)) Stack.back() = L[i];
        ++i;
      } else {
        // The sort puts every later point at or left of the first edge.
        LUM_ASSERT(Stack.size() > 2, kModule);
        Stack.pop_back();
      }
    }
    if (Stack.size() > 2) {
      Pivot = Stack[Stack.size() - 2];
      if (CompareAngles(Stack.back(), L[0]) == 0) Stack.pop_back();
    }
    Pivot = L[0];
  }
  Scanning = false;
  Hull = std::move(Stack);
  HullCount = static_cast<std::int32_t>(Hull.size());
}

// ---------------------------------------------------------------------------
// Rotating calipers

float HullTriangleArea(const T2DPointRecord* const* Hull, std::int32_t HighIndex, std::int32_t I, std::int32_t J,
                       std::int32_t K) {
  const std::int32_t n = HighIndex + 1;
  LUM_ASSERT(n > 0, kModule);
  const T2DPointRecord* A = Hull[I % n];
  const T2DPointRecord* B = Hull[J % n];
  const T2DPointRecord* C = Hull[K % n];
  const TVector3f U = {static_cast<float>(B->IX) - static_cast<float>(A->IX),
                       static_cast<float>(B->IY) - static_cast<float>(A->IY), 0.0f};
  const TVector3f V = {static_cast<float>(C->IX) - static_cast<float>(A->IX),
                       static_cast<float>(C->IY) - static_cast<float>(A->IY), 0.0f};
  return 0.5f * std::fabs(U[0] * V[1] - U[1] * V[0]);
}

float PointLineDistance(const T2DPointRecord* P, const T2DPointRecord* A, const T2DPointRecord* B) {
  const float ux = static_cast<float>(P->IX) - static_cast<float>(A->IX);
  const float uy = static_cast<float>(P->IY) - static_cast<float>(A->IY);
  const float vx = static_cast<float>(B->IX) - static_cast<float>(A->IX);
  const float vy = static_cast<float>(B->IY) - static_cast<float>(A->IY);
  const float LengthV = std::sqrt(vx * vx + vy * vy);
  if (LengthV > 0.0f) return std::fabs(ux * vy - uy * vx) / LengthV;
  return std::sqrt(ux * ux + uy * uy);
}

std::vector<const T2DPointRecord*> AntipodalPairs(const T2DPointRecord* const* Hull, std::int32_t HighIndex) {
  std::vector<const T2DPointRecord*> Pairs;
  const std::int32_t n = HighIndex + 1;
  if (n < 3) return Pairs;
  auto Area = [&](std::int32_t a, std::int32_t b, std::int32_t c) { return HullTriangleArea(Hull, HighIndex, a, b, c); };
  auto Append = [&](std::int32_t a, std::int32_t b) {
    Pairs.push_back(Hull[a % n]);
    Pairs.push_back(Hull[b % n]);
  };
  // A convex hull needs about 2n steps; the budget only stops a walk that
  // rounding kept from closing.
  std::int64_t Budget = 4 * static_cast<std::int64_t>(n) + 16;
  std::int32_t p = n - 1, q = 0;
  while (Area(p, p + 1, q + 1) > Area(p, p + 1, q) && --Budget > 0) q = (q + 1) % n;
  const std::int32_t q0 = q;
  while (q != 0 && --Budget > 0) {
    p = (p + 1) % n;
    Append(p, q);
    while (Area(p, p + 1, q + 1) > Area(p, p + 1, q) && --Budget > 0) {
      q = (q + 1) % n;
      // The walk is done when p and q both have come round; stopping when
      // either has would drop the last pairs and with them the width across
      // the last edge.
      if (p == q0 && q == 0) return Pairs;
      Append(p, q);
    }
    if (Area(p, p + 1, q + 1) == Area(p, p + 1, q)) {
      if (p == q0 || q == n - 1)
        Append(p, q);
      else
        Append(p, q + 1);
    }
  }
  return Pairs;
}

void MinimumWidthDirection(TVector3f& Direction, const T2DPointRecord* const* Hull, std::int32_t HighIndex) {
  Direction = {1.0f, 0.0f, 0.0f};
  float Best = 1e10f;
  const T2DPointRecord* PrevA = nullptr;
  const T2DPointRecord* PrevB = nullptr;
  const std::vector<const T2DPointRecord*> Pairs = AntipodalPairs(Hull, HighIndex);
  for (std::size_t k = 0; k + 1 < Pairs.size(); k += 2) {
    const T2DPointRecord* A = Pairs[k];
    const T2DPointRecord* B = Pairs[k + 1];
    // Two pairs sharing a vertex: the other two span an edge opposite it.
    if (A == PrevA) {
      const float W = PointLineDistance(A, B, PrevB);
      if (W < Best) {
        Direction = {B->X - PrevB->X, B->Y - PrevB->Y, 0.0f};
        Best = W;
      }
    }
    if (B == PrevB) {
      const float W = PointLineDistance(B, A, PrevA);
      if (W < Best) {
        Direction = {A->X - PrevA->X, A->Y - PrevA->Y, 0.0f};
        Best = W;
      }
    }
    PrevA = A;
    PrevB = B;
  }
}

void HullBounds(TOutbox& Box, const T2DPointRecord* const* Hull, std::int32_t HighIndex, const TMMatrix* Matrix) {
  Box.Lower = {1e20f, 1e20f, 0.0f, 1.0f};
  Box.Upper = {-1e20f, -1e20f, 0.0f, 1.0f};
  for (std::int32_t i = 0; i <= HighIndex; ++i) {
    float X = Hull[i]->X, Y = Hull[i]->Y, Z = 0.0f;
    if (Matrix) Matrix->TransformPoint(X, Y, Z);
    Box.Lower[0] = std::min(Box.Lower[0], X);
    Box.Lower[1] = std::min(Box.Lower[1], Y);
    Box.Upper[0] = std::max(Box.Upper[0], X);
    Box.Upper[1] = std::max(Box.Upper[1], Y);
  }
}
