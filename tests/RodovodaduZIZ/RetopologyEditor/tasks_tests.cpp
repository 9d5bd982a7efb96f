// The five jobs end to end on one task manager with the Kalvor engine on the
// cow: the cross field and the quads placed on the input, the decimated
// proxy, the quad preview, curve shaping, and the failures each reports
// (an interrupted decimation, face scale pairs of the wrong count, a
// retopology without a cross field).
#include <Kalvor/Testing.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../Foundation/capture.h"
#include "RemeshShared/retry_budget.h"
#include "RetopologyEditor/tasks.h"
#include "RetopologyEngines/kalvor_engine.h"
#include "editor_test_meshes.h"
#include "remesh_generated_meshes.h"

using editor_test::coarse;
using editor_test::cow;
using Nomo::CrossFieldTask;
using Nomo::DecimationTask;
using Nomo::GePoint3;
using Nomo::KalvorEngine;
using Nomo::MeshDecimationMapping;
using Nomo::MeshPath;
using Nomo::MeshTopology;
using Nomo::QuadPreviewTask;
using Nomo::RetopologyEngineBase;
using Nomo::RetopologyTask;
using Nomo::SmoothCurveTask;
using Nomo::TaskManager;
using Task = Nomo::TaskManager::Task;
using foundation_test::Capture;

namespace {

const GePoint3<float> kCorners[4] = {{100, 0, 0}, {101, 0, 0}, {101, 1, 0}, {100, 1, 0}};

// Runs the task on the manager and waits (bounded) until it has finished.
template <typename T>
T* run(TaskManager& manager, std::unique_ptr<T> task) {
  T* raw = task.get();
  manager.add_task(std::move(task));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!raw->is_finished() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(raw->is_finished());
  return raw;
}

class JobTasks : public ::testing::Test {
 protected:
  // The cow's cross field through a cross-field task, computed once.
  static void SetUpTestSuite() {
    _manager = new TaskManager;
    auto* task =
        run(*_manager, std::make_unique<CrossFieldTask>(
                           nullptr, RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::KALVOR),
                           _parameters, cow(), false, _no_proxy, _no_mapping, std::vector<MeshPath>{},
                           std::vector<bool>{}, false, false, false, std::vector<int>{}, std::vector<int>{}));
    _field_status = task->status();
    _field_message = task->message();
    _cross_field = task->cross_field();
    _singularities = task->singularities();
    _face_index = task->face_index();
    _engine = task->take_engine().release();
    _manager->remove_task(task);
  }
  static void TearDownTestSuite() {
    delete _manager;
    delete _engine;
  }

  static inline TaskManager* _manager = nullptr;
  static inline const KalvorEngine::Parameters _parameters = coarse();
  static inline const MeshTopology _no_proxy;
  static inline const MeshDecimationMapping _no_mapping;
  static inline Task::Status _field_status = Task::Waiting;
  static inline std::string _field_message;
  static inline std::vector<RetopologyEngineBase::Cross> _cross_field;
  static inline std::vector<RetopologyEngineBase::Singularity> _singularities;
  static inline std::vector<int> _face_index;
  static inline RetopologyEngineBase* _engine = nullptr;
};

}  // namespace

TEST_F(JobTasks, CrossFieldYieldsOneCrossPerFaceItsSingularitiesAndTheEngine) {
  EXPECT_EQ(_field_status, Task::CompletedSuccessfully) << _field_message;
  EXPECT_EQ(_cross_field.size(), 5804u);
  EXPECT_FALSE(_singularities.empty());
  for (const auto& s : _singularities) {
    EXPECT_GE(s.vertex, 0);
    EXPECT_LT(s.vertex, cow().num_vertices());
  }
  EXPECT_TRUE(_face_index.empty());  // no guide curves
  ASSERT_NE(_engine, nullptr);
  EXPECT_TRUE(_engine->cross_field_computed());
}

TEST_F(JobTasks, RetopologyPlacesUnitNormalQuadsOnTheInput) {
  ASSERT_NE(_engine, nullptr);
  auto* task = run(*_manager, std::make_unique<RetopologyTask>(nullptr, *_engine, _parameters, cow(), false, _no_proxy,
                                                               _no_mapping, Nomo::RegionCurves{}, _face_index,
                                                               std::vector<std::pair<float, float>>{}));
  ASSERT_EQ(task->status(), Task::CompletedSuccessfully) << task->message();
  const MeshTopology& quads = task->result_mesh();
  ASSERT_GT(quads.num_faces(), 20);
  for (int f = 0; f < quads.num_faces(); ++f) EXPECT_EQ(quads.face_size(f), 4) << f;
  ASSERT_EQ(quads.num_normals(), quads.num_vertices());
  for (const auto& n : quads.normals()) EXPECT_NEAR(n.length(), 1.0, 1e-5);

  editor_test::expect_on_cow(quads);
  _manager->remove_task(task);
}

