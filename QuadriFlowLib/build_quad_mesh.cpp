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

namespace {

// Here i is a triangle half-edge, 3 * face + corner. Flags past the end of the vector count as not
// sharp, so an empty flag vector means the mesh has no sharp edges and the passes below do
// nothing.
bool quad_build_sharp(const SolverState& s, size_t i) {
  return i < s.sharp_edge_flags.size() && s.sharp_edge_flags[i] != 0;
}

// Maps a half-edge to its undirected edge. The two triangles beside an inner edge give the same
// index, so loops over half-edges may reach one edge twice and must tolerate that.
int quad_build_edge_of(const SolverState& s, size_t i) { return s.face_edges[i / 3][i % 3]; }

// Sharp edges run along one field direction.
void align_sharp_edge_diffs(SolverState& s) {
  const Hierarchy& h = s.hierarchy;
  const Eigen::MatrixXd& O0 = h.positions[0];
  const Eigen::MatrixXd& Q0 = h.orientations[0];
  const Eigen::MatrixXd& N0 = h.normals[0];
  for (size_t i = 0; i < 3 * s.face_edges.size(); ++i) {
    if (!quad_build_sharp(s, i)) continue;
    const int e = quad_build_edge_of(s, i);
    Eigen::Vector2i& d = s.edge_diff[e];
    // An edge with a zero component already follows one axis or is collapsed. This also makes the
    // second visit from the neighbouring triangle harmless, since the first visit has zeroed a
    // component by then.
    if (d.x() == 0 || d.y() == 0) continue;
    const int a = s.edge_ends[e][0], b = s.edge_ends[e][1];
    const Eigen::Vector3d dir = O0.col(b) - O0.col(a), q = Q0.col(a), n = N0.col(a);
    const Eigen::Vector3d t = n.cross(q);
    if (std::abs(q.dot(dir)) > t.dot(dir))
      d.y() = 0;
    else
      d.x() = 0;
  }
}

std::set<int> sharp_edge_ends(const SolverState& s) {
  std::set<int> ends;
  for (size_t i = 0; i < 3 * s.face_edges.size(); ++i)
    if (quad_build_sharp(s, i)) {
      ends.insert(s.edge_ends[quad_build_edge_of(s, i)][0]);
      ends.insert(s.edge_ends[quad_build_edge_of(s, i)][1]);
    }
  return ends;
}

// The zero components of sharp edges may not change; with `ends`, only on
// edges whose ends are both sharp vertices.
void lock_sharp_zero_diffs(SolverState& s, const std::set<int>* ends) {
  // Two entries per edge, 2 * e for x and 2 * e + 1 for y. The reassignment drops all earlier
  // locks and fits the array to the current edge count.
  s.changeable.assign(2 * s.edge_diff.size(), 1);
  for (size_t i = 0; i < 3 * s.face_edges.size(); ++i) {
    if (!quad_build_sharp(s, i)) continue;
    const int e = quad_build_edge_of(s, i);
    if (ends && (!ends->count(s.edge_ends[e][0]) || !ends->count(s.edge_ends[e][1]))) continue;
    // A sharp edge with difference (3, 0) keeps x changeable and gets y locked: it may grow or
    // shrink along its axis but cannot turn away from it.
    for (int k = 0; k < 2; ++k)
      if (s.edge_diff[e][k] == 0) s.changeable[2 * e + k] = 0;
  }
}

// Splits on the finest level and updates the edge arrays in place. The changeable flags are not
// passed in, so the caller has to rebuild or extend them after each call.
void split_quad_build_edges(SolverState& s) {
  Hierarchy& h = s.hierarchy;
  subdivide_edgeDiff(h.faces, h.vertices[0], h.normals[0], h.orientations[0], h.positions[0], &h.scale_field[0],
                     s.vertex_first_edge, s.boundary_vertices, s.nonmanifold_vertices, h.opposite_edges, s.edge_diff,
                     s.edge_ends, s.face_edge_rotations, s.face_edges, s.sharp_edge_flags, 1);
}

// Sharp constraints move to the quad vertices: `marks` flags the quad
// vertices that got one.
SharpConstraints quad_vertex_constraints(SolverState& s, const SharpConstraints& sharp_constraints,
                                         std::vector<int>& marks) {
  const Eigen::MatrixXd& O = s.hierarchy.positions[0];
  const int nq = static_cast<int>(s.quad_positions.size());
  marks.assign(nq, 0);
  SharpConstraints quad_constraints;
  for (int i = 0; i < nq; ++i)
    for (int p : s.vertex_groups[i]) {
      auto c = sharp_constraints.find(p);
      if (c == sharp_constraints.end()) continue;
      marks[i] = 1;
      auto d = quad_constraints.find(i);
      // A constraint with a zero direction is final, while one with a nonzero direction gives way
      // to the next constrained vertex of the group. With directions (1,0,0), zero, (0,1,0) the
      // second replaces the first and the third is ignored. The quad vertex moves to the position
      // of the vertex that wins.
      if (d == quad_constraints.end() || d->second.second != Eigen::Vector3d::Zero()) {
        s.quad_positions[i] = O.col(p);
        quad_constraints[i] = {s.quad_positions[i], c->second.second};
      }
    }
  return quad_constraints;
}

// The half-edges of the quads by their ends, and the quad vertices that own
// each finest vertex.
struct QuadHalfEdges {
  // The value is 4 * quad + corner. Should two quads run the same way between the same ends, the
  // later quad replaces the earlier one.
  std::map<std::pair<int, int>, int> by_ends;
  // The same half-edges listed at their first vertex, for quick lookups.
  std::vector<std::vector<std::pair<int, int>>> leaving;
  std::vector<std::vector<int>> owners;
  int nq = 0;

