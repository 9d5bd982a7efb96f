// Vertex-graph levels of the hierarchy: merging, colouring, initial fields
// and the constraints pushed to coarser levels.
#include "hierarchy.h"
#include "qf_test_mesh.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Eigen::Vector3d;
using qflow::Hierarchy;

// Compares neighbour lists entry by entry, so the same links in another order count as different.
// Weights must be equal to the last bit, since the callers test reproducibility and not closeness.
bool same_graph(const qflow::AdjacentMatrix& a, const qflow::AdjacentMatrix& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t k = 0; k < a[i].size(); ++k)
      if (a[i][k].id != b[i][k].id || a[i][k].weight != b[i][k].weight) return false;
  }
  return true;
}

// Uses exact equality on every field, without tolerance: a run that sums the same numbers in
// another order could already differ in the last digit. The level counts are asserted first
// because the loop indexes both hierarchies with the count of the first.
void expect_identical(const Hierarchy& a, const Hierarchy& b) {
  ASSERT_EQ(a.levels(), b.levels());
  for (int l = 0; l < a.levels(); ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    EXPECT_EQ(a.vertices[l], b.vertices[l]);
    EXPECT_EQ(a.normals[l], b.normals[l]);
    EXPECT_EQ(a.areas[l], b.areas[l]);
    EXPECT_EQ(a.orientations[l], b.orientations[l]);
    EXPECT_EQ(a.positions[l], b.positions[l]);
    EXPECT_EQ(a.phases[l], b.phases[l]);
    EXPECT_TRUE(same_graph(a.adjacency[l], b.adjacency[l]));
    // The maps at index l link level l to level l + 1, so the coarsest level has none to compare.
    if (l + 1 < a.levels()) {
      EXPECT_EQ(a.to_fine[l], b.to_fine[l]);
      EXPECT_EQ(a.to_coarse[l], b.to_coarse[l]);
    }
  }
}

// Invariants of a built hierarchy.
void check_levels(const Hierarchy& h) {
  const int L = h.levels();
  // A failed assertion leaves this helper only; the calling test goes on.
  ASSERT_GE(L, 2);
  // Coarsening ends in one of two ways: a single vertex is left, or all 26 level slots are used.
  EXPECT_TRUE(h.vertices.back().cols() == 1 || L == 26);
  EXPECT_EQ(h.phases.size(), 26u);
  // Merging must hand the area of both children to the coarse vertex, so each level sums to the
  // same total. The tolerance is relative because the additions round differently per level.
  const double total = h.areas[0].sum();
  for (int l = 0; l < L; ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    const Eigen::Index n = h.vertices[l].cols();
    EXPECT_NEAR(h.areas[l].sum(), total, 1e-9 * total);

    // Phases: every vertex once, ascending, no link inside a phase.
    std::vector<int> phase_of(n, -1);
    for (size_t p = 0; p < h.phases[l].size(); ++p) {
      EXPECT_TRUE(std::is_sorted(h.phases[l][p].begin(), h.phases[l][p].end()));
      for (int v : h.phases[l][p]) {
        // Still -1 means not seen yet, so a vertex listed twice stops here. A vertex missing from
        // all phases is caught by the next loop.
        ASSERT_EQ(phase_of[v], -1);
        phase_of[v] = static_cast<int>(p);
      }
    }
    for (Eigen::Index v = 0; v < n; ++v) {
      ASSERT_NE(phase_of[v], -1);
      // Vertices of one phase can be updated in parallel only if none reads another's value, hence
      // no link may join two of them.
      for (const auto& link : h.adjacency[l][v]) EXPECT_NE(phase_of[link.id], phase_of[v]);
    }

    // Maps between levels agree.
    if (l + 1 < L) {
      // Each column is a coarse vertex and its two rows are the fine vertices merged into it. A
      // second row of -1 marks a vertex carried over without a partner.
      const Eigen::MatrixXi& fine = h.to_fine[l];
      for (Eigen::Index k = 0; k < fine.cols(); ++k) {
        EXPECT_EQ(h.to_coarse[l][fine(0, k)], k);
        if (fine(1, k) != -1) EXPECT_EQ(h.to_coarse[l][fine(1, k)], k);
      }
    }

    // Initial fields: unit tangent orientations, positions near the vertex.
    for (Eigen::Index j = 0; j < n; ++j) {
      const Vector3d q = h.orientations[l].col(j), nrm = h.normals[l].col(j);
      EXPECT_NEAR(q.norm(), 1.0, 1e-9);
      EXPECT_NEAR(q.dot(nrm), 0.0, 1e-9);
      EXPECT_LE((h.positions[l].col(j) - h.vertices[l].col(j)).norm(), h.scale * std::sqrt(2.0) * (1 + 1e-12));
    }
  }
  // The phase table keeps its 26 entries whatever the depth, so slots past the last level must be
  // empty.
  for (int l = L; l < 26; ++l) EXPECT_TRUE(h.phases[l].empty());
}

