/*
 * Runs queued tasks one after another on a worker thread and lets their owner follow, cancel and
 * collect them. add_task appends to the list under _list_mutex and leaves a code under
 * _signal_mutex that wakes the worker. The worker claims the first waiting task under the list
 * lock, runs it with no lock held, and settles its status under the lock again, where a cancel
 * made meanwhile shows. Each end then raises a process-wide counter, on which cancel_task and
 * polling owners sleep.
 */
#include "task_manager.h"

#include <omp.h>

#include <algorithm>
#include <chrono>

#include "Programming/message.h"

namespace Nomo {

namespace {

// OpenMP keeps the thread count per thread, so both the manager's owner and
// its worker set it.
void set_worker_thread_count() { omp_set_num_threads(std::max(1, omp_get_num_procs() - 2)); }

// Ends of tasks in every manager, and the waiters for the next one.
struct TaskEndSignal {
  std::mutex mutex;
  std::condition_variable condition;
  // Waiters compare this with an earlier reading, so an end that falls between the reading and the
  // wait is still noticed.
  std::uint64_t count = 0;
};

TaskEndSignal& task_end_signal() {
  static TaskEndSignal signal;
  return signal;
}

void announce_task_end() {
  TaskEndSignal& signal = task_end_signal();
  {
    // Raised under the mutex so that a waiter cannot test the old count and then go to sleep after
    // the notification has passed.
    std::lock_guard lock(signal.mutex);
    ++signal.count;
  }
  signal.condition.notify_all();
}

}  // namespace

// ---------------------------------------------------------------------------
// Task
// ---------------------------------------------------------------------------

void TaskManager::Task::StatusCallback::on_progress(Job, double) {}

void TaskManager::Task::StatusCallback::on_finished(Job, bool, std::string) {}

void TaskManager::Task::TaskInterrupter::set_progress(double progress) {
  Interrupter::set_progress(progress);
  if (_owner->_status_callback != nullptr) _owner->_status_callback->on_progress(_owner->_job, progress);
}

TaskManager::Task::Task(Job job, StatusCallback* status_callback)
    : _interrupter(this), _status_callback(status_callback), _job(job) {}

std::string TaskManager::Task::message() const {
  std::lock_guard lock(_message_mutex);
  return _message;
}

// A task being cancelled drops back to 0.0, however far its work had come, because Aborting and
// Aborted take the default branch.
double TaskManager::Task::progress() {
  switch (status()) {
    case Running:
      return _interrupter.get_progress();
    case CompletedSuccessfully:
    case CompletedWithFailure:
      return 1.0;
    default:
      return 0.0;
  }
}

bool TaskManager::Task::is_finished() const {
  const Status s = status();
  return s == CompletedSuccessfully || s == CompletedWithFailure;
}

bool TaskManager::Task::cancel(bool no_wait) {
  NOMO_ASSERT(_manager != nullptr);
  if (_manager == nullptr) return false;
  return _manager->cancel_task(this, no_wait);
}

void TaskManager::Task::remove() {
  NOMO_ASSERT(_manager != nullptr);
  if (_manager != nullptr) _manager->remove_task(this);
}

void TaskManager::Task::report_finished(bool success, const std::string& message) {
  if (_status_callback != nullptr) _status_callback->on_finished(_job, success, message);
}

void TaskManager::Task::set_status(Status status, const std::string& message) {
  {
    std::lock_guard lock(_message_mutex);
    _message = message;
  }
  // The release half pairs with the acquire load in status(): a thread that sees the new status
  // also sees what this thread wrote before it, the members filled by run included.
  _status.exchange(status, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// TaskManager
// ---------------------------------------------------------------------------

TaskManager::TaskManager() { Message::set_throw_on_assert(true); }

TaskManager::~TaskManager() {
  // Not joinable when no task was ever added, since add_task starts the thread.
  if (_worker.joinable()) {
    send_signal(SIGNAL_QUIT);
    _worker.join();
  }
  // The worker has ended, so nothing else can reach the tasks left behind.
  for (Task* task : _tasks) delete task;
}

const char* TaskManager::get_job_name(int job) {
  switch (job) {
    case Task::DECIMATION:
      return "Decimation";
    case Task::CURVE_SMOOTHING:
      return "Curve Smoothing";
    case Task::CROSS_FIELD:
      return "Cross Field";
    case Task::QUAD_PREVIEW:
      return "QuadPreview";
    case Task::RETOPOLOGY:
      return "Retopology";
    default:
      NOMO_ASSERT(false);
      return "";
  }
}

TaskManager::Task* TaskManager::add_task(std::unique_ptr<Task> owned) {
  NOMO_ASSERT(owned != nullptr);
  if (owned == nullptr) return nullptr;
  Task* task = owned.get();
  task->_manager = this;
  {
    std::lock_guard lock(_list_mutex);
    _tasks.push_back(owned.release());
    // Set under the same lock as the insertion, so the worker's search meets the task only once it
    // is ready to be claimed.
    task->set_status(Task::Waiting, std::string());
  }
  if (!_worker_started) {
    _worker = std::thread(&TaskManager::worker_loop, this);
    _worker_started = true;
    set_worker_thread_count();
  }
  // Sent after the insertion: a worker that is still searching either finds the task or finds this
  // code afterwards and searches again.
  send_signal(SIGNAL_WORK);
  return task;
}

int TaskManager::find_task(const Task* task) const {
  auto it = std::find(_tasks.begin(), _tasks.end(), task);
  return static_cast<int>(it - _tasks.begin());
}

// Erasing shifts the later tasks down, so an index from find_task holds only while the list lock
// is kept. It also preserves their order, which is the order the worker runs them in.
void TaskManager::delete_task(int index) {
  Task* task = _tasks[index];
  _tasks.erase(_tasks.begin() + index);
  delete task;
}

bool TaskManager::cancel_task(Task* task, bool no_wait) {
  using enum Task::Status;
  {
    std::lock_guard lock(_list_mutex);
    // Look the task up before touching it: a stale pointer is never read.
    const int num_tasks = static_cast<int>(_tasks.size());
    const int index = find_task(task);
    NOMO_ASSERT(index < num_tasks);
    if (index >= num_tasks) return false;
    // The worker moves a task from Waiting to Running under this same lock, so a task seen waiting
    // here cannot start while it is being deleted.
    switch (task->status()) {
      case Waiting:
      case CompletedSuccessfully:
      case CompletedWithFailure:
        delete_task(index);
        return true;
      case Running:
        task->interrupter().request_interrupt();
        if (no_wait) {
          // finish_task takes Aborted as the sign that the owner has let go and deletes the task;
          // Aborting below makes it keep the task for the waiting caller.
          task->set_status(Aborted, std::string());
          ++_num_aborted_running;
          return true;
        }
        task->set_status(Aborting, std::string());
        break;
      default:
        NOMO_ASSERT(false);
        return false;
    }
  }
  // The count is read before the status is tested. If the task ends in between, the count already
  // differs from seen and the wait returns at once. The list lock is released by now, as the
  // worker needs it to set Aborted.
  for (std::uint64_t seen = tasks_ended(); task->status() != Aborted; seen = tasks_ended())
    wait_for_task_end(seen, std::chrono::milliseconds(25));
  // The worker sets Aborted while holding the list lock, so taking that lock in remove_task delays
  // the deletion until the worker has finished with the task.
  remove_task(task);
  return true;
}

void TaskManager::remove_task(Task* task) {
  using enum Task::Status;
  std::lock_guard lock(_list_mutex);
  const int num_tasks = static_cast<int>(_tasks.size());
  const int index = find_task(task);
  NOMO_ASSERT(index < num_tasks);
  if (index >= num_tasks) return;
  const Task::Status status = task->status();
  NOMO_ASSERT(status == CompletedSuccessfully || status == CompletedWithFailure || status == Aborted);
  // A task the worker may still run is never deleted here; nor is one
  // cancelled without waiting, which the worker deletes.
  if (status != CompletedSuccessfully && status != CompletedWithFailure && status != Aborted) return;
  delete_task(index);
}

void TaskManager::wait_for_aborted_tasks() {
  std::unique_lock lock(_list_mutex);
  _aborted_condition.wait(lock, [this] { return _num_aborted_running == 0; });
}

std::uint64_t TaskManager::tasks_ended() {
  TaskEndSignal& signal = task_end_signal();
  std::lock_guard lock(signal.mutex);
  return signal.count;
}

void TaskManager::wait_for_task_end(std::uint64_t seen, std::chrono::milliseconds timeout) {
  TaskEndSignal& signal = task_end_signal();
  std::unique_lock lock(signal.mutex);
  // The condition is tested before sleeping: with seen 7 and a count already at 8, this returns
  // without waiting.
  signal.condition.wait_for(lock, timeout, [&] { return signal.count != seen; });
}

void TaskManager::send_signal(int code) {
  {
    std::lock_guard lock(_signal_mutex);
    // One pending code is enough: two tasks added before the worker wakes leave a single
    // SIGNAL_WORK, and the worker then runs tasks until none waits. A pending SIGNAL_QUIT is not
    // overwritten by later work.
    if (_signal_code == code || _signal_code == SIGNAL_QUIT) return;
    _signal_code = code;
  }
  _signal_condition.notify_one();
}

void TaskManager::worker_loop() {
  set_worker_thread_count();
  for (;;) {
    int code = SIGNAL_NONE;
    {
      std::unique_lock lock(_signal_mutex);
      _signal_condition.wait(lock, [this] { return _signal_code != SIGNAL_NONE; });
      code = _signal_code;
      // Cleared before the list is searched, so a signal sent during the search stays pending for
      // the next round.
      _signal_code = SIGNAL_NONE;
    }
    if (code != SIGNAL_WORK) return;
    for (;;) {
      Task* next = nullptr;
      {
        std::lock_guard lock(_list_mutex);
        for (Task* task : _tasks) {
          if (task->status() == Task::Waiting) {
            // Claimed under the list lock, so from here cancel_task requests an interrupt instead
            // of deleting the task.
            task->set_status(Task::Running, std::string());
            next = task;
            break;
          }
        }
      }
      if (next == nullptr) break;
      run_task(next);
    }
  }
}

void TaskManager::run_task(Task* task) {
  RetopologyEngineBase::Result result;
  try {
    result = task->run();
  } catch (...) {
    Message::print_error(">>>>>>>>>>\n");
    Message::print_error(">>>>>>>>>> Caught an exception\n");
    Message::print_error(">>>>>>>>>>\n");
    // An exception leaving the thread function would terminate the process, so it becomes an
    // ordinary failure result.
    result = RetopologyEngineBase::Result{3, 0, "Caught an exception"};
  }

  {
    std::lock_guard lock(_list_mutex);
    // May delete the task, and once the lock is released the owner may too, so nothing after this
    // may use the pointer.
    finish_task(task, result);
  }
  // Announced after the status is set and the lock released, so a woken owner finds the final
  // state and can take the list lock.
  announce_task_end();
}

void TaskManager::finish_task(Task* task, const RetopologyEngineBase::Result& result) {
  switch (task->status()) {
    case Task::Aborted: {
      // Cancelled without waiting: the owner has let go of the task, which
      // stays in the list until here (no assertion: it would end the worker).
      const int index = find_task(task);
      if (index < static_cast<int>(_tasks.size())) delete_task(index);
      // Lowered after the deletion, so wait_for_aborted_tasks returns when the tasks are gone, not
      // merely out of run.
      --_num_aborted_running;
      _aborted_condition.notify_all();
      break;
    }
    case Task::Aborting:
      task->set_status(Task::Aborted, result.message);
      break;
    default:
      task->set_status(result.code == 0 ? Task::CompletedSuccessfully : Task::CompletedWithFailure, result.message);
      break;
  }
}

}  // namespace Nomo
