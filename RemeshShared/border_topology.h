#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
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
  std::unordered_map<uint64_t, std::pair<size_t, int>> sides;  // directed edge -> face, corner
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> around;  // (previous, next) per corner
  for (size_t f = 0; f < faces; ++f) {
    const int n = size(f);
    for (int k = 0; k < n; ++k) {
      const uint32_t a = static_cast<uint32_t>(corner(f, k)), b = static_cast<uint32_t>(corner(f, (k + 1) % n));
      sides.emplace(key(a, b), std::make_pair(f, k));
      around[a].push_back({static_cast<uint32_t>(corner(f, (k + n - 1) % n)), b});
    }
  }
  BorderTopology t;
  // Edge leaving the end of (face, corner) in that face.
  auto leaving = [&](std::pair<size_t, int> side) {
    const int n = size(side.first);
    return key(static_cast<uint32_t>(corner(side.first, (side.second + 1) % n)),
               static_cast<uint32_t>(corner(side.first, (side.second + 2) % n)));
  };
  std::unordered_set<uint64_t> visited;
  for (const auto& [e, side] : sides) {
    const uint32_t a = static_cast<uint32_t>(e >> 32), b = static_cast<uint32_t>(e);
    if (sides.count(key(b, a)) || visited.count(e)) continue;
    ++t.loops;
    uint64_t cur = e;
    for (size_t step = 0; step <= sides.size() && visited.insert(cur).second; ++step) {
      uint64_t next = leaving(sides.at(cur));
      for (size_t turn = 0; turn <= sides.size(); ++turn) {
        auto back = sides.find(key(static_cast<uint32_t>(next), static_cast<uint32_t>(next >> 32)));
        if (back == sides.end()) break;
        next = leaving(back->second);
      }
      cur = next;
    }
  }
  // Corners of a vertex sharing a neighbour belong to one fan.
  std::vector<uint32_t> parent;
  for (const auto& [v, corners] : around) {
    parent.resize(corners.size());
    for (uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    auto root = [&](uint32_t i) {
      while (parent[i] != i) i = parent[i] = parent[parent[i]];
      return i;
    };
    std::unordered_map<uint32_t, uint32_t> byNeighbour;
    long fans = static_cast<long>(corners.size());
    for (uint32_t i = 0; i < corners.size(); ++i)
      for (uint32_t w : {corners[i].first, corners[i].second}) {
        auto [it, added] = byNeighbour.emplace(w, i);
        if (added) continue;
        const uint32_t x = root(i), y = root(it->second);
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
