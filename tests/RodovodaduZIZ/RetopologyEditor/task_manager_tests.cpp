// Task managers end to end with scripted tasks: order and thread of the
// runs, failures and caught exceptions, progress, cancelling in every
// state, deletion of tasks, and two managers side by side.
//
// Waits are on events with a generous bound so that a broken manager fails
// the test instead of hanging it; no test measures time.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../Foundation/capture.h"
#include "RetopologyEditor/task_manager.h"

using Nomo::TaskManager;
using Task = Nomo::TaskManager::Task;
using Result = Nomo::RetopologyEngineBase::Result;
using foundation_test::Capture;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// A one-shot event.
class Event {
 public:
  void set() {
    {
      std::lock_guard lock(_mutex);
      _set = true;
    }
    _condition.notify_all();
  }
  bool wait() {
    std::unique_lock lock(_mutex);
    return _condition.wait_for(lock, kPatience, [this] { return _set; });
  }
  bool is_set() {
    std::lock_guard lock(_mutex);
    return _set;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _condition;
  bool _set = false;
};

// What a test can still read after its task is gone.
struct Probe {
  Event started;   // run has begun (thread recorded before)
  Event go;        // lets a gated run go on
  std::thread::id thread;
  std::atomic<bool> returned{false};
  std::atomic<bool> saw_interrupt{false};
  std::atomic<int> destroyed{0};
};

// A list that several threads append to.
template <typename T>
class LockedList {
 public:
  void add(T item) {
    std::lock_guard lock(_mutex);
    _items.push_back(std::move(item));
  }
  std::vector<T> items() {
    std::lock_guard lock(_mutex);
    return _items;
  }

 private:
  std::mutex _mutex;
  std::vector<T> _items;
};

class ScriptTask : public Task {
 public:
  using Body = std::function<Result(ScriptTask&)>;
  ScriptTask(std::shared_ptr<Probe> probe, Body body, Job job = RETOPOLOGY, StatusCallback* callback = nullptr)
      : Task(job, callback), _probe(std::move(probe)), _body(std::move(body)) {}
  ~ScriptTask() override { ++_probe->destroyed; }

  Result run() override {
    _probe->thread = std::this_thread::get_id();
    _probe->started.set();
    Result result = _body(*this);
    _probe->returned = true;
    return result;
  }
  Probe& probe() { return *_probe; }

 private:
  std::shared_ptr<Probe> _probe;
  Body _body;
};

Result succeed(ScriptTask&) { return Result(); }

// Waits for the test's go, then reports whether an interrupt was requested.
Result gated(ScriptTask& task) {
  EXPECT_TRUE(task.probe().go.wait());
  task.probe().saw_interrupt = task.interrupter().interrupt_requested();
  return Result();
}

// Works in small steps until asked to stop, as an engine does.
Result until_interrupted(ScriptTask& task) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!task.interrupter().interrupt_requested() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  task.probe().saw_interrupt = task.interrupter().interrupt_requested();
  return Result{0, 0, "stopped early"};
}

// Polls `done` until it holds or patience runs out.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Task* add(TaskManager& manager, const std::shared_ptr<Probe>& probe, ScriptTask::Body body) {
  return manager.add_task(std::make_unique<ScriptTask>(probe, std::move(body)));
}

// Records callbacks with the thread they come from.
class RecordingCallback : public Task::StatusCallback {
 public:
  struct Progress {
    Task::Job job;
    double value;
    std::thread::id thread;
  };
  struct Finished {
    Task::Job job;
    bool success;
    std::string message;
  };
  void on_progress(Task::Job job, double value) override { progress.add({job, value, std::this_thread::get_id()}); }
  void on_finished(Task::Job job, bool success, std::string message) override {
    finished.add({job, success, std::move(message)});
  }
  LockedList<Progress> progress;
  LockedList<Finished> finished;
};

}  // namespace

