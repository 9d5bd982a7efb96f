// TaskTeam: a few worker threads that run short independent loops for one
// caller, many times in a row.
//
// The decimation prices a handful to a few hundred vertices between serial
// mesh edits, thousands of times per run. Workers spin only briefly when a
// loop ends and then sleep, so the caller's serial part keeps its core on a
// busy machine. Indices are handed out one at a time; the caller works too
// and waits only for indices still running, never for a worker that is
// slow to wake. Results must not depend on which thread ran an index.
//
// Thread safety: run() is called by one thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Nomo {

class TaskTeam {
 public:
  // `num_threads` counts the caller; 1 runs everything on the caller.
  explicit TaskTeam(int num_threads);
  ~TaskTeam();
  TaskTeam(const TaskTeam&) = delete;
  TaskTeam& operator=(const TaskTeam&) = delete;

  int num_threads() const { return static_cast<int>(_workers.size()) + 1; }

  // Calls task(i) for i in [0, count), spread over the team; returns when
  // all are done. An exception from a task is rethrown here (the first one).
  void run(int count, const std::function<void(int)>& task);

 private:
  void work();
  // Runs indices of loop `generation` while there are any left.
  void drain(std::uint32_t generation);

  std::vector<std::thread> _workers;
  // Loop generation (high half) and next index (low half): an index is
  // claimed only within the loop its claimer woke for.
  std::atomic<std::uint64_t> _ticket{0};
  std::atomic<const std::function<void(int)>*> _task{nullptr};
  std::atomic<int> _count{0};
  std::atomic<int> _completed{0};
  std::atomic<bool> _quit{false};
  std::atomic<bool> _failed{false};
  std::exception_ptr _error;
  std::mutex _start_mutex;
  std::condition_variable _start;
  std::mutex _done_mutex;
  std::condition_variable _done;
};

}  // namespace Nomo
