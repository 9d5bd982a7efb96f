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
  std::vector<bool> used(nodeCount, false);
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
  std::set<std::array<std::uint32_t, 3>> sets;
  // Per node, the edges opposite to it in its faces (its link).
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> link(nodeCount);
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
    std::array<std::uint32_t, 3> n{faces[f], faces[f + 1], faces[f + 2]};
    for (std::uint32_t i : n)
      if (i >= nodeCount) return "face " + std::to_string(f / 3) + " names a missing node";
    if (n[0] == n[1] || n[1] == n[2] || n[0] == n[2]) return "face " + std::to_string(f / 3) + " repeats a node";
    for (int k = 0; k < 3; ++k) {
      used[n[k]] = true;
      ++directed[{n[k], n[(k + 1) % 3]}];
      link[n[k]].push_back({n[(k + 1) % 3], n[(k + 2) % 3]});
    }
    std::sort(n.begin(), n.end());
    if (!sets.insert(n).second) return "face " + std::to_string(f / 3) + " repeats another face's nodes";
  }
  for (std::size_t i = 0; i < nodeCount; ++i)
    if (!used[i]) return "node " + std::to_string(i) + " is on no face";
  for (const auto& [edge, count] : directed) {
    const auto back = directed.find({edge.second, edge.first});
    if (count != 1 || back == directed.end() || back->second != 1)
      return "edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second) + " is not shared by two faces";
  }
  for (std::size_t v = 0; v < nodeCount; ++v) {
    // Closed and manifold at every edge: the link is a union of cycles; one
    // cycle unless the node is pinched.
    std::map<std::uint32_t, std::uint32_t> next(link[v].begin(), link[v].end());
    std::uint32_t at = link[v].front().first;
    std::size_t steps = 0;
    do {
      at = next[at];
      ++steps;
    } while (at != link[v].front().first && steps <= next.size());
    if (steps != next.size()) return "node " + std::to_string(v) + " is pinched";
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
