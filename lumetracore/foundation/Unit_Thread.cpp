/*
 * Runs Execute on a pthread and lets workers pass calls to a thread that serves the shared queue.
 * Synchronize queues a call and sleeps until CheckSynchronize has run it; WaitFor also serves the
 * queue while waiting for its thread to end. One mutex and condition variable carry the signals of
 * all threads, so waiters recheck their own condition after waking.
 */
#include "Unit_Thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct TSyncCall {
  const std::function<void()>* Call;
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable Changed;  // a call queued, a call done, or a thread ended
  std::deque<TSyncCall*> Calls;
};

TSyncQueue& Queue() {
  static TSyncQueue q;
  return q;
}

// The thread that ran the library's start-up.
const std::thread::id gMainThread = std::this_thread::get_id();

thread_local bool tServing = false;

}  // namespace

TThread::TThread(bool createSuspended, std::size_t stackSize) : _stackSize(stackSize) {
  if (!createSuspended) Resume();
}

// Derived members are already destroyed here, so a subclass whose Execute uses them must call
// StopAndWait in its own destructor.
TThread::~TThread() { StopAndWait(); }

void TThread::StopAndWait() {
  if (!_started.load(std::memory_order_acquire) || _joined) return;
  Terminate();
  WaitFor();
}

void* TThread::Entry(void* p) {
  auto* self = static_cast<TThread*>(p);
  try {
    self->Execute();
  } catch (...) {
    // An exception never leaves a thread; Execute reports its own failures.
  }
  {
    // Setting the flag under the queue lock keeps WaitFor from missing the wake-up between its
    // check and its wait.
    std::lock_guard<std::mutex> g(Queue().Lock);
    self->_finished.store(true, std::memory_order_release);
  }
  Queue().Changed.notify_all();
  return nullptr;
}

void TThread::Resume() {
  if (_started.load(std::memory_order_acquire)) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (_stackSize > 0) pthread_attr_setstacksize(&attr, _stackSize);
  _started.store(true, std::memory_order_release);
  const int rc = pthread_create(&_handle, &attr, &Entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Undone so that no later WaitFor joins a thread that was not created, and Resume can be tried
    // again.
    _started.store(false, std::memory_order_release);
    throw std::system_error(rc, std::generic_category(), "thread creation failed");
  }
}

void TThread::WaitFor() {
  if (!_started.load(std::memory_order_acquire) || _joined) return;
  TSyncQueue& q = Queue();
  for (;;) {
    // Calls are served before joining because the awaited thread may itself be blocked in
    // Synchronize, which would deadlock the join.
    CheckSynchronize();
    std::unique_lock<std::mutex> g(q.Lock);
    if (_finished.load(std::memory_order_acquire) && q.Calls.empty()) break;
    if (q.Calls.empty() && !_finished.load(std::memory_order_acquire))
      q.Changed.wait_for(g, std::chrono::milliseconds(100));
  }
  pthread_join(_handle, nullptr);
  _joined = true;
}

bool TThread::IsMainThread() { return std::this_thread::get_id() == gMainThread; }

void TThread::Synchronize(const std::function<void()>& call) {
  if (tServing || IsMainThread()) {  // the serving thread runs its own calls at once
    call();
    return;
  }
  TSyncQueue& q = Queue();
  TSyncCall item{&call, false, nullptr};
  {
    std::unique_lock<std::mutex> g(q.Lock);
    q.Calls.push_back(&item);
    q.Changed.notify_all();
    q.Changed.wait(g, [&] { return item.Done; });
  }
  if (item.Error) std::rethrow_exception(item.Error);
}

bool TThread::CheckSynchronize() {
  TSyncQueue& q = Queue();
  bool ran = false;
  for (;;) {
    TSyncCall* item;
    {
      std::lock_guard<std::mutex> g(q.Lock);
      if (q.Calls.empty()) break;
      item = q.Calls.front();
      q.Calls.pop_front();
    }
    const bool wasServing = tServing;
    tServing = true;
    try {
      (*item->Call)();
    } catch (...) {
      // Kept for Synchronize, which rethrows it on the thread that made the call.
      item->Error = std::current_exception();
    }
    tServing = wasServing;
    {
      std::lock_guard<std::mutex> g(q.Lock);
      // Once Done is visible the caller may return and destroy the item on its stack, so it isn't
      // touched afterwards.
      item->Done = true;
    }
    q.Changed.notify_all();
    ran = true;
  }
  return ran;
}
