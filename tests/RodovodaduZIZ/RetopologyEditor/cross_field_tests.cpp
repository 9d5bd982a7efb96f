// The quad preview traced through a cross field: straight lines on a flat
// grid, the cow with the Kalvor engine's field, empty previews, singularity
// radius, and traces that must end (closed loops, zero and degenerate
// directions, bad arguments).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "../Foundation/capture.h"
#include "RetopologyEditor/cross_field.h"
#include "RetopologyEditor/retopology_proxy.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "editor_test_meshes.h"

using editor_test::cow;
using editor_test::grid;
using foundation_test::Capture;
using Nomo::CrossFieldTracer;
using Nomo::GePoint3;
using Nomo::MeshTopology;
using Nomo::RetopologyEngineBase;
using Nomo::TriangleInterpolant;
using Cross = RetopologyEngineBase::Cross;
using Polylines = std::vector<CrossFieldTracer::Polyline>;

namespace {

std::vector<Cross> constant_field(const MeshTopology& mesh, Nomo::GeVector3<float> d1, Nomo::GeVector3<float> d2) {
  return std::vector<Cross>(static_cast<size_t>(mesh.num_faces()), Cross{d1, d2});
}

struct Preview {
  bool ok = false;
  Polylines first, second;
};

Preview run(CrossFieldTracer& tracer, double spacing) {
  Preview p;
  p.ok = tracer.compute_quad_preview(spacing, nullptr, p.first, p.second);
  return p;
}

Preview grid_preview(const MeshTopology& mesh) {
  CrossFieldTracer tracer(mesh);
  tracer.set_cross_field(constant_field(mesh, {1, 0, 0}, {0, 1, 0}));
  return run(tracer, 2.0);
}

// Distinct values of one coordinate, merged within 1e-3.
std::vector<double> levels(const Polylines& lines, int axis) {
  std::vector<double> values;
  for (const auto& line : lines) values.push_back(line.front()[axis]);
  std::sort(values.begin(), values.end());
  std::vector<double> merged;
  for (double v : values)
    if (merged.empty() || v - merged.back() > 1e-3) merged.push_back(v);
  return merged;
}

}  // namespace

TEST(CrossFieldTracer, FlatGridGivesStraightLinesAlongXAndYAboutTheSpacingApart) {
  const MeshTopology mesh = grid(40, 40);
  const Preview p = grid_preview(mesh);
  ASSERT_TRUE(p.ok);
  ASSERT_GE(p.first.size(), 10u);
  ASSERT_GE(p.second.size(), 10u);
  // First list along x (constant y), second along y (constant x).
  struct List {
    const Polylines& lines;
    int along, across;
  } lists[] = {{p.first, 0, 1}, {p.second, 1, 0}};
  for (const List& list : lists) {
    SCOPED_TRACE(list.along == 0 ? "first" : "second");
    for (const auto& line : list.lines) {
      ASSERT_GE(line.size(), 2u);
      for (const auto& q : line) EXPECT_NEAR(q[list.across], line.front()[list.across], 1e-4);
      double length = 0.0;
      for (size_t i = 1; i < line.size(); ++i) length += std::abs(line[i][list.along] - line[i - 1][list.along]);
      EXPECT_LE(length, 3.0 * 2.0 + 1e-4);  // at most the 1.5 x probe reach of a short edge
    }
    // Neighbouring lines lie about one spacing apart (lines stop one face
    // short of the border, so the outer rows are closer).
    std::vector<double> rows;
    for (double row : levels(list.lines, list.across))
      if (row >= 2.0 && row <= 38.0) rows.push_back(row);
    ASSERT_GE(rows.size(), 15u);
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_GT(rows[i] - rows[i - 1], 1.5) << i;
      EXPECT_LT(rows[i] - rows[i - 1], 2.5) << i;
    }
  }
  // A second run, with a second tracer, traces the same lines.
  const Preview again = grid_preview(mesh);
  EXPECT_EQ(again.first, p.first);
  EXPECT_EQ(again.second, p.second);
}

