// The QuadriFlow facade end to end: phases, checkpoints, quads, errors.
#include "Retopologizer.h"
#include "qf_facade_support.h"
#include "qf_quad_checks.h"
#include "qf_test_mesh.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

using QuadriFlow::Retopologizer;
using Point3 = Retopologizer::Point3;

// Records every progress report; asks to stop at report number `stop_at`
// (counted from 0), never when negative.
class Recorder : public Retopologizer::UpdateCallback {
 public:
  explicit Recorder(int stop_at = -1) : stop_at_(stop_at) {}
  void update_progress(double fraction) override { reports.push_back(fraction); }
  bool interrupt_requested() override { return stop_at_ >= 0 && static_cast<int>(reports.size()) > stop_at_; }
  std::vector<double> reports;

 private:
  int stop_at_;
};

using qftest::set_mesh;

struct Options {
  const char* name;
  bool sharp, boundary, adaptive, mcf, sat;
};

struct SphereRun {
  std::vector<Point3> vertices;
  std::vector<int> quads;
  std::vector<Retopologizer::Singularity> singularities;
};

// The 642-vertex unit icosphere to 500 quads, with checks of the reports.
SphereRun remesh_sphere(const Options& o) {
  Retopologizer r;
  set_mesh(r, qftest::icosphere(3));
  SphereRun run;
  std::vector<Point3> prepared;
  std::vector<int> triangles;
  Recorder pre;
  EXPECT_TRUE(r.preprocess(500, o.sharp, o.boundary, o.adaptive, o.mcf, o.sat, &pre, prepared, triangles));
  EXPECT_EQ(pre.reports, std::vector<double>({0, 0.1, 0.2}));
  // Long edges are split: at least the input, whole triangles.
  EXPECT_GE(prepared.size(), 642u);
  EXPECT_EQ(triangles.size() % 3, 0u);
  EXPECT_GE(triangles.size(), 3u * 1280u);
  EXPECT_TRUE(r.optimize({}));
  EXPECT_EQ(pre.reports, std::vector<double>({0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.75, 0.9, 1}));
  EXPECT_TRUE(r.get_singularities(run.singularities));
  Recorder ext;
  EXPECT_TRUE(r.extract(&ext, run.vertices, run.quads));
  EXPECT_EQ(ext.reports, std::vector<double>({0, 1}));
  return run;
}

// Closed quads of the sphere's genus, near the sphere, with singularities
// of a sphere's field (indices summing to 8 quarter turns).
void expect_sphere_quads(const SphereRun& run) {
  const qftest::QuadStats s = qftest::check_quads(run.vertices.size(), run.quads);
  const size_t quads = run.quads.size() / 4;
  EXPECT_TRUE(s.valid);
  EXPECT_TRUE(s.manifold);
  EXPECT_EQ(s.boundary_edges, 0);
  EXPECT_EQ(s.euler, 2);
  EXPECT_GE(quads, 250u);
  EXPECT_LE(quads, 1000u);
  double worst = 0;
  for (const Point3& p : run.vertices)
    worst = std::max(worst, std::abs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0));
  EXPECT_LT(worst, 0.05);
  int total = 0;
  for (const auto& sg : run.singularities) total += sg.valence == 3 ? 1 : -1;
  EXPECT_EQ(total, 8);
}

// The default options run in SameQuadsAtOneAndFourThreads, under the same
// checks.
TEST(QuadriFlowFacade, SphereToQuadsUnderEveryOption) {
  const bool have_minisat = std::system("command -v minisat > /dev/null 2>&1") == 0;
  const Options table[] = {{"min-cost flow", false, false, false, true, false},
                           {"sharp edges", true, false, false, false, false},
                           {"boundary", false, true, false, false, false},
                           {"adaptive", false, false, true, false, false},
                           {"sat", false, false, false, false, true}};
  for (const Options& o : table) {
    if (o.sat && !have_minisat) continue;
    SCOPED_TRACE(o.name);
    expect_sphere_quads(remesh_sphere(o));
  }
}

TEST(QuadriFlowFacade, SameQuadsAtOneAndFourThreads) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const SphereRun one = remesh_sphere({"1 thread", false, false, false, false, false});
  omp_set_num_threads(4);
  const SphereRun four = remesh_sphere({"4 threads", false, false, false, false, false});
  omp_set_num_threads(saved);
  EXPECT_EQ(one.quads, four.quads);
  EXPECT_EQ(one.vertices, four.vertices);
  expect_sphere_quads(one);
}

TEST(QuadriFlowFacade, ExtractTwiceKeepsStateAndQuads) {
  // Extraction must not change the prepared state: the singularities and a
  // second extraction answer as before.
  Retopologizer r;
  set_mesh(r, qftest::icosphere(3));
  std::vector<Point3> v1, v2;
  std::vector<int> f1, f2;
  ASSERT_TRUE(r.preprocess(500, false, false, false, false, false, nullptr, v1, f1));
  ASSERT_TRUE(r.optimize({}));
  std::vector<Retopologizer::Singularity> before, after;
  r.get_singularities(before);
  ASSERT_TRUE(r.extract(nullptr, v1, f1));
  r.get_singularities(after);
  ASSERT_TRUE(r.extract(nullptr, v2, f2));
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(v1, v2);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].x, after[i].x);
    EXPECT_EQ(before[i].valence, after[i].valence);
  }
}

