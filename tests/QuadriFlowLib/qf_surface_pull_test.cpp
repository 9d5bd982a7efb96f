// The pull of quad vertices onto the surface at the end of the quad
// extraction (PullQuadVerticesOntoSurface), on a flat strip of large
// triangles, open or the top of a closed box. The final fit can slide a
// flat lattice by several quads, so a quad vertex can lie on the surface yet
// far from the finest vertices it gathered: pulling it back there folded
// its quads over their neighbours.
#include "solver_state.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Eigen::Vector3d;
using Eigen::Vector4i;
using qflow::SolverState;

// Finest mesh: a strip of 24 unit triangles, x in [0, 12], y in [0, 1],
// z = 0, facing +z; bottom vertex k at (k, 0), top vertex 13 + k at (k, 1).
// `closed`: the strip is the top of a box 1 deep (vertices 26 + k and
// 39 + k below 0 + k and 13 + k; 100 outward triangles, no border).
// All lengths times `scale`. Quads: one row of three, columns at x = 6, 7, 8, 9 and y = 0.25, 0.75;
// column c's vertices gather the finest vertices at x = 6 + c, except
// column 1, which gathered those at x = 2 (five units away, beyond two
// rings of triangles).
//   4--5--6--7     y = 0.75
//   |  |  |  |
//   0--1--2--3     y = 0.25
SolverState slid_strip(double scale, double lift, bool closed) {
  SolverState s;
  const int n = closed ? 52 : 26;
  Eigen::MatrixXd V(3, n);
  for (int k = 0; k <= 12; ++k)
    for (int side = 0; side < n / 26; ++side) {
      V.col(26 * side + k) = scale * Vector3d(k, 0, -side);
      V.col(26 * side + 13 + k) = scale * Vector3d(k, 1, -side);
    }
  std::vector<Eigen::Vector3i> tris;
  for (int k = 0; k < 12; ++k) {
    tris.push_back({k, k + 1, 14 + k});
    tris.push_back({k, 14 + k, 13 + k});
    if (!closed) continue;
    tris.push_back({26 + k, 40 + k, 27 + k});  // bottom, facing -z
    tris.push_back({26 + k, 39 + k, 40 + k});
    tris.push_back({k, 26 + k, 27 + k});  // front, facing -y
    tris.push_back({k, 27 + k, k + 1});
    tris.push_back({13 + k, 14 + k, 40 + k});  // back, facing +y
    tris.push_back({13 + k, 40 + k, 39 + k});
  }
  if (closed) {
    for (const Eigen::Vector3i t : {Eigen::Vector3i(0, 13, 39), Eigen::Vector3i(0, 39, 26), Eigen::Vector3i(12, 38, 51),
                                    Eigen::Vector3i(12, 51, 25)})
      tris.push_back(t);
  }
  Eigen::MatrixXi F(3, static_cast<Eigen::Index>(tris.size()));
  for (size_t t = 0; t < tris.size(); ++t) F.col(static_cast<Eigen::Index>(t)) = tris[t];
  s.hierarchy.vertices = {V};
  s.hierarchy.faces = F;
  s.boundary_vertices = closed ? Eigen::VectorXi::Zero(n) : Eigen::VectorXi::Ones(n);
  for (int row = 0; row < 2; ++row)
    for (int c = 0; c < 4; ++c) {
      const int at = c == 1 ? 2 : 6 + c;
      s.quad_positions.push_back(scale * Vector3d(6 + c, 0.25 + 0.5 * row, c == 1 ? lift : 0));
      s.vertex_groups.push_back({at, 13 + at});
    }
  s.quad_normals.assign(8, Vector3d::UnitZ());
  s.quad_orientations.assign(8, Vector3d::UnitX());
  s.quads = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}};
  return s;
}

TEST(QuadriFlowSurfacePull, SlidLatticeOnAFlatSheetDoesNotFold) {
  struct Case {
    const char* name;
    double lift;  // height of column 1 above the sheet, in units
    double x;     // where column 1 ends up
  };
  const Case cases[] = {{"on the sheet: stays", 0.0, 7.0}, {"above the sheet: straight down", 0.8, 7.0}};
  // The fit slides closed inputs' flat parts too (a fandisk at 8000 quads
  // had 21 crossing pairs after the fit and 154 after pulling them back).
  for (bool closed : {false, true})
    for (double scale : {1e-3, 1.0, 1e6})
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (closed ? " on a closed box" : " on an open strip") + " at scale " +
                     std::to_string(scale));
        SolverState s = slid_strip(scale, c.lift, closed);
        s.PullQuadVerticesOntoSurface(0.5 * scale);
        ASSERT_EQ(s.quad_positions.size(), 8u);
        for (const Vector3d& p : s.quad_positions) EXPECT_NEAR(p.z(), 0.0, 1e-9 * scale);
        for (int row = 0; row < 2; ++row) EXPECT_NEAR(s.quad_positions[4 * row + 1].x(), c.x * scale, 1e-9 * scale);
        // Every corner of every quad still turns about +z.
        for (const Vector4i& q : s.quads)
          for (int k = 0; k < 4; ++k) {
            const Vector3d o = s.quad_positions[q[k]];
            const Vector3d turn = (s.quad_positions[q[(k + 1) % 4]] - o).cross(s.quad_positions[q[(k + 3) % 4]] - o);
            EXPECT_GT(turn.z(), 0.0) << "corner " << k << " of quad " << q.transpose();
          }
      }
}

}  // namespace
