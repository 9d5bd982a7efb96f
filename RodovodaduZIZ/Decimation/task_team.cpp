/*
 * Hands out the indices of one loop at a time through a single atomic ticket that holds both the
 * loop's generation and its next index. run() stores the task and count, publishes a new
 * generation and joins the workers in drain(), where each index is claimed by
 * compare-and-exchange. Workers and caller poll briefly before they sleep on a condition variable.
 * Once all indices are counted, run() closes the ticket and rethrows a stored exception.
 */
#include "task_team.h"

#include <omp.h>

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NOMO_CPU_RELAX() _mm_pause()
#else
#define NOMO_CPU_RELAX() std::this_thread::yield()
#endif

namespace Nomo {

namespace {

// Polls `ready` for up to about 20 us; true once it holds.
template <class Ready>
bool spin_until(Ready&& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  for (;;) {
    // The clock is read once per 32 polls, and a last poll after the deadline catches a condition
    // that has just come true.
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      NOMO_CPU_RELAX();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

std::uint32_t generation_of(std::uint64_t ticket) { return static_cast<std::uint32_t>(ticket >> 32); }

// Index part of a ticket; all ones once the caller has closed a loop, so a
// late worker that still holds the loop's count claims nothing.
constexpr std::uint64_t kIndexMask = 0xffffffffu;

}  // namespace

TaskTeam::TaskTeam(int num_threads) {
  for (int t = 1; t < num_threads; ++t) _workers.emplace_back([this] { work(); });
}

TaskTeam::~TaskTeam() {
  {
    // The lock keeps a worker from missing the change between its test and its sleep. _quit is set
    // first, so a worker that sees the new generation also sees the request to stop.
    std::lock_guard<std::mutex> lock(_start_mutex);
    _quit.store(true);
    _ticket.store(static_cast<std::uint64_t>(generation_of(_ticket.load()) + 1) << 32);
  }
  _start.notify_all();
  for (auto& w : _workers) w.join();
}

void TaskTeam::drain(std::uint32_t generation) {
  const int count = _count.load(std::memory_order_acquire);
  std::uint64_t ticket = _ticket.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(ticket) != generation || (ticket & kIndexMask) >= static_cast<std::uint64_t>(count)) return;
    // A failed exchange reloads the ticket, so generation and index are tested again before
    // another attempt.
    if (!_ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) continue;
    const int i = static_cast<int>(ticket & kIndexMask);
    // After a failure the remaining indices are still claimed and counted but not run. Otherwise
    // _completed would never reach count and run() would wait forever.
    if (!_failed.load(std::memory_order_relaxed)) {
      try {
        (*_task.load(std::memory_order_acquire))(i);
      } catch (...) {
        bool expected = false;
        if (_failed.compare_exchange_strong(expected, true)) _error = std::current_exception();
      }
    }
    if (_completed.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
      std::lock_guard<std::mutex> lock(_done_mutex);
      _done.notify_one();
    }
    ticket = _ticket.load(std::memory_order_acquire);
  }
}

void TaskTeam::work() {
  omp_set_num_threads(1);  // parallel loops inside a task stay on its thread
  std::uint32_t seen = 0;  // the generation at construction: run() may come first
  for (;;) {
    auto started = [&] { return generation_of(_ticket.load(std::memory_order_acquire)) != seen; };
    if (!spin_until(started)) {
      std::unique_lock<std::mutex> lock(_start_mutex);
      _start.wait(lock, started);
    }
    seen = generation_of(_ticket.load(std::memory_order_acquire));
    if (_quit.load()) return;
    drain(seen);
  }
}

void TaskTeam::run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (_workers.empty() || count == 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  _failed.store(false);
  _error = nullptr;
  _task.store(&task, std::memory_order_relaxed);
  _count.store(count, std::memory_order_relaxed);
  _completed.store(0, std::memory_order_relaxed);
  const std::uint32_t generation = generation_of(_ticket.load()) + 1;
  {
    std::lock_guard<std::mutex> lock(_start_mutex);
    // The release store publishes the task, count and cleared counters written above to workers
    // that read the ticket with acquire.
    _ticket.store(static_cast<std::uint64_t>(generation) << 32, std::memory_order_release);
  }
  _start.notify_all();
  drain(generation);
  auto finished = [&] { return _completed.load(std::memory_order_acquire) == count; };
  if (!spin_until(finished)) {
    std::unique_lock<std::mutex> lock(_done_mutex);
    _done.wait(lock, finished);
  }
  // Closed before the next loop's count and task are written.
  _ticket.store((static_cast<std::uint64_t>(generation) << 32) | kIndexMask, std::memory_order_release);
  if (_failed.load()) std::rethrow_exception(_error);
}

}  // namespace Nomo
