// triangulate_vertex_hole: best-first search over diagonals, least fan
// deviation first, shorter on ties, required diagonals before all others,
// with a minimum-angle test on every final triangle and backtracking.
// Exact fan deviations are computed only for diagonals that a cheap lower
// bound (the distance from the diagonal's midpoint to the fan) cannot rule
// out; the choice is the same as with every deviation computed.
#include <algorithm>
#include <cmath>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"
#include "optimal_3d_polygon_triangulation.h"

namespace Nomo {

namespace {

constexpr int kAttemptLimit = 10000;

struct DiagonalInfo {
  int kind = 0;
  double length = 0.0;
  double deviation = 0.0;
  int failed_depth = -1;
  bool evaluated = false;  // deviation computed
  bool bounded = false;    // lower_bound computed
  double lower_bound = 0.0;
};

using V3 = GeVector3<double>;

V3 widen(const GePoint3<float>& p) { return {p.x, p.y, p.z}; }

// Squared distance from x to segment [a, b] (a point when a == b).
double segment_distance2(const V3& x, const V3& a, const V3& b) {
  const V3 d = b - a, w = x - a;
  const double dd = d.dot(d);
  double t = dd > 0.0 ? w.dot(d) / dd : 0.0;
  t = std::min(std::max(t, 0.0), 1.0);
  const V3 r = w - d * t;
  return r.dot(r);
}

// A lower bound of the fan deviation of a segment: the distance from its
// midpoint to the fan's triangles, edges and points, less a margin that
// covers the rounding of the fan's planes (float normals and offsets).
struct FanBound {
  std::vector<V3> ring;
  std::vector<V3> normals;  // of triangles (centre, ring i, ring i + 1)
  V3 centre;
  bool closed = true;
  double margin = 0.0;

  void init(const std::vector<GePoint3<float>>& points, const GePoint3<float>& c, bool is_closed, double m) {
    centre = widen(c);
    closed = is_closed;
    margin = m;
    const int n = static_cast<int>(points.size());
    ring.resize(points.size());
    normals.resize(points.size());
    for (int i = 0; i < n; ++i) ring[i] = widen(points[i]);
    for (int i = 0; i < n; ++i) normals[i] = (ring[i] - centre).cross(ring[(i + 1) % n] - centre);
  }

  double distance2(const V3& x) const {
    const int n = static_cast<int>(ring.size());
    double best = segment_distance2(x, ring[0], centre);
    for (int i = 0; i < n; ++i) {
      const V3& b = ring[i];
      best = std::min(best, segment_distance2(x, b, centre));
      if (!closed && i + 1 == n) break;
      const V3& c = ring[(i + 1) % n];
      best = std::min(best, segment_distance2(x, b, c));
      const V3& N = normals[i];
      const double nn = N.dot(N);
      if (!(nn > 0.0)) continue;
      if ((b - centre).cross(x - centre).dot(N) >= 0.0 && (c - b).cross(x - b).dot(N) >= 0.0 &&
          (centre - c).cross(x - c).dot(N) >= 0.0) {
        const double h = N.dot(x - centre);
        best = std::min(best, h * h / nn);
      }
    }
    return best;
  }

  double segment_bound(const GePoint3<float>& p0, const GePoint3<float>& p1) const {
    return std::max(std::sqrt(distance2((widen(p0) + widen(p1)) * 0.5)) - margin, 0.0);
  }
};

struct HoleSearch {
  const std::vector<GePoint3<float>>* points;
  FanDeviation* fan;
  FanBound bound;
  std::vector<DiagonalInfo> table;  // rows j = 0 .. n-2 of n entries, row-major
  int n = 0;
  std::vector<std::vector<int>> parts;  // per depth: the two parts of its split
  double min_deviation = 0.0;
  double cos2_limit = 1.0;
  int attempt_limit = kAttemptLimit;
  int attempts = 0;
  int triangles = 0;
  std::vector<std::array<int, 3>>* output;

  // Polygons list positions in increasing order, so a < b.
  DiagonalInfo& entry(int a, int b) { return table[static_cast<std::size_t>(a) * n + b]; }

  // Deviations are computed on first use: a comparison decided by kind or
  // by length alone never needs them.
  double clamped_deviation(DiagonalInfo& E, int a, int b) {
    if (!E.evaluated) {
      E.deviation = fan->segment_deviation((*points)[a], (*points)[b]);
      E.evaluated = true;
    }
    return std::max(E.deviation, min_deviation);
  }

