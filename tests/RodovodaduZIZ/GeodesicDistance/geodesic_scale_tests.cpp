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
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < 2; ++i) pairs.emplace_back(pick(random), pick(random));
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

}  // namespace
