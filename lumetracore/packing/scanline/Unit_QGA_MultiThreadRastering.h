// TQGA_MultiThreadRasterer: computes the pending rasters of one
// TQGA_RasterHandler on worker threads (TQGARasteringThread), at most
// ThreadCount at a time and, while more than one runs, within MemoryLimit
// voxels (the sum of the running jobs' grid estimates; a job larger than the
// whole budget runs when nothing else runs). The packer's thread calls
// Dispatch and CollectFinished in turns (the driver polls every 100 ms).
// Dispatch builds derived meshes (GetMesh with building) on the calling
// thread before a worker starts, so workers only read meshes.
//
// Failures: a worker's exception, or one raised while building a derived
// mesh in Dispatch (such as the genus-0 hull's "Invalid raster size"), sets
// ErrorFlag and ErrorText (the last one collected) and empties the queue;
// running threads are still collected. The driver reads and clears the flag.
// Ownership: the rasterer owns its running threads; destroying it waits for
// them and drops their results.
// Errors: ThreadCount < 1, MemoryLimit < 1 and a null handler are assertion
// failures naming this module.
// Threads: Dispatch, CollectFinished and the destructor run on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Unit_ObjectSetRBTree.h"
#include "Unit_QGA_RasterHandler.h"
#include "Unit_QGA_RasterThread.h"

class TQGA_MultiThreadRasterer {
 public:
  TQGA_MultiThreadRasterer(std::int32_t ThreadCount, std::int64_t MemoryLimit);
  ~TQGA_MultiThreadRasterer();
  TQGA_MultiThreadRasterer(const TQGA_MultiThreadRasterer&) = delete;
  TQGA_MultiThreadRasterer& operator=(const TQGA_MultiThreadRasterer&) = delete;

  // Starts pending rasters of Handler; false at once while another handler
  // is served. True when a thread started or the running count changed.
  bool Dispatch(TQGA_RasterHandler* Handler);
  // Collects every finished thread; Callback (optional) sees each first.
  void CollectFinished(const std::function<void(TQGARasteringThread*)>& Callback = {});
  // Takes over one ended thread: its result goes to its raster.
  void CollectThread(TQGARasteringThread* Thread);

  std::int32_t RunningCount() const { return _runningCount; }
  std::int64_t MemoryInUse() const { return _memoryInUse; }
  TQGA_RasterHandler* ServedHandler() const { return _handler; }

  bool ErrorFlag = false;
  std::string ErrorText;
  const std::int32_t ThreadCount;
  const std::int64_t MemoryLimit;

 private:
  void Fail(const std::string& Message);

  TObjectSet _threads;
  std::int32_t _lastRunningCount = 0;
  std::int32_t _runningCount = 0;
  TQGA_RasterHandler* _handler = nullptr;
  std::int64_t _memoryInUse = 0;
};
