/*
 * Checks the window-based geodesic finder from its small helpers up to whole paths on a scanned
 * mesh. The first tests feed the equal-distance solver, the grid rounding and the unfolding with
 * numbers that can be worked out by hand. The path tests then build a mesh, set a starting point,
 * ask for a path to a target and compare its length with a known value, with the straight distance
 * or with a second finder. That order matters: a query without a starting point gives an empty
 * path. A finder keeps its windows between queries, so some tests put several targets to one
 * object and look at its state afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "geodesic_edge_distance.h"
#include "geodesic_bunny_reference.h"
#include "geodesic_fixtures.h"

namespace {

using namespace geodesic_test;
using Nomo::GeodesicDistance;
using P2 = Nomo::GePoint2<double>;

// Chord through space, computed in the precision of P3 and only then widened to double. On a flat
// sheet it equals the geodesic length; on other surfaces it is a lower bound.
double straight(const P3& a, const P3& b) { return double((a - b).length()); }

// ---- equal-distance points of two sources

TEST(GeodesicEqualDistance, ExamplesTable) {
  // One interval of the x axis seen from two sources. The distance from P to the axis point x is
  // |(x, 0) - P| + c, and from Q it is |(x, 0) - Q| + e. A point counts where the nearer source
  // changes.
  struct Case {
    const char* name;
    // Half-open interval: a crossing at x_start counts, one at x_end does not. Neighbouring
    // intervals that share an end thus report a crossing there once.
    double x_start, x_end;
    P2 P;
    double c;
    P2 Q;
    double e;
    int count;
    double point;  // first point when count > 0
    // Tells which source is nearer before the first crossing, even when that crossing is x_start
    // itself. On [4, 10] with the root at 4 it is true, although at x = 5 the distances are 5.83
    // and 4.
    bool first_is_nearer;
  };
  // For the mirrored sources both distances at x = 5 are hypot(3, 1), so [0, 10] holds one
  // crossing. On [6, 10] the same pair has none and the second source is nearer throughout.
  const Case cases[] = {
      {"mirrored sources", 0.0, 10.0, {2, 1}, 0.0, {8, 1}, 0.0, 1, 5.0, true},
      {"beyond the crossing", 6.0, 10.0, {2, 1}, 0.0, {8, 1}, 0.0, 0, 0.0, false},
      // d1 = |(x, 3)|, d2 = |(x - 10, 0)| - 1 cross at exactly x = 4.
      {"simple crossing", 0.0, 10.0, {0, -3}, 0.0, {10, 0}, -1.0, 1, 4.0, true},
      {"root at x_end excluded", 0.0, 4.0, {0, -3}, 0.0, {10, 0}, -1.0, 0, 0.0, true},
      {"root at x_start included", 4.0, 10.0, {0, -3}, 0.0, {10, 0}, -1.0, 1, 4.0, true},
      {"swapped sources", 0.0, 10.0, {8, 1}, 0.0, {2, 1}, 0.0, 1, 5.0, false},
      // d1 >= d2 everywhere, equal only at x = 3.
      {"touching without crossing", 0.0, 10.0, {3, -1}, 0.0, {3, -3}, -2.0, 0, 0.0, false},
      {"far source never nearer", 0.0, 10.0, {5, -1}, 0.0, {5, -1}, 3.0, 0, 0.0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Both outputs start with wrong values, -1 outside the tested intervals and the opposite of
    // the expected flag, so a result that was not written fails the checks.
    double points[2] = {-1.0, -1.0};
    bool first = !k.first_is_nearer;
    const int n = Nomo::find_equal_distance_points(k.x_start, k.x_end, k.P, k.c, k.Q, k.e, points, first);
    EXPECT_EQ(n, k.count);
    // The point of a row without crossings is a filler, so it is compared only when both counts
    // are positive.
    if (n > 0 && k.count > 0) {
      EXPECT_NEAR(points[0], k.point, 1e-6);
    }
    EXPECT_EQ(first, k.first_is_nearer);
  }
}

TEST(GeodesicEqualDistance, TwoCrossingsAscending) {
  // A near source with a head start loses on both far sides of a farther one.
  double points[2];
  bool first = false;
  // Setting hypot(x, 1) + 1 = hypot(x, 6) gives hypot(x, 1) = 17, so x = ±sqrt(288), about ±16.97,
  // where both distances are 18. Both roots lie inside ±20; at x = 0 the distances are 2 and 6, so
  // the first source wins between them.
  const int n = Nomo::find_equal_distance_points(-20.0, 20.0, P2(0, -1), 1.0, P2(0, -6), 0.0, points, first);
  ASSERT_EQ(n, 2);
  EXPECT_LT(points[0], points[1]);
  auto d1 = [](double x) { return std::hypot(x, 1.0) + 1.0; };
  auto d2 = [](double x) { return std::hypot(x, 6.0); };
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(d1(points[i]), d2(points[i]), 1e-6);
  EXPECT_FALSE(first);  // far out the deep source is nearer
}

TEST(GeodesicWindows, GridHelpers) {
  // The nearest grid point is 3 * 0.1, which in doubles is 0.30000000000000004 and not the literal
  // 0.3.
  EXPECT_DOUBLE_EQ(Nomo::Geodesic::snap_to_grid(0.26, 1.0, 0.1), 0.30000000000000004);
  EXPECT_EQ(Nomo::Geodesic::snap_to_grid(0.96, 1.0, 0.1), 1.0);  // within a step of the end
  EXPECT_EQ(Nomo::Geodesic::snap_to_grid(5.0, 1.0, 0.1), 1.0);
  // The multiple 1.0 is below 1.05 but less than a step from the end, so the result drops to 0.9.
  // An end closer than one step leaves only 0.
  EXPECT_NEAR(Nomo::Geodesic::grid_below_end(1.05, 0.1), 0.9, 1e-12);
  EXPECT_EQ(Nomo::Geodesic::grid_below_end(0.05, 0.1), 0.0);
  // A zero-length edge unfolds onto the y axis instead of dividing by zero.
  const P3 a(1, 1, 1);
  // The point is hypot(3, 4) = 5 away from the collapsed edge, and that whole distance goes into
  // y.
  const auto p = Nomo::Geodesic::unfold(P3(1, 4, 5), a, a, true);
  EXPECT_EQ(p.x, 0.0);
  EXPECT_DOUBLE_EQ(p.y, -5.0);
}

// ---- paths on surfaces with known geodesics

struct KnownCase {
  const char* name;
  MeshTopology mesh;
  P3 start, end;
  // Length of the straight line after the surface is laid flat. It comes from the sheet
  // coordinates, not from the points in space.
  double expected;
};

std::vector<KnownCase> known_cases() {
  std::vector<KnownCase> cases;
  const SheetMap flat = flat_map(), folded = folded_map(10.0);
  cases.push_back({"flat grid, inner points", make_sheet(20, 20, flat), flat(2.3, 3.7), flat(17.6, 15.2),
                   std::hypot(15.3, 11.5)});
  cases.push_back({"flat grid, vertex to vertex", make_sheet(20, 20, flat), flat(1, 1), flat(19, 8), std::hypot(18, 7)});
  cases.push_back({"flat grid, along a diagonal", make_sheet(20, 20, flat), flat(2, 2), flat(15, 15),
                   std::hypot(13, 13)});
  cases.push_back({"flat grid, edge point to inner point", make_sheet(20, 20, flat), flat(4.5, 2), flat(13.25, 18.6),
                   std::hypot(8.75, 16.6)});
  cases.push_back({"folded grid across the crease", make_sheet(20, 12, folded), folded(3.2, 2.4), folded(16.7, 9.1),
                   std::hypot(13.5, 6.7)});
  cases.push_back({"folded grid, both sides near the crease", make_sheet(20, 12, folded), folded(9.6, 1.3),
                   folded(10.3, 10.8), std::hypot(0.7, 9.5)});
  // The same fold turned and moved in space.
  const SheetMap turned = [folded](double x, double y) {
    const P3 p = folded(x, y);
    // As 0.6² + 0.8² = 1, this is a rotation about the y axis followed by a shift. It keeps
    // lengths, so the expected value stays that of the fold at rest.
    const float c = 0.6f, s = 0.8f;
    return P3(c * p.x - s * p.z + 3.0f, p.y - 7.0f, s * p.x + c * p.z + 1.0f);
  };
  cases.push_back({"folded grid turned and moved", make_sheet(20, 12, turned), turned(3.2, 2.4), turned(16.7, 9.1),
                   std::hypot(13.5, 6.7)});
  // Tube of 16 unit sides: the short way round passes the seam.
  const SheetMap tube = tube_map(16);
  // Across the seam the way round is 16 - 14.5 + 2.25 = 3.75 sides; the other way would be 12.25.
  cases.push_back({"tube, across the seam", make_sheet(16, 10, tube, true), tube(14.5, 1.2), tube(2.25, 8.4),
                   std::hypot(3.75, 7.2)});
  // From 1.5 to 9 is 7.5 sides without the seam against 8.5 over it, so the two directions are
  // close rivals and the shorter must win.
  cases.push_back({"tube, half way round", make_sheet(16, 10, tube, true), tube(1.5, 2.0), tube(9.0, 3.0),
                   std::hypot(7.5, 1.0)});
  // Cube of side 4: a top point and a point of the side x = 4, over their
  // common edge (unfolded: (2, 1.6) to (4 + 2, 2.4)).
  cases.push_back({"cube, over an edge", make_cube(4), P3(2.0f, 1.6f, 4.0f), P3(4.0f, 2.4f, 2.0f), std::hypot(4.0, 0.8)});
  return cases;
}

TEST(GeodesicPath, KnownLengthsTable) {
  foundation_test::ThrowingAsserts no_failed_checks;
  // The returned vector lives until the loop ends, so each mesh outlasts the finder built on it.
  for (KnownCase& k : known_cases()) {
    SCOPED_TRACE(k.name);
    GeodesicDistance geodesic(k.mesh, 1e-4);
    geodesic.set_starting_point(k.start);
    const auto path = geodesic.compute_path(k.end, nullptr);
    ASSERT_FALSE(path.empty());
    // The tolerance is relative: for the first case, about 19.14 long, it allows 1.9e-4.
    EXPECT_NEAR(Nomo::path_length(k.mesh, path), k.expected, 1e-5 * k.expected);
    const auto end = Nomo::project_to_triangle_interpolant(k.mesh, k.end);
    EXPECT_NEAR(straight(path.back().get_position(k.mesh), k.end), 0.0, 1e-5);
    expect_surface_path(k.mesh, path, geodesic.starting_position(), path.back());
    EXPECT_LT(bend_excess_at_edges(k.mesh, path), 1e-6);
    expect_windows_cover_edges(geodesic);
    (void)end;
  }
}

TEST(GeodesicPath, FlatGridStraightAndExact) {
  const MeshTopology mesh = make_sheet(20, 20, flat_map());
  GeodesicDistance geodesic(mesh, 1e-3);
  geodesic.set_starting_point(P3(3.3f, 4.1f, 0));
  const auto path = geodesic.compute_path(P3(16.2f, 12.7f, 0), nullptr);
  // The expected length is formed from the same float values as the points, so rounding 16.2 or
  // 3.3 to float does not show up as an error of the path.
  EXPECT_NEAR(Nomo::path_length(mesh, path), std::hypot(16.2f - 3.3f, 12.7f - 4.1f), 1e-6 * 16);
  // Every crossing lies on the straight line.
  const P3 a(3.3f, 4.1f, 0), b(16.2f, 12.7f, 0);
  for (const auto& p : path) {
    const P3 q = p.get_position(mesh);
    // The cross product divided by the length of ab is the distance of q from the line. The z
    // coordinate can be left out because the sheet lies in the plane z = 0.
    const double cross = double(b.x - a.x) * (q.y - a.y) - double(b.y - a.y) * (q.x - a.x);
    EXPECT_NEAR(cross / straight(a, b), 0.0, 2e-4);
  }
}

// One finder answers six targets in turn while a new one is built for each target. Windows left by
// earlier queries must change neither the length nor the straightness of later paths.
TEST(GeodesicPath, ResumedQueriesMatchFreshOnes) {
  foundation_test::ThrowingAsserts no_failed_checks;
  struct Mesh {
    const char* name;
    MeshTopology mesh;
  };
  Mesh meshes[] = {{"cube", make_cube(5)}, {"cow", foundation_test::read_sample("cow.obj")}};
  for (Mesh& m : meshes) {
    SCOPED_TRACE(m.name);
    m.mesh.build_bvh(8);
    // The fixed seed repeats the same start and targets from run to run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, m.mesh.num_vertices() - 1);
    const P3 start = m.mesh.vertex(pick(random));
    GeodesicDistance kept(m.mesh, 1e-4);
    kept.set_starting_point(start);
    for (int i = 0; i < 6; ++i) {
      const P3 target = m.mesh.vertex(pick(random));
      const auto resumed = kept.compute_path(target, nullptr);
      GeodesicDistance fresh(m.mesh, 1e-4);
      fresh.set_starting_point(start);
      const auto once = fresh.compute_path(target, nullptr);
      ASSERT_FALSE(once.empty()) << i;
      ASSERT_FALSE(resumed.empty()) << i;
      const double l_fresh = Nomo::path_length(m.mesh, once), l_resumed = Nomo::path_length(m.mesh, resumed);
      EXPECT_NEAR(l_resumed, l_fresh, 1e-9 * l_fresh) << "target " << i;
      EXPECT_LT(bend_excess_at_edges(m.mesh, resumed), 1e-3) << "target " << i;
      // Two paths of equal length may cross different edges, for instance on the symmetric cube.
      // Points are paired by index only when the counts agree.
      if (once.size() == resumed.size()) {
        for (std::size_t k = 0; k < once.size(); ++k) {
          EXPECT_LE(straight(once[k].get_position(m.mesh), resumed[k].get_position(m.mesh)), 1e-4) << i << ":" << k;
        }
      }
      // Checked after each query, since the next one continues from these windows.
      expect_windows_cover_edges(kept);
    }
  }
}

TEST(GeodesicPath, ResumedAfterANearTargetReachesEveryVertex) {
  // The first query stops early; the window that ended it must stay queued
  // for the later ones, or some straight lines to far vertices are lost.
  foundation_test::ThrowingAsserts no_failed_checks;
  const MeshTopology mesh = make_sheet(12, 12, flat_map());
  const P3 start(5.3f, 5.2f, 0);
  GeodesicDistance kept(mesh, 1e-4);
  kept.set_starting_point(start);
  // This target is only about 1.2 away from the start, so most of the sheet is still unexplored
  // when the loop begins.
  ASSERT_FALSE(kept.compute_path(P3(6.4f, 5.7f, 0), nullptr).empty());
  for (int v = 0; v < mesh.num_vertices(); ++v) {
    const auto path = kept.compute_path(mesh.vertex(v), nullptr);
    EXPECT_NEAR(Nomo::path_length(mesh, path), straight(start, mesh.vertex(v)), 1e-5) << "vertex " << v;
  }
  expect_windows_cover_edges(kept);
}

TEST(GeodesicPath, StartAndTargetOnOneTriangle) {
  const MeshTopology mesh = make_sheet(4, 4, flat_map());
  struct Case {
    const char* name;
    P3 start, end;
  };
  // The squares are cut by the diagonal from their low corner to their high one. So (1.5, 1.5) is
  // on an edge that starts at (1, 1), and (1.5, 1) and (2, 1.5) are on two sides of the same lower
  // triangle.
  const Case cases[] = {
      {"inside one triangle", P3(1.6f, 1.2f, 0), P3(1.8f, 1.5f, 0)},
      {"the same vertex", P3(2, 2, 0), P3(2, 2, 0)},
      {"a vertex and an edge of its triangle", P3(1, 1, 0), P3(1.5f, 1.5f, 0)},
      {"two edges of one triangle", P3(1.5f, 1.0f, 0), P3(2.0f, 1.5f, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GeodesicDistance geodesic(mesh, 1e-3);
    geodesic.set_starting_point(k.start);
    const auto path = geodesic.compute_path(k.end, nullptr);
    // The path is just its two ends, even when they coincide.
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], geodesic.starting_position());
    // No windows are spread for ends on a common face, so the state stays null. Code that reads it
    // after a query has to allow for that.
    EXPECT_EQ(geodesic.state(), nullptr);
  }
}

TEST(GeodesicPath, VertexAndEdgeStarts) {
  foundation_test::ThrowingAsserts no_failed_checks;
  const MeshTopology mesh = make_sheet(10, 10, flat_map());
  const P3 target(8.3f, 7.6f, 0);
  // The starts are a vertex, a point on a grid line and a point on a diagonal edge.
  for (const P3& start : {P3(2, 3, 0), P3(2.5f, 3, 0), P3(2.5f, 3.5f, 0)}) {
    GeodesicDistance geodesic(mesh, 1e-4);
    geodesic.set_starting_point(start);
    const auto path = geodesic.compute_path(target, nullptr);
    EXPECT_NEAR(Nomo::path_length(mesh, path), straight(start, target), 1e-5);
    // The start's own faces are never entered from outside: their edges that
    // touch the start keep no windows.
    const auto& s = geodesic.starting_position();
    for (const auto& [key, edge] : geodesic.state()->edges()) {
      // For a vertex start these are the edges ending in it, for an edge start only that edge
      // itself. The pair is compared in order, so edge_v0 and edge_v1 must be ordered like the
      // key.
      const bool touches = (s.is_vertex() && (key.first == s.vertex() || key.second == s.vertex())) ||
                           (s.is_edge() && key.first == s.edge_v0() && key.second == s.edge_v1());
      if (touches) {
        EXPECT_TRUE(edge._segments.empty()) << key.first << "-" << key.second;
      }
    }
  }
}

TEST(GeodesicPath, UnreachableTargetGivesEmptyPath) {
  // Two separate triangles: 0-1-2 and 3-4-5.
  const MeshTopology mesh = foundation_test::make_mesh(
      {P3(0, 0, 0), P3(1, 0, 0), P3(0, 1, 0), P3(5, 0, 0), P3(6, 0, 0), P3(5, 1, 0)}, {{0, 1, 2}, {3, 4, 5}});
  // Must exist before the query, because the message is looked up in the text it collects.
  foundation_test::Capture capture;
  GeodesicDistance geodesic(mesh, 1e-3);
  geodesic.set_starting_point(P3(0.2f, 0.2f, 0));
  EXPECT_TRUE(geodesic.compute_path(P3(5.2f, 0.2f, 0), nullptr).empty());
  EXPECT_NE(capture.text().find("no path reaches the target"), std::string::npos);
  // No start, or a point that is not finite: empty as well.
  GeodesicDistance no_start(mesh, 1e-3);
  EXPECT_TRUE(no_start.compute_path(P3(0.2f, 0.2f, 0), nullptr).empty());
  // This finder already has a valid start, so the target alone accounts for the empty path.
  EXPECT_TRUE(geodesic.compute_path(P3(NAN, 0, 0), nullptr).empty());
  const MeshTopology no_faces = foundation_test::make_mesh({P3(0, 0, 0), P3(1, 0, 0)}, {});
  GeodesicDistance on_points(no_faces, 1e-3);
  on_points.set_starting_point(P3(0, 0, 0));
  EXPECT_TRUE(on_points.compute_path(P3(1, 0, 0), nullptr).empty());
}

TEST(GeodesicPath, DegenerateTrianglesGiveFinitePaths) {
  foundation_test::ThrowingAsserts no_failed_checks;
  // Zero-area triangles along the x axis; and a grid with one vertex moved
  // onto its neighbour (a zero-length edge and two flat triangles).
  MeshTopology collapsed = make_sheet(4, 4, flat_map());
  // Four squares give five vertices a row, so vertex 12, the third of the third row, takes the
  // place of vertex 11.
  collapsed.set_vertex(2 * 5 + 2, collapsed.vertex(2 * 5 + 1));
  struct Case {
    const char* name;
    MeshTopology mesh;
  };
  Case cases[] = {{"sliding", foundation_test::read_sample("degenerate-sliding.obj")}, {"collapsed", collapsed}};
  for (const Case& k : cases) {
    const MeshTopology& mesh = k.mesh;
    // Runs over all ordered pairs, including a vertex with itself and the two merged vertices,
    // where the length may be zero.
    for (int a = 0; a < mesh.num_vertices(); ++a)
      for (int b = 0; b < mesh.num_vertices(); ++b) {
        SCOPED_TRACE(testing::Message() << k.name << " " << a << " -> " << b);
        GeodesicDistance geodesic(mesh, 1e-3);
        geodesic.set_starting_point(mesh.vertex(a));
        const auto path = geodesic.compute_path(mesh.vertex(b), nullptr);
        ASSERT_FALSE(path.empty());
        const double length = Nomo::path_length(mesh, path);
        EXPECT_TRUE(std::isfinite(length));
        // No reference length is tabled for these meshes, so only the lower bound is tested, with
        // 1e-6 left for rounding.
        EXPECT_GE(length, straight(mesh.vertex(a), mesh.vertex(b)) - 1e-6);
        if (geodesic.state()) expect_windows_cover_edges(geodesic);
      }
  }
}

TEST(GeodesicPath, DebugFileHoldsTheReachedFaces) {
  const MeshTopology mesh = make_sheet(10, 10, flat_map());
  const std::string file = testing::TempDir() + "geodesic_reached.obj";
  GeodesicDistance geodesic(mesh, 1e-3);
  geodesic.set_starting_point(P3(1.2f, 1.3f, 0));
  ASSERT_FALSE(geodesic.compute_path(P3(6.7f, 5.2f, 0), file.c_str()).empty());
  MeshTopology reached;
  ASSERT_TRUE(reached.read(file));
  EXPECT_GT(reached.num_faces(), 0);
  // The search stops once the target is settled, so the file must hold some faces but not the
  // whole sheet.
  EXPECT_LT(reached.num_faces(), mesh.num_faces());
  std::remove(file.c_str());
}

// ---- the bunny

// Pairs of the reference table whose geodesics sweep most of the bunny run
// in the heavy sibling (geodesic_bunny_heavy_tests.cpp); the paths here
// reach up to 1.15 of the 1.27 of the longest.
TEST(GeodesicBunny, AgreesWithReferenceWithinBounds) {
  // A fatal check returns from the helper, so an empty path for one pair skips the pairs after it;
  // a failed EXPECT_ lets them run.
  check_bunny_pairs(kBunnyReference);
}

}  // namespace
