#include "task_team.h"

#include <omp.h>

#include <chrono>
#include <exception>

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
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      NOMO_CPU_RELAX();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

TaskTeam::TaskTeam(int num_threads) {
  for (int t = 1; t < num_threads; ++t) _workers.emplace_back([this] { work(); });
}

TaskTeam::~TaskTeam() {
  {
    std::lock_guard<std::mutex> lock(_start_mutex);
    _quit.store(true);
    _generation.fetch_add(1);
  }
  _start.notify_all();
  for (auto& w : _workers) w.join();
}

void TaskTeam::drain() {
  for (;;) {
    const int i = _next.fetch_add(1, std::memory_order_relaxed);
    if (i >= _count) return;
    if (_failed.load(std::memory_order_relaxed)) continue;
    try {
      (*_task)(i);
    } catch (...) {
      bool expected = false;
      if (_failed.compare_exchange_strong(expected, true)) _error = std::current_exception();
    }
  }
}

void TaskTeam::work() {
  omp_set_num_threads(1);  // parallel loops inside a task stay on its thread
  unsigned seen = 0;  // the generation at construction: run() may come first
  for (;;) {
    auto started = [&] { return _generation.load(std::memory_order_acquire) != seen; };
    if (!spin_until(started)) {
      std::unique_lock<std::mutex> lock(_start_mutex);
      _start.wait(lock, started);
    }
    seen = _generation.load(std::memory_order_acquire);
    if (_quit.load()) return;
    drain();
    if (_busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(_done_mutex);
      _done.notify_one();
    }
  }
}

void TaskTeam::run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  if (_workers.empty() || count == 1) {
    for (int i = 0; i < count; ++i) task(i);
    return;
  }
  _task = &task;
  _count = count;
  _failed.store(false);
  _error = nullptr;
  _next.store(0, std::memory_order_relaxed);
  _busy.store(static_cast<int>(_workers.size()), std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(_start_mutex);
    _generation.fetch_add(1, std::memory_order_release);
  }
  _start.notify_all();
  drain();
  auto finished = [&] { return _busy.load(std::memory_order_acquire) == 0; };
  if (!spin_until(finished)) {
    std::unique_lock<std::mutex> lock(_done_mutex);
    _done.wait(lock, finished);
  }
  _task = nullptr;
  if (_failed.load()) std::rethrow_exception(_error);
}

}  // namespace Nomo
