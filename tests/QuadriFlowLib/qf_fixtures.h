// Generated meshes that have broken the remesher: a slab with a grid of
// through holes (closed, high genus), a torus with a thin handle, open flat
// pieces, a non-manifold fin; plus the topology counts the checks compare.
#pragma once

#include "qf_test_mesh.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace qftest {

// Closed slab of holes x holes unit cells with a square through hole in
// every odd cell of a (2 holes + 1)^2 grid: genus holes^2. Cell side 1,
// thickness `thickness`; each cell face is split into `split` x `split`
// squares of two triangles, outward facing.
inline TriMesh holed_slab(int holes, double thickness, int split) {
  const int cells = 2 * holes + 1;
  auto solid = [&](int i, int j) {
    if (i < 0 || j < 0 || i >= cells || j >= cells) return false;
    return !(i % 2 == 1 && j % 2 == 1);
  };
  TriMesh m;
  std::map<std::tuple<long, long, long>, int> index;
  // Lattice points in units of 1 / split (z: 0 bottom, split top).
  auto vertex = [&](long x, long y, long z) {
    const auto key = std::make_tuple(x, y, z);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    m.vertices.emplace_back(double(x) / split, double(y) / split, thickness * double(z) / split);
    return index[key] = static_cast<int>(m.vertices.size()) - 1;
  };
  // A cell face from its corner along steps u and v (u x v points outward).
  auto square = [&](long x, long y, long z, const long u[3], const long v[3]) {
    for (int a = 0; a < split; ++a)
      for (int b = 0; b < split; ++b) {
        const int p = vertex(x + a * u[0] + b * v[0], y + a * u[1] + b * v[1], z + a * u[2] + b * v[2]);
        const int q = vertex(x + (a + 1) * u[0] + b * v[0], y + (a + 1) * u[1] + b * v[1], z + (a + 1) * u[2] + b * v[2]);
        const int r = vertex(x + (a + 1) * u[0] + (b + 1) * v[0], y + (a + 1) * u[1] + (b + 1) * v[1],
                             z + (a + 1) * u[2] + (b + 1) * v[2]);
        const int s = vertex(x + a * u[0] + (b + 1) * v[0], y + a * u[1] + (b + 1) * v[1], z + a * u[2] + (b + 1) * v[2]);
        m.faces.push_back({p, q, r});
        m.faces.push_back({p, r, s});
      }
  };
  const long S = split;
  const long ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
  const long nx[3] = {-1, 0, 0}, ny[3] = {0, -1, 0};
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      if (!solid(i, j)) continue;
      const long x = i * S, y = j * S;
      square(x, y, S, ex, ey);           // top, normal +z
      square(x, y + S, 0, ex, ny);       // bottom, normal -z
      if (!solid(i + 1, j)) square(x + S, y, 0, ey, ez);  // +x wall
      if (!solid(i - 1, j)) square(x, y + S, 0, ny, ez);  // -x wall
      if (!solid(i, j + 1)) square(x + S, y + S, 0, nx, ez);  // +y wall
      if (!solid(i, j - 1)) square(x, y, 0, ex, ez);      // -y wall, normal -y
    }
  return m;
}