TEST(CrossFieldTracer, InterruptEndsTheGrowthWithTheLinesSoFar) {
  // Asked to stop from the start: growth still runs to its 100th iteration.
  const MeshTopology mesh = grid(40, 40);
  CrossFieldTracer tracer(mesh);
  tracer.set_cross_field(constant_field(mesh, {1, 0, 0}, {0, 1, 0}));
  Nomo::Interrupter interrupter;
  interrupter.request_interrupt();
  Polylines first, second;
  ASSERT_TRUE(tracer.compute_quad_preview(2.0, &interrupter, first, second));
  const Preview whole = grid_preview(mesh);
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(second.empty());
  EXPECT_LT(first.size() + second.size(), whole.first.size() + whole.second.size());
}

TEST(CrossFieldTracer, CowWithTheEngineFieldGivesLinesOnTheSurface) {
  auto engine = RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::KALVOR);
  std::vector<int> face_map;
  std::vector<Cross> crosses;
  std::vector<RetopologyEngineBase::Singularity> singularities;
  ASSERT_EQ(Nomo::RetopologyProxy::compute_cross_field_with_curves(*engine, Nomo::KalvorEngine::Parameters(), cow(), {},
                                                                   {}, false, false, false, {}, {}, nullptr, face_map,
                                                                   crosses, singularities)
                .code,
            0);
  CrossFieldTracer tracer(cow());
  tracer.set_singularities(singularities);
  tracer.set_cross_field(crosses);
  const double spacing = std::sqrt(cow().total_area() / 3000.0);
  for (double radius : {0.0, spacing}) {
    SCOPED_TRACE(radius);
    tracer.set_singularity_radius(radius);
    const Preview p = run(tracer, spacing);
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.first.empty());
    EXPECT_FALSE(p.second.empty());
    for (const Polylines* list : {&p.first, &p.second})
      for (const auto& line : *list) editor_test::expect_on_cow(line);
  }
}

