// Quad construction pieces: hole filling, valence repair and the final
// quad position fit, on tiny quad meshes.
#include "optimizer.h"
#include "qf_quad_checks.h"
#include "solver_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using Eigen::Vector3d;
using Eigen::Vector4i;
using qflow::SolverState;

// Quad mesh state with one group per vertex and normals along +z unless
// given.
void set_quads(SolverState& s, const std::vector<Vector3d>& points, const std::vector<Vector4i>& quads) {
  s.quad_positions = points;
  s.quad_normals.assign(points.size(), Vector3d::UnitZ());
  s.quad_orientations.assign(points.size(), Vector3d::UnitX());
  s.vertex_groups.clear();
  for (size_t i = 0; i < points.size(); ++i) s.vertex_groups.push_back({static_cast<int>(i)});
  s.quads = quads;
  s.RebuildQuadEdges();
}

std::vector<int> flat(const std::vector<Vector4i>& quads) {
  std::vector<int> out;
  for (const Vector4i& q : quads) out.insert(out.end(), q.data(), q.data() + 4);
  return out;
}

// Unit cube, outward quads: corners i = x + 2y + 4z.
const std::vector<Vector3d> kCube = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
const std::vector<Vector4i> kCubeQuads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                          {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

TEST(QuadriFlowQuadConstruction, LoopQuadrangulation) {
  // Square (0,0) (1,0) (1,1) (0,1) with outward normals along -z, so the
  // loop runs clockwise seen from the normal, as a hole's boundary does.
  SolverState s;
  set_quads(s, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, -0.5, 0}}, {});
  struct Case {
    std::vector<int> loop;
    std::vector<Vector4i> quads;
  };
  const Case cases[] = {{{0, 1, 2}, {}},                 // three vertices stay open
                        {{0, 1, 2, 3}, {{0, 3, 2, 1}}},  // a square: (l0, l3, l2, l1)
                        {{0, 1, 2, 3, 4}, {{0, 3, 2, 1}}}};  // five: one quad and a gap
  for (const Case& c : cases) {
    std::vector<Vector4i> out;
    const double energy = s.QuadrangulateLoop(c.loop, out);
    EXPECT_EQ(out, c.quads) << c.loop.size();
    if (c.loop.size() == 3) EXPECT_EQ(energy, 0.0);
  }
  std::vector<Vector4i> out;
  EXPECT_NEAR(s.QuadrangulateLoop({0, 3, 2, 1}, out), 4 * 90.0 * 90.0, 1e-3);
  EXPECT_THROW(s.QuadrangulateLoop({0, 1, 2, 9}, out), std::invalid_argument);
}

TEST(QuadriFlowQuadConstruction, HolesCloseButNotTwiceOrWhenLarge) {
  // A cube missing its top face gets it back; the closed cube is unchanged.
  SolverState open;
  std::vector<Vector4i> five(kCubeQuads.begin(), kCubeQuads.end() - 1);
  set_quads(open, kCube, five);
  open.FillSmallHoles();
  open.RebuildQuadEdges();
  ASSERT_EQ(open.quads.size(), 6u);
  const qftest::QuadStats s = qftest::check_quads(8, flat(open.quads));
  EXPECT_TRUE(s.manifold);
  EXPECT_EQ(s.boundary_edges, 0);
  EXPECT_EQ(s.euler, 2);

  SolverState closed;
  set_quads(closed, kCube, kCubeQuads);
  closed.FillSmallHoles();
  EXPECT_EQ(closed.quads, kCubeQuads);

  // A strip of 12 quads has a boundary loop of 26 vertices: left open.
  std::vector<Vector3d> points;
  std::vector<Vector4i> strip;
  for (int i = 0; i <= 12; ++i) {
    points.emplace_back(i, 0, 0);
    points.emplace_back(i, 1, 0);
  }
  for (int i = 0; i < 12; ++i) strip.emplace_back(2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1);
  SolverState wide;
  set_quads(wide, points, strip);
  wide.FillSmallHoles();
  EXPECT_EQ(wide.quads.size(), 12u);
}

