/*
 * Triangulates a closed 3D polygon for least total area and, on request, prefers blunter triangles
 * among totals within a tolerance. optimal_polygon_triangulation settles three and four corners
 * directly; for more it centres and scales a copy and calls min_area_triangulation. That fills a
 * table of sub-chains from short to long, closes the polygon around position 0, and lets
 * extract_triangles walk the recorded apexes back. All of this works on positions 0 to n-1, which
 * also index the allowed edges; vertex indices come in only when points are read and output is
 * written.
 */
#include "optimal_3d_polygon_triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"

namespace Nomo {

namespace {

// Best triangulation found for one chain, with apex the position joined to both ends of its chord
// and -1 for none. worst is the largest squared cosine of a smallest angle, so a larger value
// means a sharper triangle.
struct TriangulationCell {
  int apex = -1;
  double area = std::numeric_limits<double>::max();
  float worst = 1.0f;
  bool valid() const { return apex >= 0; }
};

// The table asks for the same diagonal in both orders, for example (0, 2) with m = 2 and (2, 0)
// with m = n-2, so a non-empty matrix must hold both entries.
bool allowed(const AllowedEdges& m, int i, int j) { return m.empty() || m[i][j]; }

// The points times a power of two that brings their largest coordinate
// difference near 1 (no coordinate beyond 2^100): the float areas and
// angles compared below are exactly those of the plain points scaled, but
// stay normal floats for a polygon stored in a very small or large unit.
std::vector<GePoint3<float>> unit_scaled(std::vector<GePoint3<float>> p) {
  double extent = 0, largest = 0;
  for (const GePoint3<float>& q : p)
    for (int k = 0; k < 3; ++k) {
      extent = std::max(extent, std::abs(double(q[k]) - p[0][k]));
      largest = std::max(largest, std::abs(double(q[k])));
    }
  // Coinciding points and non-finite coordinates come back unscaled, since ilogb gives no usable
  // exponent for them.
  if (!(extent > 0) || !std::isfinite(largest)) return p;
  const int shift = std::min(-std::ilogb(extent), 100 - std::ilogb(largest));
  for (GePoint3<float>& q : p)
    q = GePoint3<float>(std::ldexp(q.x, shift), std::ldexp(q.y, shift), std::ldexp(q.z, shift));
  return p;
}

// Cells (m, h) for m = 2 .. n-2; row 2 has n cells, rows m >= 3 have n-m+1.
class Table {
 public:
  explicit Table(int n) : _n(n), _row_start(static_cast<std::size_t>(n) + 1, 0) {
    int total = 0;
    for (int m = 2; m <= n - 2; ++m) {
      _row_start[m] = total;
      total += m == 2 ? n : n - m + 1;
    }
    _cells.resize(static_cast<std::size_t>(total));
  }
  // Cell (m, h) covers the chain of m edges from h to (h + m) % n. Row 2 alone wraps past 0,
  // because the closing ear reads (2, n-1). For n = 6 the rows hold 6, 4 and 3 cells.
  TriangulationCell& at(int m, int h) { return _cells[_row_start[m] + h]; }
  int n() const { return _n; }