TEST_F(JobTasks, KalvorScalesGoToAPrivateCopyFromPairsOrRegions) {
  ASSERT_NE(_engine, nullptr);
  const MeshTopology& mesh = cow();
  const int num_faces = mesh.num_faces();
  // A closed region curve: the ring of a vertex with a closed fan.
  MeshPath ring;
  for (int v = 0; v < mesh.num_vertices() && ring.empty(); ++v)
    if (mesh.num_closed_fans(v) == 1 && mesh.num_open_fans(v) == 0)
      for (const auto& n : mesh.vertex_neighbours(v))
        ring.push_back(Nomo::TriangleInterpolant::vertex_position(n.vertex));
  ASSERT_GE(ring.size(), 3u);
  const Nomo::RegionCurves region{{ring}, {true}, {false}, {{2.0f, 2.0f}}};
  const std::vector<std::pair<float, float>> pairs(static_cast<size_t>(num_faces), {1.0f, 0.5f});
  struct Case {
    const char* name;
    Nomo::RegionCurves regions;
    std::vector<std::pair<float, float>> pairs;
    int scale_calls;  // per-face scales handed to the engine library
  } cases[] = {{"none", {}, {}, 0},
               {"pairs", {}, pairs, num_faces},
               {"region", region, {}, num_faces},
               {"both", region, pairs, num_faces}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kalvor::Testing::reset();
    Kalvor::Testing::set_call_log(true);
    // The map itself is not needed: it stops once the scales are handed over.
    Kalvor::Testing::inject_failure("Map::Compute::commit", "stopped by the test");
    Capture capture;
    auto* task = run(*_manager, std::make_unique<RetopologyTask>(nullptr, *_engine, _parameters, mesh, false, _no_proxy,
                                                                 _no_mapping, c.regions, _face_index, c.pairs));
    const auto log = Kalvor::Testing::call_log();
    Kalvor::Testing::reset();
    EXPECT_EQ(task->status(), Task::CompletedWithFailure);
    EXPECT_NE(task->message().find("stopped by the test"), std::string::npos) << task->message();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Map::Compute::set_face_target_edge_length_scales"), c.scale_calls);
    _manager->remove_task(task);
  }
  EXPECT_TRUE(_parameters.face_edge_length_scales.empty());  // the caller's set is untouched
}

TEST_F(JobTasks, FaceScalePairsOfTheWrongCountEndTheTaskAsFailed) {
  ASSERT_NE(_engine, nullptr);
  const std::vector<std::pair<float, float>> pairs(static_cast<size_t>(cow().num_faces() - 1), {2.0f, 2.0f});
  Capture capture;
  auto* task = run(*_manager, std::make_unique<RetopologyTask>(nullptr, *_engine, _parameters, cow(), false, _no_proxy,
                                                               _no_mapping, Nomo::RegionCurves{}, _face_index, pairs));
  EXPECT_EQ(task->status(), Task::CompletedWithFailure);
  EXPECT_EQ(task->message(), "Caught an exception");
  EXPECT_NE(capture.text().find("size(_face_scale_factors) == num_faces"), std::string::npos);
  EXPECT_EQ(task->result_mesh().num_faces(), 0);
  _manager->remove_task(task);
}

TEST_F(JobTasks, QuadPreviewAlwaysReportsItsSuccessText) {
  const double spacing = std::sqrt(cow().total_area() / 3000.0);
  const std::vector<RetopologyEngineBase::Cross> zero(_cross_field.size());
  struct Case {
    const char* name;
    const std::vector<RetopologyEngineBase::Cross>& field;
    bool interrupted;
    bool lines;
  } cases[] = {{"engine field", _cross_field, false, true},
               {"all-zero field", zero, false, false},
               {"interrupted", _cross_field, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto task =
        std::make_unique<QuadPreviewTask>(nullptr, cow(), false, _no_proxy, c.field, _singularities, spacing, 0.0);
    if (c.interrupted) task->interrupter().request_interrupt();
    auto* done = run(*_manager, std::move(task));
    EXPECT_EQ(done->status(), Task::CompletedSuccessfully);
    EXPECT_EQ(done->message(), "Quad Preview computation succeeded");
    EXPECT_EQ(!done->preview_lines().empty(), c.lines);
    _manager->remove_task(done);
  }
}

TEST_F(JobTasks, DecimationBuildsTheProxyOrReportsTheInterrupt) {
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted);
    auto task = std::make_unique<DecimationTask>(nullptr, cow(), 5000, "");
    task->set_preserve_hard_edges(true);
    if (interrupted) task->interrupter().request_interrupt();
    Capture capture;
    auto* done = run(*_manager, std::move(task));
    if (interrupted) {
      EXPECT_EQ(done->status(), Task::CompletedWithFailure);
      EXPECT_EQ(done->message(), "aborted");
    } else {
      EXPECT_EQ(done->status(), Task::CompletedSuccessfully);
      EXPECT_EQ(done->message(), "Success creating proxy");
      const MeshTopology proxy = done->proxy_mesh();
      EXPECT_LE(proxy.num_faces(), 5000);
      EXPECT_GT(proxy.num_faces(), 4000);
      EXPECT_TRUE(proxy.has_bvh());
      EXPECT_EQ(proxy.num_normals(), proxy.num_vertices());
    }
    _manager->remove_task(done);
  }
}