TEST(QuadriFlowFacade, StopRequests) {
  // Stopped at once: one report of 0, the input is kept for the next try.
  Retopologizer r;
  set_mesh(r, qftest::icosphere(2));
  std::vector<Point3> v{{1, 2, 3}};
  std::vector<int> f{7};
  Recorder stop_now(0);
  EXPECT_FALSE(r.preprocess(100, false, false, false, false, false, &stop_now, v, f));
  EXPECT_EQ(stop_now.reports, std::vector<double>({0}));
  EXPECT_FALSE(r.optimize({}));
  EXPECT_FALSE(r.extract(nullptr, v, f));

  // Stopped at extract's checkpoint 1: the caller's lists stay as they were.
  ASSERT_TRUE(r.preprocess(100, false, false, false, false, false, nullptr, v, f));
  ASSERT_TRUE(r.optimize({}));
  v = {{1, 2, 3}};
  f = {7};
  Recorder stop_at_end(1);
  EXPECT_FALSE(r.extract(&stop_at_end, v, f));
  EXPECT_EQ(stop_at_end.reports, std::vector<double>({0, 1}));
  EXPECT_EQ(v, std::vector<Point3>({{1, 2, 3}}));
  EXPECT_EQ(f, std::vector<int>({7}));

  // Stopped inside optimize at 0.6: false, extraction still refused.
  Retopologizer s;
  set_mesh(s, qftest::icosphere(2));
  Recorder stop_mid(6);
  ASSERT_TRUE(s.preprocess(100, false, false, false, false, false, &stop_mid, v, f));
  EXPECT_FALSE(s.optimize({}));
  EXPECT_EQ(stop_mid.reports.back(), 0.6);
  EXPECT_FALSE(s.extract(nullptr, v, f));
}

TEST(QuadriFlowFacade, BadInputIsAClearError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Eigen::Vector3d> vertices;
    std::vector<std::array<int, 3>> faces;
  };
  const Case cases[] = {
      {"face index outside the vertices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}},
      {"negative face index", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, -1, 2}}},
      {"NaN coordinate", {{0, 0, 0}, {1, nan, 0}, {0, 1, 0}}, {{0, 1, 2}}},
      {"infinite coordinate", {{0, 0, 0}, {1, 0, 0}, {0, HUGE_VAL, 0}}, {{0, 1, 2}}},
      {"zero extent", {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {{0, 1, 2}}},
  };
  std::vector<Point3> v;
  std::vector<int> f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Retopologizer r;
    set_mesh(r, {c.vertices, c.faces});
    EXPECT_THROW(r.preprocess(10, false, false, false, false, false, nullptr, v, f), std::runtime_error);
    EXPECT_FALSE(r.optimize({}));
    EXPECT_FALSE(r.extract(nullptr, v, f));
  }

  // Setters refuse bad counts and indices; unset vertices are an error.
  Retopologizer r;
  EXPECT_FALSE(r.set_num_vertices(0));
  EXPECT_FALSE(r.set_num_faces(-1));
  EXPECT_THROW(r.preprocess(10, false, false, false, false, false, nullptr, v, f), std::runtime_error);
  ASSERT_TRUE(r.set_num_vertices(3));
  EXPECT_FALSE(r.set_vertex(3, 0, 0, 0));
  EXPECT_FALSE(r.set_vertex(-1, 0, 0, 0));
  ASSERT_TRUE(r.set_num_faces(1));
  EXPECT_FALSE(r.set_face(1, 0, 1, 2));
  EXPECT_TRUE(r.set_face(0, 0, 1, 2));
  EXPECT_THROW(r.preprocess(10, false, false, false, false, false, nullptr, v, f), std::runtime_error);

  // A second preprocess without setting the input again.
  Retopologizer s;
  set_mesh(s, qftest::icosphere(1));
  ASSERT_TRUE(s.preprocess(50, false, false, false, false, false, nullptr, v, f));
  EXPECT_THROW(s.preprocess(50, false, false, false, false, false, nullptr, v, f), std::runtime_error);

  // Constraints naming a missing vertex or holding NaN are refused whole.
  Retopologizer t;
  set_mesh(t, qftest::icosphere(1));
  ASSERT_TRUE(t.preprocess(50, false, false, false, false, false, nullptr, v, f));
  Retopologizer::VertexConstraint good, outside, not_finite;
  good.direction[0] = 1;
  outside = good;
  outside.vertex = static_cast<int>(v.size());
  not_finite = good;
  not_finite.has_position = 1;
  not_finite.position[1] = static_cast<float>(nan);
  EXPECT_THROW(t.optimize({good, outside}), std::invalid_argument);
  EXPECT_THROW(t.optimize({good, not_finite}), std::invalid_argument);
  EXPECT_TRUE(t.optimize({good}));
}

