// The merge of near-zero quad edges at the end of quad extraction
// (MergeCoincidentQuadVertices), on a hand-made strip of quads. Guards the
// existing behaviour: the sliver between two coincident columns goes, its
// neighbours are joined, vertices are renumbered and their groups combined.
#include "solver_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Eigen::Vector3d;
using Eigen::Vector4i;
using qflow::SolverState;

// Three quads in a row; the middle one is `d` wide:
//   4---5-6---7
//   |   | |   |
//   0---1-2---3
SolverState strip(double d) {
  SolverState s;
  s.quad_positions = {{0, 0, 0}, {1, 0, 0}, {1 + d, 0, 0}, {2 + d, 0, 0},
                      {0, 1, 0}, {1, 1, 0}, {1 + d, 1, 0}, {2 + d, 1, 0}};
  s.quad_normals.assign(8, Vector3d::UnitZ());
  s.quad_orientations.assign(8, Vector3d::UnitX());
  for (int i = 0; i < 8; ++i) s.vertex_groups.push_back({i});
  s.quads = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}};
  s.RebuildQuadEdges();
  return s;
}

TEST(QuadriFlowShortEdgeMerge, SliverQuadGoesAndNeighboursJoin) {
  const double tolerance = 1e-6;
  struct Case {
    const char* name;
    double width;
    bool merged;
  };
  const Case cases[] = {{"coincident columns", 0.0, true},
                        {"below the tolerance", 0.5 * tolerance, true},
                        {"twice the tolerance", 2 * tolerance, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SolverState s = strip(c.width);
    s.MergeCoincidentQuadVertices(tolerance);
    if (!c.merged) {
      EXPECT_EQ(s.quads, strip(c.width).quads);
      EXPECT_EQ(s.quad_positions.size(), 8u);
      continue;
    }
    // 2 -> 1 and 6 -> 5 (the smaller index stays), the middle quad has a
    // repeated corner and goes; then 0 1 3 4 5 7 become 0..5.
    EXPECT_EQ(s.quads, (std::vector<Vector4i>{{0, 1, 4, 3}, {1, 2, 5, 4}}));
    EXPECT_EQ(s.vertex_groups, (std::vector<std::vector<int>>{{0}, {1, 2}, {3}, {4}, {5, 6}, {7}}));
    ASSERT_EQ(s.quad_positions.size(), 6u);
    ASSERT_EQ(s.quad_normals.size(), 6u);
    ASSERT_EQ(s.quad_orientations.size(), 6u);
    EXPECT_EQ(s.quad_positions[1], Vector3d(1, 0, 0));
    EXPECT_EQ(s.quad_positions[2], Vector3d(2 + c.width, 0, 0));
    EXPECT_EQ(s.quad_positions[4], Vector3d(1, 1, 0));
    // The quad edges were rebuilt for the new quads: one strip, no
    // non-manifold vertex, every vertex on the border.
    EXPECT_EQ(s.quad_first_edge.size(), 6u);
    EXPECT_EQ(s.quad_nonmanifold_vertices.sum(), 0);
    EXPECT_EQ(s.quad_boundary_vertices.sum(), 6);
  }
}

}  // namespace
