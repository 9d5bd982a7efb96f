// TQGARasteringThread: computes one part raster (TIntervalRaster3D) of a
// TQGARasterJob on a worker thread: the description's mesh (asked without
// building; the polling thread builds derived meshes before it starts the
// thread) is rasterised under the job's matrix, grown by the dilation radius,
// coarsened when asked, and turned into run-length columns. An exception is
// kept as Failed / ErrorMessage; Done is written last (release), so a
// polling thread that reads IsDone() (acquire) may read every other field.
//
// Ownership: the thread holds one user of the job's source from SetJob; the
// rasterer gives it back when it collects the thread. The result is the
// thread's until TakeResult.
// Errors: SetJob without a source, with VoxelSize <= 0 or coarsening below 1
// is an assertion failure; TakeResult raises EGeneralException "wrong raster
// handler!" for another handler id and "no result available!" without a
// result.
// Threads: the owner starts it (Resume) and reads it only after IsDone().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Unit_Matrix.h"
#include "Unit_MeshPackingObjectDescription.h"
#include "Unit_RasterInterval.h"
#include "Unit_Thread.h"

struct TQGARasterJob {
  TMeshPackingObjectDescription* Source = nullptr;
  std::array<float, 16> Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column by column
  float VoxelSize = 1.0f;
  std::int32_t DilationRadius = 0;
  bool AxisClosure = false;
  std::int32_t Coarsening = 1;
  std::int32_t HandlerID = 0;
  std::int32_t RasterID = 0;
};

class TQGARasteringThread : public TThread {
 public:
  static constexpr std::size_t kStackSize = 4u << 20;

  TQGARasteringThread();
  ~TQGARasteringThread() override;

  void SetJob(const TQGARasterJob& Job);
  // Voxels of the raster grid: per axis floor(max / v) - floor(min / v) + 3
  // (+ 2 x radius), multiplied; 0 without a source. A box the grid cannot
  // hold gives a number above any budget, so the job runs alone and fails.
  static std::int64_t EstimateMemory(const TQGARasterJob& Job);
  bool HasResult() const { return Result != nullptr; }
  void TakeResult(std::int32_t HandlerID, std::unique_ptr<TIntervalRaster3D>& Raster, std::int32_t& RasterID);
  bool IsDone() const { return _done.load(std::memory_order_acquire); }

  TQGARasterJob Job;
  TMMatrix Matrix;
  TOutbox Box{};
  bool Failed = false;
  std::string ErrorMessage;
  std::unique_ptr<TIntervalRaster3D> Result;
  std::int32_t RasterID = 0;
  std::int32_t HandlerID = 0;
  std::int64_t MemoryEstimate = 0;

 protected:
  void Execute() override;

 private:
  std::atomic<bool> _done{false};
};
