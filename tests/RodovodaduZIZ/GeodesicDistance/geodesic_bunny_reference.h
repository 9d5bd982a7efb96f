// Exact surface distances between vertex pairs of the bunny, and the check
// of the geodesic paths against them, shared by the bunny test and its heavy
// sibling.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../Foundation/capture.h"
#include "geodesic_edge_distance.h"
#include "geodesic_fixtures.h"

namespace geodesic_test {

struct BunnyPair {
  int a, b;
  double length;
};

// Vertex pairs drawn at random (20 in all), as computed once by CGAL's
// Surface_mesh_shortest_path (exact window propagation in double
// precision). The three whose geodesics sweep most of the surface (several
// times the cost of the other seventeen together) are kBunnyLongSweeps.
inline const std::vector<BunnyPair> kBunnyReference = {
    {26360, 27855, 0.315722611854}, {7094, 22439, 0.475424686295},  {1651, 33673, 0.97471379474},
    {3999, 1408, 0.688999799603},   {27421, 30003, 0.484056008945}, {25617, 25246, 0.743283809951},
    {16903, 1268, 0.325347540219},  {720, 4994, 0.717594531226},    {28377, 34565, 0.181234574713},
    {22715, 5376, 0.226920527659},  {36264, 37676, 0.406185774406}, {25050, 15181, 0.793042702527},
    {22873, 9142, 1.02485921465},   {16935, 691, 0.375211003268},   {8497, 29375, 1.14650344531},
    {25269, 18586, 0.307132315758}, {27742, 14222, 0.276940813991},
};
inline const std::vector<BunnyPair> kBunnyLongSweeps = {
    {22171, 28549, 1.04916995754},
    {7730, 37227, 1.04477119282},
    {17866, 27676, 1.26530201884},
};

// The geodesic of each pair agrees with the reference to 1e-3 of its
// length, lies between the straight distance and the edge path, stays on
// the surface and bends at no edge.
inline void check_bunny_pairs(const std::vector<BunnyPair>& pairs) {
  auto bunny_straight = [](const P3& p, const P3& q) { return double((p - q).length()); };
  foundation_test::ThrowingAsserts no_failed_checks;
  MeshTopology mesh = foundation_test::read_sample("bunny.obj");
  mesh.build_bvh(8);
  P3 lo, hi;
  mesh.get_bounding_box(lo, hi);
  const double diagonal = bunny_straight(lo, hi);
  for (const BunnyPair& k : pairs) {
    SCOPED_TRACE(testing::Message() << k.a << " -> " << k.b);
    const P3 a = mesh.vertex(k.a), b = mesh.vertex(k.b);
    Nomo::GeodesicDistance geodesic(mesh, 1e-4 * diagonal);  // the grid of the accuracy goal
    geodesic.set_starting_point(a);
    const auto path = geodesic.compute_path(b, nullptr);
    ASSERT_FALSE(path.empty());
    const double length = Nomo::path_length(mesh, path);
    EXPECT_NEAR(length, k.length, 1e-3 * k.length);
    // Bounds that hold for any surface path finder.
    Nomo::GeodesicEdgeDistance edges(mesh);
    edges.set_starting_point(a);
    const auto edge_path = edges.compute_path(b);
    ASSERT_FALSE(edge_path.empty());
    EXPECT_GE(length, bunny_straight(a, b) * (1 - 1e-6));
    EXPECT_LE(length, Nomo::path_length(mesh, edge_path) * (1 + 1e-6));
    expect_surface_path(mesh, path, geodesic.starting_position(), path.back());
    EXPECT_LT(bend_excess_at_edges(mesh, path), 1e-3);
  }
}

}  // namespace geodesic_test
