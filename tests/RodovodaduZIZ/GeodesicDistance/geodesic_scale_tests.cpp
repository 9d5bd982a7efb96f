// Geodesics and surface paths must not depend on the unit a mesh is stored
// in, and a valid query never fails a check.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "MeshPathUtils/mesh_path_tools.h"
#include "MeshPathUtils/smooth_curve.h"
#include "geodesic_fixtures.h"

namespace {

using namespace geodesic_test;
using Nomo::GeodesicDistance;

// A fresh copy of `mesh` with every coordinate multiplied by `factor`.
MeshTopology scaled(const MeshTopology& mesh, double factor) {
  std::vector<P3> points;
  for (int v = 0; v < mesh.num_vertices(); ++v) {
    const P3 p = mesh.vertex(v);
    points.emplace_back(float(p.x * factor), float(p.y * factor), float(p.z * factor));
  }
  MeshTopology m = foundation_test::make_mesh(points, mesh.faces());
  m.build_bvh(8);
  return m;
}

// Surface path between two points through the public surface-path call, and
// its length.
double surface_path_length(const MeshTopology& mesh, const P3& a, const P3& b) {
  const Nomo::MeshPath path = Nomo::points_to_mesh_path(mesh, {a, b}, false);
  EXPECT_GE(path.size(), 2u);
  for (std::size_t i = 1; i < path.size(); ++i) {
    EXPECT_TRUE(Nomo::share_face(mesh, path[i - 1], path[i])) << "entries " << i - 1 << ", " << i;
  }
  return Nomo::path_length(mesh, path);
}

TEST(GeodesicScale, SamplePathsScaleWithTheMesh) {
  foundation_test::ThrowingAsserts no_failed_checks;
  const char* samples[] = {"cow.obj", "fandisk.obj"};
  struct Factor {
    double factor;
    double tolerance;  // relative
  };
  // Powers of two scale every float exactly; others round the coordinates.
  const Factor factors[] = {{1.0 / 1024.0, 1e-9}, {1024.0, 1e-9}, {1e-3, 1e-5}, {1e3, 1e-5}};
  for (const char* name : samples) {
    SCOPED_TRACE(name);
    const MeshTopology mesh = scaled(foundation_test::read_sample(name), 1.0);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, mesh.num_vertices() - 1);
    // Pairs some thirty rings apart (a random walk over neighbours).
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < 3; ++i) {
      const int a = pick(random);
      int b = a;
      for (int step = 0; step < 30; ++step) {
        const auto& ring = mesh.vertex_neighbours(b);
        b = ring[random() % ring.size()].vertex;
      }
      pairs.emplace_back(a, b);
    }
    std::vector<double> lengths;
    for (const auto& [a, b] : pairs) lengths.push_back(surface_path_length(mesh, mesh.vertex(a), mesh.vertex(b)));
    for (const Factor& f : factors) {
      SCOPED_TRACE(f.factor);
      const MeshTopology m = scaled(mesh, f.factor);
      foundation_test::Capture capture;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double length = surface_path_length(m, m.vertex(pairs[i].first), m.vertex(pairs[i].second));
        EXPECT_NEAR(length / f.factor, lengths[i], f.tolerance * lengths[i]) << "pair " << i;
      }
      EXPECT_EQ(capture.text(), "");
    }
  }
}

// The proxy's smoothing of a closed curve: the same points in any unit.
TEST(GeodesicScale, SmoothedCurvesScaleWithTheMesh) {
  foundation_test::ThrowingAsserts no_failed_checks;
  const MeshTopology mesh = scaled(foundation_test::read_sample("elephant.obj"), 1.0);
  const std::vector<P3> control = {mesh.vertex(100), mesh.vertex(400), mesh.vertex(900)};
  const double spacing = std::sqrt(mesh.total_area() / 3000.0);
  auto smooth = [&](const MeshTopology& m, double factor) {
    std::vector<P3> points;
    for (const P3& p : control) points.emplace_back(float(p.x * factor), float(p.y * factor), float(p.z * factor));
    return Nomo::smooth_curves(m, {points}, {true}, 100000, 8, 16.0 * spacing * factor, spacing * factor).front();
  };
  const std::vector<P3> reference = smooth(mesh, 1.0);
  ASSERT_GT(reference.size(), 10u);
  for (double factor : {1.0 / 1024.0, 1024.0}) {
    SCOPED_TRACE(factor);
    const std::vector<P3> points = smooth(scaled(mesh, factor), factor);
    ASSERT_EQ(points.size(), reference.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const P3 back(float(points[i].x / factor), float(points[i].y / factor), float(points[i].z / factor));
      EXPECT_EQ(back, reference[i]) << "point " << i;
    }
  }
}

