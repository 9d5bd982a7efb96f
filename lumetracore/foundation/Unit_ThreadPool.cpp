/*
 * Moves jobs from a queue to worker threads through a one-job slot in each worker. AddJob queues a
 * job and Dispatch puts the front one into the first empty slot; the worker runs it and calls
 * JobFinished, which empties the slot and dispatches again, so the queue drains without a
 * scheduler thread. The pool's lock guards the queue and the active flag, while a worker has one
 * lock for its pool pointer and another for waking. Locks nest from worker to pool, so Shutdown
 * must release the pool's lock before it calls Stop.
 */
#include "Unit_ThreadPool.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "Unit_CalculationThread.h"
#include "Unit_CrashLogger.h"

TJob::TJob()
    : ProgressHandler(std::make_unique<TProgressHandler>(
          [this](std::int32_t percent, const std::string& text) { OnProgress(percent, text); })) {}

TJob::~TJob() = default;

void TJob::OnProgress(std::int32_t percent, const std::string& text) {
  // Percent becomes a fraction, 45 giving 0.45, which WaitForAll reads without taking the text
  // lock.
  Progress.store(percent / 100.0, std::memory_order_relaxed);
  if (!text.empty()) {
    std::lock_guard<std::mutex> g(_textLock);
    _text = text;
  }
}

bool TJob::IsStopped() const {
  const TJobState s = State.load(std::memory_order_acquire);
  return s == jsDone || s == jsCancelled;
}

void TJob::GetStatus(double& progress, std::string& text, std::string& detailText) {
  progress = Progress.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> g(_textLock);
  text = _text;
  detailText = _detailText;
}

std::string TJob::Text() const {
  std::lock_guard<std::mutex> g(_textLock);
  return _text;
}

std::string TJob::DetailText() const {
  std::lock_guard<std::mutex> g(_textLock);
  return _detailText;
}

void TJob::SetDetailText(const std::string& text) {
  std::lock_guard<std::mutex> g(_textLock);
  _detailText = text;
}

// ---- worker

TThreadPoolWorker::TThreadPoolWorker(TThreadPool* pool, std::int32_t idleSleep)
    : TThread(true, 0x400000), _pool(pool), _idleSleep(idleSleep < 1 ? 1 : idleSleep) {}

TThreadPoolWorker::~TThreadPoolWorker() {
  Terminate();
  Wake();
  StopAndWait();
}

// The stop flag and the slot are set without _wakeLock. Taking it once before the notify means
// that a worker which has just tested its condition is already waiting, so the notify cannot fall
// between its test and its sleep.
void TThreadPoolWorker::Wake() {
  { std::lock_guard<std::mutex> g(_wakeLock); }
  _wake.notify_all();
}

void TThreadPoolWorker::Execute() {
  while (!Terminated()) {
    TJob* job = Job.load(std::memory_order_acquire);
    if (!job) {
      std::unique_lock<std::mutex> g(_wakeLock);
      _wake.wait_for(g, std::chrono::milliseconds(_idleSleep),
                     [&] { return Terminated() || Job.load(std::memory_order_acquire) != nullptr; });
      continue;
    }
    // A job cancelled before it started is not run.
    TJobState expected = jsRunning;
    // The exchange succeeds on jsRunning and otherwise loads the real state into expected. A
    // queued job still goes on, but one cancelled in the slot leaves 3 there and skips straight to
    // the finishing step.
    if (job->State.compare_exchange_strong(expected, jsRunning) || expected == jsQueued) {
      job->SetState(jsRunning);
      job->Worker.store(this, std::memory_order_release);
      try {
        job->Execute();
      } catch (const ECalculationTerminated&) {
        job->SetState(jsCancelled);
      } catch (const std::exception& e) {
        CrashLogException(&e, 0x4000, 3);
        // Stored before the state, so a reader that sees jsFailed also sees the message.
        job->ErrorText = e.what();
        job->SetState(jsFailed);
      } catch (...) {
        job->ErrorText = "unknown exception";
        job->SetState(jsFailed);
      }
      job->Worker.store(nullptr, std::memory_order_release);
    }
    // Held until the job is finished or freed. Stop takes the same lock before it touches the held
    // job, so it cannot mark one that is being deleted.
    std::lock_guard<std::mutex> g(_lock);
    if (_pool) {
      _pool->JobFinished(this, job);
    } else {
      Job.store(nullptr, std::memory_order_release);
      if (job->FreeOnFinish) delete job;
    }
  }
}

void TThreadPoolWorker::Stop() {
  {
    std::lock_guard<std::mutex> g(_lock);
    _pool = nullptr;
    if (TJob* job = Job.load(std::memory_order_acquire)) job->SetState(jsCancelled);
  }
  // From here on _lock is released, because the worker needs it to finish its job before it can
  // leave the loop.
  Terminate();
  Wake();
  WaitFor();
  // A job handed over but never picked up is still in the slot.
  if (TJob* job = Job.exchange(nullptr, std::memory_order_acq_rel))
    if (job->FreeOnFinish) delete job;
}

// ---- pool

TThreadPool::TThreadPool(std::int32_t workerCount, std::int32_t idleSleep) : _idleSleep(idleSleep) {
  // Workers are created suspended and started here. With a count of zero, jobs stay queued until
  // Shutdown.
  for (std::int32_t i = 0; i < workerCount; ++i) {
    auto* w = new TThreadPoolWorker(this, idleSleep);
    w->Resume();
    _workers.push_back(w);
  }
}

TThreadPool::~TThreadPool() { Shutdown(); }

