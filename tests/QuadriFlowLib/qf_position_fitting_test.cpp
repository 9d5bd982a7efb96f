// Position fitting to the integer edge differences and sharp chains.
#include "directed_edges.h"
#include "optimizer.h"
#include "qf_test_mesh.h"
#include "union_find.h"
#include "remesh_log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace {

using Eigen::Vector2i;
using Eigen::Vector3d;

TEST(QuadriFlowMergeSets, UnionBySizeAndCompactOrder) {
  qflow::MergeSets sets(6);
  sets.merge(3, 1);  // equal sizes: 3 stays root
  sets.merge(4, 1);  // {1, 3} is larger: 4 goes under 3
  sets.merge(5, 0);
  EXPECT_EQ(sets.find(1), 3);
  EXPECT_EQ(sets.find(4), 3);
  EXPECT_EQ(sets.find(0), 5);
  sets.compact();
  EXPECT_EQ(sets.group_count, 3);
  EXPECT_EQ(sets.group_root, std::vector<int>({2, 3, 5}));
  EXPECT_EQ(sets.group_of, std::vector<int>({2, 1, 0, 1, 1, 2}));
}

// Level 0 of a hierarchy over the flat 2 x 2 grid (unit squares): cross
// along x, normals along z, spacing 1, position field on the vertices; the
// edges carry the lattice differences of their ends.
struct FlatGrid {
  qflow::Hierarchy h;
  std::vector<Vector2i> ends, values;
  std::vector<int> sharp;

  FlatGrid() {
    const qftest::TriMesh g = qftest::grid(2);
    const Eigen::Index n = g.vertices.size();
    h.scale = 1.0;
    h.faces = qftest::face_matrix(g);
    h.vertices.assign(1, qftest::vertex_matrix(g));
    h.normals.assign(1, Eigen::MatrixXd::Zero(3, n));
    h.normals[0].row(2).setOnes();
    h.orientations.assign(1, Eigen::MatrixXd::Zero(3, n));
    h.orientations[0].row(0).setOnes();
    h.positions.assign(1, h.vertices[0]);
    h.scale_field.assign(1, Eigen::MatrixXd::Ones(2, n));
    Eigen::VectorXi first, opposite, boundary, nonmanifold;
    qflow::BuildDirectedEdges(h.vertices[0], h.faces, first, opposite, boundary, nonmanifold);
    sharp.assign(3 * h.faces.cols(), 0);
    std::set<std::pair<int, int>> edges;
    for (Eigen::Index f = 0; f < h.faces.cols(); ++f)
      for (int k = 0; k < 3; ++k) {
        const int a = h.faces(k, f), b = h.faces((k + 1) % 3, f);
        if (opposite[3 * f + k] == -1) sharp[3 * f + k] = 1;  // the outer loop
        edges.insert(std::minmax(a, b));
      }
    for (const auto& [a, b] : edges) {
      ends.emplace_back(a, b);
      const Vector3d d = h.vertices[0].col(b) - h.vertices[0].col(a);
      values.emplace_back(static_cast<int>(d.x()), static_cast<int>(d.y()));
    }
  }
};

TEST(QuadriFlowPositionFitting, FixedFitReproducesTheLattice) {
  // Every edge non-zero: one group per vertex, fitted back onto the grid
  // from disturbed positions, with vertex 0 held in place.
  FlatGrid g;
  const Eigen::MatrixXd grid = g.h.vertices[0];
  g.h.positions[0].row(0).array() += 0.3;
  g.h.positions[0].col(0) = grid.col(0);
  const std::set<int> sharp{0};
  const qflow::SharpConstraints constraints{{0, {grid.col(0), Vector3d::Zero()}}};
  qflow::Optimizer::optimize_positions_fixed(g.h, g.ends, g.values, sharp, constraints, 1);
  EXPECT_LT((g.h.positions[0] - grid).cwiseAbs().maxCoeff(), 1e-9);

  // A zero edge merges its two vertices into one quad vertex.
  FlatGrid merged;
  merged.values[0] = Vector2i::Zero();
  qflow::Optimizer::optimize_positions_fixed(merged.h, merged.ends, merged.values, sharp, constraints, 0);
  EXPECT_LT((merged.h.positions[0].col(merged.ends[0].x()) - merged.h.positions[0].col(merged.ends[0].y())).norm(),
            1e-12);
}

