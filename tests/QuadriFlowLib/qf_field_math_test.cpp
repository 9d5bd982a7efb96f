// Matching rules of the 4-way symmetric fields.
#include "field_math.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

namespace {

using Eigen::Vector2i;
using Eigen::Vector3d;

TEST(QuadriFlowFieldMatch, RotateIntPair) {
  struct Case {
    int k;
    Vector2i expected;
  };
  const Case cases[] = {{0, {1, 2}}, {1, {-2, 1}}, {2, {-1, -2}}, {3, {2, -1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(qflow::rotate_int_pair({1, 2}, c.k), c.expected);
    // Four quarter turns in total come back.
    EXPECT_EQ(qflow::rotate_int_pair(qflow::rotate_int_pair({1, 2}, c.k), (4 - c.k) % 4), Vector2i(1, 2));
  }
}

TEST(QuadriFlowFieldMatch, MatchOrientations) {
  const Vector3d n(0, 0, 1), q(1, 0, 0);
  const Vector3d q_turned = n.cross(q);            // a quarter turn of the same cross
  const Vector3d q_tilted = Vector3d(1, 1, 0).normalized();  // 45 degrees: all four arms tie
  struct Case {
    const char* name;
    Vector3d q_b;
    Vector3d a, b;
  };
  const Case cases[] = {
      {"identical", q, q, q},
      {"quarter turn", q_turned, q, q},
      {"half turn", -q, q, q},
      {"tie keeps the first pair", q_tilted, q, q_tilted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = qflow::match_orientations(q, n, c.q_b, n);
    EXPECT_TRUE(a.isApprox(c.a, 1e-12)) << a.transpose();
    EXPECT_TRUE(b.isApprox(c.b, 1e-12)) << b.transpose();
  }
}

TEST(QuadriFlowFieldMatch, LatticeFloorAndMidpoint) {
  const Vector3d o(0, 0, 0), q(1, 0, 0), n(0, 0, 1);
  EXPECT_EQ(qflow::lattice_floor(o, q, n, Vector3d(2.5, -0.5, 0), 1, 1, 1, 1), Vector3d(2, -1, 0));
  EXPECT_EQ(qflow::lattice_floor(o, q, n, Vector3d(2.5, 1.5, 0), 2, 0.5, 0.5, 2), Vector3d(2, 1.5, 0));

  // Points in one plane: the plain midpoint. Points stacked along a shared
  // normal: still the midpoint (the two offsets cancel).
  EXPECT_TRUE(qflow::tangent_planes_midpoint(o, n, Vector3d(2, 0, 0), n).isApprox(Vector3d(1, 0, 0)));
  EXPECT_TRUE(qflow::tangent_planes_midpoint(o, n, Vector3d(0, 0, 2), n).isApprox(Vector3d(0, 0, 1)));
  // Two perpendicular planes meet on a line; the point lies on both.
  Vector3d p = qflow::tangent_planes_midpoint(Vector3d(0, 0, 1), n, Vector3d(1, 0, 0), q);
  EXPECT_NEAR(p.z(), 1.0, 1e-3);
  EXPECT_NEAR(p.x(), 1.0, 1e-3);
}

TEST(QuadriFlowFieldMatch, MatchPositionsTakesFirstClosestPair) {
  const Vector3d n(0, 0, 1), q(1, 0, 0);
  qflow::LatticeFrame a{Vector3d(0.5, 0.5, 0), n, q, Vector3d(0, 0, 0), 1, 1, 1, 1};
  qflow::LatticeFrame b{Vector3d(0.5, 0.5, 0), n, q, Vector3d(0.5, 0, 0), 1, 1, 1, 1};
  // Corners of a: (0,0), (1,0), (0,1), (1,1); of b: (0.5,0), (1.5,0), ...
  // Four pairs are 0.5 apart; the first in (a, b) corner order wins.
  auto [pa, pb] = qflow::match_positions(a, b);
  EXPECT_EQ(pa, Vector3d(0, 0, 0));
  EXPECT_EQ(pb, Vector3d(0.5, 0, 0));

  // Lattices that coincide give the same point twice.
  b.o = Vector3d(3, -2, 0);
  auto [qa, qb] = qflow::match_positions(a, b);
  EXPECT_TRUE(qa.isApprox(qb));
}

}  // namespace
