// Invariants of a quad mesh given as a flat list of four indices per quad:
// corners distinct and in range, every vertex used, every undirected edge in
// at most two quads running opposite ways, and the Euler characteristic.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qftest {

struct QuadStats {
  bool valid = true;  // corners distinct and in range, all vertices used
  bool manifold = true;
  int boundary_edges = 0;
  int euler = 0;
};

inline QuadStats check_quads(size_t vertex_count, const std::vector<int>& faces) {
  QuadStats s;
  if (faces.size() % 4 != 0) s.valid = false;
  std::vector<char> used(vertex_count, 0);
  std::map<std::pair<int, int>, int> directed;
  for (size_t f = 0; f + 3 < faces.size(); f += 4) {
    for (int k = 0; k < 4; ++k) {
      const int a = faces[f + k], b = faces[f + (k + 1) % 4];
      if (a < 0 || static_cast<size_t>(a) >= vertex_count) {
        s.valid = false;
        continue;
      }
      used[a] = 1;
      for (int j = k + 1; j < 4; ++j) s.valid = s.valid && faces[f + j] != a;
      if (++directed[{a, b}] > 1) s.manifold = false;
    }
  }
  for (char u : used) s.valid = s.valid && u;
  size_t edges = 0;
  for (const auto& [e, count] : directed) {
    const bool twin = directed.count({e.second, e.first}) > 0;
    if (!twin) ++s.boundary_edges;
    if (!twin || e.first < e.second) ++edges;
  }
  s.euler = static_cast<int>(vertex_count) - static_cast<int>(edges) + static_cast<int>(faces.size() / 4);
  return s;
}

// The quads of an OBJ as a flat list; false when a face is not a quad.
inline bool quads_of(const testsupport::SampleMesh& mesh, std::vector<int>& faces) {
  for (const std::vector<int>& f : mesh.faces) {
    if (f.size() != 4) return false;
    faces.insert(faces.end(), f.begin(), f.end());
  }
  return true;
}

}  // namespace qftest