TEST(QuadriFlowPositionFitting, SingularSystemKeepsPositionsAndNanThrows) {
  // Two vertices, one edge, nothing fixed: the system only fixes their
  // difference, the factorisation fails and the positions stay.
  qflow::Hierarchy h;
  h.scale = 1.0;
  h.vertices.assign(1, Eigen::MatrixXd::Zero(3, 2));
  h.vertices[0](0, 1) = 0.5;
  h.normals.assign(1, Eigen::MatrixXd::Zero(3, 2));
  h.normals[0].row(2).setOnes();
  h.orientations.assign(1, Eigen::MatrixXd::Zero(3, 2));
  h.orientations[0].row(0).setOnes();
  h.positions.assign(1, h.vertices[0]);
  const std::vector<Vector2i> ends{{0, 1}}, values{{1, 0}};
  qflow::Optimizer::optimize_positions_fixed(h, ends, values, {}, {}, 0);
  EXPECT_EQ(h.positions[0], h.vertices[0]);

  FlatGrid g;
  g.h.vertices[0](0, 4) = std::numeric_limits<double>::quiet_NaN();
  testsupport::CaptureRemeshLog();
  try {
    qflow::Optimizer::optimize_positions_fixed(g.h, g.ends, g.values, {}, {}, 0);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "optimizer optimize_positions_fixed error : Equation has nan.\n");
  }
  EXPECT_EQ(testsupport::GetCapturedRemeshLog(), "Equation has nan!\n");
  EXPECT_THROW(qflow::Optimizer::optimize_positions_fixed(g.h, {{0, 9}}, {{1, 0}}, {}, {}, 0), std::invalid_argument);
}

TEST(QuadriFlowPositionFitting, ClosedSharpLoopIsRespacedFromItsFirstPoint) {
  // The outer loop 0 3 6 7 8 5 2 1 of the grid is sharp; vertex 1 is moved
  // along its edge to (0.7, 0) and comes back to (1, 0).
  FlatGrid g;
  g.h.positions[0].col(1) = Vector3d(0.7, 0, 0);
  const std::set<int> sharp{0, 1, 2, 3, 5, 6, 7, 8};
  qflow::SharpConstraints constraints;
  qflow::Optimizer::optimize_positions_sharp(g.h, g.ends, g.values, g.sharp, sharp, constraints, 0);
  EXPECT_EQ(g.h.positions[0].col(0), Vector3d(0, 0, 0));
  EXPECT_LT((g.h.positions[0].col(1) - Vector3d(1, 0, 0)).norm(), 1e-12);
  for (int v : {2, 3, 5, 6, 7, 8}) EXPECT_LT((g.h.positions[0].col(v) - g.h.vertices[0].col(v)).norm(), 1e-12) << v;
  ASSERT_EQ(constraints.size(), sharp.size());
  for (const auto& [v, c] : constraints) EXPECT_NEAR(c.second.norm(), 1.0, 1e-12) << v;
  // The loop's first point looks back to its last interior point.
  EXPECT_LT((constraints[0].second - Vector3d(-1, 0, 0)).norm(), 1e-12);

  // The fixed pass then keeps the loop on its lines.
  qflow::Optimizer::optimize_positions_fixed(g.h, g.ends, g.values, sharp, constraints, 0);
  EXPECT_LT((g.h.positions[0] - g.h.vertices[0]).cwiseAbs().maxCoeff(), 1e-9);
}

}  // namespace
