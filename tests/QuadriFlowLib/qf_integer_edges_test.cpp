// Integer edge differences: collection from the position field, balancing
// and the integer solve.
#include "directed_edges.h"
#include "field_math.h"
#include "optimizer.h"
#include "qf_test_mesh.h"
#include "solver_state.h"
#include "subdivide_edge_diff.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Eigen::MatrixXd;
using Eigen::Vector2i;
using Eigen::Vector3d;
using qflow::SolverState;

// A flat 2 x 2 grid (8 triangles) with a constant cross and a lattice of
// spacing 0.5: every face closes, no singularities.
void planar_lattice(SolverState& state) {
  const qftest::TriMesh g = qftest::grid(2);
  qflow::Hierarchy& h = state.hierarchy;
  h.scale = 0.5;
  h.faces = qftest::face_matrix(g);
  const Eigen::Index n = g.vertices.size();
  // The factor 0.6 keeps the vertices off the lattice of 0.5, so the rounding below has something
  // to do. Grid coordinates 0, 1 and 2 become 0, 0.6 and 1.2.
  h.vertices.assign(1, qftest::vertex_matrix(g) * 0.6);
  h.normals.assign(1, MatrixXd(3, n));
  h.orientations.assign(1, MatrixXd(3, n));
  h.positions.assign(1, MatrixXd(3, n));
  h.scale_field.assign(1, MatrixXd::Ones(2, n));
  for (Eigen::Index i = 0; i < n; ++i) {
    const Vector3d v = h.vertices[0].col(i);
    h.normals[0].col(i) = Vector3d::UnitZ();
    h.orientations[0].col(i) = Vector3d::UnitX();
    // Rounds each vertex down to its lattice point: 0.6 / 0.5 = 1.2 gives 0.5, and 1.2 / 0.5 = 2.4
    // gives 1.0. Neighbouring grid vertices therefore end up exactly one lattice step apart, and
    // the differences around a triangle sum to zero.
    h.positions[0].col(i) = Vector3d(std::floor(v.x() / 0.5) * 0.5, std::floor(v.y() / 0.5) * 0.5, 0);
  }
  Eigen::VectorXi first, boundary, nonmanifold;
  // Only the opposite-edge table stays in the state; the other three outputs are local and
  // dropped.
  qflow::BuildDirectedEdges(h.vertices[0], h.faces, first, h.opposite_edges, boundary, nonmanifold);
  state.FindOrientationSingularities();
  state.FindPositionSingularities();
}

using qftest::face_value;

