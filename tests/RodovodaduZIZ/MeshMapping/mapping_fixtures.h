// Meshes and a message capture shared by the mapping tests.
#pragma once

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "Mesh/mesh_topology.h"

namespace mapping_test {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;
using foundation_test::Capture;
using foundation_test::make_mesh;

// n x n unit squares in z = 0 split into triangles (counter-clockwise from +z).
inline MeshTopology flat_grid(int n, float size = 1.0f) {
  std::vector<P3> points;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) points.emplace_back(size * i, size * j, 0.0f);
  std::vector<std::vector<int>> faces;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      faces.push_back({a, b, c});
      faces.push_back({a, c, d});
    }
  return make_mesh(points, faces);
}

inline MeshTopology sphere(float radius, int segments, bool triangles, P3 centre = P3(0, 0, 0)) {
  MeshTopology m;
  m.add_sphere(centre, radius, radius, radius, segments, triangles);
  return m;
}

// Distance from p to the closest point of the mesh.
inline double surface_distance(const MeshTopology& mesh, const P3& p) {
  int face = -1, sub = -1;
  P3 closest;
  Nomo::GeVector3<float> normal;
  float uv[2];
  return mesh.find_closest_point(p, 1.0e30, face, sub, closest, normal, uv);
}

}  // namespace mapping_test
