#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace remesh_tools {

// Border loops and pinched vertices of a polygon mesh. A loop is followed
// from one border edge to the next around the faces of their shared vertex,
// so a loop touching itself at a vertex counts twice, as it does once that
// vertex is split; `pinched` counts the vertices whose faces form several
// fans and `extra_fans` the fans beyond the first over all vertices (what
// splitting every pinched vertex adds to the vertex count).
struct BorderTopology {
  long loops = 0;
  long pinched = 0;
  long extra_fans = 0;
};

// `size(f)` is the corner count of face f, `corner(f, k)` its k-th corner.
template <class Size, class Corner>
BorderTopology border_topology(size_t faces, Size size, Corner corner) {
  auto key = [](uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; };
  struct Side {
    uint64_t edge;  // first corner << 32 | second corner
    uint32_t face;
    int corner;
    bool operator<(const Side& o) const { return edge < o.edge; }
  };
  // Sides grouped by their first corner (a counting sort), each group in
  // order of second corner and then of face: the order a stable sort on the
  // edge key gives, so a lookup scans only the few sides of one corner.
  uint32_t vertices = 0;
  size_t total = 0;
  for (size_t f = 0; f < faces; ++f) {
    const int n = size(f);
    total += static_cast<size_t>(n);
    for (int k = 0; k < n; ++k) vertices = std::max(vertices, static_cast<uint32_t>(corner(f, k)) + 1);
  }
  std::vector<uint32_t> first(static_cast<size_t>(vertices) + 1, 0);
  for (size_t f = 0; f < faces; ++f) {
    const int n = size(f);
    for (int k = 0; k < n; ++k) ++first[static_cast<size_t>(corner(f, k)) + 1];
  }
  for (size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
  std::vector<Side> sides(total);
  {
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (size_t f = 0; f < faces; ++f) {
      const int n = size(f);
      for (int k = 0; k < n; ++k) {
        const uint32_t a = static_cast<uint32_t>(corner(f, k)), b = static_cast<uint32_t>(corner(f, (k + 1) % n));
        sides[fill[a]++] = {key(a, b), static_cast<uint32_t>(f), k};
      }
    }
  }
  for (size_t v = 0; v < vertices; ++v)
    if (first[v + 1] - first[v] > 1) std::stable_sort(sides.begin() + first[v], sides.begin() + first[v + 1]);
  auto find = [&](uint64_t edge) -> const Side* {
    const uint64_t a = edge >> 32;
    if (a >= vertices) return nullptr;
    for (uint32_t i = first[a]; i < first[a + 1]; ++i)
      if (sides[i].edge == edge) return &sides[i];
    return nullptr;
  };
  // Edge leaving the end of a side in its face.
  auto leaving = [&](const Side& side) {
    const int n = size(side.face);
    return key(static_cast<uint32_t>(corner(side.face, (side.corner + 1) % n)),
               static_cast<uint32_t>(corner(side.face, (side.corner + 2) % n)));
  };
  auto reverse = [](uint64_t edge) { return (edge << 32) | (edge >> 32); };
  BorderTopology t;
  std::vector<bool> visited(sides.size(), false);
  for (size_t i = 0; i < sides.size(); ++i) {
    if (visited[i] || find(reverse(sides[i].edge))) continue;
    ++t.loops;
    const Side* cur = &sides[i];
    for (size_t step = 0; step <= sides.size() && cur && !visited[static_cast<size_t>(cur - sides.data())]; ++step) {
      visited[static_cast<size_t>(cur - sides.data())] = true;
      uint64_t next = leaving(*cur);
      for (size_t turn = 0; turn <= sides.size(); ++turn) {
        const Side* back = find(reverse(next));
        if (!back) break;
        next = leaving(*back);
      }
      cur = find(next);
    }
  }
  // Corners of a vertex sharing a neighbour belong to one fan: (previous,
  // next) of each corner, grouped by vertex.
  std::vector<std::pair<uint32_t, uint32_t>> around(sides.size());
  {
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (const Side& s : sides) {
      const int n = size(s.face);
      around[fill[s.edge >> 32]++] = {static_cast<uint32_t>(corner(s.face, (s.corner + n - 1) % n)),
                                      static_cast<uint32_t>(s.edge)};
    }
  }
  std::vector<uint32_t> parent;
  for (size_t v = 0; v < vertices; ++v) {
    const uint32_t begin = first[v], count = first[v + 1] - begin;
    if (count == 0) continue;
    parent.resize(count);
    for (uint32_t i = 0; i < count; ++i) parent[i] = i;
    auto root = [&](uint32_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    long fans = count;
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t j = i + 1; j < count; ++j) {
        const auto& p = around[begin + i];
        const auto& q = around[begin + j];
        if (p.first != q.first && p.first != q.second && p.second != q.first && p.second != q.second) continue;
        const uint32_t x = root(i), y = root(j);
        if (x != y) {
          parent[x] = y;
          --fans;
        }
      }
    t.pinched += fans > 1 ? 1 : 0;
    t.extra_fans += fans - 1;
  }
  return t;
}

}  // namespace remesh_tools
