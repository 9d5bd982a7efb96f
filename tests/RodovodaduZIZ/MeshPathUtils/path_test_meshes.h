// Small meshes and cut checks shared by the path tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "../Foundation/mesh_fixtures.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"

namespace path_test {

using Nomo::MeshTopology;
using P3 = Nomo::GePoint3<float>;
using TI = Nomo::TriangleInterpolant;

// Shorthands for vertex and edge positions.
inline TI V(int v) { return TI::vertex_position(v); }
inline TI E(int a, int b, double x) { return TI::make_edge(a, b, x); }

// An n x n grid of squares of side `step` in z = 0; vertex y * (n + 1) + x,
// each square split along its (x, y) -> (x + 1, y + 1) diagonal. For n = 3:
//   12 13 14 15
//    8  9 10 11
//    4  5  6  7
//    0  1  2  3
inline MeshTopology grid(int n, float step = 1.0f, float x0 = 0.0f) {
  std::vector<P3> points;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) points.emplace_back(x0 + step * float(x), step * float(y), 0.0f);
  std::vector<std::vector<int>> faces;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int i = y * (n + 1) + x;
      faces.push_back({i, i + 1, i + n + 2});
      faces.push_back({i, i + n + 2, i + n + 1});
    }
  return foundation_test::make_mesh(points, faces);
}

// Two 2 x 2 grids side by side, not connected: vertices 0-8 at x in [0, 2]
// and 9-17 at x in [5, 7].
inline MeshTopology two_grids() {
  MeshTopology m = grid(2);
  const MeshTopology right = grid(2, 1.0f, 5.0f);
  for (int v = 0; v < right.num_vertices(); ++v) m.add_vertex(right.vertex(v));
  for (int f = 0; f < right.num_faces(); ++f) {
    std::vector<int> F = right.face(f);
    for (int& v : F) v += 9;
    m.add_face(3, F.data());
  }
  m.update_vertex_neighbours();
  return m;
}

inline std::vector<P3> face_centres(const MeshTopology& m, const std::vector<int>& faces) {
  std::vector<P3> points;
  for (int f : faces) {
    const auto& F = m.face(f);
    const P3 &a = m.vertex(F[0]), &b = m.vertex(F[1]), &c = m.vertex(F[2]);
    points.emplace_back((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3);
  }
  return points;
}

inline double triangle_area(const MeshTopology& m, const std::vector<int>& F) {
  const P3 &a = m.vertex(F[0]), &b = m.vertex(F[1]), &c = m.vertex(F[2]);
  const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
  const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
  const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}

struct MeshMeasures {
  double area = 0.0;
  double boundary_length = 0.0;
  int euler = 0;
  int directed_repeats = 0;  // directed edges used by more than one face
};

inline MeshMeasures measure(const MeshTopology& m) {
  MeshMeasures r;
  std::map<std::pair<int, int>, int> directed;
  int used_faces = 0;
  for (int f = 0; f < m.num_faces(); ++f) {
    const std::vector<int>& F = m.face(f);
    if (F.empty()) continue;
    ++used_faces;
    r.area += triangle_area(m, F);
    for (size_t k = 0; k < F.size(); ++k) ++directed[{F[k], F[(k + 1) % F.size()]}];
  }
  int edges = 0;
  for (const auto& [e, count] : directed) {
    if (count > 1) ++r.directed_repeats;
    const bool twin = directed.count({e.second, e.first}) > 0;
    if (!twin || e.first < e.second) ++edges;
    if (!twin) r.boundary_length += (m.vertex(e.first) - m.vertex(e.second)).length();
  }
  r.euler = m.num_vertices() - edges + used_faces;
  return r;
}

// The cut keeps the source's vertices first, its area, boundary, Euler
// characteristic and orientation; every face has valid distinct corners and
// a source face origin, in source order.
inline void expect_sound_cut(const MeshTopology& source, const MeshTopology& out, const std::vector<int>& origins) {
  ASSERT_GE(out.num_vertices(), source.num_vertices());
  for (int v = 0; v < source.num_vertices(); ++v) ASSERT_EQ(out.vertex(v), source.vertex(v)) << v;
  ASSERT_EQ(static_cast<int>(origins.size()), out.num_faces());
  for (int f = 0; f < out.num_faces(); ++f) {
    const std::vector<int>& F = out.face(f);
    ASSERT_EQ(F.size(), 3u);
    for (int v : F) ASSERT_TRUE(v >= 0 && v < out.num_vertices()) << f;
    EXPECT_TRUE(F[0] != F[1] && F[1] != F[2] && F[2] != F[0]) << f;
    ASSERT_TRUE(origins[f] >= 0 && origins[f] < source.num_faces());
    if (f > 0) {
      EXPECT_LE(origins[f - 1], origins[f]);
    }
  }
  // Each source face is tiled by the output faces that name it.
  std::vector<double> tiled(source.num_faces(), 0.0);
  for (int f = 0; f < out.num_faces(); ++f) tiled[origins[f]] += triangle_area(out, out.face(f));
  for (int f = 0; f < source.num_faces(); ++f) {
    const double area = triangle_area(source, source.face(f));
    ASSERT_NEAR(tiled[f], area, 1e-5 * area + 1e-12) << "source face " << f;
  }
  const MeshMeasures a = measure(source), b = measure(out);
  EXPECT_NEAR(b.area, a.area, 1e-5 * a.area);
  EXPECT_NEAR(b.boundary_length, a.boundary_length, 1e-5 * std::max(1.0, a.boundary_length));
  EXPECT_EQ(b.euler, a.euler);
  EXPECT_EQ(b.directed_repeats, a.directed_repeats);
}

inline bool has_edge(const MeshTopology& m, int a, int b) {
  for (const auto& e : m.vertex_neighbours(a))
    if (e.vertex == b) return true;
  return false;
}

}  // namespace path_test
