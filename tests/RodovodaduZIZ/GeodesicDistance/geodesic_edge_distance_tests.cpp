#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "geodesic_edge_distance.h"
#include "geodesic_fixtures.h"

namespace {

using namespace geodesic_test;
using Nomo::GeodesicEdgeDistance;

std::vector<TriangleInterpolant> edge_path(const MeshTopology& mesh, const P3& a, const P3& b, double min_angle = 0,
                                           double max_angle = 0, double weight = 1) {
  GeodesicEdgeDistance finder(mesh);
  finder.set_angles(min_angle, max_angle, weight);
  finder.set_starting_point(a);
  return finder.compute_path(b);
}

// Vertices of the path between its two ends.
std::vector<P3> inner_points(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path) {
  std::vector<P3> points;
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    EXPECT_TRUE(path[i].is_vertex()) << i;
    points.push_back(path[i].get_position(mesh));
  }
  return points;
}

void expect_connected(const MeshTopology& mesh, const std::vector<TriangleInterpolant>& path) {
  for (std::size_t i = 1; i < path.size(); ++i)
    EXPECT_TRUE(Nomo::share_face(mesh, path[i - 1], path[i])) << "entries " << i - 1 << ", " << i;
}

// An octagonal prism with capped ends: its two rims are closed loops of
// right-angle edges, its side edges bend by 45 degrees.
MeshTopology make_capped_prism() {
  const int n = 8;
  std::vector<P3> points;
  for (int level = 0; level < 2; ++level)
    for (int i = 0; i < n; ++i)
      points.push_back(P3(float(std::cos(2 * M_PI * i / n)), float(std::sin(2 * M_PI * i / n)), float(level)));
  points.push_back(P3(0, 0, 0));
  points.push_back(P3(0, 0, 1));
  std::vector<std::vector<int>> faces;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    faces.push_back({i, j, n + j});
    faces.push_back({i, n + j, n + i});
    faces.push_back({2 * n, j, i});
    faces.push_back({2 * n + 1, n + i, n + j});
  }
  return foundation_test::make_mesh(points, faces);
}

TEST(GeodesicEdgePath, EndsAndConnections) {
  foundation_test::ThrowingAsserts no_failed_checks;
  const MeshTopology mesh = make_sheet(10, 10, flat_map());
  struct Case {
    const char* name;
    P3 start, end;
    double length;  // of the whole path
  };
  const Case cases[] = {
      {"vertex to vertex along a row", P3(2, 2, 0), P3(7, 2, 0), 5.0},
      {"vertex to vertex over diagonals", P3(2, 2, 0), P3(5, 5, 0), 3 * std::sqrt(2.0)},
      // Ends leave and join the edges straight through their own faces.
      {"edge point to triangle point", P3(2.5f, 2, 0), P3(6.75f, 2.25f, 0), 0.5 + 3.0 + std::hypot(0.75, 0.25)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto path = edge_path(mesh, k.start, k.end);
    ASSERT_GE(path.size(), 3u);
    EXPECT_NEAR(Nomo::path_length(mesh, path), k.length, 1e-5);
    EXPECT_NEAR((path.front().get_position(mesh) - k.start).length(), 0.0f, 1e-6f);
    EXPECT_NEAR((path.back().get_position(mesh) - k.end).length(), 0.0f, 1e-6f);
    inner_points(mesh, path);
    expect_connected(mesh, path);
    EXPECT_NE(path[path.size() - 2], path.back());  // a vertex end is not repeated
  }
  // A vertex start: the second entry is a ring neighbour of it.
  const auto path = edge_path(mesh, P3(2, 2, 0), P3(7, 6, 0));
  ASSERT_GE(path.size(), 3u);
  const int start = path[0].vertex();
  bool neighbour = false;
  for (const auto& e : mesh.vertex_neighbours(start)) neighbour |= e.vertex == path[1].vertex();
  EXPECT_TRUE(neighbour);
}

TEST(GeodesicEdgePath, EndsInOneFaceGiveTheTwoPositions) {
  const MeshTopology mesh = make_sheet(4, 4, flat_map());
  const auto path = edge_path(mesh, P3(1.6f, 1.2f, 0), P3(1.9f, 1.5f, 0));
  ASSERT_EQ(path.size(), 2u);
  EXPECT_TRUE(path[0].is_triangle());
  EXPECT_TRUE(path[1].is_triangle());
}

TEST(GeodesicEdgePath, WeightedPathFollowsTheCrease) {
  foundation_test::ThrowingAsserts no_failed_checks;
  const SheetMap folded = folded_map(10.0);
  const MeshTopology mesh = make_sheet(20, 12, folded);
  auto on_crease = [](const P3& p) { return p.x == 10.0f && p.z == 0.0f; };
  // Between two crease points every vertex is a crease vertex.
  const auto along = edge_path(mesh, folded(10, 1), folded(10, 11), 45, 45, 10);
  ASSERT_EQ(along.size(), 11u);
  for (const P3& p : inner_points(mesh, along)) EXPECT_TRUE(on_crease(p)) << p.x << " " << p.y << " " << p.z;
  // From one side to the other the weighted path runs to the crease at once
  // and along it; the plain shortest path cuts across the flat sides.
  const P3 a = folded(9, 1), b = folded(11, 11);
  int weighted = 0, plain = 0;
  for (const P3& p : inner_points(mesh, edge_path(mesh, a, b, 45, 45, 10))) weighted += on_crease(p);
  for (const P3& p : inner_points(mesh, edge_path(mesh, a, b))) plain += on_crease(p);
  EXPECT_EQ(weighted, 11);
  EXPECT_LT(plain, 5);
}

TEST(GeodesicEdgePath, EdgeAnglesTable) {
  // Two triangles on the edge 0-1; the second turned by `fold` degrees.
  struct Case {
    double fold;
    double angle;
  };
  const Case cases[] = {{0, 0}, {30, 30}, {90, 90}, {135, 45}};
  for (const Case& k : cases) {
    const double f = k.fold * M_PI / 180;
    const MeshTopology mesh = foundation_test::make_mesh(
        {P3(0, 0, 0), P3(1, 0, 0), P3(0.5f, 1, 0), P3(0.5f, float(-std::cos(f)), float(std::sin(f)))},
        {{0, 1, 2}, {1, 0, 3}});
    GeodesicEdgeDistance finder(mesh);
    EXPECT_NEAR(finder.edge_angle(0, 1), k.angle, 1e-3) << k.fold;
    EXPECT_NEAR(finder.edge_angle(1, 0), k.angle, 1e-3) << k.fold;
    EXPECT_EQ(finder.edge_angle(0, 2), 0.0) << "boundary edge";
  }
}

TEST(GeodesicEdgePath, NoPathGivesEmptyList) {
  // Two separate triangles: 0-1-2 and 3-4-5.
  const MeshTopology two = foundation_test::make_mesh(
      {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0), P3(5, 0, 0), P3(6, 0, 0), P3(5, 1, 0)}, {{0, 1, 2}, {3, 4, 5}});
  foundation_test::Capture capture;
  EXPECT_TRUE(edge_path(two, P3(0.2f, 0.2f, 0), P3(5.2f, 0.2f, 0)).empty());
  EXPECT_NE(capture.text().find("no edge path joins the two points"), std::string::npos);

  const MeshTopology no_faces = foundation_test::make_mesh({P3(0, 0, 0), P3(1, 0, 0)}, {});
  GeodesicEdgeDistance on_points(no_faces);
  on_points.set_starting_point(P3(0, 0, 0));
  EXPECT_TRUE(on_points.compute_path(P3(1, 0, 0)).empty());

  GeodesicEdgeDistance no_start(two);
  EXPECT_TRUE(no_start.compute_path(P3(0.2f, 0.2f, 0)).empty());
  EXPECT_TRUE(edge_path(two, P3(0.2f, 0.2f, 0), P3(NAN, 0, 0)).empty());
}

