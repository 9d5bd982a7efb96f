// The quad extraction driver: from the optimised fields to the final quad
// mesh (see solver_state.h).
#include "field_math.h"
#include "optimizer.h"
#include "solver_state.h"
#include "subdivide_edge_diff.h"

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace qflow {

void SolverState::BuildQuadMesh() {
  Hierarchy& h = hierarchy;
  if (h.vertices.empty() || h.positions.empty() || h.orientations.empty() || h.scale_field.empty() ||
      h.positions[0].cols() != h.vertices[0].cols() || h.faces.cols() == 0)
    throw std::runtime_error("BuildQuadMesh: the fields are not optimised.");
  if (!quads.empty() || !quad_positions.empty())
    throw std::logic_error("BuildQuadMesh: the quad mesh is already built.");
  auto sharp = [&](size_t i) { return i < sharp_edge_flags.size() && sharp_edge_flags[i] != 0; };
  auto edge_of = [&](size_t i) { return face_edges[i / 3][i % 3]; };

  // 1.
  CollectEdgeDifferences();
  const Eigen::MatrixXd& O0 = h.positions[0];
  const Eigen::MatrixXd& Q0 = h.orientations[0];
  const Eigen::MatrixXd& N0 = h.normals[0];

  // 2. Sharp edges run along one field direction.
  for (size_t i = 0; i < 3 * face_edges.size(); ++i) {
    if (!sharp(i)) continue;
    const int e = edge_of(i);
    Eigen::Vector2i& d = edge_diff[e];
    if (d.x() == 0 || d.y() == 0) continue;
    const int a = edge_ends[e][0], b = edge_ends[e][1];
    const Eigen::Vector3d dir = O0.col(b) - O0.col(a), q = Q0.col(a), n = N0.col(a);
    const Eigen::Vector3d t = n.cross(q);
    if (std::abs(q.dot(dir)) > t.dot(dir))
      d.y() = 0;
    else
      d.x() = 0;
  }

  // 3.-4.
  std::set<int> sharp_vertices;
  for (size_t i = 0; i < 3 * face_edges.size(); ++i)
    if (sharp(i)) {
      sharp_vertices.insert(edge_ends[edge_of(i)][0]);
      sharp_vertices.insert(edge_ends[edge_of(i)][1]);
    }
  changeable.assign(2 * edge_diff.size(), 1);
  for (size_t i = 0; i < 3 * face_edges.size(); ++i) {
    const int e = edge_of(i);
    if (!sharp(i) || !sharp_vertices.count(edge_ends[e][0]) || !sharp_vertices.count(edge_ends[e][1])) continue;
    for (int k = 0; k < 2; ++k)
      if (edge_diff[e][k] == 0) changeable[2 * e + k] = 0;
  }

  // 5.-6.
  PrepareIntegerConstraints();
  SolveIntegerConstraints();

  auto split = [&] {
    subdivide_edgeDiff(h.faces, h.vertices[0], h.normals[0], h.orientations[0], h.positions[0], &h.scale_field[0],
                       vertex_first_edge, boundary_vertices, nonmanifold_vertices, h.opposite_edges, edge_diff,
                       edge_ends, face_edge_rotations, face_edges, sharp_edge_flags, 1);
  };
  // 7.-8.
  split();
  changeable.assign(2 * edge_diff.size(), 1);
  for (size_t i = 0; i < 3 * face_edges.size(); ++i) {
    if (!sharp(i)) continue;
    const int e = edge_of(i);
    for (int k = 0; k < 2; ++k)
      if (edge_diff[e][k] == 0) changeable[2 * e + k] = 0;
  }
  // 9.-11. Each split grows the edge list: new edges are changeable.
  RemoveFlipsHierarchical();
  split();
  changeable.resize(2 * edge_diff.size(), 1);
  RemoveFlipsWithSat();

  // 12.-13.
  sharp_vertices.clear();
  for (size_t i = 0; i < 3 * face_edges.size(); ++i)
    if (sharp(i)) {
      sharp_vertices.insert(edge_ends[edge_of(i)][0]);
      sharp_vertices.insert(edge_ends[edge_of(i)][1]);
    }
  SharpConstraints sharp_constraints;
  Optimizer::optimize_positions_sharp(h, edge_ends, edge_diff, sharp_edge_flags, sharp_vertices, sharp_constraints,
                                      0);
  Optimizer::optimize_positions_fixed(h, edge_ends, edge_diff, sharp_vertices, sharp_constraints, adaptive_scale);

  // 14.-15.
  CollapseZeroEdges();
  RepairQuadValences();

  // 16. Sharp constraints move to the quad vertices.
  const Eigen::MatrixXd& O = h.positions[0];
  const int nq = static_cast<int>(quad_positions.size());
  std::vector<int> sharp_marks(nq, 0);
  SharpConstraints quad_constraints;
  for (int i = 0; i < nq; ++i)
    for (int p : vertex_groups[i]) {
      auto c = sharp_constraints.find(p);
      if (c == sharp_constraints.end()) continue;
      sharp_marks[i] = 1;
      auto d = quad_constraints.find(i);
      if (d == quad_constraints.end() || d->second.second != Eigen::Vector3d::Zero()) {
        quad_positions[i] = O.col(p);
        quad_constraints[i] = {quad_positions[i], c->second.second};
      }
    }

  // 17.-18.
  std::map<std::pair<int, int>, int> half_edges;
  for (size_t q = 0; q < quads.size(); ++q)
    for (int k = 0; k < 4; ++k) half_edges[{quads[q][k], quads[q][(k + 1) % 4]}] = static_cast<int>(4 * q + k);
  // The same half-edges listed at their first vertex, for quick lookups.
  std::vector<std::vector<std::pair<int, int>>> leaving(nq);
  for (const auto& [key, e] : half_edges)
    if (key.first >= 0 && key.first < nq) leaving[key.first].emplace_back(key.second, e);
  auto half_edge = [&](int a, int b) {
    if (a < 0 || a >= nq) return -1;
    for (const auto& [to, e] : leaving[a])
      if (to == b) return e;
    return -1;
  };
  std::vector<std::vector<int>> owners(O.cols());
  for (int i = 0; i < nq; ++i)
    for (int v : vertex_groups[i]) owners[v].push_back(i);

  // 19. Target vectors from unit triangle edges.
  const Eigen::MatrixXi& F = h.faces;
  const Eigen::MatrixXd& Q = h.orientations[0];
  const Eigen::MatrixXd& N = h.normals[0];
  std::vector<Eigen::Vector3d> targets(4 * quads.size(), Eigen::Vector3d::Zero());
  std::vector<int> counts(4 * quads.size(), 0);
  for (Eigen::Index f = 0; f < F.cols(); ++f)
    for (int j = 0; j < 3; ++j) {
      const int e = face_edges[f][j];
      // Each edge is read from the smaller end. A border edge has one
      // triangle only: when that runs the other way, read it reversed, or
      // the border quad edge gets no target and is pulled to zero length.
      const bool border = h.opposite_edges[3 * f + j] == -1;
      int u = F(j, f), w = F((j + 1) % 3, f);
      if (border && w == edge_ends[e][0]) std::swap(u, w);
      const Eigen::Vector2i d = edge_diff[e];
      if (u != edge_ends[e][0] || std::abs(d.x()) + std::abs(d.y()) != 1 || owners[u].size() > 1 ||
          owners[w].size() > 1)
        continue;
      const auto [a, b] = match_orientation_index(Q.col(u), N.col(u), Q.col(w), N.col(w));
      const int r = (b - a + 4) % 4;
      const Eigen::Vector3d qw = Q.col(w), nw = N.col(w), qu = Q.col(u), nu = N.col(u);
      const Eigen::Vector3d qx = 0.5 * (RotateQuarterTurns(qw, nw, r) + qu);
      const Eigen::Vector3d qy = 0.5 * (RotateQuarterTurns(nw.cross(qw), nw, r) + nu.cross(qu));
      const Eigen::Vector3d c = d.x() * h.scale * qx + d.y() * h.scale * qy;
      for (int g : owners[u])
        for (int g2 : owners[w]) {
          const int it = half_edge(g, g2), back = half_edge(g2, g);
          if (it == -1) {
            // Along the border only the reversed quad edge may exist.
            if (border && back != -1) {
              counts[back] += 1;
              targets[back] -= c;
            }
            continue;
          }
          counts[it] += 1;
          targets[it] += c;
          if (back != -1) {
            counts[back] += 1;
            targets[back] -= c;
          }
        }
    }

  // 20. No targets around flipped triangles.
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const Eigen::Vector2i d1 = rotate_int_pair(edge_diff[face_edges[f][0]], face_edge_rotations[f][0]);
    const Eigen::Vector2i d2 = rotate_int_pair(edge_diff[face_edges[f][1]], face_edge_rotations[f][1]);
    if (d1.x() * d2.y() - d1.y() * d2.x() >= 0) continue;
    for (int j = 0; j < 3; ++j)
      for (int g : owners[F(j, f)])
        for (int g2 : owners[F((j + 1) % 3, f)]) {
          const int it = half_edge(g, g2);
          if (it == -1) continue;
          counts[it] = 0;
          targets[it].setZero();
        }
  }

  // 21.
  for (size_t k = 0; k < counts.size(); ++k)
    if (counts[k] != 0) {
      targets[k] /= counts[k];
      counts[k] = 1;
    }

  // 22.
  Optimizer::optimize_positions_quads(F, h.vertices[0], N, Q, vertex_groups, quad_positions, quads, quad_first_edge,
                                      quad_opposite_edge, targets, counts, half_edges, sharp_marks,
                                      quad_constraints);
  MergeCoincidentQuadVertices(1e-6 * h.scale);
  PullQuadVerticesOntoSurface(0.5 * h.scale);
  if ((boundary_vertices.array() == 0).all()) CoverThinTips(2.0);
}

}  // namespace qflow
