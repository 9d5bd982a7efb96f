// Shared by the tests of the C interface: box meshes as loose triangles (the
// owning handle comes from api_test_support.h).
#pragma once

#include <array>
#include <cstdint>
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