TEST(QuadriFlowHierarchy, BuildLevelsOnIcosphere) {
  const qftest::TriMesh sphere = qftest::icosphere(4);
  ASSERT_EQ(sphere.vertices.size(), 2562u);
  Hierarchy a, b;
  qftest::fill_level0(a, sphere);
  qftest::fill_level0(b, sphere);
  a.BuildLevels(0.05, 0);
  check_levels(a);
  EXPECT_EQ(a.vertices.back().cols(), 1);
  EXPECT_EQ(a.scale, 0.05);

  // The same input on one thread gives the same hierarchy.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  b.BuildLevels(0.05, 0);
  // The OpenMP setting outlives this test, so the earlier thread count is put back.
  omp_set_num_threads(threads);
  expect_identical(a, b);

  // A second build of the same hierarchy repeats itself.
  Hierarchy again = a;
  // The copy starts with all coarser levels filled in; the rebuild must not let those leftovers
  // influence the result.
  again.BuildLevels(0.05, 0);
  expect_identical(a, again);
}

TEST(QuadriFlowHierarchy, ZeroAreasStillBuildReproducibly) {
  // Pairs of zero-area vertices score 0/0 and zero-area vertices with a
  // perpendicular neighbour 0 * inf: such pairs rank last.
  qftest::TriMesh sphere = qftest::icosphere(3);
  Hierarchy a, b;
  qftest::fill_level0(a, sphere);
  for (Eigen::Index i = 0; i < a.areas[0].size(); i += 3) a.areas[0][i] = 0.0;
  a.normals[0].col(5) = Vector3d::UnitZ();
  a.normals[0].col(6) = Vector3d::UnitX();
  // Copied after the edits, so both builds start from the same zero areas and altered normals.
  b = a;
  a.BuildLevels(0.1, 1);
  b.BuildLevels(0.1, 1);
  check_levels(a);
  expect_identical(a, b);
  for (int l = 0; l < a.levels(); ++l) {
    EXPECT_TRUE((a.scale_field[l].array() == 1.0).all());
    EXPECT_TRUE((a.scale_gradient[l].array() == 0.0).all());
  }
}

// Small graphs through one downsampling step.
struct DownsampleCase {
  const char* name;
  // Each link is listed from both ends.
  std::vector<std::vector<int>> links;  // neighbours per vertex
  std::vector<double> areas;
  std::vector<std::pair<int, int>> fine;  // expected to_fine columns
  // Per coarse vertex, the expected (neighbour, weight) pairs in the order they are stored.
  std::vector<std::vector<std::pair<int, double>>> coarse_links;
};

