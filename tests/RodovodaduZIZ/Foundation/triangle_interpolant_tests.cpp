/*
 * Checks a type that names a point on a mesh surface in one of three forms: at a vertex, on an
 * edge or inside a triangle. The tests build such points, compare the stored fields with values
 * worked out by hand, and interpolate between points of equal and of different forms. Mesh queries
 * run on a closed fan of six triangles around vertex 0 and on an open fan of three. Throughout, u
 * is the weight of a triangle's second corner and v that of its third.
 */
#include <gtest/gtest.h>

#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"
#include "capture.h"
#include "mesh_fixtures.h"

using namespace foundation_test;
using Nomo::MeshTopology;
using TI = Nomo::TriangleInterpolant;

namespace {

// A vertex is stored as (-1, vertex), an edge as (smaller vertex, larger vertex) with alpha in
// value0, and a point inside a triangle as (face, -1) with u and v. The tests expect -1 in the
// values a form does not use.
void expect_fields(const TI& p, int i0, int i1, double v0, double v1) {
  EXPECT_EQ(p.index0(), i0);
  EXPECT_EQ(p.index1(), i1);
  EXPECT_DOUBLE_EQ(p.value0(), v0);
  EXPECT_DOUBLE_EQ(p.value1(), v1);
}

// Centre 0 with a closed ring 1..6 (six triangles), flat in z = 0.
MeshTopology hexagon_fan() {
  MeshTopology m;
  m.add_vertex(P3(0, 0, 0));
  for (int i = 0; i < 6; ++i) m.add_vertex(P3(std::cos(1.0471976f * i), std::sin(1.0471976f * i), 0));
  for (int i = 0; i < 6; ++i) {
    // Face i is (0, 1 + i, 2 + i), and the modulo closes the ring: face 5 is (0, 6, 1).
    const int f[3] = {0, 1 + i, 1 + (i + 1) % 6};
    m.add_face(3, f);
  }
  m.update_vertex_neighbours();
  return m;
}

}  // namespace

TEST(TriangleInterpolant, ConstructionSnappingAndValidity) {
  // Alpha runs from the first vertex given to the second. The edge is stored from the smaller
  // index, so 0.25 of the way from 7 to 3 becomes 0.75 from 3 to 7.
  expect_fields(TI::make_edge(7, 3, 0.25), 3, 7, 0.75, -1.0);
  expect_fields(TI::make_edge(3, 7, 0.25), 3, 7, 0.25, -1.0);
  const int corners[3] = {4, 9, 2};
  struct Case { double u, v; int i0, i1; double v0, v1; };
  // With u = 0 and v = 0.3 the point lies 0.3 of the way from corner 4 to corner 2. The edge is
  // stored from 2, so alpha turns into 0.7. The first row is off the corner by 1e-7, within the
  // 1e-6 tolerance.
  const Case cases[] = {
      {1e-7, 1e-7, -1, 4, -1, -1},       // first corner
      {1.0, 0.0, -1, 9, -1, -1},          // second corner
      {0.0, 1.0, -1, 2, -1, -1},          // third corner
      {0.5, 0.5, 2, 9, 0.5, -1},          // side c1-c2, alpha from the smaller index
      {0.0, 0.3, 2, 4, 0.7, -1},          // side c0-c2
      {0.3, 0.0, 4, 9, 0.3, -1},          // side c0-c1
      {0.3, 0.3, 5, -1, 0.3, 0.3},        // inside
  };
  for (const Case& c : cases) expect_fields(TI::from_barycentric(5, corners, c.u, c.v, 1e-6), c.i0, c.i1, c.v0, c.v1);

  // The sum u + v may pass 1 slightly: 1.0002 is accepted, 1.0004 is not.
  EXPECT_TRUE(TI(3, 0.5, 0.5002).is_valid());
  EXPECT_FALSE(TI(3, 0.5, 0.5004).is_valid());
  EXPECT_TRUE(TI::make_edge(3, 7, 1.0).is_valid());
  EXPECT_FALSE(TI::from_fields(3, 7, 1.1, -1).is_valid());
  EXPECT_TRUE(TI::vertex_position(2).is_valid());
  EXPECT_FALSE(TI().is_valid());
  EXPECT_EQ(TI().type(), TI::INVALID);

  // from_point: near a corner, near a side (side tolerance scaled by the longest side).
  const P3 A(0, 0, 0), B(0.5f, 0, 0), C(0, 0.4f, 0);
  // The point is 0.00005 away from B, inside the tolerance of 1e-4, so it becomes vertex 2 even
  // though u is passed as 0.9.
  expect_fields(TI::from_point(1, 2, 3, A, B, C, 8, 0.9, 0.0, P3(0.5f, 0.00005f, 0), 1e-4), -1, 2, -1, -1);
  // Halfway along A-B and 0.00005 off it: the small v is dropped and the point becomes an edge
  // point.
  const TI side = TI::from_point(1, 2, 3, A, B, C, 8, 0.5, 0.0001, P3(0.25f, 0.00005f, 0), 1e-4);
  expect_fields(side, 1, 2, 0.5, -1);
  const TI inside = TI::from_point(1, 2, 3, A, B, C, 8, 0.3, 0.3, P3(0.15f, 0.12f, 0), 1e-4);
  expect_fields(inside, 8, -1, 0.3, 0.3);
}

