// TThread: the platform thread of the mesh library: a worker with a chosen
// stack size, created suspended or running, with a terminate-request flag,
// a wait (WaitFor) and the hand-over of calls to a waiting thread
// (Synchronize). A call handed over from a worker is queued and the worker
// blocks until a thread serves it: the library's main thread (the thread that
// loaded the library) via CheckSynchronize, or any thread inside WaitFor,
// which serves queued calls while it waits, so a caller on any thread sees
// its callbacks during the wait and nothing deadlocks. On the serving thread
// itself Synchronize runs the call at once. An exception raised by a handed
// over call is raised again in the worker.
// Suspension exists only before the thread first runs (Linux cannot suspend
// a running thread safely): SetSuspended(true) on a running thread is ignored.
// Thread safety: Terminate, Terminated, WaitFor and Synchronize are safe from
// any thread; Start/Resume from the owner's thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>

class TThread {
 public:
  TThread(bool createSuspended, std::size_t stackSize);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Requests the stop of a running thread, waits for it and releases it.
  virtual ~TThread();

  void Resume();
  bool Suspended() const { return !_started.load(std::memory_order_acquire); }
  void Terminate() { _terminated.store(true, std::memory_order_release); }
  bool Terminated() const { return _terminated.load(std::memory_order_acquire); }
  bool Finished() const { return _finished.load(std::memory_order_acquire); }
  // Waits until Execute has returned, serving handed-over calls meanwhile.
  void WaitFor();

  // Runs Call on a serving thread and blocks until it has run.
  static void Synchronize(const std::function<void()>& call);
  // Serves every queued call; returns true when one ran.
  static bool CheckSynchronize();
  static bool IsMainThread();

 protected:
  virtual void Execute() = 0;
  // Call from the derived destructor so that Execute never outlives the derived object.
  void StopAndWait();

 private:
  static void* Entry(void* self);

  pthread_t _handle{};
  std::size_t _stackSize;
  std::atomic<bool> _started{false};
  std::atomic<bool> _terminated{false};
  std::atomic<bool> _finished{false};
  bool _joined = false;
};