// A flat square of side `side` on an irregular grid: n by n cells, inner
// vertices moved by up to a third of a cell, each cell split along a random
// diagonal.
MeshTopology irregular_square(double side, int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-1.0 / 3.0, 1.0 / 3.0);
  std::vector<P3> points;
  const double cell = side / n;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      double x = i, y = j;
      if (i > 0 && i < n) x += jitter(random);
      if (j > 0 && j < n) y += jitter(random);
      points.emplace_back(float(x * cell), float(y * cell), 0.0f);
    }
  std::vector<std::vector<int>> faces;
  std::bernoulli_distribution flip(0.5);
  auto id = [&](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      if (flip(random)) {
        faces.push_back({a, b, c});
        faces.push_back({a, c, d});
      } else {
        faces.push_back({a, b, d});
        faces.push_back({b, c, d});
      }
    }
  MeshTopology m = foundation_test::make_mesh(points, faces);
  m.build_bvh(8);
  return m;
}

TEST(GeodesicScale, FlatSquaresGiveStraightDistances) {
  foundation_test::ThrowingAsserts no_failed_checks;
  for (double side : {0.05, 50.0}) {
    SCOPED_TRACE(side);
    const MeshTopology mesh = irregular_square(side, 24, 5);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(0.02 * side, 0.98 * side);
    for (int i = 0; i < 8; ++i) {
      const P3 a(float(coordinate(random)), float(coordinate(random)), 0.0f);
      const P3 b(float(coordinate(random)), float(coordinate(random)), 0.0f);
      const Nomo::MeshPath path = Nomo::points_to_mesh_path(mesh, {a, b}, false);
      ASSERT_GE(path.size(), 2u) << i;
      const double straight =
          double((path.back().get_position(mesh) - path.front().get_position(mesh)).length());
      EXPECT_NEAR(Nomo::path_length(mesh, path), straight, 1e-6 * straight) << "pair " << i;
    }
  }
}

// A wavy strip of slivers: 12 by 40 cells of 20 by 0.5 units, each split
// into two triangles 40 times longer than wide. Behind such triangles a
// grid step on one edge moves the back-traced crossing on the edge before
// by many steps.
MeshTopology sliver_strip() {
  const SheetMap map = [](double x, double y) {
    return P3(float(x * 20.0), float(y * 0.5), float(0.3 * std::sin(x * 0.7) * std::cos(y * 0.9)));
  };
  MeshTopology m = make_sheet(12, 40, map);
  m.build_bvh(8);
  return m;
}

TEST(GeodesicBackTrace, SliversTraceWithoutFailedChecks) {
  foundation_test::ThrowingAsserts no_failed_checks;
  const MeshTopology strip = sliver_strip();
  P3 lo, hi;
  strip.get_bounding_box(lo, hi);
  const double grid = 1e-4 * double((hi - lo).length());  // the recommended grid
  const std::pair<int, int> pairs[] = {{27, 49},   {234, 370}, {15, 77},   {243, 241},
                                       {345, 114}, {148, 188}, {360, 262}, {314, 486}};
  for (const auto& [i, j] : pairs) {
    SCOPED_TRACE(::testing::Message() << "vertices " << i << ", " << j);
    const P3 a = strip.vertex(i), b = strip.vertex(j);
    GeodesicDistance geodesic(strip, grid);
    geodesic.set_starting_point(a);
    std::vector<TriangleInterpolant> path;
    ASSERT_NO_THROW(path = geodesic.compute_path(b, nullptr));
    ASSERT_GE(path.size(), 2u);
    expect_surface_path(strip, path, geodesic.starting_position(), path.back());
    EXPECT_LT(bend_excess_at_edges(strip, path), 1e-4);
  }
}

