// Retopology editor end to end with the Kalvor engine on the cow: the
// road from a request to the quads (status texts, throttled progress,
// completion records), settings that dirty exactly their jobs, an editor
// without input, cancellation followed by destruction, and an engine
// failure followed by a second request.
#include <Kalvor/Testing.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../Foundation/capture.h"
#include "RetopologyEditor/retopology_editor.h"
#include "editor_test_meshes.h"

using editor_test::cow;
using Nomo::RetopologyEditor;
using foundation_test::Capture;

namespace {

using Clock = std::chrono::steady_clock;

// The arrival time is kept beside the report so that a test can measure the gaps between reports.
struct Record {
  RetopologyEditor::JobInfo info;
  Clock::time_point time;
};

// Collects what the status callback receives, from any thread.
class Recorder {
 public:
  // The lock is needed because workers may report while the test thread reads. The clock is read
  // while the lock is held, so the times in the list never decrease and neighbouring entries can
  // be subtracted.
  RetopologyEditor::StatusFunction function() {
    return [this](RetopologyEditor::JobInfo info) {
      std::lock_guard lock(_mutex);
      _records.push_back({std::move(info), Clock::now()});
    };
  }
  // Only zero versus nonzero matters in the argument: records(0) gives the progress reports, while
  // records(1) gives every completion, those with status 1 and failures with status 2 alike. The
  // result is a copy, so the caller can walk it while new reports arrive.
  std::vector<Record> records(int status_wanted) {
    std::lock_guard lock(_mutex);
    std::vector<Record> out;
    for (const Record& r : _records)
      if ((r.info.status == 0) == (status_wanted == 0)) out.push_back(r);
    return out;
  }