TEST(QuadriFlowIntegerEdges, CollectNumbersEdgesAndPicksTheirTriangle) {
  SolverState base;
  planar_lattice(base);
  ASSERT_TRUE(base.position_singularities.empty());
  const Eigen::MatrixXi& F = base.hierarchy.faces;
  // Triangle 0 (0, 1, 4) and triangle 1 (0, 4, 3) share the diagonal 0-4:
  // corner 0 of triangle 1, corner 2 of triangle 0. Edge 0-1 (corner 0 of
  // triangle 0) is on the boundary.
  const struct {
    const char* name;
    bool second_singular;
    bool expect_second;
  } cases[] = {{"second triangle wins", false, true}, {"singular second triangle", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SolverState s = base;
    // Makes the two triangles disagree about their shared edge, so the stored difference reveals
    // which of them supplied it. Without the 7 both would give the same value and the cases could
    // not be told apart.
    s.edge_lattice_offsets(0, 1) += 7;  // triangle 1's value for the diagonal
    // A key in the map is enough to mark triangle 1 as singular; its value for the diagonal must
    // then not be the one stored.
    if (c.second_singular) s.orientation_singularities[1] = 1;
    s.CollectEdgeDifferences();
    // A flat disc has vertices - edges + triangles = 1, so 9 - E + 8 = 1 gives 16 edges, with the
    // shared ones counted once.
    ASSERT_EQ(s.edge_diff.size(), 16u);  // 9 vertices, 8 triangles
    for (Eigen::Index f = 0; f < F.cols(); ++f)
      for (int j = 0; j < 3; ++j) {
        // The ends are stored with the smaller vertex first, whatever way a triangle runs along
        // the edge. The diagonal goes 4 to 0 in triangle 0 and 0 to 4 in triangle 1, and both must
        // find (0, 4).
        const Vector2i ends = s.edge_ends[s.face_edges[f][j]];
        EXPECT_EQ(ends, Vector2i(std::min(F(j, f), F((j + 1) % 3, f)), std::max(F(j, f), F((j + 1) % 3, f))));
      }
    EXPECT_EQ(s.face_edges[0][2], s.face_edges[1][0]);
    // Corner 0 of triangle 1 already runs from the smaller vertex to the larger, and the cross is
    // constant, so the raw offsets are expected without a rotation.
    const Vector2i from_second(base.edge_lattice_offsets(0, 1) + 7, base.edge_lattice_offsets(1, 1));
    EXPECT_EQ(s.edge_diff[s.face_edges[1][0]] == from_second, c.expect_second);
    // Boundary edge 0-1 (0 < 1): triangle 0's offsets in the frame of corner 0.
    EXPECT_EQ(s.edge_diff[s.face_edges[0][0]],
              qflow::rotate_int_pair(Vector2i(s.edge_lattice_offsets(0, 0), s.edge_lattice_offsets(1, 0)),
                                     s.corner_rotations(0, 0)));
  }

  // A closed lattice has nothing to balance and nothing to solve.
  SolverState s = base;
  s.CollectEdgeDifferences();
  // Two flags per edge, one for each component of its difference: 32 for the 16 edges. The size
  // depends on the collected edges, so this has to follow the collection.
  s.changeable.assign(2 * s.edge_diff.size(), 1);
  const auto collected = s.edge_diff;
  s.PrepareIntegerConstraints();
  EXPECT_EQ(s.edge_diff, collected);
  s.SolveIntegerConstraints();
  EXPECT_EQ(s.edge_diff, collected);
  // Sums the three differences as this triangle sees them; zero means that walking round it
  // returns to the starting lattice point.
  for (Eigen::Index f = 0; f < F.cols(); ++f)
    EXPECT_EQ(face_value(s, f, 0) + face_value(s, f, 1) + face_value(s, f, 2), Vector2i::Zero());
}

TEST(QuadriFlowIntegerEdges, SphereBalancingIsRepeatable) {
  // Builds everything from the mesh up, so the two runs share no state. The steps build on each
  // other: the singularities are searched once the field they belong to is optimized, and the
  // flags are sized after the edges are collected.
  auto run = [](SolverState& state) {
    qftest::load(state, qftest::icosphere(1));
    state.PrepareMesh(100);
    qflow::Hierarchy& h = state.hierarchy;
    qflow::Optimizer::optimize_orientation_field(h);
    state.FindOrientationSingularities();
    qflow::Optimizer::optimize_scale_field(h, state.vertex_length_bound, 0);
    state.adaptive_scale = 1;
    qflow::Optimizer::optimize_position_field(h, 1);
    state.FindPositionSingularities();
    state.CollectEdgeDifferences();
    state.changeable.assign(2 * state.edge_diff.size(), 1);
    state.PrepareIntegerConstraints();
  };
  SolverState a, b;
  run(a);
  run(b);
  // Exact equality, not a tolerance: these are integers, and any dependence on iteration order or
  // leftover state would show here. Compared before the solve, which only the first state goes
  // through.
  EXPECT_EQ(a.edge_diff, b.edge_diff);
  EXPECT_EQ(a.face_edge_rotations, b.face_edge_rotations);
  // Each edge of a closed surface belongs to two triangles, so 2E = 3F; 80 triangles, for example,
  // have 120 edges.
  EXPECT_EQ(a.edge_diff.size() * 2, a.face_edges.size() * 3);  // closed surface
  a.SolveIntegerConstraints();
  // Away from the orientation singularities every triangle closes.
  for (size_t f = 0; f < a.face_edges.size(); ++f) {
    // Triangles at an orientation singularity are left out, as the test does not require their
    // differences to sum to zero.
    if (a.orientation_singularities.count(static_cast<int>(f))) continue;
    const int i = static_cast<int>(f);
    EXPECT_EQ(face_value(a, i, 0) + face_value(a, i, 1) + face_value(a, i, 2), Vector2i::Zero()) << f;
  }
}

TEST(QuadriFlowIntegerEdges, MismatchedTablesThrow) {
  SolverState s;
  planar_lattice(s);
  // Copied before the edges are collected, so the shortened table, one column for eight triangles,
  // is the only thing wrong with it.
  SolverState short_offsets = s;
  short_offsets.edge_lattice_offsets.resize(6, 1);
  EXPECT_THROW(short_offsets.CollectEdgeDifferences(), std::invalid_argument);
  // Collecting succeeds here and yields 16 edges, so three flags instead of 32 are the sole
  // mismatch that both later steps have to reject.
  s.CollectEdgeDifferences();
  s.changeable.assign(3, 1);  // not two per edge
  EXPECT_THROW(s.PrepareIntegerConstraints(), std::invalid_argument);
  EXPECT_THROW(s.SolveIntegerConstraints(), std::invalid_argument);
}

TEST(QuadriFlowIntegerEdges, SphereChainToFittedPositions) {
  // The integer steps in the order of the quad construction on a sphere:
  // afterwards every difference lies in -1..1 and the fit is finite.
  SolverState state;
  qftest::load(state, qftest::icosphere(1));
  state.PrepareMesh(100);
  qflow::Hierarchy& h = state.hierarchy;
  qflow::Optimizer::optimize_orientation_field(h);
  state.FindOrientationSingularities();
  qflow::Optimizer::optimize_scale_field(h, state.vertex_length_bound, 0);
  state.adaptive_scale = 1;
  qflow::Optimizer::optimize_position_field(h, 1);
  state.FindPositionSingularities();
  state.CollectEdgeDifferences();
  state.changeable.assign(2 * state.edge_diff.size(), 1);
  state.PrepareIntegerConstraints();
  state.SolveIntegerConstraints();
  // Splits edges on level 0 and updates the mesh, the fields and the edge tables together. They
  // index into each other, so all of them are handed over in one call.
  auto split = [&] {
    qflow::subdivide_edgeDiff(h.faces, h.vertices[0], h.normals[0], h.orientations[0], h.positions[0],
                              &h.scale_field[0], state.vertex_first_edge, state.boundary_vertices,
                              state.nonmanifold_vertices, h.opposite_edges, state.edge_diff, state.edge_ends,
                              state.face_edge_rotations, state.face_edges, state.sharp_edge_flags, 1);
    // Splitting can add edges, and the flags must stay at two per edge. Resizing keeps the
    // existing flags and sets just the new ones to 1.
    state.changeable.resize(2 * state.edge_diff.size(), 1);
  };
  split();
  state.RemoveFlipsHierarchical();
  // The second split also covers differences as the flip removal leaves them, so the range check
  // below has to come after it.
  split();
  for (const Vector2i& d : state.edge_diff) EXPECT_LE(d.cwiseAbs().maxCoeff(), 1);
  // The two empty arguments mean no sharp vertices and no constraints; a sphere has no feature to
  // hold in place.
  qflow::Optimizer::optimize_positions_fixed(h, state.edge_ends, state.edge_diff, {}, {}, 1);
  EXPECT_TRUE(h.positions[0].allFinite());
}

}  // namespace
