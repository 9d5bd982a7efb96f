// triangulate_vertex_hole: best-first search over diagonals, least fan
// deviation first, shorter on ties, required diagonals before all others,
// with a minimum-angle test on every final triangle and backtracking.
// Diagonals are compared through bounds of their deviations, refined only
// as far as a comparison needs: a lower bound from the midpoint, then lower
// and upper bounds from a few points, then the exact deviation. The choice
// is the same as with every deviation computed.
#include <algorithm>
#include <cmath>
#include <limits>

#include "Geometry/geom_utils.h"
#include "Programming/message.h"
#include "optimal_3d_polygon_triangulation.h"

namespace Nomo {

namespace {

constexpr int kAttemptLimit = 10000;

struct DiagonalInfo {
  int kind = 0;
  double length = 0.0;
  int failed_depth = -1;
  // What is known of the clamped deviation, lo <= value <= hi: 0 nothing,
  // 1 a lower bound (hi infinite), 2 both bounds, 3 the value (lo == hi).
  int level = 0;
  double lo = 0.0, hi = 0.0;
};

using V3 = GeVector3<double>;

V3 widen(const GePoint3<float>& p) { return {p.x, p.y, p.z}; }

// Bounds of the fan deviation of a segment from the distances of a few of
// its points to the fan's triangles:
// - the distance to the fan at any point is a lower bound;
// - along the segment the distance to one triangle is convex, so between two
//   points it is at most the larger of its two end values; the least such
//   value over the triangles bounds the distance to the fan there, and the
//   largest over the pieces bounds the deviation from above.
// The points: the midpoint alone, or the ends and the crossings with the
// planes through the spokes across the fan, near which the nearest
// triangle changes. Both bounds are widened by a margin that covers the
// rounding of the exact evaluation: its planes come from float normals and
// float points, which puts them within about 2^-24 (|P - G| + |G|) of the
// true ones, below 5e-7 of the ring's scale (largest coordinate or size);
// on rings of real decimations the gap stays below 1e-7.
class FanBound {
 public:
  void init(const std::vector<GePoint3<float>>& points, const GePoint3<float>& c, bool closed, double margin) {
    _centre = widen(c);
    _margin = margin;
    const int n = static_cast<int>(points.size());
    _n = n;
    _triangles = closed ? n : n - 1;
    _ring.resize(points.size());
    _spokes.resize(points.size());
    _rims.resize(points.size());
    _faces.resize(points.size());
    _cuts.resize(points.size());
    _corner_rows.resize(points.size() * points.size());
    _corner_known.assign(points.size(), 0);
    _cut_rows.resize(2 * points.size() * points.size());
    _cut_known.assign(points.size(), 0);
    _row.resize(points.size());
    _prev.resize(points.size());
    for (int i = 0; i < n; ++i) _ring[i] = widen(points[i]);
    for (int i = 0; i < n; ++i) {
      _spokes[i] = make_segment(V3(), _ring[i] - _centre);
      _rims[i] = make_segment(_ring[i] - _centre, _ring[(i + 1) % n] - _centre);
    }
    V3 mean;
    for (int i = 0; i < _triangles; ++i) {
      Face& f = _faces[i];
      const V3 b = _ring[i] - _centre;
      const V3 c1 = _ring[(i + 1) % n] - _centre;
      f.normal = b.cross(c1);
      const double nn = f.normal.dot(f.normal);
      f.inv_nn = nn > 0.0 ? 1.0 / nn : 0.0;
      f.side[0] = f.normal.cross(b);
      f.side[1] = f.normal.cross(c1 - b);
      f.side[2] = f.normal.cross(-c1);
      f.offset[0] = 0.0;
      f.offset[1] = f.side[1].dot(b);
      f.offset[2] = f.side[2].dot(c1);
      mean += f.normal;
    }
    for (int i = 0; i < n; ++i) _cuts[i] = mean.cross(_ring[i] - _centre);
  }

