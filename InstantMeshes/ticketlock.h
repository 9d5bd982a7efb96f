// First-come-first-served lock: tickets are granted strictly in the order of
// the lock() calls. Meets BasicLockable, so std::condition_variable_any can
// wait with it. Thread-safe; not recursive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace InstantMeshes {

class TicketLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(_mutex);
    uint32_t ticket = _next++;
    _cond.wait(guard, [&] { return _serving == ticket; });
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(_mutex);
      ++_serving;
    }
    _cond.notify_all();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _cond;
  uint32_t _next = 0;
  uint32_t _serving = 0;
};

}  // namespace InstantMeshes