TEST(QuadriFlowHierarchy, DownsampleSmallGraphs) {
  const DownsampleCase cases[] = {
      // 0 - 1 - 2 - 3, areas 0 0 1 1: (0,1) scores NaN and ranks last,
      // (1,2) scores +inf and merges first.
      {"zero areas", {{1}, {0, 2}, {1, 3}, {2}}, {0, 0, 1, 1}, {{1, 2}, {0, -1}, {3, -1}},
       {{{1, 1.0}, {2, 1.0}}, {{0, 1.0}}, {{0, 1.0}}}},
      // 0 - 1 and isolated 2, copied as it is.
      {"isolated vertex", {{1}, {0}, {}}, {1, 1, 1}, {{0, 1}, {2, -1}}, {{}, {}}},
      // Square 0-1-2-3-0, all scores equal: stable order merges (0,1) then
      // (2,3); their two links merge into one of weight 2.
      {"equal scores", {{1, 3}, {0, 2}, {1, 3}, {2, 0}}, {1, 1, 1, 1}, {{0, 1}, {2, 3}},
       {{{1, 2.0}}, {{0, 2.0}}}},
  };
  for (const DownsampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hierarchy h;
    const int n = static_cast<int>(c.links.size());
    h.vertices[0].setZero(3, n);
    h.normals[0].setZero(3, n);
    // With equal normals everywhere, only the areas can tell the candidate pairs apart.
    h.normals[0].row(2).setOnes();
    h.areas[0] = Eigen::Map<const Eigen::VectorXd>(c.areas.data(), n);
    h.adjacency[0].assign(n, {});
    for (int i = 0; i < n; ++i)
      for (int j : c.links[i]) h.adjacency[0][i].emplace_back(j, 1.0);
    h.DownsampleVertexGraph(0);
    // Merged pairs come first, then the leftovers in ascending order. In "zero areas" the pair
    // (1,2) becomes coarse vertex 0, and vertices 0 and 3 become 1 and 2.
    ASSERT_EQ(h.to_fine[0].cols(), static_cast<Eigen::Index>(c.fine.size()));
    for (size_t k = 0; k < c.fine.size(); ++k) {
      EXPECT_EQ(h.to_fine[0](0, k), c.fine[k].first);
      EXPECT_EQ(h.to_fine[0](1, k), c.fine[k].second);
    }
    ASSERT_EQ(h.adjacency[1].size(), c.coarse_links.size());
    for (size_t k = 0; k < c.coarse_links.size(); ++k) {
      ASSERT_EQ(h.adjacency[1][k].size(), c.coarse_links[k].size()) << k;
      for (size_t m = 0; m < c.coarse_links[k].size(); ++m) {
        EXPECT_EQ(h.adjacency[1][k][m].id, c.coarse_links[k][m].first);
        EXPECT_EQ(h.adjacency[1][k][m].weight, c.coarse_links[k][m].second);
      }
    }
    // In "zero areas" fine vertex 0 is carried over alone with area 0; a plain area-weighted mean
    // would give 0/0 there.
    EXPECT_TRUE(h.normals[1].allFinite());
    EXPECT_TRUE(h.vertices[1].allFinite());
  }
}

TEST(QuadriFlowHierarchy, BuildLevelsRejectsBadLevelZero) {
  Hierarchy h;
  // The unrefined icosphere has 12 vertices, so valid ids are 0 to 11 and the link to 12 below is
  // just past the end.
  qftest::fill_level0(h, qftest::icosphere(0));
  Hierarchy wrong_size = h;
  wrong_size.areas[0].resize(5);
  EXPECT_THROW(wrong_size.BuildLevels(0.1, 0), std::invalid_argument);
  Hierarchy bad_link = h;
  bad_link.adjacency[0][3].emplace_back(12, 1.0);
  EXPECT_THROW(bad_link.BuildLevels(0.1, 0), std::invalid_argument);
  EXPECT_THROW(Hierarchy::ColorVertexGraph(h.adjacency[0], 11, h.phases[0]), std::invalid_argument);
  // Level 25 is the last of the 26 slots, so there is no coarser one to write to.
  EXPECT_THROW(h.DownsampleVertexGraph(25), std::out_of_range);
}

// Two vertices merged into one, both with normal z.
Hierarchy two_vertex_hierarchy() {
  Hierarchy h;
  h.vertices[0].resize(3, 2);
  // Eigen fills row by row: the points are (0, 0, 0) and (1, 0, 0), both in the plane z = 0.
  h.vertices[0] << 0, 1, 0, 0, 0, 0;
  h.normals[0].setZero(3, 2);
  h.normals[0].row(2).setOnes();
  h.areas[0].setOnes(2);
  h.adjacency[0] = {{{1, 1.0}}, {{0, 1.0}}};
  h.BuildLevels(0.5, 0);
  // Runs after the build, when both levels exist, and leaves constraint arrays that the tests fill
  // by column without resizing.
  h.ResetConstraints();
  return h;
}