  // Lower bound from the midpoint of the segment between ring points a and
  // b. Triangles are visited from a's on; one whose plane is no nearer than
  // the nearest so far is passed over.
  double midpoint_bound(int a, int b) {
    const V3 w = (_ring[a] + _ring[b]) * 0.5 - _centre;
    double best = std::numeric_limits<double>::infinity();
    const int first = a < _triangles ? a : 0;
    for (int k = 0; k < _triangles; ++k) {
      const int j = first + k < _triangles ? first + k : first + k - _triangles;
      const Face& f = _faces[j];
      const double h = f.normal.dot(w);
      if (h * h * f.inv_nn >= best) continue;
      best = std::min(best, distance(w, j));
    }
    return std::max(std::sqrt(best) - _margin, 0.0);
  }

  // Lower and upper bounds of the deviation of the segment between ring
  // points a and b.
  void bracket(int a, int b, double& lower, double& upper) {
    const V3& P0 = _ring[a];
    const V3 D = _ring[b] - P0;
    const double* sa = cut_row(a);
    const double* sb = cut_row(b);
    double knots[kMaxKnots];
    int count = 0;
    for (int i = 0; i < _n && count < kMaxKnots; ++i) {
      // Crossing of spoke i's plane on the spoke's side of the centre.
      if (!((sa[i] < 0.0 && sb[i] > 0.0) || (sa[i] > 0.0 && sb[i] < 0.0))) continue;
      const double t = sa[i] / (sa[i] - sb[i]);
      const double along = (1.0 - t) * sa[_n + i] + t * sb[_n + i];
      if (t > 0.0 && t < 1.0 && along > 0.0) knots[count++] = t;
    }
    std::sort(knots, knots + count);
    // Rows of distances to each triangle at the previous and the current point.
    const double* prev = corner_row(a);
    double* spare[2] = {_row.data(), _prev.data()};
    int turn = 0;
    double low = 0.0, high = 0.0;
    for (int k = 0; k <= count; ++k) {
      const double* next;
      if (k < count) {
        if (k > 0 && !(knots[k] > knots[k - 1])) continue;
        double* row = spare[turn];
        turn ^= 1;
        distances(P0 + D * knots[k], row);
        next = row;
      } else {
        next = corner_row(b);
      }
      double here = next[0], over = std::max(prev[0], next[0]);
      for (int j = 1; j < _triangles; ++j) {
        here = std::min(here, next[j]);
        over = std::min(over, std::max(prev[j], next[j]));
      }
      low = std::max(low, here);
      high = std::max(high, over);
      prev = next;
    }
    lower = std::max(std::sqrt(low) - _margin, 0.0);
    upper = std::sqrt(high) + _margin;
  }

 private:
  static constexpr int kMaxKnots = 64;

  struct Segment {
    V3 a, d;
    double inv_dd = 0.0;
  };
  struct Face {
    V3 normal;
    double inv_nn = 0.0;
    V3 side[3];
    double offset[3];
  };

  static Segment make_segment(const V3& a, const V3& b) {
    Segment s;
    s.a = a;
    s.d = b - a;
    const double dd = s.d.dot(s.d);
    s.inv_dd = dd > 0.0 ? 1.0 / dd : 0.0;
    return s;
  }

  static double distance2(const V3& w, const Segment& s) {
    const double t = std::min(std::max(w.dot(s.d) * s.inv_dd, 0.0), 1.0);
    const V3 r = w - s.d * t;
    return r.dot(r);
  }

  // Distances from ring point i to the triangles as far as needed here: 0 to
  // the ones at i, unknown (infinite) to the others, which keeps the bounds.
  const double* corner_row(int i) {
    double* row = _corner_rows.data() + static_cast<std::size_t>(i) * _n;
    if (!_corner_known[i]) {
      for (int j = 0; j < _triangles; ++j) row[j] = std::numeric_limits<double>::infinity();
      if (i < _triangles) row[i] = 0.0;
      const int before = i == 0 ? _n - 1 : i - 1;
      if (before < _triangles) row[before] = 0.0;
      _corner_known[i] = 1;
    }
    return row;
  }

  // For ring point i: its offsets from the spoke planes, then its products
  // with the spokes.
  const double* cut_row(int i) {
    double* row = _cut_rows.data() + static_cast<std::size_t>(i) * 2 * _n;
    if (!_cut_known[i]) {
      const V3 w = _ring[i] - _centre;
      for (int k = 0; k < _n; ++k) {
        row[k] = w.dot(_cuts[k]);
        row[_n + k] = w.dot(_spokes[k].d);
      }
      _cut_known[i] = 1;
    }
    return row;
  }

