// Topology counts of a face list given by a corner accessor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qflow {

// Euler characteristic (over the vertices faces use), border and
// over-shared edge counts and pieces (faces joined through shared vertices)
// of a face list with `corners` indices per face.
struct Topology {
  long long euler = 0;
  long long border_edges = 0;
  long long crowded_edges = 0;  // in more than two faces
  long long pieces = 0;
};

template <typename Corner>
Topology topology_of(size_t face_count, int corners, Corner corner) {
  std::vector<long long> edges;
  std::vector<int> used;
  edges.reserve(face_count * corners);
  used.reserve(face_count * corners);
  for (size_t f = 0; f < face_count; ++f)
    for (int k = 0; k < corners; ++k) {
      const long long a = corner(f, k), b = corner(f, (k + 1) % corners);
      used.push_back(static_cast<int>(a));
      if (a != b) edges.push_back((std::min(a, b) << 32) | std::max(a, b));
    }
  std::sort(edges.begin(), edges.end());
  std::sort(used.begin(), used.end());
  Topology t;
  long long unique_edges = 0;
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    ++unique_edges;
    t.border_edges += j - i == 1;
    t.crowded_edges += j - i > 2;
    i = j;
  }
  used.erase(std::unique(used.begin(), used.end()), used.end());
  const long long vertices = static_cast<long long>(used.size());
  t.euler = vertices - unique_edges + static_cast<long long>(face_count);
  // Pieces: union-find over the used vertices' ranks.
  std::vector<int> parent(used.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  auto rank = [&](long long v) { return static_cast<int>(std::lower_bound(used.begin(), used.end(), v) - used.begin()); };
  auto root = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (size_t f = 0; f < face_count; ++f) {
    const int a = root(rank(corner(f, 0)));
    for (int k = 1; k < corners; ++k) {
      const int b = root(rank(corner(f, k)));
      if (a != b) parent[b] = a;
    }
  }
  for (size_t i = 0; i < parent.size(); ++i) t.pieces += parent[i] == static_cast<int>(i);
  return t;
}

}  // namespace qflow