TEST(CrossFieldTracer, NoPreviewWithoutRoomOrWithoutDirections) {
  // A strip one square wide: no seed trial can trace ten edge lengths
  // across it. An all-zero field (as the compiled-in engines give) and a
  // field on a grid of zero-area faces trace nothing either.
  MeshTopology flat = grid(12, 12);
  for (int v = 0; v < flat.num_vertices(); ++v) flat.set_vertex(v, GePoint3<float>(flat.vertex(v).x, 0.0f, 0.0f));
  struct Case {
    const char* name;
    MeshTopology mesh;
    Cross cross;
  } cases[] = {{"strip", grid(40, 1), {{1, 0, 0}, {0, 1, 0}}},
               {"zero field", grid(12, 12), {{0, 0, 0}, {0, 0, 0}}},
               {"zero-area faces", flat, {{1, 0, 0}, {0, 1, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrossFieldTracer tracer(c.mesh);
    tracer.set_cross_field(constant_field(c.mesh, c.cross.d1, c.cross.d2));
    GePoint3<float> seed;
    EXPECT_FALSE(tracer.find_seed(seed));
    Preview p;
    p.first.resize(3);
    p.second.resize(2);
    p.ok = tracer.compute_quad_preview(2.0, nullptr, p.first, p.second);
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.first.empty());
    EXPECT_TRUE(p.second.empty());
  }
}

TEST(CrossFieldTracer, TraceStopsAtItsLengthOrNextToASingularity) {
  const MeshTopology mesh = grid(10, 10);
  const int centre = 5 * 11 + 5;
  const TriangleInterpolant start = Nomo::project_to_triangle_interpolant(mesh, GePoint3<float>(5.3f, 5.2f, 0.0f));
  CrossFieldTracer tracer(mesh);
  tracer.set_cross_field(constant_field(mesh, {1, 0, 0}, {0, 1, 0}));
  tracer.set_singularities({{centre, {}, 5, 0}, {-1, {}, 3, 0}});  // the second is not in the mesh
  CrossFieldTracer::Path path;
  struct Case {
    double radius;
    int direction;
    double length;
    GePoint3<float> end;
  } cases[] = {
      {0.0, 0, 2.5, {7.8f, 5.2f, 0}},  // ends inside a face at its length
      {0.0, 2, 2.5, {2.8f, 5.2f, 0}},  // the opposite way
      {0.0, 1, 1.25, {5.3f, 6.45f, 0}},
      {0.3, 0, 2.5, {7.8f, 5.2f, 0}},  // (5, 5) stays farther than 0.3 from the line
      {0.3, 2, -1.0, {}},              // passes 0.2 from (5, 5): stops before it
      {1.0, 0, 0.0, {}},               // the start lies within the radius
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.radius << " " << c.direction);
    tracer.set_singularity_radius(c.radius);
    const double length = tracer.trace(start, c.direction, c.direction == 1 ? 1.25 : 2.5, path);
    if (c.length < 0.0) {
      EXPECT_LT(length, 0.5);
      ASSERT_FALSE(path.empty());
      EXPECT_GT(path.back().get_position(mesh).x, 5.0f + 0.3f * 0.6f);
      continue;
    }
    EXPECT_NEAR(length, c.length, 1e-9);
    if (c.length == 0.0) {
      EXPECT_TRUE(path.empty());
      continue;
    }
    ASSERT_GE(path.size(), 2u);
    const GePoint3<float> end = path.back().get_position(mesh);
    EXPECT_NEAR(end.x, c.end.x, 1e-5);
    EXPECT_NEAR(end.y, c.end.y, 1e-5);
    for (const auto& q : path) EXPECT_TRUE(q.is_triangle());
  }
}

TEST(CrossFieldTracer, EveryTraceEnds) {
  // A tube: a line around it never meets the boundary or its length.
  MeshTopology tube;
  const int around = 24;
  for (int ring = 0; ring < 3; ++ring)
    for (int i = 0; i < around; ++i) {
      const double a = 2.0 * M_PI * i / around;
      tube.add_vertex(
          GePoint3<float>(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), static_cast<float>(ring)));
    }
  std::vector<Cross> field;
  for (int ring = 0; ring < 2; ++ring)
    for (int i = 0; i < around; ++i) {
      const int a = ring * around + i, b = ring * around + (i + 1) % around, c = b + around, d = a + around;
      const int t0[3] = {a, b, c}, t1[3] = {a, c, d};
      // d1 runs around the tube, d2 along its axis.
      const double mid = 2.0 * M_PI * (i + 0.5) / around;
      for (const int* t : {t0, t1}) {
        tube.add_face(3, t);
        field.push_back({{static_cast<float>(-std::sin(mid)), static_cast<float>(std::cos(mid)), 0}, {0, 0, 1}});
      }
    }
  tube.update_vertex_neighbours();
  CrossFieldTracer tracer(tube);
  tracer.set_cross_field(field);
  CrossFieldTracer::Path path;
  const TriangleInterpolant start = Nomo::project_to_triangle_interpolant(tube, GePoint3<float>(1.0f, 0.0f, 1.5f));
  const double length = tracer.trace(start, 0, std::numeric_limits<double>::infinity(), path);
  EXPECT_TRUE(std::isfinite(length));
  EXPECT_GT(length, 2.0 * M_PI);  // went round at least once
  EXPECT_EQ(static_cast<int>(path.size()), tracer.max_trace_steps() + 1);
}

TEST(CrossFieldTracer, BadArgumentsAreRefused) {
  const MeshTopology mesh = grid(4, 4);
  CrossFieldTracer tracer(mesh);
  tracer.set_cross_field(constant_field(mesh, {1, 0, 0}, {0, 1, 0}));
  Polylines first(1), second(1);
  Capture capture;
  for (double spacing : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(tracer.compute_quad_preview(spacing, nullptr, first, second)) << spacing;
    EXPECT_TRUE(first.empty() && second.empty());
  }
  EXPECT_NE(capture.text().find("not positive and finite"), std::string::npos);
  // A field of the wrong size is an assertion and leaves the tracer without a field.
  tracer.set_cross_field(std::vector<Cross>(3));
  EXPECT_NE(capture.text().find("Assert static_cast< int >(field.size()) == _mesh.num_faces()"), std::string::npos);
  EXPECT_FALSE(tracer.compute_quad_preview(1.0, nullptr, first, second));
  EXPECT_NE(capture.text().find("0 crosses for 32 faces"), std::string::npos);
}
