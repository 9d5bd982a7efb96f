// Meshes, parameters and checks shared by the editor's tests: the cow (read
// once, rings up to date), flat triangulated grids, a quick Kalvor quad map
// and "every point lies on the cow".
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "test_support.h"

namespace editor_test {

inline const Nomo::MeshTopology& cow() {
  static const Nomo::MeshTopology mesh = [] {
    Nomo::MeshTopology m;
    EXPECT_TRUE(m.read(testsupport::data_path("cow.obj")));
    m.update_vertex_neighbours();
    return m;
  }();
  return mesh;
}

// nx x ny unit squares in the plane z = 0, each split along (x, y)-(x+1, y+1).
inline Nomo::MeshTopology grid(int nx, int ny) {
  Nomo::MeshTopology m;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      m.add_vertex(Nomo::GePoint3<float>(static_cast<float>(i), static_cast<float>(j), 0.0f));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
      const int t0[3] = {a, b, c}, t1[3] = {a, c, d};
      m.add_face(3, t0);
      m.add_face(3, t1);
    }
  m.update_vertex_neighbours();
  return m;
}

// A coarse map with a wide tolerance: quick where only the run matters.
inline Nomo::KalvorEngine::Parameters coarse() {
  Nomo::KalvorEngine::Parameters p;
  p.use_target_face_number = true;
  p.target_face_number = 120;
  p.use_face_number_tolerance = true;
  p.face_number_tolerance_percent = 50.0;
  return p;
}

inline double diagonal(const Nomo::MeshTopology& m) {
  Nomo::GePoint3<float> lo, hi;
  m.get_bounding_box(lo, hi);
  const auto d = hi - lo;
  return std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y + static_cast<double>(d.z) * d.z);
}

// Every point lies on the cow within 1e-4 x its diagonal.
inline void expect_on_cow(const std::vector<Nomo::GePoint3<float>>& points) {
  static const Nomo::MeshTopology* surface = [] {
    auto* m = new Nomo::MeshTopology(cow());
    m->build_bvh(5);
    return m;
  }();
  const double tolerance = 1e-4 * diagonal(*surface);
  for (size_t i = 0; i < points.size(); ++i) {
    int face, sub;
    Nomo::GePoint3<float> closest;
    Nomo::GeVector3<float> normal;
    float uv[2];
    ASSERT_LE(surface->find_closest_point(points[i], 1e30, face, sub, closest, normal, uv), tolerance) << i;
  }
}

inline void expect_on_cow(const Nomo::MeshTopology& mesh) {
  std::vector<Nomo::GePoint3<float>> points;
  for (int v = 0; v < mesh.num_vertices(); ++v) points.push_back(mesh.vertex(v));
  expect_on_cow(points);
}

}  // namespace editor_test