TEST(TriangleInterpolant, ComparisonAndEdgeQueries) {
  Capture capture;
  // Vertices compare by index alone, so the leftover values 0.1 and 0.2 do not matter. Edge points
  // compare exactly, without a tolerance, as the next check shows.
  EXPECT_EQ(TI::from_fields(-1, 5, 0.1, 0.2), TI::vertex_position(5));
  EXPECT_FALSE(TI::make_edge(3, 7, 0.5) == TI::make_edge(3, 7, 0.5000001));
  EXPECT_EQ(TI(2, 0.25, 0.5), TI(2, 0.25, 0.5));
  // Comparing two invalid points raises an assertion. With throwing off, the comparison returns
  // false and the assertion text can be read from the capture.
  Nomo::Message::set_throw_on_assert(false);
  EXPECT_FALSE(TI() == TI());
  EXPECT_NE(capture.text().find("Assert false"), std::string::npos);

  EXPECT_DOUBLE_EQ(TI::make_edge(3, 7, 0.25).get_edge_alpha(7, 3), 0.75);
  EXPECT_DOUBLE_EQ(TI::make_edge(3, 7, 0.25).get_edge_alpha(3, 7), 0.25);
  // A vertex at an end of the edge counts as a point on it: vertex 7 is the far end of 3-7, so
  // alpha is 1.
  EXPECT_DOUBLE_EQ(TI::vertex_position(7).get_edge_alpha(3, 7), 1.0);

  struct Case { int v0, v1; double u, v; };
  // The point lies 0.3 of the way from v0 to v1 in triangle (10, 11, 12). Going from 11 to 12 it
  // keeps 0.7 of corner 11 and takes 0.3 of corner 12, so u = 0.7 and v = 0.3.
  const Case cases[] = {{10, 11, 0.3, 0.0}, {11, 12, 0.7, 0.3}, {12, 11, 0.3, 0.7}, {12, 10, 0.0, 0.7}};
  for (const Case& c : cases) {
    double u = 0, v = 0;
    Nomo::edge_point_barycentric(10, 11, 12, c.v0, c.v1, 0.3, u, v);
    EXPECT_DOUBLE_EQ(u, c.u);
    EXPECT_DOUBLE_EQ(v, c.v);
  }
  double u, v;
  TI::vertex_position(12).get_barycentric(0, 10, 11, 12, u, v);
  EXPECT_EQ(u, 0.0);
  EXPECT_EQ(v, 1.0);
}