 private:
  int _n;
  std::vector<int> _row_start;
  std::vector<TriangulationCell> _cells;
};

// The first pass finds the least area, the second the bluntest cell within the tolerance of it.
// With tolerance 0.1, areas 10, 10.8, 12 and worst 0.9, 0.5, 0.2, the limit is 11 and the second
// cell wins.
int select_best_candidate(const std::vector<TriangulationCell>& c, int from, int to, bool use_min_angle,
                          double tolerance) {
  int best = -1;
  for (int i = from; i < to; ++i)
    if (c[i].valid() && (best < 0 || c[i].area < c[best].area)) best = i;
  if (best < 0 || !use_min_angle) return best;
  const double limit = (tolerance + 1.0) * c[best].area;
  int best_index = -1;
  float bound = 2.0f;
  for (int i = from; i < to; ++i)
    if (c[i].valid() && c[i].area <= limit && c[i].worst < bound) {
      bound = c[i].worst;
      best_index = i;
    }
  NOMO_ASSERT(best_index >= 0);
  return best_index >= 0 ? best_index : best;
}

// A chain of m edges yields m - 1 triangles, which fixes where each part writes. Needs h + m <= n,
// so that k does not wrap. For h = 0, m = 4, k = 2 the output is {0,1,2}, {0,2,4}, {2,3,4}.
// One-edge parts have no table row and are skipped.
int extract_triangles(Table& table, int h, int m, std::array<int, 3>* out) {
  const int n = table.n();
  const int k = table.at(m, h).apex;
  const int e = (h + m) % n;
  int offset = 0;
  if (k > h + 1) offset += extract_triangles(table, h, k - h, out + offset);
  out[offset++] = {h, k, e};
  if (k < h + m - 1) offset += extract_triangles(table, k, h + m - k, out + offset);
  const int num_extracted = offset;
  offset = m;
  NOMO_ASSERT(num_extracted == offset - 1);
  return num_extracted;
}

}  // namespace

bool min_area_triangulation(int n, const GePoint3<float>* P, const AllowedEdges& allowed_edges, bool use_min_angle,
                            double tolerance, std::array<int, 3>* output) {
  auto measure = [&](int a, int b, int c) {
    return use_min_angle ? static_cast<float>(GeomUtils::smallest_angle_cos2(P[a], P[b], P[c])) : 1.0f;
  };
  Table table(n);
  std::vector<TriangulationCell> candidates(static_cast<std::size_t>(n));
  // Rows must grow in m, because each cell is built from the finished cells of two shorter chains.
  for (int m = 2; m <= n - 2; ++m) {
    const int cells = m == 2 ? n : n - m + 1;
    for (int h = 0; h < cells; ++h) {
      const int e = (h + m) % n;
      if (!allowed(allowed_edges, h, e)) continue;
      for (int j = 1; j <= m - 1; ++j) {
        const int a = (h + j) % n;
        TriangulationCell c;
        // A provisional mark that makes c valid while combine runs; the real apex replaces it only
        // if both parts are valid.
        c.apex = 0;
        c.area = static_cast<double>(GeomUtils::triangle_area(P[h], P[a], P[e]));
        c.worst = measure(h, a, e);
        auto combine = [&](const TriangulationCell& other) {
          if (!other.valid()) {
            c.apex = -1;
            return;
          }
          c.area += other.area;
          c.worst = std::max(c.worst, other.worst);
        };
        if (j >= 2) combine(table.at(j, h));
        if (c.valid() && m - j >= 2) combine(table.at(m - j, h + j));
        if (c.valid()) c.apex = a;
        candidates[j] = c.valid() ? c : TriangulationCell();
      }
      const int best = select_best_candidate(candidates, 1, m, use_min_angle, tolerance);
      if (best >= 0) table.at(m, h) = candidates[best];
    }
  }
  // Splits through position 0 along the diagonal 0-k.
  for (int k = 2; k <= n - 2; ++k) {
    // The diagonal 0-k leaves the chains 0..k and k..n, the latter ending at position 0 again.
    // Their triangles fill the polygon, so no further area is added.
    const TriangulationCell& l = table.at(k, 0);
    const TriangulationCell& r = table.at(n - k, k);
    TriangulationCell c;
    if (l.valid() && r.valid()) {
      c.apex = k;
      c.area = l.area + r.area;
      c.worst = std::max(l.worst, r.worst);
    }
    candidates[k] = c;
  }
  const int a = select_best_candidate(candidates, 2, n - 1, use_min_angle, tolerance);
  // The ear (n-1, 0, 1) and the rest.
  TriangulationCell ear;
  {
    // A triangulation without a diagonal at position 0 must contain this ear, so the two cases
    // together cover every possibility.
    const TriangulationCell& l = table.at(2, n - 1);
    const TriangulationCell& r = table.at(n - 2, 1);
    if (l.valid() && r.valid()) {
      ear.apex = 0;
      ear.area = l.area + r.area;
      ear.worst = std::max(l.worst, r.worst);
    }
  }
  bool take_ear;
  if (a < 0 || !candidates[a].valid()) {
    if (!ear.valid()) return false;
    take_ear = true;
  } else if (!ear.valid()) {
    take_ear = false;
  } else if (!use_min_angle) {
    take_ear = candidates[a].area >= ear.area;
  } else {
    const double t = tolerance + 1.0;
    // With tolerance 0.1 and an ear of area 1.0, a split of 1.2 loses outright, while one of 1.05
    // loses only if its worst is larger.
    take_ear = candidates[a].area > t * ear.area ||
               (candidates[a].area * t > ear.area && candidates[a].worst > ear.worst);
  }
  if (take_ear) {
    output[0] = {0, 1, n - 1};
    extract_triangles(table, 1, n - 2, output + 1);
  } else {
    extract_triangles(table, 0, a, output);
    extract_triangles(table, a, n - a, output + (a - 1));
  }
  return true;
}

// Each false return comes before the first write to output, which needs room for n - 2 triangles.
bool optimal_polygon_triangulation(int n, const std::vector<int>& vertex_indices, const GePoint3<float>* points,
                                   const AllowedEdges& allowed_edges, bool use_min_angle,
                                   double tolerance_for_min_angle, std::array<int, 3>* output) {
  NOMO_ASSERT(n >= 3);
  if (n < 3) return false;
  const bool mapped = !vertex_indices.empty();
  if (mapped) {
    Message::assert_condition(int(vertex_indices.size()) == n, "size(vertex_indices) == n", __FILE__, __LINE__);
    if (static_cast<int>(vertex_indices.size()) != n) return false;
  }
  if (use_min_angle) NOMO_ASSERT(tolerance_for_min_angle >= 0.0);
  auto index = [&](int i) { return mapped ? vertex_indices[i] : i; };
  auto emit = [&](int slot, int a, int b, int c) { output[slot] = {index(a), index(b), index(c)}; };

  if (n == 3) {
    emit(0, 0, 1, 2);
    return true;
  }
  if (n == 4) {
    const std::vector<GePoint3<float>> quad =
        unit_scaled({points[index(0)], points[index(1)], points[index(2)], points[index(3)]});
    auto pt = [&](int i) -> const GePoint3<float>& { return quad[static_cast<std::size_t>(i)]; };
    auto measure = [&](int a, int b, int c) {
      return use_min_angle ? static_cast<float>(GeomUtils::smallest_angle_cos2(pt(a), pt(b), pt(c))) : 1.0f;
    };
    const double A02 = double(GeomUtils::triangle_area(pt(0), pt(1), pt(2))) + GeomUtils::triangle_area(pt(0), pt(2), pt(3));
    const double A13 = double(GeomUtils::triangle_area(pt(0), pt(1), pt(3))) + GeomUtils::triangle_area(pt(1), pt(2), pt(3));
    const float W02 = std::max(measure(0, 1, 2), measure(0, 2, 3));
    const float W13 = std::max(measure(0, 1, 3), measure(1, 2, 3));
    const bool ok02 = allowed(allowed_edges, 0, 2), ok13 = allowed(allowed_edges, 1, 3);
    bool wins02;
    if (!use_min_angle) {
      wins02 = A02 <= A13;
    } else {
      const double t = tolerance_for_min_angle + 1.0;
      // Diagonal 0-2 may win with a slightly larger area if its sharpest angle is blunter: with t
      // = 1.1, A02 = 1.05 and A13 = 1 it needs W13 > W02.
      wins02 = A13 > t * A02 || (t * A13 > A02 && W13 > W02);
    }
    bool take02;
    if (ok02 && wins02)
      take02 = true;
    else if (ok13)
      take02 = false;
    else if (ok02)
      take02 = true;
    else
      return false;
    if (take02) {
      emit(0, 0, 1, 2);
      emit(1, 0, 2, 3);
    } else {
      emit(0, 0, 1, 3);
      emit(1, 1, 2, 3);
    }
    return true;
  }
  // Centred copy (float sum times 1/n in double, rounded to float).
  std::vector<GePoint3<float>> centred(static_cast<std::size_t>(n));
  float sx = 0, sy = 0, sz = 0;
  for (int i = 0; i < n; ++i) {
    const GePoint3<float>& p = points[index(i)];
    sx += p.x;
    sy += p.y;
    sz += p.z;
  }
  const GePoint3<float> c(static_cast<float>(sx * (1.0 / n)), static_cast<float>(sy * (1.0 / n)),
                          static_cast<float>(sz * (1.0 / n)));
  for (int i = 0; i < n; ++i) centred[i] = GePoint3<float>(points[index(i)] - c);
  // Centring comes first so that a small polygon far from the origin does not have its scaling
  // limited by large coordinates.
  centred = unit_scaled(std::move(centred));
  std::vector<std::array<int, 3>> positions(static_cast<std::size_t>(n - 2));
  if (!min_area_triangulation(n, centred.data(), allowed_edges, use_min_angle, tolerance_for_min_angle,
                              positions.data()))
    return false;
  for (int t = 0; t < n - 2; ++t) emit(t, positions[t][0], positions[t][1], positions[t][2]);
  return true;
}

}  // namespace Nomo