 private:
  std::mutex _mutex;
  std::vector<Record> _records;
};

// A quick map: few quads and a wide tolerance.
void make_coarse(RetopologyEditor& editor) {
  editor.set_kalvor_use_target_face_number(true);
  editor.set_target_face_count(120);
  editor.set_kalvor_use_quad_tolerance(true);
  editor.set_kalvor_quad_tolerance(50.0);
}

// With these four off a job runs only after an explicit request, which makes the expected change
// bits and completion counts predictable.
void switch_automatic_off(RetopologyEditor& editor) {
  editor.set_decimation_automatic(false);
  editor.set_cross_field_automatic(false);
  editor.set_quad_preview_automatic(false);
  editor.set_retopology_automatic(false);
}

// Calls update every 25 ms until `bits` came back (bounded); the bits seen.
int update_until(RetopologyEditor& editor, int bits) {
  // Bits may come back from different updates, so they are collected until all the wanted ones are
  // present. Extra bits stay in the returned value, and callers use that to check that some other
  // job did not finish on the way.
  int seen = 0;
  const auto end = Clock::now() + std::chrono::seconds(180);
  while ((seen & bits) != bits && Clock::now() < end) {
    seen |= editor.update().changes;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // A deadline ends the loop without the bits, and this line turns that into a failure. It has to
  // be EXPECT because the fatal ASSERT macros need a function that returns void.
  EXPECT_EQ(seen & bits, bits);
  return seen;
}

// Calls update until the status text is `text` (bounded).
void update_until_status(RetopologyEditor& editor, const std::string& text) {
  std::string current;
  double progress = 0.0;
  const auto end = Clock::now() + std::chrono::seconds(180);
  while (Clock::now() < end) {
    editor.update();
    // The text counts only when the call returns true, which means that there is a current job.
    if (editor.get_current_job_status(current, progress) && current == text) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "status never became " << text << " (last: " << current << ")";
}

// Holds every step of the engine's quad map until opened; the cross field
// passes freely. Installed for the scope; resets the engine's test hooks.
class QuadGate {
 public:
  // The probe picks the steps to hold by the last entry of the call log, so logging has to be on
  // before it is installed. The reset comes first to drop hooks left by an earlier test.
  QuadGate() {
    Kalvor::Testing::reset();
    Kalvor::Testing::set_call_log(true);
    Kalvor::Testing::set_step_probe([this] {
      const std::vector<std::string> log = Kalvor::Testing::call_log();
      // Comparing rfind(prefix, 0) with 0 is a starts-with test. A step whose latest log entry is
      // anything else returns at once, which lets the cross field through. The empty check comes
      // first because back() on an empty vector is undefined.
      if (log.empty() || log.back().rfind("Map::Compute::commit:", 0) != 0) return;
      // Set before the wait, so the test thread can see that the step is held while it is still
      // blocked. The 60 second limit frees the worker even if a test leaves early without opening
      // the gate.
      _held = true;
      const auto end = Clock::now() + std::chrono::seconds(60);
      while (!_open && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
  // Opening before the reset lets a step that is still waiting go on. The tests declare the gate
  // before the editor, so it is destroyed after it, and the probe's pointer to the gate stays
  // valid while the editor lives.
  ~QuadGate() {
    open();
    Kalvor::Testing::reset();
  }
  void open() { _open = true; }
  // True once a map step is held (bounded wait).
  bool wait_until_held() const {
    // This only sleeps and never calls update, so the quad job must already have been started when
    // a test gets here.
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!_held && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return _held;
  }

 private:
  // Both flags cross threads: the test side sets _open and the probe reads it on the thread
  // running the engine step, while _held goes the other way.
  std::atomic<bool> _open{false};
  std::atomic<bool> _held{false};
};

// Bit i stands for job i. With jobs 2, 3 and 4 dirty the mask is 4 + 8 + 16 = 28.
int dirty_mask(const RetopologyEditor& editor) {
  int mask = 0;
  for (int i = 0; i < RetopologyEditor::JobTable::job_count; ++i)
    if (editor.job_table().job(i).dirty) mask |= 1 << i;
  return mask;
}

// These bits are compared both with dirty_mask and with UpdateResult::changes, so job numbers and
// change bits have to stay in step. Renumbering the jobs would break both uses.
constexpr int kCrossField = 1 << 2, kPreview = 1 << 3, kQuads = 1 << 4;

}  // namespace

TEST(RetopologyEditor, ARequestComputesTheCrossFieldThenTheQuadsOnTheInput) {
  Kalvor::Testing::reset();
  RetopologyEditor editor;
  switch_automatic_off(editor);
  make_coarse(editor);
  editor.set_input_mesh(cow());
  Recorder recorder;
  // At most one progress report per quarter second is expected. The gap check further down uses
  // 0.24 to leave a little room for timing.
  editor.set_status_callback(recorder.function(), 0.25);
  editor.request_retopology(true);

  // The first update only starts work, so it has no finished result to report.
  RetopologyEditor::UpdateResult first = editor.update();
  EXPECT_EQ(first.changes, 0);
  std::string text;
  double progress = -1.0;
  ASSERT_TRUE(editor.get_current_job_status(text, progress));
  // Whether the worker has already picked up the job is a race, so both texts are accepted. A job
  // that is still waiting must show progress 0.
  if (text == "Cross Field waiting to execute") {
    EXPECT_EQ(progress, 0.0);
    update_until_status(editor, "Cross Field");
  } else {
    EXPECT_EQ(text, "Cross Field");
  }
  EXPECT_EQ(editor.job_table().job(4).task, nullptr);  // the quads wait for the field
  // The field may have finished since the last call, so the status is read again and the range
  // checked only if it is still the current job. Progress runs from 0 to 1 here, whereas a
  // completion record carries 100.
  if (editor.get_current_job_status(text, progress) && text == "Cross Field") {
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);
  }

  const int seen = update_until(editor, first.RETOPOLOGY);
  EXPECT_EQ(seen & first.CROSS_FIELD, first.CROSS_FIELD);
  EXPECT_EQ(seen & first.QUAD_PREVIEW, 0);

  const std::vector<Record> done = recorder.records(1);
  // Exactly two completions, in this order, show that each job ran once and that the field came
  // before the quads.
  ASSERT_EQ(done.size(), 2u);
  const struct {
    int job;
    const char* name;
  } expected[] = {{2, "Cross Field"}, {4, "Retopology"}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(done[i].info.job, expected[i].job);
    EXPECT_STREQ(done[i].info.name, expected[i].name);
    EXPECT_EQ(done[i].info.status, 1);
    EXPECT_EQ(done[i].info.progress, 100.0);
  }
  const std::vector<Record> running = recorder.records(0);
  EXPECT_FALSE(running.empty());
  for (size_t i = 1; i < running.size(); ++i)
    EXPECT_GE(std::chrono::duration<double>(running[i].time - running[i - 1].time).count(), 0.24) << i;
  for (const Record& r : running) {
    EXPECT_EQ(r.info.status, 0);
    EXPECT_NE(r.info.job, 3);  // the preview never runs
    EXPECT_TRUE(r.info.message.empty());
  }

  const Nomo::MeshTopology& quads = editor.get_retopology_mesh();
  ASSERT_GT(quads.num_faces(), 0);
  for (int f = 0; f < quads.num_faces(); ++f) EXPECT_EQ(quads.face_size(f), 4) << f;
  editor_test::expect_on_cow(quads);
  EXPECT_TRUE(editor.error_message().empty());
  EXPECT_FALSE(editor.cross_field().empty());

  // The result is current: asking again without force starts nothing.
  editor.request_retopology(false);
  // With nothing to do the status call returns false as well, so no job is left waiting or
  // running.
  EXPECT_EQ(editor.update().changes, 0);
  EXPECT_FALSE(editor.get_current_job_status(text, progress));
  EXPECT_TRUE(editor.quad_preview_lines().empty());
}

TEST(RetopologyEditor, SettingsDirtyExactlyTheJobsThatDependOnThem) {
  using Editor = RetopologyEditor;
  // `engine` is selected before `change` runs, and `dirty` is the exact mask expected afterwards.
  // The same face count of 500 dirties only the quads (16) with engine 0, but all three jobs (28)
  // with engines 1 and 2. The rows named "equal" set the value a new editor already has and must
  // dirty nothing.
  struct Case {
    const char* name;
    int engine;
    void (*change)(Editor&);
    int dirty;
  } cases[] = {
      {"equal face count", 0, [](Editor& e) { e.set_target_face_count(1000); }, 0},
      {"equal engine", 0, [](Editor& e) { EXPECT_TRUE(e.set_engine_type(0)); }, 0},
      {"equal regularity", 0, [](Editor& e) { e.set_kalvor_regularity(0.5); }, 0},
      {"equal crease angle", 0, [](Editor& e) { e.set_instant_meshes_sharp_crease_angle(0.0); }, 0},
      {"equal hard edges", 0, [](Editor& e) { e.set_use_hard_edges(false); }, 0},
      {"face count, Kalvor", 0, [](Editor& e) { e.set_target_face_count(500); }, kQuads},
      {"face count, Instant Meshes", 1, [](Editor& e) { e.set_target_face_count(500); }, kCrossField | kPreview | kQuads},
      {"face count, QuadriFlow", 2, [](Editor& e) { e.set_target_face_count(500); }, kCrossField | kPreview | kQuads},
      {"anisotropy", 0, [](Editor& e) { e.set_kalvor_anisotropy(0.5); }, kQuads},
      {"subdivision", 0, [](Editor& e) { e.set_kalvor_subdivision_factor(2); }, kQuads},
      {"regularity", 0, [](Editor& e) { e.set_kalvor_regularity(0.7); }, kCrossField | kPreview | kQuads},
      {"engine", 0, [](Editor& e) { EXPECT_TRUE(e.set_engine_type(2)); }, kCrossField | kPreview | kQuads},
      {"unsupported engine", 0, [](Editor& e) { EXPECT_FALSE(e.set_engine_type(3)); }, 0},
      {"crease angle without creases", 0, [](Editor& e) { e.set_instant_meshes_sharp_crease_angle(0.5); }, 0},
      {"sharp creases", 0, [](Editor& e) { e.set_instant_meshes_use_sharp_creases(true); },
       kCrossField | kPreview | kQuads},
      {"quadriflow adaptive", 0, [](Editor& e) { e.set_quadriflow_use_adaptive(true); },
       kCrossField | kPreview | kQuads},
      {"hard edges", 0, [](Editor& e) { e.set_use_hard_edges(true); }, kCrossField | kPreview | kQuads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor;
    switch_automatic_off(editor);
    // A new editor starts with no dirty job, so each bit found later comes from the change under
    // test.
    EXPECT_EQ(dirty_mask(editor), 0);
    if (c.engine != 0) {
      ASSERT_TRUE(editor.set_engine_type(c.engine));
      // Selecting another engine dirties jobs by itself, as the "engine" row shows, so those marks
      // are cleared before the change is applied.
      for (int i = 0; i < RetopologyEditor::JobTable::job_count; ++i) editor.job_table().clear_dirty(i);
    }
    c.change(editor);
    EXPECT_EQ(dirty_mask(editor), c.dirty);
  }
}

TEST(RetopologyEditor, WithoutInputARequestStartsNothing) {
  RetopologyEditor editor;
  switch_automatic_off(editor);
  editor.request_retopology(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(editor.update().changes, 0);
  // Both outputs start with values that would be wrong, which shows that the call resets them even
  // when it returns false.
  std::string text = "stale";
  double progress = 1.0;
  EXPECT_FALSE(editor.get_current_job_status(text, progress));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(progress, 0.0);
  // The request for the quads also marks the cross field they depend on, and both stay pending
  // without an input. Being requested is separate from being dirty, which the field is not.
  EXPECT_TRUE(editor.job_table().job(4).requested);
  EXPECT_TRUE(editor.job_table().job(2).requested);
  EXPECT_FALSE(editor.job_table().job(2).dirty);
}

TEST(RetopologyEditor, AnAutomaticRetopologyRestartedBehindItsCancelledRunWaits) {
  QuadGate gate;
  RetopologyEditor editor;
  switch_automatic_off(editor);
  make_coarse(editor);
  editor.set_input_mesh(cow());
  editor.request_retopology(true);
  update_until(editor, kCrossField);
  // These updates carry on until the quad job is running. Only then can the wait on the gate,
  // which makes no updates itself, come to an end.
  update_until_status(editor, "Retopology");
  ASSERT_TRUE(gate.wait_until_held());

  // A Kalvor-only change of an automatic job: the running map is dropped
  // without waiting and a new one queued behind it on the busy worker.
  editor.set_retopology_automatic(true);
  editor.set_kalvor_anisotropy(0.6);
  // The dropped run must not deliver a change, and the new one cannot have finished because the
  // worker is still held. For the same reason the waiting text below is certain here, unlike in
  // the first test.
  EXPECT_EQ(editor.update().changes, 0);
  std::string text;
  double progress = -1.0;
  ASSERT_TRUE(editor.get_current_job_status(text, progress));
  EXPECT_EQ(text, "Retopology waiting to execute");
  EXPECT_EQ(progress, 0.0);
  // The gate stays open from now on, so the old run and the one queued behind it both pass.
  gate.open();
  update_until(editor, kQuads);
  EXPECT_GT(editor.get_retopology_mesh().num_faces(), 0);
}

TEST(RetopologyEditor, CancelledQuadsThenDestroyedAtOnceAndRecomputedOnALiveEditor) {
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy);
    QuadGate gate;
    auto editor = std::make_unique<RetopologyEditor>();
    switch_automatic_off(*editor);
    make_coarse(*editor);
    editor->set_input_mesh(cow());
    Recorder recorder;
    editor->set_status_callback(recorder.function(), 0.0);
    editor->request_retopology(true);
    update_until(*editor, kCrossField);
    // No update runs during this wait, so the test relies on the quads having been started by the
    // same update that returned the field's bit.
    ASSERT_TRUE(gate.wait_until_held());
    editor->cancel_retopology();
    // Cancelling lets go of the task at once, although its map step is still blocked on the
    // worker.
    EXPECT_EQ(editor->job_table().job(4).task, nullptr);
    if (destroy) {
      // The cancelled map is still held when the editor goes; it must not
      // outlive what it reads.
      std::thread opener([&gate] {
        // The delay makes the destructor start while the map is still held. The gate is opened
        // from a second thread because this one may be blocked inside reset() until the run ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.open();
      });
      editor.reset();
      // The thread uses the gate by reference and must end before the gate goes out of scope.
      // Destroying a std::thread that is still joinable would also terminate the program.
      opener.join();
      continue;
    }
    gate.open();
    // No force is needed after a cancellation. The status below shows that the work starts again
    // from the cross field and not from the quads.
    editor->request_retopology(false);
    EXPECT_EQ(editor->update().changes, 0);
    std::string text;
    double progress = 0.0;
    ASSERT_TRUE(editor->get_current_job_status(text, progress));
    EXPECT_TRUE(text == "Cross Field" || text == "Cross Field waiting to execute") << text;
    update_until(*editor, kQuads);
    EXPECT_GT(editor->get_retopology_mesh().num_faces(), 0);
    // The cancelled run reported no completion.
    int quads_done = 0;
    // records(1) includes failures, so a cancelled run reported with any nonzero status would
    // raise the count to 2.
    for (const Record& r : recorder.records(1)) quads_done += r.info.job == 4 ? 1 : 0;
    EXPECT_EQ(quads_done, 1);
  }
}

TEST(RetopologyEditor, AnEngineFailureIsReportedAndASecondRequestRecomputes) {
  Kalvor::Testing::reset();
  RetopologyEditor editor;
  switch_automatic_off(editor);
  make_coarse(editor);
  editor.set_input_mesh(cow());
  Recorder recorder;
  editor.set_status_callback(recorder.function(), 0.25);

  // The failure is placed in the map's commit call, so the cross field still succeeds and only the
  // quads fail.
  Kalvor::Testing::inject_failure("Map::Compute::commit", "stopped by the test");
  editor.request_retopology(true);
  {
    Capture quiet;  // the engine prints its failure
    // A failed job returns its change bit too, so the bit means that the job has ended, not that
    // it has a result.
    update_until(editor, kQuads);
  }
  std::vector<Record> done = recorder.records(1);
  // The first record is the successful cross field and the second the failed quads. The failure
  // also carries progress 100, so only the status and message tell it from a success.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].info.job, 4);
  EXPECT_EQ(done[1].info.status, 2);
  EXPECT_EQ(done[1].info.progress, 100.0);
  EXPECT_NE(done[1].info.message.find("stopped by the test"), std::string::npos) << done[1].info.message;
  EXPECT_EQ(editor.error_message(), done[1].info.message);
  EXPECT_EQ(editor.get_retopology_mesh().num_faces(), 0);
  EXPECT_FALSE(editor.job_table().job(4).succeeded);

  Kalvor::Testing::reset();
  // A failed run does not count as current, so a request without force is enough to start it
  // again.
  editor.request_retopology(false);
  const int seen = update_until(editor, kQuads);
  EXPECT_EQ(seen & kCrossField, 0);  // the field was current
  done = recorder.records(1);
  // The recorder keeps the earlier records, so the new completion is the third. Its success also
  // clears the editor's error message.
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[2].info.status, 1);
  EXPECT_TRUE(editor.error_message().empty());
  EXPECT_GT(editor.get_retopology_mesh().num_faces(), 0);
}

TEST(RetopologyEditor, AFailedCrossFieldDropsTheEngineAndIsComputedAgainOnRequest) {
  Kalvor::Testing::reset();
  RetopologyEditor editor;
  switch_automatic_off(editor);
  make_coarse(editor);
  editor.set_input_mesh(cow());
  Recorder recorder;
  editor.set_status_callback(recorder.function(), 0.25);
  // This time the field itself fails, so the quads have nothing to build on and no record for them
  // may appear.
  Kalvor::Testing::inject_failure("CrossField::Query::all", "no field today");
  editor.request_retopology(true);
  {
    Capture quiet;
    update_until(editor, kCrossField);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(editor.update().changes, 0);  // the quads wait
  std::vector<Record> done = recorder.records(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].info.status, 2);
  EXPECT_FALSE(editor.error_message().empty());
  Kalvor::Testing::reset();
  editor.request_retopology(false);
  const int seen = update_until(editor, kQuads);
  // Unlike after a failure of the quads, the field has to come back before them, because no usable
  // one was kept.
  EXPECT_EQ(seen & kCrossField, kCrossField);
  EXPECT_GT(editor.get_retopology_mesh().num_faces(), 0);
}

TEST(RetopologyEditor, AGuideCurveIsShapedBeforeTheFieldAndTheQuadsWaitHalfASecondAfterIt) {
  Kalvor::Testing::reset();
  RetopologyEditor editor;
  switch_automatic_off(editor);
  make_coarse(editor);
  editor.set_input_mesh(cow());
  Nomo::CurveEditor& curves = editor.curve_editor();
  Nomo::CurveEditor::Curve guide;
  guide.kind = Nomo::CurveEditor::GUIDE_CURVE;
  guide.geodesic = 1;
  guide.geodesic_angle = 30.0;
  guide.dirty = 1;
  // The curve runs between two vertices of the cow, so the mesh must have more than 2000 of them
  // for the second index to be valid.
  guide.control_point_indices = {curves.add_control_point(cow().vertex(10)),
                                 curves.add_control_point(cow().vertex(2000))};
  curves.add_curve(guide);
  editor.request_retopology(true);

  // The first update starts the shaping; the field waits for it.
  const RetopologyEditor::UpdateResult first = editor.update();
  EXPECT_EQ(first.changes, 0);
  EXPECT_FALSE(curves.is_idle());
  EXPECT_EQ(editor.job_table().job(2).task, nullptr);

  const int seen = update_until(editor, first.CURVES);
  // update_until sleeps 25 ms after the update that reports the curves, so this time is taken at
  // least that much late. A wait of 0.5 s then measures as up to 0.475 s, which is why the check
  // below asks for 0.45.
  const auto curves_changed = Clock::now();
  EXPECT_EQ(seen & first.CROSS_FIELD, 0);
  EXPECT_FALSE(curves.curve(0).points.empty());

  update_until(editor, first.CROSS_FIELD);
  // Started by the update that sees the half second pass, not before.
  const auto end = Clock::now() + std::chrono::seconds(60);
  // Jobs are started from within update, so the loop has to keep calling it for the quads to
  // appear.
  while (editor.job_table().job(4).task == nullptr && Clock::now() < end) {
    editor.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - curves_changed).count(), 0.45);
  update_until(editor, first.RETOPOLOGY);
  EXPECT_GT(editor.get_retopology_mesh().num_faces(), 0);
}

TEST(RetopologyEditor, TheStatusCallbackMayBeReplacedWhileWorkersReport) {
  Kalvor::Testing::reset();
  RetopologyEditor editor;
  switch_automatic_off(editor);
  make_coarse(editor);
  editor.set_input_mesh(cow());
  std::atomic<int> calls{0};
  editor.request_retopology(true);
  const auto end = Clock::now() + std::chrono::seconds(180);
  int seen = 0;
  for (int round = 0; (seen & kQuads) == 0 && Clock::now() < end; ++round) {
    // Each callable owns state the old one must not outlive in use.
    auto owned = std::make_shared<std::vector<int>>(64, round);
    // The lambda holds its own reference to the vector, so the numbers live as long as the
    // callable does. Each round replaces the callable while a worker may be inside the previous
    // one.
    editor.set_status_callback(
        [owned, &calls](RetopologyEditor::JobInfo) {
          // Rounds start at 0, so the last element is never negative and each call adds 1. The
          // comparison is there to make the call read the memory it owns.
          calls += (*owned)[63] >= 0 ? 1 : 0;
        },
        0.0);
    seen |= editor.update().changes;
    // Rounds 0, 3, 6 and so on leave no callback installed until the next round, so workers also
    // meet the empty case.
    if (round % 3 == 0) editor.set_status_callback(nullptr, 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(seen & kQuads, kQuads);
  EXPECT_GT(calls.load(), 0);
}

TEST(RetopologyEditor, AnInputMeshIsTriangulatedWithAdjacencyTreeAndNormalsAndDirtiesTheField) {
  Nomo::MeshTopology cube;
  ASSERT_TRUE(cube.read(testsupport::data_path("cube-quad.obj")));
  RetopologyEditor editor;
  switch_automatic_off(editor);
  editor.set_input_mesh(cube);
  const Nomo::MeshTopology& input = editor.get_input_mesh();
  // Each quad of the cube is split into two triangles, so the face count doubles.
  EXPECT_EQ(input.num_faces(), 2 * cube.num_faces());
  for (int f = 0; f < input.num_faces(); ++f) EXPECT_EQ(input.face_size(f), 3);
  ASSERT_EQ(input.face_neighbours().size(), static_cast<size_t>(input.num_faces()));
  for (const auto& adjacent : input.face_neighbours())
    for (int g : adjacent) EXPECT_GE(g, 0);  // closed: every edge has a face beyond
  EXPECT_TRUE(input.has_bvh());
  EXPECT_GT(input.num_normals(), 0);
  // Setting an input dirties the field, the preview and the quads without any request being made.
  EXPECT_EQ(dirty_mask(editor), kCrossField | kPreview | kQuads);
  EXPECT_TRUE(editor.curve_editor().is_idle());
}

TEST(RetopologyEditor, FacesAddedToTheInputJoinItsAdjacencyTreeAndNormalsAndKeepTheCurves) {
  // A cube without its top: a hole of four edges, closed by two triangles.
  Nomo::MeshTopology open_box;
  // The three low bits of i are x, y and z: vertex 5 is (1, 0, 1). Vertices 4 to 7 therefore lie
  // at z = 1, around the missing top.
  for (int i = 0; i < 8; ++i)
    open_box.add_vertex(Nomo::GePoint3<float>(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)));
  const int quads[5][4] = {{0, 2, 3, 1}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
  for (const auto& q : quads) open_box.add_face(4, q);
  RetopologyEditor editor;
  switch_automatic_off(editor);
  editor.set_input_mesh(open_box);
  Nomo::CurveEditor::Curve guide;
  guide.kind = Nomo::CurveEditor::GUIDE_CURVE;
  guide.control_point_indices = {editor.curve_editor().add_control_point(open_box.vertex(0)),
                                 editor.curve_editor().add_control_point(open_box.vertex(3))};
  editor.curve_editor().add_curve(guide);
  // Setting the input has already dirtied the field. The mark is cleared so that the last check
  // can only pass if adding the faces sets it again.
  editor.job_table().clear_dirty(2);

  // The faces go straight into the editor's own mesh through this reference, and input_faces_added
  // must follow to bring the derived data up to date.
  Nomo::MeshTopology& input = editor.get_input_mesh();
  const int given = input.num_faces();
  // Seen from above both triangles run counter-clockwise, so they face up and out of the box. The
  // five quads gave 10 triangles, which makes these faces 10 and 11.
  for (const auto& t : {std::array<int, 3>{4, 5, 7}, std::array<int, 3>{4, 7, 6}}) input.add_face(3, t.data());
  editor.input_faces_added();

  ASSERT_EQ(input.face_neighbours().size(), static_cast<size_t>(input.num_faces()));
  for (int f = 0; f < input.num_faces(); ++f) {
    ASSERT_EQ(input.face_neighbours()[f].size(), 3u) << "face " << f;
    for (int g : input.face_neighbours()[f]) EXPECT_GE(g, 0) << "face " << f;  // closed now
  }
  EXPECT_TRUE(input.has_bvh());
  // Each new face must use the normal with the same index as its vertex. The two sides meeting at
  // vertex 7 have normals with no z part, so the z checked next can only come from the added top.
  for (int f = given; f < input.num_faces(); ++f) EXPECT_EQ(input.face_normal_index(f, 0), input.face(f)[0]);
  // The corner normal points out of the closed box (up at the top face).
  EXPECT_GT(input.normals()[7].z, 0.3f);
  EXPECT_EQ(editor.curve_editor().num_curves(), 1);
  // Only the field's bit is compared, because the preview and the quads are still dirty from
  // setting the input.
  EXPECT_EQ(dirty_mask(editor) & kCrossField, kCrossField);
}
