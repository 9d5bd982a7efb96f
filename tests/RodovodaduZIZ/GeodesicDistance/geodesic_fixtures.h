// Meshes whose geodesics are known in closed form, and checks shared by the
// geodesic tests.
//
// Every developable fixture is a grid of unit squares, each split into two
// triangles, laid out in parameter space (x, y) and placed in space by a map
// that keeps lengths inside each square (a flat sheet, a sheet folded along
// a crease, a prism tube). The exact surface distance between two points is
// then the straight distance of their parameters (over the tube's seam: the
// shortest of the wrapped copies).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "../Foundation/mesh_fixtures.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"
#include "geodesic_distance.h"
#include "geodesic_windows.h"

namespace geodesic_test {

using Nomo::MeshTopology;
using Nomo::TriangleInterpolant;
using P3 = Nomo::GePoint3<float>;
using SheetMap = std::function<P3(double x, double y)>;

// nx by ny unit squares; wrap_x joins column nx to column 0 (a tube).
inline MeshTopology make_sheet(int nx, int ny, const SheetMap& map, bool wrap_x = false) {
  MeshTopology m;
  const int columns = wrap_x ? nx : nx + 1;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i < columns; ++i) m.add_vertex(map(i, j));
  auto id = [&](int i, int j) { return j * columns + (wrap_x ? i % nx : i); };
  m.set_maintain_vertex_neighbours(false);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a[3] = {id(i, j), id(i + 1, j), id(i + 1, j + 1)};
      const int b[3] = {id(i, j), id(i + 1, j + 1), id(i, j + 1)};
      m.add_face(3, a);
      m.add_face(3, b);
    }
  m.set_maintain_vertex_neighbours(true);
  return m;
}

inline SheetMap flat_map() {
  return [](double x, double y) { return P3(float(x), float(y), 0.0f); };
}

// Flat for x <= crease, standing up along +z beyond it (a right angle).
inline SheetMap folded_map(double crease) {
  return [crease](double x, double y) {
    return x <= crease ? P3(float(x), float(y), 0.0f) : P3(float(crease), float(y), float(x - crease));
  };
}

// A prism of n sides of unit width around the z axis; x runs around it.
inline SheetMap tube_map(int n) {
  return [n](double x, double y) {
    const double r = 0.5 / std::sin(M_PI / n);
    const int i = int(std::floor(x));
    const double f = x - i;
    auto corner = [&](int k, double& cx, double& cy) {
      cx = r * std::cos(2.0 * M_PI * k / n);
      cy = r * std::sin(2.0 * M_PI * k / n);
    };
    double x0, y0, x1, y1;
    corner(i, x0, y0);
    corner(i + 1, x1, y1);
    return P3(float(x0 + f * (x1 - x0)), float(y0 + f * (y1 - y0)), float(y));
  };
}

// The surface of the cube [0, k]^3, each side a k by k grid of split squares.
inline MeshTopology make_cube(int k) {
  MeshTopology m;
  std::map<std::array<int, 3>, int> index;
  auto vertex = [&](int x, int y, int z) {
    auto [it, added] = index.emplace(std::array<int, 3>{x, y, z}, m.num_vertices());
    if (added) m.add_vertex(P3(float(x), float(y), float(z)));
    return it->second;
  };
  m.set_maintain_vertex_neighbours(false);
  // Each side: fixed axis, its value, and the orientation of (u, v).
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
          auto at = [&](int u, int v) {
            std::array<int, 3> p;
            p[axis] = side * k;
            p[(axis + 1) % 3] = side ? u : v;
            p[(axis + 2) % 3] = side ? v : u;
            return vertex(p[0], p[1], p[2]);
          };
          const int a[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
          const int b[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
          m.add_face(3, a);
          m.add_face(3, b);
        }
  m.set_maintain_vertex_neighbours(true);
  return m;
}

// Start and end as asked, inner entries vertex or edge positions, neighbours
// on one face and never equal.
inline void expect_surface_path(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path,
                                const TriangleInterpolant& start, const TriangleInterpolant& end) {
  ASSERT_GE(path.size(), 2u);
  EXPECT_EQ(path.front(), start);
  EXPECT_EQ(path.back(), end);
  for (std::size_t i = 1; i + 1 < path.size(); ++i)
    EXPECT_TRUE(path[i].is_vertex() || path[i].is_edge()) << "entry " << i;
  for (std::size_t i = 1; i < path.size(); ++i) {
    EXPECT_TRUE(Nomo::share_face(mesh, path[i - 1], path[i])) << "entries " << i - 1 << ", " << i;
    EXPECT_NE(path[i - 1], path[i]) << "entry " << i;
  }
}

// How much shorter the path gets when it is pulled straight across every
// edge it crosses away from a vertex (the two neighbouring points unfolded
// to both sides of the edge), relative to its length. A geodesic crosses
// edges straight, so this is 0 up to the grid and rounding.
inline double bend_excess_at_edges(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path) {
  double excess = 0.0;
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    if (!path[i].is_edge()) continue;
    const P3 a = mesh.vertex(path[i].edge_v0()), b = mesh.vertex(path[i].edge_v1());
    const P3 prev = path[i - 1].get_position(mesh), next = path[i + 1].get_position(mesh),
             here = path[i].get_position(mesh);
    const auto p = Nomo::Geodesic::unfold(prev, a, b, true), q = Nomo::Geodesic::unfold(next, a, b, false);
    excess += double((prev - here).length()) + double((next - here).length()) - std::hypot(p.x - q.x, p.y - q.y);
  }
  const double length = Nomo::path_length(mesh, path);
  return length > 0.0 ? excess / length : 0.0;
}

// Every edge that holds windows is covered over [0, L] with equal ends.
inline void expect_windows_cover_edges(const Nomo::GeodesicDistance& geodesic) {
  ASSERT_NE(geodesic.state(), nullptr);
  int covered = 0;
  for (const auto& [key, edge] : geodesic.state()->edges()) {
    const auto& list = edge._segments;
    if (list.empty()) continue;
    ++covered;
    EXPECT_EQ(list.front()->x0, 0.0) << key.first << "-" << key.second;
    EXPECT_EQ(list.back()->x1, edge.length) << key.first << "-" << key.second;
    for (std::size_t i = 1; i < list.size(); ++i) {
      EXPECT_EQ(list[i]->x0, list[i - 1]->x1) << key.first << "-" << key.second << " at " << i;
      EXPECT_LE(list[i]->x0, list[i]->x1);
    }
    for (const auto& s : list) {
      EXPECT_TRUE(std::isfinite(s->pos.x) && std::isfinite(s->pos.y) && std::isfinite(s->initial_distance));
    }
  }
  EXPECT_GT(covered, 0);
}

}  // namespace geodesic_test