// Closed block of unit voxels scaled by `scale`: 2 + 4 holes cells square,
// 2 cells thick, with a 2 x 2-cell through hole every 4 cells after the
// first 2 (bars 2 cells wide between them): genus holes^2. Each open voxel
// side is two triangles, outward facing.
inline TriMesh voxel_block(int holes, double scale) {
  const int w = 2 + 4 * holes;
  auto solid = [&](int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= w || y >= w || z >= 2) return false;
    return !(x >= 2 && y >= 2 && (x - 2) % 4 < 2 && (y - 2) % 4 < 2);
  };
  TriMesh m;
  std::map<std::tuple<int, int, int>, int> index;
  auto vertex = [&](int x, int y, int z) {
    const auto key = std::make_tuple(x, y, z);
    const auto it = index.find(key);
    if (it != index.end()) return it->second;
    m.vertices.emplace_back(scale * x, scale * y, scale * z);
    return index[key] = static_cast<int>(m.vertices.size()) - 1;
  };
  // Per side: the neighbour's offset and the four corners, counter-clockwise
  // seen from outside.
  const int sides[6][5][3] = {{{1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
                              {{-1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},
                              {{0, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
                              {{0, -1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},
                              {{0, 0, 1}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                              {{0, 0, -1}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < w; ++y)
      for (int z = 0; z < 2; ++z) {
        if (!solid(x, y, z)) continue;
        for (const auto& side : sides) {
          if (solid(x + side[0][0], y + side[0][1], z + side[0][2])) continue;
          int c[4];
          for (int k = 0; k < 4; ++k) c[k] = vertex(x + side[k + 1][0], y + side[k + 1][1], z + side[k + 1][2]);
          m.faces.push_back({c[0], c[1], c[2]});
          m.faces.push_back({c[0], c[2], c[3]});
        }
      }
  return m;
}

// Torus around the z axis, major radius 1, whose tube radius falls from 0.3
// to `thin` on the far side (x < 0); nu x nv quads split in two.
inline TriMesh thin_handle_torus(double thin, int nu, int nv) {
  const double pi = std::acos(-1.0);
  TriMesh m;
  for (int i = 0; i < nu; ++i) {
    const double u = 2 * pi * i / nu;
    const double r = thin + (0.3 - thin) * 0.5 * (1 + std::cos(u));
    for (int j = 0; j < nv; ++j) {
      const double v = 2 * pi * j / nv;
      const double rho = 1 + r * std::cos(v);
      m.vertices.emplace_back(rho * std::cos(u), rho * std::sin(u), r * std::sin(v));
    }
  }
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const int a = i * nv + j, b = ((i + 1) % nu) * nv + j, c = ((i + 1) % nu) * nv + (j + 1) % nv,
                d = i * nv + (j + 1) % nv;
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  return m;
}

// Unit sphere (`segments` around, `rings` from pole to pole) whose north
// pole is drawn out to a thin spike, its tip at z = 1 + `spike`.
inline TriMesh spiked_sphere(int segments, int rings, double spike) {
  const double pi = std::acos(-1.0);
  TriMesh m;
  m.vertices.emplace_back(0, 0, 1 + spike);
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double t = pi * r / rings, p = 2 * pi * s / segments;
      m.vertices.emplace_back(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
    }
  m.vertices.emplace_back(0, 0, -1);
  auto at = [&](int r, int s) { return 1 + (r - 1) * segments + s % segments; };
  const int south = static_cast<int>(m.vertices.size()) - 1;
  for (int s = 0; s < segments; ++s) {
    m.faces.push_back({0, at(1, s), at(1, s + 1)});
    m.faces.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
    for (int r = 1; r + 1 < rings; ++r) {
      m.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      m.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  return m;
}

// Euler characteristic and border edge count of a triangle or quad list
// (`corners` indices per face).
struct Topology {
  int euler = 0;
  int border_edges = 0;
};

inline Topology topology(size_t vertex_count, const std::vector<int>& faces, int corners) {
  std::map<std::pair<int, int>, int> uses;
  for (size_t f = 0; f + corners <= faces.size(); f += corners)
    for (int k = 0; k < corners; ++k) {
      const int a = faces[f + k], b = faces[f + (k + 1) % corners];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  Topology t;
  for (const auto& [e, n] : uses) t.border_edges += n == 1;
  t.euler = static_cast<int>(vertex_count) - static_cast<int>(uses.size()) +
            static_cast<int>(faces.size() / corners);
  return t;
}

// Number of border loops (connected chains of edges in one face only).
inline int border_loops(size_t vertex_count, const std::vector<int>& faces, int corners) {
  std::map<std::pair<int, int>, int> uses;
  for (size_t f = 0; f + corners <= faces.size(); f += corners)
    for (int k = 0; k < corners; ++k) {
      const int a = faces[f + k], b = faces[f + (k + 1) % corners];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  std::vector<int> parent(vertex_count);
  for (size_t i = 0; i < vertex_count; ++i) parent[i] = static_cast<int>(i);
  auto find = [&](int v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  std::set<int> ends;
  for (const auto& [e, n] : uses)
    if (n == 1) {
      parent[find(e.first)] = find(e.second);
      ends.insert(e.first);
    }
  std::set<int> roots;
  for (int v : ends) roots.insert(find(v));
  return static_cast<int>(roots.size());
}

// Distance from p to triangle t of m.
inline double triangle_distance(const Eigen::Vector3d& p, const TriMesh& m, const std::array<int, 3>& t) {
  const Eigen::Vector3d a = m.vertices[t[0]], b = m.vertices[t[1]], c = m.vertices[t[2]];
  const Eigen::Vector3d ab = b - a, ac = c - a;
  // Inside the triangle's prism: the plane distance; else the closest edge.
  const Eigen::Vector3d n = ab.cross(ac);
  double d = 1e300;
  const double area2 = n.squaredNorm();
  if (area2 > 0) {
    const Eigen::Vector3d q = p - n * (n.dot(p - a) / area2);
    const double u = (b - q).cross(c - q).dot(n), v = (c - q).cross(a - q).dot(n), w = (a - q).cross(b - q).dot(n);
    if (u >= 0 && v >= 0 && w >= 0) d = (p - q).norm();
  }
  for (int k = 0; k < 3; ++k) {
    const Eigen::Vector3d s = m.vertices[t[k]], e = m.vertices[t[(k + 1) % 3]] - s;
    const double len2 = e.squaredNorm();
    const double x = len2 > 0 ? std::clamp(e.dot(p - s) / len2, 0.0, 1.0) : 0.0;
    d = std::min(d, (p - (s + x * e)).norm());
  }
  return d;
}

// Distance from p to the closest triangle of m (brute force).
inline double surface_distance(const Eigen::Vector3d& p, const TriMesh& m) {
  double best = 1e300;
  for (const auto& t : m.faces) best = std::min(best, triangle_distance(p, m, t));
  return best;
}

// The least of distance(p, t) over a set of triangles, each given by its
// corners, found through a uniform grid of their boxes: cells are searched
// in growing cubes about p's cell until no triangle outside the cube can be
// nearer. Gives the value of the plain loop over every triangle (the same
// `distance` on the same triangles) in a fraction of its time on large
// meshes. Triangles with a corner that is not finite are not supported.
class TriangleGrid {
 public:
  explicit TriangleGrid(const std::vector<std::array<Eigen::Vector3d, 3>>& corners) {
    if (corners.empty()) return;
    lo_ = hi_ = corners[0][0];
    for (const auto& t : corners)
      for (const Eigen::Vector3d& c : t) lo_ = lo_.cwiseMin(c), hi_ = hi_.cwiseMax(c);
    const Eigen::Vector3d size = hi_ - lo_;
    // About one triangle per cell.
    const double volume = std::max(size.prod(), 1e-300);
    cell_ = std::cbrt(volume / static_cast<double>(corners.size()));
    cell_ = std::max({cell_, size.maxCoeff() / 256, 1e-300});
    for (int k = 0; k < 3; ++k) count_[k] = std::clamp(static_cast<int>(size[k] / cell_) + 1, 1, 256);
    cells_.resize(static_cast<size_t>(count_[0]) * count_[1] * count_[2]);
    for (size_t i = 0; i < corners.size(); ++i) {
      Eigen::Vector3d a = corners[i][0], b = corners[i][0];
      for (const Eigen::Vector3d& c : corners[i]) a = a.cwiseMin(c), b = b.cwiseMax(c);
      const std::array<int, 3> from = cell_of(a), to = cell_of(b);
      for (int x = from[0]; x <= to[0]; ++x)
        for (int y = from[1]; y <= to[1]; ++y)
          for (int z = from[2]; z <= to[2]; ++z) cells_[index(x, y, z)].push_back(static_cast<int>(i));
    }
    seen_.assign(corners.size(), 0);
  }

  // `distance(i)` gives the distance from p to triangle i.
  template <typename Distance>
  double nearest(const Eigen::Vector3d& p, const Distance& distance) {
    double best = 1e300;
    if (cells_.empty()) return best;
    if (!p.allFinite()) {
      for (size_t t = 0; t < seen_.size(); ++t) best = std::min(best, distance(static_cast<int>(t)));
      return best;
    }
    ++stamp_;
    const std::array<int, 3> c = cell_of(p);
    for (int r = 0;; ++r) {
      std::array<int, 3> from, to;
      for (int k = 0; k < 3; ++k) from[k] = std::max(c[k] - r, 0), to[k] = std::min(c[k] + r, count_[k] - 1);
      for (int x = from[0]; x <= to[0]; ++x)
        for (int y = from[1]; y <= to[1]; ++y)
          for (int z = from[2]; z <= to[2]; ++z) {
            // Only the cube's shell is new.
            if (r > 0 && std::abs(x - c[0]) < r && std::abs(y - c[1]) < r && std::abs(z - c[2]) < r) continue;
            for (int t : cells_[index(x, y, z)])
              if (seen_[t] != stamp_) {
                seen_[t] = stamp_;
                best = std::min(best, distance(t));
              }
          }
      // A triangle not yet seen has its box outside the cube, beyond one of
      // its faces that is not on the grid's border.
      double outside = 1e300;
      for (int k = 0; k < 3; ++k) {
        if (from[k] > 0) outside = std::min(outside, std::max(0.0, p[k] - (lo_[k] + from[k] * cell_)));
        if (to[k] < count_[k] - 1) outside = std::min(outside, std::max(0.0, lo_[k] + (to[k] + 1) * cell_ - p[k]));
      }
      if (outside == 1e300) return best;  // the whole grid seen
      // A margin for the rounding of the computed distances.
      if (best < outside * (1 - 1e-9)) return best;
    }
  }

 private:
  std::array<int, 3> cell_of(const Eigen::Vector3d& p) const {
    std::array<int, 3> c;
    for (int k = 0; k < 3; ++k) {
      const double x = std::floor((p[k] - lo_[k]) / cell_);
      c[k] = x < 0 ? 0 : x >= count_[k] ? count_[k] - 1 : static_cast<int>(x);
    }
    return c;
  }
  size_t index(int x, int y, int z) const {
    return (static_cast<size_t>(x) * count_[1] + static_cast<size_t>(y)) * count_[2] + static_cast<size_t>(z);
  }

  Eigen::Vector3d lo_ = Eigen::Vector3d::Zero(), hi_ = Eigen::Vector3d::Zero();
  double cell_ = 1;
  std::array<int, 3> count_{1, 1, 1};
  std::vector<std::vector<int>> cells_;
  std::vector<unsigned> seen_;
  unsigned stamp_ = 0;
};

// surface_distance to one mesh for many points, through a TriangleGrid.
class SurfaceDistance {
 public:
  explicit SurfaceDistance(const TriMesh& m) : mesh_(m), grid_(corners_of(m)) {}
  double operator()(const Eigen::Vector3d& p) {
    return grid_.nearest(p, [&](int t) { return triangle_distance(p, mesh_, mesh_.faces[static_cast<size_t>(t)]); });
  }

 private:
  static std::vector<std::array<Eigen::Vector3d, 3>> corners_of(const TriMesh& m) {
    std::vector<std::array<Eigen::Vector3d, 3>> corners;
    corners.reserve(m.faces.size());
    for (const auto& t : m.faces) corners.push_back({m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]]});
    return corners;
  }
  const TriMesh& mesh_;
  TriangleGrid grid_;
};

inline std::vector<int> flat_faces(const TriMesh& m) {
  std::vector<int> f;
  for (const auto& t : m.faces) f.insert(f.end(), t.begin(), t.end());
  return f;
}

// Writes `m` as an OBJ file.
inline void write_obj(const std::filesystem::path& path, const TriMesh& m) {
  std::ofstream out(path);
  out.precision(17);
  for (const auto& p : m.vertices) out << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
  for (const auto& f : m.faces) out << "f " << f[0] + 1 << ' ' << f[1] + 1 << ' ' << f[2] + 1 << '\n';
}

}  // namespace qftest
