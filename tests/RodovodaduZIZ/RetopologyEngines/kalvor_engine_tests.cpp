// The Kalvor engine over the Kalvor library: call order and values passed,
// the work-mesh correspondence, moves, failures, the quad lock, progress and
// cancellation. The library's call log and hooks show what crossed the
// boundary; the cow sample keeps the real computations small.
#include <Kalvor/Kalvor.h>
#include <Kalvor/Testing.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../Foundation/capture.h"
#include "Decimation/mesh_decimation_mapping.h"
#include "Geometry/geom_utils.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "test_support.h"
#include "text_pattern.h"

using Nomo::KalvorEngine;
using Nomo::MeshTopology;
using Nomo::RetopologyEngineBase;
using Result = RetopologyEngineBase::Result;
using foundation_test::Capture;
using foundation_test::ThrowingAsserts;

namespace {

// The octahedron subdivided 1-to-4 three times onto the unit sphere (512
// triangles, no coincident vertices).
const MeshTopology& sphere() {
  // The mesh is built on the first call and shared by every later one, and callers get a const
  // reference, so no test can change it for another. Each level turns one triangle into four: 8,
  // 32, 128, then 512.
  static const MeshTopology mesh = [] {
    std::vector<Nomo::GePoint3<float>> v = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<std::array<int, 3>> f = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                         {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (int level = 0; level < 3; ++level) {
      // The map starts empty at each level because only the edges of the current triangles matter.
      // It gives the two triangles on an edge the same midpoint vertex, without which the sphere
      // would fall apart into unconnected triangles.
      std::map<std::pair<int, int>, int> mid;
      auto midpoint = [&](int a, int b) {
        // The smaller index goes first because neighbours run along their common edge in opposite
        // directions: edge 0-2 is met as (0, 2) in the first triangle and as (2, 0) in the fifth.
        auto key = std::minmax(a, b);
        auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        // The midpoint is worked out into its own variable before anything is appended, since
        // growing v may move its storage and leave references into it dangling.
        Nomo::GePoint3<float> p((v[a].x + v[b].x) / 2, (v[a].y + v[b].y) / 2, (v[a].z + v[b].z) / 2);
        const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        v.emplace_back(p.x / l, p.y / l, p.z / l);
        return mid[key] = static_cast<int>(v.size()) - 1;
      };
      std::vector<std::array<int, 3>> g;
      for (const auto& t : f) {
        const int ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
        // Three corner triangles and the middle one, each listed in the turning direction of the
        // parent, so the orientation of the octahedron carries through all levels.
        g.insert(g.end(), {{t[0], ab, ca}, {ab, t[1], bc}, {ca, bc, t[2]}, {ab, bc, ca}});
      }
      f.swap(g);
    }
    MeshTopology m;
    for (const auto& p : v) m.add_vertex(p);
    for (const auto& t : f) m.add_face(3, t.data());
    return m;
  }();
  return mesh;
}

const MeshTopology& cow() {
  static const MeshTopology mesh = [] {
    MeshTopology m;
    // The read happens once, so a missing sample file is reported in whichever test asks for the
    // cow first; later calls return the same mesh without a new check.
    EXPECT_TRUE(m.read(testsupport::data_path("cow.obj")));
    return m;
  }();
  return mesh;
}

// Hooks reset and the call log on for one test.
class KalvorEngineTest : public ::testing::Test {
 protected:
  // The hooks outlive a single engine, so they are reset both before and after each test: an
  // injected failure or a probe left behind would otherwise act on the next one.
  void SetUp() override {
    Kalvor::Testing::reset();
    Kalvor::Testing::set_call_log(true);
  }
  void TearDown() override { Kalvor::Testing::reset(); }

  static std::vector<std::string> log() { return Kalvor::Testing::call_log(); }
  static bool logged(const std::string& call) {
    const std::vector<std::string> l = log();
    return std::find(l.begin(), l.end(), call) != l.end();
  }
  // Counts the calls whatever their arguments. Searching backwards from position 0 can only match
  // at the start of the entry, so a prefix found further inside does not count.
  static int count_prefix(const std::string& prefix) {
    int n = 0;
    for (const std::string& c : log()) n += c.rfind(prefix, 0) == 0;
    return n;
  }
};

// Adds nothing to the base parameters: only its dynamic type matters, which an engine has to
// recognise as not its own. The clone keeps that type.
struct OtherParameters : RetopologyEngineBase::Parameters {
  std::unique_ptr<Parameters> clone() const override { return std::make_unique<OtherParameters>(*this); }
};

// Requests an interrupt on the first progress report after arm().
class ArmedInterrupter : public Nomo::Interrupter {
 public:
  // Until this call the reports pass through untouched, so the same interrupter can sit on the
  // engine during a cross field that has to succeed and stop only the step after it.
  void arm() { _armed = true; }
  void set_progress(double progress) override {
    Nomo::Interrupter::set_progress(progress);
    if (_armed) request_interrupt();
  }

 private:
  bool _armed = false;
};

// A coarse map with a wide tolerance: quick where only the run matters.
KalvorEngine::Parameters coarse() {
  KalvorEngine::Parameters p;
  p.use_target_face_number = true;
  // With the 50 % below, 60 faces either way are accepted, so a result between 60 and 180 will do.
  p.target_face_number = 120;
  p.use_face_number_tolerance = true;
  p.face_number_tolerance_percent = 50.0;
  return p;
}

// Every call makes a new engine with its own copy of the settings under test, so moves, curves or
// a field from one engine do not reach another. The checks are EXPECT because the fatal ASSERT
// macros cannot be used in a function that returns a value.
std::unique_ptr<RetopologyEngineBase> cow_engine() {
  std::unique_ptr<RetopologyEngineBase> engine = RetopologyEngineBase::create_retopology_engine(0);
  EXPECT_EQ(engine->get_type(), 0);
  EXPECT_EQ(engine->set_input_mesh(cow()).code, 0);
  return engine;
}

double dot(const Nomo::GeVector3<float>& a, const Nomo::GeVector3<float>& b) {
  // Each factor is widened before multiplying, so the small tolerances of the tests measure the
  // engine's vectors rather than float rounding in this sum.
  return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}

// The normal follows the corner order by the right-hand rule. A triangle without area gives back
// its zero vector instead of dividing by zero.
Nomo::GeVector3<float> face_normal(const MeshTopology& m, int f) {
  const auto& a = m.vertex(m.face(f)[0]);
  const auto& b = m.vertex(m.face(f)[1]);
  const auto& c = m.vertex(m.face(f)[2]);
  const Nomo::GeVector3<float> u(b.x - a.x, b.y - a.y, b.z - a.z), v(c.x - a.x, c.y - a.y, c.z - a.z);
  Nomo::GeVector3<float> n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
  const float l = std::sqrt(static_cast<float>(dot(n, n)));
  return l > 0 ? Nomo::GeVector3<float>(n.x / l, n.y / l, n.z / l) : n;
}

// Bounds the face count, then checks the shape of each quad and its distance from the cow. It fits
// only results computed from cow(). A failed ASSERT leaves just this helper, and the calling test
// goes on.
void expect_quad_mesh(const MeshTopology& quads, int low, int high) {
  EXPECT_GE(quads.num_faces(), low);
  EXPECT_LE(quads.num_faces(), high);
  EXPECT_TRUE(quads.vertex_neighbours_up_to_date());
  for (int f = 0; f < quads.num_faces(); ++f) {
    ASSERT_EQ(quads.face_size(f), 4);
    // A set drops repeated indices, so a quad that has collapsed to a triangle, such as 4, 7, 7,
    // 9, leaves three entries and fails.
    std::set<int> corners(quads.face(f).begin(), quads.face(f).end());
    EXPECT_EQ(corners.size(), 4u) << f;
  }
  // Every quad vertex lies near the cow's surface (within 5 % of its size).
  MeshTopology input = cow();
  // The search tree is built on a copy, because the shared cow is const and has to stay as it was
  // read.
  input.build_bvh(8);
  Nomo::GePoint3<float> lo, hi;
  Nomo::GeomUtils::bounding_box(input.num_vertices(), &input.vertex(0), lo, hi);
  const double size = std::sqrt(Nomo::GeomUtils::point_box_distance2(lo, hi, hi));
  for (int v = 0; v < quads.num_vertices(); v += 7) {
    int face, sub;
    Nomo::GePoint3<float> closest;
    Nomo::GeVector3<float> normal;
    float uv[2];
    EXPECT_LT(input.find_closest_point(quads.vertex(v), 0.0, face, sub, closest, normal, uv), 0.05 * size) << v;
  }
}

}  // namespace

TEST_F(KalvorEngineTest, CowCrossFieldIsOneUnitOrthogonalCrossPerFaceInItsPlane) {
  auto engine = cow_engine();
  Capture capture;
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  EXPECT_TRUE(engine->cross_field_computed());
  // Whole seconds of wall time: the figure depends on the machine's load.
  EXPECT_TRUE(testsupport::pattern_search(capture.text(), "Done in [0-9]+s\\.\n")) << capture.text();
  // Default parameters: the curvature set-up with the regularity, then the field with 0.
  EXPECT_TRUE(logged("DirectionField::Curvature::Setup::set_regularity(0.5)"));
  // The log is matched on the full text including the argument, so a change in how the engine
  // passes the value, not just a missing call, makes this fail.
  EXPECT_TRUE(logged("Basic::cross_field_compute(0)"));
  EXPECT_FALSE(logged("Basic::direction_field_curvature_estimate(0.0001)"));

  std::vector<RetopologyEngineBase::Cross> crosses;
  ASSERT_EQ(engine->get_cross_field(crosses).code, 0);
  // One cross per input triangle, in face order. The loop below relies on that order when it
  // compares cross f with the normal of face f.
  ASSERT_EQ(crosses.size(), 5804u);
  for (int f = 0; f < 5804; ++f) {
    const auto& x = crosses[static_cast<size_t>(f)];
    const auto n = face_normal(cow(), f);
    EXPECT_NEAR(dot(x.d1, x.d1), 1.0, 1e-4) << f;
    EXPECT_NEAR(dot(x.d2, x.d2), 1.0, 1e-4) << f;
    EXPECT_NEAR(dot(x.d1, x.d2), 0.0, 1e-4) << f;
    EXPECT_NEAR(dot(x.d1, n), 0.0, 1e-3) << f;
    EXPECT_NEAR(dot(x.d2, n), 0.0, 1e-3) << f;
  }

  std::vector<RetopologyEngineBase::Singularity> singularities;
  ASSERT_EQ(engine->get_singularities(singularities).code, 0);
  ASSERT_FALSE(singularities.empty());
  std::set<int> seen;
  int index_sum = 0, num_usual = 0;
  for (const auto& s : singularities) {
    ASSERT_GE(s.vertex, 0);
    ASSERT_LT(s.vertex, cow().num_vertices());
    // The insertion reports false for an index already present, so a vertex listed twice as a
    // singularity fails here.
    EXPECT_TRUE(seen.insert(s.vertex).second);
    EXPECT_EQ(s.position, cow().vertex(s.vertex));
    // Four quads around a vertex is the regular case, so a vertex of valence 4 has no place in the
    // list.
    EXPECT_NE(s.valence, 4);
    EXPECT_GE(s.valence, 0);
    num_usual += s.valence == 3 || s.valence == 5;
    // Valence 3 adds 1 and valence 5 takes 1 away. Eleven vertices of valence 3 and three of
    // valence 5, for instance, give 11 - 3 = 8.
    index_sum += 4 - s.valence;
  }
  // Most are the usual ones; a few sharp tips of the cow gather more turns.
  EXPECT_GE(num_usual, 8 * static_cast<int>(singularities.size()) / 10) << singularities.size();
  // The cow is closed, of genus 0: the indices (in quarter turns) add up to 4 x 2.
  EXPECT_EQ(index_sum, 8);
}

TEST_F(KalvorEngineTest, TargetFaceNumberWithRefinementGivesAboutThatManyQuadsNearTheInput) {
  auto engine = cow_engine();
  KalvorEngine::Parameters p;
  p.use_target_face_number = true;
  p.target_face_number = 1000;
  p.subdivision_factor = 2;
  p.use_face_number_tolerance = true;
  p.face_number_tolerance_percent = 10.0;
  MeshTopology quads;
  Capture capture;
  // compute_quads computes the missing field first.
  ASSERT_EQ(engine->compute_quads(p, {}, quads).code, 0);
  // Refinement level 2 splits each exported face into 2 x 2, so the map is asked for 1000 / 4 =
  // 250 faces. The 10 % is taken of that reduced number, which gives 25.
  for (const char* call : {"Map::Compute::set_target_face_number(250)",
                           "Map::Compute::set_target_face_number_tolerance(25)",
                           "Export::QuadMesh::set_refinement_level(2)"})
    EXPECT_TRUE(logged(call)) << call;
  // The map may deliver 225 to 275 faces, hence 900 to 1100 quads after refinement; the bounds
  // leave some room beyond that.
  expect_quad_mesh(quads, 800, 1200);
  // No cut edges were scripted for this run, so there is nothing to join into chains.
  EXPECT_TRUE(engine->symmetry_cut_chains().empty());
}

// What the quad map receives, read from the call log; the map itself is
// stopped by an injected failure so that only the settings are compared.
TEST_F(KalvorEngineTest, MapSettingsFollowTheParameters) {
  // One row of the table: set changes a fresh set of default parameters, the calls in expected
  // have to show up in the log and those in absent must not.
  struct Case {
    const char* name;
    std::function<void(KalvorEngine::Parameters&)> set;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  };
  const std::string M = "Map::Compute::";
  const std::vector<Case> cases = {
      {"defaults", [](KalvorEngine::Parameters& p) { p.subdivision_factor = 3; },
       {M + "set_adaptivity(1)", M + "set_anisotropy(0.75)", M + "set_target_edge_deviation(0.3)",
        M + "set_target_face_number(0)", M + "set_target_face_number_tolerance(-1)"},
       {}},
      {"target 4 at 10 %",
       [](KalvorEngine::Parameters& p) {
         // The tolerance percentage stays at its default, 10. A tenth of four faces is 0.4, yet
         // the library has to receive 1 and not 0.
         p.use_target_face_number = true;
         p.target_face_number = 4;
         p.use_face_number_tolerance = true;
       },
       {M + "set_target_face_number(4)", M + "set_target_face_number_tolerance(1)"},
       {}},
      {"three faces at subdivision 2",
       [](KalvorEngine::Parameters& p) {
         // Three faces shared among 2 x 2 parts leave 0 in whole numbers. The target of 0 is the
         // same as in the defaults row, but here the tolerance of -1 must not be sent with it.
         p.use_target_face_number = true;
         p.target_face_number = 3;
         p.subdivision_factor = 2;
       },
       {M + "set_target_face_number(0)"},
       {M + "set_target_face_number_tolerance(-1)"}},
      {"edge length 1.5",
       [](KalvorEngine::Parameters& p) {
         // The length of 1.5 has to arrive as 0.999: the engine limits the value before the call.
         // Choosing a length also means that no edge deviation is sent.
         p.target_edge_mode = 1;
         p.target_edge_length = 1.5;
       },
       {M + "set_target_edge_length(0.999)"},
       {M + "set_target_edge_deviation(0.3)"}},
      {"edge number 4", [](KalvorEngine::Parameters& p) { p.target_edge_mode = 2; },
       {M + "set_target_edge_number(4)"},
       {}},
      {"no edge mode", [](KalvorEngine::Parameters& p) { p.target_edge_mode = 3; },
       {},
       {M + "set_target_edge_deviation(0.3)", M + "set_target_edge_length(0.7071)",
        M + "set_target_edge_number(4)"}},
  };
  // All rows share one engine whose cross field is ready beforehand, so each compute_quads goes
  // straight to the map and the field is not computed again for every row.
  auto engine = cow_engine();
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  // The failure stays in force for all rows until the fixture resets the hooks.
  Kalvor::Testing::inject_failure("Map::Compute::commit", "stopped");
  for (const Case& c : cases) {
    // Without this, a call logged by an earlier row could satisfy an expectation of this one or
    // break one of its absences.
    Kalvor::Testing::clear_call_log();
    KalvorEngine::Parameters p;
    c.set(p);
    MeshTopology quads;
    Capture capture;
    // Getting the injected message back shows that the run reached the commit, so the settings in
    // the log are complete.
    EXPECT_EQ(engine->compute_quads(p, {}, quads).message, "stopped") << c.name;
    for (const std::string& call : c.expected) EXPECT_TRUE(logged(call)) << c.name << ": " << call;
    for (const std::string& call : c.absent) EXPECT_FALSE(logged(call)) << c.name << ": " << call;
    // After a failed map the engine must not go on to export quads from it.
    EXPECT_FALSE(logged("Export::QuadMesh::extract")) << c.name;
  }
}

TEST_F(KalvorEngineTest, DefaultsExportAtLevelOneAndScriptedCutsBecomeChains) {
  // In the first list each edge starts where the last one ended, giving the single closed chain 1,
  // 2, 3, 1. In the second, edge (3, 2) starts at 3 although the one before ended at 2, so a new
  // chain begins; edges are not turned round to fit. Two lists thus give three chains.
  Kalvor::Testing::set_symmetry_cut_edges({{{1, 2}, {2, 3}, {3, 1}}, {{1, 2}, {3, 2}}});
  auto engine = cow_engine();
  KalvorEngine::Parameters p;
  p.subdivision_factor = 3;  // not used without a target face number
  MeshTopology quads;
  Capture capture;
  ASSERT_EQ(engine->compute_quads(p, {}, quads).code, 0);
  EXPECT_TRUE(logged("Export::QuadMesh::set_refinement_level(1)"));
  // Without a target the number of quads is left to the library, so the bounds only rule out an
  // empty or runaway result.
  expect_quad_mesh(quads, 50, 20000);
  const std::vector<std::vector<int>> expected = {{1, 2, 3, 1}, {1, 2}, {3, 2}};
  EXPECT_EQ(engine->symmetry_cut_chains(), expected);
}

TEST_F(KalvorEngineTest, CurvesBecomeEdgesAndAFailingEdgeEndsTheBatch) {
  auto engine = cow_engine();
  // Drops the calls made while the mesh was set, so that the whole log can be compared below.
  Kalvor::Testing::clear_call_log();
  // A curve of n vertices gives n - 1 edges: the first one gives 5-9 and 9-12, the second, a
  // single vertex, gives none and is no error. All curves go into one batch with one prepare and
  // one commit.
  ASSERT_EQ(engine->set_curves({{5, 9, 12}, {5}}).code, 0);
  const std::vector<std::string> expected = {"Curve::Add::Batch::prepare", "Curve::Add::Batch::edge(5, 9)",
                                             "Curve::Add::Batch::edge(9, 12)", "Curve::Add::Batch::commit"};
  EXPECT_EQ(log(), expected);

  Kalvor::Testing::clear_call_log();
  Kalvor::Testing::inject_failure("Symmetry::Add::Cut::edge", "no such edge");
  Capture capture;
  const Result r = engine->set_symmetry_curves({{1, 2, 3}});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.detail, 0);
  EXPECT_EQ(r.message, "no such edge");
  // The whole output is compared, not searched, so reporting the same failure twice would show up
  // here.
  EXPECT_EQ(capture.text(), "Kalvor failure:\n     no such edge\n");
  EXPECT_FALSE(logged("Symmetry::Add::Cut::commit"));
  // The curve 1, 2, 3 has two edges. The first is logged and fails, the second is never tried, and
  // without a commit the batch has no effect.
  EXPECT_EQ(count_prefix("Symmetry::Add::Cut::edge("), 1);
}