TEST(TaskManager, JobNames) {
  const struct {
    int job;
    const char* name;
  } cases[] = {{Task::DECIMATION, "Decimation"},
               {Task::CURVE_SMOOTHING, "Curve Smoothing"},
               {Task::CROSS_FIELD, "Cross Field"},
               {Task::QUAD_PREVIEW, "QuadPreview"},
               {Task::RETOPOLOGY, "Retopology"}};
  for (const auto& c : cases) EXPECT_STREQ(TaskManager::get_job_name(c.job), c.name);

  Capture capture;
  Nomo::Message::set_throw_on_assert(false);
  EXPECT_STREQ(TaskManager::get_job_name(5), "");
  EXPECT_STREQ(TaskManager::get_job_name(-1), "");
  EXPECT_NE(capture.text().find("Assert false in file"), std::string::npos);
  // Every manager switches assertions to throwing for good.
  TaskManager manager;
  EXPECT_TRUE(Nomo::Message::throw_on_assert());
  EXPECT_THROW(TaskManager::get_job_name(5), int);
}

TEST(TaskManager, TasksRunInOrderOnOneWorkerAndAThrowEndsOnlyItsTask) {
  Capture capture;
  RecordingCallback callback;
  LockedList<int> log;  // the order in which runs begin
  TaskManager manager;
  std::vector<std::shared_ptr<Probe>> probes;
  for (int i = 0; i < 4; ++i) probes.push_back(std::make_shared<Probe>());

  // 0 reports progress and waits for the go; 1 fails an assertion; 2 throws
  // a standard exception; 3 returns a failure of its own.
  auto first = [&](ScriptTask& t) {
    log.add(0);
    t.interrupter().set_progress(0.25);
    EXPECT_TRUE(t.probe().go.wait());
    return Result{0, 0, "first done"};
  };
  auto assertion = [&](ScriptTask&) {
    log.add(1);
    NOMO_ASSERT(1 + 1 == 3);
    return Result();
  };
  auto standard = [&](ScriptTask&) -> Result {
    log.add(2);
    throw std::runtime_error("boom");
  };
  auto refused = [&](ScriptTask&) {
    log.add(3);
    return Result{3, 0, "refused"};
  };
  std::vector<Task*> tasks;
  tasks.push_back(manager.add_task(std::make_unique<ScriptTask>(probes[0], first, Task::CROSS_FIELD, &callback)));
  tasks.push_back(manager.add_task(std::make_unique<ScriptTask>(probes[1], assertion)));
  tasks.push_back(manager.add_task(std::make_unique<ScriptTask>(probes[2], standard)));
  tasks.push_back(manager.add_task(std::make_unique<ScriptTask>(probes[3], refused)));

  // While the first runs: its reported progress; the others wait at 0.0.
  ASSERT_TRUE(probes[0]->started.wait());
  ASSERT_TRUE(eventually([&] { return tasks[0]->progress() == 0.25; }));
  EXPECT_EQ(tasks[0]->status(), Task::Running);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(tasks[i]->status(), Task::Waiting);
    EXPECT_EQ(tasks[i]->progress(), 0.0);
  }
  probes[0]->go.set();
  ASSERT_TRUE(eventually([&] { return tasks[3]->is_finished(); }));

  EXPECT_EQ(log.items(), std::vector<int>({0, 1, 2, 3}));
  for (const auto& p : probes) {
    EXPECT_EQ(p->thread, probes[0]->thread);
    EXPECT_NE(p->thread, std::this_thread::get_id());
  }
  const struct {
    Task::Status status;
    const char* message;
  } expected[] = {{Task::CompletedSuccessfully, "first done"},
                  {Task::CompletedWithFailure, "Caught an exception"},
                  {Task::CompletedWithFailure, "Caught an exception"},
                  {Task::CompletedWithFailure, "refused"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tasks[i]->status(), expected[i].status) << i;
    EXPECT_EQ(tasks[i]->message(), expected[i].message) << i;
    EXPECT_TRUE(tasks[i]->is_finished());
    EXPECT_EQ(tasks[i]->progress(), 1.0);  // whatever was reported
  }

  // Each throw prints the assertion (if any) and the three marker lines at
  // the error level.
  std::vector<std::pair<int, std::string>> errors;
  for (const auto& line : capture.lines()) {
    if (line.first == Nomo::Message::PRINT_ERROR) errors.push_back(line);
  }
  const std::vector<std::pair<int, std::string>> markers = {
      {8, ">>>>>>>>>>\n"}, {8, ">>>>>>>>>> Caught an exception\n"}, {8, ">>>>>>>>>>\n"}};
  std::vector<std::pair<int, std::string>> twice = markers;
  twice.insert(twice.end(), markers.begin(), markers.end());
  EXPECT_EQ(errors, twice);
  EXPECT_NE(capture.text().find("Assert 1 + 1 == 3 in file"), std::string::npos);

  // Progress went to the callback on the worker; completion only when the
  // owner reports it.
  const auto progress = callback.progress.items();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].job, Task::CROSS_FIELD);
  EXPECT_EQ(progress[0].value, 0.25);
  EXPECT_EQ(progress[0].thread, probes[0]->thread);
  EXPECT_TRUE(callback.finished.items().empty());
  tasks[0]->report_finished(true, tasks[0]->message());
  const auto finished = callback.finished.items();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].job, Task::CROSS_FIELD);
  EXPECT_TRUE(finished[0].success);
  EXPECT_EQ(finished[0].message, "first done");

  for (int i = 0; i < 4; ++i) tasks[i]->remove();
  for (const auto& p : probes) EXPECT_EQ(p->destroyed, 1);
}

