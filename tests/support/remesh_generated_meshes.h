// Generated inputs of the remesher tests, each small and showing one fault,
// and the shared result check applied to a tool's written output.
//
// icosphere: the unit icosahedron with `level` subdivisions, its new
// vertices pushed onto the sphere.
// pinhole_sphere: a unit icosphere (`level` subdivisions of the icosahedron)
// closed but for two 3-edge holes at its poles (the triangles nearest +z
// and -z left out): a scan with pinholes.
// holed_plate: the unit square (n x n cells of two triangles, z = 0) with
// four round through holes: an open flat part with five border loops,
// where the lattice folds quads at the hole rims.
// ball_with_thin_ears: a ball of radius 0.6 with two ears (discs 0.8
// across and 0.1 thick, upright beside its top), cut by marching
// tetrahedra on a 16^3 grid (about 2.2k triangles), centred on its box,
// times `scale`, moved to `centre` and rounded to float (so that a host
// reading it in single precision and a test see the same input).
// holed_slab: a rounded slab 2.1 x 1 x 0.54 with three round through
// holes in a row (closed, genus 3), cut by marching tetrahedra on an n^3
// grid, moved by `offset` along the diagonal and rounded to float (far
// from the origin floats are coarse: their step is 1/32 at 3e5).
// punched_eared_ball: a ball of radius 0.6 with two upright ears `thickness`
// thick (as ball_with_thin_ears), cut on an n^3 grid, times `scale`, with
// three holes of 3, 4 and 5 edges punched into the ball's sides (one, two
// and three triangles taken out, the largest near each place): a closed
// scan with pinholes and thin parts the quads may leave out or pleat.
// result_faults: remesh_tools::check_result on `output` against `input`.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "RemeshShared/result_check.h"
#include "test_support.h"

