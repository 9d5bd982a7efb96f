/*
 * Carries one raster job from set-up to hand-over. SetJob must run before the thread starts, since
 * it fixes the matrix and the memory estimate. Execute leaves either a result or an error text in
 * plain fields, which need no lock because the done flag is stored after them. TakeResult then
 * moves the raster out and clears the ids that tied the thread to its handler.
 */
#include "Unit_QGA_RasterThread.h"

#include <cmath>
#include <span>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_QGM_Raster3D.h"

namespace {

constexpr const char* kUnit = "Unit_QGA_RasterThread";
constexpr double kBeyondAnyBudget = 4e18;

}  // namespace

TQGARasteringThread::TQGARasteringThread() : TThread(true, kStackSize) {}

TQGARasteringThread::~TQGARasteringThread() { StopAndWait(); }

void TQGARasteringThread::SetJob(const TQGARasterJob& J) {
  LUM_ASSERT(J.Source != nullptr, kUnit);
  LUM_ASSERT(J.VoxelSize > 0.0f, kUnit);
  LUM_ASSERT(J.Coarsening >= 1, kUnit);
  // The estimate comes before AddRef, so an exception from it leaves no extra user on the source.
  MemoryEstimate = EstimateMemory(J);
  Job = J;
  Job.Source->AddRef();
  Matrix = TMMatrix::CreateFromColumnMajor(std::span<const float, 16>(Job.Matrix));
}

std::int64_t TQGARasteringThread::EstimateMemory(const TQGARasterJob& J) {
  if (J.Source == nullptr) return 0;
  TOutbox B;
  J.Source->GetOutbox(B, TMMatrix::CreateFromColumnMajor(std::span<const float, 16>(J.Matrix)));
  double Total = 1.0;
  for (int i = 0; i < 3; ++i) {
    // With v = 0.5, a box from 0.2 to 2.6 gives 5 - 0 + 3 = 8 voxels; a radius of 2 makes it 12.
    double n = std::floor(static_cast<double>(B.Upper[i]) / J.VoxelSize) -
               std::floor(static_cast<double>(B.Lower[i]) / J.VoxelSize) + 3.0;
    if (J.DilationRadius > 0) n += 2.0 * J.DilationRadius;
    Total *= n;
  }
  // The negated test also catches a NaN total.
  if (!(Total < kBeyondAnyBudget)) return static_cast<std::int64_t>(kBeyondAnyBudget);
  return static_cast<std::int64_t>(Total);
}

void TQGARasteringThread::TakeResult(std::int32_t Handler, std::unique_ptr<TIntervalRaster3D>& Raster,
                                     std::int32_t& ID) {
  if (Handler != HandlerID) throw EGeneralException("wrong raster handler!");
  if (!Result) throw EGeneralException("no result available!");
  Raster = std::move(Result);
  ID = RasterID;
  // With the id cleared, a second call with the same non-zero handler id is refused.
  HandlerID = 0;
  MemoryEstimate = 0;
}

void TQGARasteringThread::Execute() {
  bool HaveMesh = false;
  Failed = false;
  try {
    TQGM_VirtualMesh* Mesh = Job.Source->GetMesh(false);
    HaveMesh = true;
    if (Mesh != nullptr) {
      Mesh->GetOutbox(Box, &Matrix);
      // Dilation stops at the raster's edge, so the box must grow first or the grown shell would
      // be cut off.
      if (Job.DilationRadius > 0) Box = TOutboxFunctons::Enlarge(Box, static_cast<float>(Job.DilationRadius) * Job.VoxelSize);
      TRaster3D Raster(Mesh, &Matrix, Job.VoxelSize, Box, Job.DilationRadius, Job.AxisClosure);
      if (Job.Coarsening == 1) {
        Result = TIntervalRaster3D::CreateFromRaster3D(Raster);
      } else {
        Result = TIntervalRaster3D::CreateFromRaster3D(*TRaster3D::CreateCoarse(&Raster, Job.Coarsening));
      }
    }
  } catch (const std::exception& E) {
    Result.reset();
    Failed = true;
    ErrorMessage = E.what();
  } catch (...) {
    Result.reset();
    Failed = true;
    ErrorMessage = "unknown error while rasterising";
  }
  RasterID = Job.RasterID;
  HandlerID = Job.HandlerID;
  // Only a mesh this thread was given is handed back: a failed GetMesh took
  // no user, and giving one back would free a mesh another user holds.
  if (HaveMesh) Job.Source->ReleaseMesh();
  Terminate();
  _done.store(true, std::memory_order_release);
}