  // The clamped deviation when known, else its clamped lower bound.
  double clamped_lower_bound(DiagonalInfo& E, int a, int b) {
    if (E.evaluated) return std::max(E.deviation, min_deviation);
    if (!E.bounded) {
      E.lower_bound = bound.segment_bound((*points)[a], (*points)[b]);
      E.bounded = true;
    }
    return std::max(E.lower_bound, min_deviation);
  }

  // True when E, of the best's kind class, cannot beat a best of clamped
  // deviation bd; `shorter` tells whether E wins a tie.
  bool cannot_beat(DiagonalInfo& E, int a, int b, double bd, bool shorter) {
    if (bd <= min_deviation && !shorter) return true;  // a best at the minimum loses only ties
    if (E.evaluated) return false;
    const double lb = clamped_lower_bound(E, a, b);
    return lb > bd || (lb >= bd && !shorter);
  }

  bool accept_triangle(int p0, int p1, int p2) {
    const GePoint3<float>& A = (*points)[p0];
    const GePoint3<float>& B = (*points)[p1];
    const GePoint3<float>& C = (*points)[p2];
    const GeVector3<float> e1 = B - A, e2 = C - B, e3 = A - C;
    const double L1 = e1.length_squared(), L2 = e2.length_squared(), L3 = e3.length_squared();
    const float d12 = e1.dot(e2), d23 = e2.dot(e3), d31 = e3.dot(e1);
    const double limit = cos2_limit;
    if (L1 * limit * L2 <= double(d12) * d12) return false;
    if (L2 * limit * L3 <= double(d23) * d23) return false;
    if (L3 * limit * L1 <= double(d31) * d31) return false;
    (*output)[triangles++] = {p0, p1, p2};
    return true;
  }

  bool search(int depth, const int* p, int m) {
    if (m == 3) return accept_triangle(p[0], p[1], p[2]);
    bool result = false;
    while (true) {
      // The best candidate is the first in scan order (i, then k ascending)
      // of the least (required first, clamped deviation, length). It is found
      // by starting from the candidate of the least lower bound, so that most
      // others are ruled out by their bounds without an exact deviation.
      int bi = -1, bk = -1, bpos = -1;
      DiagonalInfo* best = nullptr;
      {
        int pos = 0;
        double seed_d = 0.0;
        for (int i = 0; i + 2 <= m - 1; ++i)
          for (int k = i + 2; k <= m - 1; ++k) {
            if (i == 0 && k == m - 1) continue;
            DiagonalInfo& E = entry(p[i], p[k]);
            if (E.kind == 0 || E.failed_depth >= 0) continue;
            const double d = clamped_lower_bound(E, p[i], p[k]);
            bool better = best == nullptr;
            if (!better) {
              const bool e2 = E.kind == 2, b2 = best->kind == 2;
              better = (e2 && !b2) || (e2 == b2 && (d < seed_d || (d == seed_d && E.length < best->length)));
            }
            if (better) {
              best = &E;
              bi = i;
              bk = k;
              bpos = pos;
              seed_d = d;
            }
            ++pos;
          }
      }
      if (best != nullptr) {
        int pos = 0;
        for (int i = 0; i + 2 <= m - 1; ++i)
          for (int k = i + 2; k <= m - 1; ++k) {
            if (i == 0 && k == m - 1) continue;
            DiagonalInfo& E = entry(p[i], p[k]);
            if (E.kind == 0 || E.failed_depth >= 0) continue;
            const int here = pos++;
            if (&E == best) continue;
            const bool e2 = E.kind == 2, b2 = best->kind == 2;
            bool better = false;
            if (e2 && !b2) {
              better = true;
            } else if (e2 == b2) {
              const bool shorter = E.length < best->length || (E.length == best->length && here < bpos);
              const double bd = clamped_deviation(*best, p[bi], p[bk]);
              if (!cannot_beat(E, p[i], p[k], bd, shorter)) {
                const double ed = clamped_deviation(E, p[i], p[k]);
                better = ed < bd || (ed == bd && shorter);
              }
            }
            if (better) {
              best = &E;
              bi = i;
              bk = k;
              bpos = here;
            }
          }
      }
      if (best == nullptr) break;
      // Both parts live in this depth's buffer (depth < n); deeper levels use their own.
      std::vector<int>& buffer = parts[depth];
      buffer.clear();
      buffer.insert(buffer.end(), p, p + bi + 1);
      buffer.insert(buffer.end(), p + bk, p + m);
      const int first_size = static_cast<int>(buffer.size());
      buffer.insert(buffer.end(), p + bi, p + bk + 1);
      const int second_size = static_cast<int>(buffer.size()) - first_size;
      const int saved = triangles;
      if (search(depth + 1, buffer.data(), first_size) &&
          search(depth + 1, buffer.data() + first_size, second_size))
        result = true;
      else
        triangles = saved;
      DiagonalInfo& chosen = entry(p[bi], p[bk]);
      if (!result) {
        if (chosen.kind == 2) break;
        chosen.failed_depth = depth;
      }
      ++attempts;
      if (attempts >= attempt_limit || result) break;
    }
    for (int i = 0; i <= m - 4; ++i)
      for (int k = i + 2; k <= m - 1; ++k) {
        DiagonalInfo& E = entry(p[i], p[k]);
        if (E.failed_depth == depth) E.failed_depth = -1;
      }
    return result;
  }
};

}  // namespace

bool triangulate_vertex_hole(const std::vector<int>& ring_ids, const std::vector<GePoint3<float>>& ring_points,
                             const GePoint3<float>& centre, bool closed, const std::vector<std::vector<int>>& kinds,
                             double min_angle_degrees, std::vector<std::array<int, 3>>& output) {
  const int n = static_cast<int>(ring_ids.size());
  NOMO_ASSERT(n >= 3);
  output.clear();
  if (n < 3 || static_cast<int>(ring_points.size()) != n) return false;
  if (n == 3) {
    output.push_back({ring_ids[0], ring_ids[1], ring_ids[2]});
    return true;
  }
  for (const auto& p : ring_points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z)) return false;