// A closed thin slab: two n by n sheets of side 1 (z = 0 and z = h), each
// square split along a diagonal, joined round their rims by one row of
// squares.
MeshTopology thin_slab(int n, double h) {
  std::vector<P3> points;
  for (int layer = 0; layer < 2; ++layer)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) points.emplace_back(float(double(i) / n), float(double(j) / n), float(layer * h));
  auto id = [&](int layer, int i, int j) { return layer * (n + 1) * (n + 1) + j * (n + 1) + i; };
  std::vector<std::vector<int>> faces;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Bottom faces point down, top faces up.
      faces.push_back({id(0, i, j), id(0, i + 1, j + 1), id(0, i + 1, j)});
      faces.push_back({id(0, i, j), id(0, i, j + 1), id(0, i + 1, j + 1)});
      faces.push_back({id(1, i, j), id(1, i + 1, j), id(1, i + 1, j + 1)});
      faces.push_back({id(1, i, j), id(1, i + 1, j + 1), id(1, i, j + 1)});
    }
  // The rim, counter-clockwise seen from above.
  std::vector<std::pair<int, int>> rim;
  for (int i = 0; i < n; ++i) rim.push_back({i, 0});
  for (int j = 0; j < n; ++j) rim.push_back({n, j});
  for (int i = n; i > 0; --i) rim.push_back({i, n});
  for (int j = n; j > 0; --j) rim.push_back({0, j});
  for (std::size_t k = 0; k < rim.size(); ++k) {
    const auto [i0, j0] = rim[k];
    const auto [i1, j1] = rim[(k + 1) % rim.size()];
    faces.push_back({id(0, i0, j0), id(0, i1, j1), id(1, i1, j1)});
    faces.push_back({id(0, i0, j0), id(1, i1, j1), id(1, i0, j0)});
  }
  MeshTopology m = foundation_test::make_mesh(points, faces);
  m.build_bvh(8);
  return m;
}

TEST(GeodesicBackTrace, CoarseGridOnAThinSlabNeverJumps) {
  foundation_test::ThrowingAsserts no_failed_checks;
  // Sheets 0.5 % of the diagonal apart; ends on opposite sides near a rim.
  const double h = 0.005 * std::sqrt(2.0);
  const MeshTopology slab = thin_slab(30, h);
  std::mt19937 random(9);
  std::uniform_real_distribution<double> along(0.05, 0.95), inward(0.0, 0.15);
  int paths = 0, broken = 0;
  for (int k = 0; k < 200; ++k) {
    const double x = along(random);
    const P3 top(float(x), float(inward(random)), float(h));
    const P3 bottom(float(x + 0.1 * (along(random) - 0.5)), float(inward(random)), 0.0f);
    for (double grid : {0.05, 0.02, 0.01}) {
      SCOPED_TRACE(::testing::Message() << "pair " << k << " grid " << grid);
      GeodesicDistance geodesic(slab, grid);
      geodesic.set_starting_point(top);
      std::vector<TriangleInterpolant> path;
      ASSERT_NO_THROW(path = geodesic.compute_path(bottom, nullptr));
      if (path.empty()) {
        // Broken off on the coarse grid: reported as such, and a grid of a
        // half or a quarter of the step (the surface paths' retries) traces it.
        EXPECT_TRUE(geodesic.last_trace_broken());
        ++broken;
        bool traced = false;
        for (double finer : {grid / 2.0, grid / 4.0}) {
          GeodesicDistance again(slab, finer);
          again.set_starting_point(top);
          ASSERT_NO_THROW(path = again.compute_path(bottom, nullptr));
          if (!path.empty()) {
            expect_surface_path(slab, path, again.starting_position(), path.back());
            traced = true;
            break;
          }
        }
        EXPECT_TRUE(traced);
        continue;
      }
      ++paths;
      EXPECT_FALSE(geodesic.last_trace_broken());
      expect_surface_path(slab, path, geodesic.starting_position(), path.back());
    }
    // The surface-path road retries on finer grids and never jumps either.
    const Nomo::MeshPath joined = Nomo::points_to_mesh_path(slab, {top, bottom}, false);
    ASSERT_GE(joined.size(), 2u) << "pair " << k;
    for (std::size_t i = 1; i < joined.size(); ++i) {
      EXPECT_TRUE(Nomo::share_face(slab, joined[i - 1], joined[i])) << "pair " << k << " entries " << i;
    }
  }
  EXPECT_GT(paths, 0);
  EXPECT_GT(broken, 0);  // the fixture does reach traces that break off
}

}  // namespace