TEST_F(JobTasks, CurveShapingFillsPointsAndPath) {
  const std::vector<GePoint3<float>> ends = {cow().vertex(10), cow().vertex(2000)};
  auto* task = run(*_manager, std::make_unique<SmoothCurveTask>(nullptr, cow(), ends, false, true, 30.0, 0.0));
  EXPECT_EQ(task->status(), Task::CompletedSuccessfully);
  EXPECT_EQ(task->message(), "");
  ASSERT_GE(task->shaped_points().size(), 2u);
  EXPECT_EQ(task->shaped_points().size(), task->shaped_path().size());
  EXPECT_EQ(task->shaped_points().front(), ends[0]);
  EXPECT_EQ(task->shaped_points().back(), ends[1]);
  _manager->remove_task(task);
}

TEST(JobTasksWithoutField, RetopologyWithoutACrossFieldFails) {
  // The engine has not computed a cross field: an assertion on the worker.
  TaskManager manager;
  const MeshTopology none;
  const MeshDecimationMapping mapping;
  const KalvorEngine::Parameters parameters = coarse();
  auto engine = RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::KALVOR);
  Capture capture;
  auto* task = run(manager, std::make_unique<RetopologyTask>(nullptr, *engine, parameters, cow(), false, none, mapping,
                                                             Nomo::RegionCurves{}, std::vector<int>{},
                                                             std::vector<std::pair<float, float>>{}));
  EXPECT_EQ(task->status(), Task::CompletedWithFailure);
  EXPECT_EQ(task->message(), "Caught an exception");
  EXPECT_NE(capture.text().find("retopology_engine.cross_field_computed()"), std::string::npos);
  manager.remove_task(task);
}

namespace {

// An engine that answers with a fixed quad mesh (a unit square far from the
// cow, or nothing); it accepts any parameter set.
class FixedQuadsEngine : public RetopologyEngineBase {
 public:
  explicit FixedQuadsEngine(bool with_quad) : _with_quad(with_quad) {}

 protected:
  int engine_get_type() const override { return INSTANT_MESHES; }
  Result engine_set_input_mesh(const MeshTopology&) override { return {}; }
  Result engine_set_curves(const std::vector<std::vector<int>>&) override { return {}; }
  Result engine_set_symmetry_curves(const std::vector<std::vector<int>>&) override { return {}; }
  Result engine_convert_parameters_to_proxy(const MeshDecimationMapping&, const MeshTopology&, Parameters&) override {
    return {};
  }
  Result engine_compute_cross_field(const Parameters&) override { return {}; }
  Result engine_get_cross_field(std::vector<Cross>&) override { return {}; }
  Result engine_get_singularities(std::vector<Singularity>&) override { return {}; }
  Result engine_compute_quads(const Parameters&, const std::vector<int>&, MeshTopology& quads) override {
    quads.clear();
    if (!_with_quad) return {};
    for (const auto& p : kCorners) quads.add_vertex(p);
    const int q[4] = {0, 1, 2, 3};
    quads.add_face(4, q);
    return {};
  }

 private:
  bool _with_quad;
};

// Parameters of an engine other than Kalvor.
class OtherParameters : public RetopologyEngineBase::Parameters {
 public:
  std::unique_ptr<RetopologyEngineBase::Parameters> clone() const override {
    return std::make_unique<OtherParameters>(*this);
  }
};

}  // namespace

