#include "curve_snap.h"

#include "near_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace InstantMeshes {

void snap_to_curves(const std::vector<float>& curve_points, const std::vector<std::pair<int, int>>& curve_segments,
                    std::vector<double>& positions, const std::vector<int>& quads) {
  using Point = std::array<double, 3>;
  constexpr double kReach = 0.6;
  const double kSharpest = std::sin(20.0 * 3.14159265358979323846 / 180.0);
  const long long nv = static_cast<long long>(curve_points.size() / 3);
  std::vector<std::pair<int, int>> segments;
  for (const auto& [a, b] : curve_segments)
    if (a >= 0 && b >= 0 && a < nv && b < nv && a != b) segments.emplace_back(a, b);
  const std::size_t n = positions.size() / 3;
  if (segments.empty() || n == 0) return;
  for (int q : quads)
    if (q < 0 || static_cast<std::size_t>(q) >= n) return;
  auto work = [&](int v) {
    const float* p = &curve_points[3 * static_cast<std::size_t>(v)];
    return Point{p[0], p[1], p[2]};
  };
  auto at = [&](std::size_t v) { return Point{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]}; };
  auto sub = [](const Point& a, const Point& b) { return Point{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto dot = [](const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto cross = [](const Point& a, const Point& b) {
    return Point{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const std::vector<int>& Q = quads;
  const std::size_t nq = Q.size() / 4;
  // Mean quad edge, quads around each vertex, neighbours of each vertex.
  double h = 0;
  std::size_t sides = 0;
  std::vector<std::vector<int>> quads_at(n), neighbours(n);
  for (std::size_t f = 0; f < nq; ++f)
    for (int k = 0; k < 4; ++k) {
      const int a = Q[4 * f + k], b = Q[4 * f + (k + 1) % 4];
      const Point d = sub(at(static_cast<std::size_t>(a)), at(static_cast<std::size_t>(b)));
      h += std::sqrt(dot(d, d));
      ++sides;
      quads_at[static_cast<std::size_t>(a)].push_back(static_cast<int>(f));
      neighbours[static_cast<std::size_t>(a)].push_back(b);
      neighbours[static_cast<std::size_t>(b)].push_back(a);
    }
  h /= static_cast<double>(std::max<std::size_t>(1, sides));
  if (!(h > 0) || !std::isfinite(h)) return;
  // Normal of each quad as extracted (the sum of its corner normals).
  std::vector<Point> normal(nq);
  auto corner_normal = [&](std::size_t f, int k, std::size_t moved, const Point& to) {
    auto p = [&](int i) {
      const std::size_t v = static_cast<std::size_t>(Q[4 * f + static_cast<std::size_t>((i + 4) % 4)]);
      return v == moved ? to : at(v);
    };
    return cross(sub(p(k + 1), p(k)), sub(p(k - 1), p(k)));
  };
  for (std::size_t f = 0; f < nq; ++f) {
    Point s{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const Point c = corner_normal(f, k, n, Point{});
      for (int i = 0; i < 3; ++i) s[i] += c[i];
    }
    normal[f] = s;
  }
  // Sine of a corner's angle, negative when it turns against its quad.
  auto corner_sine = [&](std::size_t f, int k, std::size_t moved, const Point& to) {
    auto p = [&](int i) {
      const std::size_t v = static_cast<std::size_t>(Q[4 * f + static_cast<std::size_t>((i + 4) % 4)]);
      return v == moved ? to : at(v);
    };
    const Point a = sub(p(k + 1), p(k)), b = sub(p(k - 1), p(k));
    const double l = std::sqrt(dot(a, a) * dot(b, b) * dot(normal[f], normal[f]));
    return l > 0 ? dot(cross(a, b), normal[f]) / l : 0.0;
  };
  // Moving v to p keeps every corner of its quads turned like the quad and
  // its edges longer than a quarter of the mean edge.
  auto may_move = [&](std::size_t v, const Point& p) {
    for (int w : neighbours[v]) {
      const Point d = sub(at(static_cast<std::size_t>(w)), p);
      if (dot(d, d) < 0.0625 * h * h) return false;
    }
    for (int f : quads_at[v])
      for (int k = 0; k < 4; ++k) {
        const double now = corner_sine(static_cast<std::size_t>(f), k, v, p);
        if (!(now > 0) || (now < kSharpest && now < corner_sine(static_cast<std::size_t>(f), k, n, Point{})))
          return false;
      }
    return true;
  };
  auto move = [&](std::size_t v, const Point& p) {
    for (int i = 0; i < 3; ++i) positions[3 * v + static_cast<std::size_t>(i)] = p[i];
  };
  using Cell = std::array<long long, 3>;
  auto cell = [&](const Point& p) {
    return Cell{static_cast<long long>(std::floor(p[0] / h)), static_cast<long long>(std::floor(p[1] / h)),
                static_cast<long long>(std::floor(p[2] / h))};
  };
  std::map<Cell, std::vector<std::size_t>> vertex_cells;
  for (std::size_t v = 0; v < n; ++v)
    if (!quads_at[v].empty()) vertex_cells[cell(at(v))].push_back(v);
  std::vector<char> locked(n, 0);
  // Corners of the curves.
  std::map<int, std::vector<int>> curve_neighbours;
  for (const auto& [a, b] : segments) {
    curve_neighbours[a].push_back(b);
    curve_neighbours[b].push_back(a);
  }
  // Nearest vertex to p within `reach` that is not locked, or n.
  auto nearest_vertex = [&](const Point& p, double reach) {
    const Cell c = cell(p);
    std::size_t best = n;
    double best_d2 = reach * reach;
    visit_near_cells(vertex_cells, c, [&](std::size_t v) {
      const Point d = sub(at(v), p);
      const double d2 = dot(d, d);
      if (!locked[v] && (d2 < best_d2 || (d2 == best_d2 && v < best))) {
        best = v;
        best_d2 = d2;
      }
    });
    return best;
  };
  const double cos_turn = std::cos(30.0 * 3.14159265358979323846 / 180.0);
  for (const auto& [c, list] : curve_neighbours) {
    bool corner = list.size() != 2;
    if (!corner) {
      const Point in = sub(work(c), work(list[0])), out = sub(work(list[1]), work(c));
      corner = dot(in, out) < cos_turn * std::sqrt(dot(in, in) * dot(out, out));
    }
    if (!corner) continue;
    const Point p = work(c);
    const std::size_t v = nearest_vertex(p, 0.5 * h);
    if (v < n && may_move(v, p)) {
      move(v, p);
      locked[v] = 1;
    }
  }
  // Curve segments bucketed by the cells of points at most h / 2 apart.
  std::map<Cell, std::vector<std::size_t>> segment_cells;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const Point a = work(segments[s].first), d = sub(work(segments[s].second), a);
    const int steps = 1 + static_cast<int>(std::min(1e6, std::sqrt(dot(d, d)) / (0.5 * h)));
    Cell last{0, 0, 0};
    for (int i = 0; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      const Cell c = cell(Point{a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]});
      if (i > 0 && c == last) continue;
      auto& list = segment_cells[c];
      if (list.empty() || list.back() != s) list.push_back(s);
      last = c;
    }
  }
  // Nearest point on a curve for every free vertex within reach.
  std::vector<std::pair<double, std::size_t>> order;
  std::vector<Point> target(n);
  for (std::size_t v = 0; v < n; ++v) {
    if (locked[v] || quads_at[v].empty()) continue;
    const Point p = at(v);
    const Cell c = cell(p);
    double best = kReach * kReach * h * h;
    bool found = false;
    visit_near_cells(segment_cells, c, [&](std::size_t s) {
      const Point a = work(segments[s].first), d = sub(work(segments[s].second), a);
      const double t = std::clamp(dot(sub(p, a), d) / std::max(dot(d, d), 1e-300), 0.0, 1.0);
      const Point q{a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
      const Point e = sub(p, q);
      if (dot(e, e) < best) {
        best = dot(e, e);
        target[v] = q;
        found = true;
      }
    });
    if (found) order.emplace_back(best, v);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [d2, v] : order)
    if (may_move(v, target[v])) move(v, target[v]);
}

}  // namespace InstantMeshes
