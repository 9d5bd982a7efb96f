/*
 * Tests curve smoothing on a mesh: control points are sampled into a WorkingCurve, its free
 * entries are moved, and the curve is resampled at halved spacings. The SmoothCurveBunny tests
 * share one loaded mesh and two sets of control points, and check results by distance to the
 * surface, by bending energy or by exact equality between two ways of computing a curve. The plain
 * SmoothCurve tests use small flat meshes, where spacing, fixed flags and final places can be
 * worked out by hand.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../Foundation/capture.h"
#include "../Foundation/mesh_fixtures.h"
#include "MeshPathUtils/smooth_curve.h"
#include "path_test_meshes.h"

namespace {

using namespace path_test;  // grid, two_grids, TI, P3
using Nomo::MeshTopology;
using foundation_test::Capture;
using Curves = std::vector<std::vector<P3>>;

double distance(const P3& a, const P3& b) { return double((a - b).length()); }

// SetUpTestSuite runs without a fixture object, so the mesh and the curves are static. The tests
// share them, and one that changed the mesh would affect those after it.
class SmoothCurveBunny : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mesh_ = new MeshTopology(foundation_test::read_sample("bunny.obj"));
    mesh_->build_bvh(5);
    mesh_->update_face_neighbours();
    P3 lo, hi;
    mesh_->get_bounding_box(lo, hi);
    diagonal_ = distance(lo, hi);
    // A zigzag over the back and a loop around the body, given off the
    // surface; their projections are the control points.
    zigzag_ = {P3(-0.25f, 0.02f, 0.6f), P3(-0.13f, 0.18f, 0.6f), P3(-0.01f, 0.02f, 0.6f), P3(0.11f, 0.18f, 0.6f),
               P3(0.23f, 0.02f, 0.6f)};
    // Five points 72 degrees apart on a circle of radius 0.6. The start is not repeated at k = 5,
    // because a closed curve joins its last point to its first.
    for (int k = 0; k < 5; ++k) {
      const double a = 2.0 * 3.14159265358979 * k / 5;
      loop_.push_back(P3(float(0.6 * std::cos(a)), -0.05f, float(0.6 * std::sin(a))));
    }
  }
  static void TearDownTestSuite() {
    delete mesh_;
    mesh_ = nullptr;
  }

  static Curves smooth(const Curves& curves, const std::vector<bool>& closed, int sweeps, double initial,
                       double final_spacing) {
    return Nomo::smooth_curves(*mesh_, curves, closed, sweeps, 8, initial, final_spacing);
  }

  // Every point lies on the surface, and the projected control points appear
  // unchanged, in order, each once.
  static void expect_on_surface_through(const std::vector<P3>& out, const std::vector<P3>& controls) {
    for (size_t i = 0; i < out.size(); ++i) {
      int f, k;
      P3 closest;
      Nomo::GeVector3<float> normal;
      float uv[2];
      const double d = mesh_->find_closest_point(out[i], 1.0e30, f, k, closest, normal, uv);
      ASSERT_GE(d, 0.0);
      EXPECT_LE(distance(out[i], closest), 1e-5 * diagonal_) << "point " << i;
    }
    std::vector<P3> projected;
    ASSERT_TRUE(Nomo::project_curve_points(*mesh_, controls, projected));
    size_t at = 0;
    // The index at only moves forward and stays on a match, so a control point that comes too
    // early in the curve is not found and at runs to the end. The count of hits catches a control
    // point written twice, which the forward scan alone would pass.
    for (size_t c = 0; c < projected.size(); ++c) {
      int hits = 0;
      for (const P3& p : out) hits += distance(p, projected[c]) <= 1e-6 * diagonal_ ? 1 : 0;
      EXPECT_EQ(hits, 1) << "control point " << c;
      while (at < out.size() && distance(out[at], projected[c]) > 1e-6 * diagonal_) ++at;
      EXPECT_LT(at, out.size()) << "control point " << c << " out of order";
    }
  }

  static MeshTopology* mesh_;
  static double diagonal_;
  static std::vector<P3> zigzag_, loop_;
};

MeshTopology* SmoothCurveBunny::mesh_ = nullptr;
double SmoothCurveBunny::diagonal_ = 0.0;
std::vector<P3> SmoothCurveBunny::zigzag_, SmoothCurveBunny::loop_;

TEST_F(SmoothCurveBunny, SmoothsOnTheSurfaceThroughTheControlPoints) {
  const double x = 0.02;
  // From 16 * 0.02 = 0.32 the spacing halves through 0.16, 0.08 and 0.04 to 0.02, so the control
  // points have to survive four resamplings as well as the first sampling.
  const Curves out = smooth({zigzag_, loop_}, {false, true}, 2000, 16 * x, x);
  ASSERT_EQ(out.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "zigzag" : "loop");
    EXPECT_GT(out[c].size(), 20u);
    expect_on_surface_through(out[c], c == 0 ? zigzag_ : loop_);
  }
}

TEST_F(SmoothCurveBunny, BendingEnergyFallsAtEqualSpacing) {
  const double x = 0.02;
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "loop" : "zigzag");
    const std::vector<P3>& curve = closed ? loop_ : zigzag_;
    // Zero sweeps return the curve as sampled. With equal initial and final spacing there is no
    // resampling, so both runs keep the same number of points and their energies can be compared.
    const Curves sampled = smooth({curve}, {closed}, 0, x, x);
    const Curves smoothed = smooth({curve}, {closed}, 2000, x, x);
    ASSERT_EQ(sampled[0].size(), smoothed[0].size());
    const double before = Nomo::bending_energy(sampled[0], closed);
    const double after = Nomo::bending_energy(smoothed[0], closed);
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    expect_on_surface_through(smoothed[0], curve);
  }
}

// Entries three apart run in parallel; a closed curve with E = 2 (mod 3)
// puts entries 0 and E - 2 in one pass, which once raced.
TEST_F(SmoothCurveBunny, SameResultWithOneAndManyThreads) {
  const int threads_before = omp_get_max_threads();
  bool seam_case = false;
  std::string sizes;
  // Spacings fine enough for passes of several threads' worth of entries.
  for (const double x : {0.025, 0.0248, 0.0242}) {
    omp_set_num_threads(1);
    const Curves one = smooth({zigzag_, loop_}, {false, true}, 100, x, x);
    omp_set_num_threads(8);
    const Curves many = smooth({zigzag_, loop_}, {false, true}, 100, x, x);
    for (int c = 0; c < 2; ++c) {
      // The points are compared exactly, because a result that depends on thread order may differ
      // only in its last bits.
      ASSERT_EQ(one[c].size(), many[c].size()) << x;
      for (size_t i = 0; i < one[c].size(); ++i) ASSERT_EQ(one[c][i], many[c][i]) << "spacing " << x << " point " << i;
    }
    sizes += " " + std::to_string(one[1].size());
    // With 98 entries, for example, 0 and 96 are both multiples of 3 and share a pass, though only
    // 97 lies between them around the seam. From 96 entries a pass holds about 32, four for each
    // of 8 threads.
    seam_case = seam_case || (one[1].size() >= 96 && one[1].size() % 3 == 2);
  }
  omp_set_num_threads(threads_before);
  // Fails if a change to the mesh or the sampling means that no spacing reaches the seam case,
  // which would otherwise go untested unnoticed.
  EXPECT_TRUE(seam_case) << "no spacing gave a closed curve of 3k + 2 entries:" << sizes;
}

// smooth_surface_curve is sampling and optimisation at the initial spacing,
// then resampling and optimisation at halved spacings down to the final one.
TEST_F(SmoothCurveBunny, RefinementLevels) {
  const double x = 0.04;
  std::vector<P3> controls;
  ASSERT_TRUE(Nomo::project_curve_points(*mesh_, loop_, controls));
  // Here x = 0.04. Starting at 3 * x = 0.12, halving gives 0.06 and then 0.03, which is below the
  // final spacing, so the last level is x itself. An initial spacing already below x is used as it
  // is and gives a single level.
  struct Case {
    double initial;
    std::vector<double> levels;
  } cases[] = {{x, {x}}, {4 * x, {4 * x, 2 * x, x}}, {3 * x, {3 * x, 1.5 * x, x}}, {0.5 * x, {0.5 * x}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    Nomo::WorkingCurve w = Nomo::sample_curve(*mesh_, controls, true, c.levels[0]);
    Nomo::optimize_curve(*mesh_, w, true, c.levels[0] * 0.25, 8, 50);
    for (size_t l = 1; l < c.levels.size(); ++l) {
      w = Nomo::resample_curve(*mesh_, w, true, c.levels[l]);
      Nomo::optimize_curve(*mesh_, w, true, c.levels[l] * 0.25, 8, 50);
    }
    const std::vector<P3> got = Nomo::smooth_surface_curve(*mesh_, controls, true, c.initial, x, 8, 50);
    ASSERT_EQ(got.size(), w.positions.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], w.positions[i].get_position(*mesh_)) << i;
  }
}

// Sampling on a flat 4 x 4 grid of unit squares (see path_test_meshes.h).
TEST(SmoothCurve, SampleCurveSpacing) {
  const MeshTopology m = grid(4);
  const float kDiagonal = float(2.0 - 1.5 / std::sqrt(2.0));  // 1.5 down the diagonal from (2, 2)
  // Samples lie at multiples of the spacing from the start of a span, and its end point follows
  // after whatever remains: 0.8, 1.6 and 2.4 fit into 3 and leave a gap of 0.6. The triangle's
  // spans are 2, 2 and about 2.83 long, so each takes one sample at 1.5; the last leads back to
  // (0, 0), which is not listed again.
  struct Case {
    const char* name;
    std::vector<P3> controls;
    bool closed;
    double spacing;
    std::vector<P3> points;
    std::vector<bool> fixed;
  } cases[] = {
      {"open along the bottom row", {P3(0, 0, 0), P3(3, 0, 0)}, false, 0.8,
       {P3(0, 0, 0), P3(0.8f, 0, 0), P3(1.6f, 0, 0), P3(2.4f, 0, 0), P3(3, 0, 0)}, {true, false, false, false, true}},
      {"each span counts from its start", {P3(0, 0, 0), P3(1, 0, 0), P3(2, 0, 0)}, false, 0.6,
       {P3(0, 0, 0), P3(0.6f, 0, 0), P3(1, 0, 0), P3(1.6f, 0, 0), P3(2, 0, 0)}, {true, false, true, false, true}},
      {"closed triangle keeps its first point once",
       {P3(0, 0, 0), P3(2, 0, 0), P3(2, 2, 0)}, true, 1.5,
       {P3(0, 0, 0), P3(1.5f, 0, 0), P3(2, 0, 0), P3(2, 1.5f, 0), P3(2, 2, 0), P3(kDiagonal, kDiagonal, 0)},
       {true, false, true, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Nomo::WorkingCurve w = Nomo::sample_curve(m, c.controls, c.closed, c.spacing);
    ASSERT_EQ(w.positions.size(), c.points.size());
    EXPECT_EQ(w.fixed, c.fixed);
    for (size_t i = 0; i < c.points.size(); ++i)
      EXPECT_LE(distance(w.positions[i].get_position(m), c.points[i]), 1e-6) << i;
  }
}

// Resampling puts round(span / spacing) - 1 points evenly into each span
// between control points; a span shorter than 1.5 spacings gets none.
TEST(SmoothCurve, ResampleCurveSpans) {
  const MeshTopology m = grid(4);
  auto at = [&](float x, float y) { return Nomo::project_to_triangle_interpolant(m, P3(x, y, 0)); };
  // For span 1.4, round(1.4) - 1 gives 0 points; for 1.5 the half rounds up to 2 and leaves 1.
  // Likewise 2.4 and 2.6 lie on either side of a rounding step.
  struct Case {
    float span;  // the first span runs from (0, 0) to (span, 0) through (span / 2, 0)
    int inner;   // resampled points inside it at spacing 1
  } cases[] = {{1.4f, 0}, {1.5f, 1}, {2.4f, 1}, {2.6f, 2}, {3.5f, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    Nomo::WorkingCurve w;
    // The free entries only shape the path and need not come back: with span 1.4 the result is the
    // three fixed entries alone.
    w.positions = {at(0, 0), at(c.span / 2, 0), at(c.span, 0), at(c.span, 0.5f), at(c.span, 1)};
    w.fixed = {true, false, true, false, true};
    const Nomo::WorkingCurve r = Nomo::resample_curve(m, w, false, 1.0);
    ASSERT_EQ(r.positions.size(), size_t(c.inner + 3));  // 0.5 + 0.5 is one spacing: no point in the second span
    EXPECT_TRUE(r.positions[0] == w.positions[0]);
    EXPECT_TRUE(r.positions[c.inner + 1] == w.positions[2]);
    EXPECT_TRUE(r.positions[c.inner + 2] == w.positions[4]);
    for (int j = 1; j <= c.inner; ++j)
      EXPECT_LE(distance(r.positions[j].get_position(m), P3(c.span * j / (c.inner + 1), 0, 0)), 1e-6) << j;
  }
}

// An open curve's free entry between two fixed ends moves onto their line;
// an entry that no probe improves keeps its place.
TEST(SmoothCurve, OptimizeMovesOnlyFreeEntries) {
  const MeshTopology m = grid(4);
  auto at = [&](float x, float y) { return Nomo::project_to_triangle_interpolant(m, P3(x, y, 0)); };
  Nomo::WorkingCurve w;
  // The middle entry starts 0.7 off the line y = 1. It is expected halfway between the ends, not
  // just anywhere on their line.
  w.positions = {at(0.5f, 1), at(1.5f, 1.7f), at(2.5f, 1)};
  w.fixed = {true, false, true};
  Nomo::optimize_curve(m, w, false, 0.25, 8, 1000);
  EXPECT_TRUE(w.positions[0] == at(0.5f, 1));
  EXPECT_TRUE(w.positions[2] == at(2.5f, 1));
  EXPECT_LE(distance(w.positions[1].get_position(m), P3(1.5f, 1, 0)), 1e-5);

  Nomo::WorkingCurve straight;
  straight.positions = {at(0.5f, 1), at(1.5f, 1), at(2.5f, 1)};
  straight.fixed = {true, false, true};
  Nomo::optimize_curve(m, straight, false, 0.25, 8, 1000);
  EXPECT_LE(distance(straight.positions[1].get_position(m), P3(1.5f, 1, 0)), 1e-6);
}

// A control point that no edge path reaches (another component) gives its
// span no samples; the control point itself stays.
TEST(SmoothCurve, UnreachableControlPointKeepsItsPlace) {
  const MeshTopology m = two_grids();
  Capture capture;
  // The first two points lie in the left grid and the last in the right one, with a gap from x = 2
  // to x = 5. Only the first span can be sampled, so the last point but one must still be in the
  // left grid.
  const Curves out = Nomo::smooth_curves(m, {{P3(0.5f, 0.5f, 0), P3(1.5f, 1.5f, 0), P3(5.5f, 0.5f, 0)}}, {false},
                                         100, 8, 0.2, 0.2);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_GE(out[0].size(), 3u);
  EXPECT_LE(distance(out[0].back(), P3(5.5f, 0.5f, 0)), 1e-6);
  EXPECT_LE(out[0][out[0].size() - 2].x, 2.0f) << "no sample between the two grids";
}

TEST(SmoothCurve, BadInput) {
  const MeshTopology m = grid(2);
  MeshTopology no_faces;
  no_faces.add_vertex(P3(0, 0, 0));
  const MeshTopology quads = foundation_test::make_mesh({P3(0, 0, 0), P3(1, 0, 0), P3(1, 1, 0), P3(0, 1, 0)},
                                                        {{0, 1, 2, 3}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<P3> line = {P3(0.2f, 0.2f, 0), P3(1.8f, 0.2f, 0)};
  // The flag empty separates refused input from input that is reported but still gives a curve
  // through its outer points, as in the last two rows. At spacing 1e-9 the line of length 1.6
  // would need 1.6 billion samples.
  struct Case {
    const char* name;
    const MeshTopology* mesh;
    std::vector<P3> curve;
    double initial, final_spacing;
    int directions;
    bool empty;
    const char* message;
  } cases[] = {
      {"mesh without faces", &no_faces, line, 0.5, 0.5, 8, true, "find_closest_point"},
      {"face that is not a triangle", &quads, line, 0.5, 0.5, 8, true, "not a triangle"},
      {"zero spacing", &m, line, 0.0, 0.0, 8, true, "finite and positive"},
      {"NaN spacing", &m, line, 0.5, double(nan), 8, true, "finite and positive"},
      {"spacing far too small", &m, line, 1e-9, 1e-9, 8, true, "more than"},
      {"non-finite control point left out", &m, {P3(0.2f, 0.2f, 0), P3(nan, 0, 0), P3(1.8f, 0.2f, 0)}, 0.5, 0.5, 8,
       false, "not finite"},
      {"too many directions", &m, line, 0.5, 0.5, 40, false, "num_search_directions <= MAX_SEARCH_DIRECTIONS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a message from an earlier row cannot satisfy this one.
    Capture capture;
    const Curves out = Nomo::smooth_curves(*c.mesh, {c.curve}, {false}, 100, c.directions, c.initial, c.final_spacing);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].empty(), c.empty);
    for (const P3& p : out[0]) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && p.z == 0.0f);
    if (!c.empty) {
      EXPECT_LE(distance(out[0].front(), P3(0.2f, 0.2f, 0)), 1e-6);
      EXPECT_LE(distance(out[0].back(), P3(1.8f, 0.2f, 0)), 1e-6);
    }
    EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
  }
  // A missing closed bit reads as open; no curves give no result.
  Capture capture;
  EXPECT_FALSE(Nomo::smooth_curves(m, {line}, {}, 10, 8, 0.5, 0.5)[0].empty());
  EXPECT_NE(capture.text().find("no closed bit"), std::string::npos);
  EXPECT_TRUE(Nomo::smooth_curves(m, {}, {}, 10, 8, 0.5, 0.5).empty());
}

}  // namespace
