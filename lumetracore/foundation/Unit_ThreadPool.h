// TThreadPool and TJob: many independent jobs of one calculation on a fixed
// set of worker threads (4 MiB stacks) while the caller waits in WaitForAll,
// which reports the overall progress into the caller's handler (on the
// waiting thread only) and polls the caller's cancel query; a cancel shuts
// the pool down (queued jobs cancelled, running jobs marked cancelled, workers
// joined) and raises ECalculationTerminated.
// A job that raises ECalculationTerminated ends jsCancelled; any other
// exception ends it jsFailed with the message in ErrorText (and goes to the
// crash logger with code 0x4000, severity 3); nothing leaves a worker.
// The pool frees jobs with FreeOnFinish after they ran, and also the ones
// still queued at shutdown or cancelled while queued.
// Thread safety: Create, AddJob, WaitForAll, Shutdown and destruction from
// the owner's thread; workers synchronise through the pool's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Unit_IntObjectMap.h"
#include "Unit_Object.h"
#include "Unit_Progress.h"
#include "Unit_Thread.h"

enum TJobState : std::uint8_t { jsQueued = 0, jsRunning = 1, jsDone = 2, jsCancelled = 3, jsFailed = 5 };

class TThreadPool;
class TThreadPoolWorker;

class TJob : public TObject {
 public:
  TJob();
  ~TJob() override;

  virtual void SetState(TJobState state) { State.store(state, std::memory_order_release); }
  virtual void Execute() = 0;
  virtual void GetStatus(double& progress, std::string& text, std::string& detailText);
  virtual void Cancel() {}

  // The callback of the job's own progress handler.
  void OnProgress(std::int32_t percent, const std::string& text);
  // True when the job is done or cancelled: the cancel query of its computation.
  bool IsStopped() const;
  TCancelQuery CancelQuery() {
    return [this] { return IsStopped(); };
  }

  bool FreeOnFinish = true;
  std::int32_t ID = -1;
  std::atomic<TJobState> State{jsQueued};
  std::atomic<TThreadPoolWorker*> Worker{nullptr};
  std::atomic<double> Progress{0.0};
  std::unique_ptr<TProgressHandler> ProgressHandler;
  std::string ErrorText;

  std::string Text() const;
  std::string DetailText() const;
  void SetDetailText(const std::string& text);

 private:
  mutable std::mutex _textLock;
  std::string _text;
  std::string _detailText;
};

class TThreadPoolWorker : public TThread {
 public:
  TThreadPoolWorker(TThreadPool* pool, std::int32_t idleSleep);
  ~TThreadPoolWorker() override;

  // Lets go of the pool, marks a held job cancelled, stops and joins the thread.
  void Stop();
  void Wake();

  std::atomic<TJob*> Job{nullptr};

 protected:
  void Execute() override;

 private:
  friend class TThreadPool;
  TThreadPool* _pool;  // guarded by _lock
  std::int32_t _idleSleep;
  std::mutex _lock;
  std::mutex _wakeLock;
  std::condition_variable _wake;
};

class TThreadPool {
 public:
  TThreadPool(std::int32_t workerCount, std::int32_t idleSleep);
  ~TThreadPool();

  // Numbers and queues the job (the pool takes it over); -1 and nothing taken
  // when the pool is no longer active.
  std::int32_t AddJob(TJob* job);
  void WaitForAll(TProgressHandler* progress, const TCancelQuery& cancel);
  std::int32_t RunningCount();
  std::int32_t QueuedCount();
  void Shutdown();

 private:
  friend class TThreadPoolWorker;
  void Dispatch();  // under _lock
  void JobFinished(TThreadPoolWorker* worker, TJob* job);

  std::int32_t _nextJobID = 0;
  std::deque<TJob*> _queue;
  TIntObjectMap _jobs;
  std::vector<TThreadPoolWorker*> _workers;
  std::mutex _lock;
  std::int32_t _idleSleep;
  bool _active = true;
  std::vector<TJob*> _toFree;  // cancelled queued jobs, freed outside the lock
  std::condition_variable _finished;  // a job ended (waits on _lock)
};
