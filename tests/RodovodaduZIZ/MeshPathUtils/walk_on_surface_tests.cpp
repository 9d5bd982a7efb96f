#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "Mesh/mesh_topology.h"
#include "Mesh/triangle_interpolant.h"
#include "MeshPathUtils/mesh_path_tools.h"

namespace {

using Nomo::MeshTopology;
using TI = Nomo::TriangleInterpolant;
using P3 = Nomo::GePoint3<float>;
using foundation_test::Capture;
using foundation_test::make_mesh;

// A strip of n unit squares along x in z = 0, each split into two
// triangles; face 2i = (a, b, c) with its first side along +x.
MeshTopology flat_strip(int n) {
  std::vector<P3> points;
  for (int i = 0; i <= n; ++i) {
    points.emplace_back(float(i), 0.0f, 0.0f);
    points.emplace_back(float(i), 1.0f, 0.0f);
  }
  std::vector<std::vector<int>> faces;
  for (int i = 0; i < n; ++i) {
    const int a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    faces.push_back({a, b, d});
    faces.push_back({b, c, d});
  }
  return make_mesh(points, faces);
}

// The strip folded upwards at x = 1: squares with x in [0, 1] lie in z = 0,
// the next ones in the plane x = 1 going up in z.
MeshTopology folded_strip(int n) {
  MeshTopology m = flat_strip(n);
  for (int v = 0; v < m.num_vertices(); ++v) {
    P3 p = m.vertex(v);
    if (p.x > 1.0f) m.set_vertex(v, P3(1.0f, p.y, p.x - 1.0f));
  }
  return m;
}

void expect_near(const P3& a, const P3& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(WalkOnSurface, StraightLineAcrossFlatFaces) {
  const MeshTopology m = flat_strip(4);
  // Start at (0.25, 0.25) in face 0; its frame is the xy frame.
  const TI start(0, 0.25, 0.25);
  struct Case {
    double dx, dy, distance;
    P3 end;
  };
  const Case cases[] = {
      {1.0, 0.0, 0.0, P3(0.25f, 0.25f, 0.0f)},   // distance 0 stays
      {1.0, 0.0, 2.0, P3(2.25f, 0.25f, 0.0f)},   // across three faces
      {2.0, 0.0, 1.0, P3(2.25f, 0.25f, 0.0f)},   // direction length scales the distance
      {0.6, 0.4, 2.5, P3(1.75f, 1.25f, 0.0f)},   // leaves through the top: stops on the boundary
      {0.0, 1.0, 0.5, P3(0.25f, 0.75f, 0.0f)},
  };
  for (const Case& c : cases) {
    const TI end = Nomo::walk_on_surface(m, start, c.dx, c.dy, c.distance);
    ASSERT_EQ(end.type(), TI::TRIANGLE);
    P3 expected = c.end;
    if (c.end.y > 1.0f) {
      // The line y = 0.25 + 0.4 t meets y = 1 at t = 1.875, x = 1.375.
      expected = P3(1.375f, 1.0f, 0.0f);
      EXPECT_GE(end.face_u(), -1e-9);
      EXPECT_GE(end.face_v(), -1e-9);
      EXPECT_LE(end.face_u() + end.face_v(), 1.0 + 1e-9);
    }
    expect_near(end.get_position(m), expected, 1e-5);
  }
  const TI zero = Nomo::walk_on_surface(m, start, 1.0, 0.0, 0.0);
  EXPECT_EQ(zero.face(), 0);
  EXPECT_NEAR(zero.face_u(), 0.25, 1e-12);
  EXPECT_NEAR(zero.face_v(), 0.25, 1e-12);
}

TEST(WalkOnSurface, RecordsStartCrossingsAndEnd) {
  const MeshTopology m = flat_strip(4);
  std::vector<P3> track;
  // From (0.25, 0.5) along +x for 1.0: crosses the diagonal of square 0 and
  // the side x = 1, ends in face 2 (the third face visited).
  const TI end = Nomo::walk_on_surface(m, TI(0, 0.25, 0.5), 1.0, 0.0, 1.0, true, track);
  EXPECT_EQ(end.face(), 2);
  ASSERT_EQ(track.size(), 4u);
  expect_near(track[0], P3(0.25f, 0.5f, 0.0f), 1e-6);
  expect_near(track[1], P3(0.5f, 0.5f, 0.0f), 1e-6);
  expect_near(track[2], P3(1.0f, 0.5f, 0.0f), 1e-6);
  expect_near(track[3], P3(1.25f, 0.5f, 0.0f), 1e-6);
}

TEST(WalkOnSurface, UnfoldsAcrossAFold) {
  const MeshTopology m = folded_strip(4);
  // 0.75 along x reaches the fold after 0.5 and climbs 0.25 up the wall.
  const TI end = Nomo::walk_on_surface(m, TI(0, 0.25, 0.25), 1.0, 0.0, 1.5);
  expect_near(end.get_position(m), P3(1.0f, 0.25f, 0.75f), 1e-5);
  // A diagonal keeps its angle on the wall.
  const TI diagonal = Nomo::walk_on_surface(m, TI(0, 0.25, 0.25), std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5));
  expect_near(diagonal.get_position(m), P3(0.75f, 0.75f, 0.0f), 1e-5);
}

TEST(WalkOnSurface, VertexAndEdgeStartsUseTheirFirstFace) {
  const MeshTopology m = flat_strip(2);
  // Vertex 2 = (1, 0): its ring's first face that exists.
  const TI at_vertex = TI::vertex_position(2).to_triangle_position(m);
  ASSERT_EQ(at_vertex.type(), TI::TRIANGLE);
  expect_near(at_vertex.get_position(m), m.vertex(2), 1e-7);
  int faces[2] = {-1, -1};
  // Edge (1, 2) is the diagonal of square 0: faces 0 and 1.
  EXPECT_EQ(m.get_edge_faces(1, 2, faces, 2), 2);
  EXPECT_TRUE((faces[0] == 0 && faces[1] == 1) || (faces[0] == 1 && faces[1] == 0));
  EXPECT_EQ(m.get_edge_faces(0, 2, faces, 1), 1);  // boundary edge
  EXPECT_EQ(faces[0], 0);
  EXPECT_EQ(m.get_edge_faces(0, 5, faces, 2), 0);  // not an edge
  const TI on_edge = TI::make_edge(1, 2, 0.5);
  const TI converted = on_edge.to_triangle_position(m);
  expect_near(converted.get_position(m), P3(0.5f, 0.5f, 0.0f), 1e-7);
  // A walk from the edge point in its face's frame.
  const TI end = Nomo::walk_on_surface(m, on_edge, 0.0, 0.0, 1.0);
  expect_near(end.get_position(m), P3(0.5f, 0.5f, 0.0f), 1e-7);
}

TEST(WalkOnSurface, LongWalkOnAClosedSurfaceStopsAtTheStepCap) {
  MeshTopology sphere;
  sphere.add_sphere(P3(0, 0, 0), 1.0, 1.0, 1.0, 8, true);
  Capture capture;
  const TI end = Nomo::walk_on_surface(sphere, TI(0, 0.3, 0.3), 1.0, 0.0, 1.0e6);
  ASSERT_EQ(end.type(), TI::TRIANGLE);
  EXPECT_GE(end.face_u(), -1e-9);
  EXPECT_GE(end.face_v(), -1e-9);
  EXPECT_LE(end.face_u() + end.face_v(), 1.0 + 1e-9);
  const P3 p = end.get_position(sphere);
  EXPECT_LE(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0 + 1e-5);
  EXPECT_NE(capture.text().find("Assert false"), std::string::npos);
}

}  // namespace