TEST(TaskManager, WorkerThreadUsesTheOpenMpThreadCount) {
  const int expected = std::max(1, omp_get_num_procs() - 2);
  std::atomic<int> seen{0};
  TaskManager manager;
  auto probe = std::make_shared<Probe>();
  Task* task = add(manager, probe, [&](ScriptTask&) {
    seen = omp_get_max_threads();
    return Result();
  });
  ASSERT_TRUE(eventually([&] { return task->is_finished(); }));
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(omp_get_max_threads(), expected);
  task->remove();
}

TEST(TaskManager, TaskCancelledWhileWaitingNeverRuns) {
  for (bool no_wait : {false, true}) {
    TaskManager manager;
    auto blocker = std::make_shared<Probe>();
    auto waiting = std::make_shared<Probe>();
    Task* first = add(manager, blocker, gated);
    Task* second = add(manager, waiting, succeed);
    ASSERT_TRUE(blocker->started.wait());
    EXPECT_TRUE(second->cancel(no_wait));
    EXPECT_EQ(waiting->destroyed, 1) << no_wait;  // deleted at once
    blocker->go.set();
    ASSERT_TRUE(eventually([&] { return first->is_finished(); }));
    first->remove();
    EXPECT_FALSE(waiting->started.is_set());
  }
}

TEST(TaskManager, CancelAndWaitReturnsAfterRunHasReturned) {
  TaskManager manager;
  auto probe = std::make_shared<Probe>();
  Task* task = add(manager, probe, until_interrupted);
  ASSERT_TRUE(probe->started.wait());
  EXPECT_TRUE(manager.cancel_task(task, false));
  EXPECT_TRUE(probe->returned);
  EXPECT_TRUE(probe->saw_interrupt);
  EXPECT_EQ(probe->destroyed, 1);

  // The worker goes on with later tasks.
  auto next = std::make_shared<Probe>();
  Task* after = add(manager, next, succeed);
  ASSERT_TRUE(eventually([&] { return after->is_finished(); }));
  EXPECT_EQ(after->status(), Task::CompletedSuccessfully);
  after->remove();
}

TEST(TaskManager, CancelWithoutWaitingReturnsAtOnceAndTheWorkerDeletesTheTask) {
  TaskManager manager;
  auto probe = std::make_shared<Probe>();
  Task* task = add(manager, probe, gated);
  ASSERT_TRUE(probe->started.wait());
  EXPECT_TRUE(task->cancel(true));
  // run is still held at its gate: the call did not wait for it.
  EXPECT_FALSE(probe->returned);
  EXPECT_EQ(probe->destroyed, 0);

  probe->go.set();
  manager.wait_for_aborted_tasks();
  EXPECT_TRUE(probe->returned);
  EXPECT_TRUE(probe->saw_interrupt);
  EXPECT_EQ(probe->destroyed, 1);
  manager.wait_for_aborted_tasks();  // nothing left to wait for
}