TEST(JobTasksWithoutField, OnlyKalvorQuadsAreMappedOntoTheInput) {
  TaskManager manager;
  const MeshTopology none;
  const MeshDecimationMapping mapping;
  const KalvorEngine::Parameters kalvor = coarse();
  const OtherParameters other;
  struct Case {
    const char* name;
    bool with_quad;
    const RetopologyEngineBase::Parameters& parameters;
    Task::Status status;
    const char* message;
  } cases[] = {
      // Another engine's quads are taken as they come.
      {"other engine", true, other, Task::CompletedSuccessfully, ""},
      // Kalvor quads are placed on the input: no faces, no placing.
      {"kalvor, no quads", false, kalvor, Task::CompletedWithFailure,
       "Error in RetopologyProxy::subdivide_quads_and_remap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedQuadsEngine engine(c.with_quad);
    ASSERT_EQ(engine.compute_cross_field(c.parameters).code, 0);
    Capture capture;
    auto* task = run(manager, std::make_unique<RetopologyTask>(nullptr, engine, c.parameters, cow(), false, none,
                                                               mapping, Nomo::RegionCurves{}, std::vector<int>{},
                                                               std::vector<std::pair<float, float>>{}));
    EXPECT_EQ(task->status(), c.status);
    EXPECT_EQ(task->message(), c.message);
    const MeshTopology& result = task->result_mesh();
    if (c.with_quad) {
      ASSERT_EQ(result.num_vertices(), 4);
      for (int v = 0; v < 4; ++v) EXPECT_EQ(result.vertex(v), kCorners[v]);
      ASSERT_EQ(result.num_normals(), 4);
      EXPECT_NEAR(result.normals()[0].z, 1.0f, 1e-6);
    } else {
      EXPECT_EQ(result.num_vertices(), 0);
      EXPECT_EQ(result.num_normals(), 0);
    }
    manager.remove_task(task);
  }
}

TEST(JobTasksWithoutField, TheProxyRoadEndsWithQuadsOnTheInput) {
  // Decimation, cross field on the proxy and quads on the proxy placed back
  // onto the cow, each job collected before the next starts.
  TaskManager manager;
  const KalvorEngine::Parameters parameters = coarse();
  auto* decimation = run(manager, std::make_unique<DecimationTask>(nullptr, cow(), 5000, ""));
  ASSERT_EQ(decimation->status(), Task::CompletedSuccessfully) << decimation->message();
  const MeshTopology proxy = decimation->proxy_mesh();
  MeshDecimationMapping mapping;
  mapping = decimation->decimation_mapping();
  manager.remove_task(decimation);

  auto* field = run(manager, std::make_unique<CrossFieldTask>(
                                 nullptr, RetopologyEngineBase::create_retopology_engine(RetopologyEngineBase::KALVOR),
                                 parameters, cow(), true, proxy, mapping, std::vector<MeshPath>{}, std::vector<bool>{},
                                 false, false, false, std::vector<int>{}, std::vector<int>{}));
  ASSERT_EQ(field->status(), Task::CompletedSuccessfully) << field->message();
  EXPECT_EQ(field->cross_field().size(), static_cast<size_t>(proxy.num_faces()));
  const std::vector<int> face_index = field->face_index();
  std::unique_ptr<RetopologyEngineBase> engine = field->take_engine();
  EXPECT_TRUE(field->singularity_move_results().empty());  // the engine has left the task
  manager.remove_task(field);
  ASSERT_NE(engine, nullptr);

  Capture capture;
  auto* retopology = run(manager, std::make_unique<RetopologyTask>(nullptr, *engine, parameters, cow(), true, proxy,
                                                                   mapping, Nomo::RegionCurves{}, face_index,
                                                                   std::vector<std::pair<float, float>>{}));
  ASSERT_EQ(retopology->status(), Task::CompletedSuccessfully) << retopology->message();
  const MeshTopology& quads = retopology->result_mesh();
  ASSERT_GT(quads.num_faces(), 20);
  ASSERT_EQ(quads.num_normals(), quads.num_vertices());
  editor_test::expect_on_cow(quads);
  manager.remove_task(retopology);
}

namespace {

// A ball of radius 0.3 about the origin (the icosahedron subdivided twice,
// 320 faces): the input of the tasks whose engine answers with fixed quads,
// where only the task's retries matter (each run checks the quads against
// the whole input).
const MeshTopology& small_ball() {
  static const MeshTopology mesh = [] {
    MeshTopology m;
    const testsupport::SampleMesh ball = testsupport::icosphere(2);
    for (const auto& p : ball.vertices)
      m.add_vertex(GePoint3<float>(static_cast<float>(0.3 * p[0]), static_cast<float>(0.3 * p[1]),
                                   static_cast<float>(0.3 * p[2])));
    for (const std::vector<int>& f : ball.faces) m.add_face(3, f.data());
    m.update_vertex_neighbours();
    return m;
  }();
  return mesh;
}

// An engine taking Kalvor parameters whose lattice holds at `holds` quads
// (at every target when `holds` is 0): there it answers with two quads
// folded onto each other on the ball's top, elsewhere it fails. Counts its
// runs.
class OneTargetEngine : public FixedQuadsEngine {
 public:
  explicit OneTargetEngine(int holds) : FixedQuadsEngine(true), _holds(holds) {}
  int runs = 0;
  std::chrono::milliseconds later_runs_take{0};  // each run after the first lasts at least this

 protected:
  Result engine_compute_quads(const Parameters& parameters, const std::vector<int>&, MeshTopology& quads) override {
    if (++runs > 1) std::this_thread::sleep_for(later_runs_take);
    quads.clear();
    const auto* kalvor = dynamic_cast<const KalvorEngine::Parameters*>(&parameters);
    if (kalvor == nullptr || (_holds != 0 && kalvor->target_face_number != _holds))
      return Result{3, 0, "the lattice lost the part"};
    // A pillow: one square on the ball's top, both sides.
    for (const auto& p : {GePoint3<float>{-0.1f, 0.3f, -0.1f}, GePoint3<float>{0.1f, 0.3f, -0.1f},
                          GePoint3<float>{0.1f, 0.3f, 0.1f}, GePoint3<float>{-0.1f, 0.3f, 0.1f}})
      quads.add_vertex(p);
    const int faces[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
    for (const auto& f : faces) quads.add_face(4, f);
    return {};
  }

 private:
  int _holds;
};

}  // namespace

TEST(JobTasksWithoutField, NearbyTargetsStopOnceTheEngineFailsOnBothSides) {
  // Quads folded onto each other at the target: nearby targets are tried,
  // but once the engine fails 2 % lower and higher the farther ones (each
  // engine run there may cost many runs of its own lattice) are not.
  TaskManager manager;
  const MeshTopology none;
  const MeshDecimationMapping mapping;
  const KalvorEngine::Parameters parameters = coarse();
  struct Case {
    const char* name;
    int holds;
    const char* budget;  // seconds of retries, or null for the environment's
    int later_run_ms;    // each engine run after the first lasts at least this
    int runs;
    const char* tried;  // "" when the text names no nearby target
  } cases[] = {
      {"fails at other targets", parameters.target_face_number, nullptr, 0, 3,
       "also with targets 2 % lower and higher;"},
      {"folds at every target", 0, nullptr, 0, 7, "also with targets 2 to 6 % lower and higher;"},
      {"no time for other targets", 0, "0", 0, 1, ""},
      // The budget ends after the lower target: the text names only that one.
      {"time for one other target", 0, "0.5", 800, 2, "also with a target 2 % lower; a higher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneTargetEngine engine(c.holds);
    engine.later_runs_take = std::chrono::milliseconds(c.later_run_ms);
    if (c.budget != nullptr) {
      // The environment's budget replaces the one made here, only while it
      // is made.
      const char* was = std::getenv("REMESH_RETRY_BUDGET_SECONDS");
      const std::string kept = was != nullptr ? was : "";
      setenv("REMESH_RETRY_BUDGET_SECONDS", c.budget, 1);
      engine.set_retry_budget(std::make_shared<remesh_tools::RetryBudget>());
      if (was != nullptr)
        setenv("REMESH_RETRY_BUDGET_SECONDS", kept.c_str(), 1);
      else
        unsetenv("REMESH_RETRY_BUDGET_SECONDS");
    }
    ASSERT_EQ(engine.compute_cross_field(parameters).code, 0);
    Capture capture;
    auto* task = run(manager, std::make_unique<RetopologyTask>(nullptr, engine, parameters, small_ball(), false, none,
                                                               mapping, Nomo::RegionCurves{}, std::vector<int>{},
                                                               std::vector<std::pair<float, float>>{}));
    EXPECT_EQ(task->status(), Task::CompletedWithFailure);
    EXPECT_NE(task->message().find("folded onto each other"), std::string::npos) << task->message();
    if (*c.tried != '\0') {
      EXPECT_NE(task->message().find(c.tried), std::string::npos) << task->message();
    } else {
      EXPECT_EQ(task->message().find("also with targets"), std::string::npos) << task->message();
      EXPECT_NE(task->message().find("time budget"), std::string::npos) << task->message();
    }
    EXPECT_EQ(engine.runs, c.runs);
    manager.remove_task(task);
  }
}
