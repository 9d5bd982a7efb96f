/*
 * Builds flat patches of triangles around a seed face and checks how they grow, how faithfully
 * they are laid out in 2-D, and how points and segments are located in them. A patch is built from
 * a seed, a ring count and an iteration count; afterwards the face, vertex and coordinate lists
 * are read by shared local index. Each test uses its own flattener, and a second `build` on the
 * same object must give the patch of the new call alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "MeshMapping/flatten_mesh.h"
#include "mapping_fixtures.h"

using namespace mapping_test;
using Nomo::MeshFlattener;
using Point2 = MeshFlattener::Point2;

namespace {

TEST(MeshFlattener, RingsGrowByVertexAdjacency) {
  const MeshTopology grid = flat_grid(4);
  MeshFlattener F;
  F.build(grid, 10, 1, 0);
  // The seed alone counts as one ring, so a ring count of 2 means the seed plus the faces that
  // touch its corners.
  EXPECT_EQ(F.faces(), std::vector<int>{10});
  F.build(grid, 10, 2, 0);
  std::set<int> expected = {10};
  // Neighbour entries with a negative face index name no face and are skipped.
  for (int v : grid.face(10))
    for (const auto& r : grid.vertex_neighbours(v))
      if (r.face >= 0) expected.insert(r.face);
  // Compared as sets because the order inside a ring is not fixed here; only the seed's place at
  // the front is checked.
  EXPECT_EQ(std::set<int>(F.faces().begin(), F.faces().end()), expected);
  EXPECT_EQ(F.faces().front(), 10);
  EXPECT_EQ(F.num_rings(), 2);
  std::vector<int> remap;
  while (F.can_increase_neighbourhood(grid)) ASSERT_GT(F.increase_neighbourhood(grid, 1, remap), 0);
  EXPECT_EQ(static_cast<int>(F.faces().size()), grid.num_faces());
  // A ring that adds nothing does not grow the patch.
  EXPECT_EQ(F.increase_neighbourhood(grid, 1, remap), 0);
}

TEST(MeshFlattener, PlanarPatchKeepsItsShape) {
  const MeshTopology grid = flat_grid(4);
  MeshFlattener F;
  F.build(grid, 10, 3, -1);
  ASSERT_TRUE(F.valid());
  // Every pair of local vertices keeps its 3-D distance.
  const auto& vs = F.vertices();
  // `vs` and `z` run in parallel: local index i names mesh vertex `vs[i]` and its 2-D point
  // `z[i]`.
  const auto& z = F.coords_2d();
  for (std::size_t i = 0; i < vs.size(); ++i)
    for (std::size_t j = i + 1; j < vs.size(); ++j) {
      const double d3 = (grid.vertex(vs[i]) - grid.vertex(vs[j])).length();
      const double d2 = std::sqrt((z[i] - z[j]).length_squared());
      EXPECT_NEAR(d2, d3, 1e-6);
    }
  // Counter-clockwise faces stay counter-clockwise.
  for (const auto& R : F.remapped_faces()) EXPECT_GT((z[R[1]] - z[R[0]]).cross(z[R[2]] - z[R[0]]), 0.0);
}

TEST(MeshFlattener, CurvedPatchIsLaidOutNearIsometrically) {
  const MeshTopology s = sphere(1.0f, 24, true);
  MeshFlattener F;
  F.build(s, 100, 2, -1);
  ASSERT_TRUE(F.valid());
  const auto& z = F.coords_2d();
  for (std::size_t k = 0; k < F.faces().size(); ++k) {
    const auto& R = F.remapped_faces()[k];
    // Corner e of the remapped face and corner e of the mesh face are the same vertex, so the two
    // edge lengths can be compared directly.
    const auto& Fv = s.face(F.faces()[k]);
    for (int e = 0; e < 3; ++e) {
      const double d3 = (s.vertex(Fv[(e + 1) % 3]) - s.vertex(Fv[e])).length();
      const double d2 = std::sqrt((z[R[(e + 1) % 3]] - z[R[e]]).length_squared());
      // A curved patch cannot keep all its lengths in the plane, so each edge may be off by 5 %,
      // measured as a ratio.
      EXPECT_NEAR(d2 / d3, 1.0, 0.05);
    }
  }
}

TEST(MeshFlattener, ZeroIterationsAndValidity) {
  const MeshTopology grid = flat_grid(3);
  MeshFlattener F;
  F.build(grid, 4, 2, 0);
  EXPECT_TRUE(F.valid());
  const auto& z = F.coords_2d();
  // Without iterations only local vertices 0 to 2, the seed's corners, may have a place; the
  // others must still sit at the origin.
  for (std::size_t i = 3; i < z.size(); ++i) EXPECT_EQ(z[i], Point2(0.0, 0.0));
  const MeshTopology huge = flat_grid(3, 80.0f);
  F.build(huge, 4, 2, -1);
  EXPECT_FALSE(F.valid());
}

TEST(MeshFlattener, SegmentsAreClippedToThePatch) {
  const MeshTopology grid = flat_grid(4);
  MeshFlattener F;
  F.build(grid, 10, 2, -1);
  Point2 a, b;
  ASSERT_TRUE(F.get_triangle_position_2d(grid, 10, 1.0 / 3, 1.0 / 3, a));
  // Face 30 lies in square 15, which shares no vertex with square 5, so it is outside the two
  // rings and the lookup must fail.
  EXPECT_FALSE(F.get_triangle_position_2d(grid, 30, 0.2, 0.2, b));
  int face = -1;
  double u = 0, v = 0;
  // A short move stays inside: the end's face holds the end point.
  const Point2 inside = a + Point2(0.1, 0.05);
  ASSERT_TRUE(F.find_position_along_segment(grid, a, inside, face, u, v));
  Point2 back;
  // Turning face, u and v back into a 2-D point checks all three results at once.
  ASSERT_TRUE(F.get_triangle_position_2d(grid, face, u, v, back));
  EXPECT_NEAR(back.x, inside.x, 1e-9);
  EXPECT_NEAR(back.y, inside.y, 1e-9);
  // A long move stops at the patch border (grid coordinates: the patch of
  // face 10 spans one square around square 5).
  const Point2 outside = a + Point2(10.0, 0.0);
  ASSERT_TRUE(F.find_position_along_segment(grid, a, outside, face, u, v));
  ASSERT_TRUE(F.get_triangle_position_2d(grid, face, u, v, back));
  EXPECT_NEAR(back.y, a.y, 1e-9);
  // The lower bound shows that the point really moved, the upper one that it stopped far short of
  // the 10 units asked for.
  EXPECT_GT(back.x, a.x + 0.5);
  EXPECT_LT(back.x, a.x + 2.0);
  // A segment far away touches no face.
  EXPECT_FALSE(F.find_position_along_segment(grid, Point2(50, 50), Point2(60, 50), face, u, v));
  // Geodesic length of a straight flat segment is its length.
  EXPECT_NEAR(F.get_geodesic_distance(grid, 10, 1.0 / 3, 1.0 / 3, a + Point2(0.6, 0.2)), std::sqrt(0.4), 1e-5);
}

}  // namespace