  // Squared distances from x to each triangle (centre, ring j, ring j + 1):
  // to its plane when x projects inside it, else to the sides x lies beyond
  // (where the nearest point is), all three for a degenerate triangle.
  void distances(const V3& x, double* out) const {
    const V3 w = x - _centre;
    for (int j = 0; j < _triangles; ++j) out[j] = distance(w, j);
  }

  // Squared distance from centre + w to triangle j.
  [[gnu::always_inline]] double distance(const V3& w, int j) const {
    const Face& f = _faces[j];
    const bool flat = f.inv_nn == 0.0;
    const bool out0 = flat || w.dot(f.side[0]) < f.offset[0];
    const bool out1 = flat || w.dot(f.side[1]) < f.offset[1];
    const bool out2 = flat || w.dot(f.side[2]) < f.offset[2];
    if (!out0 && !out1 && !out2) {
      const double h = f.normal.dot(w);
      return h * h * f.inv_nn;
    }
    double d = std::numeric_limits<double>::infinity();
    if (out0) d = distance2(w, _spokes[j]);
    if (out1) d = std::min(d, distance2(w - _rims[j].a, _rims[j]));
    if (out2) d = std::min(d, distance2(w, _spokes[j + 1 == _n ? 0 : j + 1]));
    return d;
  }

  V3 _centre;
  int _n = 0, _triangles = 0;
  double _margin = 0.0;
  std::vector<V3> _ring;
  std::vector<Segment> _spokes, _rims;
  std::vector<Face> _faces;
  std::vector<V3> _cuts;
  std::vector<double> _corner_rows;
  std::vector<char> _corner_known;
  std::vector<double> _cut_rows;
  std::vector<char> _cut_known;
  std::vector<double> _row, _prev;
};

struct HoleSearch {
  const std::vector<GePoint3<float>>* points;
  FanDeviation* fan;
  const GePoint3<float>* centre;
  bool closed = true;
  bool fan_ready = false;  // fan reset to this ring, done on first use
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

  // One step more of knowledge of E's clamped deviation; deviations are
  // computed only when the bounds do not settle a comparison.
  void refine(DiagonalInfo& E, int a, int b) {
    if (E.level == 0) {
      E.lo = std::max(bound.midpoint_bound(a, b), min_deviation);
      E.hi = std::numeric_limits<double>::infinity();
      E.level = 1;
    } else if (E.level == 1) {
      double lower, upper;
      bound.bracket(a, b, lower, upper);
      E.lo = std::max(E.lo, std::max(lower, min_deviation));
      E.hi = std::max(upper, min_deviation);
      E.level = E.lo == E.hi ? 3 : 2;
    } else if (E.level == 2) {
      if (!fan_ready) {
        fan->reset(n, points->data(), closed, *centre);
        fan_ready = true;
      }
      E.lo = E.hi = std::max(fan->segment_deviation((*points)[a], (*points)[b]), min_deviation);
      E.level = 3;
    }
  }

  double clamped_lower_bound(DiagonalInfo& E, int a, int b) {
    if (E.level == 0) refine(E, a, b);
    return E.lo;
  }

  // Whether E (at a, b) beats B (at ba, bb) of the same kind class: the
  // lesser clamped deviation, `shorter` on ties.
  bool beats(DiagonalInfo& E, int a, int b, DiagonalInfo& B, int ba, int bb, bool shorter) {
    while (true) {
      if (E.level == 3 && B.level == 3) return E.lo < B.lo || (E.lo == B.lo && shorter);
      if (E.hi < B.lo || (E.hi <= B.lo && shorter)) return true;
      if (E.lo > B.hi || (E.lo >= B.hi && !shorter)) return false;
      // Refine the less known one.
      if (E.level < B.level)
        refine(E, a, b);
      else
        refine(B, ba, bb);
    }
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
              better = beats(E, p[i], p[k], *best, p[bi], p[bk], shorter);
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
  s.points = &ring_points;
  s.fan = &fan;
  s.centre = &centre;
  s.closed = closed;
  s.fan_ready = false;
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
  s.bound.init(ring_points, centre, closed, 2e-6 * scale);  // four times the rounding above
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