  // Takes a snapshot of quads and vertex groups, so it has to be built after the steps that
  // collapse edges and repair valences, and is stale once either list changes.
  explicit QuadHalfEdges(const SolverState& s) : nq(static_cast<int>(s.quad_positions.size())) {
    for (size_t q = 0; q < s.quads.size(); ++q)
      for (int k = 0; k < 4; ++k) by_ends[{s.quads[q][k], s.quads[q][(k + 1) % 4]}] = static_cast<int>(4 * q + k);
    leaving.resize(nq);
    for (const auto& [key, e] : by_ends)
      if (key.first >= 0 && key.first < nq) leaving[key.first].emplace_back(key.second, e);
    // A finest vertex may belong to no quad vertex or to several, so each entry is a list.
    owners.resize(s.hierarchy.positions[0].cols());
    for (int i = 0; i < nq; ++i)
      for (int v : s.vertex_groups[i]) owners[v].push_back(i);
  }

  // Returns the half-edge running from a to b, or -1. Direction matters: the opposite half-edge
  // needs a second call with the ends swapped.
  int find(int a, int b) const {
    if (a < 0 || a >= nq) return -1;
    for (const auto& [to, e] : leaving[a])
      if (to == b) return e;
    return -1;
  }
};

// Target vectors of the quad half-edges from unit triangle edges, summed
// with their counts.
void add_unit_edge_targets(const SolverState& s, const QuadHalfEdges& he, std::vector<Eigen::Vector3d>& targets,
                           std::vector<int>& counts) {
  const Hierarchy& h = s.hierarchy;
  const Eigen::MatrixXi& F = h.faces;
  const Eigen::MatrixXd& Q = h.orientations[0];
  const Eigen::MatrixXd& N = h.normals[0];
  const std::vector<std::vector<int>>& owners = he.owners;
  for (Eigen::Index f = 0; f < F.cols(); ++f)
    for (int j = 0; j < 3; ++j) {
      const int e = s.face_edges[f][j];
      // Each edge is read from the smaller end. A border edge has one
      // triangle only: when that runs the other way, read it reversed, or
      // the border quad edge gets no target and is pulled to zero length.
      const bool border = h.opposite_edges[3 * f + j] == -1;
      int u = F(j, f), w = F((j + 1) % 3, f);
      if (border && w == s.edge_ends[e][0]) std::swap(u, w);
      const Eigen::Vector2i d = s.edge_diff[e];
      // Only differences such as (1, 0) or (0, -1) span one quad side; (0, 0) is collapsed and (1,
      // 1) is a diagonal. Requiring u to be the stored first end counts an inner edge once
      // although two triangles hold it. Vertices with several owners are skipped because their
      // quad vertex is ambiguous.
      if (u != s.edge_ends[e][0] || std::abs(d.x()) + std::abs(d.y()) != 1 || owners[u].size() > 1 ||
          owners[w].size() > 1)
        continue;
      const auto [a, b] = match_orientation_index(Q.col(u), N.col(u), Q.col(w), N.col(w));
      // The added 4 keeps the remainder non-negative: a = 1, b = 0 gives 3, where a plain % would
      // give -1.
      const int r = (b - a + 4) % 4;
      const Eigen::Vector3d qw = Q.col(w), nw = N.col(w), qu = Q.col(u), nu = N.col(u);
      // The frame at w is first turned by r quarter turns to match the one at u; averaging
      // unmatched axes could cancel them out.
      const Eigen::Vector3d qx = 0.5 * (RotateQuarterTurns(qw, nw, r) + qu);
      const Eigen::Vector3d qy = 0.5 * (RotateQuarterTurns(nw.cross(qw), nw, r) + nu.cross(qu));
      // Points from u to w in space: a difference of (0, -1) gives minus one scale length along
      // qy.
      const Eigen::Vector3d c = d.x() * h.scale * qx + d.y() * h.scale * qy;
      for (int g : owners[u])
        for (int g2 : owners[w]) {
          const int it = he.find(g, g2), back = he.find(g2, g);
          if (it == -1) {
            // Along the border only the reversed quad edge may exist.
            if (border && back != -1) {
              counts[back] += 1;
              targets[back] -= c;
            }
            continue;
          }
          // Several triangle edges can join the same two quad vertices, so the vectors are summed
          // here and averaged by the caller. The opposite half-edge gets the negated vector, which
          // keeps both sides of a quad edge in agreement.
          counts[it] += 1;
          targets[it] += c;
          if (back != -1) {
            counts[back] += 1;
            targets[back] -= c;
          }
        }
    }
}

// No targets around flipped triangles.
void drop_flipped_triangle_targets(const SolverState& s, const QuadHalfEdges& he,
                                   std::vector<Eigen::Vector3d>& targets, std::vector<int>& counts) {
  const Eigen::MatrixXi& F = s.hierarchy.faces;
  for (Eigen::Index f = 0; f < F.cols(); ++f) {
    const Eigen::Vector2i d1 = rotate_int_pair(s.edge_diff[s.face_edges[f][0]], s.face_edge_rotations[f][0]);
    const Eigen::Vector2i d2 = rotate_int_pair(s.edge_diff[s.face_edges[f][1]], s.face_edge_rotations[f][1]);
    // The cross product of two edges in the triangle's own frame is its signed doubled lattice
    // area. (1, 0) with (0, 1) gives 1 and is kept, (1, 0) with (0, -1) gives -1 and is dropped;
    // collapsed triangles give 0 and are kept.
    if (d1.x() * d2.y() - d1.y() * d2.x() >= 0) continue;
    for (int j = 0; j < 3; ++j)
      for (int g : he.owners[F(j, f)])
        for (int g2 : he.owners[F((j + 1) % 3, f)]) {
          const int it = he.find(g, g2);
          if (it == -1) continue;
          // A zero count marks the half-edge as having no target and keeps it out of the later
          // division. This pass has to follow the summing, which would otherwise fill the entry
          // again.
          counts[it] = 0;
          targets[it].setZero();
        }
  }
}

}  // namespace