namespace {

TEST(WalkOnSurface, FollowsAGreatCircleOnASphere) {
  MeshTopology sphere;
  sphere.add_sphere(P3(0, 0, 0), 1.0, 1.0, 1.0, 64, true);
  MeshTopology with_table = sphere;
  with_table.update_face_neighbours();
  for (int face : {5, 700, 3000}) {
    const TI start(face, 0.3, 0.3);
    const P3 a = start.get_position(sphere);
    for (double distance : {0.3, 1.0}) {
      const TI end = Nomo::walk_on_surface(sphere, start, 0.6, 0.8, distance);
      const P3 b = end.get_position(sphere);
      const double ra = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
      const double rb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
      const double angle = std::acos(std::clamp((a.x * b.x + a.y * b.y + a.z * b.z) / (ra * rb), -1.0, 1.0));
      // The faceted sphere is a little shorter than the round one.
      EXPECT_NEAR(angle, distance, 0.02 * distance) << face << " " << distance;
      // The face-neighbour table gives the same walk.
      const TI again = Nomo::walk_on_surface(with_table, start, 0.6, 0.8, distance);
      EXPECT_EQ(again.face(), end.face());
      EXPECT_DOUBLE_EQ(again.face_u(), end.face_u());
      EXPECT_DOUBLE_EQ(again.face_v(), end.face_v());
    }
  }
}

}  // namespace
