// Small inline meshes for the QuadriFlow tests: an icosphere moved into level
// 0 of a hierarchy, and the edge graph of a tetrahedron.
#pragma once

#include "field_math.h"
#include "hierarchy.h"
#include "solver_state.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace qftest {

struct TriMesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<std::array<int, 3>> faces;
};

// The integer edge value of corner `k` of face `f`, turned into the face's frame.
inline Eigen::Vector2i face_value(const qflow::SolverState& s, int f, int k) {
  return qflow::rotate_int_pair(s.edge_diff[s.face_edges[f][k]], s.face_edge_rotations[f][k]);
}

// Icosahedron subdivided 1-to-4 `levels` times on the unit sphere
// (12, 42, 162, 642, 2562 vertices).
inline TriMesh icosphere(int levels) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  TriMesh m;
  m.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  m.faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
             {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
             {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (auto& p : m.vertices) p.normalize();
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      m.vertices.push_back((m.vertices[a] + m.vertices[b]).normalized());
      return mid[key] = static_cast<int>(m.vertices.size()) - 1;
    };
    std::vector<std::array<int, 3>> g;
    for (auto& tri : m.faces) {
      int ab = midpoint(tri[0], tri[1]), bc = midpoint(tri[1], tri[2]), ca = midpoint(tri[2], tri[0]);
      g.push_back({tri[0], ab, ca});
      g.push_back({ab, tri[1], bc});
      g.push_back({ca, bc, tri[2]});
      g.push_back({ab, bc, ca});
    }
    m.faces = g;
  }
  return m;
}

// Closed cube of 12 triangles, side `side`, lower corner `corner`, outward
// facing.
inline TriMesh cube(double side, const Eigen::Vector3d& corner) {
  TriMesh m;
  for (int i = 0; i < 8; ++i)
    m.vertices.push_back(corner + side * Eigen::Vector3d(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
             {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

// Flat grid of k x k squares in the plane z = 0, side 1 each, split along
// one diagonal.
inline TriMesh grid(int k) {
  TriMesh m;
  for (int y = 0; y <= k; ++y)
    for (int x = 0; x <= k; ++x) m.vertices.emplace_back(x, y, 0);
  for (int y = 0; y < k; ++y)
    for (int x = 0; x < k; ++x) {
      const int a = y * (k + 1) + x, b = a + 1, c = a + k + 1, d = c + 1;
      m.faces.push_back({a, b, d});
      m.faces.push_back({a, d, c});
    }
  return m;
}

inline Eigen::MatrixXd vertex_matrix(const TriMesh& m) {
  Eigen::MatrixXd V(3, m.vertices.size());
  for (size_t i = 0; i < m.vertices.size(); ++i) V.col(i) = m.vertices[i];
  return V;
}

inline Eigen::MatrixXi face_matrix(const TriMesh& m) {
  Eigen::MatrixXi F(3, m.faces.size());
  for (size_t f = 0; f < m.faces.size(); ++f) F.col(f) << m.faces[f][0], m.faces[f][1], m.faces[f][2];
  return F;
}

// The mesh copied into a solver state, as the facade's setters do.
inline void load(qflow::SolverState& state, const TriMesh& m) {
  state.vertices = vertex_matrix(m);
  state.faces = face_matrix(m);
}

// Level 0 of a hierarchy from a triangle mesh: unit-weight links in vertex
// order, a third of each incident triangle's area per vertex, area-weighted
// unit normals.
inline void fill_level0(qflow::Hierarchy& h, const TriMesh& m) {
  const int n = static_cast<int>(m.vertices.size());
  std::vector<std::set<int>> nb(n);
  h.vertices[0].resize(3, n);
  h.normals[0].resize(3, n);
  h.areas[0].setZero(n);
  h.normals[0].setZero();
  for (int i = 0; i < n; ++i) h.vertices[0].col(i) = m.vertices[i];
  for (const auto& f : m.faces) {
    const Eigen::Vector3d cross = (m.vertices[f[1]] - m.vertices[f[0]]).cross(m.vertices[f[2]] - m.vertices[f[0]]);
    const double area = 0.5 * cross.norm();
    for (int k = 0; k < 3; ++k) {
      h.normals[0].col(f[k]) += cross;
      h.areas[0][f[k]] += area / 3.0;
      nb[f[k]].insert(f[(k + 1) % 3]);
      nb[f[k]].insert(f[(k + 2) % 3]);
    }
  }
  for (int i = 0; i < n; ++i) {
    const double len = h.normals[0].col(i).norm();
    h.normals[0].col(i) = len > 0 ? Eigen::Vector3d(h.normals[0].col(i) / len) : Eigen::Vector3d::UnitZ();
  }
  h.adjacency[0].assign(n, {});
  for (int i = 0; i < n; ++i)
    for (int j : nb[i]) h.adjacency[0][i].emplace_back(j, 1.0);
}

// Edge graph of a triangle mesh: edges numbered in order of first use, each
// valued from its smaller to its larger vertex; a face holds it at rotation 0
// where it runs that way and at 2 where it runs back. All values (0, 0), all
// components free.
struct EdgeGraph {
  std::vector<Eigen::Vector3i> orients, ids;
  std::vector<Eigen::Vector2i> values;
  std::vector<int> allow;
};

inline EdgeGraph edge_graph(const TriMesh& m) {
  std::map<std::pair<int, int>, int> edge_id;
  EdgeGraph g;
  for (const auto& f : m.faces) {
    Eigen::Vector3i id, orient;
    for (int k = 0; k < 3; ++k) {
      const int a = f[k], b = f[(k + 1) % 3];
      id[k] = edge_id.emplace(std::minmax(a, b), static_cast<int>(edge_id.size())).first->second;
      orient[k] = a < b ? 0 : 2;
    }
    g.ids.push_back(id);
    g.orients.push_back(orient);
  }
  g.values.assign(edge_id.size(), Eigen::Vector2i::Zero());
  g.allow.assign(2 * edge_id.size(), 1);
  return g;
}

// Tetrahedron with faces (0,1,2), (0,3,1), (1,3,2), (0,2,3): edges 01, 12,
// 02, 03, 13, 23 get ids 0..5 in that order.
inline EdgeGraph tetrahedron_edge_graph() {
  TriMesh m;
  m.vertices.assign(4, Eigen::Vector3d::Zero());
  m.faces = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {0, 2, 3}};
  return edge_graph(m);
}

}  // namespace qftest