TEST_F(KalvorEngineTest, ParametersOfAnotherEngineGiveTheWrongTypeMessages) {
  auto engine = cow_engine();
  OtherParameters other;
  MeshTopology quads;
  Nomo::MeshDecimationMapping mapping;
  // One text serves both compute calls, so the cross field also answers with the name of
  // compute_quads. The conversion has a message of its own.
  const std::string quads_text = "KalvorEngine::compute_quads() called with parameters of wrong type";
  const Result c = engine->compute_cross_field(other);
  const Result q = engine->compute_quads(other, {}, quads);
  const Result p = engine->convert_parameters_to_proxy(mapping, cow(), other);
  for (const Result* r : {&c, &q, &p}) {
    EXPECT_EQ(r->code, 3);
    EXPECT_EQ(r->detail, 0);
  }
  EXPECT_EQ(c.message, quads_text);
  EXPECT_EQ(q.message, quads_text);
  EXPECT_EQ(p.message, "KalvorEngine::engine_convert_parameters_to_proxy() called with parameters of wrong type");
  // The type is checked before any work, so parameters of another engine do not start a field.
  EXPECT_FALSE(logged("Basic::cross_field_compute(0)"));
}

TEST_F(KalvorEngineTest, InjectedMapFailureIsReportedAndFreesTheQuadLock) {
  auto engine = cow_engine();
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  Kalvor::Testing::inject_failure("Map::Compute::commit", "boom");
  MeshTopology quads;
  {
    // The capture has its own scope so that the searches below see the output of this failing run
    // alone.
    Capture capture;
    const Result r = engine->compute_quads(KalvorEngine::Parameters(), {}, quads);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.detail, 0);
    EXPECT_EQ(r.message, "boom");
    EXPECT_NE(capture.text().find("Kalvor failure:\n     boom\n"), std::string::npos);
    EXPECT_NE(capture.text().find("Done in "), std::string::npos);
    // The caller's mesh is left without faces when the map fails, since nothing has been exported.
    EXPECT_EQ(quads.num_faces(), 0);
    // The engine installs its report for the length of a computation. After a failure the slot has
    // to be empty again, or the library would call into a report that no longer exists.
    EXPECT_EQ(Kalvor::Progress::report(), nullptr);
  }
  // A throwing assertion inside the locked part (face scales that do not
  // match the faces) also leaves the lock and the report slot free.
  {
    // While this object lives, a failed assertion throws an int instead of taking its usual
    // course, which is what EXPECT_THROW looks for.
    ThrowingAsserts throwing;
    Capture capture;
    KalvorEngine::Parameters p;
    // With no index list there has to be one pair per face. Three pairs against 5804 faces trip
    // the assertion, and the exception then unwinds through the code that holds the lock.
    p.face_edge_length_scales.assign(3, {1.0f, 1.0f});
    EXPECT_THROW(engine->compute_quads(p, {}, quads), int);
    EXPECT_NE(capture.text().find("Assert num_faces == size(face_scale_factors)"), std::string::npos);
    EXPECT_EQ(Kalvor::Progress::report(), nullptr);
  }
  // From here on the commit runs for real again, as the success expected below requires.
  Kalvor::Testing::inject_failure("Map::Compute::commit", "");
  // A different engine is used because the quad lock is shared between engines: had either failure
  // above kept it, this run could not finish.
  auto other = cow_engine();
  Capture capture;
  EXPECT_EQ(other->compute_quads(coarse(), {}, quads).code, 0);
  EXPECT_GT(quads.num_faces(), 0);
}