TEST(TriangleInterpolant, InterpolationTable) {
  const Nomo::TriangleList list = {{0, 1, 2}, {0, 2, 3}};
  // Neither triangle of the list contains 5 or 9. Two different vertices still give a point on the
  // edge between them.
  const TI v5 = TI::vertex_position(5), v9 = TI::vertex_position(9);
  EXPECT_EQ(v5.interpolate(list, v5, 0.4, true), v5);
  expect_fields(v5.interpolate(list, v9, 0.3, true), 5, 9, 0.3, -1);
  // Snap returns b bit for bit, also in another face.
  const TI far(1, 0.123, 0.456);
  const TI r = TI(0, 0.2, 0.2).interpolate(list, far, 1.0, true);
  expect_fields(r, 1, -1, 0.123, 0.456);

  struct Case { TI a, b; double t; int i0, i1; double v0, v1; };
  // The expected values follow from writing both points in the coordinates of one common triangle
  // and blending them. In triangle 1, (0, 2, 3), the middle of edge 0-2 is (0.5, 0) and vertex 3
  // is (0, 1), so halfway is (0.25, 0.5). Two points on the same edge give an edge point again.
  const Case cases[] = {
      {TI(0, 0.2, 0.2), TI(0, 0.4, 0.0), 0.5, 0, -1, 0.3, 0.1},                   // triangle - triangle
      {TI(0, 0.2, 0.2), TI::vertex_position(1), 0.5, 0, -1, 0.6, 0.1},            // triangle - vertex
      {TI(0, 0.0, 0.0), TI::make_edge(1, 2, 0.5), 0.5, 0, -1, 0.25, 0.25},        // triangle - edge
      {TI::make_edge(0, 2, 0.5), TI::vertex_position(2), 0.5, 0, 2, 0.75, -1},    // along the edge
      {TI::make_edge(0, 2, 0.5), TI::make_edge(0, 2, 0.1), 0.5, 0, 2, 0.3, -1},   // same edge
      {TI::make_edge(0, 2, 0.5), TI::vertex_position(3), 0.5, 1, -1, 0.25, 0.5},  // through triangle 1
      {TI::make_edge(0, 1, 0.5), TI::make_edge(1, 2, 0.5), 0.5, 0, -1, 0.5, 0.25},  // edges sharing vertex 1
      {TI::vertex_position(0), TI::make_edge(0, 2, 0.4), 0.5, 0, 2, 0.2, -1},     // vertex on the edge
      {TI::vertex_position(3), TI::make_edge(0, 2, 0.5), 0.5, 1, -1, 0.25, 0.5},    // vertex off the edge
      {TI::vertex_position(2), TI(0, 0.5, 0.0), 0.5, 0, -1, 0.25, 0.5},          // vertex - triangle
  };
  for (const Case& c : cases) {
    const TI p = c.a.interpolate(list, c.b, c.t, false);
    EXPECT_EQ(p.index0(), c.i0) << c.i0 << " " << c.i1;
    EXPECT_EQ(p.index1(), c.i1);
    EXPECT_NEAR(p.value0(), c.v0, 1e-12);
    EXPECT_NEAR(p.value1(), c.v1, 1e-12);
  }
  // Within a given triangle.
  const TI w = TI::make_edge(0, 1, 0.5).interpolate_within_triangle(0, {0, 1, 2}, TI::vertex_position(2), 0.5, true);
  expect_fields(w, 0, -1, 0.25, 0.5);
  // Vertex 1 ends the edge 0-1, so the result stays an edge point, halfway between 0.5 and 1.
  const TI same = TI::make_edge(0, 1, 0.5).interpolate_within_triangle(0, {0, 1, 2}, TI::vertex_position(1), 0.5, true);
  expect_fields(same, 0, 1, 0.75, -1);
}

