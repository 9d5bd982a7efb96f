/*
 * Runs the tasks of one calculation on worker threads by polling: Step takes in what the workers
 * report, retires ended entries and moves a state machine on. An entry ties one task to one worker
 * and carries progress, the stop request and the end status between them. The entry map doubles as
 * the count of running tasks, which decides when a new task may start and when the run is over.
 * Ended workers move to a separate list, where they stay until WaitForThreads or the destructor
 * clears it.
 */
#include "Unit_MultiCoreCalculationThreadHandler.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {
constexpr const char* kUnit = "Unit_MultiCoreCalculationThreadHandler";
}

TMultiCoreCalculationThreadHandlerEntry::TMultiCoreCalculationThreadHandlerEntry(
    TMultiCoreCalculationThreadHandler* Handler, TMultiCoreCalculationTask* Task)
    : _handler(Handler), _task(Task) {
  LUM_ASSERT(Handler != nullptr, kUnit);
  _thread = std::make_unique<TMultiCoreCalculationThread>(Task);
  ID = _thread->ID;
}

void TMultiCoreCalculationThreadHandlerEntry::Start() {
  _thread->WaitDelay = WaitDelay;
  _thread->MaxWait = MaxWait;
  _thread->Start([this](std::int32_t percent, const std::string& text) { ThreadProgress(percent, text); },
                 [this](std::uint8_t status) { ThreadFinished(status); }, [this] { return StopRequested(); });
}

void TMultiCoreCalculationThreadHandlerEntry::ThreadProgress(std::int32_t Percent, const std::string&) {
  ProgressPercent = Percent;
}

// A nonzero FinishStatus marks the entry for removal later in the same Step. The failure message
// is read here, while the entry still owns its worker.
void TMultiCoreCalculationThreadHandlerEntry::ThreadFinished(std::uint8_t Status) {
  FinishStatus = Status;
  _task->Finished(Status);
  if (Status == TMultiCoreCalculationThread::kFailed) _handler->AddError(_thread->GetFinishMessage());
  ++_handler->_finishedCount;
}

TMultiCoreCalculationThreadHandler::TMultiCoreCalculationThreadHandler(TMultiCoreCalculation* Calculation,
                                                                       std::int32_t MaxThreads)
    : _calculation(Calculation), _maxThreads(MaxThreads) {
  LUM_ASSERT(Calculation != nullptr, kUnit);
  LUM_ASSERT(MaxThreads >= 1, kUnit);
}

TMultiCoreCalculationThreadHandler::~TMultiCoreCalculationThreadHandler() {
  // Entries still running (a run abandoned by an exception): stop them and
  // answer their end reports so that their threads can be joined.
  Terminate();
  // In the failing state Step does not look at the terminate flag, so the stop flags of the
  // entries are set here directly. Terminate is still needed: it keeps Step from starting new
  // tasks.
  StopAll();
  while (_entries.Count > 0) {
    try {
      Step();
    } catch (...) {
      // A task's finish raised during teardown; its worker reports again.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  WaitForThreads();
}

void TMultiCoreCalculationThreadHandler::WaitForThreads() { _ended.clear(); }

// Final states stay as they are. A failure during termination wins over it: the run then ends as
// failed, not as terminated.
void TMultiCoreCalculationThreadHandler::AddError(const std::string& Message) {
  if (_state == kHandingOut || _state == kAllHandedOut || _state == kTerminating) _state = kFailing;
  _errors.push_back(Message);
}

void TMultiCoreCalculationThreadHandler::StopAll() {
  for (auto* node = _entries.First(); node != nullptr; node = _entries.Next(node)) {
    LUM_ASSERT(node->Data.Obj != nullptr, kUnit);
    static_cast<TMultiCoreCalculationThreadHandlerEntry*>(node->Data.Obj)->_stopFlag.SetValue(true);
  }
}

bool TMultiCoreCalculationThreadHandler::StartNextTask() {
  TMultiCoreCalculationTask* task = _calculation->GetNextTask();
  if (!task) return false;
  auto* entry = new TMultiCoreCalculationThreadHandlerEntry(this, task);
  entry->WaitDelay = WaitInterval;
  entry->MaxWait = MaxWait;
  _entries.Insert(entry->ID, entry);
  entry->Start();
  return true;
}

std::uint8_t TMultiCoreCalculationThreadHandler::Step() {
  // The entries are copied to a list first, because retiring one removes its node from the map
  // that would otherwise be walked.
  std::vector<TMultiCoreCalculationThreadHandlerEntry*> all;
  for (auto* node = _entries.First(); node != nullptr; node = _entries.Next(node)) {
    LUM_ASSERT(node->Data.Obj != nullptr, kUnit);
    all.push_back(static_cast<TMultiCoreCalculationThreadHandlerEntry*>(node->Data.Obj));
  }
  for (auto* entry : all) entry->_thread->ProcessRequests();
  for (auto* entry : all) {
    if (entry->FinishStatus == 0) continue;
    // The worker moves out before its entry is removed: its thread function may still be
    // returning, and WaitForThreads waits for that later.
    _ended.push_back(std::move(entry->_thread));
    _entries.Remove(entry->ID, true);
  }

  // Ended entries have left the map by now, so no task counts twice. With 4 tasks, 1 finished and
  // two running at 50 and 25 percent, 1.75 x 100 / 4 = 43.75 gives 44.
  float running = static_cast<float>(_finishedCount);
  for (auto* node = _entries.First(); node != nullptr; node = _entries.Next(node))
    running += static_cast<float>(static_cast<TMultiCoreCalculationThreadHandlerEntry*>(node->Data.Obj)->ProgressPercent) / 100.0f;
  const std::int32_t total = _calculation->TaskCount();
  _progressPercent = total > 0 ? static_cast<std::int32_t>(std::nearbyint(running * 100.0f / static_cast<float>(total))) : 0;

  switch (_state) {
    case kHandingOut:
      if (_terminate.GetValue()) {
        StopAll();
        _state = kTerminating;
        break;
      }
      // With a limit of 4 and 3 entries running, one task is started. The inner break leaves only
      // this loop.
      for (std::int32_t free = _maxThreads - RunningCount(); free > 0; --free) {
        if (!StartNextTask()) {
          _state = kAllHandedOut;
          break;
        }
      }
      break;
    case kAllHandedOut:
      if (_terminate.GetValue()) {
        StopAll();
        _state = kTerminating;
      }
      if (RunningCount() == 0) _state = kCompleted;
      break;
    case kFailing:
      if (RunningCount() == 0) _state = kFailed;
      break;
    case kTerminating:
      if (RunningCount() == 0) _state = kTerminated;
      break;
    default:
      break;
  }
  return _state;
}
