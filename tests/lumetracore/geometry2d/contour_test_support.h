// Shared helpers of the contour graph tests: exact rationals for reading
// graph coordinates, graph building from integer segments, and a piece list
// that compares by value.
#pragma once

#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "Unit_GraphContainer.h"
#include "Unit_LineSegIntxn.h"

namespace contour_test {

// A reduced rational with a positive denominator.
struct Q {
  std::int64_t n = 0;
  std::int64_t d = 1;
  Q() = default;
  Q(std::int64_t num, std::int64_t den = 1) {
    if (den < 0) {
      num = -num;
      den = -den;
    }
    const std::int64_t g = std::gcd(num, den);
    n = g ? num / g : num;
    d = g ? den / g : den;
  }
  friend bool operator<(const Q& a, const Q& b) {
    return static_cast<__int128>(a.n) * b.d < static_cast<__int128>(b.n) * a.d;
  }
  friend bool operator==(const Q& a, const Q& b) { return a.n == b.n && a.d == b.d; }
  friend bool operator!=(const Q& a, const Q& b) { return !(a == b); }
  std::string Text() const { return d == 1 ? std::to_string(n) : std::to_string(n) + "/" + std::to_string(d); }
};

inline Q ValueOf(const TGraphNumber& g) {
  if (g.Kind == ntInteger) return Q(g.Value);
  return Q(g.Fraction->Whole * g.Fraction->Denominator + g.Fraction->Numerator, g.Fraction->Denominator);
}

struct QPoint {
  Q x, y;
  friend bool operator<(const QPoint& a, const QPoint& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); }
  friend bool operator==(const QPoint& a, const QPoint& b) { return a.x == b.x && a.y == b.y; }
};

inline QPoint PointOf(const TGraphPt* p) { return {ValueOf(p->X), ValueOf(p->Y)}; }

// A directed contour edge on the integer grid.
struct Seg {
  std::int64_t x0, y0, x1, y1;
};

// Adds the points (merged by the point tree) and one line per segment, from
// its first to its second point.
inline void AddSegments(TGraphContainer& g, const std::vector<Seg>& segs) {
  const bool wasOn = g.PointTreeEnabled();
  g.SetPointTreeEnabled(true);
  for (const Seg& s : segs) {
    std::uint32_t a = 0, b = 0, id = 0;
    g.AddPoint(a, GraphInteger(s.x0), GraphInteger(s.y0), -1);
    g.AddPoint(b, GraphInteger(s.x1), GraphInteger(s.y1), -1);
    if (a != b) g.AddLine(id, a, b);
  }
  g.SetPointTreeEnabled(wasOn);
}

// The calling order of the contour booleans: point tree off, deltas, sweep, split.
inline void Intersect(TGraphContainer& g, bool windings) {
  g.SetPointTreeEnabled(false);
  g.ComputeAllLineDeltas();
  TLineSegIntxn x(&g, windings);
  x.ApplyIntersections();
}

struct Piece {
  QPoint p0, p1;
  std::int32_t weight;
  TGraphWNum windings;
};

using PieceKey = std::pair<QPoint, QPoint>;

inline std::map<PieceKey, Piece> Pieces(const TGraphContainer& g) {
  std::map<PieceKey, Piece> out;
  for (std::uint32_t i = 0; i < g.LineCount(); ++i) {
    const TGraphLine* l = g.GetLine(i);
    if (!l) continue;
    Piece p{PointOf(l->P0), PointOf(l->P1), l->Weight, l->Windings};
    out[{p.p0, p.p1}] = p;
  }
  return out;
}

inline std::uint32_t LivePoints(const TGraphContainer& g) {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < g.PointCount(); ++i) n += g.GetPoint(i) != nullptr;
  return n;
}

}  // namespace contour_test
