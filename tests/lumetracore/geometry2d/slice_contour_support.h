// Shared helpers of the slice contour tests: layers built from point lists,
// contours read back, and double-precision measures (area, winding number,
// distance to a contour set) to check results against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Unit_QGS_SliceFile.h"

namespace slice_test {

struct P {
  double x, y;
};
using Poly = std::vector<P>;

// A new contour of the layer per polygon, points as given (no closing added).
inline void AddContours(TQGS_Slice& layer, const std::vector<Poly>& polys) {
  for (const Poly& poly : polys) {
    TQGS_SlicePolyline* c = layer.AddContour();
    for (const P& p : poly) layer.AddPoint(c, static_cast<float>(p.x), static_cast<float>(p.y), nullptr);
  }
}

// The polygon explicitly closed (its first point repeated).
inline Poly Closed(Poly poly) {
  poly.push_back(poly.front());
  return poly;
}

// Counter-clockwise axis-aligned square, explicitly closed.
inline Poly Square(double x0, double y0, double x1, double y1) {
  return Closed({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

inline Poly Reversed(Poly poly) {
  std::reverse(poly.begin(), poly.end());
  return poly;
}

inline Poly ContourOf(const TQGS_Slice& layer, std::int32_t index) {
  const TQGS_SlicePolyline* c = layer.GetContour(index);
  Poly out;
  for (std::int32_t i = 0; i < c->count; ++i) {
    const TQGS_SlicePoint* p = layer.GetContourPoint(c, i);
    out.push_back({p->x, p->y});
  }
  return out;
}

inline std::vector<Poly> ContoursOf(const TQGS_Slice& layer) {
  std::vector<Poly> out;
  for (std::int32_t i = 0; i < layer.GetContourCount(); ++i) out.push_back(ContourOf(layer, i));
  return out;
}

inline bool IsExplicitlyClosed(const Poly& poly) {
  return poly.size() > 2 && poly.front().x == poly.back().x && poly.front().y == poly.back().y;
}

// Shoelace area over consecutive points (closed polygons repeat the first).
inline double SignedArea(const Poly& poly) {
  double a = 0;
  for (std::size_t i = 0; i + 1 < poly.size(); ++i) a += poly[i].x * poly[i + 1].y - poly[i + 1].x * poly[i].y;
  const P& f = poly.front();
  const P& l = poly.back();
  a += l.x * f.y - f.x * l.y;
  return a / 2;
}

inline double TotalArea(const std::vector<Poly>& polys) {
  double a = 0;
  for (const Poly& p : polys) a += SignedArea(p);
  return a;
}

inline double Perimeter(const std::vector<Poly>& polys) {
  double s = 0;
  for (const Poly& poly : polys)
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const P& a = poly[i];
      const P& b = poly[(i + 1) % poly.size()];
      s += std::hypot(b.x - a.x, b.y - a.y);
    }
  return s;
}

// Winding number of (x, y) with respect to every polygon (implicitly closed).
inline int Winding(const std::vector<Poly>& polys, double x, double y) {
  int w = 0;
  for (const Poly& poly : polys)
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const P& a = poly[i];
      const P& b = poly[(i + 1) % poly.size()];
      const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
      if (a.y <= y && b.y > y && side > 0) ++w;
      if (a.y > y && b.y <= y && side < 0) --w;
    }
  return w;
}

inline double DistanceToSegment(const P& p, const P& a, const P& b) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

// Distance from p to the nearest edge of the polygons (implicitly closed).
inline double DistanceToContours(const std::vector<Poly>& polys, const P& p) {
  double best = std::numeric_limits<double>::infinity();
  for (const Poly& poly : polys)
    for (std::size_t i = 0; i < poly.size(); ++i)
      best = std::min(best, DistanceToSegment(p, poly[i], poly[(i + 1) % poly.size()]));
  return best;
}

}  // namespace slice_test
