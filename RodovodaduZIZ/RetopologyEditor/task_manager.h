// task_manager: runs the editor's jobs one at a time, in the order they
// were added, on one worker thread per manager.
//
// TaskManager owns every task it holds and keeps it in its list until the
// owner collects it (remove_task) or cancels it (cancel_task), so that the
// owner can read status, progress and message at any time. The worker
// thread starts with the first task; that start also sets the OpenMP thread
// count to max(1, processors - 2) (on the calling thread and on the worker).
// Every construction switches the toolkit's assertions to throwing for the
// rest of the process. A task whose run throws anything ends
// CompletedWithFailure with code 3 and "Caught an exception", after three
// marker lines printed at the error level; the worker goes on.
//
// Task states: Waiting -> Running -> CompletedSuccessfully or
// CompletedWithFailure (the worker); Running -> Aborting -> Aborted when the
// owner cancels and waits; Running -> Aborted when it cancels without
// waiting, after which the worker deletes the task once run returns and the
// owner must not touch it again (wait_for_aborted_tasks waits for that).
// The decisive transitions happen under the list lock, so a task is either
// completed by the worker or aborted by the owner, never both.
//
// Destruction ends the worker (after it has run the tasks still waiting)
// and deletes the tasks left in the list.
//
// Task ends: every task that leaves run (finished, failed or aborted), in
// any manager of the process, counts once in tasks_ended, and
// wait_for_task_end wakes its waiters, so an owner that polls its tasks
// sleeps until one of them ends instead of for a fixed time.
//
// Thread safety: add_task, cancel_task, remove_task, wait_for_aborted_tasks
// and destruction belong to the owner's thread; status, progress and
// is_finished may be read from any thread; message is meant for the owner
// once the task is finished; tasks_ended and wait_for_task_end may be
// called from any thread. No manager lock is held while a task runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Programming/interrupter.h"
#include "RetopologyEngines/retopology_engine_base.h"

namespace Nomo {

class TaskManager {
 public:
  class Task {
   public:
    enum Job { DECIMATION = 0, CURVE_SMOOTHING = 1, CROSS_FIELD = 2, QUAD_PREVIEW = 3, RETOPOLOGY = 4 };
    enum Status {
      Waiting = 0,
      Running = 1,
      CompletedSuccessfully = 2,
      CompletedWithFailure = 3,
      Aborted = 4,
      Aborting = 5
    };

    // Implemented by the owner; on_progress runs on the thread that reports
    // (the worker), on_finished on the thread that calls report_finished.
    class StatusCallback {
     public:
      virtual ~StatusCallback() = default;
      virtual void on_progress(Job job, double progress);
      virtual void on_finished(Job job, bool success, std::string message);
    };

    // Handed to the work the task runs: progress is stored and forwarded to
    // the task's status callback on the reporting thread.
    class TaskInterrupter : public Interrupter {
     public:
      explicit TaskInterrupter(Task* owner) : _owner(owner) {}
      ~TaskInterrupter() override = default;
      void set_progress(double progress) override;

     private:
      Task* _owner;
    };

    // `status_callback` is not owned and may be null.
    Task(Job job, StatusCallback* status_callback);
    virtual ~Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // The task's work, on the worker thread; code 0 means success.
    virtual RetopologyEngineBase::Result run() = 0;

    Job job() const { return _job; }
    TaskInterrupter& interrupter() { return _interrupter; }
    StatusCallback* status_callback() const { return _status_callback; }
    TaskManager* manager() const { return _manager; }

    Status status() const { return static_cast<Status>(_status.load(std::memory_order_acquire)); }
    std::string message() const;
    // The running work's progress; 1.0 once finished, 0.0 otherwise.
    double progress();
    bool is_finished() const;

    // Forward to the manager holding the task (false when it has none).
    bool cancel(bool no_wait);
    void remove();

    // Calls the status callback's on_finished; the owner calls it when it
    // collects the task.
    void report_finished(bool success, const std::string& message);
    // The message is stored before the status, so a reader that sees the
    // new status also sees its message.
    void set_status(Status status, const std::string& message);

   private:
    friend class TaskManager;

    TaskInterrupter _interrupter;
    StatusCallback* _status_callback;
    TaskManager* _manager = nullptr;
    const Job _job;
    std::atomic<int> _status{Waiting};
    mutable std::mutex _message_mutex;
    std::string _message;
  };

  TaskManager();
  ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // Queues the task (the manager owns it from now on) and wakes the worker;
  // returns the task for the owner's bookkeeping. A null task is asserted.
  Task* add_task(std::unique_ptr<Task> task);
  // Waiting or finished: deleted at once. Running: the interrupt is
  // requested; with no_wait the task is handed to the worker, which deletes
  // it after run returns; without, the call returns once run has returned
  // and the task is deleted. Cancelling twice, or a task not in this
  // manager, is asserted and returns false.
  bool cancel_task(Task* task, bool no_wait);
  // Deletes a finished or aborted task; any other is asserted and kept.
  void remove_task(Task* task);
  // Returns once every task cancelled with no_wait has left run and been
  // deleted, so that the owner may change or free what those tasks read.
  void wait_for_aborted_tasks();

  // "Decimation", "Curve Smoothing", "Cross Field", "QuadPreview",
  // "Retopology"; another value is asserted and gives "".
  static const char* get_job_name(int job);

  // Tasks of every manager that have left run so far.
  static std::uint64_t tasks_ended();
  // Returns once tasks_ended() differs from `seen` (read before the owner
  // looked at its tasks) or `timeout` has passed, whichever comes first.
  static void wait_for_task_end(std::uint64_t seen, std::chrono::milliseconds timeout);

 private:
  enum { SIGNAL_NONE = 0, SIGNAL_WORK = 1, SIGNAL_QUIT = 2 };

  void send_signal(int code);
  void worker_loop();
  void run_task(Task* task);
  // The status a task gets when run returns; list lock held.
  void finish_task(Task* task, const RetopologyEngineBase::Result& result);
  // Position of `task` in the list, or the list size; list lock held.
  int find_task(const Task* task) const;
  // Deletes the task at `index`; list lock held.
  void delete_task(int index);

  std::mutex _list_mutex;
  std::vector<Task*> _tasks;
  std::condition_variable _aborted_condition;  // with _list_mutex
  int _num_aborted_running = 0;                // cancelled with no_wait, still in run
  std::thread _worker;
  bool _worker_started = false;
  std::mutex _signal_mutex;
  std::condition_variable _signal_condition;
  int _signal_code = SIGNAL_NONE;
};

}  // namespace Nomo