TEST_F(KalvorEngineTest, InterruptDuringTheQuadMapFailsWithTheLibraryOutcome) {
  // Each run has a new engine and interrupter and returns how many steps the map commit logged.
  // The colon in the prefix picks the entries of the single steps and leaves out the entry of the
  // call itself.
  auto run = [&](bool interrupt, Result& result) {
    auto engine = cow_engine();
    ArmedInterrupter interrupter;
    engine->set_interrupter(&interrupter);
    EXPECT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
    // Armed only after the cross field has succeeded, so the interrupt lands in the quad map and
    // not in the step before.
    if (interrupt) interrupter.arm();
    Kalvor::Testing::clear_call_log();
    MeshTopology quads;
    result = engine->compute_quads(coarse(), {}, quads);
    return count_prefix("Map::Compute::commit:");
  };
  Capture capture;
  Result full, stopped;
  // The undisturbed run gives the number of steps to compare with. The run after the interrupt has
  // to repeat it exactly, which holds because equal input and parameters take equal steps.
  const int full_steps = run(false, full);
  EXPECT_EQ(full.code, 0);
  EXPECT_EQ(capture.text().find("Aborting retopology"), std::string::npos);
  const int stopped_steps = run(true, stopped);
  EXPECT_EQ(stopped.code, 3);
  EXPECT_EQ(stopped.message, "quad map aborted");
  EXPECT_NE(capture.text().find("Aborting retopology\n"), std::string::npos);
  EXPECT_LT(stopped_steps, full_steps);
  // The lock is free: a run without an interrupt follows.
  EXPECT_EQ(run(false, full), full_steps);
}

