// Out-of-line code of small_holes.h.
#include "RemeshShared/small_holes.h"

namespace remesh_tools {

namespace small_holes_detail {

double triangle_area(const std::array<double, 3>& a, const std::array<double, 3>& b,
                     const std::array<double, 3>& c) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

int find_root(std::vector<int>& parent, int i) {
  while (parent[static_cast<size_t>(i)] != i) {
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

}  // namespace small_holes_detail

SmallHoles close_small_holes(const std::vector<std::array<double, 3>>& points,
                             std::vector<std::array<int, 3>>& triangles, double longest) {
  namespace sh = small_holes_detail;
  SmallHoles out;
  out.longest = longest;
  if (!(longest > 0) || triangles.empty()) return out;
  const int nv = static_cast<int>(points.size());
  std::set<std::pair<int, int>> directed, undirected;
  for (const auto& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const int a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
      if (a < 0 || a >= nv || b < 0 || b >= nv) return out;  // not for broken input
      directed.insert({a, b});
      undirected.insert(std::minmax(a, b));
    }
  // Border edges: a -> b without b -> a; the ones leaving each vertex.
  std::map<int, std::vector<int>> leaving;
  for (const auto& [a, b] : directed)
    if (a != b && !directed.count({b, a})) leaving[a].push_back(b);
  if (leaving.empty()) return out;
  // Pieces by shared vertices, with their areas.
  std::vector<int> parent(static_cast<size_t>(nv));
  std::iota(parent.begin(), parent.end(), 0);
  for (const auto& t : triangles)
    for (int k = 1; k < 3; ++k)
      parent[static_cast<size_t>(sh::find_root(parent, t[0]))] = sh::find_root(parent, t[static_cast<size_t>(k)]);
  std::map<int, double> piece_area;
  for (const auto& t : triangles)
    piece_area[sh::find_root(parent, t[0])] += sh::triangle_area(
        points[static_cast<size_t>(t[0])], points[static_cast<size_t>(t[1])], points[static_cast<size_t>(t[2])]);
  std::set<int> done;
  for (const auto& [start, next] : leaving) {
    if (done.count(start) || next.size() != 1) continue;
    std::vector<int> loop{start};
    bool clean = true;
    for (int v = next[0]; v != start;) {
      const auto it = leaving.find(v);
      if (it == leaving.end() || it->second.size() != 1 || done.count(v) || loop.size() > leaving.size()) {
        clean = false;
        break;
      }
      loop.push_back(v);
      v = it->second[0];
    }
    for (int v : loop) done.insert(v);
    if (!clean || loop.size() < 3) continue;
    double length = 0;
    for (size_t k = 0; k < loop.size(); ++k)
      length += sh::distance(points[static_cast<size_t>(loop[k])], points[static_cast<size_t>(loop[(k + 1) % loop.size()])]);
    if (!(length < longest)) continue;
    if (!(piece_area[sh::find_root(parent, loop[0])] > length * length)) continue;
    // A fan from the first corner that adds no edge the mesh has.
    const size_t n = loop.size();
    size_t apex = n;
    for (size_t a = 0; a < n && apex == n; ++a) {
      bool fresh = true;
      for (size_t i = 2; i + 1 < n && fresh; ++i)
        fresh = !undirected.count(std::minmax(loop[a], loop[(a + i) % n]));
      if (fresh && n == 3) {
        // A triangle over the three corners must not be there already.
        for (const auto& t : triangles) {
          std::array<int, 3> s = t, l = {loop[0], loop[1], loop[2]};
          std::sort(s.begin(), s.end());
          std::sort(l.begin(), l.end());
          if (s == l) fresh = false;
        }
      }
      if (fresh) apex = a;
    }
    if (apex == n) continue;
    // Edges loop[k] -> loop[k + 1] lie in the mesh's triangles, so the fan
    // runs the other way.
    for (size_t i = 1; i + 1 < n; ++i) {
      const int p = loop[apex], q = loop[(apex + i + 1) % n], r = loop[(apex + i) % n];
      triangles.push_back({p, q, r});
      undirected.insert(std::minmax(p, q));
      ++out.added_triangles;
    }
    out.closed.push_back({static_cast<int>(n), length});
  }
  return out;
}

double target_quad_edge(const std::vector<std::array<double, 3>>& points,
                        const std::vector<std::array<int, 3>>& triangles, double quads) {
  double area = 0;
  for (const auto& t : triangles)
    area += small_holes_detail::triangle_area(points[static_cast<size_t>(t[0])], points[static_cast<size_t>(t[1])],
                                              points[static_cast<size_t>(t[2])]);
  return quads > 0 && area > 0 ? std::sqrt(area / quads) : 0.0;
}

SmallHoles close_short_loops(const std::vector<std::array<double, 3>>& points,
                             std::vector<std::array<int, 3>>& triangles, double quads, double lattice) {
  const double edge = target_quad_edge(points, triangles, quads);
  SmallHoles h = close_small_holes(points, triangles, kShortLoopLatticeEdges * lattice * edge);
  h.quad_edge = edge;
  return h;
}

SmallHoles short_loops(const std::vector<std::array<double, 3>>& points,
                       const std::vector<std::array<int, 3>>& triangles, double quads, double lattice) {
  std::vector<std::array<int, 3>> copy = triangles;
  return close_short_loops(points, copy, quads, lattice);
}

namespace {

// "2 border loops shorter than 0.2 (4 target quad edges of 0.05)"
std::string loops_and_bound(const SmallHoles& h) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.6g", h.longest);
  std::string s = std::to_string(h.closed.size()) + " border loop" + (h.closed.size() > 1 ? "s" : "") +
                  " shorter than " + buf;
  if (h.quad_edge > 0) {
    std::snprintf(buf, sizeof buf, " (%.6g target quad edges of %.6g)", h.longest / h.quad_edge, h.quad_edge);
    s += buf;
  }
  return s;
}

std::string loop_list(const SmallHoles& h) {
  std::string s;
  char buf[96];
  for (size_t i = 0; i < h.closed.size(); ++i) {
    std::snprintf(buf, sizeof buf, " %d edges %.6g long", h.closed[i].edges, h.closed[i].length);
    s += (i > 0 ? "," : "") + std::string(buf);
  }
  return s;
}

}  // namespace

std::string small_holes_text(const SmallHoles& h) {
  if (h.closed.empty()) return {};
  return "closed " + loops_and_bound(h) + ":" + loop_list(h);
}

std::string kept_short_loops_text(const SmallHoles& h) {
  if (h.closed.empty()) return {};
  return "the input has " + loops_and_bound(h) + ", kept open as asked:" + loop_list(h) +
         "; quads this large seldom keep such loops (closing them, or a higher target, may help)";
}

std::string with_kept_loops(std::string why, const std::string& kept) {
  if (kept.empty()) return why;
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
  return why + "; " + kept;
}

}  // namespace remesh_tools