TEST(GeodesicEdgePath, RejectedAnglesKeepTheSettings) {
  const MeshTopology mesh = make_sheet(20, 12, folded_map(10.0));
  foundation_test::Capture capture;
  GeodesicEdgeDistance finder(mesh);
  finder.set_angles(45, 45, 10);
  finder.set_angles(-1, 45, 10);
  finder.set_angles(45, 45, -2);
  finder.set_angles(NAN, 45, 2);
  EXPECT_NE(capture.text().find("rejected"), std::string::npos);
  // Still the crease-seeking settings.
  finder.set_starting_point(P3(9, 1, 0));
  int on_crease = 0;
  for (const P3& p : inner_points(mesh, finder.compute_path(P3(10, 11, 1)))) on_crease += p.x == 10.0f && p.z == 0.0f;
  EXPECT_EQ(on_crease, 11);
}

TEST(GeodesicFeaturePath, CreaseLines) {
  foundation_test::ThrowingAsserts no_failed_checks;
  const SheetMap folded = folded_map(10.0);
  const MeshTopology sheet = make_sheet(20, 12, folded);
  GeodesicEdgeDistance finder(sheet);
  // An open crease: the whole of it, end to end, through the nearest vertex.
  const auto line = finder.compute_feature_path(folded(10.1, 5.2), 45);
  ASSERT_EQ(line.size(), 13u);
  const float first_y = line.front().get_position(sheet).y;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const P3 p = line[i].get_position(sheet);
    EXPECT_EQ(p.x, 10.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(p.y, first_y == 0.0f ? float(i) : float(12 - i));
  }
  // No edge steep enough: nothing.
  EXPECT_TRUE(finder.compute_feature_path(folded(10.1, 5.2), 91).empty());
  EXPECT_TRUE(finder.compute_feature_path(folded(3, 5), 45).empty());

  // A closed rim: the loop with the start vertex at both ends.
  const MeshTopology prism = make_capped_prism();
  GeodesicEdgeDistance rim_finder(prism);
  const auto loop = rim_finder.compute_feature_path(P3(1.05f, 0.02f, 1.02f), 60);
  ASSERT_EQ(loop.size(), 9u);
  EXPECT_EQ(loop.front(), TriangleInterpolant::vertex_position(8));
  EXPECT_EQ(loop.back(), loop.front());
  for (const auto& p : loop) EXPECT_EQ(p.get_position(prism).z, 1.0f);
  expect_connected(prism, loop);
}

}  // namespace