  // Per-thread state reused from call to call: a removal prices many holes.
  thread_local FanDeviation fan;
  thread_local HoleSearch s;
  fan.reset(n, ring_points.data(), closed, centre);
  s.points = &ring_points;
  s.fan = &fan;
  s.n = n;
  s.attempts = 0;
  s.triangles = 0;
  s.table.assign(static_cast<std::size_t>(n - 1) * n, DiagonalInfo());
  if (s.parts.size() < static_cast<std::size_t>(n)) s.parts.resize(static_cast<std::size_t>(n));
  for (auto& buffer : s.parts) buffer.reserve(static_cast<std::size_t>(n) + 2);
  for (int j = 0; j <= n - 3; ++j)
    for (int k = j + 2; k <= n - 1; ++k) {
      if (j == 0 && k == n - 1) continue;
      DiagonalInfo& E = s.entry(j, k);
      E.kind = kinds.empty() ? 1 : (j < static_cast<int>(kinds.size()) && k < static_cast<int>(kinds[j].size()) ? kinds[j][k] : 0);
      if (E.kind == 0) continue;
      E.failed_depth = -1;
      E.length = static_cast<double>(std::sqrt((ring_points[k] - ring_points[j]).length_squared()));
    }
  GePoint3<float> lo, hi;
  GeomUtils::bounding_box(n, ring_points.data(), lo, hi);
  const float d2 = (hi - lo).length_squared();
  const float size = d2 > 0.0f ? std::sqrt(d2) : 0.0f;
  s.min_deviation = size * 0.0001;
  double scale = size;
  for (const auto& p : ring_points) scale = std::max({scale, double(std::fabs(p.x)), double(std::fabs(p.y)), double(std::fabs(p.z))});
  scale = std::max({scale, double(std::fabs(centre.x)), double(std::fabs(centre.y)), double(std::fabs(centre.z))});
  s.bound.init(ring_points, centre, closed, 1e-5 * scale);
  const double c = std::cos(min_angle_degrees * 3.14159265358979323846 / 180.0);
  s.cos2_limit = c * c;
  output.resize(static_cast<std::size_t>(n - 2));
  s.output = &output;
  thread_local std::vector<int> all;
  all.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) all[i] = i;
  if (!s.search(0, all.data(), n) || s.triangles != n - 2) {
    output.clear();
    return false;
  }
  for (auto& t : output)
    for (int& v : t) v = ring_ids[v];
  return true;
}

}  // namespace Nomo
