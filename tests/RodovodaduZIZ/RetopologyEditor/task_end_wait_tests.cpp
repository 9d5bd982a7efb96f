// Waiting for the end of a task: every way a task leaves run counts once
// and wakes an owner that waits with a long timeout; an end that came
// before the wait is not missed; with no end the wait returns at its
// timeout.
//
// The waits are bounded generously so that a missing wake-up fails the test
// instead of hanging it; no test measures how fast the wake-up is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "RetopologyEditor/task_manager.h"

namespace {

using Nomo::TaskManager;
using EndWaitResult = Nomo::RetopologyEngineBase::Result;

constexpr auto kEndWaitPatience = std::chrono::seconds(30);
// Longer than the patience: a waiter that returns within the patience was
// woken, not timed out.
constexpr auto kEndWaitTimeout = std::chrono::milliseconds(60000);

// A task held at a gate until the test opens it; then it returns `code`,
// throws, or works until it is asked to stop.
class GatedEndTask : public TaskManager::Task {
 public:
  enum class Ending { kSucceed, kFail, kThrow, kUntilInterrupted };

  struct Gate {
    std::mutex mutex;
    std::condition_variable condition;
    bool started = false;
    bool open = false;
  };

  GatedEndTask(std::shared_ptr<Gate> gate, Ending ending)
      : Task(RETOPOLOGY, nullptr), _gate(std::move(gate)), _ending(ending) {}

  EndWaitResult run() override {
    std::unique_lock lock(_gate->mutex);
    _gate->started = true;
    _gate->condition.notify_all();
    // The stop request comes without a notification: look for it now and then.
    const auto end = std::chrono::steady_clock::now() + kEndWaitPatience;
    while (!_gate->open && !stop_asked() && std::chrono::steady_clock::now() < end)
      _gate->condition.wait_for(lock, std::chrono::milliseconds(2));
    lock.unlock();
    switch (_ending) {
      case Ending::kFail:
        return EndWaitResult{2, 0, "failed on purpose"};
      case Ending::kThrow:
        throw std::runtime_error("thrown on purpose");
      default:
        return EndWaitResult();
    }
  }

 private:
  bool stop_asked() { return _ending == Ending::kUntilInterrupted && interrupter().interrupt_requested(); }

  std::shared_ptr<Gate> _gate;
  Ending _ending;
};

bool wait_until_started(GatedEndTask::Gate& gate) {
  std::unique_lock lock(gate.mutex);
  return gate.condition.wait_for(lock, kEndWaitPatience, [&] { return gate.started; });
}

void open_gate(GatedEndTask::Gate& gate) {
  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.condition.notify_all();
}

TEST(TaskEndWait, EveryWayOfLeavingRunWakesAWaitingOwner) {
  enum class Release { kOpenGate, kCancelAndWait, kCancelWithoutWaiting };
  struct Case {
    const char* name;
    GatedEndTask::Ending ending;
    Release release;
    TaskManager::Task::Status status;  // for the tasks the owner still holds
  };
  using Ending = GatedEndTask::Ending;
  using Status = TaskManager::Task::Status;
  const Case cases[] = {
      {"succeeds", Ending::kSucceed, Release::kOpenGate, Status::CompletedSuccessfully},
      {"fails", Ending::kFail, Release::kOpenGate, Status::CompletedWithFailure},
      {"throws", Ending::kThrow, Release::kOpenGate, Status::CompletedWithFailure},
      {"cancelled and waited for", Ending::kUntilInterrupted, Release::kCancelAndWait, Status::Aborted},
      {"cancelled without waiting", Ending::kUntilInterrupted, Release::kCancelWithoutWaiting, Status::Aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskManager manager;
    auto gate = std::make_shared<GatedEndTask::Gate>();
    TaskManager::Task* task = manager.add_task(std::make_unique<GatedEndTask>(gate, c.ending));
    ASSERT_TRUE(wait_until_started(*gate));

    const std::uint64_t before = TaskManager::tasks_ended();
    auto waiter = std::async(std::launch::async, [before] {
      TaskManager::wait_for_task_end(before, kEndWaitTimeout);
      return TaskManager::tasks_ended();
    });
    switch (c.release) {
      case Release::kOpenGate:
        open_gate(*gate);
        break;
      case Release::kCancelAndWait:
        EXPECT_TRUE(manager.cancel_task(task, false));
        break;
      case Release::kCancelWithoutWaiting:
        EXPECT_TRUE(manager.cancel_task(task, true));
        break;
    }
    ASSERT_EQ(waiter.wait_for(kEndWaitPatience), std::future_status::ready) << "the end of the task woke nobody";
    EXPECT_EQ(waiter.get(), before + 1);

    if (c.release == Release::kOpenGate) {
      EXPECT_TRUE(task->is_finished());
      EXPECT_EQ(task->status(), c.status);
      manager.remove_task(task);
    }
    manager.wait_for_aborted_tasks();
  }
}

TEST(TaskEndWait, AnEndBeforeTheWaitIsNotMissedAndWithoutOneTheWaitTimesOut) {
  TaskManager manager;
  auto gate = std::make_shared<GatedEndTask::Gate>();
  gate->open = true;
  const std::uint64_t before = TaskManager::tasks_ended();
  TaskManager::Task* task = manager.add_task(std::make_unique<GatedEndTask>(gate, GatedEndTask::Ending::kSucceed));

  // Whether or not the task has ended yet, a wait from `before` returns.
  auto late = std::async(std::launch::async, [before] { TaskManager::wait_for_task_end(before, kEndWaitTimeout); });
  ASSERT_EQ(late.wait_for(kEndWaitPatience), std::future_status::ready);
  EXPECT_TRUE(task->is_finished());
  manager.remove_task(task);

  // Nothing else ends: the wait returns at its timeout with the count as it was.
  const std::uint64_t now = TaskManager::tasks_ended();
  TaskManager::wait_for_task_end(now, std::chrono::milliseconds(1));
  EXPECT_EQ(TaskManager::tasks_ended(), now);
}

}  // namespace
