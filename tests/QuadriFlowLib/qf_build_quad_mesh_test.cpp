// The quad extraction driver (SolverState::BuildQuadMesh) on a flat grid
// whose fields are set by hand: a lattice with the grid's spacing gives one
// quad per grid square, a lattice twice as coarse one quad per 2 x 2 block,
// every quad vertex on its lattice point. Guards the open border: border
// quad edges read against their triangle's direction got no target length
// and were pulled to zero, and border vertices were relaxed inwards, which
// folded the corner quads.
#include "nearby_vertices.h"
#include "qf_quad_checks.h"
#include "qf_test_mesh.h"
#include "solver_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using Eigen::Vector3d;

// K x K unit squares in the plane z = 0, each split along the diagonal that
// points away from the grid's centre, so that every corner of the grid has
// two triangles:
//   |\ | / |
//   |-\+-/-|
//   | /|\ |
//   0 -1 -2
qftest::TriMesh diamond_grid(int k) {
  qftest::TriMesh m;
  for (int y = 0; y <= k; ++y)
    for (int x = 0; x <= k; ++x) m.vertices.emplace_back(x, y, 0);
  for (int y = 0; y < k; ++y)
    for (int x = 0; x < k; ++x) {
      const int a = y * (k + 1) + x, b = a + 1, c = a + k + 1, d = c + 1;
      if ((2 * x < k) == (2 * y < k)) {
        m.faces.push_back({a, b, d});
        m.faces.push_back({a, d, c});
      } else {
        m.faces.push_back({a, b, c});
        m.faces.push_back({b, d, c});
      }
    }
  return m;
}

struct LatticeCase {
  const char* name;
  int k;           // grid squares per side
  double spacing;  // lattice spacing; the grid's squares have side 1
  int quads;       // expected quads, each spacing x spacing
};

TEST(QuadriFlowBuildQuadMesh, HandSetLatticeOnAGridGivesItsSquares) {
  const std::vector<LatticeCase> cases = {{"4 x 4, grid spacing", 4, 1.0, 16},
                                         {"4 x 4, twice the spacing", 4, 2.0, 4},
                                         {"14 x 14, grid spacing", 14, 1.0, 196},
                                         {"14 x 14, twice the spacing", 14, 2.0, 49}};
  for (const LatticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int K = c.k;
    qflow::SolverState state;
    qftest::load(state, diamond_grid(K));
    state.PrepareMesh(1);  // coarse target: the grid stays as it is
    qflow::Hierarchy& h = state.hierarchy;
    ASSERT_EQ(h.faces.cols(), 2 * K * K);
    // Fields: crosses along x and y, unit scale, every vertex's lattice
    // point the multiple of the spacing at or below it.
    h.scale = c.spacing;
    for (int l = 0; l < h.levels(); ++l) {
      h.orientations[l].colwise() = Vector3d::UnitX();
      h.scale_field[l].setOnes();
      h.positions[l] = (h.vertices[l] / c.spacing).array().floor().matrix() * c.spacing;
    }
    state.FindOrientationSingularities();
    state.FindPositionSingularities();
    ASSERT_TRUE(state.position_singularities.empty());

    state.BuildQuadMesh();
    ASSERT_EQ(static_cast<int>(state.quads.size()), c.quads);
    std::vector<int> flat;
    for (const Eigen::Vector4i& q : state.quads) flat.insert(flat.end(), {q[0], q[1], q[2], q[3]});
    const qftest::QuadStats stats = qftest::check_quads(state.quad_positions.size(), flat);
    EXPECT_TRUE(stats.valid);
    EXPECT_TRUE(stats.manifold);
    EXPECT_EQ(stats.euler, 1);  // a disk
    const int side = static_cast<int>(std::lround(K / c.spacing));
    EXPECT_EQ(stats.boundary_edges, 4 * side);
    EXPECT_EQ(static_cast<int>(state.quad_positions.size()), (side + 1) * (side + 1));

    // Every quad is one lattice square: its corners, rounded to the
    // lattice, are the square's four corners, and all quads turn the same
    // way.
    std::set<std::array<long, 2>> lower_corners;
    int turning = 0;
    for (const Eigen::Vector4i& q : state.quads) {
      std::set<std::array<long, 2>> corners;
      for (int k = 0; k < 4; ++k) {
        const Vector3d p = state.quad_positions[q[k]];
        EXPECT_NEAR(p.z(), 0.0, 1e-9);
        const std::array<long, 2> cell = {std::lround(p.x() / c.spacing), std::lround(p.y() / c.spacing)};
        EXPECT_NEAR(p.x(), cell[0] * c.spacing, 1e-6);
        EXPECT_NEAR(p.y(), cell[1] * c.spacing, 1e-6);
        corners.insert(cell);
      }
      ASSERT_EQ(corners.size(), 4u);
      const std::array<long, 2> low = *corners.begin();
      EXPECT_EQ(corners, (std::set<std::array<long, 2>>{
                             low, {low[0], low[1] + 1}, {low[0] + 1, low[1]}, {low[0] + 1, low[1] + 1}}));
      lower_corners.insert(low);
      const Vector3d a = state.quad_positions[q[0]], b = state.quad_positions[q[1]], d = state.quad_positions[q[3]];
      turning += (b - a).cross(d - a).z() > 0 ? 1 : -1;
    }
    EXPECT_EQ(static_cast<int>(lower_corners.size()), c.quads);  // no square twice
    EXPECT_EQ(std::abs(turning), c.quads);
    // A second build on the same state is a programming mistake.
    EXPECT_THROW(state.BuildQuadMesh(), std::logic_error);
  }
}


// The neighbourhood search behind the thin-tip cover: the cover searches
// around the same finest vertex more than once (for the quad vertices that
// may answer for it, then for the places to move one to). A second search
// took the first one's marks for its own visits and found the seed alone.
TEST(QuadriFlowBuildQuadMesh, NeighbourhoodSearchFindsTheSameVerticesEveryTime) {
  const qftest::TriMesh grid = diamond_grid(4);
  std::vector<std::vector<int>> links(grid.vertices.size());
  for (const auto& f : grid.faces)
    for (int k = 0; k < 3; ++k) links[static_cast<size_t>(f[k])].push_back(f[(k + 1) % 3]);
  auto links_of = [&](int v) -> const std::vector<int>& { return links[static_cast<size_t>(v)]; };
  auto within = [&](int seed, double reach) {
    return [&grid, seed, reach](int w) {
      return (grid.vertices[static_cast<size_t>(w)] - grid.vertices[static_cast<size_t>(seed)]).norm() <= reach;
    };
  };
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  qflow::NearbyVertices search(grid.vertices.size());
  // Seed 12 is the grid's centre; 6 one of its neighbours.
  const std::vector<int> first = search.around(12, links_of, within(12, 1.5), 2048);
  EXPECT_EQ(first.front(), 12);
  EXPECT_EQ(first.size(), 9u);  // the 3 x 3 block around the centre
  EXPECT_EQ(search.around(12, links_of, within(12, 1.5), 2048), first);
  const std::vector<int> other = search.around(6, links_of, within(6, 1.5), 2048);
  EXPECT_EQ(sorted(other), sorted(search.around(6, links_of, within(6, 1.5), 2048)));
  EXPECT_EQ(search.around(12, links_of, within(12, 1.5), 2048), first);
  // A bound on the count ends the search early, the seed first.
  EXPECT_EQ(search.around(12, links_of, within(12, 10.0), 4).front(), 12);
  EXPECT_EQ(search.around(12, links_of, within(12, 10.0), 2048).size(), grid.vertices.size());
}

}  // namespace