// Runs once per state, since the steps change fields and edge arrays in place. Both checks throw
// before anything is modified.
void SolverState::BuildQuadMesh() {
  Hierarchy& h = hierarchy;
  if (h.vertices.empty() || h.positions.empty() || h.orientations.empty() || h.scale_field.empty() ||
      h.positions[0].cols() != h.vertices[0].cols() || h.faces.cols() == 0)
    throw std::runtime_error("BuildQuadMesh: the fields are not optimised.");
  if (!quads.empty() || !quad_positions.empty())
    throw std::logic_error("BuildQuadMesh: the quad mesh is already built.");

  // 1.-2.
  CollectEdgeDifferences();
  align_sharp_edge_diffs(*this);

  // 3.-4.
  std::set<int> sharp_vertices = sharp_edge_ends(*this);
  // The locks have to stand before the integer solve, so that it cannot bend the sharp edges just
  // aligned.
  lock_sharp_zero_diffs(*this, &sharp_vertices);

  // 5.-6.
  PrepareIntegerConstraints();
  SolveIntegerConstraints();

  // 7.-8.
  split_quad_build_edges(*this);
  // The split has changed the edge list, so the locks are rebuilt from the current sharp flags.
  lock_sharp_zero_diffs(*this, nullptr);
  // 9.-11. Each split grows the edge list: new edges are changeable.
  RemoveFlipsHierarchical();
  split_quad_build_edges(*this);
  // Unlike a rebuild, resize keeps the existing locks and only appends entries for the added
  // edges.
  changeable.resize(2 * edge_diff.size(), 1);
  RemoveFlipsWithSat();

  // 12.-13.
  sharp_vertices = sharp_edge_ends(*this);
  // Filled by the sharp pass, then read by the fixed pass and again when constraints move to the
  // quad vertices, so this order matters.
  SharpConstraints sharp_constraints;
  Optimizer::optimize_positions_sharp(h, edge_ends, edge_diff, sharp_edge_flags, sharp_vertices, sharp_constraints,
                                      0);
  Optimizer::optimize_positions_fixed(h, edge_ends, edge_diff, sharp_vertices, sharp_constraints, adaptive_scale);

  // 14.-15.
  CollapseZeroEdges();
  RepairQuadValences();

  // 16.
  std::vector<int> sharp_marks;
  const SharpConstraints quad_constraints = quad_vertex_constraints(*this, sharp_constraints, sharp_marks);

  // 17.-21.
  const QuadHalfEdges half_edges(*this);
  std::vector<Eigen::Vector3d> targets(4 * quads.size(), Eigen::Vector3d::Zero());
  std::vector<int> counts(4 * quads.size(), 0);
  add_unit_edge_targets(*this, half_edges, targets, counts);
  drop_flipped_triangle_targets(*this, half_edges, targets, counts);
  // Turns sums into means and counts into 0 or 1 flags: two contributions leave half their sum and
  // a count of 1. Entries without contributions are skipped, which avoids dividing by zero.
  for (size_t k = 0; k < counts.size(); ++k)
    if (counts[k] != 0) {
      targets[k] /= counts[k];
      counts[k] = 1;
    }

  // 22.
  Optimizer::optimize_positions_quads(h.faces, h.vertices[0], h.normals[0], h.orientations[0], vertex_groups,
                                      quad_positions, quads, quad_first_edge, quad_opposite_edge, targets, counts,
                                      half_edges.by_ends, sharp_marks, quad_constraints);
  // The tolerances here are fractions of the edge scale, so they follow the size of the model.
  MergeCoincidentQuadVertices(1e-6 * h.scale);
  PullQuadVerticesOntoSurface(0.5 * h.scale);
  // Runs only when no vertex is flagged as boundary, that is, on closed meshes.
  if ((boundary_vertices.array() == 0).all()) CoverThinTips(2.0);
}

}  // namespace qflow
