/*
 * Runs one task on a worker thread and passes its results back through a small mailbox guarded by
 * a lock. The worker writes progress and the end report there and then sleeps until it is
 * answered; the calling thread has to keep polling ProcessRequests, which runs the callbacks and
 * gives the answer. Start must come first, since the thread is created suspended and the callbacks
 * are set without the lock before it resumes.
 */
#include "Unit_MultiCoreCalculationThread.h"

#include <chrono>
#include <exception>
#include <thread>

namespace {

std::atomic<std::int32_t> gThreadCounter{0};

const char* const kNoResponse = "no response from main thread!";

}  // namespace

TMultiCoreCalculationThread::TMultiCoreCalculationThread(TMultiCoreCalculationTask* Task)
    : TThread(true, kStackSize), ID(gThreadCounter.fetch_add(1) + 1), _task(Task) {
  LUM_ASSERT(Task != nullptr, "Unit_MultiCoreCalculationThread");
}

// Waiting here keeps the task, lock and strings alive until the thread function has returned;
// members are destroyed only after this body.
TMultiCoreCalculationThread::~TMultiCoreCalculationThread() { StopAndWait(); }

void TMultiCoreCalculationThread::Start(TProgressEvent ProgressCallback, TMultiCoreFinishCallback FinishCallback,
                                        TCancelQuery StopQuery) {
  LUM_ASSERT(FinishCallback != nullptr, "Unit_MultiCoreCalculationThread");
  _progressCallback = std::move(ProgressCallback);
  _finishCallback = std::move(FinishCallback);
  _stopQuery = std::move(StopQuery);
  Resume();
}

bool TMultiCoreCalculationThread::IsStopRequested() const {
  if (Terminated()) return true;
  // The query is called on the worker thread whenever the task asks, so it must tolerate that.
  return _stopQuery ? _stopQuery() : false;
}

std::string TMultiCoreCalculationThread::GetFinishMessage() {
  std::lock_guard<std::mutex> guard(_lock);
  return _finishMessage;
}

void TMultiCoreCalculationThread::PostProgress(std::int32_t Percent, const std::string& Text) {
  std::lock_guard<std::mutex> guard(_lock);
  // Repeats are dropped, and a newer report overwrites one not yet fetched, so a slow poller sees
  // just the latest. The initial percent of -1 lets a first report of 0 through.
  if (Percent == _lastPercent && Text == _lastText) return;
  _lastPercent = Percent;
  _lastText = Text;
  _progressPending = true;
}

void TMultiCoreCalculationThread::ReportFinished(std::uint8_t Status, const std::string& Message) {
  {
    std::lock_guard<std::mutex> guard(_lock);
    _finishStatus = Status;
    _finishMessage = Message;
    // Resetting the answer before the report is posted, under the same lock, keeps an earlier
    // answer from being taken for this one.
    _answered.store(false);
    _finishPending = true;
  }
  std::int32_t waits = 0;
  while (!_answered.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitDelay));
    // With the default settings the worker gives up after about 25 seconds (25 ms x 1000).
    if (++waits > MaxWait) throw EGeneralException(kNoResponse);
  }
}

void TMultiCoreCalculationThread::Execute() {
  try {
    try {
      {
        TProgressHandler progress([this](std::int32_t percent, const std::string& text) { PostProgress(percent, text); });
        _task->Execute(progress, [this] { return IsStopRequested(); });
      }
      ReportFinished(kCompleted, "");
    } catch (const EMultiCoreCalculationTerminated& e) {
      ReportFinished(kTerminated, e.what());
    } catch (const std::exception& e) {
      ReportFinished(kFailed, e.what());
    } catch (...) {
      ReportFinished(kFailed, "unknown error");
    }
  } catch (...) {
    // The end report went unanswered: report that failure instead.
    try {
      ReportFinished(kFailed, kNoResponse);
    } catch (...) {
      // Unanswered again: leave; the report stays pending for a late poll.
    }
  }
}

void TMultiCoreCalculationThread::ProcessRequests() {
  std::string text;
  std::int32_t percent;
  bool progressPending, finishPending;
  std::uint8_t status;
  {
    std::lock_guard<std::mutex> guard(_lock);
    text = _lastText;
    percent = _lastPercent;
    progressPending = _progressPending;
    finishPending = _finishPending;
    status = _finishStatus;
    _progressPending = false;
  }
  // Callbacks run on copies with the lock released, so the finish callback can call
  // GetFinishMessage, which takes the same lock.
  if (progressPending && _progressCallback) _progressCallback(percent, text);
  if (!finishPending) return;
  if (_finishCallback) _finishCallback(status);
  // The callbacks and whatever they captured are released before the worker is let go. The answer
  // comes last, so the worker is still waiting while the finish callback runs, unless it times
  // out.
  _progressCallback = nullptr;
  _finishCallback = nullptr;
  std::lock_guard<std::mutex> guard(_lock);
  _finishPending = false;
  _answered.store(true);
}
