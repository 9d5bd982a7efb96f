/*
 * Runs a handler's pending rasters on worker threads and hands the results back by raster ID.
 * Dispatch peeks at the queue, checks the thread and memory limits, builds the mesh and starts a
 * worker; CollectFinished later gathers the ended workers, and CollectThread settles mesh use,
 * memory and running count for each. A handler stays the served one until a Dispatch call ends
 * with nothing running, so the two calls have to alternate.
 */
#include "Unit_QGA_MultiThreadRastering.h"

#include <vector>

#include "Unit_Assert.h"

namespace {

constexpr const char* kUnit = "Unit_QGA_MultiThreadRastering";

}  // namespace

TQGA_MultiThreadRasterer::TQGA_MultiThreadRasterer(std::int32_t Threads, std::int64_t Limit)
    : ThreadCount(Threads), MemoryLimit(Limit) {
  LUM_ASSERT(Threads >= 1, kUnit);
  LUM_ASSERT(Limit >= 1, kUnit);
}

TQGA_MultiThreadRasterer::~TQGA_MultiThreadRasterer() {
  std::vector<TQGARasteringThread*> All;
  for (auto* N = _threads.First(); N != nullptr; N = _threads.Next(N))
    All.push_back(static_cast<TQGARasteringThread*>(N->Data));
  // ReleaseMesh pairs with the GetMesh(true) in Dispatch; waiting first keeps the mesh in place
  // while its worker may still read it.
  for (TQGARasteringThread* T : All) {
    T->WaitFor();
    T->Job.Source->ReleaseMesh();
    T->Job.Source->Release();
    delete T;
  }
}

void TQGA_MultiThreadRasterer::Fail(const std::string& Message) {
  ErrorFlag = true;
  ErrorText = Message;
  if (_handler != nullptr) _handler->ClearPending();
}

bool TQGA_MultiThreadRasterer::Dispatch(TQGA_RasterHandler* Handler) {
  LUM_ASSERT(Handler != nullptr, kUnit);
  if (_handler == nullptr) _handler = Handler;
  if (_handler->ID != Handler->ID) return false;
  bool Started = false;
  while (_runningCount < ThreadCount && !ErrorFlag && Handler->HasPending()) {
    TQGA_Raster* Raster = Handler->PeekNext();
    TQGARasterJob Job;
    Job.Source = Raster->RasterMesh->Description;
    Raster->Matrix.GetColumnMajor(std::span<float, 16>(Job.Matrix));
    Job.VoxelSize = Handler->VoxelSize;
    Job.HandlerID = Handler->ID;
    Job.RasterID = Raster->ID;
    Job.Coarsening = Raster->Coarsening;
    Job.DilationRadius = Raster->DilationRadius;
    Job.AxisClosure = Raster->AxisClosure;
    const std::int64_t Estimate = TQGARasteringThread::EstimateMemory(Job);
    // The raster was only peeked at, so it stays first in the queue when it does not fit: limit
    // 100 with 70 in use leaves 30, too little for an estimate of 40. With nothing in use, an
    // estimate of 400 would start.
    if (MemoryLimit - _memoryInUse < Estimate && _memoryInUse != 0) break;
    Handler->TakeNext();
    // Derived meshes are built here, so that workers only read them; a
    // failing build counts as a failed raster.
    try {
      Job.Source->GetMesh(true);
    } catch (const std::exception& E) {
      Fail(E.what());
      break;
    }
    auto Thread = std::make_unique<TQGARasteringThread>();
    Thread->SetJob(Job);
    ++_runningCount;
    _memoryInUse += Estimate;
    _threads.Add(Thread.get());
    Thread.release()->Resume();
    Started = true;
  }
  // The handler is let go only when nothing runs, since CollectThread needs it to deliver results.
  if (_runningCount == 0) _handler = nullptr;
  bool Changed = Started;
  if (_runningCount != _lastRunningCount) {
    _lastRunningCount = _runningCount;
    Changed = true;
  }
  return Changed;
}

void TQGA_MultiThreadRasterer::CollectFinished(const std::function<void(TQGARasteringThread*)>& Callback) {
  // Ended threads are listed first, because CollectThread removes them from the tree walked here.
  std::vector<TQGARasteringThread*> Done;
  for (auto* N = _threads.First(); N != nullptr; N = _threads.Next(N)) {
    auto* T = static_cast<TQGARasteringThread*>(N->Data);
    if (T->IsDone()) Done.push_back(T);
  }
  for (TQGARasteringThread* T : Done) {
    if (Callback) Callback(T);
    CollectThread(T);
  }
}

void TQGA_MultiThreadRasterer::CollectThread(TQGARasteringThread* Thread) {
  if (_handler == nullptr || Thread == nullptr) return;
  Thread->WaitFor();
  Thread->Job.Source->ReleaseMesh();
  Thread->Job.Source->Release();
  if (Thread->HasResult() && Thread->HandlerID == _handler->ID) {
    std::unique_ptr<TIntervalRaster3D> Result;
    std::int32_t ID = 0;
    // Kept across TakeResult so that the subtraction below uses the amount read before that call.
    const std::int64_t Estimate = Thread->MemoryEstimate;
    Thread->TakeResult(_handler->ID, Result, ID);
    Thread->MemoryEstimate = Estimate;
    if (TQGA_Raster* Raster = _handler->FindRaster(ID)) Raster->SetResult(std::move(Result));
  }
  if (Thread->Failed) Fail(Thread->ErrorMessage);
  _memoryInUse = std::max<std::int64_t>(0, _memoryInUse - Thread->MemoryEstimate);
  _threads.Remove(Thread);
  delete Thread;
  --_runningCount;
}
