// Shared by the tests of the C interface: box meshes as loose triangles (the
// owning handle comes from api_test_support.h), what a caller reads back
// from a mesh, and the soundness of a surface read back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "lumetracore.h"

namespace apitest {

// The twelve outward triangles of the box from Lo to Hi.
inline std::vector<float> Box(std::array<float, 3> lo, std::array<float, 3> hi) {
  auto corner = [&](int i) {
    return std::array<float, 3>{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]};
  };
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<float> floats;
  for (const auto& q : quads) {
    for (int t : {1, 2}) {
      for (int k : {q[0], q[t], q[t + 1]}) {
        const auto p = corner(k);
        floats.insert(floats.end(), p.begin(), p.end());
      }
    }
  }
  return floats;
}

// The outward boundary triangles of a set of unit cells of side Cell
// (cell (i, j, k) spans Cell * [i, i+1] x [j, j+1] x [k, k+1]): a closed
// 2-manifold when no two cells meet along an edge or a corner only.
inline std::vector<float> Voxels(const std::vector<std::array<int, 3>>& cells, float cell) {
  const std::set<std::array<int, 3>> in(cells.begin(), cells.end());
  std::vector<float> floats;
  for (const auto& c : cells) {
    const std::vector<float> box =
        Box({c[0] * cell, c[1] * cell, c[2] * cell}, {(c[0] + 1) * cell, (c[1] + 1) * cell, (c[2] + 1) * cell});
    // Box's sides in order: z low, z high, y low, y high, x low, x high.
    for (int side = 0; side < 6; ++side) {
      std::array<int, 3> neighbour = c;
      const int axis = 2 - side / 2;
      neighbour[static_cast<std::size_t>(axis)] += side % 2 == 0 ? -1 : 1;
      if (in.count(neighbour) == 0) floats.insert(floats.end(), box.begin() + side * 18, box.begin() + side * 18 + 18);
    }
  }
  return floats;
}

// The counts, volume and soundness of a mesh instance.
struct Counts {
  std::uint32_t vertices = 0, edges = 0, faces = 0;
  float volume = 0;
  std::uint8_t ok = 0;
  bool operator==(const Counts&) const = default;
};

inline Counts Measure(void* mesh) {
  Counts c;
  EXPECT_EQ(lumetracore_mesh_getvertexcount(mesh, &c.vertices), 0);
  EXPECT_EQ(lumetracore_mesh_getedgecount(mesh, &c.edges), 0);
  EXPECT_EQ(lumetracore_mesh_getfacecount(mesh, &c.faces), 0);
  EXPECT_EQ(lumetracore_mesh_volume(mesh, &c.volume), 0);
  EXPECT_EQ(lumetracore_mesh_isok(mesh, &c.ok), 0);
  return c;
}

// The vertex floats of a mesh instance.
inline std::vector<float> Vertices(void* mesh) {
  std::uint64_t needed = 0;
  EXPECT_EQ(lumetracore_mesh_getvertices(mesh, 0, &needed, nullptr), 0);
  std::vector<float> v(needed);
  EXPECT_EQ(lumetracore_mesh_getvertices(mesh, v.size(), &needed, v.data()), 0);
  return v;
}

// The corner indices of a mesh instance's faces, three per face.
inline std::vector<std::uint32_t> Faces(void* mesh) {
  std::uint64_t needed = 0;
  EXPECT_EQ(lumetracore_mesh_getfaces(mesh, 0, &needed, nullptr), 0);
  std::vector<std::uint32_t> f(needed);
  EXPECT_EQ(lumetracore_mesh_getfaces(mesh, f.size(), &needed, f.data()), 0);
  return f;
}

