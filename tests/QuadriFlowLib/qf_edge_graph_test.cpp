// Integer edge-graph levels and the integer constraint solving on them.
#include "field_math.h"
#include "hierarchy.h"
#include "optimizer.h"
#include "qf_test_mesh.h"
#include "solver_state.h"
#include "remesh_log_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Eigen::Vector2i;
using Eigen::Vector3i;
using qflow::Hierarchy;

// Faces of one edge-graph description whose rotated values do not sum to 0.
int open_faces(const std::vector<Vector3i>& ids, const std::vector<Vector3i>& orients,
               const std::vector<Vector2i>& values) {
  int open = 0;
  for (size_t f = 0; f < ids.size(); ++f) {
    Vector2i sum = Vector2i::Zero();
    for (int k = 0; k < 3; ++k) sum += qflow::rotate_int_pair(values[ids[f][k]], orients[f][k]);
    if (sum != Vector2i::Zero()) ++open;
  }
  return open;
}

struct SolveResult {
  std::vector<Vector3i> orients, ids;
  std::vector<Vector2i> values;
  int levels;
};

SolveResult solve(qftest::EdgeGraph g, int levels, int min_cost_flow) {
  Hierarchy h;
  h.DownsampleEdgeGraph(g.orients, g.ids, g.values, g.allow, levels);
  EXPECT_TRUE(g.values.empty());  // taken over
  SolveResult r;
  r.levels = static_cast<int>(h.edge_values.size());
  qflow::Optimizer::solve_integer_constraints(h, min_cost_flow);
  h.MoveEdgeGraphOut(r.orients, r.ids, r.values);
  return r;
}

TEST(QuadriFlowEdgeGraph, TetrahedronLevels) {
  qftest::EdgeGraph g = qftest::tetrahedron_edge_graph();
  g.values[0] = Vector2i(1, 0);  // edge 01: faces 0 and 1 stay open
  Hierarchy h;
  h.DownsampleEdgeGraph(g.orients, g.ids, g.values, g.allow, -1);
  ASSERT_EQ(h.edge_values.size(), 2u);
  EXPECT_EQ(h.singular_faces[0], (std::vector<int>{0, 1}));
  EXPECT_EQ(h.edge_faces[0][0], Vector2i(0, 1));
  // Edge 23 is the only zero edge whose faces (2, 3) are both free: it
  // collapses, and 12 + 13 and 02 + 03 become one coarse edge each.
  EXPECT_EQ(h.edge_to_coarse[0], (std::vector<int>{0, 1, 2, 2, 1, -2}));
  EXPECT_EQ(h.edge_to_coarse_rotation[0], (std::vector<int>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.face_to_coarse[0], (std::vector<int>{0, 1, -1, -1}));
  EXPECT_EQ(h.edge_values[1].size(), 3u);
  EXPECT_EQ(h.edge_values[1][0], Vector2i(1, 0));
  EXPECT_EQ(h.singular_faces[1], (std::vector<int>{0, 1}));

  // Level count 1 only sets up level 0.
  qftest::EdgeGraph g1 = qftest::tetrahedron_edge_graph();
  Hierarchy h1;
  h1.DownsampleEdgeGraph(g1.orients, g1.ids, g1.values, g1.allow, 1);
  EXPECT_EQ(h1.edge_values.size(), 1u);
  EXPECT_TRUE(h1.edge_to_coarse.empty());

  // Without zero edges the second level would repeat the first: one level.
  qftest::EdgeGraph g2 = qftest::tetrahedron_edge_graph();
  for (auto& v : g2.values) v = Vector2i(1, 1);
  for (int f = 0; f < 4; ++f) g2.orients[f] = Vector3i(0, 1, 2);
  Hierarchy h2;
  h2.DownsampleEdgeGraph(g2.orients, g2.ids, g2.values, g2.allow, -1);
  EXPECT_EQ(h2.edge_values.size(), 1u);
}

TEST(QuadriFlowEdgeGraph, PushValuesToFinestUndoesTheRotation) {
  qftest::EdgeGraph g = qftest::tetrahedron_edge_graph();
  g.values[0] = Vector2i(1, 0);
  Hierarchy h;
  h.DownsampleEdgeGraph(g.orients, g.ids, g.values, g.allow, -1);
  h.edge_values[1][1] = Vector2i(2, -1);
  h.PushValuesToFinest();
  EXPECT_EQ(h.edge_values[0][1], Vector2i(2, -1));
  EXPECT_EQ(h.edge_values[0][4], Vector2i(2, -1));
  EXPECT_EQ(h.edge_values[0][5], Vector2i(0, 0));  // collapsed
  std::vector<Vector3i> orients, ids;
  std::vector<Vector2i> values;
  h.MoveEdgeGraphOut(orients, ids, values);
  EXPECT_EQ(values.size(), 6u);
  EXPECT_EQ(ids.size(), 4u);
}

TEST(QuadriFlowEdgeGraph, ClosedChainOnNonZeroEdgeThrows) {
  // Face 0 = edges (1, 2, 3); face 1 = edges (0, 1, 1), holding edge 1 on
  // both sides. Edge 0 is zero and collapses face 1; the walk from face 0
  // across edge 1 finds no way out of face 1 and edge 1 is (1, 0).
  std::vector<Vector3i> orients = {{0, 0, 0}, {0, 0, 2}};
  std::vector<Vector3i> ids = {{1, 2, 3}, {0, 1, 1}};
  std::vector<Vector2i> values = {{0, 0}, {1, 0}, {0, 1}, {-1, -1}};
  std::vector<int> allow(8, 1);
  Hierarchy h;
  testsupport::CaptureRemeshLog();
  try {
    h.DownsampleEdgeGraph(orients, ids, values, allow, 2);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "hierarchy DownsampleEdgeGraph error : consecutive edge.\n");
  }
  EXPECT_EQ(testsupport::GetCapturedRemeshLog(), "Unsatisfied !!!...\n0 1 1: 1 1\n");
}