TEST_F(KalvorEngineTest, SplitWorkMeshAveragesCrossesAndMapsSingularitiesAndMoves) {
  // Has to come before the engine is made, because the triangles are split when the mesh is
  // imported. The work mesh then differs from the input and the engine has to translate between
  // the two.
  Kalvor::Testing::set_split_triangles(true);
  auto engine = cow_engine();
  Capture capture;
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);

  // The same work mesh straight through the library, for its own crosses.
  const MeshTopology& m = cow();
  std::vector<float> positions;
  std::vector<int> indices;
  for (int v = 0; v < m.num_vertices(); ++v) positions.insert(positions.end(), {m.vertex(v).x, m.vertex(v).y, m.vertex(v).z});
  for (int f = 0; f < m.num_faces(); ++f) indices.insert(indices.end(), m.face(f).begin(), m.face(f).end());
  Kalvor::Import::TriangleMesh import;
  // The positions are packed as three floats per vertex, hence 12 bytes from one to the next. The
  // extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ASSERT_TRUE((import.setup<float, int>(m.num_vertices(), 12, positions.data(), m.num_faces(), indices.data()).ok()));
  Kalvor::Basic basic;
  // The work mesh is handed from the import to basic, which holds it from here on.
  basic.work_mesh().reset(import.release());
  // Confirms that the split took place, 3 x 5804 = 17412 triangles; the index arithmetic further
  // down depends on it.
  ASSERT_EQ(basic.work_mesh().get()->triangle_number(), 3 * m.num_faces());
  // The estimate has to come before the field. With default parameters the engine goes through the
  // curvature set-up instead, and the two ways are expected to agree within the tolerance used
  // below.
  ASSERT_TRUE(basic.direction_field_curvature_estimate(0.0001).ok());
  ASSERT_TRUE(basic.cross_field_compute(0.0).ok());
  Kalvor::ArrayT<Kalvor::Cross> work;
  ASSERT_TRUE(Kalvor::CrossField::Query(basic.work_mesh().get()).all(work).ok());
  Kalvor::ArrayT<Kalvor::Singularity::Info> work_singularities;
  ASSERT_TRUE(Kalvor::Singularity::Query(basic.work_mesh().get()).all(work_singularities).ok());

  std::vector<RetopologyEngineBase::Cross> crosses;
  ASSERT_EQ(engine->get_cross_field(crosses).code, 0);
  ASSERT_EQ(crosses.size(), static_cast<size_t>(m.num_faces()));
  // Triangle f becomes work triangles 3f, 3f+1, 3f+2 of equal area.
  for (size_t f = 0; f < crosses.size(); f += 13)
    for (int k = 0; k < 3; ++k) {
      // Input face 13 is compared with work triangles 39, 40 and 41. Equal areas make the
      // area-weighted mean a plain one, and it is compared as it is, without scaling back to unit
      // length.
      const double d1 = (work[3 * f].d1[k] + work[3 * f + 1].d1[k] + work[3 * f + 2].d1[k]) / 3.0;
      const double d2 = (work[3 * f].d2[k] + work[3 * f + 1].d2[k] + work[3 * f + 2].d2[k]) / 3.0;
      EXPECT_NEAR(crosses[f].d1[k], d1, 1e-3) << f;
      EXPECT_NEAR(crosses[f].d2[k], d2, 1e-3) << f;
    }

  // Singularities at the added centroids are dropped, the others kept.
  std::vector<RetopologyEngineBase::Singularity> singularities;
  ASSERT_EQ(engine->get_singularities(singularities).code, 0);
  std::set<int> expected_vertices, got_vertices;
  // The added centroids are numbered after the input vertices, so an index below the input's
  // vertex count marks a singularity that has a counterpart in the input.
  for (size_t i = 0; i < work_singularities.size(); ++i)
    if (work_singularities[i].vertex < m.num_vertices()) expected_vertices.insert(work_singularities[i].vertex);
  for (const auto& s : singularities) {
    got_vertices.insert(s.vertex);
    EXPECT_EQ(s.position, m.vertex(s.vertex));
  }
  EXPECT_EQ(got_vertices, expected_vertices);
  // The moves below take the two lowest of these vertices as their sources, so fewer than two
  // would leave nothing to move.
  ASSERT_GE(expected_vertices.size(), 2u);

  // Moves: from -1 (skipped, entry unwritten), a regular move, and a move
  // to a refused destination as the last one.
  const int s0 = *expected_vertices.begin(), s1 = *std::next(expected_vertices.begin());
  // Finds the lowest vertex that carries no singularity, to serve as a regular destination.
  const int free_vertex = [&] {
    for (int v = 0;; ++v)
      if (!expected_vertices.count(v)) return v;
  }();
  // The refused destination must differ from the free one. With singularities at 0, 1 and 3, the
  // free vertex is 2; 3 is taken, so 4 becomes the refused one.
  const int refused = free_vertex + 1 + (expected_vertices.count(free_vertex + 1) ? 1 : 0);
  Kalvor::Testing::set_refused_destinations({refused});
  // The two lists are read in pairs, source and destination at the same position. Nothing moves
  // yet: the moves are carried out by the next compute_cross_field, which writes one result per
  // pair in the same order.
  ASSERT_EQ(engine->set_singularity_moves({-1, s0, s1}, {s0, free_vertex, refused}).code, 0);
  // A refused move is printed and marked in its result, but it does not make the whole computation
  // fail, so the code stays 0.
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  const auto& results = engine->singularity_move_results();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0].moved);
  EXPECT_EQ(results[0].valence, 0);
  EXPECT_TRUE(results[1].moved);
  // The destination was regular, so the singularity arrives there with its valence unchanged.
  EXPECT_TRUE(results[1].valence == 3 || results[1].valence == 5);
  EXPECT_FALSE(results[2].moved);
  EXPECT_NE(capture.text().find("Kalvor failure:\n     singularity cannot move to vertex"), std::string::npos);
  ASSERT_EQ(engine->get_singularities(singularities).code, 0);
  bool at_destination = false;
  for (const auto& s : singularities) at_destination |= s.vertex == free_vertex;
  EXPECT_TRUE(at_destination);
}

