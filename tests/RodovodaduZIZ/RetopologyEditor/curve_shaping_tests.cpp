// Guide curves shaped on the cow: geodesic segments between control points
// (open and closed, no repeated start) and a smooth curve sampled at the
// spacing, every point on the surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Mesh/mesh_topology.h"
#include "RetopologyEditor/retopology_proxy.h"
#include "editor_test_meshes.h"

using editor_test::cow;
using Nomo::GePoint3;
using Nomo::MeshPath;
using Nomo::MeshTopology;
using Nomo::TriangleInterpolant;
namespace RP = Nomo::RetopologyProxy;

namespace {

float distance(const GePoint3<float>& a, const GePoint3<float>& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Control points on the cow: vertices picked apart from each other.
std::vector<GePoint3<float>> control_points(int count) {
  const MeshTopology& mesh = cow();
  std::vector<GePoint3<float>> points;
  for (int i = 0; i < count; ++i) points.push_back(mesh.vertex((i * 97 + 11) % mesh.num_vertices()));
  return points;
}

void expect_points_match_path(const MeshTopology& mesh, const std::vector<GePoint3<float>>& points,
                              const MeshPath& path) {
  ASSERT_EQ(points.size(), path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    EXPECT_TRUE(path[i].is_valid()) << i;
    EXPECT_LT(distance(points[i], path[i].get_position(mesh)), 1e-5f) << i;
  }
}

}  // namespace

TEST(CurveShaping, GeodesicSegmentsOpenAndClosed) {
  const MeshTopology& mesh = cow();
  const std::vector<GePoint3<float>> ends = {mesh.vertex(10), mesh.vertex(2000)};
  std::vector<GePoint3<float>> open_points, closed_points;
  MeshPath open_path, closed_path;
  RP::shape_curve(mesh, ends, false, true, 30.0, 0.0, open_points, open_path);
  RP::geodesic_curve(mesh, ends, true, 30.0, closed_points, closed_path);
  ASSERT_GE(open_path.size(), 2u);
  expect_points_match_path(mesh, open_points, open_path);
  expect_points_match_path(mesh, closed_points, closed_path);
  // Open: one segment holding both ends.
  EXPECT_LT(distance(open_points.front(), ends[0]), 1e-5f);
  EXPECT_LT(distance(open_points.back(), ends[1]), 1e-5f);
  // Closed: there and back, the start not repeated, the far end inside.
  ASSERT_GE(closed_path.size(), open_path.size());
  EXPECT_LT(distance(closed_points.front(), ends[0]), 1e-5f);
  EXPECT_GT(distance(closed_points.back(), ends[0]), 1e-6f);
  bool far_end_inside = false;
  for (const auto& p : closed_points) far_end_inside |= distance(p, ends[1]) < 1e-5f;
  EXPECT_TRUE(far_end_inside);
  for (std::size_t i = 1; i < closed_path.size(); ++i) EXPECT_NE(closed_path[i], closed_path.front()) << i;
}

TEST(CurveShaping, SmoothCurveThroughFourPointsIsSampledAtTheSpacing) {
  const MeshTopology& mesh = cow();
  // Longest edge of the cow: path entries are edge crossings, so a path
  // point can be a triangle's width from the next sample.
  double longest_edge = 0.0;
  for (int f = 0; f < mesh.num_faces(); ++f)
    for (int i = 0; i < 3; ++i)
      longest_edge = std::max(longest_edge,
                              double(distance(mesh.vertex(mesh.face(f)[i]), mesh.vertex(mesh.face(f)[(i + 1) % 3]))));
  const double spacing = 2.0 * longest_edge;
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "open");
    std::vector<GePoint3<float>> points;
    MeshPath path;
    RP::shape_curve(mesh, control_points(4), closed, false, 0.0, spacing, points, path);
    ASSERT_GE(points.size(), 4u);
    expect_points_match_path(mesh, points, path);
    // Neighbours at most about a spacing apart, so at least length / spacing points.
    double longest = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i)
      longest = std::max(longest, double(distance(points[i - 1], points[i])));
    EXPECT_LT(longest, 1.2 * spacing);
    double length = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) length += distance(points[i - 1], points[i]);
    EXPECT_GE(double(points.size()), length / spacing);
  }
}

TEST(CurveShaping, EmptyInputGivesEmptyOutputs) {
  const MeshTopology& mesh = cow();
  std::vector<GePoint3<float>> points = {GePoint3<float>(1, 2, 3)};
  MeshPath path = {TriangleInterpolant::vertex_position(0)};
  RP::geodesic_curve(mesh, {}, true, 0.0, points, path);
  EXPECT_TRUE(points.empty());
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(RP::path_positions(mesh, {}).empty());
}
