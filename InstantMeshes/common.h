// Shared basics of the Instant Meshes remesher: matrix types, the invalid
// index, the console duration format, a millisecond timer, the PCG32 random
// generator with jump-ahead and a one-byte spin lock.
//
// Everything here is header-only and safe to use from any thread; a Pcg32 or
// ByteSpinLock object is shared only where its owner says so.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "RemeshShared/pcg32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace InstantMeshes {

using MatrixXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>;
using MatrixXu = Eigen::Matrix<uint32_t, Eigen::Dynamic, Eigen::Dynamic>;
using MatrixXi = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic>;
using VectorXf = Eigen::Matrix<float, Eigen::Dynamic, 1>;
using VectorXu = Eigen::Matrix<uint32_t, Eigen::Dynamic, 1>;
using VectorXb = Eigen::Matrix<uint8_t, Eigen::Dynamic, 1>;
using Vector3f = Eigen::Vector3f;
using Vector2i = Eigen::Vector2i;

// Marks a missing edge, opposite edge or vertex.
constexpr uint32_t INVALID = 0xFFFFFFFFu;

// Smallest length (2^-128) above which a vector is normalised.
constexpr float RCPOVERFLOW = 2.93873587705571876e-39f;

// Grain of the parallel loops over vertices, faces and entries.
constexpr size_t GRAIN_SIZE = 1024;

// Optional progress report (text, fraction); never supplied by the facade.
using ProgressCallback = std::function<void(const std::string&, float)>;

// Formats a duration in milliseconds as "999.0ms", "1.5s", "1.5m", "2.0h",
// "2.0d" (4 decimals when precise); a non-finite value gives "inf".
std::string time_string(double time_ms, bool precise = false);

// Measures elapsed whole milliseconds since construction or the last reset.
class Timer {
 public:
  Timer() { reset(); }
  void reset() { _start = std::chrono::steady_clock::now(); }
  double value() const {
    auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _start);
    return static_cast<double>(ticks.count());
  }
  double reset_value() {
    double v = value();
    reset();
    return v;
  }

 private:
  std::chrono::steady_clock::time_point _start;
};

// The PCG32 generator shared with the QuadriFlow remesher.
using remesh_shared::Pcg32;

// One-byte lock: compare-and-swap 0 -> 1, pausing 1, 2, 4, 8, 16 times
// after failed attempts and then yielding before each further attempt.
class ByteSpinLock {
 public:
  void lock() {
    int backoff = 1;
    for (;;) {
      uint8_t expected = 0;
      if (_flag.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
      if (backoff <= 16) {
        for (int i = 0; i < backoff; ++i) pause();
        backoff *= 2;
      } else {
        std::this_thread::yield();
      }
    }
  }
  void unlock() { _flag.store(0, std::memory_order_release); }

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
  std::atomic<uint8_t> _flag{0};
};

// Scoped holder of any lock with lock()/unlock().
template <typename Lock>
class LockGuard {
 public:
  explicit LockGuard(Lock& l) : _lock(l) { _lock.lock(); }
  ~LockGuard() { _lock.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& _lock;
};

// Start vertex helpers of the directed-edge encoding (d corners per face).
inline uint32_t dedge_prev(uint32_t e, uint32_t deg) { return (e % deg == 0u) ? e + (deg - 1) : e - 1; }
inline uint32_t dedge_next(uint32_t e, uint32_t deg) { return (e % deg == deg - 1) ? e - (deg - 1) : e + 1; }
inline uint32_t dedge_prev_3(uint32_t e) { return (e % 3 == 0) ? e + 2 : e - 1; }
inline uint32_t dedge_next_3(uint32_t e) { return (e % 3 == 2) ? e - 2 : e + 1; }

}  // namespace InstantMeshes