namespace testsupport {

inline SampleMesh icosphere(int level) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  SampleMesh m;
  m.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  auto to_unit = [](std::array<double, 3> p) {
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return std::array<double, 3>{p[0] / r, p[1] / r, p[2] / r};
  };
  for (auto& p : m.vertices) p = to_unit(p);
  std::vector<std::array<int, 3>> tris = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                          {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                          {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                          {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < level; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto middle = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      const auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const auto& p = m.vertices[static_cast<size_t>(a)];
      const auto& q = m.vertices[static_cast<size_t>(b)];
      m.vertices.push_back(to_unit({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2}));
      return mid[key] = static_cast<int>(m.vertices.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& f : tris) {
      const int ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
      next.push_back({f[0], ab, ca});
      next.push_back({f[1], bc, ab});
      next.push_back({f[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    tris = std::move(next);
  }
  for (const auto& f : tris) m.faces.push_back({f[0], f[1], f[2]});
  return m;
}

inline SampleMesh pinhole_sphere(int level) {
  const SampleMesh sphere = icosphere(level);
  SampleMesh m;
  m.vertices = sphere.vertices;
  auto height = [&](const std::vector<int>& f) {
    double z = 0;
    for (int v : f) z += m.vertices[static_cast<size_t>(v)][2];
    return z;
  };
  const auto& tris = sphere.faces;
  const auto top = std::max_element(tris.begin(), tris.end(), [&](auto& a, auto& b) { return height(a) < height(b); });
  const auto bottom = std::min_element(tris.begin(), tris.end(), [&](auto& a, auto& b) { return height(a) < height(b); });
  for (auto it = tris.begin(); it != tris.end(); ++it)
    if (it != top && it != bottom) m.faces.push_back(*it);
  return m;
}

inline SampleMesh holed_plate(int n) {
  const double holes[4][3] = {{0.3, 0.3, 0.12}, {0.7, 0.3, 0.1}, {0.3, 0.7, 0.1}, {0.7, 0.7, 0.14}};
  SampleMesh all;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) all.vertices.push_back({static_cast<double>(i) / n, static_cast<double>(j) / n, 0});
  auto id = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      const std::array<std::array<int, 3>, 2> pair =
          (i + j) % 2 == 0 ? std::array<std::array<int, 3>, 2>{{{a, b, c}, {a, c, d}}}
                           : std::array<std::array<int, 3>, 2>{{{a, b, d}, {b, c, d}}};
      for (const auto& t : pair) {
        double cx = 0, cy = 0;
        for (int v : t) cx += all.vertices[static_cast<size_t>(v)][0] / 3, cy += all.vertices[static_cast<size_t>(v)][1] / 3;
        bool in_hole = false;
        for (const auto& h : holes) in_hole = in_hole || (cx - h[0]) * (cx - h[0]) + (cy - h[1]) * (cy - h[1]) < h[2] * h[2];
        if (!in_hole) all.faces.push_back({t[0], t[1], t[2]});
      }
    }
  // Only the vertices in use, in their order.
  std::vector<int> index(all.vertices.size(), -1);
  SampleMesh m;
  for (auto& f : all.faces)
    for (int& v : f) {
      if (index[static_cast<size_t>(v)] < 0) {
        index[static_cast<size_t>(v)] = static_cast<int>(m.vertices.size());
        m.vertices.push_back(all.vertices[static_cast<size_t>(v)]);
      }
      v = index[static_cast<size_t>(v)];
    }
  m.faces = std::move(all.faces);
  return m;
}

inline SampleMesh ball_with_thin_ears(double scale, const std::array<double, 3>& centre) {
  auto ear = [](const std::array<double, 3>& p, double cx) {
    const double x = (p[0] - cx) / 0.4, y = p[1] / 0.05, z = (p[2] - 0.55) / 0.4;
    return (std::sqrt(x * x + y * y + z * z) - 1) * 0.05;
  };
  SampleMesh m = marching_tetrahedra(
      [&](const std::array<double, 3>& p) {
        return std::min({std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 0.6, ear(p, 0.5), ear(p, -0.5)});
      },
      16, 1.0);
  std::array<double, 3> lo = m.vertices.front(), hi = lo;
  for (const auto& v : m.vertices)
    for (size_t k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  for (auto& v : m.vertices)
    for (size_t k = 0; k < 3; ++k) v[k] = static_cast<float>((v[k] - 0.5 * (lo[k] + hi[k])) * scale + centre[k]);
  return m;
}

inline SampleMesh holed_slab(int n, double offset) {
  SampleMesh m = marching_tetrahedra(
      [](const std::array<double, 3>& p) {
        const double dx = std::fabs(p[0]) - 1.0, dy = std::fabs(p[1]) - 0.45, dz = std::fabs(p[2]) - 0.22;
        const double ox = std::max(dx, 0.0), oy = std::max(dy, 0.0), oz = std::max(dz, 0.0);
        const double box = std::sqrt(ox * ox + oy * oy + oz * oz) + std::min(std::max({dx, dy, dz}), 0.0) - 0.05;
        double hole = 1e9;
        for (const double cx : {-0.6, 0.0, 0.6}) hole = std::min(hole, 0.2 - std::hypot(p[0] - cx, p[1]));
        return std::max(box, hole);
      },
      n, 1.0);
  for (auto& v : m.vertices)
    for (double& c : v) c = static_cast<float>(c + offset);
  return m;
}

inline SampleMesh punched_eared_ball(int n, double thickness, double scale) {
  auto ear = [thickness](const std::array<double, 3>& p, double cx) {
    const double x = (p[0] - cx) / 0.4, y = p[1] / thickness, z = (p[2] - 0.55) / 0.4;
    return (std::sqrt(x * x + y * y + z * z) - 1) * thickness;
  };
  SampleMesh m = marching_tetrahedra(
      [&](const std::array<double, 3>& p) {
        return std::min({std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 0.6, ear(p, 0.5), ear(p, -0.5)});
      },
      n, 1.0);
  auto area = [&](const std::vector<int>& f) {
    const auto &a = m.vertices[static_cast<size_t>(f[0])], &b = m.vertices[static_cast<size_t>(f[1])],
               &c = m.vertices[static_cast<size_t>(f[2])];
    const std::array<double, 3> u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(x * x + y * y + z * z);
  };
  std::map<std::pair<int, int>, std::vector<size_t>> edge_faces;
  for (size_t f = 0; f < m.faces.size(); ++f)
    for (size_t k = 0; k < 3; ++k) edge_faces[std::minmax(m.faces[f][k], m.faces[f][(k + 1) % 3])].push_back(f);
  std::vector<char> gone(m.faces.size(), 0);
  const std::array<double, 3> places[3] = {{0, 0.6, 0}, {0, -0.6, 0}, {0, 0, -0.6}};
  for (size_t h = 0; h < 3; ++h) {
    // The largest triangle with a corner within 0.1 of the place, then
    // the largest beside the last taken (a strip).
    size_t pick = m.faces.size();
    for (size_t f = 0; f < m.faces.size(); ++f) {
      const auto& p = m.vertices[static_cast<size_t>(m.faces[f][0])];
      const double d = std::hypot(p[0] - places[h][0], p[1] - places[h][1], p[2] - places[h][2]);
      if (d < 0.1 && (pick == m.faces.size() || area(m.faces[f]) > area(m.faces[pick]))) pick = f;
    }
    gone[pick] = 1;
    for (size_t taken = 1; taken <= h; ++taken) {
      size_t next = m.faces.size();
      for (size_t k = 0; k < 3; ++k)
        for (size_t g : edge_faces[std::minmax(m.faces[pick][k], m.faces[pick][(k + 1) % 3])])
          if (!gone[g] && (next == m.faces.size() || area(m.faces[g]) > area(m.faces[next]))) next = g;
      gone[next] = 1;
      pick = next;
    }
  }
  std::vector<std::vector<int>> kept;
  for (size_t f = 0; f < m.faces.size(); ++f)
    if (!gone[f]) kept.push_back(m.faces[f]);
  m.faces = std::move(kept);
  for (auto& v : m.vertices)
    for (double& c : v) c = static_cast<float>(c * scale);
  return m;
}

inline remesh_tools::ResultFaults result_faults(const SampleMesh& input, const SampleMesh& output) {
  std::vector<std::array<int, 3>> triangles;
  for (const auto& f : input.faces)
    for (size_t k = 2; k < f.size(); ++k) triangles.push_back({f[0], f[k - 1], f[k]});
  std::vector<remesh_tools::CrossFace> faces;
  for (const auto& f : output.faces)
    if (f.size() == 3 || f.size() == 4) faces.push_back({f[0], f[1], f[2], f.back()});
  return remesh_tools::check_result(output.vertices, faces, input.vertices, triangles);
}

}  // namespace testsupport
