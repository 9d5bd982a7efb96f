/*
 * Tests the tools that turn mesh positions and raw points into a MeshPath, a list of vertex, edge
 * and face positions. The first tests fix the rules for dropping redundant elements; the later
 * ones join positions across small grids and the bunny mesh. Short paths are compared element by
 * element with expect_path_eq, longer ones mostly through expect_connected_clean. Bad or
 * unreachable positions come last, with their messages read back through Capture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "MeshPathUtils/mesh_path_tools.h"
#include "path_test_meshes.h"

namespace {

using namespace path_test;  // grid, V, E, TI, P3 and the cut checks
using Nomo::MeshPath;
using Nomo::MeshTopology;
using foundation_test::Capture;

void expect_path_eq(const MeshPath& got, const MeshPath& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i] == want[i]) << "element " << i << " type " << got[i].type() << " " << got[i].index0() << " "
                                   << got[i].index1() << " " << got[i].value0();
}

// Consecutive elements share a face (also the closing pair), and no EDGE
// element sits next to an element on its edge.
void expect_connected_clean(const MeshTopology& m, const MeshPath& p, bool closed) {
  const size_t n = p.size();
  // An open path has n - 1 pairs, a closed one n, the last joining element n - 1 to element 0.
  // Adding on the right avoids n - 1, which would wrap for an empty path.
  for (size_t i = 0; i + 1 < n + (closed ? 1 : 0); ++i) {
    const TI& a = p[i];
    const TI& b = p[(i + 1) % n];
    EXPECT_TRUE(Nomo::share_face(m, a, b)) << i;
    for (const auto& [c, d] : {std::pair(a, b), std::pair(b, a)})
      if (c.is_edge() && d.is_vertex()) {
        EXPECT_TRUE(d.vertex() != c.edge_v0() && d.vertex() != c.edge_v1()) << i;
      }
  }
}

TEST(SurfacePaths, ShouldAddToPath) {
  // No mesh is passed in, so the answer rests on the positions alone. An edge counts as the same
  // with its ends swapped, which is why E(7, 3, 0.9) is refused after E(3, 7, 0.2).
  struct Case {
    TI previous, candidate;
    bool expected;
  } cases[] = {
      {V(5), V(9), true},           {V(5), V(5), false},          {V(5), E(5, 9, 0.3), true},
      {V(5), TI(2, 0.2, 0.2), false}, {E(3, 7, 0.2), V(3), true},   {E(3, 7, 0.2), E(7, 3, 0.9), false},
      {E(3, 7, 0.2), E(3, 8, 0.2), true}, {E(3, 7, 0.2), TI(1, 0.1, 0.1), false}, {TI(2, 0.2, 0.2), V(5), true},
      {TI(2, 0.2, 0.2), E(3, 7, 0.5), true}, {TI(2, 0.2, 0.2), TI(2, 0.3, 0.3), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Nomo::should_add_to_path(c.previous, c.candidate), c.expected)
        << c.previous.index0() << "," << c.previous.index1() << " -> " << c.candidate.index0() << ","
        << c.candidate.index1();
}

TEST(SurfacePaths, CleanMeshPath) {
  const TI inside(4, 0.2, 0.3);
  // Removing one element can make its neighbour redundant. Once the face position before V(7) is
  // dropped, E(3, 7) touches its own end and goes too. With two trailing edges, E(3, 7) goes
  // because the path closes on V(3), and then E(3, 5) for the same reason.
  struct Case {
    const char* name;
    MeshPath input;
    bool closed, keep;
    MeshPath expected;
  } cases[] = {
      {"edge between its own ends", {V(3), E(3, 7, 0.5), V(7)}, false, false, {V(3), V(7)}},
      {"face position dropped", {E(3, 7, 0.2), inside, V(7)}, false, false, {V(7)}},
      {"face position kept", {E(3, 7, 0.2), inside, V(7)}, false, true, {E(3, 7, 0.2), inside, V(7)}},
      {"closed, leading edge on the last vertex", {E(3, 7, 0.2), V(9), V(7)}, true, false, {V(9), V(7)}},
      {"second edge on the same edge", {V(1), E(3, 7, 0.2), E(7, 3, 0.1), V(9)}, false, false,
       {V(1), E(3, 7, 0.2), V(9)}},
      {"closed, trailing edge before the first vertex", {V(3), V(9), E(3, 7, 0.4)}, true, false, {V(3), V(9)}},
      // The face position hides the trailing edge from the first vertex until it is dropped.
      {"closed, trailing edge on the first vertex after a dropped face", {V(3), E(7, 9, 0.5), E(3, 7, 0.3), inside},
       true, false, {V(3), E(7, 9, 0.5)}},
      {"closed, two trailing edges through the first vertex", {V(3), V(9), E(3, 5, 0.5), E(3, 7, 0.4)}, true, false,
       {V(3), V(9)}},
      {"empty", {}, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshPath p = c.input;
    Nomo::clean_mesh_path(p, c.closed, c.keep);
    expect_path_eq(p, c.expected);
  }
}

TEST(SurfacePaths, JoinPositions) {
  const MeshTopology m = grid(3);
  const TI a(4, 0.1, 0.1), b(4, 0.3, 0.2), c(4, 0.6, 0.1);
  // The middle one of three points on a face adds nothing, so the open path keeps a and c. Closed,
  // c leads back to a within that face and one element is enough. A single position makes a path
  // only when closed.
  struct Case {
    const char* name;
    std::vector<TI> input;
    bool closed;
    MeshPath expected;
  } cases[] = {
      {"ring neighbours", {V(5), V(9)}, false, {V(5), V(9)}},
      {"one vertex twice", {V(5), V(5)}, false, {V(5)}},
      {"three points of one face, open", {a, b, c}, false, {a, c}},
      {"three points of one face, closed", {a, b, c}, true, {a}},
      {"single closed position", {V(6)}, true, {V(6)}},
      {"single open position", {V(6)}, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    expect_path_eq(Nomo::join_positions(m, k.input, k.closed), k.expected);
  }
}

TEST(SurfacePaths, GeodesicAcrossFaces) {
  // The grid's diagonal runs along edges 0-5-10-15.
  const MeshTopology m = grid(3);
  // The straight line from (0, 0) to (3, 3) is the only shortest path on the flat grid, so x must
  // equal y at each element.
  const MeshPath p = Nomo::positions_to_mesh_path(m, {V(0), V(15)}, false);
  ASSERT_GE(p.size(), 2u);
  EXPECT_TRUE(p.front() == V(0));
  EXPECT_TRUE(p.back() == V(15));
  for (const TI& e : p) {
    const P3 x = e.get_position(m);
    EXPECT_NEAR(x.x, x.y, 1e-4);
  }
  expect_connected_clean(m, p, false);

  // A closed triangle of points across several faces comes back connected.
  const MeshPath loop = Nomo::points_to_mesh_path(m, {P3(0.3f, 0.2f, 0), P3(2.7f, 0.4f, 0), P3(1.4f, 2.6f, 0)}, true);
  ASSERT_GE(loop.size(), 6u);
  expect_connected_clean(m, loop, true);
}

TEST(SurfacePaths, PointsSnapFromThePointItself) {
  // Sides of 0.25 and 0.35: the side tolerance is 1e-4 itself.
  const MeshTopology m = grid(3, 0.25f);
  const P3 corner = m.vertex(5);
  // All three points stand over vertex 5. At height 5e-5 the point is within 1e-4 and snaps; at
  // 2e-4 it does not, though its projection hits the vertex, so the distance must be measured from
  // the point itself.
  struct Case {
    float height;
    TI::Type kind;
  } cases[] = {{0.0f, TI::VERTEX}, {5e-5f, TI::VERTEX}, {2e-4f, TI::TRIANGLE}};
  for (const Case& c : cases) {
    const P3 above(corner.x, corner.y, c.height);
    // Closed, because an open path from a single position comes back empty.
    const MeshPath p = Nomo::points_to_mesh_path(m, {above}, true);
    ASSERT_EQ(p.size(), 1u) << c.height;
    EXPECT_EQ(p[0].type(), c.kind) << c.height;
    if (c.kind == TI::VERTEX) {
      EXPECT_EQ(p[0].vertex(), 5);
    }
    const P3 at = p[0].get_position(m);
    EXPECT_NEAR(at.x, corner.x, 1e-5);
    EXPECT_NEAR(at.y, corner.y, 1e-5);
  }
}

TEST(SurfacePaths, BunnyPathThroughPoints) {
  const MeshTopology bunny = foundation_test::read_sample("bunny.obj");
  const std::vector<P3> points = path_test::face_centres(bunny, {100, 20000, 41000, 60000});
  const MeshPath p = Nomo::points_to_mesh_path(bunny, points, false);
  ASSERT_GT(p.size(), 4u);
  EXPECT_TRUE(p.front().is_triangle());
  EXPECT_TRUE(p.back().is_triangle());
  expect_connected_clean(bunny, p, false);
}

TEST(SurfacePaths, EdgePathBetween) {
  const MeshTopology m = grid(3);
  // An edge climbs one row at most, so going from row 0 to row 3 takes at least three edges, as in
  // 1, 6, 10, 14.
  const MeshPath p = Nomo::edge_path_between(m, V(1), V(14));
  ASSERT_GE(p.size(), 3u);
  EXPECT_TRUE(p.front() == V(1));
  EXPECT_TRUE(p.back() == V(14));
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    ASSERT_TRUE(p[i].is_vertex() && p[i + 1].is_vertex());
    EXPECT_TRUE(path_test::has_edge(m, p[i].vertex(), p[i + 1].vertex())) << i;
  }
}

TEST(SurfacePaths, BadInputIsReportedAndLeftOut) {
  const MeshTopology m = grid(3);
  Capture capture;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two finite points both lie on face 1, the first on its diagonal edge 0-5, so nothing is
  // needed between them.
  const MeshPath p = Nomo::points_to_mesh_path(m, {P3(0.1f, 0.1f, 0), P3(nan, 0, 0), P3(0.2f, 0.3f, 0)}, false);
  EXPECT_EQ(p.size(), 2u);
  EXPECT_NE(capture.text().find("not finite"), std::string::npos);

  capture.clear();
  // The grid has 16 vertices and 18 faces, so 1000, 999 and 77 are out of range, and 1.5 lies
  // beyond the end of edge 5-9. The two vertices left are neighbours.
  const MeshPath q = Nomo::join_positions(
      m, {V(5), V(1000), E(3, 999, 0.5), TI(77, 0.1, 0.1), TI::invalid(), E(5, 9, 1.5), V(9)}, false);
  expect_path_eq(q, {V(5), V(9)});
  EXPECT_NE(capture.text().find("does not lie on the mesh"), std::string::npos);

  EXPECT_TRUE(Nomo::edge_path_between(m, V(1), V(-7)).empty());
  EXPECT_TRUE(Nomo::points_to_mesh_path(MeshTopology(), {P3(0, 0, 0), P3(1, 0, 0)}, false).empty());
}

TEST(SurfacePaths, UnreachablePairLeavesThePathOut) {
  // A path never jumps: a pair on different components fails the whole join.
  const MeshTopology m = path_test::two_grids();
  Capture capture;
  // Positions 1 and 2 are V(4) in the left grid and V(13) in the right. The other two pairs could
  // be joined, yet no partial path is returned.
  const MeshPath p = Nomo::join_positions(m, {V(0), V(4), V(13), V(17)}, false);
  EXPECT_TRUE(p.empty());
  EXPECT_NE(capture.text().find("no surface path joins positions 1 and 2; the path is left out"), std::string::npos);
}

}  // namespace