std::int32_t TThreadPool::AddJob(TJob* job) {
  std::lock_guard<std::mutex> g(_lock);
  if (!_active) return -1;
  job->ID = _nextJobID++;
  job->SetState(jsQueued);
  _jobs.Insert(job->ID, job);
  _queue.push_back(job);
  Dispatch();
  // Read under the lock: a worker may already have run the job, but JobFinished cannot free it
  // before this lock is released.
  return job->ID;
}

// Hands over at most one job per call, which suffices because adding a job and finishing one both
// call it. Cancelled jobs are dropped only when they reach the front while a slot is free.
void TThreadPool::Dispatch() {
  TThreadPoolWorker* idle = nullptr;
  for (auto* w : _workers)
    if (!w->Job.load(std::memory_order_acquire)) {
      idle = w;
      break;
    }
  if (!idle) return;
  // Cancelled jobs leave the queue instead of blocking it.
  while (!_queue.empty() && _queue.front()->State.load(std::memory_order_acquire) == jsCancelled) {
    TJob* dropped = _queue.front();
    _queue.pop_front();
    _jobs.Remove(dropped->ID, false);
    if (dropped->FreeOnFinish) _toFree.push_back(dropped);
  }
  if (_queue.empty()) return;
  TJob* job = _queue.front();
  _queue.pop_front();
  job->SetState(jsRunning);
  idle->Job.store(job, std::memory_order_release);
  idle->Wake();
}

void TThreadPool::JobFinished(TThreadPoolWorker* worker, TJob* job) {
  std::vector<TJob*> toFree;
  // Read while the job is still ours: once it is marked done, a waiter may
  // return and the caller free a job it owns.
  const bool freeJob = job->FreeOnFinish;
  {
    std::lock_guard<std::mutex> g(_lock);
    // Emptied before Dispatch, so this same worker can receive the next job.
    worker->Job.store(nullptr, std::memory_order_release);
    if (_active) {
      const TJobState s = job->State.load(std::memory_order_acquire);
      if (s != jsCancelled && s != jsFailed) job->SetState(jsDone);
      _jobs.Remove(job->ID, false);
      Dispatch();
    }
    toFree.swap(_toFree);
  }
  _finished.notify_all();
  for (TJob* j : toFree) delete j;
  if (freeJob) delete job;
}

std::int32_t TThreadPool::RunningCount() {
  std::lock_guard<std::mutex> g(_lock);
  if (!_active) return 0;
  std::int32_t n = 0;
  for (auto* w : _workers)
    if (w->Job.load(std::memory_order_acquire)) ++n;
  return n;
}

std::int32_t TThreadPool::QueuedCount() {
  std::lock_guard<std::mutex> g(_lock);
  return _active ? static_cast<std::int32_t>(_queue.size()) : 0;
}

void TThreadPool::WaitForAll(TProgressHandler* progress, const TCancelQuery& cancel) {
  std::int32_t sleepMs = 50;
  const std::int64_t total = RunningCount() + QueuedCount();
  // Progress and cancel are looked at after each interval, or as soon as
  // the last job ends: at least once, also when every job ended before the
  // wait began.
  do {
    {
      std::unique_lock<std::mutex> g(_lock);
      _finished.wait_for(g, std::chrono::milliseconds(sleepMs), [&] {
        if (!_active) return true;
        if (!_queue.empty()) return false;
        for (auto* w : _workers)
          if (w->Job.load(std::memory_order_acquire)) return false;
        return true;
      });
    }
    // The intervals grow 50, 100, 200, 400, 800 and then stay at 1000 ms.
    sleepMs = sleepMs * 2 < 1000 ? sleepMs * 2 : 1000;
    if (progress && total > 0) {
      std::int64_t remaining = 0;
      {
        std::lock_guard<std::mutex> g(_lock);
        // A queued job counts as 100 open points and a running one as what it still lacks. With 4
        // jobs, one done, two at 0.5 and one queued, 200 of 400 points remain and 50 is reported.
        remaining = 100 * static_cast<std::int64_t>(_queue.size());
        for (auto* w : _workers)
          if (TJob* j = w->Job.load(std::memory_order_acquire))
            remaining += 100 - static_cast<std::int64_t>(std::nearbyint(100 * j->Progress.load(std::memory_order_relaxed)));
      }
      progress->SetProgress(static_cast<std::int32_t>((total * 100 - remaining) / total), std::string());
    }
    // The cancel query is asked also without a progress handler.
    if (cancel && cancel()) {
      Shutdown();
      throw ECalculationTerminated();
    }
  } while (RunningCount() > 0 || QueuedCount() > 0);
}

void TThreadPool::Shutdown() {
  std::vector<TJob*> toFree;
  {
    std::lock_guard<std::mutex> g(_lock);
    if (!_active) return;
    _active = false;
    for (TJob* job : _queue) {
      job->SetState(jsCancelled);
      _jobs.Remove(job->ID, false);
      if (job->FreeOnFinish) toFree.push_back(job);
    }
    _queue.clear();
    // Every worker gets the request before the first join, so they wind down side by side.
    for (auto* w : _workers) {
      w->Terminate();
      if (TJob* job = w->Job.load(std::memory_order_acquire)) job->Cancel();
    }
    for (TJob* j : _toFree) toFree.push_back(j);
    _toFree.clear();
  }
  for (TJob* j : toFree) delete j;
  for (;;) {
    TThreadPoolWorker* w;
    {
      std::lock_guard<std::mutex> g(_lock);
      if (_workers.empty()) break;
      w = _workers.front();
      _workers.erase(_workers.begin());
    }
    w->Stop();
    delete w;
  }
}