TEST(QuadriFlowFacade, SingularitiesBeforePreprocessAreEmpty) {
  Retopologizer r;
  std::vector<Retopologizer::Singularity> s{{1, 2, 3, 5}};
  EXPECT_TRUE(r.get_singularities(s));
  EXPECT_TRUE(s.empty());
}

// Separate pieces are remeshed one by one, each with its share of the
// target by area: two icospheres side by side (radius 1, and 0.5 three
// units away) give exactly the quads each gives alone at 400 and 100 quads,
// its vertices after the other's. Before, both went through one run and
// each sphere's fields and quads turned on the other.
TEST(QuadriFlowFacade, SeparatePiecesRemeshAsTheyWouldAlone) {
  struct Result {
    std::vector<Point3> prepared, vertices;
    std::vector<int> triangles, quads;
    std::vector<Retopologizer::Singularity> singularities;
    std::vector<double> reports;
    size_t extract_reports = 0;  // the first report of extract
  };
  auto run = [](const qftest::TriMesh& mesh, int target, const std::vector<Retopologizer::VertexConstraint>& c) {
    Retopologizer r;
    set_mesh(r, mesh);
    Result out;
    Recorder progress;
    EXPECT_TRUE(r.preprocess(target, false, false, false, false, false, &progress, out.prepared, out.triangles));
    EXPECT_TRUE(r.optimize(c));
    EXPECT_TRUE(r.get_singularities(out.singularities));
    out.extract_reports = progress.reports.size();
    EXPECT_TRUE(r.extract(&progress, out.vertices, out.quads));
    out.reports = progress.reports;
    return out;
  };
  const qftest::TriMesh big = qftest::icosphere(3);
  qftest::TriMesh small = big;
  for (Eigen::Vector3d& p : small.vertices) p = 0.5 * p + Eigen::Vector3d(3, 0, 0);
  qftest::TriMesh both = big;
  const int offset = static_cast<int>(big.vertices.size());
  both.vertices.insert(both.vertices.end(), small.vertices.begin(), small.vertices.end());
  for (const auto& f : small.faces) both.faces.push_back({f[0] + offset, f[1] + offset, f[2] + offset});

  const Result a = run(big, 400, {}), b = run(small, 100, {}), ab = run(both, 500, {});
  ASSERT_FALSE(a.quads.empty());
  ASSERT_FALSE(b.quads.empty());
  auto joined = [](auto x, const auto& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
  };
  auto shifted = [](std::vector<int> x, int by) {
    for (int& i : x) i += by;
    return x;
  };
  EXPECT_EQ(ab.prepared, joined(a.prepared, b.prepared));
  EXPECT_EQ(ab.triangles, joined(a.triangles, shifted(b.triangles, static_cast<int>(a.prepared.size()))));
  EXPECT_EQ(ab.vertices, joined(a.vertices, b.vertices));
  EXPECT_EQ(ab.quads, joined(a.quads, shifted(b.quads, static_cast<int>(a.vertices.size()))));
  ASSERT_EQ(ab.singularities.size(), a.singularities.size() + b.singularities.size());
  // Progress still rises from 0 to 1 in each call.
  const auto extract_begins = ab.reports.begin() + static_cast<std::ptrdiff_t>(ab.extract_reports);
  EXPECT_TRUE(std::is_sorted(ab.reports.begin(), extract_begins)) << ::testing::PrintToString(ab.reports);
  EXPECT_TRUE(std::is_sorted(extract_begins, ab.reports.end())) << ::testing::PrintToString(ab.reports);
  EXPECT_EQ(ab.reports.front(), 0.0);
  EXPECT_EQ(extract_begins[-1], 1.0);
  EXPECT_EQ(extract_begins[0], 0.0);
  EXPECT_EQ(ab.reports.back(), 1.0);

  // Constraints name vertices of the whole prepared mesh: one on the small
  // sphere acts as it does on the small sphere alone; one past the end is
  // refused.
  Retopologizer::VertexConstraint c;
  c.vertex = 5;
  c.direction[1] = 1;
  const Result b_held = run(small, 100, {c});
  c.vertex += static_cast<int>(a.prepared.size());
  const Result ab_held = run(both, 500, {c});
  EXPECT_EQ(ab_held.vertices, joined(a.vertices, b_held.vertices));
  Retopologizer r;
  set_mesh(r, both);
  std::vector<Point3> v;
  std::vector<int> f;
  ASSERT_TRUE(r.preprocess(500, false, false, false, false, false, nullptr, v, f));
  c.vertex = static_cast<int>(v.size());
  EXPECT_THROW(r.optimize({c}), std::invalid_argument);

  // A stop while the second sphere is prepared ends preprocess with false.
  Retopologizer stopped;
  set_mesh(stopped, both);
  Recorder stop_in_second(3);
  EXPECT_FALSE(stopped.preprocess(500, false, false, false, false, false, &stop_in_second, v, f));
  EXPECT_EQ(stop_in_second.reports.size(), 4u);
  EXPECT_FALSE(stopped.optimize({}));
}

}  // namespace