TEST(QuadriFlowHierarchy, PushConstraintsUpward) {
  struct Case {
    const char* name;
    Vector3d d0;
    double w0;
    Vector3d d1;
    double w1;
    Vector3d expected;
    // The coarse weight is a flag and not a sum: 1 if either child is constrained, else 0. The
    // child weight 2 in "one child" also becomes 1.
    double weight;
  };
  // "One child" traced: (3, 0, 4) normalises to (0.6, 0, 0.8), dropping the part along the normal
  // z leaves (0.6, 0, 0), and normalising again gives (1, 0, 0).
  const Case cases[] = {
      {"no constraint", Vector3d::Zero(), 0, Vector3d::Zero(), 0, Vector3d::Zero(), 0},
      {"one child", Vector3d(3, 0, 4).normalized(), 2, Vector3d::Zero(), 0, Vector3d(1, 0, 0), 1},
      {"second child only", Vector3d::Zero(), 0, Vector3d(0, 1, 0), 1, Vector3d(0, 1, 0), 1},
      {"both children", Vector3d(1, 0, 0), 1, Vector3d(0, 1, 0), 1, Vector3d(1, 1, 0).normalized(), 1},
      // Parallel to the coarse normal: projects to zero and stays zero.
      {"along the normal", Vector3d(0, 0, 1), 1, Vector3d::Zero(), 0, Vector3d::Zero(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hierarchy h = two_vertex_hierarchy();
    ASSERT_EQ(h.levels(), 2);
    h.orientation_constraints[0].col(0) = c.d0;
    h.orientation_constraints[0].col(1) = c.d1;
    h.orientation_constraint_weights[0] << c.w0, c.w1;
    h.PushConstraintsUpward();
    // isApprox is relative to the vectors' size, so against an expected zero it would refuse even
    // a tiny rounding remainder; isZero has an absolute tolerance.
    EXPECT_TRUE(h.orientation_constraints[1].col(0).isApprox(c.expected, 1e-12) ||
                (c.expected.isZero() && h.orientation_constraints[1].col(0).isZero()))
        << h.orientation_constraints[1].col(0).transpose();
    EXPECT_EQ(h.orientation_constraint_weights[1][0], c.weight);
    // Only orientations were constrained, and that must not create a position constraint.
    EXPECT_EQ(h.position_constraint_weights[1][0], 0.0);
    EXPECT_TRUE(h.position_constraints[1].col(0).isZero());
  }
}

TEST(QuadriFlowHierarchy, PushPositionConstraintsOntoCoarsePlane) {
  Hierarchy h = two_vertex_hierarchy();
  h.orientation_constraints[0].col(0) = Vector3d(1, 0, 0);
  h.orientation_constraints[0].col(1) = Vector3d(1, 0, 0);
  h.position_constraints[0].col(0) = Vector3d(0.1, 0.2, 0.3);
  h.position_constraints[0].col(1) = Vector3d(0.9, 0.2, -0.1);
  h.position_constraint_weights[0] << 1, 3;
  h.PushConstraintsUpward();
  // Weights 1 and 3 also give 1, not their sum.
  EXPECT_EQ(h.position_constraint_weights[1][0], 1.0);
  const Vector3d p = h.position_constraints[1].col(0);
  // On the coarse tangent plane through the merged vertex (z = 0).
  EXPECT_NEAR(p.z(), 0.0, 1e-12);
  EXPECT_TRUE(p.allFinite());

  // One constrained child: its position, moved onto the plane.
  Hierarchy one = two_vertex_hierarchy();
  one.position_constraints[0].col(1) = Vector3d(0.9, 0.2, -0.1);
  one.position_constraint_weights[0] << 0, 2;
  one.PushConstraintsUpward();
  // The unconstrained first child has no pull: x and y stay those of the second child, and only z
  // goes from -0.1 to 0.
  EXPECT_TRUE(one.position_constraints[1].col(0).isApprox(Vector3d(0.9, 0.2, 0.0)));
  EXPECT_EQ(one.position_constraint_weights[1][0], 1.0);
}

}  // namespace