TEST(QuadriFlowQuadConstruction, ValenceRepair) {
  // The closed cube is left as it is.
  SolverState cube;
  set_quads(cube, kCube, kCubeQuads);
  cube.RepairQuadValences();
  EXPECT_EQ(cube.quads, kCubeQuads);
  EXPECT_EQ(cube.quad_positions.size(), 8u);

  // An unused vertex disappears and the corners are renumbered.
  SolverState spare;
  std::vector<Vector3d> points = kCube;
  points.insert(points.begin(), Vector3d(5, 5, 5));
  std::vector<Vector4i> shifted = kCubeQuads;
  for (Vector4i& q : shifted) q.array() += 1;
  set_quads(spare, points, shifted);
  spare.RepairQuadValences();
  EXPECT_EQ(spare.quads, kCubeQuads);
  ASSERT_EQ(spare.quad_positions.size(), 8u);
  EXPECT_EQ(spare.quad_positions[0], kCube[0]);
  EXPECT_EQ(spare.vertex_groups[0], std::vector<int>({1}));

  // A boundary vertex with five quads (valence 6) hands its last three
  // quads to a copy of itself: fan of quads (0, 2k+1, 2k+2, 2k+3).
  std::vector<Vector3d> fan{{0, 0, 0}};
  std::vector<Vector4i> fan_quads;
  for (int i = 1; i <= 11; ++i) {
    const double a = 3.141592653589793 * (i - 1) / 10.0;
    fan.emplace_back((i % 2 ? 1.0 : 1.4) * std::cos(a), (i % 2 ? 1.0 : 1.4) * std::sin(a), 0);
  }
  for (int k = 0; k < 5; ++k) fan_quads.emplace_back(0, 2 * k + 1, 2 * k + 2, 2 * k + 3);
  SolverState boundary;
  set_quads(boundary, fan, fan_quads);
  boundary.RepairQuadValences();
  ASSERT_EQ(boundary.quad_positions.size(), 13u);
  EXPECT_EQ(boundary.quad_positions[12], fan[0]);
  int moved = 0;
  for (const Vector4i& q : boundary.quads) moved += q[0] == 12;
  EXPECT_EQ(moved, 3);
  EXPECT_EQ(boundary.quads.size(), 5u);
}

// The cube's top replaced by a tent of two quads (8, 4, 5, 7), (8, 7, 6, 4)
// whose ridge vertex 8 has valence 2 and stands `height` above the top. Flat
// or nearly so, the two quads become the top quad again; standing out by
// more than half an edge it is the tip of a thin part and stays (merging
// such tips one after another cut the cow's legs short).
TEST(QuadriFlowQuadConstruction, ValenceTwoTipStays) {
  struct Case {
    double height;
    size_t quads, vertices;
  };
  for (const Case& c : {Case{0.0, 6, 8}, Case{0.3, 6, 8}, Case{1.0, 7, 9}}) {
    SCOPED_TRACE(c.height);
    std::vector<Vector3d> points = kCube;
    points.emplace_back(0.5, 0.5, 1.0 + c.height);
    std::vector<Vector4i> quads(kCubeQuads.begin(), kCubeQuads.end());
    quads.erase(quads.begin() + 1);
    quads.emplace_back(8, 4, 5, 7);
    quads.emplace_back(8, 7, 6, 4);
    SolverState s;
    set_quads(s, points, quads);
    s.RepairQuadValences();
    EXPECT_EQ(s.quads.size(), c.quads);
    EXPECT_EQ(s.quad_positions.size(), c.vertices);
    const qftest::QuadStats stats = qftest::check_quads(s.quad_positions.size(), flat(s.quads));
    EXPECT_TRUE(stats.valid);
    EXPECT_TRUE(stats.manifold);
    EXPECT_EQ(stats.boundary_edges, 0);
    EXPECT_EQ(stats.euler, 2);
  }
}

// One unit square over two finest triangles, corners as their own anchors.
struct SquareFit {
  Eigen::MatrixXi faces{3, 2};
  Eigen::MatrixXd V{3, 4}, N{3, 4}, Q{3, 4};
  std::vector<std::vector<int>> groups{{0}, {1}, {2}, {3}};
  std::vector<Vector3d> positions{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<Vector4i> quads{{0, 1, 2, 3}};
  std::vector<int> first{0, 1, 2, 3}, opposite{-1, -1, -1, -1}, marks{1, 1, 1, 1};
  // Flagged: the last round's relaxation would pull these boundary corners.
  std::vector<int> constrained{1, 1, 1, 1};
  std::vector<Vector3d> targets{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  std::map<std::pair<int, int>, int> half_edges{{{0, 1}, 0}, {{1, 2}, 1}, {{2, 3}, 2}, {{3, 0}, 3}};
  qflow::SharpConstraints held{{0, {Vector3d(0, 0, 0), Vector3d::Zero()}}};

  SquareFit() {
    faces << 0, 0, 1, 2, 2, 3;
    for (int i = 0; i < 4; ++i) {
      V.col(i) = positions[i];
      N.col(i) = Vector3d::UnitZ();
      Q.col(i) = Vector3d::UnitX();
    }
  }
  void run() {
    qflow::Optimizer::optimize_positions_quads(faces, V, N, Q, groups, positions, quads, first, opposite, targets,
                                               marks, half_edges, constrained, held);
  }
};

TEST(QuadriFlowQuadConstruction, QuadFitFollowsTargetsAndKeepsPositionsOnNan) {
  // Targets twice the square's sides with corner 0 held: the square doubles.
  SquareFit grow;
  for (Vector3d& t : grow.targets) t *= 2.0;
  grow.run();
  const std::vector<Vector3d> doubled{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  for (int i = 0; i < 4; ++i) EXPECT_LT((grow.positions[i] - doubled[i]).norm(), 1e-9) << i;

  // A non-finite target must not leak NaN positions: they stay.
  SquareFit broken;
  broken.targets[1].x() = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Vector3d> before = broken.positions;
  broken.run();
  EXPECT_EQ(broken.positions, before);

  SquareFit wrong;
  wrong.first.pop_back();
  EXPECT_THROW(wrong.run(), std::invalid_argument);
}

}  // namespace