TEST_F(KalvorEngineTest, TwoSingularitiesOfOppositeValenceCancel) {
  auto engine = cow_engine();
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  std::vector<RetopologyEngineBase::Singularity> singularities;
  ASSERT_EQ(engine->get_singularities(singularities).code, 0);
  int three = -1, five = -1;
  for (const auto& s : singularities) (s.valence == 3 ? three : five) = s.vertex;
  ASSERT_GE(three, 0);
  ASSERT_GE(five, 0);
  // Moves one singularity onto another instead of onto a regular vertex.
  ASSERT_EQ(engine->set_singularity_moves({three}, {five}).code, 0);
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  ASSERT_EQ(engine->singularity_move_results().size(), 1u);
  EXPECT_TRUE(engine->singularity_move_results()[0].moved);
  // Indices add up when singularities meet: +1 from valence 3 and -1 from valence 5 make 0, which
  // is the regular valence 4.
  EXPECT_EQ(engine->singularity_move_results()[0].valence, 4);
  std::vector<RetopologyEngineBase::Singularity> after;
  ASSERT_EQ(engine->get_singularities(after).code, 0);
  // The source has become regular and so has the destination, so the list is two entries shorter.
  EXPECT_EQ(after.size() + 2, singularities.size());
}

TEST_F(KalvorEngineTest, ProgressLinesAndTheJournalPath) {
  auto engine = cow_engine();
  Nomo::Interrupter interrupter;
  engine->set_interrupter(&interrupter);
  // At each step the probe hands the installed report a quarter done.
  Kalvor::Testing::set_step_probe([] {
    Kalvor::Progress::Info info;
    info.stages_total = 2;
    info.stages_done = 1;
    info.fraction = 0.25;
    info.node_name = "probe";
    // The probe uses the report without a null check, so it relies on the engine having one
    // installed at every step.
    Kalvor::Progress::report()->report(info);
  });
  Capture capture;
  ASSERT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  EXPECT_TRUE(testsupport::pattern_search(
      capture.text(), "25\\.00%, \\[Stages done/all: 1/2\\. Elapsed time: [0-9]+s, remaining: [0-9]+s\\. Node: probe\\]\n"))
      << capture.text();
  EXPECT_EQ(Kalvor::Progress::report(), nullptr);

  // A second later the same quarter leaves three times the elapsed time.
  bool first = true;
  // Only the first step sleeps and reports; sleeping at each step would add a second for every one
  // of them. The pause is just over a second so that the elapsed time, in whole seconds, cannot
  // show 0.
  Kalvor::Testing::set_step_probe([&first] {
    if (!first) return;
    first = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    Kalvor::Progress::Info info;
    info.stages_total = 2;
    // The number of finished stages is left at its default, which is the 0 in the expected 0/2.
    info.fraction = 0.25;
    info.node_name = "later";
    Kalvor::Progress::report()->report(info);
  });
  // Clears the lines of the first part, which also contain a quarter done.
  capture.clear();
  // This engine has no interrupter, and the probe still needs a report: it has to be installed
  // either way.
  auto again = cow_engine();
  ASSERT_EQ(again->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  // At least a second has passed; three quarters remain, so at least about
  // three times that (whole seconds of wall time, so the load may add more).
  std::vector<std::string> m;
  const std::string text = capture.text();
  ASSERT_TRUE(testsupport::pattern_search(
      text, "25\\.00%, \\[Stages done/all: 0/2\\. Elapsed time: ([0-9]+)s, remaining: ([0-9]+)s\\. Node: later\\]\n", &m))
      << text;
  // The vector holds the bracketed groups only, so the elapsed time is at position 0, not the
  // whole match.
  const int elapsed = std::stoi(m[0]), remaining = std::stoi(m[1]);
  EXPECT_GE(elapsed, 1);
  // The elapsed time is cut to whole seconds while the remaining time comes from the finer value.
  // A shown 1 stands for 1 up to just under 2 seconds, so three times that lies between 3 and 6;
  // the lower bound allows one second less for rounding.
  EXPECT_GE(remaining, 3 * elapsed - 1);
  EXPECT_LE(remaining, 3 * elapsed + 3);
  EXPECT_TRUE(testsupport::pattern_search(text, "Done in [1-9][0-9]*s\\.\n")) << text;
  // The probe refers to the local variable first, so it is taken off before that goes out of
  // scope; the fixture's reset would come too late.
  Kalvor::Testing::set_step_probe(nullptr);

  // The journal path: switched off around the change only while it is on.
  const std::string folder = testing::TempDir() + "kalvor-journal-test-" + std::to_string(::getpid());
  // The process id in the name keeps test processes running side by side apart, and the removal
  // clears what an earlier process with the same id may have left.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  Kalvor::Journal::Config::set_on(false);
  Kalvor::Testing::clear_call_log();
  Nomo::set_kalvor_journal_base_path(folder);
  // With the journal off, setting the path has to be the only call; switching it off and on as
  // well would leave it on by mistake.
  EXPECT_EQ(log(), std::vector<std::string>{"Journal::Config::set_base_path(" + folder + ")"});
  Kalvor::Journal::Config::set_on(true);
  Kalvor::Testing::clear_call_log();
  Nomo::set_kalvor_journal_base_path(folder);
  const std::vector<std::string> switched = {"Journal::Config::set_on(false)",
                                             "Journal::Config::set_base_path(" + folder + ")",
                                             "Journal::Config::set_on(true)"};
  EXPECT_EQ(log(), switched);
  // With the journal on, a cross field writes one file under the folder.
  auto count_files = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      n += e.path().filename().string().rfind("kalvor-journal-", 0) == 0;
    return n;
  };
  // Counted before the engine is made, so that the import of the mesh is covered too: import and
  // field together may add only one file.
  const int before = count_files();
  auto second = cow_engine();
  ASSERT_EQ(second->compute_cross_field(KalvorEngine::Parameters()).code, 0);
  // The journal is switched off before the folder is read and removed, and so that nothing after
  // this test writes to it.
  Kalvor::Journal::Config::set_on(false);
  EXPECT_EQ(count_files(), before + 1);
  std::filesystem::remove_all(folder);
}