TEST(TriangleInterpolant, MeshPositionsAndTopology) {
  MeshTopology m = hexagon_fan();
  EXPECT_EQ(TI::vertex_position(0).get_incident_faces(m), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(TI::make_edge(1, 2, 0.5).get_incident_faces(m), std::vector<int>{0});  // boundary edge
  auto interior = TI::make_edge(0, 2, 0.5).get_incident_faces(m);
  // Sorted first, so the check does not depend on the order in which the two faces are returned.
  std::sort(interior.begin(), interior.end());
  EXPECT_EQ(interior, (std::vector<int>{0, 1}));
  const P3 p = TI::make_edge(0, 1, 0.25).get_position(m);
  EXPECT_NEAR(p.x, 0.25f, 1e-6);
  // u = v = 0.5 leaves corner 0 without weight: the point is the middle of vertices 1 and 2, with
  // x = (1 + 0.5) / 2.
  const P3 q = TI(0, 0.5, 0.5).get_position(m);
  EXPECT_NEAR(q.x, 0.75f, 1e-6);
  int vs[3];
  EXPECT_EQ(TI(2, 0.1, 0.1).get_vertices(m, vs), 3);
  EXPECT_EQ(vs[0], 0);

  const TI snapped = TI::snap_to_surface(m, P3(0.5f, 0.00001f, 0.0f), 1e-4);  // distances from P itself
  ASSERT_TRUE(snapped.is_edge());
  EXPECT_EQ(snapped.edge_v0(), 0);
  EXPECT_EQ(snapped.edge_v1(), 1);
  EXPECT_NEAR(snapped.edge_alpha(), 0.5, 1e-4);
  // The point floats at z = 1 and its foot lies inside face 0, away from the sides. A mesh without
  // faces gives an INVALID point instead.
  const TI projected = Nomo::project_to_triangle_interpolant(m, P3(0.3f, 0.1f, 1));
  EXPECT_TRUE(projected.is_triangle());
  EXPECT_EQ(Nomo::project_to_triangle_interpolant(MeshTopology(), P3(0, 0, 0)).type(), TI::INVALID);

  // share_face and common_face.
  struct Case { TI a, b; bool shared; };
  // Face k is (0, k + 1, k + 2). Edges 0-2 and 2-3 meet in face 1, whereas 1-2 lies only in face 0
  // and 3-4 only in face 2. The loop asks in both orders, since the answer must be symmetric.
  const Case cases[] = {
      {TI::vertex_position(0), TI::vertex_position(3), true},
      {TI::vertex_position(1), TI::vertex_position(3), false},
      {TI::vertex_position(0), TI::make_edge(2, 3, 0.5), true},
      {TI::vertex_position(1), TI::make_edge(2, 3, 0.5), false},
      {TI::make_edge(0, 2, 0.5), TI::make_edge(2, 3, 0.5), true},
      {TI::make_edge(1, 2, 0.5), TI::make_edge(3, 4, 0.5), false},
      {TI::make_edge(0, 3, 0.5), TI(2, 0.1, 0.1), true},
      {TI(2, 0.1, 0.1), TI::vertex_position(4), true},
      {TI(2, 0.1, 0.1), TI(3, 0.1, 0.1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Nomo::share_face(m, c.a, c.b), c.shared);
    EXPECT_EQ(Nomo::share_face(m, c.b, c.a), c.shared);
  }
  EXPECT_EQ(Nomo::common_face(m, TI::vertex_position(0), TI::make_edge(3, 4, 0.5)), 2);
  EXPECT_EQ(Nomo::common_face(m, TI::make_edge(0, 3, 0.5), TI::make_edge(3, 4, 0.5)), 2);
}

TEST(TriangleInterpolant, BoundaryFanDoesNotWrap) {
  // Open fan around 0: triangles (0,1,2), (0,2,3), (0,3,4); 1 and 4 share no face.
  MeshTopology m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {-0.5f, 1, 0}, {-1, 0, 0}},
                             {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
  Capture capture;
  Nomo::Message::set_throw_on_assert(false);
  // Vertices 1 and 4 are the two ends of the open ring. A walk that went from the last neighbour
  // back to the first would take (0, 4, 1) for a face.
  EXPECT_FALSE(Nomo::share_face(m, TI::vertex_position(0), TI::make_edge(1, 4, 0.5)));
  EXPECT_FALSE(Nomo::share_face(m, TI::make_edge(0, 1, 0.5), TI::make_edge(0, 4, 0.5)));
  EXPECT_EQ(Nomo::common_face(m, TI::vertex_position(0), TI::make_edge(1, 4, 0.5)), -1);
  // An edge that does belong to face 0, to show that the refusals above are not the answer to
  // everything.
  EXPECT_TRUE(Nomo::share_face(m, TI::vertex_position(0), TI::make_edge(1, 2, 0.5)));
}