TEST(QuadriFlowEdgeGraph, BadInputIsRejectedBeforeTakingTheLists) {
  struct Case {
    const char* name;
    int edit;  // which field to break
  };
  const Case cases[] = {{"edge id out of range", 0}, {"rotation out of range", 1},
                        {"allow flags size", 2},     {"level count 0", 3},
                        {"value INT_MIN", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qftest::EdgeGraph g = qftest::tetrahedron_edge_graph();
    int levels = -1;
    if (c.edit == 0) g.ids[2][1] = 6;
    if (c.edit == 1) g.orients[1][0] = 4;
    if (c.edit == 2) g.allow.pop_back();
    if (c.edit == 3) levels = 0;
    if (c.edit == 4) g.values[5] = Vector2i(0, INT_MIN);
    Hierarchy h;
    EXPECT_THROW(h.DownsampleEdgeGraph(g.orients, g.ids, g.values, g.allow, levels), std::invalid_argument);
    EXPECT_EQ(g.values.size(), 6u);
    EXPECT_EQ(g.ids.size(), 4u);
  }
}

TEST(QuadriFlowIntegerConstraints, ClosesTetrahedronFaces) {
  struct Case {
    const char* name;
    int levels;
    int min_cost_flow;
  };
  const Case cases[] = {{"one level, minimum cost", 1, 1},
                        {"one level, maximum flow", 1, 0},
                        {"all levels, minimum cost", -1, 1},
                        {"all levels, maximum flow", -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qftest::EdgeGraph g = qftest::tetrahedron_edge_graph();
    g.values[0] = Vector2i(1, 0);
    SolveResult r = solve(g, c.levels, c.min_cost_flow);
    EXPECT_EQ(r.levels, c.levels == 1 ? 1 : 2);
    EXPECT_EQ(open_faces(r.ids, r.orients, r.values), 0);
    // On level 0 alone the cheapest repair returns edge 01 to (0, 0). The
    // coarse level is a two-face pillow where lowering 01 or the merged
    // edge 12 + 13 cost the same, so only closure is required there.
    if (c.levels == 1)
      for (const Vector2i& v : r.values) EXPECT_EQ(v, Vector2i(0, 0));
  }
}

TEST(QuadriFlowIntegerConstraints, SignKeepingComponentNeverReachesZero) {
  // Edge 01 is (1, 0) with its x component marked 2: it may grow but not
  // reach 0, so the faces close by changing the edges around it.
  for (int min_cost : {0, 1}) {
    SCOPED_TRACE(min_cost);
    qftest::EdgeGraph g = qftest::tetrahedron_edge_graph();
    g.values[0] = Vector2i(1, 0);
    g.allow[0] = 2;
    SolveResult r = solve(g, 1, min_cost);
    EXPECT_EQ(open_faces(r.ids, r.orients, r.values), 0);
    EXPECT_GE(r.values[0].x(), 1);
    EXPECT_LE(r.values[0].x(), 2);
  }
}

TEST(QuadriFlowIntegerConstraints, FinestLevelWidensTheBound) {
  // Edges 12 and 02 are fixed with 02 = (d, 0), so 01 must become (d, 0);
  // each attempt on level 0 lets a component reach the bound 2, 3, ... and
  // keeps what it changed, so d = 3 closes on the second attempt while
  // d = 13 still is open after the tenth (bound 11).
  struct Case {
    int d;
    int expected_x;
    bool closes;
  };
  const Case cases[] = {{2, 2, true}, {3, 3, true}, {11, 11, true}, {13, 11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    qftest::EdgeGraph g = qftest::tetrahedron_edge_graph();
    g.values[2] = Vector2i(c.d, 0);
    for (int e : {1, 2}) g.allow[2 * e] = g.allow[2 * e + 1] = 0;
    SolveResult r = solve(g, 1, 0);
    EXPECT_EQ(r.values[0], Vector2i(c.expected_x, 0));
    EXPECT_EQ(r.values[2], Vector2i(c.d, 0));
    EXPECT_EQ(open_faces(r.ids, r.orients, r.values) == 0, c.closes);
  }
}

TEST(QuadriFlowIntegerConstraints, ClosedOrUnchangeableFacesStay) {
  // All faces close: nothing changes.
  qftest::EdgeGraph closed = qftest::tetrahedron_edge_graph();
  // Differences of the lattice points (0,0), (1,0), (1,1), (0,2) along the
  // edges 01, 12, 02, 03, 13, 23.
  closed.values = {{1, 0}, {0, 1}, {1, 1}, {0, 2}, {-1, 2}, {-1, 1}};
  SolveResult r = solve(closed, -1, 0);
  EXPECT_EQ(r.values, closed.values);

  // One open triangle: all three edges are boundary edges, none can change;
  // level 0 gives up after its attempts and leaves the values.
  qftest::EdgeGraph single;
  single.ids = {{0, 1, 2}};
  single.orients = {{0, 0, 0}};
  single.values = {{1, 0}, {0, 0}, {0, 0}};
  single.allow.assign(6, 1);
  for (int min_cost : {0, 1}) {
    SolveResult s = solve(single, 1, min_cost);
    EXPECT_EQ(s.values, single.values);
  }

  // A fixed component (allow 0) keeps its value even when it opens faces.
  qftest::EdgeGraph fixed = qftest::tetrahedron_edge_graph();
  fixed.values[3] = Vector2i(0, 2);
  fixed.allow[3 * 2 + 1] = 0;
  SolveResult f = solve(fixed, 1, 0);
  EXPECT_EQ(f.values[3], Vector2i(0, 2));
  EXPECT_EQ(open_faces(f.ids, f.orients, f.values), 0);
}

TEST(QuadriFlowIntegerConstraints, LargeDefectTotalsClose) {
  // An icosphere with every edge offset by a large value along x: defect
  // totals far above 20 (Boykov-Kolmogorov on the finer levels).
  qftest::EdgeGraph g = qftest::edge_graph(qftest::icosphere(2));
  for (size_t e = 0; e < g.values.size(); e += 5) g.values[e] = Vector2i(1, -1);
  for (int min_cost : {0, 1}) {
    SCOPED_TRACE(min_cost);
    SolveResult r = solve(g, -1, min_cost);
    EXPECT_EQ(open_faces(r.ids, r.orients, r.values), 0);
  }
}

TEST(QuadriFlowIntegerConstraints, DefectsBeyondIntAreAnError) {
  // Face 0 sums 01 and the reversed 02: 2 * INT_MAX does not fit a capacity.
  qftest::EdgeGraph g = qftest::tetrahedron_edge_graph();
  g.values[0] = Vector2i(INT_MAX, 0);
  g.values[2] = Vector2i(-INT_MAX, 0);
  Hierarchy h;
  h.DownsampleEdgeGraph(g.orients, g.ids, g.values, g.allow, 1);
  EXPECT_THROW(qflow::Optimizer::solve_integer_constraints(h, 0), std::overflow_error);
}

TEST(QuadriFlowSolverState, StartsEmpty) {
  qflow::SolverState s;
  EXPECT_EQ(s.vertices.size(), 0);
  EXPECT_TRUE(s.edge_diff.empty());
  EXPECT_TRUE(s.quads.empty());
  EXPECT_EQ(s.unit_box_scale, 0.0);
  EXPECT_EQ(s.use_min_cost_flow + s.use_sat_flip_removal + s.adaptive_scale + s.detect_sharp_edges +
                s.align_to_boundaries,
            0);
  EXPECT_EQ(s.hierarchy.seed, 0);
  EXPECT_EQ(s.hierarchy.vertices.size(), 26u);
}

}  // namespace