TEST_F(KalvorEngineTest, ElementsComputedAtOnceKeepTheirOwnReportAndInterrupt) {
  // Every step of every computation must find its own thread's report
  // installed, whatever the other element does meanwhile.
  std::atomic<int> steps{0}, missing{0};
  // The probe runs on the threads of both elements, which is why its two counters are atomic.
  Kalvor::Testing::set_step_probe([&] {
    ++steps;
    if (Kalvor::Progress::report() == nullptr) ++missing;
  });
  auto a = cow_engine();
  auto b = cow_engine();
  Nomo::Interrupter ia, ib;
  ib.request_interrupt();  // Esc on element b only
  a->set_interrupter(&ia);
  b->set_interrupter(&ib);
  Capture capture;
  // Each thread writes only its own result, and both are read after the joins, so they need no
  // lock.
  Result ra, rb;
  std::thread ta([&] { ra = a->compute_cross_field(KalvorEngine::Parameters()); });
  std::thread tb([&] { rb = b->compute_cross_field(KalvorEngine::Parameters()); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra.code, 0);
  EXPECT_TRUE(a->cross_field_computed());
  EXPECT_EQ(rb.code, 3);
  EXPECT_EQ(rb.message, "cross field computation aborted");
  EXPECT_FALSE(b->cross_field_computed());

  // Two quad computations at once: the quad lock takes them one after the other.
  Nomo::Interrupter ib_again;
  // The first interrupter still holds its request and would stop this run as well, so the element
  // gets a new one. Its field is missing after the abort, and compute_quads makes up for that
  // first.
  b->set_interrupter(&ib_again);
  MeshTopology qa, qb;
  std::thread qta([&] { ra = a->compute_quads(coarse(), {}, qa); });
  std::thread qtb([&] { rb = b->compute_quads(coarse(), {}, qb); });
  qta.join();
  qtb.join();
  EXPECT_EQ(ra.code, 0);
  EXPECT_EQ(rb.code, 0);
  // The mesh and the parameters are the same, so any difference would mean that the two runs had
  // disturbed each other.
  EXPECT_EQ(qa.num_faces(), qb.num_faces());
  // Makes sure the probe really ran: without any steps, the check that no report was missing would
  // pass for nothing.
  EXPECT_GT(steps.load(), 6);
  EXPECT_EQ(missing.load(), 0);
}

TEST_F(KalvorEngineTest, PerFaceScalesFollowTheIndexListAndTheWorkTriangles) {
  // Two scale pairs spread over the faces by the per-face index list; the
  // map stops at its commit, after the scales are handed over: one call per
  // work triangle (the input faces, or three per face when split).
  KalvorEngine::Parameters p;
  p.face_edge_length_scales = {{1.0f, 2.0f}, {3.0f, 4.0f}};
  for (bool split : {false, true}) {
    // Set before the mesh goes into the engine, because the import does the splitting.
    Kalvor::Testing::set_split_triangles(split);
    const MeshTopology& mesh = split ? sphere() : cow();
    // Faces take the two pairs in turn, 0, 1, 0, 1, so the list has one entry per face while the
    // scales have only two.
    std::vector<int> face_index(static_cast<size_t>(mesh.num_faces()));
    for (size_t f = 0; f < face_index.size(); ++f) face_index[f] = static_cast<int>(f % 2);
    auto engine = RetopologyEngineBase::create_retopology_engine(0);
    ASSERT_EQ(engine->set_input_mesh(mesh).code, 0);
    Capture capture;
    ASSERT_EQ(engine->compute_cross_field(p).code, 0);
    // Injected only once the cross field is done, and lifted at the end of the pass so that the
    // second pass starts clean.
    Kalvor::Testing::inject_failure("Map::Compute::commit", "stopped");
    Kalvor::Testing::clear_call_log();
    MeshTopology quads;
    EXPECT_EQ(engine->compute_quads(p, face_index, quads).message, "stopped") << split;
    // The cow gives 5804 calls, one per face; the split sphere gives 3 x 512 = 1536.
    EXPECT_EQ(count_prefix("Map::Compute::set_face_target_edge_length_scales"), (split ? 3 : 1) * mesh.num_faces());
    Kalvor::Testing::inject_failure("Map::Compute::commit", "");
  }
  // An index past the scale list is an assertion; the lock and the report
  // slot are free afterwards.
  Kalvor::Testing::set_split_triangles(false);
  std::vector<int> face_index(5804, 1);
  // Two pairs allow the indices 0 and 1, so 2 is the first one past the end. A single such entry
  // among 5804 has to be noticed.
  face_index[7] = 2;
  auto engine = cow_engine();
  Capture capture;
  ASSERT_EQ(engine->compute_cross_field(p).code, 0);
  MeshTopology quads;
  {
    ThrowingAsserts throwing;
    EXPECT_THROW(engine->compute_quads(p, face_index, quads), int);
  }
  EXPECT_NE(capture.text().find("Assert proxy_face < size(face_scale_factors)"), std::string::npos);
  EXPECT_EQ(Kalvor::Progress::report(), nullptr);
  EXPECT_EQ(engine->compute_quads(coarse(), {}, quads).code, 0);
}

// Face scale pairs reach the quads: with (2, 2) on the faces of the upper
// half of the sphere, the quads there come out about twice as long as below
// (mean edge beyond 0.3 from the equator, within 25 %), also when the work
// mesh differs from the input (every triangle split in three, so that each
// work triangle takes the pair of its input face).
TEST_F(KalvorEngineTest, FaceScalePairsSizeTheQuadsOfTheirFaces) {
  const MeshTopology& mesh = sphere();
  KalvorEngine::Parameters p;
  p.use_target_face_number = true;
  p.target_face_number = 800;
  p.use_face_number_tolerance = true;
  p.face_number_tolerance_percent = 50;  // one remesher run
  for (int f = 0; f < mesh.num_faces(); ++f) {
    // The sign of the sum is the sign of the centroid's height, so there is no need to divide by
    // three. The equator of the octahedron stays an edge line at every level, so no triangle lies
    // across it and the sum is never 0.
    float z = 0;
    for (int v : mesh.face(f)) z += mesh.vertex(v).z;
    p.face_edge_length_scales.push_back(z > 0 ? std::array<float, 2>{2.0f, 2.0f} : std::array<float, 2>{1.0f, 1.0f});
  }
  {
    Kalvor::Testing::set_split_triangles(true);
    auto engine = RetopologyEngineBase::create_retopology_engine(0);
    ASSERT_EQ(engine->set_input_mesh(mesh).code, 0);
    Capture capture;
    ASSERT_EQ(engine->compute_cross_field(p).code, 0);
    MeshTopology quads;
    const Result r = engine->compute_quads(p, {}, quads);
    ASSERT_EQ(r.code, 0) << r.message;
    // Index 0 collects the lower half and index 1 the upper, chosen by z > 0.
    double sum[2] = {0, 0};
    int count[2] = {0, 0};
    for (int f = 0; f < quads.num_faces(); ++f) {
      ASSERT_EQ(quads.face_size(f), 4);
      for (int k = 0; k < 4; ++k) {
        // The remainder closes the loop from corner 3 back to corner 0. An edge between two quads
        // is met from both sides and counts twice in the sum and in the number alike, so the mean
        // is not shifted.
        const auto a = quads.vertex(quads.face(f)[k]), b = quads.vertex(quads.face(f)[(k + 1) % 4]);
        const double z = (a.z + b.z) / 2;
        // Near the equator the quads change from one size to the other, so edges there would blur
        // both means.
        if (std::abs(z) < 0.3) continue;
        sum[z > 0] += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
        ++count[z > 0];
      }
    }
    ASSERT_GT(count[0], 0);
    ASSERT_GT(count[1], 0);
    // Mean lengths of 0.2 above and 0.1 below give 2 / 2 = 1. The tolerance accepts an upper mean
    // between 1.5 and 2.5 times the lower one.
    EXPECT_NEAR((sum[1] / count[1]) / (sum[0] / count[0]) / 2.0, 1.0, 0.25);
  }
}

TEST_F(KalvorEngineTest, BadInputAndMissingMeshGiveFailuresNotCrashes) {
  // Operations before any input mesh: the library has no work mesh.
  auto empty = RetopologyEngineBase::create_retopology_engine(0);
  std::vector<RetopologyEngineBase::Cross> crosses;
  std::vector<RetopologyEngineBase::Singularity> singularities;
  Capture capture;
  // Each of these needs a work mesh and has to report its absence as an ordinary failure with the
  // library's message.
  const Result results[] = {empty->set_curves({{0, 1}}), empty->compute_cross_field(KalvorEngine::Parameters()),
                            empty->get_cross_field(crosses), empty->get_singularities(singularities)};
  for (const Result& r : results) {
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.message, "no work mesh");
  }
  EXPECT_FALSE(empty->cross_field_computed());

  // A quad in the input is refused (asserted), and the engine keeps working
  // on its previous mesh.
  auto engine = cow_engine();
  MeshTopology quad;
  for (float x : {0.0f, 1.0f})
    for (float y : {0.0f, 1.0f}) quad.add_vertex(Nomo::GePoint3<float>(x, y, 0.0f));
  // The loops above number the corners (0,0), (0,1), (1,0), (1,1), so going round the square means
  // 0, 1, 3, 2; in plain order the outline would cross itself.
  const int corners[4] = {0, 1, 3, 2};
  quad.add_face(4, corners);
  {
    ThrowingAsserts throwing;
    EXPECT_THROW(engine->set_input_mesh(quad), int);
  }
  EXPECT_NE(capture.text().find("Assert mesh.face_size(face) == 3"), std::string::npos);
  // After the refused quad the same engine has to accept a triangle mesh again.
  ASSERT_EQ(engine->set_input_mesh(cow()).code, 0);
  Kalvor::Testing::inject_failure("Import::TriangleMesh::setup", "refused");
  const Result refused = engine->set_input_mesh(cow());
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.message, "refused");
  Kalvor::Testing::inject_failure("Import::TriangleMesh::setup", "");
  // The last import was refused and none followed, so this field is computed on the mesh set
  // before it.
  EXPECT_EQ(engine->compute_cross_field(KalvorEngine::Parameters()).code, 0);
}
