// Shapes and loop counting of the table test helpers.
#include "mesh_table.h"

namespace meshtable {

// Builds a test sphere and counts the holes of a mesh, both through maps keyed by undirected
// edges. Icosphere splits each triangle of an icosahedron into four per level, so one level gives
// 80 triangles and 42 vertices. BoundaryLoops joins the two ends of each edge used once and counts
// the connected groups, which gives 0 for a closed mesh.
Arrays Icosphere(int levels) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  auto normalise = [](std::array<double, 3> v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
  };
  for (auto& v : p) v = normalise(v);
  for (int level = 0; level < levels; ++level) {
    // Two triangles that meet at an edge must get the same midpoint index, or the sphere would
    // open along that edge. Each level halves every edge, so the map starts afresh.
    std::map<std::pair<int, int>, int> middle;
    auto mid = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      auto it = middle.find(key);
      if (it != middle.end()) return it->second;
      p.push_back(normalise({p[a][0] + p[b][0], p[a][1] + p[b][1], p[a][2] + p[b][2]}));
      return middle[key] = static_cast<int>(p.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& tri : f) {
      const int a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
      // The children list their corners in the parent's order, which keeps its winding.
      next.insert(next.end(), {{tri[0], a, c}, {tri[1], b, a}, {tri[2], c, b}, {a, b, c}});
    }
    f.swap(next);
  }
  Arrays out;
  for (const auto& v : p) out.coords.insert(out.coords.end(), v.begin(), v.end());
  for (const auto& tri : f) out.corners.insert(out.corners.end(), tri.begin(), tri.end());
  return out;
}

int BoundaryLoops(const Arrays& a) {
  std::map<std::pair<int, int>, int> undirected;
  for (int t = 0; t < a.triangles(); ++t)
    for (int k = 0; k < 3; ++k) ++undirected[std::minmax(a.corners[3 * t + k], a.corners[3 * t + (k + 1) % 3])];
  // Union-find over the vertices of boundary edges.
  std::map<int, int> parent;
  std::function<int(int)> find = [&](int v) { return parent[v] == v ? v : parent[v] = find(parent[v]); };
  for (const auto& [e, n] : undirected) {
    // Edges of three or more faces are skipped as well as interior ones.
    if (n != 1) continue;
    for (int v : {e.first, e.second})
      if (!parent.count(v)) parent[v] = v;
    // Loops that touch at a vertex fall into one group and count once.
    parent[find(e.first)] = find(e.second);
  }
  std::set<int> roots;
  for (const auto& [v, unused] : parent) roots.insert(find(v));
  return static_cast<int>(roots.size());
}

}  // namespace meshtable