// The first fault of a surface given as NodeCount nodes and corner indices
// (three per face), empty when it is a non-empty closed 2-manifold: every
// directed edge once with its reverse once, no two faces on one node set,
// every node on a face and the faces around each node one fan (no pinched
// node).
inline std::string SurfaceFault(std::size_t nodeCount, const std::vector<std::uint32_t>& faces) {
  if (faces.empty()) return "no faces";
  const std::size_t faceCount = faces.size() / 3;
  // The first face (in face order) whose node set an earlier face has.
  std::vector<std::pair<std::array<std::uint32_t, 3>, std::size_t>> sets(faceCount);
  for (std::size_t f = 0; f < faceCount; ++f) {
    sets[f] = {{faces[3 * f], faces[3 * f + 1], faces[3 * f + 2]}, f};
    std::sort(sets[f].first.begin(), sets[f].first.end());
  }
  std::sort(sets.begin(), sets.end());
  std::size_t repeating = faceCount;
  for (std::size_t i = 1; i < sets.size(); ++i)
    if (sets[i].first == sets[i - 1].first) repeating = std::min(repeating, sets[i].second);
  std::vector<bool> used(nodeCount, false);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directed;
  directed.reserve(3 * faceCount);
  // Per node, the edges opposite to it in its faces (its link): entries
  // {node, edge start, edge end}, and the start of the node's first one.
  std::vector<std::array<std::uint32_t, 3>> link;
  link.reserve(3 * faceCount);
  std::vector<std::uint32_t> firstStart(nodeCount, 0);
  for (std::size_t f = 0; f < faceCount; ++f) {
    const std::array<std::uint32_t, 3> n{faces[3 * f], faces[3 * f + 1], faces[3 * f + 2]};
    for (std::uint32_t i : n)
      if (i >= nodeCount) return "face " + std::to_string(f) + " names a missing node";
    if (n[0] == n[1] || n[1] == n[2] || n[0] == n[2]) return "face " + std::to_string(f) + " repeats a node";
    for (int k = 0; k < 3; ++k) {
      if (!used[n[k]]) firstStart[n[k]] = n[(k + 1) % 3];
      used[n[k]] = true;
      directed.emplace_back(n[k], n[(k + 1) % 3]);
      link.push_back({n[k], n[(k + 1) % 3], n[(k + 2) % 3]});
    }
    if (f == repeating) return "face " + std::to_string(f) + " repeats another face's nodes";
  }
  for (std::size_t i = 0; i < nodeCount; ++i)
    if (!used[i]) return "node " + std::to_string(i) + " is on no face";
  std::sort(directed.begin(), directed.end());
  for (std::size_t i = 0; i < directed.size();) {
    std::size_t j = i + 1;
    while (j < directed.size() && directed[j] == directed[i]) ++j;
    const auto& edge = directed[i];
    const auto back = std::equal_range(directed.begin(), directed.end(), std::make_pair(edge.second, edge.first));
    if (j - i != 1 || back.second - back.first != 1)
      return "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second) + " is not shared by two faces";
    i = j;
  }
  // Every directed edge is there once with its reverse: each node's link
  // edges start at distinct nodes, and each ends where another starts.
  std::sort(link.begin(), link.end());
  for (std::size_t begin = 0; begin < link.size();) {
    const std::uint32_t v = link[begin][0];
    std::size_t end = begin;
    while (end < link.size() && link[end][0] == v) ++end;
    // Closed and manifold at every edge: the link is a union of cycles; one
    // cycle unless the node is pinched.
    auto next = [&](std::uint32_t at) {
      return std::lower_bound(link.begin() + static_cast<std::ptrdiff_t>(begin), link.begin() + static_cast<std::ptrdiff_t>(end),
                              std::array<std::uint32_t, 3>{v, at, 0})->at(2);
    };
    const std::size_t size = end - begin;
    const std::uint32_t start = firstStart[v];
    std::uint32_t at = start;
    std::size_t steps = 0;
    do {
      at = next(at);
      ++steps;
    } while (at != start && steps <= size);
    if (steps != size) return "node " + std::to_string(v) + " is pinched";
    begin = end;
  }
  return "";
}

inline std::string SurfaceFault(void* mesh) { return SurfaceFault(Vertices(mesh).size() / 3, Faces(mesh)); }

// The 3x3 part of a row-order matrix is a rotation: orthonormal rows,
// determinant +1; row 3 is (0, 0, 0, 1).
inline void ExpectRotation(const std::array<float, 16>& m) {
  for (int r = 0; r < 3; ++r) {
    for (int s = 0; s < 3; ++s) {
      const double dot = m[4 * r] * m[4 * s] + m[4 * r + 1] * m[4 * s + 1] + m[4 * r + 2] * m[4 * s + 2];
      EXPECT_NEAR(dot, r == s ? 1.0 : 0.0, 1e-5) << r << " " << s;
    }
  }
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  EXPECT_NEAR(det, 1.0, 1e-5);
  EXPECT_EQ(m[12], 0.0f);
  EXPECT_EQ(m[13], 0.0f);
  EXPECT_EQ(m[14], 0.0f);
  EXPECT_EQ(m[15], 1.0f);
}

}  // namespace apitest