TEST(TaskManager, CancellingTwiceOrAStrangerIsAsserted) {
  TaskManager manager;
  TaskManager other;
  auto probe = std::make_shared<Probe>();
  auto stranger_probe = std::make_shared<Probe>();
  Task* task = add(manager, probe, gated);
  Task* stranger = add(other, stranger_probe, succeed);
  ASSERT_TRUE(probe->started.wait());
  ASSERT_TRUE(eventually([&] { return stranger->is_finished(); }));

  Capture capture;
  EXPECT_THROW(manager.cancel_task(stranger, false), int);
  EXPECT_NE(capture.text().find("Assert index < num_tasks in file"), std::string::npos);
  EXPECT_EQ(stranger_probe->destroyed, 0);

  // A running task is not removed, and stays the worker's.
  capture.clear();
  EXPECT_THROW(manager.remove_task(task), int);
  EXPECT_NE(capture.text().find(
                "Assert status == CompletedSuccessfully || status == CompletedWithFailure || status == Aborted"),
            std::string::npos);
  EXPECT_EQ(probe->destroyed, 0);

  EXPECT_TRUE(manager.cancel_task(task, true));
  capture.clear();
  EXPECT_THROW(manager.cancel_task(task, true), int);
  EXPECT_NE(capture.text().find("Assert false in file"), std::string::npos);

  // Where assertions only print, the same calls refuse and delete nothing.
  Nomo::Message::set_throw_on_assert(false);
  EXPECT_FALSE(manager.cancel_task(task, false));
  EXPECT_FALSE(manager.cancel_task(stranger, true));
  Nomo::Message::set_throw_on_assert(true);
  EXPECT_EQ(probe->destroyed, 0);
  EXPECT_EQ(stranger_probe->destroyed, 0);

  probe->go.set();
  manager.wait_for_aborted_tasks();
  EXPECT_EQ(probe->destroyed, 1);
  stranger->remove();
}

TEST(TaskManager, DestroyedManagerRunsWaitingTasksAndDeletesWhatIsLeft) {
  auto finished = std::make_shared<Probe>();
  auto running = std::make_shared<Probe>();
  auto waiting = std::make_shared<Probe>();
  {
    TaskManager manager;
    Task* done = add(manager, finished, succeed);
    ASSERT_TRUE(eventually([&] { return done->is_finished(); }));
    add(manager, running, gated);
    add(manager, waiting, succeed);
    ASSERT_TRUE(running->started.wait());
    running->go.set();
  }
  EXPECT_TRUE(waiting->returned);
  EXPECT_EQ(finished->destroyed, 1);
  EXPECT_EQ(running->destroyed, 1);
  EXPECT_EQ(waiting->destroyed, 1);

  // A manager that never received a task has no worker to end.
  TaskManager idle;
}

TEST(TaskManager, TwoManagersRunTheirTasksAtTheSameTime) {
  TaskManager first_manager;
  TaskManager second_manager;
  auto first = std::make_shared<Probe>();
  auto second = std::make_shared<Probe>();
  // Each run waits until the other has started: only concurrent runs finish.
  auto meet = [](Probe& other) {
    return [&other](ScriptTask&) {
      return other.started.wait() ? Result() : Result{3, 0, "the other task never started"};
    };
  };
  Task* a = add(first_manager, first, meet(*second));
  Task* b = add(second_manager, second, meet(*first));
  ASSERT_TRUE(eventually([&] { return a->is_finished() && b->is_finished(); }));
  EXPECT_EQ(a->status(), Task::CompletedSuccessfully);
  EXPECT_EQ(b->status(), Task::CompletedSuccessfully);
  EXPECT_NE(first->thread, second->thread);
  a->remove();
  b->remove();
}

TEST(TaskManager, TaskWithoutManagerCannotBeCancelled) {
  auto probe = std::make_shared<Probe>();
  ScriptTask task(probe, succeed);
  EXPECT_EQ(task.manager(), nullptr);
  EXPECT_EQ(task.status(), Task::Waiting);
  EXPECT_EQ(task.progress(), 0.0);
  Capture capture;
  Nomo::Message::set_throw_on_assert(false);
  EXPECT_FALSE(task.cancel(true));
  Nomo::Message::set_throw_on_assert(true);
  EXPECT_NE(capture.text().find("Assert _manager != nullptr"), std::string::npos);
}
